// Per-pixel kernels of the colour film: dye strips, colour contrast, split toning, the
// colour tone lookup and the RGB of colour parameters in every colour space.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effects/ColorContrast.h"
#include "effects/ColorToneCurves.h"
#include "effects/DyeStrips.h"
#include "effects/SplitToning.h"
#include "effects/ToneCurvesBW.h"
#include "effects/SetupStage.h"
#include "effects/tests/FxTestSupport.h"
#include "filter/ParameterKeys.h"

using namespace fxtest;

namespace {

// Pixels spread over hues, saturations and values, all inside 0..1.
Image<float> ColourSweep(const PixelLayout& layout = RgbLayout())
{
    // Twenty-four hues by eight rows: saturation cycles through 0, 1/3, 2/3 and 1 with y % 4, so
    // rows 0 and 4 are grey, while value climbs from 0.2 to 1.0.
    Image<float> image(layout, KLRect(0, 0, 24, 8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) {
            // The colour offset is added first, so p[0] to p[2] are the colour samples even in a
            // layout that stores alpha ahead of them.
            float* p = image.PixelPtr(x, y) + layout.ColourIndex(0);
            HsvToRgb(float(x) / 24.0f, float(y % 4) / 3.0f, 0.2f + 0.8f * float(y) / 7.0f, p[0], p[1], p[2]);
            if (layout.hasAlpha)
                image.PixelPtr(x, y)[layout.AlphaIndex()] = 0.25f + 0.01f * float(x);
        }
    return image;
}

// Walks the bounds and the channel count of a, alpha included, so b must cover at least that area
// with the same layout. A tolerance of 0 demands equal values. ASSERT_NEAR returns from this
// helper alone: after a mismatch the calling test still runs its remaining lines.
void ExpectNear(const Image<float>& a, const Image<float>& b, float tolerance)
{
    const KLRect r = a.Bounds();
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            for (int c = 0; c < a.layout.totalChannels; ++c)
                ASSERT_NEAR(a.PixelPtr(x, y)[c], b.PixelPtr(x, y)[c], tolerance) << x << "," << y << " c" << c;
}

// The kernels write into the image they are given, so tests run them on a copy and keep the input
// to compare with. Layout and bounds are the same on both sides, hence the overlap is the whole
// image.
Image<float> Copy(const Image<float>& source)
{
    Image<float> copy(source.layout, source.Bounds());
    CopyImageOverlap(copy, source, source.Bounds());
    return copy;
}

// GoogleTest builds a new fixture for each test, so parameters and recorded progress start afresh
// there. Inside one test both accumulate over successive Run calls.
struct DyeFixture : ::testing::Test
{
    ScopedRgbHook hook;
    Context fx;
    RecordingSink sink;

    // Switches on the three strips with pure red, green and blue dyes in the additive system, the
    // set-up in which the strips' records add up to the original pixel.
    void EnableAll()
    {
        for (int key : {Key::CFs1, Key::CFs2, Key::CFs3})
            fx.params.insert(key, true);
        SetDefaultFilters();
        fx.params.insert(Key::CFd1, QStringLiteral("RGB: 255 0 0 "));
        fx.params.insert(Key::CFd2, QStringLiteral("RGB: 0 255 0 "));
        fx.params.insert(Key::CFd3, QStringLiteral("RGB: 0 0 255 "));
        fx.params.insert(Key::CGcs, int(Code::CGad));
    }
    void SetDefaultFilters()
    {
        // Six filters per strip, in the order red, yellow, green, cyan, blue, magenta. The values
        // below must stay in the same order, since the two arrays are paired by index.
        const int keys[18] = {Key::CFr1, Key::CFy1, Key::CFg1, Key::CFc1, Key::CFb1, Key::CFm1,
                              Key::CFr2, Key::CFy2, Key::CFg2, Key::CFc2, Key::CFb2, Key::CFm2,
                              Key::CFr3, Key::CFy3, Key::CFg3, Key::CFc3, Key::CFb3, Key::CFm3};
        // Each strip passes its own primary and the two secondaries next to it: strip 1 has red,
        // yellow and magenta at 100 and so records the red channel, strip 2 the green and strip 3
        // the blue.
        const int values[18] = {100, 100, 0, 0, 0, 100, 0, 100, 100, 100, 0, 0, 0, 0, 0, 100, 100, 100};
        for (int i = 0; i < 18; ++i)
            fx.params.insert(keys[i], values[i]);
    }
    Image<float> Run(const Image<float>& in)
    {
        Image<float> out = Copy(in);
        ApplyDyeStrips(fx.ctx, sink, out);
        return out;
    }
};

TEST_F(DyeFixture, AllStripsOffLeaveTheImageAndReportNothing)
{
    SetDefaultFilters();
    // An extreme filter on a strip that is not switched on must have no effect. The zero tolerance
    // and the empty sink together show that the kernel leaves before touching pixels or progress.
    fx.params.insert(Key::CFr1, 250);
    const Image<float> in = ColourSweep();
    ExpectNear(Run(in), in, 0.0f);
    EXPECT_TRUE(sink.values.empty());
}

TEST_F(DyeFixture, DefaultFiltersReproduceTheImageAdditiveAndSubtractive)
{
    EnableAll();
    const Image<float> in = ColourSweep(RgbLayout(true));
    // The sweep carries alpha and the comparison covers it, so this also checks that the dyes
    // leave alpha alone.
    ExpectNear(Run(in), in, 2e-6f);
    ASSERT_FALSE(sink.values.empty());
    EXPECT_DOUBLE_EQ(sink.values.back(), 1.0);

    // In the subtractive system the dyes are the complements. Cyan takes away red in proportion to
    // what the record lacks: a red record of 0.7 lays cyan at density 0.3, which leaves 1 - 0.3 =
    // 0.7 of the red.
    fx.params.insert(Key::CGcs, int(Code::CGsu));
    fx.params.insert(Key::CFd1, QStringLiteral("RGB: 0 255 255 "));
    fx.params.insert(Key::CFd2, QStringLiteral("RGB: 255 0 255 "));
    fx.params.insert(Key::CFd3, QStringLiteral("RGB: 255 255 0 "));
    ExpectNear(Run(in), in, 2e-6f);
}

TEST_F(DyeFixture, OneStripAndSwitchedOffStrips)
{
    EnableAll();
    fx.params.insert(Key::CFs2, false);
    fx.params.insert(Key::CFs3, false);
    Image<float> out = Run(RgbPixel(0.7f, 0.4f, 0.2f));
    // With a single red dye, green and blue have no source of light: an additive strip that is
    // switched off contributes nothing.
    EXPECT_FLOAT_EQ(out.PixelPtr(0, 0)[0], 0.7f); // the red record
    EXPECT_EQ(out.PixelPtr(0, 0)[1], 0.0f);
    EXPECT_EQ(out.PixelPtr(0, 0)[2], 0.0f);

    // Subtractive: a switched-off strip lays its dye at full density.
    fx.params.insert(Key::CGcs, int(Code::CGsu));
    fx.params.insert(Key::CFd1, QStringLiteral("RGB: 0 255 255 "));
    // White dye absorbs nothing even at full density, so the two switched-off strips drop out of
    // the result and only the cyan of strip 1 shapes it: red 0.7, green untouched at 1.
    fx.params.insert(Key::CFd2, QStringLiteral("RGB: 255 255 255 "));
    fx.params.insert(Key::CFd3, QStringLiteral("RGB: 255 255 255 "));
    out = Run(RgbPixel(0.7f, 0.4f, 0.2f));
    EXPECT_FLOAT_EQ(out.PixelPtr(0, 0)[0], 0.7f);
    EXPECT_FLOAT_EQ(out.PixelPtr(0, 0)[1], 1.0f);
    // Black dye at full density absorbs everything, so one switched-off strip is enough to turn
    // the pixel black.
    fx.params.insert(Key::CFd3, QStringLiteral("RGB: 0 0 0 "));
    out = Run(RgbPixel(0.7f, 0.4f, 0.2f));
    EXPECT_EQ(out.PixelPtr(0, 0)[0], 0.0f);
    EXPECT_EQ(out.PixelPtr(0, 0)[2], 0.0f);

    // Any colour system other than additive renders subtractively.
    fx.params.insert(Key::CGcs, 1234);
    // Green tells the two systems apart here: additively, the cyan dye at record 0.7 would give
    // 0.7, whereas the black dye of strip 3 multiplies it to 0.
    EXPECT_EQ(Run(RgbPixel(0.7f, 0.4f, 0.2f)).PixelPtr(0, 0)[1], 0.0f);
}

TEST_F(DyeFixture, FilterValuesChooseWhatAStripRecords)
{
    EnableAll();
    fx.params.insert(Key::CFs2, false);
    fx.params.insert(Key::CFs3, false);
    struct Case
    {
        int filter;
        float expectedRed;
    } cases[] = {
        {100, 0.7f},        // all bands: the largest value
        {0, 0.2f},          // no band: the smallest value
        {200, 1.0f},        // weight -1 adds the bands again, clamped
        {-100, 0.0f},       // weight 2: below 0, clamped
    };
    for (const Case& c : cases) {
        for (int key : {Key::CFr1, Key::CFy1, Key::CFg1, Key::CFc1, Key::CFb1, Key::CFm1})
            fx.params.insert(key, c.filter);
        // Strip 1 alone with a red dye puts its record straight into the red channel. The expected
        // values follow 0.7 - w * (0.7 - 0.2) with w = 1 - filter / 100: filter 200 gives 0.7 +
        // 0.5 = 1.2, clamped to 1, and filter -100 gives 0.7 - 1.0, clamped to 0.
        EXPECT_FLOAT_EQ(Run(RgbPixel(0.7f, 0.4f, 0.2f)).PixelPtr(0, 0)[0], c.expectedRed) << c.filter;
    }
    // A grey pixel gives every strip its grey value.
    fx.params.insert(Key::CFs2, true);
    fx.params.insert(Key::CFs3, true);
    // The largest and smallest values of a grey are equal, so there are no bands for the filters
    // to weigh. Strip 1 still has its filters at -100 from the last case and records 0.3 all the
    // same.
    const Image<float> grey = Run(RgbPixel(0.3f, 0.3f, 0.3f));
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(grey.PixelPtr(0, 0)[c], 0.3f);
}

TEST_F(DyeFixture, DyeColoursOfEverySpaceAndAlphaFirst)
{
    EnableAll();
    fx.params.insert(Key::CFs2, false);
    fx.params.insert(Key::CFs3, false);
    struct Case
    {
        // An empty or unknown colour text falls back to light grey, 192 in each channel. HSB takes
        // the hue in degrees and the rest out of 255. The CMYK numbers run backwards, 255 meaning
        // no ink, so full cyan and yellow without magenta or black give green.
        const char* dye;
        float r, g, b;
    } cases[] = {
        {"", 192 / 255.0f, 192 / 255.0f, 192 / 255.0f},
        {"Blue: 1 2 3 ", 192 / 255.0f, 192 / 255.0f, 192 / 255.0f},
        {"Gray: 51 ", 0.2f, 0.2f, 0.2f},
        {"HSB: 120 255 255 ", 0.0f, 1.0f, 0.0f},
        {"CMYK: 0 255 0 255 ", 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        fx.params.insert(Key::CFd1, QString::fromLatin1(c.dye));
        // A record of exactly 1 makes the additive output equal to the dye, so the parsed colour
        // can be read straight from the pixel.
        const Image<float> out = Run(RgbPixel(1.0f, 0.0f, 0.0f)); // red record 1
        EXPECT_NEAR(out.PixelPtr(0, 0)[0], c.r, 1e-6f) << c.dye;
        EXPECT_NEAR(out.PixelPtr(0, 0)[1], c.g, 1e-6f) << c.dye;
        EXPECT_NEAR(out.PixelPtr(0, 0)[2], c.b, 1e-6f) << c.dye;
    }

    // The loop left the last CMYK dye in place; the red dye must return before the next check
    // reads the record from the red channel.
    fx.params.insert(Key::CFd1, QStringLiteral("RGB: 255 0 0 "));
    const PixelLayout alphaFirst(KLColorSpaceRGB, 3, true, 1, 0);
    Image<float> image = FilledImage(alphaFirst, KLRect(0, 0, 2, 2), {0.6f, 0.8f, 0.5f, 0.1f});
    ApplyDyeStrips(fx.ctx, sink, image);
    EXPECT_FLOAT_EQ(image.PixelPtr(1, 1)[0], 0.6f); // alpha
    EXPECT_FLOAT_EQ(image.PixelPtr(1, 1)[1], 0.8f); // red record of (0.8, 0.5, 0.1)
    EXPECT_EQ(image.PixelPtr(1, 1)[2], 0.0f);
}

// Colour contrast at 'IRco' 100 without glow, default strip 2 and 3 filters.
struct ContrastFixture : ::testing::Test
{
    Context fx;
    RecordingSink sink;
    ContrastFixture()
    {
        fx.params.insert(Key::IRco, 100);
        // Strip 1 has no filters here: red is made from the infrared estimate, and only green and
        // blue come from strips 2 and 3.
        const int keys[12] = {Key::CFr2, Key::CFy2, Key::CFg2, Key::CFc2, Key::CFb2, Key::CFm2,
                              Key::CFr3, Key::CFy3, Key::CFg3, Key::CFc3, Key::CFb3, Key::CFm3};
        const int values[12] = {0, 100, 100, 100, 0, 0, 0, 0, 0, 100, 100, 100};
        for (int i = 0; i < 12; ++i)
            fx.params.insert(keys[i], values[i]);
    }
    Image<float> Run(const Image<float>& in)
    {
        Image<float> out = Copy(in);
        // The estimate is read from the third argument and the result goes into the fourth. Both
        // start with the same pixels here, so any difference in the output comes from the contrast
        // itself.
        ApplyColorContrast(fx.ctx, sink, in, out);
        return out;
    }
    float Mask(float r, float g, float b, float d = 100.0f)
    {
        const Image<float> in = RgbPixel(r, g, b);
        Image<float> mask(PixelLayout(KLColorSpaceGray, 1, false), in.Bounds());
        // The weights are float constants widened to double, slightly off the decimal 0.8 and 0.1.
        // A test that computes the luminance itself must widen them the same way.
        MakeColorContrastWeights(fx.ctx, double(0.8f), double(0.1f), double(0.1f), d, sink, in, mask);
        return mask.PixelPtr(0, 0)[0];
    }
};

TEST_F(ContrastFixture, InfraredEstimatePerColour)
{
    struct Case
    {
        int strength;
        float r, g, b;
        float mask, red;
    } cases[] = {
        {100, 1.0f, 0.0f, 0.0f, 0.8f, 0.9032f},
        {100, 0.0f, 1.0f, 0.0f, 0.2997f, 0.4996f},
        {100, 0.0f, 0.0f, 1.0f, 0.0130f, 0.0299f},
        {100, 0.5f, 0.5f, 0.5f, 0.5f, 0.7f},
        {100, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
        {50, 0.0f, 1.0f, 0.0f, 0.2248f, 0.3031f},
    };
    for (const Case& c : cases) {
        fx.params.insert(Key::IRco, c.strength);
        // Strength 100 gives d = 100 and strength 50 gives 62.5. For pure green, luminance is 0.1
        // and the hue bump adds 0.1997 at full strength; at 62.5 percent it adds 0.1248, hence the
        // mask of 0.2248. Pure blue is pulled below its luminance, to 0.0130, and greys keep
        // theirs.
        const float d = float(0.75 * c.strength + 25.0);
        EXPECT_NEAR(Mask(c.r, c.g, c.b, d), c.mask, 1e-4f) << c.strength << " " << c.r << c.g << c.b;
        const Image<float> out = Run(RgbPixel(c.r, c.g, c.b));
        EXPECT_NEAR(out.PixelPtr(0, 0)[0], c.red, 1e-4f) << c.strength << " " << c.r << c.g << c.b;
    }
    EXPECT_DOUBLE_EQ(sink.values.back(), 1.0);
}

TEST_F(ContrastFixture, GreenAndBlueKeepTheRecordsOfTheWorkingPixel)
{
    const Image<float> in = ColourSweep(RgbLayout(true));
    const Image<float> out = Run(in);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) {
            // The default filters make strips 2 and 3 record plain green and blue, so both
            // channels come back to within float rounding. Alpha is compared exactly because it
            // must not be computed at all.
            ASSERT_FLOAT_EQ(out.PixelPtr(x, y)[1], in.PixelPtr(x, y)[1]);
            ASSERT_FLOAT_EQ(out.PixelPtr(x, y)[2], in.PixelPtr(x, y)[2]);
            ASSERT_EQ(out.PixelPtr(x, y)[3], in.PixelPtr(x, y)[3]);
        }
}

TEST_F(ContrastFixture, HueBandEdgesAndTheOffSwitch)
{
    // On the band edges the bump is 0: only the luminance remains.
    for (float h : {0.15f, 0.75f}) { // edges of one band, outside the other
        float r = 0.0f, g = 0.0f, b = 0.0f;
        HsvToRgb(h, 1.0f, 1.0f, r, g, b);
        // Hue 0.15 is (1, 0.9, 0), with luminance 0.89, and hue 0.75 is (0.5, 0, 1), with
        // luminance 0.5.
        const float lum = float(double(r) * double(0.8f) + double(g) * double(0.1f) + double(b) * double(0.1f));
        EXPECT_NEAR(Mask(r, g, b), lum, 2e-3f) << h;
    }
    for (int off : {0, -5}) {
        fx.params.insert(Key::IRco, off);
        // The sink may hold values from earlier calls; clearing it makes the emptiness check below
        // speak for this run alone.
        sink.values.clear();
        const Image<float> in = ColourSweep();
        ExpectNear(Run(in), in, 0.0f);
        EXPECT_TRUE(sink.values.empty());
    }
}

TEST(SplitToning, BandsAndAmplitudes)
{
    // The first argument is the tone and the second the ink's position, where the weight reaches
    // 1.
    EXPECT_NEAR(SplitToningBand(0.0f, 0.15f), 0.784f, 1e-6f);
    EXPECT_FLOAT_EQ(SplitToningBand(0.15f, 0.15f), 1.0f);
    EXPECT_FLOAT_EQ(SplitToningBand(1.0f, 1.0f), 1.0f); // rises all the way to white
    EXPECT_EQ(SplitToningBand(0.1f, 1.0f) < SplitToningBand(0.9f, 1.0f), true);
    EXPECT_FLOAT_EQ(SplitToningAmplitude(0.5f), 0.75f);
    EXPECT_FLOAT_EQ(SplitToningAmplitude(0.85f), 1.0f);
}

TEST(SplitToning, TintsKeepTheLightness)
{
    ScopedRgbHook hook;
    Context fx;
    fx.params.insert(Key::BW1c, QStringLiteral("RGB: 255 0 0 "));
    fx.params.insert(Key::BW2c, QStringLiteral("RGB: 0 0 255 "));
    fx.params.insert(Key::BW1p, 80);
    fx.params.insert(Key::BW2p, 15);

    // Both strengths 0: bit for bit unchanged.
    Image<float> image = ColourSweep();
    // The strengths have not been inserted yet and count as 0, so this first call runs with inks
    // and positions set but nothing to apply.
    const Image<float> original = Copy(image);
    ApplySplitToning(fx.ctx, image);
    ExpectNear(image, original, 0.0f);

    // A grey at ink 1's position takes ink 1's hue at full weight.
    fx.params.insert(Key::BW1s, 100);
    Image<float> grey = RgbPixel(0.8f, 0.8f, 0.8f);
    ApplySplitToning(fx.ctx, grey);
    // Full tinting gives the grey hue 0 and saturation 1 at lightness 0.8. The HSL chroma is then
    // 1 - |2 * 0.8 - 1| = 0.4, spread evenly around 0.8: red 1.0, green and blue 0.6.
    EXPECT_NEAR(grey.PixelPtr(0, 0)[0], 1.0f, 1e-5f);
    EXPECT_NEAR(grey.PixelPtr(0, 0)[1], 0.6f, 1e-5f);
    EXPECT_NEAR(grey.PixelPtr(0, 0)[2], 0.6f, 1e-5f);

    // Black and white stay; every pixel keeps its HSL lightness.
    fx.params.insert(Key::BW2s, 70);
    // At lightness 0 and 1 the HSL chroma is 0, so no hue or saturation can show, even with both
    // inks on.
    for (float v : {0.0f, 1.0f}) {
        Image<float> p = RgbPixel(v, v, v);
        ApplySplitToning(fx.ctx, p);
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(p.PixelPtr(0, 0)[c], v);
    }
    image = Copy(original);
    ApplySplitToning(fx.ctx, image);
    for (int x = 0; x < 24; ++x) {
        float h0, s0, l0, h1, s1, l1;
        // Row 5 has saturation 1/3 and value about 0.77, so all 24 hues are tested on pixels that
        // already have colour of their own.
        const float* a = original.PixelPtr(x, 5);
        const float* b = image.PixelPtr(x, 5);
        RgbToHsl(a[0], a[1], a[2], h0, s0, l0);
        RgbToHsl(b[0], b[1], b[2], h1, s1, l1);
        EXPECT_NEAR(l1, l0, 1e-5f) << x;
    }
}

TEST(SplitToning, WhiteInkOnlyRoundTripsAndMalformedInksAreLightGrey)
{
    ScopedRgbHook hook;
    Image<float> image = ColourSweep();
    const Image<float> original = Copy(image);
    // White has no saturation to give, and ink 2 is at strength 0, so its dark blue must not show.
    // The tolerance leaves room for the rounding of a trip through HSL and back.
    SplitToneImage(image, QStringLiteral("RGB: 255 255 255 "), QStringLiteral("RGB: 0 0 60 "), 0.6f, 0.0f, 0.3f,
                   0.15f);
    ExpectNear(image, original, 2e-6f);

    Image<float> a = RgbPixel(0.5f, 0.5f, 0.5f), b = RgbPixel(0.5f, 0.5f, 0.5f);
    // Text that does not parse must act exactly like 192 grey, the same fallback as for the dyes,
    // so the two images are compared with zero tolerance.
    SplitToneImage(a, QStringLiteral("nonsense"), QString(), 1.0f, 0.0f, 0.5f, 0.15f);
    SplitToneImage(b, QStringLiteral("RGB: 192 192 192 "), QString(), 1.0f, 0.0f, 0.5f, 0.15f);
    ExpectNear(a, b, 0.0f);
}

TEST(SplitToning, SettingValuesOutsideTheControlsStayFinite)
{
    ScopedRgbHook hook;
    Context fx;
    // 1e300 does not fit into a float, and a NaN position fails every ordered comparison, so both
    // must be dealt with before they reach the pixel arithmetic.
    fx.params.insert(Key::BW1s, 1e300);
    fx.params.insert(Key::BW2s, 1e300);
    fx.params.insert(Key::BW1p, -1e30);
    fx.params.insert(Key::BW2p, std::nan(""));
    Image<float> image = ColourSweep();
    ApplySplitToning(fx.ctx, image);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_TRUE(std::isfinite(image.PixelPtr(x, y)[c]));
}

TEST(ColorToneLookup, InterpolatesEachChannelInItsOwnTable)
{
    // Five entries: red t = i^2, green t = 10 - i, blue t = 2 i.
    Image<float> row(RgbLayout(), KLRect(0, 0, 5, 1));
    for (int i = 0; i < 5; ++i) {
        float* p = row.PixelPtr(i, 0);
        p[0] = float(i * i);
        p[1] = float(10 - i);
        p[2] = float(2 * i);
    }
    struct Case
    {
        float v;
        float r, g, b;
    } cases[] = {
        {0.5f, 4.0f, 8.0f, 4.0f},      // x = 2 exactly: the entry itself
        {0.625f, 6.5f, 7.5f, 5.0f},    // halfway between 2 and 3
        {1.0f, 16.0f, 6.0f, 8.0f},     // the last entry
        {7.0f, 16.0f, 6.0f, 8.0f},     // above 1 too
        {-0.125f, -0.5f, 10.5f, -1.0f}, // just below 0 extends the first step
        {-0.25f, 0.0f, 10.0f, 0.0f},   // at -1 / (N - 1) and below: the first entry
        {-5.0f, 0.0f, 10.0f, 0.0f},
        {std::nanf(""), 0.0f, 10.0f, 0.0f},
    };
    // With N = 5 entries the position is x = 4 v. For 0.625 that is 2.5, and red is midway between
    // 4 and 9. For -0.125 it is -0.5, and the first step is extended backwards: red -0.5, green
    // 10.5, blue -1. NaN must land on the first entry.
    for (const Case& c : cases) {
        // The image starts at (3, 4) and the second pixel is read, so addressing that ignores the
        // bounds' origin would show.
        Image<float> image = FilledImage(RgbLayout(true), KLRect(3, 4, 5, 5), {c.v, c.v, c.v, 0.5f});
        ApplyColorToneLookupTable(row, image);
        const float* p = image.PixelPtr(4, 4);
        EXPECT_FLOAT_EQ(p[0], c.r) << c.v;
        EXPECT_FLOAT_EQ(p[1], c.g) << c.v;
        EXPECT_FLOAT_EQ(p[2], c.b) << c.v;
        EXPECT_EQ(p[3], 0.5f);
    }
}

TEST(ColorToneCurves, PushAndPerChannelCurvesShapeTheLookupRow)
{
    Context fx;
    // Builds a fresh ramp on each call, entry i holding i / 100, and shapes it in place with the
    // current parameters. The entries read below are therefore the curve's outputs for those
    // inputs.
    auto mapped = [&fx] {
        auto row = MakeRampImage(RgbLayout(), 101);
        ProgressRange progress;
        RecordingSink sink;
        progress.SetRange(&sink, 0.0, 1.0);
        ApplyToneCurvesColor(fx.ctx, progress, *row);
        return row;
    };
    // Straight curves and no push: the identity.
    auto row = mapped();
    EXPECT_FLOAT_EQ(row->PixelPtr(30, 0)[1], 0.3f);

    // Push 3 and push 6 both reach the full master contrast, on every channel alike.
    fx.params.insert(Key::BWpu, 3.0);
    row = mapped();
    const float pushed = row->PixelPtr(25, 0)[0];
    // The added contrast darkens the quarter tone; the margin keeps mere rounding from passing as
    // an effect.
    EXPECT_LT(pushed, 0.25f - 1e-3f);
    EXPECT_EQ(row->PixelPtr(25, 0)[2], pushed);
    fx.params.insert(Key::BWpu, 6.0);
    EXPECT_EQ(mapped()->PixelPtr(25, 0)[0], pushed);

    // A red curve alone changes only red.
    fx.params.remove(Key::BWpu);
    ToneCurveData data;
    // Curve 1 is the red one. Three points are declared and points 1 and 2 are set here, (0.5,
    // 0.7) and (1, 1); point 0 keeps what the struct starts with.
    data.count[1] = 3;
    data.points[1][1][0] = 0.5f;
    data.points[1][1][1] = 0.7f;
    data.points[1][2][0] = 1.0f;
    data.points[1][2][1] = 1.0f;
    fx.params.insert(Key::CEre, data.ToText(1));
    row = mapped();
    // The curve passes through 0.7 at input 0.5; the looser bound of 0.6 asks only for a clear
    // lift, while green and blue must stay on the identity.
    EXPECT_GT(row->PixelPtr(50, 0)[0], 0.6f);
    EXPECT_FLOAT_EQ(row->PixelPtr(50, 0)[1], 0.5f);
    EXPECT_FLOAT_EQ(row->PixelPtr(50, 0)[2], 0.5f);
}

} // namespace
