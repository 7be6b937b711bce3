// Every text the history tab and the game review show, compared whole with the texts these
// screens must show, character for character (the unreadable-record message is checked by its
// fixed part).

#include "app/core/services/app_controller.h"
#include "history_test_support.h"
#include "platform/ui/button.h"
#include "support/await.h"

#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

class TestHistoryTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void historyTab_data();
    void historyTab();
    void review_data();
    void review();
    void unreadableRecord();
};

void TestHistoryTexts::historyTab_data() {
    QTest::addColumn<QStringList>("results"); // oldest first
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("empty") << QStringList{}
                           << QStringList{"История партий",
                                          "0 партий • 0 побед • 0 ничьих • 0 поражений",
                                          "Пока нет партий", "Завершённая игра появится здесь."};
    QTest::newRow("win, loss and draw")
        << QStringList{"win", "loss", "draw"}
        << QStringList{"История партий",
                       "3 партий • 1 побед • 1 ничьих • 1 поражений",
                       "Ничья против Боря",
                       "Блиц 3+2 • Мат • 5:03",
                       "±0",
                       "05.03 09:07",
                       "Поражение против Боря",
                       "Блиц 3+2 • Мат • 5:03",
                       "-16",
                       "05.03 09:07",
                       "Победа против Боря",
                       "Блиц 3+2 • Мат • 5:03",
                       "+16",
                       "05.03 09:07"};
}

void TestHistoryTexts::historyTab() {
    QFETCH(QStringList, results);
    QFETCH(QStringList, texts);
    TestApp app;
    for (const QString& result : results) {
        const int after = result == "win" ? 1516 : result == "loss" ? 1484 : 1500;
        await(app.controller().addRecord(makeRecord(result, result, 1500, after)));
    }
    HistoryScreen* screen = app.showHistory();
    QCOMPARE(visibleTexts(screen), texts);
}

// The review's top bar: back, the title, and the board and export actions by their tooltips.
const QStringList kTopBar{"Назад",
                          "Боря • Блиц 3+2",
                          "Перевернуть доску",
                          "Скопировать позицию (FEN)",
                          "Скопировать партию (PGN)",
                          "Сохранить партию в файл (PGN)"};

void TestHistoryTexts::review_data() {
    QTest::addColumn<int>("nexts");
    QTest::addColumn<bool>("withPositions");
    QTest::addColumn<QString>("status");
    QTest::newRow("start") << 0 << true << "Начальная позиция • 0/2";
    QTest::newRow("middle") << 1 << true << "e4 • 1/2";
    QTest::newRow("end") << 2 << true << "e5 • 2/2";
    QTest::newRow("without positions") << 2 << false << "Начальная позиция • 0/0";
}

void TestHistoryTexts::review() {
    QFETCH(int, nexts);
    QFETCH(bool, withPositions);
    QFETCH(QString, status);
    GameRecord record = makeRecord(QStringLiteral("a"), QStringLiteral("win"), 1500, 1512);
    if (!withPositions) {
        record.positions = std::make_shared<const std::vector<Json>>();
    }
    TestApp app;
    GameReviewScreen* review = app.showReview(record);
    for (int i = 0; i < nexts; ++i) {
        review->findChild<IconButton*>(QStringLiteral("reviewNext"))->click();
    }
    const QStringList shown =
        kTopBar + QStringList{"Победа", "Мат • 1500 → 1512", "1.", "e4", "2.", "e5", status};
    QCOMPARE(visibleTexts(review), shown);
}

void TestHistoryTexts::unreadableRecord() {
    TestApp first;
    await(first.controller().addRecord(makeRecord(QStringLiteral("a"), QStringLiteral("win"))));
    first.runSql(QStringLiteral("UPDATE games SET positions_json = '[1]'"));
    TestApp second(first.folder());
    GameReviewScreen* review = second.showReview(second.controller().history().front());
    const QStringList texts = visibleTexts(review);
    QCOMPARE(texts.size(), kTopBar.size() + 2);
    const QStringList head = kTopBar + QStringList{"Не удалось прочитать позиции этой партии"};
    QCOMPARE(texts.mid(0, head.size()), head);
    QVERIFY(texts.last().startsWith("Запись партии осталась без изменений. Причина: "));
}

QTEST_MAIN(TestHistoryTexts)
#include "test_history_texts.moc"
