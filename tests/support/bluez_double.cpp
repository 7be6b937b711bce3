/*
 * Stands in for the BlueZ daemon on a private dbus-daemon session bus started by the constructor.
 * A virtual object tree at "/" routes every incoming method call to handle(), which answers from
 * an in-memory store of path → interface → properties and announces each change with ObjectManager
 * and PropertiesChanged signals. Adapters are records in m_adapters, and links between two
 * adapters live in m_links, keyed so that argument order does not matter. GATT applications and
 * advertisements are read back from the registering client. Writes and notify subscriptions are
 * forwarded to the remote adapter's application, and value changes it signals reach every linked
 * subscriber. Tests inject faults through the setters.
 */
#include "support/bluez_double.h"

#include "platform/radio/bluez_objects.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>

namespace tarvelin::test {

using namespace tarvelin::radio::bluez;

namespace {

// D-Bus error names used in the double's error replies; clients see these names together with the
// short message passed beside them.
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString kUnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString kFailed = QStringLiteral("org.bluez.Error.Failed");
const QString kNotConnected = QStringLiteral("org.bluez.Error.NotConnected");
const QString kNotPermitted = QStringLiteral("org.bluez.Error.NotPermitted");
const QString kAlreadyExists = QStringLiteral("org.bluez.Error.AlreadyExists");
const QString kNotReady = QStringLiteral("org.bluez.Error.NotReady");

QDBusObjectPath objectPath(const QString& path) {
    return QDBusObjectPath(path);
}

} // namespace

// Registered with SubPath at "/", so calls to any object path on the bus land in handleMessage.
// Introspection is empty, and the owner's return value tells Qt whether the message was taken.
class BluezTree final : public QDBusVirtualObject {
public:
    explicit BluezTree(BluezDouble& owner)
        : m_owner(owner) {}
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        return m_owner.handle(message);
    }

private:
    // Must not outlive the double. The double owns this tree and unregisters it in its destructor.
    BluezDouble& m_owner;
};

// What registerApplication learned from the client's GetManagedObjects reply. owner is the
// client's bus name, root is the path it registered, and there is one service UUID and one
// characteristic; if the reply holds several, the one seen last in the loop wins.
struct BluezDouble::Application {
    QString owner;
    QString root;
    QString serviceUuid;
    QString characteristicPath;
    QString characteristicUuid;
    QStringList flags;
};

// Per-adapter state. advertisementOwner being set means the adapter is advertising. subscribedTo
// holds the paths of remote adapters whose characteristic this adapter is notified by.
// notifications and writeSizes record, for the tests, what this adapter received and wrote.
struct BluezDouble::Adapter {
    QString path;
    QString address;
    bool powered = true;
    bool blocked = false;
    bool advertisingManager = true;
    // Only a value of zero or below is checked: registerAdvertisement then refuses every
    // registration. Any positive value lets registrations through.
    int maxAdvertisements = 4;
    bool discovering = false;
    std::optional<Application> application;
    std::optional<QString> advertisementOwner;
    QString advertisementPath;
    QStringList advertisedUuids;
    QString advertisedName;
    std::set<QString> subscribedTo;
    QList<QByteArray> notifications;
    QList<int> writeSizes;
    // Flipped between -50 and -51 on every sighting, so each rediscovery of an already known
    // device changes its RSSI property.
    int rssi = -50;

    // PowerState comes from two flags. Powered gives "on"; unpowered and blocked gives
    // "off-blocked"; otherwise "off". For example, setBlocked(true) leaves powered false and
    // blocked true, giving "off-blocked".
    QVariantMap adapterProperties() const {
        return {{QStringLiteral("Address"), address},
                {QStringLiteral("Powered"), powered},
                {QStringLiteral("PowerState"),
                 powered ? QStringLiteral("on")
                         : (blocked ? QStringLiteral("off-blocked") : QStringLiteral("off"))},
                {QStringLiteral("Discovering"), discovering}};
    }
};

// The static counter gives every double its own prefix, because connection names are per process
// and two doubles would otherwise share "daemon". If the daemon does not start or prints no
// address, the constructor returns before m_bus exists, and startDaemon is not run.
BluezDouble::BluezDouble() {
    static int doubles = 0;
    m_prefix = QStringLiteral("bluez-double-%1-").arg(doubles++);
    registerTypes();
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address")});
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000))
        return;
    // Waits until a whole line, the bus address printed because of --print-address, is available,
    // or until a 10-second wait brings nothing.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        return;
    m_bus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(m_address, m_prefix + QStringLiteral("daemon")));
    m_tree = std::make_unique<BluezTree>(*this);
    // m_running is true only when the connection is up and the tree registered; startDaemon still
    // runs once m_bus exists.
    m_running =
        m_bus->isConnected() &&
        m_bus->registerVirtualObject(QStringLiteral("/"), m_tree.get(), QDBusConnection::SubPath);
    startDaemon();
}

// Client connections are closed by name before the tree is unregistered and the double's own
// connection is released. The daemon is killed last, with a bounded wait for it to exit.
BluezDouble::~BluezDouble() {
    for (const QString& name : m_clients)
        QDBusConnection::disconnectFromBus(name);
    if (m_bus) {
        m_bus->unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_prefix + QStringLiteral("daemon"));
    }
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

// The returned connection reaches the double's private bus. Its name is remembered so that the
// destructor can disconnect it.
QDBusConnection BluezDouble::connectClient(const QString& name) {
    // Names are per process: each double's connections get names of their own.
    m_clients.append(m_prefix + name);
    return QDBusConnection::connectToBus(m_address, m_clients.back());
}

// The index is the adapter count so far. The first adapter becomes /org/bluez/hci0 with an address
// ending ":10", the second becomes hci1 ending ":11". A new adapter is published with its adapter,
// GATT manager and advertising manager interfaces.
QString BluezDouble::addAdapter() {
    auto adapter = std::make_unique<Adapter>();
    const int index = int(m_adapters.size());
    adapter->path = QStringLiteral("/org/bluez/hci%1").arg(index);
    adapter->address = QStringLiteral("00:1A:7D:DA:71:%1").arg(index + 10, 2, 10, QLatin1Char('0'));
    const QString path = adapter->path;
    m_adapters[path] = std::move(adapter);
    Adapter& added = *m_adapters[path];
    addObject(path, kAdapter, added.adapterProperties());
    addObject(path, kGattManager, {});
    addObject(path, kAdvertisingManager, {});
    return path;
}

// ---- Faults ----

void BluezDouble::setPowered(const QString& path, bool powered) {
    // The path must belong to an added adapter, because adapterAt's null result is dereferenced.
    // Powering off drops links first, so clients see devices disconnect before the adapter reports
    // "off".
    Adapter& adapter = *adapterAt(path);
    adapter.powered = powered;
    if (!powered)
        dropPowered(adapter);
    setProperties(path, kAdapter, adapter.adapterProperties());
}

// Blocking also powers the adapter off and drops its links; unblocking powers it back on.
void BluezDouble::setBlocked(const QString& path, bool blocked) {
    Adapter& adapter = *adapterAt(path);
    adapter.blocked = blocked;
    adapter.powered = !blocked;
    if (blocked)
        dropPowered(adapter);
    setProperties(path, kAdapter, adapter.adapterProperties());
}

// With the manager absent, handleAdapter answers advertising calls with UnknownMethod.
// InterfacesRemoved is sent only when the interface was actually in the store, while adding always
// announces it again.
void BluezDouble::setAdvertisingManager(const QString& path, bool present) {
    adapterAt(path)->advertisingManager = present;
    if (present)
        addObject(path, kAdvertisingManager, {});
    else if (m_objects[path].remove(kAdvertisingManager))
        m_bus->send(QDBusMessage::createSignal(QStringLiteral("/"), kObjectManager,
                                               QStringLiteral("InterfacesRemoved"))
                    << QVariant::fromValue(objectPath(path)) << QStringList{kAdvertisingManager});
}

void BluezDouble::setMaxAdvertisements(const QString& path, int count) {
    adapterAt(path)->maxAdvertisements = count;
}

// While set, handle() rejects every message with AccessDenied before even looking at its path.
void BluezDouble::setAccessDenied(bool denied) {
    m_denied = denied;
}

// Used in the options of each forwarded WriteValue and in the MTU property of characteristic
// objects published later. Objects already published keep their old value.
void BluezDouble::setMtu(int mtu) {
    m_mtu = mtu;
}

// Simulates BlueZ going away. All registrations, links and objects are forgotten, with no
// InterfacesRemoved signals, and the service name is released. Adapters and their power, block and
// advertising-manager settings stay, so startDaemon can publish them again.
void BluezDouble::stopDaemon() {
    forgetEverything();
    m_bus->interface()->unregisterService(kService);
}

// Objects are republished, each with InterfacesAdded, before the service name is claimed again.
// The advertising manager is published only for adapters that still have it.
void BluezDouble::startDaemon() {
    for (auto& [path, adapter] : m_adapters) {
        addObject(path, kAdapter, adapter->adapterProperties());
        addObject(path, kGattManager, {});
        if (adapter->advertisingManager)
            addObject(path, kAdvertisingManager, {});
    }
    m_bus->interface()->registerService(kService);
}

// Simulates losing the radio link; both paths must be adapters. Nothing happens if they were not
// linked.
void BluezDouble::dropLink(const QString& a, const QString& b) {
    unlink(*adapterAt(a), *adapterAt(b));
}

// The key is std::minmax of the two paths, so isLinked(a, b) and isLinked(b, a) agree.
bool BluezDouble::isLinked(const QString& a, const QString& b) const {
    return m_links.count(std::minmax(a, b)) > 0;
}

// Publishes a device that belongs to no adapter, with an address taken from the count of such
// devices in hex. For example, the 301st (index 300) gets 300/256 = 1 and 300%256 = 0x2C, giving
// 02:00:00:00:01:2C under observer/dev_02_00_00_00_01_2C. Calls to it succeed; Connect only sets
// Connected.
QString BluezDouble::showPassingDevice(const QString& observer, const QString& name,
                                       const QStringList& uuids) {
    const int index = int(m_passingDevices.size());
    const QString address = QStringLiteral("02:00:00:00:%1:%2")
                                .arg(index / 256, 2, 16, QLatin1Char('0'))
                                .arg(index % 256, 2, 16, QLatin1Char('0'))
                                .toUpper();
    const QString path = observer + QStringLiteral("/dev_") +
                         QString(address).replace(QLatin1Char(':'), QLatin1Char('_'));
    m_passingDevices.insert(path);
    addObject(path, kDevice,
              {{QStringLiteral("Address"), address},
               {QStringLiteral("Adapter"), QVariant::fromValue(objectPath(observer))},
               {QStringLiteral("Name"), name},
               {QStringLiteral("UUIDs"), uuids},
               {QStringLiteral("RSSI"), QVariant::fromValue(qint16(-70))},
               {QStringLiteral("Connected"), false},
               {QStringLiteral("ServicesResolved"), false}});
    return path;
}

// Calls to any listed member are answered with a single string "malformed" instead of their normal
// result. The check comes before any handling, so such calls change no state.
void BluezDouble::setMalformedReplies(const QStringList& members) {
    m_malformed = members;
}

// setProperties subscripts the store, so an unknown path or interface is created rather than
// rejected.
void BluezDouble::setProperty(const QString& path, const QString& interface, const QString& name,
                              const QVariant& value) {
    setProperties(path, interface, {{name, value}});
}

// Both paths must name adapters, because at() throws for unknown keys.
QString BluezDouble::devicePath(const QString& observer, const QString& remote) const {
    return devicePath(*m_adapters.at(observer), *m_adapters.at(remote));
}

// The fixed suffix matches the objects that resolveServices publishes.
QString BluezDouble::characteristicPath(const QString& observer, const QString& remote) const {
    return devicePath(observer, remote) + QStringLiteral("/service0010/char0011");
}

// Lets a test call an adapter's own application directly, as BlueZ would. The adapter must have a
// registered application, since the optional is dereferenced; the returned pending call lets the
// test wait for the answer.
QDBusPendingCall BluezDouble::callCharacteristic(const QString& adapter, const QString& member,
                                                 const QVariantList& arguments) {
    const Application& application = *m_adapters.at(adapter)->application;
    QDBusMessage call = QDBusMessage::createMethodCall(
        application.owner, application.characteristicPath, kGattCharacteristic, member);
    call.setArguments(arguments);
    return m_bus->asyncCall(call);
}

// The list accumulates for the double's whole lifetime; forgetEverything does not clear it.
QList<QByteArray> BluezDouble::notificationsReceivedBy(const QString& adapter) const {
    return m_adapters.at(adapter)->notifications;
}

QList<int> BluezDouble::writeSizesOf(const QString& adapter) const {
    return m_adapters.at(adapter)->writeSizes;
}

// ---- The object store and its signals ----

void BluezDouble::addObject(const QString& path, const QString& interface,
                            const QVariantMap& properties) {
    // Replaces the whole property map of that interface. InterfacesAdded is emitted from "/" even
    // when the object already existed.
    m_objects[path][interface] = properties;
    m_bus->send(QDBusMessage::createSignal(QStringLiteral("/"), kObjectManager,
                                           QStringLiteral("InterfacesAdded"))
                << QVariant::fromValue(objectPath(path))
                << QVariant::fromValue(InterfaceMap{{interface, properties}}));
}

// An unknown path does nothing. Otherwise all of the path's interfaces go at once and are named in
// one signal.
void BluezDouble::removeObject(const QString& path) {
    const auto object = m_objects.find(path);
    if (object == m_objects.end())
        return;
    const QStringList interfaces = object->keys();
    m_objects.erase(object);
    m_bus->send(QDBusMessage::createSignal(QStringLiteral("/"), kObjectManager,
                                           QStringLiteral("InterfacesRemoved"))
                << QVariant::fromValue(objectPath(path)) << interfaces);
}

// Merges the changed values into the store, creating the entry if it is missing. The signal is
// sent from the object's own path with an empty invalidated list, even when nothing actually
// changed.
void BluezDouble::setProperties(const QString& path, const QString& interface,
                                const QVariantMap& changed) {
    QVariantMap& properties = m_objects[path][interface];
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        properties.insert(it.key(), it.value());
    m_bus->send(QDBusMessage::createSignal(path, kProperties, QStringLiteral("PropertiesChanged"))
                << interface << changed << QStringList());
}

// ---- Calls from clients ----

BluezDouble::Adapter* BluezDouble::adapterAt(const QString& path) {
    const auto it = m_adapters.find(path);
    return it == m_adapters.end() ? nullptr : it->second.get();
}

// The path is the observer's path, "/dev_", and the remote address with underscores. For example,
// hci0 seeing hci1 gives /org/bluez/hci0/dev_00_1A_7D_DA_71_11.
QString BluezDouble::devicePath(const Adapter& observer, const Adapter& remote) const {
    return observer.path + QStringLiteral("/dev_") +
           QString(remote.address).replace(QLatin1Char(':'), QLatin1Char('_'));
}

// Paths outside the store and other than "/" are reported as unhandled. A device or characteristic
// therefore answers only after a sighting or a link has published it. The order of checks is
// access denial, malformed replies, ObjectManager, GetAll, then adapters, passing devices and
// adapter-to-adapter devices.
bool BluezDouble::handle(const QDBusMessage& message) {
    if (m_denied) {
        m_bus->send(message.createErrorReply(kAccessDenied, QStringLiteral("Rejected send")));
        return true;
    }
    const QString path = message.path();
    if (!m_objects.contains(path) && path != QStringLiteral("/"))
        return false;
    if (m_malformed.contains(message.member())) {
        m_bus->send(message.createReply(QStringLiteral("malformed")));
        return true;
    }
    // Any member on this interface, at any known path, gets the full store.
    if (message.interface() == kObjectManager) {
        ManagedObjects objects;
        for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
            objects.insert(objectPath(it.key()), it.value());
        m_bus->send(message.createReply(QVariant::fromValue(objects)));
        return true;
    }
    // An interface the object does not have yields an empty map, not an error.
    if (message.interface() == kProperties && message.member() == QLatin1String("GetAll")) {
        m_bus->send(
            message.createReply(m_objects[path].value(message.arguments().value(0).toString())));
        return true;
    }
    if (Adapter* adapter = adapterAt(path)) {
        handleAdapter(message, *adapter);
        return true;
    }
    if (m_passingDevices.count(path)) {
        if (message.member() == QLatin1String("Connect"))
            setProperties(path, kDevice, {{QStringLiteral("Connected"), true}});
        m_bus->send(message.createReply());
        return true;
    }
    // Every ordered pair of distinct adapters is tried. An exact device path goes to handleDevice,
    // and anything below it, including the service path, goes to handleCharacteristic.
    for (auto& [adapterPath, observer] : m_adapters) {
        for (auto& [remotePath, remote] : m_adapters) {
            if (observer == remote)
                continue;
            const QString device = devicePath(*observer, *remote);
            if (path == device) {
                handleDevice(message, *observer, *remote);
                return true;
            }
            if (path.startsWith(device + QLatin1Char('/'))) {
                handleCharacteristic(message, *observer, *remote);
                return true;
            }
        }
    }
    m_bus->send(message.createErrorReply(kUnknownMethod, message.member()));
    return true;
}

// Adapter calls other than StartDiscovery and StopDiscovery, such as discovery filters, succeed
// without effect. StartDiscovery fails on an unpowered adapter and otherwise shows every other
// powered adapter that is advertising.
void BluezDouble::handleAdapter(const QDBusMessage& message, Adapter& adapter) {
    const QString member = message.member();
    if (message.interface() == kAdapter) {
        if (member == QLatin1String("StartDiscovery")) {
            if (!adapter.powered) {
                m_bus->send(
                    message.createErrorReply(kNotReady, QStringLiteral("Resource Not Ready")));
                return;
            }
            adapter.discovering = true;
            setProperties(adapter.path, kAdapter, {{QStringLiteral("Discovering"), true}});
            for (auto& [path, remote] : m_adapters) {
                if (remote.get() != &adapter && remote->advertisementOwner && remote->powered)
                    showDevice(adapter, *remote);
            }
        } else if (member == QLatin1String("StopDiscovery")) {
            adapter.discovering = false;
            setProperties(adapter.path, kAdapter, {{QStringLiteral("Discovering"), false}});
        }
        m_bus->send(message.createReply());
        return;
    }
    if (message.interface() == kGattManager && member == QLatin1String("RegisterApplication")) {
        registerApplication(message, adapter);
        return;
    }
    // Observers lose this adapter's GATT objects and their subscriptions to it, but subscribedTo
    // is erased directly, so no StopNotify reaches the application.
    if (message.interface() == kGattManager && member == QLatin1String("UnregisterApplication")) {
        for (auto& [path, observer] : m_adapters) {
            if (observer.get() != &adapter) {
                removeServices(*observer, adapter);
                observer->subscribedTo.erase(adapter.path);
            }
        }
        adapter.application.reset();
        m_bus->send(message.createReply());
        return;
    }
    // Every advertising member other than RegisterAdvertisement is treated as unregistering.
    if (message.interface() == kAdvertisingManager && adapter.advertisingManager) {
        if (member == QLatin1String("RegisterAdvertisement")) {
            registerAdvertisement(message, adapter);
        } else {
            adapter.advertisementOwner.reset();
            m_bus->send(message.createReply());
        }
        return;
    }
    m_bus->send(message.createErrorReply(kUnknownMethod, member));
}

// One application per adapter. The reply is delayed until the client's own objects have been read
// through GetManagedObjects.
void BluezDouble::registerApplication(const QDBusMessage& message, Adapter& adapter) {
    if (adapter.application) {
        m_bus->send(message.createErrorReply(kAlreadyExists, QStringLiteral("Already Exists")));
        return;
    }
    const QString owner = message.service();
    const QString root = message.arguments().value(0).value<QDBusObjectPath>().path();
    message.setDelayedReply(true);
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus->asyncCall(QDBusMessage::createMethodCall(owner, root, kObjectManager,
                                                        QStringLiteral("GetManagedObjects"))),
        this);
    const QString adapterPath = adapter.path;
    // The lambda looks the adapter up again by path. An adapter that is gone, or a client error
    // whose signature differs from the object map, fails the registration.
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, message, owner, root, adapterPath](QDBusPendingCallWatcher* finished) {
            finished->deleteLater();
            Adapter* adapter = adapterAt(adapterPath);
            const QDBusMessage reply = finished->reply();
            if (!adapter || reply.signature() != QLatin1String("a{oa{sa{sv}}}")) {
                m_bus->send(message.createErrorReply(kFailed, QStringLiteral("Failed")));
                return;
            }
            Application application{owner, root, {}, {}, {}, {}};
            const auto objects = qdbus_cast<ManagedObjects>(reply.arguments().at(0));
            for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
                if (it->contains(kGattService))
                    application.serviceUuid =
                        unwrapped(it->value(kGattService).value(QStringLiteral("UUID"))).toString();
                if (it->contains(kGattCharacteristic)) {
                    const QVariantMap c = it->value(kGattCharacteristic);
                    application.characteristicPath = it.key().path();
                    application.characteristicUuid =
                        unwrapped(c.value(QStringLiteral("UUID"))).toString();
                    application.flags = unwrapped(c.value(QStringLiteral("Flags"))).toStringList();
                }
            }
            adapter->application = application;
            // Application value changes reach applicationValueChanged, and the owner leaving the
            // bus reaches clientGone. Each watcher lives until the double is destroyed.
            m_bus->connect(owner, application.characteristicPath, kProperties,
                           QStringLiteral("PropertiesChanged"), this,
                           SLOT(applicationValueChanged(QDBusMessage)));
            auto* clients = new QDBusServiceWatcher(
                owner, *m_bus, QDBusServiceWatcher::WatchForUnregistration, this);
            connect(clients, &QDBusServiceWatcher::serviceUnregistered, this,
                    &BluezDouble::clientGone);
            // The registration is answered before linked observers get the service objects, so the
            // client sees success first.
            m_bus->send(message.createReply());
            for (auto& [path, observer] : m_adapters) {
                if (observer.get() != adapter && isLinked(path, adapterPath))
                    resolveServices(*observer, *adapter);
            }
        });
}

// Reads the advertisement's properties from the client through GetAll before answering. A second
// registration overwrites the first, and power is not checked here.
void BluezDouble::registerAdvertisement(const QDBusMessage& message, Adapter& adapter) {
    if (adapter.maxAdvertisements <= 0) {
        m_bus->send(message.createErrorReply(kNotPermitted,
                                             QStringLiteral("Maximum advertisements reached")));
        return;
    }
    const QString owner = message.service();
    const QString path = message.arguments().value(0).value<QDBusObjectPath>().path();
    message.setDelayedReply(true);
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(owner, path, kProperties, QStringLiteral("GetAll"));
    getAll << kAdvertisement;
    auto* watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(getAll), this);
    const QString adapterPath = adapter.path;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, message, owner, path, adapterPath](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                Adapter* adapter = adapterAt(adapterPath);
                const QDBusMessage reply = finished->reply();
                if (!adapter || reply.signature() != QLatin1String("a{sv}")) {
                    m_bus->send(message.createErrorReply(kFailed, QStringLiteral("Failed")));
                    return;
                }
                const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().at(0));
                adapter->advertisementOwner = owner;
                adapter->advertisementPath = path;
                adapter->advertisedUuids =
                    unwrapped(properties.value(QStringLiteral("ServiceUUIDs"))).toStringList();
                adapter->advertisedName =
                    unwrapped(properties.value(QStringLiteral("LocalName"))).toString();
                m_bus->send(message.createReply());
                // Adapters already discovering see the new advertiser at once; others see it at
                // their next StartDiscovery.
                for (auto& [observerPath, observer] : m_adapters) {
                    if (observer.get() != adapter && observer->discovering)
                        showDevice(*observer, *adapter);
                }
            });
}

// A device already in the store only gets refreshed RSSI, UUIDs and Name. A new one is created
// with Connected taken from the link state and ServicesResolved false.
void BluezDouble::showDevice(Adapter& observer, Adapter& remote) {
    const QString path = devicePath(observer, remote);
    remote.rssi = remote.rssi == -50 ? -51 : -50;
    QVariantMap seen{{QStringLiteral("RSSI"), QVariant::fromValue(qint16(remote.rssi))},
                     {QStringLiteral("UUIDs"), remote.advertisedUuids},
                     {QStringLiteral("Name"), remote.advertisedName}};
    if (m_objects.contains(path)) {
        setProperties(path, kDevice, seen);
        return;
    }
    seen.insert(QStringLiteral("Address"), remote.address);
    seen.insert(QStringLiteral("Adapter"), QVariant::fromValue(objectPath(observer.path)));
    seen.insert(QStringLiteral("Connected"), isLinked(observer.path, remote.path));
    seen.insert(QStringLiteral("ServicesResolved"), false);
    addObject(path, kDevice, seen);
}

// Connect fails on an unpowered observer. An unlinked remote must be powered and advertising,
// otherwise the call fails with the abort reason; an existing link succeeds without change.
// Disconnect unlinks, and every other member succeeds without effect.
void BluezDouble::handleDevice(const QDBusMessage& message, Adapter& observer, Adapter& remote) {
    if (message.member() == QLatin1String("Connect")) {
        if (!observer.powered) {
            m_bus->send(message.createErrorReply(kNotReady, QStringLiteral("Resource Not Ready")));
            return;
        }
        if (!isLinked(observer.path, remote.path)) {
            if (!remote.powered || !remote.advertisementOwner) {
                m_bus->send(message.createErrorReply(
                    kFailed, QStringLiteral("le-connection-abort-by-local")));
                return;
            }
            link(observer, remote);
        }
        m_bus->send(message.createReply());
        return;
    }
    if (message.member() == QLatin1String("Disconnect"))
        unlink(observer, remote);
    m_bus->send(message.createReply());
}

// Needs both a link and a registered application on the remote side, otherwise NotConnected.
// ReadValue, and WriteValue with any other signature, get NotPermitted.
void BluezDouble::handleCharacteristic(const QDBusMessage& message, Adapter& observer,
                                       Adapter& remote) {
    const QString member = message.member();
    if (!isLinked(observer.path, remote.path) || !remote.application) {
        m_bus->send(message.createErrorReply(kNotConnected, QStringLiteral("Not Connected")));
        return;
    }
    const QString characteristic = message.path();
    if (member == QLatin1String("StartNotify")) {
        // Computed before the observer is added, so only the first subscriber across all adapters
        // makes the application start notifying. A repeated StartNotify from the same observer
        // forwards nothing.
        const bool first = std::none_of(m_adapters.begin(), m_adapters.end(), [&remote](auto& a) {
            return a.second->subscribedTo.count(remote.path) > 0;
        });
        observer.subscribedTo.insert(remote.path);
        if (first)
            callApplication(remote, QStringLiteral("StartNotify"), {});
        setProperties(characteristic, kGattCharacteristic, {{QStringLiteral("Notifying"), true}});
        m_bus->send(message.createReply());
    } else if (member == QLatin1String("StopNotify")) {
        unsubscribe(observer, remote);
        setProperties(characteristic, kGattCharacteristic, {{QStringLiteral("Notifying"), false}});
        m_bus->send(message.createReply());
    } else if (member == QLatin1String("WriteValue") &&
               message.signature() == QLatin1String("aya{sv}")) {
        // The device option is the observer as the remote sees it: a write from hci0 to hci1
        // carries /org/bluez/hci1/dev_00_1A_7D_DA_71_10. The client's call is answered only after
        // the application answers.
        const QByteArray value = message.arguments().at(0).toByteArray();
        observer.writeSizes.append(int(value.size()));
        const QVariantMap options{{QStringLiteral("device"),
                                   QVariant::fromValue(objectPath(devicePath(remote, observer)))},
                                  {QStringLiteral("mtu"), QVariant::fromValue(ushort(m_mtu))},
                                  {QStringLiteral("link"), QStringLiteral("LE")},
                                  {QStringLiteral("type"), QStringLiteral("request")}};
        callApplication(remote, QStringLiteral("WriteValue"), {value, options}, message);
    } else {
        m_bus->send(message.createErrorReply(kNotPermitted, member));
    }
}

// Without a method call to answer, the forwarded call is fire-and-forget. Otherwise the client
// gets the application's error name and message, or an empty reply.
void BluezDouble::callApplication(Adapter& adapter, const QString& member,
                                  const QVariantList& arguments, const QDBusMessage& answerTo) {
    QDBusMessage call = QDBusMessage::createMethodCall(adapter.application->owner,
                                                       adapter.application->characteristicPath,
                                                       kGattCharacteristic, member);
    call.setArguments(arguments);
    const QDBusPendingCall pending = m_bus->asyncCall(call);
    if (answerTo.type() != QDBusMessage::MethodCallMessage)
        return;
    answerTo.setDelayedReply(true);
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, answerTo](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                m_bus->send(reply.type() == QDBusMessage::ErrorMessage
                                ? answerTo.createErrorReply(reply.errorName(), reply.errorMessage())
                                : answerTo.createReply());
            });
}

// Only the Value entry of a well-formed PropertiesChanged from a registered application's
// characteristic counts. A value changed with no linked subscriber is dropped.
void BluezDouble::applicationValueChanged(const QDBusMessage& signal) {
    if (signal.signature() != QLatin1String("sa{sv}as"))
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(signal.arguments().at(1));
    const QVariant value = unwrapped(changed.value(QStringLiteral("Value")));
    for (auto& [path, adapter] : m_adapters) {
        if (!adapter->application || adapter->application->owner != signal.service() ||
            adapter->application->characteristicPath != signal.path() || !value.isValid())
            continue;
        // BlueZ sends the value to every subscribed device.
        for (auto& [subscriberPath, subscriber] : m_adapters) {
            if (!subscriber->subscribedTo.count(path) || !isLinked(subscriberPath, path))
                continue;
            // Recorded for the test and mirrored into the subscriber's own copy of the remote
            // characteristic, which signals the client.
            subscriber->notifications.append(value.toByteArray());
            setProperties(characteristicPath(subscriberPath, path), kGattCharacteristic,
                          {{QStringLiteral("Value"), value.toByteArray()}});
        }
    }
}

// name is the bus name that left. Its applications' GATT objects vanish from every other observer,
// and its applications and advertisements are cleared; device objects and links stay.
void BluezDouble::clientGone(const QString& name) {
    for (auto& [path, adapter] : m_adapters) {
        if (adapter->application && adapter->application->owner == name) {
            for (auto& [observerPath, observer] : m_adapters) {
                if (observer != adapter)
                    removeServices(*observer, *adapter);
            }
            adapter->application.reset();
        }
        if (adapter->advertisementOwner == name)
            adapter->advertisementOwner.reset();
    }
}

// ---- Links ----

void BluezDouble::link(Adapter& a, Adapter& b) {
    // Inserted before showDevice, so a newly created Device object already reports Connected true.
    // Each side then sees the other connected and resolved.
    m_links.insert(std::minmax(a.path, b.path));
    for (auto [observer, remote] : {std::pair(&a, &b), std::pair(&b, &a)}) {
        showDevice(*observer, *remote);
        setProperties(devicePath(*observer, *remote), kDevice,
                      {{QStringLiteral("Connected"), true}});
        resolveServices(*observer, *remote);
    }
}

void BluezDouble::unlink(Adapter& a, Adapter& b) {
    // Does nothing unless linked. Both sides drop notify subscriptions, which may send StopNotify,
    // and lose the GATT objects; the Device objects themselves stay.
    if (!m_links.erase(std::minmax(a.path, b.path)))
        return;
    for (auto [observer, remote] : {std::pair(&a, &b), std::pair(&b, &a)}) {
        unsubscribe(*observer, *remote);
        removeServices(*observer, *remote);
        setProperties(
            devicePath(*observer, *remote), kDevice,
            {{QStringLiteral("Connected"), false}, {QStringLiteral("ServicesResolved"), false}});
    }
}

// The service and characteristic are published only when the remote has an application, but
// ServicesResolved becomes true either way. The fixed paths service0010/char0011 match
// characteristicPath.
void BluezDouble::resolveServices(Adapter& observer, Adapter& remote) {
    const QString device = devicePath(observer, remote);
    if (remote.application) {
        const QString service = device + QStringLiteral("/service0010");
        addObject(service, kGattService,
                  {{QStringLiteral("UUID"), remote.application->serviceUuid},
                   {QStringLiteral("Primary"), true},
                   {QStringLiteral("Device"), QVariant::fromValue(objectPath(device))}});
        addObject(service + QStringLiteral("/char0011"), kGattCharacteristic,
                  {{QStringLiteral("UUID"), remote.application->characteristicUuid},
                   {QStringLiteral("Service"), QVariant::fromValue(objectPath(service))},
                   {QStringLiteral("Flags"), remote.application->flags},
                   {QStringLiteral("Notifying"), false},
                   {QStringLiteral("MTU"), QVariant::fromValue(ushort(m_mtu))}});
    }
    setProperties(device, kDevice, {{QStringLiteral("ServicesResolved"), true}});
}

// The characteristic goes before its service; missing objects are skipped by removeObject.
void BluezDouble::removeServices(Adapter& observer, Adapter& remote) {
    const QString service = devicePath(observer, remote) + QStringLiteral("/service0010");
    removeObject(service + QStringLiteral("/char0011"));
    removeObject(service);
}

// StopNotify goes to the application only when the last subscriber across all adapters leaves and
// the application is still registered.
void BluezDouble::unsubscribe(Adapter& subscriber, Adapter& remote) {
    if (!subscriber.subscribedTo.erase(remote.path))
        return;
    const bool last = std::none_of(m_adapters.begin(), m_adapters.end(), [&remote](auto& a) {
        return a.second->subscribedTo.count(remote.path) > 0;
    });
    if (last && remote.application)
        callApplication(remote, QStringLiteral("StopNotify"), {});
}

// The advertisement stays registered, but StartDiscovery and Connect skip unpowered remotes. The
// callers publish Discovering false through adapterProperties.
void BluezDouble::dropPowered(Adapter& adapter) {
    for (auto& [path, other] : m_adapters) {
        if (other.get() != &adapter)
            unlink(adapter, *other);
    }
    adapter.discovering = false;
}

// Keeps adapters with their power, block, advertising-manager and limit settings, and the recorded
// notifications and write sizes. The store is emptied without signals.
void BluezDouble::forgetEverything() {
    m_links.clear();
    m_passingDevices.clear();
    for (auto& [path, adapter] : m_adapters) {
        adapter->application.reset();
        adapter->advertisementOwner.reset();
        adapter->subscribedTo.clear();
        adapter->discovering = false;
    }
    m_objects.clear();
}

} // namespace tarvelin::test
