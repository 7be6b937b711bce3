#pragma once

#include "server/core/game_service.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvelin::server {

// Game service calls on a few worker threads, each with its own game service on its own
// connection to the shared state, so a slow or unreachable Redis holds up neither the event
// loop nor more than a few requests at a time. A call that has waited longer than
// `queueLimit` for a worker runs with `late` set and answers without touching the state.
class ServicePool {
public:
    using Work = std::function<void(GameService& service, bool late)>;
    using MakeState = std::function<std::unique_ptr<SharedState>()>;

    ServicePool(std::size_t workers, const MakeState& makeState, const Clock& clock, Policy policy,
                std::chrono::milliseconds queueLimit);
    // Finishes the calls being run, drops those still waiting and joins the workers.
    ~ServicePool();
    ServicePool(const ServicePool&) = delete;
    ServicePool& operator=(const ServicePool&) = delete;

    // May be called from any thread.
    void post(Work work);
    // Posts one round of a periodic job, unless the round posted before is still waiting or
    // running: rounds slower than their period do not pile up on the workers.
    void postRound(Work work);

private:
    struct Job {
        Work work;
        std::chrono::steady_clock::time_point posted;
    };
    struct Worker {
        std::unique_ptr<SharedState> state;
        std::unique_ptr<GameService> service;
        std::thread thread;
    };

    void serve(GameService& service);

    std::chrono::milliseconds m_queueLimit;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::atomic<bool> m_roundPending{false};
    std::vector<Worker> m_workers;
};

} // namespace tarvelin::server
