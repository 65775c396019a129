// Tiled resizes: the same pixels for every tile count, the job list, bad depths and
// the merge of the jobs' results.
#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <random>

#include "imaging/ResizeTiled.h"
#include "imaging/tests/ResampleTestImages.h"

using namespace resample_test;
using ImageResize::ResizeTiled;

namespace {

template <typename T>
void CheckEveryTileCount(std::mt19937& rng, int round)
{
    std::uniform_int_distribution<int> size(1, 90), offset(-20, 20), kindDist(0, 5), channelDist(0, 2);
    const int channels = std::array<int, 3>{1, 3, 4}[size_t(channelDist(rng))];
    const int kind = kindDist(rng);
    const KLRect sb(offset(rng), offset(rng), 0, 0);
    const KLRect sourceBounds(sb.left, sb.top, sb.left + size(rng), sb.top + size(rng));
    const KLRect destinationBounds(offset(rng), offset(rng), 0, 0);
    const KLRect db(destinationBounds.left, destinationBounds.top, destinationBounds.left + size(rng),
                    destinationBounds.top + size(rng));
    // The mapping: the whole source onto a rectangle that the destination may only
    // partly cover.
    const KLRect drect(db.left + offset(rng) / 4, db.top + offset(rng) / 4, db.right + offset(rng) / 4,
                       db.bottom + offset(rng) / 4);
    auto src = Noise<T>(sourceBounds, channels, uint32_t(round));
    if (drect.Width() <= 0 || drect.Height() <= 0)
        return;

    // One call over the whole destination, as the reference.
    Image<T> whole(Layout(channels), db);
    ResampleImage(whole, *src, sourceBounds, drect, kind);
    // Each tile resampled on its own, without the shared plan.
    Image<T> perTile(Layout(channels), db);
    for (const KLRect& tile : SplitRectIntoTiles(db, 7)) {
        if (tile.IsEmpty())
            continue;
        Image<T> view(perTile.layout, perTile.buffer.SubView(tile));
        ResampleImage(view, *src, sourceBounds, drect, kind);
    }
    EXPECT_TRUE(SamePixels(perTile, whole)) << "independent tiles, kind " << kind;

    for (int tiles = 1; tiles <= 17; ++tiles) {
        Image<T> dst(Layout(channels), db);
        const KLResult r = ResizeTiled(dst.buffer, src->buffer, int32_t(sizeof(T)), Layout(channels), sourceBounds,
                                       drect, kind, tiles);
        EXPECT_EQ(r, KLResult());
        ASSERT_TRUE(SamePixels(dst, whole)) << "tile count " << tiles << ", kind " << kind << ", " << channels
                                            << " channels, " << sourceBounds << " onto " << drect << " in " << db;
    }
}

} // namespace

TEST(ResizeTiled, EveryTileCountGivesTheSamePixels)
{
    std::mt19937 rng(20261221);
    for (int round = 0; round < 40; ++round) {
        CheckEveryTileCount<unsigned char>(rng, round);
        CheckEveryTileCount<unsigned short>(rng, round);
    }
}

TEST(ResizeTiled, OffsetsKindOverTheSourceBoundsCopiesInEveryTile)
{
    // The destination covers exactly the source: kind 5 copies it, and must do so in
    // every tile, not only when one tile is the whole destination.
    const KLRect b(-3, 4, 37, 34);
    auto src = Noise<unsigned char>(b, 3, 21);
    for (int tiles : {1, 2, 4, 7}) {
        Image<unsigned char> dst(Layout(3), b);
        EXPECT_EQ(ResizeTiled(dst.buffer, src->buffer, kDepth8, Layout(3), KLRect(0, 0, 20, 15), b,
                              kResizeNearestByOffsets, tiles),
                  KLResult());
        EXPECT_TRUE(SamePixels(dst, *src)) << tiles << " tiles";
    }
}

TEST(ResizeTiled, LargeReductionWithAllThreads)
{
    const KLRect sb(0, 0, 600, 400), db(0, 0, 150, 100);
    auto src = Noise<unsigned char>(sb, 3, 99);
    Image<unsigned char> want(Layout(3), db), got(Layout(3), db);
    ResampleImage(want, *src, sb, db, kResizeLanczos);
    EXPECT_EQ(ResizeTiled(got.buffer, src->buffer, kDepth8, Layout(3), sb, db, kResizeLanczos,
                          QThread::idealThreadCount()),
              KLResult());
    EXPECT_TRUE(SamePixels(got, want));
}

TEST(ResizeTiled, JobsCoverTheDestinationTiles)
{
    auto src = Noise<unsigned char>(KLRect(0, 0, 300, 300), 3, 1);
    auto dst = std::make_shared<Image<unsigned char>>(Layout(3), KLRect(0, 0, 100, 100));
    const auto jobs = ImageResize::MakeScaleTiles(dst, src, src->Bounds(), dst->Bounds(), kResizeTriangle, 4);
    ASSERT_EQ(jobs.size(), 4u);
    const KLRect quadrants[] = {{0, 0, 50, 50}, {50, 0, 100, 50}, {0, 50, 50, 100}, {50, 50, 100, 100}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(jobs[i]->destination->Bounds(), quadrants[i]);
        // A view into the destination's own pixels.
        EXPECT_EQ(jobs[i]->destination->Data(), dst->PixelPtr(quadrants[i].left, quadrants[i].top));
        EXPECT_FALSE(jobs[i]->destination->buffer.ownsData);
        EXPECT_EQ(jobs[i]->source, src);
        EXPECT_EQ(jobs[i]->plan, jobs[0]->plan); // planned once for all tiles
    }
    // A tile count below 1 still gives one job for a non-empty destination.
    for (int count : {1, 0, -3}) {
        const auto one = ImageResize::MakeScaleTiles(dst, src, src->Bounds(), dst->Bounds(), kResizeTriangle, count);
        ASSERT_EQ(one.size(), 1u) << count;
        EXPECT_EQ(one[0]->destination->Bounds(), dst->Bounds());
    }
}

TEST(ResizeTiled, EmptyDestinationAndBadDepths)
{
    auto src = Noise<unsigned char>(KLRect(0, 0, 10, 10), 3, 1);
    auto empty = std::make_shared<Image<unsigned char>>(Layout(3), KLRect());
    EXPECT_TRUE(ImageResize::MakeScaleTiles(empty, src, src->Bounds(), KLRect(0, 0, 5, 5), 1, 8).empty());
    EXPECT_EQ(ResizeTiled(empty->buffer, src->buffer, kDepth8, Layout(3), src->Bounds(), KLRect(0, 0, 5, 5), 1, 8),
              KLResult());

    Image<unsigned char> dst(Layout(3), KLRect(0, 0, 5, 5));
    dst.FillRect(33, dst.Bounds());
    // Float depth is not resized; nor is a buffer whose depth is not the one given.
    EXPECT_EQ(ResizeTiled(dst.buffer, src->buffer, kDepthFloat, Layout(3), src->Bounds(), dst.Bounds(), 1, 4),
              KLResult(KLResult::kError));
    EXPECT_EQ(ResizeTiled(dst.buffer, src->buffer, kDepth16, Layout(3), src->Bounds(), dst.Bounds(), 1, 4),
              KLResult(KLResult::kError));
    EXPECT_TRUE(SamePixels(dst, *Filled<unsigned char>(dst.Bounds(), 3, 33)));

    // Buffers whose pixels do not hold the layout's channels would be read and written
    // past their rows (here an equal-size copy of four values per three-value pixel).
    auto rgba = Noise<unsigned char>(KLRect(0, 0, 5, 5), 4, 2);
    for (int kind : {0, 1, 3}) {
        EXPECT_EQ(ResizeTiled(dst.buffer, rgba->buffer, kDepth8, Layout(4), rgba->Bounds(), dst.Bounds(), kind, 4),
                  KLResult(KLResult::kError));
        EXPECT_EQ(ResizeTiled(dst.buffer, src->buffer, kDepth8, Layout(4), src->Bounds(), dst.Bounds(), kind, 4),
                  KLResult(KLResult::kError));
        EXPECT_TRUE(SamePixels(dst, *Filled<unsigned char>(dst.Bounds(), 3, 33))) << kind;
    }
}

TEST(ResizeTiled, ResultsMergeBySeverityInAnyOrder)
{
    // -108 over -1 over 1 over 0, whatever order the jobs finish in.
    const struct
    {
        std::vector<int> partials;
        int expected;
    } cases[] = {
        {{}, 0},
        {{0, 0}, 0},
        {{1, 0}, 1},
        {{-1, 1}, -1},
        {{-108, -1}, -108},
        {{-108, -1, 1, 0}, -108},
        {{1, -1, 0}, -1},
    };
    for (const auto& c : cases) {
        std::vector<int> order = c.partials;
        std::sort(order.begin(), order.end());
        do {
            KLResult total;
            for (int p : order)
                ImageResize::ReduceResult(total, KLResult(p));
            EXPECT_EQ(total.Code(), c.expected);
        } while (std::next_permutation(order.begin(), order.end()));
    }
}
