#include "effects/ColorContrast.h"

#include <cmath>

#include "effects/BlackWhite.h"
#include "effects/ColorHalation.h"
#include "effects/DyeStrips.h"
#include "effects/Focus.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"
#include "render/Progress.h"
#include "render/RenderContext.h"

namespace {

inline float Clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x < 1.0f ? x : 1.0f);
}

} // namespace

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
    const float s = 0.01f * d;
    const float p = 0.1f * s + 0.5f;
    // g maps 1 - p to 0.5.
    const ColorContrastCurve g(p);
    const KLRect area = mask.Bounds().Intersection(source.Bounds());
    if (area.IsEmpty())
        return;
    const PixelLayout& sl = source.layout;
    const int32_t r0 = sl.ColourIndex(0), g0 = sl.ColourIndex(1), b0 = sl.ColourIndex(2);
    const int32_t sourceAlpha = sl.AlphaIndex();
    const bool alpha = mask.layout.hasAlpha && sl.hasAlpha;
    const int32_t grey = mask.layout.ColourIndex(0), maskAlpha = mask.layout.AlphaIndex();
    const double total = double(area.Width()) * double(area.Height());
    for (int32_t y = area.top; y < area.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        const float* px = source.PixelPtr(area.left, y);
        float* m = mask.PixelPtr(area.left, y);
        for (int32_t x = area.left; x < area.right; ++x, px += source.pixelStrideT, m += mask.pixelStrideT) {
            double hd, sd, vd;
            RgbToHsvDouble(px[r0], px[g0], px[b0], hd, sd, vd);
            const float h = float(hd), sat = float(sd);
            float fb = 1.0f, fg = 1.0f;
            if (h >= 0.4583f && h <= 0.75f) {
                const float t = (h - 0.4583f) / 0.2917f - 0.5f;
                const float bump = g(Clamp01(1.0f - 4.0f * t * t));
                fb = 1.0f - (bump * s) * g(sat);
            }
            if (h >= 0.15f && h <= 0.5f) {
                const float t = (h - 0.15f) / 0.35f - 0.5f;
                const float bump = g(Clamp01(1.0f - 4.0f * t * t));
                fg = (bump * (2.0f * s)) * g(sat) + 1.0f;
            }
            const float lum = float(double(px[r0]) * a + double(px[g0]) * b + double(px[b0]) * c);
            m[grey] = Clamp01((fb * fg) * lum);
            if (alpha)
                m[maskAlpha] = px[sourceAlpha];
        }
        progress.SetProgress(double(y + 1 - area.top) * double(area.Width()) / total);
    }
}

template <typename T>
void ApplyColorContrast(const RenderContext<T>& context, ProgressUpdateSink& progress,
                        const Image<float>& unprocessed, Image<float>& image)
{
    const ParameterMap& parameters = *context.parameters;
    if (GetIntParameter(parameters, Key::IRco) < 1)
        return;
    ProgressRange maskRange(&progress, 0.0, 0.4);
    ProgressRange glowRange(&progress, 0.4, 0.7);
    ProgressRange channelRange(&progress, 0.7, 1.0);

    const PixelLayout maskLayout(KLColorSpaceGray, 1, image.layout.hasAlpha, 1, 1);
    std::shared_ptr<Image<float>> mask = CreateFloatImageLike(maskLayout, image.Bounds());
    // Within the control's range: a stored 1e300 would turn the curves into NaN.
    const float strength = float(ClampToControlRange(Key::IRco, GetDoubleParameter(parameters, Key::IRco)));
    const float d = float(0.75 * double(strength) + 25.0);
    MakeColorContrastWeights(context, double(0.8f), double(0.1f), double(0.1f), d, maskRange, unprocessed, *mask);

    PremultiplyAlpha(*mask);
    ApplyColorHalation(context, glowRange, *mask);
    UnpremultiplyAlpha(*mask);

    // q: the mask value that becomes 0.5 (0.3 at full strength).
    const float q = 0.5f + float(double(strength) * double(-0.002f));
    const ColorContrastCurve red =
        std::fabs(0.5f - q) < 0.00001f ? ColorContrastCurve(0.5f) : MidpointCurve((1.0f - q) * 0.5f / (0.5f - q));

    float w2[kHueBandCount], w3[kHueBandCount];
    ReadStripFilterWeights(parameters, 2, w2);
    ReadStripFilterWeights(parameters, 3, w3);

    const KLRect bounds = image.Bounds();
    if (bounds.IsEmpty())
        return;
    const int32_t first = image.layout.ColourIndex(0);
    const int32_t grey = mask->layout.ColourIndex(0);
    const double rows = double(bounds.Height());
    for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        float* p = image.RowPtr(y) + first;
        const float* m = mask->RowPtr(y) + grey;
        for (int32_t x = bounds.left; x < bounds.right; ++x, p += image.pixelStrideT, m += mask->pixelStrideT) {
            float value;
            float bands[kHueBandCount];
            SplitIntoHueBands(p, false, true, value, bands);
            const float s2 = StripRecord(value, bands, w2);
            const float s3 = StripRecord(value, bands, w3);
            p[0] = red(*m);
            p[1] = s2;
            p[2] = s3;
        }
        channelRange.SetProgress(double(y + 1 - bounds.top) / rows);
    }
}

template void MakeColorContrastWeights(const RenderContext<unsigned char>&, double, double, double, float,
                                       ProgressUpdateSink&, const Image<float>&, Image<float>&);
template void MakeColorContrastWeights(const RenderContext<unsigned short>&, double, double, double, float,
                                       ProgressUpdateSink&, const Image<float>&, Image<float>&);
template void ApplyColorContrast(const RenderContext<unsigned char>&, ProgressUpdateSink&, const Image<float>&,
                                 Image<float>&);
template void ApplyColorContrast(const RenderContext<unsigned short>&, ProgressUpdateSink&, const Image<float>&,
                                 Image<float>&);
