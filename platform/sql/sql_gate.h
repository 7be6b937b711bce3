#pragma once

#include <QObject>
#include <coroutine>
#include <deque>

namespace tarvelin {

// A first-come, first-served lock for coroutines on one thread. Whoever holds it is the only
// one submitting work to a database's worker, which keeps statements in order and keeps
// transactions from interleaving. Waiters resume from the event loop, never inside release().
class SqlGate {
public:
    class Lock {
    public:
        Lock(Lock&& other) noexcept
            : m_gate(other.m_gate) {
            other.m_gate = nullptr;
        }
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (m_gate)
                m_gate->release();
        }

    private:
        friend class SqlGate;
        explicit Lock(SqlGate* gate)
            : m_gate(gate) {}
        SqlGate* m_gate;
    };

    class Acquire {
    public:
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiter) { m_gate->m_waiters.push_back(waiter); }
        Lock await_resume() noexcept { return Lock(m_gate); }

    private:
        friend class SqlGate;
        explicit Acquire(SqlGate* gate)
            : m_gate(gate) {}
        SqlGate* m_gate;
    };

    // co_await gate.lock() gives a Lock that releases the gate when it is destroyed.
    Acquire lock() { return Acquire(this); }

private:
    void release();

    bool m_held = false;
    std::deque<std::coroutine_handle<>> m_waiters; // non-empty only while held
    QObject m_context;
};

} // namespace tarvelin
