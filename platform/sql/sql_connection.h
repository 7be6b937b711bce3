#pragma once

#include "platform/sql/sql.h"

#include <QHash>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace tarvelin {

// The SQLite handle of one database file and its cached prepared statements. Used only by the
// database's worker thread, one call at a time (the handle is opened without SQLite's mutex).
class SqlConnection {
public:
    explicit SqlConnection(QString path)
        : m_path(std::move(path)) {}
    ~SqlConnection() { close(); }
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // Creates the folder, opens or creates the file, and reads its schema, so a file that is not
    // a database fails here (DatabaseError) before anything could write to it.
    void open();
    // Rolls back an unfinished transaction and closes the file.
    void close();

    // Runs the statements; a batch runs all or nothing (see SqlExecutor::apply). With
    // inTransaction the caller's transaction must still be open: after SQLite has rolled it
    // back on its own (a full disk, say) nothing more runs in it.
    QList<SqlResult> run(const QList<SqlStatement>& statements, bool asBatch, bool collectRows,
                         bool inTransaction);
    // Ends the open transaction with ROLLBACK, if there is one; never throws.
    void rollbackIfActive() noexcept;

private:
    SqlResult step(const SqlStatement& statement, bool collectRows);
    sqlite3_stmt* prepared(const QString& sql);
    void execute(const char* sql);
    void executeQuietly(const char* sql) noexcept;
    [[noreturn]] void fail(int code, const QString& sql) const;

    QString m_path;
    sqlite3* m_db = nullptr;
    QHash<QString, sqlite3_stmt*> m_statements;
};

} // namespace tarvelin
