// Pixel walks: the row-major iterator against a hand-written pointer loop over a
// 6000 x 4000 RGB image (8-bit and float), the column-major walk, and the
// layout-converting copy. The iterator should match the plain loop: its calls are
// resolved statically and inline, with one progress report per row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <type_traits>

#include "bench/BenchMain.h"
#include "imaging/Image.h"

namespace {

const KLRect kBounds(0, 0, 6000, 4000);
const PixelLayout kRgb(0, 3, false);
const PixelLayout kRgba(0, 3, true);

struct CountingSink : ProgressUpdateSink
{
    double last = 0.0;
    void SetProgress(double f) override { last = f; }
};

template <typename T>
Image<T>& Source()
{
    static Image<T> image = [] {
        Image<T> im(kRgb, kBounds);
        im.FillRect(T(1), kBounds);
        return im;
    }();
    return image;
}

void SetRate(benchmark::State& state)
{
    state.counters["MP/s"] =
        benchmark::Counter(double(kBounds.Area()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// The per-pixel work: a little arithmetic on two channels.
template <typename T>
inline void Work(T* p)
{
    p[0] = T(p[0] + p[2]);
    if constexpr (std::is_integral_v<T>)
        p[1] = T(p[1] ^ 1);
    else
        p[1] = p[1] * 0.5f;
}

template <typename T>
void BM_RowMajorIterator(benchmark::State& state)
{
    Image<T>& img = Source<T>();
    CountingSink sink;
    for (auto _ : state) {
        typename Image<T>::LeftToRightTopToBottomIterator it(img);
        for (it.Begin(&sink); it.HasMore(); it.Next())
            Work(it.Ptr());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

template <typename T>
void BM_PlainLoop(benchmark::State& state)
{
    Image<T>& img = Source<T>();
    CountingSink sink;
    for (auto _ : state) {
        for (int32_t y = kBounds.top; y < kBounds.bottom; ++y) {
            T* p = img.RowPtr(y);
            for (int32_t x = kBounds.left; x < kBounds.right; ++x, p += img.pixelStrideT)
                Work(p);
            sink.SetProgress(double(y + 1) / kBounds.Height());
        }
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void BM_ColumnMajorIterator(benchmark::State& state)
{
    Image<float>& img = Source<float>();
    for (auto _ : state) {
        Image<float>::TopToBottomLeftToRightIterator it(img);
        for (it.Begin(); it.HasMore(); it.Next())
            it[0] = it[0] * 0.5f + 0.5f;
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

// Copy of the 8-bit RGB source into an image of the layout given by the argument:
// 0 the same layout (one block per row), 1 with alpha (colours copied pixel by pixel).
void BM_CopyImageOverlap(benchmark::State& state)
{
    Image<unsigned char>& src = Source<unsigned char>();
    Image<unsigned char> dst(state.range(0) ? kRgba : kRgb, kBounds);
    for (auto _ : state) {
        CopyImageOverlap(dst, src, kBounds);
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

BENCHMARK_TEMPLATE(BM_RowMajorIterator, unsigned char)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlainLoop, unsigned char)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RowMajorIterator, float)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlainLoop, float)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnMajorIterator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyImageOverlap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

VELOSTRA_BENCHMARK_MAIN()
