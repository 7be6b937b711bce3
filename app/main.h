#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>
#include <memory>

namespace tarvelin {

class AppEngine;
class Clock;
class TarvelinApp;
class UiTheme;

// What the window shows when the stored data cannot be loaded at start-up: the reason and the
// file, in the light or dark theme. It offers nothing that would touch the file.
class StartupErrorScreen : public QWidget {
    Q_OBJECT
public:
    StartupErrorScreen(const QString& reason, const QString& databasePath, bool dark = true,
                       QWidget* parent = nullptr);

    QString reason() const { return m_reason; }
    bool isDarkTheme() const { return m_dark; }

private:
    QString m_reason;
    bool m_dark;
    UiTheme* m_theme;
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
    // shown before. When the start fails, shows StartupErrorScreen with the reason instead, in
    // the theme of the stored settings (they live outside the database), and leaves the stored
    // data as it is. Handles its own errors.
    QCoro::Task<> run();

    TarvelinApp* app() const { return m_app.get(); }
    StartupErrorScreen* errorScreen() const { return m_error.get(); }
    // Where the App keeps its database.
    QString databasePath() const;

Q_SIGNALS:
    // TarvelinApp is shown.
    void started();
    // The start failed; the error screen is shown.
    void startFailed(const QString& reason);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void present(QWidget* content);

    QString m_dataDirectory;
    std::unique_ptr<AppEngine> m_engine;
    // Declared after the engine: the screens go before the controller they read.
    std::unique_ptr<TarvelinApp> m_app;
    std::unique_ptr<StartupErrorScreen> m_error;
};

} // namespace tarvelin
