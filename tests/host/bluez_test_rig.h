#pragma once

#include "host/nearby_bridge.h"
#include "host/nearby_test_rig.h"
#include "platform/radio/bluez_radio.h"
#include "support/bluez_double.h"

#include <QTest>

// Machines, each with its own bridge on its own BluezRadio and fake adapter of one BlueZ double,
// and an App side talking to the bridge over its own messenger. Time is real: D-Bus traffic
// goes through a private bus daemon; waits are bounded.
namespace tarvelin::test {

struct BluezMachine {
    BluezMachine(BluezDouble& bluez, radio::Scheduler& scheduler, const QString& id,
                 const QString& adapter)
        : adapter(adapter)
        , radio(bluez.connectClient(QStringLiteral("client-") + id), adapter)
        , preferences(dir.filePath(QStringLiteral("preferences.ini")))
        , bridge(radio, preferences, scheduler)
        , transport(messenger) {
        preferences.setString(kInstanceIdKey, id);
        bridge.attach(messenger);
        QObject::connect(&transport.events(), &NearbyEventStream::received,
                         [this](const NearbyEvent& event) { seen.append(describe(event)); });
    }
    void start(const QString& name) {
        await(transport.initialize(name));
        await(transport.startNearby());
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
    QString peerId() {
        const Json diagnostics = await(transport.diagnostics());
        return QString::fromStdString(diagnostics["connectedPeer"].get<std::string>());
    }

    QString adapter;
    QTemporaryDir dir;
    radio::BluezRadio radio;
    FilePreferences preferences;
    NearbyBridge bridge;
    Messenger messenger;
    NearbyTransport transport;
    QStringList seen;
};

} // namespace tarvelin::test
