// The resampler: the weights of every kind, the separable pass against a plain
// per-pixel evaluation of the same weights, edges, mirroring and the copy kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/Resampler.h"
#include "imaging/tests/ResampleTestImages.h"

using namespace resample_test;

namespace {

// The kernels as written down, evaluated directly (no table).
double Kernel(int kind, double x, double s)
{
    switch (kind) {
    case 1:
        return (1.0 - std::min(x, s) / s) / s;
    case 2:
        if (x <= 1.0)
            return 1.5 * x * x * x - 2.5 * x * x + 1.0;
        if (x <= 2.0)
            return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
        return 0.0;
    default: {
        const double t = std::min(x, s) / s;
        if (t == 0.0)
            return 1.0 / s;
        return 2.0 * std::sin(M_PI * t) * std::sin(M_PI * t / 2) / (M_PI * M_PI * t * t) / s;
    }
    }
}

// Every destination pixel computed on its own from the plan's taps and weights, in
// the order the separable pass sums them.
template <typename T>
void ReferenceFiltered(Image<T>& dst, const Image<T>& src, const ResamplePlan& plan)
{
    const int n = plan.Taps();
    const int ps = dst.pixelStrideT;
    const auto& cols = plan.Columns();
    const auto& rows = plan.Rows();
    const float ceiling = float(Full<T>());
    for (int y = dst.Bounds().top; y < dst.Bounds().bottom; ++y) {
        const size_t r = size_t(y - rows.origin);
        for (int x = dst.Bounds().left; x < dst.Bounds().right; ++x) {
            const size_t cc = size_t(x - cols.origin);
            for (int c = 0; c < ps; ++c) {
                float acc = 0.0f;
                for (int ky = 0; ky < n; ++ky) {
                    const T* row = src.Data() + ptrdiff_t(plan.PhysicalRow(rows.first[r] + ky)) * src.rowStrideT;
                    float h = 0.0f;
                    for (int kx = 0; kx < n; ++kx)
                        h += cols.weight[cc * n + kx] * float(row[ptrdiff_t(cols.index[cc * n + kx]) * ps + c]);
                    acc += rows.weight[r * n + ky] * h;
                }
                const float v = std::min(std::max(acc + 0.5f, 0.0f), ceiling);
                dst.PixelPtr(x, y)[c] = T(v);
            }
        }
    }
}

struct Geometry
{
    KLRect sourceBounds, destinationBounds, sourceRect, destinationRect;
};

const Geometry kGeometries[] = {
    {{0, 0, 97, 61}, {0, 0, 40, 25}, {0, 0, 97, 61}, {0, 0, 40, 25}},          // reduce
    {{0, 0, 13, 9}, {0, 0, 41, 30}, {0, 0, 13, 9}, {0, 0, 41, 30}},            // enlarge
    {{200, 100, 300, 150}, {10, 20, 30, 45}, {200, 100, 300, 150}, {0, 0, 60, 70}}, // a tile of the destination
    {{0, 0, 80, 50}, {0, 0, 20, 17}, {10, 5, 70, 45}, {0, 0, 20, 17}},         // sub-rectangle, taps outside it
    {{0, 0, 64, 48}, {0, 0, 16, 12}, {0, 0, 64, 48}, {16, 12, 0, 0}},           // mirrored both ways
    {{0, 0, 3, 2}, {-5, -5, 20, 12}, {0, 0, 3, 2}, {0, 0, 15, 7}},             // tiny source, far beyond
};

} // namespace

TEST(ResamplerWeights, WideningFactor)
{
    // 1000 to 500: 0.9 x 999 / 499; about 2.23 and more reaches the cap of 2; enlarging gives 1.
    EXPECT_NEAR(ResamplePlan::WideningFactor({0, 0, 1000, 1000}, {0, 0, 500, 500}), 1.8018f, 1e-4);
    EXPECT_FLOAT_EQ(ResamplePlan::WideningFactor({0, 0, 1000, 1000}, {0, 0, 448, 448}), 2.0f);
    EXPECT_FLOAT_EQ(ResamplePlan::WideningFactor({0, 0, 100, 100}, {0, 0, 300, 300}), 1.0f);

    const KLRect big(0, 0, 1000, 1000), half(0, 0, 500, 500);
    EXPECT_NEAR(ResamplePlan(big, half, big, half, kResizeLanczos).Widening(), 1.8018f, 1e-4);
    EXPECT_FLOAT_EQ(ResamplePlan(big, half, big, half, kResizeLanczosNarrow).Widening(), 1.0f);
    // A mirrored destination counts as one pixel wide along that axis: s = 2 from a
    // source of 4 pixels on (3 pixels give 0.9 x 2).
    EXPECT_FLOAT_EQ(ResamplePlan::WideningFactor({0, 0, 10, 10}, {10, 0, 0, 10}), 2.0f);
    EXPECT_FLOAT_EQ(ResamplePlan::WideningFactor({0, 0, 4, 1}, {4, 0, 0, 1}), 2.0f);
    EXPECT_FLOAT_EQ(ResamplePlan::WideningFactor({0, 0, 3, 1}, {3, 0, 0, 1}), 0.9f * 2.0f);
}

TEST(ResamplerWeights, TapsFollowTheKernelAndSumToOne)
{
    for (int kind = 1; kind <= 4; ++kind) {
        for (const Geometry& g : kGeometries) {
            const ResamplePlan plan(g.sourceBounds, g.destinationBounds, g.sourceRect, g.destinationRect, kind);
            ASSERT_EQ(plan.GetMode(), ResamplePlan::Mode::Filter);
            const int n = plan.Taps();
            EXPECT_EQ(n, kind >= 3 ? 8 : 4);
            const int before = n == 8 ? 3 : 1;
            const auto& cols = plan.Columns();
            for (int c = 0; c < cols.count; ++c) {
                const float p = plan.SourceX(cols.origin + c);
                const double f = double(p) - double(int(p));
                std::vector<double> expected(static_cast<size_t>(n));
                double sum = 0;
                for (int k = 0; k < n; ++k)
                    sum += expected[size_t(k)] = Kernel(kind, std::fabs(f - (k - before)), plan.Widening());
                double got = 0;
                for (int k = 0; k < n; ++k) {
                    const float w = cols.weight[size_t(c * n + k)];
                    got += w;
                    EXPECT_NEAR(w, expected[size_t(k)] / sum, 2e-3) << "kind " << kind << " column " << c;
                    const int idx = cols.index[size_t(c * n + k)];
                    EXPECT_TRUE(idx >= 0 && idx < g.sourceBounds.Width()) << "column tap outside the source";
                }
                EXPECT_NEAR(got, 1.0, 1e-5);
            }
        }
    }
}

TEST(ResamplerWeights, TriangleAtAFractionalPosition)
{
    // Reducing by 2.5 (s = 2): all four taps carry weight. Enlarging (s = 1): only the
    // two nearest.
    const ResamplePlan reduce({0, 0, 1000, 10}, {0, 0, 400, 4}, {0, 0, 1000, 10}, {0, 0, 400, 4}, kResizeTriangle);
    EXPECT_FLOAT_EQ(reduce.Widening(), 2.0f);
    const ResamplePlan enlarge({0, 0, 100, 10}, {0, 0, 300, 30}, {0, 0, 100, 10}, {0, 0, 300, 30}, kResizeTriangle);
    EXPECT_FLOAT_EQ(enlarge.Widening(), 1.0f);
    for (int x : {0, 1, 7}) {
        ASSERT_NE(reduce.SourceX(x), std::trunc(reduce.SourceX(x)));
        ASSERT_NE(enlarge.SourceX(x + 5), std::trunc(enlarge.SourceX(x + 5)));
        int nonZeroReduce = 0, nonZeroEnlarge = 0;
        for (int k = 0; k < 4; ++k) {
            nonZeroReduce += reduce.Columns().weight[size_t(x * 4 + k)] > 0.0f;
            nonZeroEnlarge += enlarge.Columns().weight[size_t((x + 5) * 4 + k)] > 0.0f;
        }
        EXPECT_EQ(nonZeroReduce, 4);
        EXPECT_EQ(nonZeroEnlarge, 2);
    }
}

TEST(ResamplerWeights, EnlargingFromTheOriginReflectsTheFirstTaps)
{
    // 10 -> 40 columns: column 0 maps to -0.375, its taps -1..2 read 1, 0, 1, 2.
    const ResamplePlan plan({0, 0, 10, 10}, {0, 0, 40, 40}, {0, 0, 10, 10}, {0, 0, 40, 40}, kResizeTriangle);
    EXPECT_FLOAT_EQ(plan.SourceX(0), -0.375f);
    const auto& idx = plan.Columns().index;
    EXPECT_EQ(std::vector<int>(idx.begin(), idx.begin() + 4), (std::vector<int>{1, 0, 1, 2}));
    // Rows keep the logical window, read through the same reflection.
    EXPECT_EQ(plan.Rows().first[0], -1);
    EXPECT_EQ(plan.PhysicalRow(-1), 1);
}

TEST(ResamplerPass, MatchesPerPixelEvaluation)
{
    for (int kind = 1; kind <= 4; ++kind) {
        for (int channels : {1, 3, 4}) {
            uint32_t seed = 1;
            for (const Geometry& g : kGeometries) {
                auto src8 = Noise<unsigned char>(g.sourceBounds, channels, seed);
                auto src16 = Noise<unsigned short>(g.sourceBounds, channels, seed++);
                const ResamplePlan plan(g.sourceBounds, g.destinationBounds, g.sourceRect, g.destinationRect, kind);

                Image<unsigned char> got8(Layout(channels), g.destinationBounds), want8(Layout(channels), g.destinationBounds);
                ResampleImage(got8, *src8, g.sourceRect, g.destinationRect, kind);
                ReferenceFiltered(want8, *src8, plan);
                EXPECT_TRUE(SamePixels(got8, want8)) << "kind " << kind << " channels " << channels;

                Image<unsigned short> got16(Layout(channels), g.destinationBounds), want16(Layout(channels), g.destinationBounds);
                ResampleImage(got16, *src16, g.sourceRect, g.destinationRect, kind);
                ReferenceFiltered(want16, *src16, plan);
                EXPECT_TRUE(SamePixels(got16, want16)) << "kind " << kind << " channels " << channels;
            }
        }
    }
}

TEST(ResamplerPass, ResultsStayInRangeWithoutWrapping)
{
    // A hard step enlarged with the cubic kernel overshoots on both sides; the clamp
    // must hold it at 0 and at full scale, so every row stays monotonic.
    auto check = [](auto sample) {
        using T = decltype(sample);
        const KLRect sb(0, 0, 8, 2), db(0, 0, 64, 4);
        auto src = Filled<T>(sb, 3, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 4; x < 8; ++x)
                for (int c = 0; c < 3; ++c)
                    src->PixelPtr(x, y)[c] = T(Full<T>());
        Image<T> dst(Layout(3), db);
        ResampleImage(dst, *src, sb, db, kResizeCubic);
        int seenFull = 0;
        for (int x = 1; x < 64; ++x) {
            EXPECT_LE(dst.PixelPtr(x - 1, 0)[0], dst.PixelPtr(x, 0)[0]) << "column " << x;
            EXPECT_LE(int(dst.PixelPtr(x, 0)[0]), Full<T>());
            seenFull += dst.PixelPtr(x, 0)[0] == Full<T>();
        }
        EXPECT_GT(seenFull, 0);
        EXPECT_EQ(dst.PixelPtr(0, 0)[0], 0);
    };
    check((unsigned char)0);
    check((unsigned short)0);
}

TEST(ResamplerPass, MirroredRectanglesGiveTheMirrorImage)
{
    // Reducing 64 x 48 to 16 x 12 (factor 4, s = 2 both ways), so the mirrored calls use
    // the same weights.
    const KLRect sb(0, 0, 64, 48), db(0, 0, 16, 12);
    auto src = Noise<unsigned char>(sb, 3, 7);
    Image<unsigned char> plain(Layout(3), db), leftRight(Layout(3), db), topBottom(Layout(3), db);
    ResampleImage(plain, *src, sb, db, kResizeLanczos);
    ResampleImage(leftRight, *src, sb, KLRect(16, 0, 0, 12), kResizeLanczos);
    ResampleImage(topBottom, *src, sb, KLRect(0, 12, 16, 0), kResizeLanczos);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(leftRight.PixelPtr(x, y)[c], plain.PixelPtr(15 - x, y)[c]) << x << "," << y;
                ASSERT_EQ(topBottom.PixelPtr(x, y)[c], plain.PixelPtr(x, 11 - y)[c]) << x << "," << y;
            }
}

TEST(ResamplerPass, MirroredRampAndMirroredTiles)
{
    // A 30-pixel ramp onto its own width with left and right exchanged: every position
    // falls on a pixel, so the kinds that do not widen give the ramp reversed exactly.
    const KLRect sb(0, 0, 30, 1);
    Image<unsigned char> ramp(Layout(1), sb);
    for (int x = 0; x < 30; ++x)
        ramp.PixelPtr(x, 0)[0] = (unsigned char)x;
    for (int kind : {0, 2, 4}) {
        Image<unsigned char> dst(Layout(1), sb);
        ResampleImage(dst, ramp, sb, KLRect(30, 0, 0, 1), kind);
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(dst.PixelPtr(x, 0)[0], 29 - x) << "kind " << kind << " column " << x;
    }

    // Away from the origin, from tiny and larger sources, reduced and enlarged: the
    // mirrored call is the mirror image of the plain one (for the kinds whose weights
    // the mirroring leaves alone), also one tile at a time.
    const struct
    {
        KLRect sourceBounds, destinationBounds;
    } cases[] = {
        {{-7, 5, 23, 26}, {40, -9, 53, 2}},
        {{0, 0, 3, 2}, {100, 200, 111, 209}},
        {{10, 10, 90, 70}, {-30, -20, -5, 0}},
    };
    for (const auto& c : cases) {
        const KLRect& db = c.destinationBounds;
        auto src = Noise<unsigned short>(c.sourceBounds, 3, 17);
        for (int kind : {0, 2, 4, 5}) {
            Image<unsigned short> plain(Layout(3), db), leftRight(Layout(3), db), topBottom(Layout(3), db);
            ResampleImage(plain, *src, c.sourceBounds, db, kind);
            const KLRect lr(db.right, db.top, db.left, db.bottom), tb(db.left, db.bottom, db.right, db.top);
            ResampleImage(leftRight, *src, c.sourceBounds, lr, kind);
            ResampleImage(topBottom, *src, c.sourceBounds, tb, kind);
            for (int y = db.top; y < db.bottom; ++y)
                for (int x = db.left; x < db.right; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        ASSERT_EQ(leftRight.PixelPtr(x, y)[ch], plain.PixelPtr(db.left + db.right - 1 - x, y)[ch])
                            << "kind " << kind << " at " << x << "," << y;
                        ASSERT_EQ(topBottom.PixelPtr(x, y)[ch], plain.PixelPtr(x, db.top + db.bottom - 1 - y)[ch])
                            << "kind " << kind << " at " << x << "," << y;
                    }
            Image<unsigned short> tiled(Layout(3), db);
            for (const KLRect& tile : SplitRectIntoTiles(db, 5)) {
                if (tile.IsEmpty())
                    continue;
                Image<unsigned short> view(tiled.layout, tiled.buffer.SubView(tile));
                ResampleImage(view, *src, c.sourceBounds, lr, kind);
            }
            EXPECT_TRUE(SamePixels(tiled, leftRight)) << "kind " << kind;
        }
    }
}

TEST(ResamplerEdges, TinySourcesAreNeverReadOutside)
{
    // Sources of 1 to 4 pixels each way, held as a view inside a larger buffer whose
    // other pixels carry a marker: any read outside the source shows in the result.
    for (int kind = 0; kind <= 5; ++kind) {
        for (int w = 1; w <= 4; ++w) {
            for (int h = 1; h <= 4; ++h) {
                auto frame = Filled<unsigned short>(KLRect(-10, -10, 20, 20), 3, 30000);
                const KLRect sb(0, 0, w, h);
                frame->FillRect(1000, sb);
                Image<unsigned short> src(Layout(3), frame->buffer.SubView(sb));
                // The destination reaches well beyond its rectangle on every side.
                const KLRect drect(0, 0, 9, 7);
                Image<unsigned short> dst(Layout(3), KLRect(-12, -12, 24, 22));
                dst.FillRect(5, dst.Bounds());
                ResampleImage(dst, src, sb, drect, kind);
                for (int y = dst.Bounds().top; y < dst.Bounds().bottom; ++y)
                    for (int x = dst.Bounds().left; x < dst.Bounds().right; ++x)
                        ASSERT_EQ(dst.PixelPtr(x, y)[1], 1000)
                            << "kind " << kind << " source " << w << "x" << h << " at " << x << "," << y;
            }
        }
    }
}

TEST(ResamplerEdges, NearestClampsIntoTheSourceRectangle)
{
    // Kind 0 clamps into the source rectangle, kind 5 only into the source image.
    const KLRect sb(0, 0, 20, 20), srect(5, 5, 15, 15), drect(0, 0, 20, 20);
    auto src = Filled<unsigned char>(sb, 1, 9);
    src->FillRect(200, srect);
    Image<unsigned char> nearest(Layout(1), KLRect(-4, -4, 24, 24)), offsets(Layout(1), KLRect(-4, -4, 24, 24));
    ResampleImage(nearest, *src, srect, drect, kResizeNearest);
    ResampleImage(offsets, *src, srect, drect, kResizeNearestByOffsets);
    int offsetsOutside = 0;
    for (int y = -4; y < 24; ++y)
        for (int x = -4; x < 24; ++x) {
            ASSERT_EQ(nearest.PixelPtr(x, y)[0], 200);
            offsetsOutside += offsets.PixelPtr(x, y)[0] == 9;
        }
    EXPECT_GT(offsetsOutside, 0);
    // Inside the destination rectangle both agree.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(nearest.PixelPtr(x, y)[0], offsets.PixelPtr(x, y)[0]);
}

TEST(ResamplerCopy, EqualSizesCopyTheCommonAreaInPlace)
{
    // The rectangles' positions play no part: pixel (x, y) goes to (x, y).
    auto src = Noise<unsigned char>(KLRect(0, 0, 10, 10), 3, 3);
    for (int kind : {0, 1, 3, 5, 17}) {
        Image<unsigned char> dst(Layout(3), KLRect(5, 5, 15, 15));
        dst.FillRect(77, dst.Bounds());
        ResampleImage(dst, *src, KLRect(0, 0, 10, 10), KLRect(100, 100, 110, 110), kind);
        for (int y = 5; y < 15; ++y)
            for (int x = 5; x < 15; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(dst.PixelPtr(x, y)[c], x < 10 && y < 10 ? src->PixelPtr(x, y)[c] : 77) << kind;
    }
}

TEST(ResamplerCopy, OffsetsKindOnEqualBoundsCopiesWithLayoutConversion)
{
    // Different rectangle sizes, but the destination covers exactly the source: a copy
    // that drops the source's alpha.
    const KLRect b(0, 0, 6, 5);
    auto src = Noise<unsigned short>(b, 4, 11);
    Image<unsigned short> dst(Layout(3), b);
    ResampleImage(dst, *src, KLRect(0, 0, 3, 3), KLRect(0, 0, 6, 5), kResizeNearestByOffsets);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(dst.PixelPtr(x, y)[c], src->PixelPtr(x, y)[c]);
}

TEST(ResamplerCopy, UnknownKindsAndDegenerateRectanglesWriteNothing)
{
    auto src = Noise<unsigned char>(KLRect(0, 0, 10, 10), 3, 5);
    const struct
    {
        KLRect sourceRect, destinationRect;
        int kind;
    } cases[] = {
        {{0, 0, 10, 10}, {0, 0, 20, 20}, 6},
        {{0, 0, 10, 10}, {0, 0, 20, 20}, -1},
        {{0, 0, 10, 10}, {0, 0, 0, 20}, 1},  // no width
        {{0, 0, 10, 0}, {0, 0, 20, 20}, 3},  // no height
    };
    for (const auto& c : cases) {
        Image<unsigned char> dst(Layout(3), KLRect(0, 0, 20, 20));
        dst.FillRect(42, dst.Bounds());
        ResampleImage(dst, *src, c.sourceRect, c.destinationRect, c.kind);
        auto untouched = Filled<unsigned char>(KLRect(0, 0, 20, 20), 3, 42);
        EXPECT_TRUE(SamePixels(dst, *untouched)) << "kind " << c.kind;
    }
}

TEST(ResamplerCopy, ConstantImagesStayConstant)
{
    // The weights of every position sum to 1: a flat image comes out flat, whatever
    // the kind and however far the destination reaches.
    for (int kind = 0; kind <= 5; ++kind)
        for (const Geometry& g : kGeometries) {
            auto src = Filled<unsigned short>(g.sourceBounds, 3, 12345);
            Image<unsigned short> dst(Layout(3), g.destinationBounds);
            ResampleImage(dst, *src, g.sourceRect, g.destinationRect, kind);
            auto want = Filled<unsigned short>(g.destinationBounds, 3, 12345);
            EXPECT_TRUE(SamePixels(dst, *want)) << "kind " << kind;
        }
}
