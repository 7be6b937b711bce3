#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <map>
#include <memory>
#include <set>

// A stand-in for bluetoothd on a private bus: the fixture starts `dbus-daemon --session` as a
// child process and publishes a fake org.bluez on it. Its adapters share one air: an adapter
// that advertises is found by the others' discovery; connecting makes one link both ways (as
// BlueZ does, the second direction rides on the first); the remote GATT objects mirror the
// application the other adapter registered, whose characteristic is called back for writes
// and notification sessions. Like BlueZ 5.66 it sends a changed value to every subscribed
// device. Faults are set per adapter or for the whole daemon.
namespace tarvelin::test {

class BluezTree;

class BluezDouble : public QObject {
    Q_OBJECT
public:
    BluezDouble();
    ~BluezDouble() override;

    // False when the private bus could not be started.
    bool isRunning() const { return m_running; }
    // A new client connection to the private bus; closed with the double.
    QDBusConnection connectClient(const QString& name);

    // A new powered adapter, "/org/bluez/hci<N>".
    QString addAdapter();

    void setPowered(const QString& adapter, bool powered);
    // Soft-blocked by rfkill: powered off, PowerState "off-blocked".
    void setBlocked(const QString& adapter, bool blocked);
    void setAdvertisingManager(const QString& adapter, bool present);
    void setMaxAdvertisements(const QString& adapter, int count);
    // Every call from a client is refused as the system bus policy refuses it.
    void setAccessDenied(bool denied);
    // bluetoothd leaves the bus (forgetting every registration and link) or comes back.
    void stopDaemon();
    void startDaemon();
    // The ATT MTU of links set up from now on.
    void setMtu(int mtu);
    // A device of no adapter here comes into range of `observer`'s discovery at a new address,
    // advertising `uuids` under `name`, as a phone does after changing its address. Connecting
    // to it succeeds and resolves no services. Returns its path.
    QString showPassingDevice(const QString& observer, const QString& name,
                              const QStringList& uuids);
    // Cuts the link between two adapters, as when they move apart.
    void dropLink(const QString& a, const QString& b);
    bool isLinked(const QString& a, const QString& b) const;

    // Replies to these methods (any object) carry one text instead of what BlueZ answers.
    void setMalformedReplies(const QStringList& members);
    // Sets one property of a published object to any value, with its PropertiesChanged signal.
    void setProperty(const QString& path, const QString& interface, const QString& name,
                     const QVariant& value);
    // The objects under which `observer` sees `remote`: its device and the characteristic of
    // the remote application.
    QString devicePath(const QString& observer, const QString& remote) const;
    QString characteristicPath(const QString& observer, const QString& remote) const;
    // Calls the characteristic of the application registered on `adapter`, as bluetoothd does,
    // with any arguments.
    QDBusPendingCall callCharacteristic(const QString& adapter, const QString& member,
                                        const QVariantList& arguments);

    // Values an adapter received as notifications, and the sizes of its writes, in order.
    QList<QByteArray> notificationsReceivedBy(const QString& adapter) const;
    QList<int> writeSizesOf(const QString& adapter) const;

private Q_SLOTS:
    void applicationValueChanged(const QDBusMessage& signal);

private:
    friend class BluezTree;
    struct Adapter;
    struct Application;

    bool handle(const QDBusMessage& message);
    void handleAdapter(const QDBusMessage& message, Adapter& adapter);
    void handleDevice(const QDBusMessage& message, Adapter& adapter, Adapter& remote);
    void handleCharacteristic(const QDBusMessage& message, Adapter& adapter, Adapter& remote);
    void registerApplication(const QDBusMessage& message, Adapter& adapter);
    void registerAdvertisement(const QDBusMessage& message, Adapter& adapter);

    Adapter* adapterAt(const QString& path);
    QString devicePath(const Adapter& observer, const Adapter& remote) const;
    void showDevice(Adapter& observer, Adapter& remote);
    void link(Adapter& a, Adapter& b);
    void unlink(Adapter& a, Adapter& b);
    void resolveServices(Adapter& observer, Adapter& remote);
    void removeServices(Adapter& observer, Adapter& remote);
    void unsubscribe(Adapter& subscriber, Adapter& remote);
    void callApplication(Adapter& adapter, const QString& member, const QVariantList& arguments,
                         const QDBusMessage& answerTo = {});
    void clientGone(const QString& name);
    void dropPowered(Adapter& adapter);
    void forgetEverything();

    void addObject(const QString& path, const QString& interface, const QVariantMap& properties);
    void removeObject(const QString& path);
    void setProperties(const QString& path, const QString& interface, const QVariantMap& changed);

    QProcess m_daemon;
    QString m_address;
    bool m_running = false;
    bool m_denied = false;
    int m_mtu = 23;
    QString m_prefix;
    QStringList m_clients;
    QStringList m_malformed;
    std::unique_ptr<QDBusConnection> m_bus;
    std::unique_ptr<BluezTree> m_tree;
    std::map<QString, std::unique_ptr<Adapter>> m_adapters;
    std::set<std::pair<QString, QString>> m_links;
    std::set<QString> m_passingDevices;
    QMap<QString, QMap<QString, QVariantMap>> m_objects;
};

} // namespace tarvelin::test
