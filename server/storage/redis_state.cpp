/*
 * Keeps the server's state in Redis behind the StateTransaction interface, one Transaction per
 * begin() on the RedisState's single connection. Each read goes through watched(), which sends
 * WATCH on the key and the read in one round trip, so whatever a request reads is covered by the
 * watch. Writes are only queued in m_writes and are sent by commit() between MULTI and EXEC, which
 * Redis skips when a watched key changed. Fields turns HGETALL replies into records and throws
 * StateUnavailable on a damaged one. roundTrip() retries the first round trip of a transaction
 * once on a fresh connection.
 */
#include "server/storage/redis_state.h"

#include <charconv>
#include <map>

namespace tarvelin::server {

namespace {

// Candidates one upkeep round looks at, per kind; the rest waits for the next round.
constexpr int UpkeepBatch = 1000;
// Entries one poll reads at most; feeds are bounded far below this.
constexpr int MaxFeedRead = 1000;

// Adds an entry under the next seq, keeps the newest ARGV[3] when that is not 0 and renews
// the feed's expiry when ARGV[4] is not 0.
const std::string AppendScript = R"(
local seq = redis.call('INCR', KEYS[2])
redis.call('ZADD', KEYS[1], seq, ARGV[1] .. '|{"seq":' .. seq .. ',' .. string.sub(ARGV[2], 2))
local keep = tonumber(ARGV[3])
if keep > 0 then redis.call('ZREMRANGEBYRANK', KEYS[1], 0, -keep - 1) end
if tonumber(ARGV[4]) > 0 then redis.call('PEXPIRE', KEYS[1], ARGV[4]) end
return seq
)";

// Builds a key under the shared prefix; for example key("player", "p1") gives
// "tarvelin:player:p1".
std::string key(std::string_view kind, std::string_view id) {
    std::string name = "tarvelin:";
    name.append(kind).append(":").append(id);
    return name;
}

// Sorted indexes scored by milliseconds, which the upkeep queries in before() scan, and the single
// counter that AppendScript increments to give every feed entry its seq.
const std::string Players = "tarvelin:players";
const std::string Invitations = "tarvelin:invitations";
const std::string Games = "tarvelin:games";
const std::string Seq = "tarvelin:seq";

// The whole text must be a decimal integer: "42" gives 42, while "", "42x" and a value beyond
// int64 give nullopt.
std::optional<std::int64_t> integerIn(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The fields of a hash as HGETALL gives them; a record with a missing field or a number that
// is none is damaged, and the request that meets it is answered 503 without writing anything.
class Fields {
public:
    // HGETALL answers name, value, name, value…; a trailing unpaired element is ignored, and a
    // repeated name keeps its last value.
    Fields(std::string name, const RedisValue& value)
        : m_name(std::move(name)) {
        for (std::size_t i = 0; i + 1 < value.elements.size(); i += 2)
            m_fields[value.elements[i].text] = value.elements[i + 1].text;
    }

    // True when the hash does not exist, because HGETALL answers an empty array for a missing key.
    bool empty() const { return m_fields.empty(); }

    // The reference points into m_fields, so it is valid only while this Fields lives.
    const std::string& text(const std::string& field) const {
        const auto it = m_fields.find(field);
        if (it == m_fields.end())
            damaged();
        return it->second;
    }

    // For example, rating "1500" gives 1500; "15a0" or a missing field throws StateUnavailable.
    std::int64_t number(const std::string& field) const {
        const std::optional<std::int64_t> value = integerIn(text(field));
        if (!value)
            damaged();
        return *value;
    }

private:
    [[noreturn]] void damaged() const { throw StateUnavailable("redis: damaged record " + m_name); }

    std::string m_name;
    std::map<std::string, std::string> m_fields;
};

// Flags are stored as "1" or "0" and read back through number() != 0.
std::string flag(bool value) {
    return value ? "1" : "0";
}

std::vector<std::string> texts(const RedisValue& value) {
    std::vector<std::string> found;
    for (const RedisValue& element : value.elements)
        found.push_back(element.text);
    return found;
}

// The key a write changes: the first key of a script, else the first argument.
const std::string& keyOf(const RedisCommand& write) {
    // An EVAL command is laid out as EVAL, script, key count, first key, so the key sits at index
    // 3; for append() that is the feed key.
    return write.front() == "EVAL" ? write[3] : write[1];
}

std::optional<std::string> textOf(const RedisValue& value) {
    return value.isNil() ? std::nullopt : std::optional(value.text);
}

} // namespace

// Reads watch as they go, and writes wait in m_writes until commit().
class RedisState::Transaction final : public StateTransaction {
public:
    Transaction(RedisConnection& connection, Millis lobbyFeedLifetime)
        : m_redis(connection)
        , m_lobbyFeedLifetime(lobbyFeedLifetime) {}

    // Skips UNWATCH when no watch is set or the connection is gone, since watches die with the
    // connection; a failure is swallowed because a destructor must not throw.
    ~Transaction() override {
        if (!m_watching || !m_redis.connected())
            return;
        try {
            m_redis.run(RedisCommand{"UNWATCH"});
        } catch (const StateUnavailable&) {
            // The connection is dropped, and its watches with it.
        }
    }

    // A missing hash means no such player, but a hash that lacks a field throws. The nickname key
    // is remembered so that putPlayer() and deletePlayer() can free the old nick: entry.
    std::optional<PlayerRecord> player(const std::string& privateId) override {
        const Fields fields = hash("player", privateId);
        if (fields.empty())
            return std::nullopt;
        m_nicknameKeys[privateId] = fields.text("key");
        PlayerRecord player;
        player.privateId = privateId;
        player.publicId = fields.text("public");
        player.nickname = fields.text("nickname");
        player.rating = static_cast<int>(fields.number("rating"));
        player.provisional = fields.number("provisional") != 0;
        player.lastSeen = fields.number("seen");
        return player;
    }

    std::optional<std::string> holderOfPublicId(const std::string& publicId) override {
        const std::string name = key("public", publicId);
        // Watching the index key makes the commit fail if another process claims the same public
        // id meanwhile.
        return textOf(watched(name, {"GET", name}));
    }

    std::optional<std::string> holderOfNickname(const std::string& nicknameKey) override {
        const std::string name = key("nick", nicknameKey);
        return textOf(watched(name, {"GET", name}));
    }

    // The count is read without a watch, so a change to it by another process does not fail the
    // commit.
    std::size_t playerCount() override {
        return static_cast<std::size_t>(roundTrip({{"ZCARD", Players}}).front().integer);
    }

    std::optional<InvitationRecord> invitation(const std::string& id) override {
        const Fields fields = hash("invitation", id);
        if (fields.empty())
            return std::nullopt;
        InvitationRecord invitation;
        invitation.id = id;
        invitation.fromId = fields.text("from");
        invitation.toId = fields.text("to");
        invitation.mode = fields.text("mode");
        invitation.inviterWhite = fields.number("white") != 0;
        invitation.rated = fields.number("rated") != 0;
        invitation.createdAt = fields.number("created");
        return invitation;
    }

    // The sent: hash maps invitee to invitation id, so each pair holds at most one pending
    // invitation.
    std::optional<std::string> pendingBetween(const std::string& fromId,
                                              const std::string& toId) override {
        const std::string name = key("sent", fromId);
        return textOf(watched(name, {"HGET", name, toId}));
    }

    int invitationsSent(const std::string& playerId) override {
        const std::string name = key("sent", playerId);
        return static_cast<int>(watched(name, {"HLEN", name}).integer);
    }

    int invitationsReceived(const std::string& playerId) override {
        const std::string name = key("received", playerId);
        return static_cast<int>(watched(name, {"SCARD", name}).integer);
    }

    // Each invitation read also watches its hash. An id whose hash is already gone is skipped
    // rather than treated as damage.
    std::vector<InvitationRecord> invitationsOf(const std::string& playerId) override {
        const std::string sent = key("sent", playerId);
        const std::string received = key("received", playerId);
        std::vector<std::string> ids = texts(watched(sent, {"HVALS", sent}));
        for (std::string& id : texts(watched(received, {"SMEMBERS", received})))
            ids.push_back(std::move(id));
        std::vector<InvitationRecord> found;
        for (const std::string& id : ids) {
            if (std::optional<InvitationRecord> record = invitation(id))
                found.push_back(std::move(*record));
        }
        return found;
    }

    std::optional<GameRecord> game(const std::string& id) override {
        const Fields fields = hash("game", id);
        if (fields.empty())
            return std::nullopt;
        GameRecord game;
        game.id = id;
        game.whiteId = fields.text("white");
        game.blackId = fields.text("black");
        game.whiteLeft = fields.number("whiteLeft") != 0;
        game.blackLeft = fields.number("blackLeft") != 0;
        game.createdAt = fields.number("created");
        return game;
    }

    // A value that is not a number gives nullopt here instead of throwing as damage.
    std::optional<Millis> gameLastActive(const std::string& id) override {
        const std::string name = key("active", id);
        const std::optional<std::string> text = textOf(watched(name, {"GET", name}));
        return text ? integerIn(*text) : std::nullopt;
    }

    int openGames(const std::string& playerId) override {
        const std::string name = key("games-of", playerId);
        return static_cast<int>(watched(name, {"SCARD", name}).integer);
    }

    // Counts every entry still in the feed, including the ones a poll would drop as too old.
    std::size_t unread(const std::string& feed) override {
        const std::string name = key("feed", feed);
        return static_cast<std::size_t>(watched(name, {"ZCARD", name}).integer);
    }

    // Entries with a seq up to `after` are removed first, then at most MaxFeedRead entries are
    // read in seq order. Nothing here is watched, so changes to the feed never fail the commit. A
    // member "1700|{"seq":7,"x":1}" contributes {"seq":7,"x":1}. A member without a bar, with an
    // unreadable time, or created before notBefore is removed instead. The reply is
    // {"events":[…]}.
    std::string poll(const std::string& feed, std::int64_t after, Millis notBefore) override {
        const std::string name = key("feed", feed);
        const std::vector<RedisValue> replies =
            roundTrip({{"ZREMRANGEBYSCORE", name, "-inf", std::to_string(after)},
                       {"ZRANGE", name, "0", std::to_string(MaxFeedRead - 1)}});
        std::string reply = "{\"events\":[";
        RedisCommand expired{"ZREM", name};
        bool first = true;
        for (const RedisValue& member : replies[1].elements) {
            const std::size_t bar = member.text.find('|');
            const std::optional<Millis> createdAt =
                integerIn(std::string_view(member.text).substr(0, bar));
            if (bar == std::string::npos || !createdAt || *createdAt < notBefore) {
                expired.push_back(member.text);
                continue;
            }
            if (!first)
                reply.push_back(',');
            // Copies only what follows the bar, dropping the creation time.
            reply.append(member.text, bar + 1);
            first = false;
        }
        // expired starts with ZREM and the key, so it is sent only when at least one member was
        // added.
        if (expired.size() > 2)
            roundTrip({std::move(expired)});
        reply += "]}";
        return reply;
    }

    // The scores of these indexes are the creation time, the last activity and the last visit.
    std::vector<std::string> invitationsCreatedBefore(Millis cutoff) override {
        return before(Invitations, cutoff);
    }

    std::vector<std::string> gamesIdleSince(Millis cutoff) override {
        return before(Games, cutoff);
    }

    std::vector<std::string> playersSeenBefore(Millis cutoff) override {
        return before(Players, cutoff);
    }

    // Reads the player first when it has not been read yet. This learns the old nickname key and
    // also watches the player hash. The old nick: entry is deleted only when the key changes, so a
    // kept nickname is set again rather than deleted.
    void putPlayer(const PlayerRecord& player, const std::string& nicknameKey) override {
        if (!m_nicknameKeys.contains(player.privateId))
            this->player(player.privateId);
        const auto old = m_nicknameKeys.find(player.privateId);
        if (old != m_nicknameKeys.end() && old->second != nicknameKey)
            m_writes.push_back({"DEL", key("nick", old->second)});
        m_writes.push_back({"HSET", key("player", player.privateId), "public", player.publicId,
                            "nickname", player.nickname, "key", nicknameKey, "rating",
                            std::to_string(player.rating), "provisional", flag(player.provisional),
                            "seen", std::to_string(player.lastSeen)});
        m_writes.push_back({"SET", key("public", player.publicId), player.privateId});
        m_writes.push_back({"SET", key("nick", nicknameKey), player.privateId});
        m_writes.push_back({"ZADD", Players, std::to_string(player.lastSeen), player.privateId});
    }

    // Writes nothing until at least LastSeenStep has passed since the stored visit, so frequent
    // requests do not each cost a write.
    void seen(const PlayerRecord& player, Millis now) override {
        if (now - player.lastSeen < LastSeenStep)
            return;
        m_writes.push_back({"HSET", key("player", player.privateId), "seen", std::to_string(now)});
        m_writes.push_back({"ZADD", Players, std::to_string(now), player.privateId});
    }

    // Removes the nick: and public: entries, the player hash, the player's lobby feed and its
    // place in the players index; the nickname key comes from a read, which is made here if none
    // was.
    void deletePlayer(const PlayerRecord& player) override {
        if (!m_nicknameKeys.contains(player.privateId))
            this->player(player.privateId);
        if (const auto nickname = m_nicknameKeys.find(player.privateId);
            nickname != m_nicknameKeys.end())
            m_writes.push_back({"DEL", key("nick", nickname->second)});
        m_writes.push_back({"DEL", key("player", player.privateId), key("public", player.publicId),
                            key("feed", feedOfLobby(player.privateId))});
        m_writes.push_back({"ZREM", Players, player.privateId});
    }

    // Writes the record together with its sent:, received: and invitations index entries, so
    // deleteInvitation() must undo all four.
    void putInvitation(const InvitationRecord& invitation) override {
        m_writes.push_back({"HSET", key("invitation", invitation.id), "from", invitation.fromId,
                            "to", invitation.toId, "mode", invitation.mode, "white",
                            flag(invitation.inviterWhite), "rated", flag(invitation.rated),
                            "created", std::to_string(invitation.createdAt)});
        m_writes.push_back(
            {"HSET", key("sent", invitation.fromId), invitation.toId, invitation.id});
        m_writes.push_back({"SADD", key("received", invitation.toId), invitation.id});
        m_writes.push_back(
            {"ZADD", Invitations, std::to_string(invitation.createdAt), invitation.id});
    }

    void deleteInvitation(const InvitationRecord& invitation) override {
        m_writes.push_back({"DEL", key("invitation", invitation.id)});
        m_writes.push_back({"HDEL", key("sent", invitation.fromId), invitation.toId});
        m_writes.push_back({"SREM", key("received", invitation.toId), invitation.id});
        m_writes.push_back({"ZREM", Invitations, invitation.id});
    }

    // gameActive() adds the active: key and the games index entry, so a new game is also a fresh
    // entry for gamesIdleSince().
    void putGame(const GameRecord& game, Millis now) override {
        m_writes.push_back({"HSET", key("game", game.id), "white", game.whiteId, "black",
                            game.blackId, "whiteLeft", flag(game.whiteLeft), "blackLeft",
                            flag(game.blackLeft), "created", std::to_string(game.createdAt)});
        m_writes.push_back({"SADD", key("games-of", game.whiteId), game.id});
        m_writes.push_back({"SADD", key("games-of", game.blackId), game.id});
        gameActive(game.id, now);
    }

    // Both feeds of the game, from feedOfGame with true and with false, go with it.
    void deleteGame(const GameRecord& game) override {
        m_writes.push_back({"DEL", key("game", game.id), key("active", game.id),
                            key("feed", feedOfGame(game.id, true)),
                            key("feed", feedOfGame(game.id, false))});
        m_writes.push_back({"SREM", key("games-of", game.whiteId), game.id});
        m_writes.push_back({"SREM", key("games-of", game.blackId), game.id});
        m_writes.push_back({"ZREM", Games, game.id});
    }

    void gameActive(const std::string& gameId, Millis now) override {
        m_writes.push_back({"SET", key("active", gameId), std::to_string(now)});
        m_writes.push_back({"ZADD", Games, std::to_string(now), gameId});
    }

    // Feeds whose name starts with "l:" count as lobby feeds and get PEXPIRE with
    // m_lobbyFeedLifetime. Any other feed passes 0, and the script then leaves its expiry alone.
    // The seq is assigned only when EXEC runs the script.
    void append(const std::string& feed, Millis now, const std::string& body,
                std::size_t keep) override {
        const bool lobby = feed.starts_with("l:");
        m_writes.push_back({"EVAL", AppendScript, "2", key("feed", feed), Seq, std::to_string(now),
                            body, std::to_string(keep),
                            std::to_string(lobby ? m_lobbyFeedLifetime : 0)});
    }

    // With no writes, the watches are released and the transaction succeeds. Otherwise MULTI, the
    // writes and EXEC go out in one round trip, and the last reply is EXEC's. Commit does not go
    // through roundTrip(), so it is never retried. m_watching is cleared first because EXEC
    // releases the watches, and a failed run drops the connection along with them.
    bool commit() override {
        if (m_writes.empty()) {
            if (m_watching)
                m_redis.run(RedisCommand{"UNWATCH"});
            m_watching = false;
            return true;
        }
        std::vector<RedisCommand> commands;
        commands.reserve(m_writes.size() + 2);
        commands.push_back({"MULTI"});
        for (RedisCommand& write : m_writes)
            commands.push_back(std::move(write));
        commands.push_back({"EXEC"});
        m_writes.clear();
        m_watching = false;
        const RedisValue results = m_redis.run(commands).back();
        // EXEC answers nil when a watched key changed: nothing was applied.
        if (results.isNil())
            return false;
        // Redis does not roll back: a write that fails on a key of another type, or a script
        // that fails, leaves the other writes applied.
        for (std::size_t i = 0; i < results.elements.size(); ++i) {
            // Result i belongs to commands[i + 1], because commands[0] is MULTI.
            if (results.elements[i].type == RedisValue::Type::error)
                throw StateUnavailable("redis: damaged record " + keyOf(commands[i + 1]) + ": " +
                                       results.elements[i].text +
                                       " (the other writes of the request were applied)");
        }
        return true;
    }

private:
    // Reads the whole hash under a watch; for an absent key the Fields is empty.
    Fields hash(std::string_view kind, const std::string& id) {
        const std::string name = key(kind, id);
        return Fields(name, watched(name, {"HGETALL", name}));
    }

    // WATCH precedes the read in the same round trip, so the value read is the one the watch
    // protects. m_watching is set before sending, so the destructor releases the watch even if
    // this call throws.
    RedisValue watched(const std::string& name, RedisCommand read) {
        m_watching = true;
        std::vector<RedisValue> replies = roundTrip({{"WATCH", name}, std::move(read)});
        return std::move(replies[1]);
    }

    // Every round trip but the commit. The first one of a transaction may meet a connection
    // that went stale while it was idle (Redis restarted): it only reads, watches or removes
    // what is already gone, so it is tried once more on a fresh connection. An error reply
    // keeps the connection and is not tried again.
    std::vector<RedisValue> roundTrip(std::vector<RedisCommand> commands) {
        // Later round trips are not retried: the dropped connection would have taken the watches
        // already set by this transaction.
        if (m_started)
            return m_redis.run(commands);
        m_started = true;
        const bool hadConnection = m_redis.connected();
        try {
            return m_redis.run(commands);
        } catch (const StateUnavailable&) {
            // Rethrows when there was no connection to begin with, so the failure was in
            // connecting, or when the connection survived, so Redis answered with an error.
            if (!hadConnection || m_redis.connected())
                throw;
        }
        return m_redis.run(commands);
    }

    // "(" makes the bound exclusive, so with a cutoff of 5000 a score of 4999 is listed and 5000
    // is not; at most UpkeepBatch ids are returned.
    std::vector<std::string> before(const std::string& index, Millis cutoff) {
        return texts(roundTrip({{"ZRANGEBYSCORE", index, "-inf", "(" + std::to_string(cutoff),
                                 "LIMIT", "0", std::to_string(UpkeepBatch)}})
                         .front());
    }

    RedisConnection& m_redis;
    Millis m_lobbyFeedLifetime;
    bool m_started = false; // a round trip of this transaction has been made
    std::vector<RedisCommand> m_writes;
    // Nickname keys of the players read, to free one on a rename or a deletion.
    std::map<std::string, std::string> m_nicknameKeys;
    // True from the first watched read until commit; it tells commit() and the destructor whether
    // UNWATCH is needed.
    bool m_watching = false;
};

// For example, a lobby entry lifetime of 30000 ms gives lobby feeds a PEXPIRE of 60000 ms.
RedisState::RedisState(const RedisAddress& address, std::chrono::milliseconds timeout,
                       const Policy& policy)
    : m_connection(address, timeout)
    , m_lobbyFeedLifetime(2 * policy.lobbyEntryLifetime) {}

// Each transaction starts with m_started false, so its first round trip may be retried on a fresh
// connection.
std::unique_ptr<StateTransaction> RedisState::begin() {
    return std::make_unique<Transaction>(m_connection, m_lobbyFeedLifetime);
}

} // namespace tarvelin::server
