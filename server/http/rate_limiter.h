#pragma once

#include "server/core/clock.h"
#include "server/core/string_map.h"

#include <string_view>

namespace tarvelin::server {

// A token bucket per key (a player or an address): each request takes one token, tokens come
// back at `perSecond` up to `burst`. A rate of 0 lets everything through.
class RateLimiter {
public:
    RateLimiter(double perSecond, double burst);

    // True when `key` may make one more request at `now`; a refused request takes no token.
    bool allow(std::string_view key, Millis now);
    // Forgets the keys whose bucket is full again: they are as good as new.
    void prune(Millis now);

    std::size_t keys() const { return m_buckets.size(); }

private:
    struct Bucket {
        double tokens;
        Millis at;
    };
    double refilled(const Bucket& bucket, Millis now) const;

    double m_perMilli;
    double m_burst;
    StringMap<Bucket> m_buckets;
};

} // namespace tarvelin::server
