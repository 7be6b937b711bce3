// Event maps of the nearby event channel, as the host sends them: the decoder gives an event or
// FormatError, and an event's payload is always an object.
#include "app/core/services/nearby_transport.h"
#include "json_input.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Json> input = fuzz::jsonInput(data, size);
    if (!input)
        return 0;
    const Json& raw = *input;
    try {
        const NearbyEvent event = nearby::parseEvent(raw);
        if (event.payload && !event.payload->is_object())
            std::abort();
    } catch (const FormatError&) {
    }
    return 0;
}
