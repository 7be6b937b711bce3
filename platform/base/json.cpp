#include "platform/base/json.h"

#include <limits>
#include <string>

namespace tarvelin::json {

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view expected) {
    throw FormatError(std::string(what) + ": expected " + std::string(expected));
}

} // namespace

std::size_t findTooDeep(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return i;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return std::string_view::npos;
}

Json parse(std::string_view text) {
    if (const std::size_t at = findTooDeep(text); at != std::string_view::npos)
        throw FormatError("malformed JSON: nested deeper than " + std::to_string(kMaxDepth) +
                          " levels (at byte " + std::to_string(at) + ")");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw FormatError(std::string("malformed JSON: ") + e.what());
    }
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int64_t asInt64(const Json& value, std::string_view what) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(what, "an integer in range");
        return static_cast<std::int64_t>(u);
    }
    if (!value.is_number_integer())
        fail(what, "an integer");
    return value.get<std::int64_t>();
}

int asInt(const Json& value, std::string_view what) {
    const std::int64_t v = asInt64(value, what);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        fail(what, "an integer in range");
    return static_cast<int>(v);
}

bool asBool(const Json& value, std::string_view what) {
    if (!value.is_boolean())
        fail(what, "a boolean");
    return value.get<bool>();
}

std::string asString(const Json& value, std::string_view what) {
    if (!value.is_string())
        fail(what, "a text");
    return value.get<std::string>();
}

const Json& asObject(const Json& value, std::string_view what) {
    if (!value.is_object())
        fail(what, "an object");
    return value;
}

const Json& asArray(const Json& value, std::string_view what) {
    if (!value.is_array())
        fail(what, "an array");
    return value;
}

const Json& require(const Json& object, std::string_view key) {
    asObject(object, "value");
    const auto it = object.find(key);
    if (it == object.end())
        throw FormatError("missing key \"" + std::string(key) + "\"");
    return *it;
}

int readInt(const Json& object, std::string_view key) {
    return asInt(require(object, key), key);
}
std::int64_t readInt64(const Json& object, std::string_view key) {
    return asInt64(require(object, key), key);
}
bool readBool(const Json& object, std::string_view key) {
    return asBool(require(object, key), key);
}
std::string readString(const Json& object, std::string_view key) {
    return asString(require(object, key), key);
}
const Json& readObject(const Json& object, std::string_view key) {
    return asObject(require(object, key), key);
}
const Json& readArray(const Json& object, std::string_view key) {
    return asArray(require(object, key), key);
}

bool isAbsent(const Json& object, std::string_view key) {
    asObject(object, "value");
    const auto it = object.find(key);
    return it == object.end() || it->is_null();
}

int readIntOr(const Json& object, std::string_view key, int fallback) {
    return isAbsent(object, key) ? fallback : readInt(object, key);
}
bool readBoolOr(const Json& object, std::string_view key, bool fallback) {
    return isAbsent(object, key) ? fallback : readBool(object, key);
}
std::string readStringOr(const Json& object, std::string_view key, const std::string& fallback) {
    return isAbsent(object, key) ? fallback : readString(object, key);
}

} // namespace tarvelin::json
