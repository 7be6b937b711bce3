#pragma once

#include "server/core/json_input.h"

#include <string_view>

namespace tarvelin::server {

// Most parameters one query may carry.
constexpr std::size_t MaxQueryParams = 16;

// Decodes a form-style query string ("nickname=%D0%92%D0%B0%D1%81%D1%8F+%D0%9F"): '+' is a
// space and %XX a byte; the first value of a key wins. A broken escape, a name or value that is
// not UTF-8 after decoding, or more than MaxQueryParams pairs is refused with 400.
Params decodeQuery(std::string_view query);

} // namespace tarvelin::server
