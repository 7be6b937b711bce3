#pragma once

// The main of a benchmark program that needs widgets: an offscreen QApplication unless a
// platform is chosen, then Google Benchmark with the program's arguments.

#include <QApplication>
#include <benchmark/benchmark.h>

namespace tarvelin::bench {

inline int runWithWidgets(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tarvelin::bench
