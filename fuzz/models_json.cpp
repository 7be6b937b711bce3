// Game modes from peers and servers, and the settings text from the preferences store: the
// readers refuse anything malformed with FormatError, and what they accept they write back the
// same.
#include "app/core/models/app_settings.h"
#include "app/core/models/game_mode.h"
#include "json_input.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarvelin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<Json> input = fuzz::jsonInput(data, size);
    if (!input)
        return 0;
    const Json& value = *input;
    try {
        const GameMode mode = GameMode::fromJson(value);
        if (!(GameMode::fromJson(mode.toJson()) == mode))
            std::abort();
    } catch (const FormatError&) {
    }
    try {
        const AppSettings settings = AppSettings::fromJson(value);
        if (!(AppSettings::fromJson(json::parse(json::dump(settings.toJson()))) == settings))
            std::abort();
    } catch (const FormatError&) {
    }
    return 0;
}
