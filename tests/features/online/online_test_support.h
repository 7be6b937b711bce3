#pragma once

// Helpers of the online lobby tests: a local game server's players and feeds, and waiting for
// requests to arrive there.

#include "app/core/models/game_mode.h"
#include "app/core/models/player_profile.h"
#include "app/core/services/online_service.h"
#include "platform/base/date_time.h"
#include "platform/base/json.h"
#include "support/await.h"
#include "support/local_game_server.h"

#include <QString>
#include <QTest>
#include <functional>

namespace tarvelin::test {

inline const QString RegisterPath = QStringLiteral("/api/register");
inline const QString EventsPath = QStringLiteral("/api/events");
inline const QString PlayerPath = QStringLiteral("/api/player");
inline const QString InvitePath = QStringLiteral("/api/invite");
inline const QString CancelPath = QStringLiteral("/api/invite/cancel");
inline const QString RespondPath = QStringLiteral("/api/invite/respond");
inline const QString GameEventsPath = QStringLiteral("/api/game/events");
inline const QString LeavePath = QStringLiteral("/api/game/leave");

inline GameMode blitzMode() {
    return {QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
            QStringLiteral("Самый удобный")};
}

inline GameMode rapidMode() {
    return {QStringLiteral("rapid_10_0"), QStringLiteral("Рапид 10+0"), 600, 0,
            QStringLiteral("Спокойная партия")};
}

// Makes a player known to the server the way its own App would.
inline void registerRemotePlayer(const QString& address, const QString& id, const QString& name,
                                 int rating = 1500, int ratedGames = 0) {
    OnlineService service(address);
    const int deviation = ratedGames >= 10 ? 80 : PlayerProfile::StartDeviation;
    await(service.registerPlayer(
        PlayerProfile(id, name, DateTime::fromMillisSinceEpoch(0), rating, deviation, ratedGames)));
}

// The request bodies of one path, decoded.
inline std::vector<Json> bodiesTo(const LocalGameServer& server, const QString& path) {
    std::vector<Json> bodies;
    for (const LocalGameServer::ReceivedRequest& request : server.requestsTo(path))
        bodies.push_back(json::parse(request.body.toStdString()));
    return bodies;
}

// A text member of a request body.
inline QString textOf(const Json& body, const char* key) {
    return QString::fromStdString(json::readString(body, key));
}

inline std::size_t countTo(const LocalGameServer& server, const QString& path) {
    return server.requestsTo(path).size();
}

// The "after" of the last lobby poll received.
inline QString lastAfter(const LocalGameServer& server) {
    const auto polls = server.requestsTo(EventsPath);
    return polls.empty() ? QString() : polls.back().queryValue(QStringLiteral("after"));
}

// A feed reply holding these entries (JSON text of a list).
inline LocalGameServer::ScriptedReply feedReply(const char* entries) {
    return {200, QByteArray(R"({"events":)") + entries + '}'};
}

// The JSON text of a feed holding one entry.
inline std::string entriesOf(const char* type, const Json& data, std::int64_t seq = 1) {
    Json entry = Json::object();
    entry["seq"] = seq;
    entry["type"] = type;
    entry["data"] = data;
    return json::dump(Json::array({entry}));
}

} // namespace tarvelin::test
