#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QTimer;

namespace tarvelin::radio {

// Delayed work on the event loop's thread: the radio's own timing (link latency, state
// reports) and the bridge's delayed tasks. Tasks due at the same time run in the order they
// were scheduled; a task always runs after the code that scheduled it has returned.
class Scheduler {
public:
    using TaskId = std::uint64_t;
    virtual ~Scheduler() = default;
    // Monotonic time since the scheduler was created.
    virtual std::chrono::milliseconds now() const = 0;
    virtual TaskId schedule(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Forgets a task that has not run yet; unknown or finished ids are ignored.
    virtual void cancel(TaskId id) = 0;
};

namespace detail {

// Pending tasks ordered by due time, then by scheduling order.
class TaskList {
public:
    Scheduler::TaskId add(std::chrono::milliseconds due, std::function<void()> work);
    void remove(Scheduler::TaskId id);
    bool empty() const { return m_tasks.empty(); }
    std::chrono::milliseconds earliestDue() const { return m_tasks.begin()->first.first; }
    // Removes and returns the earliest task.
    std::function<void()> takeEarliest();

private:
    using Key = std::pair<std::chrono::milliseconds, Scheduler::TaskId>;
    std::map<Key, std::function<void()>> m_tasks;
    std::map<Scheduler::TaskId, std::chrono::milliseconds> m_dueById;
    Scheduler::TaskId m_nextId = 1;
};

} // namespace detail

// Runs tasks from the Qt event loop with one timer armed for the earliest task.
class QtScheduler final : public QObject, public Scheduler {
    Q_OBJECT
public:
    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;
    std::chrono::milliseconds now() const override;
    TaskId schedule(std::chrono::milliseconds delay, std::function<void()> work) override;
    void cancel(TaskId id) override;

private:
    void rearm();
    void runDue();

    struct Monotonic;
    std::unique_ptr<Monotonic> m_monotonic;
    detail::TaskList m_tasks;
    QTimer* m_timer = nullptr;
};

// Time that moves only when a test says so. advance() runs, in time order, every task that
// falls due, and between tasks delivers the event loop's posted events (queued calls, channel
// traffic) as if they took no time. Nothing runs outside advance().
class ManualScheduler final : public Scheduler {
public:
    std::chrono::milliseconds now() const override { return m_now; }
    TaskId schedule(std::chrono::milliseconds delay, std::function<void()> work) override;
    void cancel(TaskId id) override { m_tasks.remove(id); }

    // Moves time forward by `by` (zero: settles what is due now). Throws StateError when work
    // keeps scheduling more work at one instant without end.
    void advance(std::chrono::milliseconds by = std::chrono::milliseconds(0));
    bool hasPendingTasks() const { return !m_tasks.empty(); }

private:
    std::chrono::milliseconds m_now{0};
    detail::TaskList m_tasks;
};

} // namespace tarvelin::radio
