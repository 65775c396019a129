/*
 * Checks the tone curves for grey and colour pictures and the lookup table that carries them to
 * pixels. A ramp that holds its own position is run through the curves and so becomes the table;
 * ApplyToneLookupTable then maps pixel values through it by interpolation. Curves reach the code
 * as text in the parameters, and a separate push parameter adds to the master contrast. The last
 * tests feed tables straight to the lookup, to pin down its ends and its agreement across vector
 * widths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effects/ToneCurvesBW.h"
#include "effects/ToneLookup.h"
#include "effects/VectorWidth.h"
#include "effects/tests/FxTestSupport.h"
#include "filter/ParameterKeys.h"

using namespace fxtest;

namespace {

constexpr int kEntries = 10000;

Image<float> Ramp(const PixelLayout& layout)
{
    Image<float> ramp(layout, KLRect(0, 0, kEntries, 1));
    // Divides by 9999 and not by 10000, so that the first entry is exactly 0 and the last exactly
    // 1.
    for (int i = 0; i < kEntries; ++i)
        for (int c = 0; c < layout.totalChannels; ++c)
            ramp.PixelPtr(i, 0)[c] = float(i) / float(kEntries - 1);
    return ramp;
}

// Channel 0 is the master curve and 1 the first colour channel. The text comes from ToText, so the
// tests follow the format that ParseToneCurves reads; the default points are the straight line.
QString CurveText(int channel, float contrast, std::vector<std::pair<float, float>> points = {{0, 0}, {1, 1}})
{
    ToneCurveData d;
    d.contrast[channel] = contrast;
    d.count[channel] = int(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        d.points[channel][i][0] = points[i].first;
        d.points[channel][i][1] = points[i].second;
    }
    return d.ToText(channel);
}

// Maps value through a grey lookup built from the context's curves.
float ThroughGreyLookup(Context& c, float value, RecordingSink* sink = nullptr)
{
    Image<float> ramp = Ramp(GreyLayout());
    RecordingSink own;
    // The range needs a sink in any case, so a local one stands in when the caller does not want
    // the values.
    ProgressRange range(sink ? sink : &own, 0.0, 1.0);
    ApplyToneCurvesGray(c.ctx, range, ramp);
    Image<float> img = FilledImage(GreyLayout(), KLRect(0, 0, 1, 1), {value});
    ApplyToneLookupTable(ramp, img);
    return *img.PixelPtr(0, 0);
}

} // namespace

TEST(ToneCurvesGray, IdentityLeavesTheRampAndReportsNothing)
{
    Context c;
    RecordingSink sink;
    // 0.5 sits half way between entries 4999 and 5000: (4999 + 0.5) / 9999.
    EXPECT_FLOAT_EQ(ThroughGreyLookup(c, 0.5f, &sink), 0.5f);
    EXPECT_TRUE(sink.values.empty());
    EXPECT_FALSE(ParseToneCurves(c.params).IsModified());
}

TEST(ToneCurvesGray, PushRaisesTheMasterContrast)
{
    Context c;
    c.params[Key::BWpu] = 3.0;
    RecordingSink sink;
    // At full contrast the results match 2 x^2 below one half and its mirror image above: 2 x
    // 0.0625 = 0.125, and 1 - 0.125 = 0.875.
    EXPECT_NEAR(ThroughGreyLookup(c, 0.25f, &sink), 0.125f, 1e-4f);
    EXPECT_NEAR(ThroughGreyLookup(c, 0.75f), 0.875f, 1e-4f);
    EXPECT_EQ(sink.values, std::vector<double>{1.0});

    auto contrastAfterPush = [](double push, float start) {
        ParameterMap p;
        p[Key::CErg] = CurveText(0, start);
        p[Key::BWpu] = push;
        ToneCurveSet curves = ParseToneCurves(p);
        AddPushToContrast(curves, p);
        return curves.GetContrast(0);
    };
    // The sum is held within -1 to 1, even for a push far beyond the range of a float. A NaN push
    // leaves the contrast of 0.25 as it was.
    EXPECT_EQ(contrastAfterPush(-3.0, 0.0f), -1.0f);
    EXPECT_EQ(contrastAfterPush(1.5, 0.8f), 1.0f);
    EXPECT_EQ(contrastAfterPush(1e300, 0.0f), 1.0f);
    EXPECT_EQ(contrastAfterPush(std::nan(""), 0.25f), 0.25f);
}

TEST(ToneCurvesGray, OtherChannelsDoNotReachBlackAndWhite)
{
    Context c;
    c.params[Key::CEre] = CurveText(1, 0.0f, {{0, 0}, {0.5f, 0.8f}, {1, 1}});
    // Shows that the curve was read, so the unchanged ramp below is not due to an empty set of
    // curves.
    EXPECT_TRUE(ParseToneCurves(c.params).IsModified());
    Image<float> ramp = Ramp(GreyLayout());
    RecordingSink sink;
    ProgressRange range(&sink, 0.0, 1.0);
    ApplyToneCurvesGray(c.ctx, range, ramp);
    for (int i = 0; i < kEntries; i += 37)
        ASSERT_FLOAT_EQ(*ramp.PixelPtr(i, 0), float(i) / float(kEntries - 1));
    // A master text under another channel's key is not read.
    Context d;
    d.params[Key::CErg] = CurveText(1, 0.5f);
    EXPECT_FALSE(ParseToneCurves(d.params).IsModified());
}

TEST(ToneCurvesColor, ChannelCurveThenMaster)
{
    Context c;
    c.params[Key::CEre] = CurveText(1, 0.0f, {{0, 0}, {0.5f, 0.8f}, {1, 1}});
    Image<float> ramp = Ramp(RgbLayout());
    RecordingSink sink;
    ProgressRange range(&sink, 0.0, 1.0);
    ApplyToneCurvesColor(c.ctx, range, ramp);
    const float* mid = ramp.PixelPtr(4999, 0);
    // Entry 4999 lies just below the curve point (0.5, 0.8). The limit is loose because the shape
    // between the points is not fixed here.
    EXPECT_GT(mid[0], 0.7f);
    EXPECT_FLOAT_EQ(mid[1], 4999.0f / 9999.0f);
    EXPECT_FLOAT_EQ(mid[2], 4999.0f / 9999.0f);
    AbortAfter abort(1);
    c.ctx.abortTester = &abort;
    // The ramp and range are used a second time as they are, since only the exception matters.
    EXPECT_THROW(ApplyToneCurvesColor(c.ctx, range, ramp), RenderAbortException);
}

TEST(ToneLookup, InterpolatesAndHoldsTheEnds)
{
    Image<float> lookup(GreyLayout(), KLRect(0, 0, kEntries, 1));
    // The table runs from 0.01 to about 1.0098, so a held end can be told apart from an input
    // merely clamped to 0 or 1.
    for (int i = 0; i < kEntries; ++i)
        *lookup.PixelPtr(i, 0) = float(i) * float(i) * 1e-8f + 0.01f;
    const float t0 = *lookup.PixelPtr(0, 0), t1 = *lookup.PixelPtr(1, 0), tn = *lookup.PixelPtr(kEntries - 1, 0);
    // The last case sits at position -0.49995, less than one entry below the table. It is not held
    // at t0 but continues the line through the first two entries; -0.5 lies far enough below to be
    // held.
    struct Case
    {
        float in, out;
    } cases[] = {
        {1.0f, tn},
        {7.0f, tn},
        {INFINITY, tn},
        {-0.5f, t0},
        {-INFINITY, t0},
        {NAN, t0},
        {-0.00005f, t0 + (-0.00005f * 9999.0f) * (t1 - t0)},
    };
    for (const Case& k : cases) {
        Image<float> img = FilledImage(GreyLayout(true), KLRect(3, 3, 5, 4), {k.in, 0.5f});
        ApplyToneLookupTable(lookup, img);
        EXPECT_FLOAT_EQ(img.PixelPtr(4, 3)[0], k.out) << k.in;
        // Alpha must pass through unmapped.
        EXPECT_EQ(img.PixelPtr(4, 3)[1], 0.5f);
    }
}

TEST(ToneLookup, EveryVectorWidthMapsAsTheInterpolation)
{
    // Values across the table, beyond both ends and not a number, in rows that are no
    // whole number of vectors, grey with and without alpha; tables of 1, 2 and many.
    for (int n : {1, 2, 10000}) {
        Image<float> lookup(PixelLayout(4, 1, false), KLRect(0, 0, n, 1));
        // Neighbouring entries are scattered, so picking a wrong entry changes the result clearly.
        for (int i = 0; i < n; ++i)
            *lookup.PixelPtr(i, 0) = float((i * 7919) % 1000) / 999.0f;
        std::vector<float> t(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            t[size_t(i)] = *lookup.PixelPtr(i, 0);
        for (bool alpha : {false, true}) {
            // 37 floats leave a rest of 5 after vectors of 16 or 8, and of 1 after vectors of 4.
            // With alpha the row has 74 floats, which leaves 10, 2 and 2.
            const KLRect r(0, 0, 37, 2);
            for (int bits : {512, 256, 128}) {
                UseVectorWidth(bits);
                Image<float> img(PixelLayout(4, 1, alpha), r);
                // Runs from -0.2 to 1.26, so both ends of the table are passed, with one NaN per
                // row in the middle of ordinary values.
                auto value = [](int x, int y) {
                    return x == 5 ? std::nanf("") : float(x * 2 + y) / 70.0f * 1.4f - 0.2f;
                };
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 37; ++x)
                        img.PixelPtr(x, y)[0] = value(x, y);
                ApplyToneLookupTable(lookup, img);
                for (int y = 0; y < 2; ++y)
                    for (int x = 0; x < 37; ++x) {
                        const float expected = InterpolateToneLookup(t.data(), n, float(n - 1), value(x, y));
                        // Compares the bytes of the float, which is stricter than ==: it also
                        // tells 0 from -0.
                        ASSERT_EQ(std::memcmp(img.PixelPtr(x, y), &expected, sizeof expected), 0)
                            << n << " " << bits << " " << x << "," << y;
                    }
            }
            // The chosen width is not tied to an object that goes out of scope, so it is put back
            // by hand.
            UseVectorWidth(0);
        }
    }
}
