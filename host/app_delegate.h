#pragma once

#include <QObject>

class QApplication;

namespace tarvelin {

// The application's delegate: how the application answers the questions of its lifecycle.
// Installing it on the application applies the answers.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QApplication& application);

    // Closing the main window quits the application.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
};

// The start-up entry point: runs the application with its main window until it quits and
// returns the exit code.
int applicationMain(int argc, char* argv[]);

} // namespace tarvelin
