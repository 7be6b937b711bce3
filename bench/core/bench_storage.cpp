// Start-up and history writes against stores of 10, 1,000 and 10,000 realistic games.
//
//   bench_storage                          the timings (stores are prepared once under
//                                          $TMPDIR/tarvelin-bench-stores and reused)
//   bench_storage --peak-memory 10000      peak resident memory of a process that only starts
//                                          an App over the prepared 10,000-game store
#include "app/app_engine.h"
#include "app/core/services/app_controller.h"
#include "app/core/services/storage_service.h"
#include "platform/base/clock.h"
#include "platform/base/uuid.h"
#include "record_generator.h"
#include "support/await.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>

using namespace tarvelin;
using tarvelin::test::await;

namespace {

// Each game count gets its own subfolder under the system temp folder, so stores of different
// sizes sit side by side and later runs find them again.
QString storeFolder(int games) {
    return QDir::tempPath() + QStringLiteral("/tarvelin-bench-stores/%1").arg(games);
}

// A data folder holding `games` stored games; made once and reused by later runs.
QString preparedStore(int games) {
    const QString folder = storeFolder(games);
    // The marker is written only after the store has been filled, so a run stopped during
    // preparation leaves no marker and the folder is rebuilt next time.
    const QString marker = folder + QStringLiteral("/ready");
    if (QFile::exists(marker))
        return folder;
    // Clears whatever a stopped earlier preparation left behind before the folder is made again.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    {
        // The engine lives in its own scope so it is destroyed before the marker is written.
        AppEngine engine(folder, SystemClock::instance());
        await(engine.start());
        // Seeding with the game count makes each store reproducible; at most 200 distinct games
        // are played and the rest are copies with new ids and times, so the 10,000-game store
        // costs 200 generated games and the 10-game store costs 10.
        bench::RecordGenerator generator(static_cast<std::uint32_t>(games));
        await(engine.storage().saveHistory(generator.many(games, std::min(games, 200))));
    }
    QFile(marker).open(QIODevice::WriteOnly);
    return folder;
}

// Each iteration builds and starts a new engine over the same prepared store; reading totalGames
// keeps the loaded data from being optimised away.
void initialize(benchmark::State& state) {
    const QString folder = preparedStore(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        AppEngine engine(folder, SystemClock::instance());
        await(engine.start());
        benchmark::DoNotOptimize(engine.controller().totalGames());
    }
}

void addRecord(benchmark::State& state) {
    const QString folder = preparedStore(static_cast<int>(state.range(0)));
    AppEngine engine(folder, SystemClock::instance());
    await(engine.start());
    // The history is captured before timing so the store can be written back to exactly this state
    // at the end.
    const QList<GameRecord> before = engine.controller().history();
    bench::RecordGenerator generator(99);
    QList<GameRecord> fresh;
    for (int i = 0; i < 20; ++i)
        fresh.append(generator.next());
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Cycles through the 20 pre-generated records; the fresh id is assigned outside the timed
        // part so every add is a new record, never a repeat of an earlier id.
        GameRecord record = fresh[next++ % fresh.size()];
        record.id = newUuidV4();
        state.ResumeTiming();
        await(engine.controller().addRecord(std::move(record)));
    }
    // Leave the prepared store as it was.
    await(engine.storage().saveHistory(before));
}

BENCHMARK(initialize)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(addRecord)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Returns VmHWM, the process's peak resident set in KiB, from the Linux proc status file, or -1
// when the file cannot be opened or has no such line.
long peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // This mode only starts an engine and reports, so the peak is not raised by benchmark runs in
    // the same process.
    if (argc == 3 && std::strcmp(argv[1], "--peak-memory") == 0) {
        const int games = std::atoi(argv[2]);
        // The store is not prepared here; without its marker the mode stops with exit status 1.
        if (!QFile::exists(storeFolder(games) + QStringLiteral("/ready"))) {
            std::fprintf(stderr, "prepare the store first: run bench_storage once\n");
            return 1;
        }
        AppEngine engine(storeFolder(games), SystemClock::instance());
        await(engine.start());
        // The KiB figure is divided by 1024 for the printed MB.
        std::printf("games %d, peak resident memory after initialize: %.1f MB\n",
                    engine.controller().totalGames(), peakResidentKiB() / 1024.0);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
