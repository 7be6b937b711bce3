#pragma once

#include "platform/radio/bluez_device_table.h"
#include "platform/radio/bluez_objects.h"
#include "platform/radio/radio.h"

#include <QDBusVirtualObject>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The peripheral role on BlueZ: our service is a GATT application registered with
// GattManager1 and exported on the bus under an ObjectManager of its own; advertising is an
// LEAdvertisement1 object registered with LEAdvertisingManager1.
//
// One central at a time: BlueZ sends a changed value to every subscribed device and does not
// say which device subscribed or left while others stay. A value therefore goes out only while
// exactly one device is connected to the adapter, and that device is the subscriber; while
// more are connected, updateValue refuses and isReadyToUpdateSubscribers follows once one
// remains. No byte meant for one central can reach another.
//
// Writes: a long write arrives as its parts, each at its offset; a part that continues the
// central's last write is passed on as the next bytes, any other offset is refused.

namespace tarvelin::radio::bluez {

class BluezCentral;
class BluezApplication;

class BluezPeripheralManager final : public PeripheralManager {
    Q_OBJECT
public:
    explicit BluezPeripheralManager(std::shared_ptr<BluezObjects> objects);
    ~BluezPeripheralManager() override;

    ManagerState state() const override { return m_objects->state(); }
    bool isAdvertising() const override { return m_advertising; }
    void addService(std::shared_ptr<MutableService> service) override;
    void removeAllServices() override;
    void startAdvertising(const AdvertisementData& data) override;
    void stopAdvertising() override;
    bool updateValue(const QByteArray& value,
                     const std::shared_ptr<MutableCharacteristic>& characteristic,
                     const std::optional<QList<Central*>>& centrals) override;
    void respond(const AttRequest& request, AttResult result) override;

    // Whether the device is the central subscribed to us (a link towards us uses it).
    bool isInboundDevice(const QString& devicePath) const;

    // Calls from bluetoothd on our exported objects.
    void writeRequested(const QDBusMessage& message, int characteristicIndex);
    void notifyRequested(bool start);
    void advertisementReleased();

    // Updates sent in one turn of the event loop before the transmit queue reports full.
    static constexpr int kTransmitQueue = 8;
    // Write requests waiting for an answer at most.
    static constexpr int kMaxPendingWrites = 64;
    // Centrals kept at most; the least recently used makes room for a new one.
    static constexpr int kMaxCentrals = 256;

private:
    void stateChanged();
    void reconcile();
    void registerApplication(const std::shared_ptr<MutableService>& service);
    // The central of a device, made on first use; at most kMaxCentrals are kept.
    BluezCentral* centralFor(const QString& devicePath);
    void drainTransmitQueue();

    std::shared_ptr<BluezObjects> m_objects;
    std::unique_ptr<BluezApplication> m_application;
    bool m_applicationRegistered = false;
    bool m_advertising = false;
    bool m_advertisementRegistered = false;
    bool m_subscribed = false;
    QString m_subscriber;
    bool m_refused = false;
    int m_sentThisTurn = 0;
    bool m_drainScheduled = false;
    quint64 m_nextHandle = 1;
    quint64 m_generation = 0;
    std::map<quint64, QDBusMessage> m_pendingWrites;
    DeviceTable<BluezCentral, kMaxCentrals> m_centrals;
};

} // namespace tarvelin::radio::bluez
