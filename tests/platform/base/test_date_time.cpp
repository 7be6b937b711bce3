/*
 * Checks the platform time and UUID helpers: DateTime's ISO 8601 text in UTC and local form, at
 * millisecond and microsecond precision and around the epoch, its flooring of microseconds to
 * milliseconds, ManualClock's fixed time, and the form of new version-4 UUIDs. Local renderings
 * depend on TZ, which initTestCase sets before any test slot runs.
 */
#include "platform/base/clock.h"
#include "platform/base/uuid.h"

#include <QRegularExpression>
#include <QTest>

using namespace tarvelin;

class TestDateTime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Pins the local zone so the local rows give the same text on any machine.
    void initTestCase() { qputenv("TZ", "Europe/Moscow"); }
    void iso8601_data();
    void iso8601();
    void millisAreFloored_data();
    void millisAreFloored();
    void manualClockMovesOnlyWhenTold();
    void uuidIsVersion4();
};

void TestDateTime::iso8601_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<bool>("utc");
    QTest::addColumn<QString>("text");
    // 2026-12-15T08:53:33Z; Moscow is UTC+3 all year.
    const qint64 base = 1'797'324'813'000'000LL;
    // Whole seconds still get three fraction digits; the UTC form ends in Z and the local form has
    // no suffix.
    QTest::newRow("utc, whole second") << base << true << "2026-12-15T08:53:33.000Z";
    QTest::newRow("local, whole second") << base << false << "2026-12-15T11:53:33.000";
    QTest::newRow("milliseconds") << base + 7'000 << true << "2026-12-15T08:53:33.007Z";
    // 7,050 µs past the second cannot be shown in milliseconds, so all six digits are written:
    // .007050.
    QTest::newRow("microseconds") << base + 7'050 << false << "2026-12-15T11:53:33.007050";
    // One microsecond also forces six digits: .000001.
    QTest::newRow("one microsecond") << base + 1 << true << "2026-12-15T08:53:33.000001Z";
    QTest::newRow("epoch") << qint64(0) << true << "1970-01-01T00:00:00.000Z";
    // -1 µs is floored into the previous second, giving .999999 instead of a negative fraction.
    QTest::newRow("before epoch") << qint64(-1) << true << "1969-12-31T23:59:59.999999Z";
    // The year is zero-padded to four digits.
    QTest::newRow("small year") << qint64(-62'135'596'800'000'000LL) << true
                                << "0001-01-01T00:00:00.000Z";
}

void TestDateTime::iso8601() {
    QFETCH(qint64, micros);
    QFETCH(bool, utc);
    QFETCH(QString, text);
    QCOMPARE(DateTime::fromMicrosSinceEpoch(micros, utc).toIso8601(), text);
}

void TestDateTime::millisAreFloored_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<qint64>("millis");
    QTest::newRow("positive") << qint64(1'999) << qint64(1);
    QTest::newRow("exact") << qint64(2'000) << qint64(2);
    // -1 µs floors to -1 ms, not to 0 as truncation toward zero would give.
    QTest::newRow("negative") << qint64(-1) << qint64(-1);
    // -1,000 µs is exactly -1 ms, so nothing is floored.
    QTest::newRow("negative exact") << qint64(-1'000) << qint64(-1);
}

void TestDateTime::millisAreFloored() {
    QFETCH(qint64, micros);
    QFETCH(qint64, millis);
    QCOMPARE(DateTime::fromMicrosSinceEpoch(micros).millisSinceEpoch(), millis);
}

void TestDateTime::manualClockMovesOnlyWhenTold() {
    ManualClock clock(DateTime::fromMillisSinceEpoch(1'000));
    QCOMPARE(clock.now(), clock.now());
    // 1,000 ms is 1,000,000 µs; adding 1,500 µs gives 1,001,500.
    clock.advanceMicros(1'500);
    QCOMPARE(clock.now().microsSinceEpoch(), qint64(1'001'500));
    QVERIFY(!clock.now().isUtc());
    QVERIFY(clock.nowUtc().isUtc());
    QCOMPARE(clock.nowUtc().microsSinceEpoch(), clock.now().microsSinceEpoch());
    // Same instant, but equality also compares the UTC flag, so local and UTC values differ.
    QVERIFY(!(clock.now() == clock.nowUtc()));
}

void TestDateTime::uuidIsVersion4() {
    // Lowercase hex only; the third group must start with 4 and the fourth with 8, 9, a or b.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    const QString a = newUuidV4();
    const QString b = newUuidV4();
    QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
    QVERIFY2(form.match(b).hasMatch(), qPrintable(b));
    // Two calls in a row must not repeat a value.
    QVERIFY(a != b);
}

QTEST_GUILESS_MAIN(TestDateTime)
#include "test_date_time.moc"
