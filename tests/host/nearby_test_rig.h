/*
 * Builds an in-process test rig of radio machines. Rig owns a ManualScheduler, a SimAir built on
 * it, and a list of Machines. Each Machine has a temporary directory holding its preferences file,
 * a NearbyBridge on its simulated host, and a NearbyTransport over a Messenger the bridge is
 * attached to. Events from the transport are kept both as objects and as text lines from describe,
 * so tests can match them by prefix. Time advances only through Rig::advance, and start runs
 * initialize, a zero advance, then startNearby.
 */
#pragma once

#include "app/core/services/nearby_transport.h"
#include "host/nearby_bridge.h"
#include "platform/channels/channels.h"
#include "platform/preferences/preferences.h"
#include "platform/radio/sim_radio.h"
#include "support/await.h"

#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <vector>

// Machines on one simulated air, each with its own bridge and an App talking to that bridge
// over its own messenger, all in one process, with time that moves only when told to.
namespace tarvelin::test {

using std::chrono::milliseconds;

// The method channel name that call() invokes on the messenger.
inline const QString kMethods = QStringLiteral("tarvelin/nearby_methods");
inline const QString kInstanceIdKey = QStringLiteral("tarvelin.bluetooth.instance_id");
// Expected lines as describe renders a status or error event with a message, for example "status:
// " followed by the message text.
inline const QString kChecking = QStringLiteral("status: Проверяем Bluetooth…");
inline const QString kStarted =
    QStringLiteral("status: Bluetooth включён. Ищем Tarvelin рядом — интернет и Wi‑Fi не нужны.");
inline const QString kPoweredOff = QStringLiteral(
    "error: Bluetooth выключен. В авиарежиме включите Bluetooth вручную в Пункте управления.");

// An event as one line of text: type, peer name, payload, message.
inline QString describe(const NearbyEvent& event) {
    // The peer name, payload and message are appended only when present, so an event with only a
    // message gives "type: message".
    QString text = nearbyEventTypeName(event.type);
    if (event.peer)
        text += QLatin1Char(' ') + event.peer->name;
    if (event.payload)
        text += QLatin1Char(' ') + QString::fromStdString(event.payload->dump());
    if (event.message)
        text += QStringLiteral(": ") + *event.message;
    return text;
}

struct Machine {
    Machine(radio::SimAir& air, radio::Scheduler& scheduler, const QString& id,
            const QString& label, bool listen = true)
        : radio(air.addHost(label))
        , preferences(dir.filePath(QStringLiteral("preferences.ini")))
        , bridge(radio, preferences, scheduler)
        , transport(messenger) {
        // An empty id leaves the instance-id key unset in the fresh preferences file.
        if (!id.isEmpty())
            preferences.setString(kInstanceIdKey, id);
        bridge.attach(messenger);
        // With listen false, nothing is recorded until the test calls subscribe itself.
        if (listen)
            subscribe();
    }
    void subscribe() {
        QObject::connect(&transport.events(), &NearbyEventStream::received,
                         [this](const NearbyEvent& event) {
                             events.append(event);
                             seen.append(describe(event));
                         });
        QObject::connect(&transport.events(), &NearbyEventStream::error,
                         [this](const QString&) { seen.append(QStringLiteral("stream error")); });
    }
    void clear() {
        events.clear();
        seen.clear();
    }
    QStringList seenOf(const QString& type) const {
        QStringList list;
        for (const QString& entry : seen)
            if (entry.startsWith(type))
                list.append(entry);
        return list;
    }
    Json call(const QString& method, Json arguments = nullptr) {
        return await(messenger.invokeMethod(kMethods, method, std::move(arguments)));
    }
    Json diagnostics() { return await(transport.diagnostics()); }

    // Members are initialised in declaration order, so dir must come before preferences, which
    // uses its path, and messenger before transport.
    QTemporaryDir dir;
    radio::SimHost& radio;
    FilePreferences preferences;
    NearbyBridge bridge;
    Messenger messenger;
    NearbyTransport transport;
    QList<NearbyEvent> events;
    QStringList seen;
};

struct Rig {
    Rig() = default;
    Machine& add(const QString& id, const QString& label, bool listen = true) {
        // Machines are held through unique_ptr, so their addresses stay fixed as the vector grows.
        // The returned references and the lambdas that capture `this` stay valid.
        machines.push_back(std::make_unique<Machine>(air, scheduler, id, label, listen));
        return *machines.back();
    }
    void advance(milliseconds by = milliseconds(0)) { scheduler.advance(by); }
    // initialize with the name, let the roles report their state, then start the radio.
    void start(Machine& machine, const QString& name) {
        await(machine.transport.initialize(name));
        advance();
        await(machine.transport.startNearby());
    }

    radio::ManualScheduler scheduler;
    // Declared after scheduler, which it is built on, so the scheduler is initialised first.
    radio::SimAir air{scheduler};
    std::vector<std::unique_ptr<Machine>> machines;
};

} // namespace tarvelin::test
