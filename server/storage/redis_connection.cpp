#include "server/storage/redis_connection.h"

#include "server/core/state.h"

#include <charconv>
#include <hiredis/hiredis.h>
#include <stdexcept>

namespace tarvelin::server {

namespace {

// Our replies nest at most an EXEC of array replies; deeper is not ours.
constexpr int MaxDepth = 4;

int numberIn(const std::string& text, int most, const char* what) {
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > most)
        throw std::invalid_argument(std::string("--redis needs redis://host:port/db with ") + what +
                                    " from 0 to " + std::to_string(most));
    return value;
}

// `text` with its %XX escapes decoded; `what` names it in the error.
std::string unescaped(const std::string& text, const char* what) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            plain.push_back(text[i]);
            continue;
        }
        unsigned code = 0;
        const char* digits = text.data() + i + 1;
        const auto [end, error] = i + 2 < text.size()
                                      ? std::from_chars(digits, digits + 2, code, 16)
                                      : std::from_chars_result{digits, std::errc::invalid_argument};
        if (error != std::errc() || end != digits + 2)
            throw std::invalid_argument(std::string("--redis: a '%' in the ") + what +
                                        " must start an escape like %40");
        plain.push_back(static_cast<char>(code));
        i += 2;
    }
    return plain;
}

RedisValue copied(const redisReply* reply, int depth) {
    RedisValue value;
    switch (reply->type) {
    case REDIS_REPLY_STRING:
        value.type = RedisValue::Type::text;
        value.text.assign(reply->str, reply->len);
        break;
    case REDIS_REPLY_STATUS:
        value.type = RedisValue::Type::status;
        value.text.assign(reply->str, reply->len);
        break;
    case REDIS_REPLY_INTEGER:
        value.type = RedisValue::Type::integer;
        value.integer = reply->integer;
        break;
    case REDIS_REPLY_ARRAY:
        if (depth >= MaxDepth)
            throw StateUnavailable("redis: a reply nested too deep");
        value.type = RedisValue::Type::array;
        value.elements.reserve(reply->elements);
        for (std::size_t i = 0; i < reply->elements; ++i)
            value.elements.push_back(copied(reply->element[i], depth + 1));
        break;
    case REDIS_REPLY_ERROR:
        if (depth == 0)
            throw StateUnavailable("redis: " + std::string(reply->str, reply->len));
        value.type = RedisValue::Type::error;
        value.text.assign(reply->str, reply->len);
        break;
    default:
        break;
    }
    return value;
}

} // namespace

RedisAddress RedisAddress::parse(const std::string& url) {
    const std::string scheme = "redis://";
    if (url.rfind(scheme, 0) != 0 || url.size() == scheme.size())
        throw std::invalid_argument("--redis needs redis://host:port/db, e.g. "
                                    "redis://127.0.0.1:6379/0");
    RedisAddress address;
    std::string rest = url.substr(scheme.size());
    if (const std::size_t slash = rest.find('/'); slash != std::string::npos) {
        address.database = numberIn(rest.substr(slash + 1), 15, "a database number");
        rest.resize(slash);
    }
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos) {
        const std::string credentials = rest.substr(0, at);
        const std::size_t colon = credentials.find(':');
        if (colon == std::string::npos || colon + 1 == credentials.size())
            throw std::invalid_argument("--redis takes a password as redis://:password@host or "
                                        "redis://user:password@host");
        address.username = unescaped(credentials.substr(0, colon), "user name");
        address.password = unescaped(credentials.substr(colon + 1), "password");
        rest.erase(0, at + 1);
    }
    const std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        address.port = numberIn(rest.substr(colon + 1), 65535, "a port");
        rest.resize(colon);
    }
    if (rest.size() >= 2 && rest.front() == '[' && rest.back() == ']')
        rest = rest.substr(1, rest.size() - 2);
    if (rest.empty())
        throw std::invalid_argument("--redis needs a host, e.g. redis://127.0.0.1:6379/0");
    address.host = rest;
    return address;
}

std::string RedisAddress::where() const {
    const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return shown + ":" + std::to_string(port) + "/" + std::to_string(database);
}

RedisConnection::RedisConnection(RedisAddress address, std::chrono::milliseconds timeout)
    : m_address(std::move(address))
    , m_timeout(timeout) {}

RedisConnection::~RedisConnection() {
    drop();
}

void RedisConnection::connect() {
    timeval limit{};
    limit.tv_sec = static_cast<long>(m_timeout.count() / 1000);
    limit.tv_usec = static_cast<long>(m_timeout.count() % 1000 * 1000);
    m_context = redisConnectWithTimeout(m_address.host.c_str(), m_address.port, limit);
    if (!m_context)
        throw StateUnavailable("redis: out of memory");
    if (m_context->err || redisSetTimeout(m_context, limit) != REDIS_OK)
        fail("cannot connect to " + m_address.where());
    std::vector<RedisCommand> setup;
    if (!m_address.password.empty())
        setup.push_back(m_address.username.empty()
                            ? RedisCommand{"AUTH", m_address.password}
                            : RedisCommand{"AUTH", m_address.username, m_address.password});
    if (m_address.database != 0)
        setup.push_back({"SELECT", std::to_string(m_address.database)});
    if (setup.empty())
        return;
    // A connection not signed in, or left on database 0, must not serve any later call.
    try {
        run(setup);
    } catch (const StateUnavailable&) {
        drop();
        throw;
    }
}

void RedisConnection::drop() {
    if (m_context)
        redisFree(m_context);
    m_context = nullptr;
}

void RedisConnection::fail(const std::string& what) {
    const std::string reason = m_context && m_context->err ? m_context->errstr : "no reply";
    drop();
    throw StateUnavailable("redis: " + what + ": " + reason);
}

std::vector<RedisValue> RedisConnection::run(const std::vector<RedisCommand>& commands) {
    if (!m_context)
        connect();
    for (const RedisCommand& command : commands) {
        std::vector<const char*> argv;
        std::vector<std::size_t> lengths;
        for (const std::string& part : command) {
            argv.push_back(part.data());
            lengths.push_back(part.size());
        }
        if (redisAppendCommandArgv(m_context, static_cast<int>(argv.size()), argv.data(),
                                   lengths.data()) != REDIS_OK)
            fail("cannot send " + command.front());
    }
    std::vector<RedisValue> values;
    values.reserve(commands.size());
    // Every reply is read before an error reply is reported, so the next call starts clean.
    std::string error;
    for (const RedisCommand& command : commands) {
        void* reply = nullptr;
        if (redisGetReply(m_context, &reply) != REDIS_OK || !reply)
            fail("no reply to " + command.front());
        try {
            values.push_back(copied(static_cast<redisReply*>(reply), 0));
        } catch (const StateUnavailable& failure) {
            error = failure.what();
            values.emplace_back();
        }
        freeReplyObject(reply);
    }
    if (!error.empty())
        throw StateUnavailable(error);
    return values;
}

RedisValue RedisConnection::run(const RedisCommand& command) {
    return std::move(run(std::vector<RedisCommand>{command}).front());
}

} // namespace tarvelin::server
