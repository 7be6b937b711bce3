/*
 * Keeps a bounded local copy of BlueZ's D-Bus object tree (path, then interface, then properties
 * with their variant wrapper removed) and re-emits each change as its own signal. A
 * GetManagedObjects load fills the copy, and the InterfacesAdded, InterfacesRemoved and
 * PropertiesChanged bus signals keep it current. A ManagerState is derived from whether the
 * service is present, whether access was denied, and whether the chosen adapter exists and is
 * powered. When the service owner changes, every kept object is reported removed before a fresh
 * load. Free helpers read typed values out of property variants and turn replies into RadioError
 * values.
 */
#include "platform/radio/bluez_objects.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace tarvelin::radio::bluez {

namespace {

// Compared in loaded() so that a refused load reads as Unauthorized rather than as a missing
// service.
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

// True for descendants at any depth, never for the parent itself: with parent "/org/bluez/hci0",
// "/org/bluez/hci0/dev_X" passes, while "/org/bluez/hci01" fails on the '/' test and
// "/org/bluez/hci0/" fails on length.
bool isBelow(const QString& path, const QString& parent) {
    return path.size() > parent.size() + 1 && path.startsWith(parent) &&
           path.at(parent.size()) == QLatin1Char('/');
}

// Every value of a property dictionary, out of its variant wrapper.
QVariantMap unwrap(QVariantMap properties) {
    // Takes the map by value, so it edits its own copy and returns it.
    for (auto it = properties.begin(); it != properties.end(); ++it)
        *it = unwrapped(*it);
    return properties;
}

// The interfaces of one object as kept: bounded in count, property values unwrapped.
InterfaceMap readInterfaces(const InterfaceMap& interfaces) {
    InterfaceMap kept;
    // Interfaces past kMaxInterfaces and properties past kMaxProperties are dropped, so one large
    // object cannot grow the copy without bound.
    for (auto it = interfaces.cbegin(); it != interfaces.cend() && kept.size() < kMaxInterfaces;
         ++it) {
        QVariantMap properties;
        for (auto p = it->cbegin(); p != it->cend() && properties.size() < kMaxProperties; ++p)
            properties.insert(p.key(), p.value());
        kept.insert(it.key(), unwrap(std::move(properties)));
    }
    return kept;
}

// Exact type match, no conversion: an int or a string "true" does not count as a bool.
template <typename T> bool holds(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<T>();
}

} // namespace

QVariant unwrapped(const QVariant& value) {
    // Removes one wrapper layer only; other values pass through unchanged.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return value.value<QDBusVariant>().variant();
    return value;
}

MaybeError replyError(const QDBusMessage& reply, QLatin1String signature) {
    // An error reply gives code 1 with its message cut to 256 characters, or its error name when
    // the message is empty; any other reply whose type or signature differs from the expected one
    // gives code 6.
    if (reply.type() == QDBusMessage::ErrorMessage)
        return RadioError{1, reply.errorMessage().isEmpty() ? reply.errorName()
                                                            : reply.errorMessage().left(256)};
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != signature)
        return RadioError{6, QStringLiteral("Bluetooth ответил не по правилам")};
    return std::nullopt;
}

bool boolOf(const QVariant& value) {
    // A missing or non-bool value reads as false.
    return holds<bool>(value) && value.toBool();
}

QString textOf(const QVariant& value) {
    if (!holds<QString>(value))
        return {};
    const QString text = value.toString();
    // Text over kMaxTextLength reads as empty rather than being cut.
    return text.size() <= kMaxTextLength ? text : QString();
}

QStringList textsOf(const QVariant& value) {
    if (!holds<QStringList>(value))
        return {};
    QStringList texts;
    // The first kMaxListItems entries are taken before long ones are dropped, so the result can be
    // shorter than the limit even when more entries exist.
    for (const QString& text : value.toStringList().mid(0, kMaxListItems)) {
        if (text.size() <= kMaxTextLength)
            texts.append(text);
    }
    return texts;
}

std::optional<int> int16Of(const QVariant& value) {
    // Accepts a signed or unsigned 16-bit value: short -1 gives -1, ushort 65535 gives 65535.
    if (holds<short>(value))
        return value.value<short>();
    if (holds<ushort>(value))
        return value.value<ushort>();
    return std::nullopt;
}

void registerTypes() {
    // A static local is initialised once per process, so registration happens once however many
    // instances exist; qdbus_cast of these types needs it.
    static const bool once = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        return true;
    }();
    Q_UNUSED(once);
}

BluezObjects::BluezObjects(QDBusConnection bus, QString adapterPath, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_wantedAdapter(std::move(adapterPath)) {
    registerTypes();
    // Without a bus the state stays Unsupported: no watcher, no signal subscriptions, no load.
    if (!m_bus.isConnected()) {
        m_state = ManagerState::Unsupported;
        return;
    }
    m_watcher =
        new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &BluezObjects::ownerChanged);
    // QtDBus connects bus signals by slot signature only.
    m_bus.connect(kService, {}, kObjectManager, QStringLiteral("InterfacesAdded"), this,
                  SLOT(onInterfacesAdded(QDBusMessage)));
    m_bus.connect(kService, {}, kObjectManager, QStringLiteral("InterfacesRemoved"), this,
                  SLOT(onInterfacesRemoved(QDBusMessage)));
    m_bus.connect(kService, {}, kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QDBusMessage)));
    // Subscriptions come first so that changes sent after the load's reply are not lost.
    load();
}

BluezObjects::~BluezObjects() = default;

bool BluezObjects::has(const QString& path, const QString& interface) const {
    const auto object = m_objects.constFind(path);
    return object != m_objects.cend() && object->contains(interface);
}

QVariant BluezObjects::property(const QString& path, const QString& interface,
                                const QString& name) const {
    const auto object = m_objects.constFind(path);
    if (object == m_objects.cend())
        return {};
    return object->value(interface).value(name);
}

QStringList BluezObjects::below(const QString& parent, const QString& interface) const {
    QStringList paths;
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it) {
        if (isBelow(it.key(), parent) && it->contains(interface))
            paths.append(it.key());
    }
    return paths;
}

QStringList BluezObjects::connectedDevices() const {
    QStringList devices;
    // No adapter chosen means no devices.
    if (m_adapter.isEmpty())
        return devices;
    for (const QString& path : below(m_adapter, kDevice)) {
        if (boolOf(property(path, kDevice, QStringLiteral("Connected"))))
            devices.append(path);
    }
    return devices;
}

QDBusPendingCall BluezObjects::call(const QString& path, const QString& interface,
                                    const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    return m_bus.asyncCall(message, kCallTimeoutMs);
}

void BluezObjects::load() {
    // Each load takes a new number; a reply is applied only while its number is still the latest,
    // so a slower, older reply never overwrites a newer one.
    const quint64 load = ++m_loads;
    auto* watcher = new QDBusPendingCallWatcher(
        call(QStringLiteral("/"), kObjectManager, QStringLiteral("GetManagedObjects")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, load](QDBusPendingCallWatcher* finished) {
                // The watcher is freed whether or not its reply is used.
                finished->deleteLater();
                if (load == m_loads)
                    loaded(finished->reply());
            });
}

void BluezObjects::loaded(const QDBusMessage& reply) {
    // Set again on every load, so any other outcome clears an earlier denial.
    m_denied = reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == kAccessDenied;
    // Listeners get removals for all old objects and then additions for all new ones, even for
    // paths that come back unchanged.
    forgetAll();
    if (reply.type() == QDBusMessage::ReplyMessage &&
        reply.signature() == QLatin1String("a{oa{sa{sv}}}")) {
        // m_seen stays true once a load has succeeded, so a later absence reads as Resetting
        // instead of Unsupported.
        m_seen = m_present = true;
        const auto objects = qdbus_cast<ManagedObjects>(reply.arguments().at(0));
        for (auto it = objects.cbegin(); it != objects.cend() && m_objects.size() < kMaxObjects;
             ++it)
            m_objects.insert(it.key().path(), readInterfaces(*it));
    }
    // Emitted only after the whole copy is filled, so listeners can query other objects.
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it)
        Q_EMIT interfacesAdded(it.key());
    updateState();
}

void BluezObjects::ownerChanged(const QString&, const QString&, const QString& newOwner) {
    forgetAll();
    m_present = false;
    if (newOwner.isEmpty()) {
        // Bumping the counter drops any reply still pending from the vanished owner.
        ++m_loads;
        updateState();
    } else {
        // Resetting holds until the new owner's load completes.
        setState(ManagerState::Resetting);
        load();
    }
}

void BluezObjects::forgetAll() {
    const auto objects = std::exchange(m_objects, {});
    for (auto it = objects.cbegin(); it != objects.cend(); ++it)
        Q_EMIT interfacesRemoved(it.key(), it->keys());
}

void BluezObjects::updateState() {
    // Chosen anew on each call: the first object in the map with the Adapter interface whose path
    // matches the wanted one, or any adapter when none is wanted.
    m_adapter.clear();
    if (m_denied) {
        setState(ManagerState::Unauthorized);
        return;
    }
    if (!m_present) {
        setState(m_seen ? ManagerState::Resetting : ManagerState::Unsupported);
        return;
    }
    for (auto it = m_objects.cbegin(); it != m_objects.cend(); ++it) {
        if (it->contains(kAdapter) && (m_wantedAdapter.isEmpty() || m_wantedAdapter == it.key())) {
            m_adapter = it.key();
            break;
        }
    }
    if (m_adapter.isEmpty()) {
        setState(ManagerState::Unsupported);
        return;
    }
    const bool powered = boolOf(property(m_adapter, kAdapter, QStringLiteral("Powered")));
    setState(powered ? ManagerState::PoweredOn : ManagerState::PoweredOff);
}

void BluezObjects::setState(ManagerState state) {
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void BluezObjects::onInterfacesAdded(const QDBusMessage& message) {
    if (message.signature() != QLatin1String("oa{sa{sv}}"))
        return;
    const QString path = message.arguments().at(0).value<QDBusObjectPath>().path();
    // Once the copy is full, new paths are ignored; known paths are still updated.
    if (!m_objects.contains(path) && m_objects.size() >= kMaxObjects)
        return;
    const InterfaceMap interfaces =
        readInterfaces(qdbus_cast<InterfaceMap>(message.arguments().at(1)));
    InterfaceMap& object = m_objects[path];
    for (auto it = interfaces.cbegin(); it != interfaces.cend(); ++it) {
        // Known interfaces are replaced; new ones are added only below kMaxInterfaces.
        if (object.contains(it.key()) || object.size() < kMaxInterfaces)
            object.insert(it.key(), it.value());
    }
    Q_EMIT interfacesAdded(path);
    // Re-evaluated only while no adapter is chosen; a second adapter appearing does not change the
    // choice.
    if (object.contains(kAdapter) && m_adapter.isEmpty())
        updateState();
}

void BluezObjects::onInterfacesRemoved(const QDBusMessage& message) {
    if (message.signature() != QLatin1String("oas"))
        return;
    const QString path = message.arguments().at(0).value<QDBusObjectPath>().path();
    const QStringList interfaces = message.arguments().at(1).toStringList();
    const auto object = m_objects.find(path);
    if (object == m_objects.end())
        return;
    for (const QString& interface : interfaces)
        object->remove(interface);
    // An object with no interfaces left is dropped from the copy.
    if (object->isEmpty())
        m_objects.erase(object);
    Q_EMIT interfacesRemoved(path, interfaces);
    // The state is derived again when the chosen adapter loses its Adapter interface.
    if (path == m_adapter && interfaces.contains(kAdapter))
        updateState();
}

void BluezObjects::onPropertiesChanged(const QDBusMessage& message) {
    if (message.signature() != QLatin1String("sa{sv}as"))
        return;
    const QString path = message.path();
    const QString interface = message.arguments().at(0).toString();
    const auto object = m_objects.find(path);
    // Changes for objects or interfaces not in the copy are ignored.
    if (object == m_objects.end() || !object->contains(interface))
        return;
    const QVariantMap changed = unwrap(qdbus_cast<QVariantMap>(message.arguments().at(1)));
    QVariantMap& properties = (*object)[interface];
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        // New names are stored only below kMaxProperties, but the emitted map still holds every
        // change.
        if (properties.contains(it.key()) || properties.size() < kMaxProperties)
            properties.insert(it.key(), it.value());
    }
    // Invalidated names are removed, so property() reads them as empty until BlueZ sends them
    // again.
    for (const QString& name : message.arguments().at(2).toStringList())
        properties.remove(name);
    Q_EMIT propertiesChanged(path, interface, changed);
    // A Powered change on the chosen adapter moves the state between PoweredOn and PoweredOff.
    if (path == m_adapter && interface == kAdapter)
        updateState();
}

} // namespace tarvelin::radio::bluez
