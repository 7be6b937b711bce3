#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::fuzz {

// A fuzz input read as one step per line.
class InputLines {
public:
    explicit InputLines(std::string_view input)
        : m_rest(input) {}

    bool atEnd() const { return m_rest.empty(); }
    // The next line without its newline.
    std::string_view next() {
        const std::size_t end = m_rest.find('\n');
        const std::string_view line = m_rest.substr(0, end);
        m_rest = end == std::string_view::npos ? std::string_view() : m_rest.substr(end + 1);
        return line;
    }

private:
    std::string_view m_rest;
};

// The decimal number written after a step's first character (blanks and a sign may lead; too
// large a number reads as the largest), or none when no number is written there.
inline std::optional<long long> numberAfterFirst(std::string_view line) {
    const std::string text(line.substr(std::min<std::size_t>(1, line.size())));
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return std::nullopt;
    return value;
}

// The time a "+<ms>" line asks for, within [0, limit]; garbage after the "+" reads as 0.
inline std::int64_t millisOf(std::string_view line, std::int64_t limit) {
    return std::clamp<long long>(numberAfterFirst(line).value_or(0), 0, limit);
}

} // namespace tarvelin::fuzz
