/*
 * Checks FilePreferences, a store of named strings kept in a file at the path it is given. Each
 * test works in a QTemporaryDir, so no file outlives it. Values must survive a new instance on the
 * same path, absent or removed keys read as an empty optional, two paths share nothing, and a
 * write that throws leaves the store usable.
 */
#include "platform/base/errors.h"
#include "platform/preferences/preferences.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvelin;

class TestPreferences : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textsSurviveReopening_data();
    void textsSurviveReopening();
    void missingKeyIsNone();
    void separateFilesDoNotShare();
    void writeSucceedsAgainAfterAFailedOne();
};

void TestPreferences::textsSurviveReopening_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("json") << R"({"themeMode":"dark","serverUrl":"https://x.example/a?b=c;d"})";
    QTest::newRow("cyrillic") << "Игрок №1";
    // The empty text must come back as a present, empty value rather than no value: comparing an
    // optional with a QString needs it to hold one.
    QTest::newRow("empty") << "";
    // Newline, both quote kinds, a backslash and '=' are characters that key=value text files
    // treat specially.
    QTest::newRow("newlines and quotes") << "a\nb\"c'\\d=e";
}

void TestPreferences::textsSurviveReopening() {
    QFETCH(QString, value);
    QTemporaryDir dir;
    // The sub folder does not exist yet; the store must create it on the first write.
    const QString path = dir.filePath(QStringLiteral("sub/prefs.ini"));
    {
        // The enclosing scope ends this writer's life before the file is reopened, so the value
        // must be on disk by then.
        FilePreferences prefs(path);
        prefs.setString(QStringLiteral("tarvelin.settings.v2"), value);
    }
    FilePreferences reopened(path);
    QCOMPARE(reopened.getString(QStringLiteral("tarvelin.settings.v2")), value);
}

void TestPreferences::missingKeyIsNone() {
    QTemporaryDir dir;
    FilePreferences prefs(dir.filePath(QStringLiteral("p.ini")));
    QVERIFY(!prefs.getString(QStringLiteral("absent")).has_value());
    prefs.setString(QStringLiteral("k"), QStringLiteral("v"));
    prefs.remove(QStringLiteral("k"));
    QVERIFY(!prefs.getString(QStringLiteral("k")).has_value());
}

void TestPreferences::separateFilesDoNotShare() {
    QTemporaryDir dir;
    FilePreferences a(dir.filePath(QStringLiteral("a.ini")));
    FilePreferences b(dir.filePath(QStringLiteral("b.ini")));
    a.setString(QStringLiteral("k"), QStringLiteral("from a"));
    QVERIFY(!b.getString(QStringLiteral("k")).has_value());
}

void TestPreferences::writeSucceedsAgainAfterAFailedOne() {
    QTemporaryDir dir;
    // A file where the store's folder should be makes every write fail until it is removed.
    const QString blocker = dir.filePath(QStringLiteral("config"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = dir.filePath(QStringLiteral("config/prefs.ini"));
    FilePreferences prefs(path);
    // The write throws Error because the folder cannot be made where a file already has its name.
    QVERIFY_THROWS_EXCEPTION(Error, prefs.setString(QStringLiteral("k"), QStringLiteral("first")));

    QVERIFY(QFile::remove(blocker));
    prefs.setString(QStringLiteral("k"), QStringLiteral("second"));
    prefs.setString(QStringLiteral("k"), QStringLiteral("third"));
    // A fresh instance reads the file, so the last of the two later writes reached the disk.
    QCOMPARE(FilePreferences(path).getString(QStringLiteral("k")), QStringLiteral("third"));
}

QTEST_GUILESS_MAIN(TestPreferences)
#include "test_preferences.moc"
