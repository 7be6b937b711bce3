/*
 * Drives the history screen through a TestApp: records are added through the app controller and
 * awaited, then the screen is shown and read through child object names such as historyCard,
 * historySummary and emptyHistory. Each test that needs the app builds its own TestApp, so records
 * never carry over from one test to the next. The checks cover card texts and colours, the summary
 * line, newest-first order, loading more cards as the list is scrolled, live updates on add and
 * clear, opening a review by click or Return, and picking up the controller once the screen is
 * placed under the app.
 */
#include "app/core/services/app_controller.h"
#include "app/features/history/history_parts.h"
#include "app/features/history/history_screen.h"
#include "history_test_support.h"
#include "platform/ui/card.h"
#include "platform/ui/ui_test_support.h"
#include "support/await.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

// Registers DateTime with the meta-type system so it can be a QTest data column and be fetched
// with QFETCH in cardTexts.
Q_DECLARE_METATYPE(tarvelin::DateTime)

namespace {

// Collects the cards a reader could see: the search is recursive over all descendants, and
// isVisibleTo is judged relative to the screen, so it still works before the screen's window has
// ever been shown, as in outsideTheAppShowsNothing.
QList<Card*> cardsOf(const HistoryScreen* screen) {
    QList<Card*> cards;
    for (Card* card : screen->findChildren<Card*>(QStringLiteral("historyCard"))) {
        if (card->isVisibleTo(screen)) {
            cards << card;
        }
    }
    return cards;
}

// True only when the empty-history widget exists and is visible relative to the screen; a missing
// widget counts as not shown.
bool emptyViewShown(const HistoryScreen* screen) {
    const QWidget* empty = screen->findChild<QWidget*>(QStringLiteral("emptyHistory"));
    return empty && empty->isVisibleTo(screen);
}

} // namespace

class TestHistoryScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void emptyHistory();
    void cardTexts_data();
    void cardTexts();
    void resultsOtherThanWinAndLossAreDraws_data();
    void resultsOtherThanWinAndLossAreDraws();
    void cardsAreNewestFirstAndCounted();
    void oneGameKeepsTheWords();
    void longHistoryGrowsAsItIsRead();
    void clearingEmptiesAtOnce();
    void newGameShowsAtOnce();
    void tappingACardOpensItsReview();
    void outsideTheAppShowsNothing();
};

void TestHistoryScreen::emptyHistory() {
    TestApp app;
    HistoryScreen* screen = app.showHistory();
    QVERIFY(emptyViewShown(screen));
    QVERIFY(cardsOf(screen).isEmpty());
    QCOMPARE(textOf(screen, QStringLiteral("historySummary")),
             QStringLiteral("0 партий • 0 побед • 0 ничьих • 0 поражений"));
    const QStringList texts = visibleTexts(screen);
    QVERIFY(texts.contains(QStringLiteral("Пока нет партий")));
    QVERIFY(texts.contains(QStringLiteral("Завершённая игра появится здесь.")));
}

void TestHistoryScreen::cardTexts_data() {
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<qint64>("durationMicros");
    QTest::addColumn<DateTime>("finished");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("subtitle");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QColor>("colour");

    // The green and red here are the change colours expected in the last column: green for a
    // change of zero or more, red for a negative one.
    const QColor green(0x7FA650);
    const QColor red(0xD95B5B);
    const QColor gold(0xE7C66B);
    const DateTime march5 = localTime(2025, 3, 5, 9, 7);
    // The duration is 4,503,000,000 µs, which is 4,503 s, or 75 minutes and 3 seconds, giving
    // 75:03; the change is 1512 − 1500 = +12.
    QTest::newRow("win, 75:03, 05.03 09:07")
        << "win" << 1500 << 1512 << qint64(4'503'000'000) << march5 << "Победа против Боря"
        << "Блиц 3+2 • Мат • 75:03"
        << "+12"
        << "05.03 09:07"
        << "trophy" << green;
    // 59,999,999 µs is just under 60 s, yet the expected text is 0:59, so seconds are cut off, not
    // rounded up.
    QTest::newRow("loss, 0:59") << "loss" << 1500 << 1492 << qint64(59'999'999)
                                << localTime(2024, 12, 31, 23, 59) << "Поражение против Боря"
                                << "Блиц 3+2 • Мат • 0:59"
                                << "-8"
                                << "31.12 23:59"
                                << "cross" << red;
    // An unchanged rating is written as ±0 rather than +0 or 0, and it still takes the green
    // change colour.
    QTest::newRow("draw, unrated") << "draw" << 1500 << 1500 << qint64(600'000'000)
                                   << localTime(2025, 1, 2, 0, 5) << "Ничья против Боря"
                                   << "Блиц 3+2 • Мат • 10:00"
                                   << "±0"
                                   << "02.01 00:05"
                                   << "dash" << green;
    QTest::newRow("one second, rating up")
        << "draw" << 1500 << 1503 << qint64(1'000'000) << march5 << "Ничья против Боря"
        << "Блиц 3+2 • Мат • 0:01"
        << "+3"
        << "05.03 09:07"
        << "dash" << green;
    // The change colour follows the sign of the change, not the result: a win that drops 1600 to
    // 1590 shows -10 in red, while its tile stays the win colour.
    QTest::newRow("win that lost rating")
        << "win" << 1600 << 1590 << qint64(60'000'000) << march5 << "Победа против Боря"
        << "Блиц 3+2 • Мат • 1:00"
        << "-10"
        << "05.03 09:07"
        << "trophy" << red;
    // 7,265,000,000 µs is 7,265 s, or 121 minutes and 5 seconds; minutes are not folded into
    // hours, so the text is 121:05.
    QTest::newRow("two hours") << "loss" << 2000 << 1875 << qint64(7'265'000'000) << march5
                               << "Поражение против Боря"
                               << "Блиц 3+2 • Мат • 121:05"
                               << "-125"
                               << "05.03 09:07"
                               << "cross" << red;
}

// Result word, opponent, mode, reason, duration, rating change and date, exactly, with the
// colours of the result and of the change.
void TestHistoryScreen::cardTexts() {
    QFETCH(QString, result);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(qint64, durationMicros);
    QFETCH(DateTime, finished);
    QFETCH(QString, title);
    QFETCH(QString, subtitle);
    QFETCH(QString, change);
    QFETCH(QString, date);
    QFETCH(QString, icon);
    QFETCH(QColor, colour);
    TestApp app;
    GameRecord record = makeRecord(QStringLiteral("a"), result, before, after);
    record.finishedAt = finished;
    // The start time is set back from the finish by exactly the row's duration, so the subtitle's
    // duration comes only from durationMicros.
    record.startedAt = DateTime::fromMicrosSinceEpoch(finished.microsSinceEpoch() - durationMicros);
    await(app.controller().addRecord(record));
    HistoryScreen* screen = app.showHistory();
    const QList<Card*> cards = cardsOf(screen);
    QCOMPARE(cards.size(), 1);
    const Card* card = cards.front();
    QCOMPARE(textOf(card, QStringLiteral("cardTitle")), title);
    QCOMPARE(textOf(card, QStringLiteral("cardSubtitle")), subtitle);
    QCOMPARE(textOf(card, QStringLiteral("cardRatingChange")), change);
    QCOMPARE(textOf(card, QStringLiteral("cardDate")), date);
    // Besides checking each label, this requires that these four texts, in this order, are the
    // only visible texts on the card.
    QCOMPARE(visibleTexts(card), (QStringList{title, subtitle, change, date}));
    QVERIFY(!emptyViewShown(screen));

    auto* tile = card->findChild<QWidget*>(QStringLiteral("cardIcon"));
    QVERIFY(tile);
    // Only the last path segment is compared, so the icon's directory can change without breaking
    // the test.
    QCOMPARE(tile->property("iconPath").toString().section('/', -1), icon + QStringLiteral(".svg"));
    // The tile colour is chosen from the result alone, unlike the change colour fetched from the
    // row.
    const QColor expectedTile = result == "win"    ? QColor(0x7FA650)
                                : result == "loss" ? QColor(0xD95B5B)
                                                   : QColor(0xE7C66B);
    QCOMPARE(tile->property("tileColour").value<QColor>(), expectedTile);
    QCOMPARE(card->findChild<QLabel*>(QStringLiteral("cardRatingChange"))
                 ->property("textColour")
                 .value<QColor>(),
             colour);
}

void TestHistoryScreen::resultsOtherThanWinAndLossAreDraws_data() {
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("win") << "win"
                         << "Победа"
                         << "trophy" << QColor(0x7FA650);
    QTest::newRow("loss") << "loss"
                          << "Поражение"
                          << "cross" << QColor(0xD95B5B);
    QTest::newRow("draw") << "draw"
                          << "Ничья"
                          << "dash" << QColor(0xE7C66B);
    QTest::newRow("other word") << "aborted"
                                << "Ничья"
                                << "dash" << QColor(0xE7C66B);
    QTest::newRow("capitals") << "WIN"
                              << "Ничья"
                              << "dash" << QColor(0xE7C66B);
    QTest::newRow("empty") << ""
                           << "Ничья"
                           << "dash" << QColor(0xE7C66B);
}

// The store keeps only the three results, but a record that reaches the screens with any
// other result is shown as a draw.
void TestHistoryScreen::resultsOtherThanWinAndLossAreDraws() {
    QFETCH(QString, result);
    QFETCH(QString, word);
    QFETCH(QString, icon);
    QFETCH(QColor, colour);
    // The result is matched case-sensitively against exactly win and loss; anything else,
    // including WIN, an unknown word or an empty string, falls back to the draw word, icon and
    // colour.
    QCOMPARE(history::resultWord(result), word);
    QCOMPARE(history::resultIcon(result).section('/', -1), icon + QStringLiteral(".svg"));
    QCOMPARE(history::resultColor(result), colour);
}

void TestHistoryScreen::cardsAreNewestFirstAndCounted() {
    TestApp app;
    // Records are added with ids 1 to 5 in that order, so the newest-first list on screen is
    // expected as 5 down to 1.
    for (const auto& [id, result] : std::vector<std::pair<QString, QString>>{
             {"1", "win"}, {"2", "loss"}, {"3", "draw"}, {"4", "win"}, {"5", "draw"}}) {
        await(app.controller().addRecord(makeRecord(id, result)));
    }
    HistoryScreen* screen = app.showHistory();
    // Five games, two wins (1 and 4), two draws (3 and 5) and one loss (2).
    QCOMPARE(textOf(screen, QStringLiteral("historySummary")),
             QStringLiteral("5 партий • 2 побед • 2 ничьих • 1 поражений"));
    QStringList ids;
    for (const Card* card : cardsOf(screen)) {
        ids << card->property("recordId").toString();
    }
    QCOMPARE(ids, (QStringList{"5", "4", "3", "2", "1"}));
}

// The words of the summary line do not change with the numbers.
void TestHistoryScreen::oneGameKeepsTheWords() {
    TestApp app;
    await(app.controller().addRecord(makeRecord(QStringLiteral("1"), QStringLiteral("loss"))));
    HistoryScreen* screen = app.showHistory();
    // The noun forms stay as they are for a count of 1.
    QCOMPARE(textOf(screen, QStringLiteral("historySummary")),
             QStringLiteral("1 партий • 0 побед • 0 ничьих • 1 поражений"));
}

// A long history makes its cards as the reader scrolls, in the controller's order, up to the
// oldest game.
void TestHistoryScreen::longHistoryGrowsAsItIsRead() {
    TestApp app;
    QStringList expected;
    // Each new id is prepended, so expected ends newest first: g94 down to g0.
    for (int i = 0; i < 95; ++i) {
        const QString id = QStringLiteral("g%1").arg(i);
        await(app.controller().addRecord(makeRecord(id, QStringLiteral("win"))));
        expected.prepend(id);
    }
    // At a 1000×720 size the first batch must fill at least 8 cards but stay short of all 95,
    // which shows the list is loaded in parts.
    HistoryScreen* screen = app.showHistory({1000, 720});
    deliverPosted();
    const qsizetype first = cardsOf(screen).size();
    QVERIFY2(first >= 8 && first < 95, qPrintable(QString::number(first)));
    auto* list = screen->findChild<QScrollArea*>(QStringLiteral("historyList"));
    // Each round scrolls to the bottom and delivers posted events so the next batch can load; the
    // loop stops once all 95 cards exist or after 10 rounds, and the comparison below then fails
    // if any are still missing.
    for (int round = 0; round < 10 && cardsOf(screen).size() < 95; ++round) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        deliverPosted();
    }
    QStringList ids;
    for (const Card* card : cardsOf(screen)) {
        ids << card->property("recordId").toString();
    }
    QCOMPARE(ids, expected);

    // A new game rebuilds the list with as many cards as were read, the new one first.
    await(app.controller().addRecord(makeRecord(QStringLiteral("new"), QStringLiteral("loss"))));
    // All 95 cards had been read, so the rebuild keeps that many plus the new game, giving 96,
    // with no scrolling needed.
    QCOMPARE(cardsOf(screen).size(), 96);
    QCOMPARE(cardsOf(screen).front()->property("recordId").toString(), QStringLiteral("new"));
}

void TestHistoryScreen::clearingEmptiesAtOnce() {
    TestApp app;
    await(app.controller().addRecord(makeRecord(QStringLiteral("1"), QStringLiteral("win"))));
    await(app.controller().addRecord(makeRecord(QStringLiteral("2"), QStringLiteral("draw"))));
    HistoryScreen* screen = app.showHistory();
    QCOMPARE(cardsOf(screen).size(), 2);
    // Once the clear is awaited, the empty view and zeroed summary must already show, with no
    // posted events delivered in between.
    await(app.controller().clearHistory());
    QVERIFY(emptyViewShown(screen));
    QVERIFY(cardsOf(screen).isEmpty());
    QCOMPARE(textOf(screen, QStringLiteral("historySummary")),
             QStringLiteral("0 партий • 0 побед • 0 ничьих • 0 поражений"));
}

void TestHistoryScreen::newGameShowsAtOnce() {
    TestApp app;
    HistoryScreen* screen = app.showHistory();
    QVERIFY(emptyViewShown(screen));
    // The screen was already on display while empty; the new card must be there as soon as the add
    // is awaited.
    await(app.controller().addRecord(makeRecord(QStringLiteral("1"), QStringLiteral("win"))));
    QVERIFY(!emptyViewShown(screen));
    QCOMPARE(cardsOf(screen).size(), 1);
}

void TestHistoryScreen::tappingACardOpensItsReview() {
    TestApp app;
    await(app.controller().addRecord(makeRecord(QStringLiteral("old"), QStringLiteral("win"))));
    await(app.controller().addRecord(makeRecord(QStringLiteral("new"), QStringLiteral("loss"))));
    HistoryScreen* screen = app.showHistory();
    // Newest first means index 1 is the older record, old, which the opened review must carry.
    Card* second = cardsOf(screen).at(1);
    QTest::mouseClick(second, Qt::LeftButton);
    deliverPosted();
    // A depth of 2 means the review was pushed above the history screen rather than replacing it.
    QCOMPARE(app.navigator().depth(), 2);
    auto* review = qobject_cast<GameReviewScreen*>(app.navigator().topScreen());
    QVERIFY(review);
    QCOMPARE(review->record().id, QStringLiteral("old"));

    // The keyboard opens it too.
    review->closeScreen();
    deliverPosted();
    QCOMPARE(app.navigator().depth(), 1);
    Card* first = cardsOf(screen).at(0);
    // The card gets keyboard focus first so the Return key reaches it, as it would for a user
    // tabbing to it.
    first->setFocus(Qt::TabFocusReason);
    QTest::keyClick(first, Qt::Key_Return);
    deliverPosted();
    review = qobject_cast<GameReviewScreen*>(app.navigator().topScreen());
    QVERIFY(review);
    QCOMPARE(review->record().id, QStringLiteral("new"));
}

// Without a controller above it (before it joins the app) the screen shows an empty history
// and picks the controller up once it is placed under the app.
void TestHistoryScreen::outsideTheAppShowsNothing() {
    TestApp app;
    await(app.controller().addRecord(makeRecord(QStringLiteral("1"), QStringLiteral("win"))));
    // Made with no parent, the screen has no controller above it, so it shows the empty view even
    // though the app already holds a record.
    auto* screen = new HistoryScreen;
    QVERIFY(emptyViewShown(screen));
    auto* root = new Screen;
    // Placing the screen under a root that the navigator shows is what lets it find the
    // controller; waiting for the window to be exposed gives it the chance to load the one stored
    // record.
    screen->setParent(root);
    app.navigator().setRoot(root);
    app.navigator().show();
    QVERIFY(QTest::qWaitForWindowExposed(&app.navigator()));
    QCOMPARE(cardsOf(screen).size(), 1);
}

QTEST_MAIN(TestHistoryScreen)
#include "test_history_screen.moc"
