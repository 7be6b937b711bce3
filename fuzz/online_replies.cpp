// What the online game server answers, as the client reads it: found players and lobby feed
// entries, alone or in the lists a reply carries ("player", "events"). The readers give a value
// or FormatError.
#include "app/core/services/online_service.h"
#include "json_input.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarvelin;

namespace {

void read(const Json& value) {
    try {
        OnlineUser::fromJson(value);
    } catch (const FormatError&) {
    }
    try {
        const OnlineLobbyEvent event = OnlineLobbyEvent::fromJson(value);
        if (!event.data.is_object())
            std::abort();
    } catch (const FormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Json> input = fuzz::jsonInput(data, size);
    if (!input)
        return 0;
    const Json& reply = *input;
    read(reply);
    if (!reply.is_object())
        return 0;
    if (const auto player = reply.find("player"); player != reply.end())
        read(*player);
    if (const auto events = reply.find("events"); events != reply.end() && events->is_array()) {
        for (const Json& event : *events)
            read(event);
    }
    return 0;
}
