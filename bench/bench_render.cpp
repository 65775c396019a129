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
//   bench_render --benchmark_filter=typical
#include <benchmark/benchmark.h>

#include "bench/BenchMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "render/Filter.h"
#include "render/RenderImage.h"
#include "render/RenderPipeline.h"
#include "render/RenderRequest.h"

namespace {

const QString kData = QStringLiteral(VELOSTRA_SOURCE_DIR "/render/tests/data/");
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Resident-memory high-water mark in bytes (VmHWM), and a way to lower it to the
// current resident size so each run measures its own peak.
int64_t ReadStatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0)
            return std::stoll(line.substr(n + 1));
    return 0;
}
int64_t PeakResidentBytes()
{
    return ReadStatusKb("VmHWM:") * 1024;
}
int64_t ResidentBytes()
{
    return ReadStatusKb("VmRSS:") * 1024;
}
void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The photograph at 6000 x 4000, made once per depth.
std::shared_ptr<KLImageBuffer> Photo(int32_t depth)
{
    static std::map<int32_t, std::shared_ptr<KLImageBuffer>> cache;
    auto& b = cache[depth];
    if (b)
        return b;
    QImage image(QStringLiteral("/work/shared/samples/forest-path.jpg"));
    if (image.isNull())
        image = QImage(QStringLiteral(VELOSTRA_SOURCE_DIR "/data/samples/coffee.jpg"));
    image = image.convertToFormat(QImage::Format_RGB888)
                .scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    b = std::make_shared<KLImageBuffer>(KLRect(0, 0, kWidth, kHeight), depth, 3);
    for (int y = 0; y < kHeight; ++y) {
        const uchar* s = image.constScanLine(y);
        if (depth == 1) {
            std::memcpy(b->PixelAddress(0, y), s, size_t(kWidth) * 3);
            continue;
        }
        auto* d = reinterpret_cast<unsigned short*>(b->PixelAddress(0, y));
        for (int x = 0; x < kWidth * 3; ++x)
            d[x] = (unsigned short)((s[x] * 32768 + 127) / 255);
    }
    return b;
}

ParameterMap Setting(const char* name)
{
    auto filter = CreateFilter(0);
    ParameterMap map;
    filter->FillDefaultParameters(map);
    if (!SettingReader::Read(kData + QLatin1String(name) + QStringLiteral(".f1s"), map))
        std::fprintf(stderr, "bench_render: cannot read the setting %s\n", name);
    return map;
}

// state.range: 0 depth (1 or 2), 1 setting (0 neutral, 1 typical, 2 heavy), 2 threads
// (0 = all), 3 "Favor Speed Factor".
void BM_RenderWholeImage(benchmark::State& state)
{
    static const char* const kSettings[] = {"bw-neutral", "bw-typical", "bw-heavy"};
    const int32_t depth = int32_t(state.range(0));
    const ParameterMap map = Setting(kSettings[state.range(1)]);
    const int threads = state.range(2) > 0 ? int(state.range(2)) : QThread::idealThreadCount();
    QSettings().setValue(QStringLiteral("Favor Speed Factor"), int(state.range(3)));
    QThreadPool::globalInstance()->setMaxThreadCount(threads);

    auto source = Photo(depth);
    auto destination = std::make_shared<KLImageBuffer>(source->bounds, depth, 3);
    std::memset(destination->data, 0, size_t(destination->ByteSize()));
    const KLRect r = source->bounds;

    int64_t renderPeak = 0, processPeak = 0;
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
        const KLResult result = RenderImage(request);
        processPeak = std::max(processPeak, PeakResidentBytes());
        renderPeak = std::max(renderPeak, PeakResidentBytes() - before);
        if (!result.IsDone())
            state.SkipWithError("the render failed");
    }
    const double pixels = double(r.Area());
    state.counters["MPix/s"] = benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["renderPeakMB"] = double(renderPeak) / (1024.0 * 1024.0);
    state.counters["processPeakMB"] = double(processPeak) / (1024.0 * 1024.0);
    state.counters["threads"] = threads;
    state.counters["tiles"] = double(tiles);
    QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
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
    EnableFlushToZero();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A settings store and a texture folder of the benchmark's own.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("KorvellineBench"));
    QCoreApplication::setApplicationName(QStringLiteral("bench-render"));
    QTemporaryDir userData;
    const QString textures = userData.path() + QStringLiteral("/Korvelline/Velostra 4/Textures");
    QDir().mkpath(textures);
    QFile::copy(kData + QStringLiteral("textures/paper.png"), textures + QStringLiteral("/paper.png"));
    qputenv("VELOSTRA_USERDATA_DIR", userData.path().toLocal8Bit());

    const int status = RunBenchmarks(argc, argv);
    QSettings().clear();
    return status;
}
