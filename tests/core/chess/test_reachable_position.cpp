/*
 * Checks whyUnreachable on positions given as FEN. For reachable rows it must return no reason,
 * and for the others it must return one. Unreachable rows cover missing or extra kings, pawns on
 * the first or last rank, the side not to move in check, castling rights without a king or rook at
 * home, an en passant square with no pawn behind it, and out-of-range move counters.
 */
#include "app/core/chess/reachable_position.h"
#include "chess_test_support.h"

#include <QTest>

using namespace tarvelin;
using tarvelin::test::stateFromFen;

class TestReachablePosition : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void positionsFromFen_data();
    void positionsFromFen();
};

void TestReachablePosition::positionsFromFen_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<bool>("reachable");
    QTest::newRow("start") << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1" << true;
    QTest::newRow("a late ending") << "8/5k2/8/8/3K4/8/6P1/8 b - - 37 80" << true;
    QTest::newRow("en passant after a double step")
        << "rnbqkbnr/ppp1pppp/8/8/3pP3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 3" << true;
    QTest::newRow("no white king") << "4k3/8/8/8/8/8/8/8 w - - 0 1" << false;
    QTest::newRow("two black kings") << "4k3/8/8/8/8/8/8/k3K3 w - - 0 1" << false;
    QTest::newRow("pawn on the last rank") << "P3k3/8/8/8/8/8/8/4K3 w - - 0 1" << false;
    QTest::newRow("pawn on the first rank") << "4k3/8/8/8/8/8/8/p3K3 b - - 0 1" << false;
    // The rook on e1 attacks the black king on e8 while white is to move.
    QTest::newRow("side not to move in check") << "4k3/8/8/8/8/8/8/4RK2 w - - 0 1" << false;
    QTest::newRow("castling without the rook") << "4k3/8/8/8/8/8/8/4K3 w K - 0 1" << false;
    // The king stands on d1, not e1, so no castling right can remain even with both rooks at home.
    QTest::newRow("castling with the king away") << "4k3/8/8/8/8/8/8/R2K3R w Q - 0 1" << false;
    // An e3 target with black to move needs a white pawn on e4, and the board has none.
    QTest::newRow("en passant nobody skipped") << "4k3/8/8/8/8/8/8/4K3 b - e3 0 1" << false;
    QTest::newRow("half-move clock past the draw") << "4k3/8/8/8/8/8/8/4K3 w - - 101 90" << false;
    QTest::newRow("move number zero") << "4k3/8/8/8/8/8/8/4K3 w - - 0 0" << false;
    QTest::newRow("move number past any game") << "4k3/8/8/8/8/8/8/4K3 w - - 0 6002" << false;
}

void TestReachablePosition::positionsFromFen() {
    QFETCH(QString, fen);
    QFETCH(bool, reachable);
    const std::optional<std::string> why = whyUnreachable(stateFromFen(fen.toStdString()));
    // Passes exactly when a reason exists for unreachable rows and none for reachable ones; on
    // failure the returned reason is printed.
    QVERIFY2(why.has_value() != reachable, why ? why->c_str() : "reachable");
}

QTEST_GUILESS_MAIN(TestReachablePosition)
#include "test_reachable_position.moc"
