#include "app/features/game/widgets/chess_board_widget.h"
#include "board_test_support.h"
#include "core/chess/chess_test_support.h"

#include <QTest>
#include <vector>

using namespace tarvelin;
using namespace tarvelin::test;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {

constexpr int kSide = 480; // squares of 60 pixels
const QColor kCheck = QColor::fromRgba(kBoardCheckColor);

// The squares a board reported, in order.
struct Reports {
    std::vector<int> taps;
    std::vector<std::pair<int, int>> drops;
};

ChessBoardInputs inputs(ChessState game, Reports* reports = nullptr) {
    ChessBoardInputs in;
    in.game = std::move(game);
    in.interactive = true;
    in.animatePieces = false;
    if (reports) {
        in.onTapSquare = [reports](int square) { reports->taps.push_back(square); };
        in.onDropPiece = [reports](int from, int to) { reports->drops.push_back({from, to}); };
    }
    return in;
}

ChessState played(std::string_view moves) {
    ChessState state = ChessState::initial();
    play(state, moves);
    return state;
}

// Where a square's own colour shows: near its top-right corner, clear of the piece image, the
// legality marks and the coordinate labels.
QPointF colourProbe(const ChessBoardWidget& board, int square) {
    return cellPoint(board, board.cellOfSquare(square), 0.95, 0.04);
}

QImage shot(ChessBoardWidget& board) {
    return board.grab().toImage();
}

} // namespace

class TestChessBoardWidget : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cellToSquare_data();
    void cellToSquare();
    void orientationTurnsThePieces_data();
    void orientationTurnsThePieces();
    void boardFillsTheShorterSide_data();
    void boardFillsTheShorterSide();
    void edgeLabels_data();
    void edgeLabels();
    void labelsAreDrawnOnlyWithCoordinates();
    void squareColourRules_data();
    void squareColourRules();
    void palettes_data();
    void palettes();
    void legalMarks_data();
    void legalMarks();
    void marksAreDrawn_data();
    void marksAreDrawn();
    void dragAndDrop_data();
    void dragAndDrop();
    void dragHoverShowsTheSelectionColour();
    void tapsNeedAnInteractiveBoard();
    void keyboardTaps_data();
    void keyboardTaps();
    void contentKeys();
    void crossFadeFollowsTheSettings_data();
    void crossFadeFollowsTheSettings();
};

void TestChessBoardWidget::cellToSquare_data() {
    QTest::addColumn<bool>("whiteAtBottom");
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("square");
    QTest::addColumn<QString>("name");
    QTest::newRow("white: top-left") << true << 0 << 0 << "a8";
    QTest::newRow("white: top-right") << true << 7 << 7 << "h8";
    QTest::newRow("white: e1") << true << 60 << 60 << "e1";
    QTest::newRow("white: bottom-right") << true << 63 << 63 << "h1";
    QTest::newRow("black: top-left") << false << 0 << 63 << "h1";
    QTest::newRow("black: top-right") << false << 7 << 56 << "a1";
    QTest::newRow("black: bottom-left") << false << 56 << 7 << "h8";
    QTest::newRow("black: bottom-right") << false << 63 << 0 << "a8";
    QTest::newRow("black: cell 3") << false << 3 << 60 << "e1";
    QTest::newRow("black: cell 28") << false << 28 << 35 << "d4";
}

// A tap on a screen cell reports the board square shown there, never the cell.
void TestChessBoardWidget::cellToSquare() {
    QFETCH(bool, whiteAtBottom);
    QFETCH(int, cell);
    QFETCH(int, square);
    QFETCH(QString, name);
    Reports reports;
    ChessBoardInputs in = inputs(ChessState::initial(), &reports);
    in.whiteAtBottom = whiteAtBottom;
    ChessBoardWidget board(std::move(in));
    board.resize(kSide, kSide);
    QCOMPARE(QString::fromStdString(squareName(square)), name);
    QCOMPARE(board.squareAtCell(cell), square);
    const QPointF at = cellPoint(board, cell);
    press(board, at);
    release(board, at);
    QCOMPARE(reports.taps, std::vector<int>{square});
}

void TestChessBoardWidget::orientationTurnsThePieces_data() {
    QTest::addColumn<bool>("whiteAtBottom");
    QTest::addColumn<bool>("whiteRookTopLeft");
    QTest::newRow("white at the bottom: a8 rook top-left") << true << false;
    QTest::newRow("black at the bottom: h1 rook top-left") << false << true;
}

void TestChessBoardWidget::orientationTurnsThePieces() {
    QFETCH(bool, whiteAtBottom);
    QFETCH(bool, whiteRookTopLeft);
    ChessBoardInputs in = inputs(ChessState::initial());
    in.whiteAtBottom = whiteAtBottom;
    ChessBoardWidget board(std::move(in));
    board.resize(kSide, kSide);
    const QImage image = shot(board);
    keep(image, QStringLiteral("board-orientation-") +
                    (whiteAtBottom ? QStringLiteral("white") : QStringLiteral("black")));
    // The middle of the rook's body: a light body for white, a dark one for black.
    const int lightness = pixelAt(image, cellPoint(board, 0, 0.5, 0.6)).lightness();
    QVERIFY2(whiteRookTopLeft ? lightness > 170 : lightness < 90,
             qPrintable(QString::number(lightness)));
    const int bottomRight = pixelAt(image, cellPoint(board, 63, 0.5, 0.6)).lightness();
    QVERIFY2(whiteRookTopLeft ? bottomRight < 90 : bottomRight > 170,
             qPrintable(QString::number(bottomRight)));
}

void TestChessBoardWidget::boardFillsTheShorterSide_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRectF>("board");
    QTest::newRow("square") << QSize(480, 480) << QRectF(0, 0, 480, 480);
    QTest::newRow("wide") << QSize(700, 400) << QRectF(150, 0, 400, 400);
    QTest::newRow("tall") << QSize(320, 500) << QRectF(0, 90, 320, 320);
}

void TestChessBoardWidget::boardFillsTheShorterSide() {
    QFETCH(QSize, size);
    QFETCH(QRectF, board);
    Reports reports;
    ChessBoardWidget widget(inputs(ChessState::initial(), &reports));
    widget.resize(size);
    QCOMPARE(widget.boardRect(), board);
    // Outside the board nothing is reported.
    const QPointF outside(2, 2);
    if (!board.contains(outside)) {
        press(widget, outside);
        release(widget, outside);
        QVERIFY(reports.taps.empty());
    }
}

void TestChessBoardWidget::edgeLabels_data() {
    QTest::addColumn<bool>("whiteAtBottom");
    QTest::addColumn<QStringList>("leftColumn"); // top to bottom
    QTest::addColumn<QStringList>("bottomRow");  // left to right
    QTest::newRow("white at the bottom")
        << true << QStringList{"8", "7", "6", "5", "4", "3", "2", "1"}
        << QStringList{"a", "b", "c", "d", "e", "f", "g", "h"};
    QTest::newRow("black at the bottom")
        << false << QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}
        << QStringList{"h", "g", "f", "e", "d", "c", "b", "a"};
}

void TestChessBoardWidget::edgeLabels() {
    QFETCH(bool, whiteAtBottom);
    QFETCH(QStringList, leftColumn);
    QFETCH(QStringList, bottomRow);
    ChessBoardInputs in = inputs(ChessState::initial());
    in.whiteAtBottom = whiteAtBottom;
    ChessBoardWidget board(in);
    QStringList left;
    QStringList bottom;
    for (int i = 0; i < 8; ++i) {
        left << board.rankLabel(board.squareAtCell(i * 8));
        bottom << board.fileLabel(board.squareAtCell(56 + i));
    }
    QCOMPARE(left, leftColumn);
    QCOMPARE(bottom, bottomRow);
    // Only edge cells carry labels: the bottom-left cell has both, inner cells none.
    for (int cell = 0; cell < 64; ++cell) {
        const int square = board.squareAtCell(cell);
        QCOMPARE(board.rankLabel(square).isEmpty(), cell % 8 != 0);
        QCOMPARE(board.fileLabel(square).isEmpty(), cell / 8 != 7);
    }
    in.coordinates = false;
    board.setInputs(in);
    for (int square = 0; square < 64; ++square) {
        QVERIFY(board.rankLabel(square).isEmpty());
        QVERIFY(board.fileLabel(square).isEmpty());
    }
}

// The labels show up in their corners, in the opposite colour of their square, and only there.
void TestChessBoardWidget::labelsAreDrawnOnlyWithCoordinates() {
    ChessBoardInputs in = inputs(ChessState::initial());
    ChessBoardWidget board(in);
    board.resize(kSide, kSide);
    const QImage with = shot(board);
    in.coordinates = false;
    board.setInputs(in);
    const QImage without = shot(board);
    keep(with, QStringLiteral("board-coordinates"));

    const BoardPalette brown = BoardPalette::forTheme(QStringLiteral("brown"));
    const auto differs = [&](int cell, qreal x0, qreal y0, qreal x1, qreal y1, QColor ink) {
        bool any = false;
        bool inked = false;
        const QRectF area(cellPoint(board, cell, x0, y0), cellPoint(board, cell, x1, y1));
        for (int y = int(area.top()); y < int(area.bottom()); ++y) {
            for (int x = int(area.left()); x < int(area.right()); ++x) {
                if (with.pixelColor(x, y) != without.pixelColor(x, y)) {
                    any = true;
                    inked = inked || near(with.pixelColor(x, y), ink, 12);
                }
            }
        }
        return any && inked;
    };
    // a4 (cell 32, dark): its rank digit in the top-left corner in the light colour.
    QVERIFY(differs(32, 0, 0, 0.3, 0.3, brown.light));
    // b1 (cell 57, light): its file letter in the bottom-right corner in the dark colour.
    QVERIFY(differs(57, 0.7, 0.7, 1, 1, brown.dark));
    // a8 (cell 0, light): the digit 8 in the dark colour.
    QVERIFY(differs(0, 0, 0, 0.3, 0.3, brown.dark));
    // An inner square and the unlabelled corners stay the same.
    QVERIFY(!differs(27, 0, 0, 1, 1, brown.dark) && !differs(27, 0, 0, 1, 1, brown.light));
    QVERIFY(!differs(32, 0.7, 0.7, 1, 1, brown.light));
    QVERIFY(!differs(57, 0, 0, 0.3, 0.3, brown.dark));
}

void TestChessBoardWidget::squareColourRules_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<std::optional<int>>("selected");
    QTest::addColumn<std::optional<int>>("lastFrom");
    QTest::addColumn<std::optional<int>>("lastTo");
    QTest::addColumn<bool>("showLastMove");
    QTest::addColumn<int>("square");
    QTest::addColumn<QString>("expected"); // check, selected, lastMove, light, dark

    const QString start =
        QStringLiteral("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1");
    // White to move, in check from the rook on e8; the white king stands on e1 (60).
    const QString check = QStringLiteral("k3r3/8/8/8/8/8/8/4K3 w - - 0 1");
    // The same board with black to move: black is not in check, and white's check is not shown.
    const QString otherSideAttacked = QStringLiteral("k3r3/8/8/8/8/8/8/4K3 b - - 0 1");
    const std::optional<int> none;

    QTest::newRow("light square") << start << none << none << none << true << 0 << "light";
    QTest::newRow("dark square") << start << none << none << none << true << 1 << "dark";
    QTest::newRow("h1 is light") << start << none << none << none << true << 63 << "light";
    QTest::newRow("selected") << start << std::optional(52) << none << none << true << 52
                              << "selected";
    QTest::newRow("last move from")
        << start << none << std::optional(52) << std::optional(36) << true << 52 << "lastMove";
    QTest::newRow("last move to") << start << none << std::optional(52) << std::optional(36) << true
                                  << 36 << "lastMove";
    QTest::newRow("last move hidden")
        << start << none << std::optional(52) << std::optional(36) << false << 36 << "light";
    QTest::newRow("selection over last move") << start << std::optional(36) << std::optional(52)
                                              << std::optional(36) << true << 36 << "selected";
    QTest::newRow("king in check") << check << none << none << none << true << 60 << "check";
    QTest::newRow("check over selection")
        << check << std::optional(60) << none << none << true << 60 << "check";
    QTest::newRow("check over last move")
        << check << none << std::optional(52) << std::optional(60) << true << 60 << "check";
    QTest::newRow("checking rook is plain")
        << check << none << none << none << true << 4 << "light";
    QTest::newRow("only the side to move")
        << otherSideAttacked << none << none << none << true << 60 << "dark";
}

void TestChessBoardWidget::squareColourRules() {
    QFETCH(QString, fen);
    QFETCH(std::optional<int>, selected);
    QFETCH(std::optional<int>, lastFrom);
    QFETCH(std::optional<int>, lastTo);
    QFETCH(bool, showLastMove);
    QFETCH(int, square);
    QFETCH(QString, expected);
    ChessBoardInputs in = inputs(stateFromFen(fen.toStdString()));
    in.selected = selected;
    in.lastFrom = lastFrom;
    in.lastTo = lastTo;
    in.showLastMove = showLastMove;
    in.showLegalMoves = false;
    ChessBoardWidget board(std::move(in));
    board.resize(kSide, kSide);
    const BoardPalette brown = BoardPalette::forTheme(QStringLiteral("brown"));
    const QColor colour = expected == "check"      ? kCheck
                          : expected == "selected" ? brown.selected
                          : expected == "lastMove" ? brown.lastMove
                          : expected == "light"    ? brown.light
                                                   : brown.dark;
    QCOMPARE(board.squareColor(square), colour);
    const QImage image = shot(board);
    keep(image, QStringLiteral("board-colour-") + QString::fromLatin1(QTest::currentDataTag()));
    const QColor drawn = pixelAt(image, colourProbe(board, square));
    QVERIFY2(near(drawn, colour), qPrintable(drawn.name() + " vs " + colour.name()));
}

void TestChessBoardWidget::palettes_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QList<QRgb>>("colours"); // light, dark, lastMove, selected
    const QList<QRgb> brown{0xFFF0D9B5, 0xFFB58863, 0xFFCDD26A, 0xFFF6F66A};
    QTest::newRow("brown") << "brown" << brown;
    QTest::newRow("green") << "green"
                           << QList<QRgb>{0xFFE9EDCC, 0xFF779556, 0xFFCDD26A, 0xFFF6F66A};
    QTest::newRow("blue") << "blue" << QList<QRgb>{0xFFDEE3E6, 0xFF7D9DB4, 0xFFB6D56A, 0xFFD5E86C};
    QTest::newRow("unknown name") << "purple" << brown;
    QTest::newRow("empty name") << "" << brown;
    QTest::newRow("names are exact") << "Blue" << brown;
}

// The board theme picks the palette; any unknown name falls back to brown.
void TestChessBoardWidget::palettes() {
    QFETCH(QString, theme);
    QFETCH(QList<QRgb>, colours);
    ChessBoardInputs in = inputs(ChessState::initial());
    in.boardTheme = theme;
    in.selected = 52;
    in.lastFrom = 51;
    in.lastTo = 35;
    in.showLegalMoves = false;
    ChessBoardWidget board(std::move(in));
    board.resize(kSide, kSide);
    const QImage image = shot(board);
    const std::vector<std::pair<int, QRgb>> probes{
        {0, colours[0]}, {1, colours[1]}, {35, colours[2]}, {52, colours[3]}};
    for (const auto& [square, rgb] : probes) {
        const QColor drawn = pixelAt(image, colourProbe(board, square));
        QVERIFY2(near(drawn, QColor::fromRgba(rgb)),
                 qPrintable(QStringLiteral("square %1: %2").arg(square).arg(drawn.name())));
    }
}

void TestChessBoardWidget::legalMarks_data() {
    QTest::addColumn<QString>("moves");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("showLegalMoves");
    QTest::addColumn<QList<int>>("dots");
    QTest::addColumn<QList<int>>("rings");

    // e2 pawn at the start: one and two steps ahead.
    QTest::newRow("pawn at the start") << "" << 52 << true << QList<int>{44, 36} << QList<int>{};
    // After 1. e4 d5 the e4 pawn can step to e5 or take on d5.
    QTest::newRow("capture gets a ring")
        << "e2e4 d7d5" << 36 << true << QList<int>{28} << QList<int>{27};
    // After 1. e4 a6 2. e5 d5 the e5 pawn can take en passant on d6, an empty square.
    QTest::newRow("en passant gets a dot")
        << "e2e4 a7a6 e4e5 d7d5" << 28 << true << QList<int>{20, 19} << QList<int>{};
    QTest::newRow("marks off") << "e2e4 d7d5" << 36 << false << QList<int>{} << QList<int>{};
    // A piece of the side not to move has no legal moves, so nothing is marked.
    QTest::newRow("opponent's piece") << "" << 12 << true << QList<int>{} << QList<int>{};
    QTest::newRow("empty square") << "" << 36 << true << QList<int>{} << QList<int>{};
}

void TestChessBoardWidget::legalMarks() {
    QFETCH(QString, moves);
    QFETCH(int, selected);
    QFETCH(bool, showLegalMoves);
    QFETCH(QList<int>, dots);
    QFETCH(QList<int>, rings);
    ChessBoardInputs in = inputs(played(moves.toStdString()));
    in.selected = selected;
    in.showLegalMoves = showLegalMoves;
    ChessBoardWidget board(std::move(in));
    for (int square = 0; square < 64; ++square) {
        const auto expected = dots.contains(square)    ? ChessBoardWidget::Mark::dot
                              : rings.contains(square) ? ChessBoardWidget::Mark::ring
                                                       : ChessBoardWidget::Mark::none;
        QVERIFY2(board.markAt(square) == expected, qPrintable(QString::number(square)));
    }
}

void TestChessBoardWidget::marksAreDrawn_data() {
    QTest::addColumn<bool>("showLegalMoves");
    QTest::newRow("on") << true;
    QTest::newRow("off") << false;
}

// A dot is black at 22 % in the middle of an empty target; a ring is black at 25 % along the
// edge of a square whose piece can be taken.
void TestChessBoardWidget::marksAreDrawn() {
    QFETCH(bool, showLegalMoves);
    ChessBoardInputs in = inputs(played("e2e4 d7d5"));
    in.selected = 36;
    in.showLegalMoves = showLegalMoves;
    ChessBoardWidget board(std::move(in));
    board.resize(kSide, kSide);
    const QImage image = shot(board);
    keep(image, QStringLiteral("board-marks-") + QString::fromLatin1(QTest::currentDataTag()));
    const BoardPalette brown = BoardPalette::forTheme(QStringLiteral("brown"));
    // e5 (28) is a dark square; d5 (27) is light and holds the black pawn.
    const QColor dot = pixelAt(image, cellPoint(board, 28));
    const QColor ring = pixelAt(image, cellPoint(board, 27, 0.97, 0.5));
    const QColor plainDot = brown.dark;
    const QColor plainRing = brown.light;
    if (showLegalMoves) {
        QVERIFY2(near(dot, blend(plainDot, Qt::black, 0.22)), qPrintable(dot.name()));
        QVERIFY2(near(ring, blend(plainRing, Qt::black, 0.25)), qPrintable(ring.name()));
    } else {
        QVERIFY2(near(dot, plainDot), qPrintable(dot.name()));
        QVERIFY2(near(ring, plainRing), qPrintable(ring.name()));
    }
    // The dot is small: a quarter of the way in, the square shows its own colour.
    QVERIFY(near(pixelAt(image, cellPoint(board, 28, 0.25, 0.25)), plainDot));
}

void TestChessBoardWidget::dragAndDrop_data() {
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<int>("playerSide"); // 0 white, 1 black
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("dragged");
    QTest::addColumn<bool>("dropped");
    QTest::newRow("own piece to another square") << true << 0 << 52 << 36 << true << true;
    QTest::newRow("own piece to an illegal square") << true << 0 << 52 << 20 << true << true;
    QTest::newRow("back onto its start square") << true << 0 << 52 << 52 << true << false;
    QTest::newRow("opponent's piece") << true << 0 << 12 << 28 << false << false;
    QTest::newRow("own piece while the other side is to move")
        << true << 1 << 12 << 28 << true << true;
    QTest::newRow("empty square") << true << 0 << 36 << 28 << false << false;
    QTest::newRow("board not interactive") << false << 0 << 52 << 36 << false << false;
}

// Only the player's pieces drag, whoever's turn it is; a drop on another square is reported
// with both board squares, a drop on the start square or on a non-interactive board is not.
void TestChessBoardWidget::dragAndDrop() {
    QFETCH(bool, interactive);
    QFETCH(int, playerSide);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, dragged);
    QFETCH(bool, dropped);
    Reports reports;
    ChessBoardInputs in = inputs(ChessState::initial(), &reports);
    in.interactive = interactive;
    in.playerSide = playerSide == 0 ? Side::white : Side::black;
    in.whiteAtBottom = playerSide == 0;
    ChessBoardWidget board(std::move(in));
    board.resize(kSide, kSide);
    QCOMPARE(board.isDraggable(from), dragged);

    const QPointF start = cellPoint(board, board.cellOfSquare(from));
    const QPointF end = cellPoint(board, board.cellOfSquare(to));
    press(board, start);
    moveTo(board, start + QPointF(0, 20));
    QCOMPARE(board.dragSource().has_value(), dragged);
    moveTo(board, end);
    release(board, end);
    QVERIFY(!board.dragSource());
    if (dropped) {
        QCOMPARE(reports.drops, (std::vector<std::pair<int, int>>{{from, to}}));
    } else {
        QVERIFY(reports.drops.empty());
    }
    // A drag is never a tap, and a press that wandered off its square is none either.
    QVERIFY(reports.taps.empty());
}

// While a piece hovers over a square that would take it, that square shows the selection
// colour, even over the check colour; its own start square does not.
void TestChessBoardWidget::dragHoverShowsTheSelectionColour() {
    // Black to move and in check from the bishop on b5; white plays a premove drag.
    ChessBoardInputs in = inputs(stateFromFen("4k3/8/8/1B6/8/8/8/4K2R b - - 0 1"));
    in.playerSide = Side::white;
    ChessBoardWidget board(std::move(in));
    board.resize(kSide, kSide);
    const BoardPalette brown = BoardPalette::forTheme(QStringLiteral("brown"));
    const QPointF rook = cellPoint(board, 63);
    press(board, rook);
    moveTo(board, rook + QPointF(0, -20));
    QCOMPARE(board.squareColor(63), QColor(brown.light));

    const QPointF king = cellPoint(board, 4);
    QCOMPARE(board.squareColor(4), kCheck);
    moveTo(board, king);
    QCOMPARE(board.squareColor(4), brown.selected);
    const QImage image = shot(board);
    keep(image, QStringLiteral("board-drag-hover"));
    QVERIFY(near(pixelAt(image, colourProbe(board, 4)), brown.selected));
    // The piece left behind is drawn faintly: the rook's body is close to the square colour.
    const QColor leftBehind = pixelAt(image, cellPoint(board, 63, 0.5, 0.6));
    QVERIFY2(near(leftBehind, blend(brown.light, Qt::white, 0.18), 25),
             qPrintable(leftBehind.name()));

    moveTo(board, rook);
    QCOMPARE(board.squareColor(63), QColor(brown.light));
    QCOMPARE(board.squareColor(4), kCheck);
    release(board, rook);
}

void TestChessBoardWidget::tapsNeedAnInteractiveBoard() {
    Reports reports;
    ChessBoardInputs in = inputs(ChessState::initial(), &reports);
    ChessBoardWidget board(in);
    board.resize(kSide, kSide);
    const QPointF e2 = cellPoint(board, 52);
    press(board, e2);
    release(board, e2);
    QCOMPARE(reports.taps, std::vector<int>{52});

    // A press released on another square is no tap.
    press(board, e2);
    release(board, cellPoint(board, 44));
    QCOMPARE(reports.taps.size(), size_t(1));

    in.interactive = false;
    board.setInputs(in);
    press(board, e2);
    release(board, e2);
    test::dragAndDrop(board, e2, cellPoint(board, 36));
    QCOMPARE(reports.taps.size(), size_t(1));
    QVERIFY(reports.drops.empty());
    QCOMPARE(board.focusPolicy(), Qt::NoFocus);
}

void TestChessBoardWidget::keyboardTaps_data() {
    QTest::addColumn<bool>("whiteAtBottom");
    QTest::addColumn<int>("square");
    QTest::newRow("white at the bottom: b2") << true << 49;
    QTest::newRow("black at the bottom: g7") << false << 14;
}

// The arrow keys move a cursor over the screen cells from the bottom-left one; Return taps the
// square under it.
void TestChessBoardWidget::keyboardTaps() {
    QFETCH(bool, whiteAtBottom);
    QFETCH(int, square);
    Reports reports;
    ChessBoardInputs in = inputs(ChessState::initial(), &reports);
    in.whiteAtBottom = whiteAtBottom;
    ChessBoardWidget board(std::move(in));
    board.resize(kSide, kSide);
    QCOMPARE(board.focusPolicy(), Qt::StrongFocus);
    QTest::keyClick(&board, Qt::Key_Up);
    QTest::keyClick(&board, Qt::Key_Right);
    QTest::keyClick(&board, Qt::Key_Return);
    QCOMPARE(reports.taps, std::vector<int>{square});
}

void TestChessBoardWidget::contentKeys() {
    ChessBoardWidget board(inputs(ChessState::initial()));
    QCOMPARE(board.contentKey(52), QStringLiteral("white-pawn-52-0"));
    QCOMPARE(board.contentKey(4), QStringLiteral("black-king-4-0"));
    QCOMPARE(board.contentKey(36), QStringLiteral("empty-36"));
    board.setInputs(inputs(played("e2e4")));
    QCOMPARE(board.contentKey(36), QStringLiteral("white-pawn-36-1"));
    QCOMPARE(board.contentKey(4), QStringLiteral("black-king-4-1"));
    QCOMPARE(board.contentKey(52), QStringLiteral("empty-52"));
}

void TestChessBoardWidget::crossFadeFollowsTheSettings_data() {
    QTest::addColumn<bool>("animate");
    QTest::addColumn<int>("speed");
    QTest::newRow("animated, 200 ms") << true << 200;
    QTest::newRow("animated, 500 ms") << true << 500;
    QTest::newRow("animation off") << false << 200;
    QTest::newRow("speed 0") << true << 0;
}

// After a move the pieces cross-fade over animationSpeedMs when animatePieces is on, and the new
// position shows at once otherwise. The board runs on a clock the test moves.
void TestChessBoardWidget::crossFadeFollowsTheSettings() {
    QFETCH(bool, animate);
    QFETCH(int, speed);
    qint64 now = 1000;
    ChessBoardInputs in = inputs(ChessState::initial());
    in.animatePieces = animate;
    in.animationSpeedMs = speed;
    ChessBoardWidget board;
    board.setTimeSource([&now] { return now; });
    board.setInputs(in);
    board.resize(kSide, kSide);
    board.show();
    QVERIFY(QTest::qWaitForWindowExposed(&board));

    const BoardPalette brown = BoardPalette::forTheme(QStringLiteral("brown"));
    // The white pawn's body in the middle of e2 and of e4 (both light squares)
    // on a board that has just played e2-e4.
    const auto pawnOn = [&](const QImage& image, int square, QColor plain) {
        const QColor c = pixelAt(image, cellPoint(board, square, 0.5, 0.62));
        return !near(c, plain, 30);
    };
    QVERIFY(pawnOn(shot(board), 52, brown.light));
    in.game = played("e2e4");
    board.setInputs(in);

    const bool fades = animate && speed > 0;
    QCOMPARE(board.isFading(), fades);
    QImage image = shot(board);
    keep(image, QStringLiteral("board-fade-start-") + QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(pawnOn(image, 52, brown.light), fades);
    QCOMPARE(pawnOn(image, 36, brown.light), !fades);
    // A square that stays empty has nothing to fade.
    QVERIFY(near(pixelAt(image, cellPoint(board, 44, 0.5, 0.62)), brown.dark));

    if (fades) {
        now += speed / 2;
        image = shot(board);
        keep(image,
             QStringLiteral("board-fade-middle-") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(board.isFading());
        now += speed - speed / 2 - 1;
        QVERIFY(board.isFading());
        now += 1;
        QVERIFY(!board.isFading());
        image = shot(board);
        QVERIFY(!pawnOn(image, 52, brown.light));
        QVERIFY(pawnOn(image, 36, brown.light));
    }
}

QTEST_MAIN(TestChessBoardWidget)
#include "test_chess_board_widget.moc"
