#include "server/runtime/server_instance.h"

#include <boost/asio/post.hpp>

namespace tarvelin::server {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds UpkeepPeriod{1};

asio::ip::tcp::endpoint endpointOf(const ServerConfig& config) {
    return {asio::ip::make_address(config.host), config.port};
}

} // namespace

ServerInstance::ServerInstance(const ServerConfig& config, const Clock& clock, RequestLog log)
    : m_log(std::move(log))
    , m_folder(config.dataFolder)
    , m_store(m_folder.path() / SqliteStore::FileName)
    , m_service(m_store, clock, config.policy)
    , m_router(m_service, clock, config.rates,
               [this](const std::string& fault) { m_log("server fault: " + fault); })
    , m_http(m_io, endpointOf(config), m_router, config.http, m_log)
    , m_upkeep(m_io) {}

ServerInstance::~ServerInstance() = default;

void ServerInstance::run() {
    m_http.start();
    scheduleUpkeep();
    m_io.run();
    upkeep();
}

void ServerInstance::stop() {
    asio::post(m_io, [this] {
        m_http.stop();
        m_upkeep.cancel();
        m_io.stop();
    });
}

void ServerInstance::scheduleUpkeep() {
    m_upkeep.expires_after(UpkeepPeriod);
    m_upkeep.async_wait([this](boost::system::error_code error) {
        if (error)
            return;
        upkeep();
        scheduleUpkeep();
    });
}

void ServerInstance::upkeep() {
    try {
        m_service.maintain();
        m_router.maintain();
    } catch (const std::exception& error) {
        m_log(std::string("server fault: ") + error.what());
    }
}

} // namespace tarvelin::server
