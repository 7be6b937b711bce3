#include "platform/sql/sql_gate.h"

#include <QMetaObject>

namespace tarvelin {

bool SqlGate::Acquire::await_ready() noexcept {
    if (m_gate->m_held)
        return false;
    m_gate->m_held = true;
    return true;
}

void SqlGate::release() {
    if (m_waiters.empty()) {
        m_held = false;
        return;
    }
    // The gate passes straight to the next waiter, so nobody can slip in before it resumes.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        &m_context, [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace tarvelin
