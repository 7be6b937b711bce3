// What the online game server answers, as the client reads it: found players and lobby feed
// entries, alone or in the lists a reply carries ("player", "events"). The readers give a value
// or FormatError.
#include "app/core/services/online_service.h"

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
    Json reply;
    try {
        reply = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const FormatError&) {
        return 0;
    }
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
