/*
 * Opens the desktop's Bluetooth settings by trying the known settings programs in order and
 * starting the first installed one that launches.
 */
#include "host/bluetooth_settings.h"

#include <QProcess>
#include <QStandardPaths>

namespace tarvelin {

BluetoothSettings::BluetoothSettings()
    : BluetoothSettings([](const QString& name) { return QStandardPaths::findExecutable(name); },
                        [](const QString& path, const QStringList& arguments) {
                            return QProcess::startDetached(path, arguments);
                        }) {}

BluetoothSettings::BluetoothSettings(Find find, Launch launch)
    : m_find(std::move(find))
    , m_launch(std::move(launch)) {}

const QList<BluetoothSettings::Program>& BluetoothSettings::programs() {
    // Built once, on first call, and shared by every instance; open tries entries in this order.
    static const QList<Program> list = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("bluetooth")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_bluetooth")}},
        {QStringLiteral("blueman-manager"), {}},
    };
    return list;
}

bool BluetoothSettings::open() const {
    for (const Program& program : programs()) {
        const QString path = m_find(program.name);
        // An installed program that fails to start does not end the search; the next one is tried.
        if (!path.isEmpty() && m_launch(path, program.arguments))
            return true;
    }
    return false;
}

} // namespace tarvelin
