/*
 * QtUiTimers backs each scheduled call with its own single-shot QTimer, while ManualUiTimers keeps
 * pending calls in an ordered map inside a shared State and runs them only when advance moves its
 * clock. In both, a handle owns its pending call: destroying it destroys the Qt timer or erases
 * the map entry. Manual handles reach the State through a weak pointer, so they may outlive the
 * timers object.
 */
#include "platform/ui/ui_timers.h"

#include <QTimer>

namespace tarvelin {

namespace {

class QtScheduledCall final : public ScheduledCall {
public:
    QtScheduledCall(std::chrono::milliseconds delay, std::function<void()> call) {
        m_timer.setSingleShot(true);
        // Precise: a coarse timer may fire up to 5% early, and the time limits of server
        // requests must not.
        m_timer.setTimerType(Qt::PreciseTimer);
        // Using the timer as the connection's context ties the call to the handle: once the handle
        // is destroyed, the call cannot run.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(call));
        m_timer.start(delay);
    }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<ScheduledCall> QtUiTimers::schedule(std::chrono::milliseconds delay,
                                                    std::function<void()> call) {
    return std::make_unique<QtScheduledCall>(delay, std::move(call));
}

// Pending calls keyed by (due time, sequence number), so equal due times keep their order.
struct ManualUiTimers::State {
    std::chrono::milliseconds now{0};
    std::uint64_t nextSequence = 0;
    std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>> pending;
};

namespace {

class ManualScheduledCall final : public ScheduledCall {
public:
    using Key = std::pair<std::chrono::milliseconds, std::uint64_t>;
    ManualScheduledCall(std::weak_ptr<ManualUiTimers::State> state, Key key)
        : m_state(std::move(state))
        , m_key(key) {}
    ~ManualScheduledCall() override {
        if (auto state = m_state.lock()) {
            state->pending.erase(m_key);
        }
    }

private:
    std::weak_ptr<ManualUiTimers::State> m_state;
    Key m_key;
};

} // namespace

ManualUiTimers::ManualUiTimers()
    : m_state(std::make_shared<State>()) {}

ManualUiTimers::~ManualUiTimers() = default;

std::unique_ptr<ScheduledCall> ManualUiTimers::schedule(std::chrono::milliseconds delay,
                                                        std::function<void()> call) {
    // Negative delays count as zero, and the sequence number breaks ties: two zero-delay calls at
    // now 100 get keys (100,0) and (100,1) and run in that order.
    const auto key = std::make_pair(m_state->now + std::max(delay, std::chrono::milliseconds(0)),
                                    m_state->nextSequence++);
    m_state->pending.emplace(key, std::move(call));
    return std::make_unique<ManualScheduledCall>(m_state, key);
}

void ManualUiTimers::advance(std::chrono::milliseconds by) {
    const auto target = m_state->now + by;
    while (!m_state->pending.empty() && m_state->pending.begin()->first.first <= target) {
        // The entry is taken out before its call runs, so the call may destroy its own handle or
        // schedule more, and the loop rereads the map on each pass.
        auto node = m_state->pending.extract(m_state->pending.begin());
        // Calls scheduled from inside a call are timed from its due time: advancing 100 from 0
        // with a call due at 30 that schedules 50 runs the new call at 80, in the same advance.
        m_state->now = node.key().first;
        node.mapped()();
    }
    m_state->now = target;
}

std::chrono::milliseconds ManualUiTimers::now() const {
    return m_state->now;
}

int ManualUiTimers::pendingCount() const {
    return static_cast<int>(m_state->pending.size());
}

} // namespace tarvelin
