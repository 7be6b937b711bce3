// Two complete Apps in one process, each with its own engine, data folder, window and radio
// bridge, both bridges on one simulated air with 20-byte writes and some latency. The users act
// through the widgets only: buttons, the nickname field, the board.

#include "features/lobby/nearby_room.h"
#include "platform/radio/sim_radio.h"

#include <QTest>
#include <QWindow>

using namespace tarvelin;
using namespace tarvelin::test;
using std::chrono::milliseconds;

namespace {

// The simulated air: 20-byte chunks both ways and some latency, carried by the room's time.
class SimRoomAir {
public:
    explicit SimRoomAir(radio::Scheduler& scheduler)
        : m_air(scheduler) {
        m_air.setLatency(milliseconds(7));
    }
    radio::SimHost& addMachine(const QString& nickname) {
        radio::SimHost& host = m_air.addHost(nickname);
        host.setMaximumWriteLength(20);
        host.setMaximumUpdateLength(20);
        m_hosts.append(&host);
        return host;
    }
    // The radio needs no real time, but each App's store answers from its own thread: a step
    // of the room's time also gives it up to kSliceMs of real time, less once the awaited
    // condition holds (whether it did is the room's to check).
    void carry(const std::function<bool()>& condition) {
        static_cast<void>(QTest::qWaitFor(condition, kSliceMs));
    }
    static constexpr int kSliceMs = 20;
    // Every link between the machines goes at once.
    void dropEveryLink() {
        for (radio::SimHost* central : m_hosts) {
            for (radio::SimHost* peripheral : m_hosts) {
                if (central != peripheral && m_air.isLinked(*central, *peripheral))
                    m_air.dropLink(*central, *peripheral);
            }
        }
    }

private:
    radio::SimAir m_air;
    QList<radio::SimHost*> m_hosts;
};

using SimRoom = Room<SimRoomAir>;

} // namespace

class TestNearbyPlay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wholeGameNearby_data();
    void wholeGameNearby();
    void gameGoesOnAfterTheLinkReturns();
    void declineOrCancelReturnsBothToTheSearch_data();
    void declineOrCancelReturnsBothToTheSearch();
};

void TestNearbyPlay::wholeGameNearby_data() {
    QTest::addColumn<bool>("rated");
    QTest::newRow("rated") << true;
    QTest::newRow("friendly") << false;
}

void TestNearbyPlay::wholeGameNearby() {
    QFETCH(bool, rated);
    SimRoom room;
    room.playWholeGame(rated);
}

void TestNearbyPlay::gameGoesOnAfterTheLinkReturns() {
    SimRoom room;
    room.inviteAFromB(QStringLiteral("Чёрные"));
    Device& a = *room.a;
    Device& b = *room.b;
    a.press(QStringLiteral("Принять"));
    QVERIFY(room.passUntil([&] { return a.game() && b.game(); }));
    a.drop("e2", "e4");
    QVERIFY(room.passUntil([&] { return b.game()->state()->game().moveHistory().size() == 1; }));
    const std::int64_t blackBefore = b.game()->state()->blackMs();

    // The link breaks: every link between the two machines goes at once.
    room.air.dropEveryLink();
    QVERIFY(room.passUntil([&] {
        return a.game()->state()->connectionLost() && b.game()->state()->connectionLost();
    }));
    QCOMPARE(b.game()->state()->blackMs(), blackBefore);

    // The machines find each other again: the game goes on where it stood.
    QVERIFY(room.passUntil(
        [&] {
            return !a.game()->state()->connectionLost() && !b.game()->state()->connectionLost();
        },
        milliseconds(10000)));
    b.drop("e7", "e5");
    QVERIFY(room.passUntil([&] { return a.game()->state()->game().moveHistory().size() == 2; }));
    QCOMPARE(json::dump(a.game()->state()->game().toJson()),
             json::dump(b.game()->state()->game().toJson()));
}

void TestNearbyPlay::declineOrCancelReturnsBothToTheSearch_data() {
    QTest::addColumn<bool>("inviterCancels");
    QTest::newRow("the invited declines") << false;
    QTest::newRow("the inviter cancels") << true;
}

void TestNearbyPlay::declineOrCancelReturnsBothToTheSearch() {
    QFETCH(bool, inviterCancels);
    SimRoom room;
    room.inviteAFromB();
    Device& a = *room.a;
    Device& b = *room.b;
    if (inviterCancels)
        b.press(QStringLiteral("Отменить приглашение"));
    else
        a.press(QStringLiteral("Отклонить"));
    Device& told = inviterCancels ? a : b;
    QVERIFY(room.passUntil([&] {
        return told.app.nav().currentNotice() == QStringLiteral("Друг отклонил приглашение");
    }));
    const QString searching = QStringLiteral("Bluetooth включён. Ищем Tarvelin рядом.");
    QVERIFY(room.passUntil([&] { return a.status() == searching && b.status() == searching; }));
    QVERIFY(a.lobby() && b.lobby());
    QVERIFY(!a.top()->findChild<QWidget*>(QStringLiteral("incomingInvite"))->isVisibleTo(a.top()));

    // B can invite again once A's device is announced again.
    QVERIFY(
        room.passUntil([&] { return b.peerCards().size() == 1 && b.peerCards()[0]->isEnabled(); }));

    // Leaving with the back navigation stops the radio: after both left, a new lobby on A finds
    // nobody (after a game it finds B at once).
    pressKey(b.app, Qt::Key_Escape);
    pressKey(a.app, Qt::Key_Escape);
    QCOMPARE(b.app.nav().depth(), 1);
    QCOMPARE(a.app.nav().depth(), 1);
    room.pass(milliseconds(100));
    a.openLobby();
    room.pass(milliseconds(5000));
    QVERIFY(a.lobby()->state()->peers().isEmpty());
}

QTEST_MAIN(TestNearbyPlay)
#include "test_nearby_play.moc"
