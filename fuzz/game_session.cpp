// The game session as one device runs it: the opponent's messages, the channel's events, the
// local player's moves and the passing of time, through the fake transport. The input:
//   byte 0      bit 0: the local player has black; bit 1: the game is timed; bit 2: it is rated;
//               bits 3-7: its time control, an entry of kModes (an untimed game keeps only the
//               increment, which it never adds)
//   then one step per line, at most MaxSteps:
//   r<n>        first line only: the opponent's rating, kept within MinRating..MaxRating as the
//               lobbies keep a peer's (1500 without it)
//   +<ms>       both clocks and the timers move on by 0..60,000 ms
//   d<k> s<k> p<k>
//               the local player's k-th legal move (k taken modulo their number), dropped, typed
//               as its SAN, or tapped (origin, then target); a promotion sheet answers the move's
//               piece. While the opponent is to move it is the k-th move the local side would
//               have on that board: a premove (a typed one is refused)
//   !<c><text>  a channel event: c connected, d disconnected, e error (the text its message,
//               none when empty), m a message without payload, f peer found, l peer lost, s status
//   other lines a message from the opponent as JSON text (text that is not JSON is skipped)
// After every step nothing has thrown out of the session (an escaping exception ends the
// process), and a finished game stays finished with the same reason and winner. A game in play
// holds a position a game can reach when the position before the step was below the bounds
// whyUnreachable keeps to: a step plays at most one move, and a game may pass those bounds by
// one move (a received "sync" at the last full-move number, a legal move received after the end
// is still applied). While the local player is to move, in play and connected, a move step
// plays exactly that move; while the opponent is, a dropped or tapped one is the premove.
// Before the input ends, a finished game's record is stored.
#include "app/core/chess/notation.h"
#include "app/core/chess/reachable_position.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/rating.h"
#include "app/features/game/game_screen_state.h"
#include "app_world.h"
#include "features/game/fake_transport.h"
#include "input_lines.h"
#include "keep_state.h"
#include "move_room.h"
#include "platform/base/clock.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

using namespace tarvelin;

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "invariant broken: %s\n", why);
    std::abort();
}

// Questions answer "cancel" at once, the promotion sheet the piece set before the move; the
// result sheet closes at once and says that it was asked for.
class QuietHost final : public GameScreenHost {
public:
    QCoro::Task<std::optional<PieceType>> choosePromotion(Side) override { co_return promotion; }
    QCoro::Task<bool> confirm(QString, QString, QString, QString) override { co_return false; }
    void showCompactMessage(QString) override {}
    void closeQuestions() override {}
    QCoro::Task<> showResult() override {
        resultShown = true;
        if (waiting)
            waiting->quit();
        co_return;
    }
    void playMoveFeedback() override {}
    void playEndFeedback() override {}

    std::optional<PieceType> promotion;
    bool resultShown = false;
    QEventLoop* waiting = nullptr;
};

// One App for the whole run: each input plays a new game against it. Finished games add to its
// history, as they would on a device; the history is cleared when it passes kKeptGames, so an
// input costs the same at the millionth run as at the first.
constexpr qsizetype kKeptGames = 64;

struct World : fuzz::AppWorld {
    World()
        : AppWorld("fuzz_game_session") {}
    ManualUiTimers timers;
};

// Time controls: the presets, the custom dialog's extremes, and what only a peer's invitation
// can name (a mode is read from it as any integers). Entry 0 is the quick start's 3+2.
struct TimeControl {
    int seconds;
    int increment;
};
constexpr TimeControl kModes[] = {
    {180, 2},
    {60, 0},
    {60, 1},
    {180, 0},
    {300, 0},
    {300, 3},
    {600, 0},
    {600, 5},
    {900, 10},
    {1800, 0},
    {60, 60},
    {10800, 0},
    {10800, 60},
    {1, 0},
    {1, 1},
    {2, 3600},
    {0, 5},
    {-60, 2},
    {30, -1},
    {5, -60},
    {2147483647, 0},
    {2147483647, 2147483647},
    {1, -2147483647 - 1},
};

GameMode modeOf(std::uint8_t flags) {
    const TimeControl control = kModes[(flags >> 3) % std::size(kModes)];
    const bool timed = flags & 2;
    return GameMode{QStringLiteral("fuzz"), QStringLiteral("Фазз"), timed ? control.seconds : 0,
                    control.increment, QStringLiteral("Из входа")};
}

void pump() {
    for (int round = 0; round < 8; ++round)
        QCoreApplication::sendPostedEvents();
}

NearbyEvent channelEvent(std::string_view line) {
    const std::string_view text = line.size() > 2 ? line.substr(2) : std::string_view();
    switch (line.size() > 1 ? line[1] : '\0') {
    case 'c':
        return test::eventOf(NearbyEventType::connected);
    case 'd':
        return test::eventOf(NearbyEventType::disconnected);
    case 'e':
        return test::eventOf(
            NearbyEventType::error,
            text.empty() ? std::nullopt
                         : std::optional(QString::fromUtf8(text.data(), qsizetype(text.size()))));
    case 'f':
        return test::eventOf(NearbyEventType::peerFound);
    case 'l':
        return test::eventOf(NearbyEventType::peerLost);
    case 's':
        return test::eventOf(NearbyEventType::status);
    default:
        return test::eventOf(NearbyEventType::message);
    }
}

// The board with `side` to move, the castling rights kept: the moves a premove may name.
ChessState withSideToMove(const ChessState& game, Side side) {
    ChessStateOptions options;
    options.turn = side;
    options.whiteCastleKing = game.whiteCastleKing();
    options.whiteCastleQueen = game.whiteCastleQueen();
    options.blackCastleKing = game.blackCastleKing();
    options.blackCastleQueen = game.blackCastleQueen();
    return ChessState(game.board(), options);
}

// The local player's k-th move, played the way the line names: dropped, typed or tapped.
void localMove(GameScreenState& state, QuietHost& host, const AppSettings& settings,
               std::string_view line) {
    const bool ownTurn = state.myTurn();
    const ChessState board =
        ownTurn ? state.game().copy() : withSideToMove(state.game(), state.playerSide());
    const std::vector<ChessMove> moves = board.legalMoves();
    if (moves.empty())
        return;
    const ChessMove move =
        moves[static_cast<std::size_t>(fuzz::numberAfterFirst(line).value_or(0)) % moves.size()];
    const bool playable = !state.finished() && !state.connectionLost();
    host.promotion = move.promotion;
    if (line.front() == 's') {
        const QString typed = QString::fromStdString(sanOf(board, move));
        const std::optional<QString> refused = state.enterTypedMove(typed);
        if (playable && ownTurn && refused)
            fail("the SAN of a legal move typed in turn was refused");
    } else if (line.front() == 'd') {
        test::await(state.dropPiece(move.from, move.to));
    } else {
        test::await(state.tapSquare(move.from));
        test::await(state.tapSquare(move.to));
    }
    if (!playable)
        return;
    if (ownTurn) {
        // The sheet is not asked when promotions are automatic: the queen is played.
        ChessMove expected = move;
        if (move.promotion && settings.autoQueen && line.front() != 's')
            expected.promotion = PieceType::queen;
        ChessState after = board;
        after.makeMove(expected);
        if (state.game().toJson() != after.toJson())
            fail("a legal move in turn did not play exactly that move");
    } else if (line.front() != 's' &&
               state.premove() != GameScreenState::Premove{move.from, move.to}) {
        fail("a move out of turn did not become the premove");
    }
}

// What the checks remember from one step to the next.
struct Watch {
    bool roomBefore = true;
    bool ended = false;
    std::optional<QString> reason;
    std::optional<Side> winner;

    void check(const GameScreenState& state) {
        if (ended && (!state.finished() || state.reason() != reason || state.winner() != winner))
            fail("a finished game changed its end");
        if (!ended && state.finished()) {
            ended = true;
            reason = state.reason();
            winner = state.winner();
        }
        if (!ended && roomBefore) {
            if (const auto why = whyUnreachable(state.game())) {
                std::fprintf(stderr, "unreachable position: %s\n", why->c_str());
                std::abort();
            }
        }
        roomBefore = fuzz::roomForOneMoreMove(state.game());
    }
};

// A finished game asks for the result sheet once its record is stored (or failed to be): the
// event loop runs until then, so its writes end within its own input.
void awaitStored(QuietHost& host) {
    if (host.resultShown)
        return;
    QEventLoop loop;
    host.waiting = &loop;
    // A timer object rather than QTimer::singleShot, whose hidden timer would outlive the wait
    // by its whole interval, one for each finished game.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(std::chrono::seconds(30));
    loop.exec();
    host.waiting = nullptr;
    if (!host.resultShown)
        fail("a finished game's record was not stored within 30 s");
}

constexpr std::size_t MaxSteps = 64;
constexpr std::int64_t MaxTimeStepMs = 60'000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    AppController& app = world.engine->controller();
    if (app.history().size() > kKeptGames)
        test::await(app.clearHistory());
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::uint8_t flags = size > 0 ? data[0] : 0;
    if (!input.empty())
        input.remove_prefix(1);
    fuzz::InputLines lines(input);
    int opponentRating = 1500;
    if (input.starts_with('r'))
        opponentRating = int(std::clamp<long long>(
            fuzz::numberAfterFirst(lines.next()).value_or(1500), MinRating, MaxRating));
    test::FakeTransport transport;
    QuietHost host;
    {
        GameScreenState state(GameInputs{modeOf(flags), QStringLiteral("Ладомир"),
                                         flags & 1 ? Side::black : Side::white, transport,
                                         opponentRating, bool(flags & 4)},
                              app, world.clock, world.timers, host);
        state.start();
        transport.deliver(test::eventOf(NearbyEventType::connected));
        pump();
        Watch watch;
        for (std::size_t n = 0; n < MaxSteps && !lines.atEnd(); ++n) {
            const std::string_view line = lines.next();
            const char kind = line.empty() ? '\0' : line.front();
            if (kind == '+') {
                const std::int64_t by = fuzz::millisOf(line, MaxTimeStepMs);
                world.clock.advanceMillis(by);
                world.timers.advance(std::chrono::milliseconds(by));
            } else if (kind == 'd' || kind == 's' || kind == 'p') {
                localMove(state, host, app.settings(), line);
            } else if (kind == '!') {
                transport.deliver(channelEvent(line));
            } else {
                Json payload;
                try {
                    payload = json::parse(line);
                } catch (const FormatError&) {
                    continue;
                }
                transport.receive(payload);
            }
            pump();
            watch.check(state);
        }
        if (state.finished())
            awaitStored(host);
    }
    pump();
    return 0;
}
