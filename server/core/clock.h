#pragma once

#include <cstdint>

namespace tarvelin::server {

// Milliseconds since the Unix epoch.
using Millis = std::int64_t;

// Where the server reads the time: expiry and rate limits depend on it, so tests move it by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Millis now() const = 0;
};

// The system's wall clock.
class SystemClock final : public Clock {
public:
    Millis now() const override;
};

} // namespace tarvelin::server
