#pragma once

class QWidget;

namespace tarvelin {

class AppController;

// Makes the controller reachable from every widget below a root: the app frame installs it
// once; a screen asks for it with of(this) and connects to AppController::changed to rebuild.
class AppControllerScope {
public:
    static void install(QWidget* root, AppController* controller);
    // The controller of the nearest ancestor (or the widget itself) that carries a scope.
    // Asking where no scope is above is a programming error.
    static AppController& of(const QWidget* widget);
    // As of(), or null when there is none.
    static AppController* find(const QWidget* widget);
};

} // namespace tarvelin
