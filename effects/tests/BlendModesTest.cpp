/*
 * Checks the texture blend modes, mostly on one grey pixel: the Blend helper builds a 1 x 1
 * texture and working image, runs the kernel and returns the new value. A few tests call a mode's
 * formula directly for inputs that a byte cannot hold. The last three use larger images to check
 * which texel meets which pixel, straight and turned, and which channels may change.
 */
#include <gtest/gtest.h>

#include "effects/BlendModes.h"
#include "effects/tests/FxTestSupport.h"

using namespace fxtest;

namespace {

// Fills the texture with one repeated pixel. The values are given in channel order with alpha
// last, each 0..255, and there must be no more of them than the pixel has channels, since each one
// is written.
Image<unsigned char> Texture(const KLRect& bounds, int channels, bool alpha, std::initializer_list<int> values)
{
    Image<unsigned char> t(PixelLayout(channels == 1 ? KLColorSpaceGray : KLColorSpaceRGB, channels, alpha), bounds);
    for (int y = bounds.top; y < bounds.bottom; ++y)
        for (int x = bounds.left; x < bounds.right; ++x) {
            unsigned char* p = t.PixelPtr(x, y);
            int c = 0;
            for (int v : values)
                p[c++] = static_cast<unsigned char>(v);
        }
    return t;
}

// A negative alpha builds a texture without an alpha channel; 0..255 builds one with it. The
// weight is the layer's strength from 0 to 1.
float Blend(int mode, int texel, float base, float weight = 1.0f, int alpha = -1)
{
    Image<unsigned char> t = alpha < 0 ? Texture(KLRect(0, 0, 1, 1), 1, false, {texel})
                                       : Texture(KLRect(0, 0, 1, 1), 1, true, {texel, alpha});
    Image<float> w = FilledImage(GreyLayout(), KLRect(0, 0, 1, 1), {base});
    TextureBlendKernel(mode, false, t, w, TextureBlendParams{1, weight});
    return w.PixelPtr(0, 0)[0];
}

} // namespace

TEST(BlendModes, NormalOpaqueTakesTextureByWeight)
{
    EXPECT_FLOAT_EQ(Blend(TextureBlendNormal, 51, 0.8f), 51.0f / 255.0f);
    const float t = 51.0f / 255.0f;
    // 51 is 0.2 as a float, so a quarter of the way from 0.8 gives 0.8 - 0.6 x 0.25 = 0.65.
    EXPECT_FLOAT_EQ(Blend(TextureBlendNormal, 51, 0.8f, 0.25f), 0.8f + (t - 0.8f) * 0.25f);
}

TEST(BlendModes, AlphaScalesTheWeight)
{
    for (int mode = 0; mode < 8; ++mode) {
        // Alpha 0 brings the weight to 0, so the base must come back exactly in each of the eight
        // modes, not just nearly.
        EXPECT_EQ(Blend(mode, 200, 0.3f, 1.0f, 0), 0.3f) << "mode " << mode;
    }
    // Alpha 255 with weight 1 is the full formula.
    EXPECT_FLOAT_EQ(Blend(TextureBlendMultiply, 128, 0.6f, 1.0f, 255), 128.0f / 255.0f * 0.6f);
    // Half alpha goes half way.
    const float k = 51.0f / 255.0f;
    EXPECT_FLOAT_EQ(Blend(TextureBlendNormal, 255, 0.0f, 1.0f, 51), k);
}

TEST(BlendModes, NeutralTexturesLeaveTheImage)
{
    const float bases[] = {0.0f, 0.2f, 0.5f, 0.77f, 1.0f};
    for (float d : bases) {
        EXPECT_FLOAT_EQ(Blend(TextureBlendMultiply, 255, d), d);
        EXPECT_FLOAT_EQ(Blend(TextureBlendScreen, 0, d), d);
        EXPECT_FLOAT_EQ(Blend(TextureBlendInverseMultiply, 0, d), d);
        EXPECT_FLOAT_EQ(Blend(TextureBlendInverseScreen, 255, d), d);
        // The neutral soft-light value is 0.5, or 127.5 as a byte, which no texel can hold, so the
        // formula is called without the kernel.
        EXPECT_FLOAT_EQ(BlendFormula<TextureBlendSoftLight>(0.5f, d), d);
        // The inverted modes drive the image to its ends.
        EXPECT_EQ(Blend(TextureBlendInverseMultiply, 255, d), 0.0f);
        EXPECT_EQ(Blend(TextureBlendInverseScreen, 0, d), 1.0f);
    }
}

TEST(BlendModes, OverlayLooksAtTheBaseAndLightenNeverDarkens)
{
    // The base picks the branch. At 0.5 the result is 2 x 0.3 x 0.5 = 0.3; at 0.75 it is 1 - 0.7 x
    // 2 x 0.25 = 0.65.
    EXPECT_EQ(BlendFormula<TextureBlendOverlay>(0.3f, 0.5f), 0.3f);
    EXPECT_FLOAT_EQ(BlendFormula<TextureBlendOverlay>(0.3f, 0.75f), 1.0f - 0.7f * 2.0f * 0.25f);
    for (int t = 0; t <= 255; t += 15)
        for (float d = 0.0f; d <= 1.0f; d += 0.125f)
            EXPECT_GE(Blend(TextureBlendLighten, t, d), d);
}

TEST(BlendModes, ValuesOutsideTheRangeStayOutside)
{
    // The blend does not clamp: 1.5 x 1 stays 1.5, and half way from -0.5 to 0 is -0.25. Working
    // values may leave 0..1 until they are stored.
    EXPECT_FLOAT_EQ(Blend(TextureBlendMultiply, 255, 1.5f), 1.5f);
    EXPECT_FLOAT_EQ(Blend(TextureBlendNormal, 0, -0.5f, 0.5f), -0.25f);
}

TEST(BlendModes, UnknownModeBlendsNothing)
{
    // The valid modes are 0..7, so these are the nearest numbers on either side. A black texel
    // would show if the kernel fell back to normal blending, which would give 0.
    EXPECT_EQ(Blend(8, 0, 0.4f), 0.4f);
    EXPECT_EQ(Blend(-1, 0, 0.4f), 0.4f);
}

TEST(BlendModes, StraightWalkMatchesOffsetsFromTheBounds)
{
    // Texture over (10, 20)-(13, 22), working image over (0, 0)-(3, 2).
    Image<unsigned char> t(PixelLayout(KLColorSpaceGray, 1, false), KLRect(10, 20, 13, 22));
    for (int y = 20; y < 22; ++y)
        for (int x = 10; x < 13; ++x)
            *t.PixelPtr(x, y) = static_cast<unsigned char>((y - 20) * 3 + (x - 10));
    Image<float> w = FilledImage(GreyLayout(), KLRect(0, 0, 3, 2), {0.0f});
    TextureBlendKernel(TextureBlendNormal, false, t, w, TextureBlendParams{1, 1.0f});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(*w.PixelPtr(x, y), static_cast<float>(y * 3 + x) / 255.0f);
}

TEST(BlendModes, TurnedTextureRunsDownColumnsFromTheRight)
{
    // A 3 x 2 texture on a 2 x 3 working image at (0, 0).
    Image<unsigned char> t(PixelLayout(KLColorSpaceGray, 1, false), KLRect(0, 0, 3, 2));
    for (int v = 0; v < 2; ++v)
        for (int u = 0; u < 3; ++u)
            *t.PixelPtr(u, v) = static_cast<unsigned char>(10 * (v * 3 + u) + 10);
    Image<float> w = FilledImage(GreyLayout(), KLRect(0, 0, 2, 3), {0.0f});
    TextureBlendKernel(TextureBlendNormal, true, t, w, TextureBlendParams{1, 1.0f});
    EXPECT_EQ(*w.PixelPtr(1, 0), 10.0f / 255.0f); // texture (0, 0)
    EXPECT_EQ(*w.PixelPtr(0, 2), 60.0f / 255.0f); // texture (2, 1)
    for (int v = 0; v < 2; ++v)
        for (int u = 0; u < 3; ++u)
            EXPECT_EQ(*w.PixelPtr(1 - v, u), (10.0f * (v * 3 + u) + 10.0f) / 255.0f);
}

TEST(BlendModes, OnlyColourChannelsChange)
{
    // Screen with 255 gives 1 and with 0 keeps the base of 0.5, so each channel shows which texel
    // channel it used. The working image's alpha of 0.25 must stay although the texture's own
    // alpha is full.
    Image<unsigned char> t = Texture(KLRect(0, 0, 2, 2), 3, true, {255, 0, 255, 255});
    Image<float> w = FilledImage(RgbLayout(true), KLRect(0, 0, 2, 2), {0.5f, 0.5f, 0.5f, 0.25f});
    TextureBlendKernel(TextureBlendScreen, false, t, w, TextureBlendParams{3, 1.0f});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const float* p = w.PixelPtr(x, y);
            EXPECT_EQ(p[0], 1.0f);
            EXPECT_EQ(p[1], 0.5f);
            EXPECT_EQ(p[2], 1.0f);
            EXPECT_EQ(p[3], 0.25f);
        }
}
