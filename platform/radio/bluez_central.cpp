/*
 * Implements the central role over BlueZ's D-Bus objects: BluezCentralManager turns interface and
 * property changes from BluezObjects into scan, connect and disconnect signals, while each
 * BluezPeripheral, keyed by its device object path, builds services and characteristics from the
 * objects below that path and relays notifications and write results. Method calls to BlueZ return
 * pending replies; connect and characteristic replies carry the peripheral's generation, which
 * connectPeripheral and clearPending raise, so replies belonging to an abandoned link are ignored.
 * Services and characteristics are rebuilt on each resolve and dropped on each lost link, so
 * pointers to them handed out stay valid only until then.
 */
#include "platform/radio/bluez_central.h"

#include <QDBusPendingCallWatcher>
#include <algorithm>

namespace tarvelin::radio::bluez {

namespace {

// Identifiers are derived from object paths, so the same device keeps its identifier.
constexpr QUuid kPeripheralNamespace{0x6f1c2a10, 0x55e3, 0x4c3e, 0x9b, 0x61, 0x2e,
                                     0x41,       0x7a,   0x0c,   0x8d, 0x01};
// Lowest write length returned: the default LE ATT MTU of 23 less the 3-byte header.
constexpr int kMinimumValue = 20;

// Malformed texts become null QUuids and stay in the list.
QList<QUuid> uuidsOf(const QVariant& value) {
    QList<QUuid> uuids;
    for (const QString& text : textsOf(value))
        uuids.append(QUuid::fromString(text));
    return uuids;
}

// A boolean property that is present and false.
bool isFalse(const QVariant& value) {
    // An absent or non-bool value is not false, so a change that leaves Connected out never counts
    // as a disconnect.
    return value.metaType() == QMetaType::fromType<bool>() && !value.toBool();
}

// Maps BlueZ flag strings to property bits by exact match; other flags such as "indicate" add
// nothing. Example: {"read", "notify"} gives Read | Notify.
int propertiesOf(const QStringList& flags) {
    int properties = 0;
    if (flags.contains(QStringLiteral("read")))
        properties |= property::Read;
    if (flags.contains(QStringLiteral("write-without-response")))
        properties |= property::WriteWithoutResponse;
    if (flags.contains(QStringLiteral("write")))
        properties |= property::Write;
    if (flags.contains(QStringLiteral("notify")))
        properties |= property::Notify;
    return properties;
}

// No filter accepts every UUID; an empty filter accepts none.
bool wanted(const std::optional<QList<QUuid>>& filter, const QUuid& uuid) {
    return !filter || filter->contains(uuid);
}

} // namespace

// Characteristic bound to its D-Bus object path; the using declarations let the peripheral record
// notify state and received values.
class BluezCharacteristic final : public Characteristic {
public:
    BluezCharacteristic(QUuid uuid, int properties, Service* service, QString path)
        : Characteristic(uuid, properties, service)
        , m_path(std::move(path)) {}
    const QString& path() const { return m_path; }
    using Characteristic::setNotifying;
    using Characteristic::setValue;

private:
    QString m_path;
};

class BluezService final : public Service {
public:
    BluezService(QUuid uuid, bool primary, QString path)
        : Service(uuid, primary)
        , m_path(std::move(path)) {}
    const QString& path() const { return m_path; }
    using Service::setCharacteristics;

private:
    QString m_path;
};

class BluezPeripheral final : public Peripheral {
public:
    // The identifier is a version-5 UUID of the object path under a fixed namespace, so one device
    // path always maps to one identifier.
    BluezPeripheral(BluezCentralManager& manager, QString path)
        : Peripheral(QUuid::createUuidV5(kPeripheralNamespace, path), &manager)
        , m_manager(manager)
        , m_path(std::move(path)) {
        // A requested discovery that sees no ServicesResolved within kCallTimeoutMs fails with
        // error 2 and clears the request, so a late resolve is then ignored.
        m_resolveTimeout.setSingleShot(true);
        m_resolveTimeout.setInterval(kCallTimeoutMs);
        connect(&m_resolveTimeout, &QTimer::timeout, this, [this] {
            m_pendingServices.reset();
            Q_EMIT didDiscoverServices(this, RadioError{2, QStringLiteral("Службы не найдены")});
        });
    }

    const QString& path() const { return m_path; }
    PeripheralState state() const override { return m_state; }
    void setState(PeripheralState state) { m_state = state; }
    // Whether the running scan has reported this peripheral.
    bool isReported() const { return m_reported; }
    void setReported(bool reported) { m_reported = reported; }
    QList<Service*> services() const override {
        QList<Service*> list;
        for (const auto& service : m_services)
            list.append(service.get());
        return list;
    }

    // m_pendingServices doubles as the mark that a discovery was requested, so an unfiltered
    // request is stored as an empty list and m_filterServices tells it apart from an empty filter.
    // If BlueZ already resolved, the answer is still queued so it arrives after the caller
    // returns; otherwise the timer runs until a ServicesResolved change.
    void discoverServices(const std::optional<QList<QUuid>>& uuids) override {
        m_pendingServices = uuids.value_or(QList<QUuid>{});
        m_filterServices = uuids.has_value();
        if (boolOf(objects().property(m_path, kDevice, QStringLiteral("ServicesResolved"))))
            QMetaObject::invokeMethod(this, &BluezPeripheral::servicesResolved,
                                      Qt::QueuedConnection);
        else
            m_resolveTimeout.start();
    }

    // BlueZ finished resolving the remote attribute database.
    void servicesResolved() {
        // A resolve with no request pending, or after the link went, is ignored.
        if (!m_pendingServices || m_state != PeripheralState::Connected)
            return;
        m_resolveTimeout.stop();
        const std::optional<QList<QUuid>> filter =
            m_filterServices ? std::optional(*m_pendingServices) : std::nullopt;
        m_pendingServices.reset();
        // The list is rebuilt from scratch, destroying every Service handed out earlier.
        dropServices();
        for (const QString& path : objects().below(m_path, kGattService)) {
            const QUuid uuid = QUuid::fromString(
                textOf(objects().property(path, kGattService, QStringLiteral("UUID"))));
            // A service whose UUID text does not parse is skipped.
            if (!uuid.isNull() && wanted(filter, uuid))
                m_services.push_back(std::make_unique<BluezService>(
                    uuid, boolOf(objects().property(path, kGattService, QStringLiteral("Primary"))),
                    path));
        }
        Q_EMIT didDiscoverServices(this, std::nullopt);
    }

    void discoverCharacteristics(const std::optional<QList<QUuid>>& uuids,
                                 Service* service) override {
        // Reads characteristics at once from the objects below the service and replaces its list;
        // only the signal is queued, and the QPointer drops it if the service was destroyed
        // meanwhile. A service of another kind is ignored without a signal.
        auto* ours = dynamic_cast<BluezService*>(service);
        if (!ours)
            return;
        std::vector<std::unique_ptr<Characteristic>> list;
        for (const QString& path : objects().below(ours->path(), kGattCharacteristic)) {
            const QUuid uuid = QUuid::fromString(
                textOf(objects().property(path, kGattCharacteristic, QStringLiteral("UUID"))));
            if (uuid.isNull() || !wanted(uuids, uuid))
                continue;
            const int properties = propertiesOf(
                textsOf(objects().property(path, kGattCharacteristic, QStringLiteral("Flags"))));
            list.push_back(std::make_unique<BluezCharacteristic>(uuid, properties, ours, path));
        }
        ours->setCharacteristics(std::move(list));
        QPointer<Service> target(service);
        QMetaObject::invokeMethod(
            this,
            [this, target] {
                if (target)
                    Q_EMIT didDiscoverCharacteristics(this, target, std::nullopt);
            },
            Qt::QueuedConnection);
    }

    void setNotifyValue(bool enabled, Characteristic* characteristic) override {
        auto* ours = dynamic_cast<BluezCharacteristic*>(characteristic);
        if (!ours)
            return;
        const QString method =
            enabled ? QStringLiteral("StartNotify") : QStringLiteral("StopNotify");
        // The notifying flag changes only when BlueZ confirms; the signal is emitted either way
        // with the reply's error.
        whenDone(objects().call(ours->path(), kGattCharacteristic, method), ours,
                 [this, enabled](BluezCharacteristic* c, const MaybeError& error) {
                     if (!error)
                         c->setNotifying(enabled);
                     Q_EMIT didUpdateNotificationState(this, c, error);
                 });
    }

    void writeValue(const QByteArray& data, Characteristic* characteristic,
                    WriteType type) override {
        auto* ours = dynamic_cast<BluezCharacteristic*>(characteristic);
        if (!ours)
            return;
        const bool withResponse = type == WriteType::WithResponse;
        // "request" asks for an acknowledged write, "command" for one without response; only the
        // first is watched and answered with didWriteValue.
        const QVariantMap options{{QStringLiteral("type"), withResponse
                                                               ? QStringLiteral("request")
                                                               : QStringLiteral("command")}};
        QDBusPendingCall call = objects().call(ours->path(), kGattCharacteristic,
                                               QStringLiteral("WriteValue"), {data, options});
        if (withResponse)
            whenDone(call, ours, [this](BluezCharacteristic* c, const MaybeError& error) {
                Q_EMIT didWriteValue(this, c, error);
            });
    }

    // The MTU BlueZ reports for our characteristics (5.62 and newer), less the 3-byte
    // attribute header; the Bluetooth LE minimum without it. A longer write would silently
    // become a long write.
    int maximumWriteValueLength(WriteType) const override {
        // Takes the largest MTU over every characteristic below the device. Example: MTU 247 gives
        // 244; no MTU property anywhere gives 0 − 3 = −3, raised to 20.
        int mtu = 0;
        for (const QString& path : objects().below(m_path, kGattCharacteristic))
            mtu = std::max(
                mtu, int16Of(objects().property(path, kGattCharacteristic, QStringLiteral("MTU")))
                         .value_or(0));
        return std::clamp(mtu - 3, kMinimumValue, kMaxAttributeBytes);
    }

    // A notification or read changed a remote characteristic's value.
    void valueChanged(const QString& path, const QVariant& value) {
        // Values of another type or longer than kMaxAttributeBytes are dropped.
        if (value.metaType() != QMetaType::fromType<QByteArray>())
            return;
        const QByteArray bytes = value.toByteArray();
        if (bytes.size() > kMaxAttributeBytes)
            return;
        // Only characteristics already discovered take values; others below this device are
        // ignored.
        if (BluezCharacteristic* c = characteristicAt(path)) {
            c->setValue(bytes);
            Q_EMIT didUpdateValue(this, c, std::nullopt);
        }
    }

    // The remote program removed services (it restarted or unregistered).
    void servicesRemoved(const QString& path) {
        // The removed path must equal a known service's path exactly.
        const auto it = std::find_if(m_services.begin(), m_services.end(),
                                     [&path](const auto& s) { return s->path() == path; });
        if (it == m_services.end())
            return;
        // Moved out first so the service stays alive while the signal is emitted; it is destroyed
        // when gone leaves scope.
        std::unique_ptr<BluezService> gone = std::move(*it);
        m_services.erase(it);
        Q_EMIT didModifyServices(this, {gone.get()});
    }

    void dropServices() { m_services.clear(); }
    // Raising the generation makes every outstanding connect or characteristic reply of this link
    // be ignored.
    void clearPending() {
        m_pendingServices.reset();
        m_resolveTimeout.stop();
        ++m_generation;
    }

private:
    BluezObjects& objects() const { return *m_manager.m_objects; }

    BluezCharacteristic* characteristicAt(const QString& path) const {
        for (const auto& service : m_services) {
            for (Characteristic* c : service->characteristics()) {
                // The cast holds because in this file a BluezService gets characteristics only
                // from discoverCharacteristics, which creates BluezCharacteristic objects.
                auto* ours = static_cast<BluezCharacteristic*>(c);
                if (ours->path() == path)
                    return ours;
            }
        }
        return nullptr;
    }

    // Runs `done` with the reply unless the link went away or the characteristic was dropped.
    template <typename Done>
    void whenDone(const QDBusPendingCall& call, BluezCharacteristic* characteristic, Done done) {
        // The watcher is a child of the peripheral and deletes itself after its reply; the
        // generation and QPointer checks drop replies after clearPending or after the
        // characteristic was destroyed.
        auto* watcher = new QDBusPendingCallWatcher(call, this);
        const quint64 generation = m_generation;
        QPointer<Characteristic> target(characteristic);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, generation, target, done](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    if (generation == m_generation && target)
                        done(static_cast<BluezCharacteristic*>(target.data()),
                             replyError(finished->reply()));
                });
    }

    BluezCentralManager& m_manager;
    QString m_path;
    PeripheralState m_state = PeripheralState::Disconnected;
    bool m_reported = false;
    std::vector<std::unique_ptr<BluezService>> m_services;
    std::optional<QList<QUuid>> m_pendingServices;
    bool m_filterServices = false;
    QTimer m_resolveTimeout;
    quint64 m_generation = 0;

    friend class BluezCentralManager;
};

BluezCentralManager::BluezCentralManager(std::shared_ptr<BluezObjects> objects,
                                         std::function<bool(const QString&)> isInboundDevice)
    : m_objects(std::move(objects))
    , m_isInboundDevice(std::move(isInboundDevice)) {
    connect(m_objects.get(), &BluezObjects::stateChanged, this, &BluezCentralManager::stateChanged);
    connect(m_objects.get(), &BluezObjects::interfacesAdded, this,
            &BluezCentralManager::interfacesAdded);
    connect(m_objects.get(), &BluezObjects::interfacesRemoved, this,
            &BluezCentralManager::interfacesRemoved);
    connect(m_objects.get(), &BluezObjects::propertiesChanged, this,
            &BluezCentralManager::propertiesChanged);
    // A new role reports the state it finds, like every later change.
    QMetaObject::invokeMethod(this, &CentralManager::didUpdateState, Qt::QueuedConnection);
}

BluezCentralManager::~BluezCentralManager() {
    // Stops a discovery this manager started, unless a power loss already cleared m_scanning.
    if (m_scanning)
        stopScan();
}

void BluezCentralManager::stateChanged() {
    // Leaving PoweredOn clears the scan flag without calling StopDiscovery, and each peripheral
    // with a link or a connection under way gets error 3 through linkGone.
    if (state() != ManagerState::PoweredOn) {
        m_scanning = false;
        for (BluezPeripheral* peripheral : m_peripherals.objects()) {
            if (peripheral->state() != PeripheralState::Disconnected)
                linkGone(peripheral, RadioError{3, QStringLiteral("Bluetooth недоступен")});
        }
    }
    Q_EMIT didUpdateState();
}

void BluezCentralManager::scanForPeripherals(const std::optional<QList<QUuid>>& services,
                                             const ScanOptions&) {
    // Ignored silently when not powered on; the scan options are not used.
    if (state() != ManagerState::PoweredOn)
        return;
    m_filter = services;
    // Clearing every reported flag lets each peripheral be reported once in this scan, including
    // those seen in earlier scans.
    for (BluezPeripheral* peripheral : m_peripherals.objects())
        peripheral->setReported(false);
    QVariantMap filter{{QStringLiteral("Transport"), QStringLiteral("le")},
                       {QStringLiteral("DuplicateData"), false}};
    // The UUID filter goes to BlueZ and is checked again in considerDiscovered against each
    // device's UUIDs.
    if (services) {
        QStringList uuids;
        for (const QUuid& uuid : *services)
            uuids.append(uuid.toString(QUuid::WithoutBraces));
        filter.insert(QStringLiteral("UUIDs"), uuids);
    }
    const QString adapter = m_objects->adapterPath();
    // Both calls are sent without waiting for replies; m_scanning is set even if either fails.
    m_objects->call(adapter, kAdapter, QStringLiteral("SetDiscoveryFilter"), {filter});
    m_objects->call(adapter, kAdapter, QStringLiteral("StartDiscovery"));
    m_scanning = true;
}

void BluezCentralManager::stopScan() {
    if (!m_scanning)
        return;
    m_scanning = false;
    m_objects->call(m_objects->adapterPath(), kAdapter, QStringLiteral("StopDiscovery"));
}

// Every sighting counts as a use of the peripheral; the first one in a scan is reported.
void BluezCentralManager::considerDiscovered(const QString& devicePath) {
    // Only devices below this manager's adapter count; the '/' keeps a path such as adapter +
    // "0/dev_X" from matching.
    if (!m_scanning || !devicePath.startsWith(m_objects->adapterPath() + QLatin1Char('/')))
        return;
    const QList<QUuid> uuids =
        uuidsOf(m_objects->property(devicePath, kDevice, QStringLiteral("UUIDs")));
    // With a filter the device must list at least one filtered UUID; an empty filter lets nothing
    // through.
    if (m_filter && std::none_of(m_filter->begin(), m_filter->end(),
                                 [&uuids](const QUuid& u) { return uuids.contains(u); }))
        return;
    BluezPeripheral* peripheral = peripheralFor(devicePath);
    if (!peripheral || peripheral->isReported())
        return;
    peripheral->setReported(true);
    // The name is cut to 248 characters; a missing RSSI is reported as 0.
    const AdvertisementData data{
        textOf(m_objects->property(devicePath, kDevice, QStringLiteral("Name"))).left(248), uuids};
    Q_EMIT didDiscover(
        peripheral, data,
        int16Of(m_objects->property(devicePath, kDevice, QStringLiteral("RSSI"))).value_or(0));
}

// Only a peripheral without a link, and without a connection under way, is forgotten.
BluezPeripheral* BluezCentralManager::peripheralFor(const QString& devicePath) {
    return m_peripherals.use(
        devicePath,
        [this](const QString& path) { return std::make_unique<BluezPeripheral>(*this, path); },
        [](const BluezPeripheral& peripheral) {
            return peripheral.state() == PeripheralState::Disconnected;
        });
}

BluezPeripheral* BluezCentralManager::peripheralOwning(const QString& path) {
    for (BluezPeripheral* peripheral : m_peripherals.objects()) {
        // The '/' after the device path keeps ".../dev_1" from owning ".../dev_10/service0001".
        if (path.startsWith(peripheral->path() + QLatin1Char('/')))
            return peripheral;
    }
    return nullptr;
}

void BluezCentralManager::connectPeripheral(Peripheral* peripheral) {
    auto* ours = dynamic_cast<BluezPeripheral*>(peripheral);
    // Ignored unless powered on and fully disconnected, so a second connect while Connecting or
    // Connected does nothing.
    if (!ours || state() != ManagerState::PoweredOn ||
        ours->state() != PeripheralState::Disconnected)
        return;
    ours->setState(PeripheralState::Connecting);
    // A new generation, so a reply to an earlier Connect abandoned by cancel or link loss is
    // ignored.
    const quint64 generation = ++ours->m_generation;
    // The watcher is a child of the peripheral, so if the peripheral is destroyed the watcher goes
    // too and the raw ours in the lambda is never reached.
    auto* watcher = new QDBusPendingCallWatcher(
        m_objects->call(ours->path(), kDevice, QStringLiteral("Connect")), ours);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, ours, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != ours->m_generation)
                    return;
                const MaybeError error = replyError(finished->reply());
                if (error) {
                    ours->setState(PeripheralState::Disconnected);
                    Q_EMIT didFailToConnect(ours, error);
                    return;
                }
                ours->setState(PeripheralState::Connected);
                Q_EMIT didConnect(ours);
            });
}

void BluezCentralManager::cancelPeripheralConnection(Peripheral* peripheral) {
    auto* ours = dynamic_cast<BluezPeripheral*>(peripheral);
    if (!ours || ours->state() == PeripheralState::Disconnected)
        return;
    // Notifications are stopped and Disconnect sent without waiting; a device for which
    // m_isInboundDevice returns true gets no Disconnect call.
    for (Service* service : ours->services()) {
        for (Characteristic* c : service->characteristics()) {
            if (c->isNotifying())
                m_objects->call(static_cast<BluezCharacteristic*>(c)->path(), kGattCharacteristic,
                                QStringLiteral("StopNotify"));
        }
    }
    if (!m_isInboundDevice(ours->path()))
        m_objects->call(ours->path(), kDevice, QStringLiteral("Disconnect"));
    QPointer<BluezPeripheral> target(ours);
    // Local state is reset at once, before BlueZ answers: the new generation cuts off pending
    // replies and services are dropped.
    ours->clearPending();
    ours->setState(PeripheralState::Disconnected);
    ours->dropServices();
    QMetaObject::invokeMethod(
        this,
        [this, target] {
            // The signal is queued and skipped if the peripheral was destroyed or is connecting
            // again by then.
            if (target && target->state() == PeripheralState::Disconnected)
                Q_EMIT didDisconnectPeripheral(target, std::nullopt);
        },
        Qt::QueuedConnection);
}

void BluezCentralManager::linkGone(BluezPeripheral* peripheral, const MaybeError& error) {
    peripheral->clearPending();
    // Read before setState: a link lost while still Connecting is reported as a failed connection,
    // otherwise as a disconnect.
    const bool wasConnecting = peripheral->state() == PeripheralState::Connecting;
    peripheral->setState(PeripheralState::Disconnected);
    peripheral->dropServices();
    if (wasConnecting)
        Q_EMIT didFailToConnect(peripheral, error);
    else
        Q_EMIT didDisconnectPeripheral(peripheral, error);
}

void BluezCentralManager::interfacesAdded(const QString& path) {
    // Only device objects carrying an RSSI are considered; one without waits for an RSSI or UUIDs
    // change in propertiesChanged.
    if (m_objects->has(path, kDevice) &&
        int16Of(m_objects->property(path, kDevice, QStringLiteral("RSSI"))))
        considerDiscovered(path);
}

void BluezCentralManager::interfacesRemoved(const QString& path, const QStringList& interfaces) {
    if (interfaces.contains(kDevice)) {
        BluezPeripheral* peripheral = m_peripherals.find(path);
        if (!peripheral)
            return;
        // The peripheral object is kept; clearing reported lets the device be reported again in
        // this scan if it reappears.
        peripheral->setReported(false);
        if (peripheral->state() != PeripheralState::Disconnected)
            linkGone(peripheral, RadioError{4, QStringLiteral("Устройство пропало")});
        return;
    }
    if (interfaces.contains(kGattService)) {
        // A removed service object goes to the peripheral whose path it lies below.
        if (BluezPeripheral* peripheral = peripheralOwning(path))
            peripheral->servicesRemoved(path);
    }
}

void BluezCentralManager::propertiesChanged(const QString& path, const QString& interface,
                                            const QVariantMap& changed) {
    if (interface == kGattCharacteristic && changed.contains(QStringLiteral("Value"))) {
        if (BluezPeripheral* peripheral = peripheralOwning(path))
            peripheral->valueChanged(path, changed.value(QStringLiteral("Value")));
        return;
    }
    if (interface != kDevice)
        return;
    // Runs before the lookup below, so a peripheral that considerDiscovered creates is found
    // there.
    if (changed.contains(QStringLiteral("RSSI")) || changed.contains(QStringLiteral("UUIDs")))
        considerDiscovered(path);
    BluezPeripheral* peripheral = m_peripherals.find(path);
    if (!peripheral)
        return;
    // Only a Connected link is lost here; while Connecting, the Connect reply decides. When one
    // change carries both Connected false and ServicesResolved, the disconnect wins.
    if (isFalse(changed.value(QStringLiteral("Connected"))) &&
        peripheral->state() == PeripheralState::Connected)
        linkGone(peripheral, RadioError{5, QStringLiteral("Связь прервалась")});
    else if (boolOf(changed.value(QStringLiteral("ServicesResolved"))))
        peripheral->servicesResolved();
}

} // namespace tarvelin::radio::bluez
