#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tarvelin::server {

// Ids the server hands out: a prefix and 128 random bits in hexadecimal ("p_3f0c...").
// Public player ids take the prefix "p_", invitations "i_", games "g_". The underscore never
// occurs in a private player id (see isPrivatePlayerId), so no public id can pass for one.
std::string makeId(std::string_view prefix);

// Where a game service takes the ids it hands out, given their prefix: makeId unless a test or
// the fuzz target wants ids that come out the same on every run.
using IdSource = std::function<std::string(std::string_view prefix)>;

// A private player id as the App sends it (a UUID text): 1 to 64 characters of letters, digits,
// '-', '.' and ':'.
bool isPrivatePlayerId(std::string_view id);

} // namespace tarvelin::server
