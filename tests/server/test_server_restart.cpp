// The tarvelin-server program killed with SIGKILL in the middle of a game and started again on
// the same data folder: no acknowledged message is lost and both players' cursors go on.

#include "app/core/services/online_service.h"
#include "platform/base/errors.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace tarvelin;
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

// The tarvelin-server program as a child process.
class ServerProcess {
public:
    // Starts it and waits for the address it prints; port 0 picks a free one.
    bool start(const QString& dataFolder, quint16 port) {
        m_process.setProgram(QStringLiteral(TARVELIN_SERVER_PROGRAM));
        m_process.setArguments({QStringLiteral("--listen"),
                                QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--data"),
                                dataFolder});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10'000))
            return false;
        while (m_process.waitForReadyRead(10'000) || m_process.canReadLine()) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(u"http://127.0.0.1:"_qs)) {
                    m_address = line;
                    return true;
                }
            }
        }
        return false;
    }

    void kill() {
        m_process.kill(); // SIGKILL
        m_process.waitForFinished(10'000);
    }

    const QString& address() const { return m_address; }
    quint16 port() const { return m_address.section(QLatin1Char(':'), -1).toUShort(); }

    ~ServerProcess() {
        if (m_process.state() != QProcess::NotRunning)
            kill();
    }

private:
    QProcess m_process;
    QString m_address;
};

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

// The first poll after a restart may meet a connection the old process left behind.
void waitUntilServing(OnlineService& service) {
    for (int attempt = 0; attempt < 5; ++attempt) {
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
    void killedMidGameLosesNothingAcknowledged();
};

void TestServerRestart::killedMidGameLosesNothingAcknowledged() {
    QTemporaryDir dir;
    auto server = std::make_unique<ServerProcess>();
    QVERIFY(server->start(dir.path(), 0));
    const quint16 port = server->port();
    OnlineService alice(server->address(), std::make_shared<ManualUiTimers>());
    OnlineService boris(server->address(), std::make_shared<ManualUiTimers>());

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

    server->kill();
    server = std::make_unique<ServerProcess>();
    QVERIFY(server->start(dir.path(), port));
    waitUntilServing(alice);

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

QTEST_GUILESS_MAIN(TestServerRestart)
#include "test_server_restart.moc"
