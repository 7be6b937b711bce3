/*
 * Offers nearby play over Bluetooth LE to the App through a method channel and an event channel,
 * running the central and peripheral roles on one service and one characteristic. As central it
 * scans, connects, subscribes and writes chunks one at a time; as peripheral it advertises and
 * notifies subscribed centrals from per-central queues. Bytes from both roles go through
 * appendAndProcess into newline-terminated lines, and processLine handles hello, connect and
 * disconnect control lines or forwards the session peer's messages. Each connection is a Route
 * with a LinkState; a hello binds it to a remote id, and m_links keeps one PeerLink per id.
 */
#include "host/nearby_bridge.h"

#include "platform/base/uuid.h"
#include "platform/preferences/preferences.h"
#include "platform/radio/system_radio.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <chrono>

namespace tarvelin {

using radio::ManagerState;

namespace {

const QString kMethodChannel = QStringLiteral("tarvelin/nearby_methods");
const QString kEventChannel = QStringLiteral("tarvelin/nearby_events");
const QString kInstanceIdKey = QStringLiteral("tarvelin.bluetooth.instance_id");
// Used whenever a display name is not a string, is blank after trimming, or has no grapheme
// cluster that fits the byte limit.
const QString kDefaultName = QStringLiteral("Игрок");
// Name given by linkName for an id absent from m_links.
const QString kFallbackPeerName = QStringLiteral("Друг");
// Upper bound on grapheme clusters kept by normalizeName; kMaxNameBytes bounds the same names in
// UTF-8 bytes.
constexpr int kMaxNameCharacters = 30;
constexpr int kMinimumChunk = 20;
// How long a peer heard only over its non-preferred link waits before peerFound, giving the
// preferred link time to deliver its hello.
constexpr std::chrono::milliseconds kFallbackAnnounceDelay{1400};

// Decodes the whole buffer in one stateless pass and reports only whether the decoder met a
// malformed sequence; received lines that fail are dropped and sendLine refuses them.
bool isValidUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

// Ids are compared by code points (byte order of their UTF-8), the same on every host.
bool sortsBefore(const QString& a, const QString& b) {
    // UTF-8 byte order equals code-point order, unlike QString's UTF-16 comparison, which places
    // characters above U+FFFF before those from U+E000 to U+FFFF.
    return a.toUtf8() < b.toUtf8();
}

QString stateName(ManagerState state) {
    switch (state) {
    case ManagerState::Unknown:
        break;
    case ManagerState::Resetting:
        return QStringLiteral("resetting");
    case ManagerState::Unsupported:
        return QStringLiteral("unsupported");
    case ManagerState::Unauthorized:
        return QStringLiteral("unauthorized");
    case ManagerState::PoweredOff:
        return QStringLiteral("poweredOff");
    case ManagerState::PoweredOn:
        return QStringLiteral("poweredOn");
    }
    return QStringLiteral("unknown");
}

std::string toStd(const QString& text) {
    return text.toStdString();
}

// Forwards the event channel's listen and cancel to a bridge that may be gone. Owned by the
// messenger, so the messenger never holds a dangling handler.
class EventRelay : public QObject, public StreamHandler {
    Q_OBJECT
public:
    explicit EventRelay(Messenger* messenger)
        : QObject(messenger) {}
    void onListen(const Json& arguments, const EventSink& sink) override {
        if (bridge)
            bridge->onListen(arguments, sink);
    }
    void onCancel(const Json& arguments) override {
        if (bridge)
            bridge->onCancel(arguments);
    }
    // Nulls itself when the bridge is destroyed, so listen and cancel then do nothing; attach
    // points it at the current bridge.
    QPointer<NearbyBridge> bridge;
};

} // namespace

NearbyBridge::NearbyBridge(radio::Radio& radio, Preferences& preferences,
                           radio::Scheduler& scheduler, BluetoothSettings settings, QObject* parent)
    : QObject(parent)
    , m_radio(radio)
    , m_preferences(preferences)
    , m_scheduler(scheduler)
    , m_settings(std::move(settings))
    , m_displayName(kDefaultName) {}

NearbyBridge::~NearbyBridge() {
    for (const auto& [remoteId, task] : m_fallbackWorkItems)
        m_scheduler.cancel(task);
}

// A process-wide bridge on the system radio and scheduler. Parts declares the preferences first
// because the bridge keeps a reference to them, so they are built before it and destroyed after
// it.
NearbyBridge& NearbyBridge::shared() {
    struct Parts {
        FilePreferences preferences;
        NearbyBridge bridge{radio::systemRadio(), preferences, radio::systemScheduler()};
    };
    static Parts parts;
    return parts.bridge;
}

// Each call replaces the method handler and points the event relay at this bridge, so attaching
// again takes over the channels.
void NearbyBridge::attach(Messenger& messenger) {
    messenger.setMethodCallHandler(
        kMethodChannel,
        [bridge = QPointer(this)](const MethodCall& call, const MethodResult& result) {
            if (bridge)
                bridge->handle(call, result);
        });
    // The relay is found by its object name among the messenger's direct children, so repeated
    // attaches to one messenger reuse a single relay instead of adding another.
    auto* relay = messenger.findChild<EventRelay*>(kEventChannel, Qt::FindDirectChildrenOnly);
    if (!relay) {
        relay = new EventRelay(&messenger);
        relay->setObjectName(kEventChannel);
    }
    relay->bridge = this;
    messenger.setStreamHandler(kEventChannel, relay);
}

void NearbyBridge::onListen(const Json&, const EventSink& sink) {
    m_eventSink = sink;
}

void NearbyBridge::onCancel(const Json&) {
    m_eventSink.reset();
}

// Returns the id cached in m_instanceId, else the stored one, else a new lower-case UUID v4 that
// it tries to store. An empty stored string counts as absent.
const QString& NearbyBridge::instanceId() {
    if (!m_instanceId) {
        const auto stored = m_preferences.getString(kInstanceIdKey);
        if (stored && !stored->isEmpty()) {
            m_instanceId = *stored;
        } else {
            m_instanceId = newUuidV4().toLower();
            try {
                m_preferences.setString(kInstanceIdKey, *m_instanceId);
            } catch (const Error&) {
                // Unsaved, the identity lasts until the program ends.
            }
        }
    }
    return *m_instanceId;
}

// Turns the App's display name into one line of at most kMaxNameCharacters grapheme clusters and
// kMaxNameBytes UTF-8 bytes, never splitting a cluster. Example: a name of space, Ab, newline, cd,
// space becomes Ab cd. A first cluster already over the byte limit leaves end at 0 and gives the
// default.
QString NearbyBridge::normalizeName(const Json& name) {
    QString text =
        name.is_string() ? QString::fromStdString(name.get<std::string>()) : kDefaultName;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = text.trimmed();
    if (text.isEmpty())
        return kDefaultName;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    qsizetype bytes = 0;
    for (int count = 0; count < kMaxNameCharacters && graphemes.toNextBoundary() != -1; ++count) {
        const qsizetype next = graphemes.position();
        // Adds the UTF-8 size of the cluster just passed; the cut keeps only whole clusters whose
        // running total stays within the byte limit.
        bytes += QStringView(text).sliced(end, next - end).toUtf8().size();
        if (bytes > kMaxNameBytes)
            break;
        end = next;
    }
    return end == 0 ? kDefaultName : text.left(end);
}

// ---- Roles and the radio state ----

void NearbyBridge::ensureManagers() {
    // Each manager is created once and later calls reuse it; its signals are wired to this
    // bridge's handlers, which drive scanning, advertising and the link state.
    if (!m_centralManager) {
        m_centralManager = m_radio.createCentralManager({.showPowerAlert = true});
        auto* central = m_centralManager.get();
        connect(central, &radio::CentralManager::didUpdateState, this,
                &NearbyBridge::centralManagerDidUpdateState);
        connect(central, &radio::CentralManager::didDiscover, this, &NearbyBridge::didDiscover);
        connect(central, &radio::CentralManager::didConnect, this, &NearbyBridge::didConnect);
        connect(central, &radio::CentralManager::didFailToConnect, this,
                &NearbyBridge::didFailToConnect);
        connect(central, &radio::CentralManager::didDisconnectPeripheral, this,
                &NearbyBridge::didDisconnectPeripheral);
    }
    if (!m_peripheralManager) {
        m_peripheralManager = m_radio.createPeripheralManager({.showPowerAlert = true});
        auto* peripheral = m_peripheralManager.get();
        connect(peripheral, &radio::PeripheralManager::didUpdateState, this,
                &NearbyBridge::peripheralManagerDidUpdateState);
        connect(peripheral, &radio::PeripheralManager::didAddService, this,
                &NearbyBridge::didAddService);
        connect(peripheral, &radio::PeripheralManager::didStartAdvertising, this,
                &NearbyBridge::peripheralManagerDidStartAdvertising);
        connect(peripheral, &radio::PeripheralManager::didSubscribe, this,
                &NearbyBridge::didSubscribe);
        connect(peripheral, &radio::PeripheralManager::didUnsubscribe, this,
                &NearbyBridge::didUnsubscribe);
        connect(peripheral, &radio::PeripheralManager::didReceiveWrite, this,
                &NearbyBridge::didReceiveWrite);
        connect(peripheral, &radio::PeripheralManager::isReadyToUpdateSubscribers, this,
                &NearbyBridge::peripheralManagerIsReady);
    }
}

void NearbyBridge::startBluetooth() {
    // Set first: the scan, advertise and manager callbacks all check m_shouldRun and do nothing or
    // only report while it is false.
    m_shouldRun = true;
    resetPeerState(true);
    // If a manager is not yet powered on these only report the state; its didUpdateState callback
    // starts the role later.
    startScanningIfPossible();
    startAdvertisingIfPossible();
    emitEvent(
        "status", std::nullopt, {}, std::nullopt,
        QStringLiteral("Bluetooth включён. Ищем Tarvelin рядом — интернет и Wi‑Fi не нужны."));
}

void NearbyBridge::stopBluetooth() {
    // Cleared first so late discovery, disconnect and add-service callbacks do not start the roles
    // again.
    m_shouldRun = false;
    if (m_centralManager)
        m_centralManager->stopScan();
    m_isScanning = false;
    if (m_peripheralManager) {
        m_peripheralManager->stopAdvertising();
        // Removing the service lets connected centrals see it invalidated, which is what
        // didModifyServices on the other host reacts to.
        m_peripheralManager->removeAllServices();
    }
    m_isAdvertising = false;
    resetPeerState(true);
}

// Forgets all logical link state: fallback announces, the session peer, PeerLinks, LinkStates and
// queues, emitting no peerLost or disconnected event. With disconnectPhysicalLinks it also cancels
// outbound connections and forgets peripherals, characteristics and centrals.
void NearbyBridge::resetPeerState(bool disconnectPhysicalLinks) {
    for (const auto& [remoteId, task] : m_fallbackWorkItems)
        m_scheduler.cancel(task);
    m_fallbackWorkItems.clear();
    m_selectedPeerId.reset();
    m_links.clear();
    m_outboundLinks.clear();
    m_inboundLinks.clear();
    m_centralWriteQueues.clear();
    m_centralWriteBusy.clear();
    m_notifyQueues.clear();
    if (disconnectPhysicalLinks) {
        // Taken out of the map before cancelling, so disconnect callbacks for these peripherals
        // find neither a LinkState nor a PeerLink and report nothing.
        const auto peripherals = std::exchange(m_peripherals, {});
        if (m_centralManager)
            for (const auto& [id, peripheral] : peripherals)
                if (peripheral)
                    m_centralManager->cancelPeripheralConnection(peripheral);
        m_writeCharacteristics.clear();
        m_centrals.clear();
    }
}

void NearbyBridge::startScanningIfPossible() {
    // Scanning needs a requested run and a powered-on central; otherwise the reason is reported as
    // a status or error event.
    if (m_shouldRun && m_centralManager && m_centralManager->state() == ManagerState::PoweredOn) {
        m_centralManager->stopScan();
        m_centralManager->scanForPeripherals(QList<QUuid>{serviceUUID}, {.allowDuplicates = false});
        m_isScanning = true;
    } else {
        reportBluetoothState();
    }
}

void NearbyBridge::startAdvertisingIfPossible() {
    // The service is rebuilt on each start: any old advertisement and services are removed before
    // a fresh one is added, and advertising begins in didAddService.
    if (m_shouldRun && m_peripheralManager &&
        m_peripheralManager->state() == ManagerState::PoweredOn) {
        m_peripheralManager->stopAdvertising();
        m_peripheralManager->removeAllServices();
        auto characteristic =
            std::make_shared<radio::MutableCharacteristic>(radio::MutableCharacteristic{
                characteristicUUID, radio::property::Write | radio::property::Notify, std::nullopt,
                radio::permission::Writeable});
        auto service = std::make_shared<radio::MutableService>();
        service->uuid = serviceUUID;
        service->isPrimary = true;
        service->characteristics = {characteristic};
        m_mutableCharacteristic = characteristic;
        m_peripheralManager->addService(service);
    } else {
        reportBluetoothState();
    }
}

// The central's state decides unless it is powered on; then the peripheral's does. Example:
// central on, peripheral unauthorized gives the unauthorized error; both on gives no event.
void NearbyBridge::reportBluetoothState() {
    ManagerState state = m_centralManager ? m_centralManager->state() : ManagerState::Unknown;
    if (state == ManagerState::PoweredOn)
        state = m_peripheralManager ? m_peripheralManager->state() : ManagerState::Unknown;
    switch (state) {
    case ManagerState::Unknown:
        emitEvent("status", std::nullopt, {}, std::nullopt, QStringLiteral("Проверяем Bluetooth…"));
        return;
    case ManagerState::Resetting:
        emitEvent("status", std::nullopt, {}, std::nullopt,
                  QStringLiteral("Bluetooth перезапускается…"));
        return;
    case ManagerState::Unsupported:
        emitEvent("error", std::nullopt, {}, std::nullopt,
                  QStringLiteral("Bluetooth Low Energy не поддерживается на этом устройстве."));
        return;
    case ManagerState::Unauthorized:
        emitEvent("error", std::nullopt, {}, std::nullopt,
                  QStringLiteral("Tarvelin не разрешён доступ к Bluetooth. Откройте настройки "
                                 "приложения и включите Bluetooth."));
        return;
    case ManagerState::PoweredOff:
        emitEvent("error", std::nullopt, {}, std::nullopt,
                  QStringLiteral("Bluetooth выключен. В авиарежиме включите Bluetooth вручную в "
                                 "Пункте управления."));
        return;
    case ManagerState::PoweredOn:
        return;
    }
    emitEvent("error", std::nullopt, {}, std::nullopt,
              QStringLiteral("Неизвестное состояние Bluetooth."));
}

// ---- Central role ----

void NearbyBridge::centralManagerDidUpdateState() {
    // Power back with a run requested resumes scanning; any other change marks the scan stopped
    // and reports why. This handler leaves existing links alone.
    if (m_centralManager->state() == ManagerState::PoweredOn && m_shouldRun) {
        startScanningIfPossible();
    } else {
        m_isScanning = false;
        reportBluetoothState();
    }
}

void NearbyBridge::didDiscover(radio::Peripheral* peripheral, const radio::AdvertisementData&,
                               int) {
    // Each peripheral id is handled once until didFailToConnect or releaseLink removes it, so
    // repeated discovery does not start a second connect.
    if (!m_shouldRun || !peripheral || m_peripherals.count(peripheral->identifier()))
        return;
    m_peripherals[peripheral->identifier()] = peripheral;
    becomeDelegate(peripheral);
    m_centralManager->connectPeripheral(peripheral);
}

void NearbyBridge::becomeDelegate(radio::Peripheral* peripheral) {
    // UniqueConnection: becomeDelegate runs from both didDiscover and didConnect, and a second
    // plain connect would deliver each peripheral callback twice.
    connect(peripheral, &radio::Peripheral::didDiscoverServices, this,
            &NearbyBridge::didDiscoverServices, Qt::UniqueConnection);
    connect(peripheral, &radio::Peripheral::didDiscoverCharacteristics, this,
            &NearbyBridge::didDiscoverCharacteristics, Qt::UniqueConnection);
    connect(peripheral, &radio::Peripheral::didUpdateNotificationState, this,
            &NearbyBridge::didUpdateNotificationState, Qt::UniqueConnection);
    connect(peripheral, &radio::Peripheral::didUpdateValue, this, &NearbyBridge::didUpdateValue,
            Qt::UniqueConnection);
    connect(peripheral, &radio::Peripheral::didWriteValue, this, &NearbyBridge::didWriteValue,
            Qt::UniqueConnection);
    connect(peripheral, &radio::Peripheral::didModifyServices, this,
            &NearbyBridge::didModifyServices, Qt::UniqueConnection);
}

void NearbyBridge::didModifyServices(radio::Peripheral* peripheral,
                                     const QList<radio::Service*>& invalidatedServices) {
    // The remote removed its service (its program restarted or left the lobby): writes there
    // would fail, so the link ends and the scan finds the peer again.
    const bool ours = std::any_of(invalidatedServices.begin(), invalidatedServices.end(),
                                  [](radio::Service* s) { return s && s->uuid() == serviceUUID; });
    if (ours && m_peripherals.count(peripheral->identifier()))
        cutLink(Route::outbound(peripheral->identifier()));
}

void NearbyBridge::didConnect(radio::Peripheral* peripheral) {
    becomeDelegate(peripheral);
    peripheral->discoverServices(QList<QUuid>{serviceUUID});
}

void NearbyBridge::didFailToConnect(radio::Peripheral* peripheral, const radio::MaybeError&) {
    m_peripherals.erase(peripheral->identifier());
    m_writeCharacteristics.erase(peripheral->identifier());
}

void NearbyBridge::didDiscoverServices(radio::Peripheral* peripheral,
                                       const radio::MaybeError& error) {
    if (error)
        return;
    for (radio::Service* service : peripheral->services())
        if (service->uuid() == serviceUUID)
            peripheral->discoverCharacteristics(QList<QUuid>{characteristicUUID}, service);
}

void NearbyBridge::didDiscoverCharacteristics(radio::Peripheral* peripheral,
                                              radio::Service* service,
                                              const radio::MaybeError& error) {
    if (error || !service)
        return;
    for (radio::Characteristic* characteristic : service->characteristics())
        if (characteristic->uuid() == characteristicUUID) {
            // Stored before subscribing, so queueBytes can write to this peripheral; the hello
            // follows only once notifications are confirmed on.
            m_writeCharacteristics[peripheral->identifier()] = characteristic;
            peripheral->setNotifyValue(true, characteristic);
        }
}

void NearbyBridge::didUpdateNotificationState(radio::Peripheral* peripheral,
                                              radio::Characteristic* characteristic,
                                              const radio::MaybeError& error) {
    // Notification confirmed: the channel works both ways, so this host's hello is written to the
    // peripheral.
    if (!error && characteristic && characteristic->isNotifying())
        sendHello(Route::outbound(peripheral->identifier()));
}

void NearbyBridge::didUpdateValue(radio::Peripheral* peripheral,
                                  radio::Characteristic* characteristic,
                                  const radio::MaybeError& error) {
    // Values from peripherals no longer tracked, e.g. after stopBluetooth or a release, are
    // ignored.
    if (error || !characteristic || !characteristic->value() ||
        !m_peripherals.count(peripheral->identifier()))
        return;
    // The outbound LinkState is created on the first notification, so the remote's hello that
    // arrives this way always has a state for registerHello to bind.
    m_outboundLinks.try_emplace(peripheral->identifier());
    appendAndProcess(*characteristic->value(), Route::outbound(peripheral->identifier()));
}

void NearbyBridge::didWriteValue(radio::Peripheral* peripheral, radio::Characteristic*,
                                 const radio::MaybeError& error) {
    const QUuid id = peripheral->identifier();
    // Cleared first so the next chunk may go: only one write per peripheral is in flight at a
    // time.
    m_centralWriteBusy.erase(id);
    if (error) {
        emitEvent("error", std::nullopt, {}, std::nullopt,
                  QStringLiteral("Ошибка передачи Bluetooth: ") + error->localizedDescription);
        // The line is torn and the remote may have dropped its service (it restarted): the
        // link ends, and the scan finds the peer again over a new one.
        cutLink(Route::outbound(id));
        return;
    }
    const auto characteristic = m_writeCharacteristics.find(id);
    if (characteristic != m_writeCharacteristics.end())
        pumpCentralWrites(id, peripheral, characteristic->second);
}

void NearbyBridge::didDisconnectPeripheral(radio::Peripheral* peripheral,
                                           const radio::MaybeError&) {
    // Drops the LinkState and the peripheral's entries; if this route carried a PeerLink, linkLost
    // reports peerLost or disconnected.
    releaseLink(Route::outbound(peripheral->identifier()));
    if (m_shouldRun)
        startScanningIfPossible();
}

// ---- Peripheral role ----

void NearbyBridge::peripheralManagerDidUpdateState() {
    // Mirrors the central handler: power back with a run requested re-creates the service,
    // otherwise advertising is marked off and the reason reported.
    if (m_peripheralManager->state() == ManagerState::PoweredOn && m_shouldRun) {
        startAdvertisingIfPossible();
    } else {
        m_isAdvertising = false;
        reportBluetoothState();
    }
}

void NearbyBridge::didAddService(const std::shared_ptr<radio::MutableService>&,
                                 const radio::MaybeError& error) {
    if (error) {
        emitEvent("error", std::nullopt, {}, std::nullopt,
                  QStringLiteral("Не удалось запустить Bluetooth-видимость: ") +
                      error->localizedDescription);
        return;
    }
    if (m_shouldRun)
        m_peripheralManager->startAdvertising(
            {.localName = QStringLiteral("Tarvelin"), .serviceUuids = {serviceUUID}});
}

void NearbyBridge::peripheralManagerDidStartAdvertising(const radio::MaybeError& error) {
    m_isAdvertising = !error;
    if (error)
        emitEvent("error", std::nullopt, {}, std::nullopt,
                  QStringLiteral("Не удалось включить Bluetooth-видимость: ") +
                      error->localizedDescription);
}

void NearbyBridge::didSubscribe(radio::Central* central,
                                const std::shared_ptr<radio::MutableCharacteristic>&) {
    if (!central)
        return;
    // A LinkState cut earlier, e.g. for queue overflow, is replaced by a fresh one, so a central
    // that subscribes again gets a new start.
    LinkState& link = m_inboundLinks[central->identifier()];
    if (link.cut)
        link = LinkState();
    link.subscribed = true;
    m_centrals[central->identifier()] = central;
    sendHello(Route::inbound(central->identifier()));
}

void NearbyBridge::didUnsubscribe(radio::Central* central,
                                  const std::shared_ptr<radio::MutableCharacteristic>&) {
    if (central)
        releaseLink(Route::inbound(central->identifier()));
}

// Answers each request on its own. Foreign or incomplete requests get RequestNotSupported; ours
// get Success while the link is live and InsufficientResources once it is cut or released.
void NearbyBridge::didReceiveWrite(const QList<radio::AttRequest>& requests) {
    for (const radio::AttRequest& request : requests) {
        if (!m_peripheralManager)
            return;
        const bool ours = request.central && request.characteristic &&
                          request.characteristic->uuid == characteristicUUID && request.value;
        if (!ours) {
            m_peripheralManager->respond(request, radio::AttResult::RequestNotSupported);
            continue;
        }
        const Route route = Route::inbound(request.central->identifier());
        auto [link, added] = m_inboundLinks.try_emplace(route.id);
        // A first write from an unknown central numbers it by arrival and may evict the oldest
        // writers that never subscribed; the newest has the highest number.
        if (added) {
            link->second.arrival = ++m_arrivals;
            evictWritersWithoutSubscription();
        }
        const LinkState* state = findLinkState(route);
        if (state && !state->cut) {
            m_centrals[route.id] = request.central;
            appendAndProcess(*request.value, route);
            // Processing a line can cut or release this link, and an erased map entry would leave
            // the earlier pointer dangling, so the answer uses a fresh lookup.
            state = findLinkState(route);
        }
        m_peripheralManager->respond(request, state && !state->cut
                                                  ? radio::AttResult::Success
                                                  : radio::AttResult::InsufficientResources);
    }
}

void NearbyBridge::peripheralManagerIsReady() {
    // The radio signals room again after updateValue returned false; the held chunks resume from
    // here.
    pumpNotifications();
}

// ---- Byte path ----

void NearbyBridge::sendHello(const Route& route) {
    // Protocol 3 hello with this host's id and display name, newline-terminated like every line;
    // it binds the route to this host on the other side.
    const Json hello = {{"__dc", "hello"},
                        {"id", toStd(instanceId())},
                        {"name", toStd(m_displayName)},
                        {"protocol", 3}};
    QByteArray bytes = QByteArray::fromStdString(json::dump(hello));
    bytes.append('\n');
    queueBytes(bytes, route);
}

// Splits into pieces of maxLength bytes, the last shorter. Example: 45 bytes with maxLength 20
// gives 20, 20 and 5; empty input gives no chunks.
std::vector<QByteArray> NearbyBridge::chunked(const QByteArray& bytes, qsizetype maxLength) {
    std::vector<QByteArray> chunks;
    for (qsizetype start = 0; start < bytes.size(); start += maxLength)
        chunks.push_back(bytes.mid(start, maxLength));
    return chunks;
}

// Queues a line for one route and starts sending; true means queued, not delivered. A cut or
// unknown route refuses, and a queue that would pass kMaxQueuedBytes cuts the whole link instead.
bool NearbyBridge::queueBytes(const QByteArray& bytes, const Route& route) {
    if (const LinkState* link = findLinkState(route); link && link->cut)
        return false;
    if (route.kind == Route::Kind::inbound) {
        const auto central = m_centrals.find(route.id);
        if (central == m_centrals.end() || !central->second)
            return false;
        ChunkQueue& queue = m_notifyQueues[route.id];
        if (queue.bytes + bytes.size() > kMaxQueuedBytes) {
            cutLink(route);
            return false;
        }
        // Chunk size is the central's notification limit, raised to at least kMinimumChunk; e.g. a
        // reported 0 becomes 20.
        const int size = std::max(central->second->maximumUpdateValueLength(), kMinimumChunk);
        for (QByteArray& chunk : chunked(bytes, size))
            queue.chunks.push_back(std::move(chunk));
        queue.bytes += bytes.size();
        pumpNotifications();
        return true;
    }
    const auto peripheral = m_peripherals.find(route.id);
    const auto characteristic = m_writeCharacteristics.find(route.id);
    if (peripheral == m_peripherals.end() || !peripheral->second ||
        characteristic == m_writeCharacteristics.end() || !characteristic->second)
        return false;
    ChunkQueue& queue = m_centralWriteQueues[route.id];
    if (queue.bytes + bytes.size() > kMaxQueuedBytes) {
        cutLink(route);
        return false;
    }
    const int size = std::max(
        peripheral->second->maximumWriteValueLength(radio::WriteType::WithResponse), kMinimumChunk);
    for (QByteArray& chunk : chunked(bytes, size))
        queue.chunks.push_back(std::move(chunk));
    queue.bytes += bytes.size();
    pumpCentralWrites(route.id, peripheral->second, characteristic->second);
    return true;
}

void NearbyBridge::pumpCentralWrites(const QUuid& peripheralId, radio::Peripheral* peripheral,
                                     radio::Characteristic* characteristic) {
    // One write in flight per peripheral: didWriteValue clears the busy mark and calls this again
    // for the next chunk.
    if (m_centralWriteBusy.count(peripheralId) || !peripheral || !characteristic)
        return;
    const auto queue = m_centralWriteQueues.find(peripheralId);
    if (queue == m_centralWriteQueues.end() || queue->second.chunks.empty())
        return;
    // Dequeued and subtracted before writing, so a failed write's chunk is not retried; the error
    // path cuts the link instead.
    const QByteArray chunk = std::move(queue->second.chunks.front());
    queue->second.chunks.pop_front();
    queue->second.bytes -= chunk.size();
    m_centralWriteBusy.insert(peripheralId);
    peripheral->writeValue(chunk, characteristic, radio::WriteType::WithResponse);
}

// Sends each central's chunks in order until updateValue refuses, which leaves the rest for
// peripheralManagerIsReady; a refusal stops only that central's loop.
void NearbyBridge::pumpNotifications() {
    if (!m_mutableCharacteristic)
        return;
    for (const auto& [id, central] : m_centrals) {
        const auto queue = m_notifyQueues.find(id);
        if (queue == m_notifyQueues.end() || !central)
            continue;
        ChunkQueue& pending = queue->second;
        while (!pending.chunks.empty() && m_peripheralManager) {
            const QList<radio::Central*> target{central.data()};
            if (!m_peripheralManager->updateValue(pending.chunks.front(), m_mutableCharacteristic,
                                                  target))
                break;
            pending.bytes -= pending.chunks.front().size();
            pending.chunks.pop_front();
        }
    }
}

// Closes a route that a PeerLink just left for its preferred one: outbound connections are
// cancelled, inbound routes are left as they are.
void NearbyBridge::cleanup(const Route& route) {
    if (route.kind != Route::Kind::outbound || !m_centralManager)
        return;
    const auto peripheral = m_peripherals.find(route.id);
    if (peripheral != m_peripherals.end() && peripheral->second)
        m_centralManager->cancelPeripheralConnection(peripheral->second);
}

std::map<QUuid, NearbyBridge::LinkState>& NearbyBridge::linkStates(Route::Kind kind) {
    return kind == Route::Kind::outbound ? m_outboundLinks : m_inboundLinks;
}

NearbyBridge::LinkState* NearbyBridge::findLinkState(const Route& route) {
    auto& states = linkStates(route.kind);
    const auto it = states.find(route.id);
    return it == states.end() ? nullptr : &it->second;
}

// Removes the route entirely: its LinkState and the direction's peripheral, characteristic, queue
// and busy entries or central and notify queue. The remote id that was bound, if any, goes to
// linkLost.
void NearbyBridge::releaseLink(const Route& route) {
    std::optional<QString> remoteId;
    auto& states = linkStates(route.kind);
    if (const auto it = states.find(route.id); it != states.end()) {
        remoteId = it->second.remoteId;
        states.erase(it);
    }
    if (route.kind == Route::Kind::outbound) {
        m_peripherals.erase(route.id);
        m_writeCharacteristics.erase(route.id);
        m_centralWriteQueues.erase(route.id);
        m_centralWriteBusy.erase(route.id);
    } else {
        m_centrals.erase(route.id);
        m_notifyQueues.erase(route.id);
    }
    linkLost(remoteId, route);
}

// Keeps at most kMaxWritersWithoutSubscription inbound links that write without subscribing,
// releasing the oldest by arrival. Example: with a limit of 2 and such links arrived 3, 5 and 8,
// only 3 is released.
void NearbyBridge::evictWritersWithoutSubscription() {
    std::vector<std::pair<quint64, QUuid>> writers;
    for (const auto& [id, link] : m_inboundLinks)
        if (!link.subscribed)
            writers.emplace_back(link.arrival, id);
    if (writers.size() <= kMaxWritersWithoutSubscription)
        return;
    std::sort(writers.begin(), writers.end());
    writers.resize(writers.size() - kMaxWritersWithoutSubscription);
    for (const auto& [arrival, id] : writers)
        releaseLink(Route::inbound(id));
}

// Ends a PeerLink only when its current route is the one lost; losing a peer's other route changes
// nothing. The session peer's loss emits disconnected, any other peerLost.
void NearbyBridge::linkLost(const std::optional<QString>& remoteId, const Route& route) {
    if (!remoteId)
        return;
    const auto link = m_links.find(*remoteId);
    if (link == m_links.end() || !(link->second.route == route))
        return;
    const QString name = link->second.name;
    m_links.erase(link);
    // Learned anew later, the peer is announced anew.
    if (const auto task = m_fallbackWorkItems.find(*remoteId); task != m_fallbackWorkItems.end()) {
        m_scheduler.cancel(task->second);
        m_fallbackWorkItems.erase(task);
    }
    if (m_selectedPeerId == remoteId) {
        m_selectedPeerId.reset();
        emitEvent("disconnected", remoteId, name);
    } else {
        emitEvent("peerLost", remoteId, name);
    }
}

void NearbyBridge::cutLink(const Route& route) {
    // A peripheral already released (a late callback) has nothing left to cut.
    if (route.kind == Route::Kind::outbound && !m_peripherals.count(route.id))
        return;
    // operator[] creates the state if none exists, so a route can be cut before it received
    // anything.
    LinkState& link = linkStates(route.kind)[route.id];
    if (link.cut)
        return;
    const std::optional<QString> remoteId = link.remoteId;
    link.pending.clear();
    link.discarding = false;
    link.cut = true;
    if (route.kind == Route::Kind::outbound) {
        // The disconnect callback that follows the cancel releases the link and its peer.
        m_centralWriteQueues.erase(route.id);
        const auto peripheral = m_peripherals.find(route.id);
        if (m_centralManager && peripheral != m_peripherals.end() && peripheral->second)
            m_centralManager->cancelPeripheralConnection(peripheral->second);
        return;
    }
    // Inbound: the cut LinkState stays, unbound, so further writes from this central get
    // InsufficientResources until it subscribes again; the loss is reported now.
    link.remoteId.reset();
    m_centrals.erase(route.id);
    m_notifyQueues.erase(route.id);
    linkLost(remoteId, route);
}

// ---- Lines and the peer protocol ----

bool NearbyBridge::sendLine(const QByteArray& text, const QString& peerId) {
    // Only peers with a PeerLink can be sent to, over that link's current route; invalid UTF-8 is
    // refused.
    const auto link = m_links.find(peerId);
    if (link == m_links.end() || !isValidUtf8(text))
        return false;
    QByteArray bytes = text;
    bytes.append('\n');
    return queueBytes(bytes, link->second.route);
}

// Adds received bytes to the route's partial line and processes each completed line. Example:
// pending ab and bytes c, newline, de give line abc, then pending de. A line over kMaxLineBytes is
// dropped whole: discarding skips up to its newline.
void NearbyBridge::appendAndProcess(const QByteArray& bytes, const Route& route) {
    qsizetype start = 0;
    while (start <= bytes.size()) {
        // Looked up every round because processLine may cut or release the route.
        LinkState* link = findLinkState(route);
        if (!link || link->cut)
            return;
        const qsizetype newline = bytes.indexOf('\n', start);
        const qsizetype end = newline == -1 ? bytes.size() : newline;
        const QByteArrayView piece = QByteArrayView(bytes).sliced(start, end - start);
        if (!link->discarding && link->pending.size() + piece.size() > kMaxLineBytes) {
            link->pending = QByteArray();
            link->discarding = true;
        }
        if (!link->discarding)
            link->pending.append(piece);
        if (newline == -1)
            return;
        start = newline + 1;
        const QByteArray line = std::exchange(link->pending, QByteArray());
        if (std::exchange(link->discarding, false))
            continue;
        if (isValidUtf8(line))
            processLine(line, route);
    }
}

// Text that is not a JSON object with a string __dc is a message, forwarded only when the route is
// bound to the session peer. Hello binds the route; connect opens a session or, when another is
// open, answers disconnect; unknown kinds are ignored.
void NearbyBridge::processLine(const QByteArray& line, const Route& source) {
    Json parsed;
    try {
        // A parse failure leaves parsed null, so the line falls to the message path.
        parsed = json::parse(line.toStdString());
    } catch (const FormatError&) {
    }
    const auto control = parsed.is_object() ? parsed.find("__dc") : parsed.end();
    const auto remoteId = peerId(source);
    if (parsed.is_object() && control != parsed.end() && control->is_string()) {
        const std::string kind = control->get<std::string>();
        if (kind == "hello") {
            const auto id = parsed.find("id");
            if (id == parsed.end() || !id->is_string())
                return;
            const QString helloId = QString::fromStdString(id->get<std::string>());
            if (helloId == instanceId())
                return;
            const auto name = parsed.find("name");
            registerHello(helloId, normalizeName(name == parsed.end() ? Json() : *name), source);
        } else if (kind == "connect") {
            const auto link = remoteId ? m_links.find(*remoteId) : m_links.end();
            if (link == m_links.end())
                return;
            if (m_selectedPeerId && m_selectedPeerId != remoteId) {
                // Busy: the session goes on, and the other host learns it is not joined.
                sendLine(QByteArray::fromStdString(json::dump(Json{{"__dc", "disconnect"}})),
                         *remoteId);
                return;
            }
            m_selectedPeerId = *remoteId;
            emitConnected(link->second);
        } else if (kind == "disconnect") {
            if (remoteId)
                handleRemoteDisconnect(*remoteId);
        }
        return;
    }
    if (remoteId && remoteId == m_selectedPeerId)
        emitEvent("message", remoteId, linkName(*remoteId), line);
}

// The remote id bound to the route, or none if the route has no LinkState or no hello yet.
std::optional<QString> NearbyBridge::peerId(const Route& route) const {
    const auto& states = route.kind == Route::Kind::outbound ? m_outboundLinks : m_inboundLinks;
    const auto it = states.find(route.id);
    if (it == states.end())
        return std::nullopt;
    return it->second.remoteId;
}

// Checks only the route's own direction, so the same id bound once inbound and once outbound is
// allowed.
bool NearbyBridge::isBoundElsewhere(const QString& remoteId, const Route& route) const {
    const auto& states = route.kind == Route::Kind::outbound ? m_outboundLinks : m_inboundLinks;
    return std::any_of(states.begin(), states.end(), [&](const auto& entry) {
        return entry.first != route.id && entry.second.remoteId == remoteId;
    });
}

void NearbyBridge::registerHello(const QString& remoteId, const QString& name, const Route& route) {
    LinkState* state = findLinkState(route);
    // Only routes with a LinkState can be bound; an outbound one exists after its first
    // notification, an inbound one after a write or subscribe.
    if (!state)
        return;
    // A link keeps the id it was learned with; an id already bound in this direction belongs
    // to another link, and a hello claiming it here is someone else's.
    if (state->remoteId != remoteId) {
        if (state->remoteId || isBoundElsewhere(remoteId, route))
            return;
        state->remoteId = remoteId;
    }
    // Of the two links between two hosts, the one whose central has the smaller id.
    const bool preferred = route.kind == Route::Kind::outbound
                               ? sortsBefore(instanceId(), remoteId)
                               : sortsBefore(remoteId, instanceId());
    // A known peer keeps its route unless the new one is preferred and the old is not; then the
    // PeerLink moves. The old outbound's later disconnect meets a non-matching route in linkLost,
    // so the peer stays.
    const auto existing = m_links.find(remoteId);
    if (existing != m_links.end()) {
        PeerLink& link = existing->second;
        if (!preferred || link.preferred) {
            link.name = name;
        } else {
            cleanup(link.route);
            link.route = route;
            link.name = name;
            link.preferred = true;
        }
    } else {
        m_links.emplace(remoteId, PeerLink{remoteId, name, route, preferred, false});
    }
    // Preferred routes announce at once, others after kFallbackAnnounceDelay unless the preferred
    // hello comes first. Example: if this host's id sorts first, its outbound route is preferred,
    // and on the other host the inbound one from it, so both pick the same link.
    if (preferred) {
        if (const auto task = m_fallbackWorkItems.find(remoteId);
            task != m_fallbackWorkItems.end()) {
            m_scheduler.cancel(task->second);
            m_fallbackWorkItems.erase(task);
        }
        announce(remoteId);
    } else if (!m_fallbackWorkItems.count(remoteId)) {
        m_fallbackWorkItems[remoteId] =
            m_scheduler.schedule(kFallbackAnnounceDelay, [bridge = QPointer(this), remoteId] {
                if (bridge)
                    bridge->announce(remoteId);
            });
    }
}

// Emits peerFound at most once per PeerLink; a peer lost and learned again gets a new PeerLink and
// a new announcement.
void NearbyBridge::announce(const QString& remoteId) {
    const auto link = m_links.find(remoteId);
    if (link == m_links.end() || link->second.announced)
        return;
    link->second.announced = true;
    emitEvent("peerFound", remoteId, link->second.name);
}

void NearbyBridge::emitConnected(const PeerLink& link) {
    emitEvent("connected", link.remoteId, link.name);
}

QString NearbyBridge::linkName(const QString& remoteId) const {
    const auto link = m_links.find(remoteId);
    return link == m_links.end() ? kFallbackPeerName : link->second.name;
}

void NearbyBridge::handleRemoteDisconnect(const QString& remoteId) {
    // Only the peer of the session ends it.
    if (m_selectedPeerId != remoteId)
        return;
    m_selectedPeerId.reset();
    emitEvent("disconnected", remoteId, linkName(remoteId));
}

// Sends disconnect first while the peer's link is still known, then clears the session and emits
// disconnected; without a session it does nothing.
void NearbyBridge::disconnectApplicationSession(bool notifyRemote) {
    if (!m_selectedPeerId)
        return;
    const QString peer = *m_selectedPeerId;
    if (notifyRemote)
        sendLine(QByteArray::fromStdString(json::dump(Json{{"__dc", "disconnect"}})), peer);
    const QString name = linkName(peer);
    m_selectedPeerId.reset();
    emitEvent("disconnected", peer, name);
}

// A snapshot for the App: a missing manager reports unknown, and connectedPeer is empty when no
// session is open.
Json NearbyBridge::diagnostics() const {
    const auto central = m_centralManager ? m_centralManager->state() : ManagerState::Unknown;
    const auto peripheral =
        m_peripheralManager ? m_peripheralManager->state() : ManagerState::Unknown;
    return Json{{"transport", "CoreBluetooth BLE"},
                {"bluetoothCentral", toStd(stateName(central))},
                {"bluetoothPeripheral", toStd(stateName(peripheral))},
                {"scanning", m_isScanning},
                {"advertising", m_isAdvertising},
                {"knownPeers", static_cast<std::int64_t>(m_links.size())},
                {"connectedPeer", toStd(m_selectedPeerId.value_or(QString()))},
                {"airplaneModeCompatible", true},
                {"wifiRequired", false},
                {"internetRequired", false}};
}

void NearbyBridge::handle(const MethodCall& call, const MethodResult& result) {
    const Json& arguments = call.arguments;
    const auto argument = [&](const char* key) -> Json {
        if (!arguments.is_object())
            return nullptr;
        const auto it = arguments.find(key);
        return it == arguments.end() ? Json() : *it;
    };
    const QString& method = call.method;
    if (method == QLatin1String("initialize")) {
        // initialize names this host and creates the managers but starts neither role; it also
        // drops every link.
        m_displayName = normalizeName(argument("displayName"));
        ensureManagers();
        resetPeerState(true);
        result.success();
    } else if (method == QLatin1String("requestPermissions")) {
        ensureManagers();
        result.success();
    } else if (method == QLatin1String("startNearby") || method == QLatin1String("startHosting") ||
               method == QLatin1String("startDiscovery")) {
        ensureManagers();
        startBluetooth();
        result.success();
    } else if (method == QLatin1String("connect")) {
        const Json peer = argument("peerId");
        const QString peerId =
            peer.is_string() ? QString::fromStdString(peer.get<std::string>()) : QString();
        const auto link = peer.is_string() ? m_links.find(peerId) : m_links.end();
        if (link == m_links.end()) {
            result.error(QStringLiteral("bad_peer"),
                         QStringLiteral("Друг больше не доступен по Bluetooth. Обновите поиск."));
            return;
        }
        // The session is selected before the connect line is sent, and connected is emitted
        // without waiting; a busy remote answers disconnect, which clears it via
        // handleRemoteDisconnect.
        m_selectedPeerId = peerId;
        const Json connectLine = {
            {"__dc", "connect"}, {"id", toStd(instanceId())}, {"name", toStd(m_displayName)}};
        sendLine(QByteArray::fromStdString(json::dump(connectLine)), peerId);
        // Looked up again: sendLine can cut an inbound route, whose linkLost erases this PeerLink
        // and clears the selection.
        if (const auto current = m_links.find(peerId); current != m_links.end())
            emitConnected(current->second);
        result.success();
    } else if (method == QLatin1String("send")) {
        const Json payload = argument("payload");
        // Checked in bytes before the newline is added, so an over-long payload gets its own error
        // instead of being discarded by the receiver.
        if (payload.is_string() && payload.get_ref<const std::string&>().size() >
                                       static_cast<std::size_t>(kMaxLineBytes)) {
            result.error(QStringLiteral("send_failed"),
                         QStringLiteral("Сообщение слишком длинное для передачи по Bluetooth"));
            return;
        }
        if (!payload.is_string() || !m_selectedPeerId ||
            !sendLine(QByteArray::fromStdString(payload.get<std::string>()), *m_selectedPeerId)) {
            result.error(QStringLiteral("send_failed"),
                         QStringLiteral("Нет активного Bluetooth-соединения"));
            return;
        }
        result.success();
    } else if (method == QLatin1String("disconnect")) {
        disconnectApplicationSession(true);
        result.success();
    } else if (method == QLatin1String("stop")) {
        stopBluetooth();
        result.success();
    } else if (method == QLatin1String("openSettings")) {
        if (m_settings.open())
            result.success();
        else
            result.error(QStringLiteral("unavailable"),
                         QStringLiteral("Не удалось открыть настройки Bluetooth"));
    } else if (method == QLatin1String("diagnostics")) {
        result.success(diagnostics());
    } else {
        result.notImplemented();
    }
}

void NearbyBridge::emitEvent(const char* type, const std::optional<QString>& peerId,
                             const QString& peerName, const std::optional<QByteArray>& payload,
                             const std::optional<QString>& message) {
    // payload holds the line's raw bytes as a string.
    Json event = {{"type", type}};
    if (peerId)
        event["peer"] = Json{{"id", toStd(*peerId)}, {"name", toStd(peerName)}};
    if (payload)
        event["payload"] = payload->toStdString();
    if (message)
        event["message"] = toStd(*message);
    // Delivered after the emitting code has returned; dropped when the bridge is gone or
    // nobody listens by then.
    QMetaObject::invokeMethod(
        this,
        [this, event = std::move(event)] {
            if (m_eventSink)
                m_eventSink->success(event);
        },
        Qt::QueuedConnection);
}

} // namespace tarvelin

#include "nearby_bridge.moc"
