#pragma once

#include "server/core/clock.h"
#include "server/core/game_service.h"
#include "server/http/http_server.h"
#include "server/http/router.h"
#include "server/runtime/service_pool.h"
#include "server/storage/data_folder.h"
#include "server/storage/redis_connection.h"
#include "server/storage/sqlite_store.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarvelin::server {

struct ServerConfig {
    std::string host = "0.0.0.0";
    unsigned short port = 8787; // 0 picks a free port
    std::filesystem::path dataFolder = DataFolder::defaultPath();
    // The Redis of the state shared with other processes; none: SQLite in the data folder,
    // this process alone.
    std::optional<RedisAddress> redis;
    std::size_t redisWorkers = 4;
    // One round trip to Redis, and a request's wait for a worker, at most.
    std::chrono::milliseconds redisTimeout{2000};
    RateLimits rates;
    HttpLimits http;
    Policy policy;
};

// The whole server: HTTP, router and rate limits on one io_context thread, with the upkeep
// (expiry, confirmed entries, rate-limit buckets) once a second. Alone, the game service runs
// on that thread over the data folder's SQLite store; on Redis, it runs on a few workers.
class ServerInstance {
public:
    // Opens the data folder and the store and loads the state, or connects to Redis; binds the
    // address. Throws when any of that fails (Redis being down is not a failure: requests get
    // 503 until it is back). `log` receives the request lines and the server's own faults.
    ServerInstance(const ServerConfig& config, const Clock& clock, RequestLog log);
    ~ServerInstance();

    boost::asio::ip::tcp::endpoint endpoint() const { return m_http.localEndpoint(); }
    // What the SQLite store held at start (nothing on Redis).
    const LoadSummary& loaded() const;
    boost::asio::io_context& io() { return m_io; }

    // Serves until stop(); then writes what the upkeep still owes the store.
    void run();
    // May be called from any thread.
    void stop();

private:
    void scheduleUpkeep();
    void upkeep();
    CallRunner runner();
    void fault(const std::string& what) const;

    boost::asio::io_context m_io{1};
    RequestLog m_log;
    std::unique_ptr<DataFolder> m_folder;   // alone
    std::unique_ptr<SqliteStore> m_store;   // alone
    std::unique_ptr<GameService> m_service; // alone
    std::unique_ptr<ServicePool> m_pool;    // on Redis
    Router m_router;
    HttpServer m_http;
    boost::asio::steady_timer m_upkeep;
};

} // namespace tarvelin::server
