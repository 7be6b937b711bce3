#pragma once

#include "server/core/policy.h"
#include "server/core/state.h"
#include "server/storage/redis_connection.h"

namespace tarvelin::server {

// The state in Redis, shared by any number of server processes; each thread of each process
// has its own RedisState (one connection). A transaction watches every key it reads and
// commits its writes in MULTI/EXEC, so a write based on something another process has changed
// meanwhile is not applied and the request runs again. Feed entries get their seq from one
// counter (INCR inside the same EXEC), so seqs rise in every feed whatever process writes.
//
// Keys, all under "tarvelin:": player:<private id> (hash), public:<id> and nick:<key> (the
// private id), players (sorted by last visit), invitation:<id> (hash), sent:<private id>
// (hash: invitee -> invitation), received:<private id> (set), invitations (sorted by
// creation), game:<id> (hash), active:<id> (last activity), games (sorted by last activity),
// games-of:<private id> (set), feed:<feed name> (sorted by seq, members "createdAt|entry"),
// seq. A lobby feed nobody writes to expires through Redis after twice the policy's lifetime
// of a lobby entry: by then a poll would drop every entry in it anyway.
class RedisState final : public SharedState {
public:
    RedisState(const RedisAddress& address, std::chrono::milliseconds timeout,
               const Policy& policy);

    std::unique_ptr<StateTransaction> begin() override;
    // Nothing to do: polls drop what they confirm or find expired.
    void tidy(Millis) override {}

private:
    class Transaction;

    RedisConnection m_connection;
    Millis m_lobbyFeedLifetime;
};

} // namespace tarvelin::server
