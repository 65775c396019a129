// The colour film: its per-pixel kernels (grain, contrast, dye strips, split toning and
// the typical look's vignette) in nanoseconds per pixel on a 2000 x 2000 float RGB
// working image, and the final render of a 24-megapixel photograph
// (forest-path.jpg scaled to 6000 x 4000 at run time) in the colour film mode, 8 and
// 16 bit, on 1, 4 and all threads, with a neutral, a typical (grain with colour
// variation, vignette, split toning, warming, push) and a heavy setting (the
// black-and-white heavy setting's blur, sharpening, halation and texture, plus dye
// strips, split toning and colour contrast).
//
// The whole-image runs report megapixels per second and the peak resident memory of
// the render itself (the high-water mark above what the process held before it) along
// with the process's peak. The colour grain also runs on strips of 2000 x 64, where
// its per-strip tables weigh most against the pixels.
//
// The same run renders the typical and the heavy black-and-white setting and times a
// pure compute loop (threads sharing nothing) on 1, 4 and all threads, so that the
// colour film's speed and both films' speed-ups are read as ratios of one run. Every
// whole render and compute loop runs five times, interleaved at random with the other
// cases; bench/color_ratios.py reads the ratios from the fastest repetition of each:
//
//   bench_color --benchmark_filter='WholeImage/depth:2/setting:[1-4]/|PureCompute'
//               --benchmark_out=run.json --benchmark_out_format=json
//   python3 bench/color_ratios.py run.json
//   bench_color --benchmark_filter=Kernel
#include <benchmark/benchmark.h>

#include "bench/BenchColourLook.h"
#include "bench/BenchMain.h"
#include "bench/BenchWholeImage.h"
#include "devtool/DevColorHook.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include "effects/ColorContrast.h"
#include "effects/ColorFocus.h"
#include "effects/ColorGrain.h"
#include "effects/DyeStrips.h"
#include "effects/FastPower.h"
#include "effects/Noise.h"
#include "effects/SplitToning.h"
#include "effects/VectorWidth.h"
#include "effects/Vignette.h"
#include "filter/ParameterKeys.h"
#include "imaging/KLColor.h"
#include "imaging/PixelPool.h"
#include "effects/VelostraFilter.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"
#include "effects/RenderImage.h"
#include "effects/RenderPipeline.h"
#include "render/RenderRequest.h"

namespace {

constexpr int kSide = 2000;

class NoAbort : public AbortTester
{
public:
    bool IsAborted() override { return false; }
    void ThrowIfAborted() override {}
};

class NoProgress : public ProgressUpdateSink
{
public:
    void SetProgress(double) override {}
};

// A photograph-like working image: smooth hues and tones with some grey.
Image<float> WorkingImage(int width, int height)
{
    Image<float> image(PixelLayout(KLColorSpaceRGB, 3, false), KLRect(0, 0, width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = image.PixelPtr(x, y);
            const float h = float((x * 7 + y * 3) % 1000) / 1000.0f;
            const float s = (x / 97 + y / 89) % 5 == 0 ? 0.0f : 0.2f + 0.6f * float(y % 200) / 200.0f;
            HsvToRgb(h, s, 0.1f + 0.85f * float(x % 300) / 300.0f, p[0], p[1], p[2]);
        }
    return image;
}

struct KernelRun
{
    ParameterMap params;
    NoAbort abort;
    NoProgress progress;
    RenderContext<unsigned short> context;

    explicit KernelRun(const KLRect& whole)
    {
        context.wholeImageRect = context.imageRect = context.filterRect = whole;
        context.scaledImageRect = context.scaledFilterRect = whole;
        context.parameters = &params;
        context.abortTester = &abort;
    }
};

void SetPerPixel(benchmark::State& state, double pixels)
{
    state.counters["ns/px"] =
        benchmark::Counter(pixels * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_KernelColorGrain(benchmark::State& state)
{
    const int height = int(state.range(0));
    KernelRun run(KLRect(0, 0, kSide, kSide));
    run.params.insert(Key::CGst, 80.0);
    run.params.insert(Key::CGsh, 40);
    run.params.insert(Key::CGmi, 60);
    run.params.insert(Key::CGhi, 30);
    run.params.insert(Key::CGsa, 2.0);
    run.params.insert(Key::CGgo, 50);
    run.params.insert(Key::CGgc, 40);
    Image<float> image = WorkingImage(kSide, height);
    for (auto _ : state)
        ApplyColorGrainWithSeed(run.context, run.progress, image, 11);
    SetPerPixel(state, double(kSide) * height);
}

// What a strip would build before its first pixel on its own: the permutations, the
// tables and the column terms of a 2000-pixel-wide strip; reported per pixel of a 2000
// x 64 strip, the narrowest the render cuts on 16 threads from 1000-pixel tiles. (The
// strips of one render share all but the column terms.)
void BM_KernelColorGrainStripSetup(benchmark::State& state)
{
    for (auto _ : state) {
        GrainNoise noise;
        noise.FillPermutations(42);
        noise.Init({2.0f, 2.0f}, 1.0f, 42, 0.5f, 1.0f, 0);
        ColorGrainColumns columns;
        columns.Prepare(noise, 0, kSide);
        benchmark::DoNotOptimize(columns.blocks.data());
    }
    SetPerPixel(state, double(kSide) * 64);
}

// The noise mixing alone (the three planes of a row, no pixels touched) on rows of
// 2000 pixels, for the grain size given in hundredths: 356 is the typical look's on
// a 24-megapixel image (five octaves, cells of 3.6 down to 0.2 pixels), 150 the
// smallest automatic size; on the vector width given (512, 256 or 128 bits); a row at a
// time, two or four (as the grain mixes them).
void BM_KernelColorGrainMix(benchmark::State& state)
{
    const float size = float(state.range(0)) * 0.01f;
    if (UseVectorWidth(int32_t(state.range(1))) != state.range(1)) {
        state.SkipWithError("the processor lacks the vector width");
        return;
    }
    GrainNoise noise;
    noise.FillPermutations(42);
    noise.Init({size, size}, 1.0f, 42, 0.5f, 1.0f, 0);
    ColorGrainColumns columns;
    columns.Prepare(noise, 0, kSide);
    constexpr int kMixed = ColorGrainColumns::kMaxMixedRows;
    std::vector<float> planes(size_t(kSide) * 3 * kMixed);
    float* rows[kMixed][3];
    for (int j = 0; j < kMixed; ++j)
        for (int q = 0; q < 3; ++q)
            rows[j][q] = planes.data() + size_t(3 * j + q) * kSide;
    constexpr int kRows = 256;
    const int together = int(state.range(2));
    for (auto _ : state)
        for (int y = 0; y < kRows; y += together)
            MixColorGrainRows(noise, columns, y, together, rows);
    benchmark::DoNotOptimize(planes.data());
    SetPerPixel(state, double(kSide) * kRows);
    UseVectorWidth(0);
}

void BM_KernelColorContrast(benchmark::State& state)
{
    KernelRun run(KLRect(0, 0, kSide, kSide));
    run.params.insert(Key::IRco, 80);
    run.params.insert(Key::IRho, int(state.range(0)));
    Image<float> unprocessed = WorkingImage(kSide, kSide), image = WorkingImage(kSide, kSide);
    for (auto _ : state)
        ApplyColorContrast(run.context, run.progress, unprocessed, image);
    SetPerPixel(state, double(kSide) * kSide);
}

void BM_KernelDyeStrips(benchmark::State& state)
{
    KernelRun run(KLRect(0, 0, kSide, kSide));
    run.params.insert(Key::CFs1, true);
    run.params.insert(Key::CFs2, true);
    run.params.insert(Key::CFs3, true);
    run.params.insert(Key::CFr1, 100);
    run.params.insert(Key::CFy2, 60);
    run.params.insert(Key::CFc3, 100);
    run.params.insert(Key::CGcs, int(state.range(0) ? Code::CGsu : Code::CGad));
    Image<float> image = WorkingImage(kSide, kSide);
    for (auto _ : state)
        ApplyDyeStrips(run.context, run.progress, image);
    SetPerPixel(state, double(kSide) * kSide);
}

void BM_KernelSplitToning(benchmark::State& state)
{
    Image<float> image = WorkingImage(kSide, kSide);
    for (auto _ : state)
        SplitToneImage(image, QStringLiteral("RGB: 252 202 0 "), QStringLiteral("RGB: 0 60 160 "), 0.4f, 0.3f, 1.0f,
                       0.15f);
    SetPerPixel(state, double(kSide) * kSide);
}

// The same on a band that stays in the cache, as a strip's bands do, at each vector
// width (range(0) bits).
void BM_KernelSplitToningBand(benchmark::State& state)
{
    constexpr int kWidth = 1000, kRows = 16;
    Image<float> image = WorkingImage(kWidth, kRows);
    const float ink1[3] = {252 / 255.0f, 202 / 255.0f, 0.0f}, ink2[3] = {0.0f, 60 / 255.0f, 160 / 255.0f};
    state.counters["bits"] = UseVectorWidth(int32_t(state.range(0)));
    for (auto _ : state)
        SplitToneImage(image, ink1, ink2, 0.4f, 0.3f, 1.0f, 0.15f);
    UseVectorWidth(0);
    SetPerPixel(state, double(kWidth) * kRows);
}

// The typical look's vignette (distorted, darkening in gamma 2.2) on loaded 16-bit
// samples, as the film's first step sees them.
void BM_KernelVignette(benchmark::State& state)
{
    KernelRun run(KLRect(0, 0, kSide, kSide));
    run.params.insert(Key::VGva, 40);
    run.params.insert(Key::VGvs, 20);
    run.params.insert(Key::VGvf, 90);
    run.params.insert(Key::VGrn, 60);
    run.params.insert(Key::VGda, 20);
    run.params.insert(Key::VGds, 40);
    Image<float> loaded = WorkingImage(kSide, kSide);
    for (int y = 0; y < kSide; ++y) {
        float* p = loaded.RowPtr(y);
        for (int i = 0; i < kSide * 3; ++i)
            p[i] = float(int(p[i] * 32768.0f)) * (1.0f / 32768.0f);
    }
    Image<float> image(loaded.layout, loaded.Bounds());
    for (auto _ : state) {
        state.PauseTiming();
        CopyImageOverlap(image, loaded, loaded.Bounds());
        state.ResumeTiming();
        ApplyVignette(run.context, run.progress, image);
    }
    SetPerPixel(state, double(kSide) * kSide);
}

// The typical look's focus (the blur its push mixes in, sigma about 1.4, no halation or
// sharpening) on one thread over a tile-sized working image of 2400 x 2000, as the
// strip's steps after the pointwise bands see it.
void BM_KernelColorFocus(benchmark::State& state)
{
    constexpr int kWidth = 2400, kHeight = 2000;
    KernelRun run(KLRect(0, 0, 6000, 4000));
    run.params = ReadBenchSetting("bw-typical");
    AddTypicalColourSteps(run.params);
    const Image<float> loaded = WorkingImage(kWidth, kHeight);
    Image<float> image(loaded.layout, loaded.Bounds());
    for (auto _ : state) {
        state.PauseTiming();
        CopyImageOverlap(image, loaded, loaded.Bounds());
        state.ResumeTiming();
        ApplyColorFocus(run.context, run.progress, image);
    }
    SetPerPixel(state, double(kWidth) * kHeight);
}

BENCHMARK(BM_KernelVignette)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelColorFocus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelColorGrain)->Arg(kSide)->Arg(64)->ArgName("rows")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelColorGrainMix)
    ->ArgsProduct({{356, 150}, {512, 256, 128}, {1, 2, 4}})
    ->ArgNames({"size", "bits", "rows"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelColorGrainStripSetup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KernelColorContrast)->Arg(0)->Arg(40)->ArgName("halation")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelDyeStrips)->Arg(0)->Arg(1)->ArgName("subtractive")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelSplitToning)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KernelSplitToningBand)->Arg(512)->Arg(256)->Arg(128)->ArgName("bits")->Unit(benchmark::kMicrosecond);

// ---- the whole image ----

// The black-and-white benchmark's settings in the colour film mode, with the colour
// steps added (0 neutral, 1 typical, 2 heavy); 3 and 4 are the typical and the heavy
// black-and-white settings themselves, so that one run compares the two films.
ParameterMap ColourSetting(int which)
{
    static const char* const kBase[] = {"bw-neutral", "bw-typical", "bw-heavy", "bw-typical", "bw-heavy"};
    ParameterMap map = ReadBenchSetting(kBase[which]);
    if (which >= 3)
        return map;
    map.insert(Key::FiMO, Code::v4cf);
    if (which >= 1)
        AddTypicalColourSteps(map);
    if (which == 2) {
        map.insert(Key::IRco, 80);
        map.insert(Key::CFs1, true);
        map.insert(Key::CFs2, true);
        map.insert(Key::CFs3, true);
        map.insert(Key::CFy2, 60);
    }
    return map;
}

// One final render of the photograph at the given depth with a setting on the given
// threads: its time of day, processor and kernel seconds, and its own peak of resident
// memory.
struct TimedRender
{
    double wallSeconds = 0.0, cpuSeconds = 0.0, systemSeconds = 0.0;
    int64_t renderPeak = 0, processPeak = 0;
    bool done = false;
};

TimedRender RenderOnce(int32_t depth, const ParameterMap& map, int threads)
{
    PixelPool()->setMaxThreadCount(threads);
    auto source = BenchPhoto(depth);
    static std::map<int32_t, std::shared_ptr<KLImageBuffer>> destinations;
    auto& destination = destinations[depth];
    if (!destination) {
        destination = std::make_shared<KLImageBuffer>(source->bounds, depth, 3);
        std::memset(destination->data, 0, size_t(destination->ByteSize()));
    }
    const KLRect r = source->bounds;
    auto filter = CreateFilter(0);
    auto& film = static_cast<VelostraFilter&>(*filter);
    film.Pipeline8().SetBaseRandomSeed(1);
    film.Pipeline16().SetBaseRandomSeed(1);
    RenderRequest request(nullptr, nullptr, filter, 1.0, true, map, PixelLayout(0, 3, false), r, r, r,
                          kRenderPurposeFinal, source, destination);
    // Memory an earlier render freed goes back to the system first, so that the
    // render's peak counts everything it uses, whatever ran before it.
    malloc_trim(0);
    ResetPeakResident(); // the peak starts from here
    const int64_t before = ResidentBytes();
    const double cpuBefore = ProcessCpuSeconds(), wallBefore = WallSeconds();
    const double systemBefore = ProcessSystemSeconds();
    const KLResult result = RenderImage(request);
    TimedRender t;
    t.systemSeconds = ProcessSystemSeconds() - systemBefore;
    t.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    t.wallSeconds = WallSeconds() - wallBefore;
    t.processPeak = PeakResidentBytes();
    t.renderPeak = t.processPeak - before;
    t.done = result.IsDone();
    PixelPool()->setMaxThreadCount(QThread::idealThreadCount());
    return t;
}

// state.range: 0 depth (1 or 2), 1 setting (0 neutral, 1 typical, 2 heavy colour; 3
// typical, 4 heavy black and white), 2 threads (0 = all).
void BM_ColorFilmWholeImage(benchmark::State& state)
{
    const int32_t depth = int32_t(state.range(0));
    const ParameterMap map = ColourSetting(int(state.range(1)));
    const int threads = state.range(2) > 0 ? int(state.range(2)) : QThread::idealThreadCount();
    int64_t renderPeak = 0, processPeak = 0;
    double cpuSeconds = 0.0, wallSeconds = 0.0, systemSeconds = 0.0;
    for (auto _ : state) {
        const TimedRender t = RenderOnce(depth, map, threads);
        systemSeconds += t.systemSeconds;
        cpuSeconds += t.cpuSeconds;
        wallSeconds += t.wallSeconds;
        processPeak = std::max(processPeak, t.processPeak);
        renderPeak = std::max(renderPeak, t.renderPeak);
        if (!t.done)
            state.SkipWithError("the render failed");
    }
    state.counters["MPix/s"] = benchmark::Counter(double(kBenchPhotoWidth) * kBenchPhotoHeight * 1e-6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
    state.counters["renderPeakMB"] = double(renderPeak) / (1024.0 * 1024.0);
    // Threads busy on average during the render: below the thread count, they waited.
    state.counters["busyThreads"] = wallSeconds > 0.0 ? cpuSeconds / wallSeconds : 0.0;
    state.counters["processPeakMB"] = double(processPeak) / (1024.0 * 1024.0);
    // The share of the render's processor time spent in the kernel.
    state.counters["kernelShare"] = cpuSeconds > 0.0 ? systemSeconds / cpuSeconds : 0.0;
    state.counters["threads"] = threads;
}

// A whole render takes about a second on one thread, and this machine's speed for one
// thread alone moves by a quarter and more from one moment to the next (the compute
// loop too, which touches no memory). Each whole render and each compute loop
// therefore runs kWholeRunRepetitions times, interleaved at random with the other
// cases (main() turns the interleaving on), and the ratios are read from the fastest
// repetition of each case (the "_max" row of MPix/s and Mvalues/s: noise only ever
// adds time) and from the largest render peak.
constexpr int kWholeRunRepetitions = 5;

double LargestOf(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}
double SmallestOf(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

void WholeRunRepetitions(benchmark::internal::Benchmark* b)
{
    b->Repetitions(kWholeRunRepetitions)
        ->ComputeStatistics("max", LargestOf, benchmark::StatisticUnit::kTime)
        ->ComputeStatistics("min", SmallestOf, benchmark::StatisticUnit::kTime);
}

void WholeImageArguments(benchmark::internal::Benchmark* b)
{
    for (int64_t depth : {2, 1})
        for (int64_t setting : {0, 1, 3, 2, 4})
            for (int64_t threads : {1, 4, 0})
                b->Args({depth, setting, threads});
    b->ArgNames({"depth", "setting", "threads"});
}

BENCHMARK(BM_ColorFilmWholeImage)
    ->Apply(WholeImageArguments)
    ->Iterations(1)
    ->Apply(WholeRunRepetitions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The machine's own parallel capacity at the moment: each of N threads raises its own
// row of 4096 values to a power (FastPowerRow) over and over, sharing nothing, for the
// same total work at every thread count; its seconds. Its speed-up over one thread is
// what the render's speed-up is measured against in the same run.
constexpr int kComputeRow = 4096;
constexpr int64_t kComputeRows = 96000; // about 390 million values: a second on one thread

double ComputeLoopSeconds(int threads)
{
    const double start = WallSeconds();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, threads] {
            std::vector<float> in(kComputeRow), out(kComputeRow);
            for (int i = 0; i < kComputeRow; ++i)
                in[size_t(i)] = float(i + t) / float(kComputeRow + threads);
            const int64_t rows = kComputeRows / threads + (t < kComputeRows % threads ? 1 : 0);
            for (int64_t r = 0; r < rows; ++r) {
                FastPowerRow(in.data(), 0.4545f, out.data(), kComputeRow);
                in[size_t(r % kComputeRow)] = out[size_t((r * 7) % kComputeRow)];
            }
            benchmark::DoNotOptimize(out.data());
        });
    for (std::thread& th : pool)
        th.join();
    return WallSeconds() - start;
}

void BM_PureComputeLoop(benchmark::State& state)
{
    const int threads = state.range(0) > 0 ? int(state.range(0)) : QThread::idealThreadCount();
    for (auto _ : state)
        ComputeLoopSeconds(threads);
    state.counters["Mvalues/s"] = benchmark::Counter(double(kComputeRows) * kComputeRow * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = threads;
}

BENCHMARK(BM_PureComputeLoop)
    ->Arg(1)
    ->Arg(4)
    ->Arg(0)
    ->ArgName("threads")
    ->Iterations(1)
    ->Apply(WholeRunRepetitions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The ratios the two films are held to, each measured in pairs: the renders (and
// compute loops) a ratio compares run right after one another, round after round,
// and each counter is the median over seven rounds of the ratio in each round. A slow
// moment of the machine then slows both sides of a ratio instead of one. 16-bit, the
// typical and the heavy looks of both films.
//   colourOverBw1, colourOverBwAll: typical colour ÷ typical B&W megapixels per second;
//   speedupColour, speedupBw: the typical look's speed-up from one thread to all ÷ the
//     compute loop's;
//   heavyColour, heavyBw: the heavy look's speed-up ÷ the thread count;
//   peakColour1/4/All, peakBw1/4/All: heavy ÷ typical render peak.
constexpr int kPairedRounds = 7;

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void BM_PairedRatios(benchmark::State& state)
{
    const int all = QThread::idealThreadCount();
    const ParameterMap typicalColour = ColourSetting(1), heavyColour = ColourSetting(2);
    const ParameterMap typicalBw = ColourSetting(3), heavyBw = ColourSetting(4);
    std::map<std::string, std::vector<double>> rounds;
    bool failed = false;
    const auto render = [&](const ParameterMap& map, int threads) {
        const TimedRender t = RenderOnce(2, map, threads);
        failed = failed || !t.done;
        return t;
    };
    for (auto _ : state)
        for (int round = 0; round < kPairedRounds; ++round) {
            const TimedRender c1 = render(typicalColour, 1), b1 = render(typicalBw, 1);
            const TimedRender cAll = render(typicalColour, all), bAll = render(typicalBw, all);
            const double p1 = ComputeLoopSeconds(1), pAll = ComputeLoopSeconds(all);
            const TimedRender h1 = render(heavyColour, 1), hAll = render(heavyColour, all);
            const TimedRender g1 = render(heavyBw, 1), gAll = render(heavyBw, all);
            const TimedRender c4 = render(typicalColour, 4), h4 = render(heavyColour, 4);
            const TimedRender b4 = render(typicalBw, 4), g4 = render(heavyBw, 4);
            const double computeSpeedup = p1 / pAll;
            rounds["colourOverBw1"].push_back(b1.wallSeconds / c1.wallSeconds);
            rounds["colourOverBwAll"].push_back(bAll.wallSeconds / cAll.wallSeconds);
            rounds["speedupColour"].push_back(c1.wallSeconds / cAll.wallSeconds / computeSpeedup);
            rounds["speedupBw"].push_back(b1.wallSeconds / bAll.wallSeconds / computeSpeedup);
            rounds["computeSpeedup"].push_back(computeSpeedup);
            rounds["heavyColour"].push_back(h1.wallSeconds / hAll.wallSeconds / all);
            rounds["heavyBw"].push_back(g1.wallSeconds / gAll.wallSeconds / all);
            const auto peak = [](const TimedRender& heavy, const TimedRender& typical) {
                return typical.renderPeak > 0 ? double(heavy.renderPeak) / double(typical.renderPeak) : 0.0;
            };
            rounds["peakColour1"].push_back(peak(h1, c1));
            rounds["peakColour4"].push_back(peak(h4, c4));
            rounds["peakColourAll"].push_back(peak(hAll, cAll));
            rounds["peakBw1"].push_back(peak(g1, b1));
            rounds["peakBw4"].push_back(peak(g4, b4));
            rounds["peakBwAll"].push_back(peak(gAll, bAll));
        }
    if (failed)
        state.SkipWithError("a render failed");
    for (const auto& [name, values] : rounds)
        state.counters[name] = Median(values);
    state.counters["threads"] = all;
}

BENCHMARK(BM_PairedRatios)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    QGuiApplication app(argc, argv);
    // Colours convert as the stand-alone application converts them.
    const BenchRenderEnvironment environment("bench-color");
    const ScopedStandaloneColorHook colourHook;
    // Repetitions interleaved at random unless the command line says otherwise (a
    // later flag wins).
    std::vector<char*> arguments(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), interleave);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    return RunBenchmarks(count, arguments.data());
}

