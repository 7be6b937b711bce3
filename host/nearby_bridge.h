#pragma once

#include "host/bluetooth_settings.h"
#include "platform/base/json.h"
#include "platform/channels/channels.h"
#include "platform/radio/radio.h"
#include "platform/radio/scheduler.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace tarvelin {

class Preferences;

// The host's Bluetooth LE bridge. Every host plays both roles at once: as a central it scans
// for the Tarvelin service and connects to every host it finds; as a peripheral it publishes
// the same service and accepts connections. Two hosts in range therefore usually share two
// links; both agree to use the one on which the host with the smaller instance id is the
// central. Over a link the hosts exchange newline-framed UTF-8 lines: hello, connect and
// disconnect control lines among themselves, and the application's lines of the one peer of
// the current session (the selected peer).
//
// The App drives it through "tarvelin/nearby_methods" and hears from it on
// "tarvelin/nearby_events". Everything runs on the thread that created it; events reach the
// App asynchronously, in the order they were emitted.
//
// Bounds: a line is at most kMaxLineBytes long. "send" refuses a longer one; a longer
// incoming line is dropped up to its newline and its link goes on. A link whose send queue
// would exceed kMaxQueuedBytes (its peer stopped reading) is cut as if it had been lost: an
// outbound link is cancelled; an inbound link cannot be closed from this side, so it is
// forgotten and the central's further writes are refused until it subscribes again. Per-link
// state lives as long as its link; of the centrals that write without subscribing (whose
// going is never reported) only the newest kMaxWritersWithoutSubscription are kept.
//
// Trust: a link belongs to the id of its first hello for as long as it lives, and an id binds
// at most one live link in each direction (an honest peer has one of each). Session lines
// (connect, disconnect, application lines) count only on links bound to their peer, and only
// the selected peer can end the session; while a session lasts, another peer's connect is
// answered with a disconnect line and changes nothing here.
class NearbyBridge : public QObject {
    Q_OBJECT
public:
    static constexpr QUuid serviceUUID{0xD0C0C0DE, 0x3A11, 0x4C8F, 0x9C, 0x22, 0x01,
                                       0x00,       0x00,   0x00,   0x00, 0x01};
    static constexpr QUuid characteristicUUID{0xD0C0C0DE, 0x3A11, 0x4C8F, 0x9C, 0x22, 0x01,
                                              0x00,       0x00,   0x00,   0x00, 0x02};
    // The longest game the rules allow: every ply that is not a capture or a pawn step brings
    // the automatic draw at 100 closer, and a game has at most 30 captures and 96 pawn steps,
    // so at most 127 * 100 = 12,700 plies. Its "sync" carries per ply one position key (at most
    // 78 characters, 81 bytes in JSON) and one move text (at most 6 characters, 9 bytes), and
    // under 4 KiB of board, flags and clocks: under 1.15 MB. The bound leaves room above that.
    static constexpr qsizetype kMaxLineBytes = 1280 * 1024;
    // One longest line and more behind it.
    static constexpr qsizetype kMaxQueuedBytes = 2 * kMaxLineBytes;
    static constexpr int kMaxWritersWithoutSubscription = 4;
    // A display name keeps at most 30 user-perceived characters and at most this many bytes.
    static constexpr qsizetype kMaxNameBytes = 1024;

    // The radio roles are created only when the App asks for them ("initialize",
    // "requestPermissions", "startNearby"). The instance id is kept in `preferences`.
    // "openSettings" opens `settings`; it fails when they cannot be opened.
    NearbyBridge(radio::Radio& radio, Preferences& preferences, radio::Scheduler& scheduler,
                 BluetoothSettings settings = {}, QObject* parent = nullptr);
    ~NearbyBridge() override;

    // The host program's one bridge, over this machine's radio and the user's preferences;
    // created on first use and kept until the process ends.
    static NearbyBridge& shared();

    // Serves the App's nearby channels on this messenger. The channels hold the bridge
    // weakly: once it is gone, calls get no answer and no events are sent.
    void attach(Messenger& messenger);

    // The handler of "tarvelin/nearby_methods".
    void handle(const MethodCall& call, const MethodResult& result);
    // The stream handler of "tarvelin/nearby_events".
    void onListen(const Json& arguments, const EventSink& sink);
    void onCancel(const Json& arguments);

    // This host's identity: the text under "tarvelin.bluetooth.instance_id", or a new random
    // lower-case UUID stored there on first use.
    const QString& instanceId();

    // A display name as hosts use it: newlines become spaces, trimmed, "Игрок" when empty or
    // not a text, at most 30 user-perceived characters and kMaxNameBytes of UTF-8, cut between
    // characters.
    static QString normalizeName(const Json& name);

    // Links this host keeps state for (each live link that carried bytes, was subscribed or
    // wrote), to show that the state stays bounded.
    std::size_t trackedLinks() const { return m_outboundLinks.size() + m_inboundLinks.size(); }

private:
    // Which physical link reaches a peer: outbound when this host is the central (the remote
    // peripheral's identifier), inbound when the remote is the central (its identifier).
    struct Route {
        enum class Kind { outbound, inbound };
        Kind kind = Kind::outbound;
        QUuid id;
        bool operator==(const Route&) const = default;
        static Route outbound(QUuid id) { return {Kind::outbound, id}; }
        static Route inbound(QUuid id) { return {Kind::inbound, id}; }
    };

    struct PeerLink {
        QString remoteId;
        QString name;
        Route route;
        bool preferred = false;
        bool announced = false;
    };

    // What this host keeps about one physical link while it lives.
    struct LinkState {
        // The remote instance id of the link's first accepted hello; fixed for the link's life.
        std::optional<QString> remoteId;
        // Received bytes after the last newline.
        QByteArray pending;
        // Inside a line longer than kMaxLineBytes: bytes are dropped up to its newline.
        bool discarding = false;
        // Cut for breaking the queue bound: nothing more is taken from it.
        bool cut = false;
        // Inbound: the central subscribed. Order of arrival of a central that only wrote.
        bool subscribed = false;
        quint64 arrival = 0;
    };

    // Chunks waiting for the air, oldest first, with their total size.
    struct ChunkQueue {
        std::deque<QByteArray> chunks;
        qsizetype bytes = 0;
    };

    // Roles and the radio state.
    void ensureManagers();
    void startBluetooth();
    void stopBluetooth();
    void resetPeerState(bool disconnectPhysicalLinks);
    void startScanningIfPossible();
    void startAdvertisingIfPossible();
    void reportBluetoothState();

    // Central role callbacks.
    void centralManagerDidUpdateState();
    void didDiscover(radio::Peripheral* peripheral, const radio::AdvertisementData& data, int rssi);
    void didConnect(radio::Peripheral* peripheral);
    void didFailToConnect(radio::Peripheral* peripheral, const radio::MaybeError& error);
    void didDisconnectPeripheral(radio::Peripheral* peripheral, const radio::MaybeError& error);
    void becomeDelegate(radio::Peripheral* peripheral);
    void didDiscoverServices(radio::Peripheral* peripheral, const radio::MaybeError& error);
    void didDiscoverCharacteristics(radio::Peripheral* peripheral, radio::Service* service,
                                    const radio::MaybeError& error);
    void didUpdateNotificationState(radio::Peripheral* peripheral,
                                    radio::Characteristic* characteristic,
                                    const radio::MaybeError& error);
    void didUpdateValue(radio::Peripheral* peripheral, radio::Characteristic* characteristic,
                        const radio::MaybeError& error);
    void didWriteValue(radio::Peripheral* peripheral, radio::Characteristic* characteristic,
                       const radio::MaybeError& error);
    void didModifyServices(radio::Peripheral* peripheral,
                           const QList<radio::Service*>& invalidatedServices);

    // Peripheral role callbacks.
    void peripheralManagerDidUpdateState();
    void didAddService(const std::shared_ptr<radio::MutableService>& service,
                       const radio::MaybeError& error);
    void peripheralManagerDidStartAdvertising(const radio::MaybeError& error);
    void didSubscribe(radio::Central* central,
                      const std::shared_ptr<radio::MutableCharacteristic>& characteristic);
    void didUnsubscribe(radio::Central* central,
                        const std::shared_ptr<radio::MutableCharacteristic>& characteristic);
    void didReceiveWrite(const QList<radio::AttRequest>& requests);
    void peripheralManagerIsReady();

    // Byte path.
    void sendHello(const Route& route);
    // False when the bytes were dropped: the route is unusable or was cut for them.
    bool queueBytes(const QByteArray& bytes, const Route& route);
    void pumpCentralWrites(const QUuid& peripheralId, radio::Peripheral* peripheral,
                           radio::Characteristic* characteristic);
    void pumpNotifications();
    static std::vector<QByteArray> chunked(const QByteArray& bytes, qsizetype maxLength);
    void cleanup(const Route& route);
    std::map<QUuid, LinkState>& linkStates(Route::Kind kind);
    LinkState* findLinkState(const Route& route);
    // A link went away: drops its state and forgets the peer when it was the peer's route.
    void releaseLink(const Route& route);
    void linkLost(const std::optional<QString>& remoteId, const Route& route);
    // A peer broke the queue bound on this route.
    void cutLink(const Route& route);
    // Keeps the newest kMaxWritersWithoutSubscription centrals that only wrote.
    void evictWritersWithoutSubscription();

    // Lines and the peer protocol. sendLine answers whether the line was queued.
    bool sendLine(const QByteArray& text, const QString& peerId);
    void appendAndProcess(const QByteArray& bytes, const Route& route);
    void processLine(const QByteArray& line, const Route& source);
    // Whether another live link in the route's direction is bound to the id.
    bool isBoundElsewhere(const QString& remoteId, const Route& route) const;
    std::optional<QString> peerId(const Route& route) const;
    void registerHello(const QString& remoteId, const QString& name, const Route& route);
    void announce(const QString& remoteId);
    void emitConnected(const PeerLink& link);
    void handleRemoteDisconnect(const QString& remoteId);
    void disconnectApplicationSession(bool notifyRemote);
    QString linkName(const QString& remoteId) const;
    Json diagnostics() const;

    void emitEvent(const char* type, const std::optional<QString>& peerId = std::nullopt,
                   const QString& peerName = {}, const std::optional<QByteArray>& payload = {},
                   const std::optional<QString>& message = {});

    radio::Radio& m_radio;
    Preferences& m_preferences;
    radio::Scheduler& m_scheduler;
    BluetoothSettings m_settings;

    std::optional<EventSink> m_eventSink;
    std::unique_ptr<radio::CentralManager> m_centralManager;
    std::unique_ptr<radio::PeripheralManager> m_peripheralManager;
    std::shared_ptr<radio::MutableCharacteristic> m_mutableCharacteristic;
    QString m_displayName;
    std::optional<QString> m_instanceId;
    bool m_shouldRun = false;
    bool m_isScanning = false;
    bool m_isAdvertising = false;
    std::optional<QString> m_selectedPeerId;
    std::map<QUuid, QPointer<radio::Peripheral>> m_peripherals;
    std::map<QUuid, QPointer<radio::Characteristic>> m_writeCharacteristics;
    std::map<QUuid, QPointer<radio::Central>> m_centrals;
    // By peripheral identifier (outbound links) and by central identifier (inbound links).
    std::map<QUuid, LinkState> m_outboundLinks;
    std::map<QUuid, LinkState> m_inboundLinks;
    quint64 m_arrivals = 0;
    std::map<QString, PeerLink> m_links;
    std::map<QString, radio::Scheduler::TaskId> m_fallbackWorkItems;
    std::map<QUuid, ChunkQueue> m_centralWriteQueues;
    std::set<QUuid> m_centralWriteBusy;
    std::map<QUuid, ChunkQueue> m_notifyQueues;
};

} // namespace tarvelin
