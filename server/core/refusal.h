#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tarvelin::server {

// A request the server refuses: an HTTP status and a Russian text the App shows unchanged.
// Thrown before anything is changed, so a refused request leaves the stored data as it was.
class Refusal : public std::exception {
public:
    Refusal(int status, std::string message)
        : m_status(status)
        , m_message(std::move(message)) {}

    int status() const { return m_status; }
    const std::string& message() const { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    int m_status;
    std::string m_message;
};

[[noreturn]] inline void refuse(int status, std::string message) {
    throw Refusal(status, std::move(message));
}

} // namespace tarvelin::server
