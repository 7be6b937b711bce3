/*
 * These tests check NearbyBridge as the App sees it, through a NearbyTransport on a messenger,
 * with each Machine's radio on one simulated air whose clock only moves when the Rig advances. A
 * test drives calls, advances time, then compares each machine's recorded lines ("seen"), its
 * parsed events, the diagnostics JSON and the radio traces. Between two hosts there are two
 * directed links: link 1, where A is the central, and link 2, where B is. The cases cover
 * discovery timing, sessions, link loss and restarts, radio states, call errors, name
 * normalisation, persistence of the instance id, and what happens once the bridge is destroyed.
 */
#include "nearby_test_rig.h"

#include <QRegularExpression>
#include <QTest>
#include <optional>

using namespace tarvelin;
using namespace tarvelin::test;
using radio::ManagerState;

namespace {

// kA sorts before kB and kC; per completeExchange_data this makes A the preferred central of the
// A–B pair.
const QString kA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
const QString kC = QStringLiteral("cccccccc-0000-4000-8000-000000000003");

// Compares JSON values as compact text, so a string compares with its quotes: kA dumps as
// "\"aaaaaaaa-…\"".
QString dump(const Json& value) {
    return QString::fromStdString(value.dump());
}

// Builds the exact compact text diagnostics should dump, in fixed key order. central sets both
// role states, and scanning sets both scanning and advertising. The two-argument arg fills %1 and
// %2, then %3 and %4 follow. For example, (true, true, 1, kB) yields "poweredOn" twice, true
// twice, "knownPeers":1 and "connectedPeer":"bbbbbbbb-…"; an empty selected yields "".
QString diagnosticsText(bool central, bool scanning, int peers, const QString& selected) {
    const QString state = central ? QStringLiteral("poweredOn") : QStringLiteral("unknown");
    return QStringLiteral(R"({"transport":"CoreBluetooth BLE","bluetoothCentral":"%1",)"
                          R"("bluetoothPeripheral":"%1","scanning":%2,"advertising":%2,)"
                          R"("knownPeers":%3,"connectedPeer":"%4","airplaneModeCompatible":true,)"
                          R"("wifiRequired":false,"internetRequired":false})")
        .arg(state, scanning ? "true" : "false")
        .arg(peers)
        .arg(selected);
}

// Machines A and B on one air. startBoth() starts them as "Анна" and "Борис" and leaves them
// time to find each other; connectAToB() then opens A's session with B.
struct TwoMachines {
    void startBoth() {
        rig.start(a, QStringLiteral("Анна"));
        rig.start(b, QStringLiteral("Борис"));
        // Three seconds of simulated time is what the tests allow for both to find each other.
        rig.advance(milliseconds(3000));
    }
    void connectAToB() {
        await(a.transport.connect(kB));
        rig.advance();
    }

    // rig must stay declared first: members initialise in declaration order, and a and b call
    // rig.add. The structured bindings auto& [rig, a, b] also rely on this order.
    Rig rig;
    Machine& a = rig.add(kA, QStringLiteral("A"));
    Machine& b = rig.add(kB, QStringLiteral("B"));
};

// The channel error a method call fails with, or none when it is answered.
std::optional<PlatformError> callError(Machine& machine, const QString& method,
                                       const QString& arguments) {
    // machine.call throws PlatformError for a failed call; the error is returned by value so
    // code() and message() can be checked after the catch.
    try {
        machine.call(method, json::parse(arguments.toStdString()));
    } catch (const PlatformError& e) {
        return e;
    }
    return std::nullopt;
}

// Answers false until the call completes; the call's own task lives as long as the flag.
QCoro::Task<> callAndMark(Messenger& messenger, QString method, bool& answered) {
    // The reply arrives only when the scheduler runs; if nothing answers, the coroutine stays
    // suspended and never sets answered.
    co_await messenger.invokeMethod(kMethods, std::move(method), nullptr);
    answered = true;
}

} // namespace

class TestNearbyBridge : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void completeExchange_data();
    void completeExchange();
    void threeHostsEachFindTheOtherTwo();
    void linkLoss_data();
    void linkLoss();
    void peerBackOnlyOverTheOtherLinkIsAnnouncedAgain();
    void restartOfOneSideFindsThePairAgain_data();
    void restartOfOneSideFindsThePairAgain();
    void radioStatesAreReported_data();
    void radioStatesAreReported();
    void radioSwitchedOnLaterStartsBothRoles();
    void connectToUnknownPeerFailsWithBadPeer_data();
    void connectToUnknownPeerFailsWithBadPeer();
    void sendWithoutSessionFailsWithSendFailed_data();
    void sendWithoutSessionFailsWithSendFailed();
    void unknownMethodIsNotImplemented_data();
    void unknownMethodIsNotImplemented();
    void startAliasesStartTheRadio_data();
    void startAliasesStartTheRadio();
    void disconnectWithoutSessionEmitsNothing();
    void diagnosticsBeforeAndAfterStart();
    void stopForgetsPeersAndEndsTheRemoteSession();
    void restartEndsTheSessionSilentlyAndLearnsPeersAgain();
    void nameNormalisation_data();
    void nameNormalisation();
    void instanceIdIsStoredAndReused();
    void eventsWhileTheAppDoesNotListenAreLost();
    void callsGetNoAnswerOnceTheBridgeIsGone();
    void sharedBridgeServesTheProgramsMessenger();
};

void TestNearbyBridge::completeExchange_data() {
    // link 1: A is the central (preferred, as A's id sorts first); link 2: B is the central.
    QTest::addColumn<int>("link1Ms");
    QTest::addColumn<int>("link2Ms");
    QTest::addColumn<int>("quietUntilMs");
    QTest::addColumn<int>("foundAtMs");
    // With the preferred link instant, both have found each other after a zero-length advance.
    QTest::newRow("preferred link's hellos first") << 0 << 300 << -1 << 0;
    // Link 1 needs eight one-way trips before A hears B, nine before B hears A.
    QTest::newRow("other link's hellos first") << 100 << 0 << 799 << 900;
    // At 1000 ms per trip link 1 would need eight seconds, so at 1400 ms the hellos from link 2
    // are taken instead.
    QTest::newRow("only the other link within 1.4 s") << 1000 << 0 << 1399 << 1400;
}

void TestNearbyBridge::completeExchange() {
    QFETCH(int, link1Ms);
    QFETCH(int, link2Ms);
    QFETCH(int, quietUntilMs);
    QFETCH(int, foundAtMs);
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    rig.air.setLinkLatency(a.radio, b.radio, milliseconds(link1Ms));
    rig.air.setLinkLatency(b.radio, a.radio, milliseconds(link2Ms));
    // The name's outer spaces are trimmed and the inner line break becomes a space, so B announces
    // "Анна К.".
    await(a.transport.initialize(QStringLiteral("  Анна\nК.  ")));
    await(b.transport.initialize(QStringLiteral("Борис")));
    // Lets the initialize calls run before the radios start.
    rig.advance();
    await(a.transport.startNearby());
    await(b.transport.startNearby());

    if (quietUntilMs >= 0) {
        rig.advance(milliseconds(quietUntilMs));
        QCOMPARE(a.seenOf("peerFound"), QStringList());
        QCOMPARE(b.seenOf("peerFound"), QStringList());
    }
    // Advances up to foundAtMs counted from the start: 0 ms in the first row, 900 - 799 = 101 ms
    // in the second.
    rig.advance(milliseconds(foundAtMs - std::max(quietUntilMs, 0)));
    QCOMPARE(a.seenOf("peerFound"), QStringList{"peerFound Борис"});
    QCOMPARE(b.seenOf("peerFound"), QStringList{"peerFound Анна К."});
    // The peerFound event also carries the peer's id, not just the display name.
    QCOMPARE(a.events.last().peer->id, kB);
    QCOMPARE(b.events.last().peer->id, kA);

    // Later hellos (the preferred link taking over, link 2 set up again) announce nothing new.
    rig.advance(milliseconds(12000));
    QCOMPARE(a.seenOf("peerFound").size(), 1);
    QCOMPARE(b.seenOf("peerFound").size(), 1);
    // Both directed links stay up; knownPeers below counts one peer, not two links.
    QVERIFY(rig.air.isLinked(a.radio, b.radio));
    QVERIFY(rig.air.isLinked(b.radio, a.radio));
    QCOMPARE(a.diagnostics()["knownPeers"].get<int>(), 1);
    QCOMPARE(b.diagnostics()["knownPeers"].get<int>(), 1);

    await(a.transport.connect(kB));
    rig.advance(milliseconds(12000));
    // Only A called connect, yet B lists A as its connected peer, so the selection is carried to
    // the remote side.
    QCOMPARE(dump(b.diagnostics()["connectedPeer"]), dump(kA.toStdString()));

    // Both hosts use link 1: A writes to B, B notifies A.
    a.radio.clearTrace();
    b.radio.clearTrace();
    const Json fromA = {{"type", "move"}, {"from", 52}, {"to", 36}, {"whiteMs", 180000}};
    await(a.transport.send(fromA));
    rig.advance(milliseconds(12000));
    const Json fromB = {{"type", "chat"}, {"text", "Привет ♞"}};
    await(b.transport.send(fromB));
    rig.advance(milliseconds(12000));
    // A is link 1's central, so it writes; B never writes and answers by notification, which shows
    // both hosts use link 1 and not B's own link 2.
    QVERIFY(a.radio.trace().first().startsWith("write"));
    QVERIFY(!b.radio.trace().join(',').contains("write"));
    QVERIFY(b.radio.trace().join(',').contains("notify"));

    await(a.transport.disconnect());
    rig.advance(milliseconds(12000));

    const QString payloadA = dump(fromA);
    const QString payloadB = dump(fromB);
    // Full ordered history on each side: kChecking from initialize, kStarted from startNearby,
    // then the session lines. The message lines carry the payload as compact JSON, and there is no
    // peerLost line.
    QCOMPARE(a.seen, (QStringList{kChecking, kStarted, "peerFound Борис", "connected Борис",
                                  "message Борис " + payloadB, "disconnected Борис"}));
    QCOMPARE(b.seen, (QStringList{kChecking, kStarted, "peerFound Анна К.", "connected Анна К.",
                                  "message Анна К. " + payloadA, "disconnected Анна К."}));
    // Index 4 is the message event; its payload equals the sent JSON as a value, not only as text.
    QVERIFY(*b.events[4].payload == fromA);
    QVERIFY(*a.events[4].payload == fromB);
    QCOMPARE(a.diagnostics()["knownPeers"].get<int>(), 1);
    // After disconnect the peer stays known while the selection is cleared to "".
    QCOMPARE(dump(a.diagnostics()["connectedPeer"]), QStringLiteral(R"("")"));
}

void TestNearbyBridge::threeHostsEachFindTheOtherTwo() {
    Rig rig;
    Machine& a = rig.add(kA, QStringLiteral("A"));
    Machine& b = rig.add(kB, QStringLiteral("B"));
    Machine& c = rig.add(kC, QStringLiteral("C"));
    rig.start(a, QStringLiteral("Анна"));
    rig.start(b, QStringLiteral("Борис"));
    rig.start(c, QStringLiteral("Вера"));
    rig.advance(milliseconds(5000));
    // Sorted because the test does not fix the order in which a host finds its two peers.
    const auto found = [](const Machine& m) {
        QStringList list = m.seenOf("peerFound");
        list.sort();
        return list;
    };
    QCOMPARE(found(a), (QStringList{"peerFound Борис", "peerFound Вера"}));
    QCOMPARE(found(b), (QStringList{"peerFound Анна", "peerFound Вера"}));
    QCOMPARE(found(c), (QStringList{"peerFound Анна", "peerFound Борис"}));
    a.clear();
    b.clear();
    c.clear();

    await(a.transport.connect(kB));
    await(a.transport.send(Json{{"n", 1}}));
    rig.advance();
    await(b.transport.send(Json{{"n", 2}}));
    rig.advance();
    // The send issued before advancing still arrives after the connected line.
    QCOMPARE(a.seen, (QStringList{"connected Борис", R"(message Борис {"n":2})"}));
    QCOMPARE(b.seen, (QStringList{"connected Анна", R"(message Анна {"n":1})"}));
    // C takes no part in the A–B session, yet it still knows both peers and has none selected.
    QCOMPARE(c.seen, QStringList());
    QCOMPARE(c.diagnostics()["knownPeers"].get<int>(), 2);
    QCOMPARE(dump(c.diagnostics()["connectedPeer"]), QStringLiteral(R"("")"));

    // Connecting to C while B is selected selects C without telling B.
    await(a.transport.connect(kC));
    await(a.transport.send(Json{{"n", 3}}));
    rig.advance();
    QCOMPARE(a.seen.last(), QStringLiteral("connected Вера"));
    QCOMPARE(c.seen, (QStringList{"connected Анна", R"(message Анна {"n":3})"}));
    // B keeps its two earlier lines and still lists A as its connected peer; the switch sends it
    // no disconnected line.
    QCOMPARE(b.seen.size(), 2);
    QCOMPARE(dump(b.diagnostics()["connectedPeer"]), dump(kA.toStdString()));
}

void TestNearbyBridge::linkLoss_data() {
    QTest::addColumn<bool>("connectFirst");
    // droppedLink 1 is A→B, where A is the central; 2 is B→A. The lines listed are those seen
    // after the drop.
    QTest::addColumn<int>("droppedLink");
    QTest::addColumn<QStringList>("seenByA");
    QTest::addColumn<QStringList>("seenByB");
    // After a loss the peer is learned again over a new link, and announced again.
    QTest::newRow("chosen link of the selected peer")
        << true << 1 << QStringList{"disconnected Борис", "peerFound Борис"}
        << QStringList{"disconnected Анна", "peerFound Анна"};
    QTest::newRow("chosen link of another peer")
        << false << 1 << QStringList{"peerLost Борис", "peerFound Борис"}
        << QStringList{"peerLost Анна", "peerFound Анна"};
    // Dropping link 2 while link 1 carries the traffic produces no lines at all.
    QTest::newRow("link that is not the chosen route")
        << true << 2 << QStringList() << QStringList();
}

void TestNearbyBridge::linkLoss() {
    QFETCH(bool, connectFirst);
    QFETCH(int, droppedLink);
    QFETCH(QStringList, seenByA);
    QFETCH(QStringList, seenByB);
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    machines.startBoth();
    if (connectFirst)
        machines.connectAToB();
    a.clear();
    b.clear();
    if (droppedLink == 1)
        rig.air.dropLink(a.radio, b.radio);
    else
        rig.air.dropLink(b.radio, a.radio);
    // Within 3 s the dropped link forms again, so both directed links are up afterwards.
    rig.advance(milliseconds(3000));
    QCOMPARE(a.seen, seenByA);
    QCOMPARE(b.seen, seenByB);
    QVERIFY(rig.air.isLinked(a.radio, b.radio));
    QVERIFY(rig.air.isLinked(b.radio, a.radio));
    if (connectFirst && droppedLink == 2) {
        // The session survives the loss of link 2 and still delivers.
        await(a.transport.send(Json{{"still", true}}));
        rig.advance();
        QCOMPARE(b.seen, QStringList{R"(message Анна {"still":true})"});
    }
    if (connectFirst && droppedLink == 1) {
        // Both lobbies join their broken game again: each connects to the peer it had.
        a.clear();
        b.clear();
        await(a.transport.connect(kB));
        await(b.transport.connect(kA));
        rig.advance();
        // Both sides called connect, so each sees two connected lines for the same peer.
        QCOMPARE(a.seen, (QStringList{"connected Борис", "connected Борис"}));
        QCOMPARE(b.seen, (QStringList{"connected Анна", "connected Анна"}));
        await(a.transport.send(Json{{"again", true}}));
        rig.advance();
        QCOMPARE(b.seen.last(), QStringLiteral(R"(message Анна {"again":true})"));
    }
}

void TestNearbyBridge::peerBackOnlyOverTheOtherLinkIsAnnouncedAgain() {
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    // A never reaches B as a central: only B's link, the one not preferred, ever forms.
    rig.air.setLinkLatency(a.radio, b.radio, milliseconds(3600 * 1000));
    machines.startBoth();
    QCOMPARE(a.seen.last(), QStringLiteral("peerFound Борис"));
    a.clear();
    b.clear();
    // Dropping the only link loses the peer entirely, unlike dropping one of two; it is announced
    // again once link 2 forms anew.
    rig.air.dropLink(b.radio, a.radio);
    rig.advance(milliseconds(3000));
    QCOMPARE(a.seen, (QStringList{"peerLost Борис", "peerFound Борис"}));
    QCOMPARE(b.seen, (QStringList{"peerLost Анна", "peerFound Анна"}));
}

void TestNearbyBridge::restartOfOneSideFindsThePairAgain_data() {
    QTest::addColumn<bool>("stopFirst");
    QTest::newRow("left the lobby and came back") << true;
    QTest::newRow("started again") << false;
}

void TestNearbyBridge::restartOfOneSideFindsThePairAgain() {
    // When true, B stops and 350 ms pass before it starts again; when false, B starts while still
    // running.
    QFETCH(bool, stopFirst);
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    machines.startBoth();
    if (stopFirst) {
        await(b.transport.stop());
        rig.advance(milliseconds(350));
    }
    rig.start(b, QStringLiteral("Борис"));
    rig.advance(milliseconds(3000));
    // Both sides end with a peerFound line for the other, and the session that follows works in
    // both directions.
    QCOMPARE(b.seen.last(), QStringLiteral("peerFound Анна"));
    QCOMPARE(a.seen.last(), QStringLiteral("peerFound Борис"));
    a.clear();
    b.clear();
    // B invites, A accepts.
    await(b.transport.connect(kA));
    await(b.transport.send(Json{{"type", "invite"}}));
    rig.advance();
    QCOMPARE(a.seen, (QStringList{"connected Борис", R"(message Борис {"type":"invite"})"}));
    await(a.transport.send(Json{{"type", "invite_accept"}}));
    rig.advance();
    QCOMPARE(b.seen, (QStringList{"connected Анна", R"(message Анна {"type":"invite_accept"})"}));
}

void TestNearbyBridge::radioStatesAreReported_data() {
    // state is a ManagerState as int, report is the line each role emits for it, and name is the
    // state as diagnostics spell it.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("name");
    QTest::newRow("unknown") << int(ManagerState::Unknown) << kChecking << "unknown";
    QTest::newRow("resetting") << int(ManagerState::Resetting)
                               << "status: Bluetooth перезапускается…"
                               << "resetting";
    QTest::newRow("unsupported")
        << int(ManagerState::Unsupported)
        << "error: Bluetooth Low Energy не поддерживается на этом устройстве."
        << "unsupported";
    QTest::newRow("unauthorized") << int(ManagerState::Unauthorized)
                                  << "error: Tarvelin не разрешён доступ к Bluetooth. Откройте "
                                     "настройки приложения и включите Bluetooth."
                                  << "unauthorized";
    QTest::newRow("powered off") << int(ManagerState::PoweredOff) << kPoweredOff << "poweredOff";
    // 9 is cast to ManagerState although the test treats it as outside the listed states; it
    // reports an unknown-state error and diagnostics show "unknown".
    QTest::newRow("a state outside the list") << 9 << "error: Неизвестное состояние Bluetooth."
                                              << "unknown";
}

void TestNearbyBridge::radioStatesAreReported() {
    QFETCH(int, state);
    QFETCH(QString, report);
    QFETCH(QString, name);
    Rig rig;
    Machine& a = rig.add(kA, QStringLiteral("A"));
    // Set before initialize, so both roles find this state when they are created.
    a.radio.setPowerState(ManagerState(state));
    await(a.transport.initialize(QStringLiteral("Анна")));
    rig.advance();
    // Each role reports when it learns its state.
    QCOMPARE(a.seen, (QStringList{report, report}));
    a.clear();
    // Each role's start attempt reports, then the start status follows, in that order.
    await(a.transport.startNearby());
    rig.advance();
    // kStarted still follows even though neither role actually runs, as scanning and advertising
    // stay false below.
    QCOMPARE(a.seen, (QStringList{report, report, kStarted}));
    const Json diagnostics = a.diagnostics();
    QCOMPARE(dump(diagnostics["bluetoothCentral"]), dump(name.toStdString()));
    QCOMPARE(dump(diagnostics["bluetoothPeripheral"]), dump(name.toStdString()));
    QCOMPARE(diagnostics["scanning"].get<bool>(), false);
    QCOMPARE(diagnostics["advertising"].get<bool>(), false);
}

void TestNearbyBridge::radioSwitchedOnLaterStartsBothRoles() {
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    a.radio.setPowerState(ManagerState::PoweredOff);
    machines.startBoth();
    QCOMPARE(a.seenOf("peerFound"), QStringList());
    // No new startNearby call is made; power coming on is enough for A to scan and advertise.
    a.radio.setPowerState(ManagerState::PoweredOn);
    rig.advance(milliseconds(3000));
    QCOMPARE(a.diagnostics()["scanning"].get<bool>(), true);
    QCOMPARE(a.diagnostics()["advertising"].get<bool>(), true);
    QCOMPARE(a.seenOf("peerFound"), QStringList{"peerFound Борис"});
    QCOMPARE(b.seenOf("peerFound"), QStringList{"peerFound Анна"});
}

void TestNearbyBridge::connectToUnknownPeerFailsWithBadPeer_data() {
    QTest::addColumn<QString>("arguments");
    // "null" parses to a JSON null, so connect gets no argument object at all.
    QTest::newRow("no arguments") << "null";
    QTest::newRow("no peerId") << "{}";
    QTest::newRow("peerId not a text") << R"({"peerId":5})";
    QTest::newRow("peer not known") << R"({"peerId":"dddddddd-0000-4000-8000-000000000004"})";
}

void TestNearbyBridge::connectToUnknownPeerFailsWithBadPeer() {
    QFETCH(QString, arguments);
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    machines.startBoth();
    a.clear();
    b.clear();
    const std::optional<PlatformError> error = callError(a, QStringLiteral("connect"), arguments);
    QVERIFY2(error, "expected bad_peer");
    QCOMPARE(QString::fromStdString(error->code()), QStringLiteral("bad_peer"));
    QCOMPARE(QString::fromStdString(error->message()),
             QStringLiteral("Друг больше не доступен по Bluetooth. Обновите поиск."));
    // A failed connect emits nothing on either side and leaves no peer selected.
    rig.advance();
    QCOMPARE(a.seen, QStringList());
    QCOMPARE(b.seen, QStringList());
    QCOMPARE(dump(a.diagnostics()["connectedPeer"]), QStringLiteral(R"("")"));
}

void TestNearbyBridge::sendWithoutSessionFailsWithSendFailed_data() {
    // situation is how far the setup goes before the send; arguments is send's JSON. The rows
    // expect payload to be a string of JSON text, so an object fails too.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("arguments");
    QTest::newRow("before any connect") << "found"
                                        << R"({"payload":"{}"})";
    QTest::newRow("payload missing") << "connected"
                                     << "{}";
    QTest::newRow("payload not a text") << "connected"
                                        << R"({"payload":{"type":"move"}})";
    QTest::newRow("no arguments") << "connected"
                                  << "null";
    QTest::newRow("after the remote side disconnected") << "remote disconnected"
                                                        << R"({"payload":"{}"})";
    QTest::newRow("after the peer's link was lost") << "link lost"
                                                    << R"({"payload":"{}"})";
}

void TestNearbyBridge::sendWithoutSessionFailsWithSendFailed() {
    QFETCH(QString, situation);
    QFETCH(QString, arguments);
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    machines.startBoth();
    if (situation != "found")
        machines.connectAToB();
    if (situation == "remote disconnected") {
        await(b.transport.disconnect());
        rig.advance();
        QCOMPARE(a.seen.last(), QStringLiteral("disconnected Борис"));
    }
    if (situation == "link lost") {
        // Powering A's radio off ends its links, and with them the selected session.
        a.radio.setPowerState(ManagerState::PoweredOff);
        rig.advance();
    }
    const std::optional<PlatformError> error = callError(a, QStringLiteral("send"), arguments);
    QVERIFY2(error, "expected send_failed");
    // The same code and message are expected whether the arguments or the missing session cause
    // the failure.
    QCOMPARE(QString::fromStdString(error->code()), QStringLiteral("send_failed"));
    QCOMPARE(QString::fromStdString(error->message()),
             QStringLiteral("Нет активного Bluetooth-соединения"));
}

void TestNearbyBridge::unknownMethodIsNotImplemented_data() {
    QTest::addColumn<QString>("method");
    QTest::newRow("no such method") << "fly";
    // Method names are matched with their letter case, so "StartNearby" is not found.
    QTest::newRow("a known method in other letter case") << "StartNearby";
}

void TestNearbyBridge::unknownMethodIsNotImplemented() {
    QFETCH(QString, method);
    Rig rig;
    Machine& a = rig.add(kA, QStringLiteral("A"));
    QVERIFY_THROWS_EXCEPTION(NotImplementedError, a.call(method));
}

void TestNearbyBridge::startAliasesStartTheRadio_data() {
    QTest::addColumn<QString>("method");
    QTest::newRow("startNearby") << "startNearby";
    QTest::newRow("startHosting") << "startHosting";
    QTest::newRow("startDiscovery") << "startDiscovery";
}

void TestNearbyBridge::startAliasesStartTheRadio() {
    QFETCH(QString, method);
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    // Only B is started; A asks for permissions and clears what that reported, so the alias's own
    // effects are all that remain.
    rig.start(b, QStringLiteral("Борис"));
    a.call(QStringLiteral("requestPermissions"));
    rig.advance();
    a.clear();
    // A successful call answers with JSON null.
    QVERIFY(a.call(method).is_null());
    rig.advance(milliseconds(3000));
    QCOMPARE(a.seen, (QStringList{kStarted, "peerFound Борис"}));
    // A was never initialised with a name, so B sees the default "Игрок", the same default
    // nameNormalisation gives blank or non-text names.
    QCOMPARE(b.seenOf("peerFound"), QStringList{"peerFound Игрок"});
    QCOMPARE(a.diagnostics()["scanning"].get<bool>(), true);
}

void TestNearbyBridge::disconnectWithoutSessionEmitsNothing() {
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    machines.startBoth();
    a.clear();
    b.clear();
    // No peer is selected, so disconnect emits nothing on either side.
    await(a.transport.disconnect());
    rig.advance();
    QCOMPARE(a.seen, QStringList());
    QCOMPARE(b.seen, QStringList());
}

void TestNearbyBridge::diagnosticsBeforeAndAfterStart() {
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    // Diagnostics are read without advancing the rig, so connect and stop update them by the time
    // their calls return.
    QCOMPARE(dump(a.diagnostics()), diagnosticsText(false, false, 0, QString()));
    machines.startBoth();
    QCOMPARE(dump(a.diagnostics()), diagnosticsText(true, true, 1, QString()));
    await(a.transport.connect(kB));
    QCOMPARE(dump(a.diagnostics()), diagnosticsText(true, true, 1, kB));
    await(a.transport.stop());
    // After stop the roles keep reporting poweredOn, but scanning and advertising stop and every
    // peer is forgotten.
    QCOMPARE(dump(a.diagnostics()), diagnosticsText(true, false, 0, QString()));
}

void TestNearbyBridge::stopForgetsPeersAndEndsTheRemoteSession() {
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    machines.startBoth();
    machines.connectAToB();
    a.clear();
    b.clear();
    await(a.transport.stop());
    rig.advance(milliseconds(3000));
    // A's stop cancels the link A opened, which is the one both chose.
    QCOMPARE(a.seen, QStringList());
    QCOMPARE(b.seen, QStringList{"disconnected Анна"});
    // B forgets A as well, since the only link between them was the one A opened.
    QCOMPARE(b.diagnostics()["knownPeers"].get<int>(), 0);
    QVERIFY(!rig.air.isLinked(a.radio, b.radio));
}

void TestNearbyBridge::restartEndsTheSessionSilentlyAndLearnsPeersAgain() {
    TwoMachines machines;
    auto& [rig, a, b] = machines;
    machines.startBoth();
    machines.connectAToB();
    a.clear();
    await(a.transport.startNearby());
    rig.advance(milliseconds(3000));
    // Starting again while connected produces no disconnected line for A; the selection is simply
    // cleared and B is found anew.
    QCOMPARE(a.seen, (QStringList{kStarted, "peerFound Борис"}));
    QCOMPARE(dump(a.diagnostics()["connectedPeer"]), QStringLiteral(R"("")"));
}

void TestNearbyBridge::nameNormalisation_data() {
    // name is JSON text parsed before normalising. Line breaks become spaces one for one ("a\n\nb"
    // gives "a  b"), outer whitespace is trimmed, blank or non-string values give "Игрок", and at
    // most 30 perceived characters are kept.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("plain") << R"("Анна")"
                           << "Анна";
    QTest::newRow("line break inside, spaces outside") << R"("  Анна\nМария  ")"
                                                       << "Анна Мария";
    QTest::newRow("two line breaks") << R"("a\n\nb")"
                                     << "a  b";
    QTest::newRow("outer line breaks and tabs") << R"("\n\tЖ\t\n")"
                                                << "Ж";
    QTest::newRow("blank") << R"("  \n  ")"
                           << "Игрок";
    QTest::newRow("empty") << R"("")"
                           << "Игрок";
    QTest::newRow("null") << "null"
                          << "Игрок";
    QTest::newRow("not a text") << "42"
                                << "Игрок";
    QTest::newRow("40 characters keep 30") << R"("0123456789abcdefghijklmnopqrstuvwxyzABCD")"
                                           << "0123456789abcdefghijklmnopqrst";
    // A letter plus a combining accent is one perceived character, so 31 pairs are cut to 30
    // pairs, not to 30 code points.
    QTest::newRow("counted as perceived characters")
        << QString::fromUtf8(R"(")" + QByteArray("е\u0301").repeated(31) + R"(")")
        << QString::fromUtf8(QByteArray("е\u0301").repeated(30));
    // Each character here is a letter with 100 combining accents. Five whole characters fit the
    // byte bound and a sixth would not, so the cut falls between characters.
    QTest::newRow("bytes bounded between characters")
        << QString::fromUtf8(R"(")" +
                             (QByteArray("е") + QByteArray("\u0301").repeated(100)).repeated(30) +
                             R"(")")
        << QString::fromUtf8((QByteArray("е") + QByteArray("\u0301").repeated(100)).repeated(5));
    // This single character alone exceeds the byte bound; since the cut never splits a character,
    // nothing is left and the default applies.
    QTest::newRow("one character over the byte bound")
        << QString::fromUtf8(R"(")" + QByteArray("е") + QByteArray("\u0301").repeated(30000) +
                             R"(")")
        << "Игрок";
    // Each family sequence, joined by zero-width joiners, is one perceived character: 32 are cut
    // to 30.
    QTest::newRow("emoji sequences count once")
        << QString::fromUtf8(R"(")" + QByteArray("👨‍👩‍👧").repeated(32) + R"(")")
        << QString::fromUtf8(QByteArray("👨‍👩‍👧").repeated(30));
}

void TestNearbyBridge::nameNormalisation() {
    QFETCH(QString, name);
    QFETCH(QString, normalised);
    QCOMPARE(NearbyBridge::normalizeName(json::parse(name.toStdString())), normalised);
}

void TestNearbyBridge::instanceIdIsStoredAndReused() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    radio::ManualScheduler scheduler;
    radio::SimAir air(scheduler);
    radio::SimHost& host = air.addHost(QStringLiteral("h"));
    QString first;
    {
        FilePreferences preferences(path);
        NearbyBridge bridge(host, preferences, scheduler);
        first = bridge.instanceId();
        // Lowercase version-4 UUID form: version digit 4, variant digit 8, 9, a or b.
        QVERIFY(QRegularExpression(
                    QStringLiteral(
                        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(first)
                    .hasMatch());
        QCOMPARE(bridge.instanceId(), first);
    }
    {
        FilePreferences preferences(path);
        // The id is written to the preferences file, so a new FilePreferences on the same path
        // reads it back.
        QCOMPARE(preferences.getString(kInstanceIdKey), first);
        NearbyBridge bridge(host, preferences, scheduler);
        QCOMPARE(bridge.instanceId(), first);
        // An empty stored id makes the next bridge generate a new id and store it in place of the
        // old one.
        preferences.setString(kInstanceIdKey, QString());
        NearbyBridge renewed(host, preferences, scheduler);
        QVERIFY(renewed.instanceId() != first);
        QCOMPARE(preferences.getString(kInstanceIdKey), renewed.instanceId());
    }
}

void TestNearbyBridge::eventsWhileTheAppDoesNotListenAreLost() {
    Rig rig;
    // Passing false creates the machine without subscribing to the bridge's events; subscribe()
    // comes later.
    Machine& a = rig.add(kA, QStringLiteral("A"), false);
    rig.start(a, QStringLiteral("Анна"));
    rig.advance();
    a.subscribe();
    rig.advance();
    // Events emitted before subscribe() are dropped, not queued; only kStarted from the later
    // startNearby arrives.
    QCOMPARE(a.seen, QStringList());
    await(a.transport.startNearby());
    rig.advance();
    QCOMPARE(a.seen, QStringList{kStarted});
}

void TestNearbyBridge::callsGetNoAnswerOnceTheBridgeIsGone() {
    radio::ManualScheduler scheduler;
    radio::SimAir air(scheduler);
    QTemporaryDir dir;
    FilePreferences preferences(dir.filePath(QStringLiteral("p.ini")));
    Messenger messenger;
    auto bridge =
        std::make_unique<NearbyBridge>(air.addHost(QStringLiteral("h")), preferences, scheduler);
    bridge->attach(messenger);
    bool answered = false;
    // The first task object is kept to the end of the test; the reply is delivered only once the
    // scheduler advances.
    auto first = callAndMark(messenger, QStringLiteral("diagnostics"), answered);
    scheduler.advance();
    QVERIFY(answered);
    answered = false;
    bridge.reset();
    // The messenger outlives the bridge; the call goes out but nothing answers it, so the second
    // task stays suspended.
    auto second = callAndMark(messenger, QStringLiteral("diagnostics"), answered);
    scheduler.advance();
    QVERIFY(!answered);
}

void TestNearbyBridge::sharedBridgeServesTheProgramsMessenger() {
    // shared() returns the same instance on every call.
    NearbyBridge& bridge = NearbyBridge::shared();
    QCOMPARE(&NearbyBridge::shared(), &bridge);
    Messenger messenger;
    bridge.attach(messenger);
    NearbyTransport transport(messenger);
    QCOMPARE(dump(await(transport.diagnostics())), diagnosticsText(false, false, 0, QString()));
    // This machine's radio is BlueZ on the system bus; it reports its state by itself, on the
    // program's own event loop. Where there is no BlueZ (as on build machines) it is unsupported
    // and nothing starts.
    await(transport.startNearby());
    const auto centralState = [&transport] {
        return await(transport.diagnostics())["bluetoothCentral"].get<std::string>();
    };
    // QTRY_VERIFY polls with its default timeout until the real radio has reported a state.
    QTRY_VERIFY(centralState() != "unknown");
    const Json state = await(transport.diagnostics());
    // Both roles report the same state on this machine.
    QCOMPARE(state["bluetoothPeripheral"].get<std::string>(),
             state["bluetoothCentral"].get<std::string>());
    // Only a powered radio is expected to start advertising; in any other state neither scanning
    // nor advertising begins.
    if (centralState() == "poweredOn") {
        QTRY_COMPARE(await(transport.diagnostics())["advertising"].get<bool>(), true);
    } else {
        QCOMPARE(state["scanning"].get<bool>(), false);
        QCOMPARE(state["advertising"].get<bool>(), false);
    }
    await(transport.stop());
}

QTEST_GUILESS_MAIN(TestNearbyBridge)
#include "test_nearby_bridge.moc"
