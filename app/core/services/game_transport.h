#pragma once

#include "platform/base/json.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace tarvelin {

// What happened on a transport. The names travel on the nearby event channel; the order of
// the values is their index (0 to 6).
enum class NearbyEventType { peerFound, peerLost, connected, disconnected, message, error, status };

// The name of a type as it travels ("peerFound", ...).
QString nearbyEventTypeName(NearbyEventType type);

// The other device. `id` is opaque (the remote host's instance id, or the online game id) and
// only compared for equality.
struct NearbyPeer {
    QString id;
    QString name;

    bool operator==(const NearbyPeer&) const = default;

    // From {"id": text, "name": text or absent/null}. A name that is absent, null or blank
    // becomes "Игрок рядом"; any other name is kept exactly as received. A missing or
    // non-text "id" or a non-text "name" throws FormatError.
    static NearbyPeer fromJson(const Json& map);
};

// One event of a transport. Which fields a transport fills depends on the type: `peer` for
// peer and session events, `payload` (a JSON object) only for `message`, `message` (a text for
// the user) for `status`, `error` and sometimes `disconnected`.
struct NearbyEvent {
    NearbyEventType type = NearbyEventType::status;
    std::optional<NearbyPeer> peer;
    std::optional<Json> payload;
    std::optional<QString> message;

    bool operator==(const NearbyEvent&) const = default;
};

// A broadcast stream of transport events: every connected listener receives each event
// emitted after it connected; nothing is replayed. Lives as long as its transport.
class NearbyEventStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Transports hand their events over here, from the event loop and in order.
    void deliver(const NearbyEvent& event) { Q_EMIT received(event); }
    void deliverError(const QString& description) { Q_EMIT error(description); }

Q_SIGNALS:
    void received(const tarvelin::NearbyEvent& event);
    // An element that could not be turned into an event, in the error's text form; the
    // stream goes on with the next element.
    void error(const QString& description);
};

// A game's link to the other device: the nearby radio or the online server. It has no state
// of its own that its users rely on.
class GameTransport {
public:
    virtual ~GameTransport() = default;
    // The same stream for the life of the transport.
    virtual NearbyEventStream& events() = 0;
    // Sends one application message (a JSON object) to the peer of the current session;
    // completes when the transport has handed it on, fails with the transport's own error.
    virtual QCoro::Task<> send(Json payload) = 0;
    // Ends the application session with the peer.
    virtual QCoro::Task<> disconnect() = 0;
};

} // namespace tarvelin
