#pragma once

#include "platform/base/date_time.h"

namespace tarvelin {

// Source of the current time. Code that reads the time takes a Clock so tests can set it.
class Clock {
public:
    virtual ~Clock() = default;
    // The current time as a local date-time, microsecond resolution.
    virtual DateTime now() const = 0;
    DateTime nowUtc() const { return now().toUtc(); }
};

// The machine's wall clock.
class SystemClock final : public Clock {
public:
    DateTime now() const override;
    // One shared instance for code that is not given a clock.
    static const SystemClock& instance();
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(DateTime start = DateTime::fromMillisSinceEpoch(1'700'000'000'000))
        : m_now(start.toLocal()) {}
    DateTime now() const override { return m_now; }
    void set(DateTime t) { m_now = t.toLocal(); }
    void advanceMicros(std::int64_t micros) {
        m_now = DateTime::fromMicrosSinceEpoch(m_now.microsSinceEpoch() + micros);
    }
    void advanceMillis(std::int64_t millis) { advanceMicros(millis * 1000); }

private:
    DateTime m_now;
};

} // namespace tarvelin
