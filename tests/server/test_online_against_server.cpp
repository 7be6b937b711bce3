// The App's own online client and game transport against the real server on loopback: a whole
// exchange from registration through a finished game, on one process over SQLite and on two
// processes over one Redis with each player on a different process.

#include "app/core/services/online_service.h"
#include "platform/base/errors.h"
#include "platform/ui/ui_timers.h"
#include "redis_server.h"
#include "server_thread.h"
#include "support/await.h"

#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <memory>
#include <vector>

using namespace tarvelin;
using server::test::RedisServer;
using server::test::ServerThread;
using test::await;
using namespace std::chrono_literals;

namespace {

const QString AliceId = QStringLiteral("0b9f6f52-1d3c-4c1e-9b55-5f0e6a3b7a01");
const QString BorisId = QStringLiteral("7c1d2e3f-4a5b-4c6d-8e7f-901a2b3c4d5e");

// Every profile gets the same fixed creation time, so only id, name and rating differ between
// players; the rating comes back later as the "1500?" and "1623?" display strings.
PlayerProfile profile(const QString& id, const char* name, int rating) {
    return PlayerProfile(id, QString::fromUtf8(name),
                         DateTime::fromMillisSinceEpoch(1'700'000'000'000), rating);
}

GameMode blitz() {
    return GameMode{QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
                    QStringLiteral("3 мин + 2 сек")};
}

// The whole object is compared against what the peer receives, so the payload must carry exactly
// these three keys and nothing else.
Json move(const char* from, const char* to) {
    Json payload = Json::object();
    payload["type"] = "move";
    payload["from"] = from;
    payload["to"] = to;
    return payload;
}

// One side of the game: its service, its transport and what the transport emitted.
struct Side {
    // The service gets its own fresh ManualUiTimers, separate from the `timers` member that drives
    // the transport.
    Side(const QString& address, const QString& id, const char* name, int rating)
        : me(profile(id, name, rating))
        , service(address, std::make_shared<ManualUiTimers>()) {}

    // The transport shares this side's service and manual timers. The handler is connected before
    // start() so nothing start() emits is missed, including the connected event the test expects
    // to come first.
    void play(const QString& gameId, const QString& opponentName) {
        transport =
            std::make_unique<OnlineGameTransport>(gameId, opponentName, me.id(), service, timers);
        QObject::connect(&transport->events(), &NearbyEventStream::received,
                         [this](const NearbyEvent& event) { events.push_back(event); });
        transport->start();
    }

    // Only message events count, kept in arrival order; connected and other events are skipped
    // here but stay in `events`.
    std::vector<Json> messages() const {
        std::vector<Json> payloads;
        for (const NearbyEvent& event : events) {
            if (event.type == NearbyEventType::message)
                payloads.push_back(*event.payload);
        }
        return payloads;
    }

    // Lets the poll timer tick until `count` messages have come.
    bool received(std::size_t count) {
        // Time moves only here, because the timers are manual. QTRY_VERIFY calls this repeatedly
        // and spins the event loop between calls, so replies can land; the count is cumulative,
        // not per call.
        if (messages().size() < count)
            timers->advance(550ms);
        return messages().size() >= count;
    }

    PlayerProfile me;
    OnlineService service;
    // Drives the transport's polling; the test advances it by hand in received().
    std::shared_ptr<ManualUiTimers> timers = std::make_shared<ManualUiTimers>();
    std::unique_ptr<OnlineGameTransport> transport;
    std::vector<NearbyEvent> events;
};

// The "data" of the lobby entry of `type`, polling until it comes.
Json lobbyEntry(Side& side, std::int64_t& cursor, const QString& type) {
    // At most 20 polls. The cursor is raised past every event seen, whatever its type, so a later
    // call for "game_ready" resumes after the consumed "invite" instead of rereading it. A null
    // Json comes back when the type never appears.
    for (int poll = 0; poll < 20; ++poll) {
        for (const OnlineLobbyEvent& event :
             await(side.service.pollLobbyEvents(cursor, side.me.id()))) {
            cursor = std::max(cursor, event.seq);
            if (event.type == type)
                return event.data;
        }
    }
    return Json();
}

} // namespace

class TestOnlineAgainstServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wholeExchangeFromRegistrationToFinishedGame_data();
    void wholeExchangeFromRegistrationToFinishedGame();
    void refusalsReachTheAppAsServerErrors();
};

// The same exchange runs twice: once with one server, once with two servers sharing state through
// Redis.
void TestOnlineAgainstServer::wholeExchangeFromRegistrationToFinishedGame_data() {
    QTest::addColumn<bool>("onRedis");
    QTest::newRow("one process on SQLite") << false;
    QTest::newRow("two processes on one Redis") << true;
}

void TestOnlineAgainstServer::wholeExchangeFromRegistrationToFinishedGame() {
    QFETCH(bool, onRedis);
    QTemporaryDir dir;
    const server::SystemClock clock;
    // Redis starts only for the second row; an empty url is the SQLite row.
    const auto redis = onRedis ? std::make_unique<RedisServer>() : nullptr;
    const std::string url = redis ? redis->url() : std::string();
    ServerThread server(dir.path(), clock, {}, {}, url);
    // Boris's requests go to the second process; alone, both go to the one.
    const auto other = redis
                           ? std::make_unique<ServerThread>(dir.path(), clock, server::RateLimits{},
                                                            server::HttpLimits{}, url)
                           : nullptr;
    // Alice always talks to the first server; Boris moves to the second one when it exists, so
    // every relay crosses processes.
    Side alice(server.address(), AliceId, "Alice", 1623);
    Side boris(other ? other->address() : server.address(), BorisId, "Борис", 1500);

    // Both players must be registered before the search and the invite below can find them.
    await(alice.service.registerPlayer(alice.me));
    await(boris.service.registerPlayer(boris.me));

    // Exact nickname, trimmed and in other case; the App sees a public id, not Boris's own.
    const std::optional<OnlineUser> found = await(alice.service.findExact(u"  БОРИС "_qs));
    QVERIFY(found);
    QCOMPARE(found->name, u"Борис"_qs);
    QCOMPARE(found->displayRating(), u"1500?"_qs);
    QVERIFY(found->id != BorisId);
    // A prefix of the nickname finds nothing; only an exact match after trimming and case folding
    // counts.
    QVERIFY(!await(alice.service.findExact(u"Бори"_qs)));

    const QString inviteId =
        await(alice.service.sendInvite(alice.me, u"white"_qs, blitz(), true, *found));
    // Starting at 0 reads Boris's lobby feed from its beginning.
    std::int64_t borisCursor = 0;
    const Json invite = lobbyEntry(boris, borisCursor, u"invite"_qs);
    QCOMPARE(QString::fromStdString(invite.at("inviteId")), inviteId);
    QCOMPARE(OnlineUser::fromJson(invite.at("from")).name, u"Alice"_qs);
    QCOMPARE(GameMode::fromJson(invite.at("mode")), blitz());
    QCOMPARE(invite.at("rated"), Json(true));

    // Boris keeps using the same cursor, so his next lookup starts after the invite.
    await(boris.service.respondInvite(true, inviteId, BorisId));
    std::int64_t aliceCursor = 0;
    const Json aliceReady = lobbyEntry(alice, aliceCursor, u"game_ready"_qs);
    const Json borisReady = lobbyEntry(boris, borisCursor, u"game_ready"_qs);
    QVERIFY(aliceReady.is_object() && borisReady.is_object());
    const QString gameId = QString::fromStdString(aliceReady.at("gameId"));
    QCOMPARE(QString::fromStdString(borisReady.at("gameId")), gameId);
    // The lobby's rule: white exactly when "whiteId" is the local player id.
    QCOMPARE(QString::fromStdString(aliceReady.at("whiteId")), AliceId);
    // Alice asked for white, so Boris is black: his "whiteId" is not his own id.
    QVERIFY(QString::fromStdString(borisReady.at("whiteId")) != BorisId);
    QCOMPARE(OnlineUser::fromJson(aliceReady.at("opponent")).name, u"Борис"_qs);
    QCOMPARE(OnlineUser::fromJson(borisReady.at("opponent")).displayRating(), u"1623?"_qs);
    QCOMPARE(GameMode::fromJson(borisReady.at("mode")), blitz());

    // Each transport is opened only after both sides know the shared gameId from their game_ready
    // entries.
    alice.play(gameId, u"Борис"_qs);
    boris.play(gameId, u"Alice"_qs);
    const std::vector<Json> fromAlice{move("e2", "e4"), move("g1", "f3"),
                                      Json::parse(R"({"type":"resign"})")};
    const std::vector<Json> fromBoris{move("e7", "e5"),
                                      Json::parse(R"({"type":"chat","text":"Удачи!"})")};
    // Each sender waits until the peer has received before the other replies. Boris's total goes 1
    // then 3, Alice's reaches 2, and the order is fixed for the comparison below.
    await(alice.transport->send(fromAlice[0]));
    QTRY_VERIFY(boris.received(1));
    await(boris.transport->send(fromBoris[0]));
    await(boris.transport->send(fromBoris[1]));
    QTRY_VERIFY(alice.received(2));
    await(alice.transport->send(fromAlice[1]));
    await(alice.transport->send(fromAlice[2]));
    QTRY_VERIFY(boris.received(3));

    // Each feed carried exactly what the other player sent, in order, and nothing twice.
    QCOMPARE(boris.messages(), fromAlice);
    QCOMPARE(alice.messages(), fromBoris);
    // Each feed must open with connected and contain no disconnected while the game ran.
    for (const Side* side : {&alice, &boris}) {
        QVERIFY(!side->events.empty());
        QCOMPARE(side->events.front().type, NearbyEventType::connected);
        for (const NearbyEvent& event : side->events)
            QVERIFY(event.type != NearbyEventType::disconnected);
    }

    // The game is over: both leave and the server forgets it.
    await(alice.transport->disconnect());
    await(boris.transport->disconnect());
    // Once both have left, polling the game from the start must fail with a ServerError, not an
    // empty list.
    try {
        await(alice.service.pollGameMessages(0, gameId, AliceId));
        QFAIL("a game both players left still answers");
    } catch (const ServerError& error) {
        QCOMPARE(QString::fromStdString(error.message()),
                 u"Партия не найдена или уже завершена"_qs);
    }
}

// One process is enough here. The impostor has a different id, but its name differs from Alice's
// only in spacing and case.
void TestOnlineAgainstServer::refusalsReachTheAppAsServerErrors() {
    QTemporaryDir dir;
    const server::SystemClock clock;
    ServerThread server(dir.path(), clock);
    Side alice(server.address(), AliceId, "Alice", 1500);
    Side impostor(server.address(), BorisId, " alice ", 1500);
    await(alice.service.registerPlayer(alice.me));
    try {
        await(impostor.service.registerPlayer(impostor.me));
        QFAIL("a taken nickname was accepted");
    } catch (const ServerError& error) {
        QCOMPARE(QString::fromStdString(error.message()),
                 u"Ник «alice» уже занят другим игроком. Выберите другой ник в профиле."_qs);
    }
    // Searching one's own nickname finds the public profile; inviting it is refused.
    const std::optional<OnlineUser> self = await(alice.service.findExact(u"Alice"_qs));
    // The search returns a public id, not Alice's own, yet the server still recognises her as the
    // invite target.
    QVERIFY(self && self->id != AliceId);
    try {
        await(alice.service.sendInvite(alice.me, u"black"_qs, blitz(), false, *self));
        QFAIL("an invitation to oneself was accepted");
    } catch (const ServerError& error) {
        QCOMPARE(QString::fromStdString(error.message()), u"Нельзя пригласить самого себя"_qs);
    }
}

// No widgets are needed; the QTRY macros still spin the event loop.
QTEST_GUILESS_MAIN(TestOnlineAgainstServer)
#include "test_online_against_server.moc"
