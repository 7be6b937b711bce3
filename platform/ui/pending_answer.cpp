/*
 * Passes one QVariant to one suspended coroutine, always resuming it through a queued call on the
 * application object. Both give and await_suspend call scheduleResume once the other side is
 * present, so whichever of the two runs second queues the resume.
 */
#include "platform/ui/pending_answer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

namespace tarvelin {

std::shared_ptr<PendingAnswer> PendingAnswer::create() {
    return std::shared_ptr<PendingAnswer>(new PendingAnswer());
}

void PendingAnswer::give(const QVariant& value) {
    // A later answer is ignored.
    if (m_value) {
        return;
    }
    m_value = value;
    if (m_waiter) {
        scheduleResume();
    }
}

void PendingAnswer::Awaiter::await_suspend(std::coroutine_handle<> waiter) const {
    answer->m_waiter = waiter;
    if (answer->m_value) {
        answer->scheduleResume();
    }
}

void PendingAnswer::scheduleResume() {
    // The lambda keeps this object alive until the waiter has run.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = shared_from_this()] {
            if (auto waiter = std::exchange(self->m_waiter, {})) {
                waiter.resume();
            }
        },
        Qt::QueuedConnection);
}

} // namespace tarvelin
