// Nanoseconds per pixel of the film effects' hot loops on a 2000 x 2000 float RGB
// image, and the Gaussian blur beside libvips's gaussblur on the same 24-megapixel
// float RGB image (the "px" counter is seconds per pixel: 4.1n = 4.1 ns).
//
// The vips runs go through its command-line tool, so their times include starting the
// tool and writing the result; "vips copy" of the same file is timed too, and the net
// figure subtracts it. Our blur runs on one thread (it is called inside one render
// task per strip), so vips is timed with one thread and with all of them.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "effects/Focus.h"
#include "effects/GaussianBlur.h"
#include "effects/Grain.h"
#include "effects/Halation.h"
#include "effects/VectorWidth.h"
#include "filter/ParameterKeys.h"
#include "platform/FloatEnvironment.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

namespace {

// Times the effect kernels on one shared noise image, then compares the Gaussian blur with an
// external vips process on a larger one. The kernel benchmarks call the effect in the loop and
// convert the time to a per-pixel figure with PerPixel. The peer runs measure wall time themselves
// and also store their best time under a text key in PeerSeconds. PrintPeerSummary looks those
// keys up again, so the strings built in the runs and in the summary have to agree. main registers
// the vips blur runs, runs the benchmarks, prints the summary and then deletes the working folder.
constexpr int32_t kSide = 2000;
constexpr int32_t kPeerWidth = 6000, kPeerHeight = 4000;

// The seed is fixed, so each start of the program gets the same noise for a given size. Rows are
// filled through RowPtr, which makes no assumption about how one row follows another in memory.
std::shared_ptr<Image<float>> MakeImage(int32_t w, int32_t h)
{
    auto img = std::make_shared<Image<float>>(PixelLayout(0, 3, false), KLRect(0, 0, w, h));
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (int32_t y = 0; y < h; ++y) {
        float* p = img->RowPtr(y);
        for (int32_t i = 0; i < w * 3; ++i)
            p[i] = d(gen);
    }
    return img;
}

// Built on the first call and shared by reference without a reset, so a change made by an effect
// is still there for the next iteration and the next benchmark.
Image<float>& TestImage()
{
    static auto img = MakeImage(kSide, kSide);
    return *img;
}

// The invariant rate multiplies pixels by the iteration count and divides by the time; kInvert
// turns that into seconds per pixel. With 4,000,000 pixels and 16.4 ms per iteration the result is
// 4.1n.
void PerPixel(benchmark::State& state, double pixels)
{
    state.counters["px"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

// Answers the abort polling of the effects with no, so a run is never cut short while the polling
// itself stays in the measured time.
struct NeverAbort : AbortTester
{
    bool IsAborted() override { return false; }
    void ThrowIfAborted() override {}
};

struct NullSink : ProgressUpdateSink
{
    void SetProgress(double) override {}
};

// Best wall times of the 24-megapixel runs, for the summary.
std::map<std::string, double>& PeerSeconds()
{
    static std::map<std::string, double> m;
    return m;
}
void RecordBest(const std::string& name, double seconds)
{
    // emplace leaves an existing entry alone and returns it, so the first time is stored and later
    // ones only lower it: 0.9, 0.8, 1.0 leaves 0.8.
    auto [it, inserted] = PeerSeconds().emplace(name, seconds);
    if (!inserted)
        it->second = std::min(it->second, seconds);
}

void BM_Blur(benchmark::State& state)
{
    // Benchmark arguments are integers, so sigma is passed times 100: 35 means 0.35 and 12500
    // means 125.
    const double sigma = double(state.range(0)) / 100.0;
    Image<float>& img = TestImage();
    NeverAbort never;
    for (auto _ : state)
        GaussianBlur(img, sigma, &never, true, nullptr, 0.0, 1.0);
    PerPixel(state, double(kSide) * kSide);
}
BENCHMARK(BM_Blur)->Arg(35)->Arg(200)->Arg(2000)->Arg(12500)->ArgName("sigmaX100")->Unit(benchmark::kMillisecond);

// The black-and-white film blurs its grey working image.
void BM_BlurGrey(benchmark::State& state)
{
    const double sigma = double(state.range(0)) / 100.0;
    // Static, because the library may call this function several times while it looks for an
    // iteration count, and the grey copy is needed only once.
    static Image<float> grey = [] {
        Image<float> g(PixelLayout(4, 1, false), KLRect(0, 0, kSide, kSide));
        CopyImageOverlap(g, TestImage(), g.Bounds());
        return g;
    }();
    NeverAbort never;
    for (auto _ : state)
        GaussianBlur(grey, sigma, &never, true, nullptr, 0.0, 1.0);
    PerPixel(state, double(kSide) * kSide);
}
BENCHMARK(BM_BlurGrey)->Arg(35)->Arg(2000)->ArgName("sigmaX100")->Unit(benchmark::kMillisecond);

// One pass of the recursive blur on its own: rows (0) or columns (1).
void BM_BlurPass(benchmark::State& state)
{
    const double sigma = double(state.range(1)) / 100.0;
    Image<float>& img = TestImage();
    for (auto _ : state) {
        if (state.range(0) == 0)
            GaussianBlurRowPass(img, sigma, true);
        else
            GaussianBlurColumnPass(img, sigma, true);
    }
    PerPixel(state, double(kSide) * kSide);
}
// The product gives six runs: both directions at sigma 2, 20 and 125. The first argument is read
// as range(0), the second as range(1).
BENCHMARK(BM_BlurPass)
    ->ArgsProduct({{0, 1}, {200, 2000, 12500}})
    ->ArgNames({"columns", "sigmaX100"})
    ->Unit(benchmark::kMillisecond);

void BM_UnsharpMask(benchmark::State& state)
{
    Image<float>& img = TestImage();
    Image<float> work(img.layout, img.Bounds());
    NeverAbort never;
    for (auto _ : state) {
        // Restores work from img with the clock stopped, so that each iteration starts from a
        // fresh copy and the copying is not counted.
        state.PauseTiming();
        CopyImageOverlap(work, img, img.Bounds());
        state.ResumeTiming();
        UnsharpMask(img, work, work.Bounds(), 2.0, 2.5, 0.1, false, &never, nullptr, 0.0, 1.0);
    }
    PerPixel(state, double(kSide) * kSide);
}
BENCHMARK(BM_UnsharpMask)->Unit(benchmark::kMillisecond);

// The context points at the parameters and never members of the same object, so a copied
// EffectContext would still refer to the original's members. Use it in place and keep it alive for
// the whole run.
struct EffectContext
{
    ParameterMap parameters;
    NeverAbort never;
    RenderContext<unsigned short> context;

    EffectContext()
    {
        // Both rectangles cover kSide x kSide, the size of TestImage, so the image passed along
        // with this context has to have that size.
        context.wholeImageRect = context.scaledImageRect = KLRect(0, 0, kSide, kSide);
        context.parameters = &parameters;
        context.abortTester = &never;
    }
};

void BM_Grain(benchmark::State& state)
{
    EffectContext e;
    e.parameters[Key::CGst] = 100.0;
    e.parameters[Key::CGsh] = 25.0;
    e.parameters[Key::CGmi] = 35.0;
    e.parameters[Key::CGhi] = 10.0;
    e.parameters[Key::CGgo] = 50;
    e.parameters[Key::CGau] = true;
    e.parameters[Key::CGsr] = 1.0;
    Image<float>& img = TestImage();
    // Reports the value returned by UseVectorWidth rather than the argument, because an argument
    // of 0 asks for the widest and names no width itself.
    state.counters["bits"] = UseVectorWidth(int32_t(state.range(0)));
    for (auto _ : state)
        ApplyGrainWithSeed(e.context, img, 17);
    // The width setting outlives this function, so it is put back to the widest before another
    // benchmark runs.
    UseVectorWidth(0);
    PerPixel(state, double(kSide) * kSide);
}
// range(0): the vector width in bits (0: the widest the processor has).
BENCHMARK(BM_Grain)->Arg(0)->Arg(256)->Arg(128)->ArgName("bits")->Unit(benchmark::kMillisecond);

void BM_Halation(benchmark::State& state)
{
    EffectContext e;
    e.parameters[Key::IRho] = 60;
    e.parameters[Key::IRhg] = 20.0;
    Image<float>& img = TestImage();
    NullSink sink;
    for (auto _ : state)
        ApplyHalation(e.context, sink, img);
    PerPixel(state, double(kSide) * kSide);
}
BENCHMARK(BM_Halation)->Unit(benchmark::kMillisecond);

// ---- the peer comparison on 24 megapixels ----

const char* PeerFolder()
{
    // Static, so the environment is read once and the pointer from c_str stays valid until exit.
    // The fixed subfolder is added to either base because main deletes the returned path
    // recursively; the base folder itself has to stay.
    static const std::string folder = [] {
        std::string f = std::getenv("VELOSTRA_BENCH_TMP") ? std::getenv("VELOSTRA_BENCH_TMP") : "/dev/shm";
        return f + "/velostra-bench";
    }();
    return folder.c_str();
}

// Holds 72 million floats, 288 MB, so it is built only when a peer benchmark first asks for it and
// is then kept until exit.
std::shared_ptr<Image<float>> PeerImage()
{
    static auto img = MakeImage(kPeerWidth, kPeerHeight);
    return img;
}

// Writes the peer image once as a vips file; false when vips is not installed.
bool PreparePeerFile()
{
    // The outcome is remembered whether it is true or false: a failed preparation is not tried
    // again, and later vips runs are skipped at once.
    static const bool ready = [] {
        const std::string dir = PeerFolder();
        if (std::system(("mkdir -p " + dir).c_str()) != 0)
            return false;
        const std::string raw = dir + "/in.raw";
        {
            // The inner braces close the stream, and so flush the file, before vips is told to
            // read it.
            std::ofstream out(raw, std::ios::binary);
            auto img = PeerImage();
            for (int32_t y = 0; y < kPeerHeight; ++y)
                out.write(reinterpret_cast<const char*>(img->RowPtr(y)), std::streamsize(kPeerWidth) * 3 * 4);
        }
        // rawload first reads a pixel as 12 one-byte bands, since 3 floats of 4 bytes make 12
        // bytes; vips copy then reinterprets the same bytes as 3 float bands. The steps are joined
        // with &&, so a failure in one of them makes the whole command fail.
        const std::string cmd = "vips rawload " + raw + " " + dir + "/bytes.v " + std::to_string(kPeerWidth) + " " +
                                std::to_string(kPeerHeight) + " 12 && vips copy " + dir + "/bytes.v " + dir +
                                "/in.v --bands 3 --format float --interpretation scrgb && rm -f " + raw + " " + dir +
                                "/bytes.v";
        return std::system(cmd.c_str()) == 0;
    }();
    return ready;
}

// Returns the wall time in seconds, including the start of the shell, or -1 when the command
// reports failure. Callers have to test for a negative value before using it as a time.
double TimeCommand(const std::string& cmd)
{
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(cmd.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    return rc == 0 ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

void BM_Peer_OurBlur24MP(benchmark::State& state)
{
    // Unlike BM_Blur, this takes sigma as a whole number, not times 100. The same number forms the
    // key "ours 20" or "ours 125" that the summary looks for.
    const double sigma = double(state.range(0));
    auto img = PeerImage();
    NeverAbort never;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        GaussianBlur(*img, sigma, &never, true, nullptr, 0.0, 1.0);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Manual timing hands this one measurement to the library as well as to RecordBest, so the
        // report and the summary rest on the same clock readings.
        state.SetIterationTime(s);
        RecordBest("ours " + std::to_string(int(sigma)), s);
    }
    PerPixel(state, double(kPeerWidth) * kPeerHeight);
}
BENCHMARK(BM_Peer_OurBlur24MP)->Arg(20)->Arg(125)->ArgName("sigma")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Times "vips <what> in.v out.v [extra]" with one thread or all of them.
void RunVips(benchmark::State& state, const std::string& what, const std::string& extra, const std::string& key,
             bool oneThread)
{
    // Checked before the loop, so writing the input file is never part of a timed iteration.
    if (!PreparePeerFile()) {
        state.SkipWithError("vips is not installed (libvips-tools)");
        return;
    }
    const std::string dir = PeerFolder();
    // The assignment in front of the command sets the thread count for that one process only;
    // without it vips chooses for itself. extra has to begin with a space, as in "vips gaussblur
    // <dir>/in.v <dir>/out.v 20 --precision float".
    const std::string cmd = std::string(oneThread ? "VIPS_CONCURRENCY=1 " : "") + "vips " + what + " " + dir +
                            "/in.v " + dir + "/out.v" + extra + " > /dev/null 2>&1";
    for (auto _ : state) {
        const double s = TimeCommand(cmd);
        if (s < 0) {
            // Leaving the loop early is allowed here because SkipWithError has been called first.
            // No time is recorded for the failed run.
            state.SkipWithError(("failed: " + cmd).c_str());
            return;
        }
        state.SetIterationTime(s);
        RecordBest(key + (oneThread ? " 1 thread" : " all threads"), s);
    }
    PerPixel(state, double(kPeerWidth) * kPeerHeight);
}

// Reads and writes the same files as the blur runs without filtering, which gives the baseline the
// summary subtracts for the same thread setting.
void BM_Peer_VipsCopy24MP(benchmark::State& state)
{
    RunVips(state, "copy", "", "copy", state.range(0) != 0);
}
BENCHMARK(BM_Peer_VipsCopy24MP)->Arg(1)->Arg(0)->ArgName("oneThread")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void PrintPeerSummary()
{
    auto& m = PeerSeconds();
    // Nothing was recorded, for example because a filter on the command line left out the peer
    // runs, so not even the heading is printed.
    if (m.empty())
        return;
    std::printf("\nGaussian blur, %d x %d float RGB (best run, seconds; net = minus vips copy)\n", kPeerWidth,
                kPeerHeight);
    for (int sigma : {20, 125}) {
        const std::string s = std::to_string(sigma);
        // A missing key gives -1, which the checks below treat as not measured.
        auto get = [&](const std::string& k) { auto it = m.find(k); return it == m.end() ? -1.0 : it->second; };
        const double ours = get("ours " + s);
        for (const char* threads : {" 1 thread", " all threads"}) {
            const double vips = get("gaussblur " + s + threads), copy = get(std::string("copy") + threads);
            if (ours <= 0 || vips <= 0)
                continue;
            // Without a copy time the full vips time stands in as the net figure. With ours 1.0,
            // vips 3.0 and copy 0.5 the net is 2.5, and the ratios are 3.00 and 2.50.
            const double net = copy > 0 ? vips - copy : vips;
            std::printf("  sigma %3d: ours %.3f  vips%-12s %.3f (net %.3f)  vips/ours %.2f (net %.2f)\n", sigma, ours,
                        threads, vips, net, vips / ours, net / ours);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Comes before the first timed kernel. Flushing turns subnormal results into zero; arithmetic
    // on subnormals is much slower on many processors and would distort the times.
    EnableFlushToZero();
    // "gaussblur_<sigma>" is run as "vips gaussblur in out <sigma>".
    for (int sigma : {20, 125})
        for (int one : {1, 0}) {
            const std::string name = "BM_Peer_VipsGaussblur24MP/sigma:" + std::to_string(sigma) + "/oneThread:" +
                                     std::to_string(one);
            // Captures sigma and one by value, because the lambda runs inside
            // RunSpecifiedBenchmarks, long after these loop variables are gone. The registration
            // has to come before that call for the four runs to be included.
            benchmark::RegisterBenchmark(name.c_str(), [sigma, one](benchmark::State& st) {
                RunVips(st, "gaussblur", " " + std::to_string(sigma) + " --precision float",
                        "gaussblur " + std::to_string(sigma), one != 0);
            })
                ->UseManualTime()
                ->Iterations(one ? 1 : 3) // one thread at sigma 125 takes over a minute
                ->Unit(benchmark::kMillisecond);
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintPeerSummary();
    // The vips runs share the same in.v, so the folder can go only after the last of them. With -f
    // a folder that was never created is no error.
    std::system((std::string("rm -rf ") + PeerFolder()).c_str());
    return 0;
}
