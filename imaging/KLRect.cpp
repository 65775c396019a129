#include "imaging/KLRect.h"

#include <algorithm>
#include <cmath>
#include <ostream>

void KLRect::Intersect(const KLRect& o)
{
    top = std::max(top, o.top);
    bottom = std::min(bottom, o.bottom);
    left = std::max(left, o.left);
    right = std::min(right, o.right);
    if (!(top < bottom && left < right))
        Clear();
}

bool KLRect::IsInside(const KLRect& o) const
{
    return IsEmpty() || (left >= o.left && top >= o.top && right <= o.right && bottom <= o.bottom);
}

KLPoint KLRect::ClampPoint(KLPoint p) const
{
    return {p.x < left ? left : std::min(p.x, right - 1), p.y < top ? top : std::min(p.y, bottom - 1)};
}

KLRect KLRect::Scaled(double s) const
{
    auto scale = [s](int32_t v) { return int32_t(std::floor(double(v) * s + 0.5)); };
    return {scale(left), scale(top), scale(right), scale(bottom)};
}

void KLRect::DivideRoundUp(int32_t n)
{
    left = (left + n - 1) / n;
    top = (top + n - 1) / n;
    right = (right + n - 1) / n;
    bottom = (bottom + n - 1) / n;
}

std::ostream& operator<<(std::ostream& os, const KLRect& r)
{
    return os << '(' << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << ')';
}

std::ostream& operator<<(std::ostream& os, const KLPoint& p)
{
    return os << '(' << p.x << ',' << p.y << ')';
}

namespace {

// Shape score of the grid grown by one column (growRows false) or one row: 1 for
// square tiles, smaller the more elongated they are.
float TileAspect(uint64_t w, uint64_t h, uint64_t cols, uint64_t rows, bool growRows)
{
    if (growRows)
        ++rows;
    else
        ++cols;
    const float a = float(w) / float(cols);
    const float b = float(h) / float(rows);
    return a > b ? b / a : a / b;
}

KLRect Normalised(int64_t l, int64_t t, int64_t r, int64_t b)
{
    if (r <= l || b <= t)
        return {};
    return {int32_t(l), int32_t(t), int32_t(r), int32_t(b)};
}

// Rectangles with fewer pixels along a side than tiles: the grid would have tiles of
// zero size that the gap filling then stretches over the same pixels. Cut the longer
// side into as many bands as it has pixels (at most n) instead, and pad with empty
// entries.
void SplitIntoBands(const KLRect& rect, unsigned n, KLRectList& out)
{
    const int64_t w = int64_t(rect.right) - rect.left, h = int64_t(rect.bottom) - rect.top;
    const bool horizontal = h >= w; // bands stacked top to bottom
    const int64_t length = horizontal ? h : w;
    const int64_t bands = std::min<int64_t>(n, length);
    for (int64_t i = 0; i < bands; ++i) {
        const int64_t a = i * length / bands, b = (i + 1) * length / bands;
        if (horizontal)
            out.push_back(Normalised(rect.left, rect.top + a, rect.right, rect.top + b));
        else
            out.push_back(Normalised(rect.left + a, rect.top, rect.left + b, rect.bottom));
    }
    out.resize(out.size() + size_t(n - bands));
}

void SplitInto(const KLRect& rect, unsigned n, KLRectList& out)
{
    if (n == 0)
        return;
    if (n == 1) {
        out.push_back(rect);
        return;
    }
    if (rect.IsEmpty()) {
        out.resize(out.size() + n);
        return;
    }
    // Sizes, counts and products in 64 bits: no wrap for huge images or counts.
    const uint64_t w = uint64_t(int64_t(rect.right) - rect.left);
    const uint64_t h = uint64_t(int64_t(rect.bottom) - rect.top);
    const uint64_t count = n;

    // Grow the grid one row or column at a time, towards square tiles, while it has
    // room for another full row or column.
    uint64_t cols = 1, rows = 1;
    for (;;) {
        const float rowScore = TileAspect(w, h, cols, rows, true);
        const float colScore = TileAspect(w, h, cols, rows, false);
        uint64_t& grow = colScore <= rowScore ? rows : cols;
        uint64_t& other = colScore <= rowScore ? cols : rows;
        if (count >= other * (grow + 1))
            ++grow;
        else if (count >= grow * (other + 1))
            ++other;
        else
            break;
    }
    const uint64_t remainder = count - cols * rows;

    // The dimension that would grow next is stretched so the tiles cover about 1/n of
    // the area each; the leftover strip lies beyond it.
    const bool stretchRows = TileAspect(w, h, cols, rows, false) <= TileAspect(w, h, cols, rows, true);
    const uint64_t share = (w * h) / count;
    uint64_t tileW, tileH;
    if (stretchRows) {
        tileW = w / cols;
        tileH = tileW == 0 ? 0 : std::min(h, share / tileW);
    } else {
        tileH = h / rows;
        tileW = tileH == 0 ? 0 : std::min(w, share / tileH);
    }
    if (tileW == 0 || tileH == 0) {
        SplitIntoBands(rect, n, out);
        return;
    }

    const size_t first = out.size();
    int64_t boxRight = rect.left, boxBottom = rect.top;
    int64_t maxRight = INT64_MIN, maxBottom = INT64_MIN;
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t c = 0; c < cols; ++c) {
            const int64_t l = rect.left + int64_t(c * tileW);
            const int64_t t = rect.top + int64_t(r * tileH);
            const int64_t rt = std::min<int64_t>(l + int64_t(tileW), rect.right);
            const int64_t bm = std::min<int64_t>(t + int64_t(tileH), rect.bottom);
            KLRect tile = Normalised(l, t, rt, bm);
            if (!tile.IsEmpty()) {
                boxRight = std::max<int64_t>(boxRight, tile.right);
                boxBottom = std::max<int64_t>(boxBottom, tile.bottom);
                maxRight = std::max<int64_t>(maxRight, tile.right);
                maxBottom = std::max<int64_t>(maxBottom, tile.bottom);
            }
            out.push_back(tile);
        }
    }

    // Close the gaps left by the rounding of the tile size: with no leftover strip the
    // last row and column reach the edges; with one, only the side away from it.
    for (size_t i = first; i < out.size(); ++i) {
        KLRect& tile = out[i];
        if (tile.IsEmpty())
            continue;
        const bool atRight = tile.right == maxRight, atBottom = tile.bottom == maxBottom;
        if (atBottom && (remainder == 0 || !stretchRows))
            tile.bottom = rect.bottom;
        if (atRight && (remainder == 0 || stretchRows))
            tile.right = rect.right;
    }

    if (remainder > 0) {
        const KLRect strip = stretchRows ? Normalised(rect.left, boxBottom, rect.right, rect.bottom)
                                         : Normalised(boxRight, rect.top, rect.right, rect.bottom);
        SplitInto(strip, unsigned(remainder), out);
    }
}

} // namespace

KLRectList SplitRectIntoTiles(const KLRect& rect, unsigned n)
{
    KLRectList tiles;
    tiles.reserve(n);
    SplitInto(rect, n, tiles);
    return tiles;
}

KLRectList SplitRectIntoSquares(const KLRect& rect, int32_t side)
{
    KLRectList squares;
    if (rect.IsEmpty() || side < 1)
        return squares;
    // 64 bits: a large side must not wrap the counts or the edges.
    const int64_t w = int64_t(rect.right) - rect.left, h = int64_t(rect.bottom) - rect.top;
    const int64_t across = (w + side - 1) / side, down = (h + side - 1) / side;
    squares.reserve(size_t(across * down));
    for (int64_t r = 0; r < down; ++r) {
        const int64_t b = int64_t(rect.bottom) - r * side;
        const int64_t t = std::max<int64_t>(b - side, rect.top);
        for (int64_t c = 0; c < across; ++c) {
            const int64_t l = int64_t(rect.left) + c * side;
            squares.push_back(Normalised(l, t, std::min<int64_t>(l + side, rect.right), b));
        }
    }
    return squares;
}
