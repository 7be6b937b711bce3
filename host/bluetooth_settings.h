#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace tarvelin {

// The desktop's Bluetooth settings, opened as a program of their own. The known settings
// programs are looked up in a fixed order; the first installed one that starts wins. A program
// is started detached, by its full path and with a fixed argument list, never through a shell.
// Both the lookup and the start are injected so that tests launch nothing.
class BluetoothSettings {
public:
    struct Program {
        QString name;
        QStringList arguments;
    };
    // The full path of an installed program by its name; empty when it is not installed.
    using Find = std::function<QString(const QString& name)>;
    // Starts a program detached; false when it did not start.
    using Launch = std::function<bool(const QString& path, const QStringList& arguments)>;

    // The programs on PATH, started with QProcess::startDetached.
    BluetoothSettings();
    BluetoothSettings(Find find, Launch launch);

    // GNOME's panel, Plasma's module, then blueman's manager.
    static const QList<Program>& programs();

    // False when no known program is installed or none of the installed ones started.
    bool open() const;

private:
    Find m_find;
    Launch m_launch;
};

} // namespace tarvelin
