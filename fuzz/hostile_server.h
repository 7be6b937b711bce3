#pragma once

// A game server on loopback that says whatever a fuzz input tells it: it reads each request
// whole (head and Content-Length body), asks the target for the bytes to send back, sends them
// and closes that connection. A request the target has no reply for yet waits, connection open,
// until the target answers it or the client gives up on it.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tarvelin::fuzz {

class HostileServer {
public:
    // The bytes to send back for a request, given its head (request line and headers, without
    // the blank line); nullopt keeps the request waiting for answerWaiting().
    using Responder = std::function<std::optional<QByteArray>(const QByteArray& head)>;

    HostileServer() {
        if (!m_server.listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "invariant broken: cannot listen on loopback\n");
            std::abort();
        }
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }

    QString address() const {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }

    void respondWith(Responder responder) { m_responder = std::move(responder); }

    // Sends `reply` to the request that has waited longest and tells that request's head;
    // nullopt, and nothing sent, when no request waits.
    std::optional<QByteArray> answerWaiting(const QByteArray& reply) {
        if (m_waiting.empty())
            return std::nullopt;
        const Waiting oldest = m_waiting.front();
        m_waiting.pop_front();
        send(*oldest.socket, reply);
        return oldest.head;
    }

    // Requests received whole and not answered whose client still holds the connection open.
    std::size_t waitingCount() const { return m_waiting.size(); }

private:
    struct Waiting {
        QTcpSocket* socket;
        QByteArray head;
    };

    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                std::erase_if(m_waiting, [socket](const Waiting& w) { return w.socket == socket; });
                socket->deleteLater();
            });
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket, buffer] { read(*socket, *buffer); });
        }
    }

    void read(QTcpSocket& socket, QByteArray& buffer) {
        buffer += socket.readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray& line : buffer.left(headEnd).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("content-length:"))
                length = trimmed.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return;
        const QByteArray head = buffer.left(headEnd);
        buffer.clear();
        // Whatever the client sends after a whole request is never read: one per connection.
        QObject::disconnect(&socket, &QTcpSocket::readyRead, nullptr, nullptr);
        if (std::optional<QByteArray> reply = m_responder(head))
            send(socket, *reply);
        else
            m_waiting.push_back({&socket, head});
    }

    static void send(QTcpSocket& socket, const QByteArray& reply) {
        socket.write(reply);
        socket.disconnectFromHost();
    }

    QTcpServer m_server;
    Responder m_responder = [](const QByteArray&) { return std::optional<QByteArray>(); };
    std::deque<Waiting> m_waiting;
};

} // namespace tarvelin::fuzz
