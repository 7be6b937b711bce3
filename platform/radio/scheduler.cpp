/*
 * Keeps pending work in one map ordered by due time and id, plus an id-to-due-time map so cancel
 * can rebuild a task's key. QtScheduler reads an elapsed timer started at construction and keeps
 * one single-shot precise timer aimed at the earliest task, re-armed after each schedule, cancel
 * and run. ManualScheduler has its own clock and runs tasks only inside advance, draining posted
 * Qt events before every step.
 */
#include "platform/radio/scheduler.h"

#include "platform/base/errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <algorithm>

namespace tarvelin::radio {

using std::chrono::milliseconds;

namespace detail {

// Ids start at 1 and only grow, so tasks due at the same millisecond sort by scheduling order:
// keys (5 ms, 3) and (5 ms, 7) run id 3 first.
Scheduler::TaskId TaskList::add(milliseconds due, std::function<void()> work) {
    const Scheduler::TaskId id = m_nextId++;
    m_tasks.emplace(Key{due, id}, std::move(work));
    m_dueById.emplace(id, due);
    return id;
}

void TaskList::remove(Scheduler::TaskId id) {
    const auto it = m_dueById.find(id);
    if (it == m_dueById.end())
        return;
    m_tasks.erase(Key{it->second, id});
    m_dueById.erase(it);
}

std::function<void()> TaskList::takeEarliest() {
    auto node = m_tasks.extract(m_tasks.begin());
    m_dueById.erase(node.key().second);
    return std::move(node.mapped());
}

} // namespace detail

struct QtScheduler::Monotonic {
    QElapsedTimer timer;
};

QtScheduler::QtScheduler(QObject* parent)
    : QObject(parent)
    , m_monotonic(std::make_unique<Monotonic>())
    , m_timer(new QTimer(this)) {
    m_monotonic->timer.start();
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &QtScheduler::runDue);
}

QtScheduler::~QtScheduler() = default;

milliseconds QtScheduler::now() const {
    return milliseconds(m_monotonic->timer.elapsed());
}

Scheduler::TaskId QtScheduler::schedule(milliseconds delay, std::function<void()> work) {
    const TaskId id = m_tasks.add(now() + std::max(delay, milliseconds(0)), std::move(work));
    rearm();
    return id;
}

void QtScheduler::cancel(TaskId id) {
    m_tasks.remove(id);
    rearm();
}

void QtScheduler::rearm() {
    if (m_tasks.empty()) {
        m_timer->stop();
        return;
    }
    // A due time already past gives a zero-ms shot, so overdue work runs on a later event loop
    // pass, never inside this call.
    m_timer->start(std::max(m_tasks.earliestDue() - now(), milliseconds(0)));
}

void QtScheduler::runDue() {
    // One task per timer shot keeps tasks scheduled by a task behind those already due.
    if (!m_tasks.empty() && m_tasks.earliestDue() <= now())
        m_tasks.takeEarliest()();
    rearm();
}

namespace {

// Counts the events the application delivers while installed.
class DeliveryCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent*) override {
        ++count;
        return false;
    }
    long count = 0;
};

void deliverPostedEvents() {
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    DeliveryCounter counter;
    app->installEventFilter(&counter);
    // Delivering events can post more, so passes repeat until one delivers nothing and chains of
    // queued calls finish before the next task.
    do {
        counter.count = 0;
        QCoreApplication::sendPostedEvents();
    } while (counter.count > 0);
    app->removeEventFilter(&counter);
}

} // namespace

Scheduler::TaskId ManualScheduler::schedule(milliseconds delay, std::function<void()> work) {
    return m_tasks.add(m_now + std::max(delay, milliseconds(0)), std::move(work));
}

void ManualScheduler::advance(milliseconds by) {
    constexpr long kStepLimit = 1'000'000;
    const milliseconds target = m_now + std::max(by, milliseconds(0));
    for (long steps = 0;; ++steps) {
        if (steps > kStepLimit)
            throw StateError("scheduled work does not settle");
        deliverPostedEvents();
        if (!m_tasks.empty() && m_tasks.earliestDue() <= target) {
            // The clock never moves back: a task that fell due earlier runs at the current time,
            // while a later one moves the clock to its due time.
            m_now = std::max(m_now, m_tasks.earliestDue());
            m_tasks.takeEarliest()();
            continue;
        }
        if (m_now == target)
            return;
        // Reaching the target takes one more pass, so events posted meanwhile and tasks due
        // exactly at the target are settled before returning.
        m_now = target;
    }
}

} // namespace tarvelin::radio
