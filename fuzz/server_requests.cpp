// The game server's request handling: a sequence of requests through the router (query and body
// decoding, rate limits, every endpoint of the game service) over a store that keeps nothing.
// Each input line is one request, "<METHOD> <target> <body>", or "+<seconds>" to move the clock
// and run the hourly upkeep. "$0".."$9" in a line stand for ids that earlier replies carried
// (public player ids, invitations, games), so the fuzzer reaches games without guessing ids:
// the k-th distinct id seen is "$<k % 10>" until the tenth new id after it takes its place, so
// the ten newest are always at hand and an id keeps its name while it is kept.
// The server's ids come from a counter, not from chance: an input replays the same way every
// time, upkeep included.
// The router never throws; a 500 here is the core's own fault, and every reply is a JSON object.
#include "server/core/game_service.h"
#include "server/http/router.h"

#include <algorithm>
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

// Ids from a counter in the form makeId gives them: the prefix and 32 hexadecimal digits.
IdSource countingIds() {
    return [next = std::uint64_t{0}](std::string_view prefix) mutable {
        char digits[33];
        std::snprintf(digits, sizeof digits, "%032llx", static_cast<unsigned long long>(++next));
        return std::string(prefix) + digits;
    };
}

// The ids replies carried, newest kept: the k-th distinct one in slot k % MaxIds.
class Ids {
public:
    void collect(const Json& value) {
        if (value.is_array()) {
            for (const Json& item : value)
                collect(item);
            return;
        }
        if (!value.is_object())
            return;
        for (const auto& [key, item] : value.items()) {
            const bool id = key == "id" || (key.size() > 2 && key.ends_with("Id"));
            if (id && item.is_string())
                keep(item.get<std::string>());
            else
                collect(item);
        }
    }

    // The line with "$0".."$9" replaced by the ids in those slots (empty while a slot is).
    std::string fill(std::string_view line) const {
        std::string out;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '$' && i + 1 < line.size() && line[i + 1] >= '0' && line[i + 1] <= '9') {
                const std::size_t n = static_cast<std::size_t>(line[i + 1] - '0');
                out += n < m_slots.size() ? m_slots[n] : std::string();
                ++i;
            } else {
                out += line[i];
            }
        }
        return out;
    }

private:
    void keep(std::string id) {
        if (std::find(m_slots.begin(), m_slots.end(), id) != m_slots.end())
            return;
        if (m_slots.size() < MaxIds)
            m_slots.push_back(std::move(id));
        else
            m_slots[m_kept % MaxIds] = std::move(id);
        ++m_kept;
    }

    std::vector<std::string> m_slots;
    std::size_t m_kept = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzClock clock;
    NullStore store;
    GameService service(store, clock, Policy{}, countingIds());
    Router router(service, clock, RateLimits{}, [](const std::string& fault) {
        std::fprintf(stderr, "server fault: %s\n", fault.c_str());
        std::abort();
    });
    Ids ids;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t n = 0; n < MaxRequests && !input.empty(); ++n) {
        const std::size_t end = input.find('\n');
        const std::string line = ids.fill(input.substr(0, end));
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
            ids.collect(answer);
        else if (!answer.contains("error"))
            std::abort();
    }
    return 0;
}
