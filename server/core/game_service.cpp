/*
 * Runs each endpoint as a lambda handed to transact, which executes it on a fresh StateTransaction
 * and repeats it from scratch when the commit fails, at most MaxAttempts times. Checks call
 * refuse, and the code after each check relies on it not returning. Records are read as copies,
 * changed and written back with put and delete calls, while events go to per-player lobby feeds or
 * per-side game feeds. maintain lists expired ids first, then expires each one in its own
 * transaction that checks the cutoff again.
 */
#include "server/core/game_service.h"

#include "server/core/ids.h"
#include "server/core/nickname.h"
#include "server/core/refusal.h"

#include <optional>

namespace tarvelin::server {

namespace {

// The refusal text in registerPlayer repeats this bound, so the two must change together.
constexpr int MaxRating = 4000;
// Runs of one request whose reads another process changed before it could commit; beyond
// them the state is too busy to answer.
constexpr int MaxAttempts = 8;

const std::string OkReply = R"({"ok":true})";

std::string dump(const Json& value) {
    // Compact output (indent -1) without escaping non-ASCII, and invalid UTF-8 is replaced instead
    // of throwing, so client text can be serialized.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string privateIdMember(const Json& body, std::string_view key) {
    std::string id = textMember(body, key);
    if (!isPrivatePlayerId(id))
        refuse(400, "Неверный идентификатор игрока");
    return id;
}

} // namespace

// m_own is declared before m_state, so the owned MemoryState exists when m_state binds to it.
GameService::GameService(Store& store, const Clock& clock, Policy policy, IdSource newId)
    : m_own(std::make_unique<MemoryState>(store, clock.now()))
    , m_state(*m_own)
    , m_clock(clock)
    , m_policy(policy)
    , m_newId(std::move(newId))
    , m_loaded(m_own->loaded()) {}

// Leaves m_own empty and m_loaded default-constructed.
GameService::GameService(SharedState& state, const Clock& clock, Policy policy, IdSource newId)
    : m_state(state)
    , m_clock(clock)
    , m_policy(policy)
    , m_newId(std::move(newId)) {}

template <typename Request> std::string GameService::transact(Request request) {
    for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
        // Each attempt starts a new transaction so the request reads the current state; a refusal
        // leaves the transaction destroyed without a commit.
        const std::unique_ptr<StateTransaction> state = m_state.begin();
        std::string reply = request(*state);
        // A failed commit reruns the whole request, including its clock reads and new ids, so an
        // id drawn in a lost attempt is never stored.
        if (state->commit())
            return reply;
    }
    throw StateUnavailable("the shared state kept changing under one request");
}

// Helpers -----------------------------------------------------------------------------------

PlayerRecord GameService::knownPlayer(StateTransaction& state, const std::string& privateId) {
    if (!isPrivatePlayerId(privateId))
        refuse(400, "Неверный идентификатор игрока");
    std::optional<PlayerRecord> player = state.player(privateId);
    if (!player)
        refuse(404, "Игрок не зарегистрирован на сервере. Подключитесь заново.");
    return std::move(*player);
}

GameRecord GameService::playingGame(StateTransaction& state, const std::string& gameId,
                                    const std::string& playerId) {
    std::optional<GameRecord> game = state.game(gameId);
    if (!game)
        refuse(404, "Партия не найдена или уже завершена");
    if (game->whiteId != playerId && game->blackId != playerId)
        refuse(403, "Вы не участвуете в этой партии");
    // A player who has left can no longer read or write the game, though the opponent still can.
    if (game->whiteId == playerId ? game->whiteLeft : game->blackLeft)
        refuse(409, "Вы уже вышли из этой партии");
    return std::move(*game);
}

Json GameService::publicUser(const PlayerRecord& player) {
    Json user = Json::object();
    user["id"] = player.publicId;
    user["name"] = player.nickname;
    user["rating"] = player.rating;
    user["provisional"] = player.provisional;
    return user;
}

std::string GameService::lobbyEntry(const char* type, Json data) {
    Json entry = Json::object();
    entry["type"] = type;
    entry["data"] = std::move(data);
    return dump(entry);
}

void GameService::pushLobby(StateTransaction& state, const std::string& privateId, Millis now,
                            const std::string& body) const {
    // The lobby cap goes to append here; sendGameMessage passes 0 instead and checks the unread
    // count itself.
    state.append(feedOfLobby(privateId), now, body, m_policy.lobbyFeedEntries);
}

// Endpoints ---------------------------------------------------------------------------------

std::string GameService::registerPlayer(const Json& body) {
    // Body fields are checked before the transaction, so a malformed registration is refused
    // without touching the state.
    const std::string privateId = privateIdMember(body, "playerId");
    const auto nickname = Nickname::read(textMember(body, "nickname"));
    if (!nickname)
        refuse(400, "Ник должен содержать от 1 до 40 символов без управляющих символов");
    const std::int64_t rating = intMember(body, "rating");
    if (rating < 0 || rating > MaxRating)
        refuse(400, "Поле «rating» должно быть от 0 до 4000");
    const bool provisional = boolMember(body, "provisional");

    return transact([&](StateTransaction& state) {
        const std::optional<PlayerRecord> existing = state.player(privateId);
        const std::optional<std::string> holder = state.holderOfNickname(nickname->key);
        // Only a different holder of the nickname's key conflicts, so a player re-registering with
        // their own nickname passes.
        if (holder && *holder != privateId)
            refuse(409, "Ник «" + nickname->display +
                            "» уже занят другим игроком. Выберите другой ник в профиле.");
        // Only new players count against the cap; an existing player may update even when the
        // server is full.
        if (!existing && state.playerCount() >= m_policy.players)
            refuse(503, "Сервер переполнен. Попробуйте позже.");

        PlayerRecord record;
        record.privateId = privateId;
        // Re-registration keeps the public id that others already know; only a new player draws
        // one.
        record.publicId = existing ? existing->publicId : m_newId("p_");
        record.nickname = nickname->display;
        record.rating = static_cast<int>(rating);
        record.provisional = provisional;
        record.lastSeen = m_clock.now();
        state.putPlayer(record, nickname->key);
        return OkReply;
    });
}

std::string GameService::findPlayer(const Params& params) {
    // Trimmed text that Nickname::read rejects is not refused: the lookup is skipped and the reply
    // carries "player": null, as for an unknown nickname.
    const auto trimmed = trimUtf8(param(params, "nickname"));
    if (!trimmed)
        refuse(400, "Параметр «nickname» должен быть текстом в UTF-8");
    if (trimmed->empty())
        refuse(400, "Введите ник полностью");
    const auto nickname = Nickname::read(*trimmed);
    return transact([&](StateTransaction& state) {
        const std::optional<std::string> holder =
            nickname ? state.holderOfNickname(nickname->key) : std::nullopt;
        const std::optional<PlayerRecord> player = holder ? state.player(*holder) : std::nullopt;
        Json reply = Json::object();
        reply["player"] = player ? publicUser(*player) : Json(nullptr);
        return dump(reply);
    });
}

std::string GameService::invite(const Json& body) {
    return transact([&](StateTransaction& state) {
        const PlayerRecord from = knownPlayer(state, textMember(body, "fromId"));
        const std::string toId = textMember(body, "toId");
        const Json& mode = objectMember(body, "mode");
        const std::string side = textMember(body, "inviterSide");
        const bool rated = boolMember(body, "rated");
        if (side != "white" && side != "black")
            refuse(400, "Поле «inviterSide» должно быть \"white\" или \"black\"");
        // The mode is measured as compact JSON text, the form stored in the invitation and parsed
        // back when it is accepted.
        const std::string modeText = dump(mode);
        if (modeText.size() > m_policy.modeBytes)
            refuse(400, "Поле «mode» слишком велико");
        // toId is a public id, mapped here to the private one that every later check uses.
        const std::optional<std::string> toPrivate = state.holderOfPublicId(toId);
        const std::optional<PlayerRecord> to = toPrivate ? state.player(*toPrivate) : std::nullopt;
        if (!to)
            refuse(404, "Приглашённый игрок не найден");
        if (to->privateId == from.privateId)
            refuse(400, "Нельзя пригласить самого себя");

        // A new invitation to the same player replaces the pending one.
        const std::optional<std::string> pending =
            state.pendingBetween(from.privateId, to->privateId);
        const std::optional<InvitationRecord> replaced =
            pending ? state.invitation(*pending) : std::nullopt;
        // A replacement raises neither count: with a cap of 5 and 5 sent, re-inviting the same
        // player checks 5+0 against 5 and passes, while a new invitee checks 6 and is refused.
        const int extra = replaced ? 0 : 1;
        if (state.invitationsSent(from.privateId) + extra > m_policy.invitationsSent)
            refuse(429, "Слишком много приглашений ждут ответа. Отмените одно из них.");
        if (state.invitationsReceived(to->privateId) + extra > m_policy.invitationsReceived)
            refuse(429, "У этого игрока слишком много приглашений. Попробуйте позже.");

        const Millis now = m_clock.now();
        InvitationRecord invitation;
        invitation.id = m_newId("i_");
        invitation.fromId = from.privateId;
        invitation.toId = to->privateId;
        invitation.mode = modeText;
        invitation.inviterWhite = side == "white";
        invitation.rated = rated;
        invitation.createdAt = now;

        // The invitee's lobby gets the cancellation of the old invite before the new invite.
        if (replaced) {
            Json data = Json::object();
            data["inviteId"] = replaced->id;
            state.deleteInvitation(*replaced);
            pushLobby(state, to->privateId, now, lobbyEntry("invite_cancelled", std::move(data)));
        }
        Json data = Json::object();
        data["inviteId"] = invitation.id;
        data["from"] = publicUser(from);
        data["mode"] = mode;
        data["rated"] = rated;
        data["inviterSide"] = side;
        state.putInvitation(invitation);
        pushLobby(state, to->privateId, now, lobbyEntry("invite", std::move(data)));
        state.seen(from, now);

        Json reply = Json::object();
        reply["inviteId"] = invitation.id;
        return dump(reply);
    });
}

std::string GameService::cancelInvite(const Json& body) {
    return transact([&](StateTransaction& state) {
        const std::string inviteId = textMember(body, "inviteId");
        const PlayerRecord player = knownPlayer(state, textMember(body, "playerId"));
        const std::optional<InvitationRecord> invitation = state.invitation(inviteId);
        if (!invitation)
            refuse(404, "Приглашение не найдено: оно уже отменено, истекло или получило ответ");
        if (invitation->fromId != player.privateId)
            refuse(403, "Отменить приглашение может только тот, кто его отправил");

        Json data = Json::object();
        data["inviteId"] = invitation->id;
        const Millis now = m_clock.now();
        state.deleteInvitation(*invitation);
        pushLobby(state, invitation->toId, now, lobbyEntry("invite_cancelled", std::move(data)));
        state.seen(player, now);
        return OkReply;
    });
}

std::string GameService::respondInvite(const Json& body) {
    return transact([&](StateTransaction& state) {
        const std::string inviteId = textMember(body, "inviteId");
        const PlayerRecord player = knownPlayer(state, textMember(body, "playerId"));
        const bool accept = boolMember(body, "accept");
        const std::optional<InvitationRecord> invitation = state.invitation(inviteId);
        // The inviter is looked up as well, so an invitation whose sender no longer exists answers
        // as not found.
        const std::optional<PlayerRecord> inviter =
            invitation ? state.player(invitation->fromId) : std::nullopt;
        if (!inviter)
            refuse(404, "Приглашение не найдено: оно уже отменено, истекло или получило ответ");
        // This is checked before the recipient test, so answering one's own invitation gets its
        // own message rather than the generic one.
        if (invitation->fromId == player.privateId)
            refuse(403, "Нельзя ответить на собственное приглашение");
        if (invitation->toId != player.privateId)
            refuse(403, "Ответить на приглашение может только приглашённый игрок");
        const Millis now = m_clock.now();

        if (!accept) {
            Json data = Json::object();
            data["inviteId"] = invitation->id;
            state.deleteInvitation(*invitation);
            pushLobby(state, inviter->privateId, now,
                      lobbyEntry("invite_declined", std::move(data)));
            state.seen(player, now);
            return OkReply;
        }

        // Both players are checked, so accepting can fail because of the inviter's limit as well
        // as one's own.
        if (state.openGames(player.privateId) >= m_policy.openGames ||
            state.openGames(inviter->privateId) >= m_policy.openGames)
            refuse(429, "Слишком много незаконченных партий. Завершите одну из них.");

        GameRecord game;
        game.id = m_newId("g_");
        game.whiteId = invitation->inviterWhite ? inviter->privateId : player.privateId;
        game.blackId = invitation->inviterWhite ? player.privateId : inviter->privateId;
        game.createdAt = now;
        // The stored mode text is parsed back so the lobby entries carry it as an object, as the
        // invite entry did.
        const Json mode = Json::parse(invitation->mode);
        const auto readyFor = [&](const PlayerRecord& reader, const PlayerRecord& opponent) {
            const bool white = reader.privateId == game.whiteId;
            Json data = Json::object();
            data["gameId"] = game.id;
            data["mode"] = mode;
            data["opponent"] = publicUser(opponent);
            // The reader's private id only goes into entries for the reader's own feed, since each
            // call builds the entry for one reader.
            data["whiteId"] = white ? reader.privateId : opponent.publicId;
            data["rated"] = invitation->rated;
            return lobbyEntry("game_ready", std::move(data));
        };

        // The invitation is removed and the game stored within the same transaction, so a retry or
        // a concurrent answer cannot create two games from it.
        state.deleteInvitation(*invitation);
        state.putGame(game, now);
        pushLobby(state, inviter->privateId, now, readyFor(*inviter, player));
        pushLobby(state, player.privateId, now, readyFor(player, *inviter));
        state.seen(player, now);

        Json reply = Json::object();
        reply["ok"] = true;
        reply["gameId"] = game.id;
        return dump(reply);
    });
}

std::string GameService::lobbyEvents(const Params& params) {
    return transact([&](StateTransaction& state) {
        const PlayerRecord player = knownPlayer(state, param(params, "playerId"));
        // The cursor is read inside the transaction, so a malformed one is refused from within it.
        const std::int64_t after = cursorParam(params);
        const Millis now = m_clock.now();
        state.seen(player, now);
        // Lobby polls pass now minus the lobby lifetime as the cutoff, while gameEvents passes 0.
        return state.poll(feedOfLobby(player.privateId), after, now - m_policy.lobbyEntryLifetime);
    });
}

std::string GameService::gameEvents(const Params& params) {
    const std::string& gameId = param(params, "gameId");
    const std::string& playerId = param(params, "playerId");
    const std::int64_t after = cursorParam(params);
    return transact([&](StateTransaction& state) {
        const GameRecord game = playingGame(state, gameId, playerId);
        const Millis now = m_clock.now();
        // Polling counts as activity, so a game that either side still polls keeps a recent
        // last-active time for expireGame.
        state.gameActive(game.id, now);
        if (const std::optional<PlayerRecord> player = state.player(playerId))
            state.seen(*player, now);
        // The second argument is true when the reader is white, so each side reads its own feed.
        return state.poll(feedOfGame(game.id, game.whiteId == playerId), after, 0);
    });
}

std::string GameService::sendGameMessage(const Json& body) {
    const std::string gameId = textMember(body, "gameId");
    const std::string playerId = textMember(body, "playerId");
    const Json& payload = objectMember(body, "payload");
    return transact([&](StateTransaction& state) {
        const GameRecord game = playingGame(state, gameId, playerId);
        Json entry = Json::object();
        entry["payload"] = payload;
        const std::string text = dump(entry);
        if (text.size() > m_policy.messageBytes)
            refuse(413, "Сообщение партии слишком велико");
        // The message goes to the opponent's feed: the flag is true exactly when the sender is not
        // white, the same flag gameEvents uses when the opponent reads.
        const std::string feed = feedOfGame(game.id, game.whiteId != playerId);
        // Refuses once the opponent already has gameFeedEntries unread, so one sender cannot grow
        // the feed past the cap.
        if (state.unread(feed) >= m_policy.gameFeedEntries)
            refuse(429, "Соперник ещё не получил прежние сообщения. Попробуйте позже.");

        const Millis now = m_clock.now();
        state.append(feed, now, text, 0);
        state.gameActive(game.id, now);
        return OkReply;
    });
}

std::string GameService::leaveGame(const Json& body) {
    const std::string gameId = textMember(body, "gameId");
    const std::string playerId = textMember(body, "playerId");
    return transact([&](StateTransaction& state) {
        // The game is read directly rather than through playingGame, so leaving a second time is
        // not refused and only stores the record again.
        std::optional<GameRecord> game = state.game(gameId);
        if (!game)
            refuse(404, "Партия не найдена или уже завершена");
        if (game->whiteId != playerId && game->blackId != playerId)
            refuse(403, "Вы не участвуете в этой партии");
        (game->whiteId == playerId ? game->whiteLeft : game->blackLeft) = true;
        // The record is deleted only once both sides have left; until then it is stored with the
        // flag set.
        if (game->whiteLeft && game->blackLeft)
            state.deleteGame(*game);
        else
            state.putGame(*game, m_clock.now());
        return OkReply;
    });
}

// Upkeep ------------------------------------------------------------------------------------

void GameService::maintain() {
    const Millis now = m_clock.now();
    // For example, at now 10,000 with an idle game lifetime of 3,000, games last active before
    // 7,000 qualify.
    const Millis gamesBefore = now - m_policy.idleGameLifetime;
    const Millis playersBefore = now - m_policy.idlePlayerLifetime;
    std::vector<std::string> invitations, games, players;
    {
        // The ids are gathered in a transaction that is never committed and that ends before any
        // expiry runs.
        const std::unique_ptr<StateTransaction> state = m_state.begin();
        invitations = state->invitationsCreatedBefore(now - m_policy.invitationLifetime);
        games = state->gamesIdleSince(gamesBefore);
        players = state->playersSeenBefore(playersBefore);
    }
    // Each expire method rereads its record and tests the cutoff again, since a request in this or
    // another process may have renewed it since the listing.
    for (const std::string& id : invitations)
        expireInvitation(id, now);
    for (const std::string& id : games)
        expireGame(id, gamesBefore);
    for (const std::string& id : players)
        expirePlayer(id, playersBefore);
    // Expiries run before tidy, so tidy sees the state after this pass's deletions.
    m_state.tidy(now - m_policy.lobbyEntryLifetime);
}

void GameService::expireInvitation(const std::string& id, Millis now) {
    transact([&](StateTransaction& state) {
        const std::optional<InvitationRecord> invitation = state.invitation(id);
        // An invitation that was answered, cancelled or replaced since the listing is left alone,
        // and the empty reply is discarded.
        if (!invitation || invitation->createdAt >= now - m_policy.invitationLifetime)
            return std::string();
        Json data = Json::object();
        data["inviteId"] = invitation->id;
        state.deleteInvitation(*invitation);
        pushLobby(state, invitation->toId, now, lobbyEntry("invite_cancelled", std::move(data)));
        return std::string();
    });
}

void GameService::expireGame(const std::string& id, Millis cutoff) {
    transact([&](StateTransaction& state) {
        const std::optional<GameRecord> game = state.game(id);
        const std::optional<Millis> lastActive = state.gameLastActive(id);
        // The last activity is tested, not createdAt, so a game polled within the idle lifetime
        // survives.
        if (game && lastActive && *lastActive < cutoff)
            state.deleteGame(*game);
        return std::string();
    });
}

void GameService::expirePlayer(const std::string& id, Millis cutoff) {
    transact([&](StateTransaction& state) {
        const std::optional<PlayerRecord> player = state.player(id);
        if (!player || player->lastSeen >= cutoff)
            return std::string();
        // The player's invitations are deleted before the player record, with no lobby entries
        // pushed, unlike expireInvitation.
        for (const InvitationRecord& invitation : state.invitationsOf(id))
            state.deleteInvitation(invitation);
        state.deletePlayer(*player);
        return std::string();
    });
}

} // namespace tarvelin::server
