// Event maps of the nearby event channel, as the host sends them: the decoder gives an event or
// FormatError, and an event's payload is always an object.
#include "app/core/services/nearby_transport.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Json raw;
    try {
        raw = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const FormatError&) {
        return 0;
    }
    try {
        const NearbyEvent event = nearby::parseEvent(raw);
        if (event.payload && !event.payload->is_object())
            std::abort();
    } catch (const FormatError&) {
    }
    return 0;
}
