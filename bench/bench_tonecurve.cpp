// The tone-lookup row: one render reads a curve text, fits it and evaluates it for
// each of the row's 10000 entries (six evaluations per entry in colour mode). Timed
// here: the parse and 25-point fit alone, and a whole row with and without sliders.
#include <benchmark/benchmark.h>

#include <QString>

#include "bench/BenchMain.h"
#include "render/ToneCurve.h"

namespace {

constexpr int kRow = 10000;

QString CurveText(int points, bool sliders)
{
    QString text = QString("RGBCurve: %1 %2").arg(points).arg(sliders ? "0.3 0.4 -0.2 0.5" : "0 0 0 0");
    for (int i = 0; i < points; ++i) {
        const double x = double(i) / (points - 1);
        text += QString(" %1 %2").arg(x, 0, 'g', 6).arg(x + 0.1 * x * (1 - x), 0, 'g', 6);
    }
    return text;
}

ToneCurveSet ParseSet(const QString& text)
{
    ToneCurveData data;
    data.FromText(0, text);
    ToneCurveSet set;
    set.SetData(data, -1);
    return set;
}

void BM_ParseAndFit(benchmark::State& state)
{
    const QString text = CurveText(int(state.range(0)), false);
    for (auto _ : state) {
        ToneCurveSet set = ParseSet(text);
        benchmark::DoNotOptimize(set.EvaluateCurve(0, 0.5f));
    }
}
BENCHMARK(BM_ParseAndFit)->Arg(2)->Arg(8)->Arg(25)->Unit(benchmark::kMicrosecond);

void BM_LookupRow(benchmark::State& state)
{
    ToneCurveSet set = ParseSet(CurveText(25, state.range(0) != 0));
    set.EvaluateCurve(0, 0.5f);  // fitted once, as in a render
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < kRow; ++i)
            sum += set.Evaluate(0, float(i) / (kRow - 1));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kRow);
}
BENCHMARK(BM_LookupRow)->ArgName("sliders")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

VELOSTRA_BENCHMARK_MAIN()
