/*
 * Tests rateGame: a data table of profile states, opponent ratings and scores drives ratedGame,
 * which checks the reported change, the new rating and deviation, the bumped game count and that
 * id and creation time carry over. deviationSequence feeds a fresh profile fifteen draws and
 * checks that the deviation shrinks step by step to a floor.
 */
#include "app/core/services/rating.h"

#include <QTest>
#include <limits>

using namespace tarvelin;

class TestRating : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ratedGame_data();
    void ratedGame();
    void deviationSequence();
};

void TestRating::ratedGame_data() {
    QTest::addColumn<int>("rating");
    QTest::addColumn<int>("deviation");
    QTest::addColumn<int>("games");
    QTest::addColumn<int>("opponent");
    QTest::addColumn<double>("score");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("newDeviation");
    // The win and draw rows imply a factor of 64 while provisional. Equal ratings give an expected
    // score of 0.5, so a win gives 64 × 0.5 = 32 and a draw gives 0.
    QTest::newRow("new profile wins") << 1500 << 350 << 0 << 1500 << 1.0 << 32 << 1532 << 308;
    QTest::newRow("new profile draws") << 1500 << 350 << 0 << 1500 << 0.5 << 0 << 1500 << 308;
    // Against 2300 the expected score is about 0.0099. These rows expect a win to give 18 × 0.99 ≈
    // 18, and the loss is expected to still cost 1.
    QTest::newRow("tiny loss rounds to -1") << 1500 << 98 << 10 << 2300 << 0.0 << -1 << 1499 << 86;
    QTest::newRow("K 18 floor, win") << 1500 << 98 << 10 << 2300 << 1.0 << 18 << 1518 << 86;
    QTest::newRow("K 20 from deviation") << 1500 << 110 << 10 << 1700 << 1.0 << 15 << 1515 << 97;
    // Here delta stays 9 while after is held at 3200, so before + delta need not equal after.
    QTest::newRow("clamped at 3200") << 3195 << 60 << 40 << 3195 << 1.0 << 9 << 3200 << 60;
    QTest::newRow("clamped at 100") << 105 << 60 << 40 << 105 << 0.0 << -9 << 100 << 60;
    QTest::newRow("draw against stronger") << 1500 << 350 << 0 << 1600 << 0.5 << 9 << 1509 << 308;
    QTest::newRow("deviation 68 becomes 60") << 1500 << 68 << 20 << 1500 << 1.0 << 9 << 1509 << 60;
    QTest::newRow("provisional by deviation")
        << 1500 << 111 << 30 << 1500 << 1.0 << 32 << 1532 << 98;
    QTest::newRow("provisional by games") << 1500 << 60 << 9 << 1500 << 0.0 << -32 << 1468 << 60;
    // Extreme opponents push the expected score to 0 or 1, so a result gives either the full ±64
    // or nothing.
    constexpr int most = std::numeric_limits<int>::max();
    constexpr int least = std::numeric_limits<int>::min();
    QTest::newRow("win against the largest int")
        << 1500 << 350 << 0 << most << 1.0 << 64 << 1564 << 308;
    QTest::newRow("loss against the largest int")
        << 1500 << 350 << 0 << most << 0.0 << 0 << 1500 << 308;
    QTest::newRow("win against the smallest int")
        << 1500 << 350 << 0 << least << 1.0 << 0 << 1500 << 308;
    QTest::newRow("loss against the smallest int")
        << 1500 << 350 << 0 << least << 0.0 << -64 << 1436 << 308;
    // An own rating outside the range gives a delta of 0 and is pulled to the nearest bound.
    QTest::newRow("own rating the largest int")
        << most << 60 << 40 << 1500 << 1.0 << 0 << 3200 << 60;
    QTest::newRow("own rating the smallest int")
        << least << 60 << 40 << 1500 << 0.0 << 0 << 100 << 60;
}

void TestRating::ratedGame() {
    QFETCH(int, rating);
    QFETCH(int, deviation);
    QFETCH(int, games);
    QFETCH(int, opponent);
    QFETCH(double, score);
    QFETCH(int, delta);
    QFETCH(int, after);
    QFETCH(int, newDeviation);
    const PlayerProfile p(QStringLiteral("id"), QStringLiteral("Аня"),
                          DateTime::fromMillisSinceEpoch(5), rating, deviation, games);
    const RatedProfile r = rateGame(p, opponent, score);
    QCOMPARE(r.change.before, rating);
    QCOMPARE(r.change.delta, delta);
    QCOMPARE(r.change.after, after);
    QCOMPARE(r.profile.rating(), after);
    QCOMPARE(r.profile.ratingDeviation(), newDeviation);
    QCOMPARE(r.profile.ratedGames(), games + 1);
    QCOMPARE(r.profile.id(), p.id());
    QCOMPARE(r.profile.createdAt(), p.createdAt());
}

void TestRating::deviationSequence() {
    // Each value is the previous one × 0.88, rounded (350 → 308 → 271), and never goes below 60.
    const QList<int> expected{308, 271, 238, 209, 184, 162, 143, 126, 111, 98, 86, 76, 67, 60, 60};
    PlayerProfile p(QStringLiteral("id"), QStringLiteral("Аня"), DateTime());
    QList<int> seen;
    for (int i = 0; i < expected.size(); ++i) {
        p = rateGame(p, 1500, 0.5).profile;
        seen.append(p.ratingDeviation());
    }
    QCOMPARE(seen, expected);
    // Fifteen games at deviation 60 must no longer count as provisional.
    QVERIFY(!p.isProvisional());
    QCOMPARE(p.ratedGames(), 15);
}

QTEST_GUILESS_MAIN(TestRating)
#include "test_rating.moc"
