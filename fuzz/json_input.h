#pragma once

#include "platform/base/json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvelin::fuzz {

// The input as one JSON value, or nothing when the JSON layer refuses it (the readers under
// test only ever see what it accepts).
inline std::optional<Json> jsonInput(const std::uint8_t* data, std::size_t size) {
    try {
        return json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

} // namespace tarvelin::fuzz
