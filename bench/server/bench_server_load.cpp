// Load simulator for tarvelin-server over loopback. It starts the server as a child process,
// registers the players, pairs some of them into games, and then lets every simulated app poll
// the way the app does: lobby players every 850 ms, game players every 550 ms, each game player
// sending a move every few polls. Each app keeps one connection and at most one request in
// flight; a tick that comes while a request is out is skipped, as in the app. Reports request
// latency (p50, p90, p99, max), errors, moves sent and delivered, and the servers' memory and
// CPU. Bounded in time by --seconds per run.
//
// The same loads run against one process on SQLite and against two processes on one
// redis-server (each app talks to one of them, alternately), at 1/8, 1/4, 1/2 and all of the
// given load; the report names the largest load each layout held with p99 under 100 ms and
// no errors.
//
//   bench_server_load [--lobby 10000] [--games 1000] [--seconds 30] [--warmup 5]
//                     [--server path/to/tarvelin-server] [--redis-server redis-server]

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// Defaults match the usage line; parse() replaces them from option and value pairs.
struct Settings {
    int lobbyPlayers = 10'000;
    int games = 1'000;
    int seconds = 30;
    int warmup = 5;
    std::string server = TARVELIN_SERVER_PROGRAM;
    std::string redisServer = "redis-server";
};

// The p99 a load must stay under to count as held.
constexpr double HeldP99Millis = 100;

// Poll periods of the two kinds of simulated app; each app schedules by absolute times, so these
// are mean intervals.
constexpr auto LobbyPeriod = std::chrono::milliseconds(850);
constexpr auto GamePeriod = std::chrono::milliseconds(550);
// A game player sends a move on every MoveEvery-th poll of its own (about every 3.3 s).
constexpr int MoveEvery = 6;

// The server as a child process.
struct ServerChild {
    // pid stays -1 until forked; folder is set only when stop() should delete a scratch folder
    // after the child exits.
    pid_t pid = -1;
    unsigned short port = 0;
    std::string folder;
};

std::string scratchFolder() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char folder[] = "/tmp/tarvelin-bench-XXXXXX";
    return mkdtemp(folder);
}

// Starts the server with `storage` ("--data", folder or "--redis", url).
ServerChild startServer(const Settings& settings, const std::vector<std::string>& storage) {
    ServerChild child;
    // The pipe carries the child's stdout back so the parent can read the URL, and from it the
    // port, that the server prints.
    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("pipe");
    child.pid = fork();
    if (child.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO); // the request log
        close(out[0]);
        // Listening on port 0 lets the system pick a free port; storage supplies one option and
        // its value as two arguments.
        execl(settings.server.c_str(), settings.server.c_str(), "--listen", "127.0.0.1:0",
              storage[0].c_str(), storage[1].c_str(), "--address-rate", "0", "--player-rate", "0",
              "--max-connections", "19000", static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit ends the child without running the parent's exit
        // handlers.
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char chunk[512];
    // Reads until the URL prefix and the newline after it have both arrived, so the port digits
    // are complete.
    while (text.find("http://127.0.0.1:") == std::string::npos ||
           text.find('\n', text.find("http://127.0.0.1:")) == std::string::npos) {
        const ssize_t n = read(out[0], chunk, sizeof chunk);
        // End of file or a read error before that line means the child has exited or closed its
        // stdout.
        if (n <= 0)
            throw std::runtime_error("the server did not start");
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(out[0]);
    const std::size_t at = text.find("http://127.0.0.1:") + std::strlen("http://127.0.0.1:");
    // stoi stops at the first non-digit, so text continuing "41234/..." after the prefix gives
    // port 41234.
    child.port = static_cast<unsigned short>(std::stoi(text.substr(at)));
    return child;
}

// A redis-server on a free loopback port with its files in a scratch folder, append-only as the
// README advises; returns once it accepts connections.
ServerChild startRedis(const Settings& settings) {
    ServerChild child;
    child.folder = scratchFolder();
    asio::io_context io;
    {
        // A throwaway acceptor bound to port 0 learns a free port and releases it at scope end for
        // redis-server to bind.
        tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
        child.port = probe.local_endpoint().port();
    }
    child.pid = fork();
    if (child.pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        const std::string port = std::to_string(child.port);
        // execlp searches PATH, so the default "redis-server" works by name; an empty --save turns
        // off snapshots and --appendonly yes keeps an append-only file in the scratch folder.
        execlp(settings.redisServer.c_str(), settings.redisServer.c_str(), "--port", port.c_str(),
               "--bind", "127.0.0.1", "--dir", child.folder.c_str(), "--save", "", "--appendonly",
               "yes", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Connects in a loop until redis-server accepts; waitpid with WNOHANG returns 0 while the
    // child runs, so a nonzero result means it has exited and the loop gives up.
    for (;;) {
        tcp::socket socket(io);
        error_code error;
        socket.connect({asio::ip::address_v4::loopback(), child.port}, error);
        if (!error)
            return child;
        if (waitpid(child.pid, nullptr, WNOHANG) != 0)
            throw std::runtime_error("redis-server did not start");
    }
}

void stop(const ServerChild& child) {
    // SIGTERM, then a blocking wait that reaps the child before its scratch folder, if any, is
    // removed.
    kill(child.pid, SIGTERM);
    waitpid(child.pid, nullptr, 0);
    if (!child.folder.empty())
        std::filesystem::remove_all(child.folder);
}

// Resident memory of a process in KiB, now and at its peak.
std::pair<long, long> memoryOf(pid_t pid) {
    // stol skips leading spaces and stops at " kB", so "VmRSS:   20480 kB" gives 20480; a missing
    // proc entry yields {0, 0}.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long rss = 0;
    long peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            peak = std::stol(line.substr(6));
    }
    return {rss, peak};
}

// CPU time of a process in seconds.
double cpuOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Parsing starts after the last ')' because the command name may hold spaces; that puts the
    // stream at field 3, and skipping 11 fields leaves utime and stime (fields 14 and 15), in
    // clock ticks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string get(const std::string& target) {
    // HTTP/1.1 keeps the connection open by default, so one socket serves every request of an app.
    return "GET " + target + " HTTP/1.1\r\nHost: bench\r\n\r\n";
}

std::string post(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Length of the first whole response in `buffer`, or 0 while it is incomplete.
std::size_t responseLength(const std::string& buffer) {
    // Framing relies on Content-Length alone: a head without it ends the response at the blank
    // line. With the head ending at index 100 and Content-Length 20, the result is 0 until the
    // buffer holds 124 bytes, then 124.
    const std::size_t headEnd = buffer.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return 0;
    const std::size_t field = buffer.find("Content-Length: ");
    // A Content-Length found past headEnd belongs to a later response in the buffer and is
    // ignored.
    if (field == std::string::npos || field > headEnd)
        return headEnd + 4;
    const std::size_t length = std::stoul(buffer.substr(field + 16));
    return buffer.size() >= headEnd + 4 + length ? headEnd + 4 + length : 0;
}

int statusOf(const std::string& response) {
    // The code starts at offset 9 of "HTTP/1.1 200 OK"; anything 12 bytes or shorter counts as
    // status 0.
    return response.size() > 12 ? std::atoi(response.c_str() + 9) : 0;
}

std::string bodyOf(const std::string& response) {
    // Assumes a complete response, as responseLength has already found its blank line.
    return response.substr(response.find("\r\n\r\n") + 4);
}

// Blocking requests on one connection, for the setup.
class SetupClient {
public:
    SetupClient(asio::io_context& io, unsigned short port)
        : m_socket(io) {
        m_socket.connect({asio::ip::address_v4::loopback(), port});
    }

    // Writes the whole request, then reads until one whole response is buffered; bytes past it
    // stay in m_buffer for the next call. Any status but 200 throws with the full response.
    nlohmann::json call(const std::string& request) {
        asio::write(m_socket, asio::buffer(request));
        while (true) {
            if (const std::size_t length = responseLength(m_buffer)) {
                const std::string response = m_buffer.substr(0, length);
                m_buffer.erase(0, length);
                if (statusOf(response) != 200)
                    throw std::runtime_error("setup request refused: " + response);
                return nlohmann::json::parse(bodyOf(response));
            }
            char chunk[4096];
            const std::size_t n = m_socket.read_some(asio::buffer(chunk));
            m_buffer.append(chunk, n);
        }
    }

private:
    tcp::socket m_socket;
    std::string m_buffer;
};

// One Stats is shared by every App on the single io_context thread, so plain counters suffice.
// Connect failures are counted at any time; latencies, moves and other errors only while measuring
// is true.
struct Stats {
    std::vector<std::uint32_t> micros; // latencies measured after the warm-up
    long errors = 0;
    long skippedTicks = 0;
    long movesSent = 0;
    long movesReceived = 0;
    bool measuring = false;
};

// One simulated app: one connection, a poll timer, at most one request in flight.
class App : public std::enable_shared_from_this<App> {
public:
    // `pollTarget` ends in "after=": the app's cursor is appended to it.
    App(asio::io_context& io, Stats& stats, unsigned short port, std::string pollTarget,
        std::chrono::milliseconds period, std::string moveRequest)
        : m_socket(io)
        , m_timer(io)
        , m_stats(stats)
        , m_port(port)
        , m_poll(std::move(pollTarget))
        , m_period(period)
        , m_move(std::move(moveRequest)) {}

    // The random phase spreads first connects, and so the polls, over one period instead of one
    // instant.
    void start(std::chrono::milliseconds phase) {
        m_timer.expires_after(phase);
        m_timer.async_wait([self = shared_from_this()](error_code error) {
            if (!error)
                self->connect();
        });
    }

    // m_stopped makes later handlers return early; cancelling the timer and closing the socket end
    // pending operations so io.run() can return once every app has stopped.
    void stop() {
        m_stopped = true;
        m_timer.cancel();
        error_code ignored;
        m_socket.close(ignored);
    }

private:
    void connect() {
        m_socket.async_connect({asio::ip::address_v4::loopback(), m_port},
                               [self = shared_from_this()](error_code error) {
                                   if (error) {
                                       ++self->m_stats.errors;
                                       return self->retryConnect();
                                   }
                                   // Turns off Nagle's delay so small requests leave at once.
                                   self->m_socket.set_option(tcp::no_delay(true));
                                   // The schedule starts at connect time and then advances by
                                   // absolute steps, so handler latency does not make the cadence
                                   // drift.
                                   self->m_next = Clock::now();
                                   self->tick();
                               });
    }

    void retryConnect() {
        if (m_stopped)
            return;
        error_code ignored;
        m_socket.close(ignored);
        // Setting a new expiry cancels any pending tick wait, whose handler then sees an error and
        // does nothing; after reconnecting, connect() restarts ticks.
        m_timer.expires_after(std::chrono::milliseconds(500));
        m_timer.async_wait([self = shared_from_this()](error_code error) {
            if (!error)
                self->connect();
        });
    }

    void tick() {
        if (m_stopped)
            return;
        // One request at a time: a tick that finds a request out is counted and skipped, and
        // m_polls does not advance.
        if (m_inFlight) {
            ++m_stats.skippedTicks;
        } else {
            ++m_polls;
            // With MoveEvery 6, polls 6, 12, 18 and so on are followed by a move, which at 550 ms
            // is every 3.3 s.
            const bool moveNow = !m_move.empty() && m_polls % MoveEvery == 0;
            send(get(m_poll + std::to_string(m_cursor)), moveNow);
        }
        m_next += m_period;
        m_timer.expires_at(m_next);
        m_timer.async_wait([self = shared_from_this()](error_code error) {
            if (!error)
                self->tick();
        });
    }

    // Sends one request; `thenMove` sends a move after the poll's reply.
    void send(std::string request, bool thenMove) {
        // The request is kept in m_request because async_write needs its bytes alive until the
        // write completes.
        m_inFlight = true;
        m_sentAt = Clock::now();
        m_request = std::move(request);
        asio::async_write(m_socket, asio::buffer(m_request),
                          [self = shared_from_this(), thenMove](error_code error, std::size_t) {
                              if (error)
                                  return self->fail();
                              self->read(thenMove);
                          });
    }

    // Reads chunks until a whole response is buffered; m_inFlight stays true until the last reply
    // of the exchange, including the move after a poll.
    void read(bool thenMove) {
        m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this(), thenMove](
                                                            error_code error, std::size_t n) {
            if (error)
                return self->fail();
            self->m_buffer.append(self->m_chunk.data(), n);
            const std::size_t length = responseLength(self->m_buffer);
            if (length == 0)
                return self->read(thenMove);
            self->finish(self->m_buffer.substr(0, length));
            self->m_buffer.erase(0, length);
            if (thenMove) {
                if (self->m_stats.measuring)
                    ++self->m_stats.movesSent;
                // The move is sent with thenMove false, so its reply clears m_inFlight and its
                // latency is recorded by finish like a poll's.
                return self->send(self->m_move, false);
            }
            self->m_inFlight = false;
        });
    }

    void finish(const std::string& response) {
        // Entries come in increasing seq: the last one is the new cursor.
        if (const std::size_t seq = response.rfind("\"seq\":"); seq != std::string::npos)
            m_cursor = std::stoll(response.substr(seq + 6));
        // Latency runs from the start of the write to the complete reply.
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_sentAt).count();
        if (!m_stats.measuring)
            return;
        m_stats.micros.push_back(static_cast<std::uint32_t>(micros));
        if (statusOf(response) != 200) {
            ++m_stats.errors;
            return;
        }
        // Each game event is a move of the opponent.
        std::size_t at = 0;
        const std::string marker = "\"payload\"";
        // Counts "payload" occurrences in the reply, one per delivered opponent move.
        while ((at = response.find(marker, at)) != std::string::npos) {
            ++m_stats.movesReceived;
            at += marker.size();
        }
    }

    // Drops any partial reply and reconnects after 500 ms; errors count only while measuring, and
    // a stopped app does nothing.
    void fail() {
        if (m_stopped)
            return;
        if (m_stats.measuring)
            ++m_stats.errors;
        m_inFlight = false;
        m_buffer.clear();
        retryConnect();
    }

    tcp::socket m_socket;
    asio::steady_timer m_timer;
    Stats& m_stats;
    unsigned short m_port;
    std::string m_poll;
    std::string m_request;
    long long m_cursor = 0;
    std::chrono::milliseconds m_period;
    std::string m_move;
    std::string m_buffer;
    std::array<char, 8192> m_chunk{};
    Clock::time_point m_sentAt;
    Clock::time_point m_next;
    long m_polls = 0;
    bool m_inFlight = false;
    bool m_stopped = false;
};

std::string playerId(int i) {
    char id[40];
    // Writes i in hex in a UUID-shaped id, so i = 26 gives "0000001a-0000-4000-8000-00000000001a";
    // every index gets a distinct id.
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i);
    return id;
}

std::string registration(int i) {
    return post("/api/register", R"({"playerId":")" + playerId(i) + R"(","nickname":"bench )" +
                                     std::to_string(i) + R"(","rating":1500,"provisional":true})");
}

Settings parse(int argc, char** argv) {
    Settings settings;
    // Options come in pairs; a last option without a value is ignored, and a non-numeric count
    // makes stoi throw.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--lobby")
            settings.lobbyPlayers = std::stoi(value);
        else if (option == "--games")
            settings.games = std::stoi(value);
        else if (option == "--seconds")
            settings.seconds = std::stoi(value);
        else if (option == "--warmup")
            settings.warmup = std::stoi(value);
        else if (option == "--server")
            settings.server = value;
        else if (option == "--redis-server")
            settings.redisServer = value;
        else
            throw std::invalid_argument("unknown option " + option);
    }
    return settings;
}

double percentile(const std::vector<std::uint32_t>& sorted, double p) {
    if (sorted.empty())
        return 0;
    // Truncated index into sorted microseconds: with 1,000 samples, p = 0.99 gives index 989 and p
    // = 1.0 the maximum; the result is in milliseconds.
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[index] / 1000.0;
}

// How many apps of each kind one run simulates.
struct Load {
    int lobbyPlayers = 0;
    int games = 0;
};

struct Result {
    Stats stats;
    // CPU seconds over the measured window divided by its length, so 1.5 means one and a half
    // cores.
    double cpu = 0;    // of one core, all server processes together (Redis included)
    double rssMiB = 0; // all server processes together
};

// One run of `load` against fresh servers: one process on SQLite, or two on a new redis-server.
Result run(const Settings& settings, bool onRedis, Load load) {
    std::vector<ServerChild> servers;
    // In this layout servers[0] is redis-server: it counts for CPU and memory but gets no app
    // traffic.
    if (onRedis) {
        servers.push_back(startRedis(settings));
        const std::string url = "redis://127.0.0.1:" + std::to_string(servers[0].port) + "/0";
        servers.push_back(startServer(settings, {"--redis", url}));
        servers.push_back(startServer(settings, {"--redis", url}));
    } else {
        const std::string folder = scratchFolder();
        servers.push_back(startServer(settings, {"--data", folder}));
        servers.back().folder = folder;
    }
    // The ports apps talk to: every server process, in turn.
    std::vector<unsigned short> ports;
    for (std::size_t i = onRedis ? 1 : 0; i < servers.size(); ++i)
        ports.push_back(servers[i].port);
    // The hint of 1 matches the single thread that calls run(), which all apps, timers and Stats
    // share.
    asio::io_context io(1);
    // Ids 0 to lobbyPlayers-1 are lobby pollers; game g uses lobbyPlayers + 2g as white and the
    // next id as black. With 1,250 lobby players and 125 games that is 1,500 players.
    const int players = load.lobbyPlayers + 2 * load.games;

    // Setup: everybody registers; game pairs meet through an accepted invitation.
    std::vector<std::string> gameIds;
    {
        SetupClient client(io, ports[0]);
        for (int i = 0; i < players; ++i)
            client.call(registration(i));
        for (int g = 0; g < load.games; ++g) {
            const int white = load.lobbyPlayers + 2 * g;
            const int black = white + 1;
            // The invitation needs black's public id, looked up by nickname; '+' in the query
            // stands for the space in "bench N".
            const std::string blackPublic = client.call(
                get("/api/player?nickname=bench+" + std::to_string(black)))["player"]["id"];
            const std::string inviteId = client.call(post(
                "/api/invite", R"({"fromId":")" + playerId(white) + R"(","toId":")" + blackPublic +
                                   R"(","mode":{"id":"blitz_3_2","title":"Блиц","initialSeconds":)"
                                   R"(180,"incrementSeconds":2,"subtitle":""},)"
                                   R"("inviterSide":"white","rated":true})"))["inviteId"];
            gameIds.push_back(client.call(post(
                "/api/invite/respond", R"({"inviteId":")" + inviteId + R"(","playerId":")" +
                                           playerId(black) + R"(","accept":true})"))["gameId"]);
        }
    }

    Result result;
    Stats& stats = result.stats;
    // Reserves room for about 20,000 latencies a second so recording rarely reallocates.
    stats.micros.reserve(static_cast<std::size_t>(settings.seconds) * 20'000);
    std::vector<std::shared_ptr<App>> apps;
    std::mt19937 random(7);
    const auto phase = [&](std::chrono::milliseconds period) {
        return std::chrono::milliseconds(random() % period.count());
    };
    // Uses the app count before the push, so apps alternate across ports; with two ports the two
    // players of a game always talk to different processes.
    const auto nextPort = [&] { return ports[apps.size() % ports.size()]; };
    for (int i = 0; i < load.lobbyPlayers; ++i) {
        apps.push_back(std::make_shared<App>(
            io, stats, nextPort(), "/api/events?playerId=" + playerId(i) + "&after=", LobbyPeriod,
            std::string()));
        apps.back()->start(phase(LobbyPeriod));
    }
    for (int g = 0; g < load.games; ++g) {
        for (int side = 0; side < 2; ++side) {
            const std::string id = playerId(load.lobbyPlayers + 2 * g + side);
            // Each side sends this one fixed move payload every time it moves.
            const std::string move = post(
                "/api/game/send",
                R"({"gameId":")" + gameIds[g] + R"(","playerId":")" + id +
                    R"(","payload":{"type":"move","move":{"from":52,"to":36},)"
                    R"("whiteMs":178000,"blackMs":180000,"key":"rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq -"}})");
            apps.push_back(std::make_shared<App>(
                io, stats, nextPort(),
                "/api/game/events?gameId=" + gameIds[g] + "&playerId=" + id + "&after=", GamePeriod,
                move));
            apps.back()->start(phase(GamePeriod));
        }
    }

    const auto cpuOfAll = [&] {
        double total = 0;
        for (const ServerChild& server : servers)
            total += cpuOf(server.pid);
        return total;
    };
    asio::steady_timer phaseTimer(io);
    double cpuAtStart = 0;
    phaseTimer.expires_after(std::chrono::seconds(settings.warmup));
    // Measuring starts after the warm-up with a CPU snapshot; after the measured window every app
    // stops, and io.run() returns once nothing is pending.
    phaseTimer.async_wait([&](error_code) {
        stats.measuring = true;
        cpuAtStart = cpuOfAll();
        phaseTimer.expires_after(std::chrono::seconds(settings.seconds));
        phaseTimer.async_wait([&](error_code) {
            stats.measuring = false;
            for (const auto& app : apps)
                app->stop();
        });
    });
    io.run();
    // CPU used during the window divided by its length gives the share of one core.
    result.cpu = (cpuOfAll() - cpuAtStart) / settings.seconds;
    for (const ServerChild& server : servers)
        result.rssMiB += static_cast<double>(memoryOf(server.pid).first) / 1024.0;
    // Stops in reverse order, so the server processes end before the redis-server they use.
    for (auto server = servers.rbegin(); server != servers.rend(); ++server)
        stop(*server);
    // Sorted so percentile() can index directly.
    std::sort(stats.micros.begin(), stats.micros.end());
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    // Raises the open-file soft limit to the hard limit, since each app holds a socket: the
    // defaults need 12,000.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Ignoring SIGPIPE turns a write to a socket the server closed into an error for the handler
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    std::printf("tarvelin-server under load: lobby pollers every %lld ms, game players polling "
                "every %lld ms and sending a move every %d polls; %d s measured after %d s "
                "warm-up per run\n",
                static_cast<long long>(LobbyPeriod.count()),
                static_cast<long long>(GamePeriod.count()), MoveEvery, settings.seconds,
                settings.warmup);
    std::printf("%-28s %7s %6s %9s %6s %7s %7s %7s %8s %7s %8s\n", "layout", "lobby", "games",
                "req/s", "errors", "p50 ms", "p90 ms", "p99 ms", "max ms", "cpu %", "RSS MiB");
    bool allHeld = true;
    for (const bool onRedis : {false, true}) {
        const char* layout = onRedis ? "two processes, one Redis" : "one process, SQLite";
        std::optional<Load> held;
        // Loads grow through 1/8, 1/4, 1/2 and all; with the defaults that is 1,250/125 up to
        // 10,000/1,000, and each passing load replaces held, so held ends as the largest that
        // passed.
        for (const int share : {8, 4, 2, 1}) {
            const Load load{settings.lobbyPlayers / share, settings.games / share};
            const Result result = run(settings, onRedis, load);
            const Stats& stats = result.stats;
            const double p99 = percentile(stats.micros, 0.99);
            std::printf("%-28s %7d %6d %9.0f %6ld %7.2f %7.2f %7.2f %8.2f %7.0f %8.1f\n", layout,
                        load.lobbyPlayers, load.games,
                        static_cast<double>(stats.micros.size()) / settings.seconds, stats.errors,
                        percentile(stats.micros, 0.50), percentile(stats.micros, 0.90), p99,
                        percentile(stats.micros, 1.0), result.cpu * 100, result.rssMiB);
            std::fflush(stdout);
            // A load also needs at least one delivered move, so a run in which games exchange
            // nothing does not count as held.
            if (stats.errors == 0 && p99 < HeldP99Millis && stats.movesReceived > 0)
                held = load;
        }
        if (held)
            std::printf("%s: largest load held at p99 under %.0f ms: %d lobby players and %d "
                        "games (%d players)\n",
                        layout, HeldP99Millis, held->lobbyPlayers, held->games,
                        held->lobbyPlayers + 2 * held->games);
        else
            std::printf("%s: no load held at p99 under %.0f ms\n", layout, HeldP99Millis);
        allHeld = allHeld && held;
    }
    // Exit status 0 only when both layouts held some load.
    return allHeld ? 0 : 1;
}
