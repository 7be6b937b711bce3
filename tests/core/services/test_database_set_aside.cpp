/*
 * Checks that setDatabaseAside renames a database to a dated name in its own folder, carries its
 * rollback journal or write-ahead log and shared-memory files along, and returns the new path.
 * When the dated name, or a journal bearing it, already exists, "-2", "-3" and so on are added.
 * Content hashes taken before the call must match after it. A missing database throws StateError
 * and changes nothing.
 */
#include "app/core/services/database_set_aside.h"
#include "platform/base/errors.h"
#include "support/data_files.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

class TestDatabaseSetAside : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void movesTheFileAndItsJournals_data();
    void movesTheFileAndItsJournals();
    void aMissingFileMovesNothing();
};

using Renames = QHash<QString, QString>;

namespace {

// Fixed day, so the dated names in the data rows never depend on the clock.
const QDate Day(2026, 3, 5);

// The content includes the file's own name, so every file hashes differently and a file left under
// another's name fails the hash check.
void write(const QDir& dir, const QString& name) {
    QFile file(dir.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("content of " + name.toUtf8());
}

} // namespace

void TestDatabaseSetAside::movesTheFileAndItsJournals_data() {
    // Files in the folder besides "tarvelin.sqlite3", and where each one is afterwards.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("newName");
    // Maps each file in "before" to its name afterwards; a key equal to its value means the file
    // stays where it was.
    QTest::addColumn<Renames>("movedTo");
    const QString first = QStringLiteral("tarvelin.damaged-2026-03-05.sqlite3");
    const QString second = QStringLiteral("tarvelin.damaged-2026-03-05-2.sqlite3");
    const QString third = QStringLiteral("tarvelin.damaged-2026-03-05-3.sqlite3");
    QTest::newRow("alone") << QStringList{} << first << Renames{};
    QTest::newRow("name taken") << QStringList{first} << second << Renames{{first, first}};
    QTest::newRow("two names taken")
        << QStringList{first, second} << third << Renames{{first, first}, {second, second}};
    // Only a journal carries the first dated name, yet that name still counts as taken.
    QTest::newRow("a journal of that name taken")
        << QStringList{first + QStringLiteral("-journal")} << second
        << Renames{{first + QStringLiteral("-journal"), first + QStringLiteral("-journal")}};
    // The journal follows the database: the new name plus the same suffix.
    QTest::newRow("rollback journal")
        << QStringList{QStringLiteral("tarvelin.sqlite3-journal")} << first
        << Renames{
               {QStringLiteral("tarvelin.sqlite3-journal"), first + QStringLiteral("-journal")}};
    QTest::newRow("write-ahead log")
        << QStringList{QStringLiteral("tarvelin.sqlite3-wal"),
                       QStringLiteral("tarvelin.sqlite3-shm")}
        << first
        << Renames{{QStringLiteral("tarvelin.sqlite3-wal"), first + QStringLiteral("-wal")},
                   {QStringLiteral("tarvelin.sqlite3-shm"), first + QStringLiteral("-shm")}};
    QTest::newRow("another database stays")
        << QStringList{QStringLiteral("other.sqlite3")} << first
        << Renames{{QStringLiteral("other.sqlite3"), QStringLiteral("other.sqlite3")}};
}

// The file is renamed next to itself with the date, byte for byte, with its journals; nothing
// else in the folder changes.
void TestDatabaseSetAside::movesTheFileAndItsJournals() {
    QFETCH(QStringList, before);
    QFETCH(QString, newName);
    QFETCH(Renames, movedTo);
    QTemporaryDir temp;
    const QDir dir(temp.path());
    write(dir, QStringLiteral("tarvelin.sqlite3"));
    QHash<QString, QByteArray> hashes;
    for (const QString& name : before) {
        write(dir, name);
        hashes.insert(name, fileHash(dir.filePath(name)));
    }
    const QByteArray database = fileHash(dir.filePath(QStringLiteral("tarvelin.sqlite3")));

    const QString moved = setDatabaseAside(dir.filePath(QStringLiteral("tarvelin.sqlite3")), Day);
    QCOMPARE(moved, dir.filePath(newName));
    QCOMPARE(fileHash(moved), database);
    // The old database name is not expected here, so the listing proves a move rather than a copy;
    // sorting matches entryList's QDir::Name order.
    QStringList expected{newName};
    for (auto it = movedTo.cbegin(); it != movedTo.cend(); ++it) {
        QCOMPARE(fileHash(dir.filePath(it.value())), hashes.value(it.key()));
        expected.append(it.value());
    }
    expected.sort();
    QCOMPARE(dir.entryList(QDir::Files, QDir::Name), expected);
}

void TestDatabaseSetAside::aMissingFileMovesNothing() {
    QTemporaryDir temp;
    const QDir dir(temp.path());
    // A leftover journal without its database must not be moved on its own.
    write(dir, QStringLiteral("tarvelin.sqlite3-journal"));
    QVERIFY_THROWS_EXCEPTION(
        StateError, setDatabaseAside(dir.filePath(QStringLiteral("tarvelin.sqlite3")), Day));
    QCOMPARE(dir.entryList(QDir::Files), QStringList{QStringLiteral("tarvelin.sqlite3-journal")});
}

QTEST_GUILESS_MAIN(TestDatabaseSetAside)
#include "test_database_set_aside.moc"
