/*
 * Accepts TCP connections and gives each one a Session that owns its socket. A Session reads a
 * request head and then its body, hands the request to the Router, writes the reply that the
 * Router's callback delivers, and then reads the next head or closes. Each pending asynchronous
 * handler holds a shared_ptr to its Session, so the Session lives until its last handler has run.
 * Its destructor lowers the open count in Shared, which accept() checks. Timeouts from HttpLimits
 * are set again before each read and write.
 */
#include "server/http/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

namespace tarvelin::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The server and every Session hold this through shared_ptr, so the limits, the log and the count
// outlive the HttpServer object; open counts the live Sessions.
struct HttpServer::Shared {
    Router& router;
    HttpLimits limits;
    RequestLog log;
    std::size_t open = 0;
};

namespace {

// One connection: read a request, answer it, repeat until the client closes, a limit is hit or
// the connection idles too long.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<HttpServer::Shared> shared)
        : m_stream(std::move(socket))
        , m_shared(std::move(shared))
        , m_buffer(m_shared->limits.headerBytes + m_shared->limits.bodyBytes + 1024) {
        ++m_shared->open;
        error_code ignored;
        m_address = m_stream.socket().remote_endpoint(ignored).address().to_string();
    }

    ~Session() { --m_shared->open; }

    void start() {
        asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->readHead(); });
    }

private:
    void readHead() {
        // Each request gets a fresh parser, because a beast parser reads one message, and its
        // limits must be set before reading.
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_shared->limits.headerBytes));
        m_parser->body_limit(m_shared->limits.bodyBytes);
        // The idle timeout covers the whole wait for the head.
        m_stream.expires_after(m_shared->limits.idleTimeout);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](error_code error, std::size_t) { self->onHead(error); });
    }

    void onHead(error_code error) {
        // Timing for the log line starts once the head is in, so idle time before the head is not
        // counted.
        m_started = std::chrono::steady_clock::now();
        m_method.clear();
        m_path.clear();
        // Method and path are kept whenever the head parsed, even if the read then failed, so the
        // log line of a 413 still names them; otherwise they log as '-'.
        if (m_parser->is_header_done()) {
            const auto& request = m_parser->get();
            const std::string_view target(request.target().data(), request.target().size());
            m_method = std::string(request.method_string());
            m_path = std::string(target.substr(0, target.find('?')));
        }
        if (error)
            return refuseBroken(error);
        // A request without a body is complete after its head.
        if (m_parser->is_done())
            return answer();
        m_stream.expires_after(m_shared->limits.requestTimeout);
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](error_code bodyError, std::size_t) {
                             if (bodyError)
                                 return self->refuseBroken(bodyError);
                             self->answer();
                         });
    }

    // A request that broke a limit or the protocol gets its 4xx and the connection closes;
    // a timeout, a reset or the client's own close just close it.
    void refuseBroken(error_code error) {
        // buffer_overflow means the fixed buffer filled before the head ended.
        if (error == http::error::header_limit || error == http::error::buffer_overflow)
            return send(431, errorBody("Заголовки запроса слишком велики"), false);
        if (error == http::error::body_limit)
            return send(413, errorBody("Тело запроса слишком велико"), false);
        // Any other beast HTTP parse error is a malformed request and gets 400; end_of_stream and
        // partial_message mean the client closed, before or during a request, so the connection is
        // only closed.
        if (error.category() == make_error_code(http::error::end_of_stream).category() &&
            error != http::error::end_of_stream && error != http::error::partial_message)
            return send(400, errorBody("Неверный HTTP-запрос"), false);
        closeNow();
    }

    // The reply may come later (from a worker); the connection reads nothing meanwhile.
    void answer() {
        // keep_alive is read from the request now, while it is still in the parser.
        const auto& request = m_parser->get();
        const std::string_view target(request.target().data(), request.target().size());
        m_shared->router.handle(
            m_method, target, request.body(), m_address,
            [self = shared_from_this(), keepAlive = request.keep_alive()](Reply reply) {
                self->send(reply.status, std::move(reply.body), keepAlive);
            });
    }

    void send(int status, std::string body, bool keepAlive) {
        // The response is reset so that no header of the previous reply on this connection carries
        // over.
        m_response = {};
        m_response.version(11);
        m_response.result(static_cast<unsigned>(status));
        m_response.set(http::field::content_type, "application/json; charset=utf-8");
        m_response.set(http::field::cache_control, "no-store");
        // A 429 tells the client to wait one second before retrying.
        if (status == 429)
            m_response.set(http::field::retry_after, "1");
        m_response.body() = std::move(body);
        m_response.keep_alive(keepAlive);
        // prepare_payload sets Content-Length from the body.
        m_response.prepare_payload();
        m_stream.expires_after(m_shared->limits.requestTimeout);
        http::async_write(
            m_stream, m_response,
            [self = shared_from_this(), status, keepAlive](error_code error, std::size_t) {
                // Every reply, the 4xx of a broken request included, gets one log line, whether or
                // not its write succeeded.
                self->logLine(status);
                if (error)
                    return self->closeNow();
                // Only the sending side is shut down, so the client can still read the whole reply
                // before the connection ends.
                if (!keepAlive)
                    return self->closeGracefully();
                // The next request is read only after this reply is written, so pipelined requests
                // wait their turn.
                self->readHead();
            });
    }

    void logLine(int status) {
        const auto elapsed = std::chrono::steady_clock::now() - m_started;
        const double millis = std::chrono::duration<double, std::milli>(elapsed).count();
        char tail[64];
        std::snprintf(tail, sizeof tail, " %d %.1fms", status, millis);
        m_shared->log((m_method.empty() ? std::string("-") : m_method) + " " +
                      (m_path.empty() ? std::string("-") : m_path) + tail);
    }

    void closeGracefully() {
        error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    void closeNow() {
        error_code ignored;
        m_stream.socket().close(ignored);
    }

    beast::tcp_stream m_stream;
    std::shared_ptr<HttpServer::Shared> m_shared;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    http::response<http::string_body> m_response;
    std::string m_address;
    std::string m_method;
    std::string m_path;
    std::chrono::steady_clock::time_point m_started;
};

} // namespace

HttpServer::HttpServer(asio::io_context& io, const tcp::endpoint& endpoint, Router& router,
                       HttpLimits limits, RequestLog log)
    : m_acceptor(io)
    , m_retry(io)
    , m_shared(std::make_shared<Shared>(Shared{router, limits, std::move(log)})) {
    m_acceptor.open(endpoint.protocol());
    // reuse_address lets a restarted server bind the port while old connections still linger.
    m_acceptor.set_option(asio::socket_base::reuse_address(true));
    m_acceptor.bind(endpoint);
    m_acceptor.listen(asio::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() = default;

tcp::endpoint HttpServer::localEndpoint() const {
    return m_acceptor.local_endpoint();
}

void HttpServer::start() {
    accept();
}

void HttpServer::stop() {
    error_code ignored;
    m_acceptor.close(ignored);
    m_retry.cancel();
}

void HttpServer::accept() {
    m_acceptor.async_accept([this](error_code error, tcp::socket socket) {
        // stop() closes the acceptor, which ends the pending accept with operation_aborted, and
        // then no new accept is started.
        if (error == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (error) {
            // Out of file descriptors, for example: try again shortly instead of spinning.
            m_retry.expires_after(std::chrono::milliseconds(100));
            m_retry.async_wait([this](error_code waitError) {
                if (!waitError)
                    accept();
            });
            return;
        }
        // Over maxConnections the socket is not used and closes when this handler ends.
        if (m_shared->open < m_shared->limits.maxConnections) {
            // no_delay turns off Nagle's algorithm so small replies go out at once; an error from
            // it is not checked.
            socket.set_option(tcp::no_delay(true), error);
            std::make_shared<Session>(std::move(socket), m_shared)->start();
        }
        // The next accept starts after every successful accept, including one whose socket was
        // dropped.
        accept();
    });
}

} // namespace tarvelin::server
