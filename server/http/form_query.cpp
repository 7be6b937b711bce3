/*
 * Splits a query at '&' and '=', percent-decodes each name and value into Params, and throws a 400
 * Refusal on a broken escape, on text that is not UTF-8, or on too many pairs.
 */
#include "server/http/form_query.h"

#include "server/core/nickname.h"
#include "server/core/refusal.h"

namespace tarvelin::server {

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            // An escape needs two characters after '%': "%41" (size 3, i=0) passes because 2<3,
            // while "%4" (size 2) fails because 2<2 is false.
            const bool complete = i + 2 < text.size();
            const int high = complete ? hexValue(text[i + 1]) : -1;
            const int low = complete ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0)
                refuse(400, "Неверная кодировка параметров запроса");
            // For "%D0" this gives 13*16+0=208, one byte of a multi-byte character, so UTF-8 can
            // only be checked after the whole text is decoded.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    // trimUtf8 serves only as a UTF-8 check here; its trimmed result is dropped, so the value
    // keeps its spaces.
    if (!trimUtf8(out))
        refuse(400, "Параметры запроса должны быть в кодировке UTF-8");
    return out;
}

} // namespace

Params decodeQuery(std::string_view query) {
    Params params;
    std::size_t pairs = 0;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped and not counted.
        if (pair.empty())
            continue;
        if (++pairs > MaxQueryParams)
            refuse(400, "Слишком много параметров в запросе");
        const std::size_t equals = pair.find('=');
        std::string name = decode(pair.substr(0, equals));
        // A pair without '=' gives its name an empty value.
        std::string value =
            equals == std::string_view::npos ? std::string() : decode(pair.substr(equals + 1));
        // try_emplace keeps the first value of a repeated name.
        params.try_emplace(std::move(name), std::move(value));
    }
    return params;
}

} // namespace tarvelin::server
