/*
 * Implements the BlueZ peripheral role. A virtual D-Bus object answers bluetoothd's calls on the
 * exported service, characteristics and advertisement, and passes writes, notify requests and
 * releases to BluezPeripheralManager. The manager registers the application and the advertisement
 * with the adapter asynchronously, and a shared generation counter drops replies that a later call
 * has superseded. reconcile works out the single subscribed central from the notify flag and the
 * connected devices mirrored by BluezObjects. Writes are held as delayed D-Bus replies keyed by a
 * handle until respond answers them; updates go out as PropertiesChanged signals, limited per
 * event-loop turn.
 */
#include "platform/radio/bluez_peripheral.h"

#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <atomic>

namespace tarvelin::radio::bluez {

namespace {

// Fixed namespace for version-5 UUIDs, so the same device path always yields the same central
// identifier.
constexpr QUuid kCentralNamespace{0x6f1c2a10, 0x55e3, 0x4c3e, 0x9b, 0x61, 0x2e,
                                  0x41,       0x7a,   0x0c,   0x8d, 0x02};
// Lower bound of maximumUpdateValueLength, whatever MTU was reported.
constexpr int kMinimumValue = 20;

// BlueZ error names sent back on refused or failed requests; refuse and respond use each one as
// both the error name and its message.
const QString kNotPermitted = QStringLiteral("org.bluez.Error.NotPermitted");
const QString kNotSupported = QStringLiteral("org.bluez.Error.NotSupported");
const QString kFailed = QStringLiteral("org.bluez.Error.Failed");
const QString kInvalidLength = QStringLiteral("org.bluez.Error.InvalidValueLength");
const QString kInvalidOffset = QStringLiteral("org.bluez.Error.InvalidOffset");

// UUID text in the form BlueZ properties carry, without braces.
QString uuidText(const QUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces);
}

// Turns property bits into GattCharacteristic1 Flags strings in a fixed order; Read|Notify gives
// ["read", "notify"]. Bits without a case here add nothing.
QStringList flagsOf(int properties) {
    QStringList flags;
    if (properties & property::Read)
        flags << QStringLiteral("read");
    if (properties & property::WriteWithoutResponse)
        flags << QStringLiteral("write-without-response");
    if (properties & property::Write)
        flags << QStringLiteral("write");
    if (properties & property::Notify)
        flags << QStringLiteral("notify");
    return flags;
}

} // namespace

// A remote central, known by the device object BlueZ gives it on our adapter.
class BluezCentral final : public Central {
public:
    // The identity comes from the device path, so a central that is evicted from the table and
    // made again keeps its identifier.
    BluezCentral(QString path, QObject* parent)
        : Central(QUuid::createUuidV5(kCentralNamespace, path), parent)
        , m_path(std::move(path)) {}
    const QString& path() const { return m_path; }
    // A notification carries the ATT MTU less its 3 header bytes, clamped: the default 23 gives
    // 20, an MTU of 600 gives 597 and is clamped to 512, and an MTU of 10 gives -7, raised to 20.
    int maximumUpdateValueLength() const override {
        return std::clamp(m_mtu - 3, kMinimumValue, kMaxAttributeBytes);
    }
    // Set from a write's mtu option; writeRequested skips the call when that option is 0 or
    // absent.
    void setMtu(int mtu) { m_mtu = mtu; }
    // Where a continuation of this central's last write starts.
    int writeEnd() const { return m_writeEnd; }
    void setWriteEnd(int end) { m_writeEnd = end; }

private:
    QString m_path;
    // Default ATT MTU until a write reports another.
    int m_mtu = 23;
    int m_writeEnd = 0;
};

// Our objects on the bus: the application root with its ObjectManager, the service, its
// characteristics and the advertisement. bluetoothd reads them and calls them back.
class BluezApplication final : public QDBusVirtualObject {
public:
    BluezApplication(BluezPeripheralManager& manager, QDBusConnection bus)
        : m_manager(manager)
        , m_bus(std::move(bus)) {
        // Shared by every instance, so each application gets its own root (radio0, then radio1,
        // and so on), and two managers on one bus do not collide.
        static std::atomic<int> next{0};
        m_root = QStringLiteral("/org/tarvelin/radio%1").arg(next++);
        // SubPath routes every path below the root to handleMessage, so the service,
        // characteristics and advertisement need no registration of their own.
        m_bus.registerVirtualObject(m_root, this, QDBusConnection::SubPath);
    }
    // After this, bluetoothd's calls no longer reach the destroyed object.
    ~BluezApplication() override { m_bus.unregisterObject(m_root); }

    const QString& root() const { return m_root; }
    QString servicePath() const { return m_root + QStringLiteral("/service0"); }
    QString characteristicPath(int index) const {
        return servicePath() + QStringLiteral("/char%1").arg(index);
    }
    QString advertisementPath() const { return m_root + QStringLiteral("/advertisement0"); }

    // Only stored: the exported objects are rebuilt from it on each incoming call, so bluetoothd
    // sees the change at its next call.
    void setService(std::shared_ptr<MutableService> service) { m_service = std::move(service); }
    const std::shared_ptr<MutableService>& service() const { return m_service; }
    void setAdvertisement(std::optional<AdvertisementData> data) {
        m_advertisement = std::move(data);
    }

    // Position of the characteristic in the current service, matched by pointer identity; -1 when
    // there is no service or the characteristic is not in it. updateValue refuses on -1.
    int indexOf(const std::shared_ptr<MutableCharacteristic>& characteristic) const {
        if (!m_service)
            return -1;
        for (size_t i = 0; i < m_service->characteristics.size(); ++i) {
            if (m_service->characteristics[i] == characteristic)
                return int(i);
        }
        return -1;
    }

    // No introspection data; bluetoothd finds the objects through GetManagedObjects.
    QString introspect(const QString&) const override { return {}; }

    // Returning true means a reply was sent or will be sent later (a delayed write); false lets
    // QtDBus answer with its own error. GetManagedObjects is checked first because the root itself
    // has no interfaces, and objectAt would turn the call away.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString path = message.path();
        const QString interface = message.interface();
        const QString member = message.member();
        if (path == m_root && interface == kObjectManager &&
            member == QLatin1String("GetManagedObjects"))
            return reply(connection, message, QVariant::fromValue(managedObjects()));
        // Any unknown path ends here, and so does every path except the advertisement while no
        // service is set.
        const InterfaceMap interfaces = objectAt(path);
        if (interfaces.isEmpty())
            return false;
        // Properties calls are answered from the same maps GetManagedObjects returns, so both
        // views agree.
        if (interface == kProperties)
            return answerProperties(connection, message, interfaces);
        // bluetoothd releases the advertisement on its own; the manager then clears its flags, so
        // stopAdvertising sends no UnregisterAdvertisement.
        if (path == advertisementPath() && member == QLatin1String("Release")) {
            m_manager.advertisementReleased();
            return reply(connection, message, {});
        }
        // Only characteristic paths of the current service reach the methods below; the service
        // path, or another interface, falls back to QtDBus.
        const int index = characteristicIndex(path);
        if (index < 0 || interface != kGattCharacteristic)
            return false;
        // No reply here: writeRequested either refuses at once or keeps the message until respond.
        if (member == QLatin1String("WriteValue")) {
            m_manager.writeRequested(message, index);
            return true;
        }
        // One notify flag for the whole application, whichever device calls; reconcile decides
        // which central it belongs to.
        if (member == QLatin1String("StartNotify") || member == QLatin1String("StopNotify")) {
            m_manager.notifyRequested(member == QLatin1String("StartNotify"));
            return reply(connection, message, {});
        }
        // Any other characteristic method, ReadValue included, is refused with NotPermitted.
        connection.send(message.createErrorReply(kNotPermitted, QStringLiteral("Not permitted")));
        return true;
    }

private:
    // An invalid value sends a reply without arguments, as Release and the notify calls need.
    static bool reply(const QDBusConnection& connection, const QDBusMessage& message,
                      const QVariant& value) {
        connection.send(value.isValid() ? message.createReply(value) : message.createReply());
        return true;
    }

    // The first argument must be a string interface name, and an unknown interface gives GetAll an
    // empty map. Get needs exactly two arguments and a known property, wrapped in a variant for
    // the v return type; Set and every other case get InvalidArgs.
    bool answerProperties(const QDBusConnection& connection, const QDBusMessage& message,
                          const InterfaceMap& interfaces) {
        const QVariantList args = message.arguments();
        if (args.isEmpty() || args.at(0).metaType() != QMetaType::fromType<QString>())
            return false;
        const QVariantMap properties = interfaces.value(args.at(0).toString());
        if (message.member() == QLatin1String("GetAll"))
            return reply(connection, message, properties);
        if (message.member() == QLatin1String("Get") && args.size() == 2 &&
            properties.contains(args.at(1).toString()))
            return reply(
                connection, message,
                QVariant::fromValue(QDBusVariant(properties.value(args.at(1).toString()))));
        connection.send(
            message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                     QStringLiteral("No such property")));
        return true;
    }

    // Maps a path back to its index by comparing it with each generated path; root/service0/char2
    // gives 2.
    int characteristicIndex(const QString& path) const {
        if (!m_service)
            return -1;
        for (size_t i = 0; i < m_service->characteristics.size(); ++i) {
            if (path == characteristicPath(int(i)))
                return int(i);
        }
        return -1;
    }

    // Rebuilt from the service and advertisement on every call, so nothing cached can go stale.
    InterfaceMap objectAt(const QString& path) const {
        const ManagedObjects objects = managedObjects();
        InterfaceMap found = objects.value(QDBusObjectPath(path));
        // GetManagedObjects does not list the advertisement; only calls to its own path see it.
        if (m_advertisement && path == advertisementPath()) {
            QStringList uuids;
            for (const QUuid& uuid : m_advertisement->serviceUuids)
                uuids.append(uuidText(uuid));
            found.insert(kAdvertisement,
                         {{QStringLiteral("Type"), QStringLiteral("peripheral")},
                          {QStringLiteral("ServiceUUIDs"), uuids},
                          {QStringLiteral("LocalName"), m_advertisement->localName}});
        }
        return found;
    }

    // With no service, GetManagedObjects answers an empty map.
    ManagedObjects managedObjects() const {
        ManagedObjects objects;
        if (!m_service)
            return objects;
        objects.insert(QDBusObjectPath(servicePath()),
                       {{kGattService,
                         {{QStringLiteral("UUID"), uuidText(m_service->uuid)},
                          {QStringLiteral("Primary"), m_service->isPrimary}}}});
        // Paths follow list positions: char0 is the first characteristic, and so on.
        for (size_t i = 0; i < m_service->characteristics.size(); ++i) {
            const auto& c = m_service->characteristics[i];
            objects.insert(
                QDBusObjectPath(characteristicPath(int(i))),
                {{kGattCharacteristic,
                  {{QStringLiteral("UUID"), uuidText(c->uuid)},
                   {QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(servicePath()))},
                   {QStringLiteral("Flags"), flagsOf(c->properties)}}}});
        }
        return objects;
    }

    BluezPeripheralManager& m_manager;
    QDBusConnection m_bus;
    QString m_root;
    std::shared_ptr<MutableService> m_service;
    std::optional<AdvertisementData> m_advertisement;
};

// Both roles share one BluezObjects, and the application is registered on that bus here. A removed
// interface or a change of a device's Connected can change the subscriber, so either one triggers
// reconcile.
BluezPeripheralManager::BluezPeripheralManager(std::shared_ptr<BluezObjects> objects)
    : m_objects(std::move(objects))
    , m_application(std::make_unique<BluezApplication>(*this, m_objects->bus())) {
    connect(m_objects.get(), &BluezObjects::stateChanged, this,
            &BluezPeripheralManager::stateChanged);
    connect(m_objects.get(), &BluezObjects::interfacesRemoved, this,
            &BluezPeripheralManager::reconcile);
    connect(m_objects.get(), &BluezObjects::propertiesChanged, this,
            [this](const QString&, const QString& interface, const QVariantMap& changed) {
                if (interface == kDevice && changed.contains(QStringLiteral("Connected")))
                    reconcile();
            });
    // Queued, so the first state report comes after the constructor has returned and the caller
    // has been able to connect.
    QMetaObject::invokeMethod(this, &PeripheralManager::didUpdateState, Qt::QueuedConnection);
}

BluezPeripheralManager::~BluezPeripheralManager() {
    // Its user is going away: what the clean-up changes is reported to nobody.
    blockSignals(true);
    // Unregisters the advertisement and the application and fails every pending write before the
    // objects go away.
    stopAdvertising();
    removeAllServices();
}

void BluezPeripheralManager::stateChanged() {
    if (state() != ManagerState::PoweredOn) {
        // bluetoothd forgets registrations when it stops; a powered-off adapter keeps none.
        m_applicationRegistered = false;
        m_advertisementRegistered = false;
        m_advertising = false;
        m_subscribed = false;
        // With m_subscribed cleared, reconcile drops any subscriber and reports didUnsubscribe.
        reconcile();
    }
    // Reported on every state change, whether powered on or not.
    Q_EMIT didUpdateState();
}

// One service at a time: a registered one is unregistered first. A registration still awaiting its
// reply is superseded by the generation bump in registerApplication.
void BluezPeripheralManager::addService(std::shared_ptr<MutableService> service) {
    if (m_applicationRegistered)
        removeAllServices();
    m_application->setService(service);
    registerApplication(service);
}

void BluezPeripheralManager::registerApplication(const std::shared_ptr<MutableService>& service) {
    // m_generation is shared with startAdvertising and removeAllServices, and the reply is
    // reported only if none of these came in between.
    const quint64 generation = ++m_generation;
    auto* watcher = new QDBusPendingCallWatcher(
        m_objects->call(
            m_objects->adapterPath(), kGattManager, QStringLiteral("RegisterApplication"),
            {QVariant::fromValue(QDBusObjectPath(m_application->root())), QVariantMap{}}),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, service, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != m_generation)
                    return;
                // An error reply or a malformed one means the registration failed.
                const MaybeError error = replyError(finished->reply());
                m_applicationRegistered = !error;
                Q_EMIT didAddService(service, error);
            });
}

// Bumping the generation first keeps a pending RegisterApplication reply from reporting. The
// UnregisterApplication reply is not awaited.
void BluezPeripheralManager::removeAllServices() {
    ++m_generation;
    if (m_applicationRegistered)
        m_objects->call(m_objects->adapterPath(), kGattManager,
                        QStringLiteral("UnregisterApplication"),
                        {QVariant::fromValue(QDBusObjectPath(m_application->root()))});
    m_applicationRegistered = false;
    m_application->setService(nullptr);
    m_subscribed = false;
    // std::exchange empties the map before the Failed replies go out, so no handle can be answered
    // twice.
    for (auto& [handle, message] : std::exchange(m_pendingWrites, {}))
        m_objects->bus().send(message.createErrorReply(kFailed, QStringLiteral("Removed")));
    // With the service gone, reconcile reports didUnsubscribe for any subscriber, with a null
    // characteristic.
    reconcile();
}

// Outside PoweredOn this returns without emitting didStartAdvertising.
void BluezPeripheralManager::startAdvertising(const AdvertisementData& data) {
    const QString adapter = m_objects->adapterPath();
    if (state() != ManagerState::PoweredOn)
        return;
    // The failure is reported queued, so didStartAdvertising always arrives after this call has
    // returned.
    if (!m_objects->has(adapter, kAdvertisingManager)) {
        const RadioError error{2,
                               QStringLiteral("адаптер не поддерживает объявления Bluetooth LE")};
        QMetaObject::invokeMethod(
            this, [this, error] { Q_EMIT didStartAdvertising(error); }, Qt::QueuedConnection);
        return;
    }
    // One advertisement at a time: a registered one is replaced.
    if (m_advertisementRegistered)
        stopAdvertising();
    // Set before the call, so the exported object already answers when bluetoothd reads its
    // properties.
    m_application->setAdvertisement(data);
    const quint64 generation = ++m_generation;
    auto* watcher = new QDBusPendingCallWatcher(
        m_objects->call(adapter, kAdvertisingManager, QStringLiteral("RegisterAdvertisement"),
                        {QVariant::fromValue(QDBusObjectPath(m_application->advertisementPath())),
                         QVariantMap{}}),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != m_generation)
                    return;
                const MaybeError error = replyError(finished->reply());
                // Success sets both flags and failure clears both.
                m_advertisementRegistered = m_advertising = !error;
                Q_EMIT didStartAdvertising(error);
            });
}

// Unregistering is sent only for a registration that bluetoothd confirmed, and its reply is not
// awaited.
void BluezPeripheralManager::stopAdvertising() {
    if (m_advertisementRegistered)
        m_objects->call(m_objects->adapterPath(), kAdvertisingManager,
                        QStringLiteral("UnregisterAdvertisement"),
                        {QVariant::fromValue(QDBusObjectPath(m_application->advertisementPath()))});
    m_advertisementRegistered = m_advertising = false;
    m_application->setAdvertisement(std::nullopt);
}

// No signal here; isAdvertising simply turns false.
void BluezPeripheralManager::advertisementReleased() {
    m_advertisementRegistered = m_advertising = false;
}

// The central role asks this through BluezRadio to recognise a link opened by the subscribed
// central.
bool BluezPeripheralManager::isInboundDevice(const QString& devicePath) const {
    return m_subscriber == devicePath;
}

// StartNotify and StopNotify from any device set the one shared flag.
void BluezPeripheralManager::notifyRequested(bool start) {
    m_subscribed = start;
    reconcile();
}

// Works out the one subscribed central from what BlueZ tells: a subscription exists, and which
// devices are connected. Reports the changes and resumes a refused transmit queue.
void BluezPeripheralManager::reconcile() {
    const QStringList connected = m_objects->connectedDevices();
    QString subscriber;
    // With the flag set and a service present: a single connected device becomes the subscriber;
    // with A and B connected and A already subscribed, A stays; with B and C connected and A
    // subscribed, there is none.
    if (m_subscribed && m_application->service()) {
        if (connected.size() == 1)
            subscriber = connected.front();
        else if (connected.contains(m_subscriber))
            subscriber = m_subscriber;
    }
    // Reported only on a change, the old central's unsubscribe before the new one's subscribe,
    // always for the service's first characteristic.
    if (subscriber != m_subscriber) {
        const QString old = std::exchange(m_subscriber, subscriber);
        const auto characteristic =
            m_application->service() ? m_application->service()->characteristics.front() : nullptr;
        if (!old.isEmpty())
            Q_EMIT didUnsubscribe(centralFor(old), characteristic);
        if (!subscriber.isEmpty())
            Q_EMIT didSubscribe(centralFor(subscriber), characteristic);
    }
    // After a refused update, isReadyToUpdateSubscribers follows once the subscriber is the only
    // connected device.
    if (m_refused && !m_subscriber.isEmpty() && connected.size() == 1) {
        m_refused = false;
        Q_EMIT isReadyToUpdateSubscribers();
    }
}

// Sends only when the characteristic is in the current service, the application is registered,
// exactly one device is connected and it is the subscriber, centrals is absent or is just that
// central, and the value fits 512 bytes. Every refusal sets m_refused, so a later readiness signal
// can follow.
bool BluezPeripheralManager::updateValue(
    const QByteArray& value, const std::shared_ptr<MutableCharacteristic>& characteristic,
    const std::optional<QList<Central*>>& centrals) {
    const int index = m_application->indexOf(characteristic);
    const QStringList connected = m_objects->connectedDevices();
    const bool onlySubscriber =
        !m_subscriber.isEmpty() && connected.size() == 1 && connected.front() == m_subscriber;
    BluezCentral* subscriber = onlySubscriber ? centralFor(m_subscriber) : nullptr;
    const bool targetsSubscriber =
        !centrals || (centrals->size() == 1 && centrals->front() == subscriber);
    if (index < 0 || !m_applicationRegistered || !subscriber || !targetsSubscriber ||
        value.size() > kMaxAttributeBytes) {
        m_refused = true;
        return false;
    }
    // At most kTransmitQueue (8) sends per event-loop turn; the ninth is refused, and the queued
    // drain resets the count.
    if (m_sentThisTurn >= kTransmitQueue) {
        m_refused = true;
        if (!m_drainScheduled) {
            m_drainScheduled = true;
            QMetaObject::invokeMethod(this, &BluezPeripheralManager::drainTransmitQueue,
                                      Qt::QueuedConnection);
        }
        return false;
    }
    ++m_sentThisTurn;
    // Each accepted send also schedules a drain, so the count resets at the next turn even without
    // a refusal.
    if (!m_drainScheduled) {
        m_drainScheduled = true;
        QMetaObject::invokeMethod(this, &BluezPeripheralManager::drainTransmitQueue,
                                  Qt::QueuedConnection);
    }
    // The value goes out as a PropertiesChanged signal on the characteristic path, with an empty
    // list of invalidated properties; bluetoothd passes it on to subscribed devices.
    QDBusMessage signal = QDBusMessage::createSignal(
        m_application->characteristicPath(index), kProperties, QStringLiteral("PropertiesChanged"));
    signal << kGattCharacteristic << QVariantMap{{QStringLiteral("Value"), value}} << QStringList();
    m_objects->bus().send(signal);
    return true;
}

// Runs at the next turn after a send or a refusal by the limit, and resumes a refused sender if
// the subscriber is still the only connected device.
void BluezPeripheralManager::drainTransmitQueue() {
    m_drainScheduled = false;
    m_sentThisTurn = 0;
    if (m_refused && !m_subscriber.isEmpty() && m_objects->connectedDevices().size() == 1) {
        m_refused = false;
        Q_EMIT isReadyToUpdateSubscribers();
    }
}

// A value longer than one write reaches us as a long write: bluetoothd calls WriteValue once per
// prepared part, in order, each with the offset of its part. Such a part carries the next bytes
// of the central's stream, so a write at offset 0, or exactly where the central's last write
// ended, is taken as it comes; any other offset is refused (InvalidOffset) and nothing of it is
// passed on. A value reaches at most kMaxAttributeBytes with its offset.
void BluezPeripheralManager::writeRequested(const QDBusMessage& message, int characteristicIndex) {
    // A refusal replies at once and uses the error name as its message too.
    const auto refuse = [this, &message](const QString& name) {
        m_objects->bus().send(message.createErrorReply(name, name));
    };
    // Only a byte array followed by an options dictionary is read; anything else fails before the
    // arguments are touched.
    if (message.signature() != QLatin1String("aya{sv}")) {
        refuse(kFailed);
        return;
    }
    const QByteArray value = message.arguments().at(0).toByteArray();
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(1));
    // The device option names the BlueZ device object of the writing central.
    const QVariant device = unwrapped(options.value(QStringLiteral("device")));
    // An unsigned 16-bit option: 0 when absent, none when of another type.
    const auto uint16Option = [&options](const QString& key) -> std::optional<int> {
        const QVariant option = unwrapped(options.value(key));
        if (!option.isValid())
            return 0;
        if (option.metaType() != QMetaType::fromType<ushort>())
            return std::nullopt;
        return option.value<ushort>();
    };
    const std::optional<int> offset = uint16Option(QStringLiteral("offset"));
    const std::optional<int> mtu = uint16Option(QStringLiteral("mtu"));
    // A missing or mistyped device gives no central, and the write fails.
    BluezCentral* central = device.metaType() == QMetaType::fromType<QDBusObjectPath>()
                                ? centralFor(device.value<QDBusObjectPath>().path())
                                : nullptr;
    // Once kMaxPendingWrites (64) writes are waiting for an answer, new ones fail.
    if (!central || !offset || !mtu || m_pendingWrites.size() >= size_t(kMaxPendingWrites)) {
        refuse(kFailed);
        return;
    }
    // A first part of 200 bytes at offset 0 sets writeEnd to 200; a next part at 200 is accepted
    // and one at 100 is refused. Offset 0 always starts over.
    if (*offset != 0 && *offset != central->writeEnd()) {
        refuse(kInvalidOffset);
        return;
    }
    // Offset 500 with 20 bytes reaches 520, over 512: refused as InvalidValueLength, with writeEnd
    // unchanged.
    if (*offset + value.size() > kMaxAttributeBytes) {
        refuse(kInvalidLength);
        return;
    }
    // Recorded before the application answers, so the next part is checked against this one even
    // if the application refuses it.
    central->setWriteEnd(*offset + int(value.size()));
    if (*mtu > 0)
        central->setMtu(*mtu);
    // With the reply delayed, QtDBus does not answer when handleMessage returns; respond sends the
    // answer.
    message.setDelayedReply(true);
    // Handles start at 1 and only grow, so an old AttRequest never matches a newer write.
    const quint64 handle = m_nextHandle++;
    m_pendingWrites.emplace(handle, message);
    // handleMessage checked characteristicIndex against the current service.
    AttRequest request{central, m_application->service()->characteristics[characteristicIndex],
                       value, *offset, handle};
    Q_EMIT didReceiveWrite({request});
}

// Unknown or already answered handles are ignored, including writes that removeAllServices failed.
// The entry is erased before sending, so each write gets one answer, and results without a case of
// their own answer Failed.
void BluezPeripheralManager::respond(const AttRequest& request, AttResult result) {
    const auto it = m_pendingWrites.find(request.handle);
    if (it == m_pendingWrites.end())
        return;
    const QDBusMessage message = it->second;
    m_pendingWrites.erase(it);
    switch (result) {
    case AttResult::Success:
        m_objects->bus().send(message.createReply());
        break;
    case AttResult::RequestNotSupported:
        m_objects->bus().send(message.createErrorReply(kNotSupported, kNotSupported));
        break;
    case AttResult::WriteNotPermitted:
        m_objects->bus().send(message.createErrorReply(kNotPermitted, kNotPermitted));
        break;
    case AttResult::InvalidAttributeValueLength:
        m_objects->bus().send(message.createErrorReply(kInvalidLength, kInvalidLength));
        break;
    default:
        m_objects->bus().send(message.createErrorReply(kFailed, kFailed));
        break;
    }
}

// The subscriber is never forgotten: a link towards us uses it.
BluezCentral* BluezPeripheralManager::centralFor(const QString& devicePath) {
    // The factory makes a BluezCentral parented to the manager on first use; the predicate marks
    // the entries that may give way when the table is full, every one except the current
    // subscriber.
    return m_centrals.use(
        devicePath,
        [this](const QString& path) { return std::make_unique<BluezCentral>(path, this); },
        [this](const BluezCentral& central) { return central.path() != m_subscriber; });
}

} // namespace tarvelin::radio::bluez
