#include "effects/ColorFilmTask.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "effects/BlackAndWhiteTask.h"
#include "effects/ColorContrast.h"
#include "effects/ColorFilter.h"
#include "effects/ColorFocus.h"
#include "effects/ColorGrain.h"
#include "effects/ColorToneCurves.h"
#include "effects/DyeStrips.h"
#include "effects/Focus.h"
#include "effects/Lanes.h"
#include "effects/LayerComposition.h"
#include "effects/SplitToning.h"
#include "effects/Texture.h"
#include "effects/VectorWidth.h"
#include "effects/Vignette.h"
#include "effects/WorkingImage.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/DepthConversion.h"
#include "render/ParallelBands.h"
#include "effects/MainStages.h"
#include "render/RenderContext.h"
#include "effects/RenderPipeline.h"

// The store runs over lanes (effects/Lanes.h) of eight samples.
#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

// The output intensity k: 1 for a plug-in that re-attached to this application (its
// layer replays the filter at full strength), else 'Intn' / 100 held to 0..1 so a
// stored value cannot push a sample past the source or the effect.
float OutputIntensity(const ParameterMap& parameters)
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    IHostAdapter* host = facade ? facade->GetHostAdapter() : nullptr;
    if (host && host->IsSessionReused())
        return 1.0f;
    return float(ClampToControlRange(Key::Intn, GetDoubleParameter(parameters, Key::Intn)) * 0.01);
}

// count values held to 0..1 (not-a-number to 0).
[[gnu::always_inline]] inline void ClampRunBody(float* p, int32_t count)
{
    ForLanes(0, count, [p](auto lanes, int32_t i) __attribute__((always_inline)) {
        using F = decltype(lanes);
        StoreLanes(p + i, ClampToRangeLanes(LoadLanes<F>(p + i), Broadcast<F>(0.0f), Broadcast<F>(1.0f)));
    });
}

using ClampRunKernel = VectorKernel<ClampRunBody>;

void ClampColourChannels(Image<float>& image)
{
    const KLRect b = image.Bounds();
    const int32_t first = image.layout.ColourIndex(0), colours = image.layout.colourChannels;
    if (image.pixelStrideT == colours) {
        const ClampRunKernel::Fn clampRun = ClampRunKernel::Current();
        for (int32_t y = b.top; y < b.bottom; ++y)
            clampRun(image.RowPtr(y), b.Width() * colours);
        return;
    }
    for (int32_t y = b.top; y < b.bottom; ++y) {
        float* p = image.RowPtr(y) + first;
        for (int32_t x = b.left; x < b.right; ++x, p += image.pixelStrideT)
            for (int32_t c = 0; c < colours; ++c)
                p[c] = ClampToRange(p[c], 0.0f, 1.0f);
    }
}

// count samples of one type, side by side: eight values per vector, then one at a time.
template <typename T>
struct SampleVector;
template <>
struct SampleVector<unsigned char>
{
    using V = unsigned char __attribute__((vector_size(8)));
};
template <>
struct SampleVector<unsigned short>
{
    using V = unsigned short __attribute__((vector_size(16)));
};
template <typename T>
using SampleLanes = typename SampleVector<T>::V;

// d = clamp01(o + (e - o) k) x scale toward zero, o = d / scale; e itself for k = 1.
template <typename F>
[[gnu::always_inline]] inline F StoredLanes(F e, F o, float k, float scale)
{
    const F v = k == 1.0f ? e : o + (e - o) * k;
    return ClampToRangeLanes(v, Broadcast<F>(0.0f), Broadcast<F>(1.0f)) * scale;
}

template <typename T>
[[gnu::always_inline]] inline void StoreRowBody(const float* e, T* d, int32_t count, float k, float scale)
{
    int32_t i = 0;
    if (k == 1.0f) {
        // The effect alone: the destination's samples are not read.
        for (; i + kLaneCount <= count; i += kLaneCount) {
            const v8f v = StoredLanes<v8f>(LoadLanes<v8f>(e + i), v8f{}, k, scale);
            const SampleLanes<T> samples = __builtin_convertvector(__builtin_convertvector(v, v8i), SampleLanes<T>);
            std::memcpy(d + i, &samples, sizeof samples);
        }
        for (; i < count; ++i)
            d[i] = T(StoredLanes<float>(e[i], 0.0f, k, scale));
        return;
    }
    for (; i + kLaneCount <= count; i += kLaneCount) {
        SampleLanes<T> samples;
        std::memcpy(&samples, d + i, sizeof samples);
        const v8f o = __builtin_convertvector(samples, v8f) / scale;
        const v8f v = StoredLanes<v8f>(LoadLanes<v8f>(e + i), o, k, scale);
        samples = __builtin_convertvector(__builtin_convertvector(v, v8i), SampleLanes<T>);
        std::memcpy(d + i, &samples, sizeof samples);
    }
    for (; i < count; ++i)
        d[i] = T(StoredLanes<float>(e[i], float(d[i]) / scale, k, scale));
}

template <typename T>
using StoreRowKernel = VectorKernel<StoreRowBody<T>>;

} // namespace

template <typename T>
void StoreColorImageWithIntensity(const Image<float>& effect, Image<T>& destination, float k)
{
    const KLRect area = effect.Bounds().Intersection(destination.Bounds());
    if (area.IsEmpty() || k == 0.0f)
        return; // k = 0 keeps the destination exactly
    const float scale = float(FullScale<T>());
    const int32_t channels = std::min(effect.layout.totalChannels, destination.layout.totalChannels);
    if (effect.pixelStrideT == channels && destination.pixelStrideT == channels) {
        // Pixels packed alike: each row is one run of samples.
        const auto storeRow = StoreRowKernel<T>::Current();
        for (int32_t y = area.top; y < area.bottom; ++y)
            storeRow(effect.PixelPtr(area.left, y), destination.PixelPtr(area.left, y), area.Width() * channels, k,
                     scale);
        return;
    }
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const float* e = effect.PixelPtr(area.left, y);
        T* d = destination.PixelPtr(area.left, y);
        for (int32_t x = area.left; x < area.right; ++x, e += effect.pixelStrideT, d += destination.pixelStrideT)
            for (int32_t c = 0; c < channels; ++c) {
                const float o = float(d[c]) / scale; // exact for 32768, as v / 255 loads
                const float v = k == 1.0f ? e[c] : o + (e[c] - o) * k;
                d[c] = T(ClampToRange(v, 0.0f, 1.0f) * scale);
            }
    }
}

std::array<double, kColorFilmStepCount> ColorFilmStepWeights(const ParameterMap& parameters, bool layersBeforeGrain,
                                                             bool grainDisabled)
{
    std::array<double, kColorFilmStepCount> w{};
    w[kStepVignette] = w[kStepDyeStrips] = w[kStepToneLookup] = w[kStepColorFilter] = 1.0;
    const bool toning = GetIntParameter(parameters, Key::BW1s) != 0 || GetIntParameter(parameters, Key::BW2s) != 0;
    w[kStepSplitToning] = toning ? 1.0 : 0.0;
    w[kStepColorContrast] = GetIntParameter(parameters, Key::IRco) != 0 ? 1.0 : 0.0;
    const bool focus = GetBlurMix(parameters) > 0.0f || GetDoubleParameter(parameters, Key::CFsa) > 0.0;
    w[kStepFocus] = focus ? 1.0 : 0.0;
    w[kStepLayersBeforeGrain] = layersBeforeGrain ? 1.0 : 0.0;
    const bool grain = !grainDisabled && float(GetDoubleParameter(parameters, Key::CGst)) != 0.0f;
    w[kStepGrain] = grain ? 5.0 : 0.0;
    w[kStepLayersAfterGrain] = layersBeforeGrain ? 0.0 : 1.0;
    return w;
}

std::array<ProgressRange, kColorFilmStepCount> ColorFilmProgressRanges(
    ProgressUpdateSink* sink, const std::array<double, kColorFilmStepCount>& weights)
{
    double total = 0.0;
    for (double w : weights)
        total += w;
    total = std::max(total, 1.0);
    std::array<ProgressRange, kColorFilmStepCount> ranges;
    double done = 0.0;
    for (int i = 0; i < kColorFilmStepCount; ++i) {
        const double lo = done / total;
        done += weights[size_t(i)];
        const double hi = i + 1 == kColorFilmStepCount ? 1.0 : done / total;
        ranges[size_t(i)].SetRange(sink, lo, hi);
    }
    return ranges;
}

namespace {

// The colour contrast's mask of the source over the mask's rectangle, in row bands on
// the bands' threads, each band loaded a few rows at a time into an image of its own.
template <typename T>
void FillColorContrastMaskFromSource(const RenderContext<T>& context, const Image<T>& source,
                                     const PixelLayout& layout, Image<float>& mask, const ParallelBands& bands)
{
    constexpr int32_t kRows = 16;
    const KLRect area = mask.Bounds();
    bands.ForRows(area, PointwiseBandRows(bands, area), [&](const KLRect& band) {
        QuietProgress quiet;
        for (int32_t top = band.top; top < band.bottom; top += kRows) {
            const KLRect part(band.left, top, band.right, std::min(band.bottom, top + kRows));
            std::shared_ptr<Image<float>> loaded = CreateFloatImageLike(layout, part);
            context.AwaitSourceRows(part.bottom);
            LoadWorkingImage(source, *loaded);
            Image<float> maskView = FloatView(mask, part);
            FillColorContrastMask(context, quiet, *loaded, maskView);
        }
    });
}

} // namespace

template <typename T>
void ColorFilmMainRenderStageTask<T>::Process()
{
    Image<T>* destination = this->stripImage.get();
    if (!destination)
        return;
    RenderContext<T>& context = *this->context;
    context.abortTester->ThrowIfAborted();
    const ParameterMap& parameters = *context.parameters;
    const Image<T>& source = *context.source;
    VelostraRenderPipeline<T>* pipeline = FilmPipelineOf(this->stage);
    // The bands of every step: on the pool for a whole tile, else on this thread.
    const ParallelBands bands(bandWays, context.abortTester);
    const ParallelBands* wide = bandWays > 1 ? &bands : nullptr;

    // The destination holds the unprocessed source from here on: pixels outside the
    // work region, the intensity mix and the selection blend rely on that. A strip the
    // store overwrites whole (the effect at full intensity, no selection, the source
    // around all of it with every channel) needs that only when the effects fail before
    // the store, so it is copied only then. Such a tile worked in bands also lends its
    // memory to the focus as scratch.
    const float intensity = OutputIntensity(parameters);
    PixelLayout loaded = source.layout; // as the working image holds it
    loaded.RecomputeTotalChannels();
    const bool overwritten = intensity == 1.0f && !context.scaledMask &&
                             source.Bounds().Intersection(destination->Bounds()) == destination->Bounds() &&
                             destination->layout.totalChannels <= loaded.totalChannels &&
                             destination->pixelStrideT == destination->layout.totalChannels;
    const bool lent =
        wide && overwritten && reinterpret_cast<uintptr_t>(destination->Data()) % alignof(float) == 0;
    if (!overwritten)
        ForRowBands(wide, destination->Bounds(), [&](const KLRect& band) {
            context.AwaitSourceRows(band.bottom);
            Image<T> view(destination->layout, destination->buffer.SubView(band));
            CopyImageOverlap(view, source, source.Bounds());
        });
    float* scratch = nullptr;
    size_t scratchFloats = 0;
    if (lent && !destination->Bounds().IsEmpty()) {
        const KLRect& d = destination->Bounds();
        scratch = reinterpret_cast<float*>(destination->Data());
        scratchFloats = (size_t(destination->rowStrideT) * size_t(d.Height() - 1) +
                         size_t(destination->pixelStrideT) * size_t(d.Width())) *
                        sizeof(T) / sizeof(float);
    }

    const LayerComposition* layers = pipeline ? pipeline->textureLayers.get() : nullptr;
    const bool beforeGrain = layers && layers->IsBeforeGrain();
    const bool grainDisabled = pipeline && pipeline->disableGrain;
    RenderStageTaskProgress unobserved; // a task run outside a stage run reports here
    ProgressUpdateSink* sink = this->progressSink ? this->progressSink.get() : &unobserved;
    std::array<ProgressRange, kColorFilmStepCount> range =
        ColorFilmProgressRanges(sink, ColorFilmStepWeights(parameters, beforeGrain, grainDisabled));

    KLRect work = destination->Bounds().Inflated(StripApron(parameters, context.ReferenceRect()));
    if (context.scaledMask)
        work.Intersect(context.scaledMask->Bounds());
    work.Intersect(source.Bounds());

    if (!work.IsEmpty()) try {
        // Colour contrast reads the pixels as loaded, before every other effect: its
        // mask is made from each band right after the band is loaded.
        std::shared_ptr<Image<float>> mask = CreateColorContrastMask(parameters, destination->layout, work);
        ProgressRange pointwise(sink, range[kStepVignette].Lo(), range[kStepSplitToning].Hi());
        // A tile worked in bands makes the whole mask, and its glow, before the working
        // image exists: the mask, its glow and the image are never all held at once.
        const bool maskFirst = mask && wide;
        if (maskFirst) {
            const double maskDone = pointwise.Lo() + (pointwise.Hi() - pointwise.Lo()) * 0.25;
            ProgressRange maskRange(sink, pointwise.Lo(), maskDone);
            pointwise.SetRange(sink, maskDone, pointwise.Hi());
            FillColorContrastMaskFromSource(context, source, destination->layout, *mask, bands);
            GlowColorContrastMask(context, maskRange, *mask, wide);
        }
        std::shared_ptr<Image<float>> image = CreateFloatImageLike(destination->layout, work);

        // The pointwise steps before focus, one band of rows through all of them
        // before the next, while the band is still in the cache; the steps after the
        // vignette make their tables once for all bands.
        const Image<float>* lookup = pipeline ? pipeline->colourToneLookup.get() : nullptr;
        std::optional<ColorToneLookup> toneLookup;
        if (lookup)
            toneLookup.emplace(*lookup, image->layout);
        const DyeStripSetup dyeStrips(parameters);
        const ColorFilterSetup colourFilter(parameters);
        const VignetteSetup vignette(context);
        const SplitToning splitToning(parameters);
        const BandStepProgress step(wide ? nullptr : sink, pointwise.Lo(), pointwise.Hi(), work);
        bands.ForRows(
            work, PointwiseBandRows(bands, work),
            [&](const KLRect& band) {
                QuietProgress quiet;
                ProgressRange quietRange(&quiet, 0.0, 1.0);
                Image<float> view = FloatView(*image, band);
                context.AwaitSourceRows(band.bottom);
                LoadWorkingImage(source, view);
                if (mask && !maskFirst) {
                    Image<float> maskView = FloatView(*mask, band);
                    FillColorContrastMask(context, quiet, view, maskView);
                }
                vignette.Apply(quiet, view);
                step.Done(band, range[kStepVignette].Hi());
                ApplyDyeStrips(dyeStrips, context, quiet, view);
                step.Done(band, range[kStepDyeStrips].Hi());
                if (toneLookup)
                    toneLookup->Apply(view);
                step.Done(band, range[kStepToneLookup].Hi());
                ApplyColorFilter(colourFilter, context, quietRange, view);
                step.Done(band, range[kStepColorFilter].Hi());
                splitToning.Apply(view);
                step.Done(band, range[kStepSplitToning].Hi());
            },
            wide ? &pointwise : nullptr);
        if (mask) {
            ProgressRange contrastRange(&range[kStepColorContrast], 0.4, 1.0);
            ApplyColorContrastMask(context, contrastRange, *mask, *image, wide, maskFirst);
            mask.reset(); // its memory serves the focus
        }
        ApplyColorFocus(context, range[kStepFocus], *image, wide, scratch, scratchFloats);

        // The clamp, the texture layers, the grain and the store are pointwise: they work
        // on the strip's own pixels only (the apron needs none of them); in a tile, in six
        // bands per way, so that the threads do not wait long for the last one.
        const KLRect keep = destination->Bounds().Intersection(work);
        const int32_t seed = GetIntParameter(parameters, Key::RndS);
        // Mixes within their controls' ranges: a stored 1e300 would blend infinities.
        const float opacity = float(GetBoundedParameter(parameters, Key::TLop)) * 0.01f;
        const float protect = float(GetBoundedParameter(parameters, Key::TLpr)) * 0.01f;
        ProgressRange finish(sink, range[kStepLayersBeforeGrain].Lo(), 1.0);
        ForRowBands(
            wide, keep,
            [&](const KLRect& band) {
                QuietProgress quiet;
                const bool alone = !wide; // one band: the steps report themselves
                Image<float> kept = FloatView(*image, band);
                ClampColourChannels(kept);
                if (layers && beforeGrain)
                    CompositeLayers(*layers, context.PlacementRect(),
                                    alone ? static_cast<ProgressUpdateSink&>(range[kStepLayersBeforeGrain]) : quiet,
                                    kept, seed, opacity, protect);
                if (!grainDisabled)
                    ApplyColorGrain<T>(this, context,
                                       alone ? static_cast<ProgressUpdateSink&>(range[kStepGrain]) : quiet, kept);
                if (layers && !beforeGrain)
                    CompositeLayers(*layers, context.PlacementRect(),
                                    alone ? static_cast<ProgressUpdateSink&>(range[kStepLayersAfterGrain]) : quiet,
                                    kept, seed, opacity, protect);
                Image<T> to(destination->layout, destination->buffer.SubView(band));
                StoreColorImageWithIntensity(kept, to, intensity);
            },
            &finish, 6);
    } catch (...) {
        // On this thread alone: the bands would stop at an abort before the copy. A
        // source still being read is not copied: its lower rows may be written
        // meanwhile, and a render that fails on such a source is given up whole.
        if (overwritten && !context.SourceRowsArriving())
            CopyImageOverlap(*destination, source, source.Bounds());
        throw;
    }

    // A final render whose output goes to a new layer leaves the selection to the host
    // (the answer was read on the driving thread when the render built its stages).
    const bool outputOnNewLayer = pipeline && pipeline->outputOnNewLayer;
    if (context.scaledMask && (!outputOnNewLayer || context.notFinalRender))
        ForRowBands(wide, destination->Bounds(), [&](const KLRect& band) {
            Image<T> view(destination->layout, destination->buffer.SubView(band));
            BlendThroughMask(band, source, *context.scaledMask, view);
        });

    sink->SetProgress(1.0);
}

template void StoreColorImageWithIntensity(const Image<float>&, Image<unsigned char>&, float);
template void StoreColorImageWithIntensity(const Image<float>&, Image<unsigned short>&, float);
template class ColorFilmMainRenderStageTask<unsigned char>;
template class ColorFilmMainRenderStageTask<unsigned short>;
