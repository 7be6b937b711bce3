/*
 * Holds one reader's entries in a deque in rising seq order, so every trimming method pops from
 * the front and reports each seq it drops in the caller's vector.
 */
#include "server/core/feed.h"

namespace tarvelin::server {

void Feed::append(std::int64_t seq, Millis createdAt, const std::string& body) {
    std::string text = "{\"seq\":" + std::to_string(seq) + ",";
    // Appends body from its second character, dropping its opening brace, so seq 7 with {"a":1}
    // becomes {"seq":7,"a":1}.
    text.append(body, 1);
    m_entries.push_back(Entry{seq, createdAt, std::move(text)});
}

std::string Feed::replyAfter(std::int64_t after) const {
    std::string reply = "{\"events\":[";
    bool first = true;
    for (const Entry& entry : m_entries) {
        if (entry.seq <= after)
            continue;
        if (!first)
            reply.push_back(',');
        reply += entry.text;
        first = false;
    }
    reply += "]}";
    return reply;
}

void Feed::acknowledge(std::int64_t after, std::vector<std::int64_t>& gone) {
    // Stops at the first entry above after, which is only correct because seqs rise from front to
    // back.
    while (!m_entries.empty() && m_entries.front().seq <= after) {
        gone.push_back(m_entries.front().seq);
        m_entries.pop_front();
    }
}

void Feed::dropOlderThan(Millis cutoff, std::vector<std::int64_t>& gone) {
    while (!m_entries.empty() && m_entries.front().createdAt < cutoff) {
        gone.push_back(m_entries.front().seq);
        m_entries.pop_front();
    }
}

void Feed::dropOldestBeyond(std::size_t count, std::vector<std::int64_t>& gone) {
    // For example, with 12 entries and count 10, the two oldest go.
    while (m_entries.size() > count) {
        gone.push_back(m_entries.front().seq);
        m_entries.pop_front();
    }
}

} // namespace tarvelin::server
