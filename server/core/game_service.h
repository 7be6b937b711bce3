#pragma once

#include "server/core/clock.h"
#include "server/core/ids.h"
#include "server/core/json_input.h"
#include "server/core/memory_state.h"
#include "server/core/policy.h"
#include "server/core/state.h"
#include "server/core/store.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tarvelin::server {

// The game server without HTTP: players, invitations, games and their feeds, one method per
// endpoint. Each takes the decoded request (a JSON body or the query parameters) and answers
// one JSON object as text, or throws Refusal before changing anything, or StateUnavailable.
// Each request runs as one transaction on the state, again when another process changed what
// it read, so every change is stored before the method returns and requests through any
// number of processes on one shared state keep the rules. Not thread-safe: one thread calls
// one service; several threads or processes each have their own on the same shared state.
//
// Identity: "playerId" and "fromId" are private ids; they prove who asks and never appear in a
// reply to anyone else. Others see the public id: "id" of a found player, "from" and
// "opponent" objects, and "toId" of an invitation. "whiteId" of a "game_ready" entry is the
// reader's own private id when the reader plays white, else the opponent's public id, so the
// App's rule "white when whiteId is my id" holds for both players.
class GameService {
public:
    // Alone in this process: the state in memory, loaded from `store` and written through to it.
    // New public player ids, invitations and games take their ids from `newId`.
    GameService(Store& store, const Clock& clock, Policy policy = {}, IdSource newId = makeId);
    // On a state that other services may share.
    GameService(SharedState& state, const Clock& clock, Policy policy = {},
                IdSource newId = makeId);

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
    // about once a second, by every process on a shared state.
    void maintain();

    // What the store held at start (nothing for a shared state: it loads nothing).
    const LoadSummary& loaded() const { return m_loaded; }

private:
    // Runs `request` on a new transaction until its commit goes through.
    template <typename Request> std::string transact(Request request);

    static PlayerRecord knownPlayer(StateTransaction& state, const std::string& privateId);
    static GameRecord playingGame(StateTransaction& state, const std::string& gameId,
                                  const std::string& playerId);
    static Json publicUser(const PlayerRecord& player);
    static std::string lobbyEntry(const char* type, Json data);
    void pushLobby(StateTransaction& state, const std::string& privateId, Millis now,
                   const std::string& body) const;

    void expireInvitation(const std::string& id, Millis now);
    void expireGame(const std::string& id, Millis cutoff);
    void expirePlayer(const std::string& id, Millis cutoff);

    std::unique_ptr<MemoryState> m_own; // when alone
    SharedState& m_state;
    const Clock& m_clock;
    Policy m_policy;
    IdSource m_newId;
    LoadSummary m_loaded;
};

} // namespace tarvelin::server
