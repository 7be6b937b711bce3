#pragma once

#include "server/runtime/server_instance.h"

#include <QString>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvelin::server::test {

// A whole tarvelin-server on 127.0.0.1 at a free port, running on its own thread until the
// object goes: on SQLite in `dataFolder`, or on the Redis at `redis` when that is not empty.
// Keeps the request log lines for the test to read.
class ServerThread {
public:
    explicit ServerThread(const QString& dataFolder, const Clock& clock,
                          const RateLimits& rates = {}, const HttpLimits& http = {},
                          const std::string& redis = {}) {
        ServerConfig config;
        config.host = "127.0.0.1";
        config.port = 0;
        config.dataFolder = dataFolder.toStdString();
        if (!redis.empty())
            config.redis = RedisAddress::parse(redis);
        config.rates = rates;
        config.http = http;
        m_instance = std::make_unique<ServerInstance>(config, clock, [this](std::string_view line) {
            const std::lock_guard lock(m_mutex);
            m_log.emplace_back(line);
        });
        m_thread = std::thread([this] { m_instance->run(); });
    }

    ~ServerThread() {
        m_instance->stop();
        m_thread.join();
    }

    unsigned short port() const { return m_instance->endpoint().port(); }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

    std::vector<std::string> log() const {
        const std::lock_guard lock(m_mutex);
        return m_log;
    }

private:
    std::unique_ptr<ServerInstance> m_instance;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
};

} // namespace tarvelin::server::test
