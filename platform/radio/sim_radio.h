#pragma once

#include "platform/radio/radio.h"
#include "platform/radio/scheduler.h"

#include <QStringList>
#include <chrono>
#include <memory>

// The simulated radio: an in-process "air" on which any number of simulated machines
// advertise, scan, connect in both directions, discover, subscribe, write with response and
// notify. Each machine (SimHost) is a Radio; what its managers report is what a real stack
// reports: states after creation and on power changes, per-observer identifiers, one callback
// per operation, link loss on both ends. All timing goes through the air's Scheduler.
//
// Per machine, one manager per role at a time: a newly created manager replaces the
// machine's earlier one on the air.

namespace tarvelin::radio {

class SimAir;
struct SimAirState;
struct SimHostState;

class SimHost final : public Radio {
public:
    ~SimHost() override;
    const QString& label() const;

    std::unique_ptr<CentralManager>
    createCentralManager(const CentralManagerOptions& options) override;
    std::unique_ptr<PeripheralManager>
    createPeripheralManager(const PeripheralManagerOptions& options) override;

    // The state both roles report (powered on at first). Leaving "powered on" drops this
    // machine's links, stops its scan and advertising and removes its services.
    void setPowerState(ManagerState state);
    void setCentralState(ManagerState state);
    void setPeripheralState(ManagerState state);

    // Largest value of one write this machine's central role makes, and of one notification
    // its peripheral role sends (20 bytes at least; InvalidArgumentError otherwise).
    void setMaximumWriteLength(int bytes);
    void setMaximumUpdateLength(int bytes);
    // Notifications the peripheral role's transmit queue holds before refusing more (1 at least).
    void setNotifyQueueCapacity(int updates);
    // The next `count` writes of the central role fail with this description; their values are
    // not delivered.
    void failNextWrites(int count, const QString& description);

    // What the roles put on the air, in order: "write <bytes>", "write ok", "write error",
    // "notify <bytes>", "notify refused", "ready".
    const QStringList& trace() const;
    void clearTrace();

private:
    friend class SimAir;
    explicit SimHost(std::shared_ptr<SimHostState> state);
    std::shared_ptr<SimHostState> m_d;
};

class SimAir final {
public:
    explicit SimAir(Scheduler& scheduler);
    ~SimAir();
    SimAir(const SimAir&) = delete;
    SimAir& operator=(const SimAir&) = delete;

    // A new machine on this air, owned by the air.
    SimHost& addHost(const QString& label);
    Scheduler& scheduler() const;

    // One-way delay of everything between two machines (discovery, requests, answers,
    // notifications); zero at first. Each direction of a link stays in order.
    void setLatency(std::chrono::milliseconds latency);
    // The delay for links on which `central` is the central and `peripheral` the peripheral.
    void setLinkLatency(const SimHost& central, const SimHost& peripheral,
                        std::chrono::milliseconds latency);
    // Cuts the link on which `central` is connected to `peripheral`, as when the machines move
    // apart: both ends are told.
    void dropLink(const SimHost& central, const SimHost& peripheral);
    // Whether `central` holds a connection to `peripheral`.
    bool isLinked(const SimHost& central, const SimHost& peripheral) const;

private:
    std::shared_ptr<SimAirState> m_state;
};

} // namespace tarvelin::radio
