/*
 * Keeps the whole server state in memory and writes it through to a Store. Transaction answers
 * reads straight from the Players, Invitations and Games containers, and queues each write as a
 * store step plus a memory step. commit runs every store step inside one atomically call, and only
 * then the memory steps, in queue order. Feed entries removed from memory leave their seqs in
 * m_gone, which tidy deletes from the store in one batch. The constructor loads the store and
 * drops rows that fail checks or point at nothing.
 */
#include "server/core/memory_state.h"

#include "server/core/ids.h"
#include "server/core/json_input.h"
#include "server/core/nickname.h"

#include <functional>

namespace tarvelin::server {

// Reads answer from memory at once; writes wait for commit(), which writes them to the store
// as one unit and then applies them to memory in the same order.
class MemoryState::Transaction final : public StateTransaction {
public:
    explicit Transaction(MemoryState& state)
        : m_state(state) {}

    std::optional<PlayerRecord> player(const std::string& privateId) override {
        const Player* player = m_state.m_players.find(privateId);
        return player ? std::optional(player->record) : std::nullopt;
    }

    std::optional<std::string> holderOfPublicId(const std::string& publicId) override {
        return holder(m_state.m_players.findPublic(publicId));
    }

    std::optional<std::string> holderOfNickname(const std::string& nicknameKey) override {
        return holder(m_state.m_players.findNickname(nicknameKey));
    }

    std::size_t playerCount() override { return m_state.m_players.size(); }

    std::optional<InvitationRecord> invitation(const std::string& id) override {
        const InvitationRecord* found = m_state.m_invitations.find(id);
        return found ? std::optional(*found) : std::nullopt;
    }

    std::optional<std::string> pendingBetween(const std::string& fromId,
                                              const std::string& toId) override {
        const InvitationRecord* found = m_state.m_invitations.between(fromId, toId);
        return found ? std::optional(found->id) : std::nullopt;
    }

    int invitationsSent(const std::string& playerId) override {
        return m_state.m_invitations.sentBy(playerId);
    }

    int invitationsReceived(const std::string& playerId) override {
        return m_state.m_invitations.receivedBy(playerId);
    }

    std::vector<InvitationRecord> invitationsOf(const std::string& playerId) override {
        return m_state.m_invitations.involving(playerId);
    }

    std::optional<GameRecord> game(const std::string& id) override {
        const Game* game = m_state.m_games.find(id);
        return game ? std::optional(game->record) : std::nullopt;
    }

    std::optional<Millis> gameLastActive(const std::string& id) override {
        const Game* game = m_state.m_games.find(id);
        return game ? std::optional(game->lastActive) : std::nullopt;
    }

    int openGames(const std::string& playerId) override {
        return m_state.m_games.openFor(playerId);
    }

    std::size_t unread(const std::string& feed) override {
        const Feed* found = m_state.feedNamed(feed);
        return found ? found->size() : 0;
    }

    std::string poll(const std::string& feed, std::int64_t after, Millis notBefore) override {
        Feed* found = m_state.feedNamed(feed);
        // An unknown feed answers with an empty event list.
        if (!found)
            return R"({"events":[]})";
        // Unlike the put and delete calls, poll changes the feed at once rather than through
        // commit. Entries up to after are acknowledged and entries older than notBefore are
        // dropped, with their seqs going to m_gone, before the reply of later entries is built.
        found->acknowledge(after, m_state.m_gone);
        found->dropOlderThan(notBefore, m_state.m_gone);
        return found->replyAfter(after);
    }

    std::vector<std::string> invitationsCreatedBefore(Millis cutoff) override {
        std::vector<std::string> ids;
        for (const InvitationRecord& invitation : m_state.m_invitations.createdBefore(cutoff))
            ids.push_back(invitation.id);
        return ids;
    }

    std::vector<std::string> gamesIdleSince(Millis cutoff) override {
        return m_state.m_games.idleSince(cutoff);
    }

    std::vector<std::string> playersSeenBefore(Millis cutoff) override {
        return m_state.m_players.seenBefore(cutoff);
    }

    void putPlayer(const PlayerRecord& player, const std::string& nicknameKey) override {
        write([this, player] { m_state.m_store.putPlayer(player); },
              [this, player, nicknameKey] {
                  // The store now holds this lastSeen, so storedLastSeen is set to match it.
                  m_state.m_players.put(player, nicknameKey).storedLastSeen = player.lastSeen;
              });
    }

    void seen(const PlayerRecord& player, Millis now) override {
        Player* found = m_state.m_players.find(player.privateId);
        if (!found)
            return;
        // Memory always knows the last visit; the store hears of it once per LastSeenStep.
        if (now - found->storedLastSeen >= LastSeenStep) {
            // For example, with storedLastSeen 0 and now equal to LastSeenStep, the difference
            // reaches the step and the store is written; one millisecond earlier, it is not.
            PlayerRecord stored = found->record;
            stored.lastSeen = now;
            write([this, stored] { m_state.m_store.putPlayer(stored); },
                  [this, id = player.privateId, now] {
                      // The player is looked up again when the step runs and is skipped if an
                      // earlier queued write removed it.
                      if (Player* seen = m_state.m_players.find(id))
                          seen->storedLastSeen = now;
                  });
        }
        // This step has no store part, so the new lastSeen reaches memory on every visit but the
        // store only through the branch above.
        write({}, [this, id = player.privateId, now] {
            if (Player* seen = m_state.m_players.find(id))
                seen->record.lastSeen = now;
        });
    }

    void deletePlayer(const PlayerRecord& player) override {
        write([this, id = player.privateId] { m_state.m_store.deletePlayer(id); },
              [this, id = player.privateId] { m_state.m_players.remove(id); });
    }

    void putInvitation(const InvitationRecord& invitation) override {
        write([this, invitation] { m_state.m_store.putInvitation(invitation); },
              [this, invitation] { m_state.m_invitations.add(invitation); });
    }

    void deleteInvitation(const InvitationRecord& invitation) override {
        write([this, id = invitation.id] { m_state.m_store.deleteInvitation(id); },
              [this, id = invitation.id] { m_state.m_invitations.remove(id); });
    }

    void putGame(const GameRecord& game, Millis now) override {
        write([this, game] { m_state.m_store.putGame(game); },
              [this, game, now] {
                  Game* found = m_state.m_games.find(game.id);
                  // A new game goes through add so that both players' open-game counts rise; an
                  // existing game only has its record and lastActive replaced.
                  if (!found)
                      found = &m_state.m_games.add(game, now);
                  found->record = game;
                  found->lastActive = now;
              });
    }

    void deleteGame(const GameRecord& game) override {
        write([this, id = game.id] { m_state.m_store.deleteGame(id); },
              [this, id = game.id] { m_state.m_games.remove(id); });
    }

    void gameActive(const std::string& gameId, Millis now) override {
        // This is memory-only: lastActive never reaches the store, which is why load starts idle
        // time at the moment of loading.
        write({}, [this, gameId, now] {
            if (Game* game = m_state.m_games.find(gameId))
                game->lastActive = now;
        });
    }

    void append(const std::string& feed, Millis now, const std::string& body,
                std::size_t keep) override {
        // The seq is known only after the store step runs, so the two steps share it through a
        // heap cell that both capture.
        auto seq = std::make_shared<std::int64_t>(0);
        write([this, seq, feed, now, body] { *seq = m_state.m_store.appendEntry(feed, now, body); },
              [this, seq, feed, now, body, keep] {
                  Feed* found = m_state.feedNamed(feed);
                  // If the feed is gone by now, for example because its game was deleted earlier
                  // in the same commit, the stored entry's seq is queued for deletion instead.
                  if (!found)
                      return m_state.m_gone.push_back(*seq);
                  found->append(*seq, now, body);
                  // A keep of 0 means there is no cap; otherwise the oldest entries beyond keep
                  // are dropped and their seqs go to m_gone.
                  if (keep != 0)
                      found->dropOldestBeyond(keep, m_state.m_gone);
              });
    }

    bool commit() override {
        bool stores = false;
        // The store is opened only when at least one queued write has a store step, so a
        // transaction with only memory updates, such as gameActive, never touches it.
        for (const Write& write : m_writes)
            stores = stores || bool(write.store);
        if (stores) {
            m_state.m_store.atomically([this] {
                for (const Write& write : m_writes) {
                    if (write.store)
                        write.store();
                }
            });
        }
        // Memory changes only after every store step has run inside the atomic unit.
        for (const Write& write : m_writes)
            write.memory();
        // Clearing the queue keeps a second commit from replaying the same writes.
        m_writes.clear();
        return true;
    }

private:
    struct Write {
        std::function<void()> store;  // may be empty
        std::function<void()> memory; // runs once the store has everything
    };

    // Maps a found player to its private id, and no player to none.
    static std::optional<std::string> holder(const Player* player) {
        return player ? std::optional(player->record.privateId) : std::nullopt;
    }

    void write(std::function<void()> store, std::function<void()> memory) {
        m_writes.push_back(Write{std::move(store), std::move(memory)});
    }

    MemoryState& m_state;
    std::vector<Write> m_writes;
};

MemoryState::MemoryState(Store& store, Millis now)
    : m_store(store) {
    load(now);
}

std::unique_ptr<StateTransaction> MemoryState::begin() {
    return std::make_unique<Transaction>(*this);
}

void MemoryState::tidy(Millis lobbyEntriesBefore) {
    // Only lobby feeds are pruned by age here. Their removed seqs join those already in m_gone,
    // and all of them go to the store in one deleteEntries call.
    m_players.forEach(
        [&](Player& player) { player.lobby.dropOlderThan(lobbyEntriesBefore, m_gone); });
    if (!m_gone.empty()) {
        m_store.deleteEntries(m_gone);
        m_gone.clear();
    }
}

Feed* MemoryState::feedNamed(const std::string& name) {
    const std::string_view view(name);
    // A name is "l:" plus a private player id for a lobby, or "g:" plus a game id plus ":w" or
    // ":b" for the feed that white or black reads.
    if (view.starts_with("l:")) {
        Player* player = m_players.find(view.substr(2));
        return player ? &player->lobby : nullptr;
    }
    // For example, "g:g_1:w" has size 7, so the side is ":w" and the id substr(2, 3) is "g_1";
    // requiring a size over 4 keeps the id at least one character long.
    if (view.starts_with("g:") && view.size() > 4) {
        const std::string_view side = view.substr(view.size() - 2);
        Game* game = m_games.find(view.substr(2, view.size() - 4));
        if (game && (side == ":w" || side == ":b"))
            return side == ":w" ? &game->toWhite : &game->toBlack;
    }
    return nullptr;
}

void MemoryState::load(Millis now) {
    StoredState state = m_store.load();
    // Rows the store already found malformed start the skipped count.
    m_loaded.skipped = state.malformed;
    // Players load first because invitations and lobby entries are checked against them; games
    // load before entries for the same reason.
    for (const PlayerRecord& record : state.players) {
        const auto nickname = Nickname::read(record.nickname);
        // A player is skipped if its private id fails isPrivatePlayerId, its public id lacks the
        // "p_" prefix, its nickname fails Nickname::read, or an earlier row already holds the same
        // folded nickname key or public id, so the first such row wins.
        if (!isPrivatePlayerId(record.privateId) || record.publicId.rfind("p_", 0) != 0 ||
            !nickname || m_players.findNickname(nickname->key) ||
            m_players.findPublic(record.publicId)) {
            ++m_loaded.skipped;
            continue;
        }
        m_players.put(record, nickname->key).storedLastSeen = record.lastSeen;
        ++m_loaded.players;
    }
    for (const InvitationRecord& invitation : state.invitations) {
        const Json mode = Json::parse(invitation.mode, nullptr, false);
        // The mode must parse as a JSON object, and both players must have loaded.
        if (!mode.is_object() || !m_players.find(invitation.fromId) ||
            !m_players.find(invitation.toId)) {
            ++m_loaded.skipped;
            continue;
        }
        m_invitations.add(invitation);
        ++m_loaded.invitations;
    }
    for (const GameRecord& game : state.games) {
        // A game needs a nonempty id and two different nonempty player ids; the players themselves
        // are not looked up.
        if (game.id.empty() || game.whiteId.empty() || game.blackId.empty() ||
            game.whiteId == game.blackId) {
            ++m_loaded.skipped;
            continue;
        }
        // Nobody could reach the game while the server was down: its idle time starts now.
        m_games.add(game, now);
        ++m_loaded.games;
    }
    for (const EntryRecord& entry : state.entries) {
        const Json body = Json::parse(entry.body, nullptr, false);
        // An entry whose body is not a nonempty JSON object, or whose feed does not exist, is
        // dropped, and its seq is queued so the next tidy deletes it from the store.
        Feed* feed = body.is_object() && !body.empty() ? feedNamed(entry.feed) : nullptr;
        if (!feed) {
            m_gone.push_back(entry.seq);
            ++m_loaded.skipped;
            continue;
        }
        feed->append(entry.seq, entry.createdAt, entry.body);
        ++m_loaded.entries;
    }
}

} // namespace tarvelin::server
