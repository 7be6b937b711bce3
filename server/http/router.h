#pragma once

#include "server/core/clock.h"
#include "server/core/game_service.h"
#include "server/http/rate_limiter.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarvelin::server {

// Requests per second and burst sizes of the two rate limits; a rate of 0 switches one off.
// One App makes about two requests a second, so a few hundred players behind one address
// (a school, a club) stay well inside the address limit.
struct RateLimits {
    double playerPerSecond = 10;
    double playerBurst = 40;
    double addressPerSecond = 1500;
    double addressBurst = 4000;
};

// One answer: a status and a JSON object text.
struct Reply {
    int status = 200;
    std::string body;
};

// One endpoint call with its decoded input, to run on a game service.
using ServiceCall = std::function<std::string(GameService&)>;
// Runs a call somewhere and hands its reply to `done` on the loop thread.
using CallRunner = std::function<void(ServiceCall call, std::function<void(Reply)> done)>;

// Maps the nine endpoints onto the game service. It decodes the query or the JSON body, applies
// the address and player rate limits (429), and turns refusals into {"error": text} replies,
// an unreachable shared state into 503. Unknown paths get 404, a wrong method 405. It never
// throws.
class Router {
public:
    // Calls run at once on `service`. `fault` hears about failures that are the server's own
    // (a store that cannot write).
    Router(GameService& service, const Clock& clock, RateLimits limits,
           std::function<void(const std::string&)> fault);
    // Calls run where `runner` puts them; each must answer through answer().
    Router(CallRunner runner, const Clock& clock, RateLimits limits,
           std::function<void(const std::string&)> fault);

    // `target` is the request target (path and query); `address` the client's address.
    // Decoding and rate limits run here; `done` gets the reply.
    void handle(std::string_view method, std::string_view target, std::string_view body,
                std::string_view address, std::function<void(Reply)> done);
    // The same for calls that run at once (the first constructor).
    Reply handle(std::string_view method, std::string_view target, std::string_view body,
                 std::string_view address);

    // Runs `call` on `service` and makes its outcome a reply. Safe on any thread.
    Reply answer(GameService& service, const ServiceCall& call) const;
    // The reply to a call that could not run in time.
    static Reply unavailable();

    // Forgets rate-limit buckets that have refilled.
    void maintain();

private:
    ServiceCall route(std::string_view method, std::string_view path, std::string_view query,
                      std::string_view body);
    void limitPlayer(const std::string& playerId);
    // The reply to what `call` threw.
    Reply replyTo(std::exception_ptr thrown) const;

    CallRunner m_runner;
    const Clock& m_clock;
    RateLimiter m_players;
    RateLimiter m_addresses;
    std::function<void(const std::string&)> m_fault;
};

// {"error": message}
std::string errorBody(const std::string& message);

} // namespace tarvelin::server
