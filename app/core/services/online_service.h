#pragma once

#include "app/core/models/game_mode.h"
#include "app/core/models/player_profile.h"
#include "app/core/services/game_transport.h"
#include "platform/base/json.h"
#include "platform/ui/ui_timers.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvelin {

// A player as the game server reports it: a search result, the opponent of a ready game.
struct OnlineUser {
    QString id;
    QString name;
    int rating = 1500;
    bool provisional = true;

    bool operator==(const OnlineUser&) const = default;

    // The rating followed by "?" while provisional: "1500?", "1623".
    QString displayRating() const;

    // "id" and "name" must be texts; "rating" (default 1500) and "provisional" (default true)
    // may be absent or null. Any other type throws FormatError.
    static OnlineUser fromJson(const Json& json);
};

// One entry of a player's lobby feed.
struct OnlineLobbyEvent {
    std::int64_t seq = 0;
    QString type = QStringLiteral("unknown");
    Json data = Json::object();

    bool operator==(const OnlineLobbyEvent&) const = default;

    // "seq" defaults to 0 and "type" to "unknown"; "data" is an empty object when it is absent
    // or not an object. A "seq" that is not an integer or a "type" that is not a text throws
    // FormatError.
    static OnlineLobbyEvent fromJson(const Json& json);
};

// The app's client of the online game server. One per lobby connection: every operation is one
// request answered by one JSON object, and the service keeps no state between calls, so several
// requests may run side by side. Failures are exceptions: NotConfiguredError when the address
// is not an http(s) address (nothing is sent), ServerError for an unreachable server, a time
// limit or an error reply, FormatError for a reply that is not what the operation reads.
class OnlineService {
public:
    // Time limits of one request, the same for every method: the connection, everything before
    // the request has gone out, and the reply's status and headers. A body that stops coming
    // for as long as the reply-head limit fails as a time limit too.
    static constexpr std::chrono::milliseconds ConnectLimit{6000};
    static constexpr std::chrono::milliseconds OpenLimit{7000};
    static constexpr std::chrono::milliseconds ReplyHeadLimit{8000};
    // The largest reply body read. The server's own bounds make its largest reply a game feed
    // of 256 unread messages of at most 64 KiB each (each entry adds its "seq" and a comma,
    // under 32 bytes): 16 MiB + 8 KiB. A body announced or grown beyond this fails.
    static constexpr qint64 MaxReplyBytes = 16 * 1024 * 1024 + 64 * 1024;
    // The most JSON values a reply may hold, refused before any is built, so that the memory a
    // reply takes stays bounded: an honest 64 KiB game message (a "sync") holds about one value
    // per 40 bytes, so 256 of them hold about 420,000.
    static constexpr std::size_t MaxReplyValues = 1024 * 1024;
    // The most entries one feed reply may hold (the server keeps at most 256 unread game
    // messages and 200 lobby entries per reader); a reply with more fails as malformed.
    static constexpr std::size_t MaxFeedEntries = 1024;

    // Never fails, also for an empty or malformed address. `timers` measures the time limits.
    explicit OnlineService(const QString& serverUrl,
                           std::shared_ptr<UiTimers> timers = std::make_shared<QtUiTimers>());
    // Closes the client: requests still in flight fail.
    ~OnlineService();

    OnlineService(const OnlineService&) = delete;
    OnlineService& operator=(const OnlineService&) = delete;

    // The server address without surrounding white space and trailing slashes.
    const QString& baseUrl() const { return m_baseUrl; }
    // True when the base address begins with "http://" or "https://" (lower case).
    bool isConfigured() const;

    // Makes the player known under its id with its current name, rating and provisional flag.
    QCoro::Task<> registerPlayer(const PlayerProfile& profile);
    // The player with exactly this nickname (surrounding white space removed), if any.
    QCoro::Task<std::optional<OnlineUser>> findExact(const QString& nickname);
    // Invites `invited` to a game; inviterSide is "white" or "black" (anything else throws
    // InvalidArgumentError and sends nothing). Yields the invitation id.
    QCoro::Task<QString> sendInvite(const PlayerProfile& profile, const QString& inviterSide,
                                    const GameMode& mode, bool rated, const OnlineUser& invited);
    QCoro::Task<> cancelInvite(const QString& inviteId, const QString& playerId);
    QCoro::Task<> respondInvite(bool accept, const QString& inviteId, const QString& playerId);
    // Lobby entries with a "seq" above `after`, in the server's order.
    QCoro::Task<std::vector<OnlineLobbyEvent>> pollLobbyEvents(std::int64_t after,
                                                               const QString& playerId);
    // Game feed entries (JSON objects with "seq" and "payload") above `after`, in order.
    QCoro::Task<std::vector<Json>> pollGameMessages(std::int64_t after, const QString& gameId,
                                                    const QString& playerId);
    // Posts one game message; a payload that is not an object throws InvalidArgumentError.
    QCoro::Task<> sendGameMessage(const QString& gameId, const Json& payload,
                                  const QString& playerId);
    // Tells the server this player has left the game. Best effort: never fails.
    QCoro::Task<> leaveGame(const QString& gameId, const QString& playerId);

    // Closes the HTTP client at once: requests in flight fail, and so does every later call.
    void close();

    struct Client;
    using Query = std::vector<std::pair<QString, QString>>;

private:
    friend class OnlineGameTransport;
    struct Borrowed {};
    // A service on `lender`'s client that never closes it: its requests fail once the lender is
    // closed or destroyed, and it may outlive the lender.
    OnlineService(const OnlineService& lender, Borrowed);

    static QString normalizeBaseUrl(const QString& serverUrl);
    // One request: GET with a query, POST with a JSON body.
    QCoro::Task<Json> request(QByteArray method, const QString& path, std::optional<Query> query,
                              std::optional<Json> body) const;

    QString m_baseUrl;
    std::shared_ptr<Client> m_client;
    bool m_owner = true; // closes the client when destroyed
};

// The transport of one online game: polls the server's game feed for this player and turns
// its entries into `message` events, posts the session's messages, and reports the server as
// lost after three failed polls in a row and as back after the next success. Every event
// carries the peer {game id, opponent name}. The service is borrowed and never closed: the
// transport shares its HTTP client, so it may outlive the service; once the service is closed
// or destroyed the transport's requests fail (polls count as failures, `send` throws StateError,
// the leave notice is skipped).
class OnlineGameTransport final : public QObject, public GameTransport {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds PollPeriod{550};
    // Failed polls in a row after which the server counts as lost.
    static constexpr int LostAfterFailures = 3;

    // Sends nothing and emits nothing. `timers` paces the polls.
    OnlineGameTransport(QString gameId, QString opponentName, QString playerId,
                        OnlineService& service,
                        std::shared_ptr<UiTimers> timers = std::make_shared<QtUiTimers>(),
                        QObject* parent = nullptr);

    // Emits `connected`, polls at once and then every PollPeriod. Does nothing when already
    // started or after disconnect().
    void start();

    NearbyEventStream& events() override { return m_events; }
    // Posts one game message; the service's failures reach the caller unchanged. After
    // disconnect() it throws StateError and sends nothing.
    QCoro::Task<> send(Json payload) override;
    // Stops polling, tells the server this player has left and emits nothing more. Never
    // fails; a second call does nothing.
    QCoro::Task<> disconnect() override;

private:
    void scheduleTick();
    // One fetch of the feed; a tick that comes while one is in flight does nothing.
    QCoro::Task<> poll();
    void emitEvent(NearbyEventType type, std::optional<Json> payload = std::nullopt,
                   std::optional<QString> message = std::nullopt);

    std::unique_ptr<OnlineService> m_service; // borrowed from the lender given at construction
    QString m_gameId;
    QString m_playerId;
    NearbyPeer m_peer;
    std::shared_ptr<UiTimers> m_timers;
    NearbyEventStream m_events;
    std::unique_ptr<ScheduledCall> m_pollTimer;
    bool m_polling = false;
    bool m_closed = false;
    bool m_connected = false;
    std::int64_t m_cursor = 0;
    int m_failures = 0;
};

} // namespace tarvelin
