#include "effects/ColorFilmTask.h"

#include <cmath>
#include <memory>

#include "effects/BlackAndWhiteTask.h"
#include "effects/ColorContrast.h"
#include "effects/ColorFilter.h"
#include "effects/ColorFocus.h"
#include "effects/ColorGrain.h"
#include "effects/ColorToneCurves.h"
#include "effects/DyeStrips.h"
#include "effects/Focus.h"
#include "effects/LayerComposition.h"
#include "effects/SplitToning.h"
#include "effects/Texture.h"
#include "effects/Vignette.h"
#include "effects/WorkingImage.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/DepthConversion.h"
#include "render/MainStages.h"
#include "render/RenderContext.h"
#include "render/RenderPipeline.h"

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

void ClampColourChannels(Image<float>& image)
{
    const KLRect b = image.Bounds();
    const int32_t first = image.layout.ColourIndex(0), colours = image.layout.colourChannels;
    for (int32_t y = b.top; y < b.bottom; ++y) {
        float* p = image.RowPtr(y) + first;
        for (int32_t x = b.left; x < b.right; ++x, p += image.pixelStrideT)
            for (int32_t c = 0; c < colours; ++c)
                p[c] = ClampToRange(p[c], 0.0f, 1.0f);
    }
}

} // namespace

template <typename T>
void StoreColorImageWithIntensity(const Image<float>& effect, Image<T>& destination, float k)
{
    const KLRect area = effect.Bounds().Intersection(destination.Bounds());
    if (area.IsEmpty() || k == 0.0f)
        return; // k = 0 keeps the destination exactly
    const float scale = float(FullScale<T>());
    const int32_t channels = std::min(effect.layout.totalChannels, destination.layout.totalChannels);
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

    // The destination holds the unprocessed source from here on: pixels outside the
    // work region, the intensity mix and the selection blend rely on that.
    CopyImageOverlap(*destination, source, source.Bounds());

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

    if (!work.IsEmpty()) {
        std::shared_ptr<Image<float>> image = CreateFloatImageLike(destination->layout, work);
        LoadWorkingImage(source, *image);
        // Colour contrast reads the pixels as loaded, before every other effect.
        std::shared_ptr<Image<float>> unprocessed;
        if (GetIntParameter(parameters, Key::IRco) != 0) {
            unprocessed = CreateFloatImageLike(image->layout, work);
            CopyImageOverlap(*unprocessed, *image, work);
        }

        ApplyVignette(context, range[kStepVignette], *image);
        ApplyDyeStrips(context, range[kStepDyeStrips], *image);
        if (pipeline && pipeline->colourToneLookup)
            ApplyColorToneLookupTable(*pipeline->colourToneLookup, *image);
        ApplyColorFilter(context, range[kStepColorFilter], *image);
        ApplySplitToning(context, *image);
        if (unprocessed)
            ApplyColorContrast(context, range[kStepColorContrast], *unprocessed, *image);
        ApplyColorFocus(context, range[kStepFocus], *image);
        ClampColourChannels(*image);

        const int32_t seed = GetIntParameter(parameters, Key::RndS);
        // Mixes within their controls' ranges: a stored 1e300 would blend infinities.
        const float opacity = float(GetBoundedParameter(parameters, Key::TLop)) * 0.01f;
        const float protect = float(GetBoundedParameter(parameters, Key::TLpr)) * 0.01f;
        if (layers && beforeGrain)
            CompositeLayers(*layers, context.PlacementRect(), range[kStepLayersBeforeGrain], *image, seed, opacity,
                            protect);
        if (!grainDisabled)
            ApplyColorGrain<T>(this, context, range[kStepGrain], *image);
        if (layers && !beforeGrain)
            CompositeLayers(*layers, context.PlacementRect(), range[kStepLayersAfterGrain], *image, seed, opacity,
                            protect);

        StoreColorImageWithIntensity(*image, *destination, OutputIntensity(parameters));
    }

    // A final render whose output goes to a new layer leaves the selection to the host
    // (the answer was read on the driving thread when the render built its stages).
    const bool outputOnNewLayer = pipeline && pipeline->outputOnNewLayer;
    if (context.scaledMask && (!outputOnNewLayer || context.notFinalRender))
        BlendThroughMask(destination->Bounds(), source, *context.scaledMask, *destination);

    sink->SetProgress(1.0);
}

template void StoreColorImageWithIntensity(const Image<float>&, Image<unsigned char>&, float);
template void StoreColorImageWithIntensity(const Image<float>&, Image<unsigned short>&, float);
template class ColorFilmMainRenderStageTask<unsigned char>;
template class ColorFilmMainRenderStageTask<unsigned short>;
