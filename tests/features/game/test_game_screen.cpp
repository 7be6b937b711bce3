/*
 * Drives the game screen inside a full App over a FakeTransport. It checks clocks, layout at
 * narrow and wide sizes, the move list, board input, notices, chat, draw and resignation flows,
 * the result and promotion sheets, typed moves and keyboard access. Game builds a profile, applies
 * any settings and pushes a GameScreen for the given mode, side, rating and opponent. Tests play
 * by tapping squares, clicking widgets found by object name and pressing keys, and they play the
 * opponent's part through `receive*`, which hands a message to the transport and runs the events
 * it posts. Time moves only through the fixture's fake clock and timers.
 */
#include "app/core/chess/notation.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_widgets.h"
#include "app/features/game/game_screen.h"
#include "app/features/game/widgets/chess_board_widget.h"
#include "core/chess/chess_test_support.h"
#include "features/game/fake_transport.h"
#include "features/game/game_positions.h"
#include "features/shell/app_fixture.h"
#include "platform/ui/button.h"
#include "platform/ui/card.h"
#include "platform/ui/segmented_choice.h"
#include "platform/ui/text_field.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <functional>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

// kNarrow is below the 900-pixel width at which the screen switches layout; kWide is above it.
const QSize kNarrow{480, 900};
const QSize kWide{1280, 860};

// "e2" -> 52.
int sq(const char* name) {
    // Rank 8 is row 0 and file a is column 0, so "a8" gives 0 and "h1" gives 7 * 8 + 7 = 63. The
    // name must be a valid square.
    return (8 - (name[1] - '0')) * 8 + (name[0] - 'a');
}

// An initial time of 0 seconds means an untimed game, whose clocks show "∞".
GameMode blitz(int initialSeconds = 180, int incrementSeconds = 2) {
    return {QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), initialSeconds,
            incrementSeconds, QStringLiteral("Самый удобный")};
}

Json messageOfType(const char* type) {
    Json message = Json::object();
    message["type"] = type;
    return message;
}

// A missing label returns "<missing name>" instead of failing here, so the comparison that follows
// shows which label was not found.
QString textOf(const QWidget* root, const char* name) {
    const auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

// A missing label gives an invalid colour, which fails any colour comparison.
QColor colourOf(const QWidget* root, const char* name) {
    const auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->palette().color(QPalette::Active, QPalette::WindowText) : QColor();
}

// The texts of a list's rows, each as its labels joined with "|".
QStringList rowTexts(const QWidget* list, const QString& rowName) {
    QStringList rows;
    for (const QWidget* row : list->findChildren<QWidget*>(rowName)) {
        QStringList parts;
        for (const QLabel* label : row->findChildren<QLabel*>()) {
            parts.append(label->text());
        }
        rows.append(parts.join(u'|'));
    }
    return rows;
}

// A full App with a profile and a game screen pushed on it, over a fake transport. The
// transport is declared first: it outlives the App and its screens.
class Game {
public:
    // The profile is created and any settings are applied through the controller before the screen
    // is built, so the screen starts with them.
    explicit Game(QSize size = kNarrow, Side side = Side::white, GameMode mode = blitz(),
                  bool rated = false, int opponentRating = 1540,
                  const std::function<void(AppSettings&)>& settings = {})
        : f(size) {
        f.createProfile(QStringLiteral("Морвика"));
        if (settings) {
            AppSettings changed = f.controller().settings();
            settings(changed);
            await(f.controller().updateSettings(changed));
        }
        // `screen` is a QPointer, so it turns null once the screen is deleted; the keyboard test
        // waits for that.
        screen = new GameScreen(
            {std::move(mode), QStringLiteral("Ладомир"), side, transport, opponentRating, rated});
        f.nav().push(screen);
        // Runs the work queued while the screen was pushed, so each test starts from a settled
        // screen.
        deliverPosted();
    }

    GameScreenState& state() const { return *screen->state(); }
    ChessBoardWidget* board() const {
        return screen->findChild<ChessBoardWidget*>(QStringLiteral("gameBoard"));
    }
    QWidget* part(const char* name) const {
        return screen->findChild<QWidget*>(QString::fromLatin1(name));
    }
    QAbstractButton* button(const char* name) const {
        return screen->findChild<QAbstractButton*>(QString::fromLatin1(name));
    }
    bool shown(const char* name) const {
        const QWidget* w = part(name);
        // isVisibleTo(screen) also counts hidden parents inside the screen, and it does not depend
        // on whether the window itself is shown.
        return w && w->isVisibleTo(screen);
    }

    // Clicks the centre of the square's rectangle, in the board's own coordinates.
    void tap(int square) const { click(board(), board()->squareRect(square).center().toPoint()); }
    void play(const char* from, const char* to) const {
        tap(sq(from));
        tap(sq(to));
    }
    // Posted events run right away, so the session has handled the message before the next line of
    // the test.
    void receive(const Json& message) {
        transport.receive(message);
        deliverPosted();
    }
    void receiveMove(const char* coordinates) {
        Json message = messageOfType("move");
        // legalMove resolves the coordinates against the current game, so the opponent must be the
        // side to move.
        message["move"] = legalMove(state().game(), coordinates).toJson();
        receive(message);
    }
    void receiveSync(const ChessState& game, qint64 whiteMs, qint64 blackMs) {
        Json message = messageOfType("sync");
        message["game"] = game.toJson();
        message["whiteMs"] = whiteMs;
        message["blackMs"] = blackMs;
        receive(message);
    }
    void receiveType(const char* type) { receive(messageOfType(type)); }

    // The result sheet once the record is stored (the store answers from its worker thread);
    // null when it does not open.
    DialogContent* resultSheet() const {
        const auto open = [this] {
            auto* sheet = f.modal<DialogContent>();
            return sheet && sheet->objectName() == QStringLiteral("resultSheet") ? sheet : nullptr;
        };
        return QTest::qWaitFor([&open] { return open() != nullptr; }, 10000) ? open() : nullptr;
    }

    // A failing QVERIFY marks the test failed but returns only from this helper.
    void chooseInModal(const QString& text) const {
        ModalContent* modal = f.modal();
        QVERIFY(modal);
        QAbstractButton* choice = buttonWithText(modal, text);
        QVERIFY2(choice, qPrintable(text));
        click(choice);
    }

    QStringList sentTypes() const { return transport.sentTypes(); }

    TextField* typedMoveField() const {
        return screen->findChild<TextField*>(QStringLiteral("typedMoveField"));
    }
    // Types text key by key to whatever has the keyboard focus, as a user does: the first key
    // lands on the screen (or the board) and opens the field, the rest go into the field.
    void typeKeys(const QString& text) const {
        // Before each key the window is made active again and the target is looked up again,
        // because the first key moves the focus into the field. Each character is sent through
        // toLatin1, so only Latin-1 text can be typed this way.
        for (const QChar c : text) {
            ensureActive(f.app.get());
            QWidget* target = QApplication::focusWidget();
            QTest::keyClick(target ? target : f.app.get(), c.toLatin1());
        }
        deliverPosted();
    }
    // Types a move and Return.
    void typeMove(const QString& text) const {
        typeKeys(text);
        pressKey(f, Qt::Key_Return);
    }
    // The clock and the timers move together in 100 ms steps, so a timer that fires mid-span sees
    // the clock at that step. The span is rounded up to whole steps: passTime(1900) makes 19
    // steps, and passTime(150) would make two, or 200 ms.
    void passTime(int ms) {
        for (int done = 0; done < ms; done += 100) {
            f.clock.advanceMillis(100);
            f.timers.advance(std::chrono::milliseconds(100));
        }
        deliverPosted();
    }

    FakeTransport transport;
    AppFixture f;
    QPointer<GameScreen> screen;
};

} // namespace

class TestGameScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formatClock_data();
    void formatClock();
    void clocksBeforeTheFirstMove_data();
    void clocksBeforeTheFirstMove();
    void clockTurnsRedBelowTenSeconds();
    void ratingTexts_data();
    void ratingTexts();
    void activeBar_data();
    void activeBar();
    void layoutByWidth_data();
    void layoutByWidth();
    void topBar_data();
    void topBar();
    void moveList();
    void boardFollowsTheSession();
    void dragPlaysAMove();
    void premoveNotice();
    void connectionNotice();
    void transportErrorNotice_data();
    void transportErrorNotice();
    void chat();
    void receivedChatSwitchesTheTab();
    void drawButton();
    void drawOfferBox_data();
    void drawOfferBox();
    void controlsAfterTheEnd();
    void resultSheet_data();
    void resultSheet();
    void resultSheetWays_data();
    void resultSheetWays();
    void promotionSheet_data();
    void promotionSheet();
    void resignDialog_data();
    void resignDialog();
    void leaveDialog_data();
    void leaveDialog();
    void lifecycleCharges();
    void feedbackFollowsSettings_data();
    void feedbackFollowsSettings();
    void moveListFollowsAReplacedPosition();
    void chatShowsTheLatestLines();
    void questionsCloseWithTheGame_data();
    void questionsCloseWithTheGame();
    void windowCloseDuringTheGame_data();
    void windowCloseDuringTheGame();
    void wholeGameTyped_data();
    void wholeGameTyped();
    void typedMoveProblems_data();
    void typedMoveProblems();
    void escapeClosesTheTypedMoveField();
    void lowTimeWarning_data();
    void lowTimeWarning();
    void everyActionByKeyboard_data();
    void everyActionByKeyboard();
    void promotionByKeyboard();
};

// From 10 seconds up the clock shows m:ss with the seconds cut off, and below 10 seconds it adds
// tenths. Negative values show zero, and values are capped at 2^31 ms: 2,147,483,648 ms is
// 2,147,483 s, which is 35,791 minutes and 23 seconds.
void TestGameScreen::formatClock_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("three minutes") << qint64(180000) << "3:00";
    QTest::newRow("seconds padded") << qint64(65432) << "1:05";
    // 9999 ms is 9.999 s, cut to 9.9 and not rounded up to 10.0.
    QTest::newRow("below ten seconds: tenths") << qint64(9999) << "0:09.9";
    QTest::newRow("zero") << qint64(0) << "0:00.0";
    QTest::newRow("minutes beyond an hour") << qint64(4500000) << "75:00";
    QTest::newRow("exactly ten seconds") << qint64(10000) << "0:10";
    QTest::newRow("tenths truncated") << qint64(9950) << "0:09.9";
    QTest::newRow("just under a minute") << qint64(59999) << "0:59";
    QTest::newRow("negative kept at zero") << qint64(-1500) << "0:00.0";
    QTest::newRow("limit 2^31") << qint64(2147483648) << "35791:23";
    QTest::newRow("beyond the limit kept at 2^31") << qint64(9000000000) << "35791:23";
}

void TestGameScreen::formatClock() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(GameScreen::formatClock(ms), text);
}

void TestGameScreen::clocksBeforeTheFirstMove_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("initialSeconds");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("red");
    QTest::newRow("narrow, 3+2") << kNarrow << 180 << "3:00" << false;
    QTest::newRow("wide, 3+2") << kWide << 180 << "3:00" << false;
    QTest::newRow("narrow, untimed") << kNarrow << 0 << "∞" << true;
    QTest::newRow("wide, untimed") << kWide << 0 << "∞" << true;
    QTest::newRow("1+0") << kNarrow << 60 << "1:00" << false;
}

void TestGameScreen::clocksBeforeTheFirstMove() {
    QFETCH(QSize, size);
    QFETCH(int, initialSeconds);
    QFETCH(QString, text);
    QFETCH(bool, red);
    Game g(size, Side::white, blitz(initialSeconds, 2));
    // At 900 or wider the bars sit in the side panel under their names with a "panel" prefix, so
    // "opponentBar" becomes "panelOpponentBar".
    const bool wide = size.width() >= 900;
    for (const char* name : {"opponentBar", "playerBar"}) {
        const QString barName = wide ? u"panel"_qs + QChar::fromLatin1(name[0]).toUpper() +
                                           QString::fromLatin1(name + 1)
                                     : QString::fromLatin1(name);
        const QWidget* bar = g.screen->findChild<QWidget*>(barName);
        QVERIFY2(bar && bar->isVisibleTo(g.screen), qPrintable(barName));
        QCOMPARE(textOf(bar, "clock"), text);
        // The untimed "∞" is drawn in the alert red; a timed clock uses the bar's normal text
        // colour.
        const QColor expected = red ? AppTheme::alertRed() : UiTheme::paletteFor(bar).onSurface;
        QCOMPARE(colourOf(bar, "clock"), expected);
    }
    // The clocks do not run before the first move.
    g.f.clock.advanceMillis(5000);
    g.f.timers.advance(std::chrono::milliseconds(5000));
    // The player's clock, which would run first for white, still shows its starting text.
    QCOMPARE(textOf(g.part(wide ? "panelPlayerBar" : "playerBar"), "clock"), text);
}

void TestGameScreen::clockTurnsRedBelowTenSeconds() {
    Game g;
    // 10,000 ms is not below ten seconds, so it keeps the normal colour and no tenths; 9,950 ms is
    // below, so it shows tenths and turns red.
    g.receiveSync(ChessState::initial(), 10000, 9950);
    const QColor normal = UiTheme::paletteFor(g.screen).onSurface;
    QCOMPARE(textOf(g.part("playerBar"), "clock"), u"0:10"_qs);
    QCOMPARE(colourOf(g.part("playerBar"), "clock"), normal);
    QCOMPARE(textOf(g.part("opponentBar"), "clock"), u"0:09.9"_qs);
    QCOMPARE(colourOf(g.part("opponentBar"), "clock"), AppTheme::alertRed());
}

void TestGameScreen::ratingTexts_data() {
    QTest::addColumn<int>("opponentRating");
    QTest::addColumn<QString>("text");
    // A rating of exactly 1500 is shown with a question mark; a new profile starts there, as the
    // last check shows.
    QTest::newRow("exactly 1500 is marked") << 1500 << "1500?";
    QTest::newRow("1499") << 1499 << "1499";
    QTest::newRow("1501") << 1501 << "1501";
    QTest::newRow("2100") << 2100 << "2100";
}

void TestGameScreen::ratingTexts() {
    QFETCH(int, opponentRating);
    QFETCH(QString, text);
    Game g(kWide, Side::white, blitz(), true, opponentRating);
    // In the wide layout both sets of bars exist, the narrow ones hidden, and both must show the
    // same texts.
    for (const char* bar : {"opponentBar", "panelOpponentBar"}) {
        QCOMPARE(textOf(g.part(bar), "barName"), u"Ладомир"_qs);
        QCOMPARE(textOf(g.part(bar), "barRating"), text);
    }
    for (const char* bar : {"playerBar", "panelPlayerBar"}) {
        QCOMPARE(textOf(g.part(bar), "barName"), u"Морвика • вы"_qs);
        QCOMPARE(textOf(g.part(bar), "barRating"), g.f.controller().profile()->displayRating());
    }
    QCOMPARE(g.f.controller().profile()->displayRating(), u"1500?"_qs);
}

void TestGameScreen::activeBar_data() {
    QTest::addColumn<QString>("side");
    QTest::newRow("white") << "white";
    QTest::newRow("black") << "black";
}

void TestGameScreen::activeBar() {
    QFETCH(QString, side);
    const bool white = side == u"white"_qs;
    Game g(kWide, white ? Side::white : Side::black);
    // `active` marks the bar of the side to move. It moves to the other bar after each move, and
    // after the game ends it is false on both.
    const auto active = [&g](const char* name) { return g.part(name)->property("active"); };
    QCOMPARE(active("panelPlayerBar").toBool(), white);
    QCOMPARE(active("panelOpponentBar").toBool(), !white);
    QCOMPARE(active("playerBar").toBool(), white);
    if (white) {
        g.play("e2", "e4");
    } else {
        g.receiveMove("e2e4");
    }
    QCOMPARE(active("panelPlayerBar").toBool(), !white);
    QCOMPARE(active("panelOpponentBar").toBool(), white);
    g.receiveType("resign");
    QVERIFY(g.resultSheet());
    QCOMPARE(active("panelPlayerBar").toBool(), false);
    QCOMPARE(active("panelOpponentBar").toBool(), false);
}

void TestGameScreen::layoutByWidth_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<int>("board");
    // Narrow: the page's column (at most 760 wide) within 280..760; -1: as wide as the column.
    QTest::newRow("899: narrow") << QSize(899, 860) << false << 760;
    QTest::newRow("480: narrow") << QSize(480, 900) << false << -1;
    // Wide: the smaller of height - 18 and width - 396, within 300..900.
    QTest::newRow("900: wide, width decides") << QSize(900, 860) << true << 504;
    QTest::newRow("1280: wide, height decides") << QSize(1280, 860) << true << -1;
    // Both limits fall below 300 here, and the board is raised to the 300 minimum.
    QTest::newRow("very wide and short: at least 300") << QSize(1600, 300) << true << 300;
}

void TestGameScreen::layoutByWidth() {
    QFETCH(QSize, size);
    QFETCH(bool, wide);
    QFETCH(int, board);
    Game g(size);
    const QWidget* panel = g.part("gamePanel");
    const int bodyHeight = g.screen->height() - g.screen->findChild<TopBar*>()->height();
    // Rows given as -1 take their expected size from the widgets actually laid out, using the same
    // formulas.
    if (board < 0) {
        board = wide ? std::clamp(std::min(bodyHeight - 18, size.width() - 396), 300, 900)
                     : std::clamp(g.part("narrowColumn")->width(), 280, 760);
    }
    QCOMPARE(g.board()->width(), board);
    QCOMPARE(g.board()->height(), board);
    QCOMPARE(g.shown("panelOpponentBar"), wide);
    QCOMPARE(g.shown("panelPlayerBar"), wide);
    QCOMPARE(g.part("opponentBar")->isVisibleTo(g.f.app.get()), !wide);
    QCOMPARE(g.part("playerBar")->isVisibleTo(g.f.app.get()), !wide);
    if (wide) {
        QCOMPARE(panel->width(), 360);
        QCOMPARE(panel->height(), board);
        QCOMPARE(panel->y(), g.board()->y());
        // At least 18 pixels between the board and the panel, and 9 pixels from the panel's right
        // edge to the window's.
        QCOMPARE(panel->x() - (g.board()->x() + board) >= 18, true);
        QCOMPARE(panel->x() + panel->width(), size.width() - 9);
    } else {
        // In the narrow layout the panel is 420 tall and as wide as the board, and it sits below
        // the player's bar, which is below the board.
        QCOMPARE(panel->height(), 420);
        QCOMPARE(panel->width(), board);
        const QWidget* top = g.part("opponentBar");
        const QWidget* bottom = g.part("playerBar");
        QVERIFY(top->y() + top->height() <= g.board()->y());
        QVERIFY(g.board()->y() + board <= bottom->y());
        QVERIFY(bottom->y() + bottom->height() <= panel->y());
    }
}

void TestGameScreen::topBar_data() {
    QTest::addColumn<bool>("rated");
    QTest::addColumn<QString>("title");
    QTest::newRow("rated") << true << "Блиц 3+2 • рейтинговая";
    QTest::newRow("friendly") << false << "Блиц 3+2 • дружеская";
}

// The title is the mode's label followed by a rated or friendly marker. The top bar shows the app
// icon and no back button.
void TestGameScreen::topBar() {
    QFETCH(bool, rated);
    QFETCH(QString, title);
    Game g(kNarrow, Side::white, blitz(), rated);
    QCOMPARE(textOf(g.screen, "gameTitle"), title);
    QCOMPARE(g.button("appIconButton")->toolTip(), u"Tarvelin"_qs);
    QCOMPARE(g.button("appIconButton")->findChild<AppLogo*>()->size(), QSize(34, 34));
    QCOMPARE(g.button("drawButton")->toolTip(), u"Предложить ничью"_qs);
    QCOMPARE(g.button("resignButton")->toolTip(), u"Сдаться"_qs);
    QCOMPARE(qobject_cast<IconButton*>(g.button("resignButton"))->iconPath(),
             iconPath(QStringLiteral("flag")));
    QCOMPARE(g.screen->findChild<TopBar*>()->backButton(), nullptr);
}

// Two own moves and one answer make two rows; the second row has no black move yet.
void TestGameScreen::moveList() {
    Game g;
    const QWidget* list = g.part("moveList");
    QVERIFY(g.shown("movesEmpty"));
    QCOMPARE(textOf(list, "movesEmpty"), u"Белые начинают"_qs);
    g.play("e2", "e4");
    g.receiveMove("e7e5");
    g.play("g1", "f3");
    QVERIFY(!g.shown("movesEmpty"));
    QCOMPARE(rowTexts(list, u"moveRow"_qs), (QStringList{u"1.|e4|e5"_qs, u"2.|Nf3|"_qs}));
    QCOMPARE(colourOf(list->findChild<QWidget*>(u"moveRow"_qs), "moveNumber"),
             AppTheme::mutedGrey());
    // Move numbers sit in a 34-pixel-wide muted label.
    QCOMPARE(list->findChild<QLabel*>(u"moveNumber"_qs)->width(), 34);
    QCOMPARE(g.transport.sentTypes(), (QStringList{u"move"_qs, u"move"_qs}));
}

// The board shows the selected square with dots on its legal targets, and it marks the last move's
// from and to squares.
void TestGameScreen::boardFollowsTheSession() {
    Game g(kWide);
    const ChessBoardInputs& in = g.board()->inputs();
    QVERIFY(in.whiteAtBottom);
    QVERIFY(in.interactive);
    g.tap(sq("e2"));
    QCOMPARE(g.board()->inputs().selected, std::optional<int>(sq("e2")));
    QVERIFY(g.board()->inputs().showLegalMoves);
    QCOMPARE(g.board()->markAt(sq("e4")), ChessBoardWidget::Mark::dot);
    g.tap(sq("e4"));
    QCOMPARE(g.board()->inputs().lastFrom, std::optional<int>(sq("e2")));
    QCOMPARE(g.board()->inputs().lastTo, std::optional<int>(sq("e4")));
    // While the opponent is to move, a selection shows no marks (a premove is entered).
    g.tap(sq("d2"));
    QCOMPARE(g.board()->inputs().selected, std::optional<int>(sq("d2")));
    QVERIFY(!g.board()->inputs().showLegalMoves);
    // Settings are followed at once.
    AppSettings settings = g.f.controller().settings();
    settings.boardTheme = QStringLiteral("green");
    settings.coordinates = false;
    await(g.f.controller().updateSettings(settings));
    QCOMPARE(g.board()->inputs().boardTheme, u"green"_qs);
    QVERIFY(!g.board()->inputs().coordinates);
}

// Mouse events go to the window, so square centres are mapped into window coordinates. The drag
// passes through three points in between, each from + (to - from) * step / 4 in whole pixels.
void TestGameScreen::dragPlaysAMove() {
    Game g(kWide);
    ChessBoardWidget* board = g.board();
    QWindow* window = g.f.app->windowHandle();
    const auto at = [board](const char* name) {
        return board->mapTo(board->window(), board->squareRect(sq(name)).center().toPoint());
    };
    QTest::mousePress(window, Qt::LeftButton, {}, at("g1"));
    for (int step = 1; step <= 4; ++step) {
        const QPoint from = at("g1");
        const QPoint to = at("f3");
        QTest::mouseMove(window, from + (to - from) * step / 4);
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, at("f3"));
    deliverPosted();
    QCOMPARE(g.transport.sentTypes(), QStringList{u"move"_qs});
    QCOMPARE(rowTexts(g.part("moveList"), u"moveRow"_qs), QStringList{u"1.|Nf3|"_qs});
}

// A second own move while the opponent is to move becomes a premove. A lasting notice on the
// screen and a short message in the navigator both show it.
void TestGameScreen::premoveNotice() {
    Game g;
    g.play("e2", "e4");
    QVERIFY(!g.shown("premoveNotice"));
    g.play("d2", "d4");
    QVERIFY(g.shown("premoveNotice"));
    QCOMPARE(textOf(g.part("premoveNotice"), "noticeText"),
             u"Предход сохранён и выполнится автоматически"_qs);
    QCOMPARE(qobject_cast<IconBox*>(g.part("premoveNotice")->findChild<QWidget*>(u"noticeIcon"_qs))
                 ->iconPath(),
             iconPath(QStringLiteral("lightning")));
    QCOMPARE(g.f.nav().currentNotice(), u"Предход сохранён"_qs);
    // The short notice goes after 2 seconds.
    g.f.timers.advance(std::chrono::milliseconds(1900));
    QCOMPARE(g.f.nav().currentNotice(), u"Предход сохранён"_qs);
    g.f.timers.advance(std::chrono::milliseconds(100));
    QCOMPARE(g.f.nav().currentNotice(), QString());
    // The opponent answers; the premove is played after its delay and the notice goes.
    g.receiveMove("e7e5");
    // 90 ms of timers is enough here for the premove to be played after the opponent's answer.
    g.f.timers.advance(std::chrono::milliseconds(90));
    deliverPosted();
    QVERIFY(!g.shown("premoveNotice"));
    QCOMPARE(rowTexts(g.part("moveList"), u"moveRow"_qs),
             (QStringList{u"1.|e4|e5"_qs, u"2.|d4|"_qs}));
}

// A disconnect shows the notice and makes the board stop taking input until the transport reports
// that it is connected again.
void TestGameScreen::connectionNotice() {
    Game g(kWide);
    QVERIFY(!g.shown("connectionNotice"));
    g.transport.deliver(eventOf(NearbyEventType::disconnected));
    deliverPosted();
    QVERIFY(g.shown("connectionNotice"));
    QCOMPARE(textOf(g.part("connectionNotice"), "noticeText"),
             u"Связь потеряна. Пытаемся восстановить партию…"_qs);
    QCOMPARE(
        qobject_cast<IconBox*>(g.part("connectionNotice")->findChild<QWidget*>(u"noticeIcon"_qs))
            ->iconPath(),
        iconPath(QStringLiteral("bluetooth_off")));
    QVERIFY(!g.board()->inputs().interactive);
    g.transport.deliver(eventOf(NearbyEventType::connected));
    deliverPosted();
    QVERIFY(!g.shown("connectionNotice"));
    QVERIFY(g.board()->inputs().interactive);
}

// An error event shows its own message, or a general text when it has none.
void TestGameScreen::transportErrorNotice_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("notice");
    QTest::newRow("with a message") << "Bluetooth выключен"
                                    << "Bluetooth выключен";
    QTest::newRow("without one") << QString() << "Не удалось выполнить действие";
}

void TestGameScreen::transportErrorNotice() {
    QFETCH(QString, message);
    QFETCH(QString, notice);
    Game g;
    g.play("e2", "e4");
    g.play("d2", "d4");
    QCOMPARE(g.f.nav().currentNotice(), u"Предход сохранён"_qs);
    // A new notice replaces the one shown.
    g.transport.deliver(eventOf(NearbyEventType::error,
                                message.isNull() ? std::nullopt : std::optional<QString>(message)));
    deliverPosted();
    QCOMPARE(g.f.nav().currentNotice(), notice);
}

// The chat tab holds an empty-state text, a field with a counter that starts empty, and a send
// button.
void TestGameScreen::chat() {
    Game g;
    auto* tabs = qobject_cast<SegmentedChoice*>(g.part("panelTabs"));
    QCOMPARE(tabs->labelAt(0), u"Ходы"_qs);
    QCOMPARE(tabs->labelAt(1), u"Чат"_qs);
    QVERIFY(g.shown("moveList"));
    click(tabs, tabs->segmentRect(1).center());
    QVERIFY(g.shown("chatPanel"));
    QVERIFY(!g.shown("moveList"));
    QCOMPARE(textOf(g.part("chatPanel"), "chatEmpty"), u"Сообщений пока нет"_qs);
    QVERIFY(g.shown("chatEmpty"));

    auto* field = qobject_cast<TextField*>(g.part("chatField"));
    QCOMPARE(field->lineEdit()->placeholderText(), u"Сообщение другу…"_qs);
    QCOMPARE(field->counterText(), QString());
    // The field takes what can be sent: 160 UTF-16 code units, whole characters only.
    const QString emoji = QString::fromUtf8("😀");
    retype(field, emoji.repeated(81));
    QCOMPARE(field->text(), emoji.repeated(80));
    QCOMPARE(g.state().chatInput(), emoji.repeated(80));
    retype(field, QString(159, u'a') + emoji);
    QCOMPARE(field->text(), QString(159, u'a'));
    // Only spaces: nothing is sent and the field keeps them.
    retype(field, u"   "_qs);
    click(g.button("chatSend"));
    QCOMPARE(field->text(), u"   "_qs);
    QVERIFY(g.shown("chatEmpty"));
    // Return sends like the button, and the text is trimmed: the peer gets "Привет!".
    retype(field, u"  Привет!  "_qs);
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    deliverPosted();
    QCOMPARE(field->text(), QString());
    retype(field, u"Удачи"_qs);
    click(g.button("chatSend"));
    // A message from the opponent, delivered straight to the transport's listeners.
    g.transport.receive([] {
        Json message = messageOfType("chat");
        message["text"] = "Спасибо";
        return message;
    }());
    deliverPosted();

    QVERIFY(!g.shown("chatEmpty"));
    QStringList texts;
    QList<bool> mine;
    for (const QWidget* bubble : g.part("chatPanel")->findChildren<QWidget*>(u"chatBubble"_qs)) {
        texts.append(textOf(bubble, "chatText"));
        mine.append(bubble->property("mine").toBool());
    }
    QCOMPARE(texts, (QStringList{u"Привет!"_qs, u"Удачи"_qs, u"Спасибо"_qs}));
    QCOMPARE(mine, (QList<bool>{true, true, false}));
    const QWidget* own = g.part("chatPanel")->findChildren<QWidget*>(u"chatBubble"_qs).first();
    const QWidget* theirs = g.part("chatPanel")->findChildren<QWidget*>(u"chatBubble"_qs).last();
    const QWidget* holder = own->parentWidget();
    // Own bubbles sit against the right edge and the opponent's against the left, each at most 260
    // pixels wide.
    QVERIFY(own->geometry().right() > holder->width() - 4);
    QVERIFY(theirs->geometry().left() < 4);
    QVERIFY(own->width() <= 260);
    QCOMPARE(g.transport.sentTypes(), (QStringList{u"chat"_qs, u"chat"_qs}));
    QCOMPARE(QString::fromStdString(g.transport.sent.front().at("text").get<std::string>()),
             u"Привет!"_qs);
}

// A received chat line switches the panel to the chat tab, and the player can switch back, which
// the state records as tab 0.
void TestGameScreen::receivedChatSwitchesTheTab() {
    Game g;
    auto* tabs = qobject_cast<SegmentedChoice*>(g.part("panelTabs"));
    QCOMPARE(tabs->selectedIndex(), 0);
    Json message = messageOfType("chat");
    message["text"] = "Готов?";
    g.receive(message);
    QCOMPARE(tabs->selectedIndex(), 1);
    QVERIFY(g.shown("chatPanel"));
    // The player can switch back at any time.
    click(tabs, tabs->segmentRect(0).center());
    QCOMPARE(tabs->selectedIndex(), 0);
    QVERIFY(g.shown("moveList"));
    QCOMPARE(g.state().panelTab(), 0);
}

// The draw button toggles between offering and cancelling, and its icon shows which. The
// opponent's decline resets the icon and shows a notice.
void TestGameScreen::drawButton() {
    Game g;
    auto* draw = qobject_cast<IconButton*>(g.button("drawButton"));
    QCOMPARE(draw->iconPath(), iconPath(QStringLiteral("handshake_outlined")));
    click(draw);
    QCOMPARE(g.transport.sentTypes(), QStringList{u"draw_offer"_qs});
    QCOMPARE(draw->iconPath(), iconPath(QStringLiteral("handshake_filled")));
    QCOMPARE(g.f.nav().currentNotice(), u"Предложение ничьей отправлено"_qs);
    click(draw);
    QCOMPARE(g.transport.sentTypes(), (QStringList{u"draw_offer"_qs, u"draw_cancel"_qs}));
    QCOMPARE(draw->iconPath(), iconPath(QStringLiteral("handshake_outlined")));
    click(draw);
    g.receiveType("draw_decline");
    QCOMPARE(draw->iconPath(), iconPath(QStringLiteral("handshake_outlined")));
    QCOMPARE(g.f.nav().currentNotice(), u"Соперник отклонил ничью"_qs);
}

void TestGameScreen::drawOfferBox_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("finished");
    QTest::newRow("decline") << "Отклонить"
                             << "draw_decline" << false;
    QTest::newRow("accept") << "Принять"
                            << "draw_accept" << true;
}

// An offer from the opponent opens a box with a text "Decline" and a filled "Accept". Either
// answer closes the box and sends its message, and accepting ends the game as a draw by agreement.
void TestGameScreen::drawOfferBox() {
    QFETCH(QString, answer);
    QFETCH(QString, sent);
    QFETCH(bool, finished);
    Game g(kWide);
    QVERIFY(!g.shown("drawOfferBox"));
    g.receiveType("draw_offer");
    QVERIFY(g.shown("drawOfferBox"));
    const QWidget* box = g.part("drawOfferBox");
    QCOMPARE(textOf(box, "drawOfferText"), u"Соперник предлагает ничью"_qs);
    auto* decline = buttonWithText<Button>(box, u"Отклонить"_qs);
    auto* accept = buttonWithText<Button>(box, u"Принять"_qs);
    QVERIFY(decline && accept);
    QCOMPARE(decline->kind(), ButtonKind::Text);
    QCOMPARE(accept->kind(), ButtonKind::Filled);
    click(buttonWithText(box, answer));
    QVERIFY(!g.shown("drawOfferBox"));
    QCOMPARE(g.transport.sentTypes(), QStringList{sent});
    if (finished) {
        DialogContent* sheet = g.resultSheet();
        QVERIFY(sheet);
        QCOMPARE(textOf(sheet, "resultTitle"), u"Ничья"_qs);
        QCOMPARE(textOf(sheet, "resultReason"), u"Ничья по соглашению"_qs);
    }
    QCOMPARE(g.state().finished(), finished);
}

// Once the game has ended and is being reviewed, the draw and resign buttons and the board are
// disabled, while the chat still sends.
void TestGameScreen::controlsAfterTheEnd() {
    Game g;
    QVERIFY(g.button("drawButton")->isEnabled());
    QVERIFY(g.button("resignButton")->isEnabled());
    g.receiveType("resign");
    QVERIFY(g.resultSheet());
    g.chooseInModal(u"Посмотреть партию"_qs);
    QVERIFY(!g.button("drawButton")->isEnabled());
    QVERIFY(!g.button("resignButton")->isEnabled());
    QVERIFY(!g.board()->inputs().interactive);
    // The chat stays usable.
    auto* field = qobject_cast<TextField*>(g.part("chatField"));
    QVERIFY(field->isEnabled());
    auto* tabs = qobject_cast<SegmentedChoice*>(g.part("panelTabs"));
    click(tabs, tabs->segmentRect(1).center());
    retype(field, u"gg"_qs);
    click(g.button("chatSend"));
    QCOMPARE(g.transport.sentTypes(), QStringList{u"chat"_qs});
}

void TestGameScreen::resultSheet_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("rated");
    QTest::addColumn<bool>("established");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("reason");
    // `negative` means the rating delta is shown in red, which happens for the rated losses.
    QTest::addColumn<bool>("negative");
    QTest::newRow("win, rated") << "opponent resigns" << true << false << "Победа"
                                << "Соперник сдался" << false;
    QTest::newRow("loss, rated") << "resign" << true << false << "Поражение"
                                 << "Вы сдались" << true;
    QTest::newRow("draw, rated") << "draw" << true << false << "Ничья"
                                 << "Ничья по соглашению" << false;
    QTest::newRow("loss, unrated") << "resign" << false << false << "Поражение"
                                   << "Вы сдались" << false;
    QTest::newRow("loss, rated, established player: no marks")
        << "resign" << true << true << "Поражение"
        << "Вы сдались" << true;
}

void TestGameScreen::resultSheet() {
    QFETCH(QString, end);
    QFETCH(bool, rated);
    QFETCH(bool, established);
    QFETCH(QString, title);
    QFETCH(QString, reason);
    QFETCH(bool, negative);
    Game g(kNarrow, Side::white, blitz(), rated, 1620);
    // Enough rated draws against an equal opponent end the provisional period.
    for (int game = 0; established && g.f.controller().profile()->isProvisional(); ++game) {
        QVERIFY(game < 200);
        await(g.f.controller().applyRatingResult(g.f.controller().profile()->rating(), true, 0.5));
    }
    const int ratingBefore = g.f.controller().profile()->rating();
    if (end == u"opponent resigns"_qs) {
        g.receiveType("resign");
    } else if (end == u"draw"_qs) {
        g.receiveType("draw_accept");
    } else {
        click(g.button("resignButton"));
        g.chooseInModal(u"Сдаться"_qs);
    }
    DialogContent* sheet = g.resultSheet();
    QVERIFY(sheet);
    // The result sheet cannot be dismissed, so the player must pick one of its two ways out.
    QVERIFY(!g.f.nav().modals().last()->isDismissible());
    QCOMPARE(textOf(sheet, "resultTitle"), title);
    QCOMPARE(textOf(sheet, "resultReason"), reason);
    QCOMPARE(colourOf(sheet, "resultReason"), AppTheme::mutedGrey());

    const PlayerProfile profile = *g.f.controller().profile();
    QCOMPARE(profile.isProvisional(), !established);
    const RatingChange change = *g.state().ratingChange();
    QCOMPARE(change.before, ratingBefore);
    QCOMPARE(change.after, profile.rating());
    // A provisional profile marks both ratings with "?", as in "before? → after?".
    const QString mark = established ? QString() : u"?"_qs;
    QCOMPARE(textOf(sheet, "resultRatings"), QString::number(ratingBefore) + mark + u" → "_qs +
                                                 QString::number(profile.rating()) + mark);
    const QString delta = textOf(sheet, "resultDelta");
    // An unrated game shows "+0" and leaves the rating unchanged; a rated one shows the signed
    // delta.
    if (!rated) {
        QCOMPARE(delta, u"+0"_qs);
        QCOMPARE(profile.rating(), ratingBefore);
    } else if (negative) {
        QCOMPARE(delta, QString::number(change.delta));
        QVERIFY(delta.startsWith(u'-'));
    } else {
        QCOMPARE(delta, u"+"_qs + QString::number(change.delta));
    }
    QCOMPARE(colourOf(sheet, "resultDelta"),
             negative ? AppTheme::alertRed() : AppTheme::accentGreen());
    QVERIFY(buttonWithText(sheet, u"Посмотреть партию"_qs));
    QVERIFY(buttonWithText(sheet, u"В главное меню"_qs));
    // Escape does not close it.
    pressKey(g.f, Qt::Key_Escape);
    QCOMPARE(g.f.modal<DialogContent>(), sheet);
}

void TestGameScreen::resultSheetWays_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("screenStays");
    QTest::newRow("review") << "Посмотреть партию" << true;
    QTest::newRow("main menu") << "В главное меню" << false;
}

// Reviewing keeps the game screen on top of the home screen, with depth 2; the main menu leaves
// only the home screen.
void TestGameScreen::resultSheetWays() {
    QFETCH(QString, choice);
    QFETCH(bool, screenStays);
    Game g;
    g.play("e2", "e4");
    g.receiveType("resign");
    QVERIFY(g.resultSheet());
    g.chooseInModal(choice);
    QVERIFY(g.f.nav().modals().isEmpty());
    QCOMPARE(g.f.nav().topScreen() == g.screen.data(), screenStays);
    QCOMPARE(g.f.nav().depth(), screenStays ? 2 : 1);
    if (screenStays) {
        QCOMPARE(g.board()->inputs().game.moveHistory().size(), std::size_t(1));
        // The game is over: the app icon now closes the screen at once.
        click(g.button("appIconButton"));
        QCOMPARE(g.f.nav().depth(), 1);
    }
}

void TestGameScreen::promotionSheet_data() {
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("fen");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QStringList>("symbols");
    // Each position has one pawn a step from promotion, with the side to move being the player's.
    // The tiles list queen, rook, bishop and knight, in white or black symbols.
    QTest::newRow("white") << "white"
                           << "4k3/P7/8/8/8/8/8/4K3 w - - 0 1"
                           << "a7"
                           << "a8" << QStringList{u"♕"_qs, u"♖"_qs, u"♗"_qs, u"♘"_qs};
    QTest::newRow("black") << "black"
                           << "4k3/8/8/8/8/8/7p/4K3 b - - 0 1"
                           << "h2"
                           << "h1" << QStringList{u"♛"_qs, u"♜"_qs, u"♝"_qs, u"♞"_qs};
}

void TestGameScreen::promotionSheet() {
    QFETCH(QString, side);
    QFETCH(QString, fen);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QStringList, symbols);
    Game g(kWide, side == u"white"_qs ? Side::white : Side::black);
    // One earlier move gives the synced game a longer history than the device's empty one, so the
    // device adopts it.
    g.receiveSync(fenWithHistory(fen.toStdString(), {"Kd1"}), 180000, 180000);
    g.play(from.toLatin1().constData(), to.toLatin1().constData());
    auto* sheet = g.f.modal<DialogContent>();
    QVERIFY(sheet);
    QCOMPARE(sheet->objectName(), u"promotionSheet"_qs);
    QVERIFY(visibleTexts(sheet).contains(u"Превращение пешки"_qs));
    QStringList shown;
    QList<Card*> tiles = sheet->findChildren<Card*>(u"promotionTile"_qs);
    for (const Card* tile : tiles) {
        shown.append(textOf(tile, "promotionSymbol"));
        // Every tile is 68 pixels tall and as wide as the first, with a 42-pixel symbol.
        QCOMPARE(tile->height(), 68);
        QCOMPARE(tile->width(), tiles.first()->width());
        QCOMPARE(tile->findChild<QLabel*>()->font().pixelSize(), 42);
    }
    QCOMPARE(shown, symbols);
    // The second tile is the rook, so the move sent carries the promotion "rook".
    click(tiles.at(1));
    QVERIFY(g.f.nav().modals().isEmpty());
    QCOMPARE(g.transport.sentTypes(), QStringList{u"move"_qs});
    QCOMPARE(QString::fromStdString(
                 g.transport.sent.front().at("move").at("promotion").get<std::string>()),
             u"rook"_qs);
}

void TestGameScreen::resignDialog_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("resigned");
    QTest::newRow("cancel") << "Отмена" << false;
    QTest::newRow("resign") << "Сдаться" << true;
}

// The dialog asks for confirmation. Cancel sends nothing and keeps the game running; confirming
// sends "resign" and shows a loss.
void TestGameScreen::resignDialog() {
    QFETCH(QString, choice);
    QFETCH(bool, resigned);
    Game g;
    click(g.button("resignButton"));
    auto* dialog = g.f.modal<DialogContent>();
    QVERIFY(dialog);
    const QStringList texts = visibleTexts(dialog);
    QVERIFY(texts.contains(u"Сдаться?"_qs));
    QVERIFY(texts.contains(u"Партия будет записана как поражение."_qs));
    QVERIFY(buttonWithText(dialog, u"Отмена"_qs));
    g.chooseInModal(choice);
    QCOMPARE(g.transport.sentTypes(), resigned ? QStringList{u"resign"_qs} : QStringList());
    if (resigned) {
        DialogContent* sheet = g.resultSheet();
        QVERIFY(sheet);
        QCOMPARE(textOf(sheet, "resultTitle"), u"Поражение"_qs);
    } else {
        QVERIFY(g.f.nav().modals().isEmpty());
        QVERIFY(!g.state().finished());
    }
}

void TestGameScreen::leaveDialog_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("left");
    QTest::newRow("app icon, stay") << "icon"
                                    << "Остаться" << false;
    QTest::newRow("app icon, leave") << "icon"
                                     << "Выйти" << true;
    QTest::newRow("escape, leave") << "escape"
                                   << "Выйти" << true;
}

// The app icon and Escape both open the same dialog. Staying sends nothing; leaving sends "resign"
// and records a loss with its own reason.
void TestGameScreen::leaveDialog() {
    QFETCH(QString, how);
    QFETCH(QString, choice);
    QFETCH(bool, left);
    Game g;
    if (how == u"icon"_qs) {
        click(g.button("appIconButton"));
    } else {
        pressKey(g.f, Qt::Key_Escape);
    }
    auto* dialog = g.f.modal<DialogContent>();
    QVERIFY(dialog);
    const QStringList texts = visibleTexts(dialog);
    QVERIFY(texts.contains(u"Выйти из партии?"_qs));
    QVERIFY(texts.contains(u"Незавершённая партия будет засчитана как поражение."_qs));
    g.chooseInModal(choice);
    // Leaving a running game never closes the screen at once.
    QCOMPARE(g.f.nav().topScreen(), g.screen.data());
    QCOMPARE(g.transport.sentTypes(), left ? QStringList{u"resign"_qs} : QStringList());
    if (left) {
        DialogContent* sheet = g.resultSheet();
        QVERIFY(sheet);
        QCOMPARE(textOf(sheet, "resultTitle"), u"Поражение"_qs);
        QCOMPARE(textOf(sheet, "resultReason"), u"Вы покинули партию"_qs);
    }
}

// After e4, black's clock runs from 180,000 ms. The 5,000 ms up to the inactive moment are
// charged, giving 175,000. The 30,000 ms in the background are not, and only the 100 ms after the
// return are: 174,900.
void TestGameScreen::lifecycleCharges() {
    Game g;
    g.play("e2", "e4");
    QCOMPARE(textOf(g.part("opponentBar"), "clock"), u"3:00"_qs);
    // Time up to an inactive moment is charged...
    g.f.clock.advanceMillis(5000);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    deliverPosted();
    QCOMPARE(g.state().blackMs(), qint64(175000));
    QCOMPARE(textOf(g.part("opponentBar"), "clock"), u"2:55"_qs);
    // ...background time up to the return is not.
    g.f.clock.advanceMillis(30000);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    g.f.clock.advanceMillis(100);
    g.f.timers.advance(std::chrono::milliseconds(100));
    QCOMPARE(g.state().blackMs(), qint64(174900));
}

void TestGameScreen::feedbackFollowsSettings_data() {
    QTest::addColumn<bool>("sound");
    QTest::newRow("sound on") << true;
    QTest::newRow("sound off") << false;
}

void TestGameScreen::feedbackFollowsSettings() {
    QFETCH(bool, sound);
    Game g(kNarrow, Side::white, blitz(), false, 1540,
           [sound](AppSettings& s) { s.soundEnabled = sound; });
    // Each sound reports Null until it is first played: the click sounds with a move and the alert
    // with the end of the game, each only when sound is on.
    QCOMPARE(g.screen->feedback().status(Feedback::Sound::Click), QSoundEffect::Null);
    g.play("e2", "e4");
    QCOMPARE(g.screen->feedback().status(Feedback::Sound::Click) != QSoundEffect::Null, sound);
    QCOMPARE(g.screen->feedback().status(Feedback::Sound::Alert), QSoundEffect::Null);
    g.receiveType("resign");
    QVERIFY(g.resultSheet());
    QCOMPARE(g.screen->feedback().status(Feedback::Sound::Alert) != QSoundEffect::Null, sound);
}

// A position adopted whole rebuilds the rows from its first different move.
void TestGameScreen::moveListFollowsAReplacedPosition() {
    Game g;
    const QWidget* list = g.part("moveList");
    g.play("e2", "e4");
    g.receiveMove("e7e5");
    QCOMPARE(rowTexts(list, u"moveRow"_qs), QStringList{u"1.|e4|e5"_qs});
    ChessState replaced = ChessState::initial();
    play(replaced, "d2d4 d7d5 g1f3");
    // The sync has a different first move, so every row is rebuilt from the new game.
    g.receiveSync(replaced, 170000, 175000);
    QCOMPARE(rowTexts(list, u"moveRow"_qs), (QStringList{u"1.|d4|d5"_qs, u"2.|Nf3|"_qs}));
    // The next received move is checked against the replaced position, where c8f5 is legal for
    // black.
    g.receiveMove("c8f5");
    QCOMPARE(rowTexts(list, u"moveRow"_qs), (QStringList{u"1.|d4|d5"_qs, u"2.|Nf3|Bf5"_qs}));
}

// Thousands of received lines: the view keeps the latest bubbles, in order.
void TestGameScreen::chatShowsTheLatestLines() {
    Game g;
    // All 1000 lines are queued before any posted events run.
    for (int i = 1; i <= 1000; ++i) {
        Json message = messageOfType("chat");
        message["text"] = "строка " + std::to_string(i);
        g.transport.receive(message);
    }
    deliverPosted();
    QVERIFY(g.shown("chatPanel"));
    QStringList texts;
    for (const QWidget* bubble : g.part("chatPanel")->findChildren<QWidget*>(u"chatBubble"_qs)) {
        texts.append(textOf(bubble, "chatText"));
    }
    QCOMPARE(texts.size(), GameScreenState::ChatKept);
    // The first kept line is 801 and the last is 1000, so the view keeps ChatKept of the newest
    // lines, in order.
    QCOMPARE(texts.front(), u"строка 801"_qs);
    QCOMPARE(texts.back(), u"строка 1000"_qs);
}

void TestGameScreen::questionsCloseWithTheGame_data() {
    QTest::addColumn<QString>("question");
    QTest::newRow("promotion sheet") << "Превращение пешки";
    QTest::newRow("resign dialog") << "Сдаться?";
    QTest::newRow("leave dialog") << "Выйти из партии?";
}

// The opponent resigns while a sheet or dialog of the game is open: it closes, the result
// sheet is the only one open, and the way to the menu leaves nothing over the home screen.
void TestGameScreen::questionsCloseWithTheGame() {
    QFETCH(QString, question);
    Game g(kWide);
    // A position with a pawn on a7, so playing a7-a8 opens the promotion sheet.
    g.receiveSync(fenWithHistory("4k3/P7/8/8/8/8/8/4K3 w - - 0 1", {"Kd1"}), 180000, 180000);
    if (question == u"Превращение пешки"_qs) {
        g.play("a7", "a8");
    } else if (question == u"Сдаться?"_qs) {
        click(g.button("resignButton"));
    } else {
        click(g.button("appIconButton"));
    }
    ModalContent* open = g.f.modal();
    QVERIFY(open);
    QVERIFY2(visibleTexts(open).contains(question), qPrintable(visibleTexts(open).join(u'|')));
    g.receiveType("resign");
    DialogContent* result = g.resultSheet();
    QVERIFY(result);
    // The open question has closed, and the result sheet is the only modal.
    QCOMPARE(g.f.nav().modals().size(), qsizetype(1));
    // The opponent resigned, so this device sends nothing.
    QCOMPARE(g.sentTypes(), QStringList());
    g.chooseInModal(u"В главное меню"_qs);
    QVERIFY(g.f.nav().modals().isEmpty());
    QCOMPARE(g.f.nav().depth(), 1);
}

void TestGameScreen::windowCloseDuringTheGame_data() {
    QTest::addColumn<QString>("choice"); // empty: the game has ended before
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("leave") << "Выйти" << true << QStringList{u"move"_qs, u"resign"_qs};
    QTest::newRow("stay") << "Остаться" << false << QStringList{u"move"_qs};
    QTest::newRow("finished game closes at once") << "" << true << QStringList{u"move"_qs};
}

// Closing the window asks as leaving does; on "Выйти" the resignation is sent and the record
// stored before the window goes.
void TestGameScreen::windowCloseDuringTheGame() {
    QFETCH(QString, choice);
    QFETCH(bool, closes);
    QFETCH(QStringList, sent);
    // Closing the test's only window must not end the event loop, so quitting on the last closed
    // window is turned off here and restored at the end.
    const bool quits = QGuiApplication::quitOnLastWindowClosed();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    Game g(kWide);
    g.play("e2", "e4");
    // An empty choice means the opponent resigns first, so the window closes without asking.
    if (choice.isEmpty()) {
        g.receiveType("resign");
        QVERIFY(g.resultSheet());
    }
    const qsizetype storedBefore = g.f.controller().history().size();
    g.f.app->close();
    deliverPosted();
    if (!choice.isEmpty()) {
        QVERIFY(g.f.app->isVisible());
        ModalContent* dialog = g.f.modal();
        QVERIFY(dialog);
        QVERIFY(visibleTexts(dialog).contains(u"Выйти из партии?"_qs));
        g.chooseInModal(choice);
    }
    // A window that should close is given up to 10 seconds, since storing the record takes time;
    // one that should stay is watched for 200 ms.
    QCOMPARE(QTest::qWaitFor([&g] { return !g.f.app->isVisible(); }, closes ? 10000 : 200), closes);
    QCOMPARE(g.sentTypes(), sent);
    if (choice == u"Выйти"_qs) {
        // Leaving adds one record to history, the newest, with the leave reason.
        QCOMPARE(g.f.controller().history().size(), storedBefore + 1);
        QCOMPARE(g.f.controller().history().front().reason, u"Вы покинули партию"_qs);
    } else {
        QCOMPARE(g.f.controller().history().size(), storedBefore);
    }
    QGuiApplication::setQuitOnLastWindowClosed(quits);
}

// Typed moves go the way of dragged ones: the opponent's device gets each move message. The
// game has an en passant capture, castling and a capture that promotes.
void TestGameScreen::wholeGameTyped_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("typed");
    QTest::newRow("narrow: algebraic notation, castling with letters")
        << kNarrow << QStringList{"e4", "e5", "exf6", "fxg7", "Nf3", "Be2", "O-O", "gxh8=Q"};
    QTest::newRow("wide: coordinates, castling with zeros")
        << kWide << QStringList{"e2e4", "e4-e5", "e5f6", "f6g7", "g1f3", "f1e2", "0-0", "g7h8q"};
    QTest::newRow("wide: lower-case letters, castling with a small o")
        << kWide << QStringList{"e4", "e5", "exf6", "fxg7", "nf3", "f1e2", "o-o", "g7h8q"};
}

void TestGameScreen::wholeGameTyped() {
    QFETCH(QSize, size);
    QFETCH(QStringList, typed);
    Game g(size);
    // Black's answers a6, f5, b5, Bb7, Nc6, e6 and Qe7 make room for en passant on f6, the capture
    // on g7, short castling and the capture on h8. The eighth typed move gets no answer.
    const QStringList answers{"a7a6", "f7f5", "b7b5", "c8b7", "b8c6", "e7e6", "d8e7"};
    for (qsizetype i = 0; i < typed.size(); ++i) {
        g.typeMove(typed.at(i));
        // The field closes after each accepted move, and each move sends exactly one message.
        QVERIFY2(!g.shown("typedMove"), qPrintable(typed.at(i)));
        QCOMPARE(g.transport.sentTypes().size(), i + 1);
        if (i < answers.size()) {
            g.receiveMove(qPrintable(answers.at(i)));
        }
    }
    // Worked out on a board: white's pawn took f5 en passant, then g7, and became a queen on
    // h8; the king castled short.
    QCOMPARE(QString::fromStdString(toFen(g.state().game())),
             u"r3kbnQ/1bppq2p/p1n1p3/1p6/8/5N2/PPPPBPPP/RNBQ1RK1 b q - 0 8"_qs);
}

// The field stays open with the reason under the text; nothing is played or sent.
void TestGameScreen::typedMoveProblems_data() {
    QTest::addColumn<QString>("before"); // "", "two knights", "played", "finished"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("problem");
    QTest::newRow("impossible") << ""
                                << "e2e5"
                                << "Ход e2e5 невозможен в этой позиции";
    QTest::newRow("ambiguous")
        << "two knights"
        << "Nd2"
        << "Ход Nd2 неоднозначен: на d2 могут пойти кони с b1 и f3. Уточните: Nbd2 или Nfd2";
    QTest::newRow("unreadable") << ""
                                << "bad"
                                << "Не удалось прочитать ход «bad». Пишите так: e2e4, Nf3, "
                                   "exd5, O-O или e8=Q";
    QTest::newRow("nothing typed after the first key was taken back")
        << ""
        << "e\b"
        << "Введите ход, например e2e4 или Nf3";
    QTest::newRow("the opponent's turn") << "played"
                                         << "e5"
                                         << "Сейчас ход соперника";
    QTest::newRow("game over") << "finished"
                               << "e4"
                               << "Партия завершена";
}

void TestGameScreen::typedMoveProblems() {
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(QString, problem);
    Game g;
    if (before == u"two knights") {
        g.receiveSync(
            fenWithHistory("rnbqkbnr/pppppppp/8/8/8/5N2/PPP1PPPP/RNBQKB1R w KQkq - 0 1", {"d4"}),
            170000, 170000);
    } else if (before == u"played") {
        g.typeMove(u"e4"_qs);
    } else if (before == u"finished") {
        g.receiveType("resign");
        QVERIFY(g.resultSheet());
        g.chooseInModal(u"Посмотреть партию"_qs);
    }
    const QStringList sent = g.sentTypes();
    const QStringList moves = rowTexts(g.part("moveList"), u"moveRow"_qs);
    // A '\b' in the text is pressed as Backspace; every other character is typed.
    for (const QChar c : text) {
        if (c == u'\b') {
            pressKey(g.f, Qt::Key_Backspace);
        } else {
            g.typeKeys(c);
        }
    }
    pressKey(g.f, Qt::Key_Return);
    // The field stays open with the problem as its error text, and nothing is sent, added to the
    // move list or kept as a premove.
    QVERIFY(g.shown("typedMove"));
    QCOMPARE(g.typedMoveField()->errorText(), problem);
    QCOMPARE(g.sentTypes(), sent);
    QCOMPARE(rowTexts(g.part("moveList"), u"moveRow"_qs), moves);
    QVERIFY(!g.state().premove());
    // Editing the text takes the reason away.
    g.typeKeys(u"x"_qs);
    QCOMPARE(g.typedMoveField()->errorText(), QString());
}

// Escape closes the open field and gives the board the keyboard again; it does not ask to
// leave the game, which Escape does without the field.
void TestGameScreen::escapeClosesTheTypedMoveField() {
    Game g(kWide);
    QVERIFY(!g.shown("typedMove"));
    // The first key, aimed at the screen, opens the field and becomes its first letter, so "Nf"
    // ends up in the field.
    g.typeKeys(u"Nf"_qs);
    QVERIFY(g.shown("typedMove"));
    QCOMPARE(g.typedMoveField()->text(), u"Nf"_qs);
    QVERIFY(g.typedMoveField()->lineEdit()->hasFocus());
    QCOMPARE(g.typedMoveField()->lineEdit()->placeholderText(),
             u"Ход: e2e4, Nf3, O-O, e8=Q · Esc — закрыть"_qs);
    pressKey(g.f, Qt::Key_Escape);
    QVERIFY(!g.shown("typedMove"));
    QCOMPARE(g.f.modal(), nullptr);
    // The keyboard focus goes back to the board.
    QCOMPARE(QApplication::focusWidget(), g.board());
    // Opened again, it starts empty of the old text.
    g.typeKeys(u"d"_qs);
    QCOMPARE(g.typedMoveField()->text(), u"d"_qs);
    // The first Escape closes the field; the second, with no field open, opens the leave dialog.
    pressKey(g.f, Qt::Key_Escape);
    QVERIFY(g.sentTypes().isEmpty());
    pressKey(g.f, Qt::Key_Escape);
    auto* dialog = g.f.modal<DialogContent>();
    QVERIFY(dialog);
    QVERIFY(visibleTexts(dialog).contains(u"Выйти из партии?"_qs));
}

// The own clock of a 12-second game, white to move after 1. e4 e5, goes below 10 seconds.
void TestGameScreen::lowTimeWarning_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("initialSeconds");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<bool>("ownClockRuns");
    QTest::addColumn<bool>("warned");
    QTest::newRow("own clock, light") << false << 12 << true << true << true;
    QTest::newRow("own clock, dark") << true << 12 << true << true << true;
    QTest::newRow("own clock, sound off: framed, silent") << false << 12 << false << true << true;
    QTest::newRow("the opponent's clock") << false << 12 << true << false << false;
    QTest::newRow("untimed") << false << 0 << true << true << false;
}

void TestGameScreen::lowTimeWarning() {
    QFETCH(bool, dark);
    QFETCH(int, initialSeconds);
    QFETCH(bool, sound);
    QFETCH(bool, ownClockRuns);
    QFETCH(bool, warned);
    // No increment, so the only changes to the clock come from running time.
    Game g(kNarrow, Side::white, blitz(initialSeconds, 0), false, 1540,
           [sound, dark](AppSettings& s) {
               s.soundEnabled = sound;
               s.themeMode = dark ? ThemeMode::dark : ThemeMode::light;
           });
    g.typeMove(u"e4"_qs);
    if (ownClockRuns) {
        g.receiveMove("e7e5");
    }
    QWidget* clock = g.part("playerBar")->findChild<QWidget*>(u"clock"_qs);
    const QWidget* opponentClock = g.part("opponentBar")->findChild<QWidget*>(u"clock"_qs);
    // After e4 and e5, white's clock runs from 12,000 ms. After 1,900 ms it shows 10,100, not low;
    // 200 ms more brings it to 9,900. In the row without e5, black's clock runs instead, and only
    // the own clock is ever marked.
    g.passTime(1900);
    QCOMPARE(clock->property("lowTime").toBool(), false);
    QCOMPARE(g.screen->feedback().status(Feedback::Sound::Alert), QSoundEffect::Null);
    g.passTime(200);
    QCOMPARE(clock->property("lowTime").toBool(), warned);
    QCOMPARE(opponentClock->property("lowTime").toBool(), false);
    QCOMPARE(g.screen->feedback().status(Feedback::Sound::Alert) != QSoundEffect::Null,
             warned && sound);
    // The frame is drawn in the theme's error colour at the clock's left edge.
    const QImage shown = clock->grab().toImage();
    // The pixel one column in from the left at half height shows whether the error frame is drawn.
    const QColor edge = shown.pixelColor(1, shown.height() / 2);
    const QColor error = UiTheme::paletteFor(clock).error;
    QCOMPARE(UiTheme::paletteFor(clock).dark, dark);
    QCOMPARE(edge == error, warned);
    QVERIFY(!g.state().finished());
}

namespace {

// The control a focus widget belongs to: a field's line edit stands for its field.
QWidget* controlOf(QWidget* focus) {
    for (QWidget* w = focus; w; w = w->parentWidget()) {
        if (qobject_cast<TextField*>(w)) {
            return w;
        }
    }
    return focus;
}

// An unnamed button is named by its text, such as "Отклонить"; anything else by its object name.
QString nameOf(const QWidget* control) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(control);
        button && control->objectName().isEmpty()) {
        return button->text();
    }
    return control->objectName();
}

// Presses Tab until the focus comes back to a control it has already been on, and names every
// control on the way. Each one must look different while it has the focus: its picture is taken
// with the focus and again once the focus has moved on.
QStringList tabCycle(const AppFixture& f) {
    QStringList names;
    QList<QWidget*> seen;
    pressKey(f, Qt::Key_Tab);
    // Stops at the first control seen twice, when no widget has the focus, or after 40 presses.
    for (int step = 0; step < 40 && QApplication::focusWidget(); ++step) {
        QWidget* control = controlOf(QApplication::focusWidget());
        if (seen.contains(control)) {
            break;
        }
        seen.append(control);
        const QImage focused = control->grab().toImage();
        pressKey(f, Qt::Key_Tab);
        // The control's picture with the focus is compared with its picture after Tab has moved
        // on; identical pictures mean the focus is not shown.
        const bool shown = control->grab().toImage() != focused;
        names.append(nameOf(control) + (shown ? QString() : u" (focus not shown)"_qs));
    }
    return names;
}

// Gives the focus to the control named `name` by pressing Tab.
bool tabTo(const AppFixture& f, const QString& name) {
    // Returns false when the control is not reached within 40 presses, for example when it is
    // hidden.
    for (int step = 0; step < 40; ++step) {
        if (nameOf(controlOf(QApplication::focusWidget())) == name) {
            return true;
        }
        pressKey(f, Qt::Key_Tab);
    }
    return false;
}

} // namespace

// Every action of the game is reached with Tab, shows that it has the focus, and works with
// Return or Space: draw offer and answer, resignation, the tabs, the chat, the typed move,
// the result sheet's ways out.
void TestGameScreen::everyActionByKeyboard_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("narrow") << kNarrow;
    QTest::newRow("wide") << kWide;
}

void TestGameScreen::everyActionByKeyboard() {
    QFETCH(QSize, size);
    Game g(size);
    // The draw offer and the first typed key open the offer box and the typed-move field, so their
    // controls join the Tab cycle.
    g.receiveType("draw_offer");
    g.typeKeys(u"e"_qs);
    const QStringList moves{u"appIconButton"_qs,  u"drawButton"_qs, u"resignButton"_qs,
                            u"gameBoard"_qs,      u"Отклонить"_qs,  u"Принять"_qs,
                            u"typedMoveField"_qs, u"panelTabs"_qs};
    QStringList cycle = tabCycle(g.f);
    // Both lists are sorted, so the Tab order is not compared, only which eight controls are
    // reached.
    cycle.sort();
    QStringList expected = moves;
    expected.sort();
    QCOMPARE(cycle, expected);

    // The typed move and the tabs by keys.
    // Reached by Tab, the field's text is selected: typing replaces it.
    QVERIFY(tabTo(g.f, u"typedMoveField"_qs));
    g.typeMove(u"e4"_qs);
    QCOMPARE(g.sentTypes(), QStringList{u"move"_qs});
    QVERIFY(tabTo(g.f, u"panelTabs"_qs));
    // Right moves the tabs to the chat, whose field and send button then join the cycle.
    pressKey(g.f, Qt::Key_Right);
    QVERIFY(g.shown("chatPanel"));
    cycle = tabCycle(g.f);
    QVERIFY2(cycle.contains(u"chatField"_qs) && cycle.contains(u"chatSend"_qs),
             qPrintable(cycle.join(u", "_qs)));
    QVERIFY2(cycle.filter(u"(focus not shown)"_qs).isEmpty(), qPrintable(cycle.join(u", "_qs)));
    QVERIFY(tabTo(g.f, u"chatField"_qs));
    g.typeKeys(u"gg"_qs);
    QVERIFY(tabTo(g.f, u"chatSend"_qs));
    pressKey(g.f, Qt::Key_Space);
    // Space on the send button sends the typed "gg" as the first chat line.
    QCOMPARE(g.state().chat().size(), 1);

    // The app icon asks to leave; the dialog's Escape keeps the game.
    QVERIFY(tabTo(g.f, u"appIconButton"_qs));
    pressKey(g.f, Qt::Key_Return);
    auto* leave = g.f.modal<DialogContent>();
    QVERIFY(leave);
    QVERIFY(visibleTexts(leave).contains(u"Выйти из партии?"_qs));
    pressKey(g.f, Qt::Key_Escape);
    QCOMPARE(g.f.modal(), nullptr);

    // The answer to the draw offer, the own offer, then resignation and the result sheet.
    QVERIFY(tabTo(g.f, u"Отклонить"_qs));
    pressKey(g.f, Qt::Key_Return);
    QVERIFY(tabTo(g.f, u"drawButton"_qs));
    pressKey(g.f, Qt::Key_Return);
    QCOMPARE(g.sentTypes(),
             (QStringList{u"move"_qs, u"chat"_qs, u"draw_decline"_qs, u"draw_offer"_qs}));
    QVERIFY(tabTo(g.f, u"resignButton"_qs));
    pressKey(g.f, Qt::Key_Space);
    QVERIFY(g.f.modal<DialogContent>());
    QVERIFY(tabTo(g.f, u"Сдаться"_qs));
    pressKey(g.f, Qt::Key_Return);
    DialogContent* sheet = g.resultSheet();
    QVERIFY(sheet);
    const QStringList ways = tabCycle(g.f);
    QVERIFY2(ways.contains(u"Посмотреть партию"_qs) && ways.contains(u"В главное меню"_qs),
             qPrintable(ways.join(u", "_qs)));
    QVERIFY(tabTo(g.f, u"В главное меню"_qs));
    pressKey(g.f, Qt::Key_Return);
    // The main menu deletes the screen, which the QPointer shows by turning null.
    QVERIFY(QTest::qWaitFor([&g] { return g.screen.isNull(); }, 5000));
}

// A typed move that leaves the promotion open asks as a drop does; the sheet's tiles are
// reached with Tab, show their focus and are chosen with Return.
void TestGameScreen::promotionByKeyboard() {
    // autoQueen is off, so reaching the last rank asks which piece to take.
    Game g(kNarrow, Side::white, blitz(), false, 1540, [](AppSettings& s) { s.autoQueen = false; });
    g.receiveSync(fenWithHistory("8/P6k/8/8/8/8/8/4K3 w - - 0 1", {"e4"}), 100000, 90000);
    g.typeMove(u"a8"_qs);
    auto* sheet = g.f.modal<DialogContent>();
    QVERIFY(sheet);
    QCOMPARE(sheet->objectName(), u"promotionSheet"_qs);
    const QStringList cycle = tabCycle(g.f);
    QCOMPARE(cycle.count(u"promotionTile"_qs), 4);
    // Tabs until the focused tile's "piece" property is the rook, with at most 8 presses.
    for (int step = 0; step < 8 && QApplication::focusWidget()->property("piece") !=
                                       static_cast<int>(PieceType::rook);
         ++step) {
        pressKey(g.f, Qt::Key_Tab);
    }
    pressKey(g.f, Qt::Key_Return);
    QCOMPARE(g.f.modal(), nullptr);
    // Return on the rook tile plays the promotion, recorded as "a8=R".
    QCOMPARE(g.state().game().moveHistory().back(), std::string("a8=R"));
}

QTEST_MAIN(TestGameScreen)
#include "test_game_screen.moc"
