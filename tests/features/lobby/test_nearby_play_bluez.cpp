// The nearby game of two complete Apps with the real Linux radio in place of the simulated air:
// each bridge on its own BluezRadio and fake adapter of one BlueZ double. The lobbies find each
// other, B invites, A accepts, the users play to mate, and both keep the result.

#include "features/lobby/nearby_room.h"
#include "platform/radio/bluez_radio.h"
#include "support/bluez_double.h"

#include <QTest>
#include <deque>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// The BlueZ double's air. Its traffic crosses a real bus daemon, so each step of the room's
// time also gives the bus up to kSliceMs of real time, less once the awaited condition holds;
// the game's clocks and every timer still move only with the room's time.
class BluezRoomAir {
public:
    static constexpr int kSliceMs = 100;

    explicit BluezRoomAir(radio::Scheduler&) {}
    radio::BluezRadio& addMachine(const QString&) {
        const QString client = QStringLiteral("machine-%1").arg(m_radios.size());
        adapters.append(m_bluez.addAdapter());
        return m_radios.emplace_back(m_bluez.connectClient(client), adapters.back());
    }
    // Whether the condition came true is the room's to check.
    void carry(const std::function<bool()>& condition) {
        static_cast<void>(QTest::qWaitFor(condition, kSliceMs));
    }
    BluezDouble& bluez() { return m_bluez; }

    // The machines' fake adapters, in the order they were added.
    QStringList adapters;

private:
    BluezDouble m_bluez;
    std::deque<radio::BluezRadio> m_radios;
};

using BluezRoom = Room<BluezRoomAir>;

} // namespace

class TestNearbyPlayBluez : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wholeGameOverBluez_data();
    void wholeGameOverBluez();
};

void TestNearbyPlayBluez::wholeGameOverBluez_data() {
    QTest::addColumn<bool>("rated");
    QTest::addColumn<int>("mtu");
    QTest::newRow("rated, MTU 23") << true << 23;
    QTest::newRow("friendly, MTU 185") << false << 185;
}

void TestNearbyPlayBluez::wholeGameOverBluez() {
    QFETCH(bool, rated);
    QFETCH(int, mtu);
    BluezRoom room;
    QVERIFY(room.air.bluez().isRunning());
    room.air.bluez().setMtu(mtu);
    room.playWholeGame(rated);

    // The game went over the double's air in chunks the link's MTU allows, A writing as the
    // central of the link both use.
    const QList<int> writes = room.air.bluez().writeSizesOf(room.air.adapters.front());
    QVERIFY(!writes.isEmpty());
    QCOMPARE(*std::max_element(writes.begin(), writes.end()), mtu - 3);
    for (const QString& adapter : room.air.adapters) {
        for (const QByteArray& value : room.air.bluez().notificationsReceivedBy(adapter))
            QVERIFY(value.size() <= mtu - 3);
    }
}

QTEST_MAIN(TestNearbyPlayBluez)
#include "test_nearby_play_bluez.moc"
