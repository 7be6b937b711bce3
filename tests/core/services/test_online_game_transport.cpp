/*
 * Drives OnlineGameTransport against a local scripted game server. Starting emits one "connected"
 * event and polls the game feed every 550 ms of transport time, one poll at a time, with an
 * "after" cursor at the highest seq seen; each entry becomes a "message" event whose peer is the
 * game and opponent. Three failed polls in a row report "disconnected", and a later good poll
 * reports "connected". Sends and the leave notice are POSTs; after disconnect or destruction
 * nothing more is emitted or sent. The transport's ManualUiTimers is advanced by hand; the
 * service's never is, and its pending count reaching zero marks finished requests.
 */
#include "app/core/services/online_service.h"
#include "platform/base/errors.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"
#include "support/local_game_server.h"

#include <QtTest>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using namespace tarvelin;
using test::LocalGameServer;
using namespace std::chrono_literals;

// Registered so that ScriptedReply can serve as a QTest data column in the leave-reply rows.
Q_DECLARE_METATYPE(LocalGameServer::ScriptedReply)

namespace {

const QString GameEvents = QStringLiteral("/api/game/events");
const QString GameSend = QStringLiteral("/api/game/send");
const QString GameLeave = QStringLiteral("/api/game/leave");
// Message carried by every "disconnected" event these tests expect after the third failed poll in
// a row.
const QString LostText = QStringLiteral("Связь с сервером временно потеряна");

// Events as short texts: the type, then the payload or the message when there is one.
QStringList summaries(const std::vector<NearbyEvent>& events) {
    QStringList texts;
    for (const NearbyEvent& event : events) {
        QString text = nearbyEventTypeName(event.type);
        if (event.payload)
            text += QLatin1Char(' ') + QString::fromStdString(json::dump(*event.payload));
        if (event.message)
            text += QLatin1Char(' ') + *event.message;
        texts << text;
    }
    return texts;
}

// One scripted reply of the game feed, by letter: 'f' a server error, 'r' a refusal, 'm' a
// reply that is not a feed, 's' an empty feed.
LocalGameServer::ScriptedReply feedReply(char kind) {
    switch (kind) {
    case 'f':
        return {500, R"({"error":"Сервер недоступен"})"};
    case 'r':
        return {404, R"({"error":"Игра не найдена"})"};
    case 'm':
        return {200, R"({"events":5})"};
    default:
        return {200, R"({"events":[]})"};
    }
}

// Parses a JSON literal for payloads and expected request bodies; bodies are compared as parsed
// JSON, so key order and spacing do not matter.
Json object(const char* text) {
    return json::parse(text);
}

// Builds a profile with a fixed creation time, so the two players in the exchange test differ only
// by id and name.
PlayerProfile player(const char* id, const char* name) {
    return PlayerProfile(QString::fromLatin1(id), QString::fromUtf8(name),
                         DateTime::fromMillisSinceEpoch(1'700'000'000'000));
}

} // namespace

class TestOnlineGameTransport : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalGameServer> m_server;
    // The service's time limits never run out: its timers are never advanced.
    std::shared_ptr<ManualUiTimers> m_serviceTimers;
    // The transport's timers: each 550 ms advance is one poll tick, and nothing ticks unless a
    // test advances them.
    std::shared_ptr<ManualUiTimers> m_timers;
    std::unique_ptr<OnlineService> m_service;
    std::unique_ptr<OnlineGameTransport> m_transport;
    // Every event the fixture's transport emits, in order; init clears it for each test and each
    // data row.
    std::vector<NearbyEvent> m_events;

    // Builds a transport on the given service that shares m_timers, so one advance ticks every
    // transport in a test. The sink is captured by reference and must outlive the returned
    // transport.
    std::unique_ptr<OnlineGameTransport> transport(OnlineService& service, const QString& gameId,
                                                   const QString& opponent, const QString& playerId,
                                                   std::vector<NearbyEvent>& sink) {
        auto made =
            std::make_unique<OnlineGameTransport>(gameId, opponent, playerId, service, m_timers);
        connect(&made->events(), &NearbyEventStream::received, this,
                [&sink](const NearbyEvent& event) { sink.push_back(event); });
        return made;
    }

    // Counts feed requests the server has received, whether held or answered.
    std::size_t polls() const { return m_server->requestsTo(GameEvents).size(); }

    // Moves time on by one tick unless the server has seen `count` feed requests. With one poll
    // in flight at most, request n+1 arriving means poll n has finished.
    bool reachedPoll(std::size_t count) {
        // Checked first so that a call whose target is already reached never moves time;
        // pollsEveryTick relies on this.
        if (polls() >= count)
            return true;
        // Inside QTRY_VERIFY this runs once per retry, so time keeps moving until the request
        // arrives or the wait times out.
        m_timers->advance(550ms);
        return polls() >= count;
    }

    // Starts the transport and lets its polls get the given replies, one letter each (see
    // feedReply); the poll after them is held, so nothing happens behind the test's back.
    void runPolls(const QByteArray& replies) {
        for (qsizetype i = 0; i < replies.size(); ++i) {
            // Each letter is scripted alone and cleared once its poll has arrived, so poll i+1
            // gets exactly replies[i]; for example, "fffs" gives three 500 replies and then an
            // empty feed.
            m_server->script(GameEvents, feedReply(replies[i]));
            if (i == 0)
                m_transport->start();
            QTRY_VERIFY(reachedPoll(std::size_t(i) + 1));
            m_server->clearScripts();
        }
        // This final held poll keeps the transport from polling again, so the event list is
        // complete when the test compares it.
        m_server->script(GameEvents, {200, R"({"events":[]})", LocalGameServer::Delivery::hold});
        QTRY_VERIFY(reachedPoll(std::size_t(replies.size()) + 1));
    }

private Q_SLOTS:
    // Runs before each test function and each data row, so every case starts with a fresh server,
    // timers, service and transport, with the cursor at 0.
    void init() {
        m_server = std::make_unique<LocalGameServer>();
        QVERIFY(m_server->start());
        m_serviceTimers = std::make_shared<ManualUiTimers>();
        m_timers = std::make_shared<ManualUiTimers>();
        m_service = std::make_unique<OnlineService>(m_server->address(), m_serviceTimers);
        m_events.clear();
        m_transport = transport(*m_service, QStringLiteral("g-7"), QStringLiteral("Боб"),
                                QStringLiteral("p-1"), m_events);
    }

    void cleanup() {
        m_transport.reset();
        m_service.reset();
        m_server.reset();
    }

    void startAnnouncesConnectedOnce() {
        QVERIFY(m_events.empty());
        m_server->script(GameEvents, {200, R"({"events":[]})", LocalGameServer::Delivery::hold});
        m_transport->start();
        // The second start must add neither a second "connected" event nor a second timer.
        m_transport->start();
        // Checked without waiting, because the "connected" event is emitted during start itself.
        QCOMPARE(summaries(m_events), QStringList{QStringLiteral("connected")});
        QCOMPARE(m_events[0].peer, (NearbyPeer{QStringLiteral("g-7"), QStringLiteral("Боб")}));
        QCOMPARE(m_timers->pendingCount(), 1);

        // The first poll goes out at once, from the start of the feed.
        QTRY_COMPARE(polls(), std::size_t(1));
        const LocalGameServer::ReceivedRequest first = m_server->requestsTo(GameEvents)[0];
        // A fresh transport asks for entries after seq 0.
        QCOMPARE(first.queryValue(QStringLiteral("after")), QStringLiteral("0"));
        QCOMPARE(first.queryValue(QStringLiteral("gameId")), QStringLiteral("g-7"));
        QCOMPARE(first.queryValue(QStringLiteral("playerId")), QStringLiteral("p-1"));
    }

    void pollsEveryTick() {
        m_transport->start();
        QTRY_VERIFY(reachedPoll(2));
        // The next tick is due one period after the one that sent the last poll.
        const std::chrono::milliseconds sent = m_timers->now();
        m_timers->advance(549ms);
        // Already true, so reachedPoll advances nothing; the next comparison checks that the clock
        // moved by 549 ms only.
        QTRY_VERIFY(reachedPoll(2));
        QCOMPARE(m_timers->now(), sent + 549ms);
        m_timers->advance(1ms);
        // One more millisecond completes the 550 ms period and sends the third poll.
        QTRY_COMPARE(polls(), std::size_t(3));
    }

    void feedEntriesBecomeMessages_data() {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("nextAfter");

        QTest::newRow("rising seqs")
            << QByteArray(R"({"events":[{"seq":4,"payload":{"type":"move","from":52}},)"
                          R"({"seq":5,"payload":{"type":"chat","text":"Привет"}},)"
                          R"({"seq":6,"payload":{"type":"resign"}}]})")
            << QStringList{QStringLiteral(R"(message {"type":"move","from":52})"),
                           QStringLiteral(R"(message {"type":"chat","text":"Привет"})"),
                           QStringLiteral(R"(message {"type":"resign"})")}
            << "6";
        // The cursor takes the highest seq, not the last one: after entries 7 and then 3, the next
        // poll asks after 7, while both entries are still emitted.
        QTest::newRow("a lower seq is emitted, the cursor stays")
            << QByteArray(R"({"events":[{"seq":7,"payload":{"n":1}},{"seq":3,"payload":{"n":2}}]})")
            << QStringList{QStringLiteral(R"(message {"n":1})"),
                           QStringLiteral(R"(message {"n":2})")}
            << "7";
        // Without a seq the cursor does not move and stays 0.
        QTest::newRow("no seq") << QByteArray(R"({"events":[{"payload":{"n":1}}]})")
                                << QStringList{QStringLiteral(R"(message {"n":1})")} << "0";
        // A payload that is absent, null or not a JSON object yields a message with an empty
        // object instead of failing the poll.
        QTest::newRow("payload absent") << QByteArray(R"({"events":[{"seq":2}]})")
                                        << QStringList{QStringLiteral("message {}")} << "2";
        QTest::newRow("payload a list") << QByteArray(R"({"events":[{"seq":2,"payload":[1,2]}]})")
                                        << QStringList{QStringLiteral("message {}")} << "2";
        QTest::newRow("payload null") << QByteArray(R"({"events":[{"seq":2,"payload":null}]})")
                                      << QStringList{QStringLiteral("message {}")} << "2";
        QTest::newRow("payload a text") << QByteArray(R"({"events":[{"seq":2,"payload":"n"}]})")
                                        << QStringList{QStringLiteral("message {}")} << "2";
        QTest::newRow("empty feed") << QByteArray(R"({"events":[]})") << QStringList() << "0";
    }

    void feedEntriesBecomeMessages() {
        QFETCH(QByteArray, feed);
        QFETCH(QStringList, messages);
        QFETCH(QString, nextAfter);
        m_server->script(GameEvents, {200, feed});
        m_transport->start();
        QTRY_VERIFY(reachedPoll(1));
        m_server->script(GameEvents, {200, R"({"events":[]})", LocalGameServer::Delivery::hold});
        // Waiting for the second request shows the first reply has been handled, and it lets the
        // test read the cursor that request carries.
        QTRY_VERIFY(reachedPoll(2));

        QCOMPARE(summaries(m_events), QStringList{QStringLiteral("connected")} + messages);
        for (const NearbyEvent& event : m_events)
            QCOMPARE(event.peer, (NearbyPeer{QStringLiteral("g-7"), QStringLiteral("Боб")}));
        QCOMPARE(m_server->requestsTo(GameEvents)[1].queryValue(QStringLiteral("after")),
                 nextAfter);
    }

    void failedPolls_data() {
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<QStringList>("events");
        const QString lost = QStringLiteral("disconnected ") + LostText;
        const QString back = QStringLiteral("connected");

        // Two failures are not enough to report a loss.
        QTest::newRow("two failures") << QByteArray("ff") << QStringList();
        QTest::newRow("three failures") << QByteArray("fff") << QStringList{lost};
        // A 404, a 200 reply whose "events" is not a list, and a 500 all count as failures alike.
        QTest::newRow("three failures of every kind") << QByteArray("rmf") << QStringList{lost};
        // Failures beyond the third report nothing more while the loss lasts.
        QTest::newRow("five failures") << QByteArray("fffff") << QStringList{lost};
        QTest::newRow("success after the loss") << QByteArray("fffs") << QStringList{lost, back};
        // After "connected" the count starts over, so two more failures are not a second loss.
        QTest::newRow("the loss after recovery needs three failures again")
            << QByteArray("fffsff") << QStringList{lost, back};
        QTest::newRow("lost again") << QByteArray("fffsfff") << QStringList{lost, back, lost};
        // A good poll between failures resets the count, so two failures plus two more never make
        // three in a row.
        QTest::newRow("a success between failures") << QByteArray("ffsff") << QStringList();
        QTest::newRow("successes while connected") << QByteArray("ss") << QStringList();
    }

    void failedPolls() {
        QFETCH(QByteArray, replies);
        QFETCH(QStringList, events);
        runPolls(replies);
        QCOMPARE(summaries(m_events), QStringList{QStringLiteral("connected")} + events);
    }

    void halfFailedPollKeepsItsEntries() {
        // The second entry's seq is not an integer: the first stays emitted and moved the cursor.
        const QByteArray feed(R"({"events":[{"seq":1,"payload":{"n":1}},{"seq":"2"}]})");
        // The scripted reply does not depend on the cursor, so polls one to three each emit the
        // first entry again and then fail on the second; the third failure reports the loss.
        m_server->script(GameEvents, {200, feed});
        m_transport->start();
        QTRY_VERIFY(reachedPoll(3));
        m_server->script(GameEvents, {200, R"({"events":[]})", LocalGameServer::Delivery::hold});
        QTRY_VERIFY(reachedPoll(4));

        const QString entry = QStringLiteral(R"(message {"n":1})");
        QCOMPARE(summaries(m_events), (QStringList{QStringLiteral("connected"), entry, entry, entry,
                                                   QStringLiteral("disconnected ") + LostText}));
        // The second poll already asks after 1, the seq of the entry emitted before the failure.
        QCOMPARE(m_server->requestsTo(GameEvents)[1].queryValue(QStringLiteral("after")),
                 QStringLiteral("1"));
    }

    void noSecondPollWhileOneIsInFlight() {
        m_server->script(GameEvents, {200, R"({"events":[]})", LocalGameServer::Delivery::hold});
        m_transport->start();
        QTRY_COMPARE(polls(), std::size_t(1));
        // Five ticks pass with the first poll still held; none of them may start a second poll.
        m_timers->advance(550ms * 5);
        // A send goes out after the skipped ticks; by its answer any poll they made has arrived.
        m_server->script(GameSend, {200, "{}"});
        test::await(m_transport->send(object(R"({"type":"chat"})")));
        QCOMPARE(polls(), std::size_t(1));

        // This reply is scripted after the held one, so the released reply is still the empty feed
        // and the second poll asks after 0.
        m_server->script(GameEvents, {200, R"({"events":[{"seq":3,"payload":{"n":1}}]})"});
        m_server->releaseHeld();
        QTRY_VERIFY(reachedPoll(2));
        QCOMPARE(m_server->requestsTo(GameEvents)[1].queryValue(QStringLiteral("after")),
                 QStringLiteral("0"));
    }

    void sendPostsToTheGameFeed() {
        m_server->script(GameSend, {200, "{}"});
        const Json payload = object(R"({"type":"move","from":52,"to":36})");
        test::await(m_transport->send(payload));
        const std::vector<LocalGameServer::ReceivedRequest> sent = m_server->requestsTo(GameSend);
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(sent[0].method, QByteArray("POST"));
        // The body wraps the payload unchanged together with the game and player ids.
        QCOMPARE(
            json::parse(sent[0].body.toStdString()),
            object(
                R"({"gameId":"g-7","playerId":"p-1","payload":{"type":"move","from":52,"to":36}})"));
    }

    void failedSendReachesTheCaller() {
        m_server->script(GameSend, {404, R"({"error":"Игра не найдена"})"});
        m_transport->start();
        try {
            test::await(m_transport->send(object(R"({"type":"chat"})")));
            QFAIL("no error");
        } catch (const ServerError& error) {
            // A failed send throws ServerError carrying the server's "error" text.
            QCOMPARE(QString::fromStdString(error.message()), QStringLiteral("Игра не найдена"));
        }
        // A failed send does not count toward the poll failures, so no "disconnected" event
        // follows.
        QCOMPARE(summaries(m_events), QStringList{QStringLiteral("connected")});
    }

    void disconnectLeavesOnceAndEndsEverything_data() {
        QTest::addColumn<LocalGameServer::ScriptedReply>("leaveReply");
        QTest::newRow("leave accepted") << LocalGameServer::ScriptedReply{200, "{}"};
        QTest::newRow("leave refused")
            << LocalGameServer::ScriptedReply{500, R"({"error":"Сервер недоступен"})"};
    }

    void disconnectLeavesOnceAndEndsEverything() {
        QFETCH(LocalGameServer::ScriptedReply, leaveReply);
        // Both an accepted and a refused leave must end the transport the same way.
        m_server->script(GameLeave, leaveReply);
        m_server->script(GameEvents, {200, R"({"events":[{"seq":1,"payload":{"n":1}}]})",
                                      LocalGameServer::Delivery::hold});
        m_transport->start();
        QTRY_COMPARE(polls(), std::size_t(1));

        test::await(m_transport->disconnect());
        // A second disconnect sends no second leave notice.
        test::await(m_transport->disconnect());
        const std::vector<LocalGameServer::ReceivedRequest> left = m_server->requestsTo(GameLeave);
        QCOMPARE(left.size(), std::size_t(1));
        QCOMPARE(json::parse(left[0].body.toStdString()),
                 object(R"({"gameId":"g-7","playerId":"p-1"})"));
        // The disconnect stops the poll timer at once.
        QCOMPARE(m_timers->pendingCount(), 0);

        // The poll in flight at the disconnect completes and emits nothing.
        m_server->releaseHeld();
        QTRY_COMPARE(m_serviceTimers->pendingCount(), 0);
        QCoreApplication::processEvents();
        // The held reply carried an entry, yet once that request has finished the list still has
        // only "connected".
        QCOMPARE(summaries(m_events), QStringList{QStringLiteral("connected")});

        try {
            // After the disconnect, send throws StateError without contacting the server.
            test::await(m_transport->send(object(R"({"type":"chat"})")));
            QFAIL("no error");
        } catch (const StateError& error) {
            QCOMPARE(QString::fromStdString(error.message()),
                     QStringLiteral("Соединение уже закрыто"));
        }
        QVERIFY(m_server->requestsTo(GameSend).empty());

        // Starting after the disconnect neither restarts the timer nor announces again.
        m_transport->start();
        QCOMPARE(m_timers->pendingCount(), 0);
        QCOMPARE(summaries(m_events), QStringList{QStringLiteral("connected")});
    }

    void twoPlayersExchangeMessages() {
        const PlayerProfile alice = player("alice-id", "Алиса");
        const PlayerProfile bob = player("bob-id", "Боб");
        // This second service uses the same server and the never-advanced service timers.
        OnlineService bobService(m_server->address(), m_serviceTimers);
        test::await(m_service->registerPlayer(alice));
        test::await(bobService.registerPlayer(bob));
        const std::optional<OnlineUser> bobUser = test::await(m_service->findExact(bob.name()));
        QVERIFY(bobUser);
        const GameMode blitz{QStringLiteral("blitz_3_2"), QStringLiteral("3 + 2"), 180, 2,
                             QStringLiteral("Блиц")};
        const QString inviteId = test::await(
            m_service->sendInvite(alice, QStringLiteral("white"), blitz, true, *bobUser));
        test::await(bobService.respondInvite(true, inviteId, bob.id()));

        // Each side makes its transport from its own "game_ready" entry.
        const auto ready = [](const std::vector<OnlineLobbyEvent>& events) {
            const auto found = std::find_if(events.begin(), events.end(), [](const auto& event) {
                return event.type == QStringLiteral("game_ready");
            });
            return found == events.end() ? Json::object() : found->data;
        };
        const Json aliceReady = ready(test::await(m_service->pollLobbyEvents(0, alice.id())));
        const Json bobReady = ready(test::await(bobService.pollLobbyEvents(0, bob.id())));
        // Both sides must see the same game id in their own entries.
        const QString gameId = QString::fromStdString(json::readString(aliceReady, "gameId"));
        QCOMPARE(QString::fromStdString(json::readString(bobReady, "gameId")), gameId);

        std::vector<NearbyEvent> aliceEvents;
        std::vector<NearbyEvent> bobEvents;
        auto aliceSide =
            transport(*m_service, gameId, OnlineUser::fromJson(aliceReady["opponent"]).name,
                      alice.id(), aliceEvents);
        auto bobSide =
            transport(bobService, gameId, OnlineUser::fromJson(bobReady["opponent"]).name, bob.id(),
                      bobEvents);
        aliceSide->start();
        bobSide->start();

        test::await(aliceSide->send(object(R"({"type":"move","from":52,"to":36})")));
        test::await(bobSide->send(object(R"({"type":"move","from":12,"to":28})")));
        test::await(aliceSide->send(object(R"({"type":"chat","text":"Удачи"})")));

        // Both transports share m_timers, so each retry ticks both until bob has "connected" plus
        // two messages and alice has "connected" plus one; a side's own sends never come back to
        // it.
        QTRY_VERIFY((m_timers->advance(550ms), bobEvents.size() >= 3 && aliceEvents.size() >= 2));
        QCOMPARE(summaries(bobEvents),
                 (QStringList{QStringLiteral("connected"),
                              QStringLiteral(R"(message {"type":"move","from":52,"to":36})"),
                              QStringLiteral(R"(message {"type":"chat","text":"Удачи"})")}));
        QCOMPARE(summaries(aliceEvents),
                 (QStringList{QStringLiteral("connected"),
                              QStringLiteral(R"(message {"type":"move","from":12,"to":28})")}));
        QCOMPARE(aliceEvents.back().peer, (NearbyPeer{gameId, bob.name()}));
        QCOMPARE(bobEvents.back().peer, (NearbyPeer{gameId, alice.name()}));

        test::await(aliceSide->disconnect());
        test::await(bobSide->disconnect());
        // Each side's disconnect sends its own leave notice.
        QCOMPARE(m_server->requestsTo(GameLeave).size(), std::size_t(2));
    }

    // The lobby's service closed or destroyed while the transport polls: the transport shares
    // its client, so its requests fail (and nothing is freed under it). Three failed polls
    // report the loss; a send fails; the disconnect completes without a leave notice.
    void transportOutlivesItsService_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("service closed") << false;
        QTest::newRow("service destroyed") << true;
    }

    void transportOutlivesItsService() {
        QFETCH(bool, destroy);
        // The poll is held so that it is still in flight when the service goes away.
        m_server->script(GameEvents, {200, R"({"events":[{"seq":1,"payload":{"n":1}}]})",
                                      LocalGameServer::Delivery::hold});
        m_transport->start();
        QTRY_COMPARE(polls(), std::size_t(1));
        if (destroy)
            m_service.reset();
        else
            m_service->close();
        // The poll in flight fails, then two more at the next ticks, without reaching the server.
        QTRY_VERIFY((m_timers->advance(550ms), m_events.size() >= 2));
        QCOMPARE(summaries(m_events), (QStringList{QStringLiteral("connected"),
                                                   QStringLiteral("disconnected ") + LostText}));
        QVERIFY_THROWS_EXCEPTION(StateError,
                                 test::await(m_transport->send(object(R"({"type":"chat"})"))));
        test::await(m_transport->disconnect());
        m_server->releaseHeld();
        QCoreApplication::processEvents();
        // The failed polls after the first never reach the server.
        QCOMPARE(polls(), std::size_t(1));
        QVERIFY(m_server->requestsTo(GameSend).empty());
        // The disconnect ends the transport without a leave request.
        QVERIFY(m_server->requestsTo(GameLeave).empty());
    }

    // The transport destroyed while its poll and a send are in flight: their replies come to
    // nothing, and the lobby's service goes on working.
    void transportDestroyedWithRequestsInFlight() {
        m_server->script(GameEvents, {200, R"({"events":[{"seq":1,"payload":{"n":1}}]})",
                                      LocalGameServer::Delivery::hold});
        m_server->script(GameSend, {200, "{}", LocalGameServer::Delivery::hold});
        m_transport->start();
        QTRY_COMPARE(polls(), std::size_t(1));
        // The send's result is dropped; the test only needs the request to be in flight.
        m_transport->send(object(R"({"type":"chat"})"));
        QTRY_COMPARE(m_server->requestsTo(GameSend).size(), std::size_t(1));
        m_transport.reset();
        m_server->releaseHeld();
        // Both held requests finish with the transport gone, and nothing is added to m_events.
        QTRY_COMPARE(m_serviceTimers->pendingCount(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(summaries(m_events), QStringList{QStringLiteral("connected")});
        m_server->clearScripts();
        // The service still answers after the transport's requests were cut loose; no player is
        // registered, so the search finds no one.
        QVERIFY(!test::await(m_service->findExact(QStringLiteral("Боб"))));
    }

    // A listener that ends or destroys the transport while it handles a `message` event: the
    // rest of the poll's entries are not emitted and nothing is touched after it is gone.
    void listenerEndsTheTransportInsideAMessage_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("disconnect") << false;
        QTest::newRow("delete") << true;
    }

    void listenerEndsTheTransportInsideAMessage() {
        QFETCH(bool, destroy);
        m_server->script(GameEvents, {200, R"({"events":[{"seq":1,"payload":{"n":1}},)"
                                           R"({"seq":2,"payload":{"n":2}}]})"});
        int messages = 0;
        // Connected after the fixture's sink, so m_events still records the first message before
        // this handler ends the transport.
        connect(&m_transport->events(), &NearbyEventStream::received, this,
                [&](const NearbyEvent& event) {
                    if (event.type != NearbyEventType::message)
                        return;
                    ++messages;
                    // The transport is deleted inside its own signal emission.
                    if (destroy)
                        m_transport.reset();
                    else
                        m_transport->disconnect();
                });
        m_transport->start();
        QTRY_COMPARE(messages, 1);
        QTRY_COMPARE(m_serviceTimers->pendingCount(), 0);
        // Three more ticks after the transport has ended must start no poll.
        m_timers->advance(550ms * 3);
        QCoreApplication::processEvents();
        QCOMPARE(messages, 1);
        QCOMPARE(polls(), std::size_t(1));
        QCOMPARE(summaries(m_events),
                 (QStringList{QStringLiteral("connected"), QStringLiteral(R"(message {"n":1})")}));
        // Only disconnect sends a leave notice; destruction sends none.
        QCOMPARE(m_server->requestsTo(GameLeave).size(), std::size_t(destroy ? 0 : 1));
    }

    // A deep payload in a feed entry fails the poll like any malformed reply; the next good
    // poll goes on.
    void deepPayloadFailsThePoll() {
        // The 50,000 nested brackets fail to parse like any malformed feed, and the same reply
        // answers polls one to three, so the third failure reports the loss.
        m_server->script(GameEvents,
                         {200, R"({"events":[{"seq":1,"payload":)" + QByteArray(50'000, '[') +
                                   QByteArray(50'000, ']') + "}]}"});
        m_transport->start();
        QTRY_VERIFY(reachedPoll(3));
        m_server->script(GameEvents, {200, R"({"events":[{"seq":2,"payload":{"n":2}}]})"});
        QTRY_VERIFY(reachedPoll(4));
        m_server->script(GameEvents, {200, R"({"events":[]})", LocalGameServer::Delivery::hold});
        QTRY_VERIFY(reachedPoll(5));
        // On recovery, the poll's entries are emitted before the new "connected" event.
        QCOMPARE(
            summaries(m_events),
            (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected ") + LostText,
                         QStringLiteral("message {\"n\":2}"), QStringLiteral("connected")}));
    }
};

QTEST_GUILESS_MAIN(TestOnlineGameTransport)
#include "test_online_game_transport.moc"
