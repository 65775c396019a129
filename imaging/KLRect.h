#pragma once
// Integer rectangles in absolute image coordinates (right and bottom exclusive),
// points, tile lists, and the two splitters that cut a rectangle into pieces for
// concurrent work.
#include <cstdint>
#include <iosfwd>
#include <vector>

struct KLPoint
{
    int32_t x = 0;
    int32_t y = 0;

    constexpr KLPoint() = default;
    constexpr KLPoint(int32_t px, int32_t py) : x(px), y(py) {}
    constexpr bool operator==(const KLPoint&) const = default;
};

struct KLRect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    constexpr KLRect() = default;
    constexpr KLRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
    constexpr KLRect(KLPoint topLeft, KLPoint bottomRight)
        : left(topLeft.x), top(topLeft.y), right(bottomRight.x), bottom(bottomRight.y)
    {
    }

    void Set(int32_t l, int32_t t, int32_t r, int32_t b)
    {
        left = l;
        top = t;
        right = r;
        bottom = b;
    }
    void SetBottomRight(KLPoint p)
    {
        right = p.x;
        bottom = p.y;
    }
    void Clear() { left = top = right = bottom = 0; }

    constexpr bool operator==(const KLRect&) const = default;
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }

    // Width and height; negative for inverted rectangles.
    constexpr int32_t Width() const { return right - left; }
    constexpr int32_t Height() const { return bottom - top; }
    // Pixel count in 64 bits (images beyond 2^31 pixels stay countable); 0 when empty.
    constexpr int64_t Area() const
    {
        return IsEmpty() ? 0 : (int64_t(right) - left) * (int64_t(bottom) - top);
    }
    constexpr KLPoint TopLeft() const { return {left, top}; }
    constexpr KLPoint BottomRight() const { return {right, bottom}; }
    constexpr bool Contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }

    // Grown by n on every side; a negative n shrinks.
    KLRect Inflated(int32_t n) const { return {left - n, top - n, right + n, bottom + n}; }
    void Offset(KLPoint p)
    {
        left += p.x;
        right += p.x;
        top += p.y;
        bottom += p.y;
    }
    // In place; an empty result is stored as four zeros.
    void Intersect(const KLRect& other);
    KLRect Intersection(const KLRect& other) const
    {
        KLRect r = *this;
        r.Intersect(other);
        return r;
    }
    // True when this rectangle is empty or lies within other.
    bool IsInside(const KLRect& other) const;
    // The pixel of this rectangle nearest to p (each axis clamped on its own).
    KLPoint ClampPoint(KLPoint p) const;
    // Each coordinate v becomes floor(v * s + 0.5).
    KLRect Scaled(double s) const;
    // In place: each coordinate v becomes (v + n - 1) / n (truncating division).
    void DivideRoundUp(int32_t n);
};

std::ostream& operator<<(std::ostream& os, const KLRect& r);
std::ostream& operator<<(std::ostream& os, const KLPoint& p);

// Ordered tile list; callers number tiles by their position in it.
using KLRectList = std::vector<KLRect>;

// Cuts rect into exactly n pieces of about equal area and nearly square shape, row
// by row from the top, any leftover pieces appended last. The non-empty pieces are
// disjoint and cover rect; when rect has fewer pixels along a side than the grid has
// tiles, some pieces are empty (stored as zeros) and callers skip them. n = 0 gives
// an empty list.
KLRectList SplitRectIntoTiles(const KLRect& rect, unsigned n);

// Cuts rect into side x side squares anchored at its bottom-left corner: the bottom
// row first, left to right, then upwards; the rightmost column and the top row are
// cut short. An empty rect or a side below 1 gives an empty list.
KLRectList SplitRectIntoSquares(const KLRect& rect, int32_t side);
