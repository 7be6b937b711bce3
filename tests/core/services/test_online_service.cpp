#include "app/core/services/online_service.h"
#include "platform/base/errors.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"
#include "support/local_game_server.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <utility>
#include <vector>

using namespace tarvelin;
using test::LocalGameServer;
using namespace std::chrono_literals;

using ServiceCall = std::function<QCoro::Task<>(OnlineService&)>;
using SummaryCall = std::function<QCoro::Task<QString>(OnlineService&)>;
Q_DECLARE_METATYPE(ServiceCall)
Q_DECLARE_METATYPE(SummaryCall)
Q_DECLARE_METATYPE(LocalGameServer::Delivery)
Q_DECLARE_METATYPE(LocalGameServer::ScriptedReply)

namespace {

// Manual timers that also tell which delays were set and which of them still wait to fire.
class RecordingTimers final : public UiTimers {
public:
    std::unique_ptr<ScheduledCall> schedule(std::chrono::milliseconds delay,
                                            std::function<void()> call) override {
        auto entry = std::make_shared<Entry>(Entry{delay, true});
        m_entries.push_back(entry);
        auto inner = m_manual.schedule(delay, [entry, call = std::move(call)] {
            entry->waiting = false;
            call();
        });
        return std::make_unique<Handle>(std::move(inner), entry);
    }

    bool waiting(std::chrono::milliseconds delay) const {
        return std::any_of(m_entries.begin(), m_entries.end(), [delay](const auto& entry) {
            return entry->waiting && entry->delay == delay;
        });
    }
    int scheduled(std::chrono::milliseconds delay) const {
        return static_cast<int>(
            std::count_if(m_entries.begin(), m_entries.end(),
                          [delay](const auto& e) { return e->delay == delay; }));
    }
    bool anyWaiting() const {
        return std::any_of(m_entries.begin(), m_entries.end(),
                           [](const auto& entry) { return entry->waiting; });
    }
    void advance(std::chrono::milliseconds by) { m_manual.advance(by); }

private:
    struct Entry {
        std::chrono::milliseconds delay;
        bool waiting;
    };
    class Handle final : public ScheduledCall {
    public:
        Handle(std::unique_ptr<ScheduledCall> inner, std::shared_ptr<Entry> entry)
            : m_inner(std::move(inner))
            , m_entry(std::move(entry)) {}
        ~Handle() override { m_entry->waiting = false; }

    private:
        std::unique_ptr<ScheduledCall> m_inner;
        std::shared_ptr<Entry> m_entry;
    };

    ManualUiTimers m_manual;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// A call started without waiting for it: the test drives time and looks at the outcome.
struct Outcome {
    bool done = false;
    std::exception_ptr error;
};

QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<Outcome> outcome) {
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

std::shared_ptr<Outcome> start(QCoro::Task<> task) {
    auto outcome = std::make_shared<Outcome>();
    track(std::move(task), outcome);
    return outcome;
}

// The message of a call's ServerError; empty when the call succeeded or failed otherwise.
QString serverErrorMessage(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const ServerError& e) {
        return QString::fromStdString(e.message());
    } catch (...) {
    }
    return {};
}

template <typename T> QCoro::Task<> discard(QCoro::Task<T> task) {
    co_await std::move(task);
}

// Results as short texts, so one table can hold every operation.
QCoro::Task<QString> summary(QCoro::Task<> task) {
    co_await std::move(task);
    co_return QStringLiteral("ok");
}

QCoro::Task<QString> summary(QCoro::Task<std::optional<OnlineUser>> task) {
    const std::optional<OnlineUser> user = co_await std::move(task);
    if (!user)
        co_return QStringLiteral("none");
    co_return user->id + QLatin1Char(' ') + user->name + QLatin1Char(' ') + user->displayRating();
}

QCoro::Task<QString> summary(QCoro::Task<QString> task) {
    co_return co_await std::move(task);
}

QCoro::Task<QString> summary(QCoro::Task<std::vector<OnlineLobbyEvent>> task) {
    const std::vector<OnlineLobbyEvent> events = co_await std::move(task);
    QStringList parts;
    for (const OnlineLobbyEvent& event : events) {
        parts << QString::number(event.seq) + QLatin1Char(' ') + event.type + QLatin1Char(' ') +
                     QString::fromStdString(json::dump(event.data));
    }
    co_return QLatin1Char('[') + parts.join(QStringLiteral(" | ")) + QLatin1Char(']');
}

QCoro::Task<QString> summary(QCoro::Task<std::vector<Json>> task) {
    const std::vector<Json> entries = co_await std::move(task);
    co_return QString::fromStdString(json::dump(Json(entries)));
}

const QString UnreachableText =
    QStringLiteral("Сервер Tarvelin недоступен. Проверьте адрес и запущен ли сервер.");
const QString TimedOutText = QStringLiteral("Сервер Tarvelin не ответил вовремя.");

PlayerProfile settledProfile() {
    return PlayerProfile(QStringLiteral("p-1"), QStringLiteral("Аня К"),
                         DateTime::fromMillisSinceEpoch(1'700'000'000'000), 1623, 100, 10);
}

PlayerProfile profile(const QString& id, const QString& name, int rating, int deviation,
                      int ratedGames) {
    return PlayerProfile(id, name, DateTime::fromMillisSinceEpoch(1'700'000'000'000), rating,
                         deviation, ratedGames);
}

// A profile registered under the given id, named after it.
PlayerProfile registered(const char* id) {
    return PlayerProfile(QString::fromLatin1(id), QString::fromLatin1(id),
                         DateTime::fromMillisSinceEpoch(1'700'000'000'000));
}

GameMode blitz() {
    return GameMode{QStringLiteral("blitz_3_2"), QStringLiteral("3 + 2"), 180, 2,
                    QStringLiteral("Блиц")};
}

OnlineUser friendUser() {
    return OnlineUser{QStringLiteral("u-2"), QStringLiteral("Боб"), 1710, false};
}

// One call of every operation, with fixed arguments.
std::vector<std::pair<const char*, ServiceCall>> everyCall() {
    return {
        {"register", [](OnlineService& s) { return s.registerPlayer(settledProfile()); }},
        {"findExact", [](OnlineService& s) { return discard(s.findExact(QStringLiteral("Боб"))); }},
        {"sendInvite",
         [](OnlineService& s) {
             return discard(s.sendInvite(settledProfile(), QStringLiteral("white"), blitz(), true,
                                         friendUser()));
         }},
        {"cancelInvite",
         [](OnlineService& s) {
             return s.cancelInvite(QStringLiteral("i-1"), QStringLiteral("p-1"));
         }},
        {"respondInvite",
         [](OnlineService& s) {
             return s.respondInvite(true, QStringLiteral("i-1"), QStringLiteral("p-1"));
         }},
        {"pollLobbyEvents",
         [](OnlineService& s) { return discard(s.pollLobbyEvents(0, QStringLiteral("p-1"))); }},
        {"pollGameMessages",
         [](OnlineService& s) {
             return discard(s.pollGameMessages(0, QStringLiteral("g-1"), QStringLiteral("p-1")));
         }},
        {"sendGameMessage",
         [](OnlineService& s) {
             return s.sendGameMessage(QStringLiteral("g-1"), Json::object(), QStringLiteral("p-1"));
         }},
    };
}

// Fills the queue of `server`'s unaccepted connections (it must have a backlog of 1 and accept
// nothing): the kernel then queues two connections and drops the next handshake, so a further
// connection attempt gets no answer and stays in the connecting stage.
bool fillAcceptQueue(QTcpServer& server, std::array<std::unique_ptr<QTcpSocket>, 2>& fillers) {
    for (auto& filler : fillers) {
        filler = std::make_unique<QTcpSocket>();
        filler->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!filler->waitForConnected(5000))
            return false;
    }
    return true;
}

// A listener whose queue of unaccepted connections is full.
class SilentListener {
public:
    bool start() {
        m_server.setListenBacklogSize(1);
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        m_server.pauseAccepting();
        return fillAcceptQueue(m_server, m_fillers);
    }
    QString address() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

private:
    QTcpServer m_server;
    std::array<std::unique_ptr<QTcpSocket>, 2> m_fillers;
};

// A server that takes the first `count` requests (bodiless GETs), then fills its queue of
// unaccepted connections and closes theirs unanswered: the client connects again to send each
// once more, and those attempts stay in the connecting stage. Once opened, it accepts again and
// answers every request with an empty object.
class ResendTrap {
public:
    bool start(int count) {
        m_count = count;
        m_server.setListenBacklogSize(1);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString address() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    bool filled() const { return m_filled; }
    int accepted() const { return m_accepted; }
    int received() const { return m_received; }
    // Connection attempts to this server that wait for the handshake's answer, as the
    // kernel's table of TCP sockets shows them (state 02, SYN_SENT).
    int connecting() const {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray port =
            QByteArray::number(m_server.serverPort(), 16).toUpper().rightJustified(4, '0');
        int count = 0;
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[2].endsWith(':' + port) && fields[3] == "02")
                ++count;
        }
        return count;
    }
    void open() {
        m_open = true;
        for (auto& filler : m_fillers)
            filler.reset();
        m_server.resumeAccepting();
    }

private:
    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_accepted;
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                *head += socket->readAll();
                if (head->contains("\r\n\r\n"))
                    received(*socket);
            });
        }
    }

    void received(QTcpSocket& socket) {
        QObject::disconnect(&socket, &QTcpSocket::readyRead, nullptr, nullptr);
        ++m_received;
        if (m_open) {
            socket.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
            socket.disconnectFromHost();
            return;
        }
        m_held.push_back(&socket);
        if (int(m_held.size()) < m_count)
            return;
        m_server.pauseAccepting();
        m_filled = fillAcceptQueue(m_server, m_fillers);
        for (QTcpSocket* held : std::exchange(m_held, {}))
            held->abort();
    }

    QTcpServer m_server;
    int m_count = 0;
    bool m_open = false;
    bool m_filled = false;
    int m_accepted = 0;
    int m_received = 0;
    std::vector<QTcpSocket*> m_held;
    std::array<std::unique_ptr<QTcpSocket>, 2> m_fillers;
};

long peakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

class TestOnlineService : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalGameServer> m_server;
    std::shared_ptr<RecordingTimers> m_timers;

    std::unique_ptr<OnlineService> service(const QString& serverUrl) {
        return std::make_unique<OnlineService>(serverUrl, m_timers);
    }
    std::unique_ptr<OnlineService> service() { return service(m_server->address()); }

    // A port where nothing listens.
    static QString closedAddress() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

private Q_SLOTS:
    void init() {
        m_server = std::make_unique<LocalGameServer>();
        QVERIFY(m_server->start());
        m_timers = std::make_shared<RecordingTimers>();
    }

    void cleanup() {
        m_server.reset();
        m_timers.reset();
    }

    void baseAddress_data() {
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<bool>("configured");
        QTest::newRow("spaces and three slashes") << "  http://192.168.1.10:8787///  "
                                                  << "http://192.168.1.10:8787" << true;
        QTest::newRow("two slashes") << "http://192.168.1.10:8787//"
                                     << "http://192.168.1.10:8787" << true;
        QTest::newRow("tabs and newline") << "\thttp://192.168.1.10:8787/\n"
                                          << "http://192.168.1.10:8787" << true;
        QTest::newRow("path prefix kept") << "http://192.168.1.10:8787/chess/"
                                          << "http://192.168.1.10:8787/chess" << true;
        QTest::newRow("https") << "https://chess.example.org"
                               << "https://chess.example.org" << true;
        QTest::newRow("scheme in capitals") << "HTTP://192.168.1.10:8787"
                                            << "HTTP://192.168.1.10:8787" << false;
        QTest::newRow("mixed-case scheme") << "Https://chess.example.org"
                                           << "Https://chess.example.org" << false;
        QTest::newRow("https alone") << "https://"
                                     << "https:" << false;
        QTest::newRow("empty") << ""
                               << "" << false;
        QTest::newRow("only spaces and slashes") << "  // "
                                                 << "" << false;
        QTest::newRow("no scheme") << "192.168.1.10:8787"
                                   << "192.168.1.10:8787" << false;
        QTest::newRow("other scheme") << "ftp://192.168.1.10"
                                      << "ftp://192.168.1.10" << false;
    }

    void baseAddress() {
        QFETCH(QString, serverUrl);
        QFETCH(QString, baseUrl);
        QFETCH(bool, configured);
        const OnlineService service(serverUrl, m_timers);
        QCOMPARE(service.baseUrl(), baseUrl);
        QCOMPARE(service.isConfigured(), configured);
    }

    void unconfiguredAddressSendsNothing_data() {
        QTest::addColumn<QString>("serverUrl");
        // %1 is the local server's port: a request that left the app would reach it.
        QTest::newRow("scheme in capitals") << "HTTP://127.0.0.1:%1";
        QTest::newRow("no scheme") << "127.0.0.1:%1";
        QTest::newRow("https alone") << "https://";
        QTest::newRow("empty") << "";
    }

    void unconfiguredAddressSendsNothing() {
        QFETCH(QString, serverUrl);
        auto online = service(
            serverUrl.contains(QLatin1String("%1")) ? serverUrl.arg(m_server->port()) : serverUrl);
        for (const auto& [name, call] : everyCall()) {
            try {
                test::await(call(*online));
                QFAIL(qPrintable(QStringLiteral("%1 did not fail").arg(QLatin1String(name))));
            } catch (const NotConfiguredError& error) {
                QCOMPARE(QString::fromStdString(error.message()),
                         QStringLiteral("Адрес сервера не настроен"));
                QCOMPARE(QString::fromStdString(error.describe()),
                         QStringLiteral("Not configured: Адрес сервера не настроен"));
            }
        }
        test::await(online->leaveGame(QStringLiteral("g-1"), QStringLiteral("p-1")));
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requests().size(), std::size_t(0));
    }

    void requestShape_data() {
        QTest::addColumn<QString>("serverUrl"); // %1 is the local server's address
        QTest::addColumn<ServiceCall>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("register, settled profile")
            << "  %1///  "
            << ServiceCall([](OnlineService& s) { return s.registerPlayer(settledProfile()); })
            << QByteArray("POST") << "/api/register" << QByteArray()
            << QByteArray(
                   R"({"playerId":"p-1","nickname":"Аня К","rating":1623,"provisional":false})");
        QTest::newRow("register, nine rated games")
            << "%1" << ServiceCall([](OnlineService& s) {
                   return s.registerPlayer(profile("p-1", "Ann", 1500, 100, 9));
               })
            << QByteArray("POST") << "/api/register" << QByteArray()
            << QByteArray(
                   R"({"playerId":"p-1","nickname":"Ann","rating":1500,"provisional":true})");
        QTest::newRow("register, deviation above 110")
            << "%1" << ServiceCall([](OnlineService& s) {
                   return s.registerPlayer(profile("p-1", "Ann", 1480, 111, 40));
               })
            << QByteArray("POST") << "/api/register" << QByteArray()
            << QByteArray(
                   R"({"playerId":"p-1","nickname":"Ann","rating":1480,"provisional":true})");
        QTest::newRow("findExact, inner spaces kept, outer removed")
            << "%1" << ServiceCall([](OnlineService& s) {
                   return discard(s.findExact(QStringLiteral("  Ann  Lee \t")));
               })
            << QByteArray("GET") << "/api/player" << QByteArray("nickname=Ann++Lee")
            << QByteArray();
        QTest::newRow("findExact, UTF-8 and delimiters encoded")
            << "%1" << ServiceCall([](OnlineService& s) {
                   return discard(s.findExact(QStringLiteral("Иван+1&x=y")));
               })
            << QByteArray("GET") << "/api/player"
            << QByteArray("nickname=%D0%98%D0%B2%D0%B0%D0%BD%2B1%26x%3Dy") << QByteArray();
        QTest::newRow("sendInvite")
            << "%1" << ServiceCall([](OnlineService& s) {
                   return discard(s.sendInvite(settledProfile(), QStringLiteral("black"), blitz(),
                                               true, friendUser()));
               })
            << QByteArray("POST") << "/api/invite" << QByteArray()
            << QByteArray(
                   R"({"fromId":"p-1","toId":"u-2","mode":{"id":"blitz_3_2","title":"3 + 2",)"
                   R"("initialSeconds":180,"incrementSeconds":2,"subtitle":"Блиц"},)"
                   R"("inviterSide":"black","rated":true})");
        QTest::newRow("cancelInvite") << "%1" << ServiceCall([](OnlineService& s) {
            return s.cancelInvite(QStringLiteral("i-1"), QStringLiteral("p-1"));
        }) << QByteArray("POST") << "/api/invite/cancel"
                                      << QByteArray()
                                      << QByteArray(R"({"inviteId":"i-1","playerId":"p-1"})");
        QTest::newRow("respondInvite, accept")
            << "%1" << ServiceCall([](OnlineService& s) {
                   return s.respondInvite(true, QStringLiteral("i-1"), QStringLiteral("p-1"));
               })
            << QByteArray("POST") << "/api/invite/respond" << QByteArray()
            << QByteArray(R"({"inviteId":"i-1","playerId":"p-1","accept":true})");
        QTest::newRow("respondInvite, decline")
            << "%1" << ServiceCall([](OnlineService& s) {
                   return s.respondInvite(false, QStringLiteral("i-1"), QStringLiteral("p-1"));
               })
            << QByteArray("POST") << "/api/invite/respond" << QByteArray()
            << QByteArray(R"({"inviteId":"i-1","playerId":"p-1","accept":false})");
        QTest::newRow("pollLobbyEvents, first poll") << "%1" << ServiceCall([](OnlineService& s) {
            return discard(s.pollLobbyEvents(0, QStringLiteral("p-1")));
        }) << QByteArray("GET") << "/api/events" << QByteArray("playerId=p-1&after=0")
                                                     << QByteArray();
        QTest::newRow("pollLobbyEvents, path prefix")
            << " %1/chess// " << ServiceCall([](OnlineService& s) {
                   return discard(s.pollLobbyEvents(0, QStringLiteral("p-1")));
               })
            << QByteArray("GET") << "/chess/api/events" << QByteArray("playerId=p-1&after=0")
            << QByteArray();
        QTest::newRow("pollGameMessages") << "%1" << ServiceCall([](OnlineService& s) {
            return discard(
                s.pollGameMessages(9'000'000'000, QStringLiteral("g 1"), QStringLiteral("p-1")));
        }) << QByteArray("GET") << "/api/game/events"
                                          << QByteArray("gameId=g+1&playerId=p-1&after=9000000000")
                                          << QByteArray();
        QTest::newRow("sendGameMessage")
            << "%1" << ServiceCall([](OnlineService& s) {
                   Json payload = Json::object();
                   payload["type"] = "move";
                   payload["from"] = 52;
                   payload["to"] = 36;
                   return s.sendGameMessage(QStringLiteral("g-1"), payload, QStringLiteral("p-1"));
               })
            << QByteArray("POST") << "/api/game/send" << QByteArray()
            << QByteArray(
                   R"({"gameId":"g-1","playerId":"p-1","payload":{"type":"move","from":52,"to":36}})");
        QTest::newRow("leaveGame") << "%1" << ServiceCall([](OnlineService& s) {
            return s.leaveGame(QStringLiteral("g-1"), QStringLiteral("p-1"));
        }) << QByteArray("POST") << "/api/game/leave"
                                   << QByteArray()
                                   << QByteArray(R"({"gameId":"g-1","playerId":"p-1"})");
    }

    void requestShape() {
        QFETCH(QString, serverUrl);
        QFETCH(ServiceCall, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, body);
        m_server->script(path, {200, R"({"inviteId":"i-1"})"});
        auto online = service(serverUrl.arg(m_server->address()));

        test::await(call(*online));

        QCOMPARE(m_server->requests().size(), std::size_t(1));
        const LocalGameServer::ReceivedRequest& request = m_server->requests().front();
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, path);
        QCOMPARE(request.rawQuery, query);
        QCOMPARE(request.body, body);
        QCOMPARE(request.headers.value("content-type"),
                 QByteArray("application/json; charset=utf-8"));
        QCOMPARE(request.headers.value("accept"), QByteArray("application/json"));
    }

    void replyDecoding_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<SummaryCall>("call");
        QTest::addColumn<QString>("expected");

        const SummaryCall registerPlayer = [](OnlineService& s) {
            return summary(s.registerPlayer(settledProfile()));
        };
        const SummaryCall findExact = [](OnlineService& s) {
            return summary(s.findExact(QStringLiteral("Боб")));
        };
        const SummaryCall sendInvite = [](OnlineService& s) {
            return summary(s.sendInvite(settledProfile(), QStringLiteral("white"), blitz(), false,
                                        friendUser()));
        };
        const SummaryCall lobbyPoll = [](OnlineService& s) {
            return summary(s.pollLobbyEvents(0, QStringLiteral("p-1")));
        };
        const SummaryCall gamePoll = [](OnlineService& s) {
            return summary(s.pollGameMessages(0, QStringLiteral("g-1"), QStringLiteral("p-1")));
        };
        const QString reg = QStringLiteral("/api/register");
        const QString player = QStringLiteral("/api/player");
        const QString invite = QStringLiteral("/api/invite");
        const QString events = QStringLiteral("/api/events");
        const QString game = QStringLiteral("/api/game/events");

        // An empty 2xx body is an empty object.
        QTest::newRow("register, empty") << reg << 200 << QByteArray() << registerPlayer << "ok";
        QTest::newRow("register, 204") << reg << 204 << QByteArray() << registerPlayer << "ok";
        QTest::newRow("findExact, empty") << player << 200 << QByteArray() << findExact << "none";
        QTest::newRow("lobby poll, empty") << events << 200 << QByteArray() << lobbyPoll << "[]";
        QTest::newRow("game poll, empty") << game << 200 << QByteArray() << gamePoll << "[]";
        QTest::newRow("sendInvite, empty")
            << invite << 200 << QByteArray() << sendInvite << "FormatError";
        // A reply that is not an object is wrapped as {"value": ...}.
        QTest::newRow("register, list")
            << reg << 200 << QByteArray("[1,2]") << registerPlayer << "ok";
        QTest::newRow("findExact, list")
            << player << 200 << QByteArray("[1]") << findExact << "none";
        QTest::newRow("lobby poll, list")
            << events << 200 << QByteArray(R"([{"seq":1,"type":"invite"}])") << lobbyPoll << "[]";
        QTest::newRow("game poll, list")
            << game << 200 << QByteArray(R"([{"seq":1,"payload":{}}])") << gamePoll << "[]";
        QTest::newRow("sendInvite, text")
            << invite << 200 << QByteArray(R"("i-1")") << sendInvite << "FormatError";
        // Players.
        QTest::newRow("player null")
            << player << 200 << QByteArray(R"({"player":null})") << findExact << "none";
        QTest::newRow("player defaults")
            << player << 200 << QByteArray(R"({"player":{"id":"u-2","name":"Боб"}})") << findExact
            << "u-2 Боб 1500?";
        QTest::newRow("player settled")
            << player << 200
            << QByteArray(
                   R"({"player":{"id":"u-2","name":"Боб","rating":1623,"provisional":false}})")
            << findExact << "u-2 Боб 1623";
        QTest::newRow("player provisional, rating given")
            << player << 200
            << QByteArray(
                   R"({"player":{"id":"u-2","name":"Боб","rating":1623,"provisional":true}})")
            << findExact << "u-2 Боб 1623?";
        QTest::newRow("player without id")
            << player << 200 << QByteArray(R"({"player":{"name":"Боб"}})") << findExact
            << "FormatError";
        QTest::newRow("player with numeric id")
            << player << 200 << QByteArray(R"({"player":{"id":7,"name":"Боб"}})") << findExact
            << "FormatError";
        QTest::newRow("player without name")
            << player << 200 << QByteArray(R"({"player":{"id":"u-2"}})") << findExact
            << "FormatError";
        QTest::newRow("player rating not an integer")
            << player << 200
            << QByteArray(R"({"player":{"id":"u-2","name":"Боб","rating":1623.5}})") << findExact
            << "FormatError";
        QTest::newRow("player provisional as text")
            << player << 200
            << QByteArray(R"({"player":{"id":"u-2","name":"Боб","provisional":"yes"}})")
            << findExact << "FormatError";
        QTest::newRow("player as text")
            << player << 200 << QByteArray(R"({"player":"Боб"})") << findExact << "FormatError";
        // Invitations.
        QTest::newRow("inviteId") << invite << 200 << QByteArray(R"({"inviteId":"i-9"})")
                                  << sendInvite << "i-9";
        QTest::newRow("inviteId a number")
            << invite << 200 << QByteArray(R"({"inviteId":9})") << sendInvite << "FormatError";
        // Lobby entries.
        QTest::newRow("lobby events null")
            << events << 200 << QByteArray(R"({"events":null})") << lobbyPoll << "[]";
        QTest::newRow("lobby entries in order")
            << events << 200
            << QByteArray(R"({"events":[{"seq":3,"type":"invite","data":{"inviteId":"i-1"}},)"
                          R"({"seq":2,"type":"invite_declined","data":{}}]})")
            << lobbyPoll << R"([3 invite {"inviteId":"i-1"} | 2 invite_declined {}])";
        QTest::newRow("lobby entry defaults")
            << events << 200 << QByteArray(R"({"events":[{}]})") << lobbyPoll << "[0 unknown {}]";
        QTest::newRow("lobby entry data a list")
            << events << 200 << QByteArray(R"({"events":[{"seq":4,"type":"x","data":[1]}]})")
            << lobbyPoll << "[4 x {}]";
        QTest::newRow("lobby entry data a text")
            << events << 200 << QByteArray(R"({"events":[{"seq":4,"type":"x","data":"y"}]})")
            << lobbyPoll << "[4 x {}]";
        QTest::newRow("lobby entry not an object")
            << events << 200 << QByteArray(R"({"events":[{"seq":1,"type":"invite"},5]})")
            << lobbyPoll << "FormatError";
        QTest::newRow("lobby events an object")
            << events << 200 << QByteArray(R"({"events":{"seq":1}})") << lobbyPoll << "FormatError";
        QTest::newRow("lobby seq as text")
            << events << 200 << QByteArray(R"({"events":[{"seq":"1","type":"invite"}]})")
            << lobbyPoll << "FormatError";
        QTest::newRow("lobby type a number")
            << events << 200 << QByteArray(R"({"events":[{"seq":1,"type":7}]})") << lobbyPoll
            << "FormatError";
        // Game entries are handed over as they are.
        QTest::newRow("game events null")
            << game << 200 << QByteArray(R"({"events":null})") << gamePoll << "[]";
        QTest::newRow("game entries in order")
            << game << 200
            << QByteArray(R"({"events":[{"seq":5,"payload":{"type":"chat"}},{"seq":6}]})")
            << gamePoll << R"([{"seq":5,"payload":{"type":"chat"}},{"seq":6}])";
        QTest::newRow("game entry not an object")
            << game << 200 << QByteArray(R"({"events":[{"seq":5},"x"]})") << gamePoll
            << "FormatError";
        // Error replies: decoding comes before the status.
        QTest::newRow("500, empty")
            << reg << 500 << QByteArray() << registerPlayer << "ServerError: Ошибка сервера 500";
        QTest::newRow("502, HTML")
            << reg << 502 << QByteArray("<html><body>Bad Gateway</body></html>") << registerPlayer
            << "FormatError";
        QTest::newRow("404, error text")
            << player << 404 << QByteArray(R"({"error":"Игрок не найден"})") << findExact
            << "ServerError: Игрок не найден";
        QTest::newRow("400, error null") << events << 400 << QByteArray(R"({"error":null})")
                                         << lobbyPoll << "ServerError: Ошибка сервера 400";
        QTest::newRow("409, error a number")
            << invite << 409 << QByteArray(R"({"error":5})") << sendInvite << "FormatError";
        QTest::newRow("500, list") << reg << 500 << QByteArray("[]") << registerPlayer
                                   << "ServerError: Ошибка сервера 500";
        QTest::newRow("302 without location")
            << reg << 302 << QByteArray() << registerPlayer << "ServerError: Ошибка сервера 302";
        QTest::newRow("malformed UTF-8")
            << reg << 200 << QByteArray("{\"a\":\"\xC3\"}") << registerPlayer << "FormatError";
        QTest::newRow("malformed UTF-8, error status")
            << reg << 500 << QByteArray("{\"error\":\"\xFF\"}") << registerPlayer << "FormatError";
        QTest::newRow("white space only")
            << reg << 200 << QByteArray("  ") << registerPlayer << "FormatError";
    }

    void replyDecoding() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(SummaryCall, call);
        QFETCH(QString, expected);
        m_server->script(path, {status, body});
        auto online = service();

        QString outcome;
        try {
            outcome = test::await(call(*online));
        } catch (const ServerError& error) {
            outcome = QStringLiteral("ServerError: ") + QString::fromStdString(error.message());
        } catch (const FormatError&) {
            outcome = QStringLiteral("FormatError");
        }
        QCOMPARE(outcome, expected);
    }

    // The text form carries the message and the full request address behind the first ": ".
    void serverErrorTextForm() {
        m_server->script(QStringLiteral("/api/player"), {500, {}});
        auto online = service(m_server->address() + QStringLiteral("/"));
        try {
            test::await(online->findExact(QStringLiteral(" Ann Lee ")));
            QFAIL("no error");
        } catch (const ServerError& error) {
            const QString address =
                m_server->address() + QStringLiteral("/api/player?nickname=Ann+Lee");
            QCOMPARE(QString::fromStdString(error.url()), address);
            const QString text = QString::fromStdString(error.describe());
            QCOMPARE(text.mid(text.indexOf(QLatin1String(": ")) + 2),
                     QStringLiteral("Ошибка сервера 500, uri = ") + address);
        }
    }

    void timeLimits_data() {
        QTest::addColumn<QString>("method");     // POST: register; GET: a lobby poll
        QTest::addColumn<bool>("silentServer");  // one whose connections never complete
        QTest::addColumn<int>("headStartMs");    // time that passes before the event loop runs
        QTest::addColumn<int>("stageLimitMs");   // a limit that shows the stage has been reached
        QTest::addColumn<int>("stageSchedules"); // how often that limit has been set by then
        QTest::addColumn<int>("firesAtMs");      // from the call
        QTest::addColumn<QString>("message");
        for (const char* method : {"POST", "GET"}) {
            const auto row = [method](const char* name) -> QTestData& {
                QTestData& data = QTest::addRow("%s, %s", method, name);
                data << QString::fromLatin1(method);
                return data;
            };
            row("before connecting (name lookup)")
                << false << 0 << 0 << 0 << 6000 << UnreachableText;
            row("connecting") << true << 0 << 6000 << 2 << 6000 << UnreachableText;
            row("open, connecting started late")
                << true << 2000 << 6000 << 2 << 7000 << TimedOutText;
            row("reply head") << false << 0 << 8000 << 1 << 8000 << TimedOutText;
            // The redirect row: a 302 to a host that never answers is an error status at once,
            // before any limit.
            row("redirect to a silent host")
                << true << 0 << 0 << 0 << 0 << QStringLiteral("Ошибка сервера 302");
        }
    }

    void timeLimits() {
        QFETCH(QString, method);
        QFETCH(bool, silentServer);
        QFETCH(int, headStartMs);
        QFETCH(int, stageLimitMs);
        QFETCH(int, stageSchedules);
        QFETCH(int, firesAtMs);
        QFETCH(QString, message);
        const bool post = method == QLatin1String("POST");
        const QString path = post ? QStringLiteral("/api/register") : QStringLiteral("/api/events");
        const bool redirect = firesAtMs == 0;
        SilentListener silent;
        QString address = m_server->address();
        if (silentServer) {
            QVERIFY(silent.start());
            if (redirect) {
                m_server->script(
                    path, {302,
                           {},
                           LocalGameServer::Delivery::answer,
                           "Location: " + silent.address().toLatin1() + path.toLatin1() + "\r\n"});
            } else {
                address = silent.address();
            }
        }
        if (!redirect)
            m_server->script(path, {200, {}, LocalGameServer::Delivery::hold});
        auto online = service(address);

        auto outcome = start(post ? online->registerPlayer(settledProfile())
                                  : discard(online->pollLobbyEvents(0, QStringLiteral("p-1"))));
        if (!redirect) {
            m_timers->advance(std::chrono::milliseconds(headStartMs));
            const std::chrono::milliseconds stageLimit(stageLimitMs);
            if (stageSchedules > 0) {
                QTRY_VERIFY(m_timers->scheduled(stageLimit) == stageSchedules &&
                            m_timers->waiting(stageLimit));
            }

            m_timers->advance(std::chrono::milliseconds(firesAtMs - headStartMs - 1));
            // The stage before the event loop runs lasts only as long as the loop does not run.
            if (stageSchedules > 0)
                QCoreApplication::processEvents();
            QVERIFY(!outcome->done);

            m_timers->advance(1ms);
        }
        QTRY_VERIFY(outcome->done);
        QVERIFY(outcome->error);
        try {
            std::rethrow_exception(outcome->error);
        } catch (const ServerError& error) {
            QCOMPARE(QString::fromStdString(error.message()), message);
            QCOMPARE(QString::fromStdString(error.url()),
                     address + path + (post ? QString() : QStringLiteral("?playerId=p-1&after=0")));
        }
        QVERIFY(!m_timers->anyWaiting());
        if (redirect)
            QCOMPARE(m_server->requests().size(), std::size_t(1));
    }

    // A POST redirected elsewhere on the same server is not sent again (as a GET or at all).
    void redirectIsNotFollowed_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("301") << 301;
        QTest::newRow("302") << 302;
        QTest::newRow("303") << 303;
        QTest::newRow("307") << 307;
        QTest::newRow("308") << 308;
    }

    void redirectIsNotFollowed() {
        QFETCH(int, status);
        m_server->script(QStringLiteral("/api/register"),
                         {status, R"({"error":"Переехали"})", LocalGameServer::Delivery::answer,
                          "Location: " + m_server->address().toLatin1() + "/elsewhere\r\n"});
        auto online = service();
        try {
            test::await(online->registerPlayer(settledProfile()));
            QFAIL("no error");
        } catch (const ServerError& error) {
            QCOMPARE(QString::fromStdString(error.message()), QStringLiteral("Переехали"));
        }
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requests().size(), std::size_t(1));
        QVERIFY(m_server->requestsTo(QStringLiteral("/elsewhere")).empty());
    }

    // A body that stops coming fails once it has been silent for as long as the reply-head
    // limit; every arrival of bytes starts that time again.
    void bodyThatStopsFails_data() {
        QTest::addColumn<QString>("method");
        QTest::newRow("POST") << "POST";
        QTest::newRow("GET") << "GET";
    }

    void bodyThatStopsFails() {
        QFETCH(QString, method);
        const bool post = method == QLatin1String("POST");
        const QString path = post ? QStringLiteral("/api/register") : QStringLiteral("/api/events");
        m_server->script(path, {200, R"({"events":[],"padding":"0123456789abcdef"})",
                                LocalGameServer::Delivery::stopBody});
        auto online = service();
        auto outcome = start(post ? online->registerPlayer(settledProfile())
                                  : discard(online->pollLobbyEvents(0, QStringLiteral("p-1"))));
        // The head limit, then the body limit from the head on.
        QTRY_VERIFY(m_timers->scheduled(OnlineService::ReplyHeadLimit) >= 2);
        QTest::qWait(50);
        QVERIFY(m_timers->waiting(OnlineService::ReplyHeadLimit));
        m_timers->advance(OnlineService::ReplyHeadLimit - 1ms);
        QCoreApplication::processEvents();
        QVERIFY(!outcome->done);
        m_timers->advance(1ms);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(serverErrorMessage(outcome->error), TimedOutText);
        QVERIFY(!m_timers->anyWaiting());
    }

    // Replies of a broken or hostile server: each fails the call cleanly, with the kind of
    // error the client reports for it, without any time limit running out, and with memory
    // bounded.
    void hostileReplies_data() {
        QTest::addColumn<LocalGameServer::ScriptedReply>("reply");
        QTest::addColumn<QString>("expected"); // the error's class and the start of its message

        using Delivery = LocalGameServer::Delivery;
        const QByteArray gzip = "Content-Encoding: gzip\r\n";
        const QByteArray feed = R"({"events":[{"seq":1,"payload":{"type":"chat","text":"x"}}]})";
        const QByteArray packed = LocalGameServer::gzip(feed);
        QByteArray badCrc = packed;
        badCrc[badCrc.size() - 8] = char(badCrc[badCrc.size() - 8] ^ 0x55);

        QTest::newRow("nested 100k deep")
            << LocalGameServer::ScriptedReply{200,
                                              QByteArray(100'000, '[') + QByteArray(100'000, ']')}
            << "FormatError: malformed JSON: nested deeper than 64 levels";
        QTest::newRow("nested 100k deep inside an entry")
            << LocalGameServer::ScriptedReply{200, R"({"events":[{"seq":1,"payload":)" +
                                                       QByteArray(100'000, '{') + "}]}"}
            << "FormatError: malformed JSON: nested deeper than 64 levels";
        QTest::newRow("gzip with a bad CRC")
            << LocalGameServer::ScriptedReply{200, badCrc, Delivery::answer, gzip}
            << "ServerError: Decompression failed";
        QTest::newRow("gzip, not gzip at all")
            << LocalGameServer::ScriptedReply{200, "not gzip", Delivery::answer, gzip}
            << "ServerError: Decompression failed";
        QTest::newRow("compressed body cut in its header")
            << LocalGameServer::ScriptedReply{200, packed.left(6), Delivery::answer, gzip}
            << "ServerError: Сжатый ответ сервера Tarvelin пуст или оборван.";
        QTest::newRow("compressed body cut in its data")
            << LocalGameServer::ScriptedReply{200, packed.left(packed.size() - 20),
                                              Delivery::answer, gzip}
            << "FormatError: malformed JSON";
        QTest::newRow("compressed error reply with a bad CRC")
            << LocalGameServer::ScriptedReply{500, badCrc, Delivery::answer, gzip}
            << "ServerError: Decompression failed";
        QTest::newRow("302 to a silent host")
            << LocalGameServer::ScriptedReply{302,
                                              {},
                                              Delivery::answer,
                                              "Location: http://127.0.0.1:9/api/game/events\r\n"}
            << "ServerError: Ошибка сервера 302";
        QTest::newRow("body announced larger than the bound")
            << LocalGameServer::ScriptedReply{200,
                                              "[" + QByteArray(OnlineService::MaxReplyBytes, ' ') +
                                                  "]"}
            << "ServerError: Ответ сервера Tarvelin слишком велик.";
        QTest::newRow("body growing past the bound, no length")
            << LocalGameServer::ScriptedReply{200,
                                              "[" + QByteArray(OnlineService::MaxReplyBytes, ' ') +
                                                  "]",
                                              Delivery::untilClose}
            << "ServerError: Ответ сервера Tarvelin слишком велик.";
        QByteArray million = R"({"events":[)";
        million.reserve(12 * 1'000'000 + 16);
        for (int i = 1; i <= 1'000'000; ++i)
            million += "{\"seq\":" + QByteArray::number(i) + "},";
        million.back() = ']';
        million += "}";
        QTest::newRow("a million entries") << LocalGameServer::ScriptedReply{200, million}
                                           << "FormatError: malformed JSON: more than";
        QByteArray empties = R"({"events":[)" + QByteArray("{},").repeated(1'000'000);
        empties.back() = ']';
        empties += "}";
        QTest::newRow("a million empty entries") << LocalGameServer::ScriptedReply{200, empties}
                                                 << "FormatError: malformed JSON: more than";
        QTest::newRow("entries past the bound")
            << LocalGameServer::ScriptedReply{200, R"({"events":[)" +
                                                       QByteArray("{},").repeated(
                                                           OnlineService::MaxFeedEntries) +
                                                       "{}]}"}
            << "FormatError: events: 1025 entries";
        QTest::newRow("invalid UTF-8 in the body")
            << LocalGameServer::ScriptedReply{200, "{\"events\":\"\xC3\xFF\"}"}
            << "FormatError: malformed JSON";
    }

    void hostileReplies() {
        QFETCH(LocalGameServer::ScriptedReply, reply);
        QFETCH(QString, expected);
        const QString path = QStringLiteral("/api/game/events");
        m_server->script(path, reply);
        reply = {};
        auto online = service();

        const long rssBefore = peakResidentKiB();
        QString outcome;
        try {
            test::await(online->pollGameMessages(0, QStringLiteral("g-1"), QStringLiteral("p-1")));
            outcome = QStringLiteral("ok");
        } catch (const ServerError& error) {
            outcome = QStringLiteral("ServerError: ") + QString::fromStdString(error.message());
        } catch (const FormatError& error) {
            outcome = QStringLiteral("FormatError: ") + QString::fromStdString(error.message());
        }
        const QStringList alternatives = expected.split(QLatin1Char('|'));
        QVERIFY2(std::any_of(alternatives.begin(), alternatives.end(),
                             [&](const QString& start) { return outcome.startsWith(start); }),
                 qPrintable(outcome));
        // The shown text is valid UTF-8 (no raw bytes of the body).
        QVERIFY(QUtf8StringView(outcome.toUtf8()).isValidUtf8());
        QVERIFY(!outcome.contains(QChar::ReplacementCharacter));
        // No limit ran out: the timers were never advanced.
        QVERIFY(!m_timers->anyWaiting());
        // The peak grows by far less than the replies that took hundreds of MB before.
        const long grownMiB = (peakResidentKiB() - rssBefore) / 1024;
        QVERIFY2(grownMiB < 160, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(grownMiB)));
        qInfo().noquote() << outcome << "| peak grew by" << grownMiB << "MiB";
    }

    void cookiesAreNeitherKeptNorSent() {
        m_server->script(QStringLiteral("/api/player"),
                         {200, R"({"player":null})", LocalGameServer::Delivery::answer,
                          "Set-Cookie: session=abc; Path=/\r\nSet-Cookie: b=c\r\n"});
        auto online = service();

        test::await(online->findExact(QStringLiteral("Боб")));
        test::await(online->registerPlayer(settledProfile()));
        test::await(online->findExact(QStringLiteral("Боб")));

        QCOMPARE(m_server->requests().size(), std::size_t(3));
        for (const LocalGameServer::ReceivedRequest& request : m_server->requests())
            QVERIFY2(!request.headers.contains("cookie"), qPrintable(request.path));
    }

    void answeredRequestLeavesNoLimitBehind() {
        auto online = service();
        test::await(online->registerPlayer(settledProfile()));
        QVERIFY(!m_timers->anyWaiting());
        // The limits that were set are gone, so time passing later changes nothing.
        m_timers->advance(60s);
        test::await(online->registerPlayer(settledProfile()));
    }

    void connectionFailures_data() {
        QTest::addColumn<bool>("nothingListens");
        QTest::addColumn<LocalGameServer::Delivery>("delivery");
        QTest::addColumn<bool>("unreachable");
        QTest::newRow("connection refused") << true << LocalGameServer::Delivery::answer << true;
        QTest::newRow("closed before the reply")
            << false << LocalGameServer::Delivery::dropConnection << true;
        QTest::newRow("reply broken off in the body")
            << false << LocalGameServer::Delivery::cutBody << false;
    }

    void connectionFailures() {
        QFETCH(bool, nothingListens);
        QFETCH(LocalGameServer::Delivery, delivery);
        QFETCH(bool, unreachable);
        m_server->script(QStringLiteral("/api/register"),
                         {200, R"({"ok":true,"padding":"0123456789"})", delivery});
        const QString address = nothingListens ? closedAddress() : m_server->address();
        auto online = service(address);
        try {
            test::await(online->registerPlayer(settledProfile()));
            QFAIL("no error");
        } catch (const ServerError& error) {
            QCOMPARE(QString::fromStdString(error.url()),
                     address + QStringLiteral("/api/register"));
            const QString text = QString::fromStdString(error.message());
            if (unreachable) {
                QCOMPARE(text, UnreachableText);
            } else {
                // The HTTP layer's own text, passed on.
                QVERIFY(!text.isEmpty());
                QVERIFY(text != UnreachableText);
                QVERIFY(text != TimedOutText);
            }
        }
    }

    void refusedBeforeSending_data() {
        QTest::addColumn<QString>("serverUrl");
        QTest::addColumn<ServiceCall>("call");
        QTest::addColumn<QString>("error");
        QTest::newRow("inviter side not a side") << "%1" << ServiceCall([](OnlineService& s) {
            return discard(s.sendInvite(settledProfile(), QStringLiteral("random"), blitz(), true,
                                        friendUser()));
        }) << "InvalidArgumentError";
        QTest::newRow("game message not an object") << "%1" << ServiceCall([](OnlineService& s) {
            return s.sendGameMessage(QStringLiteral("g-1"), Json::array(), QStringLiteral("p-1"));
        }) << "InvalidArgumentError";
        QTest::newRow("address without host")
            << "http://:8787"
            << ServiceCall([](OnlineService& s) { return s.registerPlayer(settledProfile()); })
            << "FormatError";
        QTest::newRow("address with a space in the host")
            << "http://exa mple.org"
            << ServiceCall([](OnlineService& s) { return s.registerPlayer(settledProfile()); })
            << "FormatError";
    }

    void refusedBeforeSending() {
        QFETCH(QString, serverUrl);
        QFETCH(ServiceCall, call);
        QFETCH(QString, error);
        auto online =
            service(serverUrl.contains(QLatin1String("%1")) ? serverUrl.arg(m_server->address())
                                                            : serverUrl);
        QString caught;
        try {
            test::await(call(*online));
        } catch (const InvalidArgumentError&) {
            caught = QStringLiteral("InvalidArgumentError");
        } catch (const FormatError&) {
            caught = QStringLiteral("FormatError");
        }
        QCOMPARE(caught, error);
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requests().size(), std::size_t(0));
    }

    void leaveGameNeverFails_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("nothing listens") << "refused";
        QTest::newRow("500, empty") << "500";
        QTest::newRow("502, HTML") << "502";
        QTest::newRow("error text") << "404";
        QTest::newRow("no answer") << "hold";
        QTest::newRow("not configured") << "unconfigured";
    }

    void leaveGameNeverFails() {
        QFETCH(QString, failure);
        const QString path = QStringLiteral("/api/game/leave");
        QString address = m_server->address();
        if (failure == QLatin1String("refused"))
            address = closedAddress();
        else if (failure == QLatin1String("unconfigured"))
            address = QStringLiteral("HTTP://127.0.0.1:%1").arg(m_server->port());
        else if (failure == QLatin1String("500"))
            m_server->script(path, {500, {}});
        else if (failure == QLatin1String("502"))
            m_server->script(path, {502, "<html>Bad Gateway</html>"});
        else if (failure == QLatin1String("404"))
            m_server->script(path, {404, R"({"error":"Партия не найдена"})"});
        else
            m_server->script(path, {200, {}, LocalGameServer::Delivery::hold});
        auto online = service(address);

        auto outcome = start(online->leaveGame(QStringLiteral("g-1"), QStringLiteral("p-1")));
        if (failure == QLatin1String("hold")) {
            QTRY_VERIFY(m_timers->waiting(OnlineService::ReplyHeadLimit));
            m_timers->advance(OnlineService::ReplyHeadLimit);
        }
        QTRY_VERIFY(outcome->done);
        QVERIFY(!outcome->error);
    }

    void closeAbortsRequestsInFlight() {
        m_server->script(QStringLiteral("/api/events"), {200, {}, LocalGameServer::Delivery::hold});
        auto online = service();
        auto poll = start(discard(online->pollLobbyEvents(0, QStringLiteral("p-1"))));
        QTRY_COMPARE(m_server->requests().size(), std::size_t(1));

        online->close();
        QTRY_VERIFY(poll->done);
        QVERIFY(poll->error);
        QVERIFY_THROWS_EXCEPTION(StateError, std::rethrow_exception(poll->error));

        // Closing is final: later calls fail and send nothing.
        QVERIFY_THROWS_EXCEPTION(StateError, test::await(online->registerPlayer(settledProfile())));
        QCoreApplication::processEvents();
        QCOMPARE(m_server->requests().size(), std::size_t(1));
        test::await(online->leaveGame(QStringLiteral("g-1"), QStringLiteral("p-1")));
    }

    void destroyedServiceFailsRequestsInFlight() {
        m_server->script(QStringLiteral("/api/events"), {200, {}, LocalGameServer::Delivery::hold});
        auto online = service();
        auto poll = start(discard(online->pollLobbyEvents(0, QStringLiteral("p-1"))));
        QTRY_COMPARE(m_server->requests().size(), std::size_t(1));

        online.reset();
        QTRY_VERIFY(poll->done);
        QVERIFY_THROWS_EXCEPTION(StateError, std::rethrow_exception(poll->error));
    }

    void requestsRunSideBySide() {
        m_server->script(
            QStringLiteral("/api/events"),
            {200, R"({"events":[{"seq":1,"type":"invite"}]})", LocalGameServer::Delivery::hold});
        auto online = service();
        auto poll = start(discard(online->pollLobbyEvents(0, QStringLiteral("p-1"))));
        QTRY_COMPARE(m_server->requests().size(), std::size_t(1));

        // A search goes through while the poll waits.
        QVERIFY(!test::await(online->findExact(QStringLiteral("Боб"))));
        QVERIFY(!poll->done);

        m_server->releaseHeld();
        QTRY_VERIFY(poll->done);
        QVERIFY(!poll->error);
    }

    // Requests that time limits abort while Qt connects again to send them once more leave
    // later requests going out: Qt never again opens a connection it was opening when the
    // abort came, and it keeps six to a server.
    void requestsGoOutAfterAbortedResends() {
        constexpr int Connections = 6;
        ResendTrap trap;
        QVERIFY(trap.start(Connections));
        auto online = service(trap.address());
        std::vector<std::shared_ptr<Outcome>> trapped;
        // One after another: the backlog of one would drop handshakes that came at once.
        for (int n = 0; n < Connections; ++n) {
            trapped.push_back(start(discard(online->pollLobbyEvents(0, QStringLiteral("p-1")))));
            QTRY_COMPARE(trap.received(), n + 1);
        }
        QTRY_COMPARE(trap.connecting(), Connections);
        QVERIFY(trap.filled());

        m_timers->advance(OnlineService::ReplyHeadLimit);
        for (const auto& outcome : trapped) {
            QTRY_VERIFY(outcome->done);
            QCOMPARE(serverErrorMessage(outcome->error), TimedOutText);
        }

        trap.open();
        // The queue's two fillers are taken first, so the next handshake is answered at once.
        QTRY_COMPARE(trap.accepted(), Connections + 2);
        auto later = start(discard(online->pollLobbyEvents(0, QStringLiteral("p-1"))));
        QTRY_VERIFY(later->done);
        QVERIFY(!later->error);
    }

    void serverRefusals_data() {
        QTest::addColumn<ServiceCall>("call");
        QTest::addColumn<QString>("message");
        QTest::newRow("invite a player nobody registered") << ServiceCall([](OnlineService& s) {
            const OnlineUser ghost{QStringLiteral("ghost-id"), QStringLiteral("Призрак")};
            return discard(s.sendInvite(registered("alice-id"), QStringLiteral("white"), blitz(),
                                        true, ghost));
        }) << "Игрок не найден";
        QTest::newRow("invite oneself") << ServiceCall([](OnlineService& s) {
            const OnlineUser self{QStringLiteral("alice-id"), QStringLiteral("alice-id")};
            return discard(
                s.sendInvite(registered("alice-id"), QStringLiteral("white"), blitz(), true, self));
        }) << "Нельзя пригласить самого себя";
        QTest::newRow("answer an unknown invitation") << ServiceCall([](OnlineService& s) {
            return s.respondInvite(true, QStringLiteral("invite-99"), QStringLiteral("bob-id"));
        }) << "Приглашение не найдено";
        QTest::newRow("cancel an unknown invitation") << ServiceCall([](OnlineService& s) {
            return s.cancelInvite(QStringLiteral("invite-99"), QStringLiteral("alice-id"));
        }) << "Приглашение не найдено";
        QTest::newRow("lobby feed of an unknown player") << ServiceCall([](OnlineService& s) {
            return discard(s.pollLobbyEvents(0, QStringLiteral("ghost-id")));
        }) << "Игрок не найден";
        QTest::newRow("feed of an unknown game") << ServiceCall([](OnlineService& s) {
            return discard(
                s.pollGameMessages(0, QStringLiteral("game-99"), QStringLiteral("alice-id")));
        }) << "Партия не найдена";
        QTest::newRow("message to an unknown game") << ServiceCall([](OnlineService& s) {
            return s.sendGameMessage(QStringLiteral("game-99"), Json::object(),
                                     QStringLiteral("alice-id"));
        }) << "Партия не найдена";
    }

    void serverRefusals() {
        QFETCH(ServiceCall, call);
        QFETCH(QString, message);
        auto online = service();
        test::await(online->registerPlayer(registered("alice-id")));
        test::await(online->registerPlayer(registered("bob-id")));
        try {
            test::await(call(*online));
            QFAIL("no error");
        } catch (const ServerError& error) {
            QCOMPARE(QString::fromStdString(error.message()), message);
        }
    }

    // The server answers malformed requests with a 4xx status and a JSON "error".
    void serverRefusesMalformedRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const auto post = [](const QByteArray& path, const QByteArray& body) {
            return "POST " + path +
                   " HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\n\r\n" + body;
        };
        QTest::newRow("body not JSON") << post("/api/register", "abc") << 400;
        QTest::newRow("body a list") << post("/api/register", "[]") << 400;
        QTest::newRow("body malformed UTF-8")
            << post("/api/register", "{\"playerId\":\"\xC3\"}") << 400;
        QTest::newRow("nickname missing")
            << post("/api/register", R"({"playerId":"a","rating":1500,"provisional":true})") << 400;
        QTest::newRow("rating not an integer")
            << post("/api/register",
                    R"({"playerId":"a","nickname":"b","rating":1.5,"provisional":true})")
            << 400;
        QTest::newRow("inviter side not a side")
            << post("/api/invite",
                    R"({"fromId":"a","toId":"b","mode":{},"inviterSide":"red","rated":true})")
            << 400;
        QTest::newRow("payload not an object")
            << post("/api/game/send", R"({"gameId":"g","playerId":"a","payload":[]})") << 400;
        QTest::newRow("GET on a POST path")
            << QByteArray("GET /api/register HTTP/1.1\r\nHost: x\r\n\r\n") << 405;
        QTest::newRow("unknown path")
            << QByteArray("GET /api/nothing HTTP/1.1\r\nHost: x\r\n\r\n") << 404;
        QTest::newRow("cursor not a number")
            << QByteArray("GET /api/events?playerId=a&after=x HTTP/1.1\r\nHost: x\r\n\r\n") << 400;
        QTest::newRow("chunked body")
            << QByteArray("POST /api/register HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
            << 400;
        QTest::newRow("body over the limit")
            << QByteArray("POST /api/register HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n") << 413;
        QTest::newRow("broken request line") << QByteArray("NONSENSE\r\n\r\n") << 400;
        QTest::newRow("negative length")
            << QByteArray("POST /api/register HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << 400;
    }

    void serverRefusesMalformedRequests() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        QTcpSocket socket;
        QByteArray received;
        connect(&socket, &QTcpSocket::readyRead, &socket,
                [&socket, &received] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, m_server->port());
        socket.write(request);
        QTRY_VERIFY(received.contains("\r\n\r\n") && received.endsWith('}'));
        QVERIFY2(received.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '),
                 received.constData());
        const QByteArray body = received.mid(received.indexOf("\r\n\r\n") + 4);
        QVERIFY(json::readString(json::parse(body.toStdString()), "error").size() > 0);
    }

    void twoPlayersMeetAndPlay() {
        const PlayerProfile alice =
            profile(QStringLiteral("alice-id"), QStringLiteral("Алиса"), 1500, 350, 0);
        const PlayerProfile bob =
            profile(QStringLiteral("bob-id"), QStringLiteral("Боб Б"), 1710, 90, 25);
        auto aliceService = service();
        auto bobService = service();
        test::await(aliceService->registerPlayer(alice));
        test::await(bobService->registerPlayer(bob));

        const std::optional<OnlineUser> found =
            test::await(aliceService->findExact(QStringLiteral("  Боб Б ")));
        QVERIFY(found);
        QCOMPARE(*found, (OnlineUser{bob.id(), bob.name(), 1710, false}));
        QVERIFY(!test::await(aliceService->findExact(QStringLiteral("боб б"))));
        QCOMPARE(test::await(bobService->findExact(alice.name())),
                 (OnlineUser{alice.id(), alice.name(), 1500, true}));

        const QString inviteId = test::await(
            aliceService->sendInvite(alice, QStringLiteral("black"), blitz(), true, *found));
        QVERIFY(!inviteId.isEmpty());

        const std::vector<OnlineLobbyEvent> invites =
            test::await(bobService->pollLobbyEvents(0, bob.id()));
        QCOMPARE(invites.size(), std::size_t(1));
        QCOMPARE(invites[0].type, QStringLiteral("invite"));
        QCOMPARE(QString::fromStdString(json::readString(invites[0].data, "inviteId")), inviteId);
        QCOMPARE(QString::fromStdString(json::readString(invites[0].data["from"], "name")),
                 alice.name());
        QCOMPARE(GameMode::fromJson(invites[0].data["mode"]), blitz());
        QCOMPARE(json::readBool(invites[0].data, "rated"), true);

        test::await(bobService->respondInvite(true, inviteId, bob.id()));

        const std::vector<OnlineLobbyEvent> bobReady =
            test::await(bobService->pollLobbyEvents(invites[0].seq, bob.id()));
        const std::vector<OnlineLobbyEvent> aliceReady =
            test::await(aliceService->pollLobbyEvents(0, alice.id()));
        QCOMPARE(bobReady.size(), std::size_t(1));
        QCOMPARE(aliceReady.size(), std::size_t(1));
        QVERIFY(bobReady[0].seq > invites[0].seq);
        for (const OnlineLobbyEvent* ready : {&bobReady[0], &aliceReady[0]}) {
            QCOMPARE(ready->type, QStringLiteral("game_ready"));
            QCOMPARE(QString::fromStdString(json::readString(ready->data, "whiteId")), bob.id());
            QCOMPARE(GameMode::fromJson(ready->data["mode"]), blitz());
            QCOMPARE(json::readBool(ready->data, "rated"), true);
        }
        const QString gameId = QString::fromStdString(json::readString(bobReady[0].data, "gameId"));
        QCOMPARE(QString::fromStdString(json::readString(aliceReady[0].data, "gameId")), gameId);
        QCOMPARE(OnlineUser::fromJson(bobReady[0].data["opponent"]),
                 (OnlineUser{alice.id(), alice.name(), 1500, true}));
        QCOMPARE(OnlineUser::fromJson(aliceReady[0].data["opponent"]),
                 (OnlineUser{bob.id(), bob.name(), 1710, false}));

        Json move1 = Json::object();
        move1["type"] = "move";
        move1["from"] = 52;
        move1["to"] = 36;
        Json chat = Json::object();
        chat["type"] = "chat";
        chat["text"] = "Привет";
        Json move2 = Json::object();
        move2["type"] = "move";
        move2["from"] = 51;
        move2["to"] = 35;
        test::await(bobService->sendGameMessage(gameId, move1, bob.id()));
        test::await(aliceService->sendGameMessage(gameId, chat, alice.id()));
        test::await(bobService->sendGameMessage(gameId, move2, bob.id()));

        // Each feed holds only what the other player sent, in order.
        const std::vector<Json> aliceFeed =
            test::await(aliceService->pollGameMessages(0, gameId, alice.id()));
        QCOMPARE(aliceFeed.size(), std::size_t(2));
        QCOMPARE(aliceFeed[0]["payload"], move1);
        QCOMPARE(aliceFeed[1]["payload"], move2);
        QVERIFY(json::readInt64(aliceFeed[1], "seq") > json::readInt64(aliceFeed[0], "seq"));
        const std::vector<Json> bobFeed =
            test::await(bobService->pollGameMessages(0, gameId, bob.id()));
        QCOMPARE(bobFeed.size(), std::size_t(1));
        QCOMPARE(bobFeed[0]["payload"], chat);

        // The cursor at the highest seq gets nothing new.
        QVERIFY(test::await(aliceService->pollGameMessages(json::readInt64(aliceFeed[1], "seq"),
                                                           gameId, alice.id()))
                    .empty());
        test::await(aliceService->leaveGame(gameId, alice.id()));
        test::await(bobService->leaveGame(gameId, bob.id()));
    }

    void invitationsCancelledAndDeclined() {
        const PlayerProfile alice =
            profile(QStringLiteral("alice-id"), QStringLiteral("Алиса"), 1500, 350, 0);
        const PlayerProfile bob =
            profile(QStringLiteral("bob-id"), QStringLiteral("Боб"), 1500, 350, 0);
        auto aliceService = service();
        auto bobService = service();
        test::await(aliceService->registerPlayer(alice));
        test::await(bobService->registerPlayer(bob));
        const OnlineUser bobUser = *test::await(aliceService->findExact(bob.name()));

        const QString first = test::await(
            aliceService->sendInvite(alice, QStringLiteral("white"), blitz(), false, bobUser));
        test::await(aliceService->cancelInvite(first, alice.id()));
        const QString second = test::await(
            aliceService->sendInvite(alice, QStringLiteral("white"), blitz(), false, bobUser));
        QVERIFY(second != first);
        test::await(bobService->respondInvite(false, second, bob.id()));

        const std::vector<OnlineLobbyEvent> bobEvents =
            test::await(bobService->pollLobbyEvents(0, bob.id()));
        QCOMPARE(bobEvents.size(), std::size_t(3));
        QCOMPARE(bobEvents[0].type, QStringLiteral("invite"));
        QCOMPARE(bobEvents[1].type, QStringLiteral("invite_cancelled"));
        QCOMPARE(QString::fromStdString(json::readString(bobEvents[1].data, "inviteId")), first);
        QCOMPARE(bobEvents[2].type, QStringLiteral("invite"));
        QVERIFY(bobEvents[0].seq < bobEvents[1].seq && bobEvents[1].seq < bobEvents[2].seq);

        const std::vector<OnlineLobbyEvent> aliceEvents =
            test::await(aliceService->pollLobbyEvents(0, alice.id()));
        QCOMPARE(aliceEvents.size(), std::size_t(1));
        QCOMPARE(aliceEvents[0].type, QStringLiteral("invite_declined"));

        // The server's refusal reaches the caller with its own text.
        try {
            test::await(bobService->respondInvite(true, second, bob.id()));
            QFAIL("no error");
        } catch (const ServerError& error) {
            QCOMPARE(QString::fromStdString(error.message()),
                     QStringLiteral("Приглашение уже не действует"));
            QCOMPARE(QString::fromStdString(error.url()),
                     m_server->address() + QStringLiteral("/api/invite/respond"));
        }
    }
};

QTEST_GUILESS_MAIN(TestOnlineService)
#include "test_online_service.moc"
