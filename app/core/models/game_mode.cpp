/*
 * Writes a GameMode as a JSON object of its five fields and reads it back. fromJson uses the
 * throwing readers, so every key must be present with its type.
 */
#include "app/core/models/game_mode.h"

namespace tarvelin {

Json GameMode::toJson() const {
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["title"] = title.toStdString();
    j["initialSeconds"] = initialSeconds;
    j["incrementSeconds"] = incrementSeconds;
    j["subtitle"] = subtitle.toStdString();
    return j;
}

// No defaults are applied here: a missing key fails the whole read instead of leaving the field at
// 0 or empty.
GameMode GameMode::fromJson(const Json& json) {
    GameMode mode;
    mode.id = QString::fromStdString(json::readString(json, "id"));
    mode.title = QString::fromStdString(json::readString(json, "title"));
    mode.initialSeconds = json::readInt(json, "initialSeconds");
    mode.incrementSeconds = json::readInt(json, "incrementSeconds");
    mode.subtitle = QString::fromStdString(json::readString(json, "subtitle"));
    return mode;
}

} // namespace tarvelin
