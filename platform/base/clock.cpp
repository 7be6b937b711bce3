/*
 * Reads the machine's clocks: now() takes the system wall clock as microseconds since the epoch in
 * local form, monotonic() reads the steady clock, and instance() returns one shared object.
 */
#include "platform/base/clock.h"

#include <chrono>

namespace tarvelin {

DateTime SystemClock::now() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return DateTime::fromMicrosSinceEpoch(
        std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

std::chrono::microseconds SystemClock::monotonic() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

const SystemClock& SystemClock::instance() {
    // Built on first call; C++ makes this function-local static initialization thread-safe.
    static const SystemClock clock;
    return clock;
}

} // namespace tarvelin
