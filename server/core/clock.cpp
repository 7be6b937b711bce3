/*
 * Reads the system wall clock as whole milliseconds since the Unix epoch, truncated by
 * duration_cast.
 */
#include "server/core/clock.h"

#include <chrono>

namespace tarvelin::server {

Millis SystemClock::now() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace tarvelin::server
