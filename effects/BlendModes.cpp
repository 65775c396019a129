#include "effects/BlendModes.h"

#include <algorithm>
#include <cstddef>

namespace {

// t = G / 255 for every texture byte, the same single-precision division as in the
// formulas, so the table lookup changes no result.
struct UnitTable
{
    float v[256];
    UnitTable()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = static_cast<float>(i) / 255.0f;
    }
};
const UnitTable kUnit;

struct BlendWalk
{
    const unsigned char* tex; // first texture pixel
    std::ptrdiff_t texPixel;  // texture elements per pixel
    std::ptrdiff_t texRow;    // texture elements per row
    int cols;                 // texture pixels per row walked
    int rows;                 // texture rows walked
    float* work;              // working-image pixel met by the first texture pixel
    std::ptrdiff_t stepX;     // working-image elements per texture pixel
    std::ptrdiff_t stepY;     // working-image elements per texture row
    int channels;
    int alphaIndex;           // texture element of the alpha value
    float weight;
};

// C > 0 fixes the channel count at compile time; C == 0 takes it from the walk.
template <int Mode, bool Alpha, int C>
void BlendLoop(const BlendWalk& b)
{
    const int c = C > 0 ? C : b.channels;
    const int a = b.alphaIndex;
    const float w = b.weight;
    for (int v = 0; v < b.rows; ++v) {
        const unsigned char* g = b.tex + v * b.texRow;
        float* d = b.work + v * b.stepY;
        for (int u = 0; u < b.cols; ++u, g += b.texPixel, d += b.stepX) {
            const float k = Alpha ? kUnit.v[g[a]] * w : w;
            for (int i = 0; i < c; ++i) {
                const float t = kUnit.v[g[i]];
                const float dv = d[i];
                d[i] = dv + (BlendFormula<Mode>(t, dv) - dv) * k;
            }
        }
    }
}

template <int Mode, bool Alpha>
void BlendByChannels(const BlendWalk& b)
{
    if (b.channels == 3)
        BlendLoop<Mode, Alpha, 3>(b);
    else if (b.channels == 1)
        BlendLoop<Mode, Alpha, 1>(b);
    else
        BlendLoop<Mode, Alpha, 0>(b);
}

template <int Mode>
void BlendMode(const BlendWalk& b, bool alpha)
{
    if (alpha)
        BlendByChannels<Mode, true>(b);
    else
        BlendByChannels<Mode, false>(b);
}

} // namespace

void TextureBlendKernel(int blendMode, bool turned, const Image<unsigned char>& texture, Image<float>& work,
                        const TextureBlendParams& params)
{
    const KLRect& s = texture.buffer.bounds;
    const KLRect& wb = work.buffer.bounds;
    const int sw = s.right - s.left, sh = s.bottom - s.top;
    const int ww = wb.right - wb.left, wh = wb.bottom - wb.top;
    if (sw <= 0 || sh <= 0 || ww <= 0 || wh <= 0 || params.channels <= 0)
        return;
    if (params.channels > texture.layout.colourChannels || params.channels > work.layout.colourChannels)
        return;

    const std::ptrdiff_t wp = work.pixelStrideT, wr = work.rowStrideT;
    float* origin = reinterpret_cast<float*>(work.buffer.data);
    if (work.layout.hasAlpha && !work.layout.alphaLast)
        origin += 1;

    BlendWalk b{};
    b.tex = reinterpret_cast<const unsigned char*>(texture.buffer.data);
    b.texPixel = texture.pixelStrideT;
    b.texRow = texture.rowStrideT;
    b.channels = params.channels;
    b.alphaIndex = texture.layout.colourChannels;
    b.weight = params.weight;
    if (!turned) {
        // Only the part both images cover (they are the same size when fitted).
        b.cols = std::min(sw, ww);
        b.rows = std::min(sh, wh);
        b.work = origin;
        b.stepX = wp;
        b.stepY = wr;
    } else {
        // Texture rows run down working-image columns, from the right edge leftwards.
        b.cols = std::min(sw, wh);
        b.rows = std::min(sh, ww);
        b.work = origin + (ww - 1) * wp;
        b.stepX = wr;
        b.stepY = -wp;
    }

    const bool alpha = texture.layout.hasAlpha;
    switch (blendMode) {
    case TextureBlendNormal: BlendMode<TextureBlendNormal>(b, alpha); break;
    case TextureBlendMultiply: BlendMode<TextureBlendMultiply>(b, alpha); break;
    case TextureBlendScreen: BlendMode<TextureBlendScreen>(b, alpha); break;
    case TextureBlendOverlay: BlendMode<TextureBlendOverlay>(b, alpha); break;
    case TextureBlendLighten: BlendMode<TextureBlendLighten>(b, alpha); break;
    case TextureBlendSoftLight: BlendMode<TextureBlendSoftLight>(b, alpha); break;
    case TextureBlendInverseScreen: BlendMode<TextureBlendInverseScreen>(b, alpha); break;
    case TextureBlendInverseMultiply: BlendMode<TextureBlendInverseMultiply>(b, alpha); break;
    default: break;
    }
}
