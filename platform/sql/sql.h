#pragma once

// The SQL access layer: SQLite databases opened through a factory, used from the UI thread with
// coroutines. Each open file has one connection whose statements run in order on one worker
// thread; every value reaches SQLite as a bound parameter.

#include "platform/base/errors.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class QThreadPool;

namespace tarvelin {

// A failure reported by SQLite. The message reads "<code name>: <SQLite's text>", for example
// "SQLITE_CONSTRAINT: CHECK constraint failed: result IN ('win', 'loss', 'draw')".
class DatabaseError : public Error {
public:
    // code: SQLite's extended result code; sqliteMessage: SQLite's error text; sql: the statement
    // that failed, if any.
    DatabaseError(int code, const std::string& sqliteMessage, const std::string& sql = {});
    // The primary result code (19 for a constraint violation, 26 for a file that is no database).
    int resultCode() const { return m_code & 0xff; }
    // The extended result code (SQLITE_CONSTRAINT_CHECK and so on).
    int extendedResultCode() const { return m_code; }
    // The primary code's name, "SQLITE_CONSTRAINT".
    std::string codeName() const;
    const std::string& sql() const { return m_sql; }
    std::string describe() const override;

private:
    int m_code;
    std::string m_sql;
};

// SQLite's storage classes.
enum class SqlType { Null, Integer, Real, Text, Blob };

// One value bound to a statement or read from a row. Texts are bound as UTF-8, blobs as bytes.
class SqlValue {
public:
    SqlValue() = default; // NULL
    SqlValue(std::nullptr_t) {}
    SqlValue(bool value)
        : m_value(qint64(value ? 1 : 0)) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && (sizeof(T) < 8 || std::is_signed_v<T>)) SqlValue(T value)
        : m_value(qint64(value)) {}
    SqlValue(double value)
        : m_value(value) {}
    SqlValue(QString value)
        : m_value(std::move(value)) {}
    SqlValue(const char* utf8)
        : m_value(QString::fromUtf8(utf8)) {}
    // Any other pointer would silently become a bool.
    template <typename T> SqlValue(T*) = delete;
    SqlValue(QByteArray value)
        : m_value(std::move(value)) {}

    SqlType type() const { return SqlType(m_value.index()); }
    bool isNull() const { return type() == SqlType::Null; }
    // Strict readers: a value of another storage class throws FormatError. toReal also takes an
    // integer, since SQLite stores whole reals as integers in columns of numeric affinity.
    qint64 toInteger() const;
    double toReal() const;
    QString toText() const;
    QByteArray toBlob() const;

    bool operator==(const SqlValue& other) const = default;

private:
    friend class SqlRow;
    void expect(SqlType type, const QString& column) const;

    std::variant<std::monostate, qint64, double, QString, QByteArray> m_value;
};

using SqlValues = QList<SqlValue>;

// The column names of one result, shared by all its rows.
struct SqlColumns {
    QStringList names;
    QHash<QString, int> indexes; // the first column of each name
};

// One result row: its values in column order, readable by index or by column name. Readers by
// name throw FormatError naming the column when it is missing or holds another storage class.
class SqlRow {
public:
    SqlRow(std::shared_ptr<const SqlColumns> columns, SqlValues values)
        : m_columns(std::move(columns))
        , m_values(std::move(values)) {}

    int columnCount() const { return int(m_values.size()); }
    const QStringList& columnNames() const { return m_columns->names; }
    // The index of the first column with that name, or -1.
    int indexOf(const QString& column) const { return m_columns->indexes.value(column, -1); }
    const SqlValues& values() const { return m_values; }

    const SqlValue& value(int index) const;
    const SqlValue& value(const QString& column) const;

    qint64 integer(const QString& column) const;
    double real(const QString& column) const;
    QString text(const QString& column) const;
    QByteArray blob(const QString& column) const;
    // NULL gives nullopt; any other storage class than the named one throws FormatError.
    std::optional<qint64> optionalInteger(const QString& column) const;
    std::optional<QString> optionalText(const QString& column) const;

private:
    std::shared_ptr<const SqlColumns> m_columns;
    SqlValues m_values;
};

using SqlRows = QList<SqlRow>;

// What one statement did: the rows it returned, the number of rows it changed, and the rowid of
// the last inserted row (0 when it changed none; meaningful after an INSERT).
struct SqlResult {
    SqlRows rows;
    qint64 changes = 0;
    qint64 lastInsertRowId = 0;
};

struct SqlStatement {
    QString sql;
    SqlValues params;
};

// Statements collected to be applied together, in order, by SqlExecutor::apply.
class SqlBatch {
public:
    void add(QString sql, SqlValues params = {}) {
        m_statements.append({std::move(sql), std::move(params)});
    }
    const QList<SqlStatement>& statements() const { return m_statements; }
    int size() const { return int(m_statements.size()); }

private:
    QList<SqlStatement> m_statements;
};

enum class SqlBatchResults { Collect, Discard };

// Runs statements. The SQL text is one statement with "?" (or "?NNN", ":name") placeholders;
// params are bound to them in order and their count must match (InvalidArgumentError otherwise,
// as for text that holds no or several statements). SQLite failures throw DatabaseError.
// Every call must come from the thread that opened the database.
// g++ 12 rejects a braced list inside a co_await expression ("array used as initializer"):
// build the values first (`const SqlValues params{id, name}; co_await db.execute(sql, params);`)
// or write them as `SqlValues() << id << name`.
class SqlExecutor {
public:
    virtual ~SqlExecutor() = default;

    QCoro::Task<void> execute(QString sql, SqlValues params = {});
    QCoro::Task<SqlRows> query(QString sql, SqlValues params = {});
    // The rowid of the inserted row; 0 when the statement inserted nothing.
    QCoro::Task<qint64> insert(QString sql, SqlValues params = {});
    // The number of rows the statement inserted, updated or deleted.
    QCoro::Task<qint64> update(QString sql, SqlValues params = {});
    // Applies the batch's statements in order, all or nothing: on the database in a transaction
    // of its own, inside a transaction as one savepoint (the caller's rollback still undoes it).
    // The first failing statement fails the batch. Collect gives one result per statement,
    // Discard an empty list.
    QCoro::Task<QList<SqlResult>> apply(SqlBatch batch,
                                        SqlBatchResults results = SqlBatchResults::Collect);
    // The schema version, SQLite's "PRAGMA user_version".
    QCoro::Task<int> version();

protected:
    struct Work {
        QList<SqlStatement> statements;
        bool asBatch = false;
        bool collectRows = true;
    };
    virtual QCoro::Task<QList<SqlResult>> run(Work work) = 0;

private:
    QCoro::Task<SqlResult> runOne(QString sql, SqlValues params, bool collectRows);
};

using SqlConfigureCallback = std::function<QCoro::Task<void>(SqlExecutor&)>;
using SqlVersionCallback =
    std::function<QCoro::Task<void>(SqlExecutor&, int oldVersion, int newVersion)>;
using SqlTransactionCallback = std::function<QCoro::Task<void>(SqlExecutor&)>;

// How to open a database. With version 0 the schema version is left alone and no version
// callback runs. Otherwise, after onConfigure, one exclusive transaction reads the stored version
// and runs onCreate (stored 0), onUpgrade (stored below version) or onDowngrade (stored above
// version); a missing callback changes nothing. It then sets the stored version to `version`.
// No callback may be a capturing coroutine lambda: pass a plain lambda that returns the task of
// a coroutine function taking its data as parameters, e.g.
//   options.onCreate = [](SqlExecutor& db, int, int) { return createSchema(db); };
//   db->transaction([rows](SqlExecutor& tx) { return writeRows(tx, rows); });
struct SqlOpenOptions {
    int version = 0;
    SqlConfigureCallback onConfigure; // runs first on every open, outside any transaction
    SqlVersionCallback onCreate;
    SqlVersionCallback onUpgrade;
    SqlVersionCallback onDowngrade;
};

class SqlConnection;
class SqlGate;
class SqlRegistry;

// One open database file. Statements issued on it run in the order they were issued; while a
// transaction runs, statements issued on the database (not on the transaction's executor) wait
// until it has ended.
class SqlDatabase final : public SqlExecutor, public std::enable_shared_from_this<SqlDatabase> {
public:
    ~SqlDatabase() override;
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    const QString& path() const { return m_path; }
    bool isOpen() const { return m_open; }

    // Runs `body` in one transaction: COMMIT when it completes, ROLLBACK and rethrow when it
    // throws. `body` must run its statements on the executor it receives, which is valid until
    // its task completes; a statement it issues on the database itself would wait forever.
    QCoro::Task<void> transaction(SqlTransactionCallback body);
    // Waits for the statements issued before, then closes the file. Later statements throw
    // StateError; the factory opens the file anew on the next open.
    QCoro::Task<void> close();

protected:
    QCoro::Task<QList<SqlResult>> run(Work work) override;

private:
    friend class SqlDatabaseFactory;
    class Held;

    SqlDatabase(QString path, std::weak_ptr<SqlRegistry> registry);
    QCoro::Task<void> openFile(SqlOpenOptions options);
    QCoro::Task<void> configureAndMigrate(SqlOpenOptions options);
    QCoro::Task<void> settled();
    void unregister();

    QString m_path;
    std::weak_ptr<SqlRegistry> m_registry;
    bool m_open = false;
    std::unique_ptr<SqlGate> m_gate;
    std::unique_ptr<SqlConnection> m_connection;
    std::unique_ptr<QThreadPool> m_worker; // destroyed first: waits for the running statement
};

// Opens databases in one directory. Opening a path that is open already gives the same object
// (its callbacks do not run again). The factory holds each open database until it is closed.
// Each factory keeps its own set of open databases, so two factories with different directories
// never share one.
class SqlDatabaseFactory {
public:
    // Databases in "<application data location>/databases".
    SqlDatabaseFactory();
    explicit SqlDatabaseFactory(QString databasesDirectory);
    ~SqlDatabaseFactory();
    SqlDatabaseFactory(const SqlDatabaseFactory&) = delete;
    SqlDatabaseFactory& operator=(const SqlDatabaseFactory&) = delete;

    // Created on the first open that needs it.
    const QString& databasesDirectory() const { return m_directory; }
    // The absolute path of a database: a relative name lies in the databases directory.
    QString pathFor(const QString& name) const;

    // Opens (creating when missing) the file, as described at SqlOpenOptions. Fails with the
    // error of a failing callback or statement, after rolling everything back and closing the
    // file; a file that is not a database fails with DatabaseError and is left untouched.
    QCoro::Task<std::shared_ptr<SqlDatabase>> open(QString name, SqlOpenOptions options = {});

private:
    QString m_directory;
    std::shared_ptr<SqlRegistry> m_registry;
};

} // namespace tarvelin
