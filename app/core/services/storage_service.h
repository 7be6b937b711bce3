#pragma once

#include "app/core/models/app_settings.h"
#include "app/core/models/game_record.h"
#include "app/core/models/player_profile.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace tarvelin {

class Preferences;
class SqlDatabase;
class SqlDatabaseFactory;
class SqlRow;

// The readers of stored data, as the service uses them (public for the fuzzers). Each throws
// FormatError on a column that is missing or holds a value it cannot take.
namespace stored {
// One row of the history query (every games column but positions_json).
GameRecord recordFromRow(const SqlRow& row);
// The profile row.
PlayerProfile profileFromRow(const SqlRow& row);
// A positions_json text: a list of objects.
std::vector<Json> positionsFromText(const QString& text);
} // namespace stored

// Everything the app remembers between runs: profile and history in the SQLite file
// "tarvelin.sqlite3" (schema version 2), the settings as JSON text in the preferences store.
// The database is opened, created or upgraded on first use and kept open.
class StorageService {
public:
    static constexpr int SchemaVersion = 2;
    static inline const QString DatabaseName = QStringLiteral("tarvelin.sqlite3");
    static inline const QString SettingsKey = QStringLiteral("tarvelin.settings.v2");

    StorageService(SqlDatabaseFactory& databases, Preferences& preferences);
    ~StorageService();

    // None when no profile is stored. A malformed row fails with FormatError.
    QCoro::Task<std::optional<PlayerProfile>> loadProfile();
    QCoro::Task<> saveProfile(PlayerProfile profile);
    // Never fails: anything unreadable gives the default settings as a whole.
    QCoro::Task<AppSettings> loadSettings();
    QCoro::Task<> saveSettings(AppSettings settings);
    // Newest first, without positions (see GameRecord). A malformed row fails with FormatError.
    QCoro::Task<QList<GameRecord>> loadHistory();
    // Afterwards the games table holds exactly these records, written in one transaction that
    // is rolled back as a whole on failure. Rows already stored are kept as they are (a record
    // id names its content); only removed and new records are written.
    QCoro::Task<> saveHistory(QList<GameRecord> records);
    // The stored positions of one game; FormatError when they cannot be read (the row is
    // left as it is), StateError when the game is not stored.
    QCoro::Task<std::vector<Json>> loadPositions(QString gameId);
    // Closes the database once the statements issued before have run; the next operation
    // opens it again.
    QCoro::Task<> close();

private:
    // What the service remembers between calls. Each operation holds it as well and touches
    // only it after its first wait, so one that completes after the service is destroyed
    // (an App engine torn down with a write in flight) writes into its own copy, never into
    // freed memory. The SQL layer keeps the database alive until the write is done.
    struct Cache {
        std::shared_ptr<SqlDatabase> db;
        // Ids of the rows in games as last read or written, newest first; none when unknown.
        std::optional<QStringList> storedIds;
    };

    // Opens the database on first use (called before an operation's first wait).
    QCoro::Task<std::shared_ptr<SqlDatabase>> database();
    static QCoro::Task<QStringList> storedIds(std::shared_ptr<Cache> cache,
                                              std::shared_ptr<SqlDatabase> db);

    SqlDatabaseFactory& m_databases;
    Preferences& m_preferences;
    std::shared_ptr<Cache> m_cache = std::make_shared<Cache>();
};

} // namespace tarvelin
