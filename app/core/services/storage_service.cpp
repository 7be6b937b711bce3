/*
 * Keeps the player profile and the game history in one SQL database, and the app settings as JSON
 * text in preferences. database() opens the file lazily through configure, createSchema and
 * upgradeSchema, and keeps it in the shared Cache until close(). Loading turns rows into records
 * through the stored:: readers, which refuse values an int or a time cannot hold. Positions stay
 * out of the history rows and are read per game by loadPositions. saveHistory compares the wanted
 * list with the stored ids, cached by loadHistory or a first id query, and writes only deletions
 * and new rows in one transaction.
 */
#include "app/core/services/storage_service.h"

#include "platform/preferences/preferences.h"
#include "platform/sql/sql.h"

namespace tarvelin {

namespace {

// The CHECK on slot allows one row at most; saveProfile always writes slot 1 with INSERT OR
// REPLACE, so saving overwrites the single profile.
const QString CreateProfileTable = QStringLiteral("CREATE TABLE profile ("
                                                  "slot INTEGER PRIMARY KEY CHECK (slot = 1), "
                                                  "id TEXT NOT NULL, "
                                                  "name TEXT NOT NULL, "
                                                  "created_at INTEGER NOT NULL, "
                                                  "rating INTEGER NOT NULL DEFAULT 1500, "
                                                  "rating_deviation INTEGER NOT NULL DEFAULT 350, "
                                                  "rated_games INTEGER NOT NULL DEFAULT 0)");

// Because id is the primary key, InsertGame's OR REPLACE overwrites a game stored under the same
// id instead of failing.
const QString CreateGamesTable =
    QStringLiteral("CREATE TABLE games ("
                   "id TEXT PRIMARY KEY, "
                   "opponent_name TEXT NOT NULL, "
                   "result TEXT NOT NULL CHECK (result IN ('win', 'loss', 'draw')), "
                   "reason TEXT NOT NULL, "
                   "mode_id TEXT NOT NULL, "
                   "mode_title TEXT NOT NULL, "
                   "initial_seconds INTEGER NOT NULL, "
                   "increment_seconds INTEGER NOT NULL, "
                   "mode_subtitle TEXT NOT NULL, "
                   "started_at INTEGER NOT NULL, "
                   "finished_at INTEGER NOT NULL, "
                   "moves_json TEXT NOT NULL, "
                   "positions_json TEXT NOT NULL, "
                   "player_was_white INTEGER NOT NULL CHECK (player_was_white IN (0, 1)), "
                   "rating_before INTEGER NOT NULL, "
                   "rating_after INTEGER NOT NULL, "
                   "opponent_rating INTEGER NOT NULL, "
                   "rated INTEGER NOT NULL CHECK (rated IN (0, 1)))");

// Serves the ORDER BY finished_at DESC of SelectHistory.
const QString CreateFinishedAtIndex =
    QStringLiteral("CREATE INDEX games_finished_at_idx ON games(finished_at DESC)");
const QString CreateOpponentIndex =
    QStringLiteral("CREATE INDEX games_opponent_idx ON games(opponent_name)");

// One column to add to an existing table; upgradeSchema pastes both texts into "ALTER TABLE
// <table> ADD COLUMN <definition>".
struct AddedColumn {
    const char* table;
    const char* definition;
};

// Columns that version 1 lacked.
constexpr AddedColumn VersionOneColumns[] = {
    {"profile", "rating INTEGER NOT NULL DEFAULT 1500"},
    {"profile", "rating_deviation INTEGER NOT NULL DEFAULT 350"},
    {"profile", "rated_games INTEGER NOT NULL DEFAULT 0"},
    {"games", "started_at INTEGER"},
    {"games", "positions_json TEXT NOT NULL DEFAULT '[]'"},
    {"games", "rating_before INTEGER NOT NULL DEFAULT 1500"},
    {"games", "rating_after INTEGER NOT NULL DEFAULT 1500"},
    {"games", "opponent_rating INTEGER NOT NULL DEFAULT 1500"},
    {"games", "rated INTEGER NOT NULL DEFAULT 0"},
};

// Every column but positions_json, which is read only when a game is replayed.
const QString SelectHistory = QStringLiteral(
    "SELECT id, opponent_name, result, reason, mode_id, mode_title, initial_seconds, "
    "increment_seconds, mode_subtitle, started_at, finished_at, moves_json, player_was_white, "
    "rating_before, rating_after, opponent_rating, rated FROM games ORDER BY finished_at DESC");

// The 18 placeholders take rowOf's values in this exact column order; changing one means changing
// the other.
const QString InsertGame = QStringLiteral(
    "INSERT OR REPLACE INTO games (id, opponent_name, result, reason, mode_id, mode_title, "
    "initial_seconds, increment_seconds, mode_subtitle, started_at, finished_at, moves_json, "
    "positions_json, player_was_white, rating_before, rating_after, opponent_rating, rated) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// Installed as onConfigure, so it runs on the connection whenever database() opens the file.
QCoro::Task<> configure(SqlExecutor& db) {
    co_await db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    // A new, still empty file gets pointer-map pages: reading the columns stored after the large
    // positions text then skips its overflow pages instead of reading them, which keeps start-up
    // fast with many games, and cleared history gives its space back. (The pragma writes the
    // header each time, so existing files are left alone.)
    const SqlRows pages = co_await db.query(QStringLiteral("PRAGMA page_count"));
    // page_count 0 marks a file with no pages yet; a missing row leaves auto_vacuum unchanged.
    if (!pages.isEmpty() && pages.front().value(0).toInteger() == 0)
        co_await db.execute(QStringLiteral("PRAGMA auto_vacuum = FULL"));
}

// Builds the current layout directly, whatever the versions passed; its columns must match what
// upgradeSchema makes of a version 1 file plus the tables created here.
QCoro::Task<> createSchema(SqlExecutor& db, int, int) {
    co_await db.execute(CreateProfileTable);
    co_await db.execute(CreateGamesTable);
    co_await db.execute(CreateFinishedAtIndex);
    co_await db.execute(CreateOpponentIndex);
}

// Only a version 1 file is upgraded; any other old version is left as it is. Each column is added
// on its own, so a file that already has some of them still gets the rest.
QCoro::Task<> upgradeSchema(SqlExecutor& db, int oldVersion, int) {
    if (oldVersion != 1)
        co_return;
    for (const AddedColumn& column : VersionOneColumns) {
        try {
            co_await db.execute(QStringLiteral("ALTER TABLE ") + QLatin1String(column.table) +
                                QStringLiteral(" ADD COLUMN ") + QLatin1String(column.definition));
        } catch (const DatabaseError&) {
            // A column that exists already: the upgrade goes on with the next one.
        }
    }
}

// Treats a column missing from the row like a NULL; profileFromRow reads SELECT * rows, whose
// columns depend on the file's schema.
std::optional<qint64> optionalInteger(const SqlRow& row, const QString& column) {
    return row.indexOf(column) < 0 ? std::nullopt : row.optionalInteger(column);
}

// A stored time in milliseconds since the epoch: one whose microseconds a 64-bit count cannot
// hold is no time the app wrote.
DateTime timeOf(qint64 millis, const char* column) {
    // Example: 9,300,000,000,000,000 ms exceeds the limit of about 9.22 × 10^15 and throws, naming
    // the column.
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
    if (millis < -limit || millis > limit)
        throw FormatError(std::string(column) + ": out of range");
    return DateTime::fromMillisSinceEpoch(millis);
}

// Reads a plain ["e4","Nf3",...] without building a JSON tree: start-up reads one such list
// per stored game. Anything else (escapes, white space, non-ASCII) goes to the full reader.
std::optional<QStringList> readPlainMoves(const QString& text) {
    // Example: ["e4","Nf3"] yields e4, then the comma, then Nf3 and the final bracket; [] yields
    // an empty list at once. [ "e4"] fails at the space and goes to the full reader.
    const qsizetype n = text.size();
    if (n < 2 || text[0] != u'[' || text[n - 1] != u']')
        return std::nullopt;
    QStringList list;
    qsizetype i = 1;
    if (i == n - 1)
        return list;
    while (true) {
        if (text[i] != u'"')
            return std::nullopt;
        const qsizetype start = ++i;
        while (i < n && text[i] != u'"') {
            const char16_t c = text[i].unicode();
            if (c == u'\\' || c < 0x20 || c > 0x7e)
                return std::nullopt;
            ++i;
        }
        // A closing quote at the last index, or none at all, means the closing bracket is missing.
        if (i >= n - 1)
            return std::nullopt;
        list.append(text.mid(start, i - start));
        ++i;
        // A bracket before the end, as in ["e4"]x, is refused rather than cut short.
        if (text[i] == u']')
            return i == n - 1 ? std::optional<QStringList>(std::move(list)) : std::nullopt;
        if (text[i] != u',')
            return std::nullopt;
        ++i;
    }
}

// The slow path parses the text as JSON and demands an array of texts; anything else throws from
// the json helpers.
QStringList readMoves(const QString& text) {
    if (std::optional<QStringList> plain = readPlainMoves(text))
        return std::move(*plain);
    const Json moves = json::parse(text.toStdString());
    json::asArray(moves, "moves_json");
    QStringList list;
    list.reserve(static_cast<qsizetype>(moves.size()));
    for (const Json& move : moves)
        list.append(QString::fromStdString(json::asString(move, "moves_json element")));
    return list;
}

} // namespace

namespace stored {

// Maps one SelectHistory row to a GameRecord without positions. Rows from an upgraded version 1
// file may hold NULLs: started_at then falls back to finished_at, the ratings to StartRating, and
// rated and player_was_white to false.
GameRecord recordFromRow(const SqlRow& row) {
    GameRecord r;
    const qint64 finished = row.integer(QStringLiteral("finished_at"));
    r.finishedAt = timeOf(finished, "finished_at");
    r.startedAt =
        timeOf(row.optionalInteger(QStringLiteral("started_at")).value_or(finished), "started_at");
    r.id = row.text(QStringLiteral("id"));
    r.opponentName = row.text(QStringLiteral("opponent_name"));
    r.result = row.text(QStringLiteral("result"));
    r.reason = row.text(QStringLiteral("reason"));
    // Narrows a required integer column to int, throwing with the column name for values an int
    // cannot hold.
    auto count = [&](const char* column) {
        const qint64 v = row.integer(QLatin1String(column));
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            throw FormatError(std::string(column) + ": out of range");
        return static_cast<int>(v);
    };
    r.mode.id = row.text(QStringLiteral("mode_id"));
    r.mode.title = row.text(QStringLiteral("mode_title"));
    r.mode.initialSeconds = count("initial_seconds");
    r.mode.incrementSeconds = count("increment_seconds");
    r.mode.subtitle = row.text(QStringLiteral("mode_subtitle"));
    r.moves = readMoves(row.text(QStringLiteral("moves_json")));
    // An absent value compares unequal to 1, so NULL means black, as does any stored value other
    // than 1.
    r.playerWasWhite = row.optionalInteger(QStringLiteral("player_was_white")) == 1;
    auto rating = [&](const char* column) {
        const auto v = row.optionalInteger(QLatin1String(column));
        if (v && (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()))
            throw FormatError(std::string(column) + ": out of range");
        return v ? static_cast<int>(*v) : PlayerProfile::StartRating;
    };
    r.ratingBefore = rating("rating_before");
    r.ratingAfter = rating("rating_after");
    r.opponentRating = rating("opponent_rating");
    r.rated = row.optionalInteger(QStringLiteral("rated")).value_or(0) == 1;
    return r;
}

// Missing or NULL rating columns take the starting values and rated_games 0; a stored value
// outside int throws with a "profile" prefix.
PlayerProfile profileFromRow(const SqlRow& row) {
    auto value = [&](const char* column, int fallback) {
        const auto v = optionalInteger(row, QLatin1String(column));
        if (v && (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max()))
            throw FormatError(std::string("profile ") + column + ": out of range");
        return v ? static_cast<int>(*v) : fallback;
    };
    return PlayerProfile(row.text(QStringLiteral("id")), row.text(QStringLiteral("name")),
                         timeOf(row.integer(QStringLiteral("created_at")), "profile created_at"),
                         value("rating", PlayerProfile::StartRating),
                         value("rating_deviation", PlayerProfile::StartDeviation),
                         value("rated_games", 0));
}

// The text must be a JSON array whose every element is an object; the first other element throws.
std::vector<Json> positionsFromText(const QString& text) {
    const Json positions = json::parse(text.toStdString());
    json::asArray(positions, "positions_json");
    std::vector<Json> list;
    list.reserve(positions.size());
    for (const Json& position : positions)
        list.push_back(json::asObject(position, "positions_json element"));
    return list;
}

} // namespace stored

namespace {

// Serializes one record in InsertGame's column order. It dereferences r.positions, so saveHistory
// checks positionsLoaded() before building any row; moves are written as a compact JSON array, the
// form readPlainMoves reads without the parser.
SqlValues rowOf(const GameRecord& r) {
    Json moves = Json::array();
    for (const QString& move : r.moves)
        moves.push_back(move.toStdString());
    return {r.id,
            r.opponentName,
            r.result,
            r.reason,
            r.mode.id,
            r.mode.title,
            r.mode.initialSeconds,
            r.mode.incrementSeconds,
            r.mode.subtitle,
            r.startedAt.millisSinceEpoch(),
            r.finishedAt.millisSinceEpoch(),
            QString::fromStdString(json::dump(moves)),
            QString::fromStdString(json::dump(Json(*r.positions))),
            r.playerWasWhite,
            r.ratingBefore,
            r.ratingAfter,
            r.opponentRating,
            r.rated};
}

// Runs inside saveHistory's transaction: either one DELETE of every game or one DELETE per removed
// id, then the inserts as one batch with their results discarded.
QCoro::Task<> writeHistory(SqlExecutor& db, bool deleteAll, QStringList removed, SqlBatch inserts) {
    if (deleteAll) {
        co_await db.execute(QStringLiteral("DELETE FROM games"));
    } else {
        for (const QString& id : removed) {
            SqlValues params{id}; // not braced inside co_await: GCC 12 miscompiles that
            co_await db.execute(QStringLiteral("DELETE FROM games WHERE id = ?"), params);
        }
    }
    if (inserts.size() > 0)
        co_await db.apply(std::move(inserts), SqlBatchResults::Discard);
}

} // namespace

StorageService::StorageService(SqlDatabaseFactory& databases, Preferences& preferences)
    : m_databases(databases)
    , m_preferences(preferences) {}

StorageService::~StorageService() = default;

// Reuses the cached connection while it is open; a closed or missing one is replaced by a fresh
// open stored in the cache.
QCoro::Task<std::shared_ptr<SqlDatabase>> StorageService::database() {
    const std::shared_ptr<Cache> cache = m_cache;
    if (cache->db && cache->db->isOpen())
        co_return cache->db;
    SqlOpenOptions options;
    options.version = SchemaVersion;
    options.onConfigure = [](SqlExecutor& db) { return configure(db); };
    options.onCreate = [](SqlExecutor& db, int from, int to) { return createSchema(db, from, to); };
    options.onUpgrade = [](SqlExecutor& db, int from, int to) {
        return upgradeSchema(db, from, to);
    };
    cache->db = co_await m_databases.open(DatabaseName, std::move(options));
    co_return cache->db;
}

// Yields nothing when no profile row exists, as on first start.
QCoro::Task<std::optional<PlayerProfile>> StorageService::loadProfile() {
    const auto db = co_await database();
    const SqlRows rows =
        co_await db->query(QStringLiteral("SELECT * FROM profile WHERE slot = 1 LIMIT 1"));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return stored::profileFromRow(rows.front());
}

QCoro::Task<> StorageService::saveProfile(PlayerProfile profile) {
    const auto db = co_await database();
    SqlValues row{1,
                  profile.id(),
                  profile.name(),
                  profile.createdAt().millisSinceEpoch(),
                  profile.rating(),
                  profile.ratingDeviation(),
                  profile.ratedGames()};
    co_await db->execute(
        QStringLiteral("INSERT OR REPLACE INTO profile (slot, id, name, created_at, rating, "
                       "rating_deviation, rated_games) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        row);
}

// A missing key, unparsable text or settings that fromJson refuses all give the defaults, so
// broken settings never stop loading.
QCoro::Task<AppSettings> StorageService::loadSettings() {
    const std::optional<QString> text = m_preferences.getString(SettingsKey);
    if (!text)
        co_return AppSettings();
    try {
        co_return AppSettings::fromJson(json::parse(text->toStdString()));
    } catch (const Error&) {
        co_return AppSettings();
    }
}

// Writes synchronously; the task only matches the asynchronous interface.
QCoro::Task<> StorageService::saveSettings(AppSettings settings) {
    m_preferences.setString(SettingsKey, QString::fromStdString(json::dump(settings.toJson())));
    co_return;
}

// Reads every game newest first. One unreadable row fails the whole load, and the message names
// its id or "?" when the id is not text. On success the ids are cached in row order, so the next
// saveHistory needs no id query.
QCoro::Task<QList<GameRecord>> StorageService::loadHistory() {
    const std::shared_ptr<Cache> cache = m_cache;
    const auto db = co_await database();
    const SqlRows rows = co_await db->query(SelectHistory);
    QList<GameRecord> records;
    records.reserve(rows.size());
    QStringList ids;
    ids.reserve(rows.size());
    for (const SqlRow& row : rows) {
        try {
            records.append(stored::recordFromRow(row));
        } catch (const FormatError& e) {
            // The id column may be missing from the row or not hold text; either way the name
            // becomes "?".
            const auto id = row.indexOf(QStringLiteral("id")) >= 0 ? row.value(QStringLiteral("id"))
                                                                   : SqlValue();
            const std::string name =
                id.type() == SqlType::Text ? id.toText().toStdString() : std::string("?");
            // What happened in the user's words first, the technical detail second.
            throw FormatError("Не удалось прочитать сохранённую партию " + name +
                              ". Подробности: " + e.message());
        }
        ids.append(records.back().id);
    }
    cache->storedIds = std::move(ids);
    co_return records;
}

// Without ORDER BY the queried ids may come in any order; historyChange then misses its fast path,
// but its general path still yields the right change. A NULL id becomes an empty string.
QCoro::Task<QStringList> StorageService::storedIds(std::shared_ptr<Cache> cache,
                                                   std::shared_ptr<SqlDatabase> db) {
    if (!cache->storedIds) {
        const SqlRows rows = co_await db->query(QStringLiteral("SELECT id FROM games"));
        QStringList ids;
        ids.reserve(rows.size());
        for (const SqlRow& row : rows)
            ids.append(row.value(0).isNull() ? QString() : row.value(0).toText());
        cache->storedIds = std::move(ids);
    }
    co_return *cache->storedIds;
}

namespace {

// What saveHistory must write to turn the stored ids into the list.
struct HistoryChange {
    // Becomes the cached stored ids once the write succeeds.
    QStringList ids;           // the list's ids, each once, in list order
    QList<qsizetype> inserted; // indexes into the list of records not stored yet
    // Stored ids absent from the list, each to be deleted.
    QStringList removed;
};

// Example of the fast path: stored [c,b,a], list [e,d,c,b,a]: added is 2, the tail matches, e and
// d are new and distinct, so inserted is [0,1] and nothing is removed. Stored [a,b] with list
// [c,a] fails the tail test; the general path gives ids [c,a], inserted [0], removed [b].
HistoryChange historyChange(const QList<GameRecord>& records, const QStringList& stored) {
    HistoryChange change;
    // The usual change: new games in front of the stored list, which is left as it was.
    const qsizetype added = records.size() - stored.size();
    bool prepended = added >= 0;
    for (qsizetype i = 0; prepended && i < stored.size(); ++i)
        prepended = records[added + i].id == stored[i];
    // New ids must be neither stored nor repeated among the new ones; a repeat sends the list to
    // the general path.
    for (qsizetype i = 0; prepended && i < added; ++i)
        prepended = !stored.contains(records[i].id) &&
                    std::none_of(records.begin(), records.begin() + i,
                                 [&](const GameRecord& r) { return r.id == records[i].id; });
    if (prepended) {
        change.ids.reserve(records.size());
        for (qsizetype i = 0; i < records.size(); ++i) {
            change.ids.append(records[i].id);
            if (i < added)
                change.inserted.append(i);
        }
        return change;
    }
    const QSet<QString> storedSet(stored.begin(), stored.end());
    QSet<QString> wanted;
    wanted.reserve(records.size());
    // A repeated id keeps only its first occurrence, which alone can be inserted.
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QString& id = records[i].id;
        if (wanted.contains(id))
            continue;
        wanted.insert(id);
        change.ids.append(id);
        if (!storedSet.contains(id))
            change.inserted.append(i);
    }
    for (const QString& id : stored)
        if (!wanted.contains(id))
            change.removed.append(id);
    return change;
}

} // namespace

// Only records not stored yet need their positions; stored ones are left untouched, so records
// loaded without positions may be saved back. A missing position list throws StateError before
// anything is written.
QCoro::Task<> StorageService::saveHistory(QList<GameRecord> records) {
    const std::shared_ptr<Cache> cache = m_cache;
    const auto db = co_await database();
    const QStringList stored = co_await storedIds(cache, db);
    HistoryChange change = historyChange(records, stored);
    SqlBatch inserts;
    for (const qsizetype i : change.inserted) {
        if (!records[i].positionsLoaded())
            throw StateError("game " + records[i].id.toStdString() + " has no positions to store");
        inserts.add(InsertGame, rowOf(records[i]));
    }
    // Example: stored [a,b], list [c]: both stored ids are removed, so one DELETE FROM games
    // replaces two single deletes.
    const bool deleteAll =
        records.isEmpty() || (!stored.isEmpty() && change.removed.size() == stored.size());
    const QStringList removed = deleteAll ? QStringList() : change.removed;
    // Cleared before the transaction: when it fails, the cache holds no ids and the next save
    // queries them anew instead of trusting a stale list.
    cache->storedIds.reset();
    // A named callback: GCC 12 destroys a capturing lambda temporary inside co_await twice.
    SqlTransactionCallback write = [deleteAll, removed, inserts](SqlExecutor& txn) {
        return writeHistory(txn, deleteAll, removed, inserts);
    };
    co_await db->transaction(std::move(write));
    cache->storedIds = std::move(change.ids);
}

// Reads one game's positions on demand; a NULL column counts as an empty list, an unknown id
// throws StateError, and malformed text is rethrown with a message for the user.
QCoro::Task<std::vector<Json>> StorageService::loadPositions(QString gameId) {
    const auto db = co_await database();
    SqlValues params{gameId};
    const SqlRows rows =
        co_await db->query(QStringLiteral("SELECT positions_json FROM games WHERE id = ?"), params);
    if (rows.isEmpty())
        throw StateError("game " + gameId.toStdString() + " is not stored");
    const SqlValue& value = rows.front().value(0);
    try {
        co_return stored::positionsFromText(value.isNull() ? QStringLiteral("[]") : value.toText());
    } catch (const FormatError& e) {
        throw FormatError("Не удалось прочитать сохранённые позиции партии. Подробности: " +
                          e.message());
    }
}

// The connection leaves the cache before it is awaited, so a database() call during closing opens
// a new one rather than reusing the closing one.
QCoro::Task<> StorageService::close() {
    m_cache->storedIds.reset();
    if (const std::shared_ptr<SqlDatabase> db = std::exchange(m_cache->db, nullptr))
        co_await db->close();
}

} // namespace tarvelin
