/*
 * Qt Test suite for the chess engine. It checks fixed expectations for square naming, move order,
 * castling, applied moves, notation, outcomes, position keys and JSON, plus node counts from perft
 * and from a copy-and-makeMove walk. It also runs differential comparisons against
 * ReferencePosition on random boards and in random games. Positions come from FEN through the
 * test-support helpers or from ChessState::initial, and moves are written and compared as
 * coordinate text, so move order matters wherever lists are compared. compareWithReference is the
 * shared differential check, and its callers stop at the first failure and print the position.
 */
#include "app/core/chess/chess_engine.h"
#include "chess_test_support.h"
#include "reference_rules.h"

#include <QTest>
#include <random>
#include <unordered_set>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// The start position in FEN; startPositionMoves also checks that fenOf reproduces it exactly.
const char* const kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// Perft test positions; the expected node counts in perft_data belong to these exact strings.
const char* const kKiwipete =
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1";
const char* const kPosition3 = "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1";
const char* const kPosition4 = "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1";
// Position 4 with colours and ranks swapped, which must give the same counts as kPosition4.
const char* const kPosition4Mirrored =
    "r2q1rk1/pP1p2pp/Q4n2/bbp1p3/Np6/1B3NBn/pPPP1PPP/R3K2R b KQ - 0 1";
const char* const kPosition5 = "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8";
const char* const kPosition6 =
    "r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10";

// Coordinates plus the flags, so a test also sees which moves are en passant or castling.
QString describe(const std::vector<ChessMove>& moves) {
    QStringList parts;
    for (const ChessMove& move : moves) {
        QString text = QString::fromStdString(coordinates(move));
        if (move.isEnPassant)
            text += "(ep)";
        if (move.isCastle)
            text += "(castle)";
        parts << text;
    }
    return parts.join(' ');
}

QString name(GameOutcome outcome) {
    return QString::fromStdString(std::string(gameOutcomeName(outcome)));
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// JSON is compared through its dumped text so that QCOMPARE can print both sides on failure.
QString dumped(const Json& value) {
    return text(json::dump(value));
}

// The word "start" selects ChessState::initial, which already holds one history entry; any other
// setup is FEN read by stateFromFen.
ChessState stateFrom(const QString& setup) {
    return setup == "start" ? ChessState::initial() : stateFromFen(setup.toStdString());
}

// Copies every rule field but no history, so in random games the reference starts from the
// engine's current position on each ply.
ReferencePosition referenceOf(const ChessState& state) {
    ReferencePosition p;
    p.board = state.board();
    p.turn = state.turn();
    p.whiteCastleKing = state.whiteCastleKing();
    p.whiteCastleQueen = state.whiteCastleQueen();
    p.blackCastleKing = state.blackCastleKing();
    p.blackCastleQueen = state.blackCastleQueen();
    p.enPassantSquare = state.enPassantSquare();
    p.halfMoveClock = state.halfMoveClock();
    p.fullMoveNumber = state.fullMoveNumber();
    return p;
}

// Any board: random pieces, zero to two kings a side, castling set-ups, en passant squares
// that are plausible, arbitrary or occupied.
ReferencePosition randomPosition(std::mt19937& random) {
    // chance(p) is true in about p percent of calls and pick(n) returns 0 to n - 1, both taken
    // from the generator's raw output by modulo.
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    auto pick = [&](int n) { return static_cast<int>(random() % n); };
    ReferencePosition p;
    // Density runs from 5 to 54 percent. The piece types 1 to 5 skip index 0, so this fill never
    // places a king.
    const int density = 5 + pick(50);
    for (int square = 0; square < 64; ++square) {
        if (chance(density))
            p.board[square] =
                Piece{static_cast<Side>(pick(2)), static_cast<PieceType>(1 + pick(5))};
    }
    for (Side side : {Side::white, Side::black}) {
        // In 40 percent of cases per side a castling-like back rank is built: the king on the e
        // square, b, c, d, f and g mostly cleared, and corner rooks that are sometimes the other
        // colour, which exercises the rook checks in castling.
        if (chance(40)) {
            const int base = side == Side::white ? 56 : 0;
            p.board[base + 4] = Piece{side, PieceType::king};
            for (int col : {1, 2, 3, 5, 6}) {
                if (chance(75))
                    p.board[base + col].reset();
            }
            for (int col : {0, 7}) {
                if (chance(80))
                    p.board[base + col] =
                        Piece{chance(85) ? side : opposite(side), PieceType::rook};
            }
        }
        // These kings go on random squares after the back rank, possibly over earlier pieces or
        // kings, so a side may end with no king, one, or several.
        const int kings = chance(10) ? 0 : chance(85) ? 1 : 2;
        for (int i = 0; i < kings; ++i)
            p.board[pick(64)] = Piece{side, PieceType::king};
    }
    p.turn = static_cast<Side>(pick(2));
    p.whiteCastleKing = chance(70);
    p.whiteCastleQueen = chance(70);
    p.blackCastleKing = chance(70);
    p.blackCastleQueen = chance(70);
    // A value of 0 leaves no en passant square, 1 puts it on any square, occupied or not, and 2
    // builds a plausible one.
    const int epKind = pick(3);
    if (epKind == 1) {
        p.enPassantSquare = pick(64);
    } else if (epKind == 2) {
        // The square behind a pawn of the side not to move that has just stepped twice.
        const int col = pick(8);
        // With white to move the square is on row 2; col 4 gives 20, which is e6, and the black
        // pawn is placed on 28, which is e5.
        const int square = p.turn == Side::white ? 16 + col : 40 + col;
        p.enPassantSquare = square;
        p.board[square].reset();
        p.board[p.turn == Side::white ? square + 8 : square - 8] =
            Piece{opposite(p.turn), PieceType::pawn};
    }
    // Clocks from 0 to 119 put positions below, at and above 100 into the fifty-move check.
    p.halfMoveClock = pick(120);
    p.fullMoveNumber = 1 + pick(200);
    return p;
}

QString stateText(const ChessState& state) {
    return text(fenOf(state));
}

// Compares the engine with the reference model on one position, including every move's result.
void compareWithReference(const ReferencePosition& reference, const ChessState& state) {
    // Move lists are compared as text in order, so the engine must generate moves in the
    // reference's order, not just the same set.
    const auto expected = reference.legalMoves();
    QCOMPARE(describe(state.legalMoves()), describe(expected));
    // Check status and attack maps are compared for both sides on all 64 squares, not only for the
    // side to move.
    for (Side side : {Side::white, Side::black}) {
        QCOMPARE(state.isKingInCheck(side), reference.isKingInCheck(side));
        for (int square = 0; square < 64; ++square)
            QCOMPARE(state.isSquareAttacked(square, side),
                     reference.isSquareAttacked(square, side));
    }
    QCOMPARE(name(state.outcome()), name(reference.outcome()));
    // legalMovesFrom must equal, in the same order, the part of the full list that starts on each
    // square.
    for (int square = 0; square < 64; ++square) {
        std::vector<ChessMove> fromSquare;
        for (const ChessMove& move : expected) {
            if (move.from == square)
                fromSquare.push_back(move);
        }
        QCOMPARE(describe(state.legalMovesFrom(square)), describe(fromSquare));
    }
    // Each legal move is played on copies of both models, and the resulting FEN, the notation
    // appended to moveHistory and the newest position history entry are compared. A failing
    // QCOMPARE returns only from this function, so callers check QTest::currentTestFailed
    // afterwards.
    for (const ChessMove& move : expected) {
        ChessState after = state.copy();
        QVERIFY(after.makeMove(move));
        ReferencePosition referenceAfter = reference;
        referenceAfter.apply(move);
        QCOMPARE(stateText(after), stateText(referenceAfter.toState()));
        QCOMPARE(text(after.moveHistory().back()), text(reference.notation(move)));
        QCOMPARE(text(after.positionHistory().back()), text(after.positionKey()));
    }
}

} // namespace

namespace tarvelin {
// Lets QCOMPARE print ChessMove values as coordinate text when they differ, as in the JSON round
// trip of moves.
char* toString(const ChessMove& move) {
    return QTest::toString(text(coordinates(move)));
}
} // namespace tarvelin

// Each private slot is one test case. A slot with a _data sibling runs once per row added there
// and reads that row through QFETCH.
class TestChessEngine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void squareNames_data();
    void squareNames();
    void startPositionMoves();
    void moveOrder_data();
    void moveOrder();
    void castling_data();
    void castling();
    void applyingMoves_data();
    void applyingMoves();
    void sideWithoutKing();
    void copyIsIndependent();
    void perft_data();
    void perft();
    void makeMovePathCountsLikePerft_data();
    void makeMovePathCountsLikePerft();
    void matchesReferenceOnRandomBoards();
    void matchesReferenceInRandomGames();
    void positionKeys_data();
    void positionKeys();
    void notation_data();
    void notation();
    void outcome_data();
    void outcome();
    void threefoldRightAfterThirdOccurrence();
    void makeMoveRefuses_data();
    void makeMoveRefuses();
    void squareAttackOffBoardIsRefused();
    void moveEqualityAndHash();
    void jsonShapes();
    void jsonRoundTripOfReachedPositions();
    void moveJsonDefaults_data();
    void moveJsonDefaults();
    void stateJsonRejects_data();
    void stateJsonRejects();
    void moveAndPieceJsonRejects_data();
    void moveAndPieceJsonRejects();
    void positionWithoutKingsFromJson();
};

// A square index is row * 8 + col with row 0 being rank 8, so d5 is row 3, col 3, square 27.
void TestChessEngine::squareNames_data() {
    QTest::addColumn<int>("square");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("col");
    QTest::newRow("a8") << 0 << "a8" << 0 << 0;
    QTest::newRow("h8") << 7 << "h8" << 0 << 7;
    QTest::newRow("e8") << 4 << "e8" << 0 << 4;
    QTest::newRow("a1") << 56 << "a1" << 7 << 0;
    QTest::newRow("e1") << 60 << "e1" << 7 << 4;
    QTest::newRow("h1") << 63 << "h1" << 7 << 7;
    QTest::newRow("d5") << 27 << "d5" << 3 << 3;
}

void TestChessEngine::squareNames() {
    QFETCH(int, square);
    QFETCH(QString, expected);
    QFETCH(int, row);
    QFETCH(int, col);
    QCOMPARE(text(squareName(square)), expected);
    QCOMPARE(rowOf(square), row);
    QCOMPARE(colOf(square), col);
}

void TestChessEngine::startPositionMoves() {
    const ChessState state = ChessState::initial();
    // Moves come in square order: the pawns on a2 to h2 (48 to 55), each with its single then
    // double step, then the knights on b1 and g1, each in the knight offset order.
    QCOMPARE(describe(state.legalMoves()),
             "a2a3 a2a4 b2b3 b2b4 c2c3 c2c4 d2d3 d2d4 e2e3 e2e4 f2f3 f2f4 g2g3 g2g4 h2h3 h2h4 "
             "b1a3 b1c3 g1f3 g1h3");
    QCOMPARE(text(fenOf(state)), kStart);
    // A fresh initial state already holds its own position in the history and has no moves.
    QCOMPARE(state.positionHistory().size(), std::size_t(1));
    QCOMPARE(text(state.positionHistory().front()), text(state.positionKey()));
    QVERIFY(state.moveHistory().empty());
}

void TestChessEngine::moveOrder_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("square");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pawn steps") << "start"
                                << "e2"
                                << "e2e3 e2e4";
    // White pawn on e2 with black pawns on d3 and f3: the steps come first, then the capture to d
    // before the one to f.
    QTest::newRow("pawn: steps, then captures lower and higher column")
        << "4k3/8/8/8/8/3p1p2/4P3/4K3 w - - 0 1"
        << "e2"
        << "e2e3 e2e4 e2d3 e2f3";
    // d6 is the en passant square, so the capture to the lower column is the en passant move and
    // the one to f6 takes a knight.
    QTest::newRow("pawn: en passant to the lower column, capture to the higher")
        << "4k3/8/5n2/3pP3/8/8/8/4K3 w - d6 0 1"
        << "e5"
        << "e5e6 e5d6(ep) e5f6";
    QTest::newRow("pawn: capture lower, en passant higher") << "4k3/8/3n4/4Pp2/8/8/8/4K3 w - f6 0 1"
                                                            << "e5"
                                                            << "e5e6 e5d6 e5f6(ep)";
    // Black pawns move toward row 7, so d7 steps to d6 and then d5, and the captures still list
    // the lower column first.
    QTest::newRow("black pawn: steps toward row 7, lower column first")
        << "4k3/3p4/2P1P3/8/8/8/8/4K3 b - - 0 1"
        << "d7"
        << "d7d6 d7d5 d7c6 d7e6";
    QTest::newRow("blocked double step") << "4k3/8/8/8/4p3/8/4P3/4K3 w - - 0 1"
                                         << "e2"
                                         << "e2e3";
    QTest::newRow("promotion: queen, rook, bishop, knight") << "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1"
                                                            << "b7"
                                                            << "b7b8q b7b8r b7b8b b7b8n";
    // Capturing promotions come after the straight one, lower column first, with four pieces each.
    QTest::newRow("capturing promotions")
        << "n1r1k3/1P6/8/8/8/8/8/4K3 w - - 0 1"
        << "b7"
        << "b7b8q b7b8r b7b8b b7b8n b7a8q b7a8r b7a8b b7a8n b7c8q b7c8r b7c8b b7c8n";
    QTest::newRow("black promotion") << "4k3/8/8/8/8/8/3p4/K7 b - - 0 1"
                                     << "d2"
                                     << "d2d1q d2d1r d2d1b d2d1n";
    // Knight targets follow the offset table: two rows up first, then one up, one down and two
    // down.
    QTest::newRow("knight offsets") << "4k3/8/8/8/3N4/8/8/4K3 w - - 0 1"
                                    << "d4"
                                    << "d4c6 d4e6 d4b5 d4f5 d4b3 d4f3 d4c2 d4e2";
    // The walk toward c5 stops on the black pawn it captures, while the other rays run to the
    // edge.
    QTest::newRow("bishop: diagonals, nearest first, capture ends the walk")
        << "4k3/8/8/2p5/3B4/8/8/K7 w - - 0 1"
        << "d4"
        << "d4c5 d4e5 d4f6 d4g7 d4h8 d4c3 d4b2 d4e3 d4f2 d4g1";
    QTest::newRow("queen: diagonals, then straight lines")
        << "4k3/8/8/8/3Q4/8/8/4K3 w - - 0 1"
        << "d4"
        << "d4c5 d4b6 d4a7 d4e5 d4f6 d4g7 d4h8 d4c3 d4b2 d4a1 d4e3 d4f2 d4g1 "
           "d4d5 d4d6 d4d7 d4d8 d4d3 d4d2 d4d1 d4c4 d4b4 d4a4 d4e4 d4f4 d4g4 d4h4";
    // The ordinary steps come in the king offset order, then king side castling, then queen side.
    QTest::newRow("king: ordinary steps, then king side, then queen side castling")
        << "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"
        << "e1"
        << "e1d2 e1e2 e1f2 e1d1 e1f1 e1g1(castle) e1c1(castle)";
    // An empty square or a piece of the side not to move gives an empty list rather than an error.
    QTest::newRow("empty square") << "start"
                                  << "e4"
                                  << "";
    QTest::newRow("piece of the side not to move") << "start"
                                                   << "e7"
                                                   << "";
    // The rook on e7 pins the knight to the king on e1, and every knight move leaves the e-file.
    QTest::newRow("pinned knight has no move") << "4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1"
                                               << "e2"
                                               << "";
    QTest::newRow("pinned rook stays on the pin line") << "4k3/4r3/8/8/8/8/4R3/4K3 w - - 0 1"
                                                       << "e2"
                                                       << "e2e3 e2e4 e2e5 e2e6 e2e7";
    // The bishop on f2 is pinned on the e1-h4 diagonal and may only move along it, including
    // capturing on h4.
    QTest::newRow("pinned bishop moves along the pin and takes the pinner")
        << "4k3/8/8/8/7b/8/5B2/4K3 w - - 0 1"
        << "f2"
        << "f2g3 f2h4";
    // Taking en passant would clear both d5 and e5 from the fifth rank and open the h5 rook onto
    // the king on b5, so only the step remains.
    QTest::newRow("pinned pawn may not take en passant") << "4k3/8/8/1K1pP2r/8/8/8/8 w - d6 0 1"
                                                         << "e5"
                                                         << "e5e6";
    // The rook and queen protect each other and the queen gives check, so no king move survives.
    QTest::newRow("king may not take a protected piece") << "4k3/8/8/8/8/8/3rq3/4K3 w - - 0 1"
                                                         << "e1"
                                                         << "";
    // d1 and f1 stay attacked because the king is lifted off e1 when the move is tried, so the
    // rook's ray runs past it.
    QTest::newRow("king may not step along the checking line") << "4k3/8/8/8/8/8/8/r3K3 w - - 0 1"
                                                               << "e1"
                                                               << "e1d2 e1e2 e1f2";
    // The bishop on b4 pins the d2 knight along the diagonal to e1.
    QTest::newRow("knight pinned on a diagonal") << "4k3/8/8/8/1b6/8/3N4/4K3 w - - 0 1"
                                                 << "d2"
                                                 << "";
    // In check from b4, the knight's only legal moves are the two that block on c3 and d2.
    QTest::newRow("in check only interposing moves") << "4k3/8/8/8/1b6/8/8/1N2K3 w - - 0 1"
                                                     << "b1"
                                                     << "b1c3 b1d2";
}

void TestChessEngine::moveOrder() {
    QFETCH(QString, setup);
    QFETCH(QString, square);
    QFETCH(QString, expected);
    const ChessState state = stateFrom(setup);
    // Uses the same square formula as squareFromName, so "e2" gives (8 - 2) * 8 + 4 = 52.
    const int s = (8 - square.at(1).digitValue()) * 8 + (square.at(0).toLatin1() - 'a');
    QCOMPARE(describe(state.legalMovesFrom(s)), expected);
}

void TestChessEngine::castling_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both sides") << "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"
                                << "e1g1 e1c1";
    QTest::newRow("black, both sides") << "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1"
                                       << "e8g8 e8c8";
    QTest::newRow("king in check") << "r3k2r/8/8/8/1b6/8/8/R3K2R w KQkq - 0 1"
                                   << "";
    // The king crosses only d1 and c1, so an attack on b1 does not stop queen side castling.
    QTest::newRow("b1 attacked, c1 and d1 free") << "1r2k2r/8/8/8/8/8/8/R3K2R w KQk - 0 1"
                                                 << "e1g1 e1c1";
    // An attacked square that the king crosses or lands on blocks castling on that side.
    QTest::newRow("d1 attacked") << "3rk2r/8/8/8/8/8/8/R3K2R w KQk - 0 1"
                                 << "e1g1";
    QTest::newRow("c1 attacked") << "2r1k2r/8/8/8/8/8/8/R3K2R w KQk - 0 1"
                                 << "e1g1";
    QTest::newRow("f1 attacked") << "r3kr2/8/8/8/8/8/8/R3K2R w KQq - 0 1"
                                 << "e1c1";
    QTest::newRow("g1 attacked") << "r3k1r1/8/8/8/8/8/8/R3K2R w KQq - 0 1"
                                 << "e1c1";
    // Rights flags alone are not enough: the corner must hold a rook of the mover.
    QTest::newRow("no rook on h1") << "r3k2r/8/8/8/8/8/8/R3K3 w KQkq - 0 1"
                                   << "e1c1";
    QTest::newRow("black piece on h1") << "r3k2r/8/8/8/8/8/8/R3K2n w KQkq - 0 1"
                                       << "e1c1";
    QTest::newRow("white bishop on h1") << "r3k2r/8/8/8/8/8/8/R3K2B w KQkq - 0 1"
                                        << "e1c1";
    QTest::newRow("b1 occupied") << "r3k2r/8/8/8/8/8/8/RN2K2R w KQkq - 0 1"
                                 << "e1g1";
    // With only black's rights left, white has no castling move.
    QTest::newRow("flags cleared") << "r3k2r/8/8/8/8/8/8/R3K2R w kq - 0 1"
                                   << "";
    // With the king on d1 instead of e1 there is no castling even though every flag is set.
    QTest::newRow("king off its home square") << "r3k2r/8/8/8/8/8/8/R2K3R w KQkq - 0 1"
                                              << "";
}

void TestChessEngine::castling() {
    QFETCH(QString, fen);
    QFETCH(QString, expected);
    const ChessState state = stateFromFen(fen.toStdString());
    std::vector<ChessMove> castles;
    for (const ChessMove& move : state.legalMoves()) {
        if (move.isCastle)
            castles.push_back(move);
    }
    QCOMPARE(text(movesText(castles)), expected);
}

void TestChessEngine::applyingMoves_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QString>("expected");
    // The en passant square is set after any double step, even when no pawn can take.
    QTest::newRow("double step sets en passant without an enemy pawn beside")
        << "start"
        << "e2e4"
        << "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
    // The clock counts the knight move, and the full move number grows after black's move.
    QTest::newRow("any other move clears it; knight move counts, full move after black")
        << "start"
        << "e2e4 g8f6"
        << "rnbqkb1r/pppppppp/5n2/8/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 1 2";
    QTest::newRow("black double step")
        << "start"
        << "g1f3 d7d5"
        << "rnbqkbnr/ppp1pppp/8/3p4/8/5N2/PPPPPPPP/RNBQKB1R w KQkq d6 0 2";
    // The captured pawn on d5 disappears, the clock resets from 5, and the full move stays at 30
    // after white's move.
    QTest::newRow("white en passant empties the square behind, resets the clock")
        << "4k3/8/8/3pP3/8/8/8/4K3 w - d6 5 30"
        << "e5d6"
        << "4k3/8/3P4/8/8/8/8/4K3 b - - 0 30";
    // After black's move the full move number goes from 30 to 31.
    QTest::newRow("black en passant") << "4k3/8/8/8/3Pp3/8/8/4K3 b - d3 5 30"
                                      << "e4d3"
                                      << "4k3/8/8/8/8/3p4/8/4K3 w - - 0 31";
    // Castling is neither a pawn move nor a capture, so the clock goes from 3 to 4.
    QTest::newRow("white king side castle moves the h1 rook, clock grows")
        << "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 9"
        << "e1g1"
        << "r3k2r/8/8/8/8/8/8/R4RK1 b kq - 4 9";
    QTest::newRow("white queen side castle") << "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 3 9"
                                             << "e1c1"
                                             << "r3k2r/8/8/8/8/8/8/2KR3R b kq - 4 9";
    QTest::newRow("black king side castle") << "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 3 9"
                                            << "e8g8"
                                            << "r4rk1/8/8/8/8/8/8/R3K2R w KQ - 4 10";
    QTest::newRow("black queen side castle") << "r3k2r/8/8/8/8/8/8/R3K2R b KQkq - 3 9"
                                             << "e8c8"
                                             << "2kr3r/8/8/8/8/8/8/R3K2R w KQ - 4 10";
    // Only the h1 right is lost, and the clock counts the rook move.
    QTest::newRow("moving the h1 rook clears only white king side")
        << "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"
        << "h1h2"
        << "r3k2r/8/8/8/8/8/7R/R3K3 b Qkq - 1 1";
    QTest::newRow("moving the king clears both of its side")
        << "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"
        << "e1e2"
        << "r3k2r/8/8/8/8/8/4K3/R6R b kq - 1 1";
    QTest::newRow("taking the rook on a8 clears black queen side")
        << "r3k2r/8/8/8/8/8/6B1/R3K2R w KQkq - 0 1"
        << "g2a8"
        << "B3k2r/8/8/8/8/8/8/R3K2R b KQk - 0 1";
    // Only a rook captured on its corner clears a right.
    QTest::newRow("taking another piece on a8 keeps the right")
        << "n3k2r/8/8/8/8/8/6B1/R3K2R w KQkq - 0 1"
        << "g2a8"
        << "B3k2r/8/8/8/8/8/8/R3K2R b KQkq - 0 1";
    // A rook of either colour leaving a white corner clears that white right.
    QTest::newRow("a black rook leaving h1 clears white king side")
        << "4k3/8/8/8/8/8/8/R3K2r b KQ - 0 1"
        << "h1h2"
        << "4k3/8/8/8/8/8/7r/R3K3 w Q - 1 2";
    // The chosen knight lands on b8 instead of a queen.
    QTest::newRow("promotion places the chosen piece and resets the clock")
        << "4k3/1P6/8/8/8/8/8/4K3 w - - 7 40"
        << "b7b8n"
        << "1N2k3/8/8/8/8/8/8/4K3 b - - 0 40";
    QTest::newRow("capture resets the clock") << "4k3/8/8/3p4/8/8/8/3QK3 w - - 12 40"
                                              << "d1d5"
                                              << "4k3/8/8/3Q4/8/8/8/4K3 b - - 0 40";
}

void TestChessEngine::applyingMoves() {
    QFETCH(QString, setup);
    QFETCH(QString, moves);
    QFETCH(QString, expected);
    ChessState state = stateFrom(setup);
    const std::size_t before = state.positionHistory().size();
    play(state, moves.toStdString());
    QCOMPARE(stateText(state), expected);
    // Each move adds one position and one notation to the histories. Every row has at least one
    // move, because splitting an empty string would still count one.
    const auto count = static_cast<std::size_t>(moves.split(' ').size());
    QCOMPARE(state.positionHistory().size(), before + count);
    QCOMPARE(state.moveHistory().size(), count);
    QCOMPARE(text(state.positionHistory().back()), text(state.positionKey()));
}

void TestChessEngine::sideWithoutKing() {
    // White has no king, so it counts as in check, has no moves, including from a2 (48), and the
    // game is scored as mate by black.
    const ChessState state = stateFromFen("4k3/8/8/8/8/8/PPPP4/8 w - - 0 1");
    QVERIFY(state.isKingInCheck(Side::white));
    QVERIFY(state.isCurrentKingInCheck());
    QVERIFY(!state.isKingInCheck(Side::black));
    QVERIFY(state.legalMoves().empty());
    QVERIFY(state.legalMovesFrom(48).empty());
    QCOMPARE(name(state.outcome()), name(GameOutcome::blackCheckmate));
}

void TestChessEngine::copyIsIndependent() {
    ChessState original = ChessState::initial();
    play(original, "e2e4 e7e5");
    const Json before = original.toJson();
    ChessState copy = original.copy();
    // Five moves after the initial position give six entries in the copy's position history, and
    // the original's JSON must not change.
    play(copy, "g1f3 b8c6 f1b5");
    QCOMPARE(dumped(original.toJson()), dumped(before));
    QCOMPARE(copy.positionHistory().size(), std::size_t(6));
    QCOMPARE(copy.moveHistory().size(), std::size_t(5));
}

void TestChessEngine::perft_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<int>("depth");
    QTest::addColumn<qulonglong>("nodes");
    // Per-depth counts: entry k is the node count at depth k + 1.
    const struct {
        const char* name;
        const char* fen;
        std::vector<qulonglong> counts;
    } suite[] = {
        {"start", kStart, {20, 400, 8902, 197281, 4865609}},
        {"kiwipete", kKiwipete, {48, 2039, 97862, 4085603}},
        {"position 3", kPosition3, {14, 191, 2812, 43238, 674624}},
        {"position 4", kPosition4, {6, 264, 9467, 422333}},
        {"position 4 mirrored", kPosition4Mirrored, {6, 264, 9467, 422333}},
        {"position 5", kPosition5, {44, 1486, 62379, 2103487}},
        {"position 6", kPosition6, {46, 2079, 89890, 3894594}},
    };
    for (const auto& entry : suite) {
        for (std::size_t depth = 1; depth <= entry.counts.size(); ++depth) {
            // One row per depth, named like "start, depth 3".
            QTest::addRow("%s, depth %d", entry.name, int(depth))
                << entry.fen << int(depth) << entry.counts[depth - 1];
        }
    }
    // Positions aimed at single rules (en passant exposing the king, castling giving check,
    // promotions out of check, stalemate and mate traps), published at depth 6 or 4.
    const struct {
        const char* name;
        const char* fen;
        int depth;
        qulonglong nodes;
    } rules[] = {
        {"illegal en passant 1", "3k4/3p4/8/K1P4r/8/8/8/8 b - - 0 1", 6, 1134888},
        {"illegal en passant 2", "8/8/4k3/8/2p5/8/B2P2K1/8 w - - 0 1", 6, 1015133},
        {"en passant gives check", "8/8/1k6/2b5/2pP4/8/5K2/8 b - d3 0 1", 6, 1440467},
        {"short castle gives check", "5k2/8/8/8/8/8/8/4K2R w K - 0 1", 6, 661072},
        {"long castle gives check", "3k4/8/8/8/8/8/8/R3K3 w Q - 0 1", 6, 803711},
        {"castling rights", "r3k2r/1b4bq/8/8/8/8/7B/R3K2R w KQkq - 0 1", 4, 1274206},
        {"castling prevented", "r3k2r/8/3Q4/8/8/5q2/8/R3K2R b KQkq - 0 1", 4, 1720476},
        {"promote out of check", "2K2r2/4P3/8/8/8/8/8/3k4 w - - 0 1", 6, 3821001},
        {"discovered check", "8/8/1P2K3/8/2n5/1q6/8/5k2 b - - 0 1", 5, 1004658},
        {"promote to give check", "4k3/1P6/8/8/8/8/K7/8 w - - 0 1", 6, 217342},
        {"under-promote to avoid stalemate", "8/P1k5/K7/8/8/8/8/8 w - - 0 1", 6, 92683},
        {"self stalemate", "K1k5/8/P7/8/8/8/8/8 w - - 0 1", 6, 2217},
        {"stalemate and checkmate 1", "8/k1P5/8/1K6/8/8/8/8 w - - 0 1", 7, 567584},
        {"stalemate and checkmate 2", "8/8/2k5/5q2/5n2/8/5K2/8 b - - 0 1", 4, 23527},
    };
    // Each rule position runs at its own single depth.
    for (const auto& entry : rules)
        QTest::newRow(entry.name) << entry.fen << entry.depth << entry.nodes;
}

void TestChessEngine::perft() {
    QFETCH(QString, fen);
    QFETCH(int, depth);
    QFETCH(qulonglong, nodes);
    // perft counts the leaf positions at the given depth from the FEN position.
    QCOMPARE(qulonglong(stateFromFen(fen.toStdString()).perft(depth)), nodes);
}

void TestChessEngine::makeMovePathCountsLikePerft_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<int>("depth");
    QTest::addColumn<qulonglong>("nodes");
    // Each count equals a perft row for the same position and depth.
    QTest::newRow("start") << kStart << 3 << qulonglong(8902);
    QTest::newRow("kiwipete") << kKiwipete << 2 << qulonglong(2039);
    QTest::newRow("position 3") << kPosition3 << 3 << qulonglong(2812);
    QTest::newRow("position 4") << kPosition4 << 3 << qulonglong(9467);
    QTest::newRow("position 5") << kPosition5 << 2 << qulonglong(1486);
}

// The session's road: legalMoves, then copy and makeMove, must span the same tree.
void TestChessEngine::makeMovePathCountsLikePerft() {
    QFETCH(QString, fen);
    QFETCH(int, depth);
    QFETCH(qulonglong, nodes);
    // A generic lambda cannot name itself, so it is passed to itself as self. A refused makeMove
    // makes the subtree count 0, so the total no longer matches.
    const auto count = [](const auto& self, const ChessState& state, int plies) -> qulonglong {
        if (plies == 0)
            return 1;
        qulonglong total = 0;
        for (const ChessMove& move : state.legalMoves()) {
            ChessState next = state.copy();
            if (!next.makeMove(move))
                return 0;
            total += self(self, next, plies - 1);
        }
        return total;
    };
    QCOMPARE(count(count, stateFromFen(fen.toStdString()), depth), nodes);
}

void TestChessEngine::matchesReferenceOnRandomBoards() {
    // A fixed seed produces the same positions on every run, so a failing index can be reproduced.
    std::mt19937 random(20240611);
    for (int i = 0; i < 1500; ++i) {
        const ReferencePosition reference = randomPosition(random);
        // The engine state is built from the reference through toState, so both start from
        // identical fields.
        const ChessState state = reference.toState();
        compareWithReference(reference, state);
        // Stops at the first failing position and prints its index and FEN.
        if (QTest::currentTestFailed()) {
            qWarning("position %d: %s", i, fenOf(state).c_str());
            return;
        }
    }
}

void TestChessEngine::matchesReferenceInRandomGames() {
    std::mt19937 random(77);
    // Games cycle through the six starts, and each lasts at most 80 plies or until no move is
    // legal.
    const char* starts[] = {kStart, kKiwipete, kPosition3, kPosition4, kPosition5, kPosition6};
    for (int game = 0; game < 60; ++game) {
        ChessState state = stateFromFen(starts[game % 6]);
        for (int ply = 0; ply < 80; ++ply) {
            // The reference is rebuilt from the engine state on every ply, so each comparison
            // covers one position and the moves out of it.
            compareWithReference(referenceOf(state), state);
            if (QTest::currentTestFailed()) {
                qWarning("game %d ply %d: %s", game, ply, fenOf(state).c_str());
                return;
            }
            const auto moves = state.legalMoves();
            if (moves.empty())
                break;
            QVERIFY(state.makeMove(moves[random() % moves.size()]));
        }
    }
}

void TestChessEngine::positionKeys_data() {
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QString>("expected");
    // A key is the 64 squares from a8 to h1, with '.' for empty and FEN letters otherwise, then
    // the side to move as a word, the castling letters or '-', and the en passant square or '-'.
    QTest::newRow("start") << ""
                           << "rnbqkbnrpppppppp................................PPPPPPPPRNBQKBNR "
                              "white KQkq -";
    QTest::newRow("after e2-e4")
        << "e2e4"
        << "rnbqkbnrpppppppp....................P...........PPPP.PPPRNBQKBNR "
           "black KQkq e3";
    // Moving both kings clears all four rights.
    QTest::newRow("no castling rights left")
        << "e2e4 e7e5 e1e2 e8e7"
        << "rnbq.bnrppppkppp............p.......P...........PPPPKPPPRNBQ.BNR white - -";
    // White's h1 rook goes to g1 and back and black's a8 rook moves, so the lost rights stay lost
    // even though one rook returned, leaving "Qk".
    QTest::newRow("some rights left")
        << "g1f3 g8f6 h1g1 a7a6 g1h1 a8a7"
        << ".nbqkb.rrpppppppp....n.......................N..PPPPPPPPRNBQKB.R white Qk -";
}

void TestChessEngine::positionKeys() {
    QFETCH(QString, moves);
    QFETCH(QString, expected);
    ChessState state = ChessState::initial();
    play(state, moves.toStdString());
    QCOMPARE(text(state.positionKey()), expected);
}

void TestChessEngine::notation_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pawn step") << "start"
                               << "e2e4"
                               << "e4";
    QTest::newRow("knight") << "start"
                            << "g1f3"
                            << "Nf3";
    QTest::newRow("pawn capture") << "start"
                                  << "e2e4 d7d5 e4d5"
                                  << "e4 d5 exd5";
    QTest::newRow("en passant") << "start"
                                << "e2e4 a7a6 e4e5 d7d5 e5d6"
                                << "e4 a6 e5 d5 exd6";
    QTest::newRow("capture with check") << "start"
                                        << "e2e4 e7e5 f1c4 a7a6 c4f7"
                                        << "e4 e5 Bc4 a6 Bxf7+";
    // Promotion is written with '=' and the upper-case piece, and mate adds '#'.
    QTest::newRow("promotion with mate") << "k7/4P3/1K6/8/8/8/8/8 w - - 0 1"
                                         << "e7e8q"
                                         << "e8=Q#";
    // A capturing promotion combines the file prefix, x, the square and =N.
    QTest::newRow("capturing under-promotion") << "3rk3/4P3/8/8/8/8/8/4K3 w - - 0 1"
                                               << "e7d8n"
                                               << "exd8=N";
    QTest::newRow("king side castle") << "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"
                                      << "e1g1"
                                      << "O-O";
    QTest::newRow("king side castle with check") << "5k2/8/8/8/8/8/8/4K2R w K - 0 1"
                                                 << "e1g1"
                                                 << "O-O+";
    QTest::newRow("queen side castle with check") << "3k4/8/8/8/8/8/8/R3K3 w Q - 0 1"
                                                  << "e1c1"
                                                  << "O-O-O+";
    QTest::newRow("black queen side castle") << "r3k3/8/8/8/8/8/8/4K3 b q - 0 1"
                                             << "e8c8"
                                             << "O-O-O";
    // Both rooks can reach d1, but no file or rank is added.
    QTest::newRow("rook from a1, no disambiguation") << "4k3/8/8/8/8/8/8/R4RK1 w - - 0 1"
                                                     << "a1d1"
                                                     << "Rd1";
    QTest::newRow("rook from f1, no disambiguation") << "4k3/8/8/8/8/8/8/R4RK1 w - - 0 1"
                                                     << "f1d1"
                                                     << "Rd1";
    QTest::newRow("two knights take on d2") << "4k3/8/8/8/8/1N3N2/3p4/4K3 w - - 0 1"
                                            << "f3d2"
                                            << "Nxd2";
    // A king capture is written with K and x like any other piece.
    QTest::newRow("king capture") << "4k3/8/8/8/8/8/4p3/4K3 w - - 0 1"
                                  << "e1e2"
                                  << "Kxe2";
    QTest::newRow("fool's mate") << "start"
                                 << "f2f3 e7e5 g2g4 d8h4"
                                 << "f3 e5 g4 Qh4#";
    // The clock reaches 100 with this move, yet the move is still written as mate.
    QTest::newRow("mate on the hundredth half-move") << "k7/8/1K6/8/8/8/8/7R w - - 99 80"
                                                     << "h1h8"
                                                     << "Rh8#";
}

void TestChessEngine::notation() {
    QFETCH(QString, setup);
    QFETCH(QString, moves);
    QFETCH(QString, expected);
    ChessState state = stateFrom(setup);
    play(state, moves.toStdString());
    QStringList written;
    for (const std::string& move : state.moveHistory())
        written << text(move);
    QCOMPARE(written.join(' '), expected);
}

void TestChessEngine::outcome_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start") << "start"
                           << ""
                           << "playing";
    QTest::newRow("fool's mate") << "start"
                                 << "f2f3 e7e5 g2g4 d8h4"
                                 << "blackCheckmate";
    QTest::newRow("white mates") << "k7/4P3/1K6/8/8/8/8/8 w - - 0 1"
                                 << "e7e8q"
                                 << "whiteCheckmate";
    // Mate is decided before the fifty-move rule.
    QTest::newRow("mate beats the fifty-move rule") << "k7/8/1K6/8/8/8/8/7R w - - 99 80"
                                                    << "h1h8"
                                                    << "whiteCheckmate";
    QTest::newRow("stalemate") << "k7/8/1Q6/8/8/8/8/4K3 b - - 0 1"
                               << ""
                               << "stalemate";
    // Stalemate is found even with the clock far past 100.
    QTest::newRow("stalemate beats the fifty-move rule") << "k7/8/1Q6/8/8/8/8/4K3 b - - 150 1"
                                                         << ""
                                                         << "stalemate";
    QTest::newRow("kings only") << "4k3/8/8/8/8/8/8/4K3 w - - 0 1"
                                << ""
                                << "insufficientMaterial";
    QTest::newRow("king and bishop") << "4k3/8/8/8/8/8/8/2B1K3 w - - 0 1"
                                     << ""
                                     << "insufficientMaterial";
    QTest::newRow("king and knight") << "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1"
                                     << ""
                                     << "insufficientMaterial";
    // A lone knight of either side is insufficient.
    QTest::newRow("black knight") << "4k3/8/8/8/8/8/8/1n2K3 w - - 0 1"
                                  << ""
                                  << "insufficientMaterial";
    // A pawn next to the bishop keeps mating material on the board.
    QTest::newRow("king, bishop and pawn") << "4k3/8/8/8/8/8/P7/2B1K3 w - - 0 1"
                                           << ""
                                           << "playing";
    QTest::newRow("two knights") << "4k3/8/8/8/8/8/8/1N2KN2 w - - 0 1"
                                 << ""
                                 << "playing";
    // A knight and a bishop on opposite sides are enough to play on.
    QTest::newRow("knight against bishop") << "4kb2/8/8/8/8/8/8/1N2K3 w - - 0 1"
                                           << ""
                                           << "playing";
    // Bishops of both sides on squares of one colour, f8 and c1, count as insufficient.
    QTest::newRow("bishops on one colour") << "4kb2/8/8/8/8/8/8/2B1K3 w - - 0 1"
                                           << ""
                                           << "insufficientMaterial";
    // Bishops on squares of different colours, c8 and c1, keep the game going.
    QTest::newRow("bishops on both colours") << "2b1k3/8/8/8/8/8/8/2B1K3 w - - 0 1"
                                             << ""
                                             << "playing";
    // Three bishops on f8, b2 and c1 all stand on one square colour.
    QTest::newRow("three bishops, one colour") << "4kb2/8/8/8/8/8/1B6/2B1K3 w - - 0 1"
                                               << ""
                                               << "insufficientMaterial";
    QTest::newRow("one queen") << "4k3/8/8/8/8/8/8/3QK3 w - - 0 1"
                               << ""
                               << "playing";
    // Insufficient material is also decided before the clock.
    QTest::newRow("insufficient beats the fifty-move rule") << "4k3/8/8/8/8/8/8/4K3 w - - 150 1"
                                                            << ""
                                                            << "insufficientMaterial";
    QTest::newRow("clock at 99") << "4k3/8/8/8/8/8/8/R3K3 w - - 99 80"
                                 << ""
                                 << "playing";
    // The rule triggers at 100 half-moves, not 99.
    QTest::newRow("clock at 100") << "4k3/8/8/8/8/8/8/R3K3 w - - 100 80"
                                  << ""
                                  << "fiftyMoveRule";
    // Moving the rook takes the clock from 99 to 100.
    QTest::newRow("clock reaches 100 by a move") << "4k3/8/8/8/8/8/8/R3K3 w - - 99 80"
                                                 << "a1a2"
                                                 << "fiftyMoveRule";
}

void TestChessEngine::outcome() {
    QFETCH(QString, setup);
    QFETCH(QString, moves);
    QFETCH(QString, expected);
    ChessState state = stateFrom(setup);
    play(state, moves.toStdString());
    QCOMPARE(name(state.outcome()), expected);
}

void TestChessEngine::threefoldRightAfterThirdOccurrence() {
    ChessState state = ChessState::initial();
    // The knights go out and back twice, so the start position occurs at plies 0, 4 and 8. The
    // game is still playing before the eighth move and drawn right after it.
    const char* shuffle[] = {"g1f3", "g8f6", "f3g1", "f6g8", "g1f3", "g8f6", "f3g1", "f6g8"};
    for (const char* move : shuffle) {
        QCOMPARE(name(state.outcome()), "playing");
        play(state, move);
    }
    QCOMPARE(name(state.outcome()), "threefoldRepetition");
    // The count comes from the history a position carries, also after a JSON round trip.
    QCOMPARE(name(ChessState::fromJson(state.toJson()).outcome()), "threefoldRepetition");
    // Without that history the same placement is a fresh position.
    QCOMPARE(name(stateFromFen(kStart).outcome()), "playing");
}

void TestChessEngine::makeMoveRefuses_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("promotion"); // -1 none, else PieceType
    QTest::addColumn<bool>("isEnPassant");
    QTest::addColumn<bool>("isCastle");
    // Squares used below: 60 e1, 62 g1, 28 e5, 19 d6, 20 e6, 9 b7, 1 b8, 52 e2, 36 e4, 12 e7, 37
    // f4.
    const char* castle = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
    const char* enPassant = "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1";
    const char* promotion = "4k3/1P6/8/8/8/8/8/4K3 w - - 0 1";
    // Flags must match the generated move exactly: the right squares with a missing or extra flag
    // are refused.
    QTest::newRow("castle without its flag") << castle << 60 << 62 << -1 << false << false;
    QTest::newRow("castle with the en passant flag") << castle << 60 << 62 << -1 << true << true;
    QTest::newRow("en passant without its flag") << enPassant << 28 << 19 << -1 << false << false;
    QTest::newRow("plain step with the en passant flag")
        << enPassant << 28 << 20 << -1 << true << false;
    QTest::newRow("promotion without a piece") << promotion << 9 << 1 << -1 << false << false;
    QTest::newRow("promotion to a king")
        << promotion << 9 << 1 << int(PieceType::king) << false << false;
    QTest::newRow("promotion piece on a plain move")
        << enPassant << 28 << 20 << int(PieceType::queen) << false << false;
    // e2 to e5 is three rows, which is no pawn move.
    QTest::newRow("not a move of the piece") << kStart << 52 << 28 << -1 << false << false;
    QTest::newRow("piece of the side not to move") << kStart << 12 << 28 << -1 << false << false;
    QTest::newRow("empty square") << kStart << 36 << 28 << -1 << false << false;
    QTest::newRow("pinned piece off its line")
        << "4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1" << 52 << 37 << -1 << false << false;
    QTest::newRow("from off the board") << kStart << 64 << 36 << -1 << false << false;
    QTest::newRow("from negative") << kStart << -12 << 36 << -1 << false << false;
    QTest::newRow("to off the board") << kStart << 52 << 100 << -1 << false << false;
}

void TestChessEngine::makeMoveRefuses() {
    QFETCH(QString, fen);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, promotion);
    QFETCH(bool, isEnPassant);
    QFETCH(bool, isCastle);
    ChessState state = stateFromFen(fen.toStdString());
    const Json before = state.toJson();
    ChessMove move{.from = from, .to = to, .isEnPassant = isEnPassant, .isCastle = isCastle};
    if (promotion >= 0)
        move.promotion = static_cast<PieceType>(promotion);
    QVERIFY(!state.makeMove(move));
    // A refused move must leave the whole state, histories included, unchanged, checked through
    // its JSON.
    QCOMPARE(dumped(state.toJson()), dumped(before));
}

void TestChessEngine::squareAttackOffBoardIsRefused() {
    const ChessState state = ChessState::initial();
    // Off-board squares throw from isSquareAttacked but give an empty result from pieceAt and
    // legalMovesFrom.
    QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, state.isSquareAttacked(64, Side::white));
    QVERIFY_THROWS_EXCEPTION(InvalidArgumentError, state.isSquareAttacked(-1, Side::black));
    QVERIFY(!state.pieceAt(64));
    QVERIFY(state.legalMovesFrom(-1).empty());
}

void TestChessEngine::moveEqualityAndHash() {
    const ChessMove castle{.from = 60, .to = 62, .isCastle = true};
    QVERIFY(castle != (ChessMove{.from = 60, .to = 62}));
    // Setting both flags on the castle squares gives a different move from the castle alone.
    QVERIFY(castle != (ChessMove{.from = 60, .to = 62, .isEnPassant = true, .isCastle = true}));
    const std::vector<ChessMove> promotions =
        stateFromFen("4k3/1P6/8/8/8/8/8/4K3 w - - 0 1").legalMovesFrom(9);
    std::unordered_set<ChessMove> seen(promotions.begin(), promotions.end());
    for (const ChessMove& move : ChessState::initial().legalMoves())
        seen.insert(move);
    // Flags and promotion take part in equality and hashing: the 4 promotions from b7 and the 20
    // opening moves make 24 distinct values.
    QCOMPARE(seen.size(), std::size_t(24));
    QVERIFY(seen.count(ChessMove{.from = 9, .to = 1, .promotion = PieceType::knight}));
    QVERIFY(!seen.count(ChessMove{.from = 9, .to = 1}));
    QVERIFY(seen.count(ChessMove{.from = 52, .to = 36}));
    QVERIFY(!seen.count(ChessMove{.from = 52, .to = 36, .isEnPassant = true}));
}

void TestChessEngine::jsonShapes() {
    QCOMPARE(text(json::dump(Piece{Side::black, PieceType::knight}.toJson())),
             R"({"side":"black","type":"knight"})");
    QCOMPARE(text(json::dump(ChessMove{.from = 52, .to = 36}.toJson())),
             R"({"from":52,"to":36,"promotion":null,"isEnPassant":false,"isCastle":false})");
    QCOMPARE(
        text(json::dump(ChessMove{.from = 9, .to = 1, .promotion = PieceType::queen}.toJson())),
        R"({"from":9,"to":1,"promotion":"queen","isEnPassant":false,"isCastle":false})");
    ChessState state = ChessState::initial();
    play(state, "e2e4");
    const Json json = state.toJson();
    QStringList keys;
    for (const auto& item : json.items())
        keys << text(item.key());
    // Pins the key order of the state object as well as the key names.
    QCOMPARE(keys.join(','), "board,turn,whiteCastleKing,whiteCastleQueen,blackCastleKing,"
                             "blackCastleQueen,enPassantSquare,halfMoveClock,fullMoveNumber,"
                             "positionHistory,moveHistory");
    QCOMPARE(json["board"].size(), std::size_t(64));
    // Board entries run from a8 (0) to h1 (63), with null for empty squares.
    QCOMPARE(dumped(json["board"][0]), dumped(Json::parse(R"({"side":"black","type":"rook"})")));
    QVERIFY(json["board"][52].is_null());
    QCOMPARE(dumped(json["board"][36]), dumped(Json::parse(R"({"side":"white","type":"pawn"})")));
    QCOMPARE(dumped(json["turn"]), dumped(Json("black")));
    // After e2e4 the en passant square is stored as the index 44, which is e3, not as a name.
    QCOMPARE(dumped(json["enPassantSquare"]), dumped(Json(44)));
    QCOMPARE(dumped(json["halfMoveClock"]), dumped(Json(0)));
    QCOMPARE(dumped(json["fullMoveNumber"]), dumped(Json(1)));
    QCOMPARE(dumped(json["moveHistory"]), dumped(Json::parse(R"(["e4"])")));
    // Two positions: the initial one and the one after e4.
    QCOMPARE(json["positionHistory"].size(), std::size_t(2));
    QVERIFY(ChessState::initial().toJson()["enPassantSquare"].is_null());
}

void TestChessEngine::jsonRoundTripOfReachedPositions() {
    // A fixed seed drives 12 random games of up to 100 plies. Every reached state, chosen move and
    // moving piece must survive a round trip through JSON text.
    std::mt19937 random(5);
    for (int game = 0; game < 12; ++game) {
        ChessState state = ChessState::initial();
        for (int ply = 0; ply < 100; ++ply) {
            const Json written = state.toJson();
            const ChessState read = ChessState::fromJson(json::parse(json::dump(written)));
            QCOMPARE(dumped(read.toJson()), dumped(written));
            QCOMPARE(text(read.positionKey()), text(state.positionKey()));
            QCOMPARE(describe(read.legalMoves()), describe(state.legalMoves()));
            QCOMPARE(name(read.outcome()), name(state.outcome()));
            const auto moves = state.legalMoves();
            if (moves.empty())
                break;
            const ChessMove move = moves[random() % moves.size()];
            // Compares ChessMove values directly, so a failure is printed through the toString
            // overload above.
            QCOMPARE(ChessMove::fromJson(json::parse(json::dump(move.toJson()))), move);
            const Piece piece = *state.pieceAt(move.from);
            QVERIFY(Piece::fromJson(piece.toJson()) == piece);
            QVERIFY(state.makeMove(move));
        }
    }
}

void TestChessEngine::moveJsonDefaults_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("promotion");
    QTest::addColumn<bool>("isEnPassant");
    QTest::addColumn<bool>("isCastle");
    // Missing or null flags read as false, and a missing or null promotion as none, written here
    // as -1.
    QTest::newRow("flags missing") << R"({"from": 52, "to": 36})" << -1 << false << false;
    QTest::newRow("flags and promotion null")
        << R"({"from": 52, "to": 36, "promotion": null, "isEnPassant": null, "isCastle": null})"
        << -1 << false << false;
    QTest::newRow("promotion queen") << R"({"from": 12, "to": 4, "promotion": "queen"})"
                                     << int(PieceType::queen) << false << false;
    QTest::newRow("flags set") << R"({"from": 60, "to": 62, "isEnPassant": true, "isCastle": true})"
                               << -1 << true << true;
}

void TestChessEngine::moveJsonDefaults() {
    QFETCH(QString, input);
    QFETCH(int, promotion);
    QFETCH(bool, isEnPassant);
    QFETCH(bool, isCastle);
    const ChessMove move = ChessMove::fromJson(json::parse(input.toStdString()));
    QCOMPARE(move.promotion ? int(*move.promotion) : -1, promotion);
    QCOMPARE(move.isEnPassant, isEnPassant);
    QCOMPARE(move.isCastle, isCastle);
}

void TestChessEngine::stateJsonRejects_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // JSON text, or empty to remove the key
    QTest::addColumn<bool>("accepted");
    // Side names must be lower-case words, and an index is refused.
    QTest::newRow("turn \"White\"") << "turn"
                                    << R"("White")" << false;
    QTest::newRow("turn as index") << "turn"
                                   << "0" << false;
    for (const char* key :
         {"board", "turn", "whiteCastleKing", "whiteCastleQueen", "blackCastleKing",
          "blackCastleQueen", "halfMoveClock", "fullMoveNumber", "positionHistory", "moveHistory"})
        QTest::addRow("missing %s", key) << key << "" << false;
    // enPassantSquare is the only key that may be absent or null.
    QTest::newRow("missing enPassantSquare") << "enPassantSquare"
                                             << "" << true;
    QTest::newRow("enPassantSquare null") << "enPassantSquare"
                                          << "null" << true;
    QTest::newRow("enPassantSquare as name") << "enPassantSquare"
                                             << R"("e3")" << false;
    // A fractional number is refused even when its value is whole.
    QTest::newRow("enPassantSquare fractional") << "enPassantSquare"
                                                << "44.0" << false;
    QTest::newRow("castling flag as number") << "whiteCastleKing"
                                             << "1" << false;
    QTest::newRow("castling flag null") << "blackCastleQueen"
                                        << "null" << false;
    QTest::newRow("halfMoveClock as text") << "halfMoveClock"
                                           << R"("0")" << false;
    QTest::newRow("fullMoveNumber fractional") << "fullMoveNumber"
                                               << "1.5" << false;
    QTest::newRow("positionHistory with a number") << "positionHistory"
                                                   << "[1]" << false;
    QTest::newRow("moveHistory as text") << "moveHistory"
                                         << R"("e4")" << false;
    QTest::newRow("board as object") << "board"
                                     << "{}" << false;
    // Builds a board array of the given length with entry at index 3 and null everywhere else.
    const auto board = [](int length, const char* entry) {
        QStringList entries;
        for (int i = 0; i < length; ++i)
            entries << (i == 3 ? entry : "null");
        return "[" + entries.join(',') + "]";
    };
    // 64 nulls are accepted, so a board with no pieces at all still reads as a state.
    QTest::newRow("empty board of 64") << "board" << board(64, "null") << true;
    QTest::newRow("board of 63") << "board" << board(63, "null") << false;
    QTest::newRow("board of 65") << "board" << board(65, "null") << false;
    QTest::newRow("board entry number") << "board" << board(64, "5") << false;
    QTest::newRow("board entry without type")
        << "board" << board(64, R"({"side":"white"})") << false;
    QTest::newRow("board entry type \"Queen\"")
        << "board" << board(64, R"({"side":"white","type":"Queen"})") << false;
    QTest::newRow("board entry side \"red\"")
        << "board" << board(64, R"({"side":"red","type":"queen"})") << false;
}

void TestChessEngine::stateJsonRejects() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    // Starts from a valid state and changes one key, where an empty value removes the key.
    Json input = ChessState::initial().toJson();
    if (value.isEmpty())
        input.erase(key.toStdString());
    else
        input[key.toStdString()] = json::parse(value.toStdString());
    if (accepted) {
        ChessState::fromJson(input);
        return;
    }
    // A rejection must be a FormatError whose message names the key; any other exception escapes
    // and fails the test.
    try {
        ChessState::fromJson(input);
        QFAIL("accepted");
    } catch (const FormatError& error) {
        QVERIFY2(text(error.message()).contains(key), error.what());
    }
}

void TestChessEngine::moveAndPieceJsonRejects_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("input");
    QTest::newRow("move without from") << "move"
                                       << R"({"to": 36})";
    QTest::newRow("move with text square") << "move"
                                           << R"({"from": "e2", "to": 36})";
    QTest::newRow("move promotion \"Queen\"") << "move"
                                              << R"({"from": 12, "to": 4, "promotion": "Queen"})";
    QTest::newRow("move promotion index") << "move"
                                          << R"({"from": 12, "to": 4, "promotion": 1})";
    QTest::newRow("move flag as text") << "move"
                                       << R"({"from": 60, "to": 62, "isCastle": "yes"})";
    QTest::newRow("move as array") << "move"
                                   << "[52, 36]";
    QTest::newRow("piece side \"White\"") << "piece"
                                          << R"({"side": "White", "type": "king"})";
    QTest::newRow("piece without side") << "piece"
                                        << R"({"type": "king"})";
    QTest::newRow("piece type \"kings\"") << "piece"
                                          << R"({"side": "white", "type": "kings"})";
    QTest::newRow("state as array") << "state"
                                    << "[]";
}

void TestChessEngine::moveAndPieceJsonRejects() {
    QFETCH(QString, kind);
    QFETCH(QString, input);
    const Json value = json::parse(input.toStdString());
    // kind selects which fromJson is called.
    if (kind == "move")
        QVERIFY_THROWS_EXCEPTION(FormatError, ChessMove::fromJson(value));
    else if (kind == "piece")
        QVERIFY_THROWS_EXCEPTION(FormatError, Piece::fromJson(value));
    else
        QVERIFY_THROWS_EXCEPTION(FormatError, ChessState::fromJson(value));
}

void TestChessEngine::positionWithoutKingsFromJson() {
    Json input = ChessState::initial().toJson();
    // Kings are removed from e8 (4) and e1 (60) through JSON, which ChessState::fromJson accepts.
    for (int square : {4, 60})
        input["board"][square] = nullptr;
    ChessState state = ChessState::fromJson(input);
    // Both sides count as in check, and white, to move with no legal moves, is scored as mated.
    QVERIFY(state.isKingInCheck(Side::white));
    QVERIFY(state.isKingInCheck(Side::black));
    QVERIFY(state.legalMoves().empty());
    QCOMPARE(name(state.outcome()), "blackCheckmate");
    // makeMove refuses e2e4 because the position has no legal moves at all.
    QVERIFY(!state.makeMove(ChessMove{.from = 52, .to = 36}));
    // The key shows '.' on e8 and e1 and keeps KQkq from the JSON flags.
    QCOMPARE(text(state.positionKey()),
             "rnbq.bnrpppppppp................................PPPPPPPPRNBQ.BNR white KQkq -");
}

// Runs the tests without a GUI application; the moc include supplies the meta-object code for the
// Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestChessEngine)
#include "test_chess_engine.moc"
