/*
 * Simulates Bluetooth LE between machines in one process: an air holds a scheduler, hosts and
 * links, and each host hands out central and peripheral managers that reach one another only
 * through it. Every radio exchange is scheduled work: hop delays it by the link's latency, keeps
 * each direction in order and drops it once the link is down, while local answers are posted with
 * no delay so callbacks follow the call. connectPeripheral creates a link and tearDown ends it,
 * telling both sides. Host states hold the air weakly, and each scheduled step checks it is still
 * alive.
 */
#include "platform/radio/sim_radio.h"

#include "platform/base/errors.h"

#include <QPointer>
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace tarvelin::radio {

using std::chrono::milliseconds;

namespace {

class SimCentralManager;
class SimPeripheralManager;
class SimPeripheral;
class SimCentral;

// Direction indexes SimLink::lastDue, so each direction of a link keeps its own order; Role is the
// last part of an identifier's key, giving a remote machine different identifiers as peripheral
// and as central.
enum class Direction { ToPeripheral = 0, ToCentral = 1 };
enum class Role { Peripheral = 0, Central = 1 };

// The error's code is the result's number. Success gets only the fallback text with code 0;
// callers here pass only failures, as respond maps Success to no error first.
RadioError attError(AttResult result) {
    switch (result) {
    case AttResult::Success:
        break;
    case AttResult::InvalidHandle:
        return {int(result), QStringLiteral("The handle is invalid.")};
    case AttResult::WriteNotPermitted:
        return {int(result), QStringLiteral("Writing is not permitted.")};
    case AttResult::RequestNotSupported:
        return {int(result), QStringLiteral("The request is not supported.")};
    case AttResult::InvalidAttributeValueLength:
        return {int(result), QStringLiteral("The value's length is invalid.")};
    case AttResult::UnlikelyError:
        return {int(result), QStringLiteral("The request has failed for an unknown reason.")};
    case AttResult::InsufficientResources:
        return {int(result), QStringLiteral("Insufficient resources to complete the request.")};
    }
    return {int(result), QStringLiteral("Unknown ATT error.")};
}

// kLinkLost is used when a manager is destroyed or a link is dropped, kPoweredOff when a role
// leaves PoweredOn, and kUnreachable when either side is not powered on as a connection attempt
// lands.
const RadioError kLinkLost{6, QStringLiteral("The connection has timed out unexpectedly.")};
const RadioError kPoweredOff{4, QStringLiteral("Bluetooth is powered off.")};
const RadioError kUnreachable{14, QStringLiteral("Peer was not reachable.")};

} // namespace

// One machine's settings and its current managers. Managers keep it alive; it reaches the air
// weakly, so managers that outlive the air do nothing.
struct SimHostState {
    // Held weakly because the air's host list holds this state strongly; once the air is gone,
    // airOf returns null and calls do nothing.
    std::weak_ptr<SimAirState> air;
    QString label;
    // Position in the air's host lists; it keys reported advertisers, the per-remote peripheral
    // and central maps, link latencies and identifiers.
    int index = 0;
    // Read when a new manager's first state report is delivered; SimHost's setters also push a
    // change to the current manager.
    ManagerState centralPower = ManagerState::PoweredOn;
    ManagerState peripheralPower = ManagerState::PoweredOn;
    int maximumWriteLength = 512;
    int maximumUpdateLength = 182;
    int notifyQueueCapacity = 16;
    // Writes still to fail; each write that fits the length limit uses one up, with writeFailure
    // as the error text.
    int failingWrites = 0;
    QString writeFailure;
    // Log of radio events on this host (write and notify sizes, refusals, readiness, write
    // answers), exposed through SimHost::trace.
    QStringList trace;
    // The most recently created manager of each role; a newer one replaces the pointer, and it
    // goes null when that manager is deleted.
    QPointer<SimCentralManager> central;
    QPointer<SimPeripheralManager> peripheral;
};

namespace {

// One connection: `centralHost`'s central role connected to `peripheralHost`'s peripheral role.
struct SimLink {
    std::shared_ptr<SimHostState> centralHost;
    std::shared_ptr<SimHostState> peripheralHost;
    QPointer<SimCentralManager> centralManager;
    QPointer<SimPeripheral> peripheral;
    QPointer<SimPeripheralManager> peripheralManager;
    QPointer<SimCentral> central;
    // Cleared once by tearDown; work already in flight on the link checks it on arrival and is
    // dropped.
    bool up = true;
    // Keyed by uuid, so a repeated subscribe is reported once.
    std::map<QUuid, std::shared_ptr<MutableCharacteristic>> subscribed;
    milliseconds lastDue[2]{};
};

} // namespace

struct SimAirState : std::enable_shared_from_this<SimAirState> {
    explicit SimAirState(Scheduler& s)
        : scheduler(s) {}

    Scheduler& scheduler;
    milliseconds latency{0};
    // Keyed by central host index then peripheral host index; one entry sets both directions of
    // that link.
    std::map<std::pair<int, int>, milliseconds> linkLatency;
    std::vector<std::unique_ptr<SimHost>> hosts;
    std::vector<std::shared_ptr<SimHostState>> hostStates;
    std::vector<std::shared_ptr<SimLink>> links;
    std::map<std::tuple<int, int, int>, QUuid> identifiers;
    // Pre-incremented, so the first handle is 1 and handles are unique across all hosts.
    quint64 nextHandle = 0;

    // Runs `work` after `delay` unless the air is gone by then.
    void later(milliseconds delay, std::function<void()> work) {
        // The air is held weakly in the task, so a scheduler that outlives the air runs it as a
        // no-op.
        scheduler.schedule(delay, [air = weak_from_this(), work = std::move(work)] {
            if (air.lock())
                work();
        });
    }
    void post(std::function<void()> work) { later(milliseconds(0), std::move(work)); }

    milliseconds latencyBetween(const SimHostState& central, const SimHostState& peripheral) const {
        const auto it = linkLatency.find({central.index, peripheral.index});
        return it == linkLatency.end() ? latency : it->second;
    }

    // Carries work across a link; each direction keeps its order, and nothing arrives on a
    // link that went down meanwhile.
    void hop(const std::shared_ptr<SimLink>& link, Direction direction,
             std::function<void()> work) {
        // A message never overtakes an earlier one in the same direction, even if latency drops
        // between sends: with 10 ms, a send at 0 is due at 10; after latency drops to 2 ms, a send
        // at 1 would be due at 3 but is held to 10.
        const milliseconds now = scheduler.now();
        milliseconds& last = link->lastDue[int(direction)];
        const milliseconds due =
            std::max(now + latencyBetween(*link->centralHost, *link->peripheralHost), last);
        last = due;
        later(due - now, [weak = std::weak_ptr<SimLink>(link), work = std::move(work)] {
            const auto l = weak.lock();
            if (l && l->up)
                work();
        });
    }

    // Identifiers are per observer and remote machine, stable for the life of the air.
    QUuid identifier(const SimHostState& observer, const SimHostState& remote, Role role) {
        // operator[] inserts a null uuid the first time, marking an identifier not yet made; the
        // version-5 uuid depends only on the two indices and the role.
        auto& id = identifiers[{observer.index, remote.index, int(role)}];
        if (id.isNull()) {
            static const QUuid kNamespace(QStringLiteral("{5a1f3c2e-8d4b-4e6a-9f10-7c3b2a1d0e9f}"));
            id = QUuid::createUuidV5(
                kNamespace,
                QStringLiteral("%1>%2/%3").arg(observer.index).arg(remote.index).arg(int(role)));
        }
        return id;
    }

    std::shared_ptr<SimLink> activeLink(const SimHostState& central,
                                        const SimHostState& peripheral) const {
        for (const auto& link : links)
            if (link->up && link->centralHost.get() == &central &&
                link->peripheralHost.get() == &peripheral)
                return link;
        return nullptr;
    }

    void reportAdvertiser(SimCentralManager* scanner, const std::shared_ptr<SimHostState>& host);
    void advertisingStarted(const std::shared_ptr<SimHostState>& host);
    void tearDown(const std::shared_ptr<SimLink>& link, MaybeError error);
    void answerWrite(const std::shared_ptr<SimLink>& link, QPointer<SimPeripheral> peripheral,
                     QPointer<Characteristic> characteristic, MaybeError error);
};

namespace {

std::shared_ptr<SimAirState> airOf(const SimHostState& host) {
    return host.air.lock();
}

// Keeps a weak reference to the published attribute it mirrors, carried across the link by writes
// and subscriptions; if the peripheral drops that attribute, its requests are refused there.
class SimCharacteristic final : public Characteristic {
public:
    SimCharacteristic(const std::shared_ptr<MutableCharacteristic>& source, Service* service)
        : Characteristic(source->uuid, source->properties, service)
        , source(source) {}
    using Characteristic::setNotifying;
    using Characteristic::setValue;
    std::weak_ptr<MutableCharacteristic> source;
};

class SimService final : public Service {
public:
    // Its weak source is matched by pointer against the peripheral's current services, both for
    // characteristic discovery and for reporting removed services.
    explicit SimService(const std::shared_ptr<MutableService>& source)
        : Service(source->uuid, source->isPrimary)
        , source(source) {}
    using Service::setCharacteristics;
    std::weak_ptr<MutableService> source;
};

class SimPeripheral final : public Peripheral {
public:
    SimPeripheral(QUuid identifier, std::shared_ptr<SimHostState> remote,
                  SimCentralManager* manager);

    PeripheralState state() const override { return m_state; }
    QList<Service*> services() const override {
        QList<Service*> list;
        for (const auto& service : m_services)
            list.append(service.get());
        return list;
    }
    void discoverServices(const std::optional<QList<QUuid>>& uuids) override;
    void discoverCharacteristics(const std::optional<QList<QUuid>>& uuids,
                                 Service* service) override;
    void setNotifyValue(bool enabled, Characteristic* characteristic) override;
    void writeValue(const QByteArray& data, Characteristic* characteristic,
                    WriteType type) override;
    int maximumWriteValueLength(WriteType type) const override;

    // Matches by uuid across all discovered services and returns the first hit, so with a uuid in
    // two services notifications land on the earlier one; null when not discovered, and the
    // notification is dropped.
    SimCharacteristic* findCharacteristic(QUuid uuid) const {
        for (const auto& service : m_services)
            for (Characteristic* characteristic : service->characteristics())
                if (characteristic->uuid() == uuid)
                    return static_cast<SimCharacteristic*>(characteristic);
        return nullptr;
    }
    // Only discovered services from the removed set are reported; the objects stay in m_services,
    // so the pointers passed remain valid until the next discovery.
    void servicesRemoved(const std::vector<std::shared_ptr<MutableService>>& removed) {
        QList<Service*> invalidated;
        for (const auto& service : m_services)
            if (std::find(removed.begin(), removed.end(), service->source.lock()) != removed.end())
                invalidated.append(service.get());
        if (!invalidated.isEmpty())
            Q_EMIT didModifyServices(this, invalidated);
    }
    // Discovered services stay until a later discoverServices replaces them; only the link and the
    // notifying flags are cleared.
    void linkLost() {
        m_state = PeripheralState::Disconnected;
        m_link.reset();
        for (const auto& service : m_services)
            for (Characteristic* characteristic : service->characteristics())
                static_cast<SimCharacteristic*>(characteristic)->setNotifying(false);
    }

    std::shared_ptr<SimHostState> remote;
    SimCentralManager* manager;
    PeripheralState m_state = PeripheralState::Disconnected;
    std::weak_ptr<SimLink> m_link;
    std::vector<std::unique_ptr<SimService>> m_services;
};

class SimCentral final : public Central {
public:
    SimCentral(QUuid identifier, std::shared_ptr<SimHostState> local, QObject* parent)
        : Central(identifier, parent)
        , local(std::move(local)) {}
    int maximumUpdateValueLength() const override { return local->maximumUpdateLength; }
    std::shared_ptr<SimHostState> local;
};

class SimCentralManager final : public CentralManager {
public:
    explicit SimCentralManager(std::shared_ptr<SimHostState> host)
        : host(std::move(host)) {}
    ~SimCentralManager() override {
        // tearDown edits air->links, so the loop walks a copy; ending the links here lets the
        // remote peripheral role hear the unsubscriptions.
        if (const auto air = airOf(*host)) {
            const auto links = air->links;
            for (const auto& link : links)
                if (link->centralManager == this)
                    air->tearDown(link, kLinkLost);
        }
    }

    ManagerState state() const override { return m_state; }
    bool isScanning() const override { return m_scanning; }

    void scanForPeripherals(const std::optional<QList<QUuid>>& services,
                            const ScanOptions& options) override;
    void stopScan() override { m_scanning = false; }

    void connectPeripheral(Peripheral* peripheral) override;
    void cancelPeripheralConnection(Peripheral* peripheral) override {
        auto* target = dynamic_cast<SimPeripheral*>(peripheral);
        const auto air = airOf(*host);
        if (!air || !target || target->manager != this)
            return;
        // A pending attempt is cancelled by the state change alone: the scheduled connection step
        // finds the peripheral no longer Connecting and stops. The disconnect callback is posted
        // so it follows this call.
        if (target->m_state == PeripheralState::Connecting) {
            target->m_state = PeripheralState::Disconnected;
            air->post([self = QPointer(this), p = QPointer(target)] {
                if (self && p)
                    Q_EMIT self->didDisconnectPeripheral(p, std::nullopt);
            });
        } else if (const auto link = target->m_link.lock()) {
            air->tearDown(link, std::nullopt);
        }
    }

    void applyState(ManagerState state) {
        // Links are ended with kPoweredOff before the state is stored, so they are gone when
        // didUpdateState fires, while their disconnect callbacks arrive after it. didUpdateState
        // fires even for an unchanged state.
        if (state != ManagerState::PoweredOn) {
            m_scanning = false;
            if (const auto air = airOf(*host)) {
                const auto links = air->links;
                for (const auto& link : links)
                    if (link->centralManager == this)
                        air->tearDown(link, kPoweredOff);
            }
        }
        m_state = state;
        Q_EMIT didUpdateState();
    }

    bool wants(const AdvertisementData& data) const {
        // Without a filter every advertiser passes; with one, an advertiser needs at least one
        // listed uuid, so an empty list passes none.
        if (!m_filter)
            return true;
        return std::any_of(data.serviceUuids.begin(), data.serviceUuids.end(),
                           [&](const QUuid& uuid) { return m_filter->contains(uuid); });
    }
    // Reports an advertiser once per scan unless duplicates were asked for.
    bool takeReport(const SimHostState& advertiser) {
        // The advertiser is recorded even when duplicates are allowed, and each scan clears the
        // set: with duplicates off, the first report of host 2 inserts 2 and passes, later ones
        // find it and are dropped.
        return m_reported.insert(advertiser.index).second || m_allowDuplicates;
    }

    SimPeripheral* peripheralFor(const std::shared_ptr<SimHostState>& remote, SimAirState& air) {
        // One SimPeripheral per remote host for the manager's lifetime, parented to it, so the
        // same object returns for the same identifier and is deleted with the manager.
        auto& peripheral = m_peripherals[remote->index];
        if (!peripheral)
            peripheral =
                new SimPeripheral(air.identifier(*host, *remote, Role::Peripheral), remote, this);
        return peripheral;
    }

    std::shared_ptr<SimHostState> host;
    ManagerState m_state = ManagerState::Unknown;
    bool m_scanning = false;
    std::optional<QList<QUuid>> m_filter;
    bool m_allowDuplicates = false;
    std::set<int> m_reported;
    std::map<int, SimPeripheral*> m_peripherals; // children of this manager
};

class SimPeripheralManager final : public PeripheralManager {
public:
    explicit SimPeripheralManager(std::shared_ptr<SimHostState> host)
        : host(std::move(host)) {}
    ~SimPeripheralManager() override {
        if (const auto air = airOf(*host)) {
            const auto links = air->links;
            for (const auto& link : links)
                if (link->peripheralManager == this)
                    air->tearDown(link, kLinkLost);
        }
    }

    ManagerState state() const override { return m_state; }
    bool isAdvertising() const override { return m_advertising; }

    // Publication is posted, so didAddService follows this call, and power is checked on delivery;
    // adding the same service twice publishes it twice.
    void addService(std::shared_ptr<MutableService> service) override {
        const auto air = airOf(*host);
        if (!air || !service)
            return;
        air->post([self = QPointer(this), service] {
            if (!self)
                return;
            if (self->m_state != ManagerState::PoweredOn) {
                Q_EMIT self->didAddService(service, kPoweredOff);
                return;
            }
            self->m_services.push_back(service);
            Q_EMIT self->didAddService(service, std::nullopt);
        });
    }

    // Connected centrals hear which of the services they discovered went.
    void removeAllServices() override {
        // Services and every link's subscriptions are dropped at once, without didUnsubscribe;
        // only the notice to each connected central crosses the link.
        const auto removed = std::exchange(m_services, {});
        const auto air = airOf(*host);
        if (!air)
            return;
        for (const auto& link : air->links) {
            if (link->peripheralManager != this)
                continue;
            link->subscribed.clear();
            air->hop(link, Direction::ToCentral, [p = link->peripheral, removed] {
                if (p)
                    p->servicesRemoved(removed);
            });
        }
    }

    // Power is checked on the posted step; centrals scanning then get a report after their
    // latency, while didStartAdvertising fires right after scheduling them.
    void startAdvertising(const AdvertisementData& data) override {
        const auto air = airOf(*host);
        if (!air)
            return;
        air->post([self = QPointer(this), data] {
            if (!self)
                return;
            if (self->m_state != ManagerState::PoweredOn) {
                Q_EMIT self->didStartAdvertising(kPoweredOff);
                return;
            }
            self->m_advertising = true;
            self->m_advertisement = data;
            if (const auto air = airOf(*self->host))
                air->advertisingStarted(self->host);
            Q_EMIT self->didStartAdvertising(std::nullopt);
        });
    }
    // Reports already in flight check m_advertising on arrival and are dropped.
    void stopAdvertising() override { m_advertising = false; }

    bool updateValue(const QByteArray& value,
                     const std::shared_ptr<MutableCharacteristic>& characteristic,
                     const std::optional<QList<Central*>>& centrals) override {
        const auto air = airOf(*host);
        // These refusals do not owe isReadyToUpdateSubscribers.
        if (!air || !characteristic || m_state != ManagerState::PoweredOn)
            return false;
        // With capacity 16 and 16 queued, the 17th call returns false, and the next transmission,
        // leaving 15, emits isReadyToUpdateSubscribers.
        if (int(m_queue.size()) >= host->notifyQueueCapacity) {
            m_readyOwed = true;
            host->trace.append(QStringLiteral("notify refused"));
            return false;
        }
        // The value is cut to this host's update length, and recipients are fixed now: live links
        // of this role whose central subscribed to the uuid and is among centrals when given. An
        // update with no recipients still takes a queue slot.
        Update update{value.left(host->maximumUpdateLength), characteristic->uuid, {}};
        for (const auto& link : air->links)
            if (link->up && link->peripheralManager == this &&
                link->subscribed.count(characteristic->uuid) &&
                (!centrals || centrals->contains(link->central.data())))
                update.targets.push_back(link);
        host->trace.append(QStringLiteral("notify %1").arg(update.value.size()));
        m_queue.push_back(std::move(update));
        // Only one transmission step is scheduled at a time; transmitNext schedules the next while
        // the queue is not empty.
        if (!m_transmitting) {
            m_transmitting = true;
            air->post([self = QPointer(this)] {
                if (self)
                    self->transmitNext();
            });
        }
        return true;
    }

    void respond(const AttRequest& request, AttResult result) override {
        // Unknown handles, writes already answered and writes without response, which are never
        // stored, are ignored; nothing is sent once the link is down.
        const auto it = m_pendingWrites.find(request.handle);
        const auto air = airOf(*host);
        if (it == m_pendingWrites.end() || !air)
            return;
        const PendingWrite pending = it->second;
        m_pendingWrites.erase(it);
        if (const auto link = pending.link.lock(); link && link->up)
            air->answerWrite(link, pending.peripheral, pending.characteristic,
                             result == AttResult::Success ? MaybeError() : attError(result));
    }

    void applyState(ManagerState state) {
        // Leaving PoweredOn withdraws the advertisement, published services and queued
        // notifications, then ends this role's links with kPoweredOff; after powering on, services
        // must be added again.
        if (state != ManagerState::PoweredOn) {
            m_advertising = false;
            m_services.clear();
            m_queue.clear();
            if (const auto air = airOf(*host)) {
                const auto links = air->links;
                for (const auto& link : links)
                    if (link->peripheralManager == this)
                        air->tearDown(link, kPoweredOff);
            }
        }
        m_state = state;
        Q_EMIT didUpdateState();
    }

    // Compares by pointer: another object with the same uuid is not published.
    bool publishes(const std::shared_ptr<MutableCharacteristic>& characteristic) const {
        for (const auto& service : m_services)
            for (const auto& candidate : service->characteristics)
                if (candidate == characteristic)
                    return true;
        return false;
    }

    // One SimCentral per remote host, parented to this manager; its update length is this host's
    // own, matching the cut in updateValue.
    SimCentral* centralFor(const std::shared_ptr<SimHostState>& remote, SimAirState& air) {
        auto& central = m_centrals[remote->index];
        if (!central)
            central = new SimCentral(air.identifier(*host, *remote, Role::Central), host, this);
        return central;
    }

    // Receives a write on a link: refused by the stack itself when the attribute is not
    // published or not writable, otherwise handed to the delegate.
    void receiveWrite(const std::shared_ptr<SimLink>& link, const QByteArray& data,
                      const std::weak_ptr<MutableCharacteristic>& target, bool withResponse,
                      QPointer<SimPeripheral> peripheral, QPointer<Characteristic> remote) {
        const auto air = airOf(*host);
        if (!air)
            return;
        const auto source = target.lock();
        std::optional<AttResult> refusal;
        // Refused with InvalidHandle while not powered on or when the attribute is gone or
        // unpublished, with WriteNotPermitted when its properties lack the bit for the write type;
        // refused writes without response vanish silently.
        if (m_state != ManagerState::PoweredOn || !source || !publishes(source))
            refusal = AttResult::InvalidHandle;
        else if (!(source->properties &
                   (withResponse ? property::Write : property::WriteWithoutResponse)))
            refusal = AttResult::WriteNotPermitted;
        if (refusal) {
            if (withResponse)
                air->answerWrite(link, peripheral, remote, attError(*refusal));
            return;
        }
        // Only writes with response are kept for respond; the delegate gets one request per write,
        // at offset 0.
        const quint64 handle = ++air->nextHandle;
        if (withResponse)
            m_pendingWrites[handle] = {link, peripheral, remote};
        const QList<AttRequest> requests{AttRequest{link->central, source, data, 0, handle}};
        Q_EMIT didReceiveWrite(requests);
    }

    std::shared_ptr<SimHostState> host;
    ManagerState m_state = ManagerState::Unknown;
    bool m_advertising = false;
    AdvertisementData m_advertisement;
    std::vector<std::shared_ptr<MutableService>> m_services;

private:
    struct Update {
        QByteArray value;
        QUuid characteristic;
        std::vector<std::weak_ptr<SimLink>> targets;
    };
    struct PendingWrite {
        std::weak_ptr<SimLink> link;
        QPointer<SimPeripheral> peripheral;
        QPointer<Characteristic> characteristic;
    };

    // Sends the oldest queued notification; a refused update earlier makes room known.
    void transmitNext() {
        // Cleared first so an updateValue made from the signals below can schedule a step when
        // this one schedules none.
        m_transmitting = false;
        const auto air = airOf(*host);
        if (!air || m_queue.empty())
            return;
        Update update = std::move(m_queue.front());
        m_queue.pop_front();
        // Each recipient gets its own hop, skipping links that went down since enqueueing; at the
        // central the value is stored on the matching characteristic before didUpdateValue.
        for (const auto& weak : update.targets) {
            const auto link = weak.lock();
            if (!link || !link->up)
                continue;
            air->hop(link, Direction::ToCentral,
                     [p = link->peripheral, uuid = update.characteristic, value = update.value] {
                         if (!p)
                             return;
                         if (SimCharacteristic* characteristic = p->findCharacteristic(uuid)) {
                             characteristic->setValue(value);
                             Q_EMIT p->didUpdateValue(p, characteristic, std::nullopt);
                         }
                     });
        }
        if (!m_queue.empty()) {
            m_transmitting = true;
            air->post([self = QPointer(this)] {
                if (self)
                    self->transmitNext();
            });
        }
        // After the pop the queue holds fewer than capacity, so a readiness owed by a refusal is
        // paid on the first transmission after it.
        if (m_readyOwed && int(m_queue.size()) < host->notifyQueueCapacity) {
            m_readyOwed = false;
            host->trace.append(QStringLiteral("ready"));
            Q_EMIT isReadyToUpdateSubscribers();
        }
    }

    std::map<int, SimCentral*> m_centrals; // children of this manager
    std::map<quint64, PendingWrite> m_pendingWrites;
    std::deque<Update> m_queue;
    bool m_readyOwed = false;
    bool m_transmitting = false;
};

SimPeripheral::SimPeripheral(QUuid identifier, std::shared_ptr<SimHostState> remote,
                             SimCentralManager* manager)
    : Peripheral(identifier, manager)
    , remote(std::move(remote))
    , manager(manager) {}

// Both write types share the local host's limit.
int SimPeripheral::maximumWriteValueLength(WriteType) const {
    return manager->host->maximumWriteLength;
}

void SimPeripheral::discoverServices(const std::optional<QList<QUuid>>& uuids) {
    // Without a connected link the call does nothing and no callback follows.
    const auto link = m_link.lock();
    const auto air = airOf(*manager->host);
    if (!air || !link || m_state != PeripheralState::Connected)
        return;
    // A round trip: the peripheral side reads its published services when the request arrives,
    // filters them by uuid and sends them back; on arrival the previous SimService objects and
    // their characteristics are destroyed.
    air->hop(link, Direction::ToPeripheral, [link, uuids, self = QPointer(this)] {
        const auto air = airOf(*link->centralHost);
        if (!air)
            return;
        std::vector<std::shared_ptr<MutableService>> found;
        if (const auto& pm = link->peripheralManager)
            for (const auto& service : pm->m_services)
                if (!uuids || uuids->contains(service->uuid))
                    found.push_back(service);
        air->hop(link, Direction::ToCentral, [self, found] {
            if (!self)
                return;
            self->m_services.clear();
            for (const auto& service : found)
                self->m_services.push_back(std::make_unique<SimService>(service));
            Q_EMIT self->didDiscoverServices(self, std::nullopt);
        });
    });
}

void SimPeripheral::discoverCharacteristics(const std::optional<QList<QUuid>>& uuids,
                                            Service* service) {
    auto* target = dynamic_cast<SimService*>(service);
    const auto link = m_link.lock();
    const auto air = airOf(*manager->host);
    if (!air || !link || !target || m_state != PeripheralState::Connected)
        return;
    air->hop(link, Direction::ToPeripheral,
             [link, uuids, self = QPointer(this), service = QPointer<SimService>(target)] {
                 const auto air = airOf(*link->centralHost);
                 if (!air || !service)
                     return;
                 const auto source = service->source.lock();
                 const auto& pm = link->peripheralManager;
                 // Published only if the very object it was discovered from is still listed;
                 // otherwise the reply is InvalidHandle and the old characteristics stay.
                 const bool published = source && pm &&
                                        std::find(pm->m_services.begin(), pm->m_services.end(),
                                                  source) != pm->m_services.end();
                 std::vector<std::shared_ptr<MutableCharacteristic>> found;
                 if (published)
                     for (const auto& characteristic : source->characteristics)
                         if (!uuids || uuids->contains(characteristic->uuid))
                             found.push_back(characteristic);
                 air->hop(link, Direction::ToCentral, [self, service, found, published] {
                     if (!self || !service)
                         return;
                     if (!published) {
                         Q_EMIT self->didDiscoverCharacteristics(
                             self, service, attError(AttResult::InvalidHandle));
                         return;
                     }
                     std::vector<std::unique_ptr<Characteristic>> characteristics;
                     for (const auto& characteristic : found)
                         characteristics.push_back(
                             std::make_unique<SimCharacteristic>(characteristic, service));
                     // Replacing the list destroys characteristics found earlier for this service.
                     service->setCharacteristics(std::move(characteristics));
                     Q_EMIT self->didDiscoverCharacteristics(self, service, std::nullopt);
                 });
             });
}

void SimPeripheral::setNotifyValue(bool enabled, Characteristic* characteristic) {
    auto* target = dynamic_cast<SimCharacteristic*>(characteristic);
    const auto link = m_link.lock();
    const auto air = airOf(*manager->host);
    if (!air || !link || !target || m_state != PeripheralState::Connected)
        return;
    air->hop(link, Direction::ToPeripheral,
             [link, enabled, source = target->source, self = QPointer(this),
              remote = QPointer<SimCharacteristic>(target)] {
                 const auto air = airOf(*link->centralHost);
                 const auto& pm = link->peripheralManager;
                 if (!air)
                     return;
                 const auto attribute = source.lock();
                 MaybeError refusal;
                 if (!pm || !attribute || !pm->publishes(attribute))
                     refusal = attError(AttResult::InvalidHandle);
                 else if (!(attribute->properties & property::Notify))
                     refusal = attError(AttResult::RequestNotSupported);
                 // The answer leaves first: notifications sent on subscription follow it.
                 air->hop(link, Direction::ToCentral, [self, remote, enabled, refusal] {
                     if (!self)
                         return;
                     if (remote && !refusal)
                         remote->setNotifying(enabled);
                     Q_EMIT self->didUpdateNotificationState(self, remote, refusal);
                 });
                 if (refusal)
                     return;
                 // didSubscribe fires only for a uuid not yet subscribed on this link and
                 // didUnsubscribe only for one that was, so repeats report nothing; the notifying
                 // flag changes only on success.
                 if (enabled) {
                     if (link->subscribed.emplace(attribute->uuid, attribute).second)
                         Q_EMIT pm->didSubscribe(link->central, attribute);
                 } else if (link->subscribed.erase(attribute->uuid)) {
                     Q_EMIT pm->didUnsubscribe(link->central, attribute);
                 }
             });
}

void SimPeripheral::writeValue(const QByteArray& data, Characteristic* characteristic,
                               WriteType type) {
    auto* target = dynamic_cast<SimCharacteristic*>(characteristic);
    const auto link = m_link.lock();
    const auto air = airOf(*manager->host);
    if (!air || !link || !target || m_state != PeripheralState::Connected)
        return;
    const bool withResponse = type == WriteType::WithResponse;
    // A write without response to a characteristic lacking that property is dropped locally, with
    // no trace entry or callback.
    if (!withResponse && !(target->properties() & property::WriteWithoutResponse))
        return;
    SimHostState& host = *manager->host;
    host.trace.append(QStringLiteral("write %1").arg(data.size()));
    const QPointer<SimPeripheral> self(this);
    const QPointer<Characteristic> remote(target);
    // An oversize write fails with InvalidAttributeValueLength and keeps the failure count; a
    // fitting write uses a failure with UnlikelyError. After failNextWrites(2, text), two fitting
    // writes fail and the third is sent; writes without response also use failures, silently.
    if (data.size() > maximumWriteValueLength(type) || host.failingWrites > 0) {
        MaybeError error = attError(AttResult::InvalidAttributeValueLength);
        if (data.size() <= maximumWriteValueLength(type)) {
            --host.failingWrites;
            error = RadioError{int(AttResult::UnlikelyError), host.writeFailure};
        }
        // A failed write with response is answered after a full round trip, out and back.
        if (withResponse)
            air->hop(link, Direction::ToPeripheral, [link, self, remote, error] {
                if (const auto air = airOf(*link->centralHost))
                    air->answerWrite(link, self, remote, error);
            });
        return;
    }
    air->hop(link, Direction::ToPeripheral,
             [link, data, source = target->source, withResponse, self, remote] {
                 if (const auto& pm = link->peripheralManager)
                     pm->receiveWrite(link, data, source, withResponse, self, remote);
             });
}

void SimCentralManager::scanForPeripherals(const std::optional<QList<QUuid>>& services,
                                           const ScanOptions& options) {
    const auto air = airOf(*host);
    if (!air || m_state != ManagerState::PoweredOn)
        return;
    // Each scan replaces the filter and duplicate setting and forgets earlier reports; hosts that
    // start advertising later are reported through advertisingStarted.
    m_scanning = true;
    m_filter = services;
    m_allowDuplicates = options.allowDuplicates;
    m_reported.clear();
    for (const auto& other : air->hostStates)
        if (other != host && other->peripheral && other->peripheral->isAdvertising())
            air->reportAdvertiser(this, other);
}

void SimCentralManager::connectPeripheral(Peripheral* peripheral) {
    auto* target = dynamic_cast<SimPeripheral*>(peripheral);
    const auto air = airOf(*host);
    // Other calls are ignored without a callback.
    if (!air || !target || target->manager != this || m_state != ManagerState::PoweredOn ||
        target->m_state != PeripheralState::Disconnected)
        return;
    target->m_state = PeripheralState::Connecting;
    // The attempt lands after one link latency and fails with kUnreachable if either role is not
    // powered on then; advertising is not required. A cancel meanwhile leaves the peripheral not
    // Connecting, and the step does nothing.
    air->later(air->latencyBetween(*host, *target->remote),
               [self = QPointer(this), p = QPointer(target)] {
                   if (!self || !p || p->m_state != PeripheralState::Connecting)
                       return;
                   const auto air = airOf(*self->host);
                   const auto& pm = p->remote->peripheral;
                   if (!air || self->m_state != ManagerState::PoweredOn || !pm ||
                       pm->m_state != ManagerState::PoweredOn) {
                       p->m_state = PeripheralState::Disconnected;
                       Q_EMIT self->didFailToConnect(p, kUnreachable);
                       return;
                   }
                   auto link = std::make_shared<SimLink>();
                   link->centralHost = self->host;
                   link->peripheralHost = p->remote;
                   link->centralManager = self;
                   link->peripheral = p;
                   link->peripheralManager = pm;
                   // The peripheral side sees this machine through the same SimCentral object on
                   // every link from it.
                   link->central = pm->centralFor(self->host, *air);
                   air->links.push_back(link);
                   p->m_link = link;
                   p->m_state = PeripheralState::Connected;
                   Q_EMIT self->didConnect(p);
               });
}

} // namespace

void SimAirState::reportAdvertiser(SimCentralManager* scanner,
                                   const std::shared_ptr<SimHostState>& host) {
    // Everything is checked again on arrival, since scanning, power or advertising may change
    // during the latency; takeReport is last so a filtered-out advertiser is not counted as
    // reported. Signal strength is always -50.
    later(latencyBetween(*scanner->host, *host), [self = QPointer(scanner), host] {
        const auto air = airOf(*host);
        const auto& pm = host->peripheral;
        if (!air || !self || !self->m_scanning || self->m_state != ManagerState::PoweredOn || !pm ||
            !pm->m_advertising || !self->wants(pm->m_advertisement) || !self->takeReport(*host))
            return;
        Peripheral* peripheral = self->peripheralFor(host, *air);
        Q_EMIT self->didDiscover(peripheral, pm->m_advertisement, -50);
    });
}

void SimAirState::advertisingStarted(const std::shared_ptr<SimHostState>& host) {
    for (const auto& other : hostStates)
        if (other != host && other->central && other->central->m_scanning)
            reportAdvertiser(other->central, host);
}

void SimAirState::tearDown(const std::shared_ptr<SimLink>& link, MaybeError error) {
    // A link already down is left alone; marking it down drops every hop still in flight on it.
    if (!link->up)
        return;
    link->up = false;
    links.erase(std::remove(links.begin(), links.end(), link), links.end());
    // The central side changes state at once and hears didDisconnectPeripheral on the next posted
    // step, without latency; the peripheral side hears didUnsubscribe for each subscription after
    // the link latency.
    if (const QPointer<SimPeripheral> peripheral = link->peripheral) {
        peripheral->linkLost();
        post([peripheral, error] {
            if (peripheral)
                Q_EMIT peripheral->manager->didDisconnectPeripheral(peripheral, error);
        });
    }
    const auto subscribed = std::move(link->subscribed);
    later(latencyBetween(*link->centralHost, *link->peripheralHost),
          [pm = link->peripheralManager, central = link->central, subscribed] {
              if (!pm || !central)
                  return;
              for (const auto& [uuid, characteristic] : subscribed)
                  Q_EMIT pm->didUnsubscribe(central, characteristic);
          });
}

void SimAirState::answerWrite(const std::shared_ptr<SimLink>& link,
                              QPointer<SimPeripheral> peripheral,
                              QPointer<Characteristic> characteristic, MaybeError error) {
    // The answer crosses back to the central, is logged as write ok or write error and fires
    // didWriteValue; the characteristic pointer may be null by then.
    hop(link, Direction::ToCentral, [peripheral, characteristic, error] {
        if (!peripheral)
            return;
        peripheral->manager->host->trace.append(error ? QStringLiteral("write error")
                                                      : QStringLiteral("write ok"));
        Q_EMIT peripheral->didWriteValue(peripheral, characteristic, error);
    });
}

SimHost::SimHost(std::shared_ptr<SimHostState> state)
    : m_d(std::move(state)) {}

SimHost::~SimHost() = default;

const QString& SimHost::label() const {
    return m_d->label;
}

// The new manager becomes the host's central role; its first state is posted and reads
// centralPower on delivery, so a setCentralState in between takes effect.
std::unique_ptr<CentralManager> SimHost::createCentralManager(const CentralManagerOptions&) {
    auto manager = std::make_unique<SimCentralManager>(m_d);
    m_d->central = manager.get();
    if (const auto air = airOf(*m_d))
        air->post([self = QPointer(manager.get()), host = m_d] {
            if (self)
                self->applyState(host->centralPower);
        });
    return manager;
}

std::unique_ptr<PeripheralManager>
SimHost::createPeripheralManager(const PeripheralManagerOptions&) {
    auto manager = std::make_unique<SimPeripheralManager>(m_d);
    m_d->peripheral = manager.get();
    if (const auto air = airOf(*m_d))
        air->post([self = QPointer(manager.get()), host = m_d] {
            if (self)
                self->applyState(host->peripheralPower);
        });
    return manager;
}

void SimHost::setPowerState(ManagerState state) {
    setCentralState(state);
    setPeripheralState(state);
}

// Stored for future managers and, when one exists, applied to the current manager on a posted
// step.
void SimHost::setCentralState(ManagerState state) {
    m_d->centralPower = state;
    if (const auto air = airOf(*m_d); air && m_d->central)
        air->post([self = m_d->central, state] {
            if (self)
                self->applyState(state);
        });
}

void SimHost::setPeripheralState(ManagerState state) {
    m_d->peripheralPower = state;
    if (const auto air = airOf(*m_d); air && m_d->peripheral)
        air->post([self = m_d->peripheral, state] {
            if (self)
                self->applyState(state);
        });
}

void SimHost::setMaximumWriteLength(int bytes) {
    // A rejected length throws before the setting changes.
    if (bytes < 20)
        throw InvalidArgumentError("a write carries at least 20 bytes");
    m_d->maximumWriteLength = bytes;
}

void SimHost::setMaximumUpdateLength(int bytes) {
    if (bytes < 20)
        throw InvalidArgumentError("a notification carries at least 20 bytes");
    m_d->maximumUpdateLength = bytes;
}

void SimHost::setNotifyQueueCapacity(int updates) {
    if (updates < 1)
        throw InvalidArgumentError("the transmit queue holds at least one notification");
    m_d->notifyQueueCapacity = updates;
}

void SimHost::failNextWrites(int count, const QString& description) {
    // Negative counts become zero; each call replaces the previous count and text.
    m_d->failingWrites = std::max(count, 0);
    m_d->writeFailure = description;
}

const QStringList& SimHost::trace() const {
    return m_d->trace;
}

void SimHost::clearTrace() {
    m_d->trace.clear();
}

SimAir::SimAir(Scheduler& scheduler)
    : m_state(std::make_shared<SimAirState>(scheduler)) {}

SimAir::~SimAir() = default;

SimHost& SimAir::addHost(const QString& label) {
    auto state = std::make_shared<SimHostState>();
    state->air = m_state;
    state->label = label;
    // The index equals the host's position in both lists; the SimHost lives on the heap, so the
    // returned reference survives later additions.
    state->index = int(m_state->hosts.size());
    m_state->hostStates.push_back(state);
    m_state->hosts.push_back(std::unique_ptr<SimHost>(new SimHost(std::move(state))));
    return *m_state->hosts.back();
}

Scheduler& SimAir::scheduler() const {
    return m_state->scheduler;
}

void SimAir::setLatency(milliseconds latency) {
    // Negative latency becomes zero; a change affects only later sends, and hop keeps messages
    // already scheduled in order.
    m_state->latency = std::max(latency, milliseconds(0));
}

void SimAir::setLinkLatency(const SimHost& central, const SimHost& peripheral,
                            milliseconds latency) {
    // Central A to peripheral B is a different key from central B to peripheral A.
    m_state->linkLatency[{central.m_d->index, peripheral.m_d->index}] =
        std::max(latency, milliseconds(0));
}

void SimAir::dropLink(const SimHost& central, const SimHost& peripheral) {
    // Ends the live link with kLinkLost; with none, nothing happens.
    if (const auto link = m_state->activeLink(*central.m_d, *peripheral.m_d))
        m_state->tearDown(link, kLinkLost);
}

bool SimAir::isLinked(const SimHost& central, const SimHost& peripheral) const {
    return m_state->activeLink(*central.m_d, *peripheral.m_d) != nullptr;
}

} // namespace tarvelin::radio
