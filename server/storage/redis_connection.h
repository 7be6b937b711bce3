#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct redisContext;

namespace tarvelin::server {

// Where the Redis server is: redis://host:port/db, port 6379 and database 0 when left out.
struct RedisAddress {
    std::string host;
    int port = 6379;
    int database = 0;

    // Throws std::invalid_argument with a message for the user when `url` is malformed.
    static RedisAddress parse(const std::string& url);
};

// One reply of Redis, copied out of the client library's buffers. An error is a value only
// inside an array (the results of EXEC); an error reply itself throws.
struct RedisValue {
    enum class Type { nil, text, integer, array, status, error };
    Type type = Type::nil;
    std::string text; // text, status and error
    long long integer = 0;
    std::vector<RedisValue> elements;

    bool isNil() const { return type == Type::nil; }
};

using RedisCommand = std::vector<std::string>;

// One blocking connection to Redis, used by one thread. Connecting and each round trip are
// bounded by `timeout`; a failure throws StateUnavailable and drops the connection, and the
// next call connects again, so the server recovers once Redis is back.
class RedisConnection {
public:
    RedisConnection(RedisAddress address, std::chrono::milliseconds timeout);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Sends the commands in one round trip and gives their replies in order. An error reply
    // throws StateUnavailable naming it.
    std::vector<RedisValue> run(const std::vector<RedisCommand>& commands);
    RedisValue run(const RedisCommand& command);

    // False once a failure has dropped the connection (and before the first call).
    bool connected() const { return m_context != nullptr; }

private:
    void connect();
    void drop();
    [[noreturn]] void fail(const std::string& what);

    RedisAddress m_address;
    std::chrono::milliseconds m_timeout;
    redisContext* m_context = nullptr;
};

} // namespace tarvelin::server
