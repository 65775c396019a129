#include "effects/Toning.h"

#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"
#include "render/Progress.h"
#include "render/RenderContext.h"

namespace {

inline float Smooth(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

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

} // namespace

float InkBand(float g, float p)
{
    const float w = (p + 0.5f) - p;
    float rise;
    if (g < p - 0.5f)
        rise = 0.0f;
    else if (g <= p)
        rise = Smooth((g - (p - 0.5f)) / w);
    else
        rise = 1.0f;
    float fall;
    if (g < p)
        fall = 0.0f;
    else if (p < 0.5f)
        fall = g <= 1.0f ? Smooth((g - p) / (1.0f - p)) : 1.0f;
    else
        fall = g <= p + 0.5f ? Smooth((g - p) / w) : 1.0f;
    return rise - fall;
}

void ToneGrey(const ToningInk& ink1, const ToningInk& ink2, float g, float* rgb)
{
    if (ink1.strength == 0.0f && ink2.strength == 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = g;
        return;
    }
    const float a1 = InkBand(g, ink1.position) * ink1.strength;
    const float a2 = InkBand(g, ink2.position) * ink2.strength;
    const float total = a1 + a2;
    const float amount = total < 1.0f ? total : 1.0f;
    if (static_cast<double>(amount) < 0.0001) {
        rgb[0] = rgb[1] = rgb[2] = g;
        return;
    }
    const float share = a1 / total;
    // Each ink lightened toward white by 0.8 g: dark tones take the full ink, light
    // tones a pale tint.
    const float t = static_cast<float>(static_cast<double>(g) * 0.8);
    for (int c = 0; c < 3; ++c) {
        const float tint1 = ink1.colour[c] + (1.0f - ink1.colour[c]) * t;
        const float tint2 = ink2.colour[c] + (1.0f - ink2.colour[c]) * t;
        const float toned = tint2 + (tint1 - tint2) * share;
        rgb[c] = g + (toned - g) * amount;
    }
}

void ToneWithInks(const Image<float>& grey, Image<float>& rgb, const QString& ink1Text, const QString& ink2Text,
                  float s1, float s2, float p1, float p2)
{
    const KLRect area = grey.Bounds().Intersection(rgb.Bounds());
    if (area.IsEmpty())
        return;
    const int space = rgb.layout.mode == kPixelModeNotSet ? int(KLColorSpaceRGB) : rgb.layout.mode;
    const ToningInk ink1 = MakeInk(ink1Text, space, s1, p1);
    const ToningInk ink2 = MakeInk(ink2Text, space, s2, p2);
    const int greyValue = grey.layout.ColourIndex(0);
    const int colour = rgb.layout.ColourIndex(0);
    for (int y = area.top; y < area.bottom; ++y) {
        const float* g = grey.PixelPtr(area.left, y) + greyValue;
        float* p = rgb.PixelPtr(area.left, y) + colour;
        for (int x = area.left; x < area.right; ++x, g += grey.pixelStrideT, p += rgb.pixelStrideT)
            ToneGrey(ink1, ink2, *g, p);
    }
}

template <typename T>
void ApplyToningInks(const void*, const RenderContext<T>& context, ProgressRange&, const Image<float>& grey,
                     Image<float>& rgb)
{
    const ParameterMap& params = *context.parameters;
    // Strengths and positions are held to their control ranges where they are used.
    const auto percent = [&params](FourCharCode key) {
        return static_cast<float>(ClampToControlRange(key, GetDoubleParameter(params, key)) * 0.01);
    };
    const float s1 = percent(Key::BW1s);
    const float s2 = percent(Key::BW2s);
    const float p1 = percent(Key::BW1p);
    const float p2 = percent(Key::BW2p);
    const QString c1 = GetStringParameter(params, Key::BW1c);
    const QString c2 = GetStringParameter(params, Key::BW2c);
    ToneWithInks(grey, rgb, c1, c2, s1, s2, p1, p2);
}

template void ApplyToningInks<unsigned char>(const void*, const RenderContext<unsigned char>&, ProgressRange&,
                                             const Image<float>&, Image<float>&);
template void ApplyToningInks<unsigned short>(const void*, const RenderContext<unsigned short>&, ProgressRange&,
                                              const Image<float>&, Image<float>&);
