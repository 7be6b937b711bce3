/*
 * Tests the UiTimers interface through both its Qt-backed and its manual implementation. schedule
 * returns a ScheduledCall handle in a unique_ptr, and destroying the handle cancels the call. Real
 * timers are waited for with QTRY_ macros; manual timers fire only inside advance, in order of due
 * time, and include calls scheduled while advance runs.
 */
#include "platform/ui/ui_timers.h"

#include <QTest>

using namespace tarvelin;
using namespace std::chrono_literals;

// Both kinds of timers: a call may replace its own handle (a periodic tick rescheduling
// itself), and a destroyed handle cancels its call.
class TestTimers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callReplacingItsOwnHandleKeepsRunning_data();
    void callReplacingItsOwnHandleKeepsRunning();
    void destroyedHandleCancels_data();
    void destroyedHandleCancels();
    void manualTimersFireInDueOrder();
};

namespace {

// Counts ticks; each tick first schedules the next one, dropping the handle that is running.
struct SelfRescheduling {
    explicit SelfRescheduling(UiTimers& timers)
        : timers(timers) {}
    void schedule() {
        // Assigning to handle inside the callback destroys the handle of the call that is running;
        // the test requires this to neither cancel nor break the chain.
        handle = timers.schedule(1ms, [this] {
            const int seen = ++ticks;
            if (seen < 3) {
                schedule();
            }
            // Pushed after schedule, so each stamp also shows that rescheduling returned normally.
            stamps.push_back(seen);
        });
    }
    UiTimers& timers;
    std::unique_ptr<ScheduledCall> handle;
    int ticks = 0;
    std::vector<int> stamps;
};

} // namespace

void TestTimers::callReplacingItsOwnHandleKeepsRunning_data() {
    QTest::addColumn<bool>("real");
    QTest::newRow("real timers") << true;
    QTest::newRow("manual timers") << false;
}

void TestTimers::callReplacingItsOwnHandleKeepsRunning() {
    QFETCH(bool, real);
    QtUiTimers qt;
    ManualUiTimers manual;
    // Both implementations are built and one is chosen per row.
    UiTimers& timers = real ? static_cast<UiTimers&>(qt) : manual;
    SelfRescheduling ticker(timers);
    ticker.schedule();
    if (real) {
        QTRY_COMPARE(ticker.ticks, 3);
    } else {
        // Ticks fall at 1, 2 and 3 ms, all inside the 10 ms advanced, so advance must also fire
        // calls scheduled during it.
        manual.advance(10ms);
        QCOMPARE(ticker.ticks, 3);
    }
    QCOMPARE(ticker.stamps, (std::vector<int>{1, 2, 3}));
}

void TestTimers::destroyedHandleCancels_data() {
    callReplacingItsOwnHandleKeepsRunning_data();
}

void TestTimers::destroyedHandleCancels() {
    QFETCH(bool, real);
    QtUiTimers qt;
    ManualUiTimers manual;
    UiTimers& timers = real ? static_cast<UiTimers&>(qt) : manual;
    bool ran = false;
    bool control = false;
    auto cancelled = timers.schedule(1ms, [&ran] { ran = true; });
    auto kept = timers.schedule(2ms, [&control] { control = true; });
    // Resetting destroys the handle, which cancels the 1 ms call.
    cancelled.reset();
    if (real) {
        // The kept call at 2 ms shows that time passed the cancelled call's deadline.
        QTRY_VERIFY(control);
    } else {
        manual.advance(5ms);
        QVERIFY(control);
    }
    QVERIFY(!ran);
}

void TestTimers::manualTimersFireInDueOrder() {
    ManualUiTimers timers;
    QStringList order;
    auto late = timers.schedule(20ms, [&order] { order << "late"; });
    auto early = timers.schedule(10ms, [&order] { order << "early"; });
    auto sameTime = timers.schedule(10ms, [&order] { order << "same time, later"; });
    std::unique_ptr<ScheduledCall> chained;
    // Due at 5 ms; it schedules chained 5 ms later, at 10 ms, the same time as early and sameTime.
    auto chain = timers.schedule(5ms, [&] {
        order << "chain";
        chained = timers.schedule(5ms, [&order] { order << "chained"; });
    });
    // At 9 ms only the 5 ms call is due.
    timers.advance(9ms);
    QCOMPARE(order, QStringList{"chain"});
    timers.advance(11ms);
    // Advancing to 20 ms fires the three calls due at 10 ms in the order they were scheduled,
    // chained last, then late.
    QCOMPARE(order, (QStringList{"chain", "early", "same time, later", "chained", "late"}));
    QCOMPARE(timers.pendingCount(), 0);
    QCOMPARE(timers.now(), 20ms);
}

QTEST_GUILESS_MAIN(TestTimers)
#include "test_timers.moc"
