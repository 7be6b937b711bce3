#pragma once

#include "server/core/games.h"
#include "server/core/invitations.h"
#include "server/core/players.h"
#include "server/core/state.h"
#include "server/core/store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvelin::server {

// What was read from the store at start.
struct LoadSummary {
    std::size_t players = 0;
    std::size_t invitations = 0;
    std::size_t games = 0;
    std::size_t entries = 0;
    std::size_t skipped = 0; // rows that were malformed or referred to nothing
};

// The state of a server that runs alone: everything in this process's memory, each commit
// written through to the store first. A store write that fails throws, and the memory stays
// as it was. Transactions never conflict. Not thread-safe: one thread uses it.
class MemoryState final : public SharedState {
public:
    // Loads the store's state; `now` starts the idle time of every loaded game.
    MemoryState(Store& store, Millis now);

    std::unique_ptr<StateTransaction> begin() override;
    void tidy(Millis lobbyEntriesBefore) override;

    const LoadSummary& loaded() const { return m_loaded; }

private:
    class Transaction;

    void load(Millis now);
    // The feed of that name, or none.
    Feed* feedNamed(const std::string& name);

    Store& m_store;
    Players m_players;
    Invitations m_invitations;
    Games m_games;
    // Seqs of entries gone from memory, still to be deleted from the store.
    std::vector<std::int64_t> m_gone;
    LoadSummary m_loaded;
};

} // namespace tarvelin::server
