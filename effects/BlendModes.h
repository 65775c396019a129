#pragma once
// The blend kernels that lay a fitted 8-bit texture over a float working image: one
// loop per blend mode, per opaque or alpha texture and per straight or turned walk.
#include "effects/LayerComposition.h"
#include "imaging/Image.h"

struct TextureBlendParams
{
    int channels = 3;    // colour channels blended (the working image's)
    float weight = 1.0f; // texture opacity x layer opacity
};

// B(t, d) of each mode, t the texture value and d the working image value.
template <int Mode>
inline float BlendFormula(float t, float d)
{
    if constexpr (Mode == TextureBlendNormal)
        return t;
    else if constexpr (Mode == TextureBlendMultiply)
        return t * d;
    else if constexpr (Mode == TextureBlendScreen)
        return 1.0f - (1.0f - t) * (1.0f - d);
    else if constexpr (Mode == TextureBlendOverlay)
        return d <= 0.5f ? (t + t) * d : 1.0f - (1.0f - t) * 2.0f * (1.0f - d);
    else if constexpr (Mode == TextureBlendLighten)
        return t > d ? t : d;
    else if constexpr (Mode == TextureBlendSoftLight)
        return ((t - (1.0f - t)) * (1.0f - d) + 1.0f) * d;
    else if constexpr (Mode == TextureBlendInverseScreen)
        return 1.0f - t * (1.0f - d);
    else
        return (1.0f - t) * d;
}

// Blends texture G (colour channels = params.channels, alpha after them when it has
// one) into W. Straight: G's pixel at offset (x, y) from its bounds meets W's pixel at
// the same offset. Turned: G's pixel (u, v) meets W's pixel (W.right - 1 - v', W.top + u')
// with (u', v') the offset from G's bounds, so G is W turned by 90 degrees. Only the first
// params.channels channels of W change; W's alpha never. A mode outside 0..7 blends
// nothing.
void TextureBlendKernel(int blendMode, bool turned, const Image<unsigned char>& texture, Image<float>& work,
                        const TextureBlendParams& params);
