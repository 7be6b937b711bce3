#include "app/core/services/nearby_transport.h"

#include <QMetaMethod>
#include <algorithm>
#include <array>

namespace tarvelin {

namespace {

const QString kMethodChannel = QStringLiteral("tarvelin/nearby_methods");
const QString kEventChannel = QStringLiteral("tarvelin/nearby_events");

constexpr std::array kEventTypes{NearbyEventType::peerFound, NearbyEventType::peerLost,
                                 NearbyEventType::connected, NearbyEventType::disconnected,
                                 NearbyEventType::message,   NearbyEventType::error,
                                 NearbyEventType::status};

} // namespace

// The event stream over the channel: listens from the first connected listener on, and maps
// every element through the decoder.
class NearbyTransport::Stream final : public NearbyEventStream {
public:
    explicit Stream(Messenger& messenger)
        : m_channel(messenger, kEventChannel, this) {
        QObject::connect(&m_channel, &EventChannel::event, this, &Stream::map);
        QObject::connect(&m_channel, &EventChannel::error, this,
                         [this](const PlatformError& error) {
                             deliverError(QString::fromStdString(error.describe()));
                         });
    }

protected:
    void connectNotify(const QMetaMethod& signal) override {
        if ((signal == QMetaMethod::fromSignal(&NearbyEventStream::received) ||
             signal == QMetaMethod::fromSignal(&NearbyEventStream::error)) &&
            !m_channel.isListening())
            m_channel.listen();
    }

private:
    void map(const Json& element) {
        NearbyEvent event;
        try {
            event = nearby::parseEvent(element);
        } catch (const Error& error) {
            deliverError(QString::fromStdString(error.describe()));
            return;
        }
        deliver(event);
    }

    EventChannel m_channel;
};

NearbyTransport::NearbyTransport(Messenger& messenger)
    : m_methods(messenger, kMethodChannel)
    , m_messenger(messenger) {}

NearbyTransport::~NearbyTransport() = default;

NearbyEventStream& NearbyTransport::events() {
    if (!m_events)
        m_events = std::make_unique<Stream>(m_messenger);
    return *m_events;
}

QCoro::Task<Json> NearbyTransport::call(QString method, Json arguments) {
    co_return co_await m_methods.invokeMethod(std::move(method), std::move(arguments));
}

QCoro::Task<> NearbyTransport::initialize(QString displayName) {
    Json arguments = {{"displayName", displayName.toStdString()}};
    co_await call(QStringLiteral("initialize"), std::move(arguments));
}

QCoro::Task<> NearbyTransport::requestPermissions() {
    co_await call(QStringLiteral("requestPermissions"));
}

QCoro::Task<> NearbyTransport::startNearby() {
    co_await call(QStringLiteral("startNearby"));
}

QCoro::Task<> NearbyTransport::connect(QString peerId) {
    Json arguments = {{"peerId", peerId.toStdString()}};
    co_await call(QStringLiteral("connect"), std::move(arguments));
}

QCoro::Task<> NearbyTransport::send(Json payload) {
    if (!payload.is_object())
        throw InvalidArgumentError("a message is a JSON object");
    Json arguments = {{"payload", json::dump(payload)}};
    co_await call(QStringLiteral("send"), std::move(arguments));
}

QCoro::Task<> NearbyTransport::disconnect() {
    co_await call(QStringLiteral("disconnect"));
}

QCoro::Task<> NearbyTransport::stop() {
    co_await call(QStringLiteral("stop"));
}

QCoro::Task<> NearbyTransport::openSettings() {
    co_await call(QStringLiteral("openSettings"));
}

QCoro::Task<Json> NearbyTransport::diagnostics() {
    const Json result = co_await call(QStringLiteral("diagnostics"));
    if (result.is_null())
        co_return Json::object();
    co_return json::asObject(result, "diagnostics");
}

NearbyEvent nearby::parseEvent(const Json& raw) {
    json::asObject(raw, "event");
    NearbyEvent event;
    const std::string typeName = json::readStringOr(raw, "type", "status");
    const auto type = std::find_if(kEventTypes.begin(), kEventTypes.end(), [&](auto candidate) {
        return nearbyEventTypeName(candidate).toStdString() == typeName;
    });
    event.type = type == kEventTypes.end() ? NearbyEventType::status : *type;

    if (const auto payload = raw.find("payload"); payload != raw.end()) {
        if (payload->is_string() && !payload->get_ref<const std::string&>().empty()) {
            Json decoded = json::parse(payload->get_ref<const std::string&>());
            if (decoded.is_object())
                event.payload = std::move(decoded);
        } else if (payload->is_object()) {
            event.payload = *payload;
        }
    }
    if (!json::isAbsent(raw, "peer"))
        event.peer = NearbyPeer::fromJson(json::asObject(raw.at("peer"), "peer"));
    if (!json::isAbsent(raw, "message"))
        event.message = QString::fromStdString(json::asString(raw.at("message"), "message"));
    return event;
}

} // namespace tarvelin
