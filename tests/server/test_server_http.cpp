// The HTTP layer over a real socket: size limits, malformed requests, rate limits with a clock
// moved by the test, idle connections, pipelining and the request log.

#include "server_thread.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <optional>

using namespace tarvelin::server;
using tarvelin::server::test::ServerThread;

namespace {

// A clock the test moves while the server thread reads it.
class SharedClock final : public Clock {
public:
    Millis now() const override { return m_now.load(); }
    void advance(Millis by) { m_now += by; }

private:
    std::atomic<Millis> m_now{1'700'000'000'000};
};

struct Response {
    int status = 0;
    QByteArray head;
    QByteArray body;

    QString error() const {
        const Json json = Json::parse(body.toStdString(), nullptr, false);
        return json.is_object() && json.contains("error") && json["error"].is_string()
                   ? QString::fromStdString(json["error"].get<std::string>())
                   : QString();
    }
};

// A raw HTTP/1.1 client on one connection.
class RawClient {
public:
    explicit RawClient(quint16 port) {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.waitForConnected(5000);
    }

    void write(const QByteArray& bytes) {
        m_socket.write(bytes);
        m_socket.waitForBytesWritten(5000);
    }

    // The next whole response, or none when the connection ends first.
    std::optional<Response> read() {
        while (true) {
            const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                Response response;
                response.head = m_buffer.left(headEnd);
                response.status = response.head.mid(9, 3).toInt();
                qsizetype length = 0;
                for (const QByteArray& line : response.head.split('\n')) {
                    if (line.toLower().startsWith("content-length:"))
                        length = line.mid(15).trimmed().toLongLong();
                }
                if (m_buffer.size() >= headEnd + 4 + length) {
                    response.body = m_buffer.mid(headEnd + 4, length);
                    m_buffer.remove(0, headEnd + 4 + length);
                    return response;
                }
            }
            if (!m_socket.waitForReadyRead(5000))
                return std::nullopt;
            m_buffer += m_socket.readAll();
        }
    }

    // True when the server closes the connection within five seconds.
    bool closedByServer() {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        return m_socket.waitForDisconnected(5000);
    }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};

QByteArray get(const QByteArray& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: t\r\n\r\n";
}

QByteArray post(const QByteArray& path, const QByteArray& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray registration(const QByteArray& id, const QByteArray& nickname) {
    return post("/api/register", R"({"playerId":")" + id + R"(","nickname":")" + nickname +
                                     R"(","rating":1500,"provisional":true})");
}

} // namespace

class TestServerHttp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void malformedRequestsGetJsonErrors_data();
    void malformedRequestsGetJsonErrors();
    void formEncodedQueryFindsNickname();
    void pipelinedRequestsAreAnsweredInOrder();
    void playerRateLimit();
    void addressRateLimit();
    void idleConnectionIsClosed();
    void logShowsPathButNeverQuery();
};

void TestServerHttp::malformedRequestsGetJsonErrors_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("closes");

    const QByteArray bigHeader = "X-Filler: " + QByteArray(20'000, 'a') + "\r\n";
    QTest::newRow("headers over the limit")
        << "GET /api/events HTTP/1.1\r\nHost: t\r\n" + bigHeader + "\r\n"
        << 431 << true;
    QTest::newRow("request line over the limit")
        << get("/api/player?nickname=" + QByteArray(10'000, 'a')) << 431 << true;
    QTest::newRow("body over the limit")
        << post("/api/register", "{\"a\":\"" + QByteArray(200'000, 'a') + "\"}") << 413 << true;
    QTest::newRow("body announced over the limit")
        << QByteArray("POST /api/register HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n") << 413
        << true;
    QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400 << true;
    QTest::newRow("bad content length")
        << QByteArray("POST /api/register HTTP/1.1\r\nContent-Length: ten\r\n\r\n") << 400 << true;
    QTest::newRow("body not JSON") << post("/api/register", "{nope") << 400 << false;
    QTest::newRow("body a list") << post("/api/invite", "[]") << 400 << false;
    QTest::newRow("body nested 10000 deep")
        << post("/api/game/send", QByteArray(10'000, '[')) << 400 << false;
    QTest::newRow("body not UTF-8")
        << post("/api/register", "{\"playerId\":\"\xC3\x28\"}") << 400 << false;
    QTest::newRow("unknown path") << get("/api/nothing") << 404 << false;
    QTest::newRow("GET of a POST endpoint") << get("/api/register") << 405 << false;
    QTest::newRow("POST of a GET endpoint") << post("/api/events", "{}") << 405 << false;
    QTest::newRow("broken percent escape") << get("/api/player?nickname=%G1") << 400 << false;
    QTest::newRow("query not UTF-8") << get("/api/player?nickname=%FF") << 400 << false;
    QTest::newRow("cursor not a number")
        << get("/api/events?playerId=keeper&after=1e3") << 400 << false;
    QTest::newRow("unknown player polls")
        << get("/api/events?playerId=abc&after=0") << 404 << false;
}

void TestServerHttp::malformedRequestsGetJsonErrors() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, closes);
    QTemporaryDir dir;
    SharedClock clock;
    ServerThread server(dir.path(), clock);
    RawClient client(server.port());
    client.write(registration("keeper", "Keeper"));
    QCOMPARE(client.read()->status, 200);

    client.write(request);
    const std::optional<Response> response = client.read();
    QVERIFY(response);
    QCOMPARE(response->status, status);
    QVERIFY(response->head.contains("Content-Type: application/json; charset=utf-8"));
    QVERIFY2(!response->error().isEmpty(), response->body.constData());
    if (closes) {
        QVERIFY(client.closedByServer());
    } else {
        // The connection goes on serving.
        client.write(get("/api/player?nickname=keeper"));
        QCOMPARE(client.read()->status, 200);
    }
    // The server is unharmed and kept its data.
    RawClient other(server.port());
    other.write(get("/api/player?nickname=Keeper"));
    QVERIFY(other.read()->body.contains("\"name\":\"Keeper\""));
}

void TestServerHttp::formEncodedQueryFindsNickname() {
    QTemporaryDir dir;
    SharedClock clock;
    ServerThread server(dir.path(), clock);
    RawClient client(server.port());
    client.write(registration("anna-1", "Анна Мария"));
    QCOMPARE(client.read()->status, 200);
    client.write(
        get("/api/player?nickname=+%D0%B0%D0%BD%D0%BD%D0%B0+%D0%BC%D0%B0%D1%80%D0%B8%D1%8F+"));
    const Response response = *client.read();
    QCOMPARE(response.status, 200);
    const Json player = Json::parse(response.body.toStdString())["player"];
    QCOMPARE(QString::fromStdString(player["name"].get<std::string>()), u"Анна Мария"_qs);
}

void TestServerHttp::pipelinedRequestsAreAnsweredInOrder() {
    QTemporaryDir dir;
    SharedClock clock;
    ServerThread server(dir.path(), clock);
    RawClient client(server.port());
    client.write(registration("pipe-1", "Pipe") + get("/api/player?nickname=pipe") +
                 get("/api/nothing"));
    QCOMPARE(client.read()->status, 200);
    QVERIFY(client.read()->body.contains("\"name\":\"Pipe\""));
    QCOMPARE(client.read()->status, 404);
}

void TestServerHttp::playerRateLimit() {
    QTemporaryDir dir;
    SharedClock clock;
    RateLimits rates;
    rates.playerPerSecond = 2;
    rates.playerBurst = 3;
    ServerThread server(dir.path(), clock, rates);
    RawClient client(server.port());
    for (int i = 0; i < 3; ++i) {
        client.write(registration("busy-1", "Busy"));
        QCOMPARE(client.read()->status, 200);
    }
    client.write(get("/api/events?playerId=busy-1&after=0"));
    const Response refused = *client.read();
    QCOMPARE(refused.status, 429);
    QVERIFY(refused.head.contains("Retry-After: 1"));
    QCOMPARE(refused.error(), u"Слишком много запросов. Подождите немного."_qs);
    // Another player from the same address is not held back.
    client.write(registration("calm-1", "Calm"));
    QCOMPARE(client.read()->status, 200);
    clock.advance(500);
    client.write(get("/api/events?playerId=busy-1&after=0"));
    QCOMPARE(client.read()->status, 200);
}

void TestServerHttp::addressRateLimit() {
    QTemporaryDir dir;
    SharedClock clock;
    RateLimits rates;
    rates.addressPerSecond = 5;
    rates.addressBurst = 5;
    ServerThread server(dir.path(), clock, rates);
    RawClient client(server.port());
    for (int i = 0; i < 5; ++i) {
        client.write(get("/api/player?nickname=x" + QByteArray::number(i)));
        QCOMPARE(client.read()->status, 200);
    }
    client.write(get("/api/player?nickname=again"));
    QCOMPARE(client.read()->status, 429);
    clock.advance(1000);
    for (int i = 0; i < 5; ++i) {
        client.write(get("/api/player?nickname=y" + QByteArray::number(i)));
        QCOMPARE(client.read()->status, 200);
    }
}

void TestServerHttp::idleConnectionIsClosed() {
    QTemporaryDir dir;
    SharedClock clock;
    HttpLimits limits;
    limits.idleTimeout = std::chrono::milliseconds(100);
    ServerThread server(dir.path(), clock, {}, limits);
    RawClient silent(server.port());
    QVERIFY(silent.closedByServer());
    // A connection that sends only half a request head is closed as well.
    RawClient slow(server.port());
    slow.write("GET /api/player?nick");
    QVERIFY(slow.closedByServer());
}

void TestServerHttp::logShowsPathButNeverQuery() {
    QTemporaryDir dir;
    SharedClock clock;
    ServerThread server(dir.path(), clock);
    RawClient client(server.port());
    client.write(registration("secret-id-1", "Logged"));
    client.read();
    client.write(get("/api/events?playerId=secret-id-1&after=0"));
    client.read();
    client.write(get("/api/game/events?gameId=g_1&playerId=secret-id-1&after=0"));
    client.read();

    QTRY_COMPARE(server.log().size(), std::size_t{3});
    const std::vector<std::string> log = server.log();
    QVERIFY(QString::fromStdString(log[0]).contains(
        QRegularExpression(QStringLiteral("^POST /api/register 200 [0-9]+\\.[0-9]ms$"))));
    QVERIFY(QString::fromStdString(log[1]).startsWith(u"GET /api/events 200 "_qs));
    QVERIFY(QString::fromStdString(log[2]).startsWith(u"GET /api/game/events 404 "_qs));
    for (const std::string& line : log)
        QVERIFY2(line.find("secret") == std::string::npos && line.find('?') == std::string::npos,
                 line.c_str());
}

QTEST_GUILESS_MAIN(TestServerHttp)
#include "test_server_http.moc"
