#pragma once

// A game transport for tests: it keeps what is sent and lets the test hand events to the
// session's listeners.

#include "app/core/services/game_transport.h"
#include "platform/base/errors.h"
#include "platform/base/json.h"

#include <QMetaObject>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace tarvelin::test {

inline NearbyEvent eventOf(NearbyEventType type, std::optional<QString> message = std::nullopt) {
    NearbyEvent event;
    event.type = type;
    event.message = std::move(message);
    return event;
}

// A transport that keeps what is sent. Linked to a peer, it hands each sent message to the
// peer's listeners later on the event loop, as the real transports do.
class FakeTransport final : public GameTransport {
public:
    NearbyEventStream& events() override { return m_events; }

    QCoro::Task<> send(Json payload) override {
        if (std::exchange(failNextSend, false))
            throw PlatformError("send_failed", "Не удалось отправить");
        sent.push_back(payload);
        if (peer) {
            NearbyEvent event = eventOf(NearbyEventType::message);
            event.payload = payload;
            NearbyEventStream* target = &peer->m_events;
            QMetaObject::invokeMethod(
                target, [target, event] { target->deliver(event); }, Qt::QueuedConnection);
        }
        co_return;
    }

    QCoro::Task<> disconnect() override {
        disconnected = true;
        co_return;
    }

    void deliver(const NearbyEvent& event) { m_events.deliver(event); }
    void receive(const Json& payload) {
        NearbyEvent event = eventOf(NearbyEventType::message);
        event.payload = payload;
        m_events.deliver(event);
    }

    QStringList sentTypes() const {
        QStringList types;
        for (const Json& message : sent)
            types.append(QString::fromStdString(message.at("type").get<std::string>()));
        return types;
    }

    std::vector<Json> sent;
    bool failNextSend = false;
    bool disconnected = false;
    FakeTransport* peer = nullptr;

private:
    NearbyEventStream m_events;
};

} // namespace tarvelin::test
