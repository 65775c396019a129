#include "effects/SplitToning.h"

#include <cmath>

#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"
#include "render/RenderContext.h"

namespace {

inline float Smooth(float l, float e0, float e1)
{
    if (l < e0)
        return 0.0f;
    if (l > e1)
        return 1.0f;
    const float u = (l - e0) / (e1 - e0);
    return u * u * (3.0f - 2.0f * u);
}

} // namespace

float SplitToningBand(float l, float p)
{
    if (p < 0.5f)
        return Smooth(l, p - 0.5f, p) - Smooth(l, p, 1.0f);
    return Smooth(l, 0.0f, p) - Smooth(l, p, p + 0.5f);
}

float SplitToningAmplitude(float p)
{
    return ClampToRange(std::fabs(p - 0.5f) + 0.75f, 0.0f, 1.0f);
}

void SplitToneImage(Image<float>& image, const QString& ink1Text, const QString& ink2Text, float s1, float s2,
                    float p1, float p2)
{
    float ink1[3], ink2[3];
    ColorTextToFloatChannels(ink1Text, KLColorSpaceRGB, 3, ink1);
    ColorTextToFloatChannels(ink2Text, KLColorSpaceRGB, 3, ink2);
    SplitToneImage(image, ink1, ink2, s1, s2, p1, p2);
}

void SplitToneImage(Image<float>& image, const float ink1[3], const float ink2[3], float s1, float s2, float p1,
                    float p2)
{
    const float a1 = SplitToningAmplitude(p1), a2 = SplitToningAmplitude(p2);
    const KLRect b = image.Bounds();
    const int32_t first = image.layout.ColourIndex(0);
    for (int32_t y = b.top; y < b.bottom; ++y) {
        float* p = image.RowPtr(y) + first;
        for (int32_t x = b.left; x < b.right; ++x, p += image.pixelStrideT) {
            const float l = HslLightness(p[0], p[1], p[2]);
            const float w1 = a1 * SplitToningBand(l, p1) * s1;
            const float w2 = a2 * SplitToningBand(l, p2) * s2;
            const float t = w1 + w2 > 1e-7f ? std::fmin(1.0f, w1 / (w1 + w2)) : 0.0f;
            float product[3];
            for (int c = 0; c < 3; ++c) {
                const float tint1 = (ink1[c] - 1.0f) * w1 + 1.0f;
                const float tint2 = (ink2[c] - 1.0f) * w2 + 1.0f;
                product[c] = p[c] * (tint2 + (tint1 - tint2) * t);
            }
            float ph, ps, pl;
            RgbToHsl(product[0], product[1], product[2], ph, ps, pl);
            HslToRgb(ph, ps, l, p[0], p[1], p[2]);
        }
    }
}

template <typename T>
void ApplySplitToning(const RenderContext<T>& context, Image<float>& image)
{
    const ParameterMap& parameters = *context.parameters;
    // Held to the controls' ranges: a stored strength of 1e300 would make the ink weights
    // infinite and their mix not a number.
    const float s1 = float(GetBoundedParameter(parameters, Key::BW1s)) * 0.01f;
    const float s2 = float(GetBoundedParameter(parameters, Key::BW2s)) * 0.01f;
    if (s1 == 0.0f && s2 == 0.0f)
        return;
    const float p1 = float(GetBoundedParameter(parameters, Key::BW1p)) * 0.01f;
    const float p2 = float(GetBoundedParameter(parameters, Key::BW2p)) * 0.01f;
    SplitToneImage(image, GetStringParameter(parameters, Key::BW1c), GetStringParameter(parameters, Key::BW2c), s1,
                   s2, p1, p2);
}

template void ApplySplitToning(const RenderContext<unsigned char>&, Image<float>&);
template void ApplySplitToning(const RenderContext<unsigned short>&, Image<float>&);
