/*
 * Turns an HTTP request into a ServiceCall on GameService and turns the call's result into a
 * Reply. handle() first limits by address; route() then matches the path, checks the method,
 * decodes the query or the JSON body, limits by the player id it names, and binds the matching
 * GameService member with its parameters. The runner then runs the call and may answer later.
 * Exceptions become a Reply through replyTo(): a Refusal keeps its status and message,
 * StateUnavailable gives 503, and any other std::exception gives 500, with the last two passed to
 * the fault callback.
 */
#include "server/http/router.h"

#include "server/core/ids.h"
#include "server/core/refusal.h"
#include "server/http/form_query.h"

namespace tarvelin::server {

namespace {

const std::string TooManyRequests = "Слишком много запросов. Подождите немного.";
const std::string Unavailable = "Сервер временно недоступен. Попробуйте позже.";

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

// post selects POST; otherwise the route takes GET.
struct Route {
    std::string_view path;
    bool post;
    Endpoint endpoint;
    // The member or parameter naming the player the request comes from; empty for none.
    std::string_view playerKey;
};

// Paths are matched exactly, without the query, by a linear search in this order.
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
    // With error_handler_t::replace, invalid UTF-8 in the message becomes replacement characters
    // instead of making dump throw.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Router::Router(GameService& service, const Clock& clock, RateLimits limits,
               std::function<void(const std::string&)> fault)
    : Router([this, &service](ServiceCall call,
                              std::function<void(Reply)> done) { done(answer(service, call)); },
             clock, limits, std::move(fault)) {}

Router::Router(CallRunner runner, const Clock& clock, RateLimits limits,
               std::function<void(const std::string&)> fault)
    : m_runner(std::move(runner))
    , m_clock(clock)
    , m_players(limits.playerPerSecond, limits.playerBurst)
    , m_addresses(limits.addressPerSecond, limits.addressBurst)
    , m_fault(std::move(fault)) {}

void Router::handle(std::string_view method, std::string_view target, std::string_view body,
                    std::string_view address, std::function<void(Reply)> done) {
    ServiceCall call;
    try {
        // The address limit is checked before any parsing, so malformed and unknown requests count
        // against it too.
        if (!m_addresses.allow(address, m_clock.now()))
            refuse(429, TooManyRequests);
        const std::size_t question = target.find('?');
        const std::string_view path = target.substr(0, question);
        const std::string_view query =
            question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
        // The call is built inside the try, so a refusal during routing is answered here and never
        // reaches the runner.
        call = route(method, path, query, body);
    } catch (...) {
        return done(replyTo(std::current_exception()));
    }
    m_runner(std::move(call), std::move(done));
}

Reply Router::handle(std::string_view method, std::string_view target, std::string_view body,
                     std::string_view address) {
    Reply reply;
    // reply is filled only if done runs before handle() returns, as it does with the GameService
    // runner; otherwise it comes back default-constructed.
    handle(method, target, body, address,
           [&reply](Reply answered) { reply = std::move(answered); });
    return reply;
}

Reply Router::answer(GameService& service, const ServiceCall& call) const {
    try {
        return Reply{200, call(service)};
    } catch (...) {
        return replyTo(std::current_exception());
    }
}

Reply Router::unavailable() {
    return Reply{503, errorBody(Unavailable)};
}

Reply Router::replyTo(std::exception_ptr thrown) const {
    try {
        // Rethrowing the exception is how its type is recovered from the exception_ptr.
        std::rethrow_exception(thrown);
    } catch (const Refusal& refusal) {
        return Reply{refusal.status(), errorBody(refusal.message())};
    } catch (const StateUnavailable& error) {
        m_fault(error.what());
        return unavailable();
    } catch (const std::exception& error) {
        m_fault(error.what());
        return Reply{500, errorBody("Внутренняя ошибка сервера. Попробуйте позже.")};
    }
}

ServiceCall Router::route(std::string_view method, std::string_view path, std::string_view query,
                          std::string_view body) {
    const Route* route = findRoute(path);
    if (!route)
        refuse(404, "Неизвестный адрес запроса");
    // A known path with the wrong method gets 405, not 404.
    if (method != (route->post ? "POST" : "GET"))
        refuse(405, "Метод не поддерживается");

    if (!route->post) {
        const Params params = decodeQuery(query);
        // A GET request without its player parameter is not limited by player here.
        if (!route->playerKey.empty()) {
            if (const auto id = params.find(route->playerKey); id != params.end())
                limitPlayer(id->second);
        }
        // Any GET route other than findPlayer and lobbyEvents falls to gameEvents.
        std::string (GameService::*read)(const Params&) =
            route->endpoint == Endpoint::findPlayer    ? &GameService::findPlayer
            : route->endpoint == Endpoint::lobbyEvents ? &GameService::lobbyEvents
                                                       : &GameService::gameEvents;
        // The lambda holds its own copy of params, so the call does not depend on the request
        // text.
        return [read, params](GameService& service) { return (service.*read)(params); };
    }

    Json json = parseBody(body);
    // The player limit applies only to a string member; a missing id or a non-string id passes
    // this check.
    if (const auto id = json.find(route->playerKey); id != json.end() && id->is_string())
        limitPlayer(id->get<std::string>());
    std::string (GameService::*write)(const Json&) = nullptr;
    switch (route->endpoint) {
    case Endpoint::registerPlayer:
        write = &GameService::registerPlayer;
        break;
    case Endpoint::invite:
        write = &GameService::invite;
        break;
    case Endpoint::cancelInvite:
        write = &GameService::cancelInvite;
        break;
    case Endpoint::respondInvite:
        write = &GameService::respondInvite;
        break;
    case Endpoint::sendGameMessage:
        write = &GameService::sendGameMessage;
        break;
    // The default case is leaveGame, the one POST endpoint left after the cases above.
    default:
        write = &GameService::leaveGame;
    }
    return [write, json = std::move(json)](GameService& service) { return (service.*write)(json); };
}

void Router::limitPlayer(const std::string& playerId) {
    // Ids that fail isPrivatePlayerId are not limited here and add no bucket.
    if (isPrivatePlayerId(playerId) && !m_players.allow(playerId, m_clock.now()))
        refuse(429, TooManyRequests);
}

// Drops buckets that have refilled to full; without this, both maps keep every key they have seen.
void Router::maintain() {
    const Millis now = m_clock.now();
    m_players.prune(now);
    m_addresses.prune(now);
}

} // namespace tarvelin::server
