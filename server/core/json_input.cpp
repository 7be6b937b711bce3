/*
 * Turns request text into checked values. parseBody bounds the nesting, parses the text and
 * demands an object; the member helpers then pull required fields of one type each, and param and
 * cursorParam read query values. Each failure calls refuse with status 400 and a Russian message
 * that names the field or parameter in «».
 */
#include "server/core/json_input.h"

#include "server/core/refusal.h"

#include <charconv>

namespace tarvelin::server {

namespace {

constexpr std::int64_t MaxCursor = 1'000'000'000'000'000;

std::string quoted(std::string_view key) {
    return "«" + std::string(key) + "»";
}

const Json& member(const Json& body, std::string_view key) {
    const auto found = body.find(key);
    // A member that is present but null counts as missing.
    if (found == body.end() || found->is_null())
        refuse(400, "В запросе нет поля " + quoted(key));
    return *found;
}

} // namespace

bool nestsDeeperThan(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Brackets inside strings, including those after an escaped quote, are ignored; for example
    // {"a":"[[["} reaches depth 1 only.
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth)
                return true;
        } else if (c == '}' || c == ']') {
            // Closers are not matched against openers; only the level count is tracked, and only
            // openings are compared with maxDepth.
            --depth;
        }
    }
    return false;
}

Json parseBody(std::string_view text) {
    if (nestsDeeperThan(text, MaxJsonDepth))
        refuse(400, "Тело запроса вложено слишком глубоко");
    // With exceptions turned off, nlohmann returns a discarded value on a syntax error instead of
    // throwing.
    Json body = Json::parse(text, nullptr, false);
    if (body.is_discarded())
        refuse(400, "Тело запроса не является корректным JSON");
    if (!body.is_object())
        refuse(400, "Тело запроса должно быть JSON-объектом");
    return body;
}

std::string textMember(const Json& body, std::string_view key) {
    const Json& value = member(body, key);
    if (!value.is_string())
        refuse(400, "Поле " + quoted(key) + " должно быть строкой");
    return value.get<std::string>();
}

bool boolMember(const Json& body, std::string_view key) {
    const Json& value = member(body, key);
    if (!value.is_boolean())
        refuse(400, "Поле " + quoted(key) + " должно быть true или false");
    return value.get<bool>();
}

std::int64_t intMember(const Json& body, std::string_view key) {
    const Json& value = member(body, key);
    // A JSON integer comes back as int64. A float such as 1500.0, or any other type, ends in a
    // refusal.
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned())
        refuse(400, "Поле " + quoted(key) + " слишком велико");
    refuse(400, "Поле " + quoted(key) + " должно быть целым числом");
}

const Json& objectMember(const Json& body, std::string_view key) {
    const Json& value = member(body, key);
    if (!value.is_object())
        refuse(400, "Поле " + quoted(key) + " должно быть JSON-объектом");
    return value;
}

const std::string& param(const Params& params, std::string_view key) {
    const auto found = params.find(key);
    if (found == params.end())
        refuse(400, "В запросе нет параметра " + quoted(key));
    return found->second;
}

std::int64_t cursorParam(const Params& params) {
    const std::string& text = param(params, "after");
    std::int64_t after = -1;
    const char* end = text.data() + text.size();
    // from_chars accepts a leading minus, hence the explicit check of the first character. The
    // check stop != end refuses trailing text such as "12x", and an out-of-range value sets error.
    const auto [stop, error] = std::from_chars(text.data(), end, after);
    if (text.empty() || text.front() == '-' || error != std::errc() || stop != end ||
        after > MaxCursor)
        refuse(400, "Параметр «after» должен быть целым неотрицательным числом");
    return after;
}

} // namespace tarvelin::server
