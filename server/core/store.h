#pragma once

#include "server/core/records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvelin::server {

// Everything the store held at start.
struct StoredState {
    std::vector<PlayerRecord> players;
    std::vector<InvitationRecord> invitations;
    std::vector<GameRecord> games;
    std::vector<EntryRecord> entries; // in increasing seq
    std::size_t malformed = 0;        // rows left out because a column had the wrong type
};

// Where the server's state survives a restart. The core keeps everything in memory and writes
// each change here before it answers, so whatever a reply acknowledged is stored. A write that
// fails throws, and the core then leaves its memory unchanged.
class Store {
public:
    virtual ~Store() = default;

    virtual StoredState load() = 0;

    // Runs `writes` as one unit: all of their changes are kept, or none.
    virtual void atomically(const std::function<void()>& writes) = 0;

    virtual void putPlayer(const PlayerRecord& player) = 0;
    // Also removes the player's lobby feed.
    virtual void deletePlayer(const std::string& privateId) = 0;
    virtual void putInvitation(const InvitationRecord& invitation) = 0;
    virtual void deleteInvitation(const std::string& id) = 0;
    virtual void putGame(const GameRecord& game) = 0;
    // Also removes both feeds of the game.
    virtual void deleteGame(const std::string& id) = 0;
    // Stores an entry and gives its seq: higher than any seq given before, also across restarts.
    virtual std::int64_t appendEntry(const std::string& feed, Millis createdAt,
                                     const std::string& body) = 0;
    virtual void deleteEntries(const std::vector<std::int64_t>& seqs) = 0;
};

} // namespace tarvelin::server
