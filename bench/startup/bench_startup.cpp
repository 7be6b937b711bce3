// Cold start to the first drawn frame: a new main window over a data folder holding a profile
// and 1,000 finished games, from its creation until the App's first screen has painted. Each
// round builds everything anew (engine, database connection, screens); the folder is made once,
// through the controller. Runs offscreen.

#include "app/app.h"
#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "app/main.h"
#include "bench/core/record_generator.h"
#include "bench/support/qt_benchmark_main.h"
#include "host/main_window.h"
#include "platform/base/clock.h"
#include "support/await.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

using namespace tarvelin;

constexpr int kStoredGames = 1000;

// The data folder, filled once for every round.
const QString& dataFolder() {
    static QTemporaryDir dir;
    static const bool filled = [] {
        ManualClock clock;
        AppEngine engine(dir.path(), clock);
        test::await(engine.start());
        test::await(engine.controller().createOrRenameProfile(QStringLiteral("Морвика")));
        bench::RecordGenerator games(7);
        for (int i = 0; i < kStoredGames; ++i) {
            test::await(engine.controller().addRecord(games.next()));
        }
        return true;
    }();
    Q_UNUSED(filled);
    static const QString path = dir.path();
    return path;
}

// Ends a local loop at the first paint of anything inside the App's root view.
class FirstFrame : public QObject {
public:
    FirstFrame(AppView& view, QEventLoop& loop)
        : m_view(view)
        , m_loop(loop) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            auto* widget = qobject_cast<QWidget*>(watched);
            TarvelinApp* app = m_view.app();
            if (widget && app && (widget == app || app->isAncestorOf(widget))) {
                m_seen = true;
                m_loop.quit();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    AppView& m_view;
    QEventLoop& m_loop;
    bool m_seen = false;
};

void BM_ColdStartToFirstFrame(benchmark::State& state) {
    const QString folder = dataFolder();
    ManualClock clock;
    double loadedMs = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QElapsedTimer clockwork;
        clockwork.start();
        auto window = std::make_unique<MainWindow>();
        MainWindow::applyMainInterface(*window);
        window->awakeFromNib(folder, clock);
        FirstFrame watcher(*window->appView(), loop);
        // The part spent until the stored data is loaded and the first screen is built.
        QObject::connect(window->appView(), &AppView::started, &watcher,
                         [&] { loadedMs += clockwork.nsecsElapsed() / 1e6; });
        qApp->installEventFilter(&watcher);
        window->show();
        loop.exec();
        qApp->removeEventFilter(&watcher);

        state.PauseTiming();
        if (!window->appView()->app()) {
            state.SkipWithError("the App did not start");
        }
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.counters["games"] = kStoredGames;
    state.counters["built_ms"] = benchmark::Counter(loadedMs / state.iterations());
}
BENCHMARK(BM_ColdStartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    return tarvelin::bench::runWithWidgets(argc, argv);
}
