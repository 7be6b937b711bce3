/*
 * Builds both Bluetooth roles over one shared BluezObjects mirror. Shared is held strongly by the
 * radio and weakly by the central manager's inbound-device check, which asks the peripheral
 * manager, while one exists, whether a device is its subscriber.
 */
#include "platform/radio/bluez_radio.h"

#include "platform/radio/bluez_central.h"
#include "platform/radio/bluez_objects.h"
#include "platform/radio/bluez_peripheral.h"

#include <QPointer>

namespace tarvelin::radio {

struct BluezRadio::Shared {
    std::shared_ptr<bluez::BluezObjects> objects;
    QPointer<bluez::BluezPeripheralManager> peripheral;
};

BluezRadio::BluezRadio(QDBusConnection bus, QString adapterPath)
    : m_shared(std::make_shared<Shared>()) {
    m_shared->objects =
        std::make_shared<bluez::BluezObjects>(std::move(bus), std::move(adapterPath));
}

BluezRadio::~BluezRadio() = default;

std::unique_ptr<CentralManager> BluezRadio::createCentralManager(const CentralManagerOptions&) {
    // Weak, so the check keeps neither the shared state nor the peripheral alive; once either is
    // gone, every device counts as not inbound.
    std::weak_ptr<Shared> shared = m_shared;
    return std::make_unique<bluez::BluezCentralManager>(
        m_shared->objects, [shared](const QString& devicePath) {
            const auto alive = shared.lock();
            return alive && alive->peripheral && alive->peripheral->isInboundDevice(devicePath);
        });
}

std::unique_ptr<PeripheralManager>
BluezRadio::createPeripheralManager(const PeripheralManagerOptions&) {
    auto manager = std::make_unique<bluez::BluezPeripheralManager>(m_shared->objects);
    // The QPointer clears itself when the manager is destroyed; a later createPeripheralManager
    // replaces it.
    m_shared->peripheral = manager.get();
    return manager;
}

} // namespace tarvelin::radio
