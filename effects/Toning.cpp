#include "effects/Toning.h"

#include <cstdint>
#include <vector>

#include "effects/LaneWidening.h"
#include "effects/Lanes.h"
#include "effects/RgbLanes.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

// The toning is written once over a lane type F (effects/Lanes.h): a float for one
// grey value, or a vector of them from one row, each lane going through exactly the
// arithmetic of one value, so a row tones to the same bits as value by value.
#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

template <typename F>
[[gnu::always_inline]] inline F Smooth(F t)
{
    return t * t * (3.0f - 2.0f * t);
}

// amount below 0.0001 (as a double) leaves the grey untinted.
constexpr float kTintFrom = FloatAtOrAbove(0.0001);

ToningInk MakeInk(const QString& text, int space, float strength, float position)
{
    ToningInk ink;
    ColorTextToFloatChannels(text, space, 3, ink.colour);
    // Strengths are mixing weights: a value a setting file carries outside 0..1 (or
    // not a number) would push the tint beyond the ink colour or make it undefined.
    ink.strength = ClampToRange(strength, 0.0f, 1.0f);
    ink.position = position;
    return ink;
}

template <typename F>
[[gnu::always_inline]] inline F InkBandLanes(F g, float p)
{
    const float w = (p + 0.5f) - p;
    const F one = Broadcast<F>(1.0f), zero = Broadcast<F>(0.0f);
    const F rise = g < p - 0.5f ? zero : (g <= p ? Smooth((g - (p - 0.5f)) / w) : one);
    F fall;
    if (p < 0.5f)
        fall = g <= 1.0f ? Smooth((g - p) / (1.0f - p)) : one;
    else
        fall = g <= p + 0.5f ? Smooth((g - p) / w) : one;
    fall = g < p ? zero : fall;
    return rise - fall;
}

// The toned R, G, B of grey values g; both inks' strengths are not 0.
template <typename F>
[[gnu::always_inline]] inline void ToneLanes(const ToningInk& ink1, const ToningInk& ink2, F g, F (&rgb)[3])
{
    const F a1 = InkBandLanes(g, ink1.position) * ink1.strength;
    const F a2 = InkBandLanes(g, ink2.position) * ink2.strength;
    const F total = a1 + a2;
    const F amount = total < 1.0f ? total : Broadcast<F>(1.0f);
    const auto untinted = amount < kTintFrom;
    const F share = a1 / total;
    // Each ink lightened toward white by 0.8 g: dark tones take the full ink, light
    // tones a pale tint.
    const F t = Narrow(Widen(g) * 0.8);
    for (int c = 0; c < 3; ++c) {
        const F tint1 = ink1.colour[c] + (1.0f - ink1.colour[c]) * t;
        const F tint2 = ink2.colour[c] + (1.0f - ink2.colour[c]) * t;
        const F toned = tint2 + (tint1 - tint2) * share;
        rgb[c] = untinted ? g : g + (toned - g) * amount;
    }
}

// One grey value in, its R, G, B out.
[[gnu::always_inline]] inline void ToneValue(const ToningInk& ink1, const ToningInk& ink2, float grey, float* rgb)
{
    float toned[3];
    ToneLanes(ink1, ink2, grey, toned);
    rgb[0] = toned[0];
    rgb[1] = toned[1];
    rgb[2] = toned[2];
}

// count grey values greyStride floats apart in, the R, G, B of as many pixels
// rgbStride floats apart out: whole vectors, then single values.
[[gnu::always_inline]] inline void ToneRowBody(const ToningInk& ink1, const ToningInk& ink2, const float* grey,
                                               int32_t greyStride, float* rgb, int32_t rgbStride, int32_t count)
{
    int32_t i = 0;
    for (; i + kLaneCount <= count; i += kLaneCount) {
        v8f g;
        if (greyStride == 1) {
            g = LoadLanes<v8f>(grey + i);
        } else {
            for (int32_t l = 0; l < kLaneCount; ++l)
                g[l] = grey[ptrdiff_t(i + l) * greyStride];
        }
        v8f toned[3];
        ToneLanes(ink1, ink2, g, toned);
        if (rgbStride == 3) {
            StoreRgbLanes(rgb + ptrdiff_t(i) * 3, toned[0], toned[1], toned[2]);
        } else {
            for (int32_t l = 0; l < kLaneCount; ++l) {
                float* p = rgb + ptrdiff_t(i + l) * rgbStride;
                p[0] = toned[0][l];
                p[1] = toned[1][l];
                p[2] = toned[2][l];
            }
        }
    }
    for (; i < count; ++i)
        ToneValue(ink1, ink2, grey[ptrdiff_t(i) * greyStride], rgb + ptrdiff_t(i) * rgbStride);
}

// The same a value at a time, for processors without the vector units the body above
// is quick with.
inline void ToneRowPlain(const ToningInk& ink1, const ToningInk& ink2, const float* grey, int32_t greyStride,
                         float* rgb, int32_t rgbStride, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        ToneValue(ink1, ink2, grey[ptrdiff_t(i) * greyStride], rgb + ptrdiff_t(i) * rgbStride);
}

using ToneRowKernel = VectorKernel<ToneRowBody, ToneRowPlain>;

} // namespace

float InkBand(float g, float p)
{
    return InkBandLanes(g, p);
}

void ToneGrey(const ToningInk& ink1, const ToningInk& ink2, float g, float* rgb)
{
    if (ink1.strength == 0.0f && ink2.strength == 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = g;
        return;
    }
    float toned[3];
    ToneLanes(ink1, ink2, g, toned);
    rgb[0] = toned[0];
    rgb[1] = toned[1];
    rgb[2] = toned[2];
}

ToningInks MakeToningInks(const PixelLayout& rgbLayout, const QString& ink1, const QString& ink2, float s1, float s2,
                          float p1, float p2)
{
    const int space = rgbLayout.mode == kPixelModeNotSet ? int(KLColorSpaceRGB) : rgbLayout.mode;
    return {MakeInk(ink1, space, s1, p1), MakeInk(ink2, space, s2, p2)};
}

void ToneWithInks(const Image<float>& grey, Image<float>& rgb, const ToningInks& inks, const KLRect& within)
{
    const KLRect area = grey.Bounds().Intersection(rgb.Bounds()).Intersection(within);
    if (area.IsEmpty())
        return;
    const ToningInk& ink1 = inks.ink1;
    const ToningInk& ink2 = inks.ink2;
    const int greyValue = grey.layout.ColourIndex(0);
    const int colour = rgb.layout.ColourIndex(0);
    const int32_t width = area.Width();
    const bool untinted = ink1.strength == 0.0f && ink2.strength == 0.0f;
    const ToneRowKernel::Fn toneRow = ToneRowKernel::Current();
    for (int y = area.top; y < area.bottom; ++y) {
        const float* g = grey.PixelPtr(area.left, y) + greyValue;
        float* p = rgb.PixelPtr(area.left, y) + colour;
        if (untinted) {
            for (int32_t x = 0; x < width; ++x, g += grey.pixelStrideT, p += rgb.pixelStrideT)
                p[0] = p[1] = p[2] = *g;
            continue;
        }
        toneRow(ink1, ink2, g, grey.pixelStrideT, p, rgb.pixelStrideT, width);
    }
}

void ToneWithInks(const Image<float>& grey, Image<float>& rgb, const QString& ink1Text, const QString& ink2Text,
                  float s1, float s2, float p1, float p2)
{
    const KLRect area = grey.Bounds().Intersection(rgb.Bounds());
    if (area.IsEmpty())
        return;
    ToneWithInks(grey, rgb, MakeToningInks(rgb.layout, ink1Text, ink2Text, s1, s2, p1, p2), area);
}

template <typename T>
ToningInks PrepareToningInks(const RenderContext<T>& context, const PixelLayout& rgbLayout)
{
    const ParameterMap& params = *context.parameters;
    // Strengths and positions are held to their control ranges where they are used.
    const auto percent = [&params](FourCharCode key) {
        return static_cast<float>(ClampToControlRange(key, GetDoubleParameter(params, key)) * 0.01);
    };
    return MakeToningInks(rgbLayout, GetStringParameter(params, Key::BW1c), GetStringParameter(params, Key::BW2c),
                          percent(Key::BW1s), percent(Key::BW2s), percent(Key::BW1p), percent(Key::BW2p));
}

template <typename T>
void ApplyToningInks(const void*, const RenderContext<T>& context, ProgressRange&, const Image<float>& grey,
                     Image<float>& rgb)
{
    const KLRect area = grey.Bounds().Intersection(rgb.Bounds());
    if (area.IsEmpty())
        return;
    ToneWithInks(grey, rgb, PrepareToningInks(context, rgb.layout), area);
}

template ToningInks PrepareToningInks(const RenderContext<unsigned char>&, const PixelLayout&);
template ToningInks PrepareToningInks(const RenderContext<unsigned short>&, const PixelLayout&);
template void ApplyToningInks<unsigned char>(const void*, const RenderContext<unsigned char>&, ProgressRange&,
                                             const Image<float>&, Image<float>&);
template void ApplyToningInks<unsigned short>(const void*, const RenderContext<unsigned short>&, ProgressRange&,
                                              const Image<float>&, Image<float>&);
