/*
 * Checks how two inks tint a grey image. Most tests send a single grey pixel through
 * ApplyToningInks by way of Tone and compare the colour that comes back; the band test calls
 * InkBand directly. The last test runs whole rows through ToneWithInks at forced vector widths and
 * holds each pixel to the single-value routine ToneGrey.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "effects/Toning.h"
#include "effects/VectorWidth.h"
#include "effects/tests/FxTestSupport.h"
#include "filter/ParameterKeys.h"

using namespace fxtest;

namespace {

struct Toned
{
    float r, g, b, a;
};

// Takes each ink's strength before its position, both in percent. The hook has to live through the
// call.
Toned Tone(float grey, int s1, int p1, int s2, int p2, const QString& c1 = "RGB: 252 202 0 ",
           const QString& c2 = "RGB: 0 0 60 ")
{
    ScopedRgbHook hook;
    Context c;
    c.params[Key::BW1s] = s1;
    c.params[Key::BW1p] = p1;
    c.params[Key::BW2s] = s2;
    c.params[Key::BW2p] = p2;
    c.params[Key::BW1c] = c1;
    c.params[Key::BW2c] = c2;
    Image<float> g = FilledImage(GreyLayout(), KLRect(0, 0, 1, 1), {grey});
    // The colours start at -1, so a channel the toning failed to write would show up in the
    // result.
    Image<float> rgb = FilledImage(RgbLayout(true), KLRect(0, 0, 1, 1), {-1.0f, -1.0f, -1.0f, 0.625f});
    RecordingSink sink;
    ProgressRange range(&sink, 0.0, 1.0);
    ApplyToningInks<unsigned short>(nullptr, c.ctx, range, g, rgb);
    EXPECT_TRUE(sink.values.empty());
    const float* p = rgb.PixelPtr(0, 0);
    return {p[0], p[1], p[2], p[3]};
}

} // namespace

TEST(ToningInks, NoStrengthGivesNeutralGrey)
{
    const Toned t = Tone(0.3f, 0, 50, 0, 15);
    EXPECT_EQ(t.r, 0.3f);
    EXPECT_EQ(t.g, 0.3f);
    EXPECT_EQ(t.b, 0.3f);
    EXPECT_EQ(t.a, 0.625f); // alpha as loaded
}

TEST(ToningInks, GreyOutsideBothBandsStaysGrey)
{
    // Position 25 gives a band that reaches 0 at grey 1: (1 - 1) / (1 - 0.25) = 0, so full
    // strength has nothing to act on.
    const Toned t = Tone(1.0f, 100, 25, 100, 25);
    EXPECT_EQ(t.r, 1.0f);
    EXPECT_EQ(t.g, 1.0f);
    EXPECT_EQ(t.b, 1.0f);
}

TEST(ToningInks, OneInkAtItsPositionTakesItsTint)
{
    // The ink is 1, 0.4, 0 as fractions. At this grey each channel c comes out as c + (1 - c) *
    // 0.4, so green is 0.64 and blue 0.4.
    const Toned t = Tone(0.5f, 100, 50, 0, 15, "RGB: 255 102 0 ");
    EXPECT_FLOAT_EQ(t.r, 1.0f);
    EXPECT_FLOAT_EQ(t.g, 0.4f + 0.6f * 0.4f);
    EXPECT_FLOAT_EQ(t.b, 0.4f);
    // The second ink alone: share 0, so the second ink's colour.
    const Toned u = Tone(0.5f, 0, 15, 100, 50, "RGB: 255 255 255 ", "RGB: 0 0 255 ");
    EXPECT_FLOAT_EQ(u.r, 0.4f);
    EXPECT_FLOAT_EQ(u.b, 1.0f);
}

TEST(ToningInks, BandsOpenAndClose)
{
    EXPECT_EQ(InkBand(0.5f, 0.5f), 1.0f);
    EXPECT_EQ(InkBand(0.0f, 0.5f), 0.0f);
    EXPECT_EQ(InkBand(1.0f, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(InkBand(0.25f, 0.5f), 0.5f);
    // Below 0.5 the band falls to 0 at 1.
    EXPECT_FLOAT_EQ(InkBand(0.6f, 0.2f), 0.5f);
    EXPECT_EQ(InkBand(1.0f, 0.2f), 0.0f);
    EXPECT_EQ(InkBand(-0.4f, 0.15f), 0.0f);
}

TEST(ToningInks, UnparsableInkIsTheDefaultColour)
{
    // The lower-case prefix is not accepted, so all three channels start from 192 / 255 and end
    // near 0.852.
    const Toned t = Tone(0.5f, 100, 50, 0, 15, "rgb: 1 2 3");
    const float k = 192.0f / 255.0f;
    EXPECT_FLOAT_EQ(t.r, k + (1.0f - k) * 0.4f);
    EXPECT_FLOAT_EQ(t.g, t.r);
}

TEST(ToningInks, StoredStrengthsOutOfRangeStayFinite)
{
    // Strengths a setting file may carry: far above 100, opposite signs that would
    // cancel to a zero total.
    const Toned t = Tone(0.5f, 100000, 50, -100000, 50);
    EXPECT_TRUE(std::isfinite(t.r) && std::isfinite(t.g) && std::isfinite(t.b));
    EXPECT_GE(std::min({t.r, t.g, t.b}), 0.0f);
    EXPECT_LE(std::max({t.r, t.g, t.b}), 1.0f);
    // With one ink in play an excessive strength gives the same 0.64 as strength 100.
    const Toned big = Tone(0.5f, 100000, 50, 0, 15, "RGB: 255 102 0 ");
    EXPECT_FLOAT_EQ(big.g, 0.4f + 0.6f * 0.4f);
}

TEST(ToningInks, EveryVectorWidthTonesToTheSameBitsAsSingleValues)
{
    // Every tone and some beyond 0..1, in a row whose length is no whole number of
    // vectors, grey with alpha in front; inks whose bands overlap, one at the edge.
    ScopedRgbHook hook;
    const KLRect r(-2, 0, 51, 2);
    Image<float> grey(PixelLayout(KLColorSpaceGray, 1, true, 1, 0), r);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            grey.PixelPtr(x, y)[0] = 1.0f;
            // The two rows interleave, so the tones run from -0.1 to 1.265 in steps of 0.013.
            grey.PixelPtr(x, y)[1] = float((x - r.left) * 2 + y) / 100.0f * 1.3f - 0.1f;
        }
    struct Inks
    {
        float s1, s2, p1, p2;
    };
    for (const Inks& k : {Inks{0.3f, 0.0f, 1.0f, 0.15f}, Inks{0.8f, 0.6f, 0.35f, 0.6f}, Inks{0.0f, 1.0f, 0.0f, 0.5f}}) {
        // Built by hand to match the two texts given to ToneWithInks; components that are 0 there
        // keep ToningInk's initial value.
        ToningInk ink1, ink2;
        ink1.colour[0] = 252.0f / 255.0f;
        ink1.colour[1] = 202.0f / 255.0f;
        ink2.colour[2] = 60.0f / 255.0f;
        ink1.strength = k.s1;
        ink2.strength = k.s2;
        ink1.position = k.p1;
        ink2.position = k.p2;
        for (int bits : {512, 256, 128}) {
            UseVectorWidth(bits);
            Image<float> rgb(RgbLayout(), r);
            ToneWithInks(grey, rgb, "RGB: 252 202 0 ", "RGB: 0 0 60 ", k.s1, k.s2, k.p1, k.p2);
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) {
                    float expected[3];
                    ToneGrey(ink1, ink2, grey.PixelPtr(x, y)[1], expected);
                    // Comparing bytes also tells -0 from 0, which a float comparison would let
                    // pass.
                    ASSERT_EQ(std::memcmp(rgb.PixelPtr(x, y), expected, sizeof expected), 0)
                        << k.s1 << " " << bits << " " << x << "," << y;
                }
        }
        UseVectorWidth(0);
    }
}
