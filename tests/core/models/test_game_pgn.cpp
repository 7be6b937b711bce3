/*
 * Tests gamePgn, which turns a stored game record, the positions played and the player's name into
 * PGN text. The tag rows check that the player's colour sets the White and Black names and that
 * the player's own win, loss or draw becomes the result from white's side. They also check that
 * the mode and the reason text set Event, TimeControl and Termination. The other two tests check
 * that moves are recovered from each pair of consecutive positions and that a gap between
 * positions throws FormatError.
 */
#include "app/core/models/game_pgn.h"
#include "platform/base/errors.h"

#include <QTest>

using namespace tarvelin;

namespace {

// Only opponent, outcome, reason, mode and colour vary between rows; the game starts at 23:59
// local time and finishes 600,000 ms later, past midnight, and the tag rows expect the start's day
// in the Date tag.
GameRecord record(bool playerWasWhite, const QString& result, const QString& reason,
                  const GameMode& mode) {
    GameRecord r;
    r.opponentName = QStringLiteral("Борис");
    r.result = result;
    r.reason = reason;
    r.mode = mode;
    r.playerWasWhite = playerWasWhite;
    const QDateTime started(QDate(2024, 3, 5), QTime(23, 59));
    r.startedAt = DateTime::fromMillisSinceEpoch(started.toMSecsSinceEpoch());
    r.finishedAt = DateTime::fromMillisSinceEpoch(started.toMSecsSinceEpoch() + 600'000);
    return r;
}

// The two numbers feed TimeControl: 180 and 2 give "180+2", 600 and 0 give "600", and 0 and 0 give
// "-".
const GameMode kBlitz{QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2, QString()};
const GameMode kRapid{QStringLiteral("rapid_10"), QStringLiteral("Рапид 10"), 600, 0, QString()};
const GameMode kFree{QStringLiteral("free"), QStringLiteral("Без часов"), 0, 0, QString()};

// e4 e5 Qh5 Nc6 Bc4 Nf6 Qxf7#, position by position.
std::vector<ChessState> scholarsMate() {
    // Seven from/to pairs give eight states; an illegal pair stops the whole test program through
    // qFatal rather than failing one test.
    std::vector<ChessState> states{ChessState::initial()};
    const std::pair<int, int> moves[] = {{52, 36}, {12, 28}, {59, 31}, {1, 18},
                                         {61, 34}, {6, 21},  {31, 13}};
    for (const auto& [from, to] : moves) {
        ChessState next = states.back();
        if (!next.makeMove({.from = from, .to = to}))
            qFatal("illegal move in the fixture");
        states.push_back(std::move(next));
    }
    return states;
}

} // namespace

class TestGamePgn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tags_data();
    void tags();
    void movesFromPositions();
    void positionsThatDoNotFollowAreRefused();
};

void TestGamePgn::tags_data() {
    QTest::addColumn<bool>("white");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<GameMode>("mode");
    QTest::addColumn<QString>("expected");
    const QString common = QStringLiteral("[Date \"2024.03.05\"]\n[Round \"-\"]\n");
    QTest::newRow("white wins by mate")
        << true << "win"
        << "Мат" << kBlitz
        << "[Event \"Блиц 3+2\"]\n[Site \"Tarvelin\"]\n" + common +
               "[White \"Аня\"]\n[Black \"Борис\"]\n[Result \"1-0\"]\n"
               "[TimeControl \"180+2\"]\n[Termination \"normal\"]\n";
    // The player had black and lost, so the result is 1-0, and the reason text turns Termination
    // into "time forfeit".
    QTest::newRow("black loses on time")
        << false << "loss"
        << "Время чёрных закончилось" << kRapid
        << "[Event \"Рапид 10\"]\n[Site \"Tarvelin\"]\n" + common +
               "[White \"Борис\"]\n[Black \"Аня\"]\n[Result \"1-0\"]\n"
               "[TimeControl \"600\"]\n[Termination \"time forfeit\"]\n";
    QTest::newRow("black wins when white's time runs out")
        << false << "win"
        << "Время белых закончилось" << kBlitz
        << "[Event \"Блиц 3+2\"]\n[Site \"Tarvelin\"]\n" + common +
               "[White \"Борис\"]\n[Black \"Аня\"]\n[Result \"0-1\"]\n"
               "[TimeControl \"180+2\"]\n[Termination \"time forfeit\"]\n";
    QTest::newRow("white left the game")
        << true << "loss"
        << "Вы покинули партию" << kFree
        << "[Event \"Без часов\"]\n[Site \"Tarvelin\"]\n" + common +
               "[White \"Аня\"]\n[Black \"Борис\"]\n[Result \"0-1\"]\n"
               "[TimeControl \"-\"]\n[Termination \"abandoned\"]\n";
    QTest::newRow("draw by agreement")
        << false << "draw"
        << "Ничья по соглашению" << kFree
        << "[Event \"Без часов\"]\n[Site \"Tarvelin\"]\n" + common +
               "[White \"Борис\"]\n[Black \"Аня\"]\n[Result \"1/2-1/2\"]\n"
               "[TimeControl \"-\"]\n[Termination \"normal\"]\n";
}

void TestGamePgn::tags() {
    QFETCH(bool, white);
    QFETCH(QString, result);
    QFETCH(QString, reason);
    QFETCH(GameMode, mode);
    QFETCH(QString, expected);
    const QString pgn =
        gamePgn(record(white, result, reason, mode), {ChessState::initial()}, "Аня");
    // The expected result token is lifted from the expected Result tag; with only the start
    // position, the movetext is just that token after the blank line.
    const QString pgnResult = expected.section("[Result \"", 1).section('"', 0, 0);
    QCOMPARE(pgn, expected + '\n' + pgnResult + '\n');
}

void TestGamePgn::movesFromPositions() {
    const QString pgn =
        gamePgn(record(true, "win", "Мат", kBlitz), scholarsMate(), QStringLiteral("Аня"));
    // gamePgn finds each move from a pair of consecutive states, and the final state's mate adds
    // "#".
    QCOMPARE(pgn.section("\n\n", 1), "1. e4 e5 2. Qh5 Nc6 3. Bc4 Nf6 4. Qxf7# 1-0\n");
}

void TestGamePgn::positionsThatDoNotFollowAreRefused() {
    std::vector<ChessState> states = scholarsMate();
    // Removing the fourth state leaves two states two moves apart, which no single move connects,
    // so gamePgn must throw FormatError.
    states.erase(states.begin() + 3);
    QVERIFY_THROWS_EXCEPTION(FormatError,
                             gamePgn(record(true, "win", "Мат", kBlitz), states, "Аня"));
}

QTEST_GUILESS_MAIN(TestGamePgn)
#include "test_game_pgn.moc"
