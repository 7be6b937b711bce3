#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

namespace tarvelin {

class AppController;
class Clock;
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
    Preferences& preferences() const { return *m_preferences; }
    StorageService& storage() const { return *m_storage; }
    AppController& controller() const { return *m_controller; }
    // The App's one client of the nearby radio, over messenger().
    NearbyTransport& nearbyTransport() const { return *m_nearbyTransport; }
    const Clock& clock() const { return m_clock; }

    // Loads what the first screen needs (the controller's initialize). Fails with the store's
    // error when the database cannot be opened or read; the file is left as it is.
    QCoro::Task<> start();

private:
    const Clock& m_clock;
    std::unique_ptr<Messenger> m_messenger;
    std::unique_ptr<NearbyTransport> m_nearbyTransport;
    std::unique_ptr<SqlDatabaseFactory> m_databases;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<AppController> m_controller;
};

} // namespace tarvelin
