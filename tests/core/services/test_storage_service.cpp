/*
 * Checks the storage service against a real SQLite file in a temporary folder. It covers schema
 * creation and the upgrade from version 1, profile and history round trips, all-or-nothing history
 * saves, settings fallbacks, and how malformed or corrupt data is reported. Each test builds a
 * Fixture and drives its StorageService only through awaited calls. Between those calls, `inspect`
 * and `run` open a second connection to read or change the file directly, so a test can see what
 * the store wrote or damage rows behind its back. A second StorageService over the same folder
 * stands in for the next start of the app.
 */
#include "app/core/services/storage_service.h"
#include "platform/preferences/preferences.h"
#include "platform/sql/sql.h"
#include "support/await.h"
#include "support/data_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvelin;
using tarvelin::test::await;
using tarvelin::test::fileHash;

namespace {

// Builds a complete record with a non-default value in every field. The opponent name mixes
// quotes, an apostrophe and Cyrillic so that quoting and encoding are exercised. The start is
// 90,000,123 µs before the finish, so it carries sub-millisecond digits: a finish of
// 1'700'000'000'123'456 gives a start of 1'699'999'910'123'333.
GameRecord record(const QString& id, const QString& result, qint64 finishedMicros) {
    GameRecord r;
    r.id = id;
    r.opponentName = QStringLiteral("O'Brien \"Боря\"");
    r.result = result;
    r.reason = QStringLiteral("Время вышло");
    // The mode has its own id, label, 300 initial seconds and 3 seconds of increment, so a round
    // trip must keep every field of it.
    r.mode = {QStringLiteral("custom_5_3"), QStringLiteral("Своя 5+3"), 300, 3,
              QStringLiteral("s")};
    r.startedAt = DateTime::fromMicrosSinceEpoch(finishedMicros - 90'000'123);
    r.finishedAt = DateTime::fromMicrosSinceEpoch(finishedMicros);
    r.moves = {QStringLiteral("e4"), QStringLiteral("e5")};
    // Three numbered objects let `loadPositions` be checked by count and by content, for example
    // entry 2 holding n = 2.
    r.positions = std::make_shared<const std::vector<Json>>(std::vector<Json>{
        Json::object({{"n", 0}}), Json::object({{"n", 1}}), Json::object({{"n", 2}})});
    // The side and ratings differ from the defaults that an upgraded version-1 row shows, which
    // are white and 1500, so a passing load must have read these values from the row.
    r.playerWasWhite = false;
    r.ratingBefore = 1490;
    r.ratingAfter = 1480;
    r.opponentRating = 1700;
    r.rated = true;
    return r;
}

// A store over its own folder, plus a second connection for looking at the file directly.
struct Fixture {
    // Every member below builds its path from `dir`, so `dir` has to be declared first: members
    // are constructed in declaration order. The folder and everything in it are removed when the
    // fixture is destroyed.
    QTemporaryDir dir;
    SqlDatabaseFactory databases{dir.filePath(QStringLiteral("databases"))};
    FilePreferences preferences{dir.filePath(QStringLiteral("preferences.ini"))};
    // `store` comes last, so the factory and preferences it is given already exist when it is
    // built.
    StorageService store{databases, preferences};

    // The file that the tests below expect the store to use inside the databases folder.
    QString dbPath() const { return dir.filePath(QStringLiteral("databases/tarvelin.sqlite3")); }
    // Each call builds its own factory and connection and closes it before returning, so no second
    // handle stays open while the store runs.
    SqlRows inspect(const QString& sql) const {
        SqlDatabaseFactory other(dir.filePath(QStringLiteral("databases")));
        auto db = await(other.open(QStringLiteral("tarvelin.sqlite3")));
        SqlRows rows = await(db->query(sql));
        await(db->close());
        return rows;
    }
    void run(const QString& sql) const {
        SqlDatabaseFactory other(dir.filePath(QStringLiteral("databases")));
        auto db = await(other.open(QStringLiteral("tarvelin.sqlite3")));
        await(db->execute(sql));
        await(db->close());
    }
    qint64 version() const {
        return inspect(QStringLiteral("PRAGMA user_version")).front().value(0).toInteger();
    }
};

// Keeps the list's order, so comparing ids also checks the order in which history is loaded.
QStringList ids(const QList<GameRecord>& records) {
    QStringList list;
    for (const GameRecord& r : records)
        list << r.id;
    return list;
}

} // namespace

class TestStorageService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newDatabaseHasSchemaVersion2();
    void secondStartRunsNoSchemaStatement();
    void versionOneDatabaseIsUpgraded();
    void higherVersionIsLeftAlone();
    void profileSavedTwiceIsOneRow();
    void historyRoundTripKeepsWholeMilliseconds();
    void saveHistoryHoldsExactlyTheList();
    void failingRecordRollsBackEverything();
    void recordWithoutPositionsMustBeStored();
    void settingsFallBackToDefaults_data();
    void settingsFallBackToDefaults();
    void malformedRowFailsWithoutTouchingFile_data();
    void malformedRowFailsWithoutTouchingFile();
    void corruptFileIsNeverRecreated();
    void movesTextForms_data();
    void movesTextForms();
    void unreadablePositionsAreReported_data();
    void unreadablePositionsAreReported();
};

// Even a load that finds no profile must leave a fully created version-2 schema behind. Ordering
// by rowid lists objects in the order they were created, and the filter leaves out SQLite's
// internal objects.
void TestStorageService::newDatabaseHasSchemaVersion2() {
    Fixture f;
    QVERIFY(!await(f.store.loadProfile()));
    QCOMPARE(f.version(), qint64(2));
    const SqlRows rows = f.inspect(QStringLiteral(
        "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"));
    // Two tables and two indexes, in that order.
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0].text(QStringLiteral("name")), QStringLiteral("profile"));
    QCOMPARE(
        rows[0].text(QStringLiteral("sql")),
        QStringLiteral("CREATE TABLE profile (slot INTEGER PRIMARY KEY CHECK (slot = 1), id TEXT "
                       "NOT NULL, name TEXT NOT NULL, created_at INTEGER NOT NULL, rating "
                       "INTEGER NOT NULL DEFAULT 1500, rating_deviation INTEGER NOT NULL "
                       "DEFAULT 350, rated_games INTEGER NOT NULL DEFAULT 0)"));
    QCOMPARE(rows[1].text(QStringLiteral("name")), QStringLiteral("games"));
    // Only the start and end of the games table's SQL are fixed, so the columns in between are not
    // compared.
    QVERIFY(rows[1]
                .text(QStringLiteral("sql"))
                .startsWith(QStringLiteral(
                    "CREATE TABLE games (id TEXT PRIMARY KEY, opponent_name TEXT NOT NULL, "
                    "result TEXT NOT NULL CHECK (result IN ('win', 'loss', 'draw')), ")));
    QVERIFY(rows[1]
                .text(QStringLiteral("sql"))
                .endsWith(QStringLiteral("rated INTEGER NOT NULL CHECK (rated IN (0, 1)))")));
    QCOMPARE(rows[2].text(QStringLiteral("sql")),
             QStringLiteral("CREATE INDEX games_finished_at_idx ON games(finished_at DESC)"));
    QCOMPARE(rows[3].text(QStringLiteral("sql")),
             QStringLiteral("CREATE INDEX games_opponent_idx ON games(opponent_name)"));
}

void TestStorageService::secondStartRunsNoSchemaStatement() {
    QTemporaryDir dir;
    {
        Fixture f;
        await(f.store.loadHistory());
        // The index that the schema creates is dropped from outside. If the second store ran any
        // schema statement on start-up, the index would appear again.
        f.run(QStringLiteral("DROP INDEX games_opponent_idx"));
        // A new store over the same file: a schema statement would bring the index back.
        SqlDatabaseFactory databases(f.dir.filePath(QStringLiteral("databases")));
        // A separate preferences file, so the two stores share nothing but the database file.
        FilePreferences prefs(f.dir.filePath(QStringLiteral("p.ini")));
        StorageService again(databases, prefs);
        await(again.loadHistory());
        QCOMPARE(f.inspect(QStringLiteral("SELECT name FROM sqlite_master WHERE name = "
                                          "'games_opponent_idx'"))
                     .size(),
                 0);
        QCOMPARE(f.version(), qint64(2));
    }
}

void TestStorageService::versionOneDatabaseIsUpgraded() {
    Fixture f;
    QVERIFY(QDir().mkpath(f.dir.filePath(QStringLiteral("databases"))));
    // The version-1 file is copied into place before the store's first call, so the store opens it
    // as it finds it.
    QVERIFY(QFile::copy(QStringLiteral(TARVELIN_FIXTURES_DIR "/tarvelin_v1.sqlite3"), f.dbPath()));
    // QFile::copy keeps the permissions of the source file. Making the copy writable by its owner
    // lets the upgrade write to it.
    QFile::setPermissions(f.dbPath(), QFile::ReadOwner | QFile::WriteOwner);

    // The upgraded profile gets the new rating columns at their defaults: rating 1500, deviation
    // 350 and no rated games.
    const auto profile = await(f.store.loadProfile());
    QVERIFY(profile);
    QCOMPARE(profile->name(), QStringLiteral("Старый"));
    QCOMPARE(profile->rating(), 1500);
    QCOMPARE(profile->ratingDeviation(), 350);
    QCOMPARE(profile->ratedGames(), 0);
    QCOMPARE(f.version(), qint64(2));

    const QList<GameRecord> history = await(f.store.loadHistory());
    // History loads newest first, so the second old game comes before the first.
    QCOMPARE(ids(history), (QStringList{"22222222-2222-4222-8222-222222222222",
                                        "11111111-1111-4111-8111-111111111111"}));
    const GameRecord& win = history[1];
    QCOMPARE(win.moves.size(), 7);
    QCOMPARE(win.moves.last(), QStringLiteral("Qxf7#"));
    // The old row comes back with its start equal to its finish, every rating at 1500, unrated,
    // playing white and with no stored positions.
    QCOMPARE(win.startedAt, win.finishedAt);
    QCOMPARE(win.ratingBefore, 1500);
    QCOMPARE(win.ratingAfter, 1500);
    QCOMPARE(win.opponentRating, 1500);
    QVERIFY(!win.rated);
    QVERIFY(win.playerWasWhite);
    QVERIFY(await(f.store.loadPositions(win.id)).empty());

    // The nine columns exist now; a new row with every column can be stored next to the old.
    QList<GameRecord> more = history;
    // The list mixes the upgraded rows, which carry no positions, with a full new record, and all
    // three must be written.
    more.prepend(record(QStringLiteral("new"), QStringLiteral("loss"), 1'700'000'000'000'000));
    await(f.store.saveHistory(more));
    QCOMPARE(await(f.store.loadHistory()).size(), 3);
    // Seven columns, matching the version-2 profile table checked in the first test.
    QCOMPARE(f.inspect(QStringLiteral("SELECT * FROM profile")).front().columnCount(), 7);
}

// The file is marked as version 5 and given a table the store does not know. Loading from a second
// store must still work, and the extra table must survive.
void TestStorageService::higherVersionIsLeftAlone() {
    Fixture f;
    await(f.store.loadProfile());
    f.run(QStringLiteral("PRAGMA user_version = 5"));
    f.run(QStringLiteral("CREATE TABLE future (x)"));
    SqlDatabaseFactory databases(f.dir.filePath(QStringLiteral("databases")));
    StorageService again(databases, f.preferences);
    QCOMPARE(await(again.loadHistory()).size(), 0);
    QCOMPARE(f.version(), qint64(2));
    QCOMPARE(
        f.inspect(QStringLiteral("SELECT name FROM sqlite_master WHERE name = 'future'")).size(),
        1);
}

// The profile table allows only slot 1, so the second save replaces the first row instead of
// adding one.
void TestStorageService::profileSavedTwiceIsOneRow() {
    Fixture f;
    const PlayerProfile p(QStringLiteral("id-1"), QStringLiteral("Аня"),
                          DateTime::fromMicrosSinceEpoch(1'600'000'000'000'999));
    await(f.store.saveProfile(p));
    await(f.store.saveProfile(p.withRating(1600, 300, 3)));
    QCOMPARE(f.inspect(QStringLiteral("SELECT * FROM profile")).size(), 1);
    const auto loaded = await(f.store.loadProfile());
    QCOMPARE(loaded->rating(), 1600);
    // Time is kept in whole milliseconds: 1'600'000'000'000'999 µs comes back as
    // 1'600'000'000'000'000.
    QCOMPARE(loaded->createdAt().microsSinceEpoch(), qint64(1'600'000'000'000'000));
}

void TestStorageService::historyRoundTripKeepsWholeMilliseconds() {
    Fixture f;
    const GameRecord r = record(QStringLiteral("r1"), QStringLiteral("win"), 1'700'000'000'123'456);
    await(f.store.saveHistory({r}));
    const QList<GameRecord> loaded = await(f.store.loadHistory());
    QCOMPARE(loaded.size(), 1);
    const GameRecord& l = loaded.front();
    // The 456 µs of the saved finish are dropped, and the start is compared the same way through
    // its milliseconds times 1000.
    QCOMPARE(l.finishedAt.microsSinceEpoch(), qint64(1'700'000'000'123'000));
    QCOMPARE(l.startedAt.microsSinceEpoch(), r.startedAt.millisSinceEpoch() * 1000);
    QCOMPARE(l.opponentName, r.opponentName);
    QCOMPARE(l.mode, r.mode);
    QCOMPARE(l.moves, r.moves);
    QCOMPARE(l.playerWasWhite, false);
    QCOMPARE(l.ratingBefore, 1490);
    QCOMPARE(l.ratingAfter, 1480);
    QCOMPARE(l.opponentRating, 1700);
    QVERIFY(l.rated);
    // History loads without positions; they are read later, by id, through `loadPositions`.
    QVERIFY(!l.positionsLoaded());
    const std::vector<Json> positions = await(f.store.loadPositions(l.id));
    QCOMPARE(positions.size(), size_t(3));
    QCOMPARE(positions[2]["n"].get<int>(), 2);
}

void TestStorageService::saveHistoryHoldsExactlyTheList() {
    Fixture f;
    // The finish times decrease from a to c (3,000,000,000, then 2,000,000,000, then 1,000,000,000
    // µs), so the newest-first load returns a, b, c.
    const GameRecord a = record(QStringLiteral("a"), QStringLiteral("win"), 3'000'000'000);
    const GameRecord b = record(QStringLiteral("b"), QStringLiteral("loss"), 2'000'000'000);
    const GameRecord c = record(QStringLiteral("c"), QStringLiteral("draw"), 1'000'000'000);
    await(f.store.saveHistory({a, b, c}));
    QCOMPARE(ids(await(f.store.loadHistory())), (QStringList{"a", "b", "c"}));
    // Loaded records (without positions) are kept as stored; removed ones go.
    QList<GameRecord> loaded = await(f.store.loadHistory());
    // Drops b, so saving this list must delete b's row.
    loaded.removeAt(1);
    await(f.store.saveHistory(loaded));
    QCOMPARE(ids(await(f.store.loadHistory())), (QStringList{"a", "c"}));
    // The loaded record for a carried no positions, but saving it kept the positions already
    // stored for it.
    QCOMPARE(await(f.store.loadPositions(QStringLiteral("a"))).size(), size_t(3));
    // An empty list clears the table.
    await(f.store.saveHistory({}));
    QCOMPARE(f.inspect(QStringLiteral("SELECT id FROM games")).size(), 0);
    // Another writer changed the table behind the store's back: the next save still matches.
    await(f.store.saveHistory({a}));
    // The rows are deleted by another connection. The fresh store must write {b, c} into the table
    // as it is now found, without relying on any earlier picture of it.
    f.run(QStringLiteral("DELETE FROM games"));
    SqlDatabaseFactory databases(f.dir.filePath(QStringLiteral("databases")));
    StorageService fresh(databases, f.preferences);
    await(fresh.saveHistory({b, c}));
    QCOMPARE(ids(await(fresh.loadHistory())), (QStringList{"b", "c"}));
}

// "victory" breaks the CHECK on the result column. The whole save is one transaction, so `good` is
// not written either, and a stays.
void TestStorageService::failingRecordRollsBackEverything() {
    Fixture f;
    const GameRecord a = record(QStringLiteral("a"), QStringLiteral("win"), 3'000'000'000);
    await(f.store.saveHistory({a}));
    GameRecord bad = record(QStringLiteral("bad"), QStringLiteral("victory"), 4'000'000'000);
    const GameRecord good = record(QStringLiteral("good"), QStringLiteral("draw"), 5'000'000'000);
    QVERIFY_THROWS_EXCEPTION(DatabaseError, await(f.store.saveHistory({good, bad})));
    QCOMPARE(ids(await(f.store.loadHistory())), (QStringList{"a"}));
    // A failing clear-and-rewrite keeps the earlier rows too.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, await(f.store.saveHistory({bad})));
    QCOMPARE(ids(await(f.store.loadHistory())), (QStringList{"a"}));
    // The store stays usable.
    await(f.store.saveHistory({good, a}));
    QCOMPARE(ids(await(f.store.loadHistory())), (QStringList{"good", "a"}));
}

// A record whose positions were never loaded or set cannot be written as a new row: the save
// throws StateError and writes nothing.
void TestStorageService::recordWithoutPositionsMustBeStored() {
    Fixture f;
    GameRecord r = record(QStringLiteral("x"), QStringLiteral("win"), 1'000'000);
    r.positions.reset();
    QVERIFY_THROWS_EXCEPTION(StateError, await(f.store.saveHistory({r})));
    QCOMPARE(await(f.store.loadHistory()).size(), 0);
}

// Anything stored under the settings key that is not a complete, readable object gives the
// defaults, even when one field is well formed. The defaults have autoQueen off, so autoQueen
// shows which case was taken.
void TestStorageService::settingsFallBackToDefaults_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("defaults");
    QTest::newRow("not json") << "{oops" << true;
    QTest::newRow("array") << R"([1,2])" << true;
    QTest::newRow("wrong-typed field") << R"({"autoQueen":true,"coordinates":"yes"})" << true;
    QTest::newRow("empty object") << "{}" << true;
    QTest::newRow("readable") << R"({"autoQueen":true})" << false;
}

void TestStorageService::settingsFallBackToDefaults() {
    QFETCH(QString, stored);
    QFETCH(bool, defaults);
    Fixture f;
    // The key is written before the store's first read, so the load below sees this exact text.
    f.preferences.setString(StorageService::SettingsKey, stored);
    const AppSettings s = await(f.store.loadSettings());
    QCOMPARE(s == AppSettings(), defaults);
    QCOMPARE(s.autoQueen, !defaults);
    AppSettings changed;
    changed.pieceSet = QStringLiteral("outline");
    // Whatever was loaded before, a save followed by a load returns exactly the saved settings.
    await(f.store.saveSettings(changed));
    QCOMPARE(await(f.store.loadSettings()), changed);
}

// Each row damages the single stored game in one way; loading it must throw FormatError.
void TestStorageService::malformedRowFailsWithoutTouchingFile_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("moves not json") << "UPDATE games SET moves_json = 'e4 e5'";
    QTest::newRow("moves not texts") << "UPDATE games SET moves_json = '[1,2]'";
    QTest::newRow("moves trailing comma") << "UPDATE games SET moves_json = '[\"e4\",]'";
    QTest::newRow("moves unterminated") << "UPDATE games SET moves_json = '[\"e4'";
    QTest::newRow("moves trailing text") << "UPDATE games SET moves_json = '[\"e4\"] x'";
    QTest::newRow("finished_at as text") << "UPDATE games SET finished_at = 'yesterday'";
    QTest::newRow("finished_at beyond any time")
        << "UPDATE games SET finished_at = 9223372036854775807";
    QTest::newRow("started_at beyond any time")
        << "UPDATE games SET started_at = -9223372036854775808";
    QTest::newRow("mode seconds as real") << "UPDATE games SET initial_seconds = 1.5";
    QTest::newRow("opponent as blob") << "UPDATE games SET opponent_name = x'00ff'";
}

void TestStorageService::malformedRowFailsWithoutTouchingFile() {
    QFETCH(QString, damage);
    Fixture f;
    await(f.store.saveHistory({record(QStringLiteral("a"), QStringLiteral("win"), 1'000'000)}));
    f.run(damage);
    // The hash is taken after the damage. The failing load must leave the bytes unchanged, so it
    // neither repairs nor rewrites the row.
    const QByteArray before = fileHash(f.dbPath());
    SqlDatabaseFactory databases(f.dir.filePath(QStringLiteral("databases")));
    // A new store, so the load reads the damaged row from the file.
    StorageService again(databases, f.preferences);
    QVERIFY_THROWS_EXCEPTION(FormatError, await(again.loadHistory()));
    QCOMPARE(fileHash(f.dbPath()), before);
}

void TestStorageService::corruptFileIsNeverRecreated() {
    Fixture f;
    QVERIFY(QDir().mkpath(f.dir.filePath(QStringLiteral("databases"))));
    QFile file(f.dbPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' are not an SQLite file.
    file.write(QByteArray(8192, 'x'));
    file.close();
    const QByteArray before = fileHash(f.dbPath());
    // Both a read and a write fail with DatabaseError, and the hash shows the file was not
    // replaced by a new database.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, await(f.store.loadProfile()));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, await(f.store.saveHistory({})));
    QCOMPARE(fileHash(f.dbPath()), before);
}

void TestStorageService::unreadablePositionsAreReported_data() {
    QTest::addColumn<QString>("stored");
    QTest::newRow("numbers") << QStringLiteral("[1, 2]");
    QTest::newRow("not JSON") << QStringLiteral("e4 e5");
    // About 100 KB nested 50,000 levels deep: refused before anything is built from it.
    QTest::newRow("nested 50,000 deep") << QString(50'000, u'[') + QString(50'000, u']');
    // The deep nesting sits inside an object field, one level below the list.
    QTest::newRow("nested in an object") << QStringLiteral("[{\"board\":") + QString(50'000, u'[') +
                                                QString(50'000, u']') + QStringLiteral("}]");
}

void TestStorageService::unreadablePositionsAreReported() {
    QFETCH(QString, stored);
    Fixture f;
    // Two games, of which only a is damaged, so the check on b shows the failure stays with one
    // game.
    await(f.store.saveHistory({record(QStringLiteral("a"), QStringLiteral("win"), 1'000'000),
                               record(QStringLiteral("b"), QStringLiteral("win"), 2'000'000)}));
    SqlDatabaseFactory other(f.dir.filePath(QStringLiteral("databases")));
    auto db = await(other.open(QStringLiteral("tarvelin.sqlite3")));
    // The text is bound as a parameter, so it is stored exactly as given, and the last check reads
    // it back unchanged.
    await(db->execute(QStringLiteral("UPDATE games SET positions_json = ? WHERE id = 'a'"),
                      {stored}));
    await(db->close());
    // Start-up does not read positions, so the history still loads.
    QCOMPARE(await(f.store.loadHistory()).size(), 2);
    // The exception is caught so its message can be checked; reaching QFAIL means the load wrongly
    // succeeded.
    try {
        await(f.store.loadPositions(QStringLiteral("a")));
        QFAIL("unreadable positions were read");
    } catch (const FormatError& e) {
        // Said in Russian first, the technical detail after.
        QVERIFY2(QString::fromStdString(e.message())
                     .startsWith(QStringLiteral("Не удалось прочитать сохранённые позиции партии. "
                                                "Подробности: ")),
                 e.what());
    }
    // The undamaged game still loads its three positions, an unknown id throws StateError, and the
    // damaged text is still in the file as written.
    QCOMPARE(await(f.store.loadPositions(QStringLiteral("b"))).size(), size_t(3));
    QVERIFY_THROWS_EXCEPTION(StateError, await(f.store.loadPositions(QStringLiteral("zzz"))));
    QCOMPARE(f.inspect(QStringLiteral("SELECT positions_json FROM games WHERE id = 'a'"))
                 .front()
                 .text(QStringLiteral("positions_json")),
             stored);
}

void TestStorageService::movesTextForms_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("moves");
    QTest::newRow("plain") << R"(["e4","Nf3","O-O-O+"])" << QStringList{"e4", "Nf3", "O-O-O+"};
    QTest::newRow("empty") << "[]" << QStringList{};
    QTest::newRow("spaces") << R"([ "e4" , "e5" ])" << QStringList{"e4", "e5"};
    QTest::newRow("escapes") << R"(["a\"b","\u0436"])" << QStringList{"a\"b", "ж"};
    QTest::newRow("non-ascii") << R"(["ферзь"])" << QStringList{"ферзь"};
}

void TestStorageService::movesTextForms() {
    QFETCH(QString, stored);
    QFETCH(QStringList, moves);
    Fixture f;
    await(f.store.saveHistory({record(QStringLiteral("a"), QStringLiteral("win"), 1'000'000)}));
    SqlDatabaseFactory other(f.dir.filePath(QStringLiteral("databases")));
    auto db = await(other.open(QStringLiteral("tarvelin.sqlite3")));
    await(db->execute(QStringLiteral("UPDATE games SET moves_json = ?"), {stored}));
    await(db->close());
    SqlDatabaseFactory databases(f.dir.filePath(QStringLiteral("databases")));
    // A new store, so the moves come from the rewritten column.
    StorageService again(databases, f.preferences);
    QCOMPARE(await(again.loadHistory()).front().moves, moves);
}

QTEST_GUILESS_MAIN(TestStorageService)
#include "test_storage_service.moc"
