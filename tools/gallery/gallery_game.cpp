// Gallery scenes of the game screen: before the first move, a selection with its legal marks, a
// stored premove, the chat, an incoming draw offer, a lost link, the promotion sheet, the resign
// dialog, the result sheets of a win and of a rated loss, the typed-move field (its hint and an
// ambiguous move's reason) and the player's own clock warned of low time.

#include "app/app_engine.h"
#include "app/core/chess/chess_engine.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/app_controller_scope.h"
#include "app/core/theme/theme_widgets.h"
#include "app/features/game/game_screen.h"
#include "app/features/game/typed_move_field.h"
#include "features/game/fake_transport.h"
#include "gallery.h"
#include "platform/base/clock.h"
#include "platform/ui/modal.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_field.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <deque>
#include <utility>
#include <vector>

namespace tarvelin::gallery {

namespace {

// What the pictured screens run on. The screens are deleted when the shot ends, after the
// scene returns; what they hold on to stays for the rest of the program.
struct Rig {
    // One set of manual UI timers is shared by every navigator, so only think() moves them and
    // nothing animates or times out on its own.
    ManualUiTimers timers;
    // A deque, because emplace_back on it leaves earlier elements where they are: each Table keeps
    // a reference to its transport while later Tables add theirs.
    std::deque<test::FakeTransport> transports;
};

// Built on first use and kept until the program exits, so the timers and transports outlive every
// screen that was given them.
Rig& rig() {
    static Rig instance;
    return instance;
}

// Maps a square name to the board index with a8 as 0 and h1 as 63: "e2" gives (8 - 2) * 8 + 4 =
// 52. It expects a lowercase file and a digit rank and checks neither.
int square(const char* name) {
    return (8 - (name[1] - '0')) * 8 + (name[0] - 'a');
}

// The first legal move of `state` with these squares, or a default move when none matches; where
// several legal moves share the squares, legalMoves() order decides.
ChessMove moveFrom(const ChessState& state, const char* from, const char* to) {
    for (const ChessMove& move : state.legalMoves()) {
        if (move.from == square(from) && move.to == square(to)) {
            return move;
        }
    }
    return {};
}

// Six passes, so that events posted while earlier ones are handled get their turn as well;
// anything queued later stays waiting.
void runEvents() {
    for (int round = 0; round < 6; ++round) {
        QCoreApplication::processEvents();
    }
}

// Runs the event loop until the navigator shows a modal (the store answers from its worker
// thread), for at most five seconds.
void waitForModal(Navigator* nav) {
    QElapsedTimer elapsed;
    elapsed.start();
    // Each pass waits at most 20 ms for events; after five seconds without a modal it returns
    // anyway and the shot is saved as it stands.
    while (nav->modals().isEmpty() && elapsed.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// A game screen pushed on a navigator under the shot's controller, with a profile.
class Table {
public:
    // The transport is taken from the rig so that it lives on after the screen. A profile is
    // created and awaited only when the controller has none, so later Tables on the same engine
    // reuse it. The controller scope is installed and a plain root pushed before the game screen
    // goes on top.
    Table(Shot& shot, Side side = Side::white, bool rated = false, int opponentRating = 1542)
        : clock(shot.clock())
        , nav(new Navigator)
        , transport(rig().transports.emplace_back()) {
        AppController& controller = shot.engine().controller();
        if (!controller.profile()) {
            test::await(controller.createOrRenameProfile(QStringLiteral("Морвика")));
        }
        nav->setAnimated(false);
        nav->setTimers(&rig().timers);
        AppControllerScope::install(nav, &controller);
        nav->setRoot(new Screen);
        // The mode: 180 seconds with 2 added per move; then the opponent, the player's side, the
        // transport, the opponent's rating and whether the game is rated.
        screen = new GameScreen({{QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
                                  QStringLiteral("Самый удобный")},
                                 QStringLiteral("Дмитрий Соколов"),
                                 side,
                                 transport,
                                 opponentRating,
                                 rated});
        nav->push(screen);
        runEvents();
    }

    GameScreenState& state() const { return *screen->state(); }

    void play(const char* from, const char* to) {
        // Goes through the same drop as a dragged piece, so off-turn drops are handled like a
        // player's own.
        state().dropPiece(square(from), square(to));
        runEvents();
    }
    void receive(const Json& message) {
        transport.receive(message);
        runEvents();
    }
    void receiveMove(const char* from, const char* to) {
        Json message = Json::object();
        message["type"] = "move";
        // The move is looked up in the current position, so it must be legal there; the clock
        // values are copied unchanged from the screen's state.
        message["move"] = moveFrom(state().game(), from, to).toJson();
        message["whiteMs"] = state().whiteMs();
        message["blackMs"] = state().blackMs();
        receive(message);
    }
    void receiveType(const char* type) {
        Json message = Json::object();
        message["type"] = type;
        receive(message);
    }
    // The clock and the timers advance together, so the screen's displayed times and its timer
    // callbacks agree: think(4200) spends 4.2 seconds of the side to move.
    void think(int ms) {
        clock.advanceMillis(ms);
        rig().timers.advance(std::chrono::milliseconds(ms));
    }
    // 1. e4 e5 2. Nf3 Nc6 with some time used on both sides.
    void openGame() {
        play("e2", "e4");
        think(4200);
        receiveMove("e7", "e5");
        think(2600);
        play("g1", "f3");
        think(7300);
        receiveMove("b8", "c6");
    }

    ManualClock& clock;
    Navigator* nav;
    test::FakeTransport& transport;
    GameScreen* screen;
};

void renderGame(Shot& shot) {
    {
        Table t(shot);
        shot.save(t.nav, QStringLiteral("start"));
    }
    {
        Table t(shot);
        t.openGame();
        // Tapping the f1 bishop selects it and shows its legal targets.
        t.state().tapSquare(square("f1"));
        runEvents();
        shot.save(t.nav, QStringLiteral("selection"));
    }
    {
        Table t(shot);
        t.openGame();
        t.play("f1", "c4");
        t.think(1800);
        // Black is to move after Bc4, so castling here is stored as a premove.
        t.play("e1", "g1");
        shot.save(t.nav, QStringLiteral("premove"));
    }
    {
        // As black, the opponent's d4 arrives before the player's reply.
        Table t(shot, Side::black);
        t.receiveMove("d2", "d4");
        t.play("g8", "f6");
        const auto receiveChat = [&t](const char* text) {
            Json message = Json::object();
            message["type"] = "chat";
            message["text"] = text;
            t.receive(message);
        };
        receiveChat("Привет! Удачи в партии");
        t.state().setChatInput(QStringLiteral("Спасибо, и тебе! Играем до конца, без спешки."));
        t.state().sendChat();
        runEvents();
        receiveChat("Договорились");
        shot.save(t.nav, QStringLiteral("chat"));
        // A narrow window shows the panel below the board: scrolled down to the input.
        if (!shot.wide()) {
            // Assumes the narrow layout puts the screen in a ScrollPage; findChild returns null
            // otherwise.
            auto* page = t.screen->findChild<ScrollPage*>();
            page->verticalScrollBar()->setValue(page->verticalScrollBar()->maximum());
            shot.save(t.nav, QStringLiteral("chat-scrolled"));
        }
    }
    {
        Table t(shot);
        t.openGame();
        t.receiveType("draw_offer");
        shot.save(t.nav, QStringLiteral("draw-offer"));
    }
    {
        Table t(shot);
        t.openGame();
        t.transport.deliver(test::eventOf(NearbyEventType::disconnected));
        runEvents();
        shot.save(t.nav, QStringLiteral("connection-lost"));
    }
}

void renderGameSheets(Shot& shot) {
    {
        // A synced position with white to move: after a6xb7 and h3xg2, white's pawn on b7 can take
        // the a8 rook and promote, which opens the promotion sheet.
        Table t(shot);
        Json sync = Json::object();
        sync["type"] = "sync";
        ChessState game = ChessState::initial();
        for (const auto& [from, to] :
             std::vector<std::pair<const char*, const char*>>{{"a2", "a4"},
                                                              {"h7", "h5"},
                                                              {"a4", "a5"},
                                                              {"h5", "h4"},
                                                              {"a5", "a6"},
                                                              {"h4", "h3"},
                                                              {"a6", "b7"},
                                                              {"h3", "g2"}}) {
            game.makeMove(moveFrom(game, from, to));
        }
        sync["game"] = game.toJson();
        sync["whiteMs"] = 151300;
        sync["blackMs"] = 8400;
        t.receive(sync);
        t.play("b7", "a8");
        shot.save(t.nav, QStringLiteral("promotion"));
    }
    {
        Table t(shot);
        t.openGame();
        // The button is found by its object name; the scene relies on that name staying
        // "resignButton".
        t.screen->findChild<QAbstractButton*>(QStringLiteral("resignButton"))->click();
        runEvents();
        shot.save(t.nav, QStringLiteral("resign-dialog"));
    }
    {
        Table t(shot);
        t.openGame();
        t.receiveType("resign");
        // The result sheet comes through the store's worker thread, so a fixed number of event
        // passes may not be enough.
        waitForModal(t.nav);
        shot.save(t.nav, QStringLiteral("result-win"));
    }
    {
        Table t(shot, Side::black, true, 1688);
        t.receiveMove("e2", "e4");
        t.play("e7", "e5");
        t.screen->findChild<QAbstractButton*>(QStringLiteral("resignButton"))->click();
        runEvents();
        // Answers yes to the newest modal, the resign confirmation, which makes black lose a rated
        // game against 1688.
        t.nav->modals().last()->content()->answer(true);
        runEvents();
        waitForModal(t.nav);
        shot.save(t.nav, QStringLiteral("result-loss-rated"));
    }
}

void renderGameKeyboard(Shot& shot) {
    {
        Table t(shot);
        t.openGame();
        // Opened with empty text, the field shows its hint.
        t.screen->findChild<TypedMoveField*>()->open(QString());
        runEvents();
        shot.save(t.nav, QStringLiteral("typed-move-hint"));
    }
    {
        // 1. d4 d5 2. Nf3 Nf6: both knights reach d2.
        Table t(shot);
        t.play("d2", "d4");
        t.receiveMove("d7", "d5");
        t.play("g1", "f3");
        t.receiveMove("g8", "f6");
        auto* field = t.screen->findChild<TypedMoveField*>();
        // After d4 the b1 knight and the f3 knight can both reach d2, so Enter yields the
        // ambiguity reason.
        field->open(QStringLiteral("Nd2"));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(field->field()->lineEdit(), &enter);
        runEvents();
        shot.save(t.nav, QStringLiteral("typed-move-ambiguous"));
    }
    {
        Table t(shot);
        t.openGame();
        Json sync = Json::object();
        sync["type"] = "sync";
        sync["game"] = t.state().game().toJson();
        // White is to move after openGame, so think(300) leaves 9750 ms on the player's own clock.
        sync["whiteMs"] = 10050;
        sync["blackMs"] = 41800;
        t.receive(sync);
        t.think(300);
        shot.save(t.nav, QStringLiteral("low-time"));
    }
}

// Each registration runs during static initialisation and adds its scene to scenes(); the name
// starts every picture's file name.
const Register gameRegistration(QStringLiteral("game"), renderGame);
const Register gameKeyboardRegistration(QStringLiteral("game-keyboard"), renderGameKeyboard);
const Register gameSheetsRegistration(QStringLiteral("game-sheets"), renderGameSheets);

} // namespace

} // namespace tarvelin::gallery
