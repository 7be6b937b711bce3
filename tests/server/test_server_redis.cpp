// The Redis backend: addresses with credentials that never show the password, signing in, a
// connection that cannot sign in or select its database is not kept, and a write that Redis
// fails inside a commit is reported as a damaged record.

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
    void addressesAreRead_data();
    void addressesAreRead();
    void malformedAddressesAreRefused_data();
    void malformedAddressesAreRefused();
    void signsInWithThePassword_data();
    void signsInWithThePassword();
    void failedSelectDropsTheConnection();
    void failedWriteInCommitIsADamagedRecord_data();
    void failedWriteInCommitIsADamagedRecord();
};

void TestServerRedis::addressesAreRead_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("database");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("where");
    QTest::newRow("host alone") << "redis://cache"
                                << "cache" << 6379 << 0 << ""
                                << ""
                                << "cache:6379/0";
    QTest::newRow("all parts") << "redis://10.0.0.5:6380/3"
                               << "10.0.0.5" << 6380 << 3 << ""
                               << ""
                               << "10.0.0.5:6380/3";
    QTest::newRow("IPv6") << "redis://[::1]:6380/2"
                          << "::1" << 6380 << 2 << ""
                          << ""
                          << "[::1]:6380/2";
    QTest::newRow("password") << "redis://:secret@cache:6379/1"
                              << "cache" << 6379 << 1 << ""
                              << "secret"
                              << "cache:6379/1";
    QTest::newRow("user and password") << "redis://game:secret@cache/4"
                                       << "cache" << 6379 << 4 << "game"
                                       << "secret"
                                       << "cache:6379/4";
    QTest::newRow("escapes") << "redis://g%3Ame:p%40ss%2Fw%3a@[::1]"
                             << "::1" << 6379 << 0 << "g:me"
                             << "p@ss/w:"
                             << "[::1]:6379/0";
    QTest::newRow("an @ in the password") << "redis://:se@cret@cache"
                                          << "cache" << 6379 << 0 << ""
                                          << "se@cret"
                                          << "cache:6379/0";
}

void TestServerRedis::addressesAreRead() {
    QFETCH(QString, url);
    const RedisAddress address = RedisAddress::parse(url.toStdString());
    QTEST(QString::fromStdString(address.host), "host");
    QTEST(address.port, "port");
    QTEST(address.database, "database");
    QTEST(QString::fromStdString(address.username), "username");
    QTEST(QString::fromStdString(address.password), "password");
    QTEST(QString::fromStdString(address.where()), "where");
}

void TestServerRedis::malformedAddressesAreRefused_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");
    QTest::newRow("no colon before the password")
        << "redis://secret@cache"
        << "--redis takes a password as redis://:password@host";
    QTest::newRow("empty password") << "redis://game:@cache"
                                    << "--redis takes a password as redis://:password@host";
    QTest::newRow("cut escape") << "redis://:secret%4@cache"
                                << "--redis: a '%' in the password must start an escape";
    QTest::newRow("escape of no hex") << "redis://:secret%zz@cache"
                                      << "--redis: a '%' in the password must start an escape";
    QTest::newRow("signed escape") << "redis://:secret%-1@cache"
                                   << "--redis: a '%' in the password must start an escape";
    QTest::newRow("no host") << "redis://:secret@:6379/0"
                             << "--redis needs a host";
    QTest::newRow("database out of range") << "redis://:secret@cache/16"
                                           << "--redis needs redis://host:port/db with a database";
    QTest::newRow("port out of range") << "redis://:secret@cache:65536"
                                       << "--redis needs redis://host:port/db with a port";
}

void TestServerRedis::malformedAddressesAreRefused() {
    QFETCH(QString, url);
    QFETCH(QString, error);
    try {
        RedisAddress::parse(url.toStdString());
        QFAIL("a malformed address was taken");
    } catch (const std::invalid_argument& refusal) {
        const QString message = QString::fromUtf8(refusal.what());
        QVERIFY2(message.startsWith(error), refusal.what());
        QVERIFY2(!message.contains(u"secret"_qs), refusal.what());
    }
}

void TestServerRedis::signsInWithThePassword_data() {
    QTest::addColumn<QString>("credentials");
    QTest::addColumn<bool>("served");
    QTest::newRow("the password") << ":s%40cret@" << true;
    QTest::newRow("the default user's password") << "default:s%40cret@" << true;
    QTest::newRow("a wrong password") << ":wrong@" << false;
    QTest::newRow("another user") << "nobody:s%40cret@" << false;
    QTest::newRow("no password") << "" << false;
}

void TestServerRedis::signsInWithThePassword() {
    QFETCH(QString, credentials);
    QFETCH(bool, served);
    RedisServer redis({QStringLiteral("--requirepass"), QStringLiteral("s@cret")});
    const RedisAddress address =
        RedisAddress::parse("redis://" + credentials.toStdString() +
                            "127.0.0.1:" + std::to_string(redis.port()) + "/1");
    RedisConnection connection(address, Timeout);
    if (served) {
        QCOMPARE(connection.run(RedisCommand{"PING"}).text, "PONG");
        return;
    }
    for (int call = 0; call < 2; ++call)
        QVERIFY_THROWS_EXCEPTION(StateUnavailable, connection.run(RedisCommand{"PING"}));
}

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
