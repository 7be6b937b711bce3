/*
 * Stands in for the game service in tests as a loopback HTTP/1.1 server. takeRequest cuts each
 * complete request out of a keep-alive connection's buffer and records it. A reply scripted for
 * that path is then delivered as configured (answered, held until releaseHeld, cut short, or with
 * the connection dropped); otherwise handle dispatches by path and method to in-memory handlers
 * for players, invites and games. Handlers reject bad input by throwing a Refusal, which handle
 * turns into a JSON error reply. Lobby and game events go into per-player feeds with increasing
 * sequence numbers, which clients poll with an after cursor.
 */
#include "support/local_game_server.h"

#include <QHostAddress>
#include <QList>
#include <QUrl>
#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <string_view>

namespace tarvelin::test {

namespace {

// Limits: a head still without its blank line past 64 KiB gets 413, and so does a declared
// Content-Length above 1 MiB.
constexpr qsizetype MaxHeadBytes = 64 * 1024;
constexpr qsizetype MaxBodyBytes = 1024 * 1024;

// Thrown from any depth of a handler and caught only in handle, which answers with this status and
// puts the message under "error".
struct Refusal {
    int status;
    std::string message;
};

// Never returns, so each helper below may fall off its end after a refusal without returning a
// value.
[[noreturn]] void refuse(int status, const std::string& message) {
    throw Refusal{status, message};
}

// Decodes one query name or value as a form does: '+' becomes a space before percent-decoding, so
// "a+b%2B" yields "a b+", and the bytes are then read as UTF-8.
QString formDecode(const QByteArray& text) {
    QByteArray spaced = text;
    spaced.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(spaced));
}

// Only the statuses this server writes get their usual phrase; any other status gets a fixed
// placeholder word.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    default:
        return "Status";
    }
}

QByteArray errorBody(const std::string& message) {
    Json body = Json::object();
    body["error"] = message;
    return QByteArray::fromStdString(json::dump(body));
}

QByteArray okBody() {
    Json body = Json::object();
    body["ok"] = true;
    return QByteArray::fromStdString(json::dump(body));
}

QByteArray jsonBody(const Json& body) {
    return QByteArray::fromStdString(json::dump(body));
}

// The members of a request body, with a 400 refusal for anything malformed.
Json objectBody(const QByteArray& bytes) {
    // A parse failure arrives as FormatError and becomes 400 with the parser's text; valid JSON
    // that is not an object, such as an array, also gets 400. The Refusal thrown inside the try is
    // not a FormatError, so it passes through the catch unchanged.
    try {
        Json body = json::parse(std::string_view(bytes.constData(), bytes.size()));
        if (!body.is_object())
            refuse(400, "Тело запроса должно быть JSON-объектом");
        return body;
    } catch (const FormatError& error) {
        refuse(400, std::string("Неверный запрос: ") + error.what());
    }
}

// A FormatError from json::readString (a member that is missing or not a string) becomes 400, and
// so does an empty string, whose message names the key.
QString textMember(const Json& body, std::string_view key) {
    try {
        const QString value = QString::fromStdString(json::readString(body, key));
        if (value.isEmpty())
            refuse(400, "Неверный запрос: пустое поле " + std::string(key));
        return value;
    } catch (const FormatError& error) {
        refuse(400, std::string("Неверный запрос: ") + error.what());
    }
}

// queryValue returns an empty text both for an absent key and for "key=" with no value, so both
// get the same 400.
QString requiredParameter(const LocalGameServer::ReceivedRequest& request, const QString& key) {
    const QString value = request.queryValue(key);
    if (value.isEmpty())
        refuse(400, "Неверный запрос: нет параметра " + key.toStdString());
    return value;
}

// The cursor must parse as a signed 64-bit integer: "abc" or an absent after gives 400, while "-5"
// is accepted and then matches every entry.
std::int64_t cursorParameter(const LocalGameServer::ReceivedRequest& request) {
    bool ok = false;
    const std::int64_t after = requiredParameter(request, QStringLiteral("after")).toLongLong(&ok);
    if (!ok)
        refuse(400, "Неверный запрос: after должен быть целым числом");
    return after;
}

} // namespace

// Searches the pairs in arrival order, so "a=1&a=2" yields "1"; an absent key yields an empty
// text.
QString LocalGameServer::ReceivedRequest::queryValue(const QString& key) const {
    for (const auto& [name, value] : query) {
        if (name == key)
            return value;
    }
    return {};
}

// Numbers each entry with the feed's next sequence number, so seq rises in push order within one
// feed. The polling handlers compare after against the number kept beside the entry, not against
// the JSON member.
void LocalGameServer::Feed::push(Json entry) {
    Json stored = Json::object();
    stored["seq"] = ++lastSeq;
    for (auto& [key, value] : entry.items())
        stored[key] = value;
    entries.emplace_back(lastSeq, std::move(stored));
}

LocalGameServer::LocalGameServer(QObject* parent)
    : QObject(parent) {
    // One newConnection signal may cover several pending sockets, so accept drains them all.
    connect(&m_server, &QTcpServer::newConnection, this, &LocalGameServer::accept);
}

LocalGameServer::~LocalGameServer() {
    // The sockets belong to the listening server, which outlives the members their handlers use.
    for (const Connection& connection : m_connections) {
        if (connection.socket) {
            // Disconnecting this object's slots before abort matters: abort can emit disconnected
            // at once, and that handler erases from m_connections while this loop is iterating it.
            connection.socket->disconnect(this);
            connection.socket->abort();
        }
    }
}

bool LocalGameServer::start() {
    // Port 0 lets the system pick a free port; port and address report that port and mean
    // something only after start returned true.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

quint16 LocalGameServer::port() const {
    return m_server.serverPort();
}

QString LocalGameServer::address() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

// A script replaces any earlier one for the same path. It is matched against the decoded path
// without the query and takes precedence over the built-in handlers for every method.
void LocalGameServer::script(const QString& path, ScriptedReply reply) {
    m_scripts[path] = std::move(reply);
}

void LocalGameServer::clearScripts() {
    m_scripts.clear();
}

// Moving the list out first means replies held while these are written stay for a later release;
// clear leaves the moved-from member definitely empty, and entries whose socket pointer is null
// are skipped.
void LocalGameServer::releaseHeld() {
    const auto held = std::move(m_held);
    m_held.clear();
    for (const auto& [socket, reply] : held) {
        if (socket)
            writeReply(socket, reply.status, reply.body, reply.headers);
    }
}

// Builds a gzip stream without compressing: a fixed 10-byte header, the data as stored deflate
// blocks, then a trailer of checksum and length.
QByteArray LocalGameServer::gzip(const QByteArray& data) {
    // The byte-indexed checksum table is built once, on the first call, and reused by every later
    // call.
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    // The checksum starts from all ones, folds in each byte through the table and is inverted at
    // the end.
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFFu;
    // Writes a 32-bit value least significant byte first, as the trailer requires.
    const auto appendLe32 = [](QByteArray& out, quint32 value) {
        for (int i = 0; i < 4; ++i)
            out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
    };

    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    qsizetype at = 0;
    // A stored block holds at most 0xFFFF bytes, so 70000 bytes become one block of 65535 and a
    // final block of 4465. Because of the do-while, empty input still gets one empty final block.
    do {
        const qsizetype length = std::min<qsizetype>(data.size() - at, 0xFFFF);
        const bool last = at + length == data.size();
        // The leading byte of each block is 1 only on the final block and 0 otherwise.
        out.append(static_cast<char>(last ? 1 : 0));
        out.append(static_cast<char>(length & 0xFF));
        out.append(static_cast<char>((length >> 8) & 0xFF));
        // The length is followed by its ones' complement, both little-endian: 4465 (0x1171) gives
        // the bytes 71 11 8E EE.
        out.append(static_cast<char>(~length & 0xFF));
        out.append(static_cast<char>((~length >> 8) & 0xFF));
        out.append(data.mid(at, length));
        at += length;
    } while (at < data.size());
    appendLe32(out, crc);
    // The trailer ends with the input size, cut to 32 bits.
    appendLe32(out, static_cast<quint32>(data.size()));
    return out;
}

std::vector<LocalGameServer::ReceivedRequest>
LocalGameServer::requestsTo(const QString& path) const {
    // Keeps arrival order and compares the decoded path exactly, ignoring the query.
    std::vector<ReceivedRequest> matching;
    std::copy_if(m_requests.begin(), m_requests.end(), std::back_inserter(matching),
                 [&path](const ReceivedRequest& r) { return r.path == path; });
    return matching;
}

void LocalGameServer::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_connections.push_back(Connection{socket, {}});
        // The lambdas capture the raw socket and are tied to this object, so they stop firing once
        // this is destroyed or disconnects from the socket.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Removes this socket's entry along with any whose socket pointer has become null, then
        // defers deletion because the socket is still emitting its signal.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            std::erase_if(m_connections, [socket](const Connection& c) {
                return c.socket.isNull() || c.socket.data() == socket;
            });
            socket->deleteLater();
        });
    }
}

// Bytes left over from earlier reads are joined with the new ones, then every complete request in
// them is served, including pipelined requests that arrive in one read.
void LocalGameServer::readFrom(QTcpSocket* socket) {
    const auto connection =
        std::find_if(m_connections.begin(), m_connections.end(),
                     [socket](const Connection& c) { return c.socket.data() == socket; });
    if (connection == m_connections.end())
        return;
    // Works on a local copy because handling may close the socket and erase its entry, which would
    // invalidate the iterator.
    QByteArray buffer = connection->buffer + socket->readAll();
    // Stops when no further request is complete, or once a refusal has started closing the socket.
    while (socket->state() == QAbstractSocket::ConnectedState && takeRequest(socket, buffer)) {
    }
    // Handling may have closed the connection and dropped its entry.
    const auto still =
        std::find_if(m_connections.begin(), m_connections.end(),
                     [socket](const Connection& c) { return c.socket.data() == socket; });
    if (still != m_connections.end())
        still->buffer = buffer;
}

// Returns true only when a whole request was consumed and answered. It returns false when more
// bytes are needed or when the request was refused and the connection is closing.
bool LocalGameServer::takeRequest(QTcpSocket* socket, QByteArray& buffer) {
    // The head ends at the first blank line; until that arrives the buffer is kept, unless it
    // already exceeds the head limit.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > MaxHeadBytes) {
            writeReply(socket, 413, errorBody("Заголовок запроса слишком велик"));
            socket->disconnectFromHost();
        }
        return false;
    }
    // Splitting on '\n' leaves '\r' at the line ends, and trimming removes it. The request line
    // must have three parts and an HTTP/1.x version, as in "GET /api/player?nickname=a HTTP/1.1".
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    ReceivedRequest request;
    qsizetype contentLength = 0;
    bool malformed = requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.");
    for (qsizetype i = 1; i < lines.size() && !malformed; ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // A header line without a colon, or with the colon first, makes the whole request
        // malformed; header names are stored lowercased.
        if (colon <= 0) {
            malformed = true;
            break;
        }
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.insert(name, value);
        if (name == "content-length") {
            bool ok = false;
            // A non-numeric or negative Content-Length is malformed. Any Transfer-Encoding header
            // is refused, since bodies here are framed only by Content-Length.
            contentLength = value.toLongLong(&ok);
            malformed = !ok || contentLength < 0;
        } else if (name == "transfer-encoding") {
            malformed = true;
        }
    }
    // A malformed head gets 400 and an oversized body 413; either way the connection is closed
    // instead of parsing the bytes that follow.
    if (malformed || contentLength > MaxBodyBytes) {
        writeReply(socket, malformed ? 400 : 413, errorBody("Неверный запрос"));
        socket->disconnectFromHost();
        return false;
    }
    // The body is still incomplete; the buffer stays intact, and the next readyRead parses the
    // head again from the start.
    if (buffer.size() < headEnd + 4 + contentLength)
        return false;

    request.method = requestLine[0];
    const QByteArray target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    // The path is percent-decoded but '+' stays as it is; the query is kept raw and also split
    // into ordered pairs, where "a" without '=' gets an empty value and empty pieces such as in
    // "a=1&&b=2" are skipped.
    request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
    if (question >= 0) {
        request.rawQuery = target.mid(question + 1);
        for (const QByteArray& pair : request.rawQuery.split('&')) {
            if (pair.isEmpty())
                continue;
            const qsizetype equals = pair.indexOf('=');
            request.query.emplace_back(formDecode(equals < 0 ? pair : pair.left(equals)),
                                       equals < 0 ? QString() : formDecode(pair.mid(equals + 1)));
        }
    }
    request.body = buffer.mid(headEnd + 4, contentLength);
    // Consumes exactly this request and leaves any following pipelined bytes in the buffer.
    buffer.remove(0, headEnd + 4 + contentLength);

    // Every complete request is recorded and signalled, including those answered by a script or a
    // refusal.
    m_requests.push_back(request);
    Q_EMIT requestReceived();

    const auto script = m_scripts.find(request.path);
    if (script != m_scripts.end()) {
        deliver(socket, script->second);
    } else {
        const Reply reply = handle(request);
        writeReply(socket, reply.status, reply.body);
    }
    return true;
}

void LocalGameServer::deliver(QTcpSocket* socket, const ScriptedReply& reply) {
    switch (reply.delivery) {
    case Delivery::answer:
        writeReply(socket, reply.status, reply.body, reply.headers);
        break;
    // The client gets nothing until releaseHeld writes the reply on this socket.
    case Delivery::hold:
        m_held.emplace_back(socket, reply);
        break;
    case Delivery::dropConnection:
        socket->disconnectFromHost();
        break;
    // Content-Length announces the full body but only its first half is sent (integer division, so
    // 9 of 19 bytes). cutBody then closes the connection; stopBody leaves it open, and the client
    // keeps waiting.
    case Delivery::cutBody:
    case Delivery::stopBody: {
        // reply.headers goes in verbatim between the fixed headers and the blank line, so each
        // line in it must end with "\r\n".
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " +
                          reasonPhrase(reply.status) +
                          "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                          QByteArray::number(reply.body.size()) + "\r\n" + reply.headers + "\r\n";
        socket->write(head + reply.body.left(reply.body.size() / 2));
        if (reply.delivery == Delivery::cutBody)
            socket->disconnectFromHost();
        break;
    }
    // Sends no Content-Length, so the body ends only when the connection closes.
    case Delivery::untilClose:
        socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " " +
                      reasonPhrase(reply.status) +
                      "\r\nContent-Type: application/json; charset=utf-8\r\nConnection: close\r\n" +
                      reply.headers + "\r\n" + reply.body);
        socket->disconnectFromHost();
        break;
    }
}

// Always sends an exact Content-Length and keeps the connection open for the next request; extra
// headers must end with "\r\n".
void LocalGameServer::writeReply(QTcpSocket* socket, int status, const QByteArray& body,
                                 const QByteArray& headers) {
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reasonPhrase(status) +
                  "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n" + headers +
                  "\r\n" + body);
}

LocalGameServer::Reply LocalGameServer::handle(const ReceivedRequest& request) {
    using Handler = Reply (LocalGameServer::*)(const Json&);
    using QueryHandler = Reply (LocalGameServer::*)(const ReceivedRequest&);
    // Both dispatch tables are built once, on the first request.
    static const std::map<QString, Handler> posts{
        {QStringLiteral("/api/register"), &LocalGameServer::registerPlayer},
        {QStringLiteral("/api/invite"), &LocalGameServer::invite},
        {QStringLiteral("/api/invite/cancel"), &LocalGameServer::cancelInvite},
        {QStringLiteral("/api/invite/respond"), &LocalGameServer::respondInvite},
        {QStringLiteral("/api/game/send"), &LocalGameServer::sendGameMessage},
        {QStringLiteral("/api/game/leave"), &LocalGameServer::leaveGame},
    };
    static const std::map<QString, QueryHandler> gets{
        {QStringLiteral("/api/player"), &LocalGameServer::findPlayer},
        {QStringLiteral("/api/events"), &LocalGameServer::lobbyEvents},
        {QStringLiteral("/api/game/events"), &LocalGameServer::gameEvents},
    };
    try {
        if (const auto post = posts.find(request.path); post != posts.end()) {
            // A known path with the wrong method gets 405; a path found in neither table gets 404.
            if (request.method != "POST")
                refuse(405, "Метод не поддерживается");
            // POST bodies are parsed before the handler runs, so every POST handler receives a
            // JSON object.
            return (this->*post->second)(objectBody(request.body));
        }
        if (const auto get = gets.find(request.path); get != gets.end()) {
            if (request.method != "GET")
                refuse(405, "Метод не поддерживается");
            return (this->*get->second)(request);
        }
        refuse(404, "Неизвестный адрес");
    } catch (const Refusal& refusal) {
        return Reply{refusal.status, errorBody(refusal.message)};
    }
}

// at() requires a registered id: invite checks both ids first, and the other callers use ids taken
// from m_registrationOrder or from stored invites and games.
Json LocalGameServer::userJson(const QString& id) const {
    const Player& player = m_players.at(id);
    Json user = Json::object();
    user["id"] = id.toStdString();
    user["name"] = player.nickname.toStdString();
    user["rating"] = player.rating;
    user["provisional"] = player.provisional;
    return user;
}

LocalGameServer::Game* LocalGameServer::gameFor(const QString& gameId, const QString& playerId) {
    // An unknown game and a player who is neither side get the same 404.
    const auto game = m_games.find(gameId);
    if (game == m_games.end() ||
        (game->second.whiteId != playerId && game->second.blackId != playerId))
        refuse(404, "Партия не найдена");
    return &game->second;
}

LocalGameServer::Reply LocalGameServer::registerPlayer(const Json& body) {
    const QString id = textMember(body, "playerId");
    Player player;
    player.nickname = textMember(body, "nickname");
    try {
        player.rating = json::readInt(body, "rating");
        player.provisional = json::readBool(body, "provisional");
    } catch (const FormatError& error) {
        refuse(400, std::string("Неверный запрос: ") + error.what());
    }
    // Registering an existing id again replaces its player. The erase and push_back keep each id
    // once, at the end of the order, so findPlayer prefers the latest registration.
    m_players[id] = player;
    std::erase(m_registrationOrder, id);
    m_registrationOrder.push_back(id);
    return Reply{200, okBody()};
}

LocalGameServer::Reply LocalGameServer::findPlayer(const ReceivedRequest& request) {
    const QString nickname = requiredParameter(request, QStringLiteral("nickname"));
    Json reply = Json::object();
    reply["player"] = nullptr;
    // The latest registration wins when two players share a nickname.
    for (auto id = m_registrationOrder.rbegin(); id != m_registrationOrder.rend(); ++id) {
        if (m_players.at(*id).nickname == nickname) {
            reply["player"] = userJson(*id);
            break;
        }
    }
    return Reply{200, jsonBody(reply)};
}

LocalGameServer::Reply LocalGameServer::invite(const Json& body) {
    Invite invite;
    invite.fromId = textMember(body, "fromId");
    invite.toId = textMember(body, "toId");
    invite.inviterSide = textMember(body, "inviterSide");
    try {
        invite.mode = json::readObject(body, "mode");
        invite.rated = json::readBool(body, "rated");
    } catch (const FormatError& error) {
        refuse(400, std::string("Неверный запрос: ") + error.what());
    }
    // Checks run in order: fields first, then the side, then that both players exist, then
    // self-invitation.
    if (invite.inviterSide != QLatin1String("white") &&
        invite.inviterSide != QLatin1String("black"))
        refuse(400, "Неверный запрос: inviterSide должен быть white или black");
    if (!m_players.contains(invite.fromId) || !m_players.contains(invite.toId))
        refuse(404, "Игрок не найден");
    if (invite.fromId == invite.toId)
        refuse(400, "Нельзя пригласить самого себя");

    // Invite ids are "invite-" plus a counter that rises with each accepted invite and is never
    // reused.
    const QString inviteId = QStringLiteral("invite-%1").arg(m_nextInvite++);
    Json data = Json::object();
    data["inviteId"] = inviteId.toStdString();
    data["from"] = userJson(invite.fromId);
    data["mode"] = invite.mode;
    data["rated"] = invite.rated;
    data["inviterSide"] = invite.inviterSide.toStdString();
    Json entry = Json::object();
    entry["type"] = "invite";
    entry["data"] = std::move(data);
    // operator[] creates the invitee's feed on first use.
    m_lobbyFeeds[invite.toId].push(std::move(entry));
    m_invites.emplace(inviteId, std::move(invite));

    Json reply = Json::object();
    reply["inviteId"] = inviteId.toStdString();
    return Reply{200, jsonBody(reply)};
}

LocalGameServer::Reply LocalGameServer::cancelInvite(const Json& body) {
    const QString inviteId = textMember(body, "inviteId");
    const QString playerId = textMember(body, "playerId");
    const auto invite = m_invites.find(inviteId);
    // Only the inviter may cancel. Cancelling again, or after a response, gets 409 because pending
    // is already false.
    if (invite == m_invites.end() || invite->second.fromId != playerId)
        refuse(404, "Приглашение не найдено");
    if (!invite->second.pending)
        refuse(409, "Приглашение уже не действует");
    invite->second.pending = false;
    Json data = Json::object();
    data["inviteId"] = inviteId.toStdString();
    Json entry = Json::object();
    entry["type"] = "invite_cancelled";
    entry["data"] = std::move(data);
    m_lobbyFeeds[invite->second.toId].push(std::move(entry));
    return Reply{200, okBody()};
}

LocalGameServer::Reply LocalGameServer::respondInvite(const Json& body) {
    const QString inviteId = textMember(body, "inviteId");
    const QString playerId = textMember(body, "playerId");
    bool accept = false;
    try {
        accept = json::readBool(body, "accept");
    } catch (const FormatError& error) {
        refuse(400, std::string("Неверный запрос: ") + error.what());
    }
    const auto found = m_invites.find(inviteId);
    // Only the invitee may respond; pending is cleared before branching, so declining and
    // accepting are both final.
    if (found == m_invites.end() || found->second.toId != playerId)
        refuse(404, "Приглашение не найдено");
    Invite& invite = found->second;
    if (!invite.pending)
        refuse(409, "Приглашение уже не действует");
    invite.pending = false;

    if (!accept) {
        Json data = Json::object();
        data["inviteId"] = inviteId.toStdString();
        Json entry = Json::object();
        entry["type"] = "invite_declined";
        entry["data"] = std::move(data);
        m_lobbyFeeds[invite.fromId].push(std::move(entry));
        return Reply{200, okBody()};
    }

    const QString gameId = QStringLiteral("game-%1").arg(m_nextGame++);
    Game game;
    // inviterSide was already checked to be white or black, so anything other than white means the
    // inviter plays black.
    const bool inviterWhite = invite.inviterSide == QLatin1String("white");
    game.whiteId = inviterWhite ? invite.fromId : invite.toId;
    game.blackId = inviterWhite ? invite.toId : invite.fromId;
    m_games.emplace(gameId, std::move(game));
    // Each player gets game_ready naming the other as opponent, plus whiteId, from which each can
    // tell its own side.
    const std::pair<QString, QString> sides[] = {{invite.fromId, invite.toId},
                                                 {invite.toId, invite.fromId}};
    for (const auto& [reader, opponent] : sides) {
        Json data = Json::object();
        data["gameId"] = gameId.toStdString();
        data["mode"] = invite.mode;
        data["opponent"] = userJson(opponent);
        data["whiteId"] = m_games.at(gameId).whiteId.toStdString();
        data["rated"] = invite.rated;
        Json entry = Json::object();
        entry["type"] = "game_ready";
        entry["data"] = std::move(data);
        m_lobbyFeeds[reader].push(std::move(entry));
    }
    Json reply = Json::object();
    reply["ok"] = true;
    reply["gameId"] = gameId.toStdString();
    return Reply{200, jsonBody(reply)};
}

LocalGameServer::Reply LocalGameServer::lobbyEvents(const ReceivedRequest& request) {
    const QString playerId = requiredParameter(request, QStringLiteral("playerId"));
    // Parameters are checked before the player, so an unknown player with no after gets 400, not
    // 404.
    const std::int64_t after = cursorParameter(request);
    if (!m_players.contains(playerId))
        refuse(404, "Игрок не найден");
    Json events = Json::array();
    // Returns entries with seq greater than after, in push order: for seqs 1, 2, 3 and after=1 the
    // reply holds 2 and 3. operator[] leaves an empty feed for a player who has none.
    for (const auto& [seq, entry] : m_lobbyFeeds[playerId].entries) {
        if (seq > after)
            events.push_back(entry);
    }
    Json reply = Json::object();
    reply["events"] = std::move(events);
    return Reply{200, jsonBody(reply)};
}

LocalGameServer::Reply LocalGameServer::gameEvents(const ReceivedRequest& request) {
    const QString gameId = requiredParameter(request, QStringLiteral("gameId"));
    const QString playerId = requiredParameter(request, QStringLiteral("playerId"));
    const std::int64_t after = cursorParameter(request);
    Game* game = gameFor(gameId, playerId);
    Json events = Json::array();
    // Each game keeps a separate feed per player, so both sides poll the same game with cursors of
    // their own.
    for (const auto& [seq, entry] : game->feeds[playerId].entries) {
        if (seq > after)
            events.push_back(entry);
    }
    Json reply = Json::object();
    reply["events"] = std::move(events);
    return Reply{200, jsonBody(reply)};
}

LocalGameServer::Reply LocalGameServer::sendGameMessage(const Json& body) {
    const QString gameId = textMember(body, "gameId");
    const QString playerId = textMember(body, "playerId");
    Json payload;
    try {
        payload = json::readObject(body, "payload");
    } catch (const FormatError& error) {
        refuse(400, std::string("Неверный запрос: ") + error.what());
    }
    Game* game = gameFor(gameId, playerId);
    // The message goes only to the opponent's feed, so senders never see their own messages.
    const QString& reader = game->whiteId == playerId ? game->blackId : game->whiteId;
    Json entry = Json::object();
    entry["payload"] = std::move(payload);
    game->feeds[reader].push(std::move(entry));
    return Reply{200, okBody()};
}

LocalGameServer::Reply LocalGameServer::leaveGame(const Json& body) {
    // Only checks that the game exists and includes the player, answering 404 otherwise; no game
    // state changes.
    gameFor(textMember(body, "gameId"), textMember(body, "playerId"));
    return Reply{200, okBody()};
}

} // namespace tarvelin::test
