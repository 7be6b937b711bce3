#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::server {

// The nickname rule. A nickname is compared after trimming white space at both ends and
// folding the case of Latin, Greek and Cyrillic letters ("Вася", " вася " and "ВАСЯ" are one
// nickname; "е" and "ё" stay different letters). It is valid UTF-8 of 1 to MaxNicknameChars
// characters without control characters. One player holds a nickname at a time.
struct Nickname {
    static constexpr std::size_t MaxNicknameChars = 40;

    std::string display; // as the player wrote it, trimmed
    std::string key;     // the trimmed, case-folded form nicknames are compared by

    // The nickname of `text`, or none when it breaks the rule.
    static std::optional<Nickname> read(std::string_view text);
};

// `text` without white space at either end, or none when it is not valid UTF-8.
std::optional<std::string> trimUtf8(std::string_view text);

// The lower-case partner of a Latin, Greek or Cyrillic capital; any other character unchanged.
char32_t foldCase(char32_t c);

} // namespace tarvelin::server
