/*
 * Drives the game review screen as a user would and checks what it shows. Each test opens a review
 * through TestApp::showReview, which waits until positions are loaded, then steps through it with
 * act, which clicks the four navigation buttons, a move row or a key, and reads the screen by
 * object name: the status caption, the rows drawn as selected, button states and the board
 * widget's inputs. Tests on stored records add a game with one TestApp and open a second over the
 * same folder, so positions are read back from the database, with runSql editing the stored row to
 * make them empty or unreadable. The remaining tests cover panel texts, the layout breakpoint,
 * flipping the board, and copying or saving FEN and PGN.
 */
#include "app/core/services/app_controller.h"
#include "app/features/game/widgets/chess_board_widget.h"
#include "app/features/history/history_screen.h"
#include "history_test_support.h"
#include "platform/ui/button.h"
#include "platform/ui/ui_test_support.h"
#include "support/await.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// The four navigation buttons of a review, filled by controlsOf from their object names; each is
// null when no child of that name exists.
struct Controls {
    IconButton* first;
    IconButton* previous;
    IconButton* next;
    IconButton* last;
};

Controls controlsOf(const GameReviewScreen* review) {
    return {review->findChild<IconButton*>(QStringLiteral("reviewFirst")),
            review->findChild<IconButton*>(QStringLiteral("reviewPrevious")),
            review->findChild<IconButton*>(QStringLiteral("reviewNext")),
            review->findChild<IconButton*>(QStringLiteral("reviewLast"))};
}

const ChessBoardWidget* boardOf(const GameReviewScreen* review) {
    return review->findChild<ChessBoardWidget*>(QStringLiteral("reviewBoard"));
}

QList<QWidget*> moveRowsOf(const GameReviewScreen* review) {
    return review->findChildren<QWidget*>(QStringLiteral("moveRow"));
}

// Rows carry their number in a dynamic property; the first row with that number wins, and null
// means none has it.
QWidget* moveRow(const GameReviewScreen* review, int number) {
    for (QWidget* row : moveRowsOf(review)) {
        if (row->property("number").toInt() == number) {
            return row;
        }
    }
    return nullptr;
}

// The numbers of the move rows drawn as selected (their move text in the accent colour).
QList<int> selectedRows(const GameReviewScreen* review) {
    // A row counts as selected when the font of its moveText label is bold; its number is read
    // from the same property moveRow uses.
    QList<int> numbers;
    for (QWidget* row : moveRowsOf(review)) {
        auto* move = row->findChild<QLabel*>(QStringLiteral("moveText"));
        if (move->font().bold()) {
            numbers << row->property("number").toInt();
        }
    }
    return numbers;
}

QString status(const GameReviewScreen* review) {
    return textOf(review, QStringLiteral("reviewStatus"));
}

// Finds any IconButton below the review by object name, which is how the bar's copy, save and flip
// buttons are reached.
IconButton* barButton(const GameReviewScreen* review, const char* name) {
    return review->findChild<IconButton*>(QLatin1String(name));
}

// Clicks "save PGN" and answers the file dialog with `path`.
void saveAs(GameReviewScreen* review, const QString& path) {
    // The click must open a save dialog as a named child of the review; selecting the path and
    // accepting it answers the dialog without user input.
    QTest::mouseClick(barButton(review, "reviewSavePgn"), Qt::LeftButton);
    auto* dialog = review->findChild<QFileDialog*>(QStringLiteral("reviewSaveDialog"));
    // A failed check here returns only from saveAs; the calling test keeps running with the
    // failure recorded.
    QVERIFY(dialog);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->selectFile(path);
    static_cast<QDialog*>(dialog)->accept();
}

// e4 e5 of makeRecord as PGN, seen by the local player "Аня" with white.
const QString kShortGamePgn = QStringLiteral("[Event \"Блиц 3+2\"]\n"
                                             "[Site \"Tarvelin\"]\n"
                                             "[Date \"2025.03.05\"]\n"
                                             "[Round \"-\"]\n"
                                             "[White \"Аня\"]\n"
                                             "[Black \"Боря\"]\n"
                                             "[Result \"1-0\"]\n"
                                             "[TimeControl \"180+2\"]\n"
                                             "[Termination \"normal\"]\n"
                                             "\n"
                                             "1. e4 e5 1-0\n");

// A failure widget that exists but is hidden relative to the review counts as not shown.
bool failureShown(const GameReviewScreen* review) {
    const QWidget* failure = review->findChild<QWidget*>(QStringLiteral("reviewFailure"));
    return failure && failure->isVisibleTo(review);
}

// One step of a user: a button, a move row ("row 12"), or a key.
void act(GameReviewScreen* review, const QString& step) {
    // Steps are first, previous, next, last, row N, which clicks the row whose number property is
    // N, and key K; any key name other than left, right or home sends End, and an unknown step
    // fails from inside act only.
    const Controls c = controlsOf(review);
    if (step == "first") {
        QTest::mouseClick(c.first, Qt::LeftButton);
    } else if (step == "previous") {
        QTest::mouseClick(c.previous, Qt::LeftButton);
    } else if (step == "next") {
        QTest::mouseClick(c.next, Qt::LeftButton);
    } else if (step == "last") {
        QTest::mouseClick(c.last, Qt::LeftButton);
    } else if (step.startsWith("row ")) {
        QWidget* row = moveRow(review, step.mid(4).toInt());
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
    } else if (step.startsWith("key ")) {
        const QString key = step.mid(4);
        const Qt::Key k = key == "left"    ? Qt::Key_Left
                          : key == "right" ? Qt::Key_Right
                          : key == "home"  ? Qt::Key_Home
                                           : Qt::Key_End;
        QTest::keyClick(review, k);
    } else {
        QFAIL(qPrintable("unknown step " + step));
    }
}

} // namespace

class TestGameReviewScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fortyMoveGame_data();
    void fortyMoveGame();
    void recordWithoutPositions_data();
    void recordWithoutPositions();
    void storedPositionsAreReadOnOpening();
    void storedRecordWithoutPositions();
    void closedBeforeThePositionsArrive();
    void unreadablePositions_data();
    void unreadablePositions();
    void unreadablePositionsInMemory();
    void morePositionsThanMoves();
    void panelTexts();
    void boardIsReadOnlyAndFollowsTheSettings_data();
    void boardIsReadOnlyAndFollowsTheSettings();
    void layoutBreakpoint_data();
    void layoutBreakpoint();
    void flipBoard_data();
    void flipBoard();
    void copyFenOfTheShownPosition_data();
    void copyFenOfTheShownPosition();
    void copyPgn();
    void savePgn();
    void savePgnToAFolderThatCannotBeWritten();
};

// Expected shown index after each sequence on a 40-half-move game: next and previous stop at the
// ends, rows jump to their own number, first and home go to 0, last and end to 40.
void TestGameReviewScreen::fortyMoveGame_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("shown");
    QTest::newRow("opened") << QStringList{} << 0;
    QTest::newRow("next") << QStringList{"next"} << 1;
    QTest::newRow("next twice") << QStringList{"next", "next"} << 2;
    QTest::newRow("last") << QStringList{"last"} << 40;
    QTest::newRow("last, previous") << QStringList{"last", "previous"} << 39;
    QTest::newRow("next at the end does nothing") << QStringList{"last", "next"} << 40;
    QTest::newRow("previous at the start does nothing") << QStringList{"previous"} << 0;
    QTest::newRow("row 12") << QStringList{"row 12"} << 12;
    QTest::newRow("row 40") << QStringList{"row 40"} << 40;
    QTest::newRow("row 12, next") << QStringList{"row 12", "next"} << 13;
    QTest::newRow("row 12, first") << QStringList{"row 12", "first"} << 0;
    QTest::newRow("keys: right, right, left")
        << QStringList{"key right", "key right", "key left"} << 1;
    QTest::newRow("keys: end, home") << QStringList{"key end", "key home"} << 0;
    QTest::newRow("key: end") << QStringList{"key end"} << 40;
}

// A game of 40 half-moves with 41 stored positions: the steps, the caption with its counter,
// the marked row, the disabled buttons and the board's position.
void TestGameReviewScreen::fortyMoveGame() {
    QFETCH(QStringList, steps);
    QFETCH(int, shown);
    // playedGame(40) gives 41 states, so the record has 40 moves and 41 positions and the last
    // index is 40.
    const std::vector<ChessState> states = playedGame(40);
    const GameRecord record = recordOf(states, QStringLiteral("forty"));
    QCOMPARE(record.moves.size(), 40);
    TestApp app;
    GameReviewScreen* review = app.showReview(record);
    // showReview already waited for loading, so the review must be done loading here.
    QVERIFY(!review->isLoading());
    QCOMPARE(moveRowsOf(review).size(), 40);
    for (const QString& step : steps) {
        act(review, step);
    }
    QCOMPARE(review->shownIndex(), shown);
    QCOMPARE(review->lastIndex(), 40);
    // Position i is reached by move i, which is moves.at(i - 1); position 0 gets the start
    // caption. For example row 12 then next shows 13, captioned by moves.at(12) followed by the
    // 13/40 counter.
    const QString caption =
        shown == 0 ? QStringLiteral("Начальная позиция") : record.moves.at(shown - 1);
    QCOMPARE(status(review), caption + QStringLiteral(" • %1/40").arg(shown));
    const Controls c = controlsOf(review);
    // First and previous are enabled only away from position 0, next and last only before position
    // 40.
    QCOMPARE(c.first->isEnabled(), shown > 0);
    QCOMPARE(c.previous->isEnabled(), shown > 0);
    QCOMPARE(c.next->isEnabled(), shown < 40);
    QCOMPARE(c.last->isEnabled(), shown < 40);
    // The start position marks no row; otherwise only the row numbered like the shown index is
    // selected.
    QCOMPARE(selectedRows(review), shown == 0 ? QList<int>{} : QList<int>{shown});
    // The board must show the same position as the replayed state, compared by position key.
    QCOMPARE(boardOf(review)->inputs().game.positionKey(), states.at(shown).positionKey());
}

// Steps that would move on a normal record; on one without positions none of them may change what
// is shown.
void TestGameReviewScreen::recordWithoutPositions_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("opened") << QStringList{};
    QTest::newRow("tapping a move") << QStringList{"row 2"};
    QTest::newRow("tapping the first move") << QStringList{"row 1"};
    QTest::newRow("keys") << QStringList{"key end", "key right"};
}

// A record written before positions were kept shows the starting position only, with 0/0, its
// move list, no marked row and all four buttons disabled.
void TestGameReviewScreen::recordWithoutPositions() {
    QFETCH(QStringList, steps);
    GameRecord record = makeRecord(QStringLiteral("old"), QStringLiteral("win"));
    // An empty positions list leaves a last index of 0, so only the start position can be shown.
    record.positions = std::make_shared<const std::vector<Json>>();
    TestApp app;
    GameReviewScreen* review = app.showReview(record);
    for (const QString& step : steps) {
        act(review, step);
    }
    // The two moves of makeRecord still get rows even though none of them can be shown on the
    // board.
    QCOMPARE(moveRowsOf(review).size(), 2);
    QCOMPARE(status(review), QStringLiteral("Начальная позиция • 0/0"));
    QVERIFY(selectedRows(review).isEmpty());
    const Controls c = controlsOf(review);
    for (IconButton* button : {c.first, c.previous, c.next, c.last}) {
        QVERIFY(!button->isEnabled());
    }
    QCOMPARE(boardOf(review)->inputs().game.positionKey(), ChessState::initial().positionKey());
    // An empty list is not treated as a reading failure.
    QVERIFY(!failureShown(review));
    // Its moves cannot be replayed, so there is no PGN; the shown position can still be copied.
    QVERIFY(!barButton(review, "reviewCopyPgn")->isEnabled());
    QVERIFY(!barButton(review, "reviewSavePgn")->isEnabled());
    QVERIFY(barButton(review, "reviewCopyFen")->isEnabled());
}

// A record loaded from the store carries no positions; the review reads them when it opens.
void TestGameReviewScreen::storedPositionsAreReadOnOpening() {
    const std::vector<ChessState> states = playedGame(40);
    TestApp first;
    // The first app writes the record; the second app over the same folder reads the history back
    // from the database.
    await(first.controller().addRecord(recordOf(states, QStringLiteral("forty"))));
    TestApp second(first.folder());
    const GameRecord stored = second.controller().history().front();
    // History records read from the store do not have positions loaded, so the review must fetch
    // them itself.
    QVERIFY(!stored.positionsLoaded());
    GameReviewScreen* review = second.showReview(stored);
    QVERIFY(!review->isLoading());
    // The counter shows 40 once loading is done, so all 41 fetched positions were taken in.
    QCOMPARE(status(review), QStringLiteral("Начальная позиция • 0/40"));
    act(review, QStringLiteral("last"));
    QCOMPARE(status(review), stored.moves.back() + QStringLiteral(" • 40/40"));
    QCOMPARE(boardOf(review)->inputs().game.positionKey(), states.back().positionKey());
}

void TestGameReviewScreen::storedRecordWithoutPositions() {
    TestApp first;
    await(first.controller().addRecord(makeRecord(QStringLiteral("a"), QStringLiteral("draw"))));
    // Setting the stored positions of every row to an empty JSON list imitates a record kept
    // without positions.
    first.runSql(QStringLiteral("UPDATE games SET positions_json = '[]'"));
    TestApp second(first.folder());
    GameReviewScreen* review = second.showReview(second.controller().history().front());
    QVERIFY(!failureShown(review));
    QCOMPARE(status(review), QStringLiteral("Начальная позиция • 0/0"));
    QCOMPARE(moveRowsOf(review).size(), 2);
}

// The review may be closed while its positions are still being read; the late answer then
// finds nothing to update. The store's worker may answer before the review is even shown, so
// the test opens reviews until one is still waiting.
void TestGameReviewScreen::closedBeforeThePositionsArrive() {
    TestApp first;
    await(first.controller().addRecord(recordOf(playedGame(40), QStringLiteral("forty"))));
    TestApp second(first.folder());
    const GameRecord stored = second.controller().history().front();
    second.navigator().setRoot(new Screen);
    bool closedWhileLoading = false;
    // At most 50 attempts, stopping after the first review that was still loading when it was
    // pushed.
    for (int attempt = 0; attempt < 50 && !closedWhileLoading; ++attempt) {
        auto* review = new GameReviewScreen(stored);
        second.navigator().push(review);
        // Whether an attempt tests anything depends on timing; a review that already had its
        // positions is closed all the same.
        closedWhileLoading = review->isLoading();
        QPointer<GameReviewScreen> watch(review);
        // Closing and delivering posted events must destroy the review, which the QPointer shows
        // by becoming null.
        review->closeScreen();
        deliverPosted();
        QVERIFY(!watch);
        // Statements on one database run in order: once this read is answered, the review's
        // was.
        QCOMPARE(await(second.controller().loadPositions(stored)).size(), size_t(41));
        // Delivering the late reply must leave the navigator holding only its root, with nothing
        // left to update.
        deliverPosted();
        QCOMPARE(second.navigator().depth(), 1);
    }
    if (!closedWhileLoading) {
        QSKIP("the store always answered before the review was shown");
    }
}

void TestGameReviewScreen::unreadablePositions_data() {
    QTest::addColumn<QString>("stored");
    // What the reason says first, in the user's words; the technical detail follows.
    QTest::addColumn<QString>("said");
    const QString unreadable = QStringLiteral("Не удалось прочитать сохранённые позиции партии. "
                                              "Подробности: ");
    const QString refused = QStringLiteral("Сохранённая позиция № 1 не прошла проверку по "
                                           "правилам игры. Подробности: ");
    // The first three rows fail to read as a list of positions, so the reason opens with the
    // unreadable text; the last three parse, but position 1 is refused by the rules check, and the
    // capitalised turn shows turn names must match exactly.
    QTest::newRow("not JSON") << "e4 e5" << unreadable;
    QTest::newRow("not a list") << "{\"board\": []}" << unreadable;
    QTest::newRow("numbers") << "[1, 2]" << unreadable;
    QTest::newRow("position without keys") << "[{}]" << refused;
    QTest::newRow("short board")
        << "[{\"board\": [null], \"turn\": \"white\", \"whiteCastleKing\": true, "
           "\"whiteCastleQueen\": true, \"blackCastleKing\": true, \"blackCastleQueen\": true, "
           "\"halfMoveClock\": 0, \"fullMoveNumber\": 1, \"positionHistory\": [], "
           "\"moveHistory\": []}]"
        << refused;
    QTest::newRow("side in capitals")
        << "[{\"board\": [], \"turn\": \"White\", \"whiteCastleKing\": true, "
           "\"whiteCastleQueen\": true, \"blackCastleKing\": true, \"blackCastleQueen\": true, "
           "\"halfMoveClock\": 0, \"fullMoveNumber\": 1, \"positionHistory\": [], "
           "\"moveHistory\": []}]"
        << refused;
}

// Stored positions that cannot be read show a clear message instead of the board, and the
// stored row stays as it was.
void TestGameReviewScreen::unreadablePositions() {
    QFETCH(QString, stored);
    QFETCH(QString, said);
    TestApp first;
    await(first.controller().addRecord(makeRecord(QStringLiteral("a"), QStringLiteral("loss"))));
    QString sql = stored;
    // Single quotes are doubled so the value stays inside the SQL string literal.
    sql.replace(QLatin1Char('\''), QStringLiteral("''"));
    first.runSql(QStringLiteral("UPDATE games SET positions_json = '%1'").arg(sql));
    TestApp second(first.folder());
    GameReviewScreen* review = second.showReview(second.controller().history().front());
    QVERIFY(!review->isLoading());
    // Loading finishes with a failure: the panel has a title and a reason made of a fixed opening,
    // then the row's specific text, then details.
    QVERIFY(failureShown(review));
    QCOMPARE(textOf(review, QStringLiteral("reviewFailureTitle")),
             QStringLiteral("Не удалось прочитать позиции этой партии"));
    const QString reason = textOf(review, QStringLiteral("reviewFailureReason"));
    QVERIFY2(
        reason.startsWith(QStringLiteral("Запись партии осталась без изменений. Причина: ") + said),
        qPrintable(reason));
    // The board is hidden while the screen title stays.
    QVERIFY(!boardOf(review)->isVisibleTo(review));
    // The title and the way back stay.
    QCOMPARE(textOf(review, QStringLiteral("reviewTitle")), QStringLiteral("Боря • Блиц 3+2"));
    // Reading the raw column again shows the failed read left the stored text unchanged, and the
    // record stays in history.
    QCOMPARE(first.queryText(QStringLiteral("SELECT positions_json FROM games")), stored);
    QCOMPARE(second.controller().history().size(), 1);
}

void TestGameReviewScreen::unreadablePositionsInMemory() {
    GameRecord record = makeRecord(QStringLiteral("a"), QStringLiteral("win"));
    // The second of two positions is an empty JSON object, so the rules check refuses position
    // number 2, counted from 1, without any database involved.
    record.positions = std::make_shared<const std::vector<Json>>(
        std::vector<Json>{ChessState::initial().toJson(), Json::object()});
    TestApp app;
    GameReviewScreen* review = app.showReview(record);
    QVERIFY(failureShown(review));
    QVERIFY(textOf(review, QStringLiteral("reviewFailureReason"))
                .startsWith(QStringLiteral("Запись партии осталась без изменений. Причина: "
                                           "Сохранённая позиция № 2 не прошла проверку")));
}

// Positions beyond the recorded moves are captioned by their number.
void TestGameReviewScreen::morePositionsThanMoves() {
    // makeRecord has three positions; cutting the moves to one leaves positions 1 and 2 with only
    // one move to caption them.
    GameRecord record = makeRecord(QStringLiteral("a"), QStringLiteral("win"));
    record.moves = {QStringLiteral("e4")};
    TestApp app;
    GameReviewScreen* review = app.showReview(record);
    act(review, QStringLiteral("next"));
    QCOMPARE(status(review), QStringLiteral("e4 • 1/2"));
    act(review, QStringLiteral("next"));
    // Position 2 has no move, so the caption falls back to its number; the counter stays 2/2 and
    // only one move row exists.
    QCOMPARE(status(review), QStringLiteral("Ход 2 • 2/2"));
    QCOMPARE(moveRowsOf(review).size(), 1);
}

void TestGameReviewScreen::panelTexts() {
    TestApp app;
    // Equal ratings make the record unrated; the detail still shows the reason and both ratings
    // with an arrow.
    GameRecord unrated = makeRecord(QStringLiteral("a"), QStringLiteral("draw"));
    unrated.reason = QStringLiteral("Пат");
    GameReviewScreen* review = app.showReview(unrated);
    QCOMPARE(textOf(review, QStringLiteral("reviewTitle")), QStringLiteral("Боря • Блиц 3+2"));
    QCOMPARE(textOf(review, QStringLiteral("reviewResult")), QStringLiteral("Ничья"));
    QCOMPARE(textOf(review, QStringLiteral("reviewDetail")), QStringLiteral("Пат • 1500 → 1500"));
    QWidget* row = moveRow(review, 2);
    // Row 2 is numbered "2.", so rows count half-moves rather than full moves.
    QCOMPARE(textOf(row, QStringLiteral("moveNumber")), QStringLiteral("2."));
    QCOMPARE(textOf(row, QStringLiteral("moveText")), QStringLiteral("e5"));
}

void TestGameReviewScreen::boardIsReadOnlyAndFollowsTheSettings_data() {
    QTest::addColumn<bool>("playerWasWhite");
    QTest::newRow("played white") << true;
    QTest::newRow("played black") << false;
}

void TestGameReviewScreen::boardIsReadOnlyAndFollowsTheSettings() {
    QFETCH(bool, playerWasWhite);
    GameRecord record = makeRecord(QStringLiteral("a"), QStringLiteral("win"));
    // The player's side sets the orientation; the review board is never interactive and shows no
    // selection, last-move squares, legal moves or last-move highlight.
    record.playerWasWhite = playerWasWhite;
    TestApp app;
    GameReviewScreen* review = app.showReview(record);
    act(review, QStringLiteral("next"));
    const ChessBoardWidget* board = boardOf(review);
    ChessBoardInputs in = board->inputs();
    QCOMPARE(in.whiteAtBottom, playerWasWhite);
    QVERIFY(!in.interactive);
    QVERIFY(!in.selected && !in.lastFrom && !in.lastTo);
    QVERIFY(!in.showLegalMoves);
    QVERIFY(!in.showLastMove);
    QVERIFY(in.coordinates);
    QCOMPARE(in.boardTheme, QStringLiteral("brown"));
    QCOMPARE(in.pieceSet, QStringLiteral("classic"));

    // Settings are changed to values unlike the defaults checked above; coordinates, theme, piece
    // set and animation must be followed at once, while legal moves and last move stay off even
    // when switched on.
    AppSettings settings = app.controller().settings();
    settings.coordinates = false;
    settings.boardTheme = QStringLiteral("green");
    settings.pieceSet = QStringLiteral("outline");
    settings.animatePieces = false;
    settings.animationSpeedMs = 300;
    settings.showLegalMoves = true;
    settings.showLastMove = true;
    await(app.controller().updateSettings(settings));
    in = board->inputs();
    QVERIFY(!in.coordinates);
    QCOMPARE(in.boardTheme, QStringLiteral("green"));
    QCOMPARE(in.pieceSet, QStringLiteral("outline"));
    QVERIFY(!in.animatePieces);
    QCOMPARE(in.animationSpeedMs, 300);
    QVERIFY(!in.showLegalMoves);
    QVERIFY(!in.showLastMove);
    // The settings update must not move the review away from the position it shows.
    QCOMPARE(review->shownIndex(), 1);
}

void TestGameReviewScreen::layoutBreakpoint_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("wide");
    // The breakpoint is at 850 wide whatever the height: 849 and 820 wide are narrow even when
    // tall, and 1000 by 300 is wide.
    QTest::newRow("850 wide") << QSize(850, 700) << true;
    QTest::newRow("849 narrow") << QSize(849, 700) << false;
    QTest::newRow("large") << QSize(1600, 1000) << true;
    QTest::newRow("very large") << QSize(2400, 1300) << true;
    QTest::newRow("wide but low") << QSize(1000, 300) << true;
    QTest::newRow("small") << QSize(420, 700) << false;
    QTest::newRow("narrow tall") << QSize(820, 1000) << false;
}

// From 850 logical pixels the panel (330 wide, as tall as the board) stands right of the board;
// below that it sits under the board, 430 high.
void TestGameReviewScreen::layoutBreakpoint() {
    QFETCH(QSize, window);
    QFETCH(bool, wide);
    TestApp app;
    GameReviewScreen* review =
        app.showReview(recordOf(playedGame(40), QStringLiteral("forty")), window);
    QCOMPARE(review->size(), window);
    const QWidget* board = boardOf(review);
    const QWidget* panel = review->findChild<QWidget*>(QStringLiteral("reviewPanel"));
    // The scroll area is three parents above the board; the layout is measured against its size
    // rather than the window's.
    const auto* area =
        qobject_cast<const QScrollArea*>(board->parentWidget()->parentWidget()->parentWidget());
    QVERIFY(area);
    const QSize space = area->size();
    QCOMPARE(space.width(), window.width());
    QCOMPARE(board->width(), board->height());
    if (wide) {
        // Board side in the wide layout is the smaller of height minus 28 and width minus 372,
        // clamped to 300..900; a 1000 by 300 space gives min(272, 628) = 272, raised to 300, and
        // 1600 by 1000 gives min(972, 1228) = 972, cut to 900.
        const int side = std::clamp(std::min(space.height() - 28, space.width() - 372), 300, 900);
        QCOMPARE(board->width(), side);
        // The panel is 330 wide, as tall as the board, level with its top and to its right.
        QCOMPARE(panel->width(), 330);
        QCOMPARE(panel->height(), side);
        QCOMPARE(panel->y(), board->y());
        QVERIFY(panel->x() >= board->geometry().right());
    } else {
        // Narrow layout: the board is 280..760 wide and no wider than the space minus 28 unless
        // that is below 280; the 430-high panel lies below the board, aligned to its left edge.
        QVERIFY(board->width() >= 280 && board->width() <= 760);
        QVERIFY(board->width() <= std::max(280, space.width() - 28));
        QCOMPARE(panel->height(), 430);
        QVERIFY(panel->y() > board->geometry().bottom());
        QCOMPARE(panel->x(), board->x());
    }
}

void TestGameReviewScreen::flipBoard_data() {
    QTest::addColumn<bool>("playerWasWhite");
    QTest::addColumn<int>("flips");
    QTest::addColumn<bool>("whiteAtBottom");
    // Each flip inverts the orientation that the player's side gave.
    QTest::newRow("white, flipped") << true << 1 << false;
    QTest::newRow("white, flipped back") << true << 2 << true;
    QTest::newRow("black, flipped") << false << 1 << true;
}

// Flipping turns the board over and keeps the shown position.
void TestGameReviewScreen::flipBoard() {
    QFETCH(bool, playerWasWhite);
    QFETCH(int, flips);
    QFETCH(bool, whiteAtBottom);
    GameRecord record = makeRecord(QStringLiteral("a"), QStringLiteral("win"));
    record.playerWasWhite = playerWasWhite;
    TestApp app;
    GameReviewScreen* review = app.showReview(record);
    // One step forward first, so the test can check that flipping keeps position 1.
    act(review, QStringLiteral("next"));
    for (int i = 0; i < flips; ++i) {
        QTest::mouseClick(barButton(review, "reviewFlip"), Qt::LeftButton);
    }
    QCOMPARE(boardOf(review)->inputs().whiteAtBottom, whiteAtBottom);
    QCOMPARE(review->shownIndex(), 1);
}

void TestGameReviewScreen::copyFenOfTheShownPosition_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("fen");
    QTest::newRow("start") << QStringList{}
                           << "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";
    // Expected FEN strings: the start, after the first move with black to move, and after the
    // second move at the end.
    QTest::newRow("after e4") << QStringList{"key right"}
                              << "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3 0 1";
    QTest::newRow("after e5") << QStringList{"key end"}
                              << "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6 0 2";
}

void TestGameReviewScreen::copyFenOfTheShownPosition() {
    QFETCH(QStringList, steps);
    QFETCH(QString, fen);
    TestApp app;
    GameReviewScreen* review =
        app.showReview(makeRecord(QStringLiteral("a"), QStringLiteral("win")));
    for (const QString& step : steps) {
        act(review, step);
    }
    // The clipboard is cleared first so text left by an earlier test cannot pass the check.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(barButton(review, "reviewCopyFen"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), fen);
    QCOMPARE(app.navigator().currentNotice(), QStringLiteral("Позиция скопирована в FEN"));
}

void TestGameReviewScreen::copyPgn() {
    TestApp app;
    // The profile name fills the player's tag, which the expected PGN puts as White; the win is
    // written 1-0.
    await(app.controller().createOrRenameProfile(QStringLiteral("Аня")));
    GameReviewScreen* review =
        app.showReview(makeRecord(QStringLiteral("a"), QStringLiteral("win")));
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(barButton(review, "reviewCopyPgn"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), kShortGamePgn);
    QCOMPARE(app.navigator().currentNotice(), QStringLiteral("Партия скопирована в PGN"));
}

void TestGameReviewScreen::savePgn() {
    TestApp app;
    await(app.controller().createOrRenameProfile(QStringLiteral("Аня")));
    GameReviewScreen* review =
        app.showReview(makeRecord(QStringLiteral("a"), QStringLiteral("win")));
    QTemporaryDir dir;
    // A non-ASCII file name checks that the path survives the dialog; the file is read back as
    // UTF-8 and must match the copied PGN exactly.
    const QString path = dir.filePath(QStringLiteral("партия.pgn"));
    saveAs(review, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), kShortGamePgn);
    // The notice names the full path that was written.
    QCOMPARE(app.navigator().currentNotice(), QStringLiteral("Партия сохранена в ") + path);
}

void TestGameReviewScreen::savePgnToAFolderThatCannotBeWritten() {
    TestApp app;
    GameReviewScreen* review =
        app.showReview(makeRecord(QStringLiteral("a"), QStringLiteral("win")));
    QTemporaryDir dir;
    // An empty plain file created where the save path would need a folder.
    QFile blocker(dir.filePath(QStringLiteral("файл")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A path below a plain file cannot be created, whoever runs the test.
    saveAs(review, dir.filePath(QStringLiteral("файл/партия.pgn")));
    // Only the start of the notice is fixed; the rest carries the error detail.
    QVERIFY(app.navigator().currentNotice().startsWith(
        QStringLiteral("Не удалось сохранить партию: ")));
}

QTEST_MAIN(TestGameReviewScreen)
#include "test_game_review_screen.moc"
