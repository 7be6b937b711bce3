#pragma once

#include "server/http/router.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace tarvelin::server {

// Bounds of one connection.
struct HttpLimits {
    std::size_t headerBytes = 8 * 1024; // request line and headers; beyond: 431
    std::size_t bodyBytes = 96 * 1024;  // beyond: 413
    // A connection that sends no request head for this long is closed.
    std::chrono::milliseconds idleTimeout{30'000};
    // Time for the rest of a request once its head is in, and for writing the reply.
    std::chrono::milliseconds requestTimeout{10'000};
    // Open connections; further ones are closed at once.
    std::size_t maxConnections = 10'000;
};

// One line per answered request: method, path (never the query: it carries player ids),
// status and milliseconds.
using RequestLog = std::function<void(std::string_view line)>;

// HTTP/1.1 on one io_context thread. Each connection handles one request at a time: a request
// pipelined behind another waits until the first has been answered.
class HttpServer {
public:
    // Binds and listens; throws boost::system::system_error when the address cannot be used.
    HttpServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
               Router& router, HttpLimits limits, RequestLog log);
    ~HttpServer();

    boost::asio::ip::tcp::endpoint localEndpoint() const;
    // Starts accepting connections.
    void start();
    // Stops accepting; open connections end with the io_context.
    void stop();

    struct Shared;

private:
    void accept();

    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retry;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tarvelin::server
