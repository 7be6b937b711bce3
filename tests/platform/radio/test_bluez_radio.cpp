// BluezRadio against the BlueZ double when bluetoothd answers out of the rules: replies with the
// wrong signature, properties of the wrong D-Bus type and notifications whose value is not
// bytes are failures or are ignored, never read and never a crash. And writes to our
// characteristic at an offset, as a long write from a central arrives.

#include "platform/radio/bluez_central.h"
#include "platform/radio/bluez_objects.h"
#include "platform/radio/bluez_peripheral.h"
#include "platform/radio/bluez_radio.h"
#include "support/bluez_double.h"

#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QPointer>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::radio;
using namespace tarvelin::test;

namespace {

// Milliseconds each wait in this file allows before it gives up.
constexpr int kWait = 10000;
// The service B publishes and advertises, and the one A's scan filters on.
const QUuid kService = QUuid::fromString(QStringLiteral("d0c0c0de-3a11-4c8f-9c22-010000000001"));
// The characteristic in that service: writeable and able to notify, but without the read property.
const QUuid kCharacteristic =
    QUuid::fromString(QStringLiteral("d0c0c0de-3a11-4c8f-9c22-010000000002"));
// What the devices passing by advertise.
const QUuid kPassingService =
    QUuid::fromString(QStringLiteral("d0c0c0de-3a11-4c8f-9c22-010000000003"));
// The description the radio is expected to give for a reply of the wrong form; the data rows build
// their expected log lines from it.
const QString kMalformed = QStringLiteral("Bluetooth ответил не по правилам");

// Empty when there is no error, so a successful step logs a bare word such as "added"; a failure
// logs e.g. "added error: " followed by the description.
QString errorText(const MaybeError& error) {
    return error ? QStringLiteral(" error: ") + error->localizedDescription : QString();
}

// Machine B publishes the service and advertises; machine A (unless told not to scan) scans,
// connects, subscribes and writes "hello", each step started by the answer to the one before.
// Every answer goes to `log`.
struct Rig {
    // Each step of the chain below starts from the signal the previous step produced, so a test
    // only waits for the log line it cares about.
    explicit Rig(bool scan = true)
        : scan(scan) {
        central = radioA.createCentralManager({});
        peripheral = radioB.createPeripheralManager({});
        // No fixed value (nullopt), so writes and notifications carry the data; the shared
        // pointers let the rig and the peripheral manager hold the same objects.
        characteristic = std::make_shared<MutableCharacteristic>(
            MutableCharacteristic{kCharacteristic, property::Write | property::Notify, std::nullopt,
                                  permission::Writeable});
        service =
            std::make_shared<MutableService>(MutableService{kService, true, {characteristic}});

        QObject::connect(peripheral.get(), &PeripheralManager::didUpdateState, [this] {
            log.append(QStringLiteral("peripheral state %1").arg(int(peripheral->state())));
            // The service is added only once B is powered on; other states are just logged.
            if (peripheral->state() == ManagerState::PoweredOn)
                peripheral->addService(service);
        });
        QObject::connect(peripheral.get(), &PeripheralManager::didAddService,
                         [this](const std::shared_ptr<MutableService>&, const MaybeError& error) {
                             log.append(QStringLiteral("added") + errorText(error));
                             // Advertising starts only after the service was added without error,
                             // with local name "B" and the service UUID.
                             if (!error)
                                 peripheral->startAdvertising({QStringLiteral("B"), {kService}});
                         });
        QObject::connect(peripheral.get(), &PeripheralManager::didStartAdvertising,
                         [this](const MaybeError& error) {
                             log.append(QStringLiteral("advertising") + errorText(error));
                             // startScan is called both here and on the central's state change,
                             // because either may come last; its guards let only the last one
                             // start the scan.
                             advertising = !error;
                             startScan();
                         });
        QObject::connect(peripheral.get(), &PeripheralManager::didReceiveWrite,
                         [this](const QList<AttRequest>& requests) {
                             // Each request's value and offset are recorded in step and every
                             // write is answered Success; writesAtAnOffset compares the recorded
                             // offsets.
                             for (const AttRequest& request : requests) {
                                 received.append(*request.value);
                                 offsets.append(request.offset);
                                 peripheral->respond(request, AttResult::Success);
                             }
                         });

        QObject::connect(central.get(), &CentralManager::didUpdateState, [this] {
            log.append(QStringLiteral("central state %1").arg(int(central->state())));
            // Every central state change is logged as its number, which
            // adapterPoweredMustBeABoolean counts.
            startScan();
        });
        QObject::connect(central.get(), &CentralManager::didDiscover,
                         [this](Peripheral* found, const AdvertisementData&, int) {
                             // The peripheral is watched before connecting so none of its signals
                             // is missed, and the scan stops, so the first device found is the
                             // only one taken.
                             remote = found;
                             watch(found);
                             central->stopScan();
                             central->connectPeripheral(found);
                         });
        QObject::connect(central.get(), &CentralManager::didConnect, [this](Peripheral* p) {
            log.append(QStringLiteral("connected"));
            // Service discovery is limited to kService.
            p->discoverServices(QList<QUuid>{kService});
        });
        QObject::connect(central.get(), &CentralManager::didFailToConnect,
                         [this](Peripheral*, const MaybeError& error) {
                             log.append(QStringLiteral("connect") + errorText(error));
                         });
    }

    // Starts the scan once all hold: scanning is wanted, B is advertising, A is powered on, A is
    // not already scanning and nothing has been found. E.g. if A powers on first, that call
    // returns early and the didStartAdvertising call starts the scan. A failed advertisement
    // leaves advertising false, so the chain stops there.
    void startScan() {
        if (scan && advertising && central->state() == ManagerState::PoweredOn &&
            !central->isScanning() && !remote)
            central->scanForPeripherals(QList<QUuid>{kService}, {});
    }

    // Wires the rest of the chain on the found peripheral: characteristics of every service,
    // notifications on every characteristic, then "hello" written with response once notifying
    // succeeds.
    void watch(Peripheral* p) {
        QObject::connect(p, &Peripheral::didDiscoverServices, [p](Peripheral*, const MaybeError&) {
            for (Service* s : p->services())
                p->discoverCharacteristics(QList<QUuid>{kCharacteristic}, s);
        });
        QObject::connect(p, &Peripheral::didDiscoverCharacteristics,
                         [p](Peripheral*, Service* s, const MaybeError&) {
                             for (Characteristic* c : s->characteristics())
                                 p->setNotifyValue(true, c);
                         });
        QObject::connect(p, &Peripheral::didUpdateNotificationState,
                         [this, p](Peripheral*, Characteristic* c, const MaybeError& error) {
                             log.append(QStringLiteral("notifying") + errorText(error));
                             if (!error)
                                 p->writeValue("hello", c, WriteType::WithResponse);
                         });
        QObject::connect(p, &Peripheral::didWriteValue,
                         [this](Peripheral*, Characteristic*, const MaybeError& error) {
                             log.append(QStringLiteral("written") + errorText(error));
                         });
        QObject::connect(p, &Peripheral::didUpdateValue,
                         [this](Peripheral*, Characteristic* c, const MaybeError&) {
                             // Each notification is logged as "value " plus the text of the
                             // characteristic's current value, e.g. "value after".
                             log.append(QStringLiteral("value ") + QString::fromUtf8(*c->value()));
                         });
    }

    // False for tests that call B's characteristic over D-Bus themselves, so that only their calls
    // reach it.
    const bool scan;
    bool advertising = false;
    // Members initialize in declaration order: the double must come before the adapters and radios
    // that use it.
    BluezDouble bluez;
    QString adapterA = bluez.addAdapter();
    QString adapterB = bluez.addAdapter();
    // Each radio talks to the double over its own client connection and drives its own adapter: A
    // is the central, B the peripheral.
    BluezRadio radioA{bluez.connectClient(QStringLiteral("a")), adapterA};
    BluezRadio radioB{bluez.connectClient(QStringLiteral("b")), adapterB};
    std::unique_ptr<CentralManager> central;
    std::unique_ptr<PeripheralManager> peripheral;
    std::shared_ptr<MutableCharacteristic> characteristic;
    std::shared_ptr<MutableService> service;
    // The first peripheral A discovered; once set, startScan no longer scans.
    Peripheral* remote = nullptr;
    QStringList log;
    // Parallel lists with one entry per write request that B's user received.
    QList<QByteArray> received;
    QList<int> offsets;
};

// The reply to a call, once it has come.
QDBusMessage replyTo(QDBusPendingCall call) {
    if (!QTest::qWaitFor([&call] { return call.isFinished(); }, kWait))
        return {};
    return call.reply();
}

} // namespace

class TestBluezRadio : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void malformedRepliesAreFailures_data();
    void malformedRepliesAreFailures();
    void adapterPoweredMustBeABoolean_data();
    void adapterPoweredMustBeABoolean();
    void mtuMustBeAnUnsigned16BitNumber_data();
    void mtuMustBeAnUnsigned16BitNumber();
    void notificationsMustBeBytes();
    void callsOnOurCharacteristicOutOfTheRules_data();
    void callsOnOurCharacteristicOutOfTheRules();
    void writesAtAnOffset_data();
    void writesAtAnOffset();
    void centralsComeAndGo();
    void peripheralsComeAndGo();
};

// member names the D-Bus method whose reply the double sends in the wrong form; answer is the log
// line that must appear. The empty member breaks nothing, so the chain runs through to "written".
void TestBluezRadio::malformedRepliesAreFailures_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("answer");
    QTest::newRow("well formed") << QString() << QStringLiteral("written");
    // If the radio's first look at the bus gets a malformed reply, the central reports
    // Unsupported.
    QTest::newRow("GetManagedObjects")
        << "GetManagedObjects"
        << QStringLiteral("central state %1").arg(int(ManagerState::Unsupported));
    QTest::newRow("RegisterApplication") << "RegisterApplication"
                                         << "added error: " + kMalformed;
    QTest::newRow("RegisterAdvertisement") << "RegisterAdvertisement"
                                           << "advertising error: " + kMalformed;
    QTest::newRow("Connect") << "Connect"
                             << "connect error: " + kMalformed;
    QTest::newRow("StartNotify") << "StartNotify"
                                 << "notifying error: " + kMalformed;
    QTest::newRow("WriteValue") << "WriteValue"
                                << "written error: " + kMalformed;
}

void TestBluezRadio::malformedRepliesAreFailures() {
    QFETCH(QString, member);
    QFETCH(QString, answer);
    Rig rig;
    QVERIFY(rig.bluez.isRunning());
    rig.bluez.setMalformedReplies({member});
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(answer), kWait);
    // A failed step ends the chain: nothing goes on as if it had succeeded.
    QCOMPARE(rig.log.contains(QStringLiteral("written")), member.isEmpty());
    // "hello" reaches B only when no step failed.
    QCOMPARE(rig.received, member.isEmpty() ? QList<QByteArray>{"hello"} : QList<QByteArray>{});
}

void TestBluezRadio::adapterPoweredMustBeABoolean_data() {
    QTest::addColumn<QVariant>("powered");
    QTest::addColumn<int>("state");
    const int on = int(ManagerState::PoweredOn);
    const int off = int(ManagerState::PoweredOff);
    QTest::newRow("true") << QVariant(true) << on;
    QTest::newRow("false") << QVariant(false) << off;
    // The text "true" and the number 1 would both convert to true through QVariant::toBool, so off
    // here shows that only a D-Bus boolean is taken.
    QTest::newRow("the text true") << QVariant(QStringLiteral("true")) << off;
    QTest::newRow("the number 1") << QVariant(1) << off;
    QTest::newRow("a list") << QVariant(QStringList{QStringLiteral("on")}) << off;
}

void TestBluezRadio::adapterPoweredMustBeABoolean() {
    QFETCH(QVariant, powered);
    QFETCH(int, state);
    Rig rig;
    QVERIFY(rig.bluez.isRunning());
    // Set before the radio's first look at the bus is answered: the state it reports first
    // (after "unknown") follows from this value alone.
    rig.bluez.setProperty(rig.adapterA, bluez::kAdapter, QStringLiteral("Powered"), powered);
    // Exactly two states: the initial unknown (0) and the one that follows from the Powered value.
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.filter(QStringLiteral("central state")).size() == 2, kWait);
    QCOMPARE(rig.log.filter(QStringLiteral("central state")),
             (QStringList{QStringLiteral("central state 0"),
                          QStringLiteral("central state %1").arg(state)}));
}

void TestBluezRadio::mtuMustBeAnUnsigned16BitNumber_data() {
    QTest::addColumn<QVariant>("mtu");
    QTest::addColumn<int>("length");
    // 182 is 185 − 3 and 20 is 23 − 3, the three bytes being a write request's header; 23 is the
    // default ATT MTU, used when the property is not an unsigned 16-bit number.
    QTest::newRow("185") << QVariant::fromValue(ushort(185)) << 182;
    QTest::newRow("the text 185") << QVariant(QStringLiteral("185")) << 20;
    QTest::newRow("a 32-bit 185") << QVariant(185) << 20;
    // 65535 − 3 would allow 65532 bytes; the length is held at 512.
    QTest::newRow("beyond the longest value") << QVariant::fromValue(ushort(65535)) << 512;
}

void TestBluezRadio::mtuMustBeAnUnsigned16BitNumber() {
    QFETCH(QVariant, mtu);
    QFETCH(int, length);
    Rig rig;
    QVERIFY(rig.bluez.isRunning());
    // Waits for the whole chain, so A is connected and subscribed before the properties change.
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("written")), kWait);
    // The path of B's characteristic as A's adapter sees it.
    const QString path = rig.bluez.characteristicPath(rig.adapterA, rig.adapterB);
    rig.bluez.setProperty(path, bluez::kGattCharacteristic, QStringLiteral("MTU"), mtu);
    // A notification sent after the change arrives after it.
    rig.bluez.setProperty(path, bluez::kGattCharacteristic, QStringLiteral("Value"),
                          QByteArray("after"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("value after")), kWait);
    QCOMPARE(rig.remote->maximumWriteValueLength(WriteType::WithResponse), length);
}

void TestBluezRadio::notificationsMustBeBytes() {
    Rig rig;
    QVERIFY(rig.bluez.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("written")), kWait);
    const QString path = rig.bluez.characteristicPath(rig.adapterA, rig.adapterB);
    const QString value = QStringLiteral("Value");
    // Four values the radio must not read: text, a number, a list of texts and bytes one longer
    // than kMaxAttributeBytes.
    for (const QVariant& wrong :
         {QVariant(QStringLiteral("text")), QVariant(42), QVariant(QStringList{"a"}),
          QVariant(QByteArray(bluez::kMaxAttributeBytes + 1, 'x'))})
        rig.bluez.setProperty(path, bluez::kGattCharacteristic, value, wrong);
    rig.bluez.setProperty(path, bluez::kGattCharacteristic, value, QByteArray("bytes"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("value bytes")), kWait);
    // Only the last value was logged, so none of the four wrong ones produced a notification.
    QCOMPARE(rig.log.filter(QStringLiteral("value ")), QStringList{QStringLiteral("value bytes")});
}

void TestBluezRadio::callsOnOurCharacteristicOutOfTheRules_data() {
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("error");
    const QVariantMap noOptions;
    // ReadValue is refused because the characteristic was published without the read property.
    QTest::newRow("ReadValue") << "ReadValue" << QVariantList{noOptions}
                               << "org.bluez.Error.NotPermitted";
    // The remaining rows break WriteValue's arguments: a text instead of bytes, no device in the
    // options, an offset given as text, and a device given as text instead of an object path.
    QTest::newRow("WriteValue with a text")
        << "WriteValue" << QVariantList{QStringLiteral("hello"), noOptions}
        << "org.bluez.Error.Failed";
    QTest::newRow("WriteValue without a device")
        << "WriteValue" << QVariantList{QByteArray("hello"), noOptions} << "org.bluez.Error.Failed";
    QTest::newRow("WriteValue with the offset as text")
        << "WriteValue"
        << QVariantList{QByteArray("hello"),
                        QVariantMap{{"device", QVariant::fromValue(QDBusObjectPath(
                                                   QStringLiteral("/org/bluez/hci1/dev_x")))},
                                    {"offset", QStringLiteral("0")}}}
        << "org.bluez.Error.Failed";
    QTest::newRow("WriteValue with a device as text")
        << "WriteValue"
        << QVariantList{QByteArray("hello"),
                        QVariantMap{{"device", QStringLiteral("/org/bluez/hci1/dev_x")}}}
        << "org.bluez.Error.Failed";
}

void TestBluezRadio::callsOnOurCharacteristicOutOfTheRules() {
    QFETCH(QString, member);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, error);
    // A never scans, so nothing but the direct calls reaches B's characteristic.
    Rig rig(false);
    QVERIFY(rig.bluez.isRunning());
    // Advertising starts only after the service was added, so B's characteristic is registered by
    // the time it is called.
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("advertising")), kWait);
    const QDBusMessage reply =
        replyTo(rig.bluez.callCharacteristic(rig.adapterB, member, arguments));
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), error);
    // No refused call may reach the peripheral's user.
    QCOMPARE(rig.received, QList<QByteArray>{});
}

void TestBluezRadio::writesAtAnOffset_data() {
    // Writes of one central as "offset:size", what each is answered ("ok" or the error), and
    // what reached the peripheral's user.
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QList<int>>("passedOffsets");
    const QString ok = QStringLiteral("ok");
    const QString invalidOffset = QStringLiteral("org.bluez.Error.InvalidOffset");
    const QString invalidLength = QStringLiteral("org.bluez.Error.InvalidValueLength");
    // A part is accepted only at offset 0, which starts a new value, or exactly at the end of the
    // value so far, and the end may reach 512 but not pass it.
    QTest::newRow("one write") << QStringList{"0:20"} << QStringList{ok} << QList<int>{0};
    QTest::newRow("a long write in parts")
        << QStringList{"0:20", "20:20", "40:5"} << QStringList{ok, ok, ok} << QList<int>{0, 20, 40};
    QTest::newRow("a new value after a long one")
        << QStringList{"0:20", "20:20", "0:10"} << QStringList{ok, ok, ok} << QList<int>{0, 20, 0};
    QTest::newRow("a gap") << QStringList{"0:20", "30:10"} << QStringList{ok, invalidOffset}
                           << QList<int>{0};
    QTest::newRow("an overlap") << QStringList{"0:20", "10:10"} << QStringList{ok, invalidOffset}
                                << QList<int>{0};
    QTest::newRow("a part without its start")
        << QStringList{"20:10"} << QStringList{invalidOffset} << QList<int>{};
    // 0:20 sets the end at 20; 25:5 leaves a gap and is refused without moving it, so 20:5 still
    // fits.
    QTest::newRow("a refused part leaves the end where it was")
        << QStringList{"0:20", "25:5", "20:5"} << QStringList{ok, invalidOffset, ok}
        << QList<int>{0, 20};
    // 500 + 13 = 513 passes the 512 limit, while 500 + 12 = 512 in the next row reaches it
    // exactly.
    QTest::newRow("past the longest value")
        << QStringList{"0:500", "500:13"} << QStringList{ok, invalidLength} << QList<int>{0};
    QTest::newRow("up to the longest value")
        << QStringList{"0:500", "500:12"} << QStringList{ok, ok} << QList<int>{0, 500};
}

void TestBluezRadio::writesAtAnOffset() {
    QFETCH(QStringList, writes);
    QFETCH(QStringList, answers);
    QFETCH(QList<int>, passedOffsets);
    Rig rig(false);
    QVERIFY(rig.bluez.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("advertising")), kWait);
    // The path of A's device as B's adapter sees it, so the writes appear to come from A.
    const QDBusObjectPath device(rig.bluez.devicePath(rig.adapterB, rig.adapterA));
    QStringList answered;
    for (const QString& write : writes) {
        // Each entry is split at ':', e.g. "20:5" gives offset 20 and size 5.
        const int offset = write.section(QLatin1Char(':'), 0, 0).toInt();
        const int size = write.section(QLatin1Char(':'), 1, 1).toInt();
        // The options carry the device path, the offset as an unsigned 16-bit number and an MTU of
        // 23.
        const QVariantMap options{{QStringLiteral("device"), QVariant::fromValue(device)},
                                  {QStringLiteral("offset"), QVariant::fromValue(ushort(offset))},
                                  {QStringLiteral("mtu"), QVariant::fromValue(ushort(23))}};
        const QDBusMessage reply = replyTo(rig.bluez.callCharacteristic(
            rig.adapterB, QStringLiteral("WriteValue"), {QByteArray(size, 'x'), options}));
        // An error answer is recorded by its D-Bus error name, any other reply as "ok".
        answered.append(reply.type() == QDBusMessage::ErrorMessage ? reply.errorName()
                                                                   : QStringLiteral("ok"));
    }
    QCOMPARE(answered, answers);
    // Only accepted writes reach the user, so their offsets alone are recorded.
    QCOMPARE(rig.offsets, passedOffsets);
}

// Devices change their addresses over time: however many centrals have written, a new one is
// still heard; the oldest make room.
void TestBluezRadio::centralsComeAndGo() {
    Rig rig(false);
    QVERIFY(rig.bluez.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("advertising")), kWait);
    // Eight more distinct devices than the peripheral manager keeps, each writing its own number
    // once.
    const int centrals = bluez::BluezPeripheralManager::kMaxCentrals + 8;
    for (int i = 0; i < centrals; ++i) {
        const QDBusObjectPath device(QStringLiteral("/org/bluez/hci1/dev_%1").arg(i));
        const QVariantMap options{{QStringLiteral("device"), QVariant::fromValue(device)}};
        const QDBusMessage reply = replyTo(rig.bluez.callCharacteristic(
            rig.adapterB, QStringLiteral("WriteValue"), {QByteArray::number(i), options}));
        // Every write is answered with a plain reply, also after the limit is passed.
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    }
    QCOMPARE(rig.received.size(), centrals);
    // The last write, from a device never seen before, arrives, so the newest central is heard
    // although the table is full.
    QCOMPARE(rig.received.last(), QByteArray::number(centrals - 1));
}

// Devices change their addresses over time: however many have been seen, a new one is still
// found and can be connected. The least recently seen make room, never a connected one: here
// the linked machine B, seen before all others and not advertising what the scan looks for.
void TestBluezRadio::peripheralsComeAndGo() {
    // A full rig, so A is connected and subscribed to B before the test begins.
    Rig rig;
    QVERIFY(rig.bluez.isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("written")), kWait);
    // A QPointer turns null when the Peripheral object is deleted, which is how a forgotten device
    // shows.
    const QPointer<Peripheral> linked(rig.remote);
    // The rig's didDiscover handler would stop the scan, connect and replace remote; it is removed
    // so the new discoveries are only recorded.
    QObject::disconnect(rig.central.get(), &CentralManager::didDiscover, nullptr, nullptr);
    QMap<QString, QPointer<Peripheral>> found;
    // Keyed by local name; a device found again replaces its entry with the newer object.
    QObject::connect(rig.central.get(), &CentralManager::didDiscover,
                     [&found](Peripheral* peripheral, const AdvertisementData& data, int) {
                         found.insert(data.localName, peripheral);
                     });
    // Scans for the service the passing devices advertise, not kService, so B itself is not found
    // again.
    rig.central->scanForPeripherals(QList<QUuid>{kPassingService}, {});
    const QStringList uuids{kPassingService.toString(QUuid::WithoutBraces)};
    const int devices = bluez::BluezCentralManager::kMaxPeripherals + 8;
    // Setting RSSI on a device counts as seeing it again.
    const auto seeAgain = [&rig](const QString& path) {
        rig.bluez.setProperty(path, bluez::kDevice, QStringLiteral("RSSI"),
                              QVariant::fromValue(qint16(-60)));
    };
    QStringList paths;
    for (int i = 0; i < devices; ++i) {
        // Each passing device has its number as local name; its path is kept for seeAgain.
        paths.append(rig.bluez.showPassingDevice(rig.adapterA, QString::number(i), uuids));
        // The first device is seen again while the table still has room: it is kept.
        if (i == 100)
            seeAgain(paths.front());
    }
    const QString newest = QString::number(devices - 1);
    // The newest device is found although more devices than the table holds were seen.
    QTRY_VERIFY_WITH_TIMEOUT(found.value(newest), kWait);
    // Names whose Peripheral object has been deleted, in sorted order.
    const auto forgotten = [&found] {
        QStringList names;
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            if (!it.value())
                names.append(it.key());
        }
        names.sort();
        return names;
    };
    // The devices plus B make kMaxPeripherals + 9 entries, so nine must go: B is connected and
    // device 0 was seen again, leaving 1 to 9 as the least recently seen.
    QTRY_COMPARE_WITH_TIMEOUT(forgotten(),
                              (QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9"}), kWait);
    // Every device was found once, whether forgotten since or not.
    QCOMPARE(found.size(), devices);
    // A forgotten device seen again is found again.
    seeAgain(paths.at(1));
    QTRY_VERIFY_WITH_TIMEOUT(found.value(QStringLiteral("1")), kWait);

    // The newest device can be connected; its "connected" is the second in the log, after B's.
    rig.central->connectPeripheral(found.value(newest));
    QTRY_COMPARE_WITH_TIMEOUT(rig.log.count(QStringLiteral("connected")), 2, kWait);
    QCOMPARE(found.value(newest)->state(), PeripheralState::Connected);
    // B's object survived all the forgetting and stays connected.
    QVERIFY(linked);
    QCOMPARE(linked->state(), PeripheralState::Connected);
    // A notification from B still reaches A through the kept object.
    rig.bluez.setProperty(rig.bluez.characteristicPath(rig.adapterA, rig.adapterB),
                          bluez::kGattCharacteristic, QStringLiteral("Value"),
                          QByteArray("still linked"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.log.contains(QStringLiteral("value still linked")), kWait);
}

// Creates a QCoreApplication, without GUI, and runs every test slot of TestBluezRadio.
QTEST_GUILESS_MAIN(TestBluezRadio)
#include "test_bluez_radio.moc"
