/*
 * Tests the asynchronous SQLite layer: SqlDatabaseFactory opens files by name in its directory,
 * runs configure and version callbacks, and hands out shared SqlDatabase objects whose execute,
 * query, insert, update, apply and transaction calls return QCoro tasks. init gives every test
 * function and data row a fresh temporary directory and factory, so each test starts without a
 * file. The coroutines in the anonymous namespace serve as open callbacks and transaction bodies;
 * they log into a Log, pause on a Latch or fail on purpose, and the tests await them before
 * checking stored rows, versions and error texts.
 */
#include "platform/sql/sql.h"
#include "support/await.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <limits>
#include <map>
#include <optional>

using namespace tarvelin;
using tarvelin::test::await;

// QTest data columns need a metatype for each column type; these declarations give one to SqlValue
// and SqlType.
Q_DECLARE_METATYPE(tarvelin::SqlValue)
Q_DECLARE_METATYPE(tarvelin::SqlType)

namespace {

// The exception of type E that `action` throws, or nullopt when it completes.
template <typename E, typename F> std::optional<E> failureOf(F&& action) {
    // Only E is caught; any other exception leaves failureOf to the caller.
    try {
        action();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// The message of the Error that `action` throws, or an empty text when it completes.
template <typename F> QString failureMessage(F&& action) {
    // An Error with an empty message also gives an empty text; the tests compare only against
    // non-empty messages.
    try {
        action();
    } catch (const Error& error) {
        return QString::fromStdString(error.message());
    }
    return {};
}

// The same name is used by every test, each time in its own fresh directory.
const QString kName = QStringLiteral("test.sqlite3");

struct Log {
    QStringList entries;
};

// ---- open callbacks ----

QCoro::Task<void> configureForeignKeys(SqlExecutor& db, Log* log) {
    co_await db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    log->entries.append(QStringLiteral("configure"));
}

// `name` is taken by value so it lives in the coroutine frame across suspensions. Example: name
// "upgrade", from 1, to 2, run inside a transaction, logs "upgrade 1->2"; run outside one it would
// log "upgrade 1->2 outside a transaction" and miss the expected log.
QCoro::Task<void> recordMigration(SqlExecutor& db, int from, int to, Log* log, QString name) {
    // BEGIN fails inside a transaction: the callback must already be in one.
    bool inTransaction = false;
    try {
        co_await db.execute(QStringLiteral("BEGIN"));
    } catch (const DatabaseError&) {
        inTransaction = true;
    }
    // IF NOT EXISTS lets any of the callbacks create the table on whatever file it runs against.
    co_await db.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS migrated (step TEXT)"));
    const SqlValues step{name};
    co_await db.execute(QStringLiteral("INSERT INTO migrated VALUES (?)"), step);
    log->entries.append(
        QStringLiteral("%1 %2->%3%4")
            .arg(name)
            .arg(from)
            .arg(to)
            .arg(inTransaction ? QString() : QStringLiteral(" outside a transaction")));
}

// Every callback keeps the Log pointer, so the Log must outlive the open.
SqlOpenOptions loggingOptions(int version, Log* log) {
    SqlOpenOptions options;
    options.version = version;
    options.onConfigure = [log](SqlExecutor& db) { return configureForeignKeys(db, log); };
    options.onCreate = [log](SqlExecutor& db, int from, int to) {
        return recordMigration(db, from, to, log, QStringLiteral("create"));
    };
    options.onUpgrade = [log](SqlExecutor& db, int from, int to) {
        return recordMigration(db, from, to, log, QStringLiteral("upgrade"));
    };
    options.onDowngrade = [log](SqlExecutor& db, int from, int to) {
        return recordMigration(db, from, to, log, QStringLiteral("downgrade"));
    };
    return options;
}

// Leaves a table `partial` with one row before failing, so a test can check that the failed open
// rolled it back. In "statement" mode the insert into a missing table throws a DatabaseError first
// and the FormatError is never reached.
QCoro::Task<void> writeThenFail(SqlExecutor& db, QString failure) {
    co_await db.execute(QStringLiteral("CREATE TABLE partial (x)"));
    co_await db.execute(QStringLiteral("INSERT INTO partial VALUES (1)"));
    if (failure == QLatin1String("statement"))
        co_await db.execute(QStringLiteral("INSERT INTO missing VALUES (1)"));
    throw FormatError("broken migration");
}

// The co_return makes this a coroutine, so the exception is stored in the returned task and
// surfaces when the task is awaited rather than escaping from the callback call itself.
QCoro::Task<void> failAtOnce() {
    throw FormatError("broken configure");
    co_return;
}

// Column a already exists in p, so its ALTER fails with a DatabaseError that is swallowed; b is
// then added with default 5, showing that a failed statement inside an upgrade does not spoil the
// rest.
QCoro::Task<void> addColumnsIgnoringErrors(SqlExecutor& db) {
    for (const char* definition : {"a INTEGER", "b INTEGER NOT NULL DEFAULT 5"}) {
        try {
            co_await db.execute(QStringLiteral("ALTER TABLE p ADD COLUMN ") +
                                QLatin1String(definition));
        } catch (const DatabaseError&) {
            // The column exists already.
        }
    }
}

// ---- transactions and batches ----

const QString kCreateChecked = QStringLiteral(
    "CREATE TABLE g (id TEXT PRIMARY KEY, result TEXT NOT NULL CHECK (result IN ('win', 'loss', "
    "'draw')))");
const QString kInsertChecked = QStringLiteral("INSERT INTO g VALUES (?, ?)");

// The first row passes the CHECK and the second, "lost", fails it, so the batch breaks on its
// second statement after the first has run.
SqlBatch validThenInvalid(const QString& validId) {
    SqlBatch batch;
    batch.add(kInsertChecked, {validId, "win"});
    batch.add(kInsertChecked, {"bad", "lost"});
    return batch;
}

// `mode` picks how the failure meets the transaction: a failing insert, a failing batch left to
// propagate, or, for any other mode ("caught" in the tests), a failing batch caught so the body
// goes on to insert c. The caught case expects a, c and earlier: the batch's insert of b is undone
// while the transaction keeps a.
QCoro::Task<void> failInTransaction(SqlExecutor& db, QString mode) {
    const SqlValues a{"a", "win"};
    co_await db.execute(kInsertChecked, a);
    if (mode == QLatin1String("transaction")) {
        const SqlValues bad{"bad", "lost"};
        co_await db.execute(kInsertChecked, bad);
    } else if (mode == QLatin1String("batch inside a transaction")) {
        co_await db.apply(validThenInvalid(QStringLiteral("b")));
    } else {
        bool failed = false;
        try {
            co_await db.apply(validThenInvalid(QStringLiteral("b")));
        } catch (const DatabaseError&) {
            failed = true;
        }
        // If the batch succeeds, the StateError escapes failureOf<DatabaseError> and fails the
        // test.
        if (!failed)
            throw StateError("the batch should have failed");
        const SqlValues c{"c", "draw"};
        co_await db.execute(kInsertChecked, c);
    }
}

const QString kCreateParent = QStringLiteral("CREATE TABLE parent (id INTEGER PRIMARY KEY)");
// DEFERRABLE INITIALLY DEFERRED moves this foreign key check to COMMIT.
const QString kCreateChild = QStringLiteral(
    "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)");
// No parent row 7 exists until failedCommitRollsBack inserts one.
const QString kInsertOrphan = QStringLiteral("INSERT INTO child VALUES (7)");

QCoro::Task<void> insertOrphan(SqlExecutor& db) {
    co_await db.execute(kInsertOrphan);
}

// The body ends the transaction itself with ROLLBACK and then tries another insert, which the test
// expects to fail rather than run outside any transaction.
QCoro::Task<void> rollBackThenInsert(SqlExecutor& db) {
    co_await db.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
    co_await db.execute(QStringLiteral("ROLLBACK"));
    co_await db.execute(QStringLiteral("INSERT INTO t VALUES (2)"));
}

// `reached` is set before reachedSignal is emitted, so a waiter that comes late checks the flag
// instead of waiting for a signal already gone. `fail` makes the paused body throw after its
// second insert, rolling the transaction back.
struct Latch : QObject {
    Q_OBJECT
public:
    bool reached = false;
    bool fail = false;
Q_SIGNALS:
    void reachedSignal();
    void opened();
};

// Inserts 1, announces it, then waits for `opened` while the transaction stays open; the test
// issues other statements during that wait.
QCoro::Task<void> pausedBody(SqlExecutor& db, Latch* latch) {
    co_await db.execute(QStringLiteral("INSERT INTO t VALUES (1)"));
    latch->reached = true;
    Q_EMIT latch->reachedSignal();
    co_await qCoro(latch, &Latch::opened);
    co_await db.execute(QStringLiteral("INSERT INTO t VALUES (2)"));
    if (latch->fail)
        throw StateError("abandoned");
}

// Returns at once when the body has already passed the latch, so a signal emitted before this call
// is not waited for in vain.
QCoro::Task<void> untilReached(Latch* latch) {
    if (!latch->reached)
        co_await qCoro(latch, &Latch::reachedSignal);
}

// Half-open range: insertRange(tx, 50, 100) inserts 50 through 99.
QCoro::Task<void> insertRange(SqlExecutor& db, int from, int to) {
    for (int i = from; i < to; ++i)
        co_await db.execute(QStringLiteral("INSERT INTO t VALUES (?)"), SqlValues() << i);
}

// ---- helpers ----

QList<qint64> integers(const SqlRows& rows) {
    // Reads column 0 of each row as an integer, keeping row order.
    QList<qint64> values;
    for (const SqlRow& row : rows)
        values.append(row.value(0).toInteger());
    return values;
}

QStringList texts(const SqlRows& rows) {
    QStringList values;
    for (const SqlRow& row : rows)
        values.append(row.value(0).toText());
    return values;
}

qint64 scalar(const std::shared_ptr<SqlDatabase>& db, const QString& sql) {
    return await(db->query(sql)).front().value(0).toInteger();
}

// `ticksBeforeResult` is the timer tick count at the moment the query result resumed the
// coroutine.
struct TimedSum {
    qint64 sum = 0;
    int ticksBeforeResult = 0;
};

// The recursive CTE makes SQLite count to n and sum, enough work to take many milliseconds.
// `ticks` is read right after the await, capturing how many ticks the event loop served meanwhile;
// db and ticks must outlive the task.
QCoro::Task<TimedSum> sumCountingTicks(SqlDatabase* db, qint64 n, const int* ticks) {
    const SqlValues limit{n};
    const SqlRows rows = co_await db->query(
        QStringLiteral(
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < ?) "
            "SELECT sum(x) FROM c"),
        limit);
    co_return TimedSum{rows.front().value(0).toInteger(), *ticks};
}

} // namespace

class TestSql : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();

    void openRunsTheCallbackOfTheStoredVersion_data();
    void openRunsTheCallbackOfTheStoredVersion();
    void failingOpenLeavesTheFileAsItWas_data();
    void failingOpenLeavesTheFileAsItWas();
    void upgradeMayIgnoreAFailingStatement();
    void fileThatIsNotADatabaseIsNeverTouched_data();
    void fileThatIsNotADatabaseIsNeverTouched();

    void valuesRoundTripAsBoundParameters_data();
    void valuesRoundTripAsBoundParameters();
    void rowsKeepColumnOrderAndNames();
    void rowReadersRejectOtherTypes_data();
    void rowReadersRejectOtherTypes();
    void statementTextIsChecked_data();
    void statementTextIsChecked();
    void sqliteFailuresCarryCodeAndMessage_data();
    void sqliteFailuresCarryCodeAndMessage();
    void insertAndUpdateReportRowidAndChanges();

    void failingStatementKeepsTheEarlierRows_data();
    void failingStatementKeepsTheEarlierRows();
    void failedCommitRollsBack_data();
    void failedCommitRollsBack();
    void transactionEndedByItsBodyRunsNothingMore();
    void batchRunsInOrderAndCollectsResults();
    void outsideStatementsWaitForTheTransaction_data();
    void outsideStatementsWaitForTheTransaction();
    void statementsRunInTheOrderIssued();
    void longQueryLeavesTheEventLoopRunning();

    void openingAnOpenFileGivesTheSameDatabase();
    void closedDatabaseRefusesStatements();
    void factoriesKeepTheirOwnDirectories();
    void defaultFactoryUsesTheAppDataFolder();

private:
    // Replaced in init, so every test function and data row gets an empty directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SqlDatabaseFactory> m_factory;

    // Opens kName in the current directory; opens of the same file share one database
    // (openingAnOpenFileGivesTheSameDatabase).
    std::shared_ptr<SqlDatabase> open(SqlOpenOptions options = {}) {
        return await(m_factory->open(kName, std::move(options)));
    }
    // Leaves the file at `version` (0 leaves it missing) and closed.
    void prepareVersion(int version) {
        if (version == 0)
            return;
        // Only the version is set, so no callback runs; after close the file keeps that version,
        // as the "older" and "current" rows rely on.
        SqlOpenOptions options;
        options.version = version;
        await(open(options)->close());
    }
    // Table g with one valid row, earlier, which the failure tests expect to survive.
    std::shared_ptr<SqlDatabase> openWithCheckedTable() {
        auto db = open();
        await(db->execute(kCreateChecked));
        await(db->execute(kInsertChecked, {"earlier", "win"}));
        return db;
    }
};

// Runs before every test function and every data row; replacing the directory keeps one test's
// file from reaching the next.
void TestSql::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_factory = std::make_unique<SqlDatabaseFactory>(m_dir->path());
}

// Each row gives the version left in the file, the version requested and the expected log:
// configure always runs first, then at most one of create, upgrade or downgrade with stored and
// requested versions; a file already at the requested version gets no version callback.
void TestSql::openRunsTheCallbackOfTheStoredVersion_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("requested");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("new file") << 0 << 2 << QStringList{"configure", "create 0->2"};
    QTest::newRow("older") << 1 << 2 << QStringList{"configure", "upgrade 1->2"};
    QTest::newRow("newer") << 3 << 2 << QStringList{"configure", "downgrade 3->2"};
    QTest::newRow("current") << 2 << 2 << QStringList{"configure"};
}

void TestSql::openRunsTheCallbackOfTheStoredVersion() {
    QFETCH(int, stored);
    QFETCH(int, requested);
    QFETCH(QStringList, log);
    prepareVersion(stored);

    Log seen;
    auto db = open(loggingOptions(requested, &seen));
    QCOMPARE(seen.entries, log);
    QCOMPARE(await(db->version()), requested);
    QCOMPARE(scalar(db, QStringLiteral("PRAGMA foreign_keys")), qint64(1));

    // The version is in the file, not only in the connection.
    await(db->close());
    // Opening again with default options runs no callback and still reads the requested version.
    QCOMPARE(await(open()->version()), requested);
}

// Each row names the callback that fails and how: "throw" raises a FormatError after writing,
// "statement" fails inside SQLite first. `message` is the text the open must fail with; the
// configure row fails through failAtOnce before writing anything.
void TestSql::failingOpenLeavesTheFileAsItWas_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("requested");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("create throws") << 0 << 1 << "create"
                                   << "throw"
                                   << "broken migration";
    QTest::newRow("upgrade statement fails") << 1 << 2 << "upgrade"
                                             << "statement"
                                             << "SQLITE_ERROR: no such table: missing";
    QTest::newRow("downgrade throws") << 3 << 2 << "downgrade"
                                      << "throw"
                                      << "broken migration";
    QTest::newRow("configure throws") << 1 << 2 << "configure"
                                      << "throw"
                                      << "broken configure";
}

// After the failed open the file must still hold its stored version and no table `partial`, so the
// callback's writes and the version change were rolled back together. For stored 0 the reopened
// file reads version 0.
void TestSql::failingOpenLeavesTheFileAsItWas() {
    QFETCH(int, stored);
    QFETCH(int, requested);
    QFETCH(QString, failing);
    QFETCH(QString, failure);
    QFETCH(QString, message);
    prepareVersion(stored);

    SqlOpenOptions options;
    options.version = requested;
    // Captures `failure` by value, since the callback is kept in options after this statement.
    const SqlVersionCallback broken = [failure](SqlExecutor& db, int, int) {
        return writeThenFail(db, failure);
    };
    if (failing == QLatin1String("configure"))
        options.onConfigure = [](SqlExecutor&) { return failAtOnce(); };
    else if (failing == QLatin1String("create"))
        options.onCreate = broken;
    else if (failing == QLatin1String("upgrade"))
        options.onUpgrade = broken;
    else
        options.onDowngrade = broken;

    // The callback's exception comes out of open, and failureMessage turns it into its message
    // text.
    QCOMPARE(failureMessage([&] { open(options); }), message);

    auto db = open();
    QCOMPARE(await(db->version()), stored);
    QCOMPARE(
        scalar(db, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'partial'")),
        qint64(0));
}

void TestSql::upgradeMayIgnoreAFailingStatement() {
    {
        auto db = open();
        await(db->execute(QStringLiteral("CREATE TABLE p (a INTEGER)")));
        await(db->execute(QStringLiteral("PRAGMA user_version = 1")));
        await(db->close());
    }
    SqlOpenOptions options;
    options.version = 2;
    options.onUpgrade = [](SqlExecutor& db, int, int) { return addColumnsIgnoringErrors(db); };
    auto db = open(options);
    QCOMPARE(await(db->version()), 2);
    await(db->execute(QStringLiteral("INSERT INTO p (a) VALUES (1)")));
    const SqlRows rows = await(db->query(QStringLiteral("SELECT * FROM p")));
    // Column b exists, so the swallowed failure on a did not stop the upgrade; the row inserted
    // without b takes its default 5.
    QCOMPARE(rows.front().columnNames(), (QStringList{"a", "b"}));
    QCOMPARE(rows.front().integer(QStringLiteral("b")), qint64(5));
}

// Two files that are not databases: 4800 bytes of repeated text, and a 4096-byte file made of the
// 16-byte magic followed by 4080 bytes of 0xff.
void TestSql::fileThatIsNotADatabaseIsNeverTouched_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << QByteArray("This is not a database.\n").repeated(200);
    QByteArray badHeader("SQLite format 3", 16); // the magic with its final NUL
    badHeader.append(QByteArray(4080, '\xff'));
    QTest::newRow("magic with a broken header") << badHeader;
}

// Opening is tried twice so the second attempt meets the file after a failed open. Both must fail
// with SQLITE_NOTADB (result code 26), run no callback, leave the bytes exactly as written and
// leave no other file in the directory.
void TestSql::fileThatIsNotADatabaseIsNeverTouched() {
    QFETCH(QByteArray, content);
    const QString path = m_factory->pathFor(kName);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    Log seen;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto error = failureOf<DatabaseError>([&] { open(loggingOptions(1, &seen)); });
        QVERIFY(error);
        QCOMPARE(error->resultCode(), 26);
        QCOMPARE(QString::fromStdString(error->message()),
                 QStringLiteral("SQLITE_NOTADB: file is not a database"));
    }
    QCOMPARE(seen.entries, QStringList());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QCOMPARE(QDir(m_factory->databasesDirectory()).entryList(QDir::Files), QStringList{kName});
}

// Each row holds a value, the SqlType it must come back as and SQLite's typeof name. A bool is
// stored as an integer, 2.0 stays a real, an empty QString is text rather than NULL, and strings
// holding SQL, quotes or placeholder characters stay plain text.
void TestSql::valuesRoundTripAsBoundParameters_data() {
    QTest::addColumn<SqlValue>("value");
    QTest::addColumn<SqlType>("type");
    QTest::addColumn<QString>("sqlType");
    QTest::newRow("null") << SqlValue() << SqlType::Null << "null";
    QTest::newRow("zero") << SqlValue(0) << SqlType::Integer << "integer";
    QTest::newRow("largest integer")
        << SqlValue(std::numeric_limits<qint64>::max()) << SqlType::Integer << "integer";
    QTest::newRow("smallest integer")
        << SqlValue(std::numeric_limits<qint64>::min()) << SqlType::Integer << "integer";
    QTest::newRow("bool") << SqlValue(true) << SqlType::Integer << "integer";
    QTest::newRow("real") << SqlValue(-0.125) << SqlType::Real << "real";
    QTest::newRow("whole real") << SqlValue(2.0) << SqlType::Real << "real";
    QTest::newRow("empty text") << SqlValue(QString()) << SqlType::Text << "text";
    QTest::newRow("statement in text")
        << SqlValue("'); DROP TABLE t; --") << SqlType::Text << "text";
    QTest::newRow("quotes and placeholders")
        << SqlValue(R"(O'Brien "x" \ %_ ? :name $1 ;)") << SqlType::Text << "text";
    QTest::newRow("non-ASCII") << SqlValue("Ферзь ♛ 😀") << SqlType::Text << "text";
    QTest::newRow("control characters")
        << SqlValue("\x01\x02\t\r\n\x1b[0m\x7f") << SqlType::Text << "text";
    QTest::newRow("binary-looking blob")
        << SqlValue(QByteArray("\x01\xff\xfe'\");--\x80\x7f")) << SqlType::Blob << "blob";
    QTest::newRow("empty blob") << SqlValue(QByteArray("")) << SqlType::Blob << "blob";
}

void TestSql::valuesRoundTripAsBoundParameters() {
    QFETCH(SqlValue, value);
    QFETCH(SqlType, type);
    QFETCH(QString, sqlType);
    auto db = open();
    await(db->execute(QStringLiteral("CREATE TABLE t (v)")));
    await(db->execute(QStringLiteral("INSERT INTO t (v) VALUES (?)"), {value}));

    // `v IS ?` compares the stored value with the same value bound again; IS treats two NULLs as
    // equal, so the null row also gives 1.
    const SqlRows rows = await(
        db->query(QStringLiteral("SELECT v, typeof(v) AS kind, v IS ? AS same FROM t"), {value}));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.front().value(0).type(), type);
    QCOMPARE(rows.front().value(0), value);
    QCOMPARE(rows.front().text(QStringLiteral("kind")), sqlType);
    QCOMPARE(rows.front().integer(QStringLiteral("same")), qint64(1));
    // Only table t exists, so no bound text was run as a statement.
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM sqlite_master")), qint64(1));
}

// Duplicate column names are kept: indexOf returns the first match (1 for a) and the later one is
// read by index 5; an unknown name gives -1. real accepts an integer column (3 gives 3.0), while
// the next test shows integer refusing a real.
void TestSql::rowsKeepColumnOrderAndNames() {
    auto db = open();
    const SqlRows rows = await(
        db->query(QStringLiteral("SELECT 3 AS c, 'x' AS a, NULL AS b, 2.5 AS d, x'01ff' AS e, "
                                 "7 AS a")));
    QCOMPARE(rows.size(), 1);
    const SqlRow& row = rows.front();
    QCOMPARE(row.columnNames(), (QStringList{"c", "a", "b", "d", "e", "a"}));
    QCOMPARE(row.columnCount(), 6);
    QCOMPARE(row.indexOf(QStringLiteral("a")), 1);
    QCOMPARE(row.indexOf(QStringLiteral("z")), -1);
    QCOMPARE(row.value(5).toInteger(), qint64(7));
    QCOMPARE(row.integer(QStringLiteral("c")), qint64(3));
    QCOMPARE(row.text(QStringLiteral("a")), QStringLiteral("x"));
    QVERIFY(row.value(QStringLiteral("b")).isNull());
    QVERIFY(!row.optionalInteger(QStringLiteral("b")));
    QCOMPARE(row.optionalInteger(QStringLiteral("c")).value_or(0), qint64(3));
    QVERIFY(!row.optionalText(QStringLiteral("b")));
    QCOMPARE(row.optionalText(QStringLiteral("a")).value_or(QString()), QStringLiteral("x"));
    QCOMPARE(row.real(QStringLiteral("d")), 2.5);
    QCOMPARE(row.real(QStringLiteral("c")), 3.0);
    QCOMPARE(row.blob(QStringLiteral("e")), QByteArray("\x01\xff"));

    // A query that matches nothing gives an empty list, not an error.
    const SqlRows none = await(db->query(QStringLiteral("SELECT 1 WHERE 0")));
    QVERIFY(none.isEmpty());
}

// Each row names the reader, the column and the FormatError message. Optional readers give nullopt
// only for NULL and still throw on another type; an unknown column throws "No column named" with
// its name.
void TestSql::rowReadersRejectOtherTypes_data() {
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("message");
    QTest::newRow("integer of text") << "integer"
                                     << "a"
                                     << "Column a: expected an integer, found text";
    QTest::newRow("integer of NULL") << "integer"
                                     << "b"
                                     << "Column b: expected an integer, found NULL";
    QTest::newRow("integer of real") << "integer"
                                     << "d"
                                     << "Column d: expected an integer, found a real";
    QTest::newRow("text of integer") << "text"
                                     << "c"
                                     << "Column c: expected text, found an integer";
    QTest::newRow("text of blob") << "text"
                                  << "e"
                                  << "Column e: expected text, found a blob";
    QTest::newRow("real of text") << "real"
                                  << "a"
                                  << "Column a: expected a real, found text";
    QTest::newRow("blob of text") << "blob"
                                  << "a"
                                  << "Column a: expected a blob, found text";
    QTest::newRow("optional integer of text") << "optionalInteger"
                                              << "a"
                                              << "Column a: expected an integer, found text";
    QTest::newRow("optional text of integer") << "optionalText"
                                              << "c"
                                              << "Column c: expected text, found an integer";
    QTest::newRow("missing column") << "integer"
                                    << "zz"
                                    << "No column named zz";
}

// Each column has one type: c integer, a text, b NULL, d real, e blob.
void TestSql::rowReadersRejectOtherTypes() {
    QFETCH(QString, reader);
    QFETCH(QString, column);
    QFETCH(QString, message);
    auto db = open();
    const SqlRow row =
        await(db->query(QStringLiteral("SELECT 3 AS c, 'x' AS a, NULL AS b, 2.5 AS d, x'01' AS e")))
            .front();
    // readers.at throws std::out_of_range for a name not in the map; every data row uses one that
    // is.
    const std::map<QString, std::function<void()>> readers = {
        {"integer", [&] { row.integer(column); }},
        {"text", [&] { row.text(column); }},
        {"real", [&] { row.real(column); }},
        {"blob", [&] { row.blob(column); }},
        {"optionalInteger", [&] { row.optionalInteger(column); }},
        {"optionalText", [&] { row.optionalText(column); }},
    };
    const auto error = failureOf<FormatError>(readers.at(reader));
    QVERIFY(error);
    QCOMPARE(QString::fromStdString(error->message()), message);
}

// Text must hold exactly one statement with as many values as placeholders; a trailing semicolon
// and comment are allowed, blank text or a comment alone is not.
void TestSql::statementTextIsChecked_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<SqlValues>("params");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("matching parameters") << "SELECT ?, ?" << SqlValues{1, 2} << true;
    QTest::newRow("trailing semicolon and comment") << "SELECT 1; -- note" << SqlValues{} << true;
    QTest::newRow("too few parameters") << "SELECT ?, ?" << SqlValues{1} << false;
    QTest::newRow("too many parameters") << "SELECT ?" << SqlValues{1, 2} << false;
    QTest::newRow("two statements") << "SELECT 1; SELECT 2" << SqlValues{} << false;
    QTest::newRow("blank") << "  " << SqlValues{} << false;
    QTest::newRow("only a comment") << "-- nothing" << SqlValues{} << false;
}

// Refused text raises InvalidArgumentError; either way the database still answers the next query.
void TestSql::statementTextIsChecked() {
    QFETCH(QString, sql);
    QFETCH(SqlValues, params);
    QFETCH(bool, accepted);
    auto db = open();
    const auto error = failureOf<InvalidArgumentError>([&] { await(db->query(sql, params)); });
    QCOMPARE(!error, accepted);
    QCOMPARE(scalar(db, QStringLiteral("SELECT 5")), qint64(5));
}

// Codes 19 and 1 go with the SQLITE_CONSTRAINT and SQLITE_ERROR prefixes of the messages. nullptr
// in SqlValues binds NULL and hits NOT NULL; "earlier" already exists from openWithCheckedTable
// and hits the primary key.
void TestSql::sqliteFailuresCarryCodeAndMessage_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<SqlValues>("params");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("check") << kInsertChecked << SqlValues{"a", "lost"} << 19
                           << "SQLITE_CONSTRAINT: CHECK constraint failed: result IN ('win', "
                              "'loss', 'draw')";
    QTest::newRow("not null") << kInsertChecked << SqlValues{"a", nullptr} << 19
                              << "SQLITE_CONSTRAINT: NOT NULL constraint failed: g.result";
    QTest::newRow("primary key") << kInsertChecked << SqlValues{"earlier", "win"} << 19
                                 << "SQLITE_CONSTRAINT: UNIQUE constraint failed: g.id";
    QTest::newRow("syntax") << "INSERT INTO g VALUS (?, ?)" << SqlValues{"a", "win"} << 1
                            << R"(SQLITE_ERROR: near "VALUS": syntax error)";
    QTest::newRow("no table") << "SELECT * FROM missing" << SqlValues{} << 1
                              << "SQLITE_ERROR: no such table: missing";
}

// The error keeps the statement text as given; afterwards g holds only earlier, so nothing of the
// failed statement remained.
void TestSql::sqliteFailuresCarryCodeAndMessage() {
    QFETCH(QString, sql);
    QFETCH(SqlValues, params);
    QFETCH(int, code);
    QFETCH(QString, message);
    auto db = openWithCheckedTable();
    const auto error = failureOf<DatabaseError>([&] { await(db->execute(sql, params)); });
    QVERIFY(error);
    QCOMPARE(error->resultCode(), code);
    QCOMPARE(QString::fromStdString(error->message()), message);
    QCOMPARE(QString::fromStdString(error->sql()), sql);
    QCOMPARE(texts(await(db->query(QStringLiteral("SELECT id FROM g")))), QStringList{"earlier"});
}

// insert returns the new rowid, or 0 when INSERT OR IGNORE adds nothing (not 2, the last rowid
// inserted). update returns the rows changed by that one statement.
void TestSql::insertAndUpdateReportRowidAndChanges() {
    auto db = open();
    await(db->execute(QStringLiteral("CREATE TABLE t (k TEXT UNIQUE, n INTEGER)")));
    QCOMPARE(await(db->insert(QStringLiteral("INSERT INTO t VALUES (?, ?)"), {"a", 1})), qint64(1));
    QCOMPARE(await(db->insert(QStringLiteral("INSERT INTO t VALUES (?, ?)"), {"b", 2})), qint64(2));
    QCOMPARE(await(db->insert(QStringLiteral("INSERT OR IGNORE INTO t VALUES (?, ?)"), {"a", 3})),
             qint64(0));
    QCOMPARE(await(db->update(QStringLiteral("UPDATE t SET n = n * 10"))), qint64(2));
    // A query changes nothing, whatever ran before it.
    QCOMPARE(await(db->update(QStringLiteral("SELECT * FROM t"))), qint64(0));
    QCOMPARE(await(db->update(QStringLiteral("DELETE FROM t WHERE k = ?"), {"zz"})), qint64(0));
    QCOMPARE(await(db->update(QStringLiteral("DELETE FROM t"))), qint64(2));
}

// In "batch" the batch runs outside a transaction and its valid row a is undone with the failing
// one; in the other failing modes the whole transaction rolls back, so only earlier is left.
void TestSql::failingStatementKeepsTheEarlierRows_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("transaction") << "transaction" << QStringList{"earlier"};
    QTest::newRow("batch") << "batch" << QStringList{"earlier"};
    QTest::newRow("batch inside a transaction")
        << "batch inside a transaction" << QStringList{"earlier"};
    // The caller goes on after the failed batch: only the batch is undone.
    QTest::newRow("batch failure caught in a transaction")
        << "caught" << QStringList{"a", "c", "earlier"};
}

// Every mode but "caught" must fail with a constraint error, code 19.
void TestSql::failingStatementKeepsTheEarlierRows() {
    QFETCH(QString, mode);
    QFETCH(QStringList, rows);
    auto db = openWithCheckedTable();
    std::optional<DatabaseError> error;
    if (mode == QLatin1String("batch")) {
        error = failureOf<DatabaseError>(
            [&] { await(db->apply(validThenInvalid(QStringLiteral("a")))); });
    } else {
        error = failureOf<DatabaseError>([&] {
            await(db->transaction([mode](SqlExecutor& tx) { return failInTransaction(tx, mode); }));
        });
    }
    QCOMPARE(error.has_value(), mode != QLatin1String("caught"));
    if (error)
        QCOMPARE(error->resultCode(), 19);
    QCOMPARE(texts(await(db->query(QStringLiteral("SELECT id FROM g ORDER BY id")))), rows);
}

void TestSql::failedCommitRollsBack_data() {
    QTest::addColumn<bool>("batch");
    QTest::newRow("transaction") << false;
    QTest::newRow("batch") << true;
}

// configure turns foreign keys on, without which the deferred check would never fail the COMMIT.
void TestSql::failedCommitRollsBack() {
    QFETCH(bool, batch);
    SqlOpenOptions options;
    options.onConfigure = [](SqlExecutor& db) {
        return db.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    };
    auto db = open(options);
    await(db->execute(kCreateParent));
    await(db->execute(kCreateChild));
    // A deferred foreign key is checked only at COMMIT, which then fails.
    const auto error = failureOf<DatabaseError>([&] {
        if (batch) {
            SqlBatch orphan;
            orphan.add(kInsertOrphan);
            await(db->apply(orphan));
        } else {
            await(db->transaction([](SqlExecutor& tx) { return insertOrphan(tx); }));
        }
    });
    QVERIFY(error);
    QCOMPARE(QString::fromStdString(error->message()),
             QStringLiteral("SQLITE_CONSTRAINT: FOREIGN KEY constraint failed"));
    // The failed COMMIT left child empty.
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM child")), qint64(0));
    await(db->execute(QStringLiteral("INSERT INTO parent VALUES (7)")));
    // Once parent 7 exists the same body commits, so the failed commit left no transaction open on
    // the connection.
    await(db->transaction([](SqlExecutor& tx) { return insertOrphan(tx); }));
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM child")), qint64(1));
}

// The body's own ROLLBACK ends the transaction, and its next statement fails with SQLITE_ABORT.
void TestSql::transactionEndedByItsBodyRunsNothingMore() {
    auto db = open();
    await(db->execute(QStringLiteral("CREATE TABLE t (x INTEGER)")));
    const auto error = failureOf<DatabaseError>(
        [&] { await(db->transaction([](SqlExecutor& tx) { return rollBackThenInsert(tx); })); });
    QVERIFY(error);
    QCOMPARE(QString::fromStdString(error->message()),
             QStringLiteral("SQLITE_ABORT: the transaction has already ended"));
    // The second insert did not slip through on its own outside the transaction.
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM t")), qint64(0));
}

// apply returns one SqlResult per statement in order: rowids for the inserts, changes for the
// update, rows for the query. Trace: the first run leaves n at 10 and 20; the second, with
// Discard, returns nothing but still runs all four, inserting 1 and 2 and multiplying every n by
// 10, giving 100, 200, 10, 20.
void TestSql::batchRunsInOrderAndCollectsResults() {
    auto db = open();
    await(db->execute(QStringLiteral("CREATE TABLE t (k TEXT, n INTEGER)")));
    SqlBatch batch;
    batch.add(QStringLiteral("INSERT INTO t VALUES (?, ?)"), {"a", 1});
    batch.add(QStringLiteral("INSERT INTO t VALUES (?, ?)"), {"b", 2});
    batch.add(QStringLiteral("UPDATE t SET n = n * 10"));
    batch.add(QStringLiteral("SELECT k, n FROM t ORDER BY rowid"));
    const QList<SqlResult> results = await(db->apply(batch));
    QCOMPARE(results.size(), 4);
    QCOMPARE(results[0].lastInsertRowId, qint64(1));
    QCOMPARE(results[1].lastInsertRowId, qint64(2));
    QCOMPARE(results[2].changes, qint64(2));
    QCOMPARE(results[3].rows.size(), 2);
    QCOMPARE(results[3].rows[1].text(QStringLiteral("k")), QStringLiteral("b"));
    QCOMPARE(results[3].rows[1].integer(QStringLiteral("n")), qint64(20));

    QVERIFY(await(db->apply(batch, SqlBatchResults::Discard)).isEmpty());
    QCOMPARE(integers(await(db->query(QStringLiteral("SELECT n FROM t ORDER BY rowid")))),
             (QList<qint64>{100, 200, 10, 20}));
}

// Committed, the outside query sees 1, 2 and the outside 100; rolled back, only 100.
void TestSql::outsideStatementsWaitForTheTransaction_data() {
    QTest::addColumn<bool>("fail");
    QTest::addColumn<QList<qint64>>("rows");
    QTest::newRow("committed") << false << QList<qint64>{1, 2, 100};
    QTest::newRow("rolled back") << true << QList<qint64>{100};
}

// The transaction body runs without being awaited and stops at the latch; untilReached spins the
// event loop until it has inserted 1.
void TestSql::outsideStatementsWaitForTheTransaction() {
    QFETCH(bool, fail);
    QFETCH(QList<qint64>, rows);
    auto db = open();
    await(db->execute(QStringLiteral("CREATE TABLE t (x INTEGER)")));

    Latch latch;
    latch.fail = fail;
    QCoro::Task<void> transaction =
        db->transaction([&latch](SqlExecutor& tx) { return pausedBody(tx, &latch); });
    await(untilReached(&latch));
    // Issued while the transaction is open; a worker that ran them now would put the insert
    // into the transaction and let the query see its half-done state.
    QCoro::Task<void> outsideInsert = db->execute(QStringLiteral("INSERT INTO t VALUES (100)"));
    QCoro::Task<SqlRows> outsideQuery = db->query(QStringLiteral("SELECT x FROM t ORDER BY x"));
    // Resumes the body, which inserts 2 and then commits, or throws a StateError and rolls back
    // when fail is set.
    Q_EMIT latch.opened();

    // Awaited first: the outside statements were issued later and finish only after the
    // transaction has ended.
    const auto error = failureOf<StateError>([&] { await(std::move(transaction)); });
    QCOMPARE(error.has_value(), fail);
    await(std::move(outsideInsert));
    QCOMPARE(integers(await(std::move(outsideQuery))), rows);
}

// Fifty single inserts, one transaction inserting 50 to 99 and fifty more inserts are all issued
// before any is awaited. The query issued last is awaited first and still sees all 150 rows in
// issue order, with the transaction's rows kept in its place.
void TestSql::statementsRunInTheOrderIssued() {
    auto db = open();
    await(db->execute(QStringLiteral("CREATE TABLE t (x INTEGER)")));
    std::vector<QCoro::Task<void>> pending;
    for (int i = 0; i < 50; ++i)
        pending.push_back(db->execute(QStringLiteral("INSERT INTO t VALUES (?)"), {i}));
    pending.push_back(db->transaction([](SqlExecutor& tx) { return insertRange(tx, 50, 100); }));
    for (int i = 100; i < 150; ++i)
        pending.push_back(db->execute(QStringLiteral("INSERT INTO t VALUES (?)"), {i}));
    const SqlRows rows = await(db->query(QStringLiteral("SELECT x FROM t ORDER BY rowid")));
    for (QCoro::Task<void>& task : pending)
        await(std::move(task));

    QList<qint64> expected;
    for (int i = 0; i < 150; ++i)
        expected.append(i);
    QCOMPARE(integers(rows), expected);
}

// A 1 ms precise timer counts ticks while the query runs. Example: n = 3,000,000 gives 3,000,000 ×
// 3,000,001 / 2 = 4,500,001,500,000, well inside qint64.
void TestSql::longQueryLeavesTheEventLoopRunning() {
    auto db = open();
    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start();

    const qint64 n = 3'000'000;
    const TimedSum result = await(sumCountingTicks(db.get(), n, &ticks));
    QCOMPARE(result.sum, n * (n + 1) / 2);
    // Run on the UI thread, the query would have finished before the first tick.
    QVERIFY2(result.ticksBeforeResult >= 10, qPrintable(QString::number(result.ticksBeforeResult)));
}

// The second open names the file by its full path; both resolve to the same file.
void TestSql::openingAnOpenFileGivesTheSameDatabase() {
    Log seen;
    // Two opens under way at once run the callbacks once and share one database.
    QCoro::Task<std::shared_ptr<SqlDatabase>> first =
        m_factory->open(kName, loggingOptions(1, &seen));
    QCoro::Task<std::shared_ptr<SqlDatabase>> second =
        m_factory->open(m_factory->pathFor(kName), loggingOptions(1, &seen));
    const auto db = await(std::move(first));
    QCOMPARE(await(std::move(second)), db);
    QCOMPARE(open(), db);
    // One configure and one create: the second open joined the first instead of running the
    // callbacks again.
    QCOMPARE(seen.entries, (QStringList{"configure", "create 0->1"}));

    // After close a new open builds a new database object, and the version 1 written by the first
    // open is still in the file.
    await(db->close());
    QVERIFY(!db->isOpen());
    const auto reopened = open();
    QVERIFY(reopened != db);
    QVERIFY(reopened->isOpen());
    QCOMPARE(await(reopened->version()), 1);
}

// Once closed, both statements and transactions are refused with StateError.
void TestSql::closedDatabaseRefusesStatements() {
    auto db = open();
    await(db->close());
    QVERIFY(failureOf<StateError>([&] { await(db->execute(QStringLiteral("SELECT 1"))); }));
    QVERIFY(failureOf<StateError>(
        [&] { await(db->transaction([](SqlExecutor& tx) { return insertRange(tx, 0, 1); })); }));
}

// The directory does not exist beforehand and is created by the first open. A table made in one
// factory's file is invisible in the other's, though both use the same name.
void TestSql::factoriesKeepTheirOwnDirectories() {
    const QString otherDirectory = m_dir->filePath(QStringLiteral("second/databases"));
    QVERIFY(!QDir(otherDirectory).exists());
    SqlDatabaseFactory other(otherDirectory);
    QCOMPARE(other.databasesDirectory(), otherDirectory);

    auto mine = open();
    auto theirs = await(other.open(kName));
    QVERIFY(mine != theirs);
    QVERIFY(QFile::exists(otherDirectory + QStringLiteral("/") + kName));
    await(mine->execute(QStringLiteral("CREATE TABLE only_mine (x)")));
    QCOMPARE(scalar(theirs, QStringLiteral("SELECT count(*) FROM sqlite_master")), qint64(0));
}

void TestSql::defaultFactoryUsesTheAppDataFolder() {
    // The test runner points the application data location into the build tree.
    const QString directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                              QStringLiteral("/databases");
    // removeRecursively also returns true for a missing directory, so this passes on a clean tree.
    QVERIFY(QDir(directory).removeRecursively());
    SqlDatabaseFactory factory;
    QCOMPARE(factory.databasesDirectory(), directory);
    // Opening creates the databases directory again.
    auto db = await(factory.open(kName));
    QVERIFY(QFile::exists(directory + QStringLiteral("/") + kName));
    await(db->close());
    // Removes the directory again so a later run starts without it.
    QVERIFY(QDir(directory).removeRecursively());
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, whose event loop the awaits, timers and queued
// signals use.
QTEST_GUILESS_MAIN(TestSql)
#include "test_sql.moc"
