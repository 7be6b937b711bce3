#pragma once

#include "server/core/game_service.h"
#include "server/core/refusal.h"
#include "server/storage/sqlite_store.h"

#include <QFloat16>
#include <QString>
#include <QtGlobal>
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

// The game service over a SQLite file in `folder`, called by endpoint path as the router does,
// without HTTP. restart() reopens service and store from the same file.
class ServiceHarness {
public:
    explicit ServiceHarness(const QString& folder)
        : m_file(std::filesystem::path(folder.toStdString()) / "server.sqlite3") {
        restart();
    }

    void restart() {
        m_service.reset();
        m_store.reset();
        m_store = std::make_unique<SqliteStore>(m_file);
        m_service = std::make_unique<GameService>(*m_store, clock);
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

    // The whole stored state as text, to show that a refusal changed nothing.
    std::string storedState() {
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
    std::unique_ptr<SqliteStore> m_store;
    std::unique_ptr<GameService> m_service;
};

} // namespace tarvelin::server::test

namespace nlohmann {
// Shows JSON values in QCOMPARE failures.
inline char* toString(const ordered_json& value) {
    return qstrdup(value.dump().c_str());
}
} // namespace nlohmann
