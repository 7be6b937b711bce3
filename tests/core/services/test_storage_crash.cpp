#include "app/core/services/storage_service.h"
#include "fault_vfs.h"
#include "platform/preferences/preferences.h"
#include "platform/sql/sql.h"
#include "support/await.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

// The store survives a process killed in the middle of any write and a disk that fills up: the
// file always opens, holds the state before or after the interrupted write (never a mix), and
// the next write after space returns succeeds.

using namespace tarvelin;
using tarvelin::test::await;
using tarvelin::test::FaultVfs;

namespace {

// Set in a child process: "<folder>|<change to die at>".
const char* const ChildVariable = "TARVELIN_STORE_CRASH_CHILD";

GameRecord record(int n) {
    GameRecord r;
    r.id = QStringLiteral("game-%1").arg(n);
    r.opponentName = QStringLiteral("Соперник %1").arg(n);
    r.result = n % 2 ? QStringLiteral("win") : QStringLiteral("loss");
    r.reason = QStringLiteral("Мат");
    r.mode = {QStringLiteral("blitz_3_2"), QStringLiteral("Блиц"), 180, 2, QStringLiteral("3+2")};
    r.startedAt = DateTime::fromMillisSinceEpoch(1'700'000'000'000 + n * 600'000);
    r.finishedAt = DateTime::fromMillisSinceEpoch(1'700'000'300'000 + n * 600'000);
    r.moves = {QStringLiteral("e4"), QStringLiteral("e5"), QStringLiteral("Nf3")};
    // Positions large enough to spill over several pages.
    std::vector<Json> positions;
    for (int i = 0; i < 40; ++i)
        positions.push_back(Json{{"n", i}, {"fill", std::string(200, char('a' + n))}});
    r.positions = std::make_shared<const std::vector<Json>>(std::move(positions));
    r.ratingBefore = 1500 + n;
    r.ratingAfter = 1510 + n;
    r.opponentRating = 1600;
    r.rated = true;
    return r;
}

PlayerProfile profile(int rating) {
    return PlayerProfile(QStringLiteral("player-1"), QStringLiteral("Игрок"),
                         DateTime::fromMillisSinceEpoch(1'690'000'000'000), rating, 200, 3);
}

AppSettings settings(bool sound, int speed) {
    AppSettings s;
    s.soundEnabled = sound;
    s.animationSpeedMs = speed;
    return s;
}

QList<GameRecord> records(std::initializer_list<int> ns) {
    QList<GameRecord> list;
    for (int n : ns)
        list.append(record(n));
    return list;
}

// The writes, in order: each is one save the app makes (adding a finished game saves the history
// with the game in front, as the controller's addRecord does).
struct Step {
    const char* name;
    std::function<QCoro::Task<>(StorageService&)> write;
};

const std::vector<Step>& steps() {
    static const std::vector<Step> list = {
        {"profile created", [](StorageService& s) { return s.saveProfile(profile(1500)); }},
        {"first game added", [](StorageService& s) { return s.saveHistory(records({1})); }},
        {"settings saved", [](StorageService& s) { return s.saveSettings(settings(false, 100)); }},
        {"second game added",
         [](StorageService& s) {
             return s.saveHistory(records({2, 1}));
         }},
        {"rating saved", [](StorageService& s) { return s.saveProfile(profile(1517)); }},
        {"third game added",
         [](StorageService& s) {
             return s.saveHistory(records({3, 2, 1}));
         }},
        {"one game removed",
         [](StorageService& s) {
             return s.saveHistory(records({3, 1}));
         }},
        {"settings changed", [](StorageService& s) { return s.saveSettings(settings(true, 250)); }},
        {"history cleared", [](StorageService& s) { return s.saveHistory({}); }},
        {"game after clearing", [](StorageService& s) { return s.saveHistory(records({4})); }},
    };
    return list;
}

// A store over a folder, as the app opens it.
struct Store {
    explicit Store(const QString& folder)
        : databases(folder + QStringLiteral("/databases"))
        , preferences(folder + QStringLiteral("/preferences.ini"))
        , service(databases, preferences) {}
    SqlDatabaseFactory databases;
    FilePreferences preferences;
    StorageService service;
};

// Everything the store reads back, as one text: opening it is the app's initialize.
QString describe(const QString& folder) {
    Store store(folder);
    QStringList parts;
    const auto p = await(store.service.loadProfile());
    parts << (p ? QString::fromStdString(json::dump(p->toJson())) : QStringLiteral("no profile"));
    for (const GameRecord& r : await(store.service.loadHistory())) {
        const std::vector<Json> positions = await(store.service.loadPositions(r.id));
        parts << QStringLiteral("%1 %2 %3 %4 positions")
                     .arg(r.id, r.opponentName)
                     .arg(r.ratingAfter)
                     .arg(positions.size());
    }
    parts << QString::fromStdString(json::dump(await(store.service.loadSettings()).toJson()));
    SqlDatabaseFactory other(folder + QStringLiteral("/databases"));
    auto db = await(other.open(StorageService::DatabaseName));
    parts << await(db->query(QStringLiteral("PRAGMA integrity_check"))).front().value(0).toText();
    await(db->close());
    return parts.join(QLatin1Char('\n'));
}

// What the store holds after each number of completed steps, from an uninterrupted run.
QStringList statesAfterEachStep(const QString& folder) {
    QStringList states{describe(folder)};
    for (const Step& step : steps()) {
        {
            Store store(folder);
            await(step.write(store.service));
        }
        states << describe(folder);
    }
    return states;
}

// The child: runs the steps, noting each one done in "<folder>/done" (one line per step),
// and dies at the chosen change. Without a kill point it prints how many changes it made.
int runChild(const QString& order) {
    const QStringList parts = order.split(QLatin1Char('|'));
    const QString folder = parts.at(0);
    FaultVfs::install();
    FaultVfs::killAtChange(parts.at(1).toULongLong());
    QFile done(folder + QStringLiteral("/done"));
    if (!done.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return 2;
    for (const Step& step : steps()) {
        Store store(folder);
        await(step.write(store.service));
        done.write("x\n");
    }
    std::printf("%llu\n", static_cast<unsigned long long>(FaultVfs::changes()));
    return 0;
}

} // namespace

class TestStorageCrash : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedWriteLeavesTheStateBeforeOrAfter();
    void fullDiskRefusesTheWriteAndKeepsWhatWasCommitted_data();
    void fullDiskRefusesTheWriteAndKeepsWhatWasCommitted();
};

void TestStorageCrash::killedWriteLeavesTheStateBeforeOrAfter() {
    QTemporaryDir reference;
    const QStringList states = statesAfterEachStep(reference.path());
    for (qsizetype i = 1; i < states.size(); ++i)
        QVERIFY2(states[i] != states[i - 1], steps()[std::size_t(i - 1)].name);

    auto runChildProcess = [](const QString& folder, std::uint64_t killAt, QByteArray* out) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ChildVariable),
                   folder + QLatin1Char('|') + QString::number(killAt));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        if (!child.waitForFinished(120'000))
            return QStringLiteral("child did not finish");
        if (out)
            *out = child.readAllStandardOutput();
        const bool killed =
            child.exitStatus() == QProcess::CrashExit && child.error() == QProcess::Crashed;
        if (killAt == 0)
            return child.exitCode() == 0 && !killed
                       ? QString()
                       : QStringLiteral("child failed: ") +
                             QString::fromLocal8Bit(child.readAllStandardError());
        return killed ? QString() : QStringLiteral("child was not killed");
    };

    QTemporaryDir counting;
    QByteArray out;
    QCOMPARE(runChildProcess(counting.path(), 0, &out), QString());
    const std::uint64_t changes = out.trimmed().toULongLong();
    QVERIFY(changes > 20);
    QCOMPARE(describe(counting.path()), states.back());

    // Every change when there are few, else an even spread that still includes the first and
    // the last.
    const std::uint64_t maxPoints = 400;
    const std::uint64_t stride = (changes + maxPoints - 1) / maxPoints;
    std::uint64_t tried = 0;
    for (std::uint64_t killAt = 1; killAt <= changes; killAt += stride) {
        QTemporaryDir dir;
        QCOMPARE(runChildProcess(dir.path(), killAt, nullptr), QString());
        QFile done(dir.filePath(QStringLiteral("done")));
        QVERIFY(done.open(QIODevice::ReadOnly));
        const qsizetype completed = done.readAll().count('\n');
        const QString state = describe(dir.path());
        // The interrupted step may have committed just before the kill.
        const bool before = state == states[completed];
        const bool after = completed + 1 < states.size() && state == states[completed + 1];
        QVERIFY2(before || after,
                 qPrintable(QStringLiteral("killed at change %1 during \"%2\":\n%3")
                                .arg(killAt)
                                .arg(QString::fromLatin1(steps()[std::size_t(completed)].name))
                                .arg(state)));
        ++tried;
    }
    qInfo("kill points tried: %llu of %llu changes", static_cast<unsigned long long>(tried),
          static_cast<unsigned long long>(changes));
}

void TestStorageCrash::fullDiskRefusesTheWriteAndKeepsWhatWasCommitted_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("refused");
    // Settings live in the preferences file, not the database: a full database leaves them be.
    const bool refused[] = {true, true, false, true, true, true, true, false, true, true};
    for (int i = 0; i < int(steps().size()); ++i)
        QTest::newRow(steps()[std::size_t(i)].name) << i << refused[i];
}

void TestStorageCrash::fullDiskRefusesTheWriteAndKeepsWhatWasCommitted() {
    QFETCH(int, step);
    QFETCH(bool, refused);
    QTemporaryDir reference;
    const QStringList states = statesAfterEachStep(reference.path());

    QTemporaryDir dir;
    for (int i = 0; i < step; ++i) {
        Store store(dir.path());
        await(steps()[std::size_t(i)].write(store.service));
    }
    {
        Store store(dir.path());
        // The database is open before the disk fills: opening needs no space.
        await(store.service.loadProfile());
        FaultVfs::setDiskFull(true);
        QString error;
        try {
            await(steps()[std::size_t(step)].write(store.service));
        } catch (const DatabaseError& e) {
            error = QString::fromStdString(e.message());
        }
        FaultVfs::setDiskFull(false);
        if (refused) {
            QVERIFY2(error.contains(QStringLiteral("full")), qPrintable(error));
            QCOMPARE(describe(dir.path()), states[step]);
            // Space is back: the same store writes again.
            await(steps()[std::size_t(step)].write(store.service));
        } else {
            QCOMPARE(error, QString());
        }
    }
    QCOMPARE(describe(dir.path()), states[step + 1]);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray child = qgetenv(ChildVariable);
    if (!child.isEmpty())
        return runChild(QString::fromLocal8Bit(child));
    FaultVfs::install();
    TestStorageCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_storage_crash.moc"
