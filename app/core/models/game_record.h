#pragma once

#include "app/core/models/game_mode.h"
#include "platform/base/date_time.h"
#include "platform/base/json.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace tarvelin {

// One finished game as kept in the history. Records are immutable values: a record's id
// names its content for good.
//
// Positions (one ChessState object per position, the start position first) are large, so a
// record loaded from the store does not carry them: positionsLoaded() is then false and the
// review asks the store for them by id. A record built by a game always carries them.
struct GameRecord {
    QString id;
    QString opponentName;
    QString result; // "win", "loss" or "draw", seen from the local player
    QString reason;
    GameMode mode;
    DateTime startedAt;
    DateTime finishedAt;
    QStringList moves;
    std::shared_ptr<const std::vector<Json>> positions; // null: still in the store only
    bool playerWasWhite = true;
    int ratingBefore = 1500;
    int ratingAfter = 1500;
    int opponentRating = 1500;
    bool rated = false;

    bool positionsLoaded() const { return positions != nullptr; }
    // finishedAt - startedAt, in microseconds.
    std::int64_t durationMicros() const { return microsBetween(startedAt, finishedAt); }

    // Keys in the order id, opponentName, result, reason, mode, startedAt, finishedAt, moves,
    // positions, playerWasWhite, ratingBefore, ratingAfter, opponentRating, rated.
    // Throws StateError when the positions are not loaded.
    Json toJson() const;
};

} // namespace tarvelin
