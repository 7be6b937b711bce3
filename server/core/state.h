#pragma once

#include "server/core/records.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvelin::server {

// The shared state cannot be reached in time (its server is down or too slow), or holds a
// damaged record. Nothing of the request is known to be applied, but for a damaged record met
// by a commit (see StateTransaction). The request is answered 503 and the next one tries again.
class StateUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A player's last visit is written at most this often; it only decides expiry.
constexpr Millis LastSeenStep = 24 * 3600'000;

// One request's look at the server's state: reads, then writes that commit() applies as one
// unit, all of them or none. Reads see the state as it is when they run. commit() applies
// nothing and answers false when something read has been changed by another process since;
// the caller then runs the whole request again on a new transaction. Throws StateUnavailable.
// The one break of all-or-none: Redis has no rollback, so when one write of a commit fails
// there on a damaged record (a key of another type, a failing script), the other writes stay
// applied, and the exception names that record.
class StateTransaction {
public:
    virtual ~StateTransaction() = default;

    virtual std::optional<PlayerRecord> player(const std::string& privateId) = 0;
    // The private id behind a public id, or behind a nickname key.
    virtual std::optional<std::string> holderOfPublicId(const std::string& publicId) = 0;
    virtual std::optional<std::string> holderOfNickname(const std::string& nicknameKey) = 0;
    virtual std::size_t playerCount() = 0;

    virtual std::optional<InvitationRecord> invitation(const std::string& id) = 0;
    // The id of the pending invitation from one player to another.
    virtual std::optional<std::string> pendingBetween(const std::string& fromId,
                                                      const std::string& toId) = 0;
    virtual int invitationsSent(const std::string& playerId) = 0;
    virtual int invitationsReceived(const std::string& playerId) = 0;
    // Those the player sent or received.
    virtual std::vector<InvitationRecord> invitationsOf(const std::string& playerId) = 0;

    virtual std::optional<GameRecord> game(const std::string& id) = 0;
    // The last request of either player to the game.
    virtual std::optional<Millis> gameLastActive(const std::string& id) = 0;
    virtual int openGames(const std::string& playerId) = 0;

    // Entries in a feed not yet confirmed by its reader.
    virtual std::size_t unread(const std::string& feed) = 0;
    // A poll: {"events":[entries above `after`, oldest first]}. Its reader holds the entries at
    // or below `after`, and entries created before `notBefore` have expired: both go at once,
    // whether or not the transaction commits.
    virtual std::string poll(const std::string& feed, std::int64_t after, Millis notBefore) = 0;

    // Candidates for upkeep, read without watching; each is checked again in its own
    // transaction.
    virtual std::vector<std::string> invitationsCreatedBefore(Millis cutoff) = 0;
    virtual std::vector<std::string> gamesIdleSince(Millis cutoff) = 0;
    virtual std::vector<std::string> playersSeenBefore(Millis cutoff) = 0;

    // Writes, applied by commit() in the order given.
    // Adds or replaces the player; a changed nickname key frees the old one.
    virtual void putPlayer(const PlayerRecord& player, const std::string& nicknameKey) = 0;
    // The player asked something at `now` (see LastSeenStep).
    virtual void seen(const PlayerRecord& player, Millis now) = 0;
    // Also frees its ids and nickname and removes its lobby feed.
    virtual void deletePlayer(const PlayerRecord& player) = 0;
    virtual void putInvitation(const InvitationRecord& invitation) = 0;
    virtual void deleteInvitation(const InvitationRecord& invitation) = 0;
    // Adds a game or changes who has left it; `now` is its last activity.
    virtual void putGame(const GameRecord& game, Millis now) = 0;
    // Also removes both of its feeds.
    virtual void deleteGame(const GameRecord& game) = 0;
    virtual void gameActive(const std::string& gameId, Millis now) = 0;
    // Adds an entry under a seq above every seq given before in any feed, also across restarts
    // and processes; keeps only the newest `keep` entries of the feed when `keep` is not 0.
    virtual void append(const std::string& feed, Millis now, const std::string& body,
                        std::size_t keep) = 0;

    virtual bool commit() = 0;
};

// The state a server process works on: in its own memory, or shared by many processes.
class SharedState {
public:
    virtual ~SharedState() = default;
    virtual std::unique_ptr<StateTransaction> begin() = 0;
    // Called by the upkeep after the expiry: drops lobby entries created before the cutoff
    // that no poll has dropped yet, and writes out what is owed to a store.
    virtual void tidy(Millis lobbyEntriesBefore) = 0;
};

} // namespace tarvelin::server
