// The final render users wait for: a 24-megapixel photograph (forest-path.jpg scaled
// to 6000 x 4000 at run time) rendered whole in black and white, 8 and 16 bit, with a
// neutral, a typical (grain, vignette, toning, tone curve) and a heavy setting (blur
// with sigma near 125, sharpening, halation, one texture).
//
// Reported per run: megapixels per second, and the peak resident memory of the render
// itself (the high-water mark above what the process held before it, so without the
// source and destination images) along with the process's peak. Runs are single
// iterations: a whole 24-megapixel render is long enough to time on its own.
//
// Also reported: the processor time the render used (user and system, all threads)
// and its page faults. On a machine shared with other work the wall time of the
// many-thread runs depends on that other work; the processor time does not, so the
// render's own overhead of many threads shows as cpuSec above the one-thread run's.
//
//   bench_render --benchmark_filter=setting:1   (the typical setting)
#include <benchmark/benchmark.h>

#include "bench/BenchMain.h"
#include "bench/BenchWholeImage.h"

#include <QGuiApplication>
#include <QSettings>
#include <QThread>
#include <QThreadPool>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "filter/ParameterKeys.h"
#include "imaging/PixelPool.h"
#include "effects/VelostraFilter.h"
#include "effects/RenderImage.h"
#include "effects/RenderPipeline.h"
#include "render/RenderRequest.h"

namespace {

// state.range: 0 depth (1 or 2), 1 setting (0 neutral, 1 typical, 2 heavy), 2 threads
// (0 = all), 3 "Favor Speed Factor".
void BM_RenderWholeImage(benchmark::State& state)
{
    static const char* const kSettings[] = {"bw-neutral", "bw-typical", "bw-heavy"};
    const int32_t depth = int32_t(state.range(0));
    const ParameterMap map = ReadBenchSetting(kSettings[state.range(1)]);
    const int threads = state.range(2) > 0 ? int(state.range(2)) : QThread::idealThreadCount();
    QSettings().setValue(QStringLiteral("Favor Speed Factor"), int(state.range(3)));
    PixelPool()->setMaxThreadCount(threads);

    auto source = BenchPhoto(depth);
    auto destination = std::make_shared<KLImageBuffer>(source->bounds, depth, 3);
    std::memset(destination->data, 0, size_t(destination->ByteSize()));
    const KLRect r = source->bounds;

    int64_t renderPeak = 0, processPeak = 0;
    double cpuSeconds = 0.0, systemSeconds = 0.0, faults = 0.0;
    size_t tiles = 0;
    for (auto _ : state) {
        auto filter = CreateFilter(0);
        auto& film = static_cast<VelostraFilter&>(*filter);
        film.Pipeline8().SetBaseRandomSeed(1);
        film.Pipeline16().SetBaseRandomSeed(1);
        tiles = film.Pipeline16().SplitIntoTiles(r, map).size();
        RenderRequest request(nullptr, nullptr, filter, 1.0, true, map, PixelLayout(0, 3, false), r, r, r,
                              kRenderPurposeFinal, source, destination);
        // Freed memory goes back to the system first, so that the resident size before
        // the render is what the process really holds and the render's growth shows.
        malloc_trim(0);
        ResetPeakResident();
        const int64_t before = ResidentBytes();
        rusage usageBefore{}, usageAfter{};
        getrusage(RUSAGE_SELF, &usageBefore);
        const KLResult result = RenderImage(request);
        getrusage(RUSAGE_SELF, &usageAfter);
        const auto seconds = [](const timeval& a, const timeval& b) {
            return double(b.tv_sec - a.tv_sec) + double(b.tv_usec - a.tv_usec) * 1e-6;
        };
        systemSeconds = seconds(usageBefore.ru_stime, usageAfter.ru_stime);
        cpuSeconds = seconds(usageBefore.ru_utime, usageAfter.ru_utime) + systemSeconds;
        faults = double(usageAfter.ru_minflt - usageBefore.ru_minflt + usageAfter.ru_majflt - usageBefore.ru_majflt);
        processPeak = std::max(processPeak, PeakResidentBytes());
        renderPeak = std::max(renderPeak, PeakResidentBytes() - before);
        if (!result.IsDone())
            state.SkipWithError("the render failed");
    }
    const double pixels = double(r.Area());
    state.counters["MPix/s"] = benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["renderPeakMB"] = double(renderPeak) / (1024.0 * 1024.0);
    state.counters["processPeakMB"] = double(processPeak) / (1024.0 * 1024.0);
    state.counters["cpuSec"] = cpuSeconds;
    state.counters["sysSec"] = systemSeconds;
    state.counters["faults"] = faults;
    state.counters["threads"] = threads;
    state.counters["tiles"] = double(tiles);
    PixelPool()->setMaxThreadCount(QThread::idealThreadCount());
}

void RenderArguments(benchmark::internal::Benchmark* b)
{
    for (int64_t depth : {2, 1})
        for (int64_t setting : {0, 1, 2}) {
            for (int64_t threads : {1, 4, 0})
                b->Args({depth, setting, threads, 50});
            for (int64_t factor : {0, 100})
                b->Args({depth, setting, 0, factor});
        }
    b->ArgNames({"depth", "setting", "threads", "favor"});
}

BENCHMARK(BM_RenderWholeImage)->Apply(RenderArguments)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    QGuiApplication app(argc, argv);
    // A settings store and a texture folder of the benchmark's own.
    const BenchRenderEnvironment environment("bench-render");
    return RunBenchmarks(argc, argv);
}
