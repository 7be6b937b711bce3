/*
 * Tests SAN writing and reading, FEN output and the PGN writer. Each san row checks that a
 * coordinate move is written as the expected SAN and that moveFromSan reads it back to the same
 * move. Each fen row plays coordinate moves and compares the resulting FEN. Each games row builds
 * a PgnGame from played positions and checks its one-line movetext, the 79-column limit, the
 * SetUp/FEN tags and a SAN replay by position key. When pgn-extract is found, it must accept the
 * file silently and re-export it unchanged.
 */
#include "app/core/chess/notation.h"
#include "app/core/chess/pgn.h"
#include "chess_test_support.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// Looked up by pgnExtractPath only in the directories listed there.
const QString kPgnExtract = QStringLiteral("pgn-extract");

// "start" stands for the initial position; any other text is parsed as FEN.
ChessState startOf(const QString& setup) {
    return setup == "start" ? ChessState::initial() : stateFromFen(setup.toStdString());
}

// The moves of `coordinates` and every position they pass through, the start first.
struct Played {
    std::vector<ChessMove> moves;
    std::vector<ChessState> states;
};

// Each coordinate move is resolved by legalMove against the latest state, and the copy after
// makeMove is appended, so states always holds one more entry than moves: "e2e4 e7e5" gives 2
// moves and 3 states, and an empty string gives no moves and only the start.
Played playCoordinates(const ChessState& start, const QString& coordinates) {
    Played played{{}, {start}};
    for (const QString& text : coordinates.split(' ', Qt::SkipEmptyParts)) {
        const ChessMove move = legalMove(played.states.back(), text.toStdString());
        ChessState next = played.states.back();
        next.makeMove(move);
        played.moves.push_back(move);
        played.states.push_back(std::move(next));
    }
    return played;
}

// section("\n\n", 1) keeps everything after the first blank line, so the tags are dropped, and
// simplified() folds wrapped lines and repeated spaces into single spaces so the movetext compares
// as one line.
QString movetextOf(const QString& pgn) {
    return pgn.section("\n\n", 1).simplified();
}

// Debian keeps games' programs outside the usual PATH.
QString pgnExtractPath() {
    // With an explicit list, findExecutable searches only these two directories and not PATH.
    return QStandardPaths::findExecutable(
        kPgnExtract, {QStringLiteral("/usr/games"), QStringLiteral("/usr/bin")});
}

} // namespace

// QTest feeds each row of a _data slot to the test slot of the same name.
class TestPgn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void san_data();
    void san();
    void fen_data();
    void fen();
    void games_data();
    void games();
    void tagValuesAreEscaped();
};

void TestPgn::san_data() {
    QTest::addColumn<QString>("position");
    QTest::addColumn<QString>("move");
    QTest::addColumn<QString>("san");
    // Pieces of one kind that can reach the same square are told apart by file, else by rank,
    // else by both.
    QTest::newRow("knights on two files") << "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1"
                                          << "b1d2"
                                          << "Nbd2";
    QTest::newRow("the other knight") << "4k3/8/8/8/8/5N2/8/1N2K3 w - - 0 1"
                                      << "f3d2"
                                      << "Nfd2";
    QTest::newRow("rooks on one rank") << "4k3/8/8/8/8/8/8/R4RK1 w - - 0 1"
                                       << "a1d1"
                                       << "Rad1";
    QTest::newRow("rooks on one file") << "4k3/8/8/R7/8/8/8/R5K1 w - - 0 1"
                                       << "a1a3"
                                       << "R1a3";
    QTest::newRow("rook on the far rank") << "4k3/8/8/R7/8/8/8/R5K1 w - - 0 1"
                                          << "a5a3"
                                          << "R5a3";
    // Queens on e4, h4 and h1 can all reach e1; h4 shares its file with h1 and its rank with e4,
    // so only file and rank together name it.
    QTest::newRow("queen sharing a file and a rank") << "8/8/1k6/8/4Q2Q/8/8/K6Q w - - 0 1"
                                                     << "h4e1"
                                                     << "Qh4e1";
    QTest::newRow("queen sharing only a rank") << "8/8/1k6/8/4Q2Q/8/8/K6Q w - - 0 1"
                                               << "e4e1"
                                               << "Qee1";
    QTest::newRow("queen sharing only a file") << "8/8/1k6/8/4Q2Q/8/8/K6Q w - - 0 1"
                                               << "h1e1"
                                               << "Q1e1";
    QTest::newRow("capture by one of two knights") << "4k3/8/8/3p4/8/2N1N3/8/4K3 w - - 0 1"
                                                   << "c3d5"
                                                   << "Ncxd5";
    // The rook on e7 pins the e3 knight to the king on e1, so only c3 can reach d5 and no file
    // letter is added.
    QTest::newRow("pinned knight leaves no doubt") << "4k3/4r3/8/8/8/2N1N3/8/4K3 w - - 0 1"
                                                   << "c3d5"
                                                   << "Nd5";
    QTest::newRow("lone knight") << "4k3/8/8/8/8/8/8/1N2K3 w - - 0 1"
                                 << "b1d2"
                                 << "Nd2";
    QTest::newRow("pawn capture") << "4k3/8/8/3p4/4P3/8/8/4K3 w - - 0 1"
                                  << "e4d5"
                                  << "exd5";
    // The d6 target in the FEN is what makes the diagonal step to an empty square legal.
    QTest::newRow("en passant") << "4k3/8/8/3pP3/8/8/8/4K3 w - d6 0 1"
                                << "e5d6"
                                << "exd6";
    QTest::newRow("under-promotion with check") << "8/4P3/8/8/8/8/k7/4K3 w - - 0 1"
                                                << "e7e8r"
                                                << "e8=R";
    QTest::newRow("promotion to knight gives check") << "3k4/4P3/8/8/8/8/8/4K3 w - - 0 1"
                                                     << "e7e8n"
                                                     << "e8=N";
    // The new queen on d8 stands next to the king on e8, so the capture also gives check.
    QTest::newRow("capturing promotion") << "3rk3/2P5/8/8/8/8/8/4K3 w - - 0 1"
                                         << "c7d8q"
                                         << "cxd8=Q+";
    // After castling the rook lands on f1 and checks the king on f8 along the open file.
    QTest::newRow("castling king side with check") << "5k2/8/8/8/8/8/8/4K2R w K - 0 1"
                                                   << "e1g1"
                                                   << "O-O+";
    QTest::newRow("castling queen side") << "4k3/8/8/8/8/8/8/R3K3 w Q - 0 1"
                                         << "e1c1"
                                         << "O-O-O";
    // The f7, g7 and h7 pawns block the king's escape, so the check is mate and ends in "#".
    QTest::newRow("mate") << "6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1"
                          << "a1a8"
                          << "Ra8#";
    QTest::newRow("black rooks") << "r5rk/8/8/8/8/8/8/7K b - - 0 1"
                                 << "a8d8"
                                 << "Rad8";
}

// Round trip: sanOf must give the expected text, and moveFromSan on that text must give back the
// same coordinates.
void TestPgn::san() {
    QFETCH(QString, position);
    QFETCH(QString, move);
    QFETCH(QString, san);
    const ChessState state = stateFromFen(position.toStdString());
    const ChessMove legal = legalMove(state, move.toStdString());
    QCOMPARE(QString::fromStdString(sanOf(state, legal)), san);
    // Read back, the text names the same move.
    const auto read = moveFromSan(state, san.toStdString());
    QVERIFY(read.has_value());
    QCOMPARE(QString::fromStdString(coordinates(*read)), move);
}

void TestPgn::fen_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QString>("fen");
    QTest::newRow("start") << "start"
                           << ""
                           << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    // e3 is kept as the en passant square even though no black pawn stands ready to capture.
    QTest::newRow("after e4") << "start"
                              << "e2e4"
                              << "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
    // Three quiet moves raise the half-move clock to 3 and the full-move number to 2, with black
    // to move.
    QTest::newRow("knights out and back")
        << "start"
        << "g1f3 b8c6 f3g1"
        << "r1bqkbnr/pppppppp/2n5/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 3 2";
    // Each king step removes both of that side's castling rights, so the field becomes "-".
    QTest::newRow("no castling left") << "r3k2r/8/8/8/8/8/8/R3K2R w KQkq - 0 1"
                                      << "e1e2 e8e7"
                                      << "r6r/4k3/8/8/8/8/4K3/R6R w - - 2 2";
}

void TestPgn::fen() {
    QFETCH(QString, setup);
    QFETCH(QString, moves);
    QFETCH(QString, fen);
    ChessState state = startOf(setup);
    // play advances state in place, so the FEN is taken after the last move.
    play(state, moves.toStdString());
    QCOMPARE(QString::fromStdString(toFen(state)), fen);
}

void TestPgn::games_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("movetext");
    // The row's result is written as given, even where the position decides nothing, as in this
    // row ending 0-1.
    QTest::newRow("castling both ways")
        << "start"
        << "d2d4 d7d5 b1c3 g8f6 c1f4 e7e6 d1d2 f8e7 e1c1 e8g8"
        << "0-1"
        << "1. d4 d5 2. Nc3 Nf6 3. Bf4 e6 4. Qd2 Be7 5. O-O-O O-O 0-1";
    QTest::newRow("en passant and under-promotion")
        << "start"
        << "e2e4 d7d5 e4e5 f7f5 e5f6 g8h6 f6g7 c8d7 g7f8n h8f8"
        << "0-1"
        << "1. e4 d5 2. e5 f5 3. exf6 Nh6 4. fxg7 Bd7 5. gxf8=N Rxf8 0-1";
    QTest::newRow("two knights and two rooks for one square")
        << "start"
        << "d2d4 d7d5 g1f3 g8f6 e2e3 e7e6 b1d2 b8d7 f1d3 c7c5 e1g1 f8d6 f1e1 e8g8"
        << "1/2-1/2"
        << "1. d4 d5 2. Nf3 Nf6 3. e3 e6 4. Nbd2 Nbd7 5. Bd3 c5 6. O-O Bd6 7. Re1 O-O 1/2-1/2";
    QTest::newRow("mate") << "start"
                          << "e2e4 e7e5 g1f3 d7d6 f1c4 c8g4 b1c3 g7g6 f3e5 g4d1 "
                             "c4f7 e8e7 c3d5"
                          << "1-0"
                          << "1. e4 e5 2. Nf3 d6 3. Bc4 Bg4 4. Nc3 g6 5. Nxe5 Bxd1 6. Bxf7+ "
                             "Ke7 7. Nd5# 1-0";
    QTest::newRow("stalemate")
        << "start"
        << "e2e3 a7a5 d1h5 a8a6 h5a5 h7h5 h2h4 a6h6 a5c7 f7f6 c7d7 e8f7 d7b7 d8d3 b7b8 d3h7 "
           "b8c8 f7g6 c8e6"
        << "1/2-1/2"
        << "1. e3 a5 2. Qh5 Ra6 3. Qxa5 h5 4. h4 Rah6 5. Qxc7 f6 6. Qxd7+ Kf7 7. Qxb7 Qd3 "
           "8. Qxb8 Qh7 9. Qxc8 Kg6 10. Qe6 1/2-1/2";
    // A game that starts with black opens its movetext with "1..." before black's move.
    QTest::newRow("insufficient material, black first") << "4k3/8/8/8/8/8/3r4/4K3 b - - 0 1"
                                                        << "d2d1 e1d1"
                                                        << "1/2-1/2"
                                                        << "1... Rd1+ 2. Kxd1 1/2-1/2";
    // The first move number comes from the FEN's full-move field: 80 here, not 1.
    QTest::newRow("fifty moves") << "8/8/4k3/8/8/4K3/8/R7 w - - 98 80"
                                 << "a1a2 e6d6"
                                 << "1/2-1/2"
                                 << "80. Ra2 Kd6 1/2-1/2";
    QTest::newRow("threefold repetition") << "start"
                                          << "g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8"
                                          << "1/2-1/2"
                                          << "1. Nf3 Nf6 2. Ng1 Ng8 3. Nf3 Nf6 4. Ng1 Ng8 1/2-1/2";
    // With no moves the movetext is only the result token.
    QTest::newRow("no moves") << "start"
                              << ""
                              << "*"
                              << "*";
}

void TestPgn::games() {
    QFETCH(QString, setup);
    QFETCH(QString, moves);
    QFETCH(QString, result);
    QFETCH(QString, movetext);
    const Played played = playCoordinates(startOf(setup), moves);
    // No SetUp or FEN tag is supplied here, so the check below expects the writer to add both,
    // just before Termination, exactly when the row has its own setup.
    PgnGame game{{{"Event", "Блиц"},
                  {"Site", "Tarvelin"},
                  {"Date", "2024.03.05"},
                  {"Round", "-"},
                  {"White", "Аня"},
                  {"Black", "Bob"},
                  {"Result", result.toStdString()},
                  {"TimeControl", "180+2"},
                  {"Termination", "normal"}},
                 played.states.front(),
                 played.moves,
                 result.toStdString()};
    const QString pgn = QString::fromStdString(writePgn(game));
    QCOMPARE(movetextOf(pgn), movetext);
    // Every line, tags included, must fit in 79 characters, the same width passed to pgn-extract
    // with -w79.
    for (const QString& line : pgn.split('\n'))
        QVERIFY2(line.size() <= 79, qPrintable(line));
    const bool setUp = setup != "start";
    QCOMPARE(pgn.contains("[SetUp \"1\"]\n[FEN \"" + setup + "\"]\n[Termination"), setUp);

    // Read back with our rules, the moves lead through the same positions.
    ChessState state = played.states.front();
    std::size_t ply = 0;
    // Static, so the pattern is compiled once; it matches "12." and "12..." tokens, which are
    // skipped along with the result token.
    static const QRegularExpression moveNumber(QStringLiteral("^\\d+\\.+$"));
    // Every other token must parse as SAN, be accepted by makeMove and reach the same position key
    // as the recorded state at that ply.
    for (const QString& token : movetext.split(' ')) {
        if (moveNumber.match(token).hasMatch() || token == result)
            continue;
        const auto move = moveFromSan(state, token.toStdString());
        QVERIFY2(move.has_value(), qPrintable(token));
        QVERIFY(state.makeMove(*move));
        ++ply;
        QCOMPARE(state.positionKey(), played.states.at(ply).positionKey());
    }
    // Equal counts show that no move was dropped or merged in the written text.
    QCOMPARE(ply, played.moves.size());

    // Another program takes the game as it is: no complaint, and its own export is the same.
    const QString program = pgnExtractPath();
    // QSKIP ends the test here as skipped rather than failed, after the checks above have already
    // run.
    if (program.isEmpty())
        QSKIP("pgn-extract is not installed (scripts/bootstrap installs it)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile in(dir.filePath("game.pgn"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write(pgn.toUtf8());
    in.close();
    QProcess extract;
    // -o sends the export to out.pgn, keeping standard output apart from the standard error
    // checked below.
    extract.start(program, {"-s", "-w79", "-o", dir.filePath("out.pgn"), in.fileName()});
    // Waits up to 30 seconds; a hung run fails the row.
    QVERIFY(extract.waitForFinished(30000));
    QCOMPARE(extract.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(extract.readAllStandardError()), QString());
    QFile out(dir.filePath("out.pgn"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    // The re-export must equal the input byte for byte, apart from one extra trailing newline.
    QCOMPARE(QString::fromUtf8(out.readAll()), pgn + '\n');
}

// Quotes and backslashes inside a tag value each get a backslash; with no moves the output is the
// single tag, a blank line and "*".
void TestPgn::tagValuesAreEscaped() {
    PgnGame game{{{"White", "Ник \"Конь\" \\ 1"}}, ChessState::initial(), {}, "*"};
    QCOMPARE(QString::fromStdString(writePgn(game)),
             QStringLiteral("[White \"Ник \\\"Конь\\\" \\\\ 1\"]\n\n*\n"));
}

QTEST_GUILESS_MAIN(TestPgn)
#include "test_pgn.moc"
