#pragma once

#include <stdexcept>
#include <string>

namespace tarvelin {

// Base of every failure the system reports. what() is the message as the user may see it
// (UTF-8); describe() adds the kind, for logs and test output.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message)
        : std::runtime_error(message) {}
    std::string message() const { return what(); }
    virtual std::string describe() const = 0;
};

// A value given by a caller was refused (a profile name that is too short).
class InvalidArgumentError : public Error {
public:
    using Error::Error;
    std::string describe() const override { return "Invalid argument(s): " + message(); }
};

// An operation that the object's current state does not allow ("Соединение уже закрыто").
class StateError : public Error {
public:
    using Error::Error;
    std::string describe() const override { return "Bad state: " + message(); }
};

// A server replied with an error or could not be reached; carries the request address. The
// text form puts the message right behind the first ": ", so screens that show what follows it
// show the message and the address.
class ServerError : public Error {
public:
    ServerError(const std::string& message, const std::string& url)
        : Error(message)
        , m_url(url) {}
    const std::string& url() const { return m_url; }
    std::string describe() const override {
        return "ServerError: " + message() + ", uri = " + m_url;
    }

private:
    std::string m_url;
};

// A facility was used before it was set up (no server address, no default database factory).
class NotConfiguredError : public Error {
public:
    using Error::Error;
    std::string describe() const override { return "Not configured: " + message(); }
};

// An error answered by the other end of a platform channel: a code and a message.
class PlatformError : public Error {
public:
    PlatformError(const std::string& code, const std::string& message)
        : Error(message)
        , m_code(code) {}
    const std::string& code() const { return m_code; }
    std::string describe() const override {
        return "PlatformError(" + m_code + ", " + message() + ")";
    }

private:
    std::string m_code;
};

// The other end has no handler for a channel method.
class NotImplementedError : public Error {
public:
    using Error::Error;
    std::string describe() const override { return "Not implemented: " + message(); }
};

// Outside data that does not have the expected form or type (JSON, database rows, bytes).
class FormatError : public Error {
public:
    using Error::Error;
    std::string describe() const override { return "FormatException: " + message(); }
};

} // namespace tarvelin
