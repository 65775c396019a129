// The filter window at the speed of the hand: one control edit while 100 strip
// images are selected (budget 1 ms), a full copy of the current parameters into
// every control of the film panels with every rule (budget 20 ms), and the redraw
// tick of a settled window, which runs 100 times a second (its share of a core is
// 100 x the tick's time). The memcpy of one 1920 x 1080 RGBA frame is the yardstick
// for the ratios.
#include <QApplication>
#include <QStyleFactory>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/BenchMain.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "hostlink/TestHostAdapter.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "window/VelostraDialog.h"

namespace {

class ManyImagesHost : public TestHostAdapter
{
public:
    explicit ManyImagesHost(int count)
    {
        for (int id = 1; id <= count; ++id) {
            ids.append(id);
            SetParameters(id, MakeDefaultParameterMap());
        }
        SetCurrentImageID(1);
    }
    QList<int> ids;
    QList<int> GetImageIDs() override { return ids; }
    int GetImageCount() override { return int(ids.size()); }
    bool IsStandalone() override { return true; }
    QString GetImageName(int id) override { return QStringLiteral("img%1.jpg").arg(id); }
    bool SetCurrentImage(int id, bool) override
    {
        SetCurrentImageID(id);
        return true;
    }
};

struct Fixture
{
    explicit Fixture(int images) : host(images), facade(GeneralFilter::Create(&host, 0))
    {
        window = std::make_unique<VelostraDialog>();
        window->InitializeUI();
        window->updateImagesFromHost();
        window->RedrawTimer().stop();
    }
    ~Fixture()
    {
        window.reset();
        GeneralFilter::Destroy(facade);
    }
    ManyImagesHost host;
    IGeneralFilter* facade;
    std::unique_ptr<VelostraDialog> window;
};

void BM_MemcpyFrame(benchmark::State& state)
{
    std::vector<unsigned char> from(1920 * 1080 * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

void BM_EditWith100Selected(benchmark::State& state)
{
    Fixture f(100);
    f.window->Strip()->SetAllSelected(true);
    int value = 0;
    for (auto _ : state) {
        f.window->SetControlValue(Key::CFwa, value);
        value = (value + 7) % 100;
        f.window->RedrawTimer().stop();
    }
}
BENCHMARK(BM_EditWith100Selected)->Unit(benchmark::kMicrosecond);

void BM_FullCopyIntoControls(benchmark::State& state)
{
    Fixture f(1);
    for (auto _ : state)
        f.window->CopyCurrentParametersToControls();
}
BENCHMARK(BM_FullCopyIntoControls)->Unit(benchmark::kMicrosecond);

void BM_SettledTick(benchmark::State& state)
{
    Fixture f(1);
    f.window->TriggerRedraw(RedrawTick);
    for (auto _ : state)
        f.window->TriggerRedraw(RedrawTick);
}
BENCHMARK(BM_SettledTick)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv)
{
    PrepareGuiBenchmark();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QCoreApplication::setOrganizationName(QStringLiteral("Korvelline"));
    QCoreApplication::setApplicationName(QStringLiteral("Velostra 4 bench"));
    return RunBenchmarks(argc, argv);
}
