/*
 * Runs SQLite work for each database on a pool capped at one thread and hands the results back to
 * awaiting coroutines. Every SqlDatabase passes through its SqlGate before it submits work to that
 * worker, so submission order is call order, and an open, close or transaction that holds the gate
 * keeps other callers out. Work comes back as an Outcome: the worker catches any exception and
 * take() rethrows it on the awaiting side. SqlDatabaseFactory keeps one registry entry per cleaned
 * absolute path, so concurrent opens of one file share a single object, and a failed open or a
 * close removes that entry.
 */
#include "platform/sql/sql.h"

#include "platform/sql/sql_connection.h"
#include "platform/sql/sql_gate.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <sqlite3.h>

namespace tarvelin {

namespace {

// Masking with 0xff keeps only the primary result code, so an extended code is named after its
// primary family; a primary code not listed becomes "SQLITE_CODE_<n>".
std::string primaryCodeName(int code) {
    switch (code & 0xff) {
    case SQLITE_OK:
        return "SQLITE_OK";
    case SQLITE_ERROR:
        return "SQLITE_ERROR";
    case SQLITE_INTERNAL:
        return "SQLITE_INTERNAL";
    case SQLITE_PERM:
        return "SQLITE_PERM";
    case SQLITE_ABORT:
        return "SQLITE_ABORT";
    case SQLITE_BUSY:
        return "SQLITE_BUSY";
    case SQLITE_LOCKED:
        return "SQLITE_LOCKED";
    case SQLITE_NOMEM:
        return "SQLITE_NOMEM";
    case SQLITE_READONLY:
        return "SQLITE_READONLY";
    case SQLITE_INTERRUPT:
        return "SQLITE_INTERRUPT";
    case SQLITE_IOERR:
        return "SQLITE_IOERR";
    case SQLITE_CORRUPT:
        return "SQLITE_CORRUPT";
    case SQLITE_NOTFOUND:
        return "SQLITE_NOTFOUND";
    case SQLITE_FULL:
        return "SQLITE_FULL";
    case SQLITE_CANTOPEN:
        return "SQLITE_CANTOPEN";
    case SQLITE_PROTOCOL:
        return "SQLITE_PROTOCOL";
    case SQLITE_EMPTY:
        return "SQLITE_EMPTY";
    case SQLITE_SCHEMA:
        return "SQLITE_SCHEMA";
    case SQLITE_TOOBIG:
        return "SQLITE_TOOBIG";
    case SQLITE_CONSTRAINT:
        return "SQLITE_CONSTRAINT";
    case SQLITE_MISMATCH:
        return "SQLITE_MISMATCH";
    case SQLITE_MISUSE:
        return "SQLITE_MISUSE";
    case SQLITE_NOLFS:
        return "SQLITE_NOLFS";
    case SQLITE_AUTH:
        return "SQLITE_AUTH";
    case SQLITE_FORMAT:
        return "SQLITE_FORMAT";
    case SQLITE_RANGE:
        return "SQLITE_RANGE";
    case SQLITE_NOTADB:
        return "SQLITE_NOTADB";
    case SQLITE_NOTICE:
        return "SQLITE_NOTICE";
    case SQLITE_WARNING:
        return "SQLITE_WARNING";
    case SQLITE_ROW:
        return "SQLITE_ROW";
    case SQLITE_DONE:
        return "SQLITE_DONE";
    default:
        return "SQLITE_CODE_" + std::to_string(code & 0xff);
    }
}

// These phrases fill FormatError messages, e.g. "expected an integer, found text"; the final empty
// return is reached only for a value outside the enum.
QString typeName(SqlType type) {
    switch (type) {
    case SqlType::Null:
        return QStringLiteral("NULL");
    case SqlType::Integer:
        return QStringLiteral("an integer");
    case SqlType::Real:
        return QStringLiteral("a real");
    case SqlType::Text:
        return QStringLiteral("text");
    case SqlType::Blob:
        return QStringLiteral("a blob");
    }
    return {};
}

// What the worker hands back to the UI thread: the results, or the failure to rethrow there.
struct Outcome {
    // Filled only when the job returned normally.
    QList<SqlResult> results;
    // Set when the job threw; take() then rethrows it and ignores results.
    std::exception_ptr error;
};

using Job = std::function<QList<SqlResult>(SqlConnection&)>;

// The connection is captured as a raw pointer, so the caller must keep it alive until the future
// finishes; each caller does this by holding shared_from_this() across the await. Exceptions are
// caught on the pool thread and stored, so they reach the awaiting coroutine instead of ending on
// the worker.
QFuture<Outcome> submit(QThreadPool* worker, SqlConnection* connection, Job job) {
    return QtConcurrent::run(worker, [connection, job = std::move(job)] {
        Outcome outcome;
        try {
            outcome.results = job(*connection);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
}

// The statement list is moved into the job. The three flags reach SqlConnection::run unchanged.
QFuture<Outcome> submitStatements(QThreadPool* worker, SqlConnection* connection,
                                  QList<SqlStatement> statements, bool asBatch, bool collectRows,
                                  bool inTransaction) {
    return submit(worker, connection,
                  [statements = std::move(statements), asBatch, collectRows,
                   inTransaction](SqlConnection& c) {
                      return c.run(statements, asBatch, collectRows, inTransaction);
                  });
}

// Converts an Outcome back into either its results or the exception the job threw.
QList<SqlResult> take(const Outcome& outcome) {
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return outcome.results;
}

} // namespace

// ---- errors and values ----

DatabaseError::DatabaseError(int code, const std::string& sqliteMessage, const std::string& sql)
    : Error(primaryCodeName(code) + ": " + sqliteMessage)
    , m_code(code)
    , m_sql(sql) {}

std::string DatabaseError::codeName() const {
    return primaryCodeName(m_code);
}

std::string DatabaseError::describe() const {
    return "DatabaseError: " + message() + (m_sql.empty() ? "" : " (SQL: " + m_sql + ")");
}

// Throws FormatError unless the type matches exactly. A non-empty column prefixes the message,
// e.g. "Column age: expected an integer, found NULL".
void SqlValue::expect(SqlType wanted, const QString& column) const {
    if (type() == wanted)
        return;
    const QString problem =
        QStringLiteral("expected %1, found %2").arg(typeName(wanted), typeName(type()));
    throw FormatError(
        (column.isEmpty() ? problem : QStringLiteral("Column %1: %2").arg(column, problem))
            .toStdString());
}

qint64 SqlValue::toInteger() const {
    expect(SqlType::Integer, {});
    return std::get<qint64>(m_value);
}

// An integer widens to double, so an INTEGER value read as real succeeds; every other type except
// real throws.
double SqlValue::toReal() const {
    if (type() == SqlType::Integer)
        return double(std::get<qint64>(m_value));
    expect(SqlType::Real, {});
    return std::get<double>(m_value);
}

QString SqlValue::toText() const {
    expect(SqlType::Text, {});
    return std::get<QString>(m_value);
}

QByteArray SqlValue::toBlob() const {
    expect(SqlType::Blob, {});
    return std::get<QByteArray>(m_value);
}

// The bounds check turns a bad position into a FormatError, e.g. index 3 in a row of 3 gives "No
// column 3 in a row of 3 columns".
const SqlValue& SqlRow::value(int index) const {
    if (index < 0 || index >= m_values.size())
        throw FormatError(QStringLiteral("No column %1 in a row of %2 columns")
                              .arg(index)
                              .arg(m_values.size())
                              .toStdString());
    return m_values[index];
}

// A negative index from indexOf means no column carries that name.
const SqlValue& SqlRow::value(const QString& column) const {
    const int index = indexOf(column);
    if (index < 0)
        throw FormatError(QStringLiteral("No column named %1").arg(column).toStdString());
    return m_values[index];
}

// The lookup goes through value(column) for the name check, and expect gets the column name so the
// error says which column failed.
qint64 SqlRow::integer(const QString& column) const {
    const SqlValue& v = value(column);
    v.expect(SqlType::Integer, column);
    return std::get<qint64>(v.m_value);
}

double SqlRow::real(const QString& column) const {
    const SqlValue& v = value(column);
    if (v.type() == SqlType::Integer)
        return double(std::get<qint64>(v.m_value));
    v.expect(SqlType::Real, column);
    return std::get<double>(v.m_value);
}

QString SqlRow::text(const QString& column) const {
    const SqlValue& v = value(column);
    v.expect(SqlType::Text, column);
    return std::get<QString>(v.m_value);
}

QByteArray SqlRow::blob(const QString& column) const {
    const SqlValue& v = value(column);
    v.expect(SqlType::Blob, column);
    return std::get<QByteArray>(v.m_value);
}

// NULL gives nullopt; any other type that is not an integer still throws through integer().
std::optional<qint64> SqlRow::optionalInteger(const QString& column) const {
    if (value(column).isNull())
        return std::nullopt;
    return integer(column);
}

std::optional<QString> SqlRow::optionalText(const QString& column) const {
    if (value(column).isNull())
        return std::nullopt;
    return text(column);
}

// ---- executors ----

QCoro::Task<void> SqlExecutor::execute(QString sql, SqlValues params) {
    // Rows are not collected, and the result is discarded.
    co_await runOne(std::move(sql), std::move(params), false);
}

QCoro::Task<SqlRows> SqlExecutor::query(QString sql, SqlValues params) {
    const SqlResult result = co_await runOne(std::move(sql), std::move(params), true);
    co_return result.rows;
}

QCoro::Task<qint64> SqlExecutor::insert(QString sql, SqlValues params) {
    // Returns lastInsertRowId from the single result of this statement.
    const SqlResult result = co_await runOne(std::move(sql), std::move(params), false);
    co_return result.lastInsertRowId;
}

QCoro::Task<qint64> SqlExecutor::update(QString sql, SqlValues params) {
    // Returns the changes count reported for this statement.
    const SqlResult result = co_await runOne(std::move(sql), std::move(params), false);
    co_return result.changes;
}

// The work is built before the co_await: g++ 12 rejects braced lists inside it.
QCoro::Task<SqlResult> SqlExecutor::runOne(QString sql, SqlValues params, bool collectRows) {
    // asBatch keeps its default. front() relies on run returning at least one result for the one
    // statement.
    Work work;
    work.statements.append({std::move(sql), std::move(params)});
    work.collectRows = collectRows;
    const QList<SqlResult> results = co_await run(std::move(work));
    co_return results.front();
}

// The whole batch goes as one Work; rows come back only with SqlBatchResults::Collect.
QCoro::Task<QList<SqlResult>> SqlExecutor::apply(SqlBatch batch, SqlBatchResults results) {
    Work work;
    work.statements = batch.statements();
    work.asBatch = true;
    work.collectRows = results == SqlBatchResults::Collect;
    co_return co_await run(std::move(work));
}

QCoro::Task<int> SqlExecutor::version() {
    // user_version answers with one row of one integer column, so the first value of the first row
    // is the stored schema version.
    const SqlRows rows = co_await query(QStringLiteral("PRAGMA user_version"));
    co_return int(rows.front().value(0).toInteger());
}

// Runs statements straight on the worker while its owner holds the gate: the executor of open
// callbacks and of transactions.
class SqlDatabase::Held final : public SqlExecutor {
public:
    // inTransaction is forwarded as the flag of every run this executor submits.
    Held(SqlDatabase& database, bool inTransaction)
        : m_database(database)
        , m_inTransaction(inTransaction) {}

protected:
    // Skips the gate: every owner of a Held (transaction, openFile, configureAndMigrate) already
    // holds it while its statements run.
    QCoro::Task<QList<SqlResult>> run(Work work) override {
        const QFuture<Outcome> future = submitStatements(
            m_database.m_worker.get(), m_database.m_connection.get(), std::move(work.statements),
            work.asBatch, work.collectRows, m_inTransaction);
        co_return take(co_await future);
    }

private:
    // A Held must not outlive its database; each one is a local of a coroutine that runs while the
    // database is kept alive.
    SqlDatabase& m_database;
    bool m_inTransaction;
};

// ---- the database ----

class SqlRegistry {
public:
    // A path that is not registered gives a null pointer.
    std::shared_ptr<SqlDatabase> find(const QString& path) const { return m_open.value(path); }
    void insert(const QString& path, std::shared_ptr<SqlDatabase> database) {
        m_open.insert(path, std::move(database));
    }
    // Removes the entry only if it is this very object, so an unregister from an older database
    // cannot evict a newer one registered at the same path.
    void remove(const QString& path, const SqlDatabase* database) {
        if (m_open.value(path).get() == database)
            m_open.remove(path);
    }

private:
    // Keys are the cleaned absolute paths from pathFor. The shared pointers keep each registered
    // database alive until it is removed.
    QHash<QString, std::shared_ptr<SqlDatabase>> m_open;
};

SqlDatabase::SqlDatabase(QString path, std::weak_ptr<SqlRegistry> registry)
    : m_path(std::move(path))
    , m_registry(std::move(registry))
    , m_gate(std::make_unique<SqlGate>())
    , m_connection(std::make_unique<SqlConnection>(m_path))
    , m_worker(std::make_unique<QThreadPool>()) {
    // With one thread, every job for this connection runs serially in submission order.
    m_worker->setMaxThreadCount(1);
    // An expiry of -1 keeps that thread from ever expiring, so the thread is not retired and
    // replaced while idle.
    m_worker->setExpiryTimeout(-1);
}

SqlDatabase::~SqlDatabase() = default;

QCoro::Task<QList<SqlResult>> SqlDatabase::run(Work work) {
    // self keeps the object alive across each suspension even if every outside owner drops it
    // meanwhile.
    const std::shared_ptr<SqlDatabase> self = shared_from_this();
    QFuture<Outcome> future;
    {
        // Submitting under the gate keeps the worker's order the order of the calls, and keeps
        // the statement out of a transaction that holds the gate.
        const SqlGate::Lock lock = co_await m_gate->lock();
        // Checked under the gate, so a close that took the gate first is always seen.
        if (!m_open)
            throw StateError("The database is closed: " + m_path.toStdString());
        // inTransaction is false because a transaction holds the gate for its whole length, so
        // none can be open here.
        future = submitStatements(m_worker.get(), m_connection.get(), std::move(work.statements),
                                  work.asBatch, work.collectRows, false);
    }
    // The gate is released before the result is awaited, so later callers can queue work while
    // this runs; the single thread still keeps the order.
    co_return take(co_await future);
}

QCoro::Task<void> SqlDatabase::transaction(SqlTransactionCallback body) {
    if (!body)
        throw InvalidArgumentError("A transaction needs a body");
    const std::shared_ptr<SqlDatabase> self = shared_from_this();
    // The gate stays held through the body and the commit, so run() callers wait instead of
    // landing inside this transaction.
    const SqlGate::Lock lock = co_await m_gate->lock();
    if (!m_open)
        throw StateError("The database is closed: " + m_path.toStdString());
    // BEGIN goes through an executor whose inTransaction is false; every statement after it goes
    // through one whose inTransaction is true.
    Held outside(*this, false);
    co_await outside.execute(QStringLiteral("BEGIN IMMEDIATE"));
    Held inside(*this, true);
    // The failure is stored and handled after the catch block because co_await is not allowed
    // inside a handler.
    std::exception_ptr failure;
    try {
        co_await body(inside);
        // COMMIT is inside the try, so a failing COMMIT also leads to the rollback and rethrow
        // below.
        co_await inside.execute(QStringLiteral("COMMIT"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // If the rollback job itself throws, take rethrows that exception instead of the body's
        // failure.
        take(co_await submit(m_worker.get(), m_connection.get(), [](SqlConnection& c) {
            c.rollbackIfActive();
            return QList<SqlResult>();
        }));
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SqlDatabase::close() {
    const std::shared_ptr<SqlDatabase> self = shared_from_this();
    const SqlGate::Lock lock = co_await m_gate->lock();
    // A second close returns at once.
    if (!m_open)
        co_return;
    // Cleared before the connection closes, so any later run or transaction on this object throws
    // StateError.
    m_open = false;
    take(co_await submit(m_worker.get(), m_connection.get(), [](SqlConnection& c) {
        c.close();
        return QList<SqlResult>();
    }));
    // The path leaves the registry only after the connection is closed, so a new open of the same
    // file cannot start while this connection is still open.
    unregister();
}

QCoro::Task<void> SqlDatabase::openFile(SqlOpenOptions options) {
    const std::shared_ptr<SqlDatabase> self = shared_from_this();
    // The gate is held through opening and migration, so a factory open waiting in settled() sees
    // only the final state.
    const SqlGate::Lock lock = co_await m_gate->lock();
    std::exception_ptr failure;
    try {
        take(co_await submit(m_worker.get(), m_connection.get(), [](SqlConnection& c) {
            c.open();
            return QList<SqlResult>();
        }));
        co_await configureAndMigrate(std::move(options));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Closing rolls back whatever the callbacks did; the registry forgets this object
        // before anyone waiting at the gate looks again.
        take(co_await submit(m_worker.get(), m_connection.get(), [](SqlConnection& c) {
            c.close();
            return QList<SqlResult>();
        }));
        unregister();
        std::rethrow_exception(failure);
    }
    // Set only after migration has committed; until then run() and transaction() refuse work.
    m_open = true;
}

QCoro::Task<void> SqlDatabase::configureAndMigrate(SqlOpenOptions options) {
    Held setup(*this, false);
    // onConfigure runs before any transaction is begun here.
    if (options.onConfigure)
        co_await options.onConfigure(setup);
    // Version 0 means no schema management: no transaction is begun and user_version is left
    // untouched.
    if (options.version == 0)
        co_return;
    // EXCLUSIVE: no other connection, even in another process, reads a half-migrated schema.
    co_await setup.execute(QStringLiteral("BEGIN EXCLUSIVE"));
    Held migration(*this, true);
    const int oldVersion = co_await migration.version();
    const int newVersion = options.version;
    // E.g. wanting version 3: stored 0 calls onCreate(0, 3), stored 2 calls onUpgrade, and stored
    // 4 calls onDowngrade. Without a callback, the version is still stamped.
    if (oldVersion != newVersion) {
        const SqlVersionCallback& callback = oldVersion == 0           ? options.onCreate
                                             : oldVersion < newVersion ? options.onUpgrade
                                                                       : options.onDowngrade;
        if (callback)
            co_await callback(migration, oldVersion, newVersion);
        // A PRAGMA takes no parameters; the value is our own checked integer.
        co_await migration.execute(QStringLiteral("PRAGMA user_version = %1").arg(newVersion));
    }
    // Runs even when the versions match, to end the EXCLUSIVE transaction. A throw before this
    // reaches openFile, which closes the connection.
    co_await migration.execute(QStringLiteral("COMMIT"));
}

// Taking the gate and releasing it at once waits until the current holder, such as a running open
// or close, finishes.
QCoro::Task<void> SqlDatabase::settled() {
    const std::shared_ptr<SqlDatabase> self = shared_from_this();
    const SqlGate::Lock lock = co_await m_gate->lock();
}

void SqlDatabase::unregister() {
    // The registry is held weakly; once it is gone there is nothing to remove from.
    if (const std::shared_ptr<SqlRegistry> registry = m_registry.lock())
        registry->remove(m_path, this);
}

// ---- the factory ----

SqlDatabaseFactory::SqlDatabaseFactory()
    : SqlDatabaseFactory(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                         QStringLiteral("/databases")) {}

SqlDatabaseFactory::SqlDatabaseFactory(QString databasesDirectory)
    : m_directory(QDir(databasesDirectory).absolutePath())
    , m_registry(std::make_shared<SqlRegistry>()) {}

SqlDatabaseFactory::~SqlDatabaseFactory() = default;

// cleanPath collapses "." and ".." segments, so "a/../b.db" and "b.db" share one registry key; an
// absolute name is used as it is.
QString SqlDatabaseFactory::pathFor(const QString& name) const {
    return QDir::cleanPath(QDir(m_directory).absoluteFilePath(name));
}

QCoro::Task<std::shared_ptr<SqlDatabase>> SqlDatabaseFactory::open(QString name,
                                                                   SqlOpenOptions options) {
    if (name.isEmpty())
        throw InvalidArgumentError("A database needs a file name");
    if (options.version < 0)
        throw InvalidArgumentError("A schema version cannot be negative");
    // Rejected because with version 0, configureAndMigrate returns before any of these callbacks
    // could run.
    if (options.version == 0 && (options.onCreate || options.onUpgrade || options.onDowngrade))
        throw InvalidArgumentError("Version callbacks need a schema version above 0");
    const QString path = pathFor(name);
    // Only locals from here on: the factory may be gone when this resumes.
    const std::shared_ptr<SqlRegistry> registry = m_registry;
    // After waiting, the found object may have failed or closed and been unregistered, or replaced
    // by a newer one, so the lookup repeats until an open object is found or none is left.
    while (const std::shared_ptr<SqlDatabase> existing = registry->find(path)) {
        // Its open or close may still be running; a failed open or a close unregisters it.
        co_await existing->settled();
        if (existing->isOpen())
            co_return existing;
    }
    const std::shared_ptr<SqlDatabase> database(new SqlDatabase(path, registry));
    // Registered before opening starts, so a concurrent open of the same path waits on this object
    // instead of opening a second connection.
    registry->insert(path, database);
    // If opening throws, openFile has already unregistered this object and the exception reaches
    // the caller.
    co_await database->openFile(std::move(options));
    co_return database;
}

} // namespace tarvelin
