/*
 * Gives a colour image the look of infrared film. A grey mask estimates the infrared light from
 * the unprocessed colours, is given a glow, and then replaces red through a curve, while green and
 * blue become the records of strips 2 and 3. The mask carries the state between the steps, which
 * must run in the order create, fill, glow, apply. ApplyColorContrast runs them all in one call; a
 * caller that runs them singly can glow the mask itself and tell ApplyColorContrastMask so. The
 * row loops test for an abort before each row.
 */
#include "effects/ColorContrast.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include "effects/BlackWhite.h"
#include "effects/ColorHalation.h"
#include "effects/ColourLanes.h"
#include "effects/DyeStrips.h"
#include "effects/Focus.h"
#include "effects/LaneWidening.h"
#include "effects/Lanes.h"
#include "effects/RgbLanes.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"
#include "render/ParallelBands.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

// The pixel loops are written once over lanes (effects/Lanes.h): a float for one pixel,
// eight pixels of a row in a vector, every lane through the arithmetic of one pixel.
#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

// 0 below 0, 1 from 1 on and for not-a-number.
template <typename F>
[[gnu::always_inline]] inline F HoldTo01(F x)
{
    return x < 0.0f ? Broadcast<F>(0.0f) : (x < 1.0f ? x : Broadcast<F>(1.0f));
}

// What the infrared estimate of a row reads.
struct WeightRow
{
    double a, b, c;   // luminance weights
    float s;          // strength 0..1
    // Built from 0.5 the curve is the identity; MakeColorContrastWeights puts in the bent one.
    ColorContrastCurve g{0.5f};
};

// The infrared estimate of one pixel, or eight.
template <typename F>
[[gnu::always_inline]] inline F WeightLanes(const WeightRow& job, F R, F G, F B)
{
    using D = typename WideLane<F>::D;
    F h, sat;
    HueSaturationDoubleLanes(R, G, B, h, sat);
    const F gs = CurveLanes(job.g, sat);
    const auto blue = (h >= 0.4583f) & (h <= 0.75f);
    // t1 runs from -0.5 to 0.5 across the blue range, so 1 - 4 t1 t1 is 0 at both ends and 1 in
    // the middle, at a hue of about 0.604. The darkening therefore fades in without a step at the
    // range's edges and is deepest, a factor of 1 - s, in the middle at saturation 1.
    const F t1 = (h - 0.4583f) / 0.2917f - 0.5f;
    const F bump1 = CurveLanes(job.g, HoldTo01(1.0f - 4.0f * t1 * t1));
    const F fb = blue ? 1.0f - (bump1 * job.s) * gs : Broadcast<F>(1.0f);
    const auto green = (h >= 0.15f) & (h <= 0.5f);
    const F t2 = (h - 0.15f) / 0.35f - 0.5f;
    const F bump2 = CurveLanes(job.g, HoldTo01(1.0f - 4.0f * t2 * t2));
    // The green factor peaks at 1 + 2 s, so full strength triples a saturated green. At saturation
    // 0 the curve gives 0 and both factors are 1, which leaves greys at their plain luminance.
    const F fg = green ? (bump2 * (2.0f * job.s)) * gs + 1.0f : Broadcast<F>(1.0f);
    const F lum = Narrow(Widen(R) * BroadcastDouble<D>(job.a) + Widen(G) * BroadcastDouble<D>(job.b) +
                         Widen(B) * BroadcastDouble<D>(job.c));
    // Hues from 0.4583 to 0.5 lie in both ranges and get both factors. The product can leave 0..1,
    // for example 3 x 0.5 = 1.5, which is held to 1.
    return HoldTo01((fb * fg) * lum);
}

// count estimates from count pixels stride floats apart (R, G, B at rgb[0..2] of each).
[[gnu::always_inline]] inline void WeightRowBody(const WeightRow& job, const float* rgb, int32_t stride,
                                                 float* out, int32_t count)
{
    int32_t i = 0;
    for (; i + kLaneCount <= count; i += kLaneCount) {
        v8f r, g, b;
        LoadRgbStrided(rgb + ptrdiff_t(i) * stride, stride, r, g, b);
        StoreLanes(out + i, WeightLanes(job, r, g, b));
    }
    for (; i < count; ++i) {
        const float* p = rgb + ptrdiff_t(i) * stride;
        out[i] = WeightLanes(job, p[0], p[1], p[2]);
    }
}

using WeightRowKernel = VectorKernel<WeightRowBody>;

// What the channel step of a row reads.
struct ChannelRow
{
    ColorContrastCurve red{0.5f};
    float w2[kHueBandCount], w3[kHueBandCount];
    const float* mask = nullptr; // the row's infrared values, one per pixel
};

// Red from the curved infrared value, green and blue the strip 2 and 3 records.
[[gnu::always_inline]] inline void ChannelRowBody(const ChannelRow& job, float* rgb, int32_t stride, int32_t count)
{
    ForRgbLanes(rgb, stride, count, [&job](int32_t i, auto& r, auto& g, auto& b) __attribute__((always_inline)) {
        using F = std::remove_reference_t<decltype(r)>;
        F value;
        F bands[kHueBandCount];
        // The bands must be taken before r is overwritten: green and blue are both built from the
        // colour as it came in, its old red included.
        HueBandLanes(r, g, b, value, bands);
        // The mask row is packed, one value per pixel, so it is indexed by the pixel number i and
        // not by i times the stride.
        r = CurveLanes(job.red, LoadLanes<F>(job.mask + i));
        g = StripRecordLanes(value, bands, job.w2);
        b = StripRecordLanes(value, bands, job.w3);
    });
}

using ChannelRowKernel = VectorKernel<ChannelRowBody>;

} // namespace

// Makes a curve from k itself instead of from the value at 0.5. The constructor returns early for
// 0.5 and leaves the identity flag set, so the flag has to be cleared here, and m must follow k by
// the constructor's own formula.
ColorContrastCurve MidpointCurve(float k)
{
    ColorContrastCurve curve(0.5f);
    curve.identity = false;
    curve.k = k;
    curve.m = (k - 1.0f) * k;
    return curve;
}

template <typename T>
void MakeColorContrastWeights(const RenderContext<T>& context, double a, double b, double c, float d,
                              ProgressUpdateSink& progress, const Image<float>& source, Image<float>& mask)
{
    // d is a percentage: 100 gives s = 1 and p = 0.6, 25 gives s = 0.25 and p = 0.525. A stronger
    // setting thus both scales the two colour factors and bends their curve further.
    const float s = 0.01f * d;
    const float p = 0.1f * s + 0.5f;
    // g maps 1 - p to 0.5.
    WeightRow job{a, b, c, s, ColorContrastCurve(p)};
    // Only pixels present in both images are written; mask pixels outside the source keep what
    // they held.
    const KLRect area = mask.Bounds().Intersection(source.Bounds());
    if (area.IsEmpty())
        return;
    const PixelLayout& sl = source.layout;
    const int32_t r0 = sl.ColourIndex(0);
    const int32_t sourceAlpha = sl.AlphaIndex();
    // Alpha is copied only when both images have one. Otherwise the mask's alpha, if it has one,
    // is left as it was.
    const bool alpha = mask.layout.hasAlpha && sl.hasAlpha;
    const int32_t grey = mask.layout.ColourIndex(0), maskAlpha = mask.layout.AlphaIndex();
    // Written straight into a mask without alpha, else through one row of values.
    const bool direct = mask.pixelStrideT == 1;
    std::vector<float> row(direct ? 0 : size_t(area.Width()));
    const WeightRowKernel::Fn weightRow = WeightRowKernel::Current();
    const double total = double(area.Width()) * double(area.Height());
    for (int32_t y = area.top; y < area.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        const float* px = source.PixelPtr(area.left, y);
        float* m = mask.PixelPtr(area.left, y);
        // The red offset is added here and not to px itself, because the loop below still needs px
        // at the start of the pixel to find its alpha.
        weightRow(job, px + r0, source.pixelStrideT, direct ? m + grey : row.data(), area.Width());
        if (!direct)
            for (int32_t i = 0; i < area.Width(); ++i, px += source.pixelStrideT, m += mask.pixelStrideT) {
                m[grey] = row[size_t(i)];
                if (alpha)
                    m[maskAlpha] = px[sourceAlpha];
            }
        progress.SetProgress(double(y + 1 - area.top) * double(area.Width()) / total);
    }
}

namespace {

// The strength d of the mask's curves: 'IRco' within its control's range (a stored
// 1e300 would turn the curves into NaN), mapped to 25 .. 100.
float ColorContrastStrength(const ParameterMap& parameters)
{
    return float(ClampToControlRange(Key::IRco, GetDoubleParameter(parameters, Key::IRco)));
}

} // namespace

std::shared_ptr<Image<float>> CreateColorContrastMask(const ParameterMap& parameters, const PixelLayout& layout,
                                                      const KLRect& rect)
{
    // A null result means the effect is off, so callers have to test for it before filling the
    // mask.
    if (GetIntParameter(parameters, Key::IRco) < 1)
        return nullptr;
    const PixelLayout maskLayout(KLColorSpaceGray, 1, layout.hasAlpha, 1, 1);
    return CreateFloatImageLike(maskLayout, rect);
}

template <typename T>
void FillColorContrastMask(const RenderContext<T>& context, ProgressUpdateSink& progress, const Image<float>& loaded,
                           Image<float>& mask)
{
    // The strength is lifted so that even the lowest settings give a marked estimate: 1 becomes
    // 25.75, 50 becomes 62.5 and 100 stays 100.
    const float d = float(0.75 * double(ColorContrastStrength(*context.parameters)) + 25.0);
    // Red carries most of the luminance. The weights are float constants widened to double, which
    // is not the same as writing 0.8 and 0.1 as doubles; changing that would alter the last bits
    // of the mask.
    MakeColorContrastWeights(context, double(0.8f), double(0.1f), double(0.1f), d, progress, loaded, mask);
}

template <typename T>
void GlowColorContrastMask(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& mask,
                           const ParallelBands* bands)
{
    // The halation works on values weighted by their alpha, so the two conversions belong together
    // around it. Leaving one out would hand the channel step a mask that is off by a factor of its
    // alpha.
    PremultiplyAlpha(mask, bands);
    ApplyColorHalation(context, progress, mask, bands);
    UnpremultiplyAlpha(mask, bands);
}

template <typename T>
void ApplyColorContrastMask(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& mask,
                            Image<float>& image, const ParallelBands* bands, bool glowed)
{
    const ParameterMap& parameters = *context.parameters;
    ProgressRange glowRange(&progress, 0.0, 0.5);
    // A mask that has already glowed skips the first half of the work, so the channel step then
    // reports over the whole range instead of starting at one half.
    ProgressRange channelRange(&progress, glowed ? 0.0 : 0.5, 1.0);
    const float strength = ColorContrastStrength(parameters);

    // The glow changes the mask in place. Pass glowed as true after calling GlowColorContrastMask,
    // or the mask glows twice.
    if (!glowed)
        GlowColorContrastMask(context, glowRange, mask, bands);

    // q: the mask value that becomes 0.5 (0.3 at full strength).
    const float q = 0.5f + float(double(strength) * double(-0.002f));
    // At strength 100, q is 0.3 and k is 0.7 x 0.5 / 0.2 = 1.75, which raises the middle tones of
    // red. Near strength 0 the divisor 0.5 - q approaches zero, so the identity curve is used
    // instead.
    const ColorContrastCurve red =
        std::fabs(0.5f - q) < 0.00001f ? ColorContrastCurve(0.5f) : MidpointCurve((1.0f - q) * 0.5f / (0.5f - q));

    // The parameters are read once here, ahead of the bands, and not again for each row.
    ChannelRow prepared;
    prepared.red = red;
    ReadStripFilterWeights(parameters, 2, prepared.w2);
    ReadStripFilterWeights(parameters, 3, prepared.w3);

    const KLRect bounds = image.Bounds();
    if (bounds.IsEmpty())
        return;
    const int32_t first = image.layout.ColourIndex(0);
    const int32_t grey = mask.layout.ColourIndex(0);
    const ChannelRowKernel::Fn channelRow = ChannelRowKernel::Current();
    const double rows = double(bounds.Height());
    ForRowBands(
        bands, bounds,
        [&](const KLRect& band) {
            // Each band has its own copy of the job and its own row buffer, because job.mask
            // changes with every row and bands may run at the same time.
            ChannelRow job = prepared;
            // The mask's values of a row side by side.
            std::vector<float> row(mask.pixelStrideT == 1 ? 0 : size_t(bounds.Width()));
            for (int32_t y = band.top; y < band.bottom; ++y) {
                context.abortTester->ThrowIfAborted();
                // The mask is addressed with the image's y and read for the image's width, so it
                // must have the same bounds as the image.
                const float* m = mask.RowPtr(y) + grey;
                if (mask.pixelStrideT == 1) {
                    job.mask = m;
                } else {
                    for (size_t i = 0; i < row.size(); ++i, m += mask.pixelStrideT)
                        row[i] = *m;
                    job.mask = row.data();
                }
                channelRow(job, image.RowPtr(y) + first, image.pixelStrideT, bounds.Width());
                // Rows of parallel bands finish in no fixed order, so reports per row would jump
                // back and forth; they are made only when the rows run one after another.
                if (!bands)
                    channelRange.SetProgress(double(y + 1 - bounds.top) / rows);
            }
        },
        &channelRange);
}

template <typename T>
void ApplyColorContrast(const RenderContext<T>& context, ProgressUpdateSink& progress,
                        const Image<float>& unprocessed, Image<float>& image)
{
    // The mask takes the bounds and alpha of the image being changed, while its values come from
    // the unprocessed one, so effects already applied to image do not influence the infrared
    // estimate.
    const std::shared_ptr<Image<float>> mask =
        CreateColorContrastMask(*context.parameters, image.layout, image.Bounds());
    if (!mask)
        return;
    ProgressRange maskRange(&progress, 0.0, 0.4);
    ProgressRange restRange(&progress, 0.4, 1.0);
    FillColorContrastMask(context, maskRange, unprocessed, *mask);
    ApplyColorContrastMask(context, restRange, *mask, image);
}

// The templates are defined in this source file, so other files can link only against the sample
// types instantiated here; a further type needs its own line for each function.
template void MakeColorContrastWeights(const RenderContext<unsigned char>&, double, double, double, float,
                                       ProgressUpdateSink&, const Image<float>&, Image<float>&);
template void MakeColorContrastWeights(const RenderContext<unsigned short>&, double, double, double, float,
                                       ProgressUpdateSink&, const Image<float>&, Image<float>&);
template void ApplyColorContrast(const RenderContext<unsigned char>&, ProgressUpdateSink&, const Image<float>&,
                                 Image<float>&);
template void ApplyColorContrast(const RenderContext<unsigned short>&, ProgressUpdateSink&, const Image<float>&,
                                 Image<float>&);
template void FillColorContrastMask(const RenderContext<unsigned char>&, ProgressUpdateSink&, const Image<float>&,
                                    Image<float>&);
template void FillColorContrastMask(const RenderContext<unsigned short>&, ProgressUpdateSink&, const Image<float>&,
                                    Image<float>&);
template void GlowColorContrastMask(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&,
                                    const ParallelBands*);
template void GlowColorContrastMask(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&,
                                    const ParallelBands*);
template void ApplyColorContrastMask(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&,
                                     Image<float>&, const ParallelBands*, bool);
template void ApplyColorContrastMask(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&,
                                     Image<float>&, const ParallelBands*, bool);
