#include "server/core/game_service.h"

#include "server/core/ids.h"
#include "server/core/nickname.h"
#include "server/core/refusal.h"

#include <optional>

namespace tarvelin::server {

namespace {

constexpr int MaxRating = 4000;
// A player's last visit reaches the store at most this often; it only decides expiry.
constexpr Millis LastSeenStep = 24 * 3600'000;

const std::string OkReply = R"({"ok":true})";

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string privateIdMember(const Json& body, std::string_view key) {
    std::string id = textMember(body, key);
    if (!isPrivatePlayerId(id))
        refuse(400, "Неверный идентификатор игрока");
    return id;
}

} // namespace

GameService::GameService(Store& store, const Clock& clock, Policy policy)
    : m_store(store)
    , m_clock(clock)
    , m_policy(policy) {
    load();
}

// Loading -----------------------------------------------------------------------------------

void GameService::load() {
    StoredState state = m_store.load();
    m_loaded.skipped = state.malformed;
    const Millis now = m_clock.now();
    for (const PlayerRecord& record : state.players) {
        const auto nickname = Nickname::read(record.nickname);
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
        if (!mode.is_object() || !m_players.find(invitation.fromId) ||
            !m_players.find(invitation.toId)) {
            ++m_loaded.skipped;
            continue;
        }
        m_invitations.add(invitation);
        ++m_loaded.invitations;
    }
    for (const GameRecord& game : state.games) {
        if (game.id.empty() || game.whiteId.empty() || game.blackId.empty() ||
            game.whiteId == game.blackId) {
            ++m_loaded.skipped;
            continue;
        }
        // Nobody could reach the game while the server was down: its idle time starts now.
        m_games.add(game, now);
        ++m_loaded.games;
    }
    for (const EntryRecord& entry : state.entries)
        loadEntry(entry);
}

void GameService::loadEntry(const EntryRecord& entry) {
    const Json body = Json::parse(entry.body, nullptr, false);
    Feed* feed = nullptr;
    if (body.is_object() && !body.empty()) {
        if (entry.feed.rfind("l:", 0) == 0) {
            if (Player* player = m_players.find(std::string_view(entry.feed).substr(2)))
                feed = &player->lobby;
        } else if (entry.feed.rfind("g:", 0) == 0 && entry.feed.size() > 4) {
            const std::string_view name(entry.feed);
            const std::string_view side = name.substr(name.size() - 2);
            Game* game = m_games.find(name.substr(2, name.size() - 4));
            if (game && (side == ":w" || side == ":b"))
                feed = side == ":w" ? &game->toWhite : &game->toBlack;
        }
    }
    if (!feed) {
        m_gone.push_back(entry.seq);
        ++m_loaded.skipped;
        return;
    }
    feed->append(entry.seq, entry.createdAt, entry.body);
    ++m_loaded.entries;
}

// Helpers -----------------------------------------------------------------------------------

Player& GameService::knownPlayer(const std::string& privateId) {
    if (!isPrivatePlayerId(privateId))
        refuse(400, "Неверный идентификатор игрока");
    Player* player = m_players.find(privateId);
    if (!player)
        refuse(404, "Игрок не зарегистрирован на сервере. Подключитесь заново.");
    return *player;
}

Game& GameService::playingGame(const std::string& gameId, const std::string& playerId) {
    Game* game = m_games.find(gameId);
    if (!game)
        refuse(404, "Партия не найдена или уже завершена");
    if (!game->isPlayer(playerId))
        refuse(403, "Вы не участвуете в этой партии");
    if (game->hasLeft(playerId))
        refuse(409, "Вы уже вышли из этой партии");
    return *game;
}

void GameService::seen(Player& player, Millis now) {
    player.record.lastSeen = now;
    if (now - player.storedLastSeen >= LastSeenStep) {
        m_store.putPlayer(player.record);
        player.storedLastSeen = now;
    }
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

void GameService::pushLobby(Player& player, std::int64_t seq, Millis now, const std::string& body) {
    player.lobby.append(seq, now, body);
    player.lobby.dropOldestBeyond(m_policy.lobbyFeedEntries, m_gone);
}

// Endpoints ---------------------------------------------------------------------------------

std::string GameService::registerPlayer(const Json& body) {
    const std::string privateId = privateIdMember(body, "playerId");
    const auto nickname = Nickname::read(textMember(body, "nickname"));
    if (!nickname)
        refuse(400, "Ник должен содержать от 1 до 40 символов без управляющих символов");
    const std::int64_t rating = intMember(body, "rating");
    if (rating < 0 || rating > MaxRating)
        refuse(400, "Поле «rating» должно быть от 0 до 4000");
    const bool provisional = boolMember(body, "provisional");

    Player* existing = m_players.find(privateId);
    const Player* holder = m_players.findNickname(nickname->key);
    if (holder && holder != existing)
        refuse(409, "Ник «" + nickname->display +
                        "» уже занят другим игроком. Выберите другой ник в профиле.");
    if (!existing && m_players.size() >= m_policy.players)
        refuse(503, "Сервер переполнен. Попробуйте позже.");

    const Millis now = m_clock.now();
    PlayerRecord record;
    record.privateId = privateId;
    record.publicId = existing ? existing->record.publicId : makeId("p_");
    record.nickname = nickname->display;
    record.rating = static_cast<int>(rating);
    record.provisional = provisional;
    record.lastSeen = now;
    m_store.putPlayer(record);
    m_players.put(record, nickname->key).storedLastSeen = now;
    return OkReply;
}

std::string GameService::findPlayer(const Params& params) {
    const auto trimmed = trimUtf8(param(params, "nickname"));
    if (!trimmed)
        refuse(400, "Параметр «nickname» должен быть текстом в UTF-8");
    if (trimmed->empty())
        refuse(400, "Введите ник полностью");
    const auto nickname = Nickname::read(*trimmed);
    const Player* player = nickname ? m_players.findNickname(nickname->key) : nullptr;
    Json reply = Json::object();
    reply["player"] = player ? publicUser(player->record) : Json(nullptr);
    return dump(reply);
}

std::string GameService::invite(const Json& body) {
    Player& from = knownPlayer(textMember(body, "fromId"));
    const std::string toId = textMember(body, "toId");
    const Json& mode = objectMember(body, "mode");
    const std::string side = textMember(body, "inviterSide");
    const bool rated = boolMember(body, "rated");
    if (side != "white" && side != "black")
        refuse(400, "Поле «inviterSide» должно быть \"white\" или \"black\"");
    const std::string modeText = dump(mode);
    if (modeText.size() > m_policy.modeBytes)
        refuse(400, "Поле «mode» слишком велико");
    const Player* toFound = m_players.findPublic(toId);
    if (!toFound)
        refuse(404, "Приглашённый игрок не найден");
    Player& to = *m_players.find(toFound->record.privateId);
    if (&to == &from)
        refuse(400, "Нельзя пригласить самого себя");

    // A new invitation to the same player replaces the pending one.
    const InvitationRecord* pending =
        m_invitations.between(from.record.privateId, to.record.privateId);
    const std::optional<std::string> replaced = pending ? std::optional(pending->id) : std::nullopt;
    const int extra = replaced ? 0 : 1;
    if (m_invitations.sentBy(from.record.privateId) + extra > m_policy.invitationsSent)
        refuse(429, "Слишком много приглашений ждут ответа. Отмените одно из них.");
    if (m_invitations.receivedBy(to.record.privateId) + extra > m_policy.invitationsReceived)
        refuse(429, "У этого игрока слишком много приглашений. Попробуйте позже.");

    const Millis now = m_clock.now();
    InvitationRecord invitation;
    invitation.id = makeId("i_");
    invitation.fromId = from.record.privateId;
    invitation.toId = to.record.privateId;
    invitation.mode = modeText;
    invitation.inviterWhite = side == "white";
    invitation.rated = rated;
    invitation.createdAt = now;

    std::string cancelled;
    if (replaced) {
        Json data = Json::object();
        data["inviteId"] = *replaced;
        cancelled = lobbyEntry("invite_cancelled", std::move(data));
    }
    Json data = Json::object();
    data["inviteId"] = invitation.id;
    data["from"] = publicUser(from.record);
    data["mode"] = mode;
    data["rated"] = rated;
    data["inviterSide"] = side;
    const std::string entry = lobbyEntry("invite", std::move(data));

    std::int64_t cancelledSeq = 0;
    std::int64_t entrySeq = 0;
    m_store.atomically([&] {
        if (replaced) {
            m_store.deleteInvitation(*replaced);
            cancelledSeq = m_store.appendEntry(feedOfLobby(to.record.privateId), now, cancelled);
        }
        m_store.putInvitation(invitation);
        entrySeq = m_store.appendEntry(feedOfLobby(to.record.privateId), now, entry);
    });
    if (replaced) {
        m_invitations.remove(*replaced);
        pushLobby(to, cancelledSeq, now, cancelled);
    }
    m_invitations.add(invitation);
    pushLobby(to, entrySeq, now, entry);
    seen(from, now);

    Json reply = Json::object();
    reply["inviteId"] = invitation.id;
    return dump(reply);
}

std::string GameService::cancelInvite(const Json& body) {
    const std::string inviteId = textMember(body, "inviteId");
    Player& player = knownPlayer(textMember(body, "playerId"));
    const InvitationRecord* found = m_invitations.find(inviteId);
    if (!found)
        refuse(404, "Приглашение не найдено: оно уже отменено, истекло или получило ответ");
    if (found->fromId != player.record.privateId)
        refuse(403, "Отменить приглашение может только тот, кто его отправил");
    const InvitationRecord invitation = *found;
    Player& to = *m_players.find(invitation.toId);

    Json data = Json::object();
    data["inviteId"] = invitation.id;
    const std::string entry = lobbyEntry("invite_cancelled", std::move(data));
    const Millis now = m_clock.now();
    std::int64_t seq = 0;
    m_store.atomically([&] {
        m_store.deleteInvitation(invitation.id);
        seq = m_store.appendEntry(feedOfLobby(invitation.toId), now, entry);
    });
    m_invitations.remove(invitation.id);
    pushLobby(to, seq, now, entry);
    seen(player, now);
    return OkReply;
}

std::string GameService::respondInvite(const Json& body) {
    const std::string inviteId = textMember(body, "inviteId");
    Player& player = knownPlayer(textMember(body, "playerId"));
    const bool accept = boolMember(body, "accept");
    const InvitationRecord* found = m_invitations.find(inviteId);
    if (!found)
        refuse(404, "Приглашение не найдено: оно уже отменено, истекло или получило ответ");
    if (found->fromId == player.record.privateId)
        refuse(403, "Нельзя ответить на собственное приглашение");
    if (found->toId != player.record.privateId)
        refuse(403, "Ответить на приглашение может только приглашённый игрок");
    const InvitationRecord invitation = *found;
    Player& inviter = *m_players.find(invitation.fromId);
    const Millis now = m_clock.now();

    if (!accept) {
        Json data = Json::object();
        data["inviteId"] = invitation.id;
        const std::string entry = lobbyEntry("invite_declined", std::move(data));
        std::int64_t seq = 0;
        m_store.atomically([&] {
            m_store.deleteInvitation(invitation.id);
            seq = m_store.appendEntry(feedOfLobby(inviter.record.privateId), now, entry);
        });
        m_invitations.remove(invitation.id);
        pushLobby(inviter, seq, now, entry);
        seen(player, now);
        return OkReply;
    }

    if (m_games.openFor(player.record.privateId) >= m_policy.openGames ||
        m_games.openFor(inviter.record.privateId) >= m_policy.openGames)
        refuse(429, "Слишком много незаконченных партий. Завершите одну из них.");

    GameRecord game;
    game.id = makeId("g_");
    game.whiteId = invitation.inviterWhite ? inviter.record.privateId : player.record.privateId;
    game.blackId = invitation.inviterWhite ? player.record.privateId : inviter.record.privateId;
    game.createdAt = now;
    const Player& white = invitation.inviterWhite ? inviter : player;
    const Json mode = Json::parse(invitation.mode);
    const auto readyFor = [&](const Player& reader, const Player& opponent) {
        Json data = Json::object();
        data["gameId"] = game.id;
        data["mode"] = mode;
        data["opponent"] = publicUser(opponent.record);
        data["whiteId"] = &reader == &white ? reader.record.privateId : white.record.publicId;
        data["rated"] = invitation.rated;
        return lobbyEntry("game_ready", std::move(data));
    };
    const std::string forInviter = readyFor(inviter, player);
    const std::string forInvitee = readyFor(player, inviter);

    std::int64_t inviterSeq = 0;
    std::int64_t inviteeSeq = 0;
    m_store.atomically([&] {
        m_store.deleteInvitation(invitation.id);
        m_store.putGame(game);
        inviterSeq = m_store.appendEntry(feedOfLobby(inviter.record.privateId), now, forInviter);
        inviteeSeq = m_store.appendEntry(feedOfLobby(player.record.privateId), now, forInvitee);
    });
    m_invitations.remove(invitation.id);
    m_games.add(game, now);
    pushLobby(inviter, inviterSeq, now, forInviter);
    pushLobby(player, inviteeSeq, now, forInvitee);
    seen(player, now);

    Json reply = Json::object();
    reply["ok"] = true;
    reply["gameId"] = game.id;
    return dump(reply);
}

std::string GameService::lobbyEvents(const Params& params) {
    Player& player = knownPlayer(param(params, "playerId"));
    const std::int64_t after = cursorParam(params);
    seen(player, m_clock.now());
    player.lobby.acknowledge(after, m_gone);
    return player.lobby.replyAfter(after);
}

std::string GameService::gameEvents(const Params& params) {
    const std::string& gameId = param(params, "gameId");
    const std::string& playerId = param(params, "playerId");
    const std::int64_t after = cursorParam(params);
    Game& game = playingGame(gameId, playerId);
    const Millis now = m_clock.now();
    game.lastActive = now;
    if (Player* player = m_players.find(playerId))
        seen(*player, now);
    Feed& feed = game.feedOf(playerId);
    feed.acknowledge(after, m_gone);
    return feed.replyAfter(after);
}

std::string GameService::sendGameMessage(const Json& body) {
    const std::string gameId = textMember(body, "gameId");
    const std::string playerId = textMember(body, "playerId");
    const Json& payload = objectMember(body, "payload");
    Game& game = playingGame(gameId, playerId);
    Json entry = Json::object();
    entry["payload"] = payload;
    const std::string text = dump(entry);
    if (text.size() > m_policy.messageBytes)
        refuse(413, "Сообщение партии слишком велико");
    Feed& feed = game.feedOfOpponent(playerId);
    if (feed.size() >= m_policy.gameFeedEntries)
        refuse(429, "Соперник ещё не получил прежние сообщения. Попробуйте позже.");

    const Millis now = m_clock.now();
    const bool toWhite = !game.isWhite(playerId);
    const std::int64_t seq = m_store.appendEntry(feedOfGame(game.record.id, toWhite), now, text);
    feed.append(seq, now, text);
    game.lastActive = now;
    return OkReply;
}

std::string GameService::leaveGame(const Json& body) {
    const std::string gameId = textMember(body, "gameId");
    const std::string playerId = textMember(body, "playerId");
    Game* game = m_games.find(gameId);
    if (!game)
        refuse(404, "Партия не найдена или уже завершена");
    if (!game->isPlayer(playerId))
        refuse(403, "Вы не участвуете в этой партии");
    GameRecord record = game->record;
    (game->isWhite(playerId) ? record.whiteLeft : record.blackLeft) = true;
    if (record.whiteLeft && record.blackLeft) {
        m_store.deleteGame(record.id);
        m_games.remove(record.id);
    } else {
        m_store.putGame(record);
        game->record = record;
        game->lastActive = m_clock.now();
    }
    return OkReply;
}

// Upkeep ------------------------------------------------------------------------------------

void GameService::maintain() {
    const Millis now = m_clock.now();
    for (const InvitationRecord& invitation :
         m_invitations.createdBefore(now - m_policy.invitationLifetime)) {
        Json data = Json::object();
        data["inviteId"] = invitation.id;
        const std::string entry = lobbyEntry("invite_cancelled", std::move(data));
        std::int64_t seq = 0;
        m_store.atomically([&] {
            m_store.deleteInvitation(invitation.id);
            seq = m_store.appendEntry(feedOfLobby(invitation.toId), now, entry);
        });
        m_invitations.remove(invitation.id);
        pushLobby(*m_players.find(invitation.toId), seq, now, entry);
    }
    m_players.forEach([&](Player& player) {
        player.lobby.dropOlderThan(now - m_policy.lobbyEntryLifetime, m_gone);
    });
    for (const std::string& id : m_games.idleSince(now - m_policy.idleGameLifetime)) {
        m_store.deleteGame(id);
        m_games.remove(id);
    }
    for (const std::string& id : m_players.seenBefore(now - m_policy.idlePlayerLifetime)) {
        const std::vector<InvitationRecord> invitations = m_invitations.involving(id);
        m_store.atomically([&] {
            for (const InvitationRecord& invitation : invitations)
                m_store.deleteInvitation(invitation.id);
            m_store.deletePlayer(id);
        });
        for (const InvitationRecord& invitation : invitations)
            m_invitations.remove(invitation.id);
        m_players.remove(id);
    }
    if (!m_gone.empty()) {
        m_store.deleteEntries(m_gone);
        m_gone.clear();
    }
}

} // namespace tarvelin::server
