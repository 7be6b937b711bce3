/*
 * Owns the app's services and builds them in dependency order: the messenger, the nearby transport
 * over it, and the database factory and file preferences under dataDirectory, or under their
 * default locations when it is empty. Storage is built over the database factory and preferences,
 * and the controller over storage and the clock. Members initialise in declaration order, so each
 * later one may take references to earlier ones. start runs the controller's initialisation.
 * setDatabaseAside closes storage, moves the database file, and records its new path both in
 * memory and in the preferences; takeSetAsideDatabase hands that path out once.
 */
#include "app/app_engine.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/database_set_aside.h"
#include "app/core/services/nearby_transport.h"
#include "app/core/services/storage_service.h"
#include "platform/base/clock.h"
#include "platform/channels/channels.h"
#include "platform/preferences/preferences.h"
#include "platform/sql/sql.h"

#include <QPointer>
#include <utility>

namespace tarvelin {

AppEngine::AppEngine(const QString& dataDirectory, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_messenger(std::make_unique<Messenger>())
    , m_nearbyTransport(std::make_unique<NearbyTransport>(*m_messenger))
    , m_databases(dataDirectory.isEmpty() ? std::make_unique<SqlDatabaseFactory>()
                                          : std::make_unique<SqlDatabaseFactory>(
                                                dataDirectory + QStringLiteral("/databases")))
    , m_preferences(dataDirectory.isEmpty()
                        ? std::make_unique<FilePreferences>()
                        : std::make_unique<FilePreferences>(dataDirectory +
                                                            QStringLiteral("/preferences.ini")))
    , m_storage(std::make_unique<StorageService>(*m_databases, *m_preferences))
    , m_controller(std::make_unique<AppController>(*m_storage, m_clock)) {}

AppEngine::~AppEngine() = default;

Preferences& AppEngine::preferences() const {
    return *m_preferences;
}

namespace {

// Where the path of a set-aside database waits for the next start.
const QString SetAsideKey = QStringLiteral("tarvelin.setAsideDatabase");

} // namespace

QCoro::Task<> AppEngine::start() {
    co_await m_controller->initialize();
}

QString AppEngine::databasePath() const {
    return m_databases->pathFor(StorageService::DatabaseName);
}

QString AppEngine::settingsPath() const {
    return m_preferences->filePath();
}

QCoro::Task<QString> AppEngine::setDatabaseAside() {
    // The guard notices if the engine was destroyed while storage closed. In that case the
    // coroutine returns an empty string without touching any member.
    QPointer self(this);
    co_await m_storage->close();
    if (!self)
        co_return QString();
    const QString path =
        tarvelin::setDatabaseAside(databasePath(), m_clock.now().toQDateTime().date());
    m_setAside = path;
    // The path is stored in memory before the preferences write, so a failed write still leaves it
    // for this run's takeSetAsideDatabase.
    try {
        m_preferences->setString(SetAsideKey, path);
    } catch (const Error&) {
        // Told at this run's start all the same (m_setAside).
    }
    co_return path;
}

std::optional<QString> AppEngine::takeSetAsideDatabase() {
    // The exchange clears the in-memory path, so a second call in the same run gets nothing from
    // it.
    std::optional<QString> path = std::exchange(m_setAside, std::nullopt);
    if (const std::optional<QString> stored = m_preferences->getString(SetAsideKey)) {
        // The in-memory path wins, and the stored one is used only when memory has none. The key
        // is removed either way, so later calls give none until the next move.
        path = path.value_or(*stored);
        m_preferences->remove(SetAsideKey);
    }
    return path;
}

} // namespace tarvelin
