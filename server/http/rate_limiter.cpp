/*
 * Keeps a token bucket per key and refills it lazily from the time elapsed since the bucket was
 * last touched, so nothing runs between requests.
 */
#include "server/http/rate_limiter.h"

#include <algorithm>

namespace tarvelin::server {

RateLimiter::RateLimiter(double perSecond, double burst)
    : m_perMilli(perSecond / 1000.0)
    , m_burst(std::max(burst, 1.0)) {}

double RateLimiter::refilled(const Bucket& bucket, Millis now) const {
    // A clock that goes backwards adds no tokens.
    const auto elapsed = static_cast<double>(std::max<Millis>(now - bucket.at, 0));
    // At 2 per second, 300 ms adds 300*0.002=0.6 tokens, capped at the burst.
    return std::min(m_burst, bucket.tokens + elapsed * m_perMilli);
}

bool RateLimiter::allow(std::string_view key, Millis now) {
    if (m_perMilli <= 0)
        return true;
    auto it = m_buckets.find(key);
    if (it == m_buckets.end())
        it = m_buckets.emplace(std::string(key), Bucket{m_burst, now}).first;
    Bucket& bucket = it->second;
    bucket.tokens = refilled(bucket, now);
    bucket.at = now;
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}

void RateLimiter::prune(Millis now) {
    // A bucket that has refilled to full acts like a new one, so dropping it changes no later
    // answer.
    std::erase_if(m_buckets,
                  [&](const auto& entry) { return refilled(entry.second, now) >= m_burst; });
}

} // namespace tarvelin::server
