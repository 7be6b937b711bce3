#pragma once

#include "platform/base/errors.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarvelin {

// JSON value whose objects keep their keys in insertion order.
using Json = nlohmann::ordered_json;

namespace json {

// Parses JSON text (UTF-8). Malformed text or invalid UTF-8 throws FormatError.
Json parse(std::string_view text);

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
