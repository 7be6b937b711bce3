#pragma once

#include "platform/base/errors.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarvelin {

// JSON value whose objects keep their keys in insertion order.
using Json = nlohmann::ordered_json;

namespace json {

// Deepest nesting of arrays and objects that `parse` accepts: a top-level scalar is depth 0,
// `[]` depth 1, `[[]]` depth 2. Every JSON the App writes or receives from an honest peer or
// server stays below 10 (a game-feed reply carrying a "sync" is 7 deep).
inline constexpr int kMaxDepth = 64;

// Parses JSON text (UTF-8). Malformed text, invalid UTF-8, or arrays and objects nested deeper
// than kMaxDepth throw FormatError. The depth is checked on the text before any value is
// built, so a hostile text cannot make anything recurse over it.
// Its error texts are valid UTF-8: bytes of the text that are not are written as \xNN.
Json parse(std::string_view text);

// As parse, and also refuses a text that holds more than `maxValues` values (arrays, objects
// and scalars; counted on the text as 1 + its commas + its arrays and objects, an upper bound),
// again before anything is built: the memory a parse takes stays bounded.
Json parse(std::string_view text, std::size_t maxValues);

// Index of the first byte of `text` that opens an array or object deeper than `maxDepth`
// outside any string, or npos when there is none. Brackets inside strings do not count.
std::size_t findTooDeep(std::string_view text, int maxDepth = kMaxDepth);

// Encodes compactly; invalid UTF-8 inside texts is replaced rather than thrown.
std::string dump(const Json& value);

// Value checks: each returns the value in the requested type or throws FormatError naming
// `what`. Integers must be JSON integers (180.0 is refused) within the type's range.
std::int64_t asInt64(const Json& value, std::string_view what);
int asInt(const Json& value, std::string_view what);
bool asBool(const Json& value, std::string_view what);
std::string asString(const Json& value, std::string_view what);
const Json& asObject(const Json& value, std::string_view what);
const Json& asArray(const Json& value, std::string_view what);

// Required keys of an object: a missing key or a value of another type throws FormatError.
const Json& require(const Json& object, std::string_view key);
int readInt(const Json& object, std::string_view key);
std::int64_t readInt64(const Json& object, std::string_view key);
bool readBool(const Json& object, std::string_view key);
std::string readString(const Json& object, std::string_view key);
const Json& readObject(const Json& object, std::string_view key);
const Json& readArray(const Json& object, std::string_view key);

// Optional keys: absent or null gives `fallback`; a value of another type throws FormatError.
int readIntOr(const Json& object, std::string_view key, int fallback);
bool readBoolOr(const Json& object, std::string_view key, bool fallback);
std::string readStringOr(const Json& object, std::string_view key, const std::string& fallback);

// True when the key is absent or holds null.
bool isAbsent(const Json& object, std::string_view key);

} // namespace json
} // namespace tarvelin
