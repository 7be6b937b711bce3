/*
 * Wraps one SQLite handle: it opens the file and checks that it is a database, prepares and caches
 * statements, binds SqlValue parameters, and steps each statement into a SqlResult. run is the
 * entry point: it runs a list of statements either one by one or as a batch, wrapped in BEGIN
 * IMMEDIATE/COMMIT or in a savepoint. step does the work for every statement, including the
 * transaction-control ones, so those also go through prepared and its cache. close finalizes the
 * cached statements and rolls back any open transaction before closing the handle. SQLite failures
 * become DatabaseError through fail.
 */
#include "platform/sql/sql_connection.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <sqlite3.h>
#include <vector>

namespace tarvelin {

namespace {

// Another process holding a lock is waited for on the worker thread, never on the UI thread.
constexpr int kBusyTimeoutMs = 5000;
// Prepared statements kept per connection; the store uses a handful.
constexpr int kStatementCacheSize = 64;

const char kBatchSavepoint[] = "SAVEPOINT tarvelin_batch";
const char kBatchRelease[] = "RELEASE tarvelin_batch";
// ROLLBACK TO undoes the batch's work but leaves the savepoint open, so RELEASE must follow it to
// remove the savepoint.
const char kBatchRollback[] = "ROLLBACK TO tarvelin_batch";

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// Maps the storage class of a column in the current row; SQLITE_NULL and any unknown type give a
// NULL SqlValue. Text is decoded with its byte count, so a NUL byte inside the text is kept.
SqlValue readColumn(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return SqlValue(qint64(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return SqlValue(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
        return SqlValue(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                              sqlite3_column_bytes(statement, column)));
    case SQLITE_BLOB:
        // A zero-length blob may come back as a null pointer; with a size of 0 it still gives an
        // empty QByteArray.
        return SqlValue(QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, column)),
                                   sqlite3_column_bytes(statement, column)));
    default:
        return SqlValue();
    }
}

// Built once per result. Duplicate names keep their first position, e.g. "SELECT a.id, b.id" gives
// names [id, id] and indexes {id: 0}.
std::shared_ptr<const SqlColumns> readColumns(sqlite3_stmt* statement) {
    auto columns = std::make_shared<SqlColumns>();
    const int count = sqlite3_column_count(statement);
    columns->names.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(statement, i));
        columns->names.append(name);
        if (!columns->indexes.contains(name))
            columns->indexes.insert(name, i);
    }
    return columns;
}

} // namespace

void SqlConnection::open() {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // NOMUTEX leaves SQLite without its own locking, so the handle must be used by one thread at a
    // time. EXRESCODE makes codes extended, such as SQLITE_CONSTRAINT_CHECK rather than
    // SQLITE_CONSTRAINT.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int code = sqlite3_open_v2(m_path.toUtf8().constData(), &m_db, flags, nullptr);
    if (code != SQLITE_OK) {
        // A failed open usually still allocates a handle that holds the message and must be
        // closed; without one, only the code's generic text is available. sqlite3_close_v2 on null
        // does nothing.
        const std::string text = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw DatabaseError(code, text + " (" + utf8(m_path) + ")");
    }
    // A lock held by another connection is retried for up to 5 seconds before the step fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    try {
        // SQLite reads the file lazily: reading the schema now makes a file that is not a
        // database (SQLITE_NOTADB) fail the open before any callback runs.
        step({QStringLiteral("SELECT count(*) FROM sqlite_master"), {}}, false);
    } catch (...) {
        close();
        throw;
    }
}

void SqlConnection::close() {
    if (!m_db)
        return;
    for (sqlite3_stmt* statement : std::as_const(m_statements))
        sqlite3_finalize(statement);
    m_statements.clear();
    rollbackIfActive();
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

QList<SqlResult> SqlConnection::run(const QList<SqlStatement>& statements, bool asBatch,
                                    bool collectRows, bool inTransaction) {
    if (!m_db)
        throw StateError("The database is closed: " + utf8(m_path));
    // After the caller's transaction has ended, autocommit is on again, and the statements would
    // otherwise run outside any transaction.
    if (inTransaction && sqlite3_get_autocommit(m_db))
        throw DatabaseError(SQLITE_ABORT, "the transaction has already ended");
    QList<SqlResult> results;
    if (!asBatch) {
        // Without a batch, a failure throws while the earlier statements keep their effect.
        for (const SqlStatement& statement : statements)
            results.append(step(statement, collectRows));
        return results;
    }
    // A batch on its own gets a transaction; inside the caller's transaction it is a savepoint,
    // so a failing batch leaves nothing of itself behind either way.
    const bool ownTransaction = sqlite3_get_autocommit(m_db) != 0;
    execute(ownTransaction ? "BEGIN IMMEDIATE" : kBatchSavepoint);
    try {
        for (const SqlStatement& statement : statements) {
            SqlResult result = step(statement, collectRows);
            // With Discard the rows are still stepped through, but no results are kept.
            if (collectRows)
                results.append(std::move(result));
        }
        execute(ownTransaction ? "COMMIT" : kBatchRelease);
    } catch (...) {
        if (ownTransaction) {
            rollbackIfActive();
        } else if (!sqlite3_get_autocommit(m_db)) {
            executeQuietly(kBatchRollback);
            executeQuietly(kBatchRelease);
        }
        throw;
    }
    return results;
}

void SqlConnection::rollbackIfActive() noexcept {
    // Runs through sqlite3_exec rather than step, so it never throws and never refills the
    // statement cache that close has just emptied.
    if (m_db && !sqlite3_get_autocommit(m_db))
        executeQuietly("ROLLBACK");
}

SqlResult SqlConnection::step(const SqlStatement& statement, bool collectRows) {
    sqlite3_stmt* prepared = this->prepared(statement.sql);

    const int expected = sqlite3_bind_parameter_count(prepared);
    // With numbered placeholders the count is the highest index, so "?3" alone expects three
    // parameters.
    if (expected != statement.params.size())
        throw InvalidArgumentError("The statement takes " + std::to_string(expected) +
                                   " parameters, " + std::to_string(statement.params.size()) +
                                   " given: " + utf8(statement.sql));

    // Texts and blobs are bound without a copy, so their bytes must outlive the step; the guard,
    // declared after them, unbinds first.
    std::vector<QByteArray> bytes;
    bytes.reserve(statement.params.size());
    const auto reset = qScopeGuard([prepared] {
        sqlite3_reset(prepared);
        sqlite3_clear_bindings(prepared);
    });
    // Bind indexes are 1-based; after the check above, expected equals the number of params.
    for (int i = 0; i < expected; ++i) {
        const SqlValue& value = statement.params[i];
        const int index = i + 1;
        int code = SQLITE_OK;
        switch (value.type()) {
        case SqlType::Null:
            code = sqlite3_bind_null(prepared, index);
            break;
        case SqlType::Integer:
            code = sqlite3_bind_int64(prepared, index, value.toInteger());
            break;
        case SqlType::Real:
            code = sqlite3_bind_double(prepared, index, value.toReal());
            break;
        case SqlType::Text:
            bytes.push_back(value.toText().toUtf8());
            // A non-null pointer even for "", which SQLite would otherwise store as NULL.
            code = sqlite3_bind_text64(
                prepared, index, bytes.back().isNull() ? "" : bytes.back().constData(),
                sqlite3_uint64(bytes.back().size()), SQLITE_STATIC, SQLITE_UTF8);
            break;
        case SqlType::Blob:
            bytes.push_back(value.toBlob());
            // A null pointer passed to bind_blob would store NULL, so an empty blob is bound as a
            // zero-length blob.
            code = bytes.back().isEmpty()
                       ? sqlite3_bind_zeroblob(prepared, index, 0)
                       : sqlite3_bind_blob64(prepared, index, bytes.back().constData(),
                                             sqlite3_uint64(bytes.back().size()), SQLITE_STATIC);
            break;
        }
        if (code != SQLITE_OK)
            fail(code, statement.sql);
    }

    // The difference between the totals is what this statement changed: for example, 10 before and
    // 13 after gives 3, and a SELECT gives 0.
    const sqlite3_int64 changesBefore = sqlite3_total_changes64(m_db);
    SqlResult result;
    std::shared_ptr<const SqlColumns> columns;
    int code;
    while ((code = sqlite3_step(prepared)) == SQLITE_ROW) {
        // The statement is still stepped to the end, so its work completes.
        if (!collectRows)
            continue;
        // Column names are read once, on the first row, and shared by every row.
        if (!columns)
            columns = readColumns(prepared);
        const int count = int(columns->names.size());
        SqlValues values;
        values.reserve(count);
        for (int column = 0; column < count; ++column)
            values.append(readColumn(prepared, column));
        result.rows.append(SqlRow(columns, std::move(values)));
    }
    if (code != SQLITE_DONE)
        fail(code, statement.sql);
    result.changes = sqlite3_total_changes64(m_db) - changesBefore;
    // sqlite3_last_insert_rowid keeps the rowid of an earlier insert, so it is reported only when
    // this statement changed rows.
    result.lastInsertRowId = result.changes > 0 ? sqlite3_last_insert_rowid(m_db) : 0;
    return result;
}

sqlite3_stmt* SqlConnection::prepared(const QString& sql) {
    // The cache is keyed by the exact SQL text, so texts that differ only in spacing are prepared
    // separately.
    if (sqlite3_stmt* cached = m_statements.value(sql))
        return cached;
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int code = sqlite3_prepare_v3(m_db, text.constData(), int(text.size()),
                                        SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (code != SQLITE_OK)
        fail(code, sql);
    // SQLite returns no statement for text that is empty or holds only comments.
    if (!statement)
        throw InvalidArgumentError("The SQL text holds no statement: " + utf8(sql));
    // Anything after the first statement but blanks and comments would be silently ignored.
    sqlite3_stmt* extra = nullptr;
    // The rest of the text is prepared only to detect a second statement. A prepare error there
    // also counts as extra text.
    const int extraCode =
        sqlite3_prepare_v2(m_db, tail, int(text.constData() + text.size() - tail), &extra, nullptr);
    if (extraCode != SQLITE_OK || extra) {
        sqlite3_finalize(extra);
        sqlite3_finalize(statement);
        throw InvalidArgumentError("The SQL text holds more than one statement: " + utf8(sql));
    }
    // Once 64 statements are cached, all of them are dropped and are prepared again when next
    // used.
    if (m_statements.size() >= kStatementCacheSize) {
        for (sqlite3_stmt* old : std::as_const(m_statements))
            sqlite3_finalize(old);
        m_statements.clear();
    }
    m_statements.insert(sql, statement);
    return statement;
}

void SqlConnection::execute(const char* sql) {
    // Going through step caches BEGIN, COMMIT and the savepoint statements, and turns their
    // failures into DatabaseError.
    step({QString::fromLatin1(sql), {}}, false);
}

void SqlConnection::executeQuietly(const char* sql) noexcept {
    sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

void SqlConnection::fail(int code, const QString& sql) const {
    // The message is read from the handle, so this must be called before any other call on the
    // handle replaces it.
    throw DatabaseError(code, sqlite3_errmsg(m_db), utf8(sql));
}

} // namespace tarvelin
