// What a hostile game server's HTTP replies do to the online client. Each input is one reply,
// every byte of it (status line, headers, body), which a server on loopback sends to one of the
// client's operations (the input's first byte picks which) and then closes the connection.
// The operation ends, at the latest when time passes the client's limits, with its result or one
// of the app's own errors. A library exception escaping, a request that never reaches the
// server, an exchange that no limit ends, a failure of "leaveGame" (it never fails) or a feed
// with a non-object entry or more entries than the client's bound is a fault.
#include "app/core/services/online_service.h"
#include "hostile_server.h"
#include "keep_state.h"
#include "platform/base/clock.h"
#include "platform/ui/ui_timers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

using namespace tarvelin;

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "invariant broken: %s\n", why);
    std::abort();
}

struct World {
    World()
        : app(argc, argv) {}
    static inline int argc = 1;
    static inline char name[] = "fuzz_online_exchange";
    static inline char* argv[] = {name, nullptr};
    QCoreApplication app;
    fuzz::HostileServer server;
    // One client for the run: the server closes every connection after its reply, so no
    // connection carries one reply's leftovers into the next input.
    std::shared_ptr<ManualUiTimers> timers = std::make_shared<ManualUiTimers>();
    OnlineService service{server.address(), timers};
    int requestsReached = 0; // requests the server has read whole
};

const PlayerProfile& profile() {
    static const PlayerProfile p(QStringLiteral("p-1"), QStringLiteral("Ладомир"),
                                 DateTime::fromMillisSinceEpoch(1'700'000'000'000));
    return p;
}

void checkFeed(const std::vector<Json>& entries) {
    if (entries.size() > OnlineService::MaxFeedEntries)
        fail("a feed with more entries than the bound");
    for (const Json& entry : entries)
        if (!entry.is_object())
            fail("a feed entry that is not an object");
}

using Operation = std::function<QCoro::Task<>(OnlineService&)>;

QCoro::Task<> registerPlayer(OnlineService& service) {
    co_await service.registerPlayer(profile());
}
QCoro::Task<> findExact(OnlineService& service) {
    co_await service.findExact(QStringLiteral("Морвика"));
}
QCoro::Task<> sendInvite(OnlineService& service) {
    const GameMode mode{QStringLiteral("blitz"), QStringLiteral("Блиц"), 180, 2,
                        QStringLiteral("3+2")};
    const OnlineUser invited{QStringLiteral("u-2"), QStringLiteral("Морвика")};
    co_await service.sendInvite(profile(), QStringLiteral("white"), mode, true, invited);
}
QCoro::Task<> cancelInvite(OnlineService& service) {
    co_await service.cancelInvite(QStringLiteral("i-1"), profile().id());
}
QCoro::Task<> respondInvite(OnlineService& service) {
    co_await service.respondInvite(true, QStringLiteral("i-1"), profile().id());
}
QCoro::Task<> pollLobbyEvents(OnlineService& service) {
    const std::vector<OnlineLobbyEvent> events =
        co_await service.pollLobbyEvents(0, profile().id());
    if (events.size() > OnlineService::MaxFeedEntries)
        fail("a lobby feed with more entries than the bound");
    for (const OnlineLobbyEvent& event : events)
        if (!event.data.is_object())
            fail("a lobby entry whose data is not an object");
}
QCoro::Task<> pollGameMessages(OnlineService& service) {
    checkFeed(co_await service.pollGameMessages(0, QStringLiteral("g-1"), profile().id()));
}
QCoro::Task<> sendGameMessage(OnlineService& service) {
    const Json payload{{"type", "chat"}, {"text", "привет"}};
    co_await service.sendGameMessage(QStringLiteral("g-1"), payload, profile().id());
}
QCoro::Task<> leaveGame(OnlineService& service) {
    try {
        co_await service.leaveGame(QStringLiteral("g-1"), profile().id());
    } catch (...) {
        fail("leaving a game failed");
    }
}

const Operation kOperations[] = {registerPlayer,   findExact,       sendInvite,
                                 cancelInvite,     respondInvite,   pollLobbyEvents,
                                 pollGameMessages, sendGameMessage, leaveGame};

// Runs `operation` to its end. Its one request must reach the server while the client's time
// stands still: a client that no longer sends anything (whatever an earlier reply left behind)
// would end every later exchange by its limits and hide it. A reply that leaves the exchange
// open (a chunk never finished, a body shorter than announced) is ended by the client's time
// limits: when the network has been quiet for a while, time moves past them.
void runToEnd(const Operation& operation, OnlineService& service, ManualUiTimers& timers,
              const int& requestsReached) {
    const int reachedBefore = requestsReached;
    bool done = false;
    QEventLoop loop;
    const auto run = [&]() -> QCoro::Task<> {
        try {
            co_await operation(service);
        } catch (const Error&) {
            // The app's own refusals: an unreadable reply, an error status, a cut connection.
        } catch (const std::exception& e) {
            std::fprintf(stderr, "escaped: %s\n", e.what());
            fail("an exception that is not one of the app's errors escaped");
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> runner = run();
    // Loopback answers within a few milliseconds; a slow machine only turns a reply into a time
    // limit's error, never into a fault, as the last waits are long.
    constexpr int QuietMillis = 20;
    constexpr int Rounds = 3;
    constexpr int LastWaitMillis = 3000;
    QElapsedTimer sending;
    sending.start();
    while (!done && requestsReached == reachedBefore && sending.elapsed() < LastWaitMillis) {
        QTimer::singleShot(QuietMillis, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (requestsReached == reachedBefore)
        fail("a request that never reached the server");
    for (int round = 0; round <= Rounds + 1 && !done; ++round) {
        if (round > 0)
            timers.advance(OnlineService::ReplyHeadLimit + OnlineService::OpenLimit);
        QTimer::singleShot(round <= Rounds ? QuietMillis : LastWaitMillis, &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
    if (!done)
        fail("an exchange that no time limit ends");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    if (size == 0)
        return 0;
    const Operation& operation = kOperations[data[0] % std::size(kOperations)];
    world.server.respondWith([reply = QByteArray(reinterpret_cast<const char*>(data + 1),
                                                 qsizetype(size - 1))](const QByteArray&) {
        ++world.requestsReached;
        return std::optional<QByteArray>(reply);
    });
    runToEnd(operation, world.service, *world.timers, world.requestsReached);
    return 0;
}
