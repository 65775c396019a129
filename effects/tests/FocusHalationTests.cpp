// Aprons, halation and the focus step: the worked examples, the untouched cases, the
// lens blur's weights, settings beyond their controls' ranges, and aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/Focus.h"
#include "effects/GaussianBlur.h"
#include "effects/Grain.h"
#include "effects/Halation.h"
#include "effects/tests/KernelTestSupport.h"
#include "filter/ParameterKeys.h"
#include "render/ParallelBands.h"

namespace {

// One colour channel without alpha, so a pixel is a single float and index 0 is the whole of it.
const PixelLayout kGrey(4, 1, false);
const PixelLayout kGreyAlpha(4, 1, true);

// A deterministic image, so that two calls with the same rectangle give identical inputs to
// compare. Colour steps through multiples of 1/49: at (3, 2) it is 53 % 50 = 3, giving 3/49. For
// coordinates from 0 up it lies in 0 to 1; the remainder keeps the sign of a negative dividend, so
// (-3, 0) gives -39/49. Channel 1, the alpha, is 0 on every fifth diagonal and 0.75 elsewhere,
// which covers transparent pixels too.
float Pattern(int32_t x, int32_t y, int32_t c)
{
    if (c == 1)
        return (x + y) % 5 == 0 ? 0.0f : 0.75f;
    return float((x * 13 + y * 7) % 50) / 49.0f;
}

// The range is wider than 0 to 1 to allow some overshoot while still catching runaway values. A
// fatal failure here returns from this helper only, and the calling test goes on.
void ExpectFiniteInRange(const Image<float>& img)
{
    const KLRect b = img.Bounds();
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t x = b.left; x < b.right; ++x)
            for (int32_t c = 0; c < img.layout.totalChannels; ++c) {
                const float v = img.PixelPtr(x, y)[c];
                ASSERT_TRUE(std::isfinite(v) && v >= -0.5f && v <= 1.5f) << x << "," << y << " " << v;
            }
}

} // namespace

TEST(Apron, WorkedExamples)
{
    // Aprons scale with the mean side of the whole image, here (3000 + 2000) / 2 = 2500.
    ParameterMap p;
    const KLRect whole(0, 0, 3000, 2000);
    EXPECT_EQ(GetHalationApron(p, whole), 0.0f);
    p[Key::IRhg] = 20.0;
    EXPECT_EQ(GetHalationApron(p, whole), 0.0f); // spread alone does nothing
    p[Key::IRho] = 40;
    // 20 % of 2 % of 2500 is 10. Opacity only switches the apron on; its own value of 40 does not
    // enter the result.
    EXPECT_FLOAT_EQ(GetHalationApron(p, whole), 10.0f);
    // The same formula would give 0.04 for a mean side of 10, so a lower limit of 1 pixel takes
    // over.
    EXPECT_FLOAT_EQ(GetHalationApron(p, KLRect(0, 0, 10, 10)), 1.0f);

    EXPECT_EQ(GetBlurApron(p, whole), 0.0f);
    p[Key::CFbo] = 100;
    p[Key::CFbr] = 100.0;
    // The full radius is 5 % of the mean side: 2500 x 0.05 = 125. Half the control gives a fifth
    // of that, 25, so the control is not linear.
    EXPECT_FLOAT_EQ(GetBlurApron(p, whole), 125.0f);
    p[Key::CFbr] = 50.0;
    EXPECT_NEAR(GetBlurApron(p, whole), 2500 * 0.05 * 0.2, 1e-3);
    // Push only: 0.4 grain sizes.
    ParameterMap push;
    push[Key::BWpu] = 3.0;
    push[Key::CGau] = false;
    push[Key::CGsa] = 2.0;
    EXPECT_FLOAT_EQ(GetBlurApron(push, whole), 0.4f * GetGrainSize(push, 1.0, nullptr, whole));

    EXPECT_EQ(GetSharpenApron(p, whole), 0.0f);
    p[Key::CFsa] = 50.0;
    p[Key::CFsr] = 40.0;
    // 40 % of 0.25 % of 2500 is 2.5; as with the blur, the apron was 0 until the amount was set.
    EXPECT_FLOAT_EQ(GetSharpenApron(p, whole), 2.5f);
}

TEST(Apron, SettingsBeyondTheControlsStayFinite)
{
    const KLRect whole(0, 0, 3000, 2000);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // One stored value goes into several settings at once, while the halation opacity and
    // sharpening amount stay on so that their aprons are really computed.
    for (double v : {1e300, -1e300, nan, 133.33333333333334, -60.0}) {
        ParameterMap p;
        p[Key::IRho] = 100;
        p[Key::IRhg] = v;
        p[Key::CFbo] = v;
        p[Key::CFbr] = v;
        p[Key::CFsa] = 10.0;
        p[Key::CFsr] = v;
        p[Key::BWpu] = v;
        p[Key::CGsa] = v;
        for (float apron : {GetBlurApron(p, whole), GetSharpenApron(p, whole), GetHalationApron(p, whole)}) {
            EXPECT_TRUE(std::isfinite(apron)) << v;
            EXPECT_GE(apron, 0.0f) << v;
            // 2500 is the mean side of the image; an apron beyond it would make tiles read far
            // more than the image holds.
            EXPECT_LE(apron, 2500.0f) << v;
        }
    }
}

TEST(Apron, BlurRadiusBeyondItsControlReachesLikeTheLargest)
{
    const KLRect whole(0, 0, 3000, 2000);
    ParameterMap p;
    p[Key::CFbo] = 100;
    p[Key::CFbr] = 100.0;
    const float largest = GetBlurApron(p, whole);
    // Infinity belongs with the merely large values: the radius has to be limited before it is
    // used in arithmetic.
    for (double v : {150.0, 1e300, std::numeric_limits<double>::infinity()}) {
        p[Key::CFbr] = v;
        EXPECT_FLOAT_EQ(GetBlurApron(p, whole), largest) << v;
    }
}

TEST(Halation, NoOpacityLeavesTheImage)
{
    const KLRect r(0, 0, 30, 20);
    KernelContext k(r);
    // Only the spread is set. Without opacity the step must return before doing work, which the
    // empty progress record confirms along with the unchanged pixels.
    k.parameters[Key::IRhg] = 50.0;
    auto img = FilledImage(kGrey, r, Pattern), ref = FilledImage(kGrey, r, Pattern);
    RecordingSink sink;
    ApplyHalation(k.context, sink, *img);
    EXPECT_TRUE(SameValues(*img, *ref, r));
    EXPECT_TRUE(sink.values.empty());
}

TEST(Halation, WhiteStaysWhiteAndGlowsIntoBlack)
{
    const KLRect r(0, 0, 200, 100);
    KernelContext k(r);
    k.parameters[Key::IRho] = 100;
    k.parameters[Key::IRhg] = 50.0;
    // A hard step between pixels 99 and 100. The threshold at spread 50 is 0.7 - 0.25 = 0.45, so
    // thresholding turns white into 1 and black into 0 and leaves the step as it is.
    auto img = FilledImage(kGrey, r, [](int32_t x, int32_t, int32_t) { return x < 100 ? 1.0f : 0.0f; });
    RecordingSink sink;
    ApplyHalation(k.context, sink, *img);
    // The glow is the blurred threshold image: 1 on the white side, a blurred step.
    auto glow = FilledImage(kGrey, r, [](int32_t x, int32_t, int32_t) { return x < 100 ? 1.0f : 0.0f; });
    CountdownAbort never;
    // The halation apron serves directly as the sigma, so the reference has to ask for it with the
    // same parameters and rectangle as the kernel.
    GaussianBlur(*glow, GetHalationApron(k.parameters, r), &never, true, nullptr, 0, 1);
    for (int32_t x = 0; x < 200; x += 7) {
        // Screening computes v + glow x (1 - v): white has no headroom and stays exactly 1, while
        // black takes on the glow itself.
        EXPECT_EQ(img->PixelPtr(x, 50)[0], x < 100 ? 1.0f : std::clamp(glow->PixelPtr(x, 50)[0], 0.0f, 1.0f)) << x;
    }
    EXPECT_GT(img->PixelPtr(101, 50)[0], 0.1f); // sigma 1.5: about a sixth, 1.5 pixels out
    EXPECT_GT(sink.values.back(), 0.9);
}

TEST(Halation, ValuesAtTheThresholdDoNotGlow)
{
    const KLRect r(0, 0, 20, 20);
    KernelContext k(r);
    k.parameters[Key::IRho] = 100;
    k.parameters[Key::IRhg] = 20.0; // threshold 0.6
    // Written as the same double expression narrowed to float, so that the pixels sit exactly on
    // the threshold and not one rounding step beside it.
    const float t = float(20.0 * -0.005 + 0.7);
    auto img = std::make_shared<Image<float>>(kGrey, r);
    img->FillRect(t, r);
    RecordingSink sink;
    ApplyHalation(k.context, sink, *img);
    // At the threshold the soft step starts from 0, so nothing is screened in and the values must
    // match exactly.
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(img->PixelPtr(x, y)[0], t);
}

TEST(Halation, GlowRisesSmoothlyFromTheThresholdToWhite)
{
    // A reduced render whose glow blur is below 0.01 pixels: the glow is the soft
    // threshold itself, screened at full opacity.
    const KLRect r(0, 0, 1001, 1);
    // The second argument is the reduction: lengths measured on the whole image are divided by
    // 1000, which takes the glow's sigma to about a thousandth of a pixel.
    KernelContext k(KLRect(0, 0, 100, 100), 1000.0);
    k.parameters[Key::IRho] = 100;
    k.parameters[Key::IRhg] = 30.0;
    // Runs from 0 to 1000 / 800 = 1.25, so values below the threshold, between it and white, and
    // above white are all met.
    auto img = FilledImage(kGrey, r, [](int32_t x, int32_t, int32_t) { return float(x) / 800.0f; });
    RecordingSink sink;
    ApplyHalation(k.context, sink, *img);
    const float t = float(30.0 * -0.005 + 0.7);
    for (int32_t x = 0; x < 1001; ++x) {
        const float v = float(x) / 800.0f;
        float glow;
        if (v < t) {
            glow = 0.0f;
        } else if (v > 1.0f) {
            glow = 1.0f;
        } else {
            // A smoothstep from the threshold to 1. With t = 0.55, a value of 0.775 gives u = 0.5
            // and glow 0.5, so the result is 0.775 + 0.5 x 0.225 = 0.8875.
            const float u = (v - t) / (1.0f - t);
            glow = u * u * (3.0f - 2.0f * u);
        }
        ASSERT_EQ(img->PixelPtr(x, 0)[0], v + glow * (1.0f - v)) << v;
    }
}

TEST(Halation, StoredExtremesStayFiniteAndInRange)
{
    const KLRect r(0, 0, 40, 30);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A spread of -60 puts the threshold at 0.3 + 0.7 = 1, where the soft step's divisor 1 - t
    // becomes 0; the other values are far outside the control or not a number.
    for (double spread : {-60.0, -1e9, 1e300, nan, 0.0})
        for (double opacity : {1e9, 250.0, nan}) {
            KernelContext k(r);
            k.parameters[Key::IRho] = opacity;
            k.parameters[Key::IRhg] = spread;
            auto img = FilledImage(kGrey, r, Pattern);
            RecordingSink sink;
            ApplyHalation(k.context, sink, *img);
            ExpectFiniteInRange(*img);
            // The pattern lies in 0 to 1, and screening with an opacity limited to 1 cannot lift
            // such a value above 1, so a stored opacity of 250 must not either.
            for (int32_t x = 0; x < 40; ++x)
                ASSERT_LE(img->PixelPtr(x, 3)[0], 1.0f);
        }
}

TEST(Focus, NothingActiveLeavesTheImageAndReportsNothing)
{
    const KLRect r(0, 0, 30, 20);
    KernelContext k(r);
    // A radius and a lens amount only shape a blur; with no blur opacity, sharpening or halation
    // set there is nothing for them to act on.
    k.parameters[Key::CFbr] = 40.0;
    k.parameters[Key::CFlb] = 50;
    auto img = FilledImage(kGreyAlpha, r, Pattern), ref = FilledImage(kGreyAlpha, r, Pattern);
    RecordingSink sink;
    ApplyFocus(k.context, sink, *img);
    EXPECT_TRUE(SameValues(*img, *ref, r));
    EXPECT_TRUE(sink.values.empty());
}

TEST(Focus, TinySharpenOnlyPremultipliesAndBack)
{
    const KLRect r(0, 0, 30, 20);
    KernelContext k(r);
    // Too little to sharpen visibly but more than 0, so the step still runs its premultiply and
    // divide passes around an otherwise unchanged image.
    k.parameters[Key::CFsa] = 0.0005;
    auto img = FilledImage(kGreyAlpha, r, Pattern);
    RecordingSink sink;
    ApplyFocus(k.context, sink, *img);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 30; ++x) {
            const float* p = img->PixelPtr(x, y);
            // Multiplying by an alpha of 0 loses the colour for good, and dividing it back is
            // impossible, so 0 is the defined result. With alpha 0.75 the colour returns up to
            // rounding, hence the tolerance.
            if (p[1] == 0.0f)
                ASSERT_EQ(p[0], 0.0f); // transparent colours end at 0
            else
                ASSERT_NEAR(p[0], Pattern(x, y, 0), 1e-6f);
        }
    EXPECT_EQ(img->layout.alphaKind, 1);
}

TEST(Focus, FullOpacityReplacesTheImageByItsBlur)
{
    const KLRect r(0, 0, 300, 200);
    KernelContext k(r);
    k.parameters[Key::CFbo] = 100;
    // The mean side of 300 x 200 is 250, and the full radius is 5 % of it.
    k.parameters[Key::CFbr] = 100.0; // sigma = 250 x 0.05 = 12.5
    auto img = FilledImage(kGrey, r, Pattern), blurred = FilledImage(kGrey, r, Pattern);
    RecordingSink sink;
    ApplyFocus(k.context, sink, *img);
    CountdownAbort never;
    // At full opacity none of the original remains in the mix, so a direct blur with the same
    // sigma serves as the reference.
    GaussianBlur(*blurred, 12.5, &never, true, nullptr, 0, 1);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 300; ++x)
            ASSERT_NEAR(img->PixelPtr(x, y)[0], blurred->PixelPtr(x, y)[0], 1e-6f) << x << "," << y;
    EXPECT_LE(sink.values.back(), 0.5); // the blur reports into the first half
}

TEST(Focus, LensBlurKeepsTheCentreSharpAndNeverExceedsTheMix)
{
    const KLRect r(0, 0, 101, 101);
    KernelContext k(r);
    k.parameters[Key::CFbo] = 60;
    k.parameters[Key::CFbr] = 30.0;
    k.parameters[Key::CFlb] = 40;
    auto img = FilledImage(kGrey, r, Pattern), orig = FilledImage(kGrey, r, Pattern);
    RecordingSink sink;
    ApplyFocus(k.context, sink, *img);
    // The lens weight is 0 at the centre, so this pixel must be returned exactly, while the
    // corner, farthest out, has to change.
    EXPECT_EQ(img->PixelPtr(50, 50)[0], orig->PixelPtr(50, 50)[0]);
    EXPECT_NE(img->PixelPtr(0, 0)[0], orig->PixelPtr(0, 0)[0]);

    const LensMask m = MakeLensMask(1, 0.4f, r);
    // Half of 101. The centre is also 50.5, which is the middle of pixel 50, so that pixel lies at
    // distance 0.
    EXPECT_FLOAT_EQ(m.radius, 50.5f);
    EXPECT_FLOAT_EQ(m.centreX, 50.5f);
    EXPECT_FLOAT_EQ(m.offset, 0.1f - 0.2f);
    EXPECT_FALSE(m.linear);
    EXPECT_TRUE(MakeLensMask(1, 0.45f / 0.55f, r).linear);
    // Blend a blurred image of ones into zeros: the weight itself, at most f = 0.6.
    Image<float> zeros(kGrey, r), ones(kGrey, r);
    zeros.FillRect(0.0f, r);
    ones.FillRect(1.0f, r);
    // Blending b into a with weight w gives a + w x (b - a); with a = 0 and b = 1 the destination
    // then holds w itself.
    BlendBlurredImageWithLensMask(k.context, ones, zeros, m);
    float maxWeight = 0;
    for (int32_t y = 0; y < 101; ++y)
        for (int32_t x = 0; x < 101; ++x)
            maxWeight = std::max(maxWeight, zeros.PixelPtr(x, y)[0]);
    EXPECT_LE(maxWeight, 0.6f);
    // The lower bound shows that the weight really climbs to its limit within the image, which the
    // upper bound alone would not tell.
    EXPECT_GT(maxWeight, 0.59f);
}

TEST(Focus, SharpenThresholdOfOneLeavesSmallDifferences)
{
    const KLRect r(0, 0, 60, 40);
    KernelContext k(r);
    k.parameters[Key::CFsa] = 100.0;
    k.parameters[Key::CFsr] = 50.0;
    k.parameters[Key::CFst] = 100.0;
    // The step of 0.3 is well below the threshold of 1 set by CFst = 100, so the unsharp mask must
    // skip it.
    auto img = FilledImage(kGrey, r, [](int32_t x, int32_t, int32_t) { return x < 30 ? 0.2f : 0.5f; });
    auto ref = FilledImage(kGrey, r, [](int32_t x, int32_t, int32_t) { return x < 30 ? 0.2f : 0.5f; });
    RecordingSink sink;
    ApplyFocus(k.context, sink, *img);
    EXPECT_TRUE(SameValues(*img, *ref, r));
    // The first pass left the image untouched, as just checked, so the second starts from the same
    // step; the only difference is the threshold. Sharpening then overshoots on the bright side,
    // where pixel 30 is the first.
    k.parameters[Key::CFst] = 0.0;
    ApplyFocus(k.context, sink, *img);
    EXPECT_GT(img->PixelPtr(30, 20)[0], 0.5f);
}

TEST(Focus, StoredExtremesStayFinite)
{
    const KLRect r(0, 0, 50, 40);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {1e300, -1e300, nan, -100.0 / 11.0}) {
        KernelContext k(r);
        // Every stage is switched on with a moderate value first, so that the extremes set below
        // reach code that actually runs.
        for (int32_t key : {Key::CFbo, Key::CFlb, Key::CFsa, Key::CFst, Key::CFsr, Key::CFbr, Key::IRho})
            k.parameters[key] = 50;
        k.parameters[Key::CFlb] = v;
        k.parameters[Key::CFst] = v;
        // v == v is false only for NaN. NaN and the negative values would turn the blur off, so 50
        // stands in for them and the lens weights are still exercised.
        k.parameters[Key::CFbo] = v == v && v > 0 ? v : 50.0;
        k.parameters[Key::CFsr] = v;
        auto img = FilledImage(kGreyAlpha, r, Pattern);
        RecordingSink sink;
        ApplyFocus(k.context, sink, *img);
        const KLRect b = img->Bounds();
        for (int32_t y = b.top; y < b.bottom; ++y)
            for (int32_t x = b.left; x < b.right; ++x)
                ASSERT_TRUE(std::isfinite(img->PixelPtr(x, y)[0])) << v;
    }
}

TEST(Focus, AbortAnywhereUnwinds)
{
    const KLRect r(0, 0, 80, 60);
    for (double sharpen : {0.0, 30.0}) {
        for (int after : {0, 3, 9, 16}) {
            if (after == 16 && sharpen == 0.0)
                continue; // without sharpening the focus asks fewer times
            // A fresh context for each case, because the abort counts down as it is asked and
            // would otherwise carry over.
            KernelContext k(r);
            k.parameters[Key::CFbo] = 50;
            k.parameters[Key::CFbr] = 20.0;
            k.parameters[Key::IRho] = 50;
            k.parameters[Key::CFsa] = sharpen;
            // The abort answers a limited number of times before it cancels, so the different
            // counts stop the work at different stages, from the very first question on.
            k.abort.remaining = after;
            auto img = FilledImage(kGreyAlpha, r, Pattern);
            RecordingSink sink;
            EXPECT_THROW(ApplyFocus(k.context, sink, *img), RenderAbortException) << after;
        }
    }
    // Through the small-sigma path as well (it answers cancelled rather than throwing).
    KernelContext k(KLRect(0, 0, 4000, 3000), 16.0);
    // Push with CGau off is enough to start a blur, without CFbo or sharpening: it asks for 0.4
    // grain sizes, which the reduction of 16 then shrinks to a small sigma.
    k.parameters[Key::BWpu] = 3.0;
    k.parameters[Key::CGau] = false;
    k.parameters[Key::CGsa] = 1.0;
    k.abort.remaining = 2;
    auto img = FilledImage(kGrey, KLRect(0, 0, 60, 40), Pattern);
    RecordingSink sink;
    EXPECT_THROW(ApplyFocus(k.context, sink, *img), RenderAbortException);
}

TEST(Focus, AGreyTileInBandsGivesTheBitsOfOneThread)
{
    // In bands, the glow's isolation and the blur's copy (with the glow laid over the
    // band first) go into the row pass of each band: the same bits as the whole image
    // at once, for sizes whose last chunk of lines is too short to filter alone (1, 2 or
    // 5 lines past a block of 24), with the lens blur's weights, for the halation
    // without a blur after it, and for the sharpening's blur and unsharp mask.
    const KLRect rects[] = {KLRect(0, 0, 97, 73), KLRect(5, 3, 54, 124), KLRect(0, 0, 16, 16), KLRect(0, 0, 200, 26),
                            KLRect(-3, 0, 125, 53)};
    for (const KLRect& r : rects)
        for (int lens : {0, 40, -1}) {
            KernelContext k(KLRect(0, 0, 400, 400)); // reaches of a few pixels: a sharpening radius of 1
            k.parameters[Key::IRho] = 80;
            k.parameters[Key::IRhg] = 50.0;
            k.parameters[Key::CFbo] = lens < 0 ? 0 : 80;
            k.parameters[Key::CFbr] = 90.0; // a blur of about 3 pixels
            k.parameters[Key::CFlb] = std::max(lens, 0);
            k.parameters[Key::CFsa] = 20.0;
            k.parameters[Key::CFsr] = 100.0;
            k.parameters[Key::CFst] = 5.0;
            auto plain = FilledImage(kGrey, r, Pattern);
            RecordingSink sink;
            ApplyFocus(k.context, sink, *plain);
            // The reference is computed once without bands, then compared with several splits,
            // since band borders fall on other lines for 2, 3 and 7 ways.
            for (uint32_t ways : {2u, 3u, 7u}) {
                const ParallelBands bands(ways);
                auto banded = FilledImage(kGrey, r, Pattern);
                RecordingSink bandSink;
                ApplyFocus(k.context, bandSink, *banded, &bands);
                ASSERT_TRUE(SameValues(*banded, *plain, r)) << r.Width() << "x" << r.Height() << " lens " << lens
                                                             << " ways " << ways;
                ASSERT_FALSE(bandSink.values.empty());
                EXPECT_DOUBLE_EQ(bandSink.values.back(), 1.0);
                // Bands finish in any order, yet the reported progress must never step back and
                // must end at 1.
                for (size_t i = 1; i < bandSink.values.size(); ++i)
                    ASSERT_GE(bandSink.values[i], bandSink.values[i - 1]);
            }
        }
}

TEST(Focus, AGreyTileInBandsSharpensThePixelsTheTaskKeeps)
{
    // With a destination, the banded sharpening works the pixels the task keeps only:
    // those have the bits of the whole image sharpened on one thread.
    const KLRect r(0, 0, 131, 97), kept(17, 11, 120, 80);
    KernelContext k(KLRect(0, 0, 400, 400));
    k.parameters[Key::CFsa] = 30.0;
    k.parameters[Key::CFsr] = 100.0;
    auto plain = FilledImage(kGrey, r, Pattern);
    RecordingSink sink;
    ApplyFocus(k.context, sink, *plain);
    // Set only after the reference run, so that run sharpens the whole rectangle. The
    // destination's bounds tell the banded run which pixels are kept, and only those are compared
    // because the rest may be left unsharpened.
    k.context.destination = std::make_shared<Image<unsigned short>>(PixelLayout(4, 1, false), kept);
    const ParallelBands bands(4);
    auto banded = FilledImage(kGrey, r, Pattern);
    ApplyFocus(k.context, sink, *banded, &bands);
    EXPECT_TRUE(SameValues(*banded, *plain, kept));
    EXPECT_FALSE(SameValues(*banded, *FilledImage(kGrey, r, Pattern), kept)); // it did sharpen
}

TEST(Focus, ManyWaysBlurOnlyASmallTileAllColoursAtOnce)
{
    // A tile worked in bands blurs a colour at a time in a one-channel work image,
    // except on many ways where the whole-colour work image stays small (a preview's
    // tile): a photograph's tile with a wide apron would hold a third more memory.
    KernelContext k(KLRect(0, 0, 6000, 4000));
    k.parameters[Key::CFbo] = 80;
    k.parameters[Key::CFbr] = 90.0;
    const PixelLayout rgb(0, 3, false);
    // 1000 x 900 pixels x 3 channels x 4 bytes is 10.8 million bytes.
    const Image<float> small(rgb, KLRect(0, 0, 1000, 900));  // 10.3 MB in three colours
    const Image<float> large(rgb, KLRect(0, 0, 1700, 1700)); // 33.1 MB
    struct Case
    {
        const Image<float>* image;
        uint32_t ways;
        int32_t channels;
    };
    // Both conditions are needed for three channels: the small image on 4 ways and the large one
    // on 15 ways each fail one of them and get a single-channel work image.
    const Case cases[] = {{&small, 4, 1}, {&small, 15, 3}, {&large, 4, 1}, {&large, 15, 1}};
    for (const Case& c : cases) {
        const ParallelBands bands(c.ways);
        const auto work = CreateFocusWork(k.context, *c.image, false, &bands);
        EXPECT_EQ(work->layout.totalChannels, c.channels) << c.image->Bounds().Width() << " ways " << c.ways;
        // Even a one-channel work image spans the full width of the tile; only the number of
        // colours held at once is reduced.
        EXPECT_EQ(work->Bounds().Width(), c.image->Bounds().Width());
    }
    EXPECT_EQ(CreateFocusWork(k.context, small, false, nullptr)->layout.totalChannels, 3); // one strip, no bands
}
