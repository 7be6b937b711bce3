// The game session's handling of the opponent's messages, through the fake transport. Each
// input line is one message (a JSON text) from the opponent, or "+<ms>" to move both clocks and
// the timers. After every step the position is still one a game can reach, and nothing throws
// out of the session (an escaping exception ends the process).
#include "app/core/chess/reachable_position.h"
#include "app/core/services/app_controller.h"
#include "app/features/game/game_screen_state.h"
#include "app_world.h"
#include "features/game/fake_transport.h"
#include "input_lines.h"
#include "keep_state.h"
#include "platform/base/clock.h"
#include "platform/ui/ui_timers.h"
#include "support/await.h"

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tarvelin;

namespace {

// Questions answer "none" and "cancel" at once; the result sheet closes at once.
class QuietHost final : public GameScreenHost {
public:
    QCoro::Task<std::optional<PieceType>> choosePromotion(Side) override { co_return std::nullopt; }
    QCoro::Task<bool> confirm(QString, QString, QString, QString) override { co_return false; }
    void showCompactMessage(QString) override {}
    void closeQuestions() override {}
    QCoro::Task<> showResult() override { co_return; }
    void playMoveFeedback() override {}
    void playEndFeedback() override {}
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

void pump() {
    for (int round = 0; round < 8; ++round)
        QCoreApplication::sendPostedEvents();
}

void checkValid(const GameScreenState& state) {
    if (const auto why = whyUnreachable(state.game())) {
        std::fprintf(stderr, "unreachable position: %s\n", why->c_str());
        std::abort();
    }
}

constexpr std::size_t MaxSteps = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    if (world.engine->controller().history().size() > kKeptGames)
        test::await(world.engine->controller().clearHistory());
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte picks the local side and whether the game is timed.
    const std::uint8_t flags = size > 0 ? data[0] : 0;
    if (!input.empty())
        input.remove_prefix(1);
    test::FakeTransport transport;
    QuietHost host;
    const GameMode mode{QStringLiteral("blitz"), QStringLiteral("Блиц"), flags & 2 ? 180 : 0,
                        flags & 2 ? 2 : 0, QStringLiteral("3+2")};
    {
        GameScreenState state(GameInputs{mode, QStringLiteral("Ладомир"),
                                         flags & 1 ? Side::black : Side::white, transport, 1500,
                                         bool(flags & 4)},
                              world.engine->controller(), world.clock, world.timers, host);
        state.start();
        transport.deliver(test::eventOf(NearbyEventType::connected));
        pump();
        fuzz::InputLines lines(input);
        for (std::size_t n = 0; n < MaxSteps && !lines.atEnd(); ++n) {
            const std::string_view line = lines.next();
            if (line.starts_with('+')) {
                const std::int64_t by = fuzz::millisOf(line, 3'600'000);
                world.clock.advanceMillis(by);
                world.timers.advance(std::chrono::milliseconds(by));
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
            checkValid(state);
        }
        // A finished game stores its record before the session goes.
        pump();
    }
    pump();
    return 0;
}
