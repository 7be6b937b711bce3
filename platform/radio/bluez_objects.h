#pragma once

#include "platform/radio/radio.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

class QDBusServiceWatcher;

// What this program sees of bluetoothd: a mirror of the objects org.bluez publishes (kept by
// GetManagedObjects and the ObjectManager and Properties signals), the adapter both roles use,
// and the state that follows from them. Everything read from the bus is checked for its D-Bus
// type and bounded in count; a malformed reply or signal is ignored.

namespace tarvelin::radio::bluez {

inline const QString kService = QStringLiteral("org.bluez");
inline const QString kAdapter = QStringLiteral("org.bluez.Adapter1");
inline const QString kDevice = QStringLiteral("org.bluez.Device1");
inline const QString kGattService = QStringLiteral("org.bluez.GattService1");
inline const QString kGattCharacteristic = QStringLiteral("org.bluez.GattCharacteristic1");
inline const QString kGattManager = QStringLiteral("org.bluez.GattManager1");
inline const QString kAdvertisingManager = QStringLiteral("org.bluez.LEAdvertisingManager1");
inline const QString kAdvertisement = QStringLiteral("org.bluez.LEAdvertisement1");
inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString kObjectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");

// Interfaces of one object, each with its properties.
using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;

// Registers the container types with QtDBus; idempotent.
void registerTypes();

// The longest attribute value Bluetooth LE carries.
inline constexpr int kMaxAttributeBytes = 512;
// Objects mirrored at most; the rest of a larger reply is ignored.
inline constexpr int kMaxObjects = 4096;
// Interfaces of one object and properties of one interface kept at most; the rest is ignored.
inline constexpr int kMaxInterfaces = 16;
inline constexpr int kMaxProperties = 64;
// A text property longer than this is treated as absent; a list keeps its first kMaxListItems.
inline constexpr int kMaxTextLength = 1024;
inline constexpr int kMaxListItems = 64;
// Every call to bluetoothd ends within this time.
inline constexpr int kCallTimeoutMs = 30000;

// The failure a reply reports: an error reply, or a reply whose signature is not the expected
// one (a malformed reply is a failure too, never read). None for a well-formed reply.
MaybeError replyError(const QDBusMessage& reply, QLatin1String signature = QLatin1String(""));

// The value inside a D-Bus variant, as QtDBus may hand it over wrapped; other values as they are.
QVariant unwrapped(const QVariant& value);

// Typed reads of one property value: a value of another D-Bus type counts as absent.
bool boolOf(const QVariant& value);
// Empty when not a text (or object path) or longer than kMaxTextLength.
QString textOf(const QVariant& value);
// The texts of a string array, at most kMaxListItems; empty when not a string array.
QStringList textsOf(const QVariant& value);
// A 16-bit integer (signed or unsigned); none for another type.
std::optional<int> int16Of(const QVariant& value);

class BluezObjects : public QObject {
    Q_OBJECT
public:
    // adapterPath empty: the first adapter in path order.
    BluezObjects(QDBusConnection bus, QString adapterPath, QObject* parent = nullptr);
    ~BluezObjects() override;

    QDBusConnection& bus() { return m_bus; }
    ManagerState state() const { return m_state; }
    // The adapter in use; empty while there is none.
    const QString& adapterPath() const { return m_adapter; }
    bool has(const QString& path, const QString& interface) const;
    // The property as mirrored: any D-Bus type; read it with the typed readers above.
    QVariant property(const QString& path, const QString& interface, const QString& name) const;
    // Paths of objects with the interface directly or indirectly below `parent`.
    QStringList below(const QString& parent, const QString& interface) const;
    // Devices of the adapter that are connected now.
    QStringList connectedDevices() const;

    // Calls a method of org.bluez asynchronously.
    QDBusPendingCall call(const QString& path, const QString& interface, const QString& method,
                          const QVariantList& arguments = {});

Q_SIGNALS:
    void stateChanged();
    void interfacesAdded(const QString& path);
    // Also for every object when bluetoothd goes away.
    void interfacesRemoved(const QString& path, const QStringList& interfaces);
    void propertiesChanged(const QString& path, const QString& interface,
                           const QVariantMap& changed);

private Q_SLOTS:
    void onInterfacesAdded(const QDBusMessage& message);
    void onInterfacesRemoved(const QDBusMessage& message);
    void onPropertiesChanged(const QDBusMessage& message);

private:
    void load();
    void loaded(const QDBusMessage& reply);
    void ownerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void forgetAll();
    void updateState();
    void setState(ManagerState state);

    QDBusConnection m_bus;
    QString m_wantedAdapter;
    QString m_adapter;
    QDBusServiceWatcher* m_watcher = nullptr;
    QMap<QString, InterfaceMap> m_objects;
    ManagerState m_state = ManagerState::Unknown;
    // bluetoothd was seen on this bus: its absence now is a restart, not a missing stack.
    bool m_seen = false;
    // The last look at the bus found bluetoothd.
    bool m_present = false;
    bool m_denied = false;
    quint64 m_loads = 0;
};

} // namespace tarvelin::radio::bluez

Q_DECLARE_METATYPE(tarvelin::radio::bluez::InterfaceMap)
Q_DECLARE_METATYPE(tarvelin::radio::bluez::ManagedObjects)
