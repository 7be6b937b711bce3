/*
 * Tests readTypedMove, which reads a move typed as text, in coordinate or algebraic form, against
 * a position given as FEN. It returns either a move or a message saying why the text was not
 * accepted. The rows of moves_data pair a position and a text with the expected move, spelled in
 * coordinates by the written helper. The rows of problems_data expect an exact message and no
 * move. The FEN constants set up positions where disambiguation, en passant, castling and
 * promotion decide the result.
 */
#include "app/features/game/typed_move.h"
#include "core/chess/chess_test_support.h"

#include <QTest>

using namespace tarvelin;
using tarvelin::test::stateFromFen;

namespace {

const char* const kStart = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
// Knights on b1 and f3 can both reach the empty d2.
const char* const kTwoKnights = "rnbqkbnr/pppppppp/8/8/8/5N2/PPP1PPPP/RNBQKB1R w KQkq - 0 1";
// White pawns on c4 and e4 can both take on d5.
const char* const kTwoPawns = "rnbqkbnr/ppp1pppp/8/3p4/2P1P3/8/PP1P1PPP/RNBQKBNR w KQkq - 0 3";
// Black has just played f7-f5 next to the white pawn on e5.
const char* const kEnPassant = "rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3";
// Kings and rooks on their home squares. The next position differs only in its castling field, so
// the "castling without the right" row fails on the rights alone.
const char* const kCastling = "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1";
const char* const kNoCastling = "r3k2r/8/8/8/8/8/8/R3K2R w - - 0 1";
// Pawns on c7 and e7 can both take the rook on d8; e7 can also step to e8.
const char* const kPromotion = "3r4/2P1P3/8/8/8/8/k7/4K3 w - - 0 1";
// Rooks on a1 and a5 share a file, rooks on a1 and h1 a rank: the a3 and c1 targets.
const char* const kRooks = "4k3/8/8/R7/8/8/4K3/R6R w - - 0 1";
// Queens on a4, h4 and e1 reach e4.
const char* const kQueens = "1k6/8/8/8/Q6Q/8/8/4Q1K1 w - - 0 1";

// "e2e4"; a named promotion adds its letter, an open one "?".
QString written(const std::optional<TypedMove>& move) {
    // An empty reading gives an empty string, so a missing move shows up as a failed comparison
    // rather than a dereference of an empty optional.
    if (!move)
        return QString();
    QString text = QString::fromStdString(squareName(move->from) + squareName(move->to));
    if (move->promotion) {
        // The letter is picked by the promotion piece's enum value, so the order of this string
        // has to follow that enum's order.
        const char letters[] = "kqrbnp";
        text += QChar::fromLatin1(letters[static_cast<int>(*move->promotion)]);
    }
    return text;
}

} // namespace

// QtTest feeds each row added by a `_data` slot to the slot of the same name without the suffix,
// reading the columns back with QFETCH.
class TestTypedMove : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void moves_data();
    void moves();
    void problems_data();
    void problems();
};

void TestTypedMove::moves_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("move");
    QTest::newRow("coordinates") << kStart << "e2e4"
                                 << "e2e4";
    QTest::newRow("coordinates with a dash") << kStart << "e2-e4"
                                             << "e2e4";
    QTest::newRow("coordinates of a knight") << kStart << "g1f3"
                                             << "g1f3";
    QTest::newRow("spaces around") << kStart << "  d4 "
                                   << "d2d4";
    QTest::newRow("pawn step") << kStart << "e4"
                               << "e2e4";
    QTest::newRow("knight") << kStart << "Nf3"
                            << "g1f3";
    QTest::newRow("knight, lower case") << kStart << "nf3"
                                        << "g1f3";
    QTest::newRow("check mark and annotation ignored") << kStart << "Nc3+!?"
                                                       << "b1c3";
    QTest::newRow("knight by file") << kTwoKnights << "Nbd2"
                                    << "b1d2";
    QTest::newRow("knight by rank") << kTwoKnights << "N3d2"
                                    << "f3d2";
    QTest::newRow("knight by square") << kTwoKnights << "Nf3d2"
                                      << "f3d2";
    // A file hint that is not needed is still accepted, as long as it matches the only knight that
    // reaches f3.
    QTest::newRow("over-disambiguated") << kStart << "Ngf3"
                                        << "g1f3";
    QTest::newRow("pawn capture") << kTwoPawns << "exd5"
                                  << "e4d5";
    QTest::newRow("pawn capture without x") << kTwoPawns << "cd5"
                                            << "c4d5";
    QTest::newRow("pawn capture with a colon") << kTwoPawns << "e:d5"
                                               << "e4d5";
    QTest::newRow("pawn capture as coordinates") << kTwoPawns << "c4xd5"
                                                 << "c4d5";
    QTest::newRow("en passant") << kEnPassant << "exf6"
                                << "e5f6";
    QTest::newRow("en passant as coordinates") << kEnPassant << "e5f6"
                                               << "e5f6";
    QTest::newRow("short castling") << kCastling << "O-O"
                                    << "e1g1";
    QTest::newRow("short castling with zeros") << kCastling << "0-0"
                                               << "e1g1";
    QTest::newRow("long castling") << kCastling << "O-O-O"
                                   << "e1c1";
    QTest::newRow("long castling, lower case, check") << kCastling << "o-o-o+"
                                                      << "e1c1";
    QTest::newRow("castling as the king's coordinates") << kCastling << "e1g1"
                                                        << "e1g1";
    QTest::newRow("rook by rank") << kRooks << "R5a3"
                                  << "a5a3";
    QTest::newRow("rook by file") << kRooks << "Rac1"
                                  << "a1c1";
    QTest::newRow("queen by square") << kQueens << "Qh4e4"
                                     << "h4e4";
    QTest::newRow("promotion") << kPromotion << "e8=Q"
                               << "e7e8q";
    QTest::newRow("promotion without =") << kPromotion << "e8N"
                                         << "e7e8n";
    QTest::newRow("promotion, lower-case bishop") << kPromotion << "e8=b"
                                                  << "e7e8b";
    QTest::newRow("promotion as coordinates") << kPromotion << "e7e8r"
                                              << "e7e8r";
    QTest::newRow("capturing promotion") << kPromotion << "cxd8=Q+"
                                         << "c7d8q";
    // A pawn reaching the last rank with no piece named gives a move whose promotion is left
    // unset, marked "?" in the expected column.
    QTest::newRow("promotion left open") << kPromotion << "e8"
                                         << "e7e8?";
    QTest::newRow("promotion left open, coordinates") << kPromotion << "e7e8"
                                                      << "e7e8?";
}

void TestTypedMove::moves() {
    QFETCH(QString, fen);
    QFETCH(QString, text);
    QFETCH(QString, move);
    const TypedMoveReading reading = readTypedMove(stateFromFen(fen.toStdString()), text);
    QCOMPARE(reading.problem, QString());
    QVERIFY(reading.move);
    // An expected move ending in "?" is compared without the mark, since written adds no letter
    // when no promotion is set.
    const QString open = move.endsWith(u'?') ? move.chopped(1) : QString();
    QCOMPARE(written(reading.move), open.isEmpty() ? move : open);
    // A promotion must be set only for a five-character expectation without "?". For example,
    // "e7e8r" gives true, "e7e8?" gives false because open is "e7e8", and "e2e4" gives false by
    // length.
    QCOMPARE(reading.move->promotion.has_value(), move.size() == 5 && open.isEmpty());
}

void TestTypedMove::problems_data() {
    QTest::addColumn<QString>("fen");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");
    // Every unreadable-text message ends with this list of sample notations.
    const QString examples = QStringLiteral("Пишите так: e2e4, Nf3, exd5, O-O или e8=Q");
    // Text of only spaces gets its own prompt, apart from the unreadable-text message; the "spaces
    // around" row shows surrounding spaces are dropped before reading.
    QTest::newRow("nothing") << kStart << "  "
                             << "Введите ход, например e2e4 или Nf3";
    QTest::newRow("garbage") << kStart << "xyz"
                             << "Не удалось прочитать ход «xyz». " + examples;
    // Piece letters are read in either case ("nf3", "o-o-o+"), but square letters must be lower
    // case.
    QTest::newRow("upper-case squares") << kStart << "E2E4"
                                        << "Не удалось прочитать ход «E2E4». " + examples;
    QTest::newRow("a square off the board") << kStart << "e9"
                                            << "Не удалось прочитать ход «e9». " + examples;
    // A king as promotion piece counts as unreadable text, not as an impossible move.
    QTest::newRow("no king promotion") << kPromotion << "e8=K"
                                       << "Не удалось прочитать ход «e8=K». " + examples;
    QTest::newRow("Cyrillic") << kStart << "Кf3"
                              << "Не удалось прочитать ход «Кf3». " + examples;
    // The 14-character input is quoted with only its first 12 characters, "e2e4 e7e5 g1", followed
    // by an ellipsis.
    QTest::newRow("too long: cut in the message")
        << kStart << "e2e4 e7e5 g1f3"
        << "Не удалось прочитать ход «e2e4 e7e5 g1…». " + examples;
    // Readable text naming no legal move gets a separate message that quotes the input as typed.
    QTest::newRow("pawn too far") << kStart << "e2e5"
                                  << "Ход e2e5 невозможен в этой позиции";
    QTest::newRow("empty origin") << kStart << "e3e4"
                                  << "Ход e3e4 невозможен в этой позиции";
    QTest::newRow("opponent's piece") << kStart << "e7e5"
                                      << "Ход e7e5 невозможен в этой позиции";
    QTest::newRow("no knight reaches") << kStart << "Nd4"
                                       << "Ход Nd4 невозможен в этой позиции";
    QTest::newRow("pawn step onto a piece") << kTwoPawns << "d5"
                                            << "Ход d5 невозможен в этой позиции";
    QTest::newRow("pawn capture of nothing") << kStart << "exd3"
                                             << "Ход exd3 невозможен в этой позиции";
    // A promotion letter on a move that does not reach the last rank makes the move impossible
    // rather than unreadable.
    QTest::newRow("promotion where none is") << kStart << "e2e4q"
                                             << "Ход e2e4q невозможен в этой позиции";
    QTest::newRow("castling without the right") << kNoCastling << "O-O"
                                                << "Ход O-O невозможен в этой позиции";
    // An ambiguous move lists every piece that can reach the target and suggests one spelling per
    // piece.
    QTest::newRow("two knights")
        << kTwoKnights << "Nd2"
        << "Ход Nd2 неоднозначен: на d2 могут пойти кони с b1 и f3. Уточните: Nbd2 или Nfd2";
    QTest::newRow("two pawns")
        << kTwoPawns << "xd5"
        << "Ход xd5 неоднозначен: на d5 могут пойти пешки с c4 и e4. Уточните: cxd5 или exd5";
    QTest::newRow("two capturing promotions")
        << kPromotion << "xd8=Q"
        << "Ход xd8=Q неоднозначен: на d8 могут пойти пешки с c7 и e7. Уточните: cxd8=Q или "
           "exd8=Q";
    // When the candidates share a file, the hints use their ranks (R1a3, R5a3). When they share a
    // rank, the hints use their files (Rac1, Rhc1).
    QTest::newRow("two rooks on a file")
        << kRooks << "Ra3"
        << "Ход Ra3 неоднозначен: на a3 могут пойти ладьи с a1 и a5. Уточните: R1a3 или R5a3";
    QTest::newRow("two rooks on a rank")
        << kRooks << "Rc1"
        << "Ход Rc1 неоднозначен: на c1 могут пойти ладьи с a1 и h1. Уточните: Rac1 или Rhc1";
    QTest::newRow("three queens")
        << kQueens << "Qe4"
        << "Ход Qe4 неоднозначен: на e4 могут пойти ферзи с a4, e1 и h4. Уточните: Qae4, Qee4 "
           "или Qhe4";
}

void TestTypedMove::problems() {
    QFETCH(QString, fen);
    QFETCH(QString, text);
    QFETCH(QString, problem);
    const TypedMoveReading reading = readTypedMove(stateFromFen(fen.toStdString()), text);
    QCOMPARE(reading.problem, problem);
    // Across these rows a problem and a move never come together: a message always means no move.
    QVERIFY(!reading.move);
}

// Runs the tests with a core application only, as no widget is created here.
QTEST_GUILESS_MAIN(TestTypedMove)
#include "test_typed_move.moc"
