// Opening the desktop's Bluetooth settings: which installed program is started, with which
// arguments, what happens when one does not start, and what the App hears from "openSettings".
// Lookup and start are injected: nothing real is launched.

#include "app/core/services/nearby_transport.h"
#include "host/bluetooth_settings.h"
#include "host/nearby_bridge.h"
#include "platform/preferences/preferences.h"
#include "platform/radio/sim_radio.h"
#include "support/await.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// A machine where the named programs are installed under /usr/bin; those in `broken` do not
// start. Records every start as "path arguments…".
struct FakeDesktop {
    // Program names the fake lookup resolves to a path under /usr/bin; any other name resolves to
    // an empty QString, which the rows treat as not installed.
    QStringList installed;
    // Names whose start reports failure. They are matched against the last path segment, so
    // "/usr/bin/systemsettings" counts as "systemsettings".
    QStringList broken;
    // Every start attempt in call order, failed ones included, each as one string of the path and
    // its arguments joined by spaces.
    QStringList started;

    // Each call builds a new BluetoothSettings whose callbacks capture this, so the FakeDesktop
    // must outlive what it returns; the callbacks read installed and broken and append to started
    // live.
    BluetoothSettings settings() {
        return BluetoothSettings(
            [this](const QString& name) {
                return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
            },
            [this](const QString& path, const QStringList& arguments) {
                // Trimming drops the space the join leaves when there are no arguments:
                // {"/usr/bin/blueman-manager", ""} joins to "/usr/bin/blueman-manager " and trims
                // to "/usr/bin/blueman-manager".
                started.append(QStringList{path, arguments.join(QLatin1Char(' '))}
                                   .join(QLatin1Char(' '))
                                   .trimmed());
                // The start still counts as attempted when it fails; only the returned flag
                // differs.
                return !broken.contains(path.section(QLatin1Char('/'), -1));
            });
    }
};

} // namespace

class TestBluetoothSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensTheFirstInstalledProgram_data();
    void opensTheFirstInstalledProgram();
    void appHearsWhetherTheSettingsOpened_data();
    void appHearsWhetherTheSettingsOpened();
};

// The rows fix the preference order and the fallback. gnome-control-center wins over
// blueman-manager whatever order installed lists them in. A failed start moves on to the next
// installed program, and open() is true only if some start succeeded.
void TestBluetoothSettings::opensTheFirstInstalledProgram_data() {
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("broken");
    QTest::addColumn<QStringList>("started");
    QTest::addColumn<bool>("opened");
    QTest::newRow("nothing installed") << QStringList() << QStringList() << QStringList() << false;
    QTest::newRow("GNOME") << QStringList{"gnome-control-center"} << QStringList()
                           << QStringList{"/usr/bin/gnome-control-center bluetooth"} << true;
    QTest::newRow("Plasma") << QStringList{"systemsettings"} << QStringList()
                            << QStringList{"/usr/bin/systemsettings kcm_bluetooth"} << true;
    QTest::newRow("blueman") << QStringList{"blueman-manager"} << QStringList()
                             << QStringList{"/usr/bin/blueman-manager"} << true;
    QTest::newRow("GNOME before blueman")
        << QStringList{"blueman-manager", "gnome-control-center"} << QStringList()
        << QStringList{"/usr/bin/gnome-control-center bluetooth"} << true;
    // Two attempts are recorded: the failed GNOME start with its "bluetooth" argument, then
    // blueman-manager with none.
    QTest::newRow("GNOME does not start: the next installed one")
        << QStringList{"blueman-manager", "gnome-control-center"}
        << QStringList{"gnome-control-center"}
        << QStringList{"/usr/bin/gnome-control-center bluetooth", "/usr/bin/blueman-manager"}
        << true;
    QTest::newRow("the only one does not start")
        << QStringList{"systemsettings"} << QStringList{"systemsettings"}
        << QStringList{"/usr/bin/systemsettings kcm_bluetooth"} << false;
    // Installed programs outside the recognised set are never started, so started stays empty and
    // open() is false.
    QTest::newRow("other programs do not count")
        << QStringList{"bluetoothctl", "sh"} << QStringList() << QStringList() << false;
}

void TestBluetoothSettings::opensTheFirstInstalledProgram() {
    QFETCH(QStringList, installed);
    QFETCH(QStringList, broken);
    QFETCH(QStringList, started);
    QFETCH(bool, opened);
    // Aggregate order is installed, broken, started, so started begins empty.
    FakeDesktop desktop{installed, broken, {}};
    QCOMPARE(desktop.settings().open(), opened);
    QCOMPARE(desktop.started, started);
}

void TestBluetoothSettings::appHearsWhetherTheSettingsOpened_data() {
    QTest::addColumn<QStringList>("installed");
    // An empty error means openSettings completes; otherwise it is the PlatformError's describe()
    // text.
    QTest::addColumn<QString>("error");
    QTest::newRow("opened") << QStringList{"blueman-manager"} << QString();
    QTest::newRow("none installed")
        << QStringList()
        << QStringLiteral("PlatformError(unavailable, Не удалось открыть "
                          "настройки Bluetooth)");
}

void TestBluetoothSettings::appHearsWhetherTheSettingsOpened() {
    QFETCH(QStringList, installed);
    QFETCH(QString, error);
    FakeDesktop desktop{installed, {}, {}};
    radio::ManualScheduler scheduler;
    radio::SimAir air(scheduler);
    QTemporaryDir dir;
    FilePreferences preferences(dir.filePath(QStringLiteral("preferences.ini")));
    // The bridge gets the fake's settings opener, so the App's openSettings call, carried through
    // the messenger, reaches the fake lookup and start.
    NearbyBridge bridge(air.addHost(QStringLiteral("h")), preferences, scheduler,
                        desktop.settings());
    Messenger messenger;
    bridge.attach(messenger);
    NearbyTransport transport(messenger);
    QString failure;
    try {
        await(transport.openSettings());
    } catch (const PlatformError& e) {
        // failure stays empty when the await returns normally, which matches the "opened" row's
        // empty error.
        failure = QString::fromStdString(e.describe());
    }
    QCOMPARE(failure, error);
    // No program is broken here and each row installs at most one, so one start per installed
    // program is expected: one or zero.
    QCOMPARE(desktop.started.size(), installed.size());
}

QTEST_GUILESS_MAIN(TestBluetoothSettings)
#include "test_bluetooth_settings.moc"
