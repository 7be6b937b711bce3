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
        fail("cannot connect to " + m_address.host + ":" + std::to_string(m_address.port));
    if (m_address.database == 0)
        return;
    // A connection left on database 0 would serve every later call from the wrong data.
    try {
        run(RedisCommand{"SELECT", std::to_string(m_address.database)});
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
