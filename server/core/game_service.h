#pragma once

#include "server/core/clock.h"
#include "server/core/games.h"
#include "server/core/invitations.h"
#include "server/core/json_input.h"
#include "server/core/players.h"
#include "server/core/store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvelin::server {

// How long things are kept and how much may pile up.
struct Policy {
    Millis invitationLifetime = 10 * 60'000;          // unanswered invitations
    Millis lobbyEntryLifetime = 10 * 60'000;          // unread lobby entries
    Millis idleGameLifetime = 2 * 3600'000;           // games nobody polls or sends to
    Millis idlePlayerLifetime = 30LL * 24 * 3600'000; // players not seen (frees their nickname)
    std::size_t lobbyFeedEntries = 200;               // the oldest unread entries go beyond this
    std::size_t gameFeedEntries = 256;                // unread messages before sends are refused
    std::size_t messageBytes = 64 * 1024;             // one game message as JSON text
    std::size_t modeBytes = 2048;                     // the "mode" object of an invitation
    int invitationsSent = 10;                         // pending, per inviter
    int invitationsReceived = 50;                     // pending, per invitee
    int openGames = 16;                               // per player
    std::size_t players = 500'000;
};

// What was read from the store at start.
struct LoadSummary {
    std::size_t players = 0;
    std::size_t invitations = 0;
    std::size_t games = 0;
    std::size_t entries = 0;
    std::size_t skipped = 0; // rows that were malformed or referred to nothing
};

// The game server without HTTP: players, invitations, games and their feeds, one method per
// endpoint. Each takes the decoded request (a JSON body or the query parameters) and answers
// one JSON object as text, or throws Refusal before changing anything. Every change is written
// to the store before the method returns. Not thread-safe: one thread calls it.
//
// Identity: "playerId" and "fromId" are private ids; they prove who asks and never appear in a
// reply to anyone else. Others see the public id: "id" of a found player, "from" and
// "opponent" objects, and "toId" of an invitation. "whiteId" of a "game_ready" entry is the
// reader's own private id when the reader plays white, else the opponent's public id, so the
// App's rule "white when whiteId is my id" holds for both players.
class GameService {
public:
    // Loads the store's state.
    GameService(Store& store, const Clock& clock, Policy policy = {});

    std::string registerPlayer(const Json& body);
    std::string findPlayer(const Params& params);
    std::string invite(const Json& body);
    std::string cancelInvite(const Json& body);
    std::string respondInvite(const Json& body);
    std::string lobbyEvents(const Params& params);
    std::string gameEvents(const Params& params);
    std::string sendGameMessage(const Json& body);
    std::string leaveGame(const Json& body);

    // Drops what outlived its lifetime and deletes confirmed entries from the store. Called
    // about once a second.
    void maintain();

    const LoadSummary& loaded() const { return m_loaded; }

private:
    void load();
    void loadEntry(const EntryRecord& entry);

    Player& knownPlayer(const std::string& privateId);
    Game& playingGame(const std::string& gameId, const std::string& playerId);
    void seen(Player& player, Millis now);
    static Json publicUser(const PlayerRecord& player);
    static std::string lobbyEntry(const char* type, Json data);
    // Adds an entry stored under `seq` to a lobby feed and keeps the feed bounded.
    void pushLobby(Player& player, std::int64_t seq, Millis now, const std::string& body);

    Store& m_store;
    const Clock& m_clock;
    Policy m_policy;
    Players m_players;
    Invitations m_invitations;
    Games m_games;
    // Seqs of entries gone from memory, still to be deleted from the store.
    std::vector<std::int64_t> m_gone;
    LoadSummary m_loaded;
};

} // namespace tarvelin::server
