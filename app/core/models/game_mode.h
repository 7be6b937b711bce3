#pragma once

#include "platform/base/json.h"

#include <QString>

namespace tarvelin {

// A time control. initialSeconds 0 means a game without clocks.
struct GameMode {
    QString id;
    QString title;
    int initialSeconds = 0;
    int incrementSeconds = 0;
    QString subtitle;

    bool operator==(const GameMode&) const = default;

    // {"id", "title", "initialSeconds", "incrementSeconds", "subtitle"} in this order.
    Json toJson() const;
    // Every key required with its type; the counts must be JSON integers. Throws FormatError.
    static GameMode fromJson(const Json& json);
};

} // namespace tarvelin
