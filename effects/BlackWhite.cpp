#include "effects/BlackWhite.h"

#include <algorithm>
#include <cmath>

#include "effects/WorkingImage.h"
#include "filter/ColorConverterText.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/KLColor.h"
#include "imaging/Image.h"
#include "render/Progress.h"
#include "render/RenderContext.h"

namespace {

inline float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

} // namespace

void SplitIntoHueBands(const float* pixel, bool hasAlpha, bool alphaLast, float& value,
                       float (&bands)[kHueBandCount])
{
    const float* c = pixel + ((hasAlpha && !alphaLast) ? 1 : 0);
    const float R = c[0], G = c[1], B = c[2];
    value = std::max({R, G, B});
    const float d = value - std::min({R, G, B});
    float h = 0.0f;
    if (static_cast<double>(d) > 1e-7) {
        if (R == value)
            h = (G - B) / d;
        else if (G == value)
            h = (B - R) / d + 2.0f;
        else
            h = (R - G) / d + 4.0f;
        h = h / 6.0f;
        if (h < 0.0f)
            h += 1.0f;
    }
    for (float& b : bands)
        b = 0.0f;
    if (h < 1.0f / 6.0f) {
        bands[kHueRed] = R - G;
        bands[kHueYellow] = G - B;
    } else if (h < 1.0f / 3.0f) {
        bands[kHueGreen] = G - R;
        bands[kHueYellow] = R - B;
    } else if (h < 0.5f) {
        bands[kHueGreen] = G - B;
        bands[kHueCyan] = B - R;
    } else if (h < 2.0f / 3.0f) {
        bands[kHueBlue] = B - G;
        bands[kHueCyan] = G - R;
    } else if (h < 5.0f / 6.0f) {
        bands[kHueBlue] = B - R;
        bands[kHueMagenta] = R - G;
    } else {
        bands[kHueRed] = R - B;
        bands[kHueMagenta] = B - G;
    }
}

ColorContrastCurve::ColorContrastCurve(float b)
{
    if (std::fabs(b - 0.5f) < 1e-5f)
        return;
    identity = false;
    k = 0.5f * b / (b - 0.5f);
    m = (k - 1.0f) * k;
}

float ColorContrastCurve::operator()(float x) const
{
    if (identity)
        return x;
    return Clamp01(m / ((1.0f - k) - x) + k);
}

namespace {
float BiasPoint(int colorContrast)
{
    const float c = static_cast<float>(static_cast<float>(colorContrast) * 0.01);
    return static_cast<float>(c * 0.1 + 0.5);
}
} // namespace

BlackWhiteConverter::BlackWhiteConverter(const double (&converter)[kHueBandCount], int colorContrast)
    : contrast(static_cast<float>(static_cast<float>(colorContrast) * 0.01)), curve(BiasPoint(colorContrast))
{
    for (int i = 0; i < kHueBandCount; ++i)
        weights[i] = static_cast<float>(0.5 - static_cast<float>(converter[i]) * 0.01);
}

float BlackWhiteConverter::Convert(const float* colour) const
{
    double h, s, v;
    RgbToHsvDouble(colour[0], colour[1], colour[2], h, s, v);
    const float hue = static_cast<float>(h), saturation = static_cast<float>(s);

    // Colour contrast: a bump over the blues (darkened) and one over the greens
    // (brightened), each scaled by the bent saturation.
    float f1 = 1.0f, f2 = 1.0f;
    const bool blue = hue >= 0.4583 && hue <= 0.75;
    const bool green = hue >= 0.15 && hue <= 0.5;
    if (blue || green) {
        const float fs = curve(saturation);
        if (blue) {
            const float t = static_cast<float>((hue - 0.4583) / 0.2917 - 0.5);
            const float u = Clamp01(1.0f - 4.0f * t * t);
            f1 = 1.0f - curve(u) * contrast * fs;
        }
        if (green) {
            const float t = static_cast<float>((hue - 0.15) / 0.35 - 0.5);
            const float u = Clamp01(1.0f - 4.0f * t * t);
            f2 = 1.0f + curve(u) * 2.0f * contrast * fs;
        }
    }

    float value;
    float bands[kHueBandCount];
    SplitIntoHueBands(colour, false, true, value, bands);
    float shift = 0.0f;
    for (int i = 0; i < kHueBandCount; ++i)
        shift += bands[i] * weights[i];
    return Clamp01((value - shift) * f1 * f2);
}

template <typename T>
void ConvertToBlackAndWhite(const RenderContext<T>& context, ProgressRange& progress, const Image<float>& rgb,
                            Image<float>& grey)
{
    const ParameterMap& params = *context.parameters;
    // A converter text that does not hold six numbers converts neutrally.
    double converter[kHueBandCount];
    ParseColorConverterText(GetStringParameter(params, Key::BWcc), converter);
    const BlackWhiteConverter convert(converter, ClampToControlRange(Key::IRco, GetIntParameter(params, Key::IRco)));

    const KLRect area = rgb.buffer.bounds.Intersection(grey.buffer.bounds);
    if (area.IsEmpty())
        return;

    const PixelLayout& src = rgb.layout;
    const int colourOffset = (src.hasAlpha && !src.alphaLast) ? 1 : 0;
    const int srcAlpha = src.hasAlpha ? (src.alphaLast ? src.colourChannels : 0) : -1;
    const PixelLayout& dst = grey.layout;
    const int greyValue = (dst.hasAlpha && !dst.alphaLast) ? 1 : 0;
    const int greyAlpha = dst.hasAlpha ? (dst.alphaLast ? dst.colourChannels : 0) : -1;

    const double rows = area.bottom - area.top;
    for (int y = area.top; y < area.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        progress.SetProgress((y - area.top) / rows);
        const float* s = rgb.PixelPtr(area.left, y);
        float* g = grey.PixelPtr(area.left, y);
        for (int x = area.left; x < area.right; ++x, s += rgb.pixelStrideT, g += grey.pixelStrideT) {
            g[greyValue] = convert.Convert(s + colourOffset);
            if (greyAlpha >= 0)
                g[greyAlpha] = srcAlpha >= 0 ? s[srcAlpha] : 1.0f;
        }
    }
}

template void ConvertToBlackAndWhite<unsigned char>(const RenderContext<unsigned char>&, ProgressRange&,
                                                    const Image<float>&, Image<float>&);
template void ConvertToBlackAndWhite<unsigned short>(const RenderContext<unsigned short>&, ProgressRange&,
                                                     const Image<float>&, Image<float>&);
