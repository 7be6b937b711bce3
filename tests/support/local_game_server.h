#pragma once

#include "platform/base/json.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace tarvelin::test {

// An in-process HTTP/1.1 game server on 127.0.0.1 for tests: it keeps players, relays
// invitations through per-player lobby feeds and carries game messages through per-game,
// per-player feeds, answering every request with one JSON object ({"error": text} with a 4xx
// status when a request is refused). Tests may script raw replies per path and read back every
// request received.
class LocalGameServer : public QObject {
    Q_OBJECT
public:
    // How a scripted reply is delivered.
    enum class Delivery {
        answer,         // at once
        hold,           // only when releaseHeld() is called: never, if it is not
        dropConnection, // the connection is closed without a reply
        cutBody,        // the head announces the whole body, half of it comes, then the close
        stopBody,       // the head announces the whole body, half of it comes, then silence
                        // with the connection left open
        untilClose,     // no Content-Length: the whole body, then the close ends it
    };

    struct ScriptedReply {
        int status = 200;
        QByteArray body;
        Delivery delivery = Delivery::answer;
        // Further header lines, each ending in "\r\n" ("Location: ...\r\n",
        // "Content-Encoding: gzip\r\n"), written after the server's own.
        QByteArray headers = {};
    };

    // `data` as a gzip stream (stored deflate blocks, no compression) with its CRC-32 and size.
    static QByteArray gzip(const QByteArray& data);

    struct ReceivedRequest {
        QByteArray method;
        QString path;
        QByteArray rawQuery;                            // as it arrived, still encoded
        std::vector<std::pair<QString, QString>> query; // decoded, form style, in order
        QHash<QByteArray, QByteArray> headers;          // names in lower case
        QByteArray body;

        QString queryValue(const QString& key) const;
    };

    explicit LocalGameServer(QObject* parent = nullptr);
    ~LocalGameServer() override;

    // Listens on 127.0.0.1 at a free port; false when that fails.
    bool start();
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString address() const;

    // Every later request to `path` (without the query) gets this reply instead of the game
    // logic's, until clearScripts().
    void script(const QString& path, ScriptedReply reply);
    void clearScripts();
    // Sends the replies held so far.
    void releaseHeld();

    const std::vector<ReceivedRequest>& requests() const { return m_requests; }
    // The client connections still open. Once a client has closed all of its connections and
    // this is 0, every request it sent has been received.
    std::size_t openConnections() const { return m_connections.size(); }
    std::vector<ReceivedRequest> requestsTo(const QString& path) const;

Q_SIGNALS:
    void requestReceived();

private:
    struct Player {
        QString nickname;
        int rating = 1500;
        bool provisional = true;
    };
    struct Invite {
        QString fromId;
        QString toId;
        Json mode;
        QString inviterSide;
        bool rated = true;
        bool pending = true;
    };
    struct Feed {
        std::int64_t lastSeq = 0;
        std::vector<std::pair<std::int64_t, Json>> entries;
        void push(Json entry);
    };
    struct Game {
        QString whiteId;
        QString blackId;
        std::map<QString, Feed> feeds; // by the player who reads it
    };
    struct Reply {
        int status = 200;
        QByteArray body;
    };
    struct Connection {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
    };

    void accept();
    void readFrom(QTcpSocket* socket);
    // One complete request taken from the front of the buffer, or false while it is incomplete.
    // A request that cannot be parsed is answered with 400 and the connection closed.
    bool takeRequest(QTcpSocket* socket, QByteArray& buffer);
    void deliver(QTcpSocket* socket, const ScriptedReply& reply);
    static void writeReply(QTcpSocket* socket, int status, const QByteArray& body,
                           const QByteArray& headers = {});

    Reply handle(const ReceivedRequest& request);
    Reply registerPlayer(const Json& body);
    Reply findPlayer(const ReceivedRequest& request);
    Reply invite(const Json& body);
    Reply cancelInvite(const Json& body);
    Reply respondInvite(const Json& body);
    Reply lobbyEvents(const ReceivedRequest& request);
    Reply gameEvents(const ReceivedRequest& request);
    Reply sendGameMessage(const Json& body);
    Reply leaveGame(const Json& body);

    Json userJson(const QString& id) const;
    Game* gameFor(const QString& gameId, const QString& playerId);

    QTcpServer m_server;
    std::vector<Connection> m_connections;
    std::map<QString, ScriptedReply> m_scripts;
    std::vector<std::pair<QPointer<QTcpSocket>, ScriptedReply>> m_held;
    std::vector<ReceivedRequest> m_requests;

    std::map<QString, Player> m_players;
    std::vector<QString> m_registrationOrder;
    std::map<QString, Invite> m_invites;
    std::map<QString, Feed> m_lobbyFeeds;
    std::map<QString, Game> m_games;
    int m_nextInvite = 1;
    int m_nextGame = 1;
};

} // namespace tarvelin::test
