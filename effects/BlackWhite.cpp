#include "effects/BlackWhite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "effects/ColourLanes.h"
#include "effects/LaneWidening.h"
#include "effects/Lanes.h"
#include "effects/RgbLanes.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "filter/ColorConverterText.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/KLColor.h"
#include "imaging/Image.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

// The conversion is written once over a "lane" type F: a float for one pixel, or a
// vector of kLaneCount floats for as many pixels of a row, each lane going through exactly
// the arithmetic of one pixel (branches become selections of values both ways
// computed, no fused multiply-add), so a row converts to the same bits as its pixels
// one by one. D is the matching double type.
#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

constexpr float kBlueFrom = FloatAtOrAbove(0.4583);      // x >= 0.4583
constexpr float kGreenFrom = FloatAtOrAbove(0.15);       // x >= 0.15
static_assert(double(kBlueFrom) > 0.4583 && double(kGreenFrom) > 0.15);

// BlackWhiteConverter::Convert for lanes of R, G, B.
template <typename F>
[[gnu::always_inline]] inline F ConvertLanes(const BlackWhiteConverter& c, F R, F G, F B)
{
    using D = typename WideLane<F>::D;
    F hue, saturation;
    HueSaturationDoubleLanes(R, G, B, hue, saturation);
    const D hueD = Widen(hue);

    // Colour contrast: a bump over the blues (darkened) and one over the greens
    // (brightened), each scaled by the bent saturation.
    const auto blue = (hue >= kBlueFrom) & (hue <= 0.75f);
    const auto green = (hue >= kGreenFrom) & (hue <= 0.5f);
    const F fs = CurveLanes(c.curve, saturation);
    const F t1 = Narrow((hueD - 0.4583) / 0.2917 - 0.5);
    const F u1 = Clamp01(1.0f - 4.0f * t1 * t1);
    const F f1 = blue ? 1.0f - CurveLanes(c.curve, u1) * c.contrast * fs : Broadcast<F>(1.0f);
    const F t2 = Narrow((hueD - 0.15) / 0.35 - 0.5);
    const F u2 = Clamp01(1.0f - 4.0f * t2 * t2);
    const F f2 = green ? 1.0f + CurveLanes(c.curve, u2) * 2.0f * c.contrast * fs : Broadcast<F>(1.0f);

    F value;
    F bands[kHueBandCount];
    HueBandLanes(R, G, B, value, bands);
    F shift = Broadcast<F>(0.0f);
    for (int i = 0; i < kHueBandCount; ++i)
        shift += bands[i] * c.weights[i];
    return Clamp01((value - shift) * f1 * f2);
}

// count grey values from the colours of count pixels stride floats apart (R, G, B at
// rgb[0..2] of each): whole vectors, then single values.
[[gnu::always_inline]] inline void ConvertRowBody(const BlackWhiteConverter& c, const float* rgb, int32_t stride,
                                                  float* grey, int32_t count)
{
    int32_t i = 0;
    for (; i + kLaneCount <= count; i += kLaneCount) {
        v8f r, g, b;
        if (stride == 3) {
            LoadRgbLanes(rgb + ptrdiff_t(i) * 3, r, g, b);
        } else {
            for (int32_t l = 0; l < kLaneCount; ++l) {
                const float* p = rgb + ptrdiff_t(i + l) * stride;
                r[l] = p[0];
                g[l] = p[1];
                b[l] = p[2];
            }
        }
        StoreLanes(grey + i, ConvertLanes(c, r, g, b));
    }
    for (; i < count; ++i) {
        const float* p = rgb + ptrdiff_t(i) * stride;
        grey[i] = ConvertLanes(c, p[0], p[1], p[2]);
    }
}

// The same a value at a time, for processors without the vector units the body above
// is quick with.
inline void ConvertRowPlain(const BlackWhiteConverter& c, const float* rgb, int32_t stride, float* grey,
                            int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const float* p = rgb + ptrdiff_t(i) * stride;
        grey[i] = ConvertLanes(c, p[0], p[1], p[2]);
    }
}

using ConvertRowKernel = VectorKernel<ConvertRowBody, ConvertRowPlain>;

} // namespace

void SplitIntoHueBands(const float* pixel, bool hasAlpha, bool alphaLast, float& value,
                       float (&bands)[kHueBandCount])
{
    const float* c = pixel + ((hasAlpha && !alphaLast) ? 1 : 0);
    HueBandLanes(c[0], c[1], c[2], value, bands);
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
    return CurveLanes(*this, x);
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
    return ConvertLanes(*this, colour[0], colour[1], colour[2]);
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

    // Each row's grey values come out as one plane, written straight into a grey image
    // without alpha.
    const int32_t width = area.Width();
    std::vector<float> plane(grey.pixelStrideT == 1 ? 0 : size_t(width));
    const ConvertRowKernel::Fn convertRow = ConvertRowKernel::Current();

    const double rows = area.bottom - area.top;
    for (int y = area.top; y < area.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        progress.SetProgress((y - area.top) / rows);
        const float* s = rgb.PixelPtr(area.left, y);
        float* g = grey.PixelPtr(area.left, y);
        if (grey.pixelStrideT == 1) {
            convertRow(convert, s + colourOffset, rgb.pixelStrideT, g, width);
            continue;
        }
        convertRow(convert, s + colourOffset, rgb.pixelStrideT, plane.data(), width);
        for (int32_t i = 0; i < width; ++i, s += rgb.pixelStrideT, g += grey.pixelStrideT) {
            g[greyValue] = plane[size_t(i)];
            if (greyAlpha >= 0)
                g[greyAlpha] = srcAlpha >= 0 ? s[srcAlpha] : 1.0f;
        }
    }
}

template void ConvertToBlackAndWhite<unsigned char>(const RenderContext<unsigned char>&, ProgressRange&,
                                                    const Image<float>&, Image<float>&);
template void ConvertToBlackAndWhite<unsigned short>(const RenderContext<unsigned short>&, ProgressRange&,
                                                     const Image<float>&, Image<float>&);
