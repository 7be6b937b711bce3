/*
 * Makes random ids that start with a given prefix, and checks the character set of private player
 * ids.
 */
#include "server/core/ids.h"

#include <random>

namespace tarvelin::server {

std::string makeId(std::string_view prefix) {
    static constexpr char Digits[] = "0123456789abcdef";
    // Each call draws four 32-bit words, and each word gives eight hex digits, lowest nibble
    // first, so 32 digits follow the prefix.
    std::random_device random;
    std::string id(prefix);
    for (int word = 0; word < 4; ++word) {
        std::uint32_t bits = random();
        for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4)
            id.push_back(Digits[bits & 0xF]);
    }
    return id;
}

bool isPrivatePlayerId(std::string_view id) {
    // An empty id, or one over 64 characters, is refused before any character is looked at.
    if (id.empty() || id.size() > 64)
        return false;
    for (const char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace tarvelin::server
