// The interactive preview on a 24-megapixel photograph (forest-path.jpg scaled to
// 6000 x 4000, read from a JPEG by the stand-alone host with its image pyramid) in a
// 1600 x 1000 viewport, with a typical black-and-white and a typical colour setting.
//
// Per request (fit, 1:1, and 1:1 after a pan of 100 pixels): the milliseconds from the
// request to the unfiltered source pixmap, to the low-resolution result and to the
// full result; the full pass's megapixels per second against an 8-bit whole-image
// render of the same setting (fullVsWhole); the low pass's time as a share of the
// full pass's (lowShare); how many pan steps reallocated the source image.
// Also: the restart latency (cancel until both tiles idle), BuildDisplayPixmap for
// each resampling kind, navigator previews per second, and the processor share of a
// still preview.
//
//   bench_preview --benchmark_filter=Request
#include <benchmark/benchmark.h>

#include "bench/BenchMain.h"
#include "bench/BenchWholeImage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <sys/resource.h>

#include <cmath>
#include <memory>

#include "effects/GeneralFilter.h"
#include "preview/Preview.h"
#include "preview/PreviewWiring.h"
#include "preview/ThumbnailWidget.h"
#include "preview/TileRenderer.h"
#include "effects/VelostraFilter.h"
#include "effects/RenderImage.h"
#include "render/RenderRequest.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

const QSize kViewport(1600, 1000);

const char* const kSettingNames[] = {"B&W typical", "colour typical"};

QString SettingPath(int setting)
{
    return setting == 0 ? kBenchData + QStringLiteral("bw-typical.f1s")
                        : QStringLiteral(VELOSTRA_SOURCE_DIR "/data/factory/Velostra/Color__Warm Print.f1s");
}

void Pump(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// The host with the photograph, the facade and the settings, made once.
struct PreviewBench
{
    QTemporaryDir dir;
    StandaloneHostAdapter host;
    IGeneralFilter* facade = nullptr;
    QString file;

    PreviewBench()
    {
        file = dir.filePath(QStringLiteral("photo.jpg"));
        auto photo = BenchPhoto(1);
        const QImage image(photo->data, photo->bounds.Width(), photo->bounds.Height(), photo->rowBytes,
                           QImage::Format_RGB888);
        image.save(file, "JPG", 95);
        facade = GeneralFilter::Create(&host, 0);
        host.AddFiles({file});
        host.SetCurrentImage(host.GetImageIDs().first(), false);
        Pump([this] { return !host.Pyramid().IsBuilding(); });
    }
    void UseSetting(int setting)
    {
        ParameterMap map = facade->GetParameters();
        SettingReader::Read(SettingPath(setting), map);
        facade->GetParameters() = map;
    }
    static PreviewBench& Get()
    {
        static PreviewBench bench;
        return bench;
    }
};

// The megapixels per second of an 8-bit whole-image render of the current setting.
double WholeImageRate(const ParameterMap& map)
{
    static std::map<QString, double> cache;
    const QString key = map.value(0x53456e61).toString() + QString::number(map.size());
    if (cache.count(key))
        return cache[key];
    auto source = BenchPhoto(1);
    auto destination = std::make_shared<KLImageBuffer>(source->bounds, 1, 3);
    const KLRect r = source->bounds;
    RenderRequest request(nullptr, nullptr, CreateFilter(0), 1.0, true, map, PixelLayout(0, 3, false), r, r, r,
                          kRenderPurposeFinal, source, destination);
    QElapsedTimer t;
    t.start();
    RenderImage(request);
    return cache[key] = double(r.Area()) * 1e-6 / (t.nsecsElapsed() * 1e-9);
}

// The exposed scene rectangle for a zoom, centred, shifted by pan viewport pixels.
QRectF Exposed(double zoom, int pan)
{
    const double w = kViewport.width() / zoom, h = kViewport.height() / zoom;
    return QRectF(3000 - w / 2 + pan / zoom, 2000 - h / 2 + pan / zoom, w, h);
}

// state.range: 0 setting, 1 view (0 fit, 1 1:1, 2 1:1 panned a further 100 pixels each iteration).
void BM_Request(benchmark::State& state)
{
    PreviewBench& bench = PreviewBench::Get();
    bench.UseSetting(int(state.range(0)));
    const int view = int(state.range(1));
    const double zoom =
        view == 0 ? std::min((kViewport.width() - 20) / 6000.0, (kViewport.height() - 25) / 4000.0) : 1.0;
    TileRenderer renderer;
    QSignalSpy full(&renderer, &TileRenderer::FullResCompleted);
    QSignalSpy low(&renderer.LowResTile(), &PreviewTile::processDone);
    double sourceMs = 0, lowMs = 0, fullMs = 0, fullMpix = 0;
    int reallocations = 0, pan = 0;
    const unsigned char* lastSource = nullptr;
    for (auto _ : state) {
        QPoint origin;
        if (view == 2)
            pan += 100;
        const QRectF exposed = Exposed(zoom, pan);
        QElapsedTimer t;
        t.start();
        full.clear();
        low.clear();
        renderer.SetRequest(origin, exposed, QRectF(0, 0, 6000, 4000), QRectF(QPointF(0, 0), kViewport), zoom);
        if (!renderer.CurrentPixmap(origin))
            state.SkipWithError("no source pixmap");
        sourceMs += t.nsecsElapsed() * 1e-6;
        renderer.Step1();
        Pump([&] { return low.count() > 0; });
        lowMs += t.nsecsElapsed() * 1e-6;
        Pump([&] { return full.count() > 0; });
        renderer.CurrentPixmap(origin);
        fullMs += t.nsecsElapsed() * 1e-6;
        fullMpix = double(renderer.FullResTile().MarginRegion().Area()) * 1e-6;
        const unsigned char* data = renderer.FullResTile().SourceImage()->buffer.data;
        if (lastSource && data != lastSource)
            ++reallocations;
        lastSource = data;
    }
    const double n = double(state.iterations());
    state.counters["sourceMs"] = sourceMs / n;
    state.counters["lowMs"] = lowMs / n;
    state.counters["fullMs"] = fullMs / n;
    const double fullPass = double(renderer.FullResMs()) > 0 ? double(renderer.FullResMs()) : fullMs / n;
    state.counters["lowShare"] = double(renderer.LowResMs()) / std::max(1.0, fullPass);
    state.counters["fullMPix/s"] = fullMpix / (fullPass * 1e-3);
    state.counters["fullVsWhole"] = (fullMpix / (fullPass * 1e-3)) / WholeImageRate(bench.facade->GetParameters());
    state.counters["reallocs"] = reallocations;
    state.SetLabel(kSettingNames[state.range(0)]);
}

BENCHMARK(BM_Request)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"setting", "view"})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A request cancelled while its full pass runs: from the cancel until both tiles idle.
void BM_RestartLatency(benchmark::State& state)
{
    PreviewBench& bench = PreviewBench::Get();
    bench.UseSetting(0);
    TileRenderer renderer;
    double idleMs = 0;
    for (auto _ : state) {
        QPoint origin;
        renderer.SetRequest(origin, Exposed(1.0, 0), QRectF(0, 0, 6000, 4000), QRectF(QPointF(0, 0), kViewport),
                            2.0); // not progressive: the full pass starts at once
        renderer.Step1();
        Pump([&] { return renderer.FullResTile().IsRunning(); });
        QElapsedTimer t;
        t.start();
        renderer.Abort();
        Pump([&] { return !renderer.FullResTile().IsRunning() && !renderer.LowResTile().IsRunning(); });
        idleMs += t.nsecsElapsed() * 1e-6;
    }
    state.counters["idleMs"] = idleMs / double(state.iterations());
}
BENCHMARK(BM_RestartLatency)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// BuildDisplayPixmap over the viewport for both kinds: the low tile's smooth
// enlargement by 3 and the full tile's equal-size copy; against a memcpy of the pixels.
void BM_DisplayPixmap(benchmark::State& state)
{
    PreviewBench::Get();
    const int kind = int(state.range(0));
    PreviewTile tile(kind == 1 ? 3.0 : 1.0, kind);
    const QSize scaled(6000, 4000);
    tile.SetRequest(Exposed(1.0, 0), QRectF(2200, 1500, 1600, 1000), scaled, 1.0);
    tile.Prepare();
    QPixmap pixmap;
    std::vector<unsigned char> a(size_t(kViewport.width()) * kViewport.height() * 3), b(a.size());
    double copyNs = 0;
    for (auto _ : state) {
        tile.BuildDisplayPixmap(tile.SourceImage(), tile.SourceRect(), pixmap, tile.PaintedRect(), QPoint());
        QElapsedTimer t;
        t.start();
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
        copyNs += double(t.nsecsElapsed());
    }
    state.counters["memcpyMs"] = benchmark::Counter(copyNs * 1e-6, benchmark::Counter::kAvgIterations);
    state.SetLabel(kind == 1 ? "triangle, from a third" : "nearest, equal size");
}
BENCHMARK(BM_DisplayPixmap)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Navigator previews of a 290-pixel navigator: settings rendered per second.
void BM_NavigatorPreviews(benchmark::State& state)
{
    PreviewBench& bench = PreviewBench::Get();
    ThumbnailWidget nav(&bench.host, 290);
    nav.NewImage();
    QSignalSpy rendered(&nav, &ThumbnailWidget::settingRendered);
    const QStringList paths{SettingPath(0), SettingPath(1), kBenchData + QStringLiteral("bw-neutral.f1s"),
                            kBenchData + QStringLiteral("bw-heavy.f1s")};
    double seconds = 0;
    int count = 0;
    for (auto _ : state) {
        nav.ReRenderTheseSettings(paths);
        rendered.clear();
        QElapsedTimer t;
        t.start();
        Pump([&] { return rendered.count() == paths.size() && !SettingRenderActive; });
        seconds += t.nsecsElapsed() * 1e-9;
        count += int(paths.size());
    }
    state.counters["previews/s"] = count / seconds;
}
BENCHMARK(BM_NavigatorPreviews)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A still preview: the wired window after its passes, processor time over a second of
// its event loop, as a share of one core.
void BM_StillPreview(benchmark::State& state)
{
    PreviewBench& bench = PreviewBench::Get();
    PreviewWiring wiring(&bench.host);
    wiring.view->setFixedSize(kViewport.width() + 2, kViewport.height() + 2);
    wiring.show();
    QSignalSpy done(wiring.scene, &Preview::PreviewProcessingDone);
    Pump([&] { return done.count() > 0 && !wiring.TimerRunning(); });
    double share = 0;
    for (auto _ : state) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        QElapsedTimer t;
        t.start();
        // The program's own event loop, idle but for what the preview schedules.
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
        getrusage(RUSAGE_SELF, &after);
        const auto cpu = [](const rusage& u) {
            return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
        };
        share += (cpu(after) - cpu(before)) / (t.nsecsElapsed() * 1e-9);
    }
    state.counters["coreShare"] = share / double(state.iterations());
}
BENCHMARK(BM_StillPreview)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    QApplication app(argc, argv);
    BenchRenderEnvironment environment("bench_preview");
    return RunBenchmarks(argc, argv);
}
