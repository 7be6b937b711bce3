#pragma once

#include <QVariant>
#include <coroutine>
#include <memory>
#include <optional>

namespace tarvelin {

// One answer (a closed screen's result, a modal's choice) awaited by one coroutine. The answer is
// never handed over inside the call that gives it: the awaiting coroutine resumes on a later pass
// of the event loop, after the code that answered has returned. The first answer wins.
//
// Shared between the giver and the awaiting coroutine: co_await answer->wait().
class PendingAnswer : public std::enable_shared_from_this<PendingAnswer> {
public:
    // Holds the answer by a shared pointer, so that copies of it made by the coroutine machinery
    // all refer to the same answer.
    struct Awaiter {
        std::shared_ptr<PendingAnswer> answer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) const;
        QVariant await_resume() const { return *answer->m_value; }
    };

    static std::shared_ptr<PendingAnswer> create();

    void give(const QVariant& value);
    bool isGiven() const { return m_value.has_value(); }
    Awaiter wait() { return Awaiter{shared_from_this()}; }

private:
    PendingAnswer() = default;
    void scheduleResume();

    std::optional<QVariant> m_value;
    std::coroutine_handle<> m_waiter;
};

} // namespace tarvelin
