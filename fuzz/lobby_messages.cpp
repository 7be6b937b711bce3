// The nearby lobby's handling of what the other device and the radio send it, mixed with the
// user's actions and the passing of time. Each input line is one step:
//   {...}       a lobby message from the connected device (any text, as the radio delivers it)
//   =<json>     an event of the nearby channel as the host sends it (any JSON)
//   +<ms>       time moves
//   !i !a !d !c !r !g   the user invites the first found device, accepts, declines, cancels,
//                       restarts the search; the opened game closes
//   !n<text>    the user types a nickname
// Nothing throws out of the lobby, it opens at most one game, the opponent's rating a game gets
// is within the rating's bounds, and a game opens only on the terms this device itself sent: those
// of its invitation as the inviter, those of its acceptance (the other side) as the invited.
#include "app/core/services/rating.h"
#include "app_world.h"
#include "features/lobby/lobby_test_support.h"
#include "input_lines.h"
#include "keep_state.h"

#include <QApplication>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using namespace tarvelin;
using namespace tarvelin::test;

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "invariant broken: %s\n", why);
    std::abort();
}

// One App for the whole run; each input opens a new lobby on it.
struct World : fuzz::AppWorld {
    World()
        : AppWorld("fuzz_lobby_messages")
        , host(std::make_unique<FakeNearbyHost>(engine->messenger())) {}
    // The host's end of the channels: the App listens to its events once, for the whole run.
    std::unique_ptr<FakeNearbyHost> host;
};

constexpr std::size_t MaxSteps = 64;

// The last invitation or acceptance this device sent, as sent.
std::optional<Json> lastTermsSent(const FakeNearbyHost& host) {
    for (auto call = host.calls.crbegin(); call != host.calls.crend(); ++call) {
        if (!call->startsWith(QStringLiteral("send ")))
            continue;
        const Json arguments = json::parse(call->mid(5).toStdString());
        Json message = json::parse(arguments.at("payload").get<std::string>());
        const std::string type = message.value("type", "");
        if (type == "invite" || type == "invite_accept")
            return message;
    }
    return std::nullopt;
}

void checkTerms(const GameInputs& game, const FakeNearbyHost& host) {
    if (game.opponentRating != boundedRating(game.opponentRating))
        fail("an opponent rating out of bounds reached the game");
    const std::optional<Json> terms = lastTermsSent(host);
    if (!terms)
        fail("a game opened with no invitation or acceptance sent");
    const Side offered = terms->at("inviterSide") == "white" ? Side::white : Side::black;
    const Side expected = terms->at("type") == "invite" ? offered : opposite(offered);
    if (game.playerSide != expected)
        fail("the game's side is not the one this device sent");
    if (!(game.mode == GameMode::fromJson(terms->at("mode"))))
        fail("the game's mode is not the one this device sent");
    if (game.rated != terms->at("rated").get<bool>())
        fail("the game's rating mode is not the one this device sent");
}

void userAction(LobbyScreenState& state, FakeLobbyHost& screen, std::string_view action) {
    switch (action.empty() ? '\0' : action.front()) {
    case 'i':
        if (!state.peers().isEmpty())
            state.invite(state.peers().front());
        break;
    case 'a':
        state.acceptIncomingInvite();
        break;
    case 'd':
        state.declineIncomingInvite();
        break;
    case 'c':
        state.cancelOutgoingInvite();
        break;
    case 'r':
        state.restartNearby();
        break;
    case 'g':
        Q_EMIT screen.gameClosed();
        break;
    case 'n':
        state.setNickname(QString::fromUtf8(action.substr(1).data(), qsizetype(action.size() - 1)));
        break;
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    ManualUiTimers timers;
    FakeNearbyHost& host = *world.host;
    host.calls.clear();
    FakeLobbyHost screen;
    {
        LobbyScreenState state(blitz(), world.engine->nearbyTransport(), world.engine->controller(),
                               timers, screen);
        state.prepare();
        settle();
        fuzz::InputLines lines(input);
        for (std::size_t n = 0; n < MaxSteps && !lines.atEnd(); ++n) {
            const std::string_view line = lines.next();
            if (line.starts_with('+')) {
                timers.advance(std::chrono::milliseconds(fuzz::millisOf(line, 60'000)));
            } else if (line.starts_with('!')) {
                userAction(state, screen, line.substr(1));
            } else if (line.starts_with('=')) {
                try {
                    host.emitEvent(json::parse(line.substr(1)));
                } catch (const FormatError&) {
                }
            } else {
                host.emitEvent(Json{{"type", "message"}, {"payload", std::string(line)}});
            }
            settle();
            if (screen.games.size() > 1)
                fail("a lobby opened a second game");
        }
        if (screen.games.size() == 1)
            checkTerms(screen.games.front(), host);
        Q_EMIT screen.gameClosed();
        settle();
    }
    settle();
    return 0;
}
