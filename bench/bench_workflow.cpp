// The filter window's workflow pieces. A strip thumbnail of a 24 MP JPEG and of a
// 24 MP 16-bit TIFF, split into the file read (the decode alone: the yardstick), the
// 8-bit copy (read plus conversion), the Lanczos-2 reduction and the render of the
// thumbnail; the whole thumbnail should stay within 2 x the decode. The longest
// pause of the GUI thread while 20 such files fill the strip (budget 100 ms). In the
// film window on 20 such files: the preview's time from an edit to its finished
// second step with strip thumbnails pending, against none pending (within 10 %), and
// from "." (the next factory setting, applied to the 20 selected images) to the
// first step (budget 50 ms). And one undo plus one redo with 10,000 maps in the
// history (budget 1 ms), next to a copy of one map.
#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QSettings>
#include <QStyleFactory>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "bench/BenchMain.h"
#include "bench/LargeSampleImage.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "imaging/Resampler.h"
#include "library/SettingsTreeWidget.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "effects/VelostraFilter.h"
#include "effects/RenderImage.h"
#include "render/RenderRequest.h"
#include "standalone/StandaloneHostAdapter.h"
#include "preview/Preview.h"
#include "window/FilterWindow.h"
#include "window/SettingsPane.h"
#include "window/StripThumbnails.h"
#include "window/UndoHistory.h"
#include "window/VelostraDialog.h"

namespace {

const std::string kSample = VELOSTRA_SOURCE_DIR "/data/samples/coffee.jpg";
QTemporaryDir* gFolder = nullptr;
QString gJpeg, gTiff;

void WriteBytes(const QString& path, const std::vector<uint8_t>& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

// A stand-alone host with the file twice (a strip thumbnail needs two images).
struct Host
{
    explicit Host(const QString& path) : facade(GeneralFilter::Create(&host, 0))
    {
        host.AddFiles({path, path});
        for (int id : host.GetImageIDs())
            host.SetParameters(id, MakeDefaultFilmSetting(Code::v4cf, "en_US", "Neutral", QString(), QString()));
    }
    ~Host() { GeneralFilter::Destroy(facade); }
    StandaloneHostAdapter host;
    IGeneralFilter* facade;
};

const QString& File(int which)
{
    return which == 0 ? gJpeg : gTiff;
}

void BM_Decode(benchmark::State& state)
{
    Host h(File(int(state.range(0))));
    for (auto _ : state) {
        PixelLayout layout;
        benchmark::DoNotOptimize(h.host.LoadImage(0, layout));
    }
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadAsEightBit(benchmark::State& state)
{
    Host h(File(int(state.range(0))));
    for (auto _ : state) {
        Image<unsigned char> copy;
        LoadStripSource(h.host, 0, copy);
        benchmark::DoNotOptimize(copy.Data());
    }
}
BENCHMARK(BM_ReadAsEightBit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReduceToThumbnail(benchmark::State& state)
{
    Host h(File(0));
    Image<unsigned char> copy;
    LoadStripSource(h.host, 0, copy);
    std::shared_ptr<Filter> filter = CreateFilter(0);
    KLRect source, output;
    double scale = 0;
    ComputeStripThumbnailGeometry(filter.get(), QSize(copy.Bounds().Width(), copy.Bounds().Height()), 100,
                                  h.host.GetParameters(0), source, output, scale);
    for (auto _ : state) {
        auto scaled = CreateImageBufferLike<unsigned char>(copy.layout, source);
        ResampleImage(*scaled, copy, copy.Bounds(), source, 3);
        benchmark::DoNotOptimize(scaled->Data());
    }
}
BENCHMARK(BM_ReduceToThumbnail)->Unit(benchmark::kMillisecond);

void BM_RenderThumbnail(benchmark::State& state)
{
    Host h(File(0));
    MultipleThumbnailsWidget strip(nullptr, 100, 0.0f, 1, false, 0.0f, false);
    const Image<unsigned char> placeholder(PixelLayout(0, 3, false), KLRect());
    for (int id : h.host.GetImageIDs())
        strip.AddImage(id, placeholder, "x", QString());
    LowPriorityAbort abort;
    StripThumbnails thumbnails(&h.host, ThumbnailStrip::For(&strip), CreateFilter(0), &abort);
    thumbnails.RefreshNextThumbnail(); // reads and reduces the source once
    for (auto _ : state) {
        strip.QueueAllThumbnails(); // same size: the cached source is reused
        thumbnails.RefreshNextThumbnail();
    }
    state.counters["source reads"] = thumbnails.SourceLoads();
}
BENCHMARK(BM_RenderThumbnail)->Unit(benchmark::kMillisecond);

void BM_WholeStripThumbnail(benchmark::State& state)
{
    Host h(File(int(state.range(0))));
    MultipleThumbnailsWidget strip(nullptr, 100, 0.0f, 1, false, 0.0f, false);
    const Image<unsigned char> placeholder(PixelLayout(0, 3, false), KLRect());
    for (int id : h.host.GetImageIDs())
        strip.AddImage(id, placeholder, "x", QString());
    LowPriorityAbort abort;
    StripThumbnails thumbnails(&h.host, ThumbnailStrip::For(&strip), CreateFilter(0), &abort);
    for (auto _ : state) {
        thumbnails.Forget(0);
        thumbnails.Forget(1);
        strip.QueueAllThumbnails();
        thumbnails.RefreshNextThumbnail();
    }
}
BENCHMARK(BM_WholeStripThumbnail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The GUI thread's longest pause while the strip of 20 images of 24 MP fills, one
// thumbnail per 10 ms tick as in the window: a 1 ms heartbeat timer notes the widest
// gap between its beats (budget 100 ms).
void BM_StallWhileTwentyFill(benchmark::State& state)
{
    StandaloneHostAdapter host;
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    host.AddFiles(QStringList(20, File(int(state.range(0)))));
    MultipleThumbnailsWidget strip(nullptr, 100, 0.0f, 1, false, 0.0f, false);
    const Image<unsigned char> placeholder(PixelLayout(0, 3, false), KLRect());
    for (int id : host.GetImageIDs()) {
        host.SetParameters(id, MakeDefaultFilmSetting(Code::v4cf, "en_US", "Neutral", QString(), QString()));
        strip.AddImage(id, placeholder, "x", QString());
    }
    LowPriorityAbort abort;
    double longest = 0, fill = 0;
    for (auto _ : state) {
        StripThumbnails thumbnails(&host, ThumbnailStrip::For(&strip), CreateFilter(0), &abort);
        strip.QueueAllThumbnails();
        QTimer tick, heartbeat;
        tick.setInterval(10);
        heartbeat.setInterval(1);
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] { thumbnails.RefreshNextThumbnail(); });
        QElapsedTimer clock, beat;
        qint64 widest = 0;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            widest = std::max(widest, beat.nsecsElapsed());
            beat.restart();
        });
        clock.start();
        beat.start();
        tick.start();
        heartbeat.start();
        QDeadlineTimer deadline(120000);
        while (thumbnails.ShownCount() < 20 && !deadline.hasExpired())
            QEventLoop().processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        fill = clock.nsecsElapsed() / 1e6;
        longest = widest / 1e6;
        state.SetIterationTime(fill / 1e3);
    }
    state.counters["longest stall ms"] = longest;
    state.counters["fill ms"] = fill;
    GeneralFilter::Destroy(facade);
}
BENCHMARK(BM_StallWhileTwentyFill)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs the event loop until done() holds (at most the bound); answers done().
bool Spin(const std::function<bool()>& done, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QEventLoop().processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return done();
}

// The film window shown on 20 copies of the 24 MP JPEG, all selected, with the
// factory library of the tests; it counts its steps and finished previews.
struct WorkflowWindow
{
    WorkflowWindow() : facade(GeneralFilter::Create(&host, 0))
    {
        host.AddFiles(QStringList(20, gJpeg));
        for (int id : host.GetImageIDs())
            host.SetParameters(id, MakeDefaultFilmSetting(Code::v4cf, "en_US", "Neutral", QString(), QString()));
        host.SetCurrentImage(host.GetImageIDs().first(), false);
        window = std::make_unique<VelostraDialog>();
        QObject::connect(window.get(), &FilterWindow::FilterStep1, [this] { ++step1; });
        QObject::connect(window.get(), &FilterWindow::FilterStep2, [this] { step2Seen = true; });
        window->InitializeUI();
        QObject::connect(window->PreviewScene(), &Preview::PreviewProcessingDone, [this] {
            if (!step2Seen)
                return;
            if (clock.isValid())
                finishedAt = clock.nsecsElapsed();
            ++finished;
        });
        window->resize(1200, 800);
        window->show();
        QApplication::setActiveWindow(window.get());
        Spin([this] { return window->Strip()->count() == 20; }, 10000);
        window->Strip()->SetAllSelected(true);
        Settle(true);
    }
    ~WorkflowWindow()
    {
        window.reset();
        GeneralFilter::Destroy(facade);
    }
    // The preview done with its second step, and (when asked) every thumbnail shown.
    void Settle(bool thumbnails)
    {
        Spin([&] {
            return window->PreviewIdle() &&
                   (!thumbnails || (window->Thumbnails()->ShownCount() == 20 && !window->Thumbnails()->IsRendering()));
        }, 120000);
    }
    // Drops the thumbnails' sources, so that all 20 are read again.
    void RequeueThumbnails()
    {
        for (int id : host.GetImageIDs())
            window->Thumbnails()->Forget(id);
        window->Strip()->QueueAllThumbnails();
    }

    StandaloneHostAdapter host;
    IGeneralFilter* facade;
    std::unique_ptr<VelostraDialog> window;
    int step1 = 0;
    bool step2Seen = false;
    int finished = 0;
    QElapsedTimer clock; // started by the measured action
    qint64 finishedAt = 0;
};

// Arg 1: 20 thumbnails pending when the edit comes (it comes 30 ms after they were
// queued: a read is then under way, and the edit arrives in its nested event loop);
// arg 0: none. Timed from the edit to the end of the preview's second step.
void BM_EditToSecondStep(benchmark::State& state)
{
    WorkflowWindow w;
    const bool pending = state.range(0) != 0;
    int value = 10;
    int reading = 0;
    for (auto _ : state) {
        w.Settle(!pending);
        if (pending)
            w.RequeueThumbnails();
        w.step2Seen = false;
        const int before = w.finished;
        QTimer::singleShot(30, [&] {
            reading += w.window->Thumbnails()->IsRendering();
            w.clock.start();
            w.window->SetControlValue(Key::Intn, value);
        });
        value = value == 10 ? 90 : 10;
        Spin([&] { return w.finished > before; }, 30000);
        state.SetIterationTime(w.finishedAt / 1e9);
    }
    state.counters["edits while a thumbnail was under way"] = reading;
}
BENCHMARK(BM_EditToSecondStep)->Arg(0)->Arg(1)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NextSettingToFirstStep(benchmark::State& state)
{
    WorkflowWindow w;
    SettingsTreeWidget* tree = w.window->Settings()->FactoryTree();
    QTreeWidgetItem* category = nullptr;
    for (int i = 0; i < tree->topLevelItemCount() && !category; ++i)
        if (tree->topLevelItem(i)->childCount() >= 2)
            category = tree->topLevelItem(i);
    if (!category) {
        state.SkipWithError("no category of two settings");
        return;
    }
    int missed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tree->setCurrentItem(category->child(0));
        w.Settle(false);
        const int before = w.step1;
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Period, Qt::NoModifier, QStringLiteral("."));
            QApplication::sendEvent(w.window->Strip(), &key);
        }
        missed += !Spin([&] { return w.step1 > before; }, 5000);
        state.SetIterationTime(clock.nsecsElapsed() / 1e9);
    }
    state.counters["missed"] = missed;
    state.counters["now showing"] = tree->currentItem() == category->child(1);
}
BENCHMARK(BM_NextSettingToFirstStep)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The history's target does nothing but hold the current map.
struct Target : IUndoTarget
{
    ParameterMap current;
    ParameterMap& UndoCurrentParameters() override { return current; }
    bool UndoCopyingParameters() const override { return false; }
    void UndoApplySetting(const ParameterMap& entry) override { current = entry; }
    void UndoUpdateWindowTitle() override {}
    void UndoSelectSetting(bool, const QString&, const QString&, bool, bool) override {}
};

void BM_UndoRedoWith10000(benchmark::State& state)
{
    Target target;
    target.current = MakeDefaultFilmSetting(Code::v4cf, "en_US", "Neutral", QString(), QString());
    target.current[Key::SEmo] = true;
    UndoHistory history(target);
    for (int i = 0; i < 10000; ++i) {
        target.current[Key::Intn] = i % 101;
        target.current[Key::CGst] = i;
        history.Record();
    }
    for (auto _ : state) {
        history.Undo();
        history.Redo();
    }
    state.counters["maps"] = history.Size();
}
BENCHMARK(BM_UndoRedoWith10000)->Unit(benchmark::kMicrosecond);

void BM_CopyOneMap(benchmark::State& state)
{
    const ParameterMap map = MakeDefaultFilmSetting(Code::v4cf, "en_US", "Neutral", QString(), QString());
    for (auto _ : state) {
        ParameterMap copy = map;
        copy[Key::Intn] = 1; // detaches: a real copy
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopyOneMap)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QCoreApplication::setOrganizationName(QStringLiteral("Korvelline"));
    QCoreApplication::setApplicationName(QStringLiteral("Velostra 4 bench"));
    if (!QFile::exists(QString::fromStdString(kSample))) {
        std::fprintf(stderr, "bench_workflow: %s is missing\n", kSample.c_str());
        return 0;
    }
    QTemporaryDir folder;
    gFolder = &folder;
    // The window's settings store and lists: the tests' factory library, the rest here.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.filePath("config"));
    qputenv("VELOSTRA_APPDATA_DIR", QByteArray(VELOSTRA_SOURCE_DIR "/library/tests/data/appdata"));
    qputenv("VELOSTRA_USERDATA_DIR", folder.filePath("user").toLocal8Bit());
    const LargeSampleImage image = ScaleUpSample(kSample, 6000, 4000);
    gJpeg = folder.filePath("large.jpg");
    gTiff = folder.filePath("large.tif");
    WriteBytes(gJpeg, EncodeSampleRows(imagecodec::Container::Jpeg, image.width, image.height, 8, 1,
                                       image.pixels8.data(), size_t(image.width) * 3));
    WriteBytes(gTiff, EncodeSampleRows(imagecodec::Container::Tiff, image.width, image.height, 16, 1,
                                       image.pixels16.data(), size_t(image.width) * 6));
    return RunBenchmarks(argc, argv);
}
