/*
 * Drives the desktop main window the way the host does: the interface is applied, awakeFromNib is
 * given a data folder and a clock, and the window's AppView gets its engine at once and its App
 * only later, asynchronously. The tests check several things. The frame survives that wiring. The
 * nearby channels answer before the App exists. A damaged database leaves the App unbuilt, shows
 * an error screen with a reason, and leaves the file byte for byte unchanged. Closing the window
 * ends the main loop through the delegate's quit setting.
 */
#include "app/app.h"
#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "app/features/profile/profile_setup_screen.h"
#include "app/main.h"
#include "host/app_delegate.h"
#include "host/main_window.h"
#include "platform/base/clock.h"
#include "platform/channels/channels.h"
#include "platform/ui/navigator.h"
#include "support/await.h"
#include "support/data_files.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tarvelin;
using tarvelin::test::fileHash;

// QTEST_MAIN runs each private slot as a separate test case, in declaration order, inside one
// QApplication.
class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mainInterface();
    void wiringKeepsTheFrameAndStartsTheApp();
    void bridgeServesTheNearbyChannels();
    void damagedDataShowsTheReasonAndStaysUntouched();
    // Enters the application's event loop and changes the process-wide quit-on-last-window
    // setting, so it affects whatever runs after it in the same process.
    void closingTheMainWindowQuits();
};

void TestMainWindow::mainInterface() {
    MainWindow window;
    MainWindow::applyMainInterface(window);
    QCOMPARE(window.windowTitle(), u"Tarvelin"_qs);
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(window.size(), QSize(1100, 760));
}

void TestMainWindow::wiringKeepsTheFrameAndStartsTheApp() {
    QTemporaryDir dir;
    ManualClock clock;
    MainWindow window;
    MainWindow::applyMainInterface(window);
    // A frame different from the one applyMainInterface set, so the comparison after awakeFromNib
    // shows the wiring keeps whatever geometry the window already has.
    window.setGeometry(40, 50, 930, 640);
    const QRect frame = window.geometry();
    // The temporary folder becomes the engine's data folder, which the database check at the end
    // relies on; the manual clock moves only when told.
    window.awakeFromNib(dir.path(), clock);
    QCOMPARE(window.geometry(), frame);
    AppView* view = window.appView();
    QVERIFY(view);
    QCOMPARE(window.centralWidget(), view);
    QVERIFY(view->engine());
    window.show();

    // The App is built after the engine and the first show, so the test polls for it within
    // qWaitFor's default timeout.
    QVERIFY(QTest::qWaitFor([&] { return view->app() != nullptr; }));
    QVERIFY(view->app()->isVisible());
    QVERIFY(qobject_cast<ProfileSetupScreen*>(view->app()->navigator()->topScreen()));
    // The App fills the whole view.
    QCOMPARE(view->app()->size(), view->size());
    // The App's data lies in the folder it was given.
    test::await(view->engine()->controller().createOrRenameProfile(u"Морвика"_qs));
    QVERIFY(QFile::exists(dir.filePath(u"databases/tarvelin.sqlite3"_qs)));
}

void TestMainWindow::bridgeServesTheNearbyChannels() {
    QTemporaryDir dir;
    ManualClock clock;
    MainWindow window;
    // applyMainInterface is skipped here, showing that the channel bridge needs only awakeFromNib.
    window.awakeFromNib(dir.path(), clock);
    Messenger& messenger = window.appView()->engine()->messenger();
    // Answered from the moment the wiring has run, before the App has started.
    const Json answer = test::await(
        messenger.invokeMethod(u"tarvelin/nearby_methods"_qs, u"diagnostics"_qs, Json::object()));
    QVERIFY(answer.is_object());
    // An unknown peer makes connect fail with PlatformError instead of returning an answer.
    QVERIFY_THROWS_EXCEPTION(PlatformError, test::await(messenger.invokeMethod(
                                                u"tarvelin/nearby_methods"_qs, u"connect"_qs,
                                                Json{{"peerId", "nobody"}})));
    // The App still starts after the channel has been used.
    QVERIFY(QTest::qWaitFor([&] { return window.appView()->app() != nullptr; }));
}

void TestMainWindow::damagedDataShowsTheReasonAndStaysUntouched() {
    QTemporaryDir dir;
    // An empty path means no damaged file was written; the hash taken before the window opens the
    // file is the baseline for the final comparison.
    const QString path = test::writeDamagedDatabase(dir.path(), 16384, '\x5a');
    QVERIFY(!path.isEmpty());
    const QByteArray before = fileHash(path);
    ManualClock clock;
    MainWindow window;
    MainWindow::applyMainInterface(window);
    window.awakeFromNib(dir.path(), clock);
    window.show();
    // The failure is found asynchronously, so the test polls for the error screen that takes the
    // App's place.
    QVERIFY(QTest::qWaitFor([&] { return window.appView()->errorScreen() != nullptr; }));
    QVERIFY(!window.appView()->app());
    QVERIFY(window.appView()->errorScreen()->isVisible());
    QVERIFY(!window.appView()->errorScreen()->reason().isEmpty());
    // An equal hash shows that opening the damaged database neither repaired nor overwrote it.
    QCOMPARE(fileHash(path), before);
}

void TestMainWindow::closingTheMainWindowQuits() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Turned off first, so the true value checked after the delegate's answer proves the delegate
    // switched it on.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    auto* delegate = new AppDelegate(*app);
    QVERIFY(delegate->applicationShouldTerminateAfterLastWindowClosed());
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());

    QTemporaryDir dir;
    ManualClock clock;
    MainWindow window;
    MainWindow::applyMainInterface(window);
    window.awakeFromNib(dir.path(), clock);
    window.show();
    // Waits until the window is really on screen before the main loop is entered.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(QTest::qWaitFor([&] { return window.appView()->app() != nullptr; }));
    // The application's main loop runs until the window is closed; without the delegate's
    // answer it would go on and the guard would end it with 1.
    QSignalSpy lastClosed(app, &QGuiApplication::lastWindowClosed);
    // The zero timeout defers close until the loop started by exec below is running.
    QTimer::singleShot(0, &window, &QWidget::close);
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, app, [] { QCoreApplication::exit(1); });
    guard.start(10'000);
    // 0 comes from the normal quit after the last window closed; the guard would return 1 after
    // 10,000 ms.
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(lastClosed.count(), 1);
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
