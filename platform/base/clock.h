#pragma once

#include "platform/base/date_time.h"

#include <chrono>

namespace tarvelin {

// Source of the current time. Code that reads the time takes a Clock so tests can set it.
class Clock {
public:
    virtual ~Clock() = default;
    // The current time as a local date-time, microsecond resolution.
    virtual DateTime now() const = 0;
    DateTime nowUtc() const { return now().toUtc(); }
    // Time since an arbitrary fixed point on a clock that never jumps: setting the wall clock
    // does not move it. Measure durations with it; only differences between readings count.
    virtual std::chrono::microseconds monotonic() const = 0;
};

// The machine's wall clock.
class SystemClock final : public Clock {
public:
    DateTime now() const override;
    std::chrono::microseconds monotonic() const override;
    // One shared instance for code that is not given a clock.
    static const SystemClock& instance();
};

// A clock that moves only when told to. Advancing moves the wall clock and the monotonic one
// together; set() is a change of the wall clock alone, as when the system time is corrected.
class ManualClock final : public Clock {
public:
    explicit ManualClock(DateTime start = DateTime::fromMillisSinceEpoch(1'700'000'000'000))
        : m_now(start.toLocal()) {}
    DateTime now() const override { return m_now; }
    std::chrono::microseconds monotonic() const override { return m_monotonic; }
    void set(DateTime t) { m_now = t.toLocal(); }
    void advanceMicros(std::int64_t micros) {
        m_now = DateTime::fromMicrosSinceEpoch(m_now.microsSinceEpoch() + micros);
        m_monotonic += std::chrono::microseconds(micros);
    }
    void advanceMillis(std::int64_t millis) { advanceMicros(millis * 1000); }

private:
    DateTime m_now;
    std::chrono::microseconds m_monotonic{0};
};

} // namespace tarvelin
