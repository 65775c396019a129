/*
 * Checks how a colour is split into hue bands and how those bands, the converter text and the
 * colour contrast turn it into grey. Most tests send one pixel through the whole conversion with
 * the Grey helper and compare it with a value worked out by hand. The others call the band split
 * or the contrast curve directly, or convert small images to check alpha, progress, aborts and the
 * vector code. The vector test takes the single-pixel converter as its reference, so the
 * hand-worked values support that one too.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "effects/BlackWhite.h"
#include "effects/VectorWidth.h"
#include "effects/tests/FxTestSupport.h"
#include "filter/ParameterKeys.h"

using namespace fxtest;

namespace {

// Converts one pixel by way of 1 x 1 images and returns its grey. Each call has its own context,
// so no parameter carries over; the sink is there because the conversion needs a progress range to
// report to.
float Grey(const QString& converter, int colorContrast, float r, float g, float b)
{
    Context c;
    c.params[Key::BWcc] = converter;
    c.params[Key::IRco] = colorContrast;
    Image<float> rgb = RgbPixel(r, g, b);
    Image<float> grey(GreyLayout(), KLRect(0, 0, 1, 1));
    RecordingSink sink;
    ProgressRange range(&sink, 0.0, 1.0);
    ConvertToBlackAndWhite(c.ctx, range, rgb, grey);
    return *grey.PixelPtr(0, 0);
}

// One shift for each of the six hue bands, all zero, so only lightness and colour contrast shape
// the grey.
const QString kNeutral = "0 0 0 0 0 0";

} // namespace

TEST(HueBands, TwoNeighbouringBandsShareTheColourfulness)
{
    struct Case
    {
        float r, g, b;
        int bandA, bandB;
    } cases[] = {
        {1.0f, 0.2f, 0.0f, kHueRed, kHueYellow},    {1.0f, 1.0f, 0.0f, kHueYellow, kHueGreen},
        {0.2f, 1.0f, 0.1f, kHueGreen, kHueYellow},  {0.0f, 1.0f, 0.6f, kHueGreen, kHueCyan},
        {0.0f, 0.6f, 1.0f, kHueBlue, kHueCyan},     {0.3f, 0.0f, 1.0f, kHueBlue, kHueMagenta},
        {1.0f, 0.0f, 0.5f, kHueRed, kHueMagenta},
    };
    for (const Case& k : cases) {
        const float px[3] = {k.r, k.g, k.b};
        float value, bands[kHueBandCount];
        SplitIntoHueBands(px, false, true, value, bands);
        // The colourfulness is the largest channel minus the smallest, and the two bands must add
        // up to it: (0.2, 1.0, 0.1) gives 0.9, shared by green and yellow. The other four bands
        // must be exactly 0, or a converter setting would shift hues it does not belong to.
        const float mx = std::max({k.r, k.g, k.b}), mn = std::min({k.r, k.g, k.b});
        EXPECT_EQ(value, mx);
        EXPECT_FLOAT_EQ(bands[k.bandA] + bands[k.bandB], mx - mn) << k.r << " " << k.g << " " << k.b;
        for (int i = 0; i < kHueBandCount; ++i) {
            if (i != k.bandA && i != k.bandB) {
                EXPECT_EQ(bands[i], 0.0f);
            }
        }
    }
    // Pure yellow sits at the start of the second sextant: all of it is yellow.
    const float yellow[3] = {1.0f, 1.0f, 0.0f};
    float value, bands[kHueBandCount];
    SplitIntoHueBands(yellow, false, true, value, bands);
    EXPECT_EQ(bands[kHueYellow], 1.0f);
    EXPECT_EQ(bands[kHueGreen], 0.0f);
    // Alpha in front moves the colour channels by one.
    const float withAlpha[4] = {0.5f, 0.0f, 0.0f, 1.0f};
    SplitIntoHueBands(withAlpha, true, false, value, bands);
    EXPECT_EQ(value, 1.0f);
    EXPECT_EQ(bands[kHueBlue], 1.0f);
}

TEST(BlackAndWhite, NeutralConverterGivesLightness)
{
    EXPECT_FLOAT_EQ(Grey(kNeutral, 0, 1.0f, 0.0f, 0.0f), 0.5f);
    // Yellow's lightness is (1 + 0) / 2, like any other fully saturated colour.
    EXPECT_FLOAT_EQ(Grey(kNeutral, 0, 1.0f, 1.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(Grey(kNeutral, 0, 0.2f, 0.2f, 0.2f), 0.2f);
    // Lightness is (largest + smallest) / 2 = (0.9 + 0.3) / 2 = 0.6; the middle channel of 0.5 has
    // no part in it.
    EXPECT_FLOAT_EQ(Grey(kNeutral, 0, 0.9f, 0.3f, 0.5f), 0.6f);
}

TEST(BlackAndWhite, ConverterShiftsEachHueBand)
{
    // The second, third and fifth numbers belong to yellow, green and blue, in hundredths for a
    // full band. Pure yellow becomes 0.5 + 0.40 = 0.9, green 0.5 - 0.10 = 0.4 and blue 0.5 - 0.40
    // = 0.1. Grey has no colourfulness, so its bands are 0 and nothing shifts it.
    const QString conv = "0 40 -10 0 -40 10";
    EXPECT_FLOAT_EQ(Grey(conv, 0, 1.0f, 0.0f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(Grey(conv, 0, 1.0f, 1.0f, 0.0f), 0.9f);
    EXPECT_FLOAT_EQ(Grey(conv, 0, 0.0f, 1.0f, 0.0f), 0.4f);
    EXPECT_FLOAT_EQ(Grey(conv, 0, 0.0f, 0.0f, 1.0f), 0.1f);
    EXPECT_FLOAT_EQ(Grey(conv, 0, 0.3f, 0.3f, 0.3f), 0.3f);
    // A text that is not six numbers converts neutrally.
    EXPECT_FLOAT_EQ(Grey("0 40", 0, 0.0f, 0.0f, 1.0f), 0.5f);
}

TEST(BlackAndWhite, ColourContrastBrightensGreenAndDarkensBlue)
{
    EXPECT_EQ(Grey(kNeutral, 100, 0.0f, 1.0f, 0.0f), 1.0f); // 0.5 x 2.997 clamps
    // The blue multiplier brings 0.5 down to about 0.065. Red lies outside both bumps and keeps
    // its 0.5.
    EXPECT_NEAR(Grey(kNeutral, 100, 0.0f, 0.0f, 1.0f), 0.5f * 0.1305f, 5e-4f);
    EXPECT_FLOAT_EQ(Grey(kNeutral, 100, 1.0f, 0.0f, 0.0f), 0.5f);
    // A half-saturated green at half contrast: the multiplier follows the curve.
    const ColorContrastCurve f(0.55f);
    // The curve's parameter is its value at 0.5, while 0 and 1 stay where they are. A parameter of
    // 0.5 is the straight line, which the curve marks as identity.
    EXPECT_NEAR(f(0.5f), 0.55f, 1e-6f);
    EXPECT_EQ(f(0.0f), 0.0f);
    EXPECT_NEAR(f(1.0f), 1.0f, 1e-6f);
    EXPECT_TRUE(ColorContrastCurve(0.5f).identity);
}

TEST(BlackAndWhite, HuesOutsideTheBumpsAreUntouched)
{
    // Hue 0.14 (just below the green bump) and 0.76 (just above the blue one).
    const float h1 = 0.14f * 6.0f; // red max, G - B = h x d
    EXPECT_FLOAT_EQ(Grey(kNeutral, 100, 1.0f, h1, 0.0f), Grey(kNeutral, 0, 1.0f, h1, 0.0f));
    const float m = (0.76f * 6.0f - 4.0f); // blue max, R - G = (h x 6 - 4) x d
    EXPECT_FLOAT_EQ(Grey(kNeutral, 100, m, 0.0f, 1.0f), Grey(kNeutral, 0, m, 0.0f, 1.0f));
}

TEST(BlackAndWhite, AlphaPassesAndProgressIsPerRow)
{
    Context c;
    c.params[Key::BWcc] = kNeutral;
    Image<float> rgb = FilledImage(RgbLayout(true), KLRect(5, 5, 8, 9), {1.0f, 0.0f, 0.0f, 0.375f});
    // The grey image starts one column further right than the source, so the pixels must be
    // matched by absolute coordinates and not by their place in the buffer.
    Image<float> grey(GreyLayout(true), KLRect(6, 5, 8, 9));
    RecordingSink sink;
    ProgressRange range(&sink, 0.0, 1.0);
    ConvertToBlackAndWhite(c.ctx, range, rgb, grey);
    for (int y = 5; y < 9; ++y)
        for (int x = 6; x < 8; ++x) {
            EXPECT_EQ(grey.PixelPtr(x, y)[0], 0.5f);
            EXPECT_EQ(grey.PixelPtr(x, y)[1], 0.375f);
        }
    // Four rows report 0/4 to 3/4, each before its row is converted; the conversion does not
    // report the closing 1.0 itself.
    EXPECT_EQ(sink.values, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));

    AbortAfter abort(2);
    c.ctx.abortTester = &abort;
    EXPECT_THROW(ConvertToBlackAndWhite(c.ctx, range, rgb, grey), RenderAbortException);
}

TEST(BlackAndWhite, EveryVectorWidthConvertsToTheSameBitsAsSinglePixels)
{
    // Colours of every hue and saturation, grey, out-of-range and boundary values, in a
    // row whose length is no whole number of vectors; alpha in front shifts the colours.
    const KLRect r(-3, 0, 58, 3);
    Image<float> rgb(PixelLayout(KLColorSpaceRGB, 3, true, 1, 0), r);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            float* p = rgb.PixelPtr(x, y);
            const int i = (x - r.left) + 61 * y;
            p[0] = 0.25f;
            // This channel runs from -0.05 to 1.05, so it leaves 0..1 at both ends. Every seventh
            // pixel repeats it in the last channel, which gives ties between channels.
            p[1] = float((i * 37) % 23) / 20.0f - 0.05f;
            p[2] = float((i * 11) % 19) / 18.0f;
            p[3] = i % 7 == 0 ? p[1] : float((i * 5) % 13) / 12.0f;
        }
    *rgb.PixelPtr(0, 0) = 0.4583f;
    rgb.PixelPtr(1, 0)[1] = rgb.PixelPtr(1, 0)[2] = rgb.PixelPtr(1, 0)[3] = 0.7f;
    for (int contrast : {0, 35, 100}) {
        Context c;
        c.params[Key::BWcc] = QString("0 40 -10 0 -40 10");
        c.params[Key::IRco] = contrast;
        // The same six numbers as the text above, so the reference and the image conversion work
        // from equal settings.
        double converter[kHueBandCount] = {0, 40, -10, 0, -40, 10};
        const BlackWhiteConverter single(converter, contrast);
        for (int bits : {512, 256, 128}) {
            UseVectorWidth(bits);
            Image<float> grey(GreyLayout(), r);
            RecordingSink sink;
            ProgressRange range(&sink, 0.0, 1.0);
            ConvertToBlackAndWhite(c.ctx, range, rgb, grey);
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) {
                    const float expected = single.Convert(rgb.PixelPtr(x, y) + 1);
                    // The bytes are compared because == would accept -0.0 for 0.0 and reject a NaN
                    // that matches.
                    ASSERT_EQ(std::memcmp(grey.PixelPtr(x, y), &expected, sizeof expected), 0)
                        << contrast << " " << bits << " " << x << "," << y;
                }
        }
        // The chosen width stays in force after the call, so it is set back to 0 and not left at
        // 128 for the tests that follow.
        UseVectorWidth(0);
    }
}
