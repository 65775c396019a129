#include "effects/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "effects/ChannelRows.h"
#include "effects/VectorWidth.h"
#include "imaging/MathUtil.h"
#include "render/ParallelBands.h"
#include "imaging/Progress.h"

// How the recursive blur is laid out for speed while every line still goes through
// exactly the arithmetic of a line-by-line recursion (so the result is bit for bit the
// same): kLanes lines are filtered side by side, their values interleaved in one work
// buffer, so that the divider and the multipliers work on independent lines while each
// line's own recursion waits for its previous value. The row pass takes kLanes / C
// rows with all their C channels; the column pass takes kLanes / C neighbouring
// columns, which lie next to each other in memory, so each image row is touched once
// per block instead of once per column. The left margin only feeds the recursion its
// three predecessors, so only those three are stored.
namespace {

constexpr int32_t kLanes = 24;
constexpr int32_t kGroups = kLanes / 8;

typedef double v8d __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));

#define VELOSTRA_ALWAYS_INLINE inline __attribute__((always_inline))
// The loops over a position's groups (3, or 6 for two blocks side by side) are
// unrolled, so that each group's three predecessors stay in registers: kept in an array
// on the stack, every step of the recursion waited for its stores to come back as loads.
#define VELOSTRA_EACH_GROUP _Pragma("GCC unroll 6")

struct Coefficients
{
    double b0, b1, b2, b3, B;
};

// One step of the recursion on a group of lanes: the new value from the input and the
// three predecessors, which then move on by one.
struct Recursion
{
    v8d b0, b1, b2, b3, B;

    VELOSTRA_ALWAYS_INLINE explicit Recursion(const Coefficients& k)
    {
        const v8d zero = {};
        b0 = zero + k.b0, b1 = zero + k.b1, b2 = zero + k.b2, b3 = zero + k.b3, B = zero + k.B;
    }
    VELOSTRA_ALWAYS_INLINE void Step(const v8d& in, v8d& p1, v8d& p2, v8d& p3, v8d& out) const
    {
        const v8d x = ((b1 * p1 + b2 * p2) + b3 * p3) / b0 + B * in;
        out = x;
        p3 = p2;
        p2 = p1;
        p1 = x;
    }
};

// Forward recursion from position 3 to len - 1, then the backward one from len - 4 down
// to 3, in place: position i holds the forward value until the backward pass replaces
// it, which is the moment it is last needed. G groups of 8 lanes a position: kGroups,
// or twice that for two blocks of lines side by side.
template <int G>
VELOSTRA_ALWAYS_INLINE void FilterBlockBody(double* buffer, int32_t len, const Coefficients& k)
{
    v8d* w = reinterpret_cast<v8d*>(buffer);
    const Recursion r(k);
    v8d p1[G], p2[G], p3[G];
    VELOSTRA_EACH_GROUP
    for (int g = 0; g < G; ++g) {
        p3[g] = w[0 * G + g];
        p2[g] = w[1 * G + g];
        p1[g] = w[2 * G + g];
    }
    for (int32_t i = 3; i < len; ++i) {
        v8d* at = w + ptrdiff_t(i) * G;
        VELOSTRA_EACH_GROUP
        for (int g = 0; g < G; ++g) {
            r.Step(at[g], p1[g], p2[g], p3[g], at[g]);
        }
    }
    VELOSTRA_EACH_GROUP
    for (int g = 0; g < G; ++g) {
        p1[g] = w[ptrdiff_t(len - 3) * G + g];
        p2[g] = w[ptrdiff_t(len - 2) * G + g];
        p3[g] = w[ptrdiff_t(len - 1) * G + g];
    }
    for (int32_t i = len - 4; i >= 3; --i) {
        v8d* at = w + ptrdiff_t(i) * G;
        VELOSTRA_EACH_GROUP
        for (int g = 0; g < G; ++g) {
            r.Step(at[g], p1[g], p2[g], p3[g], at[g]);
        }
    }
}

// The column pass of one full block of packed columns (kLanes values side by side in
// each row) straight from and to the image: the forward recursion converts each row's
// values as it reads them, the backward one converts and writes its results, and the
// buffer only holds the forward values between the two. The same operations in the
// same order as filling the lanes, FilterLines and FilterBlockBody, then reading them
// back.
//
// G groups of 8 values side by side: kGroups for one block, twice that for two blocks
// side by side (their lanes interleaved in a buffer of twice the lanes), which gives
// the divider twice the independent lines to work on while each waits for its last.
template <int G>
VELOSTRA_ALWAYS_INLINE void FilterColumnsBody(float* top, ptrdiff_t rowStride, int32_t n, int32_t margin,
                                              bool extendEdges, double* buffer, const Coefficients& k)
{
    v8d* w = reinterpret_cast<v8d*>(buffer);
    const v8d zero = {};
    const Recursion r(k);
// Row y's values of group g, converted.
#define VELOSTRA_LOAD_ROW(to, y, g)                                                                                 \
    do {                                                                                                            \
        v8f f;                                                                                                      \
        std::memcpy(&f, top + ptrdiff_t(y) * rowStride + 8 * (g), sizeof f);                                        \
        to = __builtin_convertvector(f, v8d);                                                                       \
    } while (false)
    v8d p1[G], p2[G], p3[G], last[G];
    VELOSTRA_EACH_GROUP
    for (int g = 0; g < G; ++g) {
        p1[g] = p2[g] = p3[g] = last[g] = zero;
        if (extendEdges) {
            VELOSTRA_LOAD_ROW(p1[g], 0, g);
            p2[g] = p3[g] = p1[g];
            VELOSTRA_LOAD_ROW(last[g], n - 1, g);
        }
    }
    // The rows are far apart in memory: ask for the ones a little ahead early.
    constexpr int32_t kAhead = 40;
    const int32_t len = 3 + n + margin;
    for (int32_t y = 0; y < n; ++y) {
        if (y + kAhead < n) {
            const float* ahead = top + ptrdiff_t(y + kAhead) * rowStride;
            for (int32_t line = 0; line < 8 * G; line += 16)
                __builtin_prefetch(ahead + line);
            __builtin_prefetch(ahead + 8 * G - 1);
        }
        v8d* at = w + ptrdiff_t(3 + y) * G;
        VELOSTRA_EACH_GROUP
        for (int g = 0; g < G; ++g) {
            v8d in;
            VELOSTRA_LOAD_ROW(in, y, g);
            r.Step(in, p1[g], p2[g], p3[g], at[g]);
        }
    }
    for (int32_t i = 3 + n; i < len; ++i) {
        v8d* at = w + ptrdiff_t(i) * G;
        VELOSTRA_EACH_GROUP
        for (int g = 0; g < G; ++g) {
            r.Step(last[g], p1[g], p2[g], p3[g], at[g]);
        }
    }
    VELOSTRA_EACH_GROUP
    for (int g = 0; g < G; ++g) {
        p1[g] = w[ptrdiff_t(len - 3) * G + g];
        p2[g] = w[ptrdiff_t(len - 2) * G + g];
        p3[g] = w[ptrdiff_t(len - 1) * G + g];
    }
    for (int32_t i = len - 4; i >= 3; --i) {
        const v8d* at = w + ptrdiff_t(i) * G;
        float* out = top + ptrdiff_t(i - 3) * rowStride;
        VELOSTRA_EACH_GROUP
        for (int g = 0; g < G; ++g) {
            v8d y;
            r.Step(at[g], p1[g], p2[g], p3[g], y);
            if (i < 3 + n) {
                const v8f f = __builtin_convertvector(y, v8f);
                std::memcpy(out + 8 * g, &f, sizeof f);
            }
        }
    }
#undef VELOSTRA_LOAD_ROW
}

// One output row of the 5 x 5 kernel: out[p] = sum over i, j of rows[i][p + j C] x
// weight (i, j), summed in double in the order i, then j.
VELOSTRA_ALWAYS_INLINE void DirectRowBody(const float* const* rows, float* out, int32_t count, int32_t C,
                                          const double* weights)
{
    int32_t p = 0;
    for (; p + 32 <= count; p += 32) {
        v8d acc[4] = {};
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j) {
                const double wt = weights[i * 5 + j];
                const float* s = rows[i] + p + j * C;
                for (int a = 0; a < 4; ++a) {
                    v8f f;
                    std::memcpy(&f, s + 8 * a, sizeof f);
                    acc[a] += __builtin_convertvector(f, v8d) * wt;
                }
            }
        }
        for (int a = 0; a < 4; ++a) {
            const v8f r = __builtin_convertvector(acc[a], v8f);
            std::memcpy(out + p + 8 * a, &r, sizeof r);
        }
    }
    for (; p < count; ++p) {
        double acc = 0.0;
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                acc += double(rows[i][p + j * C]) * weights[i * 5 + j];
        out[p] = float(acc);
    }
}

// Sharpening of a run of colour values: out = o + t (float(o + amount d) - o) with
// d = o - b and t the soft threshold of d, eight values at a time (each exactly as
// SharpenWeight and UnsharpMask spell it out one by one). out may be o or b: each
// value is read before it is written.
typedef int32_t v8i __attribute__((vector_size(32)));

VELOSTRA_ALWAYS_INLINE void SharpenRunBody(const float* o, const float* b, float* out, int32_t n, double amount,
                                           double threshold)
{
    int32_t i = 0;
    const v8d zero = {}, one = zero + 1.0;
    for (; i + 8 <= n; i += 8) {
        v8f vo, vb;
        std::memcpy(&vo, o + i, sizeof vo);
        std::memcpy(&vb, b + i, sizeof vb);
        const v8f d = vo - vb;
        v8i bits;
        std::memcpy(&bits, &d, sizeof bits);
        bits &= 0x7fffffff;
        v8f ad;
        std::memcpy(&ad, &bits, sizeof ad);
        const v8d x = __builtin_convertvector(ad, v8d) - threshold;
        v8d u = (x + 50.0 / 255.0) / (100.0 / 255.0);
        u = u < zero ? zero : u;
        u = one < u ? one : u;
        const v8f t = __builtin_convertvector(u * u * (3.0 - 2.0 * u), v8f);
        const v8f sharpened =
            __builtin_convertvector(__builtin_convertvector(vo, v8d) + amount * __builtin_convertvector(d, v8d), v8f);
        const v8f r = vo + t * (sharpened - vo);
        std::memcpy(out + i, &r, sizeof r);
    }
    for (; i < n; ++i) {
        const float d = o[i] - b[i];
        const float t = SharpenWeight(d, threshold);
        const float sharpened = float(double(o[i]) + amount * double(d));
        out[i] = o[i] + t * (sharpened - o[i]);
    }
}

using SharpenRunFn = void (*)(const float*, const float*, float*, int32_t, double, double);

__attribute__((target("avx512f"))) void SharpenRunAvx512(const float* o, const float* b, float* out, int32_t n,
                                                        double a, double t)
{
    SharpenRunBody(o, b, out, n, a, t);
}
__attribute__((target("avx2"))) void SharpenRunAvx2(const float* o, const float* b, float* out, int32_t n, double a,
                                                   double t)
{
    SharpenRunBody(o, b, out, n, a, t);
}
void SharpenRunGeneric(const float* o, const float* b, float* out, int32_t n, double a, double t)
{
    SharpenRunBody(o, b, out, n, a, t);
}

using FilterBlockFn = void (*)(double*, int32_t, const Coefficients&);
using DirectRowFn = void (*)(const float* const*, float*, int32_t, int32_t, const double*);
using FilterColumnsFn = void (*)(float*, ptrdiff_t, int32_t, int32_t, bool, double*, const Coefficients&);

// The same bodies compiled for the vector units the processor has: the arithmetic per
// value is identical (no fused multiply-add), only the width of the registers differs.
__attribute__((target("avx512f"))) void FilterBlockAvx512(double* b, int32_t len, const Coefficients& k)
{
    FilterBlockBody<kGroups>(b, len, k);
}
__attribute__((target("avx2"))) void FilterBlockAvx2(double* b, int32_t len, const Coefficients& k)
{
    FilterBlockBody<kGroups>(b, len, k);
}
void FilterBlockGeneric(double* b, int32_t len, const Coefficients& k)
{
    FilterBlockBody<kGroups>(b, len, k);
}
__attribute__((target("avx512f"))) void FilterBlockPairAvx512(double* b, int32_t len, const Coefficients& k)
{
    FilterBlockBody<2 * kGroups>(b, len, k);
}
__attribute__((target("avx512f"))) void FilterColumnsAvx512(float* t, ptrdiff_t rs, int32_t n, int32_t m, bool e,
                                                           double* b, const Coefficients& k)
{
    FilterColumnsBody<kGroups>(t, rs, n, m, e, b, k);
}
__attribute__((target("avx2"))) void FilterColumnsAvx2(float* t, ptrdiff_t rs, int32_t n, int32_t m, bool e,
                                                      double* b, const Coefficients& k)
{
    FilterColumnsBody<kGroups>(t, rs, n, m, e, b, k);
}
void FilterColumnsGeneric(float* t, ptrdiff_t rs, int32_t n, int32_t m, bool e, double* b, const Coefficients& k)
{
    FilterColumnsBody<kGroups>(t, rs, n, m, e, b, k);
}
__attribute__((target("avx512f"))) void FilterColumnPairAvx512(float* t, ptrdiff_t rs, int32_t n, int32_t m, bool e,
                                                              double* b, const Coefficients& k)
{
    FilterColumnsBody<2 * kGroups>(t, rs, n, m, e, b, k);
}
__attribute__((target("avx512f"))) void DirectRowAvx512(const float* const* r, float* o, int32_t n, int32_t C,
                                                       const double* w)
{
    DirectRowBody(r, o, n, C, w);
}
__attribute__((target("avx2"))) void DirectRowAvx2(const float* const* r, float* o, int32_t n, int32_t C,
                                                  const double* w)
{
    DirectRowBody(r, o, n, C, w);
}
void DirectRowGeneric(const float* const* r, float* o, int32_t n, int32_t C, const double* w)
{
    DirectRowBody(r, o, n, C, w);
}

// Moving a block of RGB rows into the lanes and back: each pixel's three values go
// as one masked vector load, conversion and store instead of three scalar ones (the
// masks also keep the loads inside the row). Lane r x 3 + c holds channel c of row r.
// The rows' pixels kRunsAhead runs of kRun ahead (three cache lines a run) are asked
// for early: the eight rows' streams alone left every load waiting for memory. (Asking
// early for the lines the way back writes made it slower.)

// Pixels of one row moved between the image and the lanes in one go, and how many
// such runs ahead the next one is asked for.
constexpr int32_t kRun = 16;
constexpr int32_t kRunsAhead = 4;

// stride: the doubles of one position (kLanes, or twice that for two blocks).
using RowsToLanesFn = void (*)(const float* const* rows, int32_t count, int32_t width, double* lanes,
                               int32_t stride);
using LanesToRowsFn = void (*)(float* const* rows, int32_t count, int32_t width, const double* lanes,
                               int32_t stride);

__attribute__((target("avx512f,avx512vl"))) void RowsToLanesRgbAvx512(const float* const* rows, int32_t count,
                                                                     int32_t width, double* lanes, int32_t stride)
{
    for (int32_t x = 0; x < width; ++x, lanes += stride) {
        if (x % kRun == 0 && x + kRun * kRunsAhead < width)
            for (int32_t r = 0; r < count; ++r) {
                const float* ahead = rows[r] + 3 * (x + kRun * kRunsAhead);
                __builtin_prefetch(ahead);
                __builtin_prefetch(ahead + 16);
                __builtin_prefetch(ahead + 32);
            }
        for (int32_t r = 0; r < count; ++r)
            _mm256_mask_storeu_pd(lanes + r * 3, 0x7, _mm256_cvtps_pd(_mm_maskz_loadu_ps(0x7, rows[r] + 3 * x)));
    }
}

__attribute__((target("avx512f,avx512vl"))) void LanesToRowsRgbAvx512(float* const* rows, int32_t count,
                                                                     int32_t width, const double* lanes, int32_t stride)
{
    for (int32_t x = 0; x < width; ++x, lanes += stride)
        for (int32_t r = 0; r < count; ++r)
            _mm_mask_storeu_ps(rows[r] + 3 * x, 0x7, _mm256_cvtpd_ps(_mm256_maskz_loadu_pd(0x7, lanes + r * 3)));
}

// One channel: a full block of kLanes rows moved into the lanes and back eight
// positions at a time, through 8 x 8 transposes of eight rows' values (lane r holds
// row r), instead of one scalar load, conversion and store a value. The rows are read
// packed (a grey image) or as one channel of RGB pixels (three floats a pixel, the
// pointers at the channel's first value); they are written packed. The same values
// as the scalar loops: only the order of the moves differs.

// r[i][j] -> r[j][i] for eight rows of eight floats.
__attribute__((target("avx512f,avx512vl"))) inline void Transpose8x8(__m256 r[8])
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// Eight values of a row from position p on, packed or a channel of RGB (every third
// value: the loads end at the eighth pixel's channel, never beyond the row).
template <int Stride>
__attribute__((target("avx512f,avx512vl"))) inline __m256 LoadEight(const float* p)
{
    if constexpr (Stride == 1) {
        return _mm256_loadu_ps(p);
    } else {
        const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
        const __m256 c = _mm256_maskz_loadu_ps(0x3F, p + 16);
        const __m256 first6 = _mm256_permutex2var_ps(a, _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 0, 0), b);
        return _mm256_permutex2var_ps(first6, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 10, 13), c);
    }
}

template <int Stride>
__attribute__((target("avx512f,avx512vl"))) void RowsToLanesOneAvx512(const float* const* rows, int32_t width,
                                                                      double* lanes)
{
    int32_t x0 = 0;
    for (; x0 + 8 <= width; x0 += 8) {
        if (x0 % kRun == 0 && x0 + kRun * kRunsAhead < width)
            for (int32_t r = 0; r < kLanes; ++r) {
                const float* ahead = rows[r] + ptrdiff_t(x0 + kRun * kRunsAhead) * Stride;
                for (int32_t line = 0; line < Stride; ++line)
                    __builtin_prefetch(ahead + 16 * line);
            }
        for (int32_t g = 0; g < kGroups; ++g) {
            __m256 v[8];
            for (int32_t i = 0; i < 8; ++i)
                v[i] = LoadEight<Stride>(rows[g * 8 + i] + ptrdiff_t(x0) * Stride);
            Transpose8x8(v);
            for (int32_t j = 0; j < 8; ++j)
                *reinterpret_cast<v8d*>(lanes + ptrdiff_t(x0 + j) * kLanes + g * 8) =
                    __builtin_convertvector(reinterpret_cast<v8f>(v[j]), v8d);
        }
    }
    for (; x0 < width; ++x0)
        for (int32_t r = 0; r < kLanes; ++r)
            lanes[ptrdiff_t(x0) * kLanes + r] = rows[r][ptrdiff_t(x0) * Stride];
}

// Positions left .. right - 1 of the lanes into the packed rows, position x at x - left.
__attribute__((target("avx512f,avx512vl"))) void LanesToRowsOneAvx512(float* const* rows, int32_t left,
                                                                     int32_t right, const double* lanes)
{
    int32_t x = left;
    for (; x + 8 <= right; x += 8)
        for (int32_t g = 0; g < kGroups; ++g) {
            __m256 v[8];
            for (int32_t j = 0; j < 8; ++j)
                v[j] = reinterpret_cast<__m256>(__builtin_convertvector(
                    *reinterpret_cast<const v8d*>(lanes + ptrdiff_t(x + j) * kLanes + g * 8), v8f));
            Transpose8x8(v);
            for (int32_t i = 0; i < 8; ++i)
                _mm256_storeu_ps(rows[g * 8 + i] + (x - left), v[i]);
        }
    for (; x < right; ++x)
        for (int32_t r = 0; r < kLanes; ++r)
            rows[r][x - left] = float(lanes[ptrdiff_t(x) * kLanes + r]);
}

using RowsToLanesOneFn = void (*)(const float* const* rows, int32_t width, double* lanes);
using LanesToRowsOneFn = void (*)(float* const* rows, int32_t left, int32_t right, const double* lanes);

struct Kernels
{
    FilterBlockFn filterBlock = FilterBlockGeneric;
    FilterBlockFn filterBlockPair = nullptr; // two blocks side by side; null: one at a time
    FilterColumnsFn filterColumns = FilterColumnsGeneric;
    FilterColumnsFn filterColumnPair = nullptr; // two blocks side by side; null: one at a time
    DirectRowFn directRow = DirectRowGeneric;
    SharpenRunFn sharpenRun = SharpenRunGeneric;
    RowsToLanesFn rowsToLanesRgb = nullptr; // null: the plain loops
    LanesToRowsFn lanesToRowsRgb = nullptr;
    RowsToLanesOneFn rowsToLanesOne = nullptr; // packed rows; null: the plain loops
    RowsToLanesOneFn rowsToLanesOneOfRgb = nullptr; // one channel of RGB rows
    LanesToRowsOneFn lanesToRowsOne = nullptr;
};

Kernels KernelsFor(int32_t widest)
{
    Kernels k;
    if (widest >= 512) {
        k.filterBlock = FilterBlockAvx512;
        k.filterBlockPair = FilterBlockPairAvx512;
        k.filterColumns = FilterColumnsAvx512;
        k.filterColumnPair = FilterColumnPairAvx512;
        k.directRow = DirectRowAvx512;
        k.sharpenRun = SharpenRunAvx512;
        if (__builtin_cpu_supports("avx512vl")) {
            k.rowsToLanesRgb = RowsToLanesRgbAvx512;
            k.lanesToRowsRgb = LanesToRowsRgbAvx512;
            k.rowsToLanesOne = RowsToLanesOneAvx512<1>;
            k.rowsToLanesOneOfRgb = RowsToLanesOneAvx512<3>;
            k.lanesToRowsOne = LanesToRowsOneAvx512;
        }
    } else if (widest >= 256) {
        k.filterBlock = FilterBlockAvx2;
        k.filterColumns = FilterColumnsAvx2;
        k.directRow = DirectRowAvx2;
        k.sharpenRun = SharpenRunAvx2;
    }
    return k;
}

// The kernels of the vector width in use (VectorWidth.h).
const Kernels& PickKernels()
{
    const int32_t width = VectorWidthInUse();
    static const Kernels k512 = KernelsFor(512), k256 = KernelsFor(256), k128 = KernelsFor(128);
    return width >= 512 ? k512 : (width >= 256 ? k256 : k128);
}

// The interleaved work buffer: positions of kLanes doubles, 64-byte aligned, zeroed.
class LaneBuffer
{
public:
    explicit LaneBuffer(int32_t positions) : size_(size_t(positions) * kLanes)
    {
        data_ = static_cast<double*>(::operator new[](size_ * sizeof(double), std::align_val_t(64)));
        std::fill_n(data_, size_, 0.0);
    }
    ~LaneBuffer() { ::operator delete[](data_, std::align_val_t(64)); }
    LaneBuffer(const LaneBuffer&) = delete;
    LaneBuffer& operator=(const LaneBuffer&) = delete;

    double* Data() const { return data_; }
    double* At(int32_t position) const { return data_ + ptrdiff_t(position) * kLanes; }
    size_t Positions() const { return size_ / kLanes; }

private:
    size_t size_;
    double* data_;
};

// The calling thread's work buffer of at least the given positions, kept for the
// thread's next blur: a buffer of a megabyte made and freed for every band of every
// blur would fault in fresh pages each time. What it held before does not matter:
// every position a block reads is written first, for every lane in use (a block with
// lanes out of use zeroes them).
const LaneBuffer& ThreadLaneBuffer(int32_t positions)
{
    thread_local std::unique_ptr<LaneBuffer> buffer;
    if (!buffer || buffer->Positions() < size_t(positions)) {
        buffer.reset();
        buffer = std::make_unique<LaneBuffer>(positions);
    }
    return *buffer;
}

// Two blocks of lines side by side only while their work buffer stays within about the
// second-level cache: longer lines take one block at a time, in a buffer of their own
// size, so the threads' buffers are never much larger than one block's.
constexpr size_t kPairBufferBytes = size_t(1) << 20;

bool PairFits(int32_t length, int32_t margin)
{
    return 2 * size_t(3 + length + margin) * kLanes * sizeof(double) <= kPairBufferBytes;
}

// Positions of the work buffer of a pass over lines of length values: room for two
// blocks side by side where the processor filters them so and they fit.
int32_t PassPositions(bool pairs, int32_t length, int32_t margin)
{
    return (pairs && PairFits(length, margin) ? 2 : 1) * (3 + length + margin);
}
int32_t ColumnPassPositions(int32_t height, int32_t margin)
{
    return PassPositions(PickKernels().filterColumnPair != nullptr, height, margin);
}
int32_t RowPassPositions(int32_t width, int32_t margin)
{
    return PassPositions(PickKernels().filterBlockPair != nullptr, width, margin);
}

struct Plane
{
    float* data;
    int32_t width;
    int32_t height;
    ptrdiff_t pixelStride;
    ptrdiff_t rowStride;
    // Where the row pass reads its lines, when not from the plane itself: an image of
    // the same size (the blur of a copy without the copy). The column pass ignores it.
    const float* from = nullptr;
    ptrdiff_t fromPixelStride = 0;
    ptrdiff_t fromRowStride = 0;
    // The columns the row pass writes, when not all: outLeft .. outLeft + outWidth - 1
    // of each line, at data + (x - outLeft) x pixelStride. The column pass ignores it.
    int32_t outLeft = 0;
    int32_t outWidth = -1;
};

// Fills the three predecessors and the right margin of the lanes in use from each
// line's end values, runs the recursion, and leaves the result at positions 3 ..
// 3 + n - 1.
void FilterLines(const LaneBuffer& buf, int32_t n, int32_t margin, int32_t used, bool extendEdges,
                 const Coefficients& k, bool pair = false)
{
    const int32_t lanes = pair ? 2 * kLanes : kLanes;
    double* const data = buf.Data();
    double first[2 * kLanes] = {}, last[2 * kLanes] = {};
    if (extendEdges) {
        std::copy_n(data + ptrdiff_t(3) * lanes, used, first);
        std::copy_n(data + ptrdiff_t(3 + n - 1) * lanes, used, last);
    }
    for (int32_t i = 0; i < 3; ++i)
        std::copy_n(first, lanes, data + ptrdiff_t(i) * lanes);
    const int32_t len = 3 + n + margin;
    for (int32_t i = 3 + n; i < len; ++i)
        std::copy_n(last, lanes, data + ptrdiff_t(i) * lanes);
    (pair ? PickKernels().filterBlockPair : PickKernels().filterBlock)(data, len, k);
}


// Rows: kLanes / C rows per block, lane r x C + c holding channel c of row r.
template <int C, typename BeforeBlock>
void RowPassC(const Plane& p, int32_t margin, bool extendEdges, const Coefficients& k, const LaneBuffer& buf,
              BeforeBlock before)
{
    constexpr int32_t R = kLanes / C;
    for (int32_t y0 = 0; y0 < p.height; y0 += R) {
        before(y0, p.height);
        const int32_t rows = std::min(R, p.height - y0);
        if (rows < R)
            std::fill_n(buf.Data(), size_t(3 + p.width + margin) * kLanes, 0.0);
        float* rowPtr[R];
        const float* fromPtr[R];
        for (int32_t r = 0; r < rows; ++r) {
            rowPtr[r] = p.data + ptrdiff_t(y0 + r) * p.rowStride;
            fromPtr[r] = p.from ? p.from + ptrdiff_t(y0 + r) * p.fromRowStride : rowPtr[r];
        }
        const ptrdiff_t fromStride = p.from ? p.fromPixelStride : p.pixelStride;
        const int32_t outLeft = p.outLeft, outRight = p.outWidth < 0 ? p.width : p.outLeft + p.outWidth;
        const Kernels& kernels = PickKernels();
        const bool rgbLanes = C == 3 && p.pixelStride == 3 && fromStride == 3 && kernels.rowsToLanesRgb &&
                              outLeft == 0 && outRight == p.width;
        // The block's rows are read and written a run of kRun pixels of one row after
        // another, each row's next run asked for ahead: a row at a time per pixel would
        // keep up to 24 streams of memory open at once, more than the processor's
        // prefetcher follows, and every load would wait for memory.
        if (rgbLanes && kernels.filterBlockPair && y0 + 2 * R <= p.height &&
            PairFits(p.width, margin) && buf.Positions() >= 2 * size_t(3 + p.width + margin)) {
            // Two full blocks side by side, twice the independent lines for the divider.
            float* pairRows[2 * R];
            const float* pairFrom[2 * R];
            for (int32_t r = 0; r < 2 * R; ++r) {
                pairRows[r] = p.data + ptrdiff_t(y0 + r) * p.rowStride;
                pairFrom[r] = p.from ? p.from + ptrdiff_t(y0 + r) * p.fromRowStride : pairRows[r];
            }
            double* const first = buf.Data() + ptrdiff_t(3) * 2 * kLanes;
            kernels.rowsToLanesRgb(pairFrom, 2 * R, p.width, first, 2 * kLanes);
            FilterLines(buf, p.width, margin, 2 * kLanes, extendEdges, k, true);
            kernels.lanesToRowsRgb(pairRows, 2 * R, p.width, first, 2 * kLanes);
            y0 += R;
            before(y0, p.height); // the second block's report, after both
            continue;
        }
        // One channel, a full block: through the transposes.
        const RowsToLanesOneFn oneIn =
            C != 1 || rows != R ? nullptr
                                : (fromStride == 1 ? kernels.rowsToLanesOne
                                                   : (fromStride == 3 ? kernels.rowsToLanesOneOfRgb : nullptr));
        const bool oneOut = C == 1 && rows == R && p.pixelStride == 1 && kernels.lanesToRowsOne;
        if (rgbLanes) {
            kernels.rowsToLanesRgb(fromPtr, rows, p.width, buf.At(3), kLanes);
        } else if (oneIn) {
            oneIn(fromPtr, p.width, buf.At(3));
        } else {
            for (int32_t x0 = 0; x0 < p.width; x0 += kRun) {
                const int32_t x1 = std::min(p.width, x0 + kRun);
                for (int32_t r = 0; r < rows; ++r) {
                    const float* s = fromPtr[r];
                    if (x1 + kRunsAhead * kRun <= p.width)
                        __builtin_prefetch(s + ptrdiff_t(x0 + kRunsAhead * kRun) * fromStride);
                    for (int32_t x = x0; x < x1; ++x) {
                        double* d = buf.At(3 + x) + r * C;
                        const ptrdiff_t off = ptrdiff_t(x) * fromStride;
                        for (int c = 0; c < C; ++c)
                            d[c] = s[off + c];
                    }
                }
            }
        }
        FilterLines(buf, p.width, margin, rows * C, extendEdges, k);
        if (rgbLanes) {
            kernels.lanesToRowsRgb(rowPtr, rows, p.width, buf.At(3), kLanes);
        } else if (oneOut) {
            kernels.lanesToRowsOne(rowPtr, outLeft, outRight, buf.At(3));
        } else {
            for (int32_t x0 = outLeft; x0 < outRight; x0 += kRun) {
                const int32_t x1 = std::min(outRight, x0 + kRun);
                for (int32_t r = 0; r < rows; ++r) {
                    float* d = rowPtr[r];
                    if (x1 + kRunsAhead * kRun <= outRight)
                        __builtin_prefetch(d + ptrdiff_t(x0 - outLeft + kRunsAhead * kRun) * p.pixelStride, 1);
                    for (int32_t x = x0; x < x1; ++x) {
                        const double* s = buf.At(3 + x) + r * C;
                        const ptrdiff_t off = ptrdiff_t(x - outLeft) * p.pixelStride;
                        for (int c = 0; c < C; ++c)
                            d[off + c] = float(s[c]);
                    }
                }
            }
        }
    }
}

// Columns: kLanes / C neighbouring columns per block, lane j x C + c holding channel c
// of column j; for packed pixels a block's values in one row are one contiguous run.
template <int C, typename BeforeBlock>
void ColumnPassC(const Plane& p, int32_t margin, bool extendEdges, const Coefficients& k, const LaneBuffer& buf,
                 BeforeBlock before)
{
    constexpr int32_t K = kLanes / C;
    const bool packed = p.pixelStride == C;
    for (int32_t x0 = 0; x0 < p.width; x0 += K) {
        before(x0, p.width);
        const int32_t cols = std::min(K, p.width - x0);
        const int32_t used = cols * C;
        float* top = p.data + ptrdiff_t(x0) * p.pixelStride;
        if (packed && cols == K && K * C == kLanes) {
            const Kernels& kernels = PickKernels();
            if (kernels.filterColumnPair && x0 + 2 * K <= p.width &&
                PairFits(p.height, margin) && buf.Positions() >= 2 * size_t(3 + p.height + margin)) {
                kernels.filterColumnPair(top, p.rowStride, p.height, margin, extendEdges, buf.Data(), k);
                x0 += K;
                before(x0, p.width); // the second block's report, after both
                continue;
            }
            kernels.filterColumns(top, p.rowStride, p.height, margin, extendEdges, buf.Data(), k);
            continue;
        }
        if (cols < K)
            std::fill_n(buf.Data(), size_t(3 + p.height + margin) * kLanes, 0.0);
        if (packed && cols == K) {
            // The rows are far apart in memory: ask for the ones a little ahead early.
            constexpr int32_t kAhead = 40;
            for (int32_t y = 0; y < p.height; ++y) {
                const float* s = top + ptrdiff_t(y) * p.rowStride;
                if (y + kAhead < p.height) {
                    __builtin_prefetch(s + kAhead * p.rowStride);
                    __builtin_prefetch(s + kAhead * p.rowStride + K * C - 1);
                }
                double* d = buf.At(3 + y);
                for (int32_t l = 0; l < K * C; ++l)
                    d[l] = s[l];
            }
        } else {
            for (int32_t y = 0; y < p.height; ++y) {
                const float* s = top + ptrdiff_t(y) * p.rowStride;
                double* d = buf.At(3 + y);
                for (int32_t j = 0; j < cols; ++j)
                    for (int c = 0; c < C; ++c)
                        d[j * C + c] = s[ptrdiff_t(j) * p.pixelStride + c];
            }
        }
        FilterLines(buf, p.height, margin, used, extendEdges, k);
        if (packed && cols == K) {
            for (int32_t y = 0; y < p.height; ++y) {
                float* d = top + ptrdiff_t(y) * p.rowStride;
                const double* s = buf.At(3 + y);
                for (int32_t l = 0; l < K * C; ++l)
                    d[l] = float(s[l]);
            }
        } else {
            for (int32_t y = 0; y < p.height; ++y) {
                float* d = top + ptrdiff_t(y) * p.rowStride;
                const double* s = buf.At(3 + y);
                for (int32_t j = 0; j < cols; ++j)
                    for (int c = 0; c < C; ++c)
                        d[ptrdiff_t(j) * p.pixelStride + c] = float(s[j * C + c]);
            }
        }
    }
}

template <bool Rows, typename BeforeBlock>
void RunPass(int32_t channels, const Plane& p, int32_t margin, bool extendEdges, const Coefficients& k,
             const LaneBuffer& buf, BeforeBlock before)
{
    switch (channels) {
#define VELOSTRA_BLUR_CASE(n)                                                                                       \
    case n:                                                                                                         \
        if (Rows)                                                                                                   \
            RowPassC<n>(p, margin, extendEdges, k, buf, before);                                                    \
        else                                                                                                        \
            ColumnPassC<n>(p, margin, extendEdges, k, buf, before);                                                 \
        break;
        VELOSTRA_BLUR_CASE(1)
        VELOSTRA_BLUR_CASE(2)
        VELOSTRA_BLUR_CASE(3)
        VELOSTRA_BLUR_CASE(4)
        VELOSTRA_BLUR_CASE(5)
#undef VELOSTRA_BLUR_CASE
    default:
        break; // no layout of the program has more than four colours and alpha
    }
}

Coefficients ToCoefficients(const RecursiveGaussianCoefficients& c)
{
    return Coefficients{c.b0, c.b1, c.b2, c.b3, c.B};
}

Plane PlaneOf(Image<float>& image)
{
    const KLRect& b = image.Bounds();
    return Plane{image.Data(), b.Width(), b.Height(), image.pixelStrideT, image.rowStrideT};
}

struct NoHook
{
    void operator()(int32_t, int32_t) const {}
};

void RunRecursivePass(Image<float>& image, double sigma, bool extendEdges, bool rows)
{
    const Plane p = PlaneOf(image);
    if (!(sigma >= 0.5) || p.width < 4 || p.height < 4)
        return;
    const Coefficients k = ToCoefficients(ComputeRecursiveGaussianCoefficients(sigma));
    const int32_t margin = GaussianBlurMargin(sigma, extendEdges);
    const LaneBuffer& buf =
        ThreadLaneBuffer(rows ? RowPassPositions(p.width, margin) : ColumnPassPositions(p.height, margin));
    if (rows)
        RunPass<true>(image.layout.totalChannels, p, margin, extendEdges, k, buf, NoHook());
    else
        RunPass<false>(image.layout.totalChannels, p, margin, extendEdges, k, buf, NoHook());
}

} // namespace

RecursiveGaussianCoefficients ComputeRecursiveGaussianCoefficients(double s)
{
    RecursiveGaussianCoefficients c;
    c.q = s >= 2.5 ? 0.98711 * s - 0.96330 : 3.97156 - 4.14554 * std::sqrt(1.0 - 0.26891 * s);
    const double q = c.q, q2 = q * q, q3 = q2 * q;
    c.b0 = 1.57825 + 2.44413 * q + 1.4281 * q2 + 0.422205 * q3;
    c.b1 = 2.44413 * q + 2.85619 * q2 + 1.26661 * q3;
    c.b2 = -(1.4281 * q2 + 1.26661 * q3);
    c.b3 = 0.422205 * q3;
    c.B = 1.0 - (c.b1 + c.b2 + c.b3) / c.b0;
    return c;
}

int32_t GaussianBlurMargin(double sigma, bool extendEdges)
{
    const double m = extendEdges ? std::max(std::floor(6.0 * sigma + 0.5), 10.0)
                                 : std::max(std::floor(3.0 * sigma + 0.5), 3.0);
    // A margin this long could never be allocated; refuse it as memory rather than
    // letting the conversion overflow.
    if (!(m <= double(1 << 26)))
        throw std::bad_alloc();
    return int32_t(m);
}

namespace {

// Chunks per way of each pass: a pass ends when its slowest chunk does, and a chunk
// costs only a lock to hand out, so many small ones leave the threads little to wait
// for at the end.
constexpr int32_t kBlurChunksPerWay = 12;

// Both passes cut into bands of whole blocks of lines: rows, then columns, each chunk
// with a work buffer of its own.
void ParallelRecursivePasses(const ParallelBands& bands, int32_t channels, const Plane& p, const Plane& c,
                             int32_t margin, bool extendEdges, const Coefficients& k, ProgressUpdateSink* progress,
                             double lo, double hi)
{
    const double mid = lo + (hi - lo) * 0.5;
    ProgressRange rowRange(progress, lo, mid), columnRange(progress, mid, hi);
    const int32_t block = kLanes / std::max(1, channels);
    bands.Run(
        p.height, bands.ChunkFor(p.height, kBlurChunksPerWay, block),
        [&](int32_t y0, int32_t y1) {
            Plane rows = p;
            rows.data = p.data + ptrdiff_t(y0) * p.rowStride;
            if (p.from)
                rows.from = p.from + ptrdiff_t(y0) * p.fromRowStride;
            rows.height = y1 - y0;
            const LaneBuffer& buf = ThreadLaneBuffer(RowPassPositions(p.width, margin));
            RunPass<true>(channels, rows, margin, extendEdges, k, buf, NoHook());
        },
        progress ? &rowRange : nullptr);
    bands.Run(
        c.width, bands.ChunkFor(c.width, kBlurChunksPerWay, block),
        [&](int32_t x0, int32_t x1) {
            Plane columns = c;
            columns.data = c.data + ptrdiff_t(x0) * c.pixelStride;
            columns.width = x1 - x0;
            const LaneBuffer& buf = ThreadLaneBuffer(ColumnPassPositions(c.height, margin));
            RunPass<false>(channels, columns, margin, extendEdges, k, buf, NoHook());
        },
        progress ? &columnRange : nullptr);
}

void RunRecursivePasses(int32_t channels, const Plane& rows, const Plane& columns, double sigma, AbortTester* abort,
                        bool extendEdges, ProgressUpdateSink* progress, double lo, double hi,
                        const ParallelBands* bands);

// The recursive blur of image, its row pass reading from (when given) instead of
// image itself.
KLResult RecursiveBlur(Image<float>& image, const Image<float>* from, double sigma, AbortTester* abort,
                       bool extendEdges, ProgressUpdateSink* progress, double lo, double hi,
                       const ParallelBands* bands)
{
    Plane p = PlaneOf(image);
    if (from) {
        p.from = from->PixelPtr(image.Bounds().left, image.Bounds().top);
        p.fromPixelStride = from->pixelStrideT;
        p.fromRowStride = from->rowStrideT;
    }
    Plane columns = p;
    columns.from = nullptr;
    RunRecursivePasses(image.layout.totalChannels, p, columns, sigma, abort, extendEdges, progress, lo, hi, bands);
    return KLResult(KLResult::kDone);
}

// The row pass over rows, then the column pass over columns (the same lines' memory
// after the row pass, or the part of it the row pass wrote).
void RunRecursivePasses(int32_t channels, const Plane& rows, const Plane& columns, double sigma, AbortTester* abort,
                        bool extendEdges, ProgressUpdateSink* progress, double lo, double hi,
                        const ParallelBands* bands)
{
    const Coefficients k = ToCoefficients(ComputeRecursiveGaussianCoefficients(sigma));
    const int32_t margin = GaussianBlurMargin(sigma, extendEdges);
    if (bands) {
        ParallelRecursivePasses(*bands, channels, rows, columns, margin, extendEdges, k, progress, lo, hi);
        return;
    }
    const LaneBuffer& buf =
        ThreadLaneBuffer(std::max(RowPassPositions(rows.width, margin), ColumnPassPositions(columns.height, margin)));
    const double mid = lo + (hi - lo) * 0.5;
    auto hook = [&](double start, double end) {
        return [&, start, end](int32_t done, int32_t total) {
            if (progress)
                progress->SetProgress(start + (double(done) / double(total)) * (end - start));
            if (abort && abort->IsAborted())
                throw RenderAbortException();
        };
    };
    RunPass<true>(channels, rows, margin, extendEdges, k, buf, hook(lo, mid));
    RunPass<false>(channels, columns, margin, extendEdges, k, buf, hook(mid, hi));
}

} // namespace

KLResult GaussianBlur(Image<float>& image, double sigma, AbortTester* abort, bool extendEdges,
                      ProgressUpdateSink* progress, double lo, double hi, const ParallelBands* bands)
{
    if (!(sigma >= 0.01))
        return KLResult(KLResult::kDone);
    if (sigma < 0.5)
        return GaussianBlurDirect(MakeDirectBlurKernel(sigma), image, abort, extendEdges, progress, lo, hi);
    const KLRect& b = image.Bounds();
    if (b.Width() < 4 || b.Height() < 4)
        return KLResult(KLResult::kDone);
    return RecursiveBlur(image, nullptr, sigma, abort, extendEdges, progress, lo, hi, bands);
}

KLResult GaussianBlurFrom(const Image<float>& from, Image<float>& image, double sigma, AbortTester* abort,
                          bool extendEdges, ProgressUpdateSink* progress, double lo, double hi,
                          const ParallelBands* bands)
{
    const KLRect& b = image.Bounds();
    const bool direct = sigma >= 0.5 && b.Width() >= 4 && b.Height() >= 4 && b.IsInside(from.Bounds()) &&
                        from.layout.totalChannels == image.layout.totalChannels;
    if (!direct) {
        ForRowBands(bands, b, [&](const KLRect& band) { CopyImageOverlap(image, from, band); });
        return GaussianBlur(image, sigma, abort, extendEdges, progress, lo, hi, bands);
    }
    return RecursiveBlur(image, &from, sigma, abort, extendEdges, progress, lo, hi, bands);
}

bool GaussianBlurChannelColumns(const Image<float>& from, int32_t channel, int32_t left, int32_t right, float* out,
                                ptrdiff_t outRowStride, double sigma, AbortTester* abort, bool extendEdges,
                                ProgressUpdateSink* progress, double lo, double hi, const ParallelBands* bands)
{
    const KLRect& b = from.Bounds();
    if (!(sigma >= 0.5) || b.Width() < 4 || b.Height() < 4 || channel < 0 ||
        channel >= from.layout.totalChannels || left < b.left || right > b.right || left >= right)
        return false;
    Plane rows{out, b.Width(), b.Height(), 1, outRowStride};
    rows.from = from.PixelPtr(b.left, b.top) + channel;
    rows.fromPixelStride = from.pixelStrideT;
    rows.fromRowStride = from.rowStrideT;
    rows.outLeft = left - b.left;
    rows.outWidth = right - left;
    const Plane columns{out, right - left, b.Height(), 1, outRowStride};
    RunRecursivePasses(1, rows, columns, sigma, abort, extendEdges, progress, lo, hi, bands);
    return true;
}

void GaussianBlurRowPass(Image<float>& image, double sigma, bool extendEdges)
{
    RunRecursivePass(image, sigma, extendEdges, true);
}

void GaussianBlurColumnPass(Image<float>& image, double sigma, bool extendEdges)
{
    RunRecursivePass(image, sigma, extendEdges, false);
}

DirectBlurKernel MakeDirectBlurKernel(double sigma)
{
    DirectBlurKernel k;
    k.sigma = sigma;
    k.c = 1.0 / (2.0 * sigma * sigma);
    double sum = 0.0;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            const double w = std::exp(-k.c * (double((2 - j) * (2 - j)) + double((2 - i) * (2 - i))));
            k.weights[i * 5 + j] = w;
            sum += w;
        }
    for (double& w : k.weights)
        w /= sum;
    return k;
}

KLResult GaussianBlurDirect(const DirectBlurKernel& kernel, Image<float>& image, AbortTester* abort,
                            bool extendEdges, ProgressUpdateSink* progress, double lo, double hi)
{
    const KLRect b = image.Bounds();
    if (b.IsEmpty())
        return KLResult(KLResult::kDone);
    const int32_t w = b.Width(), h = b.Height();
    const int32_t C = image.layout.totalChannels;
    const int32_t tw = w + 4;
    const size_t rowValues = size_t(tw) * size_t(C);

    // The image grown by 2 on every side, mirrored (extendEdges) or zero. Mirroring:
    // on the left and top the edge pixel itself repeats (column left - 1 reads column
    // left), on the right and bottom it does not (column right reads column right - 2).
    // Only five grown rows are needed at a time, so they are kept in a ring, built
    // before the output row that overwrites their source; the two rows below the
    // image mirror rows near its bottom and are built first, while those rows are
    // still unblurred.
    auto mirror = [](int32_t v, int32_t n) {
        int32_t m = PositiveModulo(v, 2 * n - 1);
        return m >= n ? 2 * n - 2 - m : m;
    };
    std::vector<int32_t> sourceColumn(static_cast<size_t>(tw));
    for (int32_t tx = 0; tx < tw; ++tx)
        sourceColumn[size_t(tx)] = extendEdges ? mirror(tx - 2, w) : (tx >= 2 && tx < w + 2 ? tx - 2 : -1);
    std::vector<float> rows(rowValues * 7, 0.0f);
    auto buildRow = [&](float* dst, int32_t ty) {
        const int32_t y = ty - 2;
        const int32_t my = extendEdges ? mirror(y, h) : y;
        if (my < 0 || my >= h) {
            std::fill_n(dst, rowValues, 0.0f);
            return;
        }
        const float* src = image.RowPtr(b.top + my);
        if (image.pixelStrideT == C)
            std::memcpy(dst + 2 * C, src, sizeof(float) * size_t(w) * size_t(C));
        else
            for (int32_t x = 0; x < w; ++x)
                std::copy_n(src + ptrdiff_t(x) * image.pixelStrideT, C, dst + size_t(x + 2) * C);
        for (int32_t tx : {0, 1, w + 2, w + 3}) {
            const int32_t mx = sourceColumn[size_t(tx)];
            if (mx < 0)
                std::fill_n(dst + size_t(tx) * C, C, 0.0f);
            else
                std::copy_n(src + ptrdiff_t(mx) * image.pixelStrideT, C, dst + size_t(tx) * C);
        }
    };
    float* below[2] = {rows.data() + 5 * rowValues, rows.data() + 6 * rowValues};
    buildRow(below[0], h + 2);
    buildRow(below[1], h + 3);
    auto ringRow = [&](int32_t ty) -> float* {
        return ty >= h + 2 ? below[ty - (h + 2)] : rows.data() + size_t(ty % 5) * rowValues;
    };
    for (int32_t ty = 0; ty < 4 && ty < h + 2; ++ty)
        buildRow(ringRow(ty), ty);

    const PixelLayout& l = image.layout;
    const int32_t alpha = l.hasAlpha ? l.AlphaIndex() : -1;
    const bool direct = alpha < 0 && image.pixelStrideT == C;
    std::vector<float> out(direct ? 0 : size_t(w) * C);
    const DirectRowFn directRow = PickKernels().directRow;
    const double total = double(w) * double(h);
    for (int32_t y = 0; y < h; ++y) {
        if (abort && abort->IsAborted())
            return KLResult(KLResult::kCancelled);
        if (y + 4 < h + 2)
            buildRow(ringRow(y + 4), y + 4);
        const float* window[5];
        for (int i = 0; i < 5; ++i)
            window[i] = ringRow(y + i);
        float* d = image.RowPtr(b.top + y);
        if (direct) {
            directRow(window, d, w * C, C, kernel.weights);
        } else {
            directRow(window, out.data(), w * C, C, kernel.weights);
            const float* centre = window[2] + 2 * C;
            for (int32_t x = 0; x < w; ++x, d += image.pixelStrideT) {
                const float* o = centre + size_t(x) * C;
                // Fully transparent pixels stay as they are; alpha keeps its value.
                if (alpha >= 0 && o[alpha] == 0.0f)
                    continue;
                std::copy_n(out.data() + size_t(x) * C, C, d);
                if (alpha >= 0)
                    d[alpha] = o[alpha];
            }
        }
        if (progress)
            progress->SetProgress(lo + (hi - lo) * (double(y + 1) * double(w) / total));
    }
    return KLResult(KLResult::kDone);
}

namespace {

// 0 below threshold - 50/255, 1 above threshold + 50/255, a smoothstep between.
// Clamping u to 0..1 gives exactly those two ends (u is 0 or 1 at the ends of the band
// and beyond them the smoothstep of 0 and 1 is 0 and 1), without a branch that random
// differences would mispredict.
} // namespace

float SharpenWeight(float d, double threshold)
{
    const double x = double(std::fabs(d)) - threshold;
    const double u = std::clamp((x + 50.0 / 255.0) / (100.0 / 255.0), 0.0, 1.0);
    return float(u * u * (3.0 - 2.0 * u));
}

namespace {

inline float Brightness(const float* p, const PixelLayout& l)
{
    if (l.colourChannels < 3)
        return p[l.ColourIndex(0)];
    return 0.299f * p[l.ColourIndex(0)] + 0.587f * p[l.ColourIndex(1)] + 0.114f * p[l.ColourIndex(2)];
}

} // namespace

namespace {

// The sharpening after the blur, over area: each colour value of out becomes the
// sharpened value of source (o) against blurred (b). out is blurred (UnsharpMask) or
// source (in place); in place, the other channels take the blurred values, as they have
// in blurred.
void SharpenArea(const Image<float>& source, const Image<float>& blurred, Image<float>& out, const KLRect& area,
                 double amount, double threshold, bool brightnessOnly, ProgressUpdateSink* progress, double lo,
                 double hi, const ParallelBands* bands)
{
    const PixelLayout& l = source.layout;
    const int32_t colours = std::min(l.colourChannels, blurred.layout.colourChannels);
    const int32_t first = l.ColourIndex(0);
    const int32_t channels = std::min(out.layout.totalChannels, blurred.layout.totalChannels);
    const bool copyOthers = &out != &blurred && channels > colours;
    // Without alpha the colour values of a row are one contiguous run.
    const bool runs = !brightnessOnly && !l.hasAlpha && !blurred.layout.hasAlpha && source.pixelStrideT == colours &&
                      blurred.pixelStrideT == colours && out.pixelStrideT == colours;
    const SharpenRunFn sharpenRun = PickKernels().sharpenRun;
    const auto sharpenRow = [&](int32_t y) {
        const float* o = source.PixelPtr(area.left, y);
        const float* b = blurred.PixelPtr(area.left, y);
        float* w = out.PixelPtr(area.left, y);
        if (runs) {
            sharpenRun(o, b, w, area.Width() * colours, amount, threshold);
            return;
        }
        for (int32_t x = area.left; x < area.right;
             ++x, o += source.pixelStrideT, b += blurred.pixelStrideT, w += out.pixelStrideT) {
            if (!brightnessOnly) {
                for (int32_t c = first; c < first + colours; ++c) {
                    const float d = o[c] - b[c];
                    const float t = SharpenWeight(d, threshold);
                    const float sharpened = float(double(o[c]) + amount * double(d));
                    w[c] = o[c] + t * (sharpened - o[c]);
                }
            } else {
                const float L = Brightness(o, l);
                const float Lb = Brightness(b, blurred.layout);
                const float d = L - Lb;
                const float t = SharpenWeight(d, threshold);
                const float L2 = L + t * (float(double(L) + amount * double(d)) - L);
                const float ratio = L > 0.0f ? L2 / L : 1.0f;
                for (int32_t c = first; c < first + colours; ++c)
                    w[c] = o[c] * ratio;
            }
            if (copyOthers)
                for (int32_t c = 0; c < channels; ++c)
                    if (c < first || c >= first + colours)
                        w[c] = b[c];
        }
    };
    if (bands) {
        ProgressRange range(progress, lo, hi);
        bands->ForRows(
            area, bands->ChunkFor(area.Height(), 4),
            [&](const KLRect& band) {
                for (int32_t y = band.top; y < band.bottom; ++y)
                    sharpenRow(y);
            },
            progress ? &range : nullptr);
        return;
    }
    const double total = double(area.Width()) * double(area.Height());
    for (int32_t y = area.top; y < area.bottom; ++y) {
        sharpenRow(y);
        if (progress)
            progress->SetProgress(lo + (hi - lo) * (double(y + 1 - area.top) * double(area.Width()) / total));
    }
}

} // namespace

KLResult UnsharpMask(const Image<float>& source, Image<float>& work, const KLRect& rect, double radius,
                     double amount, double threshold, bool brightnessOnly, AbortTester* abort,
                     ProgressUpdateSink* progress, double lo, double hi, const ParallelBands* bands)
{
    const double mid = lo + (hi - lo) * 0.5;
    const KLResult blurred = GaussianBlur(work, radius, abort, true, progress, lo, mid, bands);
    if (!blurred.IsDone())
        return blurred;
    const KLRect area = rect.Intersection(work.Bounds()).Intersection(source.Bounds());
    if (!area.IsEmpty())
        SharpenArea(source, work, work, area, amount, threshold, brightnessOnly, progress, mid, hi, bands);
    return KLResult(KLResult::kDone);
}

KLResult UnsharpMaskInPlace(Image<float>& image, Image<float>& work, double radius, double amount, double threshold,
                            bool brightnessOnly, AbortTester* abort, ProgressUpdateSink* progress, double lo,
                            double hi, const ParallelBands* bands)
{
    const double mid = lo + (hi - lo) * 0.5;
    const KLResult blurred = GaussianBlurFrom(image, work, radius, abort, true, progress, lo, mid, bands);
    if (!blurred.IsDone())
        return blurred;
    const KLRect area = image.Bounds().Intersection(work.Bounds());
    if (area != image.Bounds())
        throw std::logic_error("the unsharp mask's work image must cover the image");
    SharpenArea(image, work, image, area, amount, threshold, brightnessOnly, progress, mid, hi, bands);
    return KLResult(KLResult::kDone);
}

size_t UnsharpMaskChannelsFloats(const KLRect& bounds, const KLRect& needed, bool brightnessOnly)
{
    const KLRect kept = needed.Intersection(bounds);
    if (kept.IsEmpty())
        return 0;
    const size_t blurred = size_t(bounds.Height()) * size_t(kept.Width());
    return brightnessOnly ? blurred + size_t(kept.Height()) * size_t(kept.Width()) : blurred;
}

bool UnsharpMaskChannels(Image<float>& image, const KLRect& needed, float* buffer, size_t bufferFloats,
                         float* luma, size_t lumaFloats, double radius, double amount, double threshold,
                         bool brightnessOnly, AbortTester* abort, ProgressUpdateSink* progress, double lo, double hi,
                         const ParallelBands* bands)
{
    const PixelLayout& l = image.layout;
    const KLRect b = image.Bounds();
    const KLRect kept = needed.Intersection(b);
    const bool lumaApart = luma && lumaFloats >= size_t(kept.Width()) * size_t(std::max(0, kept.Height()));
    if (l.hasAlpha || l.colourChannels != 3 || l.totalChannels != 3 || image.pixelStrideT != 3 || kept.IsEmpty() ||
        !(radius >= 0.5) || b.Width() < 4 || b.Height() < 4 ||
        bufferFloats < UnsharpMaskChannelsFloats(b, needed, brightnessOnly && !lumaApart))
        return false;
    const int32_t first = l.ColourIndex(0);
    const int32_t width = kept.Width();
    // The blurred channel over the kept columns, every row of the image; then (for the
    // brightness) the blurred luma summed so far over the kept pixels, in the order
    // the luma of a pixel adds its three terms.
    float* blurred = buffer;
    if (!lumaApart)
        luma = buffer + size_t(b.Height()) * size_t(width);
    const float weights[3] = {0.299f, 0.587f, 0.114f};
    const SharpenRunFn sharpenRun = PickKernels().sharpenRun;
    for (int32_t c = 0; c < 3; ++c) {
        const double from = lo + (hi - lo) * c / 3.0, to = lo + (hi - lo) * (c + 1) / 3.0;
        const double mid = from + (to - from) * 0.75;
        GaussianBlurChannelColumns(image, first + c, kept.left, kept.right, blurred, width, radius, abort, true,
                                   progress, from, mid, bands);
        ProgressRange range(progress, mid, to);
        const auto mixRows = [&](const KLRect& band) {
            std::vector<float> o(size_t(width) * (brightnessOnly ? 0 : 1));
            for (int32_t y = band.top; y < band.bottom; ++y) {
                const float* bl = blurred + ptrdiff_t(y - b.top) * width;
                float* px = image.PixelPtr(kept.left, y);
                float* lu = luma + ptrdiff_t(y - kept.top) * width;
                if (!brightnessOnly) {
                    ReadColourOfRgb(px + first + c, o.data(), width);
                    sharpenRun(o.data(), bl, o.data(), width, amount, threshold);
                    WriteColourOfRgb(o.data(), px + first + c, width);
                    continue;
                }
                if (c == 0) {
                    for (int32_t x = 0; x < width; ++x)
                        lu[x] = weights[0] * bl[x];
                    continue;
                }
                if (c == 1) {
                    for (int32_t x = 0; x < width; ++x)
                        lu[x] = lu[x] + weights[1] * bl[x];
                    continue;
                }
                for (int32_t x = 0; x < width; ++x, px += 3) {
                    const float L = Brightness(px, l);
                    const float Lb = lu[x] + weights[2] * bl[x];
                    const float d = L - Lb;
                    const float t = SharpenWeight(d, threshold);
                    const float L2 = L + t * (float(double(L) + amount * double(d)) - L);
                    const float ratio = L > 0.0f ? L2 / L : 1.0f;
                    for (int32_t k = first; k < first + 3; ++k)
                        px[k] = px[k] * ratio;
                }
            }
        };
        if (bands)
            bands->ForRows(kept, bands->ChunkFor(kept.Height(), 4), mixRows, progress ? &range : nullptr);
        else {
            mixRows(kept);
            if (progress)
                range.SetProgress(1.0);
        }
    }
    return true;
}
