#include "app/core/services/online_service.h"

#include "platform/base/errors.h"

#include <QCoroNetworkReply>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <algorithm>
#include <string>

namespace tarvelin {

namespace {

const std::string NotConfiguredText = "Адрес сервера не настроен";
const std::string UnreachableText =
    "Сервер Tarvelin недоступен. Проверьте адрес и запущен ли сервер.";
const std::string TimedOutText = "Сервер Tarvelin не ответил вовремя.";
const std::string ClosedText = "HTTP-клиент закрыт";
const std::string TooLargeText = "Ответ сервера Tarvelin слишком велик.";
const std::string EmptyCompressedText = "Сжатый ответ сервера Tarvelin пуст или оборван.";

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

// The HTTP client of one service. Requests in flight hold it too, so it outlives a service that
// goes away while they finish.
struct OnlineService::Client {
    using Manager = std::shared_ptr<QNetworkAccessManager>;

    std::shared_ptr<UiTimers> timers;
    // The manager new requests go out on; a request holds the one it went out on until it ends.
    Manager manager = freshManager();
    bool closed = false;
    std::vector<QPointer<QNetworkReply>> inFlight;

    static Manager freshManager() { return Manager(new QNetworkAccessManager, DeleteLater()); }

    // Later requests go out on a new manager once a time limit has aborted a request of `used`:
    // Qt's connection to the server may stay wedged by that abort (one of its channels aborted
    // while it reconnects to send the request again never connects again), and once every
    // channel is wedged no request ever goes out again.
    void retire(const Manager& used) {
        if (manager == used)
            manager = freshManager();
    }

    void forget(QNetworkReply* reply) {
        std::erase_if(inFlight, [reply](const QPointer<QNetworkReply>& r) {
            return r.isNull() || r.data() == reply;
        });
    }
};

namespace {

// Form-style query text: UTF-8, unreserved characters kept, a space as "+", the rest as %XX.
QByteArray formEncode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            out.append(c);
        } else if (byte == ' ') {
            out.append('+');
        } else {
            out.append('%');
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0F]);
        }
    }
    return out;
}

QString queryText(const OnlineService::Query& query) {
    QByteArray out;
    for (const auto& [key, value] : query) {
        if (!out.isEmpty())
            out.append('&');
        out.append(formEncode(key));
        out.append('=');
        out.append(formEncode(value));
    }
    return QString::fromLatin1(out);
}

// Watches one reply through its stages and their time limits, and reads its body. The
// connection limit runs from the call (the client's own name lookup comes first) and again from
// each start of a socket connection, until the request has gone out; the open limit runs from the
// call until then; the reply-head limit from then until the status and headers have come; the
// body limit (as long as the reply-head limit) from then and again from each arrival of body
// bytes, so it fires only when the body stops. The body is read as it comes and may not grow
// beyond MaxReplyBytes. A limit that runs out, or a body too large, marks the reply and aborts
// it from the event loop, outside the timer's own call.
class ReplyWatch {
public:
    enum class Expired { none, connect, open, replyHead, body, tooLarge };

    ReplyWatch(QNetworkReply* reply, UiTimers& timers)
        : m_reply(reply)
        , m_timers(timers) {
        m_openLimit = schedule(OnlineService::OpenLimit, Expired::open);
        m_connectLimit = schedule(OnlineService::ConnectLimit, Expired::connect);
        QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &m_context,
                         [this] { connecting(); });
        QObject::connect(reply, &QNetworkReply::requestSent, &m_context, [this] { sent(); });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_context,
                         [this] { headReceived(); });
        QObject::connect(reply, &QNetworkReply::readyRead, &m_context, [this] { read(); });
    }

    Expired expired() const { return m_expired; }

    // The whole body, once the reply has finished without a mark.
    QByteArray takeBody() {
        read();
        return std::move(m_body);
    }

private:
    enum class Stage { opening, awaitingHead, reading };

    std::unique_ptr<ScheduledCall> schedule(std::chrono::milliseconds limit, Expired kind) {
        return m_timers.schedule(limit, [this, kind] { expire(kind); });
    }

    void connecting() {
        if (m_stage == Stage::opening && m_expired == Expired::none)
            m_connectLimit = schedule(OnlineService::ConnectLimit, Expired::connect);
    }

    void sent() {
        if (m_stage != Stage::opening || m_expired != Expired::none)
            return;
        m_stage = Stage::awaitingHead;
        m_connectLimit.reset();
        m_openLimit.reset();
        m_headLimit = schedule(OnlineService::ReplyHeadLimit, Expired::replyHead);
    }

    void headReceived() {
        if (m_expired != Expired::none || m_stage == Stage::reading)
            return;
        m_stage = Stage::reading;
        m_connectLimit.reset();
        m_openLimit.reset();
        m_headLimit.reset();
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > OnlineService::MaxReplyBytes) {
            mark(Expired::tooLarge);
            return;
        }
        m_bodyLimit = schedule(OnlineService::ReplyHeadLimit, Expired::body);
    }

    void read() {
        if (!m_reply || m_expired != Expired::none)
            return;
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0)
            return;
        if (m_body.size() + available > OnlineService::MaxReplyBytes) {
            mark(Expired::tooLarge);
            return;
        }
        m_body.append(m_reply->read(available));
        if (m_stage == Stage::reading)
            m_bodyLimit = schedule(OnlineService::ReplyHeadLimit, Expired::body);
    }

    void expire(Expired kind) {
        // A limit of an earlier stage that fires late changes nothing.
        const bool current =
            kind == Expired::body ? m_stage == Stage::reading : m_stage != Stage::reading;
        if (current)
            mark(kind);
    }

    void mark(Expired kind) {
        if (m_expired != Expired::none)
            return;
        m_expired = kind;
        m_connectLimit.reset();
        m_openLimit.reset();
        m_headLimit.reset();
        m_bodyLimit.reset();
        m_body.clear();
        if (m_reply)
            QMetaObject::invokeMethod(m_reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    }

    QPointer<QNetworkReply> m_reply;
    UiTimers& m_timers;
    QObject m_context;
    Stage m_stage = Stage::opening;
    Expired m_expired = Expired::none;
    QByteArray m_body;
    std::unique_ptr<ScheduledCall> m_openLimit;
    std::unique_ptr<ScheduledCall> m_connectLimit;
    std::unique_ptr<ScheduledCall> m_headLimit;
    std::unique_ptr<ScheduledCall> m_bodyLimit;
};

// Failures below HTTP that mean the server cannot be reached. A connection closed before the
// reply's head counts as reset; one closed while the body is read passes on as it is.
bool isUnreachable(QNetworkReply::NetworkError error, bool headReceived) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    case QNetworkReply::RemoteHostClosedError:
        return !headReceived;
    default:
        return false;
    }
}

// The error QNetworkReply reports for an HTTP status by itself (Qt 6: QNetworkReplyHttpImpl
// maps error statuses this way); any other error is one the status does not account for.
QNetworkReply::NetworkError errorOfStatus(int status) {
    if (status < 400)
        return QNetworkReply::NoError;
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status < 500 ? QNetworkReply::UnknownContentError
                            : QNetworkReply::UnknownServerError;
    }
}

// A reply whose body came compressed (Qt asks for and undoes gzip, deflate, br and zstd).
bool isCompressed(const QNetworkReply& reply) {
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    return !encoding.isEmpty() && encoding != "identity";
}

// The reply body as an object: empty is {}, any other JSON value is wrapped as {"value": ...}.
// Malformed UTF-8 or JSON throws FormatError.
Json decodeBody(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return Json::object();
    Json decoded = json::parse(std::string_view(bytes.constData(), bytes.size()),
                               OnlineService::MaxReplyValues);
    if (decoded.is_object())
        return decoded;
    Json wrapped = Json::object();
    wrapped["value"] = std::move(decoded);
    return wrapped;
}

QCoro::Task<Json> exchange(std::shared_ptr<OnlineService::Client> client, bool configured,
                           QString address, QByteArray method,
                           std::optional<OnlineService::Query> query, std::optional<Json> body) {
    if (!configured)
        throw NotConfiguredError(NotConfiguredText);

    QUrl url(address, QUrl::StrictMode);
    if (query)
        url.setQuery(queryText(*query), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw FormatError("invalid server address: " + address.toStdString());
    const std::string uri = url.toString(QUrl::FullyEncoded).toStdString();
    if (client->closed)
        throw StateError(ClosedText);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/json; charset=utf-8"));
    request.setRawHeader("Accept", "application/json");
    // A redirect is a server error like any other status outside 2xx: followed, it would
    // carry the request past its limits (Qt reports the 3xx head as the reply's head) and turn
    // a POST into a GET that reaches nobody.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The protocol has no cookies: a server's Set-Cookie is neither kept nor sent back, so no
    // reply can grow what the client holds from one request to the next.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    const OnlineService::Client::Manager manager = client->manager;
    // A request without a body goes out with "Content-Length: 0" and no upload device: with
    // one, even an empty one, Qt never says the request has gone out, and the reply-head limit
    // would never start.
    QNetworkReply* sent = nullptr;
    if (body) {
        sent = manager->sendCustomRequest(request, method,
                                          QByteArray::fromStdString(json::dump(*body)));
    } else {
        request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
        sent = manager->sendCustomRequest(request, method, static_cast<QIODevice*>(nullptr));
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
    client->inFlight.emplace_back(reply.get());
    ReplyWatch watch(reply.get(), *client->timers);

    co_await reply.get();
    client->forget(reply.get());
    if (watch.expired() != ReplyWatch::Expired::none)
        client->retire(manager);

    switch (watch.expired()) {
    case ReplyWatch::Expired::connect:
        throw ServerError(UnreachableText, uri);
    case ReplyWatch::Expired::open:
    case ReplyWatch::Expired::replyHead:
    case ReplyWatch::Expired::body:
        throw ServerError(TimedOutText, uri);
    case ReplyWatch::Expired::tooLarge:
        throw ServerError(TooLargeText, uri);
    case ReplyWatch::Expired::none:
        break;
    }
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError)
        throw StateError(ClosedText);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isUnreachable(error, status.isValid()))
        throw ServerError(UnreachableText, uri);
    // Any error the status does not account for (a body broken off, a compressed body that
    // does not decompress, TLS) fails the call, whatever the status.
    if (!status.isValid() || error != errorOfStatus(status.toInt()))
        throw ServerError(reply->errorString().toStdString(), uri);

    QByteArray bytes = watch.takeBody();
    // A compressed body cut short decompresses to a prefix of the body without any error from
    // Qt. A prefix of a JSON object, array or text is never valid JSON, so the decoder refuses
    // it, except the empty prefix, which would read as {}: refuse that here.
    if (bytes.isEmpty() && isCompressed(*reply))
        throw ServerError(EmptyCompressedText, uri);
    Json decoded = decodeBody(bytes);
    bytes = QByteArray();
    const int code = status.toInt();
    if (code >= 200 && code <= 299)
        co_return std::move(decoded);
    throw ServerError(
        json::readStringOr(decoded, "error", "Ошибка сервера " + std::to_string(code)), uri);
}

// The entries of a reply's "events" member, moved out of it: each must be an object; absent or
// null is an empty list; more than MaxFeedEntries fail.
std::vector<Json> takeEventList(Json& reply) {
    std::vector<Json> entries;
    if (json::isAbsent(reply, "events"))
        return entries;
    json::readArray(reply, "events");
    Json& events = reply["events"];
    if (events.size() > OnlineService::MaxFeedEntries)
        throw FormatError("events: " + std::to_string(events.size()) + " entries, at most " +
                          std::to_string(OnlineService::MaxFeedEntries));
    for (const Json& entry : events)
        json::asObject(entry, "events element");
    entries.reserve(events.size());
    for (Json& entry : events)
        entries.push_back(std::move(entry));
    return entries;
}

std::string text(const QString& value) {
    return value.toStdString();
}

} // namespace

QString OnlineUser::displayRating() const {
    return QString::number(rating) + (provisional ? QStringLiteral("?") : QString());
}

OnlineUser OnlineUser::fromJson(const Json& json) {
    OnlineUser user;
    user.id = QString::fromStdString(json::readString(json, "id"));
    user.name = QString::fromStdString(json::readString(json, "name"));
    user.rating = json::readIntOr(json, "rating", 1500);
    user.provisional = json::readBoolOr(json, "provisional", true);
    return user;
}

OnlineLobbyEvent OnlineLobbyEvent::fromJson(const Json& json) {
    OnlineLobbyEvent event;
    if (!json::isAbsent(json, "seq"))
        event.seq = json::readInt64(json, "seq");
    event.type = QString::fromStdString(json::readStringOr(json, "type", "unknown"));
    const auto data = json.find("data");
    if (data != json.end() && data->is_object())
        event.data = *data;
    return event;
}

OnlineService::OnlineService(const QString& serverUrl, std::shared_ptr<UiTimers> timers)
    : m_baseUrl(normalizeBaseUrl(serverUrl))
    , m_client(std::make_shared<Client>()) {
    m_client->timers = std::move(timers);
}

OnlineService::OnlineService(const OnlineService& lender, Borrowed)
    : m_baseUrl(lender.m_baseUrl)
    , m_client(lender.m_client)
    , m_owner(false) {}

OnlineService::~OnlineService() {
    if (m_owner)
        close();
}

QString OnlineService::normalizeBaseUrl(const QString& serverUrl) {
    QString base = serverUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

bool OnlineService::isConfigured() const {
    return m_baseUrl.startsWith(QLatin1String("http://")) ||
           m_baseUrl.startsWith(QLatin1String("https://"));
}

void OnlineService::close() {
    if (m_client->closed)
        return;
    m_client->closed = true;
    // Aborting finishes each reply at once, and its request may drop it from the list.
    const std::vector<QPointer<QNetworkReply>> inFlight = m_client->inFlight;
    for (const QPointer<QNetworkReply>& reply : inFlight) {
        if (reply)
            reply->abort();
    }
    m_client->manager->clearConnectionCache();
}

QCoro::Task<Json> OnlineService::request(QByteArray method, const QString& path,
                                         std::optional<Query> query,
                                         std::optional<Json> body) const {
    return exchange(m_client, isConfigured(), m_baseUrl + path, std::move(method), std::move(query),
                    std::move(body));
}

// The operations read the service and their arguments only before their first wait, so a
// service (or an argument) that goes away while a request runs is never touched again.

QCoro::Task<> OnlineService::registerPlayer(const PlayerProfile& profile) {
    Json body = Json::object();
    body["playerId"] = text(profile.id());
    body["nickname"] = text(profile.name());
    body["rating"] = profile.rating();
    body["provisional"] = profile.isProvisional();
    co_await request("POST", QStringLiteral("/api/register"), std::nullopt, std::move(body));
}

QCoro::Task<std::optional<OnlineUser>> OnlineService::findExact(const QString& nickname) {
    Query query{{QStringLiteral("nickname"), nickname.trimmed()}};
    const Json reply =
        co_await request("GET", QStringLiteral("/api/player"), std::move(query), std::nullopt);
    if (json::isAbsent(reply, "player"))
        co_return std::nullopt;
    co_return OnlineUser::fromJson(json::readObject(reply, "player"));
}

QCoro::Task<QString> OnlineService::sendInvite(const PlayerProfile& profile,
                                               const QString& inviterSide, const GameMode& mode,
                                               bool rated, const OnlineUser& invited) {
    if (inviterSide != QLatin1String("white") && inviterSide != QLatin1String("black"))
        throw InvalidArgumentError("inviter side must be \"white\" or \"black\"");
    Json body = Json::object();
    body["fromId"] = text(profile.id());
    body["toId"] = text(invited.id);
    body["mode"] = mode.toJson();
    body["inviterSide"] = text(inviterSide);
    body["rated"] = rated;
    const Json reply =
        co_await request("POST", QStringLiteral("/api/invite"), std::nullopt, std::move(body));
    co_return QString::fromStdString(json::readString(reply, "inviteId"));
}

QCoro::Task<> OnlineService::cancelInvite(const QString& inviteId, const QString& playerId) {
    Json body = Json::object();
    body["inviteId"] = text(inviteId);
    body["playerId"] = text(playerId);
    co_await request("POST", QStringLiteral("/api/invite/cancel"), std::nullopt, std::move(body));
}

QCoro::Task<> OnlineService::respondInvite(bool accept, const QString& inviteId,
                                           const QString& playerId) {
    Json body = Json::object();
    body["inviteId"] = text(inviteId);
    body["playerId"] = text(playerId);
    body["accept"] = accept;
    co_await request("POST", QStringLiteral("/api/invite/respond"), std::nullopt, std::move(body));
}

QCoro::Task<std::vector<OnlineLobbyEvent>> OnlineService::pollLobbyEvents(std::int64_t after,
                                                                          const QString& playerId) {
    Query query{{QStringLiteral("playerId"), playerId},
                {QStringLiteral("after"), QString::number(after)}};
    Json reply =
        co_await request("GET", QStringLiteral("/api/events"), std::move(query), std::nullopt);
    std::vector<OnlineLobbyEvent> events;
    for (Json& entry : takeEventList(reply)) {
        // The data is moved out before the rest is read, so nothing of the reply is copied.
        Json data = Json::object();
        if (const auto found = entry.find("data"); found != entry.end() && found->is_object()) {
            data = std::move(*found);
            *found = nullptr;
        }
        OnlineLobbyEvent event = OnlineLobbyEvent::fromJson(entry);
        event.data = std::move(data);
        events.push_back(std::move(event));
    }
    co_return events;
}

QCoro::Task<std::vector<Json>> OnlineService::pollGameMessages(std::int64_t after,
                                                               const QString& gameId,
                                                               const QString& playerId) {
    Query query{{QStringLiteral("gameId"), gameId},
                {QStringLiteral("playerId"), playerId},
                {QStringLiteral("after"), QString::number(after)}};
    Json reply =
        co_await request("GET", QStringLiteral("/api/game/events"), std::move(query), std::nullopt);
    co_return takeEventList(reply);
}

QCoro::Task<> OnlineService::sendGameMessage(const QString& gameId, const Json& payload,
                                             const QString& playerId) {
    if (!payload.is_object())
        throw InvalidArgumentError("a game message must be a JSON object");
    Json body = Json::object();
    body["gameId"] = text(gameId);
    body["playerId"] = text(playerId);
    body["payload"] = payload;
    co_await request("POST", QStringLiteral("/api/game/send"), std::nullopt, std::move(body));
}

QCoro::Task<> OnlineService::leaveGame(const QString& gameId, const QString& playerId) {
    Json body = Json::object();
    body["gameId"] = text(gameId);
    body["playerId"] = text(playerId);
    try {
        co_await request("POST", QStringLiteral("/api/game/leave"), std::nullopt, std::move(body));
    } catch (const std::exception&) {
        // Best effort: the game is over for this player whether or not the server heard it.
    }
}

OnlineGameTransport::OnlineGameTransport(QString gameId, QString opponentName, QString playerId,
                                         OnlineService& service, std::shared_ptr<UiTimers> timers,
                                         QObject* parent)
    : QObject(parent)
    , m_service(new OnlineService(service, OnlineService::Borrowed{}))
    , m_gameId(std::move(gameId))
    , m_playerId(std::move(playerId))
    , m_peer{m_gameId, std::move(opponentName)}
    , m_timers(std::move(timers)) {}

void OnlineGameTransport::start() {
    if (m_closed || m_pollTimer)
        return;
    m_connected = true;
    scheduleTick();
    emitEvent(NearbyEventType::connected);
    if (m_closed)
        return;
    poll();
}

void OnlineGameTransport::scheduleTick() {
    m_pollTimer = m_timers->schedule(PollPeriod, [this] {
        scheduleTick();
        poll();
    });
}

QCoro::Task<> OnlineGameTransport::poll() {
    if (m_closed || m_polling)
        co_return;
    m_polling = true;
    QPointer self(this);
    try {
        std::vector<Json> entries =
            co_await m_service->pollGameMessages(m_cursor, m_gameId, m_playerId);
        if (!self || m_closed) {
            if (self)
                m_polling = false;
            co_return;
        }
        for (Json& entry : entries) {
            const std::int64_t seq =
                json::isAbsent(entry, "seq") ? 0 : json::readInt64(entry, "seq");
            m_cursor = std::max(m_cursor, seq);
            const auto payload = entry.find("payload");
            emitEvent(NearbyEventType::message, payload != entry.end() && payload->is_object()
                                                    ? std::move(*payload)
                                                    : Json::object());
            // A listener may end or destroy the transport while it handles the event.
            if (!self)
                co_return;
            if (m_closed) {
                m_polling = false;
                co_return;
            }
        }
        m_failures = 0;
        if (!m_connected) {
            m_connected = true;
            emitEvent(NearbyEventType::connected);
            if (!self)
                co_return;
        }
    } catch (const std::exception&) {
        if (!self)
            co_return;
        ++m_failures;
        if (!m_closed && m_failures >= LostAfterFailures && m_connected) {
            m_connected = false;
            emitEvent(NearbyEventType::disconnected, std::nullopt,
                      QStringLiteral("Связь с сервером временно потеряна"));
            if (!self)
                co_return;
        }
    }
    m_polling = false;
}

void OnlineGameTransport::emitEvent(NearbyEventType type, std::optional<Json> payload,
                                    std::optional<QString> message) {
    if (m_closed)
        return;
    m_events.deliver(NearbyEvent{type, m_peer, std::move(payload), std::move(message)});
}

QCoro::Task<> OnlineGameTransport::send(Json payload) {
    if (m_closed)
        throw StateError("Соединение уже закрыто");
    co_await m_service->sendGameMessage(m_gameId, payload, m_playerId);
}

QCoro::Task<> OnlineGameTransport::disconnect() {
    if (m_closed)
        co_return;
    m_closed = true;
    m_pollTimer.reset();
    co_await m_service->leaveGame(m_gameId, m_playerId);
}

} // namespace tarvelin
