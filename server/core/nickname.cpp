/*
 * Reads nicknames: strict UTF-8 decoding to code points, trimming of Unicode white space at both
 * ends, refusal of control characters and over-long names, and a case-folded key for comparing
 * names. foldCase lowers the capitals of ASCII, Latin-1, Latin Extended-A, and basic Greek and
 * Cyrillic; any other code point passes through unchanged.
 */
#include "server/core/nickname.h"

#include <vector>

namespace tarvelin::server {

namespace {

// Decodes strict UTF-8 (no overlong forms, no surrogates); none when malformed.
std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    // There are never more code points than bytes, so this reserve is enough.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        char32_t least = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            // For example, the bytes C3 A9 give extra 1 and c = 0x03, and then (0x03 << 6) | 0x29
            // = 0xE9.
            extra = 1, c = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, least = 0x10000;
        } else {
            return std::nullopt;
        }
        // The last continuation byte must lie inside text, so a sequence cut off at the end is
        // refused.
        if (i + extra >= text.size())
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        // The least value refuses overlong forms: for example, C0 80 decodes to 0, which is below
        // 0x80.
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out.push_back(c);
        i += extra + 1;
    }
    return out;
}

void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string encode(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text)
        encode(c, out);
    return out;
}

// White space as the App's trimming sees it.
bool isSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isControl(char32_t c) {
    // This also counts U+2028 and U+2029. isSpace trims them only at the ends, so one inside a
    // name makes read refuse it.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

std::u32string trimmed(const std::u32string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool inRange(char32_t c, char32_t first, char32_t last) {
    return c >= first && c <= last;
}

} // namespace

char32_t foldCase(char32_t c) {
    // For example, U+00C0 becomes U+00E0; U+00D7 is excluded from the range and left as is.
    if (inRange(c, U'A', U'Z') || (inRange(c, 0xC0, 0xDE) && c != 0xD7))
        return c + 0x20;
    // In these ranges a capital sits at an even code point with its small letter right after, so
    // U+0100 becomes U+0101. In the next two ranges the pairs start at odd code points, so U+0139
    // becomes U+013A.
    if (inRange(c, 0x0100, 0x0137) || inRange(c, 0x014A, 0x0177))
        return c % 2 == 0 ? c + 1 : c;
    if (inRange(c, 0x0139, 0x0148) || inRange(c, 0x0179, 0x017E))
        return c % 2 == 1 ? c + 1 : c;
    // U+0178 pairs with U+00FF, which lies in the Latin-1 block.
    if (c == 0x0178)
        return 0xFF;
    // U+03A2 is unassigned, so it is left as is.
    if (inRange(c, 0x0391, 0x03A9) && c != 0x03A2)
        return c + 0x20;
    // For example, U+0401 becomes U+0451.
    if (inRange(c, 0x0400, 0x040F))
        return c + 0x50;
    if (inRange(c, 0x0410, 0x042F))
        return c + 0x20;
    if (inRange(c, 0x0460, 0x0481) || inRange(c, 0x048A, 0x04BF) || inRange(c, 0x04D0, 0x052F))
        return c % 2 == 0 ? c + 1 : c;
    if (inRange(c, 0x04C1, 0x04CE))
        return c % 2 == 1 ? c + 1 : c;
    // U+04C0 pairs with U+04CF, which lies outside the ranges above.
    if (c == 0x04C0)
        return 0x04CF;
    return c;
}

std::optional<std::string> trimUtf8(std::string_view text) {
    const auto decoded = decode(text);
    // Malformed UTF-8 gives none, the same as in read.
    if (!decoded)
        return std::nullopt;
    return encode(trimmed(*decoded));
}

std::optional<Nickname> Nickname::read(std::string_view text) {
    const auto decoded = decode(text);
    if (!decoded)
        return std::nullopt;
    const std::u32string name = trimmed(*decoded);
    // The length is counted in code points after trimming, not in bytes.
    if (name.empty() || name.size() > MaxNicknameChars)
        return std::nullopt;
    std::u32string key;
    for (const char32_t c : name) {
        if (isControl(c))
            return std::nullopt;
        // Only the key is folded, and the name keeps its original case: for example, " Ёж " gives
        // the name "Ёж" and the key "ёж".
        key.push_back(foldCase(c));
    }
    return Nickname{encode(name), encode(key)};
}

} // namespace tarvelin::server
