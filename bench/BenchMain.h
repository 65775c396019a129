#pragma once
// The main() the benchmark programs share. Flush-to-zero goes on before any thread
// starts (the pool threads inherit it), a Qt application object exists for the thread
// pool, image codecs and event loops, and an argument Google Benchmark does not know
// is an error rather than silently ignored.
//
// A program that needs nothing else ends with VELOSTRA_BENCHMARK_MAIN(); one that
// prepares data first writes its own main() and ends it with RunBenchmarks().
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "platform/FloatEnvironment.h"

// Parses the benchmark flags and runs the registered benchmarks: 0 when done, 1 when
// an argument is not understood.
inline int RunBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// First step of a benchmark main() that makes a QGuiApplication (for image formats and
// fonts): flush-to-zero on, and Qt's offscreen platform unless one is named.
inline void PrepareGuiBenchmark()
{
    EnableFlushToZero();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

#define VELOSTRA_BENCHMARK_MAIN()                                                                                      \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        EnableFlushToZero();                                                                                           \
        QCoreApplication app(argc, argv);                                                                              \
        return RunBenchmarks(argc, argv);                                                                              \
    }
