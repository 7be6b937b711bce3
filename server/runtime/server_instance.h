#pragma once

#include "server/core/clock.h"
#include "server/core/game_service.h"
#include "server/http/http_server.h"
#include "server/http/router.h"
#include "server/storage/data_folder.h"
#include "server/storage/sqlite_store.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <string>

namespace tarvelin::server {

struct ServerConfig {
    std::string host = "0.0.0.0";
    unsigned short port = 8787; // 0 picks a free port
    std::filesystem::path dataFolder = DataFolder::defaultPath();
    RateLimits rates;
    HttpLimits http;
    Policy policy;
};

// The whole server on one io_context thread: data folder, store, game service, router and
// HTTP, with the upkeep (expiry, confirmed entries, rate-limit buckets) once a second.
class ServerInstance {
public:
    // Opens the data folder and the store, loads the state and binds the address. Throws when
    // any of that fails. `log` receives the request lines and the server's own faults.
    ServerInstance(const ServerConfig& config, const Clock& clock, RequestLog log);
    ~ServerInstance();

    boost::asio::ip::tcp::endpoint endpoint() const { return m_http.localEndpoint(); }
    const LoadSummary& loaded() const { return m_service.loaded(); }
    boost::asio::io_context& io() { return m_io; }

    // Serves until stop(); then writes what the upkeep still owes the store.
    void run();
    // May be called from any thread.
    void stop();

private:
    void scheduleUpkeep();
    void upkeep();

    boost::asio::io_context m_io{1};
    RequestLog m_log;
    DataFolder m_folder;
    SqliteStore m_store;
    GameService m_service;
    Router m_router;
    HttpServer m_http;
    boost::asio::steady_timer m_upkeep;
};

} // namespace tarvelin::server
