/*
 * Keeps the server's players, invitations, games and feed entries in one SQLite file. The
 * constructor opens the file, runs migrate to check the stored schema version and create the
 * tables, then prepares one reusable statement per kind of write. Because of the member order in
 * the header, migration finishes before any statement is prepared against those tables. load reads
 * every table back once and skips rows of the wrong shape, while the put, delete and append
 * methods each write through their prepared statement. atomically groups writes into one
 * transaction, and the deletes that touch feeds go through it so a player or game and its feeds
 * are removed together.
 */
#include "server/storage/sqlite_store.h"

#include <sqlite3.h>

namespace tarvelin::server {

namespace {

constexpr std::int64_t SchemaVersion = 1;

} // namespace

// Returns true only so it can initialise m_migrated in the constructor's initialiser list. That
// list runs it after m_db opens and before the statements are prepared, and failures leave by
// exception.
bool SqliteStore::migrate(Database& db) {
    // Waits up to 5000 ms for a lock held by another connection instead of failing at once.
    db.exec("PRAGMA busy_timeout = 5000");
    Statement version(db.handle(), "PRAGMA user_version");
    // A fresh file reports user_version 0, and getting no row is read as 0 too, so both go on to
    // table creation.
    const std::int64_t found = version.step() ? version.intAt(0) : 0;
    version.run();
    if (found > SchemaVersion)
        throw StorageError("the data file was written by a newer tarvelin-server");
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("PRAGMA synchronous = NORMAL");
    // Each CREATE uses IF NOT EXISTS, so running this on an existing version-1 file changes
    // nothing. seq is AUTOINCREMENT, so the number of a deleted entry is never handed out again,
    // and the feed index serves the per-feed delete.
    db.exec("CREATE TABLE IF NOT EXISTS players ("
            " private_id TEXT PRIMARY KEY, public_id TEXT NOT NULL UNIQUE,"
            " nickname TEXT NOT NULL, rating INTEGER NOT NULL, provisional INTEGER NOT NULL,"
            " last_seen INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS invitations ("
            " id TEXT PRIMARY KEY, from_id TEXT NOT NULL, to_id TEXT NOT NULL,"
            " mode TEXT NOT NULL, inviter_white INTEGER NOT NULL, rated INTEGER NOT NULL,"
            " created_at INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS games ("
            " id TEXT PRIMARY KEY, white_id TEXT NOT NULL, black_id TEXT NOT NULL,"
            " white_left INTEGER NOT NULL, black_left INTEGER NOT NULL,"
            " created_at INTEGER NOT NULL);"
            "CREATE TABLE IF NOT EXISTS entries ("
            " seq INTEGER PRIMARY KEY AUTOINCREMENT, feed TEXT NOT NULL,"
            " created_at INTEGER NOT NULL, body TEXT NOT NULL);"
            "CREATE INDEX IF NOT EXISTS entries_by_feed ON entries (feed);"
            "PRAGMA user_version = 1");
    return true;
}

// Members initialise in the order they are declared in the header: m_db opens the file, m_migrated
// runs migrate, then each statement is prepared. INSERT OR REPLACE makes each put an upsert on the
// primary key. For players, a different row that holds the same public_id is also deleted, because
// REPLACE removes any row that breaks a UNIQUE constraint.
SqliteStore::SqliteStore(const std::filesystem::path& file)
    : m_db(file.string())
    , m_migrated(migrate(m_db))
    , m_putPlayer(m_db.handle(), "INSERT OR REPLACE INTO players (private_id, public_id, nickname,"
                                 " rating, provisional, last_seen) VALUES (?, ?, ?, ?, ?, ?)")
    , m_deletePlayer(m_db.handle(), "DELETE FROM players WHERE private_id = ?")
    , m_putInvitation(m_db.handle(),
                      "INSERT OR REPLACE INTO invitations (id, from_id, to_id, mode, inviter_white,"
                      " rated, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)")
    , m_deleteInvitation(m_db.handle(), "DELETE FROM invitations WHERE id = ?")
    , m_putGame(m_db.handle(), "INSERT OR REPLACE INTO games (id, white_id, black_id, white_left,"
                               " black_left, created_at) VALUES (?, ?, ?, ?, ?, ?)")
    , m_deleteGame(m_db.handle(), "DELETE FROM games WHERE id = ?")
    , m_deleteFeed(m_db.handle(), "DELETE FROM entries WHERE feed = ?")
    , m_appendEntry(m_db.handle(), "INSERT INTO entries (feed, created_at, body) VALUES (?, ?, ?)")
    , m_deleteEntry(m_db.handle(), "DELETE FROM entries WHERE seq = ?") {}

// Reads the four tables into a StoredState. Each row with a column of the wrong storage class is
// counted in malformed and skipped rather than failing the whole load.
StoredState SqliteStore::load() {
    StoredState state;
    Statement players(m_db.handle(), "SELECT private_id, public_id, nickname, rating,"
                                     " provisional, last_seen FROM players");
    while (players.step()) {
        if (!players.isText(0) || !players.isText(1) || !players.isText(2) || !players.isInt(3) ||
            !players.isInt(4) || !players.isInt(5) || players.intAt(3) < 0 ||
            players.intAt(3) > 4000) {
            ++state.malformed;
            continue;
        }
        // Flags are stored as integers, and any non-zero value reads back as true.
        state.players.push_back(PlayerRecord{players.textAt(0), players.textAt(1),
                                             players.textAt(2), static_cast<int>(players.intAt(3)),
                                             players.intAt(4) != 0, players.intAt(5)});
    }
    Statement invitations(m_db.handle(), "SELECT id, from_id, to_id, mode, inviter_white, rated,"
                                         " created_at FROM invitations");
    while (invitations.step()) {
        if (!invitations.isText(0) || !invitations.isText(1) || !invitations.isText(2) ||
            !invitations.isText(3) || !invitations.isInt(4) || !invitations.isInt(5) ||
            !invitations.isInt(6)) {
            ++state.malformed;
            continue;
        }
        state.invitations.push_back(
            InvitationRecord{invitations.textAt(0), invitations.textAt(1), invitations.textAt(2),
                             invitations.textAt(3), invitations.intAt(4) != 0,
                             invitations.intAt(5) != 0, invitations.intAt(6)});
    }
    Statement games(m_db.handle(), "SELECT id, white_id, black_id, white_left, black_left,"
                                   " created_at FROM games");
    while (games.step()) {
        if (!games.isText(0) || !games.isText(1) || !games.isText(2) || !games.isInt(3) ||
            !games.isInt(4) || !games.isInt(5)) {
            ++state.malformed;
            continue;
        }
        state.games.push_back(GameRecord{games.textAt(0), games.textAt(1), games.textAt(2),
                                         games.intAt(3) != 0, games.intAt(4) != 0, games.intAt(5)});
    }
    // Ordered by seq so entries come back in the order appendEntry inserted them.
    Statement entries(m_db.handle(),
                      "SELECT seq, feed, created_at, body FROM entries ORDER BY seq");
    while (entries.step()) {
        if (!entries.isInt(0) || !entries.isText(1) || !entries.isInt(2) || !entries.isText(3)) {
            ++state.malformed;
            continue;
        }
        state.entries.push_back(
            EntryRecord{entries.intAt(0), entries.textAt(1), entries.intAt(2), entries.textAt(3)});
    }
    return state;
}

void SqliteStore::atomically(const std::function<void()>& writes) {
    // A nested call runs its writes inside the outer transaction instead of opening another. This
    // lets deletePlayer, deleteGame and deleteEntries be called from inside a caller's atomically
    // block.
    if (m_inTransaction) {
        writes();
        return;
    }
    // IMMEDIATE takes the write lock at the start, so a lock conflict shows up here, after the
    // busy timeout, rather than halfway through the writes.
    m_db.exec("BEGIN IMMEDIATE");
    m_inTransaction = true;
    try {
        writes();
        m_db.exec("COMMIT");
        m_inTransaction = false;
    } catch (...) {
        // The flag is cleared before rolling back so a later call can start a new transaction.
        // ROLLBACK goes through sqlite3_exec with its result ignored, so the exception rethrown is
        // the original one, including one thrown by a failed COMMIT.
        m_inTransaction = false;
        sqlite3_exec(m_db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Opens no transaction of its own. Called alone it commits at once; called inside atomically it
// joins the open transaction. Booleans are widened to 0 or 1.
void SqliteStore::putPlayer(const PlayerRecord& player) {
    m_putPlayer.bind(1, player.privateId)
        .bind(2, player.publicId)
        .bind(3, player.nickname)
        .bind(4, std::int64_t{player.rating})
        .bind(5, std::int64_t{player.provisional})
        .bind(6, player.lastSeen)
        .run();
}

// The player row and the feed named by feedOfLobby are removed in one transaction, so a failure
// leaves both in place.
void SqliteStore::deletePlayer(const std::string& privateId) {
    atomically([&] {
        m_deletePlayer.bind(1, privateId).run();
        m_deleteFeed.bind(1, feedOfLobby(privateId)).run();
    });
}

void SqliteStore::putInvitation(const InvitationRecord& invitation) {
    m_putInvitation.bind(1, invitation.id)
        .bind(2, invitation.fromId)
        .bind(3, invitation.toId)
        .bind(4, invitation.mode)
        .bind(5, std::int64_t{invitation.inviterWhite})
        .bind(6, std::int64_t{invitation.rated})
        .bind(7, invitation.createdAt)
        .run();
}

// An id with no row is not an error; the DELETE simply affects nothing.
void SqliteStore::deleteInvitation(const std::string& id) {
    m_deleteInvitation.bind(1, id).run();
}

void SqliteStore::putGame(const GameRecord& game) {
    m_putGame.bind(1, game.id)
        .bind(2, game.whiteId)
        .bind(3, game.blackId)
        .bind(4, std::int64_t{game.whiteLeft})
        .bind(5, std::int64_t{game.blackLeft})
        .bind(6, game.createdAt)
        .run();
}

// A game has two feeds, feedOfGame(id, true) and feedOfGame(id, false), and both go with the game
// row in one transaction.
void SqliteStore::deleteGame(const std::string& id) {
    atomically([&] {
        m_deleteGame.bind(1, id).run();
        m_deleteFeed.bind(1, feedOfGame(id, true)).run();
        m_deleteFeed.bind(1, feedOfGame(id, false)).run();
    });
}

std::int64_t SqliteStore::appendEntry(const std::string& feed, Millis createdAt,
                                      const std::string& body) {
    // lastInsertId is read right after this insert on the same connection, so it returns the new
    // entry's seq.
    m_appendEntry.bind(1, feed).bind(2, createdAt).bind(3, body).run();
    return m_db.lastInsertId();
}

// Every deletion commits together or none does. An empty list still opens and commits an empty
// transaction unless one is already open, and seq values with no row are passed over silently.
void SqliteStore::deleteEntries(const std::vector<std::int64_t>& seqs) {
    atomically([&] {
        for (const std::int64_t seq : seqs)
            m_deleteEntry.bind(1, seq).run();
    });
}

} // namespace tarvelin::server
