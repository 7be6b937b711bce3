#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct redisContext;

namespace tarvelin::server {

// Where the Redis server is and how to sign in: redis://[[user]:password@]host:port/db, port
// 6379 and database 0 when left out; user and password may hold %XX escapes. Without a
// password nothing is signed in; without a user, Redis's default user is.
struct RedisAddress {
    std::string host;
    int port = 6379;
    int database = 0;
    std::string username;
    std::string password;

    // Throws std::invalid_argument with a message for the user, never naming the password,
    // when `url` is malformed.
    static RedisAddress parse(const std::string& url);

    // host:port/db, for logs: the credentials stay out.
    std::string where() const;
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

// One blocking connection to Redis, used by one thread. Connecting (with AUTH when the
// address has a password, and SELECT) and each round trip are bounded by `timeout`; a failure
// throws StateUnavailable and drops the connection, and the next call connects again, so the server
// recovers once Redis is back.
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
