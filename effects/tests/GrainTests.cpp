// Grain size and strength examples, the noise it adds, strips that join without seams
// and an abort in the middle of the image.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "effects/Grain.h"
#include "effects/Noise.h"
#include "effects/VectorWidth.h"
#include "effects/tests/KernelTestSupport.h"
#include "filter/ParameterKeys.h"

namespace {

// One grey channel without alpha. With true as the last argument, as in some tests below, grey is
// channel 0 and alpha channel 1.
const PixelLayout kGrey(4, 1, false);

// A repeating ramp that depends only on the image coordinates, so any part of an image can be
// filled to match the whole. It runs from 0 to 1, but negative coordinates give negative
// remainders: at (-7, -3) the value is -58 / 99, about -0.59.
float Ramp(int32_t x, int32_t y, int32_t)
{
    return float((x * 7 + y * 3) % 100) / 99.0f;
}

// Common settings: strengths in percent and, with the automatic size off, a fixed grain size of
// 2.5 pixels. Tests change single entries afterwards.
void SetGrain(ParameterMap& p)
{
    p[Key::CGst] = 80.0;
    p[Key::CGsh] = 25.0;
    p[Key::CGmi] = 35.0;
    p[Key::CGhi] = 10.0;
    p[Key::CGgo] = 50;
    p[Key::CGau] = false;
    p[Key::CGsa] = 2.5;
}

} // namespace

// The function returns a size of at least 1 pixel and reports through its pointer how far the true
// size lies below that; 1 means not at all.
TEST(Grain, SizeFromFilmFormatScaleAndAbsoluteSize)
{
    ParameterMap p;
    p[Key::CGau] = true;
    p[Key::CGff] = FourCC("fiF1");
    p[Key::CGsr] = 1.5;
    const KLRect whole(0, 0, 4500, 3000);
    float below = 0;
    EXPECT_FLOAT_EQ(GetGrainSize(p, 1.0, &below, whole), 3.75f);
    EXPECT_FLOAT_EQ(below, 1.0f);
    // A quarter-size preview: a quarter of the size, never below 1 pixel.
    EXPECT_FLOAT_EQ(GetGrainSize(p, 4.0, &below, whole), 1.0f);
    // 3.75 / 4 = 0.9375: the true size under one pixel, which the returned 1.0 no longer shows.
    EXPECT_FLOAT_EQ(below, 0.9375f);
    p[Key::CGff] = FourCC("fiF3");
    EXPECT_FLOAT_EQ(GetGrainSize(p, 1.0, &below, whole), 1.5f); // 0.886 raised to the 1.5 floor
    p[Key::CGau] = false;
    p[Key::CGsa] = 0.5;
    EXPECT_FLOAT_EQ(GetGrainSize(p, 1.0, &below, whole), 1.0f);
    // The absolute size follows the same rule: 0.5 is raised to 1 and reported as 0.5.
    EXPECT_FLOAT_EQ(below, 0.5f);
    p[Key::BWpu] = 3.0;
    EXPECT_FLOAT_EQ(GetGrainSize(p, 1.0, &below, whole), 1.0f);
    // Full push enlarges the grain by 40 percent: 0.5 * 1.4 = 0.7, still under one pixel, so only
    // the reported value changes.
    EXPECT_FLOAT_EQ(below, 0.5f * (1.0f * 0.39999998f + 1.0f));
    // Whatever a setting file holds, the size (and so the blur apron) stays finite.
    p[Key::CGsa] = 1e300;
    // The stored size is limited to 15 before the push is applied, which is still set here: 15 *
    // 1.4 = 21.
    EXPECT_FLOAT_EQ(GetGrainSize(p, 1.0, &below, whole), 15.0f * 1.39999998f);
}

// Each tone's strength is its own percentage times the overall one; a missing push entry counts as
// no push.
TEST(Grain, ToneStrengthsScaleWithStrengthAndPush)
{
    ParameterMap p;
    p[Key::CGst] = 50.0;
    p[Key::CGsh] = 25.0;
    p[Key::CGmi] = 35.0;
    p[Key::CGhi] = 90.0;
    EXPECT_FLOAT_EQ(GetShadowGrainStrength(p), 0.125f);
    EXPECT_FLOAT_EQ(GetMidtoneGrainStrength(p), 0.5f * 0.35f);
    p[Key::BWpu] = 3.0;
    // Full push adds 0.2 to the tone before the multiplication: 0.5 * 0.45 = 0.225.
    EXPECT_FLOAT_EQ(GetShadowGrainStrength(p), 0.5f * (0.25f + 0.2f));
    // 0.9 + 0.2 = 1.1 is cut to 1 first and then halved. Clamping the product instead would give
    // 0.55.
    EXPECT_FLOAT_EQ(GetHighlightGrainStrength(p), 0.5f); // clamped at 1
}

// Grain is off either through the overall strength or through all three tones; both must leave the
// pixels untouched to the last bit.
TEST(Grain, NoStrengthLeavesTheImageBitIdentical)
{
    const KLRect r(0, 0, 40, 30);
    for (int variant = 0; variant < 2; ++variant) {
        KernelContext k(r);
        SetGrain(k.parameters);
        if (variant == 0) {
            k.parameters[Key::CGst] = 0.0;
        } else {
            k.parameters[Key::CGsh] = 0.0;
            k.parameters[Key::CGmi] = 0.0;
            k.parameters[Key::CGhi] = 0.0;
        }
        // Two images from the same function: one to work on, one to compare with.
        auto img = FilledImage(kGrey, r, Ramp), ref = FilledImage(kGrey, r, Ramp);
        ApplyGrainWithSeed(k.context, *img, 5);
        EXPECT_TRUE(SameValues(*img, *ref, r)) << variant;
    }
}

TEST(Grain, StoredStrengthsBeyondTheControlsStayWithinThem)
{
    // Mid grey lies wholly in the midtone band, so with the midtone strength at 0 it
    // gets no grain whatever the overall strength; a NaN strength means no grain.
    const KLRect r(0, 0, 24, 16);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double strength, midtone;
    };
    // The first case pairs a huge strength with a midtone of 0, where the product must stay 0. The
    // others cover NaN in either factor and a strength far below 0.
    for (const Case& c : {Case{1e300, 0.0}, Case{nan, 35.0}, Case{80.0, nan}, Case{-1e300, 35.0}}) {
        KernelContext k(r);
        SetGrain(k.parameters);
        k.parameters[Key::CGst] = c.strength;
        k.parameters[Key::CGmi] = c.midtone;
        // 0.5 is exact in binary, so the comparison below needs no tolerance.
        auto img = FilledImage(kGrey, r, [](int32_t, int32_t, int32_t) { return 0.5f; });
        ApplyGrainWithSeed(k.context, *img, 9);
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                ASSERT_EQ(img->PixelPtr(x, y)[0], 0.5f) << c.strength << " " << c.midtone;
    }
    ParameterMap p;
    p[Key::CGst] = 1e300;
    p[Key::CGsh] = 1e300;
    // A tone stops at 1, so 2.0 shows that the overall strength stops at 200 percent.
    EXPECT_FLOAT_EQ(GetShadowGrainStrength(p), 2.0f);
}

TEST(Grain, AddsTheFirstNoisePlaneWeightedByTone)
{
    // Mid grey with roughness 50 (b = 0.5): the noise unshaped, the midtone strength.
    const KLRect r(-30, -20, 50, 40);
    KernelContext k(r);
    SetGrain(k.parameters);
    auto img = FilledImage(kGrey, r, [](int32_t, int32_t, int32_t) { return 0.5f; });
    ApplyGrainWithSeed(k.context, *img, 77);

    // Builds the same noise a second time, with the seed given to the call above and the grain
    // size from SetGrain.
    GrainNoise noise;
    noise.FillPermutations(77);
    noise.Init({2.5f, 2.5f}, 1.0f, 77, 0.5f, 1.0f, 0);
    const float mid = GetMidtoneGrainStrength(k.parameters);
    // The shape at mid grey: a = 0.5 * 0.3 + 0.35 = 0.5, so n = 0.3. With mid = 0.8 * 0.35 = 0.28
    // a pixel moves by at most 0.084.
    const float a = 0.5f * 0.29999998f + 0.35f, n = 0.3f / (2.0f * a);
    int changed = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
            const float t = std::clamp(noise.Sample(x, y, 0), -1.0f, 1.0f);
            // Exact equality, so the order of the float operations here has to match the kernel's.
            ASSERT_EQ(img->PixelPtr(x, y)[0], std::clamp(0.5f + mid * n * t, 0.0f, 1.0f)) << x << "," << y;
            changed += img->PixelPtr(x, y)[0] != 0.5f;
        }
    // The noise may be 0 at some pixels, so only nine tenths of them, 4320 of 4800, have to be
    // exceeded.
    EXPECT_GT(changed, r.Area() * 9 / 10);
}

TEST(Grain, FarOutsideTheTonesGetsNoGrainAndResultsAreClamped)
{
    const KLRect r(0, 0, 20, 2);
    KernelContext k(r);
    SetGrain(k.parameters);
    // Row 0 lies far below black; row 1 is far above white on the left and just under white on the
    // right. Alpha has a value of its own, so that a write to it would show.
    auto img = FilledImage(PixelLayout(4, 1, true), r, [](int32_t x, int32_t y, int32_t c) {
        return c == 1 ? 0.3f : (y == 0 ? -0.6f : (x < 10 ? 1.6f : 0.99f));
    });
    ApplyGrainWithSeed(k.context, *img, 3);
    for (int32_t x = 0; x < 20; ++x) {
        // Exactly 0: the value is clamped, and no grain is added on top.
        EXPECT_EQ(img->PixelPtr(x, 0)[0], 0.0f);
        // 1.6 becomes exactly 1. The right half may take grain, so it is held only to the upper
        // limit on the next line.
        EXPECT_EQ(img->PixelPtr(x, 1)[0], x < 10 ? 1.0f : img->PixelPtr(x, 1)[0]);
        EXPECT_LE(img->PixelPtr(x, 1)[0], 1.0f);
        EXPECT_EQ(img->PixelPtr(x, 0)[1], 0.3f); // alpha untouched
    }
}

// An image may be rendered in parts, so the noise has to depend on image coordinates and seed
// alone, not on where a part begins.
TEST(Grain, StripsJoinWithoutSeams)
{
    const KLRect whole(-7, -3, 93, 77);
    KernelContext k(whole);
    SetGrain(k.parameters);
    k.parameters[Key::CGgo] = 80; // a shaped noise
    auto full = FilledImage(kGrey, whole, Ramp);
    ApplyGrainWithSeed(k.context, *full, 2024);
    // 80 rows in steps of 17 make five strips, the last with only 12 rows.
    for (int32_t top = whole.top; top < whole.bottom; top += 17) {
        const KLRect strip(whole.left, top, whole.right, std::min(top + 17, whole.bottom));
        auto part = FilledImage(kGrey, strip, Ramp);
        ApplyGrainWithSeed(k.context, *part, 2024);
        EXPECT_TRUE(SameValues(*part, *full, strip)) << strip;
    }
    // The same check sideways: a column 21 pixels wide that starts inside the rows.
    const KLRect column(40, whole.top, 61, whole.bottom);
    auto part = FilledImage(kGrey, column, Ramp);
    ApplyGrainWithSeed(k.context, *part, 2024);
    EXPECT_TRUE(SameValues(*part, *full, column));
}

TEST(Grain, AbortInTheMiddleUnwinds)
{
    const KLRect r(0, 0, 64, 64);
    KernelContext k(r);
    SetGrain(k.parameters);
    // Ten checks pass and the eleventh throws, so the kernel has to ask repeatedly while it works.
    k.abort.remaining = 10;
    auto img = FilledImage(kGrey, r, Ramp);
    EXPECT_THROW(ApplyGrainWithSeed(k.context, *img, 1), RenderAbortException);
    ProgressRange unused(nullptr, 0, 1);
    // From 0 the very first check throws, which the second entry point must reach despite its null
    // first argument.
    k.abort.remaining = 0;
    EXPECT_THROW(ApplyGrain<unsigned short>(nullptr, k.context, unused, *img), RenderAbortException);
}

TEST(Grain, EveryVectorWidthGivesTheSameBits)
{
    // A shaped noise over every tone and beyond, grey with alpha, a width that is no
    // whole number of vectors and a left edge below 0.
    const KLRect r(-13, -4, 38, 9);
    KernelContext k(r);
    SetGrain(k.parameters);
    k.parameters[Key::CGgo] = 80;
    const PixelLayout withAlpha(4, 1, true);
    // Runs from -0.4 to about 1.08, and lower still where a coordinate is negative, so values
    // outside 0 to 1 are covered too.
    auto tones = [](int32_t x, int32_t y, int32_t c) { return c == 1 ? 0.5f : float((x * 5 + y * 17) % 90) / 60.0f - 0.4f; };
    auto widest = FilledImage(withAlpha, r, tones);
    // 0 selects the default width, whose result serves as the reference for the narrower ones.
    UseVectorWidth(0);
    ApplyGrainWithSeed(k.context, *widest, 31);
    for (int bits : {256, 128}) {
        UseVectorWidth(bits);
        auto img = FilledImage(withAlpha, r, tones);
        ApplyGrainWithSeed(k.context, *img, 31);
        EXPECT_TRUE(SameValues(*img, *widest, r)) << bits;
    }
    // The width is a global switch; put it back so that later tests do not run with 128 bits.
    UseVectorWidth(0);
}
