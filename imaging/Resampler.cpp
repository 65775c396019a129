#include "imaging/Resampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
//
// Each source row needed is first converted to floats (only the columns the tile's
// taps reach), then filtered horizontally into a ring slot; each destination row
// combines the ring rows vertically. Every sum runs in tap order in single
// precision, lane by lane where four values go at once, so the vector code computes
// exactly what scalar code would.

using Float4 = float __attribute__((vector_size(16)));

Float4 LoadFour(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Channel values to floats.
void ToFloat(const unsigned char* src, size_t count, float* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
        _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
        _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
        _mm_storeu_ps(out + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
        _mm_storeu_ps(out + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
#endif
    for (; i < count; ++i)
        out[i] = float(src[i]);
}

void ToFloat(const unsigned short* src, size_t count, float* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
        _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero)));
    }
#endif
    for (; i < count; ++i)
        out[i] = float(src[i]);
}

// Four rounded, clamped values (already within 0 .. the pixel ceiling) stored as T.
void StoreFour(const Float4& v, unsigned char* out)
{
#if defined(__SSE2__)
    const __m128i n = _mm_cvttps_epi32(__m128(v));
    const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(n, n), _mm_setzero_si128());
    const int32_t four = _mm_cvtsi128_si32(packed);
    std::memcpy(out, &four, 4);
#else
    for (int j = 0; j < 4; ++j)
        out[j] = (unsigned char)(v[j]);
#endif
}

void StoreFour(const Float4& v, unsigned short* out)
{
#if defined(__SSE2__)
    // 0 .. 32768 does not fit a signed 16-bit pack: shift it down by 32768 first and
    // flip the top bit back afterwards.
    const __m128i n = _mm_sub_epi32(_mm_cvttps_epi32(__m128(v)), _mm_set1_epi32(32768));
    const __m128i packed = _mm_xor_si128(_mm_packs_epi32(n, n), _mm_set1_epi16(short(0x8000)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
#else
    for (int j = 0; j < 4; ++j)
        out[j] = (unsigned short)(v[j]);
#endif
}

template <int NT>
void FilterPixelScalar(const float* src, const int32_t* index, const float* weight, int32_t ps, float* out)
{
    for (int32_t c = 0; c < ps; ++c) {
        float acc = 0.0f;
#pragma GCC unroll 8
        for (int k = 0; k < NT; ++k)
            acc += weight[k] * src[ptrdiff_t(index[k]) * ps + c];
        out[c] = acc;
    }
}

// out[x][c] = sum over the taps of weight x source value for every column of the
// tile. Pixels of 3 or 4 values take all channels in one register; for 3 values the
// fourth lane reads the next pixel's first value and writes one float past the pixel
// (overwritten by the next pixel; both rows have a float to spare).
template <int NT>
void FilterRow(const float* __restrict src, const int32_t* __restrict index, const float* __restrict weight,
               int32_t width, int32_t ps, float* __restrict out)
{
    if (ps == 3 || ps == 4) {
        for (int32_t x = 0; x < width; ++x, index += NT, weight += NT, out += ps) {
            Float4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
#pragma GCC unroll 8
            for (int k = 0; k < NT; ++k)
                acc += weight[k] * LoadFour(src + ptrdiff_t(index[k]) * ps);
            std::memcpy(out, &acc, sizeof acc);
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x, index += NT, weight += NT, out += ps)
        FilterPixelScalar<NT>(src, index, weight, ps, out);
}

// One destination row: the ring rows combined with the row's weights (in tap order),
// rounded, clamped to the pixel range and truncated.
template <typename T, int NT>
void CombineRows(const float* const* rows, const float* weight, int32_t count, T* __restrict out, float ceiling)
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    const __m128 top = _mm_set1_ps(ceiling);
    for (; i + 4 <= count; i += 4) {
        Float4 acc = weight[0] * LoadFour(rows[0] + i);
#pragma GCC unroll 8
        for (int k = 1; k < NT; ++k)
            acc += weight[k] * LoadFour(rows[k] + i);
        const __m128 v = _mm_min_ps(_mm_max_ps(__m128(acc + 0.5f), zero), top);
        StoreFour(Float4(v), out + i);
    }
#endif
    for (; i < count; ++i) {
        float acc = weight[0] * rows[0][i];
#pragma GCC unroll 8
        for (int k = 1; k < NT; ++k)
            acc += weight[k] * rows[k][i];
        float v = acc + 0.5f;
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
    const size_t firstColumn = size_t(db.left - cols.origin) * NT;
    const float ceiling = sizeof(T) == 1 ? 255.0f : 32768.0f;

    // The source columns this tile's taps reach, and the taps counted from the first.
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    for (size_t i = 0; i < size_t(width) * NT; ++i) {
        lo = std::min(lo, cols.index[firstColumn + i]);
        hi = std::max(hi, cols.index[firstColumn + i]);
    }
    std::vector<int32_t> index(size_t(width) * NT);
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = cols.index[firstColumn + i] - lo;
    const float* colWeight = cols.weight.data() + firstColumn;
    const size_t spanValues = size_t(hi - lo + 1) * size_t(ps);

    // A float copy of one source row's span, and the ring of filtered rows: slot =
    // logical row modulo the tap count (the rows of one window are consecutive, so they
    // never share a slot). Each has one float to spare for the four-lane accesses.
    std::vector<float> sourceRow(spanValues + 1, 0.0f);
    const size_t ringStride = rowValues + 1;
    std::vector<float> ring(ringStride * NT);
    int32_t held[NT];
    std::fill(held, held + NT, INT_MIN);

    const float* window[NT];
    for (int32_t y = db.top; y < db.bottom; ++y) {
        const size_t r = size_t(y - rows.origin);
        const int32_t first = rows.first[r];
        for (int k = 0; k < NT; ++k) {
            const int32_t logical = first + k;
            const int32_t slot = ((logical % NT) + NT) % NT;
            float* slotRow = ring.data() + size_t(slot) * ringStride;
            if (held[slot] != logical) {
                const T* src = source.Data() + ptrdiff_t(plan.PhysicalRow(logical)) * source.rowStrideT +
                               ptrdiff_t(lo) * source.pixelStrideT;
                ToFloat(src, spanValues, sourceRow.data());
                FilterRow<NT>(sourceRow.data(), index.data(), colWeight, width, ps, slotRow);
                held[slot] = logical;
            }
            window[k] = slotRow;
        }
        CombineRows<T, NT>(window, rows.weight.data() + r * NT, int32_t(rowValues), destination.RowPtr(y), ceiling);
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
    // Equal sizes copy in place; so does kind 5 when the destination covers exactly the
    // source. Both are decided for the whole destination area, so that the tiles of
    // one resize all copy or all sample.
    if ((sw == dw && sh == dh) || (kind == kResizeNearestByOffsets && destinationArea == sourceBounds)) {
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
    if (plan.GetMode() == ResamplePlan::Mode::Nothing)
        return;
    if (db.IsEmpty() || destination.Data() == nullptr || source.Data() == nullptr)
        return;
    if (!(source.Bounds() == plan.SourceBounds()) || !db.IsInside(plan.DestinationArea())) {
        const ResamplePlan fitting(source.Bounds(), db, plan.SourceRect(), plan.DestinationRect(), plan.Kind());
        ResampleImage(destination, source, fitting);
        return;
    }
    if (plan.GetMode() == ResamplePlan::Mode::Copy) {
        CopyImageOverlap(destination, source, db);
        return;
    }

    if (plan.GetMode() == ResamplePlan::Mode::Nearest) {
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
