/*
 * Starts the application: installs the delegate that decides whether closing the last window
 * quits, then shows the main window and runs the event loop.
 */
#include "host/app_delegate.h"

#include "host/main_window.h"

#include <QApplication>

namespace tarvelin {

AppDelegate::AppDelegate(QApplication& application)
    : QObject(&application) {
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

int applicationMain(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelin"));
    // The application, as parent, owns the delegate.
    new AppDelegate(application);
    MainWindow window;
    MainWindow::applyMainInterface(window);
    window.awakeFromNib();
    window.show();
    return QApplication::exec();
}

} // namespace tarvelin
