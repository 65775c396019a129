#include "imaging/Resampler.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int32_t kTableSize = 10000;
constexpr int32_t kTableLast = kTableSize - 1;

// The constants of the Lanczos lobe, as the weights have always been computed.
constexpr double kPi = 3.141592654;
constexpr double kHalfPi = 1.570796327;
constexpr double kPiSquared = 9.869604403666765;

// Source positions far outside any image are clamped before they become integers;
// their taps end up on the edge pixels anyway.
constexpr float kPositionLimit = 1.0e9f;

bool IsFilterKind(int32_t kind)
{
    return kind >= kResizeTriangle && kind <= kResizeLanczosNarrow;
}

// Weights by distance: the narrow table (4-tap kinds) spans 0 to 2, the wide one
// (8-tap kinds) 0 to 4.
std::vector<float> BuildWeightTable(int32_t kind, float s)
{
    std::vector<float> table(kTableSize);
    const float span = kind >= kResizeLanczos ? 4.0f : 2.0f;
    const float inverseS = 1.0f / s;
    for (int32_t i = 0; i < kTableSize; ++i) {
        const float x = span * float(i) / 9999.0f;
        float w = 0.0f;
        switch (kind) {
        case kResizeTriangle:
            w = (1.0f - std::min(x, s) / s) / s;
            break;
        case kResizeCubic:
            if (x <= 1.0f)
                w = 1.5f * x * x * x - 2.5f * x * x + 1.0f;
            else if (x <= 2.0f)
                w = -0.5f * x * x * x + 2.5f * x * x - 4.0f * x + 2.0f;
            break;
        default: {
            const float t = std::min(x, s) / s;
            if (t == 0.0f) {
                w = 1.0f;
            } else {
                const double d = t;
                w = float(2.0 * std::sin(kPi * d) * std::sin(kHalfPi * d) / (kPiSquared * d * d));
            }
            w *= inverseS;
            break;
        }
        }
        table[size_t(i)] = w;
    }
    return table;
}

float ClampPosition(float p)
{
    return std::max(-kPositionLimit, std::min(p, kPositionLimit));
}

// ---- the separable pass ----

// One source row filtered horizontally for every column of the destination tile:
// out[x][c] = sum over the taps of weight x source value, summed in tap order.
template <typename T, int NT, int PS>
void FilterRow(const T* __restrict src, const int32_t* __restrict index, const float* __restrict weight,
               int32_t width, float* __restrict out)
{
    for (int32_t x = 0; x < width; ++x, index += NT, weight += NT, out += PS) {
        float acc[PS] = {};
        for (int k = 0; k < NT; ++k) {
            const T* p = src + ptrdiff_t(index[k]) * PS;
            const float w = weight[k];
            for (int c = 0; c < PS; ++c)
                acc[c] += w * float(p[c]);
        }
        for (int c = 0; c < PS; ++c)
            out[c] = acc[c];
    }
}

template <typename T, int NT>
void FilterRowAnyStride(const T* __restrict src, const int32_t* __restrict index, const float* __restrict weight,
                        int32_t width, int32_t ps, float* __restrict out)
{
    for (int32_t x = 0; x < width; ++x, index += NT, weight += NT, out += ps) {
        for (int32_t c = 0; c < ps; ++c) {
            float acc = 0.0f;
            for (int k = 0; k < NT; ++k)
                acc += weight[k] * float(src[ptrdiff_t(index[k]) * ps + c]);
            out[c] = acc;
        }
    }
}

// One destination row: the ring rows combined with the row's weights (in tap order),
// rounded, clamped to the pixel range and truncated. The sum is gathered tap by tap
// over the whole row so that every step is a plain vector loop.
template <typename T, int NT>
void CombineRows(const float* const* rows, const float* weight, int32_t count, float* __restrict acc,
                 T* __restrict out, float ceiling)
{
    {
        const float* __restrict r = rows[0];
        const float w = weight[0];
        for (int32_t i = 0; i < count; ++i)
            acc[i] = w * r[i];
    }
    for (int k = 1; k < NT; ++k) {
        const float* __restrict r = rows[k];
        const float w = weight[k];
        for (int32_t i = 0; i < count; ++i)
            acc[i] += w * r[i];
    }
    for (int32_t i = 0; i < count; ++i) {
        float v = acc[i] + 0.5f;
        v = v < 0.0f ? 0.0f : v;
        v = v > ceiling ? ceiling : v;
        out[i] = T(v);
    }
}

template <typename T, int NT>
void ResampleFiltered(Image<T>& destination, const Image<T>& source, const ResamplePlan& plan)
{
    const KLRect& db = destination.Bounds();
    const int32_t ps = destination.pixelStrideT;
    const int32_t width = db.Width();
    const size_t rowValues = size_t(width) * size_t(ps);
    const ResamplePlan::Axis& cols = plan.Columns();
    const ResamplePlan::Axis& rows = plan.Rows();
    const int32_t* colIndex = cols.index.data() + size_t(db.left - cols.origin) * NT;
    const float* colWeight = cols.weight.data() + size_t(db.left - cols.origin) * NT;
    const float ceiling = sizeof(T) == 1 ? 255.0f : 32768.0f;

    // Ring of horizontally filtered rows, slot = logical row modulo the tap count. The
    // rows of one window are consecutive, so they never share a slot.
    std::vector<float> ring(rowValues * NT);
    std::vector<float> acc(rowValues);
    int32_t held[NT];
    std::fill(held, held + NT, INT_MIN);

    auto filter = [&](int32_t sourceRow, float* out) {
        const T* src = source.Data() + ptrdiff_t(sourceRow) * source.rowStrideT;
        switch (ps) {
        case 1:
            FilterRow<T, NT, 1>(src, colIndex, colWeight, width, out);
            break;
        case 2:
            FilterRow<T, NT, 2>(src, colIndex, colWeight, width, out);
            break;
        case 3:
            FilterRow<T, NT, 3>(src, colIndex, colWeight, width, out);
            break;
        case 4:
            FilterRow<T, NT, 4>(src, colIndex, colWeight, width, out);
            break;
        default:
            FilterRowAnyStride<T, NT>(src, colIndex, colWeight, width, ps, out);
            break;
        }
    };

    const float* window[NT];
    for (int32_t y = db.top; y < db.bottom; ++y) {
        const size_t r = size_t(y - rows.origin);
        const int32_t first = rows.first[r];
        for (int k = 0; k < NT; ++k) {
            const int32_t logical = first + k;
            const int32_t slot = ((logical % NT) + NT) % NT;
            float* slotRow = ring.data() + size_t(slot) * rowValues;
            if (held[slot] != logical) {
                filter(plan.PhysicalRow(logical), slotRow);
                held[slot] = logical;
            }
            window[k] = slotRow;
        }
        CombineRows<T, NT>(window, rows.weight.data() + r * NT, int32_t(rowValues), acc.data(), destination.RowPtr(y),
                           ceiling);
    }
}

template <typename T>
void ResampleNearestPixels(Image<T>& destination, const Image<T>& source, const ResamplePlan& plan)
{
    const KLRect& db = destination.Bounds();
    const int32_t ps = destination.pixelStrideT;
    const ResamplePlan::Axis& cols = plan.Columns();
    const ResamplePlan::Axis& rows = plan.Rows();
    // Column offsets into a source row, once per call.
    std::vector<ptrdiff_t> colOffset(size_t(db.Width()));
    for (int32_t x = db.left; x < db.right; ++x)
        colOffset[size_t(x - db.left)] = ptrdiff_t(cols.index[size_t(x - cols.origin)]) * source.pixelStrideT;
    for (int32_t y = db.top; y < db.bottom; ++y) {
        const T* srcRow = source.Data() + ptrdiff_t(rows.index[size_t(y - rows.origin)]) * source.rowStrideT;
        T* d = destination.RowPtr(y);
        for (ptrdiff_t offset : colOffset) {
            std::copy_n(srcRow + offset, ps, d);
            d += ps;
        }
    }
}

} // namespace

float ResamplePlan::WideningFactor(const KLRect& sourceRect, const KLRect& destinationRect)
{
    const float rx = float(std::max(sourceRect.Width() - 1, 1)) / float(std::max(destinationRect.Width() - 1, 1));
    const float ry = float(std::max(sourceRect.Height() - 1, 1)) / float(std::max(destinationRect.Height() - 1, 1));
    const float s = 0.9f * std::max(rx, ry);
    return s < 1.0f ? 1.0f : std::min(s, 2.0f);
}

ResamplePlan::ResamplePlan(const KLRect& sourceBounds, const KLRect& destinationArea, const KLRect& sourceRect,
                           const KLRect& destinationRect, int32_t kind)
    : kind_(kind), sourceBounds_(sourceBounds), destinationArea_(destinationArea), sourceRect_(sourceRect),
      destinationRect_(destinationRect)
{
    const int32_t sw = sourceRect.Width(), sh = sourceRect.Height();
    const int32_t dw = destinationRect.Width(), dh = destinationRect.Height();
    if (sw == dw && sh == dh) {
        mode_ = Mode::Copy;
        return;
    }
    // Unknown kinds, rectangles without area (the mapping divides by their sizes), an
    // empty source (nothing to read) or nothing to write leave the destination alone.
    if (kind < kResizeNearest || kind > kResizeNearestByOffsets || sw == 0 || sh == 0 || dw == 0 || dh == 0 ||
        sourceBounds.IsEmpty() || destinationArea.IsEmpty())
        return;

    ratioX_ = float(sw) / float(dw);
    ratioY_ = float(sh) / float(dh);
    centreDestX_ = float(destinationRect.left) + float(dw - 1) * 0.5f;
    centreDestY_ = float(destinationRect.top) + float(dh - 1) * 0.5f;
    centreSourceX_ = float(sourceRect.left) + float(sw - 1) * 0.5f;
    centreSourceY_ = float(sourceRect.top) + float(sh - 1) * 0.5f;

    if (!IsFilterKind(kind)) {
        KLRect clampRect = sourceBounds;
        if (kind == kResizeNearest) {
            // Into the source rectangle as well (taken with its edges in order).
            const KLRect ordered(std::min(sourceRect.left, sourceRect.right), std::min(sourceRect.top, sourceRect.bottom),
                                 std::max(sourceRect.left, sourceRect.right), std::max(sourceRect.top, sourceRect.bottom));
            clampRect = ordered.Intersection(sourceBounds);
            if (clampRect.IsEmpty())
                return;
        }
        taps_ = 1;
        PlanNearestAxis(columns_, destinationArea.left, destinationArea.Width(), clampRect.left, clampRect.right, false);
        PlanNearestAxis(rows_, destinationArea.top, destinationArea.Height(), clampRect.top, clampRect.bottom, true);
        mode_ = Mode::Nearest;
        return;
    }

    taps_ = kind >= kResizeLanczos ? 8 : 4;
    if (kind == kResizeTriangle || kind == kResizeLanczos)
        widening_ = WideningFactor(sourceRect, destinationRect);
    const std::vector<float> table = BuildWeightTable(kind, widening_);
    const float tableScale = taps_ == 8 ? 0.25f : 0.5f;
    PlanFilterAxis(columns_, destinationArea.left, destinationArea.Width(), sourceBounds.Width(), false, table,
                   tableScale);
    PlanFilterAxis(rows_, destinationArea.top, destinationArea.Height(), sourceBounds.Height(), true, table,
                   tableScale);
    mode_ = Mode::Filter;
}

void ResamplePlan::PlanFilterAxis(Axis& axis, int32_t origin, int32_t count, int32_t sourceSize, bool rows,
                                  const std::vector<float>& table, float tableScale) const
{
    const int32_t n = taps_;
    const int32_t before = n == 8 ? 3 : 1; // taps k = -before .. n - 1 - before
    const int32_t sourceOrigin = rows ? sourceBounds_.top : sourceBounds_.left;
    axis.origin = origin;
    axis.count = count;
    axis.weight.resize(size_t(count) * size_t(n));
    if (rows)
        axis.first.resize(size_t(count));
    else
        axis.index.resize(size_t(count) * size_t(n));

    for (int32_t c = 0; c < count; ++c) {
        const float p = ClampPosition(rows ? SourceY(origin + c) : SourceX(origin + c));
        const int32_t i0 = int32_t(p); // truncated toward zero
        const float f = p - float(i0);
        float* w = axis.weight.data() + size_t(c) * size_t(n);
        float sum = 0.0f;
        for (int32_t k = 0; k < n; ++k) {
            const float at = std::fabs(f - float(k - before)) * tableScale * 9999.0f;
            const int32_t entry = at >= float(kTableLast) ? kTableLast : int32_t(at);
            w[k] = table[size_t(entry)];
            sum += w[k];
        }
        if (sum != 0.0f) {
            const float inverse = 1.0f / sum;
            for (int32_t k = 0; k < n; ++k)
                w[k] *= inverse;
        } else {
            // No kernel reaches this far short of its centre; keep the nearest tap.
            std::fill(w, w + n, 0.0f);
            w[f < 0.5f ? before : before + 1] = 1.0f;
        }
        const int32_t firstTap = i0 - before - sourceOrigin;
        if (rows) {
            axis.first[size_t(c)] = firstTap;
        } else {
            int32_t* idx = axis.index.data() + size_t(c) * size_t(n);
            for (int32_t k = 0; k < n; ++k)
                idx[k] = FoldIndex(firstTap + k, sourceSize);
        }
    }
}

void ResamplePlan::PlanNearestAxis(Axis& axis, int32_t origin, int32_t count, int32_t lo, int32_t hi, bool rows) const
{
    const int32_t sourceOrigin = rows ? sourceBounds_.top : sourceBounds_.left;
    axis.origin = origin;
    axis.count = count;
    axis.index.resize(size_t(count));
    for (int32_t c = 0; c < count; ++c) {
        const float p = std::floor(ClampPosition(rows ? SourceY(origin + c) : SourceX(origin + c)) + 0.5f);
        const int32_t i = p <= float(lo) ? lo : (p >= float(hi - 1) ? hi - 1 : int32_t(p));
        axis.index[size_t(c)] = i - sourceOrigin;
    }
}

template <typename T>
void ResampleImage(Image<T>& destination, const Image<T>& source, const ResamplePlan& plan)
{
    const KLRect& db = destination.Bounds();
    switch (plan.GetMode()) {
    case ResamplePlan::Mode::Nothing:
        return;
    case ResamplePlan::Mode::Copy:
        CopyImageOverlap(destination, source, db);
        return;
    default:
        break;
    }
    if (db.IsEmpty() || destination.Data() == nullptr || source.Data() == nullptr)
        return;
    if (!(source.Bounds() == plan.SourceBounds()) || !db.IsInside(plan.DestinationArea())) {
        const ResamplePlan fitting(source.Bounds(), db, plan.SourceRect(), plan.DestinationRect(), plan.Kind());
        ResampleImage(destination, source, fitting);
        return;
    }

    if (plan.GetMode() == ResamplePlan::Mode::Nearest) {
        if (plan.Kind() == kResizeNearestByOffsets && db == source.Bounds()) {
            CopyImageOverlap(destination, source, db);
            return;
        }
        // Each pixel's values are copied at the destination's size; a source with
        // fewer values per pixel cannot supply them.
        if (source.pixelStrideT < destination.pixelStrideT)
            return;
        ResampleNearestPixels(destination, source, plan);
        return;
    }

    // The filtered kinds carry every value of a pixel through: both sides must agree.
    if (source.pixelStrideT != destination.pixelStrideT || destination.pixelStrideT < 1)
        return;
    if (plan.Taps() == 8)
        ResampleFiltered<T, 8>(destination, source, plan);
    else
        ResampleFiltered<T, 4>(destination, source, plan);
}

template <typename T>
void ResampleImage(Image<T>& destination, const Image<T>& source, const KLRect& sourceRect,
                   const KLRect& destinationRect, int32_t kind)
{
    const ResamplePlan plan(source.Bounds(), destination.Bounds(), sourceRect, destinationRect, kind);
    ResampleImage(destination, source, plan);
}

template void ResampleImage(Image<unsigned char>&, const Image<unsigned char>&, const KLRect&, const KLRect&,
                            int32_t);
template void ResampleImage(Image<unsigned short>&, const Image<unsigned short>&, const KLRect&, const KLRect&,
                            int32_t);
template void ResampleImage(Image<unsigned char>&, const Image<unsigned char>&, const ResamplePlan&);
template void ResampleImage(Image<unsigned short>&, const Image<unsigned short>&, const ResamplePlan&);
