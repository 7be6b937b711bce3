// Readers of outside data without sockets: query strings, JSON bodies, the rate limiter.

#include "server/core/json_input.h"
#include "server/core/refusal.h"
#include "server/http/form_query.h"
#include "server/http/rate_limiter.h"

#include <QTest>

using namespace tarvelin::server;

namespace {
// Each step of a rate-limiter row: milliseconds since the start, whether the request goes through.
using Steps = QList<QPair<int, bool>>;
} // namespace

class TestServerInputs : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queries_data();
    void queries();
    void bodies_data();
    void bodies();
    void rateLimiter_data();
    void rateLimiter();
};

void TestServerInputs::queries_data() {
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("nickname"); // the decoded value, or "!" when refused
    QTest::newRow("plain") << QByteArray("nickname=alice") << "alice";
    QTest::newRow("plus is a space") << QByteArray("nickname=Anna+Maria") << "Anna Maria";
    QTest::newRow("escaped plus stays") << QByteArray("nickname=a%2Bb") << "a+b";
    QTest::newRow("percent-encoded UTF-8")
        << QByteArray("nickname=%D0%92%D0%B0%D1%81%D1%8F") << "Вася";
    QTest::newRow("lower-case escapes") << QByteArray("nickname=%d0%92") << "В";
    QTest::newRow("first value wins") << QByteArray("nickname=a&nickname=b") << "a";
    QTest::newRow("empty pairs skipped") << QByteArray("&&nickname=x&") << "x";
    QTest::newRow("no value") << QByteArray("nickname") << "";
    QTest::newRow("broken escape") << QByteArray("nickname=%ZZ") << "!";
    QTest::newRow("escape cut short") << QByteArray("nickname=%4") << "!";
    QTest::newRow("not UTF-8") << QByteArray("nickname=%FF%FE") << "!";
    QTest::newRow("overlong UTF-8") << QByteArray("nickname=%C0%AF") << "!";
    QTest::newRow("17 pairs") << QByteArray("a=1&b=1&c=1&d=1&e=1&f=1&g=1&h=1&i=1&j=1&k=1&l=1&"
                                            "m=1&n=1&o=1&p=1&nickname=x")
                              << "!";
}

void TestServerInputs::queries() {
    QFETCH(QByteArray, query);
    QFETCH(QString, nickname);
    try {
        const Params params = decodeQuery(query.toStdString());
        QVERIFY(nickname != "!");
        const auto found = params.find("nickname");
        QVERIFY(found != params.end());
        QCOMPARE(QString::fromStdString(found->second), nickname);
    } catch (const Refusal& refusal) {
        QCOMPARE(nickname, QStringLiteral("!"));
        QCOMPARE(refusal.status(), 400);
    }
}

void TestServerInputs::bodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error"); // empty when the body is accepted
    const QString notJson = u"Тело запроса не является корректным JSON"_qs;
    const QString notObject = u"Тело запроса должно быть JSON-объектом"_qs;
    const QString deep = u"Тело запроса вложено слишком глубоко"_qs;
    QTest::newRow("object") << QByteArray(R"({"a":1})") << "";
    QTest::newRow("empty") << QByteArray("") << notJson;
    QTest::newRow("cut off") << QByteArray(R"({"a":)") << notJson;
    QTest::newRow("trailing garbage") << QByteArray(R"({"a":1} x)") << notJson;
    QTest::newRow("list") << QByteArray("[1]") << notObject;
    QTest::newRow("number") << QByteArray("5") << notObject;
    QTest::newRow("invalid UTF-8 in a text") << QByteArray("{\"a\":\"\xff\"}") << notJson;
    QTest::newRow("16 levels") << QByteArray(R"({"a":)") + QByteArray(14, '[') +
                                      QByteArray(14, ']') + "}"
                               << "";
    QTest::newRow("17 levels") << QByteArray(R"({"a":)") + QByteArray(16, '[') +
                                      QByteArray(16, ']') + "}"
                               << deep;
    QTest::newRow("100000 levels, unclosed") << QByteArray(100000, '[') << deep;
    QTest::newRow("brackets inside texts do not count")
        << QByteArray(R"({"a":")") + QByteArray(100, '[') + R"(\"{"})"
        << "";
}

void TestServerInputs::bodies() {
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    try {
        const Json json = parseBody(body.toStdString());
        QVERIFY2(error.isEmpty(), "accepted a body that should be refused");
        QVERIFY(json.is_object());
    } catch (const Refusal& refusal) {
        QCOMPARE(refusal.status(), 400);
        QCOMPARE(QString::fromStdString(refusal.message()), error);
    }
}

void TestServerInputs::rateLimiter_data() {
    QTest::addColumn<double>("perSecond");
    QTest::addColumn<double>("burst");
    QTest::addColumn<Steps>("steps");
    QTest::newRow("burst then refusal")
        << 1.0 << 3.0 << Steps{{0, true}, {0, true}, {0, true}, {0, false}, {999, false}};
    QTest::newRow("one token back per second")
        << 1.0 << 2.0 << Steps{{0, true}, {0, true}, {0, false}, {1000, true}, {1000, false}};
    QTest::newRow("refill stops at the burst")
        << 10.0 << 2.0 << Steps{{0, true}, {60000, true}, {60000, true}, {60000, false}};
    QTest::newRow("rate 0 is no limit")
        << 0.0 << 1.0 << Steps{{0, true}, {0, true}, {0, true}, {0, true}};
}

void TestServerInputs::rateLimiter() {
    QFETCH(double, perSecond);
    QFETCH(double, burst);
    QFETCH(Steps, steps);
    RateLimiter limiter(perSecond, burst);
    int step = 0;
    for (const auto& [at, allowed] : steps) {
        QCOMPARE(limiter.allow("key", at), allowed);
        // Another key has a bucket of its own.
        QVERIFY(limiter.allow("other-" + std::to_string(++step), at));
    }
    limiter.prune(10'000'000);
    QCOMPARE(limiter.keys(), std::size_t{0});
}

QTEST_GUILESS_MAIN(TestServerInputs)
#include "test_server_inputs.moc"
