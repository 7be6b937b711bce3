// Two or three bridges, each on its own BluezRadio and fake adapter of the BlueZ double: the
// exchange between two hosts, the failures of the radio as the App sees them, bluetoothd going
// away and back, and a third central that must not hear the session's lines.

#include "host/bluez_test_rig.h"

#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

constexpr int kWait = 10000;

const QString kAId = QStringLiteral("aaaa-1");
const QString kBId = QStringLiteral("bbbb-2");

} // namespace

class TestBluezBridge : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void exchangeBetweenTwoHosts_data();
    void exchangeBetweenTwoHosts();
    void radioFailuresReachTheApp_data();
    void radioFailuresReachTheApp();
    void bluetoothdRestartRegistersAgain();
    void thirdCentralNeverHearsTheSession();

private:
    radio::QtScheduler m_scheduler;
};

void TestBluezBridge::exchangeBetweenTwoHosts_data() {
    QTest::addColumn<int>("mtu");
    QTest::newRow("MTU 23") << 23;
    QTest::newRow("MTU 185") << 185;
}

void TestBluezBridge::exchangeBetweenTwoHosts() {
    QFETCH(int, mtu);
    BluezDouble bluez;
    QVERIFY(bluez.isRunning());
    bluez.setMtu(mtu);
    BluezMachine a(bluez, m_scheduler, kAId, bluez.addAdapter());
    BluezMachine b(bluez, m_scheduler, kBId, bluez.addAdapter());
    a.start(QStringLiteral("Анна"));
    b.start(QStringLiteral("Борис"));
    QTRY_VERIFY_WITH_TIMEOUT(a.seen.contains(kStarted), kWait);

    // Each finds the other once, by its hello on the link A is the central of.
    QTRY_COMPARE_WITH_TIMEOUT(a.seenOf("peerFound"), QStringList{"peerFound Борис"}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(b.seenOf("peerFound"), QStringList{"peerFound Анна"}, kWait);

    QVERIFY(a.call(QStringLiteral("connect"), Json{{"peerId", kBId.toStdString()}}).is_null());
    QTRY_COMPARE_WITH_TIMEOUT(b.seenOf("connected"), QStringList{"connected Анна"}, kWait);
    QCOMPARE(a.seenOf("connected"),
             QStringList{"connected Анна"}.replaceInStrings("Анна", "Борис"));

    // Lines longer than one chunk both ways: A writes, B notifies.
    const std::string longText(400, 'x');
    await(a.transport.send(Json{{"type", "chat"}, {"text", "привет " + longText}}));
    await(b.transport.send(Json{{"type", "chat"}, {"text", "ответ " + longText}}));
    const QString fromA = QStringLiteral("message Анна {\"type\":\"chat\",\"text\":\"привет %1\"}")
                              .arg(QString::fromStdString(longText));
    const QString fromB = QStringLiteral("message Борис {\"type\":\"chat\",\"text\":\"ответ %1\"}")
                              .arg(QString::fromStdString(longText));
    QTRY_COMPARE_WITH_TIMEOUT(b.seenOf("message"), QStringList{fromA}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(a.seenOf("message"), QStringList{fromB}, kWait);

    // No write and no notification is longer than the link's MTU allows.
    const int chunk = mtu - 3;
    for (const QString& adapter : {a.adapter, b.adapter}) {
        for (int size : bluez.writeSizesOf(adapter))
            QVERIFY(size <= chunk);
        for (const QByteArray& value : bluez.notificationsReceivedBy(adapter))
            QVERIFY(value.size() <= chunk);
    }
    const QList<int> writes = bluez.writeSizesOf(a.adapter);
    QVERIFY(!writes.isEmpty());
    QCOMPARE(*std::max_element(writes.begin(), writes.end()), chunk);

    await(a.transport.disconnect());
    QTRY_COMPARE_WITH_TIMEOUT(b.seenOf("disconnected"), QStringList{"disconnected Анна"}, kWait);
    QCOMPARE(a.seenOf("disconnected"), QStringList{"disconnected Борис"});
    QCOMPARE(b.seenOf("peerLost"), QStringList());

    // The link goes: each side loses the other.
    bluez.dropLink(a.adapter, b.adapter);
    QTRY_COMPARE_WITH_TIMEOUT(a.seenOf("peerLost"), QStringList{"peerLost Борис"}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(b.seenOf("peerLost"), QStringList{"peerLost Анна"}, kWait);
}

void TestBluezBridge::radioFailuresReachTheApp_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("expected");
    // A state fault shows as soon as the roles exist; an advertising fault only on the start.
    QTest::addColumn<bool>("stateFault");
    const QString unsupported =
        QStringLiteral("error: Bluetooth Low Energy не поддерживается на этом устройстве.");
    QTest::newRow("no BlueZ") << "no bluez" << unsupported << true;
    QTest::newRow("no adapter") << "no adapter" << unsupported << true;
    QTest::newRow("adapter off") << "off" << kPoweredOff << true;
    QTest::newRow("rfkill") << "rfkill" << kPoweredOff << true;
    QTest::newRow("access refused")
        << "denied"
        << QStringLiteral("error: Tarvelin не разрешён доступ к Bluetooth. Откройте настройки "
                          "приложения и включите Bluetooth.")
        << true;
    QTest::newRow("no advertising manager")
        << "no advertising"
        << QStringLiteral("error: Не удалось включить Bluetooth-видимость: адаптер не "
                          "поддерживает объявления Bluetooth LE")
        << false;
    QTest::newRow("too many advertisements")
        << "too many"
        << QStringLiteral("error: Не удалось включить Bluetooth-видимость: Maximum "
                          "advertisements reached")
        << false;
}

void TestBluezBridge::radioFailuresReachTheApp() {
    QFETCH(QString, fault);
    QFETCH(QString, expected);
    QFETCH(bool, stateFault);
    BluezDouble bluez;
    QVERIFY(bluez.isRunning());
    const QString adapter = fault == QLatin1String("no adapter") ? QStringLiteral("/org/bluez/hci7")
                                                                 : bluez.addAdapter();
    if (fault == QLatin1String("no bluez"))
        bluez.stopDaemon();
    else if (fault == QLatin1String("off"))
        bluez.setPowered(adapter, false);
    else if (fault == QLatin1String("rfkill"))
        bluez.setBlocked(adapter, true);
    else if (fault == QLatin1String("denied"))
        bluez.setAccessDenied(true);
    else if (fault == QLatin1String("no advertising"))
        bluez.setAdvertisingManager(adapter, false);
    else if (fault == QLatin1String("too many"))
        bluez.setMaxAdvertisements(adapter, 0);
    BluezMachine a(bluez, m_scheduler, kAId, adapter);
    await(a.transport.requestPermissions());
    if (stateFault) {
        // The roles report what they find as soon as they exist.
        QTRY_VERIFY_WITH_TIMEOUT(a.seen.contains(expected), kWait);
        a.seen.clear();
    }
    await(a.transport.startNearby());
    QTRY_VERIFY_WITH_TIMEOUT(a.seen.contains(kStarted), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(a.seen.contains(expected), kWait);
}

void TestBluezBridge::bluetoothdRestartRegistersAgain() {
    BluezDouble bluez;
    QVERIFY(bluez.isRunning());
    BluezMachine a(bluez, m_scheduler, kAId, bluez.addAdapter());
    BluezMachine b(bluez, m_scheduler, kBId, bluez.addAdapter());
    a.start(QStringLiteral("Анна"));
    b.start(QStringLiteral("Борис"));
    QTRY_COMPARE_WITH_TIMEOUT(a.seenOf("peerFound").size(), 1, kWait);

    bluez.stopDaemon();
    QTRY_VERIFY_WITH_TIMEOUT(a.seen.contains("status: Bluetooth перезапускается…"), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(a.seenOf("peerLost"), QStringList{"peerLost Борис"}, kWait);
    a.seen.clear();
    b.seen.clear();

    // Back: both register their service and advertisement again and find each other.
    bluez.startDaemon();
    QTRY_COMPARE_WITH_TIMEOUT(a.seenOf("peerFound"), QStringList{"peerFound Борис"}, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(b.seenOf("peerFound"), QStringList{"peerFound Анна"}, kWait);
    QVERIFY(a.call(QStringLiteral("connect"), Json{{"peerId", kBId.toStdString()}}).is_null());
    QTRY_COMPARE_WITH_TIMEOUT(b.seenOf("connected"), QStringList{"connected Анна"}, kWait);
    await(b.transport.send(Json{{"type", "ping"}}));
    QTRY_COMPARE_WITH_TIMEOUT(a.seenOf("message"), QStringList{"message Борис {\"type\":\"ping\"}"},
                              kWait);
}

void TestBluezBridge::thirdCentralNeverHearsTheSession() {
    BluezDouble bluez;
    QVERIFY(bluez.isRunning());
    BluezMachine a(bluez, m_scheduler, kAId, bluez.addAdapter());
    BluezMachine b(bluez, m_scheduler, kBId, bluez.addAdapter());
    a.start(QStringLiteral("Анна"));
    b.start(QStringLiteral("Борис"));
    QTRY_COMPARE_WITH_TIMEOUT(a.seenOf("peerFound").size(), 1, kWait);
    QVERIFY(a.call(QStringLiteral("connect"), Json{{"peerId", kBId.toStdString()}}).is_null());
    QTRY_COMPARE_WITH_TIMEOUT(b.seenOf("connected").size(), 1, kWait);

    // C arrives and subscribes to B as well: B holds its notifications while two are connected.
    BluezMachine c(bluez, m_scheduler, QStringLiteral("cccc-3"), bluez.addAdapter());
    c.start(QStringLiteral("Вера"));
    QTRY_VERIFY_WITH_TIMEOUT(bluez.isLinked(c.adapter, b.adapter), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!bluez.notificationsReceivedBy(c.adapter).isEmpty() ||
                                 c.seenOf("peerFound").size() == 2,
                             kWait);
    const QByteArray secret = "\"secret\":\"для Анны\"";
    await(b.transport.send(Json{{"secret", "для Анны"}}));

    // Once C has gone, the line reaches A; a notification sent to every subscriber would have
    // reached C no later than A.
    bluez.dropLink(c.adapter, b.adapter);
    bluez.dropLink(c.adapter, a.adapter);
    QTRY_COMPARE_WITH_TIMEOUT(a.seenOf("message").size(), 1, kWait);
    QVERIFY(a.seenOf("message").front().contains(QString::fromUtf8(secret)));
    for (const QByteArray& value : bluez.notificationsReceivedBy(c.adapter))
        QVERIFY(!value.contains("secret"));
}

QTEST_GUILESS_MAIN(TestBluezBridge)
#include "test_bluez_bridge.moc"
