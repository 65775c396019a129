// Colour grain, colour focus and halation, and the toning ramp strips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "effects/ColorFocus.h"
#include "effects/ColorGrain.h"
#include "effects/ColorHalation.h"
#include "effects/Focus.h"
#include "effects/GaussianBlur.h"
#include "effects/Noise.h"
#include "effects/ToningRamp.h"
#include "effects/tests/FxTestSupport.h"
#include "filter/ParameterKeys.h"

using namespace fxtest;

namespace {

Image<float> Gradient(const KLRect& r, bool alpha = false)
{
    Image<float> image(RgbLayout(alpha), r);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            float* p = image.PixelPtr(x, y);
            p[0] = float(x % 50) / 49.0f;
            p[1] = float(y % 40) / 39.0f;
            p[2] = (x + y) % 7 == 0 ? 0.9f : 0.3f;
            if (alpha)
                p[3] = 1.0f;
        }
    return image;
}

Image<float> Copy(const Image<float>& source)
{
    Image<float> copy(source.layout, source.Bounds());
    CopyImageOverlap(copy, source, source.Bounds());
    return copy;
}

bool Same(const Image<float>& a, const Image<float>& b, const KLRect& r)
{
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            for (int c = 0; c < a.layout.totalChannels; ++c)
                if (a.PixelPtr(x, y)[c] != b.PixelPtr(x, y)[c])
                    return false;
    return true;
}

struct GrainFixture : ::testing::Test
{
    Context fx{KLRect(0, 0, 200, 160)};
    RecordingSink sink;
    GrainFixture()
    {
        fx.params.insert(Key::CGst, 60.0);
        fx.params.insert(Key::CGsh, 50);
        fx.params.insert(Key::CGmi, 80);
        fx.params.insert(Key::CGhi, 30);
        fx.params.insert(Key::CGsa, 3.0);
        fx.params.insert(Key::CGgo, 50);
        fx.params.insert(Key::CGgc, 40);
    }
    Image<float> Run(const Image<float>& in, int seed = 7)
    {
        Image<float> out = Copy(in);
        ApplyColorGrainWithSeed(fx.ctx, sink, out, seed);
        return out;
    }
};

TEST_F(GrainFixture, NoStrengthNoGrainNoProgress)
{
    fx.params.insert(Key::CGst, 0.0);
    const Image<float> in = Gradient(KLRect(0, 0, 64, 48));
    EXPECT_TRUE(Same(Run(in), in, in.Bounds()));
    EXPECT_TRUE(sink.values.empty());
}

TEST_F(GrainFixture, WithoutColourVariationOnlyTheValueMoves)
{
    fx.params.insert(Key::CGgc, 0);
    const Image<float> in = Gradient(KLRect(0, 0, 64, 48));
    const Image<float> out = Run(in);
    int moved = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            float h0, s0, v0, h1, s1, v1;
            const float* a = in.PixelPtr(x, y);
            const float* b = out.PixelPtr(x, y);
            RgbToHsv(a[0], a[1], a[2], h0, s0, v0);
            RgbToHsv(b[0], b[1], b[2], h1, s1, v1);
            if (v1 > 1e-3f && v0 > 1e-3f && s0 > 1e-3f) {
                ASSERT_NEAR(h1, h0, 2e-4f) << x << "," << y;
                ASSERT_NEAR(s1, s0, 2e-4f) << x << "," << y;
            }
            moved += std::fabs(v1 - v0) > 1e-4f;
        }
    EXPECT_GT(moved, 64 * 48 / 2);
    ASSERT_FALSE(sink.values.empty());
    EXPECT_EQ(sink.values.front(), 0.0);
}

TEST_F(GrainFixture, GreyBecomesColouredGrain)
{
    const Image<float> in = FilledImage(RgbLayout(), KLRect(0, 0, 64, 48), {0.5f, 0.5f, 0.5f});
    const Image<float> out = Run(in);
    int coloured = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const float* p = out.PixelPtr(x, y);
            coloured += std::fabs(p[0] - p[1]) > 1e-3f || std::fabs(p[1] - p[2]) > 1e-3f;
        }
    EXPECT_GT(coloured, 64 * 48 / 4);
}

TEST_F(GrainFixture, GrainDependsOnPositionAndSeedOnly)
{
    // The image rendered as a whole and as two strips of their own is the same,
    // grey areas included; another seed gives other grain.
    Image<float> in = Gradient(KLRect(0, 0, 120, 90));
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                in.PixelPtr(x, y)[c] = 0.4f;
    const Image<float> whole = Run(in);
    for (const KLRect strip : {KLRect(0, 0, 120, 37), KLRect(0, 37, 120, 90)}) {
        Image<float> part(in.layout, strip);
        CopyImageOverlap(part, in, strip);
        ApplyColorGrainWithSeed(fx.ctx, sink, part, 7);
        EXPECT_TRUE(Same(part, whole, strip));
    }
    EXPECT_TRUE(Same(Run(in, 7), whole, whole.Bounds()));
    EXPECT_FALSE(Same(Run(in, 8), whole, whole.Bounds()));
}

TEST_F(GrainFixture, StripsOfTwoRendersAtOnceMatchTheirWholeImages)
{
    // The strips share their noise while the seed stays: strips of two seeds rendered
    // on threads of their own at the same time each match their own whole image.
    const Image<float> in = Gradient(KLRect(0, 0, 120, 96));
    const int seeds[2] = {7, 8};
    const Image<float> whole[2] = {Run(in, seeds[0]), Run(in, seeds[1])};
    std::vector<Image<float>> parts; // strip k / 2 of seed k % 2
    for (int k = 0; k < 12; ++k) {
        const KLRect strip(0, (k / 2) * 16, 120, (k / 2) * 16 + 16);
        parts.emplace_back(in.layout, strip);
        CopyImageOverlap(parts.back(), in, strip);
    }
    std::vector<std::thread> threads;
    for (size_t k = 0; k < parts.size(); ++k)
        threads.emplace_back([this, &parts, &seeds, k] {
            RecordingSink own;
            ApplyColorGrainWithSeed(fx.ctx, own, parts[k], seeds[k % 2]);
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t k = 0; k < parts.size(); ++k)
        EXPECT_TRUE(Same(parts[k], whole[k % 2], parts[k].Bounds())) << "strip " << k;
}

TEST(ColorGrainPlanes, MatchTheGrainNoiseSamples)
{
    GrainNoise noise;
    noise.FillPermutations(41);
    noise.Init({2.5f, 2.5f}, 1.0f, 41, 0.5f, 1.0f, 0);
    ColorGrainColumns columns;
    columns.Prepare(noise, 13, 50);
    std::vector<float> h(50), s(50), v(50);
    for (int y : {0, 7, 999}) {
        float* const planes[1][3] = {{h.data(), s.data(), v.data()}};
        MixColorGrainRows(noise, columns, y, 1, planes);
        for (int i = 0; i < 50; ++i) {
            const float* plane[3] = {h.data(), s.data(), v.data()};
            for (int q = 0; q < 3; ++q)
                ASSERT_FLOAT_EQ(plane[q][i], std::clamp(noise.Sample(13 + i, y, q), -1.0f, 1.0f)) << i << " q" << q;
        }
    }
}

TEST(ColorGrainCurves, RoughnessShapesTheValueNoise)
{
    const GrainRoughnessCurve linear(0.5f), rough(0.8f), smooth(0.2f);
    EXPECT_EQ(linear(0.37f), 0.37f);
    EXPECT_NEAR(rough(0.5f), 0.8f, 1e-6f);
    EXPECT_NEAR(rough(-0.5f), -0.8f, 1e-6f);
    EXPECT_NEAR(smooth(0.5f), 0.2f, 1e-6f);
    EXPECT_NEAR(rough(1.0f), 1.0f, 1e-6f);
    EXPECT_EQ(rough(0.0f), 0.0f);
    // a = 0.5 r / (r - 0.5), c = (a - 1) a, curve(n) = sign(n) clamp(c / ((1 - |n|) - a) + a)
    // in single precision, to the last bit.
    for (float r : {0.2f, 0.65f, 0.8f}) {
        const GrainRoughnessCurve curve(r);
        const float a = 0.5f * r / (r - 0.5f), c = (a - 1.0f) * a;
        for (int i = -1000; i <= 1000; ++i) {
            const float n = float(i) / 1000.0f;
            const float f = std::clamp(c / ((1.0f - std::fabs(n)) - a) + a, 0.0f, 1.0f);
            ASSERT_EQ(curve(n), n < 0.0f ? -f : f) << r << " " << n;
        }
    }

    ParameterMap p;
    p.insert(Key::CGgo, 50);
    EXPECT_FLOAT_EQ(GetGrainRoughness(p), 0.5f);
    p.insert(Key::BWpu, 3.0);
    EXPECT_FLOAT_EQ(GetGrainRoughness(p), 0.8f);
    p.insert(Key::CGgo, 1e9);
    EXPECT_FLOAT_EQ(GetGrainRoughness(p), 1.0f);

    for (int y : {0, 5})
        for (int x : {0, 3, 100000}) {
            const float hue = GreyPixelHue(x, y, 101);
            EXPECT_GE(hue, 0.0f);
            EXPECT_LT(hue, 1.0f);
            EXPECT_EQ(hue, GreyPixelHue(x, y, 101));
        }
    EXPECT_NE(GreyPixelHue(3, 5, 101), GreyPixelHue(4, 5, 101));
}

struct FocusFixture : ::testing::Test
{
    Context fx{KLRect(0, 0, 80, 60)};
    RecordingSink sink;
    Image<float> in = Gradient(KLRect(0, 0, 80, 60), true);

    Image<float> Run()
    {
        Image<float> out = Copy(in);
        ApplyColorFocus(fx.ctx, sink, out);
        return out;
    }
    Image<float> Blurred()
    {
        Image<float> b = Copy(in);
        const double sigma = std::max(double(GetBlurApron(fx.params, fx.ctx.ReferenceRect())), 0.35);
        GaussianBlur(b, sigma, nullptr, true, nullptr, 0.0, 1.0);
        return b;
    }
};

TEST_F(FocusFixture, NothingToDoLeavesTheImage)
{
    EXPECT_TRUE(Same(Run(), in, in.Bounds()));
    EXPECT_TRUE(sink.values.empty());
}

TEST_F(FocusFixture, BlurOpacityMixesTheBlurredCopy)
{
    fx.params.insert(Key::CFbr, 40.0);
    for (double opacity : {100.0, 50.0}) {
        fx.params.insert(Key::CFbo, opacity);
        const Image<float> out = Run(), blurred = Blurred();
        const float f = float(opacity * 0.01);
        for (int y = 0; y < 60; y += 7)
            for (int x = 0; x < 80; x += 5)
                for (int c = 0; c < 3; ++c) {
                    const float o = in.PixelPtr(x, y)[c];
                    ASSERT_NEAR(out.PixelPtr(x, y)[c], o + (blurred.PixelPtr(x, y)[c] - o) * f, 1e-5f);
                }
    }
}

TEST_F(FocusFixture, BrightnessOnlySharpeningKeepsTheColourRatios)
{
    fx.params.insert(Key::CFsa, 80.0);
    fx.params.insert(Key::CFsr, 40.0);
    auto ratioDrift = [&](const Image<float>& out) {
        float drift = 0.0f;
        for (int y = 5; y < 55; ++y)
            for (int x = 5; x < 75; ++x) {
                const float* a = in.PixelPtr(x, y);
                const float* b = out.PixelPtr(x, y);
                if (a[0] > 0.05f && b[0] > 0.0f)
                    drift = std::max(drift, std::fabs(b[2] / b[0] - a[2] / a[0]));
            }
        return drift;
    };
    fx.params.insert(Key::CFsl, true);
    EXPECT_LT(ratioDrift(Run()), 1e-3f);
    fx.params.insert(Key::CFsl, false);
    EXPECT_GT(ratioDrift(Run()), 1e-2f);
    EXPECT_DOUBLE_EQ(sink.values.back(), 1.0);
}

TEST_F(FocusFixture, SettingValuesOutsideTheControlsStayFinite)
{
    struct Case
    {
        double radius, opacity, sharpen, spread;
    } cases[] = {
        {1e300, 100.0, 1e300, 1e300},
        {133.33333333333334, 1e300, 50.0, 0.0},
        {std::nan(""), 50.0, 50.0, -5.0},
        {-1e300, -1e300, 1e9, std::nan("")},
    };
    for (const Case& c : cases) {
        fx.params.insert(Key::CFbr, c.radius);
        fx.params.insert(Key::CFbo, c.opacity);
        fx.params.insert(Key::CFsa, c.sharpen);
        fx.params.insert(Key::CFsr, c.radius);
        fx.params.insert(Key::CFst, c.sharpen);
        fx.params.insert(Key::IRho, 100);
        fx.params.insert(Key::IRhg, c.spread);
        const Image<float> out = Run();
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_TRUE(std::isfinite(out.PixelPtr(x, y)[ch])) << c.radius << " " << x << "," << y;
    }
}

TEST(ColorHalation, GlowsAroundWhiteAndKeepsWhite)
{
    Context fx{KLRect(0, 0, 60, 60)};
    RecordingSink sink;
    Image<float> image = FilledImage(RgbLayout(), KLRect(0, 0, 60, 60), {0.1f, 0.1f, 0.1f});
    const Image<float> dark = Copy(image);
    fx.params.insert(Key::IRhg, 20.0);
    fx.params.insert(Key::IRho, 0);
    ApplyColorHalation(fx.ctx, sink, image);
    EXPECT_TRUE(Same(image, dark, image.Bounds())); // no opacity, and all below the threshold

    for (int y = 20; y < 40; ++y)
        for (int x = 20; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                image.PixelPtr(x, y)[c] = 1.0f;
    fx.params.insert(Key::IRho, 100);
    fx.params.insert(Key::IRhg, 1e300); // a setting file's value: the glow stays finite
    ApplyColorHalation(fx.ctx, sink, image);
    EXPECT_EQ(image.PixelPtr(30, 30)[0], 1.0f);
    EXPECT_GT(image.PixelPtr(42, 30)[0], 0.1f);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_TRUE(image.PixelPtr(x, y)[1] >= 0.0f && image.PixelPtr(x, y)[1] <= 1.0f);
}

TEST(ToningRamp, NeutralStripsAreTheGreyRamp)
{
    ScopedRgbHook hook;
    const QString ink1 = QStringLiteral("RGB: 252 202 0 "), ink2 = QStringLiteral("RGB: 0 0 60 ");
    for (int n : {256, 100, 2}) {
        std::vector<unsigned char> out(size_t(n) * 3, 7);
        RenderSplitToningRampStrip(100, 15, 0, 0, ink1, ink2, n, out.data());
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out[size_t(i) * 3 + c], (unsigned char)(255.0f * (float(i) / float(n - 1)))) << n << " " << i;
    }
    // A toned strip is coloured: ink 1 warm at the white end, ink 2 blue in the shadows.
    std::vector<unsigned char> toned(256 * 3), bw(256 * 3);
    RenderSplitToningRampStrip(75, 20, 100, 100, ink1, ink2, 256, toned.data());
    EXPECT_GT(toned[192 * 3 + 0], toned[192 * 3 + 2]);
    EXPECT_LT(toned[51 * 3 + 0], toned[51 * 3 + 2]);
    RenderToningRampStrip(75, 20, 100, 100, ink1, ink2, 256, bw.data());
    EXPECT_NE(bw[192 * 3 + 0], bw[192 * 3 + 2]);

    // A malformed ink tones like RGB 192 192 192.
    std::vector<unsigned char> a(64 * 3), b(64 * 3);
    RenderSplitToningRampStrip(50, 15, 100, 0, QStringLiteral("bad"), ink2, 64, a.data());
    RenderSplitToningRampStrip(50, 15, 100, 0, QStringLiteral("RGB: 192 192 192 "), ink2, 64, b.data());
    EXPECT_EQ(a, b);
}

} // namespace
