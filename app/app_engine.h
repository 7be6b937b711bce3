#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tarvelin {

class AppController;
class Clock;
class FilePreferences;
class Messenger;
class NearbyTransport;
class Preferences;
class SqlDatabaseFactory;
class StorageService;

// One running App: everything the App keeps for the life of the process (channels to the
// host, the database factory, the preferences store, the store and the controller). Two
// engines with two data folders in one process share nothing.
class AppEngine : public QObject {
    Q_OBJECT
public:
    // dataDirectory empty: the platform's locations for app data and configuration.
    explicit AppEngine(const QString& dataDirectory, const Clock& clock, QObject* parent = nullptr);
    ~AppEngine() override;

    Messenger& messenger() const { return *m_messenger; }
    Preferences& preferences() const;
    StorageService& storage() const { return *m_storage; }
    AppController& controller() const { return *m_controller; }
    // The App's one client of the nearby radio, over messenger().
    NearbyTransport& nearbyTransport() const { return *m_nearbyTransport; }
    const Clock& clock() const { return m_clock; }

    // Loads what the first screen needs (the controller's initialize). Fails with its
    // InitializeError when the database cannot be opened or read, or the settings not saved;
    // the files are left as they are.
    QCoro::Task<> start();

    // Where the App keeps its database and its settings.
    QString databasePath() const;
    QString settingsPath() const;

    // Only on the user's explicit choice after a failed start: closes the database and moves
    // the file aside, keeping it (setDatabaseAside, dated by the clock), so that the next
    // start() begins with an empty one. Remembers the new path for takeSetAsideDatabase().
    // Returns the new path; throws StateError when the file cannot be moved.
    QCoro::Task<QString> setDatabaseAside();
    // Where the database was last set aside, once: later calls give none until the next move.
    // Kept in the preferences as well, so a start in a later run still says it.
    std::optional<QString> takeSetAsideDatabase();

private:
    const Clock& m_clock;
    std::unique_ptr<Messenger> m_messenger;
    std::unique_ptr<NearbyTransport> m_nearbyTransport;
    std::unique_ptr<SqlDatabaseFactory> m_databases;
    std::unique_ptr<FilePreferences> m_preferences;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<AppController> m_controller;
    // The set-aside path not told yet, for when the preferences cannot keep it.
    std::optional<QString> m_setAside;
};

} // namespace tarvelin
