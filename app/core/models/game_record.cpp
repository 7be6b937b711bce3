/*
 * Serialises a GameRecord to JSON. It refuses a record whose positions are still only in the
 * store, since there would be nothing to write under "positions".
 */
#include "app/core/models/game_record.h"

namespace tarvelin {

Json GameRecord::toJson() const {
    if (!positionsLoaded())
        throw StateError("positions of game " + id.toStdString() + " are not loaded");
    Json j = Json::object();
    j["id"] = id.toStdString();
    j["opponentName"] = opponentName.toStdString();
    j["result"] = result.toStdString();
    j["reason"] = reason.toStdString();
    j["mode"] = mode.toJson();
    j["startedAt"] = startedAt.toIso8601().toStdString();
    j["finishedAt"] = finishedAt.toIso8601().toStdString();
    Json moveList = Json::array();
    for (const QString& move : moves)
        moveList.push_back(move.toStdString());
    j["moves"] = std::move(moveList);
    // The stored position objects go in as one JSON array in their order, the start position
    // first.
    j["positions"] = Json(*positions);
    j["playerWasWhite"] = playerWasWhite;
    j["ratingBefore"] = ratingBefore;
    j["ratingAfter"] = ratingAfter;
    j["opponentRating"] = opponentRating;
    j["rated"] = rated;
    return j;
}

} // namespace tarvelin
