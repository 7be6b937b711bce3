#include "server/runtime/service_pool.h"

namespace tarvelin::server {

ServicePool::ServicePool(std::size_t workers, const MakeState& makeState, const Clock& clock,
                         Policy policy, std::chrono::milliseconds queueLimit)
    : m_queueLimit(queueLimit) {
    m_workers.resize(workers);
    for (Worker& worker : m_workers) {
        worker.state = makeState();
        worker.service = std::make_unique<GameService>(*worker.state, clock, policy);
    }
    for (Worker& worker : m_workers)
        worker.thread = std::thread([this, &worker] { serve(*worker.service); });
}

ServicePool::~ServicePool() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_ready.notify_all();
    for (Worker& worker : m_workers)
        worker.thread.join();
}

void ServicePool::post(Work work) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_jobs.push_back(Job{std::move(work), std::chrono::steady_clock::now()});
    }
    m_ready.notify_one();
}

void ServicePool::postRound(Work work) {
    if (m_roundPending.exchange(true))
        return;
    post([this, work = std::move(work)](GameService& service, bool late) {
        work(service, late);
        m_roundPending = false;
    });
}

void ServicePool::serve(GameService& service) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job.work(service, std::chrono::steady_clock::now() - job.posted > m_queueLimit);
    }
}

} // namespace tarvelin::server
