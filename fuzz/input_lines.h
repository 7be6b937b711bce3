#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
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

// The time a "+<ms>" line asks for, within [0, limit]; garbage after the "+" reads as 0.
inline std::int64_t millisOf(std::string_view line, std::int64_t limit) {
    const long long ms = std::strtoll(std::string(line.substr(1)).c_str(), nullptr, 10);
    return std::clamp<long long>(ms, 0, limit);
}

} // namespace tarvelin::fuzz
