#include "server/runtime/server_instance.h"

#include "server/storage/redis_state.h"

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
    , m_router(runner(), clock, config.rates, [this](const std::string& what) { fault(what); })
    , m_http(m_io, endpointOf(config), m_router, config.http, m_log)
    , m_upkeep(m_io) {
    if (!config.redis) {
        m_folder = std::make_unique<DataFolder>(config.dataFolder);
        m_store = std::make_unique<SqliteStore>(m_folder->path() / SqliteStore::FileName);
        m_service = std::make_unique<GameService>(*m_store, clock, config.policy);
        return;
    }
    const RedisAddress& address = *config.redis;
    try {
        RedisConnection(address, config.redisTimeout).run(RedisCommand{"PING"});
    } catch (const StateUnavailable& error) {
        fault(std::string(error.what()) + " (requests get 503 until it answers)");
    }
    const auto makeState = [address, config]() -> std::unique_ptr<SharedState> {
        return std::make_unique<RedisState>(address, config.redisTimeout, config.policy);
    };
    m_pool = std::make_unique<ServicePool>(config.redisWorkers, makeState, clock, config.policy,
                                           config.redisTimeout);
}

ServerInstance::~ServerInstance() {
    // The workers' calls use the router: they end before any member goes.
    m_pool.reset();
}

const LoadSummary& ServerInstance::loaded() const {
    static const LoadSummary nothing;
    return m_service ? m_service->loaded() : nothing;
}

CallRunner ServerInstance::runner() {
    return [this](ServiceCall call, std::function<void(Reply)> done) {
        if (m_service)
            return done(m_router.answer(*m_service, call));
        m_pool->post([this, call = std::move(call), done = std::move(done)](GameService& service,
                                                                            bool late) {
            Reply reply = late ? Router::unavailable() : m_router.answer(service, call);
            asio::post(m_io, [done, reply = std::move(reply)] { done(reply); });
        });
    };
}

void ServerInstance::fault(const std::string& what) const {
    m_log("server fault: " + what);
}

void ServerInstance::run() {
    m_http.start();
    scheduleUpkeep();
    m_io.run();
    if (m_service)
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
    m_router.maintain();
    const auto maintain = [this](GameService& service) {
        try {
            service.maintain();
        } catch (const std::exception& error) {
            fault(error.what());
        }
    };
    if (m_service)
        return maintain(*m_service);
    m_pool->postRound([maintain](GameService& service, bool late) {
        if (!late)
            maintain(service);
    });
}

} // namespace tarvelin::server
