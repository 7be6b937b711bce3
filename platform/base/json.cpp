/*
 * Wraps nlohmann JSON parsing and access behind checks that throw FormatError. parse first makes
 * one pass over the raw text to enforce kMaxDepth nesting and an optional cap on values, then lets
 * the library parse and rewrites its exceptions with invalid UTF-8 escaped. The as* functions
 * check a value's type and integer range, read* fetch a required key of an object and check it,
 * and read*Or fall back when the key is missing or null.
 */
#include "platform/base/json.h"

#include <limits>
#include <string>

namespace tarvelin::json {

namespace {

// Every type failure goes through here, so messages name the key or role, then what was expected,
// e.g. "rating: expected an integer".
[[noreturn]] void fail(std::string_view what, std::string_view expected) {
    throw FormatError(std::string(what) + ": expected " + std::string(expected));
}

} // namespace

namespace {

struct TextShape {
    std::size_t tooDeepAt = std::string_view::npos; // first opener past the depth limit
    std::size_t values = 1;                         // 1 + commas + openers, up to the stop
};

// One pass over the text outside strings. Stops at the first opener deeper than `maxDepth`
// or once more than `maxValues` values have been counted.
TextShape scan(std::string_view text, int maxDepth, std::size_t maxValues) {
    TextShape shape;
    int depth = 0;
    bool inString = false;
    // The value bound is checked before each byte, so counting stops as soon as the total passes
    // maxValues, without reading the rest of a huge text.
    for (std::size_t i = 0; i < text.size() && shape.values <= maxValues; ++i) {
        const char c = text[i];
        // Brackets and commas inside strings are text, not structure, so they are neither counted
        // nor nested.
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
            // Each opener and each comma counts one value: "[1,2]" gives 1 + 1 + 1 = 3. The opener
            // is counted before the depth test.
            ++shape.values;
            if (++depth > maxDepth) {
                shape.tooDeepAt = i;
                return shape;
            }
            break;
        case ']':
        case '}':
            // A stray closer leaves depth at zero instead of going negative; the library rejects
            // the malformed text later.
            if (depth > 0)
                --depth;
            break;
        case ',':
            ++shape.values;
            break;
        default:
            break;
        }
    }
    return shape;
}

// Length of the valid UTF-8 sequence at `at`, or 0 when the byte there does not start one.
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads C0 and C1 could only encode overlong two-byte forms, and continuation bytes 80 to BF
    // or leads F5 and above start nothing, so all of them return 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F; // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (at + length > text.size())
        return 0;
    // Only the second byte has a narrowed range (for E0, ED, F0, F4); later bytes need just the
    // plain continuation range 80 to BF.
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    }
    return length;
}

// The text with every byte that is not part of valid UTF-8 written as \xNN.
std::string validUtf8(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // An invalid byte is escaped alone and the scan resumes at the next byte, so one bad lead does
    // not swallow valid bytes after it; bytes 41 FF 42 become "A\xFFB".
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text, i);
        if (length == 0) {
            const auto b = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 0x0F];
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

} // namespace

// Byte offset of the first opener nested deeper than maxDepth, or npos; no value cap applies here.
std::size_t findTooDeep(std::string_view text, int maxDepth) {
    return scan(text, maxDepth, std::numeric_limits<std::size_t>::max()).tooDeepAt;
}

Json parse(std::string_view text) {
    return parse(text, std::numeric_limits<std::size_t>::max());
}

Json parse(std::string_view text, std::size_t maxValues) {
    // The pre-scan enforces depth and value limits before the library's recursive parser sees the
    // text.
    const TextShape shape = scan(text, kMaxDepth, maxValues);
    if (shape.tooDeepAt != std::string_view::npos)
        throw FormatError("malformed JSON: nested deeper than " + std::to_string(kMaxDepth) +
                          " levels (at byte " + std::to_string(shape.tooDeepAt) + ")");
    if (shape.values > maxValues)
        throw FormatError("malformed JSON: more than " + std::to_string(maxValues) + " values");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        // The library's message can quote input bytes, so it is made valid UTF-8 to keep what()
        // UTF-8.
        throw FormatError("malformed JSON: " + validUtf8(e.what()));
    }
}

std::string dump(const Json& value) {
    // Compact output with no indentation; invalid UTF-8 in strings is replaced with U+FFFD instead
    // of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::int64_t asInt64(const Json& value, std::string_view what) {
    // The library keeps large non-negative integers as unsigned; those above the int64 maximum are
    // refused rather than wrapped.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            fail(what, "an integer in range");
        return static_cast<std::int64_t>(u);
    }
    // Floating-point numbers fail here even when whole, such as 3.0.
    if (!value.is_number_integer())
        fail(what, "an integer");
    return value.get<std::int64_t>();
}

int asInt(const Json& value, std::string_view what) {
    const std::int64_t v = asInt64(value, what);
    // Narrows only after the 64-bit check, so 3000000000 fails as out of range rather than being
    // truncated.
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
    // A key holding null counts as absent, so the read*Or functions return the fallback for null
    // too; a present value of the wrong type still throws.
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
