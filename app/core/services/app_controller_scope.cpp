#include "app/core/services/app_controller_scope.h"

#include "app/core/services/app_controller.h"

#include <QPointer>
#include <QWidget>

namespace tarvelin {

namespace {
constexpr const char* ScopeProperty = "tarvelinAppController";
}

void AppControllerScope::install(QWidget* root, AppController* controller) {
    root->setProperty(ScopeProperty, QVariant::fromValue(QPointer<QObject>(controller)));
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
    if (!controller)
        qFatal("AppControllerScope::of: no scope above this widget");
    return *controller;
}

} // namespace tarvelin
