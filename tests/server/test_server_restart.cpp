// The tarvelin-server program killed with SIGKILL in the middle of a game and started again on
// the same data folder, one of two processes on one Redis killed and started again, or the
// redis-server itself killed and started on its append-only file: no acknowledged message is
// lost and both players' cursors go on. Redis down gives the App 503 until it is back. A Redis
// password, in the URL or in a file, signs in and never reaches the log.

#include "app/core/services/online_service.h"
#include "platform/base/errors.h"
#include "platform/ui/ui_timers.h"
#include "redis_server.h"
#include "server_process.h"
#include "support/await.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace tarvelin;
using server::test::RedisServer;
using server::test::ServerProcess;
using test::await;

namespace {

const QString AliceId = QStringLiteral("a1a1a1a1-0000-4000-8000-000000000001");
const QString BorisId = QStringLiteral("b2b2b2b2-0000-4000-8000-000000000002");

PlayerProfile profile(const QString& id, const char* name) {
    return PlayerProfile(id, QString::fromUtf8(name),
                         DateTime::fromMillisSinceEpoch(1'700'000'000'000));
}

Json chat(int number) {
    Json payload = Json::object();
    payload["type"] = "chat";
    payload["text"] = "message " + std::to_string(number);
    return payload;
}

// Payloads of the game feed entries above `cursor`; moves the cursor to the highest seq.
std::vector<Json> readFeed(OnlineService& service, std::int64_t& cursor, const QString& gameId,
                           const QString& playerId) {
    std::vector<Json> payloads;
    for (const Json& entry : await(service.pollGameMessages(cursor, gameId, playerId))) {
        const std::int64_t seq = entry.at("seq").get<std::int64_t>();
        if (seq <= cursor)
            throw std::runtime_error("a seq at or below the cursor came back");
        cursor = seq;
        payloads.push_back(entry.at("payload"));
    }
    return payloads;
}

// The first poll after a restart may meet a connection the old process left behind; after a
// Redis restart each of a process's workers meets its dropped connection once.
void waitUntilServing(OnlineService& service) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            await(service.findExact(u"nobody"_qs));
            return;
        } catch (const ServerError&) {
        }
    }
    throw std::runtime_error("the restarted server does not answer");
}

} // namespace

class TestServerRestart : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killedMidGameLosesNothingAcknowledged_data();
    void killedMidGameLosesNothingAcknowledged();
    void redisDownAnswers503UntilItIsBack();
    void redisPasswordSignsInAndStaysOutOfTheLog_data();
    void redisPasswordSignsInAndStaysOutOfTheLog();
};

void TestServerRestart::killedMidGameLosesNothingAcknowledged_data() {
    QTest::addColumn<QString>("killed");
    QTest::newRow("the only process, on SQLite") << "sqlite";
    QTest::newRow("Alice's process of two on Redis") << "process";
    QTest::newRow("redis-server under two processes") << "redis";
}

void TestServerRestart::killedMidGameLosesNothingAcknowledged() {
    QFETCH(QString, killed);
    QTemporaryDir dir;
    // On Redis, Alice talks to one process and Boris to another.
    const auto redis = killed == "sqlite" ? nullptr : std::make_unique<RedisServer>();
    const QStringList storage =
        redis ? QStringList{QStringLiteral("--redis"), QString::fromStdString(redis->url())}
              : QStringList{QStringLiteral("--data"), dir.path()};
    auto server = std::make_unique<ServerProcess>();
    QVERIFY(server->start(storage, 0));
    const quint16 port = server->port();
    ServerProcess other;
    QVERIFY(!redis || other.start(storage, 0));
    OnlineService alice(server->address(), std::make_shared<ManualUiTimers>());
    OnlineService boris(redis ? other.address() : server->address(),
                        std::make_shared<ManualUiTimers>());

    await(alice.registerPlayer(profile(AliceId, "Alice")));
    await(boris.registerPlayer(profile(BorisId, "Boris")));
    const OnlineUser borisUser = *await(alice.findExact(u"boris"_qs));
    const QString inviteId =
        await(alice.sendInvite(profile(AliceId, "Alice"), u"black"_qs,
                               GameMode{u"rapid"_qs, u"Рапид"_qs, 600, 0, {}}, true, borisUser));
    await(boris.respondInvite(true, inviteId, BorisId));
    std::int64_t aliceLobby = 0;
    const auto ready = await(alice.pollLobbyEvents(aliceLobby, AliceId));
    QCOMPARE(ready.size(), std::size_t{1});
    aliceLobby = ready[0].seq;
    const QString gameId = QString::fromStdString(ready[0].data.at("gameId"));

    // Alice sends four messages; Boris reads two of them; Boris sends one Alice never reads.
    for (int i = 1; i <= 4; ++i)
        await(alice.sendGameMessage(gameId, chat(i), AliceId));
    const auto sent = await(boris.pollGameMessages(0, gameId, BorisId));
    QCOMPARE(sent.size(), std::size_t{4});
    // Boris has handled the first two; the reply that carries the other two dies with the
    // server.
    std::int64_t borisCursor = sent[1].at("seq").get<std::int64_t>();
    QCOMPARE(await(boris.pollGameMessages(borisCursor, gameId, BorisId)).size(), std::size_t{2});
    std::int64_t aliceCursor = 0;
    await(boris.sendGameMessage(gameId, chat(100), BorisId));

    if (killed == "redis") {
        redis->kill();
        redis->start();
    } else {
        server->kill();
        server = std::make_unique<ServerProcess>();
        QVERIFY(server->start(storage, port));
    }
    // A restarted process takes a moment to listen. A restarted Redis is ready: every worker's
    // connection to it has gone stale while idle, and the next requests are answered all the same.
    if (killed != "redis") {
        waitUntilServing(alice);
        waitUntilServing(boris);
    }

    // Every acknowledged message is there, and the cursors go on.
    const std::vector<Json> borisAfter = readFeed(boris, borisCursor, gameId, BorisId);
    QCOMPARE(borisAfter, (std::vector<Json>{chat(3), chat(4)}));
    const std::vector<Json> aliceAfter = readFeed(alice, aliceCursor, gameId, AliceId);
    QCOMPARE(aliceAfter, std::vector<Json>{chat(100)});
    const std::int64_t beforeRestart = std::max(borisCursor, aliceCursor);
    await(alice.sendGameMessage(gameId, chat(5), AliceId));
    await(boris.sendGameMessage(gameId, chat(101), BorisId));
    QCOMPARE(readFeed(boris, borisCursor, gameId, BorisId), std::vector<Json>{chat(5)});
    QCOMPARE(readFeed(alice, aliceCursor, gameId, AliceId), std::vector<Json>{chat(101)});
    QVERIFY(borisCursor > beforeRestart && aliceCursor > beforeRestart);
    // The lobby cursor goes on too: nothing already read comes back.
    QVERIFY(await(alice.pollLobbyEvents(aliceLobby, AliceId)).empty());
    // The players are still known, with their nicknames.
    QCOMPARE(await(boris.findExact(u"ALICE"_qs))->name, u"Alice"_qs);
}

void TestServerRestart::redisDownAnswers503UntilItIsBack() {
    RedisServer redis;
    ServerProcess server;
    QVERIFY(server.start({QStringLiteral("--redis"), QString::fromStdString(redis.url())}, 0));
    OnlineService alice(server.address(), std::make_shared<ManualUiTimers>());
    await(alice.registerPlayer(profile(AliceId, "Alice")));

    redis.kill();
    try {
        await(alice.registerPlayer(profile(AliceId, "Alice")));
        QFAIL("a request without Redis was answered");
    } catch (const ServerError& error) {
        QCOMPARE(QString::fromStdString(error.message()),
                 u"Сервер временно недоступен. Попробуйте позже."_qs);
    }

    redis.start();
    waitUntilServing(alice);
    QCOMPARE(await(alice.findExact(u"alice"_qs))->name, u"Alice"_qs);
}

void TestServerRestart::redisPasswordSignsInAndStaysOutOfTheLog_data() {
    QTest::addColumn<bool>("inFile");
    QTest::newRow("in the URL") << false;
    QTest::newRow("in a file") << true;
}

void TestServerRestart::redisPasswordSignsInAndStaysOutOfTheLog() {
    QFETCH(bool, inFile);
    const QString password = u"pass-6f1c"_qs;
    RedisServer redis({QStringLiteral("--requirepass"), password});
    const QString where = QStringLiteral("127.0.0.1:%1/0").arg(redis.port());
    QTemporaryDir dir;
    const QString file = dir.filePath(u"redis-password"_qs);
    QFile written(file);
    QVERIFY(written.open(QIODevice::WriteOnly));
    written.write(password.toUtf8() + "\n");
    written.close();
    const QStringList storage =
        inFile
            ? QStringList{u"--redis"_qs, u"redis://"_qs + where, u"--redis-password-file"_qs, file}
            : QStringList{u"--redis"_qs, u"redis://:"_qs + password + u"@"_qs + where};
    ServerProcess server;
    QVERIFY(server.start(storage, 0));
    OnlineService alice(server.address(), std::make_shared<ManualUiTimers>());
    await(alice.registerPlayer(profile(AliceId, "Alice")));

    // More requests than workers: at least one worker fails to connect again, and says so.
    redis.kill();
    for (int request = 0; request < 5; ++request)
        QVERIFY_THROWS_EXCEPTION(ServerError, await(alice.findExact(u"alice"_qs)));
    server.kill();
    const QString log = QString::fromUtf8(server.errorOutput());
    QVERIFY2(log.contains(u"data in Redis at "_qs + where), qPrintable(log));
    QVERIFY2(log.contains(u"cannot connect to "_qs + where), qPrintable(log));
    QVERIFY2(!log.contains(password), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestServerRestart)
#include "test_server_restart.moc"
