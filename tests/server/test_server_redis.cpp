// The Redis backend's own faults: a connection that cannot select its database is not kept.

#include "redis_server.h"
#include "server/core/state.h"
#include "server/storage/redis_connection.h"

#include <QTest>

using namespace tarvelin::server;
using namespace tarvelin::server::test;

namespace {

constexpr std::chrono::seconds Timeout{5};

std::string urlWithDatabase(const RedisServer& redis, int database) {
    return "redis://127.0.0.1:" + std::to_string(redis.port()) + "/" + std::to_string(database);
}

} // namespace

class TestServerRedis : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void failedSelectDropsTheConnection();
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

QTEST_GUILESS_MAIN(TestServerRedis)
#include "test_server_redis.moc"
