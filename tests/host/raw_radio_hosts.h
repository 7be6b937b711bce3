#pragma once

#include "host/nearby_bridge.h"
#include "platform/base/json.h"
#include "platform/radio/radio.h"
#include "platform/radio/sim_radio.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <map>
#include <memory>
#include <set>

// Machines that speak to bridges over the simulated radio byte by byte, with no bridge of their
// own: the hostile or scripted peers of the byte-level tests and the fuzz target.
namespace tarvelin::test {

using namespace tarvelin::radio;

// A machine that talks to bridges over the radio byte by byte, as a central: it connects to
// every bridge it finds, keeps the one whose hello carries `target`, and drops the others.
// One that does not subscribe cannot hear hellos: it keeps the first bridge it reaches.
class RawCentral {
public:
    RawCentral(SimHost& host, QString target, bool subscribe = true)
        : m_target(std::move(target))
        , m_subscribe(subscribe)
        , m_manager(host.createCentralManager({})) {
        QObject::connect(m_manager.get(), &CentralManager::didUpdateState, [this] {
            if (m_manager->state() == ManagerState::PoweredOn)
                m_manager->scanForPeripherals(QList<QUuid>{NearbyBridge::serviceUUID}, {});
        });
        QObject::connect(m_manager.get(), &CentralManager::didDiscover,
                         [this](Peripheral* p, const AdvertisementData&, int) {
                             if (m_seen.contains(p))
                                 return;
                             m_seen.append(p);
                             if (!m_followed.contains(p)) {
                                 m_followed.insert(p);
                                 follow(p);
                             }
                             m_manager->connectPeripheral(p);
                         });
        QObject::connect(m_manager.get(), &CentralManager::didConnect,
                         [](Peripheral* p) { p->discoverServices(std::nullopt); });
    }

    bool ready() const { return m_chosen && m_characteristic; }
    // Writes the bytes in pieces of the largest write, without waiting for answers.
    void write(const QByteArray& bytes) {
        const int size = m_chosen->maximumWriteValueLength(WriteType::WithResponse);
        for (qsizetype start = 0; start < bytes.size(); start += size)
            m_chosen->writeValue(bytes.mid(start, size), m_characteristic, WriteType::WithResponse);
    }
    const QStringList& writeResults() const { return m_writeResults; }
    // Ends every link this central opened and scans again, so it finds the bridges again (a scan
    // reports each advertiser once).
    void dropAll() {
        for (Peripheral* p : m_seen)
            m_manager->cancelPeripheralConnection(p);
        m_seen.clear();
        m_buffers.clear();
        m_chosen = nullptr;
        m_characteristic = nullptr;
        m_manager->stopScan();
        m_manager->scanForPeripherals(QList<QUuid>{NearbyBridge::serviceUUID}, {});
    }
    // What the chosen bridge notified after its hello.
    QByteArray heard() const {
        const QByteArray& all = m_buffers.at(m_chosen);
        return all.mid(all.indexOf('\n') + 1);
    }

private:
    void follow(Peripheral* p) {
        QObject::connect(p, &Peripheral::didDiscoverServices, [](Peripheral* p, const auto&) {
            for (Service* service : p->services())
                p->discoverCharacteristics(std::nullopt, service);
        });
        QObject::connect(p, &Peripheral::didDiscoverCharacteristics,
                         [this](Peripheral* p, Service* service, const auto&) {
                             for (Characteristic* c : service->characteristics()) {
                                 if (m_subscribe) {
                                     p->setNotifyValue(true, c);
                                 } else if (!m_chosen) {
                                     m_chosen = p;
                                     m_characteristic = c;
                                 }
                             }
                         });
        QObject::connect(p, &Peripheral::didUpdateValue,
                         [this](Peripheral* p, Characteristic* c, const auto&) {
                             QByteArray& buffer = m_buffers[p];
                             buffer += *c->value();
                             const qsizetype end = buffer.indexOf('\n');
                             if (m_chosen || end < 0)
                                 return;
                             const Json line = json::parse(buffer.left(end).toStdString());
                             if (line.value("id", "") == m_target.toStdString()) {
                                 m_chosen = p;
                                 m_characteristic = c;
                             } else {
                                 m_manager->cancelPeripheralConnection(p);
                             }
                         });
        QObject::connect(p, &Peripheral::didWriteValue,
                         [this](Peripheral*, Characteristic*, const MaybeError& error) {
                             m_writeResults.append(error ? error->localizedDescription
                                                         : QStringLiteral("ok"));
                         });
    }

    QString m_target;
    bool m_subscribe = true;
    std::unique_ptr<CentralManager> m_manager;
    QList<Peripheral*> m_seen;
    std::set<Peripheral*> m_followed;
    std::map<Peripheral*, QByteArray> m_buffers;
    Peripheral* m_chosen = nullptr;
    Characteristic* m_characteristic = nullptr;
    QStringList m_writeResults;
};

// A machine that publishes the Tarvelin service itself and talks byte by byte as a
// peripheral. It answers writes only when told to.
class RawPeripheral {
public:
    explicit RawPeripheral(SimHost& host)
        : m_manager(host.createPeripheralManager({})) {
        m_characteristic = std::make_shared<MutableCharacteristic>(MutableCharacteristic{
            NearbyBridge::characteristicUUID, property::Write | property::Notify, std::nullopt,
            permission::Writeable});
        auto service = std::make_shared<MutableService>();
        service->uuid = NearbyBridge::serviceUUID;
        service->characteristics = {m_characteristic};
        QObject::connect(m_manager.get(), &PeripheralManager::didUpdateState, [this, service] {
            if (m_manager->state() == ManagerState::PoweredOn)
                m_manager->addService(service);
        });
        QObject::connect(m_manager.get(), &PeripheralManager::didAddService, [this] {
            m_manager->startAdvertising(
                {QStringLiteral("Tarvelin"), QList<QUuid>{NearbyBridge::serviceUUID}});
        });
        QObject::connect(m_manager.get(), &PeripheralManager::didSubscribe,
                         [this](Central* central, const auto&) { m_subscribers.insert(central); });
        QObject::connect(m_manager.get(), &PeripheralManager::didUnsubscribe,
                         [this](Central* central, const auto&) {
                             m_subscribers.erase(central);
                             ++m_unsubscribes;
                         });
        QObject::connect(m_manager.get(), &PeripheralManager::didReceiveWrite,
                         [this](const QList<AttRequest>& requests) {
                             for (const AttRequest& request : requests) {
                                 m_received += request.value.value_or(QByteArray());
                                 if (m_answerWrites)
                                     m_manager->respond(request, AttResult::Success);
                             }
                         });
        QObject::connect(m_manager.get(), &PeripheralManager::isReadyToUpdateSubscribers,
                         [this] { pump(); });
    }

    void setAnswerWrites(bool answer) { m_answerWrites = answer; }
    // Notifies the bytes to every subscriber, in pieces of `piece` bytes (at most the largest
    // notification), as fast as the queue allows.
    void notify(const QByteArray& bytes, qsizetype piece = 20) {
        for (qsizetype start = 0; start < bytes.size(); start += piece)
            m_pending.push_back(bytes.mid(start, piece));
        pump();
    }
    int subscribers() const { return int(m_subscribers.size()); }
    int unsubscribes() const { return m_unsubscribes; }
    const QByteArray& received() const { return m_received; }
    void clearReceived() { m_received.clear(); }

private:
    void pump() {
        while (!m_pending.empty() &&
               m_manager->updateValue(m_pending.front(), m_characteristic, std::nullopt))
            m_pending.pop_front();
    }

    std::unique_ptr<PeripheralManager> m_manager;
    std::shared_ptr<MutableCharacteristic> m_characteristic;
    std::set<Central*> m_subscribers;
    std::deque<QByteArray> m_pending;
    QByteArray m_received;
    bool m_answerWrites = true;
    int m_unsubscribes = 0;
};

} // namespace tarvelin::test
