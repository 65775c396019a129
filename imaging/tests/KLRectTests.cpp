/*
 * Checks the integer rectangle and the two ways of cutting it up. SplitRectIntoTiles returns
 * exactly the number of entries asked for, and SplitRectIntoSquares as many as the side length
 * needs. Their results go through IsPartition, which proves that the pieces cover the rectangle
 * without overlap. Random cases are also compared with ReferenceSplit, a recursive grid splitter
 * that fixes the order and shape of the tiles wherever its own result is a valid partition.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/KLRect.h"

namespace {

TEST(KLRect, Operations)
{
    KLRect a(0, 0, 10, 10);
    // Right and bottom are exclusive, so column 10 belongs only to the second rectangle. The empty
    // result is reset to zeros rather than left as a zero-width strip at x = 10.
    a.Intersect(KLRect(10, 0, 20, 10));
    EXPECT_EQ(a, KLRect(0, 0, 0, 0)) << "touching rectangles have no common pixels";
    EXPECT_EQ(KLRect(0, 0, 10, 10).Intersection(KLRect(5, -5, 15, 5)), KLRect(5, 0, 10, 5));

    EXPECT_TRUE(KLRect(7, 7, 7, 9).IsInside(KLRect(0, 0, 1, 1))) << "an empty rectangle is inside anything";
    EXPECT_TRUE(KLRect(2, 2, 5, 5).IsInside(KLRect(2, 2, 5, 5)));
    EXPECT_FALSE(KLRect(2, 2, 6, 5).IsInside(KLRect(2, 2, 5, 5)));

    KLRect d(0, 0, 101, 51);
    // Each edge is rounded up by itself: 101 / 2 becomes 51 and 51 / 2 becomes 26. In the next
    // case the left edge 1 / 2 also goes up, to 1.
    d.DivideRoundUp(2);
    EXPECT_EQ(d, KLRect(0, 0, 51, 26));
    KLRect e(1, 1, 3, 3);
    e.DivideRoundUp(2);
    EXPECT_EQ(e, KLRect(1, 1, 2, 2));

    // The result must be a pixel inside the rectangle, so 200 is clamped to 99 and not to the
    // exclusive edge 100.
    EXPECT_EQ(KLRect(0, 0, 100, 100).ClampPoint({-5, 200}), KLPoint(0, 99));
    EXPECT_EQ(KLRect(0, 0, 100, 100).ClampPoint({50, 7}), KLPoint(50, 7));
    EXPECT_EQ(KLRect(-10, -10, 10, 10).Inflated(-3), KLRect(-7, -7, 7, 7));
    EXPECT_EQ(KLRect(1, 2, 3, 5).Scaled(0.5), KLRect(1, 1, 2, 3)) << "halves round upwards";
    EXPECT_EQ(KLRect(-3, -1, 3, 1).Scaled(0.5), KLRect(-1, 0, 2, 1)) << "floor(v*s + 0.5), also below zero";

    KLRect o(1, 2, 3, 4);
    o.Offset({10, -2});
    EXPECT_EQ(o, KLRect(11, 0, 13, 2));
}

TEST(KLRect, AreaIsSixtyFourBit)
{
    EXPECT_EQ(KLRect(0, 0, 100000, 100000).Area(), int64_t(10000000000));
    // The width is 2^32 - 1, too large for a signed 32-bit integer, so the edges must be widened
    // before they are subtracted.
    EXPECT_EQ(KLRect(INT32_MIN, 0, INT32_MAX, 2).Area(), (int64_t(1) << 33) - 2);
    EXPECT_EQ(KLRect(5, 5, 5, 10).Area(), 0);
    EXPECT_EQ(KLRect(5, 5, 1, 10).Area(), 0) << "inverted rectangles are empty";
}

struct SplitCase
{
    KLRect rect;
    unsigned n;
    KLRectList expected;
};

TEST(SplitRectIntoTiles, DocumentedLayouts)
{
    // The order of the entries counts, because the lists are compared element by element. When the
    // count doesn't fill a grid, the leftover tiles share a strip. Seven tiles of 1000 x 1000 give
    // two columns by three rows, each tile 1000 / 3 = 333 high and 142857 / 333 = 429 wide; the
    // seventh takes the strip from x = 858. A square cut in three becomes rows, as a tie favours
    // rows, while 300 x 100 becomes columns.
    const SplitCase cases[] = {
        {{0, 0, 100, 100}, 1, {{0, 0, 100, 100}}},
        {{0, 0, 100, 100}, 4, {{0, 0, 50, 50}, {50, 0, 100, 50}, {0, 50, 50, 100}, {50, 50, 100, 100}}},
        {{0, 0, 100, 100}, 3, {{0, 0, 100, 33}, {0, 33, 100, 66}, {0, 66, 100, 100}}},
        {{0, 0, 100, 100},
         5,
         {{0, 0, 50, 40}, {50, 0, 100, 40}, {0, 40, 50, 80}, {50, 40, 100, 80}, {0, 80, 100, 100}}},
        {{0, 0, 1000, 1000},
         7,
         {{0, 0, 429, 333},
          {429, 0, 858, 333},
          {0, 333, 429, 666},
          {429, 333, 858, 666},
          {0, 666, 429, 1000},
          {429, 666, 858, 1000},
          {858, 0, 1000, 1000}}},
        {{0, 0, 640, 480},
         6,
         {{0, 0, 213, 240},
          {213, 0, 426, 240},
          {426, 0, 640, 240},
          {0, 240, 213, 480},
          {213, 240, 426, 480},
          {426, 240, 640, 480}}},
        {{0, 0, 300, 100}, 3, {{0, 0, 100, 100}, {100, 0, 200, 100}, {200, 0, 300, 100}}},
        // Coordinates are absolute: an offset rectangle is cut the same way.
        {{200, 100, 300, 200}, 4, {{200, 100, 250, 150}, {250, 100, 300, 150}, {200, 150, 250, 200}, {250, 150, 300, 200}}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(SplitRectIntoTiles(c.rect, c.n), c.expected) << c.rect << " into " << c.n;
}

// The non-empty entries are disjoint and cover the rectangle exactly; empty entries
// are zeros.
::testing::AssertionResult IsPartition(const KLRect& rect, const KLRectList& tiles, unsigned n)
{
    // Empty entries count too: the caller gets one entry per tile asked for, even if there are
    // fewer pixels than tiles.
    if (tiles.size() != n)
        return ::testing::AssertionFailure() << tiles.size() << " entries, expected " << n;
    int64_t covered = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const KLRect& t = tiles[i];
        if (t.IsEmpty()) {
            // With a count of 1 the rectangle comes back as it is, so an empty one may keep its
            // coordinates.
            if (!(t == KLRect()) && n > 1)
                return ::testing::AssertionFailure() << "empty entry " << i << " is " << t << ", not zeros";
            continue;
        }
        if (!t.IsInside(rect))
            return ::testing::AssertionFailure() << "entry " << i << " " << t << " leaves " << rect;
        covered += t.Area();
    }
    // The area sum alone isn't proof, since an overlap could hide a gap of the same size. It needs
    // the overlap check below.
    if (covered != rect.Area())
        return ::testing::AssertionFailure() << "entries add up to " << covered << " of " << rect.Area() << " pixels";
    // With the areas adding up, no overlap means exact cover.
    // Paint small rectangles with many entries; compare pairs otherwise.
    if (rect.Area() <= (int64_t(1) << 22) && rect.Area() < int64_t(tiles.size()) * int64_t(tiles.size())) {
        std::vector<uint8_t> seen(size_t(rect.Area()), 0);
        for (size_t i = 0; i < tiles.size(); ++i)
            for (int32_t y = tiles[i].top; y < tiles[i].bottom; ++y)
                for (int32_t x = tiles[i].left; x < tiles[i].right; ++x)
                    if (seen[size_t(int64_t(y - rect.top) * rect.Width() + (x - rect.left))]++)
                        return ::testing::AssertionFailure() << "entry " << i << " " << tiles[i] << " overlaps another";
    } else {
        for (size_t i = 0; i < tiles.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (!tiles[i].IsEmpty() && !tiles[j].IsEmpty() && !tiles[i].Intersection(tiles[j]).IsEmpty())
                    return ::testing::AssertionFailure()
                           << "entries " << j << " " << tiles[j] << " and " << i << " " << tiles[i] << " overlap";
    }
    return ::testing::AssertionSuccess();
}

TEST(SplitRectIntoTiles, SmallRectanglesArePartitioned)
{
    // Fewer pixels along a side than tiles: some entries stay empty, none overlap.
    const KLRect rects[] = {{0, 0, 1, 1}, {3, 4, 4, 9}, {0, 0, 2, 2}, {0, 0, 7, 1}, {-5, -5, -2, 3}, {0, 0, 3, 500}};
    for (const KLRect& r : rects)
        for (unsigned n : {2u, 3u, 4u, 5u, 8u, 16u, 33u})
            EXPECT_TRUE(IsPartition(r, SplitRectIntoTiles(r, n), n)) << r << " into " << n;

    // With one pixel for two tiles, handing it to both would still give two entries that lie
    // inside the rectangle.
    const KLRectList one = SplitRectIntoTiles({0, 0, 1, 1}, 2);
    EXPECT_EQ(std::count(one.begin(), one.end(), KLRect(0, 0, 1, 1)), 1) << "the pixel is handed out once";
}

TEST(SplitRectIntoTiles, EmptyRectanglesAndZeroCount)
{
    EXPECT_TRUE(SplitRectIntoTiles({0, 0, 100, 100}, 0).empty());
    // The count is kept for an empty rectangle, with every entry zero. Only a count of zero gives
    // an empty list.
    const KLRectList empty = SplitRectIntoTiles({5, 5, 5, 50}, 4);
    EXPECT_EQ(empty, KLRectList(4, KLRect()));
}

TEST(SplitRectIntoTiles, HugeRectangles)
{
    // More than 2^32 pixels: the share of each tile must not wrap.
    const KLRect big(0, 0, 100000, 100000);
    for (unsigned n : {2u, 7u, 64u, 1000u}) {
        const KLRectList tiles = SplitRectIntoTiles(big, n);
        EXPECT_TRUE(IsPartition(big, tiles, n)) << n;
        const auto [lo, hi] = std::minmax_element(tiles.begin(), tiles.end(),
                                                  [](const KLRect& a, const KLRect& b) { return a.Area() < b.Area(); });
        // An empty tile would make the divisor zero and the ratio infinite, so this also fails if
        // one of the tiles gets nothing.
        EXPECT_LT(double(hi->Area()) / double(lo->Area()), 2.5) << "tiles stay of about equal area for " << n;
    }
    // The width is 2147483647, the largest signed 32-bit value, and six rows of it exceed 32 bits
    // as well.
    const KLRect wide(INT32_MIN / 2, -3, INT32_MAX / 2, 3);
    EXPECT_TRUE(IsPartition(wide, SplitRectIntoTiles(wide, 12), 12));
}

// The splitter as the render has always laid tiles, step by step in 32-bit unsigned
// arithmetic, without any care for small rectangles. Where its result is a partition
// the splitter must reproduce it exactly, so tile numbering and tile shapes stay.
void ReferenceSplit(const KLRect& rect, unsigned n, KLRectList& out)
{
    // Ends the recursion. The count must be at least 1, because it's used as a divisor below.
    if (n == 1) {
        out.push_back(rect);
        return;
    }
    // Tells how square a tile would be after one more column (which = 0) or row (which = 1): 1 is
    // a square, and lower is longer. The counts are passed by value, so trying a step doesn't
    // change the grid.
    auto aspect = [](uint32_t w, uint32_t h, uint32_t cols, uint32_t rows, int which) {
        (which == 0 ? cols : rows) += 1;
        const float a = float(w) / float(cols), b = float(h) / float(rows);
        return a > b ? b / a : a / b;
    };
    const uint32_t w = uint32_t(rect.right - rect.left), h = uint32_t(rect.bottom - rect.top);
    uint32_t cols = 1, rows = 1;
    for (;;) {
        const float rowScore = aspect(w, h, cols, rows, 1), colScore = aspect(w, h, cols, rows, 0);
        // Grows the direction that leaves the squarer tiles, rows on a tie, and tries the other
        // one if the count doesn't allow it. For 100 x 100 into 5 the grid goes from 1 x 1 to two
        // rows, then to 2 x 2; a third row or column would need 6 tiles, so the loop stops.
        uint32_t& g = colScore <= rowScore ? rows : cols;
        uint32_t& o = colScore <= rowScore ? cols : rows;
        if (n >= o * (g + 1))
            ++g;
        else if (n >= g * (o + 1))
            ++o;
        else
            break;
    }
    const uint32_t remainder = n - cols * rows;
    const bool stretchRows = aspect(w, h, cols, rows, 0) <= aspect(w, h, cols, rows, 1);
    uint32_t tw, th;
    // One side comes from the grid and the other from the equal share of the area. For 100 x 100
    // into 5 the width is 100 / 2 = 50 and the height (10000 / 5) / 50 = 40, which leaves 20 rows
    // for the fifth tile. If there are fewer pixels than columns or rows, that side is 0 and the
    // guard avoids dividing by it.
    if (stretchRows) {
        tw = w / cols;
        th = tw == 0 ? 0 : std::min(h, (w * h / n) / tw);
    } else {
        th = h / rows;
        tw = th == 0 ? 0 : std::min(w, (w * h / n) / th);
    }
    // In a recursive call the list already holds the outer grid's tiles. The edge adjustments
    // below must start here so as not to move those.
    const size_t first = out.size();
    KLRect box;
    bool haveBox = false;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            KLRect t(rect.left + int32_t(c * tw), rect.top + int32_t(r * th),
                     std::min(rect.left + int32_t(c * tw + tw), rect.right),
                     std::min(rect.top + int32_t(r * th + th), rect.bottom));
            if (!t.IsEmpty()) {
                // Gathers the extent of the non-empty tiles; the leftover strip begins where it
                // ends.
                box = haveBox ? KLRect(std::min(box.left, t.left), std::min(box.top, t.top),
                                       std::max(box.right, t.right), std::max(box.bottom, t.bottom))
                              : t;
                haveBox = true;
            }
            out.push_back(t);
        }
    // The tiles on the outer edge are found by coordinate and not by index, since clipping can
    // give several columns or rows the same edge.
    int32_t maxRight = INT32_MIN, maxBottom = INT32_MIN;
    for (size_t i = first; i < out.size(); ++i) {
        maxRight = std::max(maxRight, out[i].right);
        maxBottom = std::max(maxBottom, out[i].bottom);
    }
    std::vector<size_t> atRight, atBottom;
    for (size_t i = first; i < out.size(); ++i) {
        if (out[i].right == maxRight)
            atRight.push_back(i);
        if (out[i].bottom == maxBottom)
            atBottom.push_back(i);
    }
    // Integer division can leave a few pixels at the far edges. Without leftover tiles both edges
    // are stretched to the rectangle; otherwise only the one the strip doesn't cover, as in the
    // 7-tile case, where the bottom moves from 999 to 1000 and the right side stays at 858.
    if (remainder == 0 || !stretchRows)
        for (size_t i : atBottom)
            out[i].bottom = rect.bottom;
    if (remainder == 0 || stretchRows)
        for (size_t i : atRight)
            out[i].right = rect.right;
    if (remainder > 0) {
        // The strip spans the full side of the rectangle and is split by the same rules, so its
        // tiles follow the grid's tiles in the list.
        const KLRect strip = stretchRows ? KLRect(rect.left, box.bottom, rect.right, rect.bottom)
                                         : KLRect(box.right, rect.top, rect.right, rect.bottom);
        ReferenceSplit(strip, remainder, out);
    }
}

TEST(SplitRectIntoTiles, RandomRectanglesArePartitionsAndKeepTheGridLayout)
{
    // The seed fixes the generator's numbers, but the standard leaves the distributions' algorithm
    // open, so another standard library may draw other rectangles.
    std::mt19937 rng(20261221);
    int compared = 0, mended = 0;
    for (int i = 0; i < 20000; ++i) {
        // Mostly small sides, so that tiny and degenerate grids come up often.
        const int maxSide = i % 3 == 0 ? 4000 : (i % 3 == 1 ? 60 : 8);
        std::uniform_int_distribution<int> side(1, maxSide), pos(-5000, 5000);
        // Every fifth round may ask for up to 300 tiles. Round 5 also has sides of at most 8, so
        // it can want far more tiles than its 64 pixels at most.
        std::uniform_int_distribution<unsigned> count(1, i % 5 == 0 ? 300 : 40);
        const int32_t l = pos(rng), t = pos(rng);
        const KLRect rect(l, t, l + side(rng), t + side(rng));
        const unsigned n = count(rng);

        const KLRectList tiles = SplitRectIntoTiles(rect, n);
        ASSERT_TRUE(IsPartition(rect, tiles, n)) << rect << " into " << n;

        KLRectList reference;
        ReferenceSplit(rect, n, reference);
        // The reference leaves empty tiles with their coordinates. They are zeroed first, as
        // IsPartition and the comparison both expect zeros.
        for (KLRect& r : reference)
            if (r.IsEmpty() && n > 1)
                r = KLRect();
        if (IsPartition(rect, reference, n)) {
            ++compared;
            ASSERT_EQ(tiles, reference) << rect << " into " << n;
        } else {
            ++mended;
        }
    }
    // Both branches must actually have been exercised.
    EXPECT_GT(compared, 5000);
    EXPECT_GT(mended, 100);
}

TEST(SplitRectIntoSquares, BottomRowFirst)
{
    // Rows are laid from the bottom edge upwards and columns from the left. With 1200 x 700 and a
    // side of 500 the full row is y 200 to 700, the 200 leftover rows end up at the top, and the
    // 200 leftover columns at the right.
    const KLRectList expected = {{0, 200, 500, 700},   {500, 200, 1000, 700}, {1000, 200, 1200, 700},
                                 {0, 0, 500, 200},     {500, 0, 1000, 200},   {1000, 0, 1200, 200}};
    EXPECT_EQ(SplitRectIntoSquares({0, 0, 1200, 700}, 500), expected);
    EXPECT_EQ(SplitRectIntoSquares({10, 20, 30, 40}, 1000), KLRectList({{10, 20, 30, 40}}));
    EXPECT_EQ(SplitRectIntoSquares({0, 0, 4, 2}, 2), KLRectList({{0, 0, 2, 2}, {2, 0, 4, 2}}));
}

TEST(SplitRectIntoSquares, EdgeSizes)
{
    EXPECT_TRUE(SplitRectIntoSquares({0, 0, 0, 10}, 5).empty());
    EXPECT_TRUE(SplitRectIntoSquares({0, 0, 10, 10}, 0).empty());
    // A side near the 32-bit limit must still give one square, not a wrapped count.
    EXPECT_EQ(SplitRectIntoSquares({100, 100, 1100, 900}, INT32_MAX), KLRectList({{100, 100, 1100, 900}}));
    // Here the position is near the limit instead of the side: left plus side would pass
    // INT32_MAX, so the sum needs more than 32 bits or a clamp beforehand.
    EXPECT_EQ(SplitRectIntoSquares({INT32_MAX - 10, 0, INT32_MAX, 10}, 1000000000),
              KLRectList({{INT32_MAX - 10, 0, INT32_MAX, 10}}));

    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) {
        std::uniform_int_distribution<int> size(1, 900), sideDist(1, 300);
        const KLRect rect(-50, 30, -50 + size(rng), 30 + size(rng));
        const int side = sideDist(rng);
        const KLRectList squares = SplitRectIntoSquares(rect, side);
        // The expected count is the list's own size, so this tests only cover and overlap. The
        // loop below adds the limit on the side length, which a single large piece would otherwise
        // get past.
        ASSERT_TRUE(IsPartition(rect, squares, unsigned(squares.size()))) << rect << " side " << side;
        for (const KLRect& s : squares)
            ASSERT_TRUE(s.Width() <= side && s.Height() <= side);
    }
}

} // namespace
