#pragma once

#include "app/core/services/game_transport.h"
#include "platform/channels/channels.h"

#include <QCoro/QCoroTask>
#include <memory>

namespace tarvelin {

// The App's side of the nearby radio: one call on "tarvelin/nearby_methods" per operation,
// and the events of "tarvelin/nearby_events" decoded into NearbyEvent. The host keeps all
// session state (the selected peer, the links); this client keeps only its event stream.
// One per App engine, for the life of the process.
//
// A host error fails the awaited operation with PlatformError (code and the host's message):
// "bad_peer" from connect, "send_failed" from send.
class NearbyTransport final : public GameTransport {
public:
    explicit NearbyTransport(Messenger& messenger);
    ~NearbyTransport() override;

    // The same stream on every read. The event channel is opened when the first listener
    // connects and stays open; events that arrive while nobody listens are lost. An element
    // that cannot be decoded reaches the listeners' error signal instead.
    NearbyEventStream& events() override;

    QCoro::Task<> initialize(QString displayName);
    QCoro::Task<> requestPermissions();
    QCoro::Task<> startNearby();
    QCoro::Task<> connect(QString peerId);
    // Sends the object as JSON text to the selected peer; InvalidArgumentError when it is not
    // an object.
    QCoro::Task<> send(Json payload) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> stop();
    QCoro::Task<> openSettings();
    // The host's diagnostics map; an empty map when the host answers null.
    QCoro::Task<Json> diagnostics();

private:
    class Stream;
    QCoro::Task<Json> call(QString method, Json arguments = nullptr);

    MethodChannel m_methods;
    Messenger& m_messenger;
    std::unique_ptr<Stream> m_events;
};

namespace nearby {
// One raw event map of the host as an event; throws FormatError when malformed. The event
// stream's decoder, public for the fuzzers.
NearbyEvent parseEvent(const Json& raw);
} // namespace nearby

} // namespace tarvelin
