// The settings library over a folder of 2000 settings: writing the cache (against
// reading each file's header once, the least a scan can do), refilling a list from
// the cache with its sorting, the scans a burst of ten saves costs, and a click on a
// setting up to the facade's newSettingLoaded.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <string>

#include "bench/BenchMain.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"
#include "filter/SettingWriter.h"
#include "library/SettingsCache.h"
#include "library/SettingsTreeWidget.h"
#include "platform/prompt/Prompt.h"
#include "effects/VelostraFilter.h"

namespace {

// Shared by FillFolder, the item rates and the entries counter, so a change here carries through.
// It must share no factor with 7919, or the names made in FillFolder would repeat.
constexpr int kSettings = 2000;

// main sets both paths before any benchmark runs. The cache file lies outside the settings folder.
QString g_folder;   // the factory list's folder with the settings
QString g_cache;    // a cache file of them

// Writes kSettings files that differ in category, name, film code and description. It runs once,
// before the benchmarks, so none of this is timed.
void FillFolder(const QString& folder)
{
    QDir().mkpath(folder);
    for (int i = 0; i < kSettings; ++i) {
        // Every tenth setting has no category; the rest spread over 37 of them. For example i = 40
        // gives none and i = 41 gives "Category 4".
        const QString category = i % 10 == 0 ? QString() : QStringLiteral("Category %1").arg(i % 37);
        // 7919 and 2000 have no common factor, so each number from 0 to 1999 comes up exactly
        // once, out of order: i = 1 gives "Look 1919", i = 2 gives "Look 1838". The names are
        // therefore unique and the sorting has real work to do.
        const QString name = QStringLiteral("Look %1").arg((i * 7919) % kSettings);
        ParameterMap map = MakeDefaultFilmSetting(i % 2 ? Code::v4cf : Code::v4bw, QStringLiteral("en_US"), name,
                                                  category, QStringLiteral("A look of the benchmark, number %1").arg(i));
        SettingWriter::WriteFile(folder + QLatin1Char('/') + SettingFileName(category, name), map,
                                 QStringLiteral("Velostra"));
    }
}

// Runs this thread's event loop until the list reports that its cache rebuild is over.
void WaitIdle(const SettingsTreeWidget& list)
{
    while (list.IsCacheRebuilding()) {
        // The call returns at once when no events are pending, hence the yield below, which lets
        // other threads run between polls.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
}

void BM_ReadEachHeaderOnce(benchmark::State& state)
{
    // The names are gathered once, outside the loop, so that only the header reads are timed.
    const QStringList names = QDir(g_folder).entryList({QStringLiteral("*.f1s")}, QDir::Files, QDir::Name);
    for (auto _ : state) {
        int accepted = 0;
        for (const QString& fileName : names) {
            QString name, category, description;
            int mode = 0;
            accepted += SettingReader::ReadHeader(g_folder + QLatin1Char('/') + fileName, QStringLiteral("Velostra"), name,
                                                  category, description, &mode);
        }
        // Keeps the sum of the read results in use, so the compiler cannot drop it.
        benchmark::DoNotOptimize(accepted);
    }
    state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(BM_ReadEachHeaderOnce)->Unit(benchmark::kMillisecond);

void BM_WriteSettingsCache(benchmark::State& state)
{
    for (auto _ : state)
        WriteSettingsCache(g_cache, g_folder, QStringLiteral("Velostra"));
    state.SetItemsProcessed(state.iterations() * kSettings);
}
BENCHMARK(BM_WriteSettingsCache)->Unit(benchmark::kMillisecond);

void BM_ReadFromCache(benchmark::State& state)
{
    SettingsTreeWidget list(0, false);
    list.SetFilterFolder(QStringLiteral("Velostra"));
    // A rebuild still running would otherwise overlap the timed refills.
    WaitIdle(list);
    for (auto _ : state) {
        // The method is called by name through Qt's meta-object system. The direct connection runs
        // it in this thread before the call returns, so the whole refill falls inside the
        // iteration.
        QMetaObject::invokeMethod(&list, "ReadFromCache", Qt::DirectConnection);
        benchmark::DoNotOptimize(list.topLevelItemCount());
    }
    state.counters["entries"] = benchmark::Counter(kSettings);
}
BENCHMARK(BM_ReadFromCache)->Unit(benchmark::kMillisecond);

// Ten saves in a row, each starting a cache rebuild: the rebuilds are coalesced.
void BM_BurstOfTenSaves(benchmark::State& state)
{
    SettingsTreeWidget factory(0, false);
    SettingsTreeWidget user(1, false);
    factory.SetFilterFolder(QStringLiteral("Velostra"));
    user.SetFilterFolder(QStringLiteral("Velostra"));
    WaitIdle(user);
    ScriptedPrompt answers;
    ScopedPrompt scoped(answers);
    int round = 0;
    double scans = 0;
    for (auto _ : state) {
        const int before = SettingsCacheScanCount();
        for (int i = 0; i < 10; ++i) {
            // The answers are queued before the save, which is then made without a user: one
            // button and one dialog script per save. The names "Saved 0" to "Saved 9" come back in
            // each round.
            answers.buttons.push_back(QMessageBox::Yes);
            answers.dialogs.push_back([i](QDialog& dialog) {
                // Both lookups go by type and object name and must match the dialog's widgets,
                // because findChild returns null when nothing fits.
                dialog.findChild<QRadioButton*>(QStringLiteral("noneButton"))->setChecked(true);
                dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Saved %1").arg(i));
                dialog.accept();
                return dialog.result();
            });
            user.onSaveCurrentSetting();
        }
        // The wait is part of the timed burst: it charges the rebuilds to the saves and lets them
        // finish before the scan count is read.
        WaitIdle(user);
        scans += SettingsCacheScanCount() - before;
        ++round;
    }
    // An average over the rounds: 10 scans in 5 rounds would show as 2 per burst.
    state.counters["scans_per_burst"] = benchmark::Counter(scans / round);
}
BENCHMARK(BM_BurstOfTenSaves)->Unit(benchmark::kMillisecond)->Iterations(5);

// A click on a setting: the selection change reads the file and applies it.
void BM_ClickToNewSettingLoaded(benchmark::State& state)
{
    SettingsTreeWidget factory(0, false);
    factory.SetFilterFolder(QStringLiteral("Velostra"));
    WaitIdle(factory);
    // The signal is declared on GeneralFilter, while the getter hands out the interface, so a cast
    // is needed to connect. main creates the facade before the benchmarks start.
    auto* facade = dynamic_cast<GeneralFilter*>(GetGeneralFilterInstance());
    int loaded = 0;
    // The list serves as the context object, so the connection ends with it. The facade outlives
    // this function, and without the context it would keep a lambda that refers to a dead local
    // counter.
    QObject::connect(facade, &GeneralFilter::newSettingLoaded, &factory, [&loaded] { ++loaded; });
    // Two items take turns because making the current item current again changes no selection and
    // would load nothing.
    QTreeWidgetItem* items[2] = {factory.topLevelItem(0), factory.topLevelItem(1)};
    factory.setCurrentItem(nullptr); // the previous run's setting is selected again
    factory.clearSelection();
    int i = 0;
    for (auto _ : state) {
        factory.setCurrentItem(items[i++ & 1]);
        benchmark::DoNotOptimize(loaded);
    }
    // Each click must give exactly one signal by the time the loop ends; otherwise the timing
    // would not cover the loads and the run is reported as an error.
    if (loaded != int(state.iterations()))
        state.SkipWithError(("a click did not load its setting: " + std::to_string(loaded) + " of " + std::to_string(state.iterations())).c_str());
}
BENCHMARK(BM_ClickToNewSettingLoaded)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    QApplication app(argc, argv);
    QTemporaryDir root;
    // Both variables are set before the facade and the lists exist, and g_folder below lies under
    // the common directory named here.
    qputenv("VELOSTRA_APPDATA_DIR", root.filePath(QStringLiteral("common")).toLocal8Bit());
    qputenv("VELOSTRA_USERDATA_DIR", root.filePath(QStringLiteral("user")).toLocal8Bit());
    g_folder = root.filePath(QStringLiteral("common/Korvelline/Velostra 4/Velostra"));
    g_cache = root.filePath(QStringLiteral("cache.xml"));
    IGeneralFilter* facade = GeneralFilter::Create(nullptr, 0);
    FillFolder(g_folder);
    // The status is kept so that the facade can be destroyed while the application object and the
    // temporary folder still exist. The folder deletes its contents when it goes out of scope.
    const int status = RunBenchmarks(argc, argv);
    GeneralFilter::Destroy(facade);
    return status;
}
