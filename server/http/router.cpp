#include "server/http/router.h"

#include "server/core/ids.h"
#include "server/core/refusal.h"
#include "server/http/form_query.h"

namespace tarvelin::server {

namespace {

const std::string TooManyRequests = "Слишком много запросов. Подождите немного.";

enum class Endpoint {
    registerPlayer,
    findPlayer,
    invite,
    cancelInvite,
    respondInvite,
    lobbyEvents,
    gameEvents,
    sendGameMessage,
    leaveGame,
};

struct Route {
    std::string_view path;
    bool post;
    Endpoint endpoint;
    // The member or parameter naming the player the request comes from; empty for none.
    std::string_view playerKey;
};

constexpr Route Routes[] = {
    {"/api/register", true, Endpoint::registerPlayer, "playerId"},
    {"/api/player", false, Endpoint::findPlayer, ""},
    {"/api/invite", true, Endpoint::invite, "fromId"},
    {"/api/invite/cancel", true, Endpoint::cancelInvite, "playerId"},
    {"/api/invite/respond", true, Endpoint::respondInvite, "playerId"},
    {"/api/events", false, Endpoint::lobbyEvents, "playerId"},
    {"/api/game/events", false, Endpoint::gameEvents, "playerId"},
    {"/api/game/send", true, Endpoint::sendGameMessage, "playerId"},
    {"/api/game/leave", true, Endpoint::leaveGame, "playerId"},
};

const Route* findRoute(std::string_view path) {
    for (const Route& route : Routes) {
        if (route.path == path)
            return &route;
    }
    return nullptr;
}

} // namespace

std::string errorBody(const std::string& message) {
    Json body = Json::object();
    body["error"] = message;
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Router::Router(GameService& service, const Clock& clock, RateLimits limits,
               std::function<void(const std::string&)> fault)
    : m_service(service)
    , m_clock(clock)
    , m_players(limits.playerPerSecond, limits.playerBurst)
    , m_addresses(limits.addressPerSecond, limits.addressBurst)
    , m_fault(std::move(fault)) {}

Reply Router::handle(std::string_view method, std::string_view target, std::string_view body,
                     std::string_view address) {
    try {
        if (!m_addresses.allow(address, m_clock.now()))
            refuse(429, TooManyRequests);
        const std::size_t question = target.find('?');
        const std::string_view path = target.substr(0, question);
        const std::string_view query =
            question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
        return Reply{200, route(method, path, query, body)};
    } catch (const Refusal& refusal) {
        return Reply{refusal.status(), errorBody(refusal.message())};
    } catch (const std::exception& error) {
        m_fault(error.what());
        return Reply{500, errorBody("Внутренняя ошибка сервера. Попробуйте позже.")};
    }
}

std::string Router::route(std::string_view method, std::string_view path, std::string_view query,
                          std::string_view body) {
    const Route* route = findRoute(path);
    if (!route)
        refuse(404, "Неизвестный адрес запроса");
    if (method != (route->post ? "POST" : "GET"))
        refuse(405, "Метод не поддерживается");

    if (!route->post) {
        const Params params = decodeQuery(query);
        if (!route->playerKey.empty()) {
            if (const auto id = params.find(route->playerKey); id != params.end())
                limitPlayer(id->second);
        }
        switch (route->endpoint) {
        case Endpoint::findPlayer:
            return m_service.findPlayer(params);
        case Endpoint::lobbyEvents:
            return m_service.lobbyEvents(params);
        default:
            return m_service.gameEvents(params);
        }
    }

    const Json json = parseBody(body);
    if (const auto id = json.find(route->playerKey); id != json.end() && id->is_string())
        limitPlayer(id->get<std::string>());
    switch (route->endpoint) {
    case Endpoint::registerPlayer:
        return m_service.registerPlayer(json);
    case Endpoint::invite:
        return m_service.invite(json);
    case Endpoint::cancelInvite:
        return m_service.cancelInvite(json);
    case Endpoint::respondInvite:
        return m_service.respondInvite(json);
    case Endpoint::sendGameMessage:
        return m_service.sendGameMessage(json);
    default:
        return m_service.leaveGame(json);
    }
}

void Router::limitPlayer(const std::string& playerId) {
    if (isPrivatePlayerId(playerId) && !m_players.allow(playerId, m_clock.now()))
        refuse(429, TooManyRequests);
}

void Router::maintain() {
    const Millis now = m_clock.now();
    m_players.prune(now);
    m_addresses.prune(now);
}

} // namespace tarvelin::server
