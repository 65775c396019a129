// The shell's periphery: parsing a 1 MiB news feed (against one bare pass of the XML
// reader over the same bytes), what a feed whose server never answers costs the GUI
// thread (the constructor's time and the thread's processor time while waiting), and
// importing 500 previous-version settings (against reading and writing them with the
// setting reader and writer alone).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>
#include <ctime>
#include <memory>
#include <vector>

#include "app/PreferencesDialog.h"
#include "app/RSSFeed.h"
#include "bench/BenchMain.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"
#include "filter/SettingWriter.h"
#include "effects/VelostraFilter.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

// Measures a news feed's parsing and waiting, and the import of old settings, each with a
// yardstick beside it where one exists. main prepares what the benchmarks share: the feed text, a
// temporary user folder named by an environment variable, the filter facade, and a
// previous-version folder filled with settings. The two parsing benchmarks read the same bytes,
// and the two setting benchmarks read the same files but clear their output before each iteration.
// The waiting benchmark runs a local server and the feed on one thread and one event loop.
constexpr int kImported = 500;

// Filled by main before the benchmarks run and only read afterwards.
QByteArray g_feed;

// Builds a feed just short of the given size. An item takes about 240 bytes and the closing tags
// 17, so stopping 400 bytes early leaves room for one last item and the end. The size is signed:
// below 400 the limit turns negative and the feed has no items.
QByteArray MakeFeed(qsizetype bytes)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>News</title>"
                     "<link>https://news.korvelline.example/</link><description>What is new</description>\n";
    for (int i = 0; xml.size() < bytes - 400; ++i) {
        xml += "<item><title>Message " + QByteArray::number(i) + "</title><link>https://news.korvelline.example/" +
               QByteArray::number(i) + "</link><description>A longer text about the message, as feeds carry "
               "them, with a few words more.</description><pubDate>Mon, 3 Jan 2011 10:00:00 +0000</pubDate></item>\n";
    }
    xml += "</channel></rss>\n";
    return xml;
}

void BM_BareXmlPass(benchmark::State& state)
{
    for (auto _ : state) {
        QXmlStreamReader xml;
        xml.addData(g_feed);
        int tokens = 0;
        // atEnd also turns true on a parse error, so malformed text ends the loop too.
        while (!xml.atEnd()) {
            xml.readNext();
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * g_feed.size());
}
BENCHMARK(BM_BareXmlPass)->Unit(benchmark::kMillisecond);

void BM_ParseFeed(benchmark::State& state)
{
    size_t items = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new object for each iteration, made and destroyed with the clock stopped, so that only
        // loading and reading the item count are timed.
        auto feed = std::make_unique<RSSFeed>(QString{});
        state.ResumeTiming();
        feed->LoadFromData(g_feed);
        items = feed->Items().size();
        state.PauseTiming();
        feed.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = benchmark::Counter(double(items));
    state.SetBytesProcessed(state.iterations() * g_feed.size());
}
BENCHMARK(BM_ParseFeed)->Unit(benchmark::kMillisecond);

double ThreadCpuSeconds()
{
    timespec t{};
    // This clock counts the calling thread alone; work that Qt does on other threads does not show
    // in it.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A server that takes the connection and the request and never answers: the feed
// waits for a second of event loop; the GUI thread's processor time over that second
// is what the wait costs.
void BM_SilentServerWait(benchmark::State& state)
{
    QTcpServer server;
    // Port 0 lets the system choose a free port, which is why the address is put together only
    // after listen.
    server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    std::vector<QTcpSocket*> held;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        // One signal can stand for several waiting connections, so the queue is emptied. The
        // sockets stay children of the server and go with it; the list does not own them.
        while (QTcpSocket* socket = server.nextPendingConnection())
            held.push_back(socket);
    });
    const QString url = QStringLiteral("http://127.0.0.1:%1/news.rss").arg(server.serverPort());
    double constructMs = 0, cpuShare = 0;
    for (auto _ : state) {
        QElapsedTimer made;
        made.start();
        RSSFeed feed(url);
        constructMs = made.nsecsElapsed() * 1e-6;
        // Read after the constructor, whose cost is reported separately.
        const double cpu0 = ThreadCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        // The server's connection handler runs in this loop as well, so its small cost is part of
        // the share.
        loop.exec();
        // Processor time over wall time: 5 ms used in a second gives 0.005, reported as 0.5
        // percent.
        cpuShare = (ThreadCpuSeconds() - cpu0) / (wall.nsecsElapsed() * 1e-9);
        // A feed that had already given up would make the share describe an idle loop instead of a
        // wait.
        if (!feed.IsDownloading())
            state.SkipWithError("the feed did not wait");
    }
    state.counters["construct_ms"] = constructMs;
    state.counters["gui_cpu_percent"] = cpuShare * 100.0;
}
BENCHMARK(BM_SilentServerWait)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reads the variable that main sets, so it is valid only after that. The last folder name is the
// one the import benchmark passes to the dialog.
QString PreviousFolder()
{
    return QString::fromLocal8Bit(qgetenv("VELOSTRA_USERDATA_DIR")) + QStringLiteral("/Korvelline/Velostra 3/ColorFilm");
}

QString UserFolder()
{
    return QString::fromLocal8Bit(qgetenv("VELOSTRA_USERDATA_DIR")) + QStringLiteral("/Korvelline/Velostra 4/Velostra");
}

void FillPreviousFolder()
{
    QDir().mkpath(PreviousFolder());
    // The number in each name, Look 0 to Look 499, keeps the settings distinct.
    for (int i = 0; i < kImported; ++i) {
        const QString name = QStringLiteral("Look %1").arg(i);
        const ParameterMap map = MakeDefaultFilmSetting(Code::v4cf, QLocale::system().name(), name, QStringLiteral("Mine"),
                                                        QStringLiteral("A look of the benchmark"));
        SettingWriter::WriteFile(PreviousFolder() + QLatin1Char('/') + SettingFileName(QString(), name), map,
                                 QStringLiteral("Velostra"));
    }
}

// Reading each file with the lenient reader over the defaults and writing it with the
// writer: the work an import cannot avoid.
void BM_ReadAndWriteAlone(benchmark::State& state)
{
    // Relies on the facade that main creates before the benchmarks start.
    IGeneralFilter* facade = GetGeneralFilterInstance();
    const std::shared_ptr<Filter> filter = facade->GetFilter();
    // The defaults are built once outside the timing; the loop pays only for copying them.
    ParameterMap base = MakeDefaultParameterMap();
    filter->FillDefaultParameters(base);
    const QStringList files = QDir(PreviousFolder()).entryList({QStringLiteral("*.f1s")}, QDir::Files, QDir::Name);
    const QString target = UserFolder() + QStringLiteral("/plain");
    for (auto _ : state) {
        state.PauseTiming();
        // Emptied before each iteration, so the writer creates new files each time instead of
        // replacing old ones.
        QDir(target).removeRecursively();
        QDir().mkpath(target);
        state.ResumeTiming();
        for (const QString& file : files) {
            QFile source(PreviousFolder() + QLatin1Char('/') + file);
            source.open(QIODevice::ReadOnly | QIODevice::Text);
            // A fresh copy for each file, so that a value read from one setting cannot carry over
            // into the next.
            ParameterMap map = base;
            QString messages;
            ReadPreviousVersionSetting(QString::fromUtf8(source.readAll()), map, messages);
            SettingWriter::WriteFile(target + QLatin1Char('/') + file, map, QStringLiteral("Velostra"));
        }
    }
    QDir(target).removeRecursively();
    state.counters["settings"] = benchmark::Counter(double(files.size()));
}
BENCHMARK(BM_ReadAndWriteAlone)->Unit(benchmark::kMillisecond);

void BM_ImportPreviousVersionSettings(benchmark::State& state)
{
    // Made outside the loop, so building the dialog is not part of the import's time.
    PreferencesDialog dialog;
    for (auto _ : state) {
        state.PauseTiming();
        // Removes the files of the iteration before, so that each import starts without earlier
        // results.
        QDir(UserFolder()).removeRecursively();
        state.ResumeTiming();
        QString report;
        if (!dialog.ImportPreviousVersionSettings(QStringLiteral("ColorFilm"), report))
            state.SkipWithError(("nothing was imported: " + report.left(300)).toStdString().c_str());
    }
    // Counts the files lying directly in the folder after the last import, for comparison with
    // kImported.
    state.counters["settings"] = benchmark::Counter(double(QDir(UserFolder()).entryList(QDir::Files).size()));
}
BENCHMARK(BM_ImportPreviousVersionSettings)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    // Declared first and so destroyed last: the folder is deleted after the application and the
    // host are gone.
    QTemporaryDir root;
    // The variables are set before the application object and anything else that may look up its
    // folders, which keeps the run out of the user's real settings.
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("VELOSTRA_USERDATA_DIR", root.filePath(QStringLiteral("user")).toLocal8Bit());
    qputenv("VELOSTRA_APPDATA_DIR", QByteArray(VELOSTRA_SOURCE_DIR "/library/tests/data/appdata"));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvelline"));
    QCoreApplication::setApplicationName(QStringLiteral("Velostra 4"));
    g_feed = MakeFeed(RSSFeed::kMaxFeedBytes);
    StandaloneHostAdapter host;
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    FillPreviousFolder();
    const int status = RunBenchmarks(argc, argv);
    // The facade was created with a pointer to the host, so it is destroyed while the host still
    // exists.
    GeneralFilter::Destroy(facade);
    return status;
}
