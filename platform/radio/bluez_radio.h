#pragma once

#include "platform/radio/radio.h"

#include <QDBusConnection>
#include <QString>
#include <memory>

// This machine's Bluetooth LE through BlueZ (bluetoothd 5.48 or newer) on the given bus, both
// roles on one adapter. The roles report the state BlueZ allows: no BlueZ or no adapter is
// unsupported, a switched-off or blocked adapter is powered off, a refused bus call is
// unauthorized, bluetoothd restarting is resetting; once it is back the roles report powered
// on and their users register again. Everything runs on the thread that created the radio;
// no call blocks.

namespace tarvelin::radio {

class BluezRadio final : public Radio {
public:
    // adapterPath empty: the first adapter BlueZ lists.
    explicit BluezRadio(QDBusConnection bus, QString adapterPath = {});
    ~BluezRadio() override;

    std::unique_ptr<CentralManager>
    createCentralManager(const CentralManagerOptions& options) override;
    std::unique_ptr<PeripheralManager>
    createPeripheralManager(const PeripheralManagerOptions& options) override;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tarvelin::radio
