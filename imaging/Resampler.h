#pragma once
// Resampling of one typed image onto another: a source rectangle is mapped onto a
// destination rectangle (centre-aligned, in single precision) and every pixel of the
// destination image's bounds is written, also those outside the destination
// rectangle. The destination image is normally a tile of the destination rectangle,
// so that tiles resampled one by one join without seams.
//
// The filtered kinds are separable: each source row needed is filtered horizontally
// once into a small ring of float rows, and each destination row is the vertical
// combination of the ring's rows. Taps that fall outside the source image are
// reflected about its edge pixel, or clamped to the edge where one reflection is not
// enough (sources of very few pixels), so no kind ever reads outside the source.
//
// A ResamplePlan holds everything that depends only on the geometry: the weight
// table and, for every column and row of a destination area, the source taps and
// their normalised weights. Tiled resizes build one plan for the whole destination
// and share it between their tiles; the result is bit for bit the same as one
// ResampleImage call over each tile.
#include <cstdint>
#include <vector>

#include "imaging/Image.h"
#include "imaging/KLRect.h"

enum ResizeFilterKind : int32_t
{
    kResizeNearest = 0,          // nearest pixel, clamped into the source rectangle
    kResizeTriangle = 1,         // triangle, widened when reducing (4 taps)
    kResizeCubic = 2,            // cubic convolution, a = -0.5 (4 taps)
    kResizeLanczos = 3,          // central lobe of Lanczos-2, widened when reducing (8 taps)
    kResizeLanczosNarrow = 4,    // central lobe of Lanczos-2, never widened (8 taps)
    kResizeNearestByOffsets = 5, // nearest pixel through offset tables, clamped into the source image
};

class ResamplePlan
{
public:
    enum class Mode
    {
        Nothing, // unknown kind or degenerate rectangles: the destination is left as it was
        Copy,    // equal sizes, or kind 5 over exactly the source: the common area is copied in place
        Filter,  // kinds 1 to 4
        Nearest, // kinds 0 and 5
    };

    // One axis of the destination area: for each destination coordinate the source
    // taps (indices from the source bounds' origin, always inside the source) and
    // their weights. Filtered rows keep their first logical tap row instead, since
    // the ring of rows is keyed by it.
    struct Axis
    {
        int32_t origin = 0; // first destination coordinate
        int32_t count = 0;
        std::vector<int32_t> index;  // count x taps source indices (columns; nearest rows)
        std::vector<int32_t> first;  // rows of filtered kinds: first logical tap row
        std::vector<float> weight;   // count x taps, summing to 1 per coordinate
    };

    // Plans the mapping of sourceRect onto destinationRect for every pixel of
    // destinationArea (normally the destination image's bounds), reading from a source
    // image with sourceBounds. Throws std::bad_alloc when the tables cannot be had.
    ResamplePlan(const KLRect& sourceBounds, const KLRect& destinationArea, const KLRect& sourceRect,
                 const KLRect& destinationRect, int32_t kind);

    Mode GetMode() const { return mode_; }
    int32_t Kind() const { return kind_; }
    int32_t Taps() const { return taps_; }
    // The widening factor s of the weights (1 when the kind does not widen).
    float Widening() const { return widening_; }
    const KLRect& SourceBounds() const { return sourceBounds_; }
    const KLRect& DestinationArea() const { return destinationArea_; }
    const KLRect& SourceRect() const { return sourceRect_; }
    const KLRect& DestinationRect() const { return destinationRect_; }
    const Axis& Columns() const { return columns_; }
    const Axis& Rows() const { return rows_; }
    // Source row read by tap k of a logical row index (reflected or clamped).
    int32_t PhysicalRow(int32_t logicalRow) const { return FoldIndex(logicalRow, sourceBounds_.Height()); }

    // Source position of destination column x (row y) under the centre-aligned mapping.
    float SourceX(int32_t x) const { return (float(x) - centreDestX_) * ratioX_ + centreSourceX_; }
    float SourceY(int32_t y) const { return (float(y) - centreDestY_) * ratioY_ + centreSourceY_; }

    // Index into [0, size): one reflection about the edge pixel (without repeating it),
    // and the nearest edge pixel when that is still outside.
    static int32_t FoldIndex(int32_t i, int32_t size)
    {
        if (i < 0) {
            i = -i;
            return i < size ? i : 0;
        }
        if (i >= size) {
            i = 2 * (size - 1) - i;
            return i >= 0 ? i : size - 1;
        }
        return i;
    }

    // The widening factor for kinds 1 and 3: 0.9 x the larger of the two axis ratios
    // (sizes less one), kept within 1 to 2.
    static float WideningFactor(const KLRect& sourceRect, const KLRect& destinationRect);

private:
    void PlanFilterAxis(Axis& axis, int32_t origin, int32_t count, int32_t sourceSize, bool rows,
                        const std::vector<float>& table, float tableScale) const;
    void PlanNearestAxis(Axis& axis, int32_t origin, int32_t count, int32_t lo, int32_t hi, bool rows) const;

    Mode mode_ = Mode::Nothing;
    int32_t kind_ = 0;
    int32_t taps_ = 0;
    float widening_ = 1.0f;
    KLRect sourceBounds_;
    KLRect destinationArea_;
    KLRect sourceRect_;
    KLRect destinationRect_;
    float ratioX_ = 0, ratioY_ = 0;
    float centreDestX_ = 0, centreDestY_ = 0;
    float centreSourceX_ = 0, centreSourceY_ = 0;
    Axis columns_;
    Axis rows_;
};

// Resamples sourceRect of source onto destinationRect, writing every pixel of the
// destination's bounds. Kinds 1 to 4 need the same pixel stride on both sides and
// filter every value of a pixel, alpha included; kinds 0 and 5 copy pixels; equal
// rectangle sizes copy the common area in place, converting the layout. Any other
// kind writes nothing. Throws std::bad_alloc when its tables cannot be had.
template <typename T>
void ResampleImage(Image<T>& destination, const Image<T>& source, const KLRect& sourceRect,
                   const KLRect& destinationRect, int32_t kind);

// The same through a prepared plan, which must have been made for the source's bounds
// and a destination area that holds the destination's bounds (otherwise a fitting
// plan is made on the spot).
template <typename T>
void ResampleImage(Image<T>& destination, const Image<T>& source, const ResamplePlan& plan);

extern template void ResampleImage(Image<unsigned char>&, const Image<unsigned char>&, const KLRect&,
                                   const KLRect&, int32_t);
extern template void ResampleImage(Image<unsigned short>&, const Image<unsigned short>&, const KLRect&,
                                   const KLRect&, int32_t);
extern template void ResampleImage(Image<unsigned char>&, const Image<unsigned char>&, const ResamplePlan&);
extern template void ResampleImage(Image<unsigned short>&, const Image<unsigned short>&, const ResamplePlan&);
