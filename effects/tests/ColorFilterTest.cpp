#include <gtest/gtest.h>

#include "effects/ColorFilter.h"
#include "effects/tests/FxTestSupport.h"
#include "filter/ParameterKeys.h"

using namespace fxtest;

namespace {

struct Filter
{
    ScopedRgbHook hook;
    Context c;

    Filter(bool colourFilm, int density, int warming, bool preserve, const QString& colour = "RGB: 255 132 0 ")
    {
        c.params[Key::FiMO] = int(colourFilm ? Code::v4cf : Code::v4bw);
        c.params[Key::CFfd] = density;
        c.params[Key::CFwa] = warming;
        c.params[Key::CFpb] = preserve;
        c.params[Key::CFfc] = colour;
    }
    std::array<float, 3> Apply(float r, float g, float b)
    {
        Image<float> img = RgbPixel(r, g, b);
        RecordingSink sink;
        ProgressRange range(&sink, 0.0, 1.0);
        ApplyColorFilter(c.ctx, range, img);
        const float* p = img.PixelPtr(0, 0);
        return {p[0], p[1], p[2]};
    }
};

float Luma(const std::array<float, 3>& p)
{
    return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
}

} // namespace

TEST(ColorFilter, BlackAndWhiteWithoutDensityOrWarmingChangesNothing)
{
    Filter f(false, 0, 0, false);
    EXPECT_EQ(f.Apply(0.2f, 0.7f, 0.9f), (std::array<float, 3>{0.2f, 0.7f, 0.9f}));
    Filter p(false, 0, 0, true);
    EXPECT_EQ(p.Apply(0.2f, 0.7f, 0.9f), (std::array<float, 3>{0.2f, 0.7f, 0.9f}));
}

TEST(ColorFilter, FullDensityTransmitsTheFilterColour)
{
    Filter f(false, 100, 0, false);
    const ColorFilterSetup s(f.c.params);
    EXPECT_FLOAT_EQ(s.transmission[0], 1.0f);
    EXPECT_FLOAT_EQ(s.transmission[1], 132.0f / 255.0f);
    EXPECT_FLOAT_EQ(s.transmission[2], 0.0f);
    EXPECT_EQ(f.Apply(0.0f, 0.0f, 1.0f), (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
}

TEST(ColorFilter, WarmingAndCoolingTints)
{
    const float warm[3] = {1.0f, 228.0f / 255.0f, 191.0f / 255.0f};
    const float cool[3] = {191.0f / 255.0f, 243.0f / 255.0f, 1.0f};
    const ColorFilterSetup w(Filter(false, 0, 50, false).c.params);
    const ColorFilterSetup k(Filter(false, 0, -50, false).c.params);
    const ColorFilterSetup none(Filter(false, 40, 0, false).c.params);
    const ColorFilterSetup filterOnly(Filter(false, 40, 0, false).c.params);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(w.transmission[i], warm[i] * 0.5f + 0.5f);
        EXPECT_FLOAT_EQ(k.transmission[i], cool[i] * 0.5f + 0.5f);
        EXPECT_EQ(none.transmission[i], filterOnly.transmission[i]);
    }
    EXPECT_TRUE(w.active);
    EXPECT_FALSE(ColorFilterSetup(Filter(false, 0, 0, false).c.params).active);
}

TEST(ColorFilter, ColourFilmPreserveRestoresTheLuma)
{
    // A filter that halves this pixel's luma: the gain limit of 1.5 is exceeded, so
    // the filter is weakened until the gain restores the brightness.
    Filter f(true, 100, 0, true, "RGB: 128 128 128 ");
    const auto p = f.Apply(0.5f, 0.5f, 0.5f);
    EXPECT_NEAR(Luma(p), 0.5f, 1e-5f);
    // A filter well within the gain limit keeps the luma exactly through the ratio.
    Filter g(true, 30, 0, true);
    const auto q = g.Apply(0.4f, 0.5f, 0.3f);
    EXPECT_NEAR(Luma(q), 0.299f * 0.4f + 0.587f * 0.5f + 0.114f * 0.3f, 1e-5f);
}

TEST(ColorFilter, BlackAndWhitePreserveBlendsByDensity)
{
    // Full strength inside F, the density blends: 0 leaves the pixel.
    const ColorFilterSetup s(Filter(false, 50, 0, true).c.params);
    EXPECT_FLOAT_EQ(s.transmission[1], 132.0f / 255.0f);
    EXPECT_EQ(s.density, 0.5);
    // A density a setting file could carry far beyond 100 is held to a full blend.
    const ColorFilterSetup big(Filter(false, 5000, 0, true).c.params);
    EXPECT_EQ(big.density, 1.0);
    Filter f(false, 5000, 0, true);
    const auto p = f.Apply(0.3f, 0.6f, 0.9f);
    for (float v : p)
        EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
}

TEST(ColorFilter, SaturationByHueAndTone)
{
    Filter neutral(true, 0, 0, false);
    const auto same = neutral.Apply(0.2f, 0.6f, 0.4f);
    EXPECT_NEAR(same[0], 0.2f, 1e-6f);
    EXPECT_NEAR(same[1], 0.6f, 1e-6f);
    EXPECT_NEAR(same[2], 0.4f, 1e-6f);

    Filter grey(true, 0, 0, false);
    for (FourCharCode k : {Key::CFsb, Key::CSbr, Key::CSbg, Key::CSbb})
        grey.c.params[k] = -100;
    const auto g = grey.Apply(0.2f, 0.6f, 0.4f);
    for (float v : g)
        EXPECT_NEAR(v, 0.4f, 1e-6f);

    Filter strong(true, 0, 0, false);
    for (FourCharCode k : {Key::CFsb, Key::CSby, Key::CSsh, Key::CSmi, Key::CShi})
        strong.c.params[k] = 400;
    const std::array<float, 3> pixels[] = {{0.9f, 0.8f, 0.1f}, {0.05f, 0.1f, 0.02f}, {0.5f, 0.5f, 0.5f}};
    for (const auto& px : pixels) {
        const auto r = strong.Apply(px[0], px[1], px[2]);
        for (float v : r)
            EXPECT_TRUE(v >= 0.0f && v <= 1.0f);
        // The channel mean stays, the spread grows (or stays for grey).
        EXPECT_NEAR((r[0] + r[1] + r[2]) / 3.0f, (px[0] + px[1] + px[2]) / 3.0f, 1e-5f);
    }
    const auto greyStays = strong.Apply(0.5f, 0.5f, 0.5f);
    EXPECT_EQ(greyStays, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
}

TEST(ColorFilter, HueFactorInterpolatesBetweenBands)
{
    Filter f(true, 0, 0, false);
    f.c.params[Key::CSbr] = 100; // red doubles
    const ColorFilterSetup s(f.c.params);
    const float red[3] = {0.8f, 0.2f, 0.2f};
    EXPECT_FLOAT_EQ(SaturationFactor(s, red), 2.0f);
    const float orange[3] = {0.8f, 0.5f, 0.2f}; // half way to yellow: S(0.5) = 0.5
    EXPECT_FLOAT_EQ(SaturationFactor(s, orange), 1.5f);
    const float green[3] = {0.2f, 0.8f, 0.2f};
    EXPECT_FLOAT_EQ(SaturationFactor(s, green), 1.0f);
}

TEST(ColorFilter, ProgressPerRowAndAbort)
{
    Filter f(true, 10, 0, false);
    Image<float> img = FilledImage(RgbLayout(), KLRect(0, 0, 3, 2), {0.1f, 0.2f, 0.3f});
    RecordingSink sink;
    ProgressRange range(&sink, 0.0, 1.0);
    ApplyColorFilter(f.c.ctx, range, img);
    EXPECT_EQ(sink.values, (std::vector<double>{0.5, 1.0}));
    AbortAfter abort(2);
    f.c.ctx.abortTester = &abort;
    EXPECT_THROW(ApplyColorFilter(f.c.ctx, range, img), RenderAbortException);
}
