#pragma once

#include "server/core/clock.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tarvelin::server {

// The entries one reader has not yet confirmed, oldest first, each kept as its finished JSON
// text {"seq":..., ...}, so a poll is answered without building JSON.
class Feed {
public:
    // `seq` must be above every seq appended before; `body` is a non-empty JSON object text.
    void append(std::int64_t seq, Millis createdAt, const std::string& body);

    // A poll reply: {"events":[the entries with a seq above `after`]}.
    std::string replyAfter(std::int64_t after) const;

    // The reader asked for entries above `after`, so it holds those at or below it: they go,
    // and their seqs are added to `gone`.
    void acknowledge(std::int64_t after, std::vector<std::int64_t>& gone);
    void dropOlderThan(Millis cutoff, std::vector<std::int64_t>& gone);
    void dropOldestBeyond(std::size_t count, std::vector<std::int64_t>& gone);

    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::int64_t seq;
        Millis createdAt;
        std::string text;
    };

    std::deque<Entry> m_entries;
};

} // namespace tarvelin::server
