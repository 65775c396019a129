// The upload's figures, each as a ratio measured in one run:
// - Overlap: six 24 MP photos through the real dialog against the stand-in service,
//   each upload's answer held back for as long as one image's load, render and save
//   lasts (T). With renders and uploads overlapping the run lasts about 7 T; one
//   after the other it would last 12 T. Reported: run / 7 T.
// - Streaming: a 150 MB file uploaded by the client to the stand-in service in its
//   own process: the growth of this process's peak memory, and the client's time
//   against `curl -F` sending the same file to the same service.
// - Waiting: a signed-in dialog left alone for a second: CPU time over wall time.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>

#include "bench/BenchMain.h"
#include "bench/LargeSampleImage.h"
#include "effects/GeneralFilter.h"
#include "flickr/FlickrTokenStore.h"
#include "flickr/QtFlickr.h"
#include "flickr/ToFlickrDialog.h"
#include "flickr/tests/fake/FakeFlickrServer.h"
#include "flickr/tests/fake/QuietHost.h"
#include "platform/prompt/Prompt.h"
#include "effects/VelostraFilter.h"
#include "standalone/RenderDelegates.h"
#include "standalone/Renderer.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kSecret = QStringLiteral("fedcba9876543210");

// Runs the event loop in slices of about 10 ms until the condition holds or the time is up. The
// condition is evaluated once more at the end, so one that comes true during the last slice still
// counts. On a timeout the result is false.
bool WaitFor(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QEventLoop().processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// User plus system time of the whole process, all threads together, so only the difference of two
// calls is meaningful. With 1 s and 250000 µs in the summed fields the result is 1.25.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Peak resident memory of this process (kB) since the last reset.
qint64 PeakKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line holds a label, padding, a number and a unit. Dropping the six characters of the
    // label and trimming leaves the number as the first word. A missing file or line gives -1.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Writing 5 to clear_refs makes Linux lower the recorded peak to the current resident size. False
// means the old peak still stands and a growth figure would mislead.
bool ResetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Members are destroyed in reverse order, so the scoped prompt goes before the prompt it refers
// to. The destructor body runs before either, which releases the filter while its host still
// exists.
struct Stage
{
    QTemporaryDir dir;
    QuietHost host;
    IGeneralFilter* facade = nullptr;
    ScriptedPrompt prompt;
    std::unique_ptr<ScopedPrompt> scoped;

    Stage()
    {
        scoped = std::make_unique<ScopedPrompt>(prompt);
        facade = GeneralFilter::Create(&host, 0);
    }
    ~Stage() { GeneralFilter::Destroy(facade); }

    QList<int> Add(const QStringList& files) { return host.AddWithDefaults(facade, files); }

    // Call this after the server is made and before the dialog is built: the token comes from that
    // very server, and each new server needs its own. The settings land under the organisation and
    // application names set in main.
    void SignIn(FakeFlickrServer& server)
    {
        const auto token = server.IssueAccessToken();
        FlickrTokenStore().Write({token.first, token.second});
        QSettings().setValue(QStringLiteral("Flickr/username"), QStringLiteral("alice"));
        QSettings().setValue(QStringLiteral("Flickr/resizeIndex"), 0); // Original
        QSettings().setValue(QStringLiteral("Flickr/Photoset"), QString());
    }
};

void BM_RenderAndUploadOverlap(benchmark::State& state)
{
    Stage stage;
    const LargeSampleImage big = ScaleUpSample(VELOSTRA_SOURCE_DIR "/data/samples/coffee.jpg", 6000, 4000);
    // One encoding is written out six times, so the photos cost the same to render and the time of
    // the first can stand for each of them. The row stride is 6000 x 3 = 18000 bytes.
    const std::vector<uint8_t> bytes = EncodeSampleRows(imagecodec::Container::Jpeg, 6000, 4000, 8, 1,
                                                        big.pixels8.data(), size_t(6000) * 3);
    QStringList files;
    for (int i = 1; i <= 6; ++i) {
        files.append(stage.dir.filePath(QStringLiteral("photo%1.jpg").arg(i)));
        QFile f(files.last());
        f.open(QIODevice::WriteOnly);
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }
    const QList<int> ids = stage.Add(files);

    for (auto _ : state) {
        // T: one image read, rendered and saved as the dialog does it.
        QDir().mkpath(stage.dir.filePath(QStringLiteral("out")));
        RenderAndSaveToDiskDelegate one(nullptr, stage.dir.filePath(QStringLiteral("out")), QString());
        QElapsedTimer clock;
        clock.start();
        Renderer().RenderFiles(&one, {ids.first()});
        const double renderMs = double(clock.elapsed());

        FakeFlickrServer::Options options;
        options.key = kKey;
        options.secret = kSecret;
        FakeFlickrServer server(options);
        server.Listen();
        // The delay is the render time just measured, which is why the render has to come before
        // the server is set up.
        server.SetUploadDelay(int(renderMs));
        qputenv("VELOSTRA_FLICKR_BASE_URL", server.BaseUrl().toLatin1());
        stage.SignIn(server);
        ToFlickrDialog dialog(nullptr, ids, {kKey, kSecret, QStringLiteral("1@N01")});
        // Sign-in and the requests it starts must be over before the clock restarts, or their time
        // would count as part of the run.
        WaitFor([&] { return dialog.IsSignedIn() && dialog.Client()->PendingCount() == 0; }, 10000);
        clock.restart();
        dialog.findChild<QPushButton*>(QStringLiteral("uploadButton"))->click();
        WaitFor([&] { return dialog.IsDone(); }, 600000);
        const double runMs = double(clock.elapsed());
        state.SetIterationTime(runMs / 1000.0);
        state.counters["render_ms"] = renderMs;
        state.counters["run_ms"] = runMs;
        // Seven is one render followed by six held-back uploads, with the other renders hidden
        // behind them; twelve is six renders plus six uploads. With T = 1000 ms, a run of 7300 ms
        // gives 1.04 here and 0.61 below, while a strictly serial 12000 ms gives 1.71 and 1.0.
        state.counters["run_per_7_renders"] = runMs / (7.0 * renderMs);
        state.counters["run_per_12_renders"] = runMs / (12.0 * renderMs);
        // Read this beside the ratios: they describe the intended load only if it is 6.
        state.counters["uploads"] = double(server.UploadSizes().size());
    }
}

void BM_UploadStreamsFromDisk(benchmark::State& state)
{
    Stage stage;
    const QString path = stage.dir.filePath(QStringLiteral("scan.tif"));
    {
        // The inner block closes the file, and so flushes it, before anything uploads it. 150
        // chunks of 1 MiB make 157286400 bytes.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QByteArray chunk(1 << 20, '\0');
        // Fills the chunk with a scrambled pattern by keeping one byte of a product: i = 1 gives
        // 2654435761 >> 24 = 158.
        for (qsizetype i = 0; i < chunk.size(); ++i)
            chunk[i] = char((i * 2654435761u) >> 24);
        for (int i = 0; i < 150; ++i)
            f.write(chunk);
    }
    const QString token = QStringLiteral("72157-bench-token"), secret = QStringLiteral("0011223344556677");
    QProcess service;
    // The service is told of the access token at start, and the client stores the same one below,
    // so no sign-in takes place.
    service.start(QStringLiteral(FAKE_FLICKR_SERVER),
                  {"--key", kKey, "--secret", kSecret, "--log", stage.dir.filePath("service.log"), "--access-token",
                   token + ":" + secret});
    service.waitForStarted(5000);
    service.waitForReadyRead(5000);
    // The first line the service prints carries its base address after ten leading characters. The
    // wait for output comes first because readLine returns only what has already arrived.
    const QString base = QString::fromUtf8(service.readLine()).trimmed().mid(10);

    for (auto _ : state) {
        QtFlickr client(kKey, kSecret);
        client.SetEndpoints(FlickrEndpoints::FromBase(base));
        client.StoreToken({token, secret});
        bool finished = false;
        // Keeps this value if no answer comes before the timeout, so "ok" is then 0.
        int code = -100;
        QObject::connect(&client, &QtFlickr::requestFinished, &client, [&](int, QtfResponse, QtfError e, void*) {
            finished = true;
            code = e.code;
        });
        // The reset has to precede the first reading. Otherwise an earlier, higher peak would hide
        // the growth caused by the upload. Readings of 80000 and 84096 kB give a growth of 4 MB;
        // holding the whole file in memory would add about 150.
        const bool reset = ResetPeak();
        const qint64 before = PeakKilobytes();
        QElapsedTimer clock;
        clock.start();
        client.UploadPhoto({path, {}, {{"tags", "scan"}}}, {{"photoid", ""}});
        WaitFor([&] { return finished; }, 120000);
        const double clientMs = double(clock.elapsed());
        const qint64 after = PeakKilobytes();

        QProcess curl;
        clock.restart();
        // No "Expect: 100-continue" wait: the service answers only once the body is in.
        curl.start(QStringLiteral("curl"),
                   {"-s", "-o", "/dev/null", "-H", "Expect:", "-F", "photo=@" + path, base + "services/upload/"});
        curl.waitForFinished(120000);
        // Includes starting the curl process, which the client's figure has no counterpart for.
        // With 300 ms here and 400 ms for the client the rate is 0.75; above 1 the client was
        // faster.
        const double curlMs = double(clock.elapsed());

        state.SetIterationTime(clientMs / 1000.0);
        state.counters["ok"] = code == 0 ? 1 : 0;
        state.counters["peak_growth_MB"] = reset ? double(after - before) / 1024.0 : -1;
        state.counters["client_ms"] = clientMs;
        state.counters["curl_ms"] = curlMs;
        state.counters["rate_vs_curl"] = curlMs / clientMs;
    }
    // The service is ended by force and then waited for, so it is gone before the stage removes
    // the folder holding its log.
    service.kill();
    service.waitForFinished(5000);
}

void BM_WaitingDialogCpu(benchmark::State& state)
{
    Stage stage;
    FakeFlickrServer::Options options;
    options.key = kKey;
    options.secret = kSecret;
    FakeFlickrServer server(options);
    server.Listen();
    qputenv("VELOSTRA_FLICKR_BASE_URL", server.BaseUrl().toLatin1());
    stage.SignIn(server);
    for (auto _ : state) {
        ToFlickrDialog dialog(nullptr, {}, {kKey, kSecret, QStringLiteral("1@N01")});
        dialog.show();
        WaitFor([&] { return dialog.IsSignedIn() && dialog.Client()->PendingCount() == 0; }, 10000);
        const double cpu = CpuSeconds();
        QElapsedTimer clock;
        clock.start();
        // A blocking event loop rather than WaitFor, whose repeated polling would itself use CPU
        // time and spoil the figure.
        QEventLoop idle;
        QTimer::singleShot(1000, &idle, &QEventLoop::quit);
        idle.exec();
        const double wall = double(clock.elapsed()) / 1000.0;
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_a_core"] = 100.0 * (CpuSeconds() - cpu) / wall;
    }
}

} // namespace

// Manual time makes the reported time the one passed to SetIterationTime, leaving out the set-up
// done inside the loop.
BENCHMARK(BM_RenderAndUploadOverlap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_UploadStreamsFromDisk)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_WaitingDialogCpu)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    // Settings and the token file of the runs go to a folder of their own.
    QTemporaryDir config;
    // Set before the application object and the first QSettings exist, since Qt takes the settings
    // location from it. The folder is declared before the application and so outlives it.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // QSettings objects made without arguments build their path from these two names, so they must
    // be set before a benchmark signs in.
    QCoreApplication::setOrganizationName(QStringLiteral("Korvelline"));
    QCoreApplication::setApplicationName(QStringLiteral("Velostra 4"));
    return RunBenchmarks(argc, argv);
}
