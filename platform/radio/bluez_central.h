#pragma once

#include "platform/radio/bluez_device_table.h"
#include "platform/radio/bluez_objects.h"
#include "platform/radio/radio.h"

#include <QPointer>
#include <QTimer>
#include <memory>

// The central role on BlueZ: discovery on the adapter with a service filter, Device1.Connect,
// the remote GATT objects BlueZ resolves, StartNotify and WriteValue on a remote
// characteristic. BlueZ merges the discovery filters of every program and keeps devices from
// earlier scans, so a device is reported only when the scan sees it advertising our service.
// Two programs on two machines may share one physical link for both directions; cancelling
// our direction therefore leaves the link up while the other direction uses it.

namespace tarvelin::radio::bluez {

class BluezPeripheral;

class BluezCentralManager final : public CentralManager {
    Q_OBJECT
public:
    // `inboundDevices` answers which devices currently use a link towards us.
    BluezCentralManager(std::shared_ptr<BluezObjects> objects,
                        std::function<bool(const QString&)> isInboundDevice);
    ~BluezCentralManager() override;

    ManagerState state() const override { return m_objects->state(); }
    bool isScanning() const override { return m_scanning; }
    void scanForPeripherals(const std::optional<QList<QUuid>>& services,
                            const ScanOptions& options) override;
    void stopScan() override;
    void connectPeripheral(Peripheral* peripheral) override;
    void cancelPeripheralConnection(Peripheral* peripheral) override;

    // Peripherals kept at most; the least recently seen without a link makes room for a new one.
    static constexpr int kMaxPeripherals = 256;

private:
    friend class BluezPeripheral;
    void stateChanged();
    void interfacesAdded(const QString& path);
    void interfacesRemoved(const QString& path, const QStringList& interfaces);
    void propertiesChanged(const QString& path, const QString& interface,
                           const QVariantMap& changed);
    void considerDiscovered(const QString& devicePath);
    void linkGone(BluezPeripheral* peripheral, const MaybeError& error);
    // The peripheral of a device, made when first seen; at most kMaxPeripherals are kept.
    BluezPeripheral* peripheralFor(const QString& devicePath);
    BluezPeripheral* peripheralOwning(const QString& path);

    std::shared_ptr<BluezObjects> m_objects;
    std::function<bool(const QString&)> m_isInboundDevice;
    bool m_scanning = false;
    std::optional<QList<QUuid>> m_filter;
    DeviceTable<BluezPeripheral, kMaxPeripherals> m_peripherals;
};

} // namespace tarvelin::radio::bluez
