// Pixel walks: the row-major iterator against a hand-written pointer loop over a
// 6000 x 4000 RGB image (8-bit and float), the column-major walk, and the
// layout-converting copy. The iterator should match the plain loop: its calls are
// resolved statically and inline, with one progress report per row.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "imaging/Image.h"
#include "platform/FloatEnvironment.h"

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

template <typename T>
void BM_RowMajorIterator(benchmark::State& state)
{
    Image<T>& img = Source<T>();
    CountingSink sink;
    for (auto _ : state) {
        typename Image<T>::LeftToRightTopToBottomIterator it(img);
        for (it.Begin(&sink); it.HasMore(); it.Next()) {
            it[0] = T(it[0] + it[2]);
            it[1] = T(it[1] ^ 1);
        }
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
            for (int32_t x = kBounds.left; x < kBounds.right; ++x, p += img.pixelStrideT) {
                p[0] = T(p[0] + p[2]);
                p[1] = T(p[1] ^ 1);
            }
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

void BM_CopyImageOverlapAddAlpha(benchmark::State& state)
{
    Image<unsigned char>& src = Source<unsigned char>();
    Image<unsigned char> dst(kRgba, kBounds);
    for (auto _ : state) {
        CopyImageOverlap(dst, src, kBounds);
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void BM_CopyImageOverlapSameLayout(benchmark::State& state)
{
    Image<unsigned char>& src = Source<unsigned char>();
    Image<unsigned char> dst(kRgb, kBounds);
    for (auto _ : state) {
        CopyImageOverlap(dst, src, kBounds);
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

// Bitwise xor needs an integer channel: the float variants add instead.
template <>
void BM_RowMajorIterator<float>(benchmark::State& state)
{
    Image<float>& img = Source<float>();
    CountingSink sink;
    for (auto _ : state) {
        Image<float>::LeftToRightTopToBottomIterator it(img);
        for (it.Begin(&sink); it.HasMore(); it.Next()) {
            it[0] = it[0] + it[2];
            it[1] = it[1] * 0.5f;
        }
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

template <>
void BM_PlainLoop<float>(benchmark::State& state)
{
    Image<float>& img = Source<float>();
    CountingSink sink;
    for (auto _ : state) {
        for (int32_t y = kBounds.top; y < kBounds.bottom; ++y) {
            float* p = img.RowPtr(y);
            for (int32_t x = kBounds.left; x < kBounds.right; ++x, p += img.pixelStrideT) {
                p[0] = p[0] + p[2];
                p[1] = p[1] * 0.5f;
            }
            sink.SetProgress(double(y + 1) / kBounds.Height());
        }
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

BENCHMARK_TEMPLATE(BM_RowMajorIterator, unsigned char)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlainLoop, unsigned char)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RowMajorIterator, float)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_PlainLoop, float)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnMajorIterator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyImageOverlapAddAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyImageOverlapSameLayout)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    EnableFlushToZero();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
