// The recursive blur must give exactly what a plain line-by-line recursion gives
// (it filters many lines side by side for speed), keep constants constant, and spread
// an impulse to a unit-sum bell of the recursion's own variance; the direct kernel, the unsharp
// mask, progress and abort follow.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "effects/GaussianBlur.h"
#include "effects/VectorWidth.h"
#include "render/ParallelBands.h"
#include "imaging/Progress.h"
#include "imaging/PixelPool.h"

namespace {

std::shared_ptr<Image<float>> MakeImage(const KLRect& r, const PixelLayout& l, uint32_t seed)
{
    auto img = std::make_shared<Image<float>>(l, r);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-0.2f, 1.2f);
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            for (int32_t c = 0; c < l.totalChannels; ++c)
                img->PixelPtr(x, y)[c] = dist(gen);
    return img;
}

// Compares the bytes of each float, so 0.0 and -0.0 count as different and equal NaNs as the same.
// Only the bounds and channels of the first image are walked; the second must cover both.
bool SamePixels(const Image<float>& a, const Image<float>& b)
{
    const KLRect r = a.Bounds();
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x)
            for (int32_t c = 0; c < a.layout.totalChannels; ++c)
                if (std::memcmp(a.PixelPtr(x, y) + c, b.PixelPtr(x, y) + c, sizeof(float)) != 0)
                    return false;
    return true;
}

// One line, channel by channel, exactly as the blur is defined: two buffers of
// length n + 2 margin, the end pixels (or zeros) in the margins, a forward and a
// backward recursion in double precision.
void ReferenceLine(float* p, ptrdiff_t stride, int32_t n, const RecursiveGaussianCoefficients& k, int32_t margin,
                   bool extend)
{
    // The margin must be at least 3, because the forward loop starts at index margin and reads
    // back to margin - 3.
    const int32_t L = n + 2 * margin;
    std::vector<double> W(L), Y(L);
    for (int32_t i = 0; i < margin; ++i) {
        // With extend the line goes on as its end pixels, otherwise as black. The left margin is
        // never filtered: its last three values serve as the past outputs of the forward pass,
        // which for a constant line is already the settled state.
        W[i] = extend ? p[0] : 0.0;
        W[margin + n + i] = extend ? p[(n - 1) * stride] : 0.0;
    }
    // The whole line is copied out before anything is written, so it can be filtered in place.
    for (int32_t i = 0; i < n; ++i)
        W[margin + i] = p[i * stride];
    // Runs in place: W[i] on the right is still the input, while W[i - 1] to W[i - 3] are already
    // outputs. It goes on through the right margin, so the tail of the response past the last
    // pixel is there for the backward pass to pick up.
    for (int32_t i = margin; i < L; ++i)
        W[i] = (k.b1 * W[i - 1] + k.b2 * W[i - 2] + k.b3 * W[i - 3]) / k.b0 + k.B * W[i];
    // The backward pass needs three later outputs to start from, and takes the last forward values
    // for them. The right margin keeps this rough start away from the real pixels.
    Y[L - 3] = W[L - 3];
    Y[L - 2] = W[L - 2];
    Y[L - 1] = W[L - 1];
    // Stops at the first real pixel, since the left margin is not written back.
    for (int32_t i = L - 4; i >= margin; --i)
        Y[i] = (k.b1 * Y[i + 1] + k.b2 * Y[i + 2] + k.b3 * Y[i + 3]) / k.b0 + k.B * W[i];
    // The only rounding to float in the line. Rounding earlier would change the last bits, which
    // the tests compare.
    for (int32_t i = 0; i < n; ++i)
        p[i * stride] = float(Y[margin + i]);
}

// Filters the rows first and then the columns, each channel alone and alpha like any colour. The
// order matters for the bits: the column pass reads row results already rounded to float. Both
// strides count floats, so the same line routine serves rows and columns.
void ReferenceBlur(Image<float>& img, double s, bool extend)
{
    const auto k = ComputeRecursiveGaussianCoefficients(s);
    const int32_t margin = GaussianBlurMargin(s, extend);
    const KLRect r = img.Bounds();
    for (int32_t c = 0; c < img.layout.totalChannels; ++c) {
        for (int32_t y = r.top; y < r.bottom; ++y)
            ReferenceLine(img.PixelPtr(r.left, y) + c, img.pixelStrideT, r.Width(), k, margin, extend);
        for (int32_t x = r.left; x < r.right; ++x)
            ReferenceLine(img.PixelPtr(x, r.top) + c, img.rowStrideT, r.Height(), k, margin, extend);
    }
}

// Keeps each reported value in order, so a test can check the range, the direction and the last
// value. The vector has no lock: reports have to come from one thread.
struct RecordingSink : ProgressUpdateSink
{
    std::vector<double> values;
    void SetProgress(double f) override { values.push_back(f); }
};

// Answers no to the first n questions and yes from then on: with 0 the first question aborts, with
// 5 the sixth. The class of the same name in FxTestSupport.h counts differently, as there 1 aborts
// at the first question. The plain counter suits one asking thread only; SharedAbortAfter below
// serves the bands.
struct AbortAfter : AbortTester
{
    int remaining;
    explicit AbortAfter(int n) : remaining(n) {}
    bool IsAborted() override { return remaining-- <= 0; }
    void ThrowIfAborted() override
    {
        if (IsAborted())
            throw RenderAbortException();
    }
};

struct NeverAbort : AbortTester
{
    bool IsAborted() override { return false; }
    void ThrowIfAborted() override {}
};

// The second argument counts the colour channels and alpha comes on top, so kRGBA has four
// channels in all and kGreyAlpha two.
const PixelLayout kRGB(0, 3, false);
const PixelLayout kRGBA(0, 3, true);
const PixelLayout kGrey(4, 1, false);
const PixelLayout kGreyAlpha(4, 1, true);

} // namespace

// If the input and the three past outputs all equal v, the next output is v * ((b1 + b2 + b3) / b0
// + B). That factor must therefore be 1, or flat areas would drift brighter or darker along the
// line. The sigmas 2.49 and 2.5 sit on either side of the switch in q.
TEST(GaussianBlur, CoefficientsPassAConstantLineUnchanged)
{
    for (double s : {0.5, 1.0, 2.49, 2.5, 7.0, 125.0}) {
        const auto k = ComputeRecursiveGaussianCoefficients(s);
        EXPECT_NEAR((k.b1 + k.b2 + k.b3) / k.b0 + k.B, 1.0, 1e-12) << s;
    }
    // At sigma 20 the margin is six sigma when edges are extended and three sigma when they are
    // black. At 0.5 those multiples would give 3 and 1.5, so 10 and 3 show the lower limits; 3 is
    // also the least the recursion can read back over.
    EXPECT_EQ(GaussianBlurMargin(0.5, true), 10);
    EXPECT_EQ(GaussianBlurMargin(20.0, true), 120);
    EXPECT_EQ(GaussianBlurMargin(0.5, false), 3);
    EXPECT_EQ(GaussianBlurMargin(20.0, false), 60);
}

// Runs the blur and the reference on twin images and compares bits, not a tolerance, so any change
// in the order of operations or in rounding shows up. The cases mix sigmas on both sides of 2.5,
// shifted and negative origins, sides that leave partial vector blocks, and one to five channels.
// At 4 by 4 the image is as small as the recursion takes; at sigma 125 the margins are far longer
// than the lines.
TEST(GaussianBlur, EqualsTheLineByLineRecursionBitForBit)
{
    struct Case
    {
        KLRect rect;
        PixelLayout layout;
        double sigma;
        bool extend;
    };
    const Case cases[] = {
        {{0, 0, 37, 23}, kRGB, 0.6, true},        {{5, -3, 60, 41}, kRGB, 2.0, true},
        {{0, 0, 50, 9}, kGrey, 2.5, true},        {{0, 0, 33, 70}, kGreyAlpha, 7.0, true},
        {{-20, 10, 7, 37}, kRGBA, 20.0, true},    {{0, 0, 31, 29}, kRGB, 125.0, true},
        {{0, 0, 26, 27}, kRGB, 3.0, false},       {{0, 0, 4, 4}, kGrey, 1.0, true},
        {{0, 0, 130, 5}, PixelLayout(2, 4, true), 4.0, true}, {{3, 1, 64, 54}, kGrey, 5.0, true},
        {{0, 0, 16, 48}, kGrey, 1.5, false},
        // Rows too long to be filtered two blocks at a time, columns short enough.
        {{0, 0, 2800, 19}, kRGB, 1.4, true},
    };
    for (int32_t bits : {128, 256, 512}) {
        // The failure message prints the width returned here, not the one asked for.
        const int32_t used = UseVectorWidth(bits);
        for (const Case& c : cases) {
            auto img = MakeImage(c.rect, c.layout, 7);
            auto ref = MakeImage(c.rect, c.layout, 7);
            NeverAbort never;
            EXPECT_TRUE(GaussianBlur(*img, c.sigma, &never, c.extend, nullptr, 0, 1).IsDone());
            ReferenceBlur(*ref, c.sigma, c.extend);
            EXPECT_TRUE(SamePixels(*img, *ref)) << c.rect << " sigma " << c.sigma << " channels "
                                                << c.layout.totalChannels << " vectors " << used;
        }
    }
    // The chosen width outlasts the loop, so it is put back; otherwise the tests that follow would
    // run with the last one forced here.
    UseVectorWidth(0);
}

// The view shares its pixels with the parent, so two things can go wrong: reading the parent's
// pixels beyond the view instead of extending the view's own edge, and writing outside it. The
// first is caught by the reference, blurred as an image of its own, the second by the comparison
// with the untouched twin.
TEST(GaussianBlur, BlursAViewInsideALargerImageOnly)
{
    auto parent = MakeImage({0, 0, 40, 40}, kRGB, 3);
    auto before = MakeImage({0, 0, 40, 40}, kRGB, 3);
    Image<float> view(kRGB, parent->buffer.SubView({10, 5, 30, 35}));
    auto ref = std::make_shared<Image<float>>(kRGB, KLRect(10, 5, 30, 35));
    CopyImageOverlap(*ref, *before, ref->Bounds());
    NeverAbort never;
    GaussianBlur(view, 3.0, &never, true, nullptr, 0, 1);
    ReferenceBlur(*ref, 3.0, true);
    EXPECT_TRUE(SamePixels(view, *ref));
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            if (!ref->Bounds().Contains(x, y)) {
                // One channel is enough here, as a stray write of whole pixels would change it
                // too.
                ASSERT_EQ(parent->PixelPtr(x, y)[1], before->PixelPtr(x, y)[1]) << x << "," << y;
            }
        }
}

TEST(GaussianBlur, ConstantImageStaysConstantUpToTheEdges)
{
    // Sigma 0.3 goes through the direct kernel and the others through the recursion, so both are
    // covered.
    for (double s : {0.3, 0.7, 2.0, 20.0, 125.0}) {
        Image<float> img(kRGBA, KLRect(0, 0, 64, 48));
        // 0.625 is exact in binary, so any difference comes from the filter itself. Edges are
        // extended; with black beyond them the border would darken.
        img.FillRect(0.625f, img.Bounds());
        NeverAbort never;
        GaussianBlur(img, s, &never, true, nullptr, 0, 1);
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 64; ++x)
                for (int32_t c = 0; c < 4; ++c)
                    ASSERT_NEAR(img.PixelPtr(x, y)[c], 0.625f, 2e-6f) << "sigma " << s << " at " << x << "," << y;
    }
}

// The published recursion (Young and van Vliet) at two sigmas, one on each side of
// the switch of q at 2.5.
TEST(GaussianBlur, CoefficientsAreTheYoungVanVlietOnes)
{
    struct Case
    {
        double sigma, q, b0, b1, b2, b3, B;
    };
    const Case cases[] = {
        {1.0, 0.42696572449683057, 2.915014617501168, 1.6628299236354493, -0.35892976615511285,
         0.03286263702353231, 0.5414215810520433},
        {20.0, 18.7789, 3347.070076782762, 9441.027394153292, -8891.517545378743, 2795.9784515373613,
         0.000472585405911885},
    };
    for (const Case& c : cases) {
        const auto k = ComputeRecursiveGaussianCoefficients(c.sigma);
        EXPECT_NEAR(k.q, c.q, 1e-12 * c.q) << c.sigma;
        EXPECT_NEAR(k.b0, c.b0, 1e-12 * c.b0) << c.sigma;
        EXPECT_NEAR(k.b1, c.b1, 1e-12 * c.b1) << c.sigma;
        // b2 is negative, so the sign is turned to give a positive tolerance, about 9e-9 at sigma
        // 20.
        EXPECT_NEAR(k.b2, c.b2, -1e-12 * c.b2) << c.sigma;
        EXPECT_NEAR(k.b3, c.b3, 1e-12 * c.b3) << c.sigma;
        // B equals 1 - (b1 + b2 + b3) / b0, a small difference of nearly equal numbers. At sigma
        // 20 it is about 0.00047, so a relative rounding error grows some two thousand times,
        // hence the wider tolerance.
        EXPECT_NEAR(k.B, c.B, 1e-9 * c.B) << c.sigma;
    }
}

// An impulse keeps its unit sum and spreads to the variance of the recursion itself,
// which follows from its coefficients in closed form (twice (S2 B + S1^2) / B^2, with
// S1 and S2 the first and second moments of the feedback b1/b0, b2/b0, b3/b0). Its
// response has heavier tails than a true Gaussian: the standard deviation comes out
// 13 to 24 percent above sigma below 2.5, 8 to 10 percent above from 2.5 to 20, and
// 4 percent below at 125, where the line for q grows more slowly than sigma. A
// vertical line is blurred so that each row shows the response of one line (the
// column pass keeps the constant columns).
TEST(GaussianBlur, ImpulseSpreadsToUnitSumAndTheRecursionsVariance)
{
    struct Case
    {
        // Measured standard deviation divided by sigma: at sigma 20 the value 1.08482 stands for a
        // spread of about 21.7 pixels.
        double sigma, stdOverSigma;
    };
    const Case cases[] = {{0.5, 1.21816}, {1.0, 1.23976}, {2.0, 1.13329}, {2.5, 1.08250},
                          {3.0, 1.09984}, {8.0, 1.10402}, {20.0, 1.08482}, {125.0, 0.96223}};
    for (const Case& c : cases) {
        const double s = c.sigma;
        // Leaves about 20 sigma plus 100 pixels on each side, so the heavy tails fit and the sum
        // is not cut at the edge. Sigma 0.5 gives 221 pixels with the impulse at 110, sigma 125
        // gives 5201 with it at 2600.
        const int32_t n = int32_t(40 * s) + 201, mid = n / 2;
        // Four rows are enough for the column pass to run; an image with a side of 3 would be left
        // unblurred.
        Image<float> img(kGrey, KLRect(0, 0, n, 4));
        img.FillRect(0.0f, img.Bounds());
        for (int32_t y = 0; y < 4; ++y)
            img.PixelPtr(mid, y)[0] = 1.0f;
        NeverAbort never;
        GaussianBlur(img, s, &never, true, nullptr, 0, 1);
        for (int32_t y = 0; y < 4; ++y) {
            double sum = 0, var = 0;
            for (int32_t x = 0; x < n; ++x) {
                const double v = img.PixelPtr(x, y)[0];
                sum += v;
                // The spread is taken about the impulse's own place, not about the mean, so a
                // response shifted sideways would also come out too wide.
                var += v * (x - mid) * (x - mid);
            }
            EXPECT_NEAR(sum, 1.0, 1e-5) << s;
            // Dividing by the sum makes this the variance of a unit-sum bell, free of the small
            // error allowed above.
            EXPECT_NEAR(std::sqrt(var / sum) / s, c.stdOverSigma, 2e-5) << s << " row " << y;
        }
    }
    // The same spread down the columns.
    const int32_t n = 201, mid = 100;
    // Here the line lies across the image, so the row pass sees constant rows and only the column
    // pass spreads it. At sigma 3, 100 pixels on each side are more than 30 sigma.
    Image<float> img(kGrey, KLRect(0, 0, 4, n));
    img.FillRect(0.0f, img.Bounds());
    for (int32_t x = 0; x < 4; ++x)
        img.PixelPtr(x, mid)[0] = 1.0f;
    NeverAbort never;
    GaussianBlur(img, 3.0, &never, true, nullptr, 0, 1);
    double sum = 0, var = 0;
    for (int32_t y = 0; y < n; ++y) {
        const double v = img.PixelPtr(1, y)[0];
        sum += v;
        var += v * (y - mid) * (y - mid);
    }
    EXPECT_NEAR(std::sqrt(var / sum) / 3.0, 1.09984, 2e-5);
}

TEST(GaussianBlur, TinySigmaAndTinyImagesAreLeftAlone)
{
    auto img = MakeImage({0, 0, 20, 20}, kRGB, 1);
    auto copy = MakeImage({0, 0, 20, 20}, kRGB, 1);
    NeverAbort never;
    GaussianBlur(*img, 0.005, &never, true, nullptr, 0, 1);
    EXPECT_TRUE(SamePixels(*img, *copy));
    // NaN is false in every ordered comparison, so a plain test for a too small sigma would let it
    // through and spoil the whole image.
    GaussianBlur(*img, std::nan(""), &never, true, nullptr, 0, 1);
    EXPECT_TRUE(SamePixels(*img, *copy));

    // Three pixels across is too narrow for the recursion although the columns are long enough.
    // Neither pass may run then, so the columns must stay unchanged as well.
    auto narrow = MakeImage({0, 0, 3, 20}, kRGB, 2);
    auto narrowCopy = MakeImage({0, 0, 3, 20}, kRGB, 2);
    GaussianBlur(*narrow, 1.0, &never, true, nullptr, 0, 1);
    EXPECT_TRUE(SamePixels(*narrow, *narrowCopy));
}

// The small-sigma path as defined: a copy grown by 2 (mirrored, or zeros), 25 taps
// summed in double, transparent pixels and alpha left alone.
void ReferenceDirect(const Image<float>& orig, Image<float>& out, const DirectBlurKernel& k, bool extend)
{
    // The two images must be separate: each pixel reads neighbours up to two away, which have to
    // be unblurred values.
    const KLRect r = orig.Bounds();
    const int32_t w = r.Width(), h = r.Height(), C = orig.layout.totalChannels;
    // Folds any coordinate back into the image with a period of 2n - 1. With start 0 and n 5, -1
    // gives 0 and -2 gives 1, while 5 gives 3 and 6 gives 2: the first pixel is repeated beyond
    // its edge, the last is not. The remainder is taken twice because % keeps the sign of a
    // negative number. With n 1 every coordinate gives the one pixel.
    auto mirror = [](int32_t v, int32_t start, int32_t n) {
        int32_t m = start + (((v - start) % (2 * n - 1)) + (2 * n - 1)) % (2 * n - 1);
        return m >= start + n ? 2 * (start + n) - 2 - m : m;
    };
    auto at = [&](int32_t x, int32_t y, int32_t c) -> float {
        if (extend)
            return orig.PixelPtr(mirror(x, r.left, w), mirror(y, r.top, h))[c];
        return r.Contains(x, y) ? orig.PixelPtr(x, y)[c] : 0.0f;
    };
    // -1 matches no channel index, so without alpha every channel is blurred.
    const int32_t alpha = orig.layout.hasAlpha ? orig.layout.AlphaIndex() : -1;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
            const float* o = orig.PixelPtr(x, y);
            float* p = out.PixelPtr(x, y);
            // A fully transparent pixel keeps its colours too, though its neighbours still read
            // those colours in their own sums.
            if (alpha >= 0 && o[alpha] == 0.0f) {
                std::copy_n(o, C, p);
                continue;
            }
            for (int32_t c = 0; c < C; ++c) {
                double acc = 0;
                // The taps are added row by row from the top left. Floating-point sums depend on
                // the order, and the results are compared bit for bit.
                for (int i = 0; i < 5; ++i)
                    for (int j = 0; j < 5; ++j)
                        acc += double(at(x - 2 + j, y - 2 + i, c)) * k.weights[i * 5 + j];
                p[c] = c == alpha ? o[c] : float(acc);
            }
        }
}

TEST(GaussianBlur, DirectKernelMirrorsEdgesAndKeepsAlpha)
{
    // This sigma must be the one passed to GaussianBlur below, or the reference would use other
    // weights. The weights have to sum to 1 so that flat areas keep their value.
    const DirectBlurKernel k = MakeDirectBlurKernel(0.3);
    double sum = 0;
    for (double w : k.weights)
        sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-15);
    struct Case
    {
        KLRect rect;
        PixelLayout layout;
        bool extend;
    };
    // Several images are smaller than the kernel's reach, where one fold at an edge is not enough:
    // in the 1 by 1 image all 25 taps land on the same pixel.
    const Case cases[] = {
        {{3, 4, 12, 10}, kRGBA, true}, {{3, 4, 12, 10}, kRGBA, false}, {{0, 0, 45, 13}, kRGB, true},
        {{-4, 0, 37, 9}, kGrey, false}, {{0, 0, 1, 1}, kRGB, true},   {{0, 0, 2, 7}, kGreyAlpha, true},
        {{0, 0, 9, 2}, kRGB, true},     {{0, 0, 5, 3}, kRGB, false},
    };
    for (int32_t bits : {128, 256, 512}) {
        UseVectorWidth(bits);
        for (const Case& c : cases) {
            auto img = MakeImage(c.rect, c.layout, 5), orig = MakeImage(c.rect, c.layout, 5);
            // Random alpha practically never hits exactly zero, so every fourth pixel of the top
            // row is made transparent to reach the branch that copies it. The image and its twin
            // must get the same change; the expected image needs none, since the reference
            // overwrites all of it.
            if (c.layout.hasAlpha)
                for (int32_t x = c.rect.left; x < c.rect.right; x += 4) {
                    img->PixelPtr(x, c.rect.top)[c.layout.AlphaIndex()] = 0.0f;
                    orig->PixelPtr(x, c.rect.top)[c.layout.AlphaIndex()] = 0.0f;
                }
            auto expected = MakeImage(c.rect, c.layout, 5);
            ReferenceDirect(*orig, *expected, k, c.extend);
            NeverAbort never;
            EXPECT_TRUE(GaussianBlur(*img, 0.3, &never, c.extend, nullptr, 0, 1).IsDone());
            EXPECT_TRUE(SamePixels(*img, *expected)) << c.rect << " extend " << c.extend << " vectors " << bits;
        }
    }
    UseVectorWidth(0);
}

TEST(GaussianBlur, ProgressRunsFromLoToHi)
{
    // One sigma for the direct kernel and one for the recursion, which report progress on separate
    // paths.
    for (double s : {0.3, 4.0}) {
        auto img = MakeImage({0, 0, 50, 40}, kRGB, 9);
        RecordingSink sink;
        NeverAbort never;
        GaussianBlur(*img, s, &never, true, &sink, 0.2, 0.6);
        ASSERT_FALSE(sink.values.empty());
        for (size_t i = 1; i < sink.values.size(); ++i)
            EXPECT_LE(sink.values[i - 1], sink.values[i]);
        EXPECT_GE(sink.values.front(), 0.2);
        // The small slack allows for rounding when the share of work is scaled into the range.
        EXPECT_LE(sink.values.back(), 0.6 + 1e-12);
        // 0.4 is the middle of the range, so reports must also come from the second half of the
        // work.
        EXPECT_GT(sink.values.back(), 0.4);
    }
}

TEST(GaussianBlur, AbortThrowsBeforeAnyRowChangesAndMidwayUnwinds)
{
    auto img = MakeImage({0, 0, 64, 64}, kRGB, 4);
    auto copy = MakeImage({0, 0, 64, 64}, kRGB, 4);
    // The very first question aborts, so the blur has to ask before it writes a pixel.
    AbortAfter now(0);
    EXPECT_THROW(GaussianBlur(*img, 5.0, &now, true, nullptr, 0, 1), RenderAbortException);
    EXPECT_TRUE(SamePixels(*img, *copy));
    AbortAfter later(5); // inside the column pass
    // Five questions pass and the sixth aborts. The image is left partly blurred, so its pixels
    // are not compared, and the direct blur below can start from whatever they hold.
    EXPECT_THROW(GaussianBlur(*img, 5.0, &later, true, nullptr, 0, 1), RenderAbortException);

    // The direct kernel answers cancelled instead of throwing.
    AbortAfter direct(2);
    EXPECT_EQ(GaussianBlur(*img, 0.3, &direct, true, nullptr, 0, 1).Code(), KLResult::kCancelled);
}

TEST(UnsharpMask, NoAmountOrHugeThresholdLeavesTheSource)
{
    auto source = MakeImage({0, 0, 30, 20}, kRGBA, 11);
    NeverAbort never;
    // With amount 0 the sharpened value is the original itself, whatever its weight. With
    // threshold 10 the weight is 0, as differences between values from -0.2 to 1.2 stay near 1.4
    // at most. Both must give the source exactly, not just nearly.
    for (auto [amount, threshold] : {std::pair{0.0, 0.0}, std::pair{5.0, 10.0}}) {
        auto work = MakeImage({0, 0, 30, 20}, kRGBA, 11);
        EXPECT_TRUE(UnsharpMask(*source, *work, work->Bounds(), 2.0, amount, threshold, false, &never, nullptr, 0, 1)
                        .IsDone());
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 30; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(work->PixelPtr(x, y)[c], source->PixelPtr(x, y)[c]);
    }
}

TEST(UnsharpMask, SoftThresholdRisesOverAHundredLevelsAroundTheThreshold)
{
    // A smooth step from 0 to 1 over 100/255, centred on the threshold. A difference equal to the
    // threshold gives x = 0, u = 0.5 and a weight of 0.25 * 2 = 0.5. The sign of d plays no part.
    auto spelledOut = [](float d, double threshold) {
        const double x = double(std::fabs(d)) - threshold;
        if (x < -50.0 / 255.0)
            return 0.0f;
        if (x > 50.0 / 255.0)
            return 1.0f;
        const double u = (x + 50.0 / 255.0) / (100.0 / 255.0);
        return float(u * u * (3.0 - 2.0 * u));
    };
    // Covers differences from -1.5 to 1.5 in steps of 0.0005, on both slopes and well past them.
    for (double threshold : {0.0, 0.1, 0.3, 1.0})
        for (int i = -3000; i <= 3000; ++i) {
            const float d = float(i) / 2000.0f;
            ASSERT_EQ(SharpenWeight(d, threshold), spelledOut(d, threshold)) << d << " " << threshold;
        }
    for (double threshold : {0.0, 0.25}) {
        // The two ends of the slope are where a comparison made in float instead of double could
        // choose the other branch, so the floats just below and just above each end are tried as
        // well.
        for (double edge : {-50.0 / 255.0, 50.0 / 255.0}) {
            const float d = float(edge + threshold);
            for (float v : {std::nextafter(d, -1.0f), d, std::nextafter(d, 2.0f)})
                EXPECT_EQ(SharpenWeight(v, threshold), spelledOut(v, threshold)) << v;
        }
    }
    EXPECT_EQ(SharpenWeight(0.0f, 0.0), 0.5f);
    EXPECT_EQ(SharpenWeight(0.9f, 0.0), 1.0f);
    EXPECT_EQ(SharpenWeight(0.5f, 1.0), 0.0f);
}

TEST(UnsharpMask, EveryColourValueFollowsTheSharpeningRule)
{
    // Work as the blur leaves it, then each colour value against the rule spelled out.
    struct Case
    {
        PixelLayout layout;
        bool brightnessOnly;
    };
    for (int32_t bits : {128, 256, 512})
    for (const Case& c : {Case{kRGB, false}, Case{kGrey, false}, Case{kRGBA, false}, Case{kRGB, true},
                          Case{kGreyAlpha, true}}) {
        UseVectorWidth(bits);
        const KLRect r(2, 3, 45, 21);
        auto source = MakeImage(r, c.layout, 31);
        auto work = MakeImage(r, c.layout, 31);
        auto blurred = MakeImage(r, c.layout, 31);
        NeverAbort never;
        // The mask must blur just like this call: the same sigma, with edges extended. Otherwise
        // none of the exact comparisons below would hold.
        GaussianBlur(*blurred, 1.2, &never, true, nullptr, 0, 1);
        const double amount = 1.7, threshold = 0.05;
        UnsharpMask(*source, *work, r, 1.2, amount, threshold, c.brightnessOnly, &never, nullptr, 0, 1);
        const PixelLayout& l = c.layout;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) {
                const float* o = source->PixelPtr(x, y);
                const float* b = blurred->PixelPtr(x, y);
                const float* w = work->PixelPtr(x, y);
                if (l.hasAlpha) {
                    ASSERT_EQ(w[l.AlphaIndex()], b[l.AlphaIndex()]); // alpha is not sharpened
                }
                if (c.brightnessOnly) {
                    // A single colour channel is its own brightness. The weights and sums stay in
                    // float, since doing them in double would change the last bits.
                    auto luma = [&](const float* p) {
                        return l.colourChannels == 1 ? p[0] : 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
                    };
                    const float L = luma(o), d = L - luma(b), t = SharpenWeight(d, threshold);
                    // The product with the amount is done in double and rounded to float before
                    // the weighted step. That mix of precisions is part of the result being
                    // checked.
                    const float L2 = L + t * (float(double(L) + amount * double(d)) - L);
                    for (int32_t i = 0; i < l.colourChannels; ++i)
                        ASSERT_EQ(w[i], o[i] * (L > 0.0f ? L2 / L : 1.0f));
                    continue;
                }
                for (int32_t i = 0; i < l.colourChannels; ++i) {
                    const float d = o[i] - b[i], t = SharpenWeight(d, threshold);
                    // For a value of 0.5 blurred to 0.4, d is 0.1 and the sharpened value 0.67. At
                    // threshold 0.05 u is 0.6275 and the weight about 0.687, so the result is
                    // about 0.617.
                    const float sharpened = float(double(o[i]) + amount * double(d));
                    ASSERT_EQ(w[i], o[i] + t * (sharpened - o[i])) << x << "," << y << " channel " << i;
                }
            }
    }
    UseVectorWidth(0);
}

TEST(UnsharpMask, SteepensAnEdgeAndCopiesBlackInBrightnessMode)
{
    Image<float> source(kRGB, KLRect(0, 0, 40, 8));
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                source.PixelPtr(x, y)[c] = x < 20 ? 0.0f : 0.8f;
    Image<float> work(kRGB, source.Bounds());
    CopyImageOverlap(work, source, source.Bounds());
    NeverAbort never;
    RecordingSink sink;
    UnsharpMask(source, work, work.Bounds(), 1.5, 2.0, 0.0, false, &never, &sink, 0.0, 1.0);
    // Results are not clamped: the dark side really goes below zero.
    EXPECT_LT(work.PixelPtr(19, 4)[0], 0.0f); // undershoot on the dark side
    EXPECT_GT(work.PixelPtr(20, 4)[0], 0.8f); // overshoot on the bright side
    // Eighteen pixels from the edge is twelve sigma, where the blur has nothing left of it to
    // show.
    EXPECT_NEAR(work.PixelPtr(2, 4)[0], 0.0f, 1e-6f); // far from the edge: unchanged
    EXPECT_DOUBLE_EQ(sink.values.back(), 1.0);

    Image<float> work2(kRGB, source.Bounds());
    CopyImageOverlap(work2, source, source.Bounds());
    UnsharpMask(source, work2, work2.Bounds(), 1.5, 2.0, 0.0, true, &never, nullptr, 0.0, 1.0);
    EXPECT_EQ(work2.PixelPtr(19, 4)[0], 0.0f); // black pixel (luma 0) copied
    EXPECT_GT(work2.PixelPtr(20, 4)[1], 0.8f);
}

namespace {

// Aborts at the n-th question, from whichever thread asks.
struct SharedAbortAfter : AbortTester
{
    // Bands may ask from several threads at once. Each one gets the count from before its own
    // subtraction, so exactly n questions pass and all later ones abort, whichever thread asks.
    std::atomic<int> remaining;
    explicit SharedAbortAfter(int n) : remaining(n) {}
    bool IsAborted() override { return remaining.fetch_sub(1) <= 0; }
    void ThrowIfAborted() override
    {
        if (IsAborted())
            throw RenderAbortException();
    }
};

// As many ways as the pool has threads, but at least 2, so the work is split even where the pool
// has a single thread.
uint32_t AllWays()
{
    return uint32_t(std::max(2, PixelPool()->maxThreadCount()));
}

} // namespace

// Takes the blur without bands as the measure and repeats it split in 1, 2, 4 and all ways. The
// number of threads must not show in the picture, so bits are compared; a band that restarted the
// recursion at its own border would fail.
TEST(GaussianBlur, BandsGiveTheSameBitsAtEveryThreadCount)
{
    struct Case
    {
        PixelLayout layout;
        KLRect rect;
        double sigma;
    };
    const Case cases[] = {
        {kRGB, {3, 5, 64, 52}, 0.8},   {kRGB, {0, 0, 200, 150}, 40.0}, {kGrey, {0, 0, 90, 130}, 6.0},
        {kRGBA, {7, 2, 77, 61}, 3.0},  {kGreyAlpha, {0, 0, 33, 29}, 12.0},
    };
    NeverAbort never;
    for (const Case& c : cases) {
        auto plain = MakeImage(c.rect, c.layout, 11);
        GaussianBlur(*plain, c.sigma, &never, true, nullptr, 0.0, 1.0);
        for (uint32_t ways : {1u, 2u, 4u, AllWays()}) {
            const ParallelBands bands(ways, &never);
            auto banded = MakeImage(c.rect, c.layout, 11);
            GaussianBlur(*banded, c.sigma, &never, true, nullptr, 0.0, 1.0, &bands);
            EXPECT_TRUE(SamePixels(*banded, *plain)) << c.sigma << " ways " << ways;
        }
        // From a larger image without a copy first: the same bits, with bands or not.
        auto from = MakeImage(c.rect.Inflated(5), c.layout, 11);
        // The larger image has other pixels around the wanted rectangle. Copying the rectangle
        // first and blurring the copy fixes what is expected: the edges extend the rectangle's own
        // border pixels and the surroundings do not bleed in.
        auto copied = std::make_shared<Image<float>>(c.layout, c.rect);
        CopyImageOverlap(*copied, *from, c.rect);
        GaussianBlur(*copied, c.sigma, &never, true, nullptr, 0.0, 1.0);
        for (uint32_t ways : {1u, 3u, AllWays()}) {
            const ParallelBands bands(ways, &never);
            auto direct = std::make_shared<Image<float>>(c.layout, c.rect);
            // For one way no bands are passed at all, which covers the plain path as well.
            GaussianBlurFrom(*from, *direct, c.sigma, &never, true, nullptr, 0.0, 1.0, ways == 1 ? nullptr : &bands);
            EXPECT_TRUE(SamePixels(*direct, *copied)) << "from, " << c.sigma << " ways " << ways;
        }
        // The unsharp mask: blur and sharpening both in bands.
        auto source = MakeImage(c.rect, c.layout, 12);
        auto work = MakeImage(c.rect, c.layout, 12);
        UnsharpMask(*source, *work, c.rect, c.sigma, 2.0, 0.1, false, &never, nullptr, 0.0, 1.0);
        for (uint32_t ways : {1u, 3u, AllWays()}) {
            const ParallelBands bands(ways, &never);
            auto banded = MakeImage(c.rect, c.layout, 12);
            UnsharpMask(*source, *banded, c.rect, c.sigma, 2.0, 0.1, false, &never, nullptr, 0.0, 1.0, &bands);
            EXPECT_TRUE(SamePixels(*banded, *work)) << "unsharp " << c.sigma << " ways " << ways;
        }
    }
}

TEST(GaussianBlur, AnAbortDuringTheBandedBlurThrowsAndProgressOnlyClimbs)
{
    // Aborts at the first question, the fourth and the thirteenth, to stop the work at different
    // depths.
    for (int after : {0, 3, 12}) {
        auto img = MakeImage({0, 0, 300, 200}, kRGB, 5);
        SharedAbortAfter abort(after);
        // The bands and the blur share one tester, so questions from both count towards the same
        // limit.
        const ParallelBands bands(AllWays(), &abort);
        RecordingSink sink; // the bands report from the calling thread only
        EXPECT_THROW(GaussianBlur(*img, 20.0, &abort, true, &sink, 0.2, 0.6, &bands), RenderAbortException) << after;
        EXPECT_TRUE(std::is_sorted(sink.values.begin(), sink.values.end())) << after;
        for (double v : sink.values)
            EXPECT_TRUE(v >= 0.2 && v < 0.6) << v;
    }
    auto img = MakeImage({0, 0, 300, 200}, kRGB, 5);
    NeverAbort never;
    const ParallelBands bands(AllWays(), &never);
    RecordingSink sink;
    GaussianBlur(*img, 20.0, &never, true, &sink, 0.2, 0.6, &bands);
    ASSERT_FALSE(sink.values.empty());
    EXPECT_TRUE(std::is_sorted(sink.values.begin(), sink.values.end()));
    // A finished blur reports the end exactly, so a following step can start its own range there
    // without a gap.
    EXPECT_DOUBLE_EQ(sink.values.back(), 0.6);
}

TEST(UnsharpMask, InPlaceGivesTheBitsOfSharpeningACopy)
{
    struct Case
    {
        PixelLayout layout;
        double radius;
        bool brightnessOnly;
    };
    // Radii 0.3 and 0.4 use the direct kernel and the rest the recursion, each with and without
    // brightness only.
    const Case cases[] = {{kRGB, 3.0, false}, {kRGB, 0.3, false}, {kRGBA, 2.0, false},
                          {kRGBA, 0.4, true},  {kGrey, 5.0, false}, {kRGB, 6.0, true}};
    const KLRect rect(2, 3, 71, 58);
    NeverAbort never;
    for (const Case& c : cases) {
        // What the focus did: a copy as the original, the image blurred and sharpened.
        auto expected = MakeImage(rect, c.layout, 21);
        auto copy = MakeImage(rect, c.layout, 21);
        UnsharpMask(*copy, *expected, rect, c.radius, 2.5, 0.05, c.brightnessOnly, &never, nullptr, 0.0, 1.0);
        for (uint32_t ways : {1u, 4u}) {
            const ParallelBands bands(ways, &never);
            auto image = MakeImage(rect, c.layout, 21);
            // The work image is handed over without being filled: the result may not depend on
            // what it holds. The image itself is both the original and the result.
            auto work = std::make_shared<Image<float>>(c.layout, rect);
            UnsharpMaskInPlace(*image, *work, c.radius, 2.5, 0.05, c.brightnessOnly, &never, nullptr, 0.0, 1.0,
                               ways == 1 ? nullptr : &bands);
            EXPECT_TRUE(SamePixels(*image, *expected)) << c.radius << " " << c.brightnessOnly << " ways " << ways;
        }
    }
}

TEST(GaussianBlur, OneChannelOverSomeColumnsHasTheBitsOfTheWholeBlur)
{
    // Each colour of an RGB image blurred alone, only some columns kept, into rows of
    // another stride: the values of that colour in the blur of the whole image.
    struct Case
    {
        KLRect rect;
        double sigma;
        int32_t left, right; // kept columns, absolute
    };
    // Blocks of whole and partial rows, kept columns a multiple of eight and not, at
    // every vector width (the widest moves a block through transposes).
    const Case cases[] = {{{3, 5, 70, 60}, 2.0, 3, 70},
                          {{0, 0, 120, 90}, 25.0, 30, 77},
                          {{4, 1, 40, 45}, 0.6, 39, 40},
                          {{0, 0, 67, 48}, 3.0, 0, 67},
                          {{1, 2, 90, 75}, 1.2, 9, 89}};
    NeverAbort never;
    for (int32_t bits : {128, 256, 512})
    for (const Case& c : cases) {
        UseVectorWidth(bits);
        auto whole = MakeImage(c.rect, kRGB, 31);
        const auto original = MakeImage(c.rect, kRGB, 31);
        GaussianBlur(*whole, c.sigma, &never, true, nullptr, 0.0, 1.0);
        // Three spare floats at the end of each output row show whether the stride is respected
        // and give a write past the kept columns somewhere to land.
        const int32_t width = c.right - c.left, stride = width + 3;
        for (uint32_t ways : {1u, 3u}) {
            const ParallelBands bands(ways, &never);
            for (int32_t channel = 0; channel < 3; ++channel) {
                // -1 lies below the range of the random pixels, so an untouched float can be told
                // from a result.
                std::vector<float> out(size_t(stride) * size_t(c.rect.Height()), -1.0f);
                ASSERT_TRUE(GaussianBlurChannelColumns(*original, channel, c.left, c.right, out.data(), stride,
                                                       c.sigma, &never, true, nullptr, 0.0, 1.0,
                                                       ways == 1 ? nullptr : &bands));
                // Differences are counted and reported once per channel, instead of one failure
                // for every pixel.
                int32_t differ = 0;
                for (int32_t y = c.rect.top; y < c.rect.bottom; ++y)
                    for (int32_t x = c.left; x < c.right; ++x)
                        differ += std::memcmp(&out[size_t(y - c.rect.top) * stride + size_t(x - c.left)],
                                              whole->PixelPtr(x, y) + channel, sizeof(float)) != 0;
                EXPECT_EQ(differ, 0) << c.sigma << " channel " << channel << " ways " << ways << " bits " << bits;
                EXPECT_EQ(out[size_t(width)], -1.0f); // nothing written beyond the kept columns
            }
        }
    }
    UseVectorWidth(0);
    // Where the whole blur would not recurse, nothing is done.
    auto small = MakeImage({0, 0, 3, 40}, kRGB, 1);
    // One float is enough as output, because both calls must refuse before writing. The first
    // image is too narrow for the recursion; the second is large enough, but sigma 0.4 belongs to
    // the direct kernel.
    float sink = 0.0f;
    EXPECT_FALSE(GaussianBlurChannelColumns(*small, 0, 0, 1, &sink, 1, 2.0, &never, true, nullptr, 0.0, 1.0));
    EXPECT_FALSE(GaussianBlurChannelColumns(*MakeImage({0, 0, 30, 40}, kRGB, 1), 0, 0, 30, &sink, 30, 0.4, &never,
                                            true, nullptr, 0.0, 1.0));
}

TEST(UnsharpMask, AColourAtATimeGivesTheBitsOfTheInPlaceSharpeningWhereNeeded)
{
    // The needed part lies inside the image on three sides and shares its bottom edge, so both a
    // cut through the picture and a true image border are tested.
    const KLRect rect(2, 3, 91, 70), needed(20, 10, 75, 70);
    NeverAbort never;
    // All four combinations run, including a separate brightness buffer when brightness is not
    // used, which must change nothing.
    for (bool brightnessOnly : {false, true})
        for (bool lumaApart : {false, true})
            for (uint32_t ways : {1u, 4u}) {
                auto expected = MakeImage(rect, kRGB, 41);
                auto work = std::make_shared<Image<float>>(kRGB, rect);
                UnsharpMaskInPlace(*expected, *work, 3.0, 2.5, 0.05, brightnessOnly, &never, nullptr, 0.0, 1.0);
                const auto original = MakeImage(rect, kRGB, 41);
                auto image = MakeImage(rect, kRGB, 41);
                const size_t lumaFloats = size_t(needed.Area());
                // The main buffer has to hold the brightness too only when it is needed and has no
                // buffer of its own.
                const size_t floats = UnsharpMaskChannelsFloats(rect, needed, brightnessOnly && !lumaApart);
                std::vector<float> buffer(floats), luma(lumaApart ? lumaFloats : 0);
                const ParallelBands bands(ways, &never);
                RecordingSink sink;
                // Too small a buffer: nothing happens.
                EXPECT_FALSE(UnsharpMaskChannels(*image, needed, buffer.data(), floats - 1,
                                                 lumaApart ? luma.data() : nullptr, luma.size(), 3.0, 2.5, 0.05,
                                                 brightnessOnly, &never, nullptr, 0.0, 1.0));
                // Works on the same image as the refused call above, so a refusal that had already
                // changed pixels would show up here as a wrong result.
                ASSERT_TRUE(UnsharpMaskChannels(*image, needed, buffer.data(), floats,
                                                lumaApart ? luma.data() : nullptr, luma.size(), 3.0, 2.5, 0.05,
                                                brightnessOnly, &never, &sink, 0.2, 0.9,
                                                ways == 1 ? nullptr : &bands));
                int32_t differ = 0, touched = 0;
                for (int32_t y = rect.top; y < rect.bottom; ++y)
                    for (int32_t x = rect.left; x < rect.right; ++x) {
                        // Inside the needed part the full in-place sharpening is expected, outside
                        // it the original bits.
                        const Image<float>& reference = needed.Contains(x, y) ? *expected : *original;
                        differ += std::memcmp(image->PixelPtr(x, y), reference.PixelPtr(x, y), 3 * sizeof(float)) != 0;
                        touched += std::memcmp(image->PixelPtr(x, y), original->PixelPtr(x, y), 3 * sizeof(float)) != 0;
                    }
                EXPECT_EQ(differ, 0) << brightnessOnly << lumaApart << " ways " << ways;
                // Makes sure the sharpening changed something, so that the match is not one
                // between untouched images.
                EXPECT_GT(touched, 0);
                ASSERT_FALSE(sink.values.empty());
                EXPECT_TRUE(std::is_sorted(sink.values.begin(), sink.values.end()));
                EXPECT_DOUBLE_EQ(sink.values.back(), 0.9);
            }
    // Alpha, or another number of colours: left to the whole work image.
    auto rgba = MakeImage(rect, kRGBA, 1);
    std::vector<float> buffer(size_t(rect.Area()) * 2);
    EXPECT_FALSE(UnsharpMaskChannels(*rgba, needed, buffer.data(), buffer.size(), nullptr, 0, 3.0, 2.5, 0.05, false,
                                     &never, nullptr, 0.0, 1.0));
}
