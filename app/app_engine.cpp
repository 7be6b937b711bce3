#include "app/app_engine.h"

#include "app/core/services/app_controller.h"
#include "app/core/services/nearby_transport.h"
#include "app/core/services/storage_service.h"
#include "platform/base/clock.h"
#include "platform/channels/channels.h"
#include "platform/preferences/preferences.h"
#include "platform/sql/sql.h"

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

QCoro::Task<> AppEngine::start() {
    co_await m_controller->initialize();
}

} // namespace tarvelin
