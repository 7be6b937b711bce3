// What the online lobby, and the transport of the game it opens, do with a hostile game server's
// replies, mixed with the user's actions and the passing of time. One App for the whole run; each
// input opens a new lobby on it, whose server is on loopback and answers with the input's
// replies. Each input line is one step:
//   connect                the lobby connects: registers, then polls its feed
//   search <nickname>      the user types a nickname and searches for it
//   invite <side>          the user picks "white", "black" (anything else: random) and invites
//                          the player found
//   rated, friendly        the user picks the rating mode of the next invitation
//   cancel                 the outgoing invitation is cancelled
//   accept, decline        the incoming invitation is answered
//   send                   the open game sends a message through its transport
//   close                  the open game's screen closes
//   leave                  the lobby's screen goes; the rest of the input has no lobby, the
//                          open game stays until it closes
//   +<ms>                  time moves: the lobby's polls, the game's polls, the requests' limits
//   !<status> <body>       a reply with that status
//   anything else          a reply with status 200 and the line as its body
// A reply goes to the request that has waited longest for one, or else to the next request; a
// request that no reply reaches waits until the client's time limits end it. "@me" in a reply
// stands for this player's id.
// Nothing but the app's own errors escapes; a game opens only while none is open, only as a
// "game_ready" entry of the lobby feed describes it (its id, this player's side as its "whiteId"
// says, mode, opponent, rating mode) and with an opponent rating within bounds; the game's feed
// requests name this player and that game; both feed cursors never move backwards; the game's
// transport gives message events only with object payloads, always with the game as the peer,
// and falls silent when the game closes; every request ends, at the latest by the client's time
// limits, and none outlives the lobby.
#include "app/core/models/app_settings.h"
#include "app/core/services/online_service.h"
#include "app/core/services/rating.h"
#include "app/features/online/online_lobby_screen_state.h"
#include "app_world.h"
#include "hostile_server.h"
#include "input_lines.h"
#include "keep_state.h"
#include "platform/ui/ui_timers.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace tarvelin;

namespace {

[[noreturn]] void fail(const char* why) {
    std::fprintf(stderr, "invariant broken: %s\n", why);
    std::abort();
}

constexpr std::size_t MaxSteps = 64;
constexpr std::int64_t MaxStepMillis = 30'000;
// Requests that wait for a reply before the user's actions stop sending more: Qt sends at most
// six requests to one server at once, and one more would wait inside the client for time.
constexpr std::size_t MaxWaiting = 3;
// Real time the requests in flight get to end or to reach the server; loopback takes far less.
constexpr qint64 SettleLimitMillis = 3000;

// The lobby's timers. They also count the requests in flight by their time limits: from its start
// until it has gone out a request holds the open limit, from then until it ends the reply-head
// limit or the body limit, which are as long; when a limit runs out the request holds none, and
// its abort comes with the next events. The other calls (the polls' periods) are much shorter.
class CountingTimers final : public UiTimers {
public:
    static_assert(OnlineService::OpenLimit != OnlineService::ReplyHeadLimit &&
                  OnlineService::ConnectLimit != OnlineService::OpenLimit &&
                  OnlineService::ConnectLimit != OnlineService::ReplyHeadLimit);

    std::unique_ptr<ScheduledCall> schedule(std::chrono::milliseconds delay,
                                            std::function<void()> call) override {
        std::unique_ptr<ScheduledCall> inner = m_manual.schedule(delay, std::move(call));
        if (delay == OnlineService::OpenLimit)
            return std::make_unique<CountedCall>(std::move(inner), m_opening);
        if (delay == OnlineService::ReplyHeadLimit)
            return std::make_unique<CountedCall>(std::move(inner), m_sent);
        return inner;
    }
    void advance(std::chrono::milliseconds by) { m_manual.advance(by); }
    // Requests in flight that have not gone out whole yet.
    int opening() const { return *m_opening; }
    // Requests in flight that have.
    int sent() const { return *m_sent; }

private:
    class CountedCall final : public ScheduledCall {
    public:
        CountedCall(std::unique_ptr<ScheduledCall> inner, std::shared_ptr<int> count)
            : m_inner(std::move(inner))
            , m_count(std::move(count)) {
            ++*m_count;
        }
        ~CountedCall() override { --*m_count; }

    private:
        std::unique_ptr<ScheduledCall> m_inner;
        std::shared_ptr<int> m_count;
    };

    ManualUiTimers m_manual;
    std::shared_ptr<int> m_opening = std::make_shared<int>(0);
    std::shared_ptr<int> m_sent = std::make_shared<int>(0);
};

struct World : fuzz::AppWorld {
    World()
        : AppWorld("fuzz_online_lobby") {
        AppSettings settings = engine->controller().settings();
        settings.serverUrl = server.address();
        test::await(engine->controller().updateSettings(settings));
        playerId = engine->controller().profile()->id();
    }
    fuzz::HostileServer server;
    QString playerId;
};

QByteArray httpReply(int status, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " Fuzz\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

struct Reply {
    int status = 200;
    QByteArray body;
};

// A reply line: "!<status> <body>" or a body alone.
Reply replyOf(std::string_view line, const QString& playerId) {
    Reply reply;
    if (line.starts_with('!')) {
        const std::size_t space = line.find(' ');
        const std::string digits(
            line.substr(1, space == std::string_view::npos ? space : space - 1));
        bool ok = false;
        const int status = QByteArray::fromStdString(digits).toInt(&ok);
        reply.status = ok ? std::clamp(status, 100, 599) : 500;
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    reply.body = QByteArray(line.data(), qsizetype(line.size()));
    reply.body.replace("@me", playerId.toUtf8());
    return reply;
}

// The path and the decoded query items of a request's head.
struct Target {
    QByteArray path;
    std::vector<std::pair<QByteArray, QString>> query;

    QString value(const QByteArray& key) const {
        for (const auto& [k, v] : query)
            if (k == key)
                return v;
        return {};
    }

    static Target of(const QByteArray& head) {
        Target target;
        const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
        if (requestLine.size() != 3)
            return target;
        const QByteArray& uri = requestLine[1];
        const qsizetype question = uri.indexOf('?');
        target.path = question < 0 ? uri : uri.left(question);
        if (question < 0)
            return target;
        for (QByteArray item : uri.mid(question + 1).split('&')) {
            item.replace('+', ' ');
            const qsizetype equals = item.indexOf('=');
            target.query.emplace_back(QByteArray::fromPercentEncoding(item.left(equals)),
                                      QUrl::fromPercentEncoding(item.mid(equals + 1)));
        }
        return target;
    }
};

class Run;

// The game screen: a game "runs" until the input closes it; its transport's events go to the run.
class GameScreen final : public OnlineLobbyHost {
public:
    explicit GameScreen(Run& run)
        : m_run(run) {}

    void showMessage(QString) override {}
    QCoro::Task<> playGame(GameInputs inputs) override;

    bool open() const { return m_transport != nullptr; }
    GameTransport* transport() const { return m_transport; }
    // The screen closes at once: the lobby goes on with the game's end before this returns.
    void close() {
        if (!m_transport)
            return;
        m_transport = nullptr;
        std::exchange(m_closing, {}).resume();
    }

private:
    struct Closing {
        GameScreen& screen;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> game) { screen.m_closing = game; }
        void await_resume() const {}
    };

    Run& m_run;
    GameTransport* m_transport = nullptr;
    std::coroutine_handle<> m_closing;
    QObject m_context;
};

class Run {
public:
    explicit Run(World& world)
        : m_world(world)
        , m_screen(*this)
        , m_state(std::make_unique<OnlineLobbyScreenState>(
              GameMode{QStringLiteral("blitz_3_2"), QStringLiteral("Блиц 3+2"), 180, 2,
                       QStringLiteral("Самый удобный")},
              world.engine->controller(), m_timers, m_screen)) {
        m_world.server.respondWith([this](const QByteArray& head) { return respond(head); });
    }

    void step(std::string_view line) {
        if (line.starts_with('+')) {
            m_timers->advance(std::chrono::milliseconds(fuzz::millisOf(line, MaxStepMillis)));
        } else if (line == "send") {
            if (m_screen.open() && mayRequest())
                track(m_screen.transport()->send(Json{{"type", "chat"}, {"text", "ход"}}));
        } else if (line == "close") {
            m_screen.close();
        } else if (!m_state && isLobbyAction(line)) {
            // The lobby has gone.
        } else if (line == "leave") {
            m_state.reset();
        } else if (line == "connect") {
            track(m_state->connectToServer());
        } else if (line.starts_with("search")) {
            std::string_view nickname = line.substr(6);
            if (nickname.starts_with(' '))
                nickname.remove_prefix(1);
            m_state->setNickname(QString::fromUtf8(nickname.data(), qsizetype(nickname.size())));
            if (mayRequest())
                track(m_state->searchExact());
        } else if (line.starts_with("invite")) {
            const std::string_view side = line.substr(6);
            m_state->setColorChoice(side == " white"   ? OnlineColorChoice::white
                                    : side == " black" ? OnlineColorChoice::black
                                                       : OnlineColorChoice::random);
            if (mayRequest())
                track(m_state->sendInvite());
        } else if (line == "rated" || line == "friendly") {
            m_state->setRated(line == "rated");
        } else if (line == "cancel") {
            if (mayRequest())
                track(m_state->cancelOutgoing());
        } else if (line == "accept" || line == "decline") {
            if (mayRequest())
                track(m_state->respondIncoming(line == "accept"));
        } else {
            reply(replyOf(line, m_world.playerId));
        }
    }

    // Runs the event loop until every request in flight has ended or waits at the server for a
    // reply, and the steps behind those that ended have run.
    void settle() {
        if (!runUntil([this] { return quiet(); }))
            fail("a request that neither ends nor reaches the server");
    }

    // The end of the input: the requests still waiting must end by the client's limits, the
    // game closes and the lobby goes; the server answers all that comes meanwhile at once.
    void finish() {
        settle();
        m_draining = true;
        if (m_world.server.waitingCount() > 0) {
            m_timers->advance(OnlineService::OpenLimit + OnlineService::ReplyHeadLimit);
            if (!runUntil([this] { return quiet() && m_world.server.waitingCount() == 0; }))
                fail("a request that no time limit ends");
        }
        m_screen.close();
        settle();
        m_state.reset();
        // A game the lobby opened meanwhile, from a feed entry it had read before the first game,
        // has its screen closed as well, so that no game waits for a screen that is gone.
        m_screen.close();
        if (!runUntil(
                [this] { return quiet() && m_world.server.waitingCount() == 0 && m_running == 0; }))
            fail("an exchange that outlived its lobby");
        m_world.server.respondWith([](const QByteArray&) { return std::optional<QByteArray>(); });
    }

    void gameOpened(const GameInputs& game) {
        if (m_screen.open())
            fail("a second game opened while one runs");
        if (game.opponentRating != boundedRating(game.opponentRating))
            fail("an opponent rating out of bounds reached the game");
        m_gameIds.clear();
        for (const Json& data : m_readyEntries)
            if (const std::optional<QString> id = gameIdOf(data, game))
                m_gameIds.push_back(*id);
        if (m_gameIds.empty())
            fail("a game opened that no game_ready entry describes");
        m_opponentName = game.opponentName;
        m_gameAfter = -1;
    }

    void gameEvent(const NearbyEvent& event) {
        if (!m_screen.open())
            fail("the game's transport spoke after the game closed");
        if (!event.peer || event.peer->name != m_opponentName || !isGameId(event.peer->id))
            fail("a transport event whose peer is not the game");
        if (event.type == NearbyEventType::message &&
            !(event.payload && event.payload->is_object()))
            fail("a message event whose payload is not an object");
    }

private:
    // Every request in flight waits at the server, and none is on its way there. A request the
    // client has given up on may still wait at the server for a moment, until it sees the
    // connection closed: the ends of the input wait for that as well.
    bool quiet() const {
        return m_timers->opening() == 0 && m_timers->sent() == int(m_world.server.waitingCount());
    }

    // Runs the event loop until `done` holds, at most SettleLimitMillis of real time.
    template <typename Done> static bool runUntil(Done done) {
        QElapsedTimer clock;
        clock.start();
        QTimer wake; // no wait below outlasts it
        wake.start(10);
        QCoreApplication::processEvents();
        while (!done()) {
            if (clock.elapsed() > SettleLimitMillis)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    static bool isLobbyAction(std::string_view line) {
        return line == "leave" || line == "connect" || line.starts_with("search") ||
               line.starts_with("invite") || line == "rated" || line == "friendly" ||
               line == "cancel" || line == "accept" || line == "decline";
    }

    bool mayRequest() const { return m_world.server.waitingCount() < MaxWaiting; }

    void track(QCoro::Task<> action) { guarded(std::move(action), m_running); }

    static QCoro::Task<> guarded(QCoro::Task<> action, int& running) {
        ++running;
        try {
            co_await std::move(action);
        } catch (const Error&) {
        } catch (const std::exception& e) {
            std::fprintf(stderr, "escaped: %s\n", e.what());
            fail("an exception that is not one of the app's errors escaped");
        } catch (...) {
            fail("an exception that is not one of the app's errors escaped");
        }
        --running;
    }

    void reply(Reply reply) {
        if (const std::optional<QByteArray> head =
                m_world.server.answerWaiting(httpReply(reply.status, reply.body)))
            delivered(*head, reply);
        else
            m_queued.push_back(std::move(reply));
    }

    std::optional<QByteArray> respond(const QByteArray& head) {
        checkRequest(Target::of(head));
        if (m_draining)
            return httpReply(503, R"({"error":"Сервер закрывается"})");
        if (m_queued.empty())
            return std::nullopt;
        const Reply reply = std::move(m_queued.front());
        m_queued.pop_front();
        delivered(head, reply);
        return httpReply(reply.status, reply.body);
    }

    void checkRequest(const Target& target) {
        if (target.path == "/api/events") {
            const std::int64_t after = target.value("after").toLongLong();
            if (after < m_lobbyAfter)
                fail("the lobby's feed cursor moved backwards");
            m_lobbyAfter = after;
        } else if (target.path == "/api/game/events") {
            if (target.value("playerId") != m_world.playerId)
                fail("a game feed request that does not name this player");
            if (!isGameId(target.value("gameId")))
                fail("a game feed request for a game no game_ready entry opened");
            const std::int64_t after = target.value("after").toLongLong();
            if (after < m_gameAfter)
                fail("the game's feed cursor moved backwards");
            m_gameAfter = after;
        }
    }

    // Keeps the "game_ready" entries of a lobby feed the client is given.
    void delivered(const QByteArray& head, const Reply& reply) {
        // A status the client reads as an error shows no entries; the interim ones may confuse it.
        if (Target::of(head).path != "/api/events" || reply.status >= 300)
            return;
        try {
            const Json body =
                json::parse(std::string_view(reply.body.constData(), reply.body.size()),
                            OnlineService::MaxReplyValues);
            const auto events = body.is_object() ? body.find("events") : body.end();
            if (events == body.end() || !events->is_array())
                return;
            for (const Json& entry : *events) {
                if (!entry.is_object())
                    continue;
                const auto type = entry.find("type");
                const auto data = entry.find("data");
                if (type != entry.end() && *type == "game_ready" && data != entry.end() &&
                    data->is_object())
                    m_readyEntries.push_back(*data);
            }
        } catch (const FormatError&) {
        }
    }

    // The id of the game this entry opens, when it opens `game`.
    std::optional<QString> gameIdOf(const Json& data, const GameInputs& game) const {
        try {
            const QString id = QString::fromStdString(json::readString(data, "gameId"));
            const bool white =
                QString::fromStdString(json::readString(data, "whiteId")) == m_world.playerId;
            const OnlineUser opponent = OnlineUser::fromJson(json::readObject(data, "opponent"));
            const GameMode mode = GameMode::fromJson(json::readObject(data, "mode"));
            const bool rated = json::readBoolOr(data, "rated", true);
            if (game.playerSide == (white ? Side::white : Side::black) && game.mode == mode &&
                game.opponentName == opponent.name &&
                game.opponentRating == boundedRating(opponent.rating) && game.rated == rated)
                return id;
        } catch (const FormatError&) {
        }
        return std::nullopt;
    }

    bool isGameId(const QString& id) const {
        return std::find(m_gameIds.begin(), m_gameIds.end(), id) != m_gameIds.end();
    }

    World& m_world;
    const std::shared_ptr<CountingTimers> m_timers = std::make_shared<CountingTimers>();
    GameScreen m_screen;
    std::unique_ptr<OnlineLobbyScreenState> m_state;
    std::deque<Reply> m_queued;
    bool m_draining = false;
    int m_running = 0; // the user's actions not ended yet
    std::vector<Json> m_readyEntries;
    std::vector<QString> m_gameIds; // of the open or last game
    QString m_opponentName;
    std::int64_t m_lobbyAfter = 0;
    std::int64_t m_gameAfter = -1;
};

QCoro::Task<> GameScreen::playGame(GameInputs inputs) {
    m_run.gameOpened(inputs);
    m_transport = &inputs.transport;
    QObject::connect(&inputs.transport.events(), &NearbyEventStream::received, &m_context,
                     [this](const NearbyEvent& event) { m_run.gameEvent(event); });
    co_await Closing{*this};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    {
        Run run(world);
        fuzz::InputLines lines(std::string_view(reinterpret_cast<const char*>(data), size));
        for (std::size_t n = 0; n < MaxSteps && !lines.atEnd(); ++n) {
            run.step(lines.next());
            run.settle();
        }
        run.finish();
    }
    // The sockets, replies and clients the input left to be deleted later.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
