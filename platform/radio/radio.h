#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

// Bluetooth Low Energy as the nearby bridge uses it: a central role that scans, connects,
// discovers a peripheral's services and characteristics, subscribes to notifications and
// writes with response; and a peripheral role that publishes services, advertises, accepts
// subscriptions and writes, and notifies through a bounded transmit queue.
//
// Callbacks are Qt signals, delivered on the thread that created the manager, always after
// the call that caused them has returned. Identifiers of remote devices are per observer: the
// same remote machine has one identifier as a peripheral and another as a central, and
// another machine sees it under identifiers of its own.

namespace tarvelin::radio {

// The state of a role, numbered as the system reports it. Backends may report values outside
// this list; users treat them as unknown states.
enum class ManagerState : int {
    Unknown = 0,
    Resetting = 1,
    Unsupported = 2,
    Unauthorized = 3,
    PoweredOff = 4,
    PoweredOn = 5,
};

enum class WriteType { WithResponse, WithoutResponse };

enum class PeripheralState { Disconnected, Connecting, Connected };

// Characteristic properties and permissions, as bit masks.
namespace property {
inline constexpr int Read = 0x02;
inline constexpr int WriteWithoutResponse = 0x04;
inline constexpr int Write = 0x08;
inline constexpr int Notify = 0x10;
} // namespace property
namespace permission {
inline constexpr int Readable = 0x01;
inline constexpr int Writeable = 0x02;
} // namespace permission

// Results a peripheral answers an attribute request with.
enum class AttResult : int {
    Success = 0x00,
    InvalidHandle = 0x01,
    WriteNotPermitted = 0x03,
    RequestNotSupported = 0x06,
    InvalidAttributeValueLength = 0x0D,
    UnlikelyError = 0x0E,
    InsufficientResources = 0x11,
};

// A failure reported by a callback, with the text the system shows for it.
struct RadioError {
    int code = 0;
    QString localizedDescription;
};
using MaybeError = std::optional<RadioError>;

struct AdvertisementData {
    QString localName;
    QList<QUuid> serviceUuids;
};

struct CentralManagerOptions {
    bool showPowerAlert = false;
};
struct PeripheralManagerOptions {
    bool showPowerAlert = false;
};
struct ScanOptions {
    bool allowDuplicates = false;
};

// The local attribute database a peripheral publishes.
struct MutableCharacteristic {
    QUuid uuid;
    int properties = 0;
    std::optional<QByteArray> value;
    int permissions = 0;
};
struct MutableService {
    QUuid uuid;
    bool isPrimary = true;
    std::vector<std::shared_ptr<MutableCharacteristic>> characteristics;
};

class Central;
class Service;

// A characteristic of a remote peripheral, as discovered. Its backend keeps it up to date.
class Characteristic : public QObject {
    Q_OBJECT
public:
    QUuid uuid() const { return m_uuid; }
    int properties() const { return m_properties; }
    // The last value received (notifications); none before the first.
    const std::optional<QByteArray>& value() const { return m_value; }
    bool isNotifying() const { return m_notifying; }
    Service* service() const { return m_service; }

protected:
    Characteristic(QUuid uuid, int properties, Service* service);
    void setValue(QByteArray value) { m_value = std::move(value); }
    void setNotifying(bool notifying) { m_notifying = notifying; }

private:
    QUuid m_uuid;
    int m_properties = 0;
    std::optional<QByteArray> m_value;
    bool m_notifying = false;
    Service* m_service = nullptr;
};

// A service of a remote peripheral, as discovered; owns its discovered characteristics.
class Service : public QObject {
    Q_OBJECT
public:
    ~Service() override;
    QUuid uuid() const { return m_uuid; }
    bool isPrimary() const { return m_primary; }
    QList<Characteristic*> characteristics() const;

protected:
    Service(QUuid uuid, bool primary);
    void setCharacteristics(std::vector<std::unique_ptr<Characteristic>> characteristics);

private:
    QUuid m_uuid;
    bool m_primary = true;
    std::vector<std::unique_ptr<Characteristic>> m_characteristics;
};

// A remote machine in the peripheral role, seen from this machine's central role.
class Peripheral : public QObject {
    Q_OBJECT
public:
    QUuid identifier() const { return m_identifier; }
    virtual PeripheralState state() const = 0;
    // Services found by the last discovery; owned by the peripheral.
    virtual QList<Service*> services() const = 0;
    // uuids none: every service (characteristic).
    virtual void discoverServices(const std::optional<QList<QUuid>>& uuids) = 0;
    virtual void discoverCharacteristics(const std::optional<QList<QUuid>>& uuids,
                                         Service* service) = 0;
    virtual void setNotifyValue(bool enabled, Characteristic* characteristic) = 0;
    virtual void writeValue(const QByteArray& data, Characteristic* characteristic,
                            WriteType type) = 0;
    // The largest value one write of that type carries.
    virtual int maximumWriteValueLength(WriteType type) const = 0;

Q_SIGNALS:
    void didDiscoverServices(tarvelin::radio::Peripheral* peripheral,
                             const tarvelin::radio::MaybeError& error);
    void didDiscoverCharacteristics(tarvelin::radio::Peripheral* peripheral,
                                    tarvelin::radio::Service* service,
                                    const tarvelin::radio::MaybeError& error);
    void didUpdateNotificationState(tarvelin::radio::Peripheral* peripheral,
                                    tarvelin::radio::Characteristic* characteristic,
                                    const tarvelin::radio::MaybeError& error);
    // A notification arrived: the characteristic's value holds it.
    void didUpdateValue(tarvelin::radio::Peripheral* peripheral,
                        tarvelin::radio::Characteristic* characteristic,
                        const tarvelin::radio::MaybeError& error);
    // The peripheral answered a write with response.
    void didWriteValue(tarvelin::radio::Peripheral* peripheral,
                       tarvelin::radio::Characteristic* characteristic,
                       const tarvelin::radio::MaybeError& error);
    // The peripheral removed services this machine had discovered (as when its program
    // restarted): they and their characteristics are no longer usable.
    void didModifyServices(tarvelin::radio::Peripheral* peripheral,
                           const QList<tarvelin::radio::Service*>& invalidatedServices);

protected:
    Peripheral(QUuid identifier, QObject* parent);

private:
    QUuid m_identifier;
};

// A remote machine in the central role, seen from this machine's peripheral role.
class Central : public QObject {
    Q_OBJECT
public:
    QUuid identifier() const { return m_identifier; }
    // The largest value one notification to this central carries.
    virtual int maximumUpdateValueLength() const = 0;

protected:
    Central(QUuid identifier, QObject* parent);

private:
    QUuid m_identifier;
};

// A write (or other request) a central sent to this machine's published characteristic.
// `handle` identifies the request to the backend when it is answered.
struct AttRequest {
    Central* central = nullptr;
    std::shared_ptr<MutableCharacteristic> characteristic;
    std::optional<QByteArray> value;
    int offset = 0;
    quint64 handle = 0;
};

// The central role. Peripheral objects it reports are owned by it and stay the same object for the
// same identifier while kept; one without a link may be forgotten to make room (hold them weakly).
class CentralManager : public QObject {
    Q_OBJECT
public:
    virtual ManagerState state() const = 0;
    virtual bool isScanning() const = 0;
    // services none: every advertiser. Ignored unless powered on.
    virtual void scanForPeripherals(const std::optional<QList<QUuid>>& services,
                                    const ScanOptions& options) = 0;
    virtual void stopScan() = 0;
    // No time-out: ends with didConnect, didFailToConnect, or a cancel.
    virtual void connectPeripheral(Peripheral* peripheral) = 0;
    // Cancels a pending or active connection; didDisconnectPeripheral follows.
    virtual void cancelPeripheralConnection(Peripheral* peripheral) = 0;

Q_SIGNALS:
    void didUpdateState();
    void didDiscover(tarvelin::radio::Peripheral* peripheral,
                     const tarvelin::radio::AdvertisementData& advertisementData, int rssi);
    void didConnect(tarvelin::radio::Peripheral* peripheral);
    void didFailToConnect(tarvelin::radio::Peripheral* peripheral,
                          const tarvelin::radio::MaybeError& error);
    void didDisconnectPeripheral(tarvelin::radio::Peripheral* peripheral,
                                 const tarvelin::radio::MaybeError& error);

protected:
    using QObject::QObject;
};

// The peripheral role. Central objects it reports are owned by it.
class PeripheralManager : public QObject {
    Q_OBJECT
public:
    virtual ManagerState state() const = 0;
    virtual bool isAdvertising() const = 0;
    // didAddService follows.
    virtual void addService(std::shared_ptr<MutableService> service) = 0;
    virtual void removeAllServices() = 0;
    // didStartAdvertising follows.
    virtual void startAdvertising(const AdvertisementData& data) = 0;
    virtual void stopAdvertising() = 0;
    // Notifies the value to the given subscribed centrals (none: all subscribers). False when
    // the transmit queue is full: isReadyToUpdateSubscribers follows once it has room.
    virtual bool updateValue(const QByteArray& value,
                             const std::shared_ptr<MutableCharacteristic>& characteristic,
                             const std::optional<QList<Central*>>& centrals) = 0;
    // Answers one request; the central's write completes with this result.
    virtual void respond(const AttRequest& request, AttResult result) = 0;

Q_SIGNALS:
    void didUpdateState();
    void didAddService(const std::shared_ptr<tarvelin::radio::MutableService>& service,
                       const tarvelin::radio::MaybeError& error);
    void didStartAdvertising(const tarvelin::radio::MaybeError& error);
    void
    didSubscribe(tarvelin::radio::Central* central,
                 const std::shared_ptr<tarvelin::radio::MutableCharacteristic>& characteristic);
    void
    didUnsubscribe(tarvelin::radio::Central* central,
                   const std::shared_ptr<tarvelin::radio::MutableCharacteristic>& characteristic);
    void didReceiveWrite(const QList<tarvelin::radio::AttRequest>& requests);
    void isReadyToUpdateSubscribers();

protected:
    using QObject::QObject;
};

// A machine's radio: creates the two roles. Creating a role is what asks the user for
// permission; each role then reports its state through didUpdateState.
class Radio {
public:
    virtual ~Radio() = default;
    virtual std::unique_ptr<CentralManager>
    createCentralManager(const CentralManagerOptions& options) = 0;
    virtual std::unique_ptr<PeripheralManager>
    createPeripheralManager(const PeripheralManagerOptions& options) = 0;
};

} // namespace tarvelin::radio
