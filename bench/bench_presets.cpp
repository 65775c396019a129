// The ten preset groups over a factory folder of 30 presets per group: a click on a
// setting (newSettingLoaded, the push into every control and group, each group
// rebuilding its menu from disk and checking its preset), with the header cache warm
// and cold, against the floor of reading each of the 300 headers once; and a hover
// preview up to the controls updated (no render).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSettings>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/FactoryLibrary.h"
#include "bench/BenchMain.h"
#include "controls/ControlWindow.h"
#include "controls/PresetGroupbox.h"
#include "controls/PresetId.h"
#include "controls/PresetPanel.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"
#include "filter/SettingWriter.h"
#include "hostlink/TestHostAdapter.h"
#include "imaging/KLResult.h"

namespace {

constexpr int kPresetsPerGroup = 30;

struct World
{
    QTemporaryDir root;
    TestHostAdapter host;
    IGeneralFilter* facade = nullptr;
    std::unique_ptr<StandInControlWindow> window;
    std::vector<std::unique_ptr<PresetPanel>> panels;
    QStringList headerPaths;
    ParameterMap settings[2]; // two settings whose groups name different presets
};

World* g_world = nullptr;

// Writes 30 presets per group, each a copy of the group's first factory preset with
// its numbers moved a little, so the values differ from preset to preset.
void FillFactoryFolder(World& world, const QString& base)
{
    QMap<QString, ParameterMap> firstOfGroup;
    for (const FactoryFile& file : FactoryLibraryFiles()) {
        const QString group = file.relativePath.section(QLatin1Char('/'), 0, 0);
        if (FindPresetGroup(group) && !firstOfGroup.contains(group))
            firstOfGroup.insert(group, file.parameters);
    }
    for (auto it = firstOfGroup.constBegin(); it != firstOfGroup.constEnd(); ++it) {
        QDir().mkpath(base + QLatin1Char('/') + it.key());
        for (int i = 0; i < kPresetsPerGroup; ++i) {
            ParameterMap map = it.value();
            for (auto value = map.begin(); value != map.end(); ++value) {
                if (value->typeId() == QMetaType::Double)
                    *value = value->toDouble() + i * 0.5;
            }
            const QString name = i == 0 ? QStringLiteral("*Off") : QStringLiteral("Preset %1").arg(i);
            const QString category = i % 3 == 0 || i == 0 ? QString() : QStringLiteral("Kind %1").arg(i % 3);
            const QString locale = QStringLiteral("en_US");
            map.insert(Key::SEls, QVariantMap{{locale, name}});
            map.insert(Key::SElc, QVariantMap{{locale, category}});
            map.insert(Key::SEld, QVariantMap{{locale, QStringLiteral("Preset %1 of the benchmark").arg(i)}});
            const QString path = base + QLatin1Char('/') + it.key() + QLatin1Char('/') + SettingFileName(category, name);
            SettingWriter::WriteFile(path, map, it.key());
            world.headerPaths << path;
        }
    }
}

void BuildWorld()
{
    auto* world = new World;
    qputenv("VELOSTRA_APPDATA_DIR", world->root.filePath(QStringLiteral("common")).toLocal8Bit());
    qputenv("VELOSTRA_USERDATA_DIR", world->root.filePath(QStringLiteral("user")).toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, world->root.filePath(QStringLiteral("config")));
    FillFactoryFolder(*world, world->root.filePath(QStringLiteral("common/Korvelline/Velostra 4")));
    world->facade = GeneralFilter::Create(&world->host, 0);
    world->window = std::make_unique<StandInControlWindow>();
    QObject::connect(dynamic_cast<QObject*>(world->facade), SIGNAL(newSettingLoaded()), world->window.get(),
                     SLOT(OnNewSettingLoaded()));
    for (const PresetGroupDefinition& definition : PresetGroupDefinitions()) {
        world->panels.push_back(std::make_unique<PresetPanel>(definition, *world->window));
        world->panels.back()->show();
    }
    for (int s = 0; s < 2; ++s) {
        world->settings[s] = world->facade->GetParameters();
        for (const PresetGroupDefinition& definition : PresetGroupDefinitions()) {
            world->settings[s].insert(definition.presetKey, s == 0 ? QStringLiteral("Factory: -8-Off")
                                                                   : QStringLiteral("Factory: Preset 3"));
        }
    }
    g_world = world;
}

void Click(benchmark::State& state, bool cold)
{
    World& world = *g_world;
    int which = 0;
    const long long opens = PresetFileOpenCount();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            ForgetAllPresetFiles();
            state.ResumeTiming();
        }
        KLResult result;
        world.facade->ApplySetting(result, world.settings[which]);
        which ^= 1;
        state.PauseTiming();
        QCoreApplication::processEvents(); // the menus' old entries go
        state.ResumeTiming();
    }
    state.counters["file opens per click"] =
        benchmark::Counter(double(PresetFileOpenCount() - opens) / double(state.iterations()));
}

void BM_SettingClickTenGroups(benchmark::State& state)
{
    Click(state, false);
}
BENCHMARK(BM_SettingClickTenGroups)->Unit(benchmark::kMillisecond);

void BM_SettingClickTenGroupsCold(benchmark::State& state)
{
    Click(state, true);
}
BENCHMARK(BM_SettingClickTenGroupsCold)->Unit(benchmark::kMillisecond);

// The least a rebuild without a cache does: each of the 300 headers read once.
void BM_ReadEachHeaderOnce(benchmark::State& state)
{
    for (auto _ : state) {
        int read = 0;
        for (const QString& path : g_world->headerPaths) {
            QString name, category, description;
            read += SettingReader::ReadHeader(path, QFileInfo(path).dir().dirName(), name, category, description);
        }
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadEachHeaderOnce)->Unit(benchmark::kMillisecond);

// Hovering from one entry of the Focus menu to another: the preset read (from the
// cache) and its values pushed into the seven controls and the model.
void BM_HoverPreviewFocus(benchmark::State& state)
{
    PresetGroupbox* focus = nullptr;
    for (const auto& panel : g_world->panels) {
        if (panel->group->GroupFolder() == QLatin1String("Focus"))
            focus = panel->group;
    }
    focus->SaveParameters();
    QList<QAction*> entries;
    for (QAction* action : focus->PresetMenu()->actions()) {
        if (!action->data().toString().isEmpty())
            entries << action;
    }
    int which = 0;
    for (auto _ : state) {
        focus->menu_hover(entries[which]);
        which = (which + 1) % 2;
    }
    focus->RestoreParameters();
}
BENCHMARK(BM_HoverPreviewFocus)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    BuildWorld();
    const int code = RunBenchmarks(argc, argv);
    g_world->panels.clear();
    g_world->window.reset();
    GeneralFilter::Destroy(g_world->facade);
    delete g_world;
    return code;
}
