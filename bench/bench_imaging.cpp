// Resampling throughput: ResampleImage per kind (6000 x 4000 to 1500 x 1000, 8 and
// 16 bit, one thread), ResizeTiled on one thread and on all of them, and the image
// pyramid of a 6000 x 4000 photograph. Rates are in megapixels of the source per
// second ("src_MP/s") and of the destination ("dst_MP/s").
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QThread>

#include <cstdint>
#include <memory>

#include "bench/BenchMain.h"
#include "imaging/ImagePyramid.h"
#include "imaging/ResizeTiled.h"
#include "imaging/Resampler.h"

namespace {

const KLRect kSource(0, 0, 6000, 4000);
// A quarter of the source in each direction, so 24 megapixels become 1.5 and the source rate is 16
// times the destination rate.
const KLRect kDestination(0, 0, 1500, 1000);
const PixelLayout kRgb(0, 3, false);

// A smooth gradient with some texture: realistic enough for filters, cheap to make.
template <typename T>
std::shared_ptr<Image<T>> MakeSource()
{
    // Built on first use, once per sample type, and shared by later benchmarks, which must
    // therefore only read it. Callers fetch it before their timed loop, so making it is not
    // measured.
    static std::shared_ptr<Image<T>> image = [] {
        auto im = std::make_shared<Image<T>>(kRgb, kSource);
        // Full scale for 16-bit samples here is 32768, not 65535.
        const uint32_t full = sizeof(T) == 1 ? 255 : 32768;
        uint32_t state = 12345;
        for (int y = 0; y < kSource.bottom; ++y) {
            T* row = im->RowPtr(y);
            for (int x = 0; x < kSource.right; ++x) {
                // The multiplication wraps modulo 2^32, which is well defined for unsigned values.
                // The fixed start value gives the same picture in each run.
                state = state * 1664525u + 1013904223u;
                const uint32_t noise = (state >> 24) & 15;
                // The modulo keeps gradient plus noise within 0..full. At x = 5999 in 8 bits the
                // gradient is 254; noise of 15 makes 269, which wraps to 13, so bright edges carry
                // some dark specks.
                row[3 * x + 0] = T((uint32_t(x) * full / 6000 + noise) % (full + 1));
                row[3 * x + 1] = T((uint32_t(y) * full / 4000 + noise) % (full + 1));
                row[3 * x + 2] = T(((uint32_t(x + y) * full) / 10000 + noise) % (full + 1));
            }
        }
        return im;
    }();
    return image;
}

void SetRates(benchmark::State& state, const KLRect& source, const KLRect& destination)
{
    const double iterations = double(state.iterations());
    // kIsRate divides by the elapsed time, so the value handed over is the total for all
    // iterations: 10 passes over 24 megapixels in 0.5 s show as 480.
    state.counters["src_MP/s"] =
        benchmark::Counter(double(source.Area()) * iterations / 1e6, benchmark::Counter::kIsRate);
    state.counters["dst_MP/s"] =
        benchmark::Counter(double(destination.Area()) * iterations / 1e6, benchmark::Counter::kIsRate);
}

template <typename T>
void BM_ResampleImage(benchmark::State& state)
{
    const int kind = int(state.range(0));
    auto src = MakeSource<T>();
    Image<T> dst(kRgb, kDestination);
    for (auto _ : state) {
        ResampleImage(dst, *src, kSource, kDestination, kind);
        // Together with the clobber below, this stops the compiler from dropping writes to an
        // image that nothing reads.
        benchmark::DoNotOptimize(dst.Data());
        benchmark::ClobberMemory();
    }
    SetRates(state, kSource, kDestination);
}

// The geometry tables alone (weight table and per-column, per-row taps) for the whole
// destination: what a tiled resize computes once and every tile shares.
void BM_ResamplePlan(benchmark::State& state)
{
    const int kind = int(state.range(0));
    for (auto _ : state) {
        ResamplePlan plan(kSource, kDestination, kSource, kDestination, kind);
        benchmark::DoNotOptimize(plan.Taps());
    }
}

template <typename T>
void BM_ResizeTiled(benchmark::State& state)
{
    const int kind = int(state.range(0));
    // The resolved count is also reported as a counter, because the benchmark's name shows only
    // the 0.
    const int tiles = state.range(1) == 0 ? QThread::idealThreadCount() : int(state.range(1));
    auto src = MakeSource<T>();
    Image<T> dst(kRgb, kDestination);
    for (auto _ : state) {
        const KLResult r = ImageResize::ResizeTiled(dst.buffer, src->buffer, int32_t(sizeof(T)), kRgb, kSource,
                                                    kDestination, kind, tiles);
        if (!r.IsDone())
            state.SkipWithError("resize failed");
        benchmark::ClobberMemory();
    }
    state.counters["tiles"] = tiles;
    SetRates(state, kSource, kDestination);
}

void BM_PyramidBuild(benchmark::State& state)
{
    auto src = MakeSource<unsigned char>();
    for (auto _ : state) {
        ImagePyramid pyramid;
        QEventLoop loop;
        // Connected before the build starts, so that a completion during Build cannot be missed.
        QObject::connect(&pyramid, &ImagePyramid::PyramidCompleted, &loop, &QEventLoop::quit);
        if (!pyramid.Build(src).IsDone()) {
            state.SkipWithError("build failed");
            break;
        }
        // Quitting a loop that is not running has no effect, so entering it after completion would
        // wait for a signal already spent. A signal from another thread is queued to this one and
        // still ends the loop if it arrives between the check and exec.
        if (!pyramid.IsComplete())
            loop.exec();
        benchmark::DoNotOptimize(pyramid.LevelCount());
    }
    // Both rates use the source area, so they are equal, and the pixels of the smaller levels are
    // not counted.
    SetRates(state, kSource, kSource);
}

} // namespace

BENCHMARK_TEMPLATE(BM_ResampleImage, unsigned char)->Name("ResampleImage/8bit/kind")->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ResampleImage, unsigned short)->Name("ResampleImage/16bit/kind")->DenseRange(0, 5)
    ->Unit(benchmark::kMillisecond);
// Kinds 1 and 3 are those of the tiled runs below, so the cost of the tables can be set against
// them.
BENCHMARK(BM_ResamplePlan)->Name("ResamplePlan/kind")->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
// Tile count 0 stands for QThread::idealThreadCount().
BENCHMARK_TEMPLATE(BM_ResizeTiled, unsigned char)->Name("ResizeTiled/8bit/kind/tiles")
    ->Args({1, 1})->Args({1, 0})->Args({3, 1})->Args({3, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
// The pairs are kind and tile count. Real time is used because CPU time of the calling thread
// would miss work done on other threads.
BENCHMARK_TEMPLATE(BM_ResizeTiled, unsigned short)->Name("ResizeTiled/16bit/kind/tiles")
    ->Args({1, 1})->Args({1, 0})->Args({3, 1})->Args({3, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
// Real time again: while the benchmark waits in its event loop, the calling thread uses hardly any
// CPU time.
BENCHMARK(BM_PyramidBuild)->Name("ImagePyramid/6000x4000")->UseRealTime()->Unit(benchmark::kMillisecond);

VELOSTRA_BENCHMARK_MAIN()
