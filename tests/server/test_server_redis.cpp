// The Redis backend's own faults: a connection that cannot select its database is not kept,
// and a write that Redis fails inside a commit is reported as a damaged record.

#include "redis_server.h"
#include "server/core/game_service.h"
#include "server/storage/redis_state.h"

#include <QTest>

using namespace tarvelin::server;
using namespace tarvelin::server::test;

namespace {

constexpr std::chrono::seconds Timeout{5};
const std::string A = "11111111-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const std::string B = "22222222-bbbb-4bbb-8bbb-bbbbbbbbbbbb";

// A clock that stands still: nothing here expires.
class FixedClock final : public Clock {
public:
    Millis now() const override { return 1'700'000'000'000; }
};

Json registration(const std::string& id, const std::string& nickname) {
    return Json{{"playerId", id}, {"nickname", nickname}, {"rating", 1500}, {"provisional", true}};
}

std::string urlWithDatabase(const RedisServer& redis, int database) {
    return "redis://127.0.0.1:" + std::to_string(redis.port()) + "/" + std::to_string(database);
}

} // namespace

class TestServerRedis : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failedSelectDropsTheConnection();
    void failedWriteInCommitIsADamagedRecord_data();
    void failedWriteInCommitIsADamagedRecord();
};

void TestServerRedis::failedSelectDropsTheConnection() {
    // Database 5 does not exist on a Redis with two.
    RedisServer redis({QStringLiteral("--databases"), QStringLiteral("2")});
    RedisConnection connection(RedisAddress::parse(urlWithDatabase(redis, 5)), Timeout);
    for (int call = 0; call < 2; ++call) {
        QVERIFY_THROWS_EXCEPTION(StateUnavailable,
                                 connection.run(RedisCommand{"SET", "tarvelin:probe", "1"}));
        QVERIFY(!connection.connected());
    }
    RedisConnection first(RedisAddress::parse(urlWithDatabase(redis, 0)), Timeout);
    QVERIFY(first.run(RedisCommand{"GET", "tarvelin:probe"}).isNil());
}

void TestServerRedis::failedWriteInCommitIsADamagedRecord_data() {
    QTest::addColumn<QString>("damaged");
    QTest::addColumn<QString>("applied");
    // An invitation from A to B writes its hash, A's sent and B's received invitations, the
    // index of invitations and an entry in B's lobby feed (a script).
    QTest::newRow("the lobby feed, by a script")
        << QString::fromStdString("tarvelin:feed:" + feedOfLobby(B))
        << QString::fromStdString("tarvelin:received:" + B);
    QTest::newRow("the index of invitations")
        << "tarvelin:invitations" << QString::fromStdString("tarvelin:sent:" + A);
}

void TestServerRedis::failedWriteInCommitIsADamagedRecord() {
    QFETCH(QString, damaged);
    QFETCH(QString, applied);
    RedisServer redis;
    const RedisAddress address = RedisAddress::parse(urlWithDatabase(redis, 0));
    RedisState state(address, Timeout, Policy{});
    const FixedClock clock;
    GameService service(state, clock);
    service.registerPlayer(registration(A, "Alice"));
    service.registerPlayer(registration(B, "Boris"));
    const std::string bPublic =
        Json::parse(service.findPlayer({{"nickname", "Boris"}}))["player"]["id"];
    RedisConnection test(address, Timeout);
    test.run(RedisCommand{"SET", damaged.toStdString(), "not of this type"});

    const Json invite{
        {"fromId", A},
        {"toId", bPublic},
        {"mode", {{"id", "blitz_3_2"}, {"initialSeconds", 180}, {"incrementSeconds", 2}}},
        {"inviterSide", "white"},
        {"rated", true}};
    try {
        service.invite(invite);
        QFAIL("the invitation was answered");
    } catch (const StateUnavailable& error) {
        QVERIFY2(std::string(error.what())
                     .starts_with("redis: damaged record " + damaged.toStdString() + ": "),
                 error.what());
    }
    // No rollback: what the exception says, the other writes are there.
    QCOMPARE(test.run(RedisCommand{"EXISTS", applied.toStdString()}).integer, 1LL);
}

QTEST_GUILESS_MAIN(TestServerRedis)
#include "test_server_redis.moc"
