#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tarvelin {

// A call scheduled by UiTimers. Destroying the handle cancels the call if it has not run yet.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
};

// The time source of the UI facilities' delays (how long a short notice stays). Production code
// uses QtUiTimers; tests substitute ManualUiTimers and move time themselves.
class UiTimers {
public:
    virtual ~UiTimers() = default;
    // Runs call once on the UI thread after delay, unless the handle is destroyed first. The
    // call may destroy its own handle while it runs (a tick that schedules the next one).
    [[nodiscard]] virtual std::unique_ptr<ScheduledCall> schedule(std::chrono::milliseconds delay,
                                                                  std::function<void()> call) = 0;
};

// Real single-shot timers on the event loop.
class QtUiTimers final : public UiTimers {
public:
    std::unique_ptr<ScheduledCall> schedule(std::chrono::milliseconds delay,
                                            std::function<void()> call) override;
};

// Timers that fire only when the test advances time. Calls fire in due order (then in the order
// they were scheduled); a call scheduled while advancing fires in the same advance when it falls
// due within it.
class ManualUiTimers final : public UiTimers {
public:
    ManualUiTimers();
    ~ManualUiTimers() override;

    std::unique_ptr<ScheduledCall> schedule(std::chrono::milliseconds delay,
                                            std::function<void()> call) override;

    void advance(std::chrono::milliseconds by);
    std::chrono::milliseconds now() const;
    int pendingCount() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tarvelin
