#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarvelin::server {

// JSON whose objects keep their keys in the order they were written.
using Json = nlohmann::ordered_json;

// The decoded query of a GET request: the first value of each key.
using Params = std::map<std::string, std::string, std::less<>>;

// Deepest nesting of objects and lists a request body may have.
constexpr int MaxJsonDepth = 16;

// True when `text` nests objects and lists deeper than `maxDepth`. Looks only at brackets
// outside strings, so it runs before the parser and bounds the parser's recursion.
bool nestsDeeperThan(std::string_view text, int maxDepth);

// A request body: one JSON object of valid UTF-8 nested at most MaxJsonDepth deep. Anything
// else is refused with 400.
Json parseBody(std::string_view text);

// Required members of a body. A missing member or one of another type is refused with 400
// naming the member. Integers must be JSON integers (1500.0 is refused).
std::string textMember(const Json& body, std::string_view key);
bool boolMember(const Json& body, std::string_view key);
std::int64_t intMember(const Json& body, std::string_view key);
const Json& objectMember(const Json& body, std::string_view key);

// A required query parameter; a missing one is refused with 400.
const std::string& param(const Params& params, std::string_view key);
// The feed cursor "after": a decimal integer from 0 up to 10^15, else 400.
std::int64_t cursorParam(const Params& params);

} // namespace tarvelin::server
