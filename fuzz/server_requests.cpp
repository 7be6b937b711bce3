// The game server's request handling: a sequence of requests through the router (query and body
// decoding, rate limits, every endpoint of the game service) over a store that keeps nothing.
// Each input line is one request, "<METHOD> <target> <body>", or "+<seconds>" to move the clock
// and run the hourly upkeep. "$0".."$9" in a line stand for the ids the server handed out so far
// (players, public ids, invitations, games), so the fuzzer reaches games without guessing ids.
// The router never throws; a 500 here is the core's own fault, and every reply is a JSON object.
#include "server/core/game_service.h"
#include "server/http/router.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace tarvelin::server;

namespace {

class FuzzClock final : public Clock {
public:
    Millis now() const override { return m_now; }
    void advance(Millis by) { m_now += by; }

private:
    Millis m_now = 1'700'000'000'000;
};

// Keeps nothing: the core holds its state in memory and only writes through.
class NullStore final : public Store {
public:
    StoredState load() override { return {}; }
    void atomically(const std::function<void()>& writes) override { writes(); }
    void putPlayer(const PlayerRecord&) override {}
    void deletePlayer(const std::string&) override {}
    void putInvitation(const InvitationRecord&) override {}
    void deleteInvitation(const std::string&) override {}
    void putGame(const GameRecord&) override {}
    void deleteGame(const std::string&) override {}
    std::int64_t appendEntry(const std::string&, Millis, const std::string&) override {
        return ++m_seq;
    }
    void deleteEntries(const std::vector<std::int64_t>&) override {}

private:
    std::int64_t m_seq = 0;
};

constexpr std::size_t MaxRequests = 64;
constexpr std::size_t MaxIds = 10;

void collectIds(const Json& value, std::vector<std::string>& ids) {
    if (value.is_array()) {
        for (const Json& item : value)
            collectIds(item, ids);
        return;
    }
    if (!value.is_object())
        return;
    for (const auto& [key, item] : value.items()) {
        const bool id = key == "id" || (key.size() > 2 && key.ends_with("Id"));
        if (id && item.is_string() && ids.size() < MaxIds)
            ids.push_back(item.get<std::string>());
        else
            collectIds(item, ids);
    }
}

std::string withIds(std::string_view line, const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '$' && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') {
            const std::size_t n = static_cast<std::size_t>(line[i + 1] - '0');
            out += n < ids.size() ? ids[n] : std::string();
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzClock clock;
    NullStore store;
    GameService service(store, clock);
    Router router(service, clock, RateLimits{}, [](const std::string& fault) {
        std::fprintf(stderr, "server fault: %s\n", fault.c_str());
        std::abort();
    });
    std::vector<std::string> ids;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t n = 0; n < MaxRequests && !input.empty(); ++n) {
        const std::size_t end = input.find('\n');
        const std::string line = withIds(input.substr(0, end), ids);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (line.starts_with('+')) {
            clock.advance(std::strtoll(line.c_str() + 1, nullptr, 10) % 100'000'000 * 1000);
            service.maintain();
            router.maintain();
            continue;
        }
        const std::string_view text(line);
        const std::size_t space = text.find(' ');
        const std::size_t second =
            text.find(' ', space == std::string_view::npos ? space : space + 1);
        const std::string_view method = text.substr(0, space);
        const std::string_view target = space == std::string_view::npos
                                            ? std::string_view()
                                            : text.substr(space + 1, second - space - 1);
        const std::string_view body =
            second == std::string_view::npos ? std::string_view() : text.substr(second + 1);
        const Reply reply = router.handle(method, target, body, "192.0.2.1");
        const Json answer = Json::parse(reply.body, nullptr, false);
        if (answer.is_discarded() || !answer.is_object())
            std::abort();
        if (reply.status == 200)
            collectIds(answer, ids);
        else if (!answer.contains("error"))
            std::abort();
    }
    return 0;
}
