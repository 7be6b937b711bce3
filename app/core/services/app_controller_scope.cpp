/*
 * Stores the controller and the nearby client as dynamic properties on a root widget, and finds
 * them by walking up parentWidget() from any widget, nearest first. The controller is held through
 * a QPointer, so lookups give null once it is destroyed; the nearby client is held as a bare
 * address.
 */
#include "app/core/services/app_controller_scope.h"

#include "app/core/services/app_controller.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace tarvelin {

namespace {
constexpr const char* ScopeProperty = "tarvelinAppController";
constexpr const char* NearbyProperty = "tarvelinNearbyTransport";
} // namespace

void AppControllerScope::install(QWidget* root, AppController* controller,
                                 NearbyTransport* nearby) {
    root->setProperty(ScopeProperty, QVariant::fromValue(QPointer<QObject>(controller)));
    if (nearby) {
        // Stored as a plain integer with nothing tracking its lifetime. When nearby is null no
        // property is set, so a scope further up can still supply one.
        root->setProperty(NearbyProperty, QVariant::fromValue(reinterpret_cast<quintptr>(nearby)));
    }
}

NearbyTransport* AppControllerScope::nearbyTransport(const QWidget* widget) {
    // The nearest widget carrying this property wins, even when it is not the scope that find
    // returns the controller from.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(NearbyProperty);
        if (value.isValid())
            return reinterpret_cast<NearbyTransport*>(value.value<quintptr>());
    }
    return nullptr;
}

bool AppControllerScope::mayHaveMoved(const QEvent* e) {
    return e->type() == QEvent::ParentChange || e->type() == QEvent::Show;
}

AppController* AppControllerScope::find(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(ScopeProperty);
        if (value.isValid())
            return qobject_cast<AppController*>(value.value<QPointer<QObject>>().data());
    }
    return nullptr;
}

AppController& AppControllerScope::of(const QWidget* widget) {
    AppController* controller = find(widget);
    Q_ASSERT_X(controller, "AppControllerScope::of", "no AppControllerScope above this widget");
    // qFatal also ends builds where Q_ASSERT_X is compiled out, so no null reference is ever
    // returned.
    if (!controller)
        qFatal("AppControllerScope::of: no scope above this widget");
    return *controller;
}

} // namespace tarvelin
