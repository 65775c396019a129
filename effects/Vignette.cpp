#include "effects/Vignette.h"

#include <QStringList>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <vector>

#include "effects/FastPower.h"
#include "effects/Lanes.h"
#include "effects/RgbLanes.h"
#include "effects/VectorWidth.h"
#include "effects/Noise.h"
#include "effects/RootBounds.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/Image.h"
#include "imaging/MathUtil.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

std::pair<float, float> ParseVignetteCenter(const QString& text)
{
    if (text.isEmpty())
        return {0.5f, 0.5f};
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return {0.5f, 0.5f};
    // A part that does not read as a finite number ("nan", "inf", overflow) reads 0.
    const auto fraction = [](const QString& part) {
        const float v = part.toFloat();
        return std::isfinite(v) ? v : 0.0f;
    };
    return {fraction(parts[0]), fraction(parts[1])};
}

VignetteMaskShape::VignetteMaskShape(const VignetteShape& shape, const KLRect& placement, bool gamma)
{
    halfRim = std::max(shape.feather, 1e-7f) * 0.98f + 0.02f;
    const float a = std::fabs(shape.amount);
    strength = gamma ? FastPower(a, 2.2f) : a;
    const int w = placement.Width(), h = placement.Height();
    const float longSide = float(std::max(w, h)), shortSide = float(std::min(w, h));
    const float q = shape.squareness;
    exponent = q < 0.0f ? 2.0f + 6.0f * std::min(-q, 1.0f) : 2.0f;
    inverseExponent = 1.0f / exponent;
    // Towards a circle (q > 0): the shorter side's scale grows and both distances are
    // scaled; towards a rectangle (q < 0) the exponent rises instead.
    float alpha = 1.0f, beta = 1.0f;
    if (q >= 0.0f) {
        alpha = (shortSide / longSide - 1.0f) * q + 1.0f;
        beta = (longSide / shortSide - 1.0f) * 0.5f * q + 1.0f;
    }
    sx = shape.kx * (w <= h ? alpha : 1.0f);
    sy = shape.ky * (h <= w ? alpha : 1.0f);
    beta_ = beta;

    // Outside the rim only the side matters: the sum of powers is compared instead.
    insideBelow = SumBelowRootEdge(1.0f - halfRim, inverseExponent);
    outsideAbove = SumAboveRootEdge(1.0f + halfRim, inverseExponent);
}

// The row loops hand eight-lane vectors only to lambdas that are always inlined: no
// vector crosses a call, so the warning about the calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"


// The gathered lookups and the one-pass distorted mask call the lane helpers with 256-
// and 512-bit vectors from functions built for the wider vector units, which clang
// (before 17) refuses as an ABI change; built by clang, they give way to the plain
// forms, which give the same values.
#if defined(__clang__)
#define VELOSTRA_VIGNETTE_WIDE 0
#else
#define VELOSTRA_VIGNETTE_WIDE 1
#endif

namespace {

// The first i in [from, n) where (v[i] == value) is Equal, or n; eight values a
// comparison while none is found.
template <bool Equal>
[[gnu::always_inline]] inline int32_t FirstWhere(const float* v, float value, int32_t from, int32_t n)
{
    int32_t i = from;
    for (; i + kLaneCount <= n; i += kLaneCount) {
        const v8f x = LoadLanes<v8f>(v + i);
        const v8i hit = Equal ? x == value : x != value;
        uint64_t words[4];
        std::memcpy(words, &hit, sizeof words);
        if (((words[0] | words[1]) | (words[2] | words[3])) != 0)
            break;
    }
    for (; i < n; ++i)
        if ((v[i] == value) == Equal)
            return i;
    return n;
}

// The noise's fade of a place t in its cell (0..1).
template <bool Quintic, typename Fl>
[[gnu::always_inline]] inline Fl NoiseFade(Fl t)
{
    if constexpr (Quintic)
        return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
    else
        return t * t * (3.0f - 2.0f * t);
}

// What the noise's value at the points of one row y shares: the place in the lattice
// row and its fade, and the two lattice rows.
struct NoiseRowTerms
{
    float fy, v;
    int32_t y0, y1;

    NoiseRowTerms(const NoiseField<float>& noise, float y)
    {
        const float Y = y * noise.frequencyY;
        const float flY = std::floor(Y);
        fy = Y - flY;
        v = noise.quintic ? NoiseFade<true>(fy) : NoiseFade<false>(fy);
        y0 = int32_t(flY);
        y1 = y0 + 1;
        if (noise.wrap) {
            y0 = PositiveModulo(y0, noise.periodY);
            y1 = PositiveModulo(y1, noise.periodY);
        }
    }
};

// The corners of the cell whose left lattice edge is flX, in row terms r: corner c's
// value at a point fx of the cell is (a + b dx) + d, its y part done.
struct NoiseCellCorners
{
    float a[4], b[4], d[4];

    NoiseCellCorners(const NoiseField<float>& noise, const NoiseRowTerms& r, float flX)
    {
        using N = NoiseField<float>;
        int32_t xa = int32_t(flX), xb = xa + 1;
        if (noise.wrap) {
            xa = PositiveModulo(xa, noise.periodX);
            xb = PositiveModulo(xb, noise.periodX);
        }
        const float* values = noise.values.get();
        const int32_t corners[4][2] = {{xa, r.y0}, {xb, r.y0}, {xa, r.y1}, {xb, r.y1}};
        const float dys[4] = {r.fy, r.fy, r.fy - 1.0f, r.fy - 1.0f};
        for (int c = 0; c < 4; ++c) {
            const int32_t h =
                noise.tableIndex[noise.permutation[corners[c][0] & N::kHashMask] ^ (corners[c][1] & N::kHashMask)];
            a[c] = 0.5f * values[h];
            b[c] = values[h + 1];
            d[c] = values[h + 2] * dys[c];
        }
    }

    // The unclamped noise at place fx of the cell (fade u), in a row of fade v.
    template <typename Fl>
    [[gnu::always_inline]] Fl Blend(Fl fx, Fl u, float v) const
    {
        const Fl c00 = a[0] + b[0] * fx + d[0], c10 = a[1] + b[1] * (fx - 1.0f) + d[1];
        const Fl c01 = a[2] + b[2] * fx + d[2], c11 = a[3] + b[3] * (fx - 1.0f) + d[3];
        return c00 * ((1.0f - u) * (1.0f - v)) + c10 * (u * (1.0f - v)) + c01 * ((1.0f - u) * v) + c11 * (u * v);
    }
};

// Of the n columns x = x0, x0 + 1, ...: the left edge of each one's noise cell (as a
// float) in cellLeft, its place in the cell in place. The floor is the truncation, less
// one below a negative fraction (exact for the lattice coordinates of any image, far
// below 2^31).
[[gnu::always_inline]] inline void NoiseCellPlaces(const NoiseField<float>& noise, int32_t x0, int32_t n,
                                                   float* cellLeft, float* place)
{
    const float frequency = noise.frequencyX;
    ForLanes(0, n, [&](auto z, int32_t i) __attribute__((always_inline)) {
        using Fl = decltype(z);
        Fl xs;
        if constexpr (sizeof(Fl) == sizeof(float))
            xs = float(x0 + i);
        else
            xs = __builtin_convertvector((v8i{0, 1, 2, 3, 4, 5, 6, 7} + (x0 + i)), v8f);
        const Fl X = xs * frequency;
        Fl t;
        if constexpr (sizeof(Fl) == sizeof(float))
            t = float(int32_t(X));
        else
            t = __builtin_convertvector(__builtin_convertvector(X, v8i), v8f);
        const Fl flX = t > X ? t - 1.0f : t;
        StoreLanes(cellLeft + i, flX);
        StoreLanes(place + i, X - flX);
    });
}

// noise.At(x, y) for the n points x = x0, x0 + 1, ... of row y, to the same bits:
// the lattice row, and along it the corner hashes and the terms of y, are worked out
// once per cell instead of once per pixel (the vignette's cells span hundreds of
// pixels). A first pass finds every point's cell and place in it, a second blends the
// corners over each run of points in one cell; both run several points per
// instruction. scratch holds n values.
template <bool Quintic>
[[gnu::always_inline]] inline void NoiseRow(const NoiseField<float>& noise, float y, int32_t x0, int32_t n,
                                            float* out, float* scratch)
{
    const NoiseRowTerms row(noise, y);
    const float lo = -noise.amplitude, hi = noise.amplitude;
    NoiseCellPlaces(noise, x0, n, out, scratch);
    for (int32_t start = 0; start < n;) {
        const float flX = out[start];
        const int32_t end = FirstWhere<false>(out, flX, start + 1, n);
        const NoiseCellCorners cell(noise, row, flX);
        ForLanes(start, end, [&](auto z, int32_t i) __attribute__((always_inline)) {
            using Fl = decltype(z);
            const Fl fx = LoadLanes<Fl>(scratch + i);
            const Fl raw = cell.Blend(fx, NoiseFade<Quintic>(fx), row.v);
            StoreLanes(out + i, ClampLanes(raw, Broadcast<Fl>(lo), Broadcast<Fl>(hi)));
        });
        start = end;
    }
}

// The gamma round trip at the loaded samples: for v = 0 .. levels, the first power of
// the value the sample loads as and the whole trip with nothing to darken. The same
// FastPower calls as the row, so the same bits.
struct SampleGammaTable
{
    int32_t levels = 0;
    float scale = 0.0f; // x * scale + 0.5 truncated is the sample a loaded x came from
    std::vector<float> first, roundTrip;
    // The whole trip in a quarter of the memory: the bits of each sample's trip less
    // those of the sample itself (a float step or two), with three bytes after the last
    // so that four bytes can be read at any entry; empty if a step does not fit a byte.
    std::vector<int8_t> tripSteps;

    SampleGammaTable(int32_t full, float inExp, float outExp) : levels(full), scale(float(full))
    {
        const size_t n = size_t(full) + 1;
        first.resize(n);
        roundTrip.resize(n);
        for (int32_t v = 0; v <= full; ++v)
            first[size_t(v)] = full == 255 ? float(v) / 255.0f : float(v) * (1.0f / 32768.0f);
        const std::vector<float> loaded = first;
        FastPowerRow(first.data(), inExp, first.data(), int32_t(n));
        for (size_t v = 0; v < n; ++v)
            roundTrip[v] = ClampToRange(first[v] - 0.0f, 0.0f, 1.0f);
        FastPowerRow(roundTrip.data(), outExp, roundTrip.data(), int32_t(n));
        tripSteps.assign(n + 3, 0);
        for (size_t v = 0; v < n; ++v) {
            const int64_t step =
                int64_t(std::bit_cast<int32_t>(roundTrip[v])) - int64_t(std::bit_cast<int32_t>(loaded[v]));
            if (step < -128 || step > 127) {
                tripSteps.clear();
                break;
            }
            tripSteps[v] = int8_t(step);
        }
    }
};

// The table for the standard exponents, or null.
const SampleGammaTable* SampleGammaTableFor(const VignetteGamma& gamma)
{
    if (gamma.inputExponent != 1.0f / 2.2f || gamma.outputExponent != 2.2f)
        return nullptr;
    if (gamma.sampleScale == 255) {
        static const SampleGammaTable eight(255, 1.0f / 2.2f, 2.2f);
        return &eight;
    }
    if (gamma.sampleScale == 32768) {
        static const SampleGammaTable sixteen(32768, 1.0f / 2.2f, 2.2f);
        return &sixteen;
    }
    return nullptr;
}

// Values g[from .. to) that are loaded samples, in place: with Trip each
// sample's whole round trip (nothing to darken there), otherwise its first power less
// darken[i], held to 0..1 (the second power still to come). Stops at the first value
// that is not a loaded sample and returns its index, or to. One value at a time from
// from on (the tails of the vector forms below).
template <bool Trip>
[[gnu::always_inline]] inline int32_t LookUpSampleValues(const SampleGammaTable& table, float* g, const float* darken,
                                                         int32_t from, int32_t to)
{
    const float* values = Trip ? table.roundTrip.data() : table.first.data();
    const float top = float(table.levels), scale = table.scale;
    const bool eight = table.levels == 255;
    for (int32_t i = from; i < to; ++i) {
        const float x = g[i];
        const int32_t k = int32_t(ClampToRangeLanes(x * scale + 0.5f, 0.0f, top));
        const float loaded = eight ? float(k) / 255.0f : float(k) * (1.0f / 32768.0f);
        if (std::bit_cast<uint32_t>(loaded) != std::bit_cast<uint32_t>(x))
            return i;
        g[i] = Trip ? values[k] : ClampToRangeLanes(values[k] - darken[i], 0.0f, 1.0f);
    }
    return to;
}

// The baseline processor's form: eight values a comparison, the table read one value
// at a time.
template <bool Trip>
[[gnu::always_inline]] inline int32_t LookUpSamplesPlain(const SampleGammaTable& table, float* g, const float* darken,
                                                         int32_t from, int32_t to)
{
    const float* values = Trip ? table.roundTrip.data() : table.first.data();
    const float top = float(table.levels), scale = table.scale;
    const bool eight = table.levels == 255;
    // The vector constants made once, not per vector.
    const v8f zeros = Broadcast<v8f>(0.0f), ones = Broadcast<v8f>(1.0f), tops = Broadcast<v8f>(top),
              scales = Broadcast<v8f>(scale);
    int32_t i = from;
    for (; i + kLaneCount <= to; i += kLaneCount) {
        const v8f x = LoadLanes<v8f>(g + i);
        const v8i k = __builtin_convertvector(ClampToRangeLanes(x * scales + 0.5f, zeros, tops), v8i);
        const v8f kf = __builtin_convertvector(k, v8f);
        const v8f loaded = eight ? kf / 255.0f : kf * (1.0f / 32768.0f);
        const v8i miss = reinterpret_cast<v8i>(loaded) != reinterpret_cast<v8i>(x);
        uint64_t words[4];
        std::memcpy(words, &miss, sizeof words);
        if (((words[0] | words[1]) | (words[2] | words[3])) != 0)
            break;
        int32_t ks[kLaneCount];
        float t[kLaneCount];
        std::memcpy(ks, &k, sizeof ks);
        for (int l = 0; l < kLaneCount; ++l)
            t[l] = values[ks[l]];
        v8f v = LoadLanes<v8f>(t);
        if constexpr (!Trip)
            v = ClampToRangeLanes(v - LoadLanes<v8f>(darken + i), zeros, ones);
        StoreLanes(g + i, v);
    }
    return LookUpSampleValues<Trip>(table, g, darken, i, to);
}

// Vectors of L floats and of L ints (8 or 16: 16 only inlined into AVX-512 code).
template <int L>
struct WideLanes;
template <>
struct WideLanes<8>
{
    using F = v8f;
    using I = v8i;
};
template <>
struct WideLanes<16>
{
    using F = float __attribute__((vector_size(64)));
    using I = int32_t __attribute__((vector_size(64)));
};

#if VELOSTRA_VIGNETTE_WIDE
// The four bytes at base + Scale x k, lane by lane, with the processor's gather (eight
// lanes per instruction).
template <int L, int Scale>
__attribute__((target("avx2"), always_inline)) inline typename WideLanes<L>::I GatherWords(
    const void* base, typename WideLanes<L>::I k)
{
    if constexpr (L == 8) {
        __m256i index;
        std::memcpy(&index, &k, sizeof index);
        const __m256i v = _mm256_i32gather_epi32(static_cast<const int*>(base), index, Scale);
        v8i out;
        std::memcpy(&out, &v, sizeof out);
        return out;
    } else {
        const v8i lo = __builtin_shufflevector(k, k, 0, 1, 2, 3, 4, 5, 6, 7);
        const v8i hi = __builtin_shufflevector(k, k, 8, 9, 10, 11, 12, 13, 14, 15);
        const v8i a = GatherWords<8, Scale>(base, lo), b = GatherWords<8, Scale>(base, hi);
        return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
}

// LookUpSampleValues over L values a vector (16 in AVX-512's registers, 8 in AVX2's),
// the table read by gathers: the same values.
template <int L, bool Trip>
__attribute__((target("avx2"), always_inline)) inline int32_t LookUpSamplesWide(const SampleGammaTable& table,
                                                                                float* g, const float* darken,
                                                                                int32_t from, int32_t to)
{
    using F = typename WideLanes<L>::F;
    using I = typename WideLanes<L>::I;
    const float* values = Trip ? table.roundTrip.data() : table.first.data();
    const float top = float(table.levels), scale = table.scale;
    const bool eight = table.levels == 255;
    const F zeros = F{} + 0.0f, ones = F{} + 1.0f, tops = F{} + top, scales = F{} + scale;
    const int8_t* steps = table.tripSteps.empty() ? nullptr : table.tripSteps.data();
    int32_t i = from;
    for (; i + L <= to; i += L) {
        F x;
        std::memcpy(&x, g + i, sizeof x);
        const I k = __builtin_convertvector(ClampToRangeLanes(x * scales + 0.5f, zeros, tops), I);
        const F kf = __builtin_convertvector(k, F);
        const F loaded = eight ? kf / 255.0f : kf * (1.0f / 32768.0f);
        const I miss = reinterpret_cast<I>(loaded) != reinterpret_cast<I>(x);
        uint64_t words[L / 2];
        std::memcpy(words, &miss, sizeof words);
        uint64_t any = 0;
        for (const uint64_t w : words)
            any |= w;
        if (any != 0)
            break;
        F v;
        if (Trip && steps) {
            // The sample's bits plus its step.
            const I step = (GatherWords<L, 1>(steps, k) << 24) >> 24;
            v = reinterpret_cast<F>(reinterpret_cast<I>(x) + step);
        } else {
            v = reinterpret_cast<F>(GatherWords<L, 4>(values, k));
        }
        if constexpr (!Trip) {
            F d;
            std::memcpy(&d, darken + i, sizeof d);
            v = ClampToRangeLanes(v - d, zeros, ones);
        }
        std::memcpy(g + i, &v, sizeof v);
    }
    return LookUpSampleValues<Trip>(table, g, darken, i, to);
}

template <bool Trip>
__attribute__((target("avx512f"))) int32_t LookUpSamplesAvx512(const SampleGammaTable& table, float* g,
                                                                const float* darken, int32_t from, int32_t to)
{
    return LookUpSamplesWide<16, Trip>(table, g, darken, from, to);
}

template <bool Trip>
__attribute__((target("avx2"))) int32_t LookUpSamplesAvx2(const SampleGammaTable& table, float* g,
                                                           const float* darken, int32_t from, int32_t to)
{
    return LookUpSamplesWide<8, Trip>(table, g, darken, from, to);
}
#endif

template <bool Trip>
int32_t LookUpSamplesGeneric(const SampleGammaTable& table, float* g, const float* darken, int32_t from, int32_t to)
{
    return LookUpSamplesPlain<Trip>(table, g, darken, from, to);
}

// Of the vector unit in use.
template <bool Trip>
int32_t LookUpSamples(const SampleGammaTable& table, float* g, const float* darken, int32_t from, int32_t to)
{
#if VELOSTRA_VIGNETTE_WIDE
    const int32_t bits = VectorWidthInUse();
    if (bits >= 512)
        return LookUpSamplesAvx512<Trip>(table, g, darken, from, to);
    if (bits >= 256)
        return LookUpSamplesAvx2<Trip>(table, g, darken, from, to);
#endif
    return LookUpSamplesGeneric<Trip>(table, g, darken, from, to);
}

// Values g[from .. to) (their first power taken) less their darkening, held to 0..1,
// then the second power.
[[gnu::always_inline]] inline void DarkenRange(float* g, const float* darken, int32_t from, int32_t to, float outExp)
{
    ForLanes(from, to, [&](auto z, int32_t i) __attribute__((always_inline)) {
        using Fl = decltype(z);
        const Fl darkened = LoadLanes<Fl>(g + i) - LoadLanes<Fl>(darken + i);
        StoreLanes(g + i, ClampToRangeLanes(darkened, Broadcast<Fl>(0.0f), Broadcast<Fl>(1.0f)));
    });
    FastPowerRow(g + from, outExp, g + from, to - from);
}

// The gamma round trip of n values g in place, each less its darken[i] in gamma 2.2
// (a value below black reads as black); darken is 0 over [zeroFrom, zeroTo). Loaded
// samples take the first power from the table, and in the run with nothing to darken
// the whole trip; from the first value that is not a loaded sample on, both powers are
// computed. Every value gets the bits of the computed trip either way.
[[gnu::always_inline]] inline void GammaRow(const SampleGammaTable& table, float inExp, float outExp, float* g,
                                            const float* darken, int32_t n, int32_t zeroFrom, int32_t zeroTo)
{
    int32_t done = LookUpSamples<false>(table, g, darken, 0, zeroFrom);
    if (done == zeroFrom)
        done = LookUpSamples<true>(table, g, darken, zeroFrom, zeroTo);
    if (done == zeroTo)
        done = LookUpSamples<false>(table, g, darken, zeroTo, n);
    FastPowerRow(g, outExp, g, std::min(zeroFrom, done));
    if (done > zeroTo)
        FastPowerRow(g + zeroTo, outExp, g + zeroTo, done - zeroTo);
    if (done == n)
        return;
    FastPowerRow(g + done, inExp, g + done, n - done);
    DarkenRange(g, darken, done, n, outExp);
}

[[gnu::always_inline]] inline void NoiseRowOf(const NoiseField<float>& noise, float y, int32_t x0, int32_t n,
                                              float* out, float* scratch)
{
    if (noise.quintic)
        NoiseRow<true>(noise, y, x0, n, out, scratch);
    else
        NoiseRow<false>(noise, y, x0, n, out, scratch);
}

// The distorted mask of whole rows where the distance is a square root (exponent 2,
// every shape that is not squarer than an ellipse), worked point by point in one pass
// with the same operations as the row buffers of the loop below: the two noises, the
// distance, its root and the mask. What the noises share along a column (the place in
// the cell and its fade) is worked out once for all rows of the band, what they share
// along a row once per row and cell. Where a row's points lie inside the rim, or
// outside it, whatever the noise (which is held to its amplitude), their mask is known
// without the noise.
struct NoiseColumns
{
    const NoiseField<float>* noise;
    std::vector<float> fx, u;
    std::vector<int32_t> cellStart; // the first column of each cell, then the width
    std::vector<float> cellLeft;    // each cell's left lattice edge

    NoiseColumns(const NoiseField<float>& field, int32_t x0, int32_t n)
        : noise(&field), fx(size_t(n)), u(size_t(n))
    {
        // As the first pass of NoiseRow.
        std::vector<float> left(static_cast<size_t>(n));
        NoiseCellPlaces(field, x0, n, left.data(), fx.data());
        for (int32_t i = 0; i < n; ++i) {
            u[size_t(i)] = field.quintic ? NoiseFade<true>(fx[size_t(i)]) : NoiseFade<false>(fx[size_t(i)]);
            if (i == 0 || left[size_t(i)] != cellLeft.back()) {
                cellStart.push_back(i);
                cellLeft.push_back(left[size_t(i)]);
            }
        }
        cellStart.push_back(n);
    }
};

struct DistortedMask
{
    NoiseColumns columns[2];
    float cx, cy, kx, ky, beta, strength;
    int32_t x0, width;
    // The bounds that decide a point without its noise (see Reach); reach is false
    // where they cannot be trusted (a scale that is zero or not finite).
    bool reach = false;
    double kxb = 0.0, kyb = 0.0, amplitude = 0.0, marginX = 0.0;

    DistortedMask(const NoiseField<float>& noiseX, const NoiseField<float>& noiseY, const VignetteShape& shape,
                  const VignetteMaskShape& ms, int32_t left, int32_t n)
        : columns{NoiseColumns(noiseX, left, n), NoiseColumns(noiseY, left, n)}, cx(float(shape.cx)),
          cy(float(shape.cy)), kx(ms.sx), ky(ms.sy), beta(ms.Beta()), strength(ms.strength), x0(left), width(n)
    {
        kxb = double(kx) * double(beta);
        kyb = double(beta) * double(ky);
        amplitude = std::max(std::fabs(double(noiseX.amplitude)), std::fabs(double(noiseY.amplitude)));
        // Far more than the rounding of x + noise - cx in float (a step of 2^-24 of the
        // largest of them), plus two pixels.
        marginX = 2.0 + 1e-6 * (std::fabs(double(cx)) + std::fabs(double(left)) + double(n) + amplitude);
        reach = std::isfinite(kxb) && std::isfinite(kyb) && std::isfinite(amplitude) && kxb > 0.0 && kyb > 0.0;
    }

    // Of row y, the columns [outA, outB) outside of which every point lies outside the
    // rim whatever its noise, and within them [inA, inB) whose points lie inside it;
    // false: the whole row lies outside.
    bool Reach(const VignetteMaskShape& ms, int32_t y, int32_t& outA, int32_t& inA, int32_t& inB,
               int32_t& outB) const
    {
        outA = inA = inB = 0;
        outB = width;
        if (!reach)
            return true;
        // Sums are compared with a relative margin far beyond the float rounding of the
        // distance terms (a few steps of 2^-24), and so are the distances.
        constexpr double r = 1e-5;
        const double ady = std::fabs(double(y) - double(cy));
        const double marginY = 2.0 + 1e-6 * (std::fabs(double(cy)) + std::fabs(double(y)) + amplitude);
        const double ayHi = ((ady + amplitude) * (1.0 + r) + marginY) * kyb * (1.0 + r);
        const double ayLo = std::max(0.0, (ady - amplitude) * (1.0 - r) - marginY) * kyb * (1.0 - r);
        const double outside = double(ms.outsideAbove) * (1.0 + r) - ayLo * ayLo;
        if (!std::isfinite(outside))
            return true;
        if (outside < 0.0)
            return false;
        // |x - cx| > qx: outside, whatever the noise.
        const double qx = (std::sqrt(outside) / (kxb * (1.0 - r)) + marginX) / (1.0 - r) + amplitude;
        const auto column = [&](double x) { return std::clamp(x - double(x0), -1.0, double(width) + 1.0); };
        outA = int32_t(std::clamp(std::ceil(column(double(cx) - qx - 1.0)), 0.0, double(width)));
        outB = int32_t(std::clamp(std::floor(column(double(cx) + qx + 1.0)) + 1.0, double(outA), double(width)));
        inA = inB = outA;
        const double inside = double(ms.insideBelow) * (1.0 - r) - ayHi * ayHi;
        if (!(inside > 0.0) || !std::isfinite(inside))
            return true;
        // |x - cx| < rx: inside, whatever the noise.
        const double rx = (std::sqrt(inside) / (kxb * (1.0 + r)) - marginX) / (1.0 + r) - amplitude;
        if (!(rx > 1.0))
            return true;
        const int32_t a = int32_t(std::clamp(std::ceil(column(double(cx) - rx + 1.0)), double(outA), double(outB)));
        const int32_t b = int32_t(std::clamp(std::floor(column(double(cx) + rx - 1.0)) + 1.0, double(outA), double(outB)));
        if (a < b) {
            inA = a;
            inB = b;
        }
        return true;
    }
};

// The terms of one run of points in a cell of each noise.
struct DistortedMaskRun
{
    const float* fx[2];
    const float* u[2];
    const NoiseCellCorners* cells[2];
    float v[2], lo[2], hi[2];
    float fy;
};

#if VELOSTRA_VIGNETTE_WIDE
template <typename F, typename I>
__attribute__((target("avx2"), always_inline)) inline F SquareRootLanes(F x)
{
    if constexpr (sizeof(F) == sizeof(float)) {
        return x >= 0.0f ? std::sqrt(x) : powf(x, 0.5f);
    } else {
        // A sum of squares is never negative: not-a-number, the only value the
        // processor's root gives other bits for than powf, has mask 0 either way.
        // (Halves split and joined in registers: through memory they would stall.)
        if constexpr (sizeof(F) == 32) {
            return reinterpret_cast<F>(_mm256_sqrt_ps(reinterpret_cast<__m256>(x)));
        } else {
            const v8f lo = __builtin_shufflevector(x, x, 0, 1, 2, 3, 4, 5, 6, 7);
            const v8f hi = __builtin_shufflevector(x, x, 8, 9, 10, 11, 12, 13, 14, 15);
            const v8f a = reinterpret_cast<v8f>(_mm256_sqrt_ps(reinterpret_cast<__m256>(lo)));
            const v8f b = reinterpret_cast<v8f>(_mm256_sqrt_ps(reinterpret_cast<__m256>(hi)));
            return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        }
    }
}

// The mask of points xs (their noise terms fx and u), times the strength.
template <typename F, typename I>
__attribute__((target("avx2"), always_inline)) inline F DistortedMaskPoints(const DistortedMask& mask,
                                                                           const VignetteMaskShape& ms,
                                                                           const DistortedMaskRun& run, F xs,
                                                                           const F (&fx)[2], const F (&u)[2])
{
    F n[2];
    for (int k = 0; k < 2; ++k)
        n[k] = ClampLanes(run.cells[k]->Blend(fx[k], u[k], run.v[k]), F{} + run.lo[k], F{} + run.hi[k]);
    const F px = xs + n[0];
    const F py = run.fy + n[1];
    const F bx = (px - mask.cx) * mask.kx * mask.beta;
    const F by = (py - mask.cy) * mask.beta * mask.ky;
    F ax, ay;
    if constexpr (sizeof(F) == sizeof(float)) {
        ax = AbsLanes(bx);
        ay = AbsLanes(by);
    } else {
        ax = reinterpret_cast<F>(reinterpret_cast<I>(bx) & 0x7FFFFFFF);
        ay = reinterpret_cast<F>(reinterpret_cast<I>(by) & 0x7FFFFFFF);
    }
    const F sum = ax * ax + ay * ay;
    return ms.MaskOfSum(sum, SquareRootLanes<F, I>(sum)) * mask.strength;
}

template <int L>
__attribute__((target("avx2"), always_inline)) inline void DistortedMaskSpan(const DistortedMask& mask,
                                                                             const VignetteMaskShape& ms,
                                                                             const DistortedMaskRun& run,
                                                                             float* darken, int32_t from, int32_t to)
{
    using F = typename WideLanes<L>::F;
    using I = typename WideLanes<L>::I;
    I iota;
    for (int l = 0; l < L; ++l)
        iota[l] = l;
    int32_t i = from;
    for (; i + L <= to; i += L) {
        F fx[2], u[2];
        for (int k = 0; k < 2; ++k) {
            std::memcpy(&fx[k], run.fx[k] + i, sizeof(F));
            std::memcpy(&u[k], run.u[k] + i, sizeof(F));
        }
        const F xs = __builtin_convertvector(iota + (mask.x0 + i), F);
        const F m = DistortedMaskPoints<F, I>(mask, ms, run, xs, fx, u);
        std::memcpy(darken + i, &m, sizeof m);
    }
    for (; i < to; ++i) {
        const float fx[2] = {run.fx[0][i], run.fx[1][i]}, u[2] = {run.u[0][i], run.u[1][i]};
        darken[i] = DistortedMaskPoints<float, int32_t>(mask, ms, run, float(mask.x0 + i), fx, u);
    }
}

// darken[0 .. width) of row y: the mask times the strength.
template <int L>
__attribute__((target("avx2"), always_inline)) inline void DistortedMaskRowBody(const DistortedMask& mask,
                                                                                const VignetteMaskShape& ms,
                                                                                int32_t y, float* darken)
{
    const float outside = 1.0f * mask.strength, inside = 0.0f * mask.strength;
    // darken[from .. to) = value, a vector at a time.
    const auto fill = [darken](int32_t from, int32_t to, float value) __attribute__((always_inline)) {
        using F = typename WideLanes<L>::F;
        const F v = F{} + value;
        int32_t i = from;
        for (; i + L <= to; i += L)
            std::memcpy(darken + i, &v, sizeof v);
        for (; i < to; ++i)
            darken[i] = value;
    };
    int32_t outA, inA, inB, outB;
    if (!mask.Reach(ms, y, outA, inA, inB, outB)) {
        fill(0, mask.width, outside);
        return;
    }
    fill(0, outA, outside);
    fill(inA, inB, inside);
    fill(outB, mask.width, outside);
    const NoiseRowTerms rows[2] = {NoiseRowTerms(*mask.columns[0].noise, float(y)),
                                   NoiseRowTerms(*mask.columns[1].noise, float(y))};
    const int32_t spans[2][2] = {{outA, inA}, {inB, outB}};
    for (const auto& span : spans) {
        int32_t i = span[0];
        if (i >= span[1])
            continue;
        // The cells of both noises holding column i, and the next columns where they
        // change.
        size_t cell[2];
        for (int k = 0; k < 2; ++k) {
            const std::vector<int32_t>& starts = mask.columns[k].cellStart;
            cell[k] = size_t(std::upper_bound(starts.begin(), starts.end(), i) - starts.begin()) - 1;
        }
        while (i < span[1]) {
            const NoiseCellCorners corners[2] = {
                NoiseCellCorners(*mask.columns[0].noise, rows[0], mask.columns[0].cellLeft[cell[0]]),
                NoiseCellCorners(*mask.columns[1].noise, rows[1], mask.columns[1].cellLeft[cell[1]])};
            int32_t end = span[1];
            for (int k = 0; k < 2; ++k)
                end = std::min(end, mask.columns[k].cellStart[cell[k] + 1]);
            DistortedMaskRun run;
            for (int k = 0; k < 2; ++k) {
                const NoiseColumns& c = mask.columns[k];
                run.fx[k] = c.fx.data();
                run.u[k] = c.u.data();
                run.cells[k] = &corners[k];
                run.v[k] = rows[k].v;
                run.lo[k] = -c.noise->amplitude;
                run.hi[k] = c.noise->amplitude;
            }
            run.fy = float(y);
            DistortedMaskSpan<L>(mask, ms, run, darken, i, end);
            for (int k = 0; k < 2; ++k)
                if (end == mask.columns[k].cellStart[cell[k] + 1])
                    ++cell[k];
            i = end;
        }
    }
}

__attribute__((target("avx512f"))) void DistortedMaskRowAvx512(const DistortedMask& mask, const VignetteMaskShape& ms,
                                                               int32_t y, float* darken)
{
    DistortedMaskRowBody<16>(mask, ms, y, darken);
}

__attribute__((target("avx2"))) void DistortedMaskRowAvx2(const DistortedMask& mask, const VignetteMaskShape& ms,
                                                          int32_t y, float* darken)
{
    DistortedMaskRowBody<8>(mask, ms, y, darken);
}
#endif

using DistortedMaskRowFn = void (*)(const DistortedMask&, const VignetteMaskShape&, int32_t, float*);

// The one-pass form for this shape and vector unit, or null (the row buffers then).
DistortedMaskRowFn DistortedMaskRowFor(const VignetteMaskShape& ms)
{
    if (ms.exponent != 2.0f)
        return nullptr;
#if VELOSTRA_VIGNETTE_WIDE
    const int32_t bits = VectorWidthInUse();
    return bits >= 512 ? DistortedMaskRowAvx512 : (bits >= 256 ? DistortedMaskRowAvx2 : nullptr);
#else
    return nullptr;
#endif
}

// The loop works a row at a time through row buffers, so that the powers run several
// values per instruction: the distance terms, the rim's roots and the two gamma powers.
template <bool Gamma, bool Distort>
[[gnu::always_inline]] inline void VignetteLoopBody(Image<float>& image, const NoiseField<float>& noiseX,
                                                    const NoiseField<float>& noiseY, const VignetteShape& shape,
                                                    const VignetteMaskShape& ms, int colourChannels, float inExp,
                                                    float outExp, const SampleGammaTable* table,
                                                    ProgressUpdateSink& progress, AbortTester& abortTester)
{
    const KLRect b = image.Bounds();
    if (b.IsEmpty())
        return;
    const int channels = std::min(colourChannels, int(image.layout.colourChannels));
    const int first = image.layout.ColourIndex(0);
    const float cx = float(shape.cx), cy = float(shape.cy);
    const float kx = ms.sx, ky = ms.sy, beta = ms.Beta(), p = ms.exponent;
    const float strength = ms.strength;
    const int32_t width = b.Width();
    const ptrdiff_t stride = image.pixelStrideT;

    const size_t n = static_cast<size_t>(width);
    std::vector<float> sum(n), darken(n), work(n), scratch(Distort ? n : 0);
    std::vector<float> rgbPlanes(Gamma && channels == 3 ? 3 * n : 0);
    // Without distortion the x term of the distance depends on the column only.
    std::vector<float> xTerm;
    if (!Distort) {
        xTerm.resize(size_t(width));
        for (int32_t i = 0; i < width; ++i)
            xTerm[size_t(i)] = std::fabs((float(b.left + i) - cx) * kx * beta);
        FastPowerRow(xTerm.data(), p, xTerm.data(), width);
    }

    const DistortedMaskRowFn distortedRow = Distort ? DistortedMaskRowFor(ms) : nullptr;
    std::unique_ptr<DistortedMask> distorted;
    if (distortedRow)
        distorted = std::make_unique<DistortedMask>(noiseX, noiseY, shape, ms, b.left, width);

    const double rows = b.Height();
    for (int y = b.top; y < b.bottom; ++y) {
        abortTester.ThrowIfAborted();
        progress.SetProgress((y - b.top) / rows);
        if (distortedRow) {
            distortedRow(*distorted, ms, y, darken.data());
        } else if (Distort) {
            float* dx = sum.data();
            float* dy = work.data();
            NoiseRowOf(noiseX, float(y), b.left, width, dx, scratch.data());
            NoiseRowOf(noiseY, float(y), b.left, width, dy, scratch.data());
            const float fy = float(y);
            ForLanes(0, width, [&](auto z, int32_t i) __attribute__((always_inline)) {
                using Fl = decltype(z);
                Fl xs;
                if constexpr (sizeof(Fl) == sizeof(float))
                    xs = float(b.left + i);
                else
                    xs = __builtin_convertvector((v8i{0, 1, 2, 3, 4, 5, 6, 7} + (b.left + i)), v8f);
                const Fl px = xs + LoadLanes<Fl>(dx + i);
                const Fl py = fy + LoadLanes<Fl>(dy + i);
                StoreLanes(dx + i, AbsLanes((px - cx) * kx * beta));
                StoreLanes(dy + i, AbsLanes((py - cy) * beta * ky));
            });
            FastPowerRow(dx, p, dx, width);
            FastPowerRow(dy, p, dy, width);
            ForLanes(0, width, [&](auto z, int32_t i) __attribute__((always_inline)) {
                using Fl = decltype(z);
                StoreLanes(dx + i, LoadLanes<Fl>(dx + i) + LoadLanes<Fl>(dy + i));
            });
        } else {
            const float yTerm = FastPower(std::fabs((float(y) - cy) * beta * ky), p);
            for (int32_t i = 0; i < width; ++i)
                sum[size_t(i)] = xTerm[size_t(i)] + yTerm;
        }
        if (!distortedRow) {
            // The mask of every point, times the strength.
            FastPowerRow(sum.data(), ms.inverseExponent, work.data(), width);
            ForLanes(0, width, [&](auto z, int32_t i) __attribute__((always_inline)) {
                using Fl = decltype(z);
                const Fl m = ms.MaskOfSum(LoadLanes<Fl>(sum.data() + i), LoadLanes<Fl>(work.data() + i));
                StoreLanes(darken.data() + i, m * strength);
            });
        }

        // The first run of points with nothing to darken.
        int32_t zeroFrom = 0, zeroTo = 0;
        if (Gamma && table) {
            zeroFrom = FirstWhere<true>(darken.data(), 0.0f, 0, width);
            zeroTo = FirstWhere<false>(darken.data(), 0.0f, zeroFrom, width);
        }

        // Darkened in gamma 2.2 (a value below black reads as black), one row of one
        // channel's values g at a time.
        const auto gammaPlane = [&](float* g) __attribute__((always_inline)) {
            if (table) {
                GammaRow(*table, inExp, outExp, g, darken.data(), width, zeroFrom, zeroTo);
            } else {
                FastPowerRow(g, inExp, g, width);
                DarkenRange(g, darken.data(), 0, width, outExp);
            }
        };

        float* row = image.RowPtr(y) + first;
        if (Gamma && table && channels == 3 && stride == 3) {
            // Packed RGB: the row's 3 x width values worked in place, each with its
            // pixel's darkening (repeated per channel into the row buffer). The run
            // with nothing to darken takes the whole trip from the table; the two sides
            // take the first power from it and the second as one row of powers each.
            float* d3 = rgbPlanes.data();
            int32_t i = 0;
            for (; i + kLaneCount <= width; i += kLaneCount) {
                const v8f d = LoadLanes<v8f>(darken.data() + i);
                StoreLanes(d3 + 3 * i, __builtin_shufflevector(d, d, 0, 0, 0, 1, 1, 1, 2, 2));
                StoreLanes(d3 + 3 * i + 8, __builtin_shufflevector(d, d, 2, 3, 3, 3, 4, 4, 4, 5));
                StoreLanes(d3 + 3 * i + 16, __builtin_shufflevector(d, d, 5, 5, 6, 6, 6, 7, 7, 7));
            }
            for (; i < width; ++i)
                d3[3 * i] = d3[3 * i + 1] = d3[3 * i + 2] = darken[size_t(i)];
            GammaRow(*table, inExp, outExp, row, d3, 3 * width, 3 * zeroFrom, 3 * zeroTo);
            continue;
        }
        if (Gamma && channels == 3 && stride >= 3) {
            // RGB: the row split into three planes and joined again, eight pixels at a
            // time, instead of one strided copy per channel.
            float* planes[3] = {rgbPlanes.data(), rgbPlanes.data() + n, rgbPlanes.data() + 2 * n};
            int32_t i = 0;
            for (; i + kLaneCount <= width; i += kLaneCount) {
                v8f r, g, bl;
                LoadRgbStrided(row + ptrdiff_t(i) * stride, int32_t(stride), r, g, bl);
                StoreLanes(planes[0] + i, r);
                StoreLanes(planes[1] + i, g);
                StoreLanes(planes[2] + i, bl);
            }
            for (; i < width; ++i)
                for (int c = 0; c < 3; ++c)
                    planes[c][i] = row[ptrdiff_t(i) * stride + c];
            for (float* plane : planes)
                gammaPlane(plane);
            for (i = 0; i + kLaneCount <= width; i += kLaneCount)
                StoreRgbStrided(row + ptrdiff_t(i) * stride, int32_t(stride), LoadLanes<v8f>(planes[0] + i),
                                LoadLanes<v8f>(planes[1] + i), LoadLanes<v8f>(planes[2] + i));
            for (; i < width; ++i)
                for (int c = 0; c < 3; ++c)
                    row[ptrdiff_t(i) * stride + c] = planes[c][i];
            continue;
        }
        for (int c = 0; c < channels; ++c) {
            float* v = row + c;
            if (Gamma) {
                float* g = stride == 1 ? v : work.data();
                if (stride != 1)
                    for (int32_t i = 0; i < width; ++i)
                        g[i] = v[i * stride];
                gammaPlane(g);
                if (stride != 1)
                    for (int32_t i = 0; i < width; ++i)
                        v[i * stride] = g[i];
            } else {
                for (int32_t i = 0; i < width; ++i)
                    v[i * stride] = (v[i * stride] - 1.0f) * (1.0f - darken[size_t(i)]) + 1.0f;
            }
        }
    }
}

// Compiled for each vector unit from the one body: only the register width differs,
// every value is the same.
template <bool Gamma, bool Distort>
void VignetteLoop(Image<float>& image, const NoiseField<float>& nx, const NoiseField<float>& ny,
                  const VignetteShape& shape, const VignetteMaskShape& ms, int channels, float in, float out,
                  const SampleGammaTable* table, ProgressUpdateSink& progress, AbortTester& abort)
{
    VectorKernel<&VignetteLoopBody<Gamma, Distort>>::Current()(image, nx, ny, shape, ms, channels, in, out, table,
                                                                progress, abort);
}

} // namespace

void ApplyVignetteMask(Image<float>& image, const KLRect& placement, const NoiseField<float>& noiseX,
                       const NoiseField<float>& noiseY, const VignetteShape& shape, bool distort, int colourChannels,
                       ProgressUpdateSink& progress, AbortTester& abortTester)
{
    const VignetteMaskShape ms(shape, placement, false);
    if (distort)
        VignetteLoop<false, true>(image, noiseX, noiseY, shape, ms, colourChannels, 0, 0, nullptr, progress,
                                  abortTester);
    else
        VignetteLoop<false, false>(image, noiseX, noiseY, shape, ms, colourChannels, 0, 0, nullptr, progress,
                                   abortTester);
}

void ApplyVignetteMaskGamma(Image<float>& image, const KLRect& placement, const NoiseField<float>& noiseX,
                            const NoiseField<float>& noiseY, const VignetteShape& shape, bool distort,
                            const VignetteGamma& gamma, ProgressUpdateSink& progress, AbortTester& abortTester)
{
    const VignetteMaskShape ms(shape, placement, true);
    const int n = gamma.colourChannels;
    const float in = gamma.inputExponent, out = gamma.outputExponent;
    const SampleGammaTable* table = SampleGammaTableFor(gamma);
    if (distort)
        VignetteLoop<true, true>(image, noiseX, noiseY, shape, ms, n, in, out, table, progress, abortTester);
    else
        VignetteLoop<true, false>(image, noiseX, noiseY, shape, ms, n, in, out, table, progress, abortTester);
}

template <typename T>
VignetteSetup::VignetteSetup(const RenderContext<T>& context)
{
    const ParameterMap& params = *context.parameters;
    // The amount is the strength of a mix: held to -100..100 for any stored value.
    const float a = static_cast<float>(ClampToControlRange(Key::VGva, GetDoubleParameter(params, Key::VGva)) * 0.01);
    if (a >= -1e-7 && a <= 1e-7)
        return;
    const float size = float(GetIntParameter(params, Key::VGvs));
    const float feather = float(GetIntParameter(params, Key::VGvf));
    const float distortionSize = float(GetIntParameter(params, Key::VGds));
    const float distortionAmount = float(GetIntParameter(params, Key::VGda));
    const float squareness = float(GetIntParameter(params, Key::VGrn)) * 0.01f;
    const std::pair<float, float> centre =
        params.contains(Key::VGce) ? ParseVignetteCenter(GetStringParameter(params, Key::VGce))
                                   : std::pair<float, float>(0.5f, 0.5f);
    const int seed = GetIntParameter(params, Key::RndS);

    const KLRect& p = context.PlacementRect();
    const int w = p.Width(), h = p.Height();
    const float scale = float(context.ScaleDivisor());

    // A centre far outside the image (a stored fraction of 1e30, say) is held where
    // it still converts to an int; the whole picture is outside the shape either way.
    const auto position = [](float fraction, int size, int origin) {
        const float limit = 16777216.0f;
        return int(ClampToRange(std::floor(fraction * float(size) + 0.5f), -limit, limit)) + origin;
    };
    shape_.cx = position(centre.first, w, p.left);
    shape_.cy = position(centre.second, h, p.top);
    float s = size > 0.0f ? 1.0f + size * 0.008f : 1.0f + size * 0.005f;
    s = std::max(s, 1e-7f);
    shape_.kx = (1.0f / s) / (float(w) * 0.5f);
    shape_.ky = (1.0f / s) / (float(h) * 0.5f);
    shape_.feather = static_cast<float>(((feather * 0.01) - 1.0) * 0.99) * 0.4f + 0.4f;
    shape_.amount = a;
    shape_.squareness = squareness;

    const KLRect& whole = context.ReferenceRect();
    const float cell =
        std::max(1.0f, float(whole.Width() + whole.Height()) * (distortionSize * 0.01f * 0.49f + 0.01f));
    const float amplitude = 0.003f * distortionAmount * cell / scale;

    const KLRect& filter = context.filterRect;
    noiseX_ = std::make_unique<NoiseField<float>>(false, filter.Width(), filter.Height(), seed);
    noiseX_->Init({cell, cell}, amplitude, seed, scale, false, {0.0f, 0.0f}, true);
    // The next seed wraps round past the largest int instead of overflowing.
    const int nextSeed = static_cast<int>(static_cast<uint32_t>(seed) + 1u);
    noiseY_ = std::make_unique<NoiseField<float>>(false, filter.Width(), filter.Height(), nextSeed);
    noiseY_->Init({cell, cell}, amplitude, nextSeed, scale, false, {0.0f, 0.0f}, true);

    placement_ = p;
    distort_ = distortionAmount > 0.0f;
    sampleScale_ = FullScale<T>();
    abortTester_ = context.abortTester;
}

VignetteSetup::~VignetteSetup() = default;

void VignetteSetup::Apply(ProgressUpdateSink& progress, Image<float>& image) const
{
    if (!noiseX_)
        return;
    AbortTester& abortTester = *abortTester_;
    if (shape_.amount < 0.0f) {
        ApplyVignetteMask(image, placement_, *noiseX_, *noiseY_, shape_, distort_, image.layout.colourChannels,
                          progress, abortTester);
    } else {
        ApplyVignetteMaskGamma(image, placement_, *noiseX_, *noiseY_, shape_, distort_,
                               VignetteGamma{image.layout.colourChannels, 2.2f, 1.0f / 2.2f, sampleScale_}, progress,
                               abortTester);
    }
}

template <typename T>
void ApplyVignette(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image)
{
    VignetteSetup(context).Apply(progress, image);
}

template VignetteSetup::VignetteSetup(const RenderContext<unsigned char>&);
template VignetteSetup::VignetteSetup(const RenderContext<unsigned short>&);
template void ApplyVignette<unsigned char>(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&);
template void ApplyVignette<unsigned short>(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&);
