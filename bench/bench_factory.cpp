// The factory library's own costs: drawing and writing every texture image (the build
// does it on every generator change), and a contact sheet of 40 looks at 400-pixel
// thumbnails (the settings navigator renders its previews at that size).
//
// Reference runs in the same process give the ratios: the textures against encoding
// the same images only (what drawing adds to writing PNG files), the looks against
// 40 renders of the neutral setting (what the looks' effects add to the render and
// sheet machinery).
//
//   bench_factory --benchmark_filter=Textures
#include <benchmark/benchmark.h>

#include "bench/BenchMain.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentMap>

#include "app/BaseGraphicsApplication.h"
#include "app/ContactSheet.h"
#include "app/FactoryTextures.h"
#include "filter/ApplicationInfo.h"
#include "filter/ParameterKeys.h"
#include "imaging/PixelPool.h"
#include "effects/VelostraFilter.h"

namespace {

void BM_TexturesDrawAndWrite(benchmark::State& state)
{
    QTemporaryDir dir;
    for (auto _ : state) {
        QString failed;
        if (!WriteFactoryTextures(dir.path(), kFactoryTextureSeed, 1.0, failed))
            state.SkipWithError("cannot write the textures");
    }
    state.counters["textures"] = double(FactoryTextureNames().size());
}
BENCHMARK(BM_TexturesDrawAndWrite)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_TexturesWriteOnly(benchmark::State& state)
{
    QTemporaryDir dir;
    QList<QPair<QString, QImage>> images;
    for (const QString& name : FactoryTextureNames())
        images.append({name, GenerateFactoryTexture(name, kFactoryTextureSeed, 1.0)});
    for (auto _ : state) {
        QtConcurrent::blockingMap(PixelPool(), images, [&dir](const QPair<QString, QImage>& image) {
            QImageWriter writer(dir.filePath(image.first), "png");
            writer.write(image.second);
        });
    }
}
BENCHMARK(BM_TexturesWriteOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// range(0): 0 the first 40 colour looks, 1 the neutral setting 40 times.
void BM_ContactSheet40(benchmark::State& state)
{
    QStringList unreadable;
    QList<ContactSheetEntry> entries =
        FactorySheetEntries(FactorySettingsFolder(), CreateFilter(0)->GetName(), int32_t(Code::v4cf), unreadable);
    if (entries.size() < 40) {
        state.SkipWithError("no factory library beside the benchmark (build the velostra target)");
        return;
    }
    entries = entries.mid(0, 40);
    if (state.range(0) == 1) {
        for (ContactSheetEntry& entry : entries)
            entry.parameters = entries.first().parameters; // "Neutral" leads the library
    }
    const QImage photo(QStringLiteral(VELOSTRA_SOURCE_DIR "/data/samples/astronaut.jpg"));
    for (auto _ : state)
        benchmark::DoNotOptimize(MakeContactSheet(photo, entries, 400, QStringLiteral("bench")));
}
BENCHMARK(BM_ContactSheet40)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    QGuiApplication app(argc, argv);
    BaseGraphicsApplication::UseBundledDataFolder(QCoreApplication::applicationDirPath());
    return RunBenchmarks(argc, argv);
}
