/*
 * Exercises a simulated radio in which peripheral managers publish and advertise services and
 * central managers scan, connect, discover, subscribe, write and receive notifications, all
 * carried between SimHosts by one SimAir. A ManualScheduler drives virtual time, so nothing moves
 * until a test advances it; each test sets up hosts, advances, then compares what the recorded
 * lists and the hosts' traces hold. Publisher and Subscriber chain their handlers off the
 * managers' signals so that one advance on a latency-free air takes a pair from power-on to a live
 * subscription, and TwoHosts builds that pair on hosts `a` and `b`. The first tests check the two
 * schedulers on their own.
 */
#include "platform/base/errors.h"
#include "platform/radio/sim_radio.h"

#include <QTest>
#include <optional>

using namespace tarvelin::radio;
using std::chrono::milliseconds;

namespace {

// Shared by both roles: the Publisher advertises kService and the Subscriber scans for and
// discovers only that service, so a host advertising any other UUID is never found.
const QUuid kService(QStringLiteral("{0f2b4a10-0000-4000-8000-00000000aa01}"));
const QUuid kCharacteristic(QStringLiteral("{0f2b4a10-0000-4000-8000-00000000aa02}"));

// A machine publishing one writable, notifying characteristic; answers writes with `answer`.
struct Publisher {
    // Every handler captures this, so moving a Publisher would leave them pointing at the old
    // object. A service is added only after a PoweredOn report, and advertising starts only once
    // that service was added without error, so the whole chain runs off the manager's signals as
    // the scheduler advances.
    explicit Publisher(SimHost& host)
        : manager(host.createPeripheralManager({})) {
        // The characteristic holds no fixed value (nullopt), so its contents come only from writes
        // and updateValue; the same shared object is kept in `characteristic` for later
        // updateValue calls.
        characteristic = std::make_shared<MutableCharacteristic>(
            MutableCharacteristic{kCharacteristic, property::Write | property::Notify, std::nullopt,
                                  permission::Writeable});
        auto service = std::make_shared<MutableService>();
        service->uuid = kService;
        service->characteristics = {characteristic};
        QObject::connect(manager.get(), &PeripheralManager::didUpdateState, [this, service] {
            // `published` stops a later PoweredOn report from adding the service a second time.
            if (manager->state() == ManagerState::PoweredOn && !published) {
                published = true;
                manager->addService(service);
            }
        });
        QObject::connect(manager.get(), &PeripheralManager::didAddService,
                         [this](const auto&, const MaybeError& error) {
                             if (!error)
                                 manager->startAdvertising({QStringLiteral("Sim"), {kService}});
                         });
        QObject::connect(manager.get(), &PeripheralManager::didSubscribe,
                         [this](Central* central, const auto&) { subscribers.append(central); });
        QObject::connect(manager.get(), &PeripheralManager::didUnsubscribe,
                         [this](Central* central, const auto&) { unsubscribed.append(central); });
        QObject::connect(manager.get(), &PeripheralManager::didReceiveWrite,
                         [this](const QList<AttRequest>& requests) {
                             for (const AttRequest& request : requests) {
                                 // A request without a value is recorded as an empty array,
                                 // keeping `received` and `writers` the same length.
                                 received.append(request.value.value_or(QByteArray()));
                                 writers.append(request.central);
                                 // Each request in the list is answered on its own with the
                                 // current `answer`, which a test may change after meet() to make
                                 // the peripheral refuse writes.
                                 manager->respond(request, answer);
                             }
                         });
        QObject::connect(manager.get(), &PeripheralManager::isReadyToUpdateSubscribers,
                         [this] { ++readyCalls; });
    }
    std::unique_ptr<PeripheralManager> manager;
    std::shared_ptr<MutableCharacteristic> characteristic;
    bool published = false;
    // Result sent back for every write; Success unless a test sets another AttResult.
    AttResult answer = AttResult::Success;
    QList<Central*> subscribers;
    QList<Central*> unsubscribed;
    QList<Central*> writers;
    QList<QByteArray> received;
    // Counts isReadyToUpdateSubscribers signals, which follow a refused updateValue once the
    // transmit queue has drained.
    int readyCalls = 0;
};

// A machine that scans, connects to what it finds, discovers and subscribes.
struct Subscriber {
    // A scan starts on each PoweredOn report. Each discovery leads to a connect, each connect to
    // service discovery, then to characteristic discovery and setNotifyValue on every
    // characteristic, so one advance without latency ends with the subscriber subscribed.
    explicit Subscriber(SimHost& host)
        : manager(host.createCentralManager({})) {
        QObject::connect(manager.get(), &CentralManager::didUpdateState, [this] {
            if (manager->state() == ManagerState::PoweredOn)
                manager->scanForPeripherals(QList<QUuid>{kService}, {});
        });
        QObject::connect(manager.get(), &CentralManager::didDiscover,
                         [this](Peripheral* p, const AdvertisementData& data, int) {
                             // One entry per didDiscover, so a rediscovery after a reconnect adds
                             // a second entry (identifiersArePerObserverAndStable expects two).
                             discovered.append(p->identifier());
                             names.append(data.localName);
                             // Handlers are attached only to a Peripheral object other than the
                             // last one kept; attaching again to the same object would run each
                             // handler twice and double every recorded entry.
                             if (peripheral != p)
                                 connectSignals(p);
                             peripheral = p;
                             manager->connectPeripheral(p);
                         });
        QObject::connect(manager.get(), &CentralManager::didConnect,
                         [](Peripheral* p) { p->discoverServices(QList<QUuid>{kService}); });
        QObject::connect(manager.get(), &CentralManager::didDisconnectPeripheral,
                         [this](Peripheral* p, const MaybeError& error) {
                             disconnects.append(p->identifier());
                             // An empty text marks a disconnect without an error, keeping
                             // disconnectErrors in step with disconnects.
                             disconnectErrors.append(error ? error->localizedDescription
                                                           : QString());
                         });
    }
    // Attaches the per-peripheral handlers that continue the discovery chain and record
    // notifications, write results and service changes into this Subscriber.
    void connectSignals(Peripheral* p) {
        QObject::connect(p, &Peripheral::didDiscoverServices, [](Peripheral* p, const auto&) {
            for (Service* service : p->services())
                p->discoverCharacteristics(std::nullopt, service);
        });
        QObject::connect(p, &Peripheral::didDiscoverCharacteristics,
                         [this](Peripheral* p, Service* service, const auto&) {
                             // With several characteristics the last one becomes the write target
                             // while notifications are enabled on all of them; the Publisher
                             // offers only one.
                             for (Characteristic* c : service->characteristics()) {
                                 characteristic = c;
                                 p->setNotifyValue(true, c);
                             }
                         });
        QObject::connect(p, &Peripheral::didUpdateNotificationState,
                         [this](Peripheral*, Characteristic* c, const MaybeError& error) {
                             // Recomputed on every notification-state report, so a later error or
                             // a characteristic that stopped notifying clears it again.
                             subscribed = !error && c && c->isNotifying();
                         });
        QObject::connect(p, &Peripheral::didUpdateValue,
                         [this](Peripheral*, Characteristic* c, const auto&) {
                             // Dereferences the characteristic's value, so every update is
                             // expected to carry one.
                             notifications.append(*c->value());
                         });
        QObject::connect(p, &Peripheral::didWriteValue,
                         [this](Peripheral*, Characteristic*, const MaybeError& error) {
                             writeResults.append(error ? error->localizedDescription
                                                       : QStringLiteral("ok"));
                         });
        QObject::connect(p, &Peripheral::didModifyServices,
                         [this](Peripheral*, const QList<Service*>& invalidated) {
                             for (Service* service : invalidated)
                                 removedServices.append(service->uuid());
                         });
    }
    // Needs a finished discovery: `peripheral` and `characteristic` start null and are set only in
    // didDiscover and didDiscoverCharacteristics.
    void write(const QByteArray& value) {
        peripheral->writeValue(value, characteristic, WriteType::WithResponse);
    }
    std::unique_ptr<CentralManager> manager;
    // The peripheral last discovered; didDiscover compares against it to decide whether handlers
    // must be attached.
    Peripheral* peripheral = nullptr;
    Characteristic* characteristic = nullptr;
    bool subscribed = false;
    QList<QUuid> discovered;
    QStringList names;
    QList<QUuid> disconnects;
    QStringList disconnectErrors;
    QList<QByteArray> notifications;
    QStringList writeResults;
    QList<QUuid> removedServices;
};

// Machines `a` and `b` on one air. A test sets the air and the hosts up first; meet() then puts
// a Publisher on `a` and a Subscriber on `b` and runs the air for `time` (without latency, no
// time at all is enough for the subscriber to find, connect and subscribe).
class TwoHosts {
public:
    struct Roles {
        Publisher& publisher;
        Subscriber& subscriber;
    };
    // The returned references point into m_publisher and m_subscriber and stay valid while this
    // TwoHosts lives. The publisher is built before the subscriber; calling meet again would
    // emplace new objects and destroy the ones earlier references point to.
    Roles meet(milliseconds time = milliseconds(0)) {
        m_publisher.emplace(a);
        m_subscriber.emplace(b);
        advance(time);
        return {*m_publisher, *m_subscriber};
    }
    // Zero time still runs every task already due, including tasks scheduled while advancing.
    void advance(milliseconds time = milliseconds(0)) { scheduler.advance(time); }

    // Declaration order matters: `air` is built from `scheduler`, and `a` and `b` from `air`, so
    // these members must stay in this order.
    ManualScheduler scheduler;
    SimAir air{scheduler};
    SimHost& a = air.addHost(QStringLiteral("a"));
    SimHost& b = air.addHost(QStringLiteral("b"));

private:
    // Optionals let both roles be constructed in place; their handlers capture this and would
    // dangle if the objects were moved.
    std::optional<Publisher> m_publisher;
    std::optional<Subscriber> m_subscriber;
};

} // namespace

class TestSimRadio : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void schedulerRunsTasksInTimeThenSchedulingOrder();
    void schedulerDeliversPostedEventsBetweenTasks();
    void schedulerCancelledTaskNeverRuns();
    void qtSchedulerRunsTasksOnTheEventLoopInOrder();
    void managersReportUnknownThenTheirPowerState_data();
    void managersReportUnknownThenTheirPowerState();
    void scanFindsOnlyMatchingAdvertisersOncePerScan();
    void identifiersArePerObserverAndStable();
    void subscribeWriteAndNotifyOverALink();
    void writeCompletesAfterTheRoundTrip();
    void failingAndOversizedWritesReportErrorsWithoutDelivery_data();
    void failingAndOversizedWritesReportErrorsWithoutDelivery();
    void fullTransmitQueueRefusesThenSignalsReady();
    void notificationsAreCutToTheUpdateLength();
    void droppedLinkIsReportedAtBothEnds();
    void removedServicesAreReportedToConnectedCentrals();
    void poweringOffDropsLinksAndStopsAdvertising();
    void lengthsBelowTheMinimumAreRefused();
};

// Tasks due at one time run in scheduling order, and a zero-delay task scheduled by a running task
// still runs in the same advance. Trace: advancing to 9 runs nothing; one more millisecond reaches
// 10 and runs a10, b10, then b10+0 at 10; the final advance of 100 runs c30 and still ends at 110,
// not at 30.
void TestSimRadio::schedulerRunsTasksInTimeThenSchedulingOrder() {
    ManualScheduler scheduler;
    QStringList ran;
    scheduler.schedule(milliseconds(30), [&] { ran << "c30"; });
    scheduler.schedule(milliseconds(10), [&] { ran << "a10"; });
    scheduler.schedule(milliseconds(10), [&] {
        ran << "b10";
        scheduler.schedule(milliseconds(0), [&] { ran << "b10+0"; });
    });
    scheduler.advance(milliseconds(9));
    QCOMPARE(ran, QStringList());
    QCOMPARE(scheduler.now(), milliseconds(9));
    scheduler.advance(milliseconds(1));
    QCOMPARE(ran, (QStringList{"a10", "b10", "b10+0"}));
    scheduler.advance(milliseconds(100));
    QCOMPARE(ran, (QStringList{"a10", "b10", "b10+0", "c30"}));
    QCOMPARE(scheduler.now(), milliseconds(110));
}

// advance() delivers Qt events posted by a task before it returns: the queued lambda runs after
// the task, and the zero-delay task it schedules runs too, all within the single advance of 5.
void TestSimRadio::schedulerDeliversPostedEventsBetweenTasks() {
    ManualScheduler scheduler;
    QObject context;
    QStringList ran;
    scheduler.schedule(milliseconds(5), [&] {
        ran << "task";
        QMetaObject::invokeMethod(
            &context,
            [&] {
                ran << "queued";
                scheduler.schedule(milliseconds(0), [&] { ran << "after queued"; });
            },
            Qt::QueuedConnection);
    });
    scheduler.advance(milliseconds(5));
    QCOMPARE(ran, (QStringList{"task", "queued", "after queued"}));
}

// Cancelled at 1000, before its 1400 due time; advancing past 1400 to 2000 runs nothing, and the
// task is removed rather than left pending.
void TestSimRadio::schedulerCancelledTaskNeverRuns() {
    ManualScheduler scheduler;
    bool ran = false;
    const auto id = scheduler.schedule(milliseconds(1400), [&] { ran = true; });
    scheduler.advance(milliseconds(1000));
    scheduler.cancel(id);
    scheduler.advance(milliseconds(1000));
    QVERIFY(!ran);
    QVERIFY(!scheduler.hasPendingTasks());
}

// QtScheduler runs on the real event loop, so nothing runs until the loop spins: the first
// QCOMPARE sees an empty list and QTRY_COMPARE then processes events until three tasks have run.
// Zero-delay tasks keep scheduling order, the cancelled one is skipped, and the 20 ms task runs no
// earlier than 20 ms after the time read just before scheduling it.
void TestSimRadio::qtSchedulerRunsTasksOnTheEventLoopInOrder() {
    QtScheduler scheduler;
    QStringList ran;
    milliseconds lateRanAt{0};
    const auto cancelled = scheduler.schedule(milliseconds(0), [&] { ran << "cancelled"; });
    scheduler.schedule(milliseconds(0), [&] { ran << "first"; });
    scheduler.schedule(milliseconds(0), [&] { ran << "second"; });
    const milliseconds scheduledAt = scheduler.now();
    scheduler.schedule(milliseconds(20), [&] {
        ran << "late";
        lateRanAt = scheduler.now();
    });
    scheduler.cancel(cancelled);
    QCOMPARE(ran, QStringList());
    QTRY_COMPARE(ran.size(), 3);
    QCOMPARE(ran, (QStringList{"first", "second", "late"}));
    QVERIFY(lateRanAt >= scheduledAt + milliseconds(20));
}

// The last row uses a number outside the enumerators, checking that the host's state is passed on
// unchanged.
void TestSimRadio::managersReportUnknownThenTheirPowerState_data() {
    QTest::addColumn<int>("state");
    QTest::newRow("powered on") << int(ManagerState::PoweredOn);
    QTest::newRow("powered off") << int(ManagerState::PoweredOff);
    QTest::newRow("unauthorized") << int(ManagerState::Unauthorized);
    QTest::newRow("a value outside the list") << 9;
}

// Managers start in Unknown and report the host's state only when the scheduler runs, which is why
// handlers connected after creation still catch it. Exactly two reports arrive, one per manager,
// both carrying the configured state, even for 9.
void TestSimRadio::managersReportUnknownThenTheirPowerState() {
    QFETCH(int, state);
    ManualScheduler scheduler;
    SimAir air(scheduler);
    SimHost& host = air.addHost(QStringLiteral("h"));
    host.setPowerState(ManagerState(state));
    auto central = host.createCentralManager({});
    auto peripheral = host.createPeripheralManager({});
    QList<int> seen;
    QObject::connect(central.get(), &CentralManager::didUpdateState,
                     [&] { seen << int(central->state()); });
    QObject::connect(peripheral.get(), &PeripheralManager::didUpdateState,
                     [&] { seen << int(peripheral->state()); });
    QCOMPARE(central->state(), ManagerState::Unknown);
    QCOMPARE(peripheral->state(), ManagerState::Unknown);
    scheduler.advance();
    QCOMPARE(seen, (QList<int>{state, state}));
}

// Three hosts: a scanner, the Publisher, and a host advertising a freshly made service UUID. The
// first advance lets both advertisers start before the scan begins.
void TestSimRadio::scanFindsOnlyMatchingAdvertisersOncePerScan() {
    ManualScheduler scheduler;
    SimAir air(scheduler);
    SimHost& scanner = air.addHost(QStringLiteral("scanner"));
    SimHost& publisherHost = air.addHost(QStringLiteral("publisher"));
    SimHost& otherHost = air.addHost(QStringLiteral("other service"));
    auto central = scanner.createCentralManager({});
    Publisher publisher(publisherHost);
    auto other = otherHost.createPeripheralManager({});
    // Starts advertising on every state report, whatever state is reported.
    QObject::connect(other.get(), &PeripheralManager::didUpdateState, [&] {
        other->startAdvertising({QStringLiteral("Other"), {QUuid::createUuid()}});
    });
    QStringList found;
    QObject::connect(
        central.get(), &CentralManager::didDiscover,
        [&](Peripheral*, const AdvertisementData& data, int) { found << data.localName; });
    scheduler.advance();
    // Filtered to kService, so the other host's advertisement is never reported.
    central->scanForPeripherals(QList<QUuid>{kService}, {});
    scheduler.advance();
    QCOMPARE(found, QStringList{"Sim"});
    // Advertising again does not report the same machine twice within one scan.
    publisher.manager->startAdvertising({QStringLiteral("Sim"), {kService}});
    scheduler.advance();
    QCOMPARE(found, QStringList{"Sim"});
    // A new scan starts with nobody seen, so the same machine is reported once more.
    central->stopScan();
    central->scanForPeripherals(QList<QUuid>{kService}, {});
    scheduler.advance();
    QCOMPARE(found, (QStringList{"Sim", "Sim"}));
}

// Subscribers on b and c meet one publisher on a. Each observer gets its own identifier for a
// machine, and a rebuilt link between the same two machines reuses the identifiers from before.
void TestSimRadio::identifiersArePerObserverAndStable() {
    ManualScheduler scheduler;
    SimAir air(scheduler);
    SimHost& a = air.addHost(QStringLiteral("a"));
    SimHost& b = air.addHost(QStringLiteral("b"));
    SimHost& c = air.addHost(QStringLiteral("c"));
    Publisher publisher(a);
    Subscriber fromB(b);
    Subscriber fromC(c);
    scheduler.advance();
    QVERIFY(fromB.subscribed);
    QVERIFY(fromC.subscribed);
    QCOMPARE(publisher.subscribers.size(), 2);
    // The same machine under different identifiers, seen from different observers and roles.
    QVERIFY(fromB.discovered.first() != fromC.discovered.first());
    QVERIFY(publisher.subscribers[0]->identifier() != publisher.subscribers[1]->identifier());
    QVERIFY(publisher.subscribers[0]->identifier() != fromB.discovered.first());
    // A new link between the same machines keeps the identifiers.
    const QUuid centralId = publisher.subscribers[0]->identifier();
    // The last check expects subscribers[0] to be b, the central whose link is dropped here and
    // rebuilt. dropLink takes the central's host first, as isLinked does.
    air.dropLink(b, a);
    scheduler.advance();
    // Subscriber scans only on PoweredOn reports, so the rescan after the drop is started by hand;
    // it rediscovers a, connects and subscribes again, appending a new subscriber at the
    // publisher.
    fromB.manager->scanForPeripherals(QList<QUuid>{kService}, {});
    scheduler.advance();
    QCOMPARE(fromB.discovered.size(), 2);
    QCOMPARE(fromB.discovered[1], fromB.discovered[0]);
    QCOMPARE(publisher.subscribers.last()->identifier(), centralId);
}

// meet() with no time is enough for the whole handshake on a latency-free air. isLinked is
// directional: the link goes from the central's host b to the peripheral's host a, not the other
// way.
void TestSimRadio::subscribeWriteAndNotifyOverALink() {
    TwoHosts hosts;
    auto [publisher, subscriber] = hosts.meet();
    QVERIFY(subscriber.subscribed);
    QCOMPARE(subscriber.names, QStringList{"Sim"});
    QVERIFY(hosts.air.isLinked(hosts.b, hosts.a));
    QVERIFY(!hosts.air.isLinked(hosts.a, hosts.b));

    subscriber.write("ping");
    hosts.advance();
    QCOMPARE(publisher.received, QList<QByteArray>{"ping"});
    // The Central that wrote is the same object the publisher saw subscribe.
    QCOMPARE(publisher.writers.first(), publisher.subscribers.first());
    QCOMPARE(subscriber.writeResults, QStringList{"ok"});

    // updateValue returns true when the notification is accepted for sending; it arrives only on
    // the next advance.
    QVERIFY(publisher.manager->updateValue("pong", publisher.characteristic, std::nullopt));
    hosts.advance();
    QCOMPARE(subscriber.notifications, QList<QByteArray>{"pong"});
    // Trace entries carry the value length: "ping" and "pong" are four bytes each. b records its
    // write and that write's result, a records its notification.
    QCOMPARE(hosts.b.trace(), (QStringList{"write 4", "write ok"}));
    QCOMPARE(hosts.a.trace(), QStringList{"notify 4"});
}

// With 10 ms latency each hop takes 10 ms: the write reaches the publisher at 10 ms and its
// response needs another 10 ms back, so the result arrives at 20 ms. meet gets 1000 ms so the
// multi-hop handshake can finish under latency.
void TestSimRadio::writeCompletesAfterTheRoundTrip() {
    TwoHosts hosts;
    hosts.air.setLatency(milliseconds(10));
    auto [publisher, subscriber] = hosts.meet(milliseconds(1000));
    QVERIFY(subscriber.subscribed);
    subscriber.write("x");
    hosts.advance(milliseconds(9));
    QVERIFY(publisher.received.isEmpty());
    hosts.advance(milliseconds(1));
    QCOMPARE(publisher.received.size(), 1);
    QVERIFY(subscriber.writeResults.isEmpty());
    hosts.advance(milliseconds(10));
    QCOMPARE(subscriber.writeResults, QStringList{"ok"});
}

// `failing` is how many writes b's host fails with the injected message, `answer` the publisher's
// AttResult, `delivered` how many writes reach didReceiveWrite. The write limit is set to 20
// below, so 20 bytes fit and 21 do not.
void TestSimRadio::failingAndOversizedWritesReportErrorsWithoutDelivery_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("failing");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("delivered");
    QTest::newRow("fits") << 20 << 0 << int(AttResult::Success) << "ok" << 1;
    QTest::newRow("longer than the write length")
        << 21 << 0 << int(AttResult::Success) << "The value's length is invalid." << 0;
    // An injected failure is reported with its own text and never reaches the peripheral.
    QTest::newRow("injected failure") << 5 << 1 << int(AttResult::Success) << "Сбой" << 0;
    // A refused write does reach the peripheral (delivered 1); the refusal shows only in the
    // result text.
    QTest::newRow("refused by the peripheral")
        << 5 << 0 << int(AttResult::RequestNotSupported) << "The request is not supported." << 1;
}

// The limit is set on b, the central's host, and shows through the central's Peripheral as the
// WithResponse maximum.
void TestSimRadio::failingAndOversizedWritesReportErrorsWithoutDelivery() {
    QFETCH(int, size);
    QFETCH(int, failing);
    QFETCH(int, answer);
    QFETCH(QString, result);
    QFETCH(int, delivered);
    TwoHosts hosts;
    hosts.b.setMaximumWriteLength(20);
    hosts.b.failNextWrites(failing, QStringLiteral("Сбой"));
    auto [publisher, subscriber] = hosts.meet();
    publisher.answer = AttResult(answer);
    QCOMPARE(subscriber.peripheral->maximumWriteValueLength(WriteType::WithResponse), 20);
    subscriber.write(QByteArray(size, 'x'));
    hosts.advance();
    QCOMPARE(subscriber.writeResults, QStringList{result});
    QCOMPARE(publisher.received.size(), delivered);
}

// Capacity 2 on a: the first two updateValue calls queue, the third returns false, and no
// readiness signal comes until the queue drains on advance. Then isReadyToUpdateSubscribers fires
// once; the refused "3" is not resent, so only "1" and "2" arrive, and the trace shows each as a
// one-byte notify.
void TestSimRadio::fullTransmitQueueRefusesThenSignalsReady() {
    TwoHosts hosts;
    hosts.a.setNotifyQueueCapacity(2);
    auto [publisher, subscriber] = hosts.meet();
    QVERIFY(publisher.manager->updateValue("1", publisher.characteristic, std::nullopt));
    QVERIFY(publisher.manager->updateValue("2", publisher.characteristic, std::nullopt));
    QVERIFY(!publisher.manager->updateValue("3", publisher.characteristic, std::nullopt));
    QCOMPARE(publisher.readyCalls, 0);
    hosts.advance();
    QCOMPARE(publisher.readyCalls, 1);
    QCOMPARE(subscriber.notifications, (QList<QByteArray>{"1", "2"}));
    QCOMPARE(hosts.a.trace(), (QStringList{"notify 1", "notify 1", "notify refused", "ready"}));
}

// The limit set on a shows through each subscribed Central; a 30-byte value is delivered cut to
// its first 20 bytes rather than refused.
void TestSimRadio::notificationsAreCutToTheUpdateLength() {
    TwoHosts hosts;
    hosts.a.setMaximumUpdateLength(20);
    auto [publisher, subscriber] = hosts.meet();
    QCOMPARE(publisher.subscribers.first()->maximumUpdateValueLength(), 20);
    publisher.manager->updateValue(QByteArray(30, 'n'), publisher.characteristic, std::nullopt);
    hosts.advance();
    QCOMPARE(subscriber.notifications, QList<QByteArray>{QByteArray(20, 'n')});
}

// Dropping b's link to a reaches the central as a disconnect with a timeout error and the
// peripheral as an unsubscribe of every subscriber, and leaves the Peripheral Disconnected.
void TestSimRadio::droppedLinkIsReportedAtBothEnds() {
    TwoHosts hosts;
    auto [publisher, subscriber] = hosts.meet();
    subscriber.manager->stopScan();
    hosts.air.dropLink(hosts.b, hosts.a);
    hosts.advance();
    QCOMPARE(subscriber.disconnects, QList<QUuid>{subscriber.peripheral->identifier()});
    QCOMPARE(subscriber.disconnectErrors,
             QStringList{"The connection has timed out unexpectedly."});
    QCOMPARE(publisher.unsubscribed, publisher.subscribers);
    QCOMPARE(subscriber.peripheral->state(), PeripheralState::Disconnected);
    QVERIFY(!hosts.air.isLinked(hosts.b, hosts.a));
    // Nothing travels on a link that is gone.
    subscriber.write("late");
    // The return value is not checked here; what matters is that nothing arrives.
    publisher.manager->updateValue("late", publisher.characteristic, std::nullopt);
    hosts.advance();
    QVERIFY(publisher.received.isEmpty());
    QVERIFY(subscriber.notifications.isEmpty());
}

// Removing every service is reported to the connected central through didModifyServices with the
// removed service's UUID.
void TestSimRadio::removedServicesAreReportedToConnectedCentrals() {
    TwoHosts hosts;
    auto [publisher, subscriber] = hosts.meet();
    QVERIFY(subscriber.subscribed);
    publisher.manager->removeAllServices();
    hosts.advance();
    QCOMPARE(subscriber.removedServices, QList<QUuid>{kService});
    // The link stays, but its attribute is gone: a write there is refused.
    QVERIFY(hosts.air.isLinked(hosts.b, hosts.a));
    subscriber.write("x");
    hosts.advance();
    // The central still holds the Characteristic of the removed attribute; its write comes back
    // with an invalid-handle error and is not delivered.
    QCOMPARE(subscriber.writeResults, QStringList{"The handle is invalid."});
    QVERIFY(publisher.received.isEmpty());
}

// Powering a off moves its manager to PoweredOff, stops advertising, drops the link to b with one
// disconnect at the subscriber, and makes updateValue return false.
void TestSimRadio::poweringOffDropsLinksAndStopsAdvertising() {
    TwoHosts hosts;
    auto [publisher, subscriber] = hosts.meet();
    QVERIFY(publisher.manager->isAdvertising());
    hosts.a.setPowerState(ManagerState::PoweredOff);
    hosts.advance();
    QCOMPARE(publisher.manager->state(), ManagerState::PoweredOff);
    QVERIFY(!publisher.manager->isAdvertising());
    QCOMPARE(subscriber.disconnects.size(), 1);
    QVERIFY(!hosts.air.isLinked(hosts.b, hosts.a));
    QVERIFY(!publisher.manager->updateValue("x", publisher.characteristic, std::nullopt));
}

// 20 is used successfully elsewhere, and 19 is refused for both lengths; a queue capacity of 0,
// room for no notification, is refused too.
void TestSimRadio::lengthsBelowTheMinimumAreRefused() {
    ManualScheduler scheduler;
    SimAir air(scheduler);
    SimHost& a = air.addHost(QStringLiteral("a"));
    QVERIFY_THROWS_EXCEPTION(tarvelin::InvalidArgumentError, a.setMaximumWriteLength(19));
    QVERIFY_THROWS_EXCEPTION(tarvelin::InvalidArgumentError, a.setMaximumUpdateLength(19));
    QVERIFY_THROWS_EXCEPTION(tarvelin::InvalidArgumentError, a.setNotifyQueueCapacity(0));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, whose event loop QtScheduler and the queued
// events need.
QTEST_GUILESS_MAIN(TestSimRadio)
#include "test_sim_radio.moc"
