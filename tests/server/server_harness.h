#pragma once

#include "redis_server.h"
#include "server/core/game_service.h"
#include "server/core/refusal.h"
#include "server/storage/redis_state.h"
#include "server/storage/sqlite_store.h"

#include <QFloat16>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarvelin::server::test {

// A clock the test moves by hand.
class ManualClock final : public Clock {
public:
    Millis now() const override { return m_now; }
    void advance(Millis by) { m_now += by; }

private:
    Millis m_now = 1'700'000'000'000;
};

// One reply of the game service: the status and the JSON object (a refusal's {"error": ...}).
struct Answer {
    int status = 200;
    Json body;

    std::string error() const { return body.value("error", std::string()); }
};

// Where the service keeps its state: alone over a SQLite file, or shared in Redis.
enum class Backend { sqlite, redis };

inline const char* nameOf(Backend backend) {
    return backend == Backend::sqlite ? "SQLite" : "Redis";
}

// The game service over a SQLite file in `folder` or over a redis-server of its own, called by
// endpoint path as the router does, without HTTP. restart() starts a new service on the same
// file or Redis, as a restarted process would.
class ServiceHarness {
public:
    // New ids come from `newId`.
    explicit ServiceHarness(const QString& folder, Backend backend = Backend::sqlite,
                            IdSource newId = makeId)
        : m_file(std::filesystem::path(folder.toStdString()) / "server.sqlite3")
        , m_newId(std::move(newId)) {
        if (backend == Backend::redis)
            m_redis = std::make_unique<RedisServer>();
        restart();
    }

    void restart() {
        m_service.reset();
        m_store.reset();
        m_shared.reset();
        if (m_redis) {
            m_connection = std::make_unique<RedisConnection>(RedisAddress::parse(m_redis->url()),
                                                             std::chrono::seconds(5));
            m_shared = std::make_unique<RedisState>(RedisAddress::parse(m_redis->url()),
                                                    std::chrono::seconds(5), Policy{});
            m_service = std::make_unique<GameService>(*m_shared, clock, Policy{}, m_newId);
            return;
        }
        m_store = std::make_unique<SqliteStore>(m_file);
        m_service = std::make_unique<GameService>(*m_store, clock, Policy{}, m_newId);
    }

    // POST endpoints take a JSON body; GET endpoints their query parameters.
    Answer post(std::string_view path, const Json& body) {
        return answer([&] {
            if (path == "/api/register")
                return m_service->registerPlayer(body);
            if (path == "/api/invite")
                return m_service->invite(body);
            if (path == "/api/invite/cancel")
                return m_service->cancelInvite(body);
            if (path == "/api/invite/respond")
                return m_service->respondInvite(body);
            if (path == "/api/game/send")
                return m_service->sendGameMessage(body);
            if (path == "/api/game/leave")
                return m_service->leaveGame(body);
            throw std::logic_error("no POST endpoint " + std::string(path));
        });
    }

    Answer get(std::string_view path, const Params& params) {
        return answer([&] {
            if (path == "/api/player")
                return m_service->findPlayer(params);
            if (path == "/api/events")
                return m_service->lobbyEvents(params);
            if (path == "/api/game/events")
                return m_service->gameEvents(params);
            throw std::logic_error("no GET endpoint " + std::string(path));
        });
    }

    // Stops the Redis server (SIGKILL) and starts it again on its append-only file.
    void restartRedis() {
        m_redis->kill();
        m_redis->start();
    }

    // The whole stored state as text, to show that a refusal changed nothing.
    std::string storedState() {
        if (m_redis)
            return redisState();
        const StoredState state = m_store->load();
        std::string text;
        for (const auto& p : state.players)
            text += p.privateId + "|" + p.publicId + "|" + p.nickname + "|" +
                    std::to_string(p.rating) + "|" + std::to_string(p.lastSeen) + "\n";
        for (const auto& i : state.invitations)
            text += i.id + "|" + i.fromId + "|" + i.toId + "|" + i.mode + "\n";
        for (const auto& g : state.games)
            text += g.id + "|" + g.whiteId + "|" + g.blackId + "|" + std::to_string(g.whiteLeft) +
                    std::to_string(g.blackLeft) + "\n";
        for (const auto& e : state.entries)
            text += std::to_string(e.seq) + "|" + e.feed + "|" + e.body + "\n";
        return text;
    }

    GameService& service() { return *m_service; }

    ManualClock clock;

private:
    // Every key with its type and contents, sorted.
    std::string redisState() {
        std::vector<std::string> lines;
        for (const RedisValue& name : m_connection->run(RedisCommand{"KEYS", "*"}).elements) {
            const std::string type = m_connection->run(RedisCommand{"TYPE", name.text}).text;
            const RedisCommand read =
                type == "hash"   ? RedisCommand{"HGETALL", name.text}
                : type == "set"  ? RedisCommand{"SMEMBERS", name.text}
                : type == "zset" ? RedisCommand{"ZRANGE", name.text, "0", "-1", "WITHSCORES"}
                                 : RedisCommand{"GET", name.text};
            const RedisValue value = m_connection->run(read);
            std::vector<std::string> parts;
            for (const RedisValue& part : value.elements)
                parts.push_back(part.text);
            if (type == "set")
                std::sort(parts.begin(), parts.end());
            std::string line = name.text + " " + type + ":" + value.text;
            for (const std::string& part : parts)
                line += "|" + part;
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }

    template <typename Call> Answer answer(Call call) {
        try {
            return Answer{200, Json::parse(call())};
        } catch (const Refusal& refusal) {
            Json body = Json::object();
            body["error"] = refusal.message();
            return Answer{refusal.status(), body};
        }
    }

    std::filesystem::path m_file;
    IdSource m_newId;
    std::unique_ptr<RedisServer> m_redis;
    std::unique_ptr<RedisConnection> m_connection; // the test's own, to read the state
    std::unique_ptr<SqliteStore> m_store;
    std::unique_ptr<RedisState> m_shared;
    std::unique_ptr<GameService> m_service;
};

} // namespace tarvelin::server::test

namespace nlohmann {
// Shows JSON values in QCOMPARE failures.
inline char* toString(const ordered_json& value) {
    return qstrdup(value.dump().c_str());
}
} // namespace nlohmann
