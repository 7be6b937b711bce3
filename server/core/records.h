#pragma once

#include "server/core/clock.h"

#include <cstdint>
#include <string>

namespace tarvelin::server {

// A registered player. The private id is the App's profile id: it proves who sends a request
// and is never shown to anyone else. Others know the player by the public id.
struct PlayerRecord {
    std::string privateId;
    std::string publicId;
    std::string nickname; // trimmed, as written
    int rating = 1500;
    bool provisional = true;
    Millis lastSeen = 0;
};

// A pending invitation; answered, cancelled and expired ones are gone.
struct InvitationRecord {
    std::string id;
    std::string fromId; // private ids of both players
    std::string toId;
    std::string mode; // the GameMode object as JSON text, passed on unchanged
    bool inviterWhite = true;
    bool rated = true;
    Millis createdAt = 0;
};

// A game between two players, by their private ids.
struct GameRecord {
    std::string id;
    std::string whiteId;
    std::string blackId;
    bool whiteLeft = false;
    bool blackLeft = false;
    Millis createdAt = 0;
};

// One feed entry: its body is a JSON object text without "seq" ({"type":...} in a lobby feed,
// {"payload":...} in a game feed). Feeds are named by feedOfLobby and feedOfGame.
struct EntryRecord {
    std::int64_t seq = 0;
    std::string feed;
    Millis createdAt = 0;
    std::string body;
};

inline std::string feedOfLobby(const std::string& privateId) {
    return "l:" + privateId;
}

inline std::string feedOfGame(const std::string& gameId, bool forWhite) {
    return "g:" + gameId + (forWhite ? ":w" : ":b");
}

} // namespace tarvelin::server
