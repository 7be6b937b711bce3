#pragma once

#include "app/core/services/app_controller.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

namespace tarvelin {

class AppEngine;
class Button;
class Clock;
class TarvelinApp;
class UiTheme;

// Why the App could not start, as the start-up error screen tells it.
struct StartupFailure {
    InitializeError::Part part = InitializeError::Part::Database;
    // What failed in the user's words first, the technical detail second.
    QString reason;
    // The file that could not be read or written.
    QString filePath;
};

// What the window shows when the App cannot start: what failed, the reason and the file, in
// the light or dark theme. "Закрыть" closes the window. When the database could not be read it
// also offers to set the file aside and start with an empty one; nothing touches the file
// unless the user chooses that.
class StartupErrorScreen : public QWidget {
    Q_OBJECT
public:
    explicit StartupErrorScreen(StartupFailure failure, bool dark = true,
                                QWidget* parent = nullptr);

    const StartupFailure& failure() const { return m_failure; }
    QString reason() const { return m_failure.reason; }
    bool isDarkTheme() const { return m_dark; }
    // The choice to set the database aside; null when the settings failed.
    Button* setAsideButton() const { return m_setAside; }

Q_SIGNALS:
    // The user chose to set the database aside and start with an empty one.
    void setAsideChosen();

private:
    StartupFailure m_failure;
    bool m_dark;
    UiTheme* m_theme;
    Button* m_setAside = nullptr;
};

// The view that runs the App inside a host window, with the App's engine. The host creates it,
// registers the platform plug-ins (the engine with its preferences store and SQL factory),
// attaches its own channel handlers to the engine's messenger, and then starts the App's entry
// point with run().
class AppView : public QWidget {
    Q_OBJECT
public:
    explicit AppView(QWidget* parent = nullptr);
    ~AppView() override;

    // Creates the engine over dataDirectory (empty: the platform's locations for app data and
    // configuration). Once per view.
    AppEngine& registerPlugins(const QString& dataDirectory, const Clock& clock);
    AppEngine* engine() const { return m_engine.get(); }

    // The App's entry point: awaits the engine's start and then shows TarvelinApp; nothing is
    // shown before. When the database was set aside before this start, a notice says where it
    // went. When the start fails, shows StartupErrorScreen instead, in the theme of the stored
    // settings (they live outside the database), and leaves the stored data as it is until the
    // user chooses to set the database aside: then it is moved and the App starts again.
    // Handles its own errors.
    QCoro::Task<> run();

    TarvelinApp* app() const { return m_app.get(); }
    StartupErrorScreen* errorScreen() const { return m_error.get(); }
    // Where the App keeps its database (once the engine exists).
    QString databasePath() const;

Q_SIGNALS:
    // TarvelinApp is shown.
    void started();
    // The start failed; the error screen is shown.
    void startFailed(const QString& reason);
    // The database was set aside on the user's choice; the App starts again.
    void databaseSetAside(const QString& newPath);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void present(QWidget* content);
    QCoro::Task<> showFailure(StartupFailure failure);
    void showApp();
    // Started by the error screen's choice.
    QCoro::Task<> setDatabaseAsideAndRestart();

    std::unique_ptr<AppEngine> m_engine;
    // Declared after the engine: the screens go before the controller they read.
    std::unique_ptr<TarvelinApp> m_app;
    std::unique_ptr<StartupErrorScreen> m_error;
};

} // namespace tarvelin
