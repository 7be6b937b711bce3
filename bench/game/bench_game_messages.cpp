// The cost of one received message to a running game screen (session, widgets and layout),
// after `before` messages of the same kind were received: chat lines, or hostile positions.
// The cost must not grow with `before`. Each benchmark builds an App over a temporary folder
// with a profile and pushes the game screen over a test transport. Runs offscreen.

#include "app/app.h"
#include "app/app_engine.h"
#include "app/core/chess/chess_engine.h"
#include "app/core/services/app_controller.h"
#include "app/features/game/game_screen.h"
#include "bench/support/qt_benchmark_main.h"
#include "features/game/fake_transport.h"
#include "platform/base/clock.h"
#include "platform/ui/navigator.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace {

using namespace tarvelin;

// A shown App with a running game against the test transport.
class RunningGame {
public:
    RunningGame() {
        engine = std::make_unique<AppEngine>(dir.path(), clock);
        test::await(engine->start());
        test::await(engine->controller().createOrRenameProfile(QStringLiteral("Морвика")));
        app = std::make_unique<TarvelinApp>(engine->controller(), &engine->nearbyTransport());
        app->navigator()->setAnimated(false);
        app->navigator()->setTimers(&timers);
        app->resize(1280, 860);
        app->show();
        const GameMode mode{QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
                            QStringLiteral("Самый удобный")};
        screen =
            new GameScreen({mode, QStringLiteral("Ладомир"), Side::white, transport, 1500, false});
        app->navigator()->push(screen);
        settle();
    }

    ~RunningGame() {
        app.reset();
        settle();
    }

    void receive(const Json& message) {
        transport.receive(message);
        settle();
    }

    static void settle() {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    test::FakeTransport transport;
    QTemporaryDir dir;
    ManualClock clock;
    ManualUiTimers timers;
    std::unique_ptr<AppEngine> engine;
    std::unique_ptr<TarvelinApp> app;
    GameScreen* screen = nullptr;
};

Json chatLine(std::int64_t number) {
    Json message = Json::object();
    message["type"] = "chat";
    message["text"] = "строка " + std::to_string(number) + " " + std::string(100, 'x');
    return message;
}

// A position no game reaches (no white king) with a 20,000-ply history, as a hostile peer
// sends it.
Json hostileSync() {
    ChessBoard board;
    board[4] = Piece{Side::black, PieceType::king};
    board[63] = Piece{Side::white, PieceType::rook};
    ChessStateOptions options;
    options.turn = Side::black;
    options.moveHistory.assign(20'000, "Nf3");
    options.positionHistory.assign(20'001, std::string(78, '.'));
    Json message = Json::object();
    message["type"] = "sync";
    message["game"] = ChessState(board, std::move(options)).toJson();
    message["whiteMs"] = 1;
    message["blackMs"] = 1;
    return message;
}

void BM_ChatLineAfterLines(benchmark::State& state) {
    RunningGame game;
    std::int64_t sent = 0;
    for (; sent < state.range(0); ++sent) {
        game.receive(chatLine(sent));
    }
    for (auto _ : state) {
        game.receive(chatLine(sent++));
    }
    state.counters["lines_before"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ChatLineAfterLines)
    ->Arg(0)
    ->Arg(200)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

void BM_HostileSyncAfterSyncs(benchmark::State& state) {
    RunningGame game;
    const Json hostile = hostileSync();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        game.receive(hostile);
    }
    for (auto _ : state) {
        game.receive(hostile);
    }
    if (!game.screen->state()->game().moveHistory().empty()) {
        state.SkipWithError("the hostile position was adopted");
    }
    state.counters["syncs_before"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_HostileSyncAfterSyncs)
    ->Arg(0)
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    return tarvelin::bench::runWithWidgets(argc, argv);
}
