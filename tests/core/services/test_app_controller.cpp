/*
 * Tests the app controller, reached through an AppEngine over a temporary directory and a manual
 * clock: settings, the player profile, rating results and game history. Most tests change state
 * through the controller, then open a fresh engine over the same directory to see what was stored.
 * QSignalSpy counts the changed notifications. The tests also show that a failed save throws
 * without a notification, and that writes started before an engine is destroyed still complete and
 * persist.
 */
#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/storage_service.h"
#include "platform/base/clock.h"
#include "platform/preferences/preferences.h"
#include "support/await.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

using namespace tarvelin;
using tarvelin::test::await;

namespace {

// Builds a finished game that starts one minute before finishedMs, with two empty positions set,
// which toJson requires.
GameRecord record(const QString& id, const QString& result, qint64 finishedMs) {
    GameRecord r;
    r.id = id;
    r.opponentName = QStringLiteral("Соперник");
    r.result = result;
    r.reason = QStringLiteral("Мат");
    r.mode = {QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2, QStringLiteral("s")};
    r.startedAt = DateTime::fromMillisSinceEpoch(finishedMs - 60'000);
    r.finishedAt = DateTime::fromMillisSinceEpoch(finishedMs);
    r.moves = {QStringLiteral("e4")};
    r.positions = std::make_shared<const std::vector<Json>>(2, Json::object());
    return r;
}

} // namespace

class TestAppController : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serverAddressRule_data();
    void serverAddressRule();
    void oldAddressIsReplacedAndWrittenBack_data();
    void oldAddressIsReplacedAndWrittenBack();
    void profileName_data();
    void profileName();
    void renameKeepsEverythingElse();
    void refusedRenameKeepsProfile();
    void historyIsNewestFirstAndCounted();
    void clearHistory();
    void ratedResultIsSavedUnratedIsNot();
    void failedSaveReachesCallerWithoutNotice();
    void twoEnginesShareNothing();
    void engineDestroyedWithAWriteInFlight_data();
    void engineDestroyedWithAWriteInFlight();
};

void TestAppController::serverAddressRule_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("old");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("blank") << "  \t" << true;
    QTest::newRow("localhost") << "http://localhost:8080" << true;
    QTest::newRow("LOCALHOST") << "  HTTP://LocalHost  " << true;
    QTest::newRow("127.0.0.1") << "http://127.0.0.1" << true;
    QTest::newRow("0.0.0.0") << "http://0.0.0.0:9000/api" << true;
    QTest::newRow("192.168") << "http://192.168.1.10:8080" << true;
    QTest::newRow("10.") << "https://10.0.0.5" << true;
    QTest::newRow("172.16") << "http://172.16.0.1" << true;
    QTest::newRow("172.31") << "http://172.31.255.1:80" << true;
    QTest::newRow("host named 10.x") << "https://10.example.com" << true;
    QTest::newRow("172.15") << "http://172.15.0.1" << false;
    QTest::newRow("172.32") << "http://172.32.0.1" << false;
    QTest::newRow("172.16 three parts") << "http://172.16.1" << false;
    QTest::newRow("public host") << "https://chess.example.org" << false;
    QTest::newRow("no scheme, localhost") << "localhost:8080" << false;
    QTest::newRow("no scheme, private ip") << "192.168.1.10:8080" << false;
    QTest::newRow("default") << defaultServerUrl() << false;
}

void TestAppController::serverAddressRule() {
    QFETCH(QString, address);
    QFETCH(bool, old);
    QCOMPARE(isOldLocalTarvelinServer(address), old);
}

void TestAppController::oldAddressIsReplacedAndWrittenBack_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("local replaced") << "http://localhost:8080" << defaultServerUrl();
    QTest::newRow("private replaced") << "http://192.168.0.2" << defaultServerUrl();
    QTest::newRow("public kept") << "https://chess.example.org"
                                 << "https://chess.example.org";
}

void TestAppController::oldAddressIsReplacedAndWrittenBack() {
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    ManualClock clock;
    {
        AppEngine engine(dir.path(), clock);
        AppSettings s;
        s.serverUrl = stored;
        s.autoQueen = true;
        // The settings go straight into preferences before start, as an earlier run would have
        // left them.
        engine.preferences().setString(StorageService::SettingsKey,
                                       QString::fromStdString(json::dump(s.toJson())));
        QSignalSpy changed(&engine.controller(), &AppController::changed);
        await(engine.start());
        // Start loads the settings and announces them once.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(engine.controller().settings().serverUrl, expected);
        // The replacement keeps the other stored fields, as autoQueen surviving shows.
        QVERIFY(engine.controller().settings().autoQueen);
    }
    // Written back at once: the stored text already holds the replacement.
    FilePreferences prefs(dir.filePath(QStringLiteral("preferences.ini")));
    // Read from the file after the engine is gone, so this checks what start persisted, not what
    // it held in memory.
    const Json j = json::parse(prefs.getString(StorageService::SettingsKey)->toStdString());
    QCOMPARE(QString::fromStdString(j["serverUrl"].get<std::string>()), expected);

    // Entered during a run it stays until the next start.
    AppEngine engine(dir.path(), clock);
    await(engine.start());
    AppSettings s = engine.controller().settings();
    // Only start replaces an old address. One set through updateSettings is kept for the rest of
    // the run and replaced at the next start.
    s.serverUrl = QStringLiteral("http://10.1.1.1");
    await(engine.controller().updateSettings(s));
    QCOMPARE(engine.controller().settings().serverUrl, QStringLiteral("http://10.1.1.1"));
    AppEngine next(dir.path(), clock);
    await(next.start());
    QCOMPARE(next.controller().settings().serverUrl, defaultServerUrl());
}

void TestAppController::profileName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored"); // empty: refused
    // A name is trimmed and must then be more than one UTF-16 code unit long. One letter is
    // refused, while a single emoji, which is two code units, is accepted; inner spaces stay.
    QTest::newRow("one letter in spaces") << "  A  "
                                          << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank") << " \n\t "
                           << "";
    QTest::newRow("two letters in spaces") << "  Аб  "
                                           << "Аб";
    QTest::newRow("one emoji is two code units") << "😀"
                                                 << "😀";
    QTest::newRow("inner spaces kept") << " Ан на "
                                       << "Ан на";
}

void TestAppController::profileName() {
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    ManualClock clock(DateTime::fromMicrosSinceEpoch(1'700'000'000'123'456));
    AppEngine engine(dir.path(), clock);
    await(engine.start());
    QSignalSpy changed(&engine.controller(), &AppController::changed);
    // A refused name throws InvalidArgumentError with a fixed message, creates no profile and
    // sends no notification.
    if (stored.isEmpty()) {
        try {
            await(engine.controller().createOrRenameProfile(name));
            QFAIL("name accepted");
        } catch (const InvalidArgumentError& e) {
            QCOMPARE(QString::fromStdString(e.message()),
                     QStringLiteral("Имя должно быть длиннее одного символа"));
        }
        QVERIFY(!engine.controller().profile());
        QCOMPARE(changed.count(), 0);
        return;
    }
    await(engine.controller().createOrRenameProfile(name));
    QCOMPARE(changed.count(), 1);
    const PlayerProfile& p = *engine.controller().profile();
    QCOMPARE(p.name(), stored);
    QCOMPARE(p.id().size(), 36);
    QCOMPARE(p.rating(), 1500);
    QCOMPARE(p.ratingDeviation(), 350);
    QCOMPARE(p.ratedGames(), 0);
    // A new profile starts at rating 1500, deviation 350 and no rated games, stamped with the
    // clock's time to the microsecond while in memory.
    QCOMPARE(p.createdAt(), clock.now());

    // Reopening reads the profile back from storage, where a creation time of
    // 1,700,000,000,123,456 µs loses its last three digits.
    AppEngine reopened(dir.path(), clock);
    await(reopened.start());
    QCOMPARE(reopened.controller().profile()->name(), stored);
    // Stored times keep whole milliseconds.
    QCOMPARE(reopened.controller().profile()->createdAt().microsSinceEpoch(),
             qint64(1'700'000'000'123'000));
}

void TestAppController::renameKeepsEverythingElse() {
    QTemporaryDir dir;
    ManualClock clock;
    AppEngine engine(dir.path(), clock);
    await(engine.start());
    await(engine.controller().createOrRenameProfile(QStringLiteral("Аня")));
    // A rated win against an equal 1500 opponent moves the profile to 1532 with deviation 308, so
    // the rename below must carry these non-default values over.
    await(engine.controller().applyRatingResult(1500, true, 1.0));
    const PlayerProfile before = *engine.controller().profile();
    // The clock moves forward so that a rename which reset the creation time would show up.
    clock.advanceMillis(10'000);
    // Surrounding spaces are trimmed from the new name.
    await(engine.controller().createOrRenameProfile(QStringLiteral(" Анна ")));
    const PlayerProfile after = *engine.controller().profile();
    QCOMPARE(after.name(), QStringLiteral("Анна"));
    QCOMPARE(after.id(), before.id());
    QCOMPARE(after.createdAt(), before.createdAt());
    QCOMPARE(after.rating(), 1532);
    QCOMPARE(after.ratingDeviation(), 308);
    QCOMPARE(after.ratedGames(), 1);
}

void TestAppController::refusedRenameKeepsProfile() {
    QTemporaryDir dir;
    ManualClock clock;
    AppEngine engine(dir.path(), clock);
    await(engine.start());
    await(engine.controller().createOrRenameProfile(QStringLiteral("Аня")));
    QVERIFY_THROWS_EXCEPTION(InvalidArgumentError,
                             await(engine.controller().createOrRenameProfile(QStringLiteral("Я"))));
    QCOMPARE(engine.controller().profile()->name(), QStringLiteral("Аня"));
}

void TestAppController::historyIsNewestFirstAndCounted() {
    QTemporaryDir dir;
    ManualClock clock;
    {
        AppEngine engine(dir.path(), clock);
        await(engine.start());
        AppController& c = engine.controller();
        await(c.addRecord(record(QStringLiteral("a"), QStringLiteral("win"), 1'000'000)));
        // The counts follow each added record without reopening.
        QCOMPARE(c.totalGames(), 1);
        QCOMPARE(c.wins(), 1);
        // Added out of time order on purpose: the store returns by time, the controller sorts.
        await(c.addRecord(record(QStringLiteral("b"), QStringLiteral("loss"), 3'000'000)));
        await(c.addRecord(record(QStringLiteral("c"), QStringLiteral("draw"), 2'000'000)));
        await(c.addRecord(record(QStringLiteral("d"), QStringLiteral("loss"), 500'000)));
        // In the running controller, the most recently added record comes first even though its
        // game finished earliest.
        QCOMPARE(c.history().front().id, QStringLiteral("d"));
        QCOMPARE(c.losses(), 2);
        QCOMPARE(c.draws(), 1);
    }
    AppEngine engine(dir.path(), clock);
    await(engine.start());
    QStringList ids;
    for (const GameRecord& r : engine.controller().history())
        ids << r.id;
    // After reopening, records come in order of finish time, latest first: 3,000,000, 2,000,000,
    // 1,000,000, then 500,000 ms.
    QCOMPARE(ids, (QStringList{"b", "c", "a", "d"}));
    QCOMPARE(engine.controller().totalGames(), 4);
    // History loaded at start holds records without positions; loadPositions fetches them on
    // demand, here the two that record() saved.
    QVERIFY(!engine.controller().history().front().positionsLoaded());
    const auto positions =
        await(engine.controller().loadPositions(engine.controller().history().front()));
    QCOMPARE(positions.size(), size_t(2));
}

void TestAppController::clearHistory() {
    QTemporaryDir dir;
    ManualClock clock;
    AppEngine engine(dir.path(), clock);
    await(engine.start());
    await(engine.controller().addRecord(record(QStringLiteral("a"), QStringLiteral("win"), 1'000)));
    // The copy is taken before clearing so that the check below can show clearing leaves it alone.
    const QList<GameRecord> snapshot = engine.controller().history();
    QSignalSpy changed(&engine.controller(), &AppController::changed);
    await(engine.controller().clearHistory());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(engine.controller().totalGames(), 0);
    QCOMPARE(snapshot.size(), 1); // an earlier snapshot is left as it was
    AppEngine reopened(dir.path(), clock);
    await(reopened.start());
    QCOMPARE(reopened.controller().totalGames(), 0);
}

void TestAppController::ratedResultIsSavedUnratedIsNot() {
    QTemporaryDir dir;
    ManualClock clock;
    {
        AppEngine engine(dir.path(), clock);
        await(engine.start());
        await(engine.controller().createOrRenameProfile(QStringLiteral("Аня")));
        QSignalSpy changed(&engine.controller(), &AppController::changed);
        // An unrated result returns the rating unchanged with a delta of 0, sends no notification
        // and is not saved; a rated win at an equal rating gains 32.
        const RatingChange unrated = await(engine.controller().applyRatingResult(2000, false, 1.0));
        QCOMPARE(unrated, (RatingChange{1500, 1500, 0}));
        QCOMPARE(changed.count(), 0);
        const RatingChange rated = await(engine.controller().applyRatingResult(1500, true, 1.0));
        QCOMPARE(rated, (RatingChange{1500, 1532, 32}));
        QCOMPARE(changed.count(), 1);
    }
    AppEngine engine(dir.path(), clock);
    await(engine.start());
    QCOMPARE(engine.controller().profile()->rating(), 1532);
    QCOMPARE(engine.controller().profile()->ratingDeviation(), 308);
    QCOMPARE(engine.controller().profile()->ratedGames(), 1);
}

void TestAppController::failedSaveReachesCallerWithoutNotice() {
    QTemporaryDir dir;
    ManualClock clock;
    AppEngine engine(dir.path(), clock);
    await(engine.start());
    // The preferences file cannot be written once its path is taken by a folder.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("preferences.ini/blocked"))));
    QSignalSpy changed(&engine.controller(), &AppController::changed);
    AppSettings s = engine.controller().settings();
    s.autoQueen = true;
    // The save fails and the error reaches the caller; no change is announced.
    QVERIFY_THROWS_EXCEPTION(Error, await(engine.controller().updateSettings(s)));
    QCOMPARE(changed.count(), 0);
    QVERIFY(engine.controller().settings().autoQueen); // replaced before the save, as documented

    // Once the file can be written again, the next change is saved and announced.
    QVERIFY(QDir(dir.filePath(QStringLiteral("preferences.ini"))).removeRecursively());
    s.boardTheme = QStringLiteral("green");
    await(engine.controller().updateSettings(s));
    QCOMPARE(changed.count(), 1);
    AppEngine next(dir.path(), clock);
    await(next.start());
    QCOMPARE(next.controller().settings().boardTheme, QStringLiteral("green"));
    // autoQueen, kept in memory after the failed save, was saved together with the later change.
    QVERIFY(next.controller().settings().autoQueen);
}

void TestAppController::twoEnginesShareNothing() {
    QTemporaryDir a;
    QTemporaryDir b;
    ManualClock clock;
    AppEngine first(a.path(), clock);
    AppEngine second(b.path(), clock);
    await(first.start());
    await(second.start());
    await(first.controller().createOrRenameProfile(QStringLiteral("Аня")));
    AppSettings s;
    s.boardTheme = QStringLiteral("green");
    await(first.controller().updateSettings(s));
    await(first.controller().addRecord(record(QStringLiteral("a"), QStringLiteral("win"), 5)));
    AppEngine secondAgain(b.path(), clock);
    await(secondAgain.start());
    // The second directory still has no profile, default settings with the brown board and no
    // games; nothing done through the first engine reaches it.
    QVERIFY(!secondAgain.controller().profile());
    QCOMPARE(secondAgain.controller().settings().boardTheme, QStringLiteral("brown"));
    QCOMPARE(secondAgain.controller().totalGames(), 0);
}

// What a test starts on a controller and leaves in flight.
enum class Write { AddRecord, ClearHistory, Rename, RatedGame };
// Registers Write as a Qt meta-type so it can serve as a column type in the data table.
Q_DECLARE_METATYPE(Write)

void TestAppController::engineDestroyedWithAWriteInFlight_data() {
    QTest::addColumn<Write>("write");
    QTest::addColumn<int>("games");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("ratedGames");
    // The columns hold what the next engine must read back: number of games, profile name and
    // rated games. Each row expects its in-flight write to have landed, giving one more game, no
    // games, the new name, or one rated game.
    QTest::newRow("add a record") << Write::AddRecord << 2 << QStringLiteral("Аня") << 0;
    QTest::newRow("clear the history") << Write::ClearHistory << 0 << QStringLiteral("Аня") << 0;
    QTest::newRow("rename") << Write::Rename << 1 << QStringLiteral("Боря") << 0;
    QTest::newRow("rated game") << Write::RatedGame << 1 << QStringLiteral("Аня") << 1;
}

// Destroying an engine while the store writes touches nothing of it when the write completes
// (run under the address sanitizer to see it), and the write still lands in the file.
void TestAppController::engineDestroyedWithAWriteInFlight() {
    QFETCH(Write, write);
    QFETCH(int, games);
    QFETCH(QString, name);
    QFETCH(int, ratedGames);
    QTemporaryDir dir;
    ManualClock clock;
    auto engine = std::make_unique<AppEngine>(dir.path(), clock);
    await(engine->start());
    AppController& controller = engine->controller();
    await(controller.createOrRenameProfile(QStringLiteral("Аня")));
    await(controller.addRecord(record(QStringLiteral("a"), QStringLiteral("win"), 5)));
    QSignalSpy changed(&controller, &AppController::changed);
    // Only one of the two holds a task; applyRatingResult returns a value, so it needs its own
    // task type.
    std::optional<QCoro::Task<>> pending;
    std::optional<QCoro::Task<RatingChange>> rating;
    switch (write) {
    case Write::AddRecord:
        pending = controller.addRecord(record(QStringLiteral("b"), QStringLiteral("loss"), 9));
        break;
    case Write::ClearHistory:
        pending = controller.clearHistory();
        break;
    case Write::Rename:
        pending = controller.createOrRenameProfile(QStringLiteral("Боря"));
        break;
    case Write::RatedGame:
        rating = controller.applyRatingResult(1500, true, 1.0);
        break;
    }
    // The write must still be pending when the engine goes; otherwise destruction would not happen
    // mid-write.
    QVERIFY(pending ? !pending->isReady() : !rating->isReady());
    // Destroys the engine and its controller while the store is still writing.
    engine.reset();
    // Awaiting drives the task to its end after its owner is gone, and it must finish without
    // throwing.
    if (pending)
        await(std::move(*pending));
    else
        await(std::move(*rating));
    // No notification is sent for a write that completes after its controller was destroyed.
    QCOMPARE(changed.count(), 0);

    AppEngine next(dir.path(), clock);
    await(next.start());
    QCOMPARE(next.controller().totalGames(), games);
    QCOMPARE(next.controller().profile()->name(), name);
    QCOMPARE(next.controller().profile()->ratedGames(), ratedGames);
}

QTEST_GUILESS_MAIN(TestAppController)
#include "test_app_controller.moc"
