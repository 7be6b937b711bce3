#pragma once

#include "app/core/services/app_controller.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

namespace tarvelin {

class NearbyTransport;

// Makes the controller reachable from every widget below a root: the app frame installs it
// once; a screen asks for it with of(this) and connects to AppController::changed to rebuild.
// The scope also carries the App's client of the nearby radio, for the nearby lobby.
class AppControllerScope {
public:
    // Both outlive every widget below root; nearby may be null where no nearby lobby opens.
    static void install(QWidget* root, AppController* controller,
                        NearbyTransport* nearby = nullptr);
    // The controller of the nearest ancestor (or the widget itself) that carries a scope.
    // Asking where no scope is above is a programming error.
    static AppController& of(const QWidget* widget);
    // As of(), or null when there is none.
    static AppController* find(const QWidget* widget);
    // The nearby client of the nearest scope that carries one, or null.
    static NearbyTransport* nearbyTransport(const QWidget* widget);

    // A screen looks for its controller again on these events of its own: it may just have
    // been put under a scope (pushed, reparented) or shown there.
    static bool mayHaveMoved(const QEvent* e);
};

// A screen's hold on the controller above it. follow() looks for it again (screens call it on
// the events mayHaveMoved() names) and connects a new controller's changed() to the screen's
// rebuild. Reads like a pointer to the controller; null while there is none.
class ControllerLink {
public:
    // True when the controller found differs from the one held before.
    template <typename Screen> bool follow(Screen* screen, void (Screen::*rebuild)()) {
        AppController* found = AppControllerScope::find(screen);
        if (found == m_controller) {
            return false;
        }
        QObject::disconnect(m_changed);
        m_controller = found;
        if (found) {
            m_changed = QObject::connect(found, &AppController::changed, screen, rebuild);
        }
        return true;
    }

    AppController* get() const { return m_controller; }
    AppController* operator->() const { return m_controller; }
    AppController& operator*() const { return *m_controller; }
    explicit operator bool() const { return !m_controller.isNull(); }

private:
    QPointer<AppController> m_controller;
    QMetaObject::Connection m_changed;
};

} // namespace tarvelin
