// Nanoseconds per pixel of the colour filter, black-and-white conversion, vignette,
// texture composite, tone lookup, toning and the final store on a 2000 x 2000 float working image, one thread
// (each strip task runs its effects on its own thread). The vignette runs both on a
// smooth picture of arbitrary values (as after the black-and-white conversion) and on
// loaded 8- and 16-bit samples (as the colour film's first effect).
#include <benchmark/benchmark.h>

#include <QString>
#include <cmath>
#include <memory>

#include "bench/BenchMain.h"
#include "devtool/DevColorHook.h"
#include "effects/BlackWhite.h"
#include "effects/ColorFilter.h"
#include "effects/ColorToneCurves.h"
#include "effects/Texture.h"
#include "effects/ToneCurvesBW.h"
#include "effects/Toning.h"
#include "effects/VectorWidth.h"
#include "effects/Vignette.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "imaging/KLColor.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

namespace {

constexpr int kSide = 2000;
const KLRect kImage(0, 0, kSide, kSide);

class NullSink : public ProgressUpdateSink
{
public:
    void SetProgress(double) override {}
};

class NeverAbort : public AbortTester
{
public:
    bool IsAborted() override { return false; }
    void ThrowIfAborted() override {}
};

// A smooth colourful picture: every hue and brightness occurs.
std::shared_ptr<Image<float>> TestPicture(int colours)
{
    auto img = CreateFloatImageLike(PixelLayout(colours == 1 ? KLColorSpaceGray : KLColorSpaceRGB, colours, false),
                                    kImage);
    for (int y = 0; y < kSide; ++y) {
        float* p = img->RowPtr(y);
        for (int x = 0; x < kSide; ++x, p += img->pixelStrideT) {
            p[0] = float(x) / kSide;
            if (colours == 3) {
                p[1] = float(y) / kSide;
                p[2] = float((x + y) % kSide) / kSide;
            }
        }
    }
    return img;
}

// The colour film's vignette input: every value a sample of the depth as the film task
// loads it (k / 255 or k / 32768), since the vignette is its first effect.
template <typename T>
std::shared_ptr<Image<float>> LoadedSamplePicture()
{
    auto img = TestPicture(3);
    const float scale = sizeof(T) == 1 ? 255.0f : 32768.0f;
    for (int y = 0; y < kSide; ++y) {
        float* p = img->RowPtr(y);
        for (int i = 0; i < kSide * img->pixelStrideT; ++i)
            p[i] = float(int(p[i] * scale + 0.5f)) / scale;
    }
    return img;
}

template <typename T>
struct FixtureOf
{
    const ScopedStandaloneColorHook colourHook;
    ParameterMap params;
    NeverAbort never;
    NullSink sink;
    RenderContext<T> ctx;
    FixtureOf()
    {
        ctx.imageRect = ctx.filterRect = ctx.wholeImageRect = ctx.scaledImageRect = ctx.scaledFilterRect = kImage;
        ctx.outputImageRect = kImage;
        ctx.parameters = &params;
        ctx.abortTester = &never;
        params[Key::FiMO] = int(Code::v4bw);
        params[Key::VGva] = 60;
        params[Key::VGvs] = 20;
        params[Key::VGrn] = 60;
        params[Key::VGvf] = 90;
        params[Key::VGds] = 40;
        params[Key::VGce] = QString("0.5 0.5");
        params[Key::BWcc] = QString("0 40 -10 0 -40 10");
        params[Key::IRco] = 40;
    }
};

using Fixture = FixtureOf<unsigned short>;

void PerPixel(benchmark::State& state)
{
    state.counters["ns_per_px"] = benchmark::Counter(double(kSide) * kSide * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_VignettePlain(benchmark::State& state)
{
    Fixture f;
    f.params[Key::VGda] = 0;
    auto img = TestPicture(3);
    for (auto _ : state)
        ApplyVignette(f.ctx, f.sink, *img);
    PerPixel(state);
}

void BM_VignetteDistorted(benchmark::State& state)
{
    Fixture f;
    f.params[Key::VGda] = 20;
    auto img = TestPicture(3);
    for (auto _ : state)
        ApplyVignette(f.ctx, f.sink, *img);
    PerPixel(state);
}

// The vignette on a fresh copy of picture in every run (restored untimed: it works
// in place).
template <typename T>
void VignetteOnFreshCopies(benchmark::State& state, FixtureOf<T>& f, const Image<float>& picture)
{
    auto img = CreateFloatImageLike(picture.layout, kImage);
    for (auto _ : state) {
        state.PauseTiming();
        CopyImageOverlap(*img, picture, kImage);
        state.ResumeTiming();
        ApplyVignette(f.ctx, f.sink, *img);
    }
    PerPixel(state);
}

// As the colour film runs it: on loaded samples of the render's depth; range(0) is
// the distortion amount.
template <typename T>
void BM_VignetteOnLoadedSamples(benchmark::State& state)
{
    FixtureOf<T> f;
    f.params[Key::FiMO] = int(Code::v4cf);
    f.params[Key::VGda] = int(state.range(0));
    VignetteOnFreshCopies(state, f, *LoadedSamplePicture<T>());
}

// As the black-and-white film runs it: on the grey image the conversion made, whose
// values are no loaded samples.
void BM_VignetteOnConvertedGrey(benchmark::State& state)
{
    Fixture f;
    f.params[Key::VGda] = int(state.range(0));
    VignetteOnFreshCopies(state, f, *TestPicture(1));
}

void BM_BlackAndWhite(benchmark::State& state)
{
    Fixture f;
    auto img = TestPicture(3);
    auto grey = CreateFloatImageLike(PixelLayout(KLColorSpaceGray, 1, false), kImage);
    ProgressRange range(&f.sink, 0.0, 1.0);
    state.counters["bits"] = UseVectorWidth(int32_t(state.range(0)));
    for (auto _ : state)
        ConvertToBlackAndWhite(f.ctx, range, *img, *grey);
    UseVectorWidth(0);
    PerPixel(state);
}

// The colour film's filter with the saturation changed by band and tone (range(0) 1),
// or the typical look's warming alone, which leaves the saturation as it is (0).
void BM_ColorFilterSaturation(benchmark::State& state)
{
    Fixture f;
    f.params[Key::FiMO] = int(Code::v4cf);
    f.params[Key::CFfc] = QString("RGB: 255 132 0 ");
    f.params[Key::CFpb] = true;
    if (state.range(0) != 0) {
        f.params[Key::CFfd] = 30;
        f.params[Key::CFwa] = 20;
        f.params[Key::CFsb] = 20;
        f.params[Key::CSbb] = -30;
        f.params[Key::CShi] = -20;
        f.params[Key::CSsh] = 10;
    } else {
        f.params[Key::CFwa] = 30;
    }
    auto source = TestPicture(3);
    auto img = CreateFloatImageLike(source->layout, kImage);
    ProgressRange range(&f.sink, 0.0, 1.0);
    for (auto _ : state) {
        state.PauseTiming();
        CopyImageOverlap(*img, *source, kImage);
        state.ResumeTiming();
        ApplyColorFilter(f.ctx, range, *img);
    }
    PerPixel(state);
}

void BM_TextureComposite(benchmark::State& state)
{
    // A 1200 x 800 grey paper texture with alpha from the centre protection, stretched
    // (and turned: the image is square, so not turned here) in Overlay mode.
    auto paper = CreateImageBufferLike<unsigned char>(PixelLayout(KLColorSpaceGray, 1, false), KLRect(0, 0, 1200, 800));
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 1200; ++x)
            *paper->PixelPtr(x, y) = static_cast<unsigned char>((x * 7 + y * 13) & 255);
    SingleLayer layer;
    layer.image = paper;
    layer.imageLoaded = true;
    layer.visible = true;
    layer.blendMode = TextureBlendOverlay;
    auto img = TestPicture(3);
    NullSink sink;
    ProgressRange range(&sink, 0.0, 1.0);
    for (auto _ : state)
        CompositeLayer(layer, kImage, *img, 5, 0.6f, 0.5f, range);
    PerPixel(state);
}

void BM_ToneLookup(benchmark::State& state)
{
    Fixture f;
    f.params[Key::BWpu] = 1.5;
    auto lookup = CreateFloatImageLike(PixelLayout(KLColorSpaceGray, 1, false), KLRect(0, 0, 10000, 1));
    for (int i = 0; i < 10000; ++i)
        *lookup->PixelPtr(i, 0) = float(i) / 9999.0f;
    ProgressRange range(&f.sink, 0.0, 1.0);
    ApplyToneCurvesGray(f.ctx, range, *lookup);
    auto source = TestPicture(1);
    auto img = CreateFloatImageLike(source->layout, kImage);
    for (auto _ : state) {
        state.PauseTiming();
        CopyImageOverlap(*img, *source, kImage);
        state.ResumeTiming();
        ApplyToneLookupTable(*lookup, *img);
    }
    PerPixel(state);
}

// The colour film's tone lookup of the typical look: one curve for all three channels
// (range(0) 1) or a curve of each channel's own (3), over a colourful picture.
void BM_ColorToneLookup(benchmark::State& state)
{
    auto lookup = CreateFloatImageLike(PixelLayout(KLColorSpaceRGB, 3, false), KLRect(0, 0, 10000, 1));
    for (int i = 0; i < 10000; ++i)
        for (int c = 0; c < 3; ++c)
            lookup->PixelPtr(i, 0)[c] = std::pow(float(i) / 9999.0f, state.range(0) == 1 ? 0.8f : 0.6f + 0.2f * c);
    auto source = TestPicture(3);
    auto img = CreateFloatImageLike(source->layout, kImage);
    const ColorToneLookup prepared(*lookup, img->layout);
    for (auto _ : state) {
        state.PauseTiming();
        CopyImageOverlap(*img, *source, kImage);
        state.ResumeTiming();
        prepared.Apply(*img);
    }
    PerPixel(state);
}

// The colour tone lookup on a band that stays in the cache, as a strip's bands do, at
// each vector width (range(0) bits): a picture of smooth tones through a curve and then
// through its inverse, so that the values neither settle nor scatter (per pass).
void BM_ColorToneLookupBand(benchmark::State& state)
{
    constexpr int kEntries = 10000, kWidth = 1000, kRows = 16;
    auto curve = [](float gamma) {
        auto lookup = CreateFloatImageLike(PixelLayout(KLColorSpaceRGB, 3, false), KLRect(0, 0, kEntries, 1));
        for (int i = 0; i < kEntries; ++i)
            for (int c = 0; c < 3; ++c)
                lookup->PixelPtr(i, 0)[c] = std::pow(float(i) / float(kEntries - 1), gamma + 0.1f * float(c));
        return lookup;
    };
    const auto there = curve(0.8f), back = curve(1.25f);
    auto img = CreateFloatImageLike(PixelLayout(KLColorSpaceRGB, 3, false), KLRect(0, 0, kWidth, kRows));
    auto source = TestPicture(3);
    CopyImageOverlap(*img, *source, img->Bounds());
    const ColorToneLookup forth(*there, img->layout), again(*back, img->layout);
    state.counters["bits"] = UseVectorWidth(int32_t(state.range(0)));
    for (auto _ : state) {
        forth.Apply(*img);
        again.Apply(*img);
    }
    UseVectorWidth(0);
    benchmark::DoNotOptimize(img->RowPtr(0));
    state.counters["ns_per_px"] = benchmark::Counter(
        2e-9 * kWidth * kRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The typical setting's toning: one ink (range(0) 1) or both (2) over a grey picture
// of every tone.
void BM_Toning(benchmark::State& state)
{
    auto grey = TestPicture(1);
    auto img = CreateFloatImageLike(PixelLayout(KLColorSpaceRGB, 3, false), kImage);
    const float second = state.range(0) == 2 ? 0.4f : 0.0f;
    state.counters["bits"] = UseVectorWidth(int32_t(state.range(1)));
    for (auto _ : state)
        ToneWithInks(*grey, *img, QString("RGB: 252 202 0 "), QString("RGB: 0 0 60 "), 0.3f, second, 1.0f, 0.15f);
    UseVectorWidth(0);
    PerPixel(state);
}

// The film's last step: the RGB working image clamped and stored into samples of T.
template <typename T>
void BM_StoreImage(benchmark::State& state)
{
    auto img = TestPicture(3);
    Image<T> destination(img->layout, kImage);
    state.counters["bits"] = UseVectorWidth(int32_t(state.range(0)));
    for (auto _ : state)
        StoreImage(*img, destination);
    UseVectorWidth(0);
    PerPixel(state);
}

} // namespace

BENCHMARK(BM_VignettePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VignetteDistorted)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_VignetteOnLoadedSamples, unsigned char)
    ->Arg(0)
    ->Arg(20)
    ->ArgName("distortion")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_VignetteOnLoadedSamples, unsigned short)
    ->Arg(0)
    ->Arg(20)
    ->ArgName("distortion")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VignetteOnConvertedGrey)->Arg(0)->Arg(20)->ArgName("distortion")->Unit(benchmark::kMillisecond);
// bits: the vector width of the black-and-white kernels (0: the widest the processor has).
BENCHMARK(BM_BlackAndWhite)->Arg(0)->Arg(256)->Arg(128)->ArgName("bits")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorFilterSaturation)->Arg(1)->Arg(0)->ArgName("saturation")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureComposite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorToneLookup)->Arg(1)->Arg(3)->ArgName("curves")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorToneLookupBand)->Arg(512)->Arg(256)->Arg(128)->ArgName("bits")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Toning)
    ->ArgsProduct({{1, 2}, {0, 256, 128}})
    ->ArgNames({"inks", "bits"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_StoreImage, unsigned char)->Arg(0)->Arg(256)->Arg(128)->ArgName("bits")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_StoreImage, unsigned short)->Arg(0)->Arg(256)->Arg(128)->ArgName("bits")->Unit(benchmark::kMillisecond);

VELOSTRA_BENCHMARK_MAIN()
