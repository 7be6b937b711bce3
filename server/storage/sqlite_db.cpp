/*
 * Wraps the SQLite C API. Database opens or creates a file and owns its handle, and Statement
 * prepares SQL against that handle, binds parameters, steps through rows and reads columns.
 * Failures throw StorageError carrying sqlite3_errmsg. A finished statement resets itself, so it
 * can be bound and run again.
 */
#include "server/storage/sqlite_db.h"

#include <sqlite3.h>

namespace tarvelin::server {

namespace {

// db is null only when opening could not even allocate a handle.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw StorageError(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

Statement::Statement(sqlite3* db, const char* sql)
    : m_db(db) {
    // The length -1 reads sql up to its terminating NUL.
    if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK)
        fail(db, std::string("prepare ") + sql);
}

Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view may die right after the call.
    if (sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

bool Statement::step() {
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    // Resetting after completion or an error, and clearing the bindings to NULL, lets the next
    // bind and step start afresh.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    if (result != SQLITE_DONE)
        fail(m_db, "step");
    return false;
}

void Statement::run() {
    while (step()) {
    }
}

bool Statement::isInt(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_INTEGER;
}

bool Statement::isText(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_TEXT;
}

std::int64_t Statement::intAt(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::string Statement::textAt(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    // SQL NULL yields an empty string, and the length from sqlite3_column_bytes keeps embedded NUL
    // bytes.
    return text ? std::string(text, sqlite3_column_bytes(m_statement, column)) : std::string();
}

Database::Database(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails, so it is closed before throwing.
        const std::string reason = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        throw StorageError("open " + path + ": " + reason);
    }
}

Database::~Database() {
    sqlite3_close(m_db);
}

void Database::exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(m_db, std::string("exec ") + sql);
}

std::int64_t Database::lastInsertId() const {
    return sqlite3_last_insert_rowid(m_db);
}

} // namespace tarvelin::server
