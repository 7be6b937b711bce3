// The worker pool of a server on Redis: a periodic round that is still waiting or running is
// not posted again.

#include "server/runtime/service_pool.h"

#include <QTest>
#include <atomic>
#include <future>

using namespace tarvelin::server;

namespace {

// The calls here never reach the state.
class NoState final : public SharedState {
public:
    std::unique_ptr<StateTransaction> begin() override { throw std::logic_error("no state"); }
    void tidy(Millis) override {}
};

// A worker that reaches it waits until the test opens it.
class Gate {
public:
    void pass() {
        m_reached.set_value();
        m_opened.wait();
    }
    void waitReached() { m_reached.get_future().wait(); }
    void open() { m_open.set_value(); }

private:
    std::promise<void> m_reached;
    std::promise<void> m_open;
    std::shared_future<void> m_opened = m_open.get_future().share();
};

// Returns once every call posted before has run: the pool has one worker.
void drain(ServicePool& pool) {
    std::promise<void> done;
    pool.post([&done](GameService&, bool) { done.set_value(); });
    done.get_future().wait();
}

} // namespace

class TestServerPool : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundsDoNotPileUp_data();
    void roundsDoNotPileUp();
};

void TestServerPool::roundsDoNotPileUp_data() {
    QTest::addColumn<bool>("running");
    QTest::newRow("the first round waits for the worker") << false;
    QTest::newRow("the first round runs") << true;
}

void TestServerPool::roundsDoNotPileUp() {
    QFETCH(bool, running);
    const SystemClock clock;
    ServicePool pool(
        1, [] { return std::make_unique<NoState>(); }, clock, Policy{}, std::chrono::hours(1));
    Gate gate;
    std::atomic<int> rounds = 0;
    const auto round = [&](GameService&, bool) {
        if (++rounds == 1 && running)
            gate.pass();
    };
    if (!running)
        pool.post([&gate](GameService&, bool) { gate.pass(); });
    pool.postRound(round);
    gate.waitReached();

    pool.postRound(round);
    pool.postRound(round);
    gate.open();
    drain(pool);
    QCOMPARE(rounds.load(), 1);

    // Once it has run, the next round goes.
    pool.postRound(round);
    drain(pool);
    QCOMPARE(rounds.load(), 2);
}

QTEST_GUILESS_MAIN(TestServerPool)
#include "test_server_pool.moc"
