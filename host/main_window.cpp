/*
 * Sets up the main window: title, icon and sizes, and at start-up makes the App's view the central
 * widget, registers the plug-ins, attaches the shared nearby bridge to the App's messenger and
 * runs the App.
 */
#include "host/main_window.h"

#include "app/app_engine.h"
#include "app/core/theme/theme_widgets.h"
#include "app/main.h"
#include "host/nearby_bridge.h"
#include "platform/base/clock.h"

#include <QIcon>

namespace tarvelin {

MainWindow::MainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags) {}

void MainWindow::applyMainInterface(MainWindow& window) {
    window.setWindowTitle(QStringLiteral("Tarvelin"));
    window.setWindowIcon(QIcon(AppLogo::resourcePath()));
    window.setMinimumSize(360, 520);
    window.resize(1100, 760);
}

void MainWindow::awakeFromNib() {
    awakeFromNib({}, SystemClock::instance());
}

void MainWindow::awakeFromNib(const QString& dataDirectory, const Clock& clock) {
    auto* view = new AppView;
    // The frame is kept across setCentralWidget, so inserting the view leaves the window's
    // geometry unchanged.
    const QRect frame = geometry();
    setCentralWidget(view);
    setGeometry(frame);
    m_view = view;
    AppEngine& engine = view->registerPlugins(dataDirectory, clock);
    NearbyBridge::shared().attach(engine.messenger());
    view->run();
}

} // namespace tarvelin
