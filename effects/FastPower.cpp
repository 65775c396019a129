#include "effects/FastPower.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <immintrin.h>

#include "effects/Lanes.h"
#include "effects/VectorWidth.h"

// The lane helpers below are always inlined: no vector crosses a call, so the
// warning about the calling convention of vector arguments does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr int32_t kLanes = kLaneCount;
// Blocks of eight computed side by side: the series are long chains of dependent
// operations, so interleaving independent blocks keeps the vector units busy.
constexpr int32_t kBlocks = 4;

template <typename V, typename S>
[[gnu::always_inline]] inline V Splat(S value)
{
    return V{} + value;
}

#define VELOSTRA_EACH_BLOCK _Pragma("GCC unroll 4") for (int32_t j = 0; j < kBlocks; ++j)

// x^e for kBlocks x 8 positive normal floats (other lanes give meaningless values that
// the caller replaces).
[[gnu::always_inline]] inline void PowerLanes(const v8f (&x)[kBlocks], double e, v8f (&y)[kBlocks])
{
    v8d md[kBlocks], kd[kBlocks], s[kBlocks], s2[kBlocks], p[kBlocks], r[kBlocks], f[kBlocks];
    // x = 2^k m with m in [sqrt(1/2), sqrt(2)): both exact in float.
    VELOSTRA_EACH_BLOCK
    {
        const v8i u = reinterpret_cast<v8i>(x[j]);
        v8i k = ((u >> 23) & 0xFF) - 127;
        v8f m = reinterpret_cast<v8f>((u & 0x7FFFFF) | 0x3F800000);
        const v8i big = m > Splat<v8f>(1.41421356f);
        m = big ? m * 0.5f : m;
        k = k - big; // big is -1 where set
        md[j] = __builtin_convertvector(m, v8d);
        kd[j] = __builtin_convertvector(k, v8d);
    }
    // ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), |s| <= 0.1716: the first term
    // left out, s^19/19, is below 1e-15 of the sum.
    VELOSTRA_EACH_BLOCK
    {
        s[j] = (md[j] - 1.0) / (md[j] + 1.0);
        s2[j] = s[j] * s[j];
        p[j] = s2[j] * (1.0 / 17.0) + 1.0 / 15.0;
    }
    static constexpr double kLogTerms[] = {1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0};
    _Pragma("GCC unroll 8") for (const double c : kLogTerms)
        VELOSTRA_EACH_BLOCK p[j] = p[j] * s2[j] + c;
    // t = e log2 x, held where 2^t is far outside float range either way (so that 2^n
    // below stays a normal double). Then 2^t = 2^n 2^f with n the nearest integer and
    // |f| <= 1/2.
    const v8d lo = Splat<v8d>(-300.0), hi = Splat<v8d>(300.0);
    const v8d shifter = Splat<v8d>(6755399441055744.0); // 1.5 x 2^52: adding it rounds to an integer
    VELOSTRA_EACH_BLOCK
    {
        const v8d lnm = (s[j] + s[j]) * p[j];
        v8d t = (kd[j] + lnm * 1.4426950408889634) * e;
        t = t < lo ? lo : t;
        t = t > hi ? hi : t;
        r[j] = t + shifter;
        f[j] = (t - (r[j] - shifter)) * 0.6931471805599453;
        p[j] = f[j] * (1.0 / 479001600.0) + 1.0 / 39916800.0;
    }
    // 2^f = e^(f ln 2) by its Taylor series to the 12th power (the next term is below
    // 2e-16).
    static constexpr double kExpTerms[] = {1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0, 1.0 / 5040.0,
                                           1.0 / 720.0,     1.0 / 120.0,    1.0 / 24.0,    1.0 / 6.0,
                                           0.5,             1.0,            1.0};
    _Pragma("GCC unroll 12") for (const double c : kExpTerms)
        VELOSTRA_EACH_BLOCK p[j] = p[j] * f[j] + c;
    VELOSTRA_EACH_BLOCK
    {
        const v8l scaled =
            reinterpret_cast<v8l>(p[j]) + ((reinterpret_cast<v8l>(r[j]) - reinterpret_cast<v8l>(shifter)) << 52);
        y[j] = __builtin_convertvector(reinterpret_cast<v8d>(scaled), v8f);
    }
}

#undef VELOSTRA_EACH_BLOCK

// Lanes whose value the series does not cover: not +0 and not a positive finite
// normal float.
[[gnu::always_inline]] inline v8i Unusual(v8f x)
{
    return ~((x >= Splat<v8f>(FLT_MIN)) & (x <= Splat<v8f>(FLT_MAX))) & (reinterpret_cast<v8i>(x) != 0);
}

[[gnu::always_inline]] inline bool AnySet(v8i mask)
{
    uint64_t words[4];
    std::memcpy(words, &mask, sizeof words);
    return ((words[0] | words[1]) | (words[2] | words[3])) != 0;
}

// x^e for kBlocks x 8 values: +0 gives +0, the values the series does not cover go
// through powf.
[[gnu::always_inline]] inline void PowerGroup(const v8f (&x)[kBlocks], double e, float e32, v8f (&y)[kBlocks])
{
    PowerLanes(x, e, y);
    for (int32_t b = 0; b < kBlocks; ++b) {
        y[b] = reinterpret_cast<v8i>(x[b]) == 0 ? Splat<v8f>(0.0f) : y[b];
        const v8i unusual = Unusual(x[b]);
        if (AnySet(unusual))
            for (int32_t i = 0; i < kLanes; ++i)
                if (unusual[i])
                    y[b][i] = powf(x[b][i], e32);
    }
}

[[gnu::always_inline]] inline void PowerRowBody(const float* in, float e32, float* out, int32_t n)
{
    const double e = e32;
    constexpr int32_t kGroup = kBlocks * kLanes;
    int32_t i = 0;
    v8f x[kBlocks], y[kBlocks];
    for (; i + kGroup <= n; i += kGroup) {
        std::memcpy(x, in + i, sizeof x);
        PowerGroup(x, e, e32, y);
        std::memcpy(out + i, y, sizeof y);
    }
    if (i < n) {
        for (v8f& block : x)
            block = Splat<v8f>(1.0f);
        std::memcpy(x, in + i, sizeof(float) * size_t(n - i));
        PowerGroup(x, e, e32, y);
        std::memcpy(out + i, y, sizeof(float) * size_t(n - i));
    }
}

float SquareRoot(float x)
{
    return x >= 0.0f ? std::sqrt(x) : powf(x, 0.5f);
}

// Exponents 2 and 0.5 over a row, eight values at a time: the square is x * x and the
// root the processor's square root of four floats, correctly rounded as std::sqrt's;
// a value the root does not take (negative, not-a-number) goes through SquareRoot.
[[gnu::always_inline]] inline void SquareRowBody(const float* in, float* out, int32_t n)
{
    ForLanes(0, n, [&](auto z, int32_t i) __attribute__((always_inline)) {
        using Fl = decltype(z);
        const Fl x = LoadLanes<Fl>(in + i);
        StoreLanes(out + i, x * x);
    });
}

[[gnu::always_inline]] inline void RootRowBody(const float* in, float* out, int32_t n)
{
    ForLanes(0, n, [&](auto z, int32_t i) __attribute__((always_inline)) {
        using Fl = decltype(z);
        const Fl x = LoadLanes<Fl>(in + i);
        if constexpr (sizeof(Fl) == sizeof(float)) {
            out[i] = SquareRoot(x);
        } else {
            __m128 halves[2];
            std::memcpy(halves, &x, sizeof halves);
            halves[0] = _mm_sqrt_ps(halves[0]);
            halves[1] = _mm_sqrt_ps(halves[1]);
            Fl y;
            std::memcpy(&y, halves, sizeof y);
            const v8i taken = x >= 0.0f;
            StoreLanes(out + i, y);
            if (!AnySet(~taken))
                return;
            for (int32_t l = 0; l < kLanes; ++l)
                if (!taken[l])
                    out[i + l] = SquareRoot(x[l]);
        }
    });
}

} // namespace

float FastPower(float x, float e)
{
    if (e == 2.0f)
        return x * x;
    if (e == 0.5f)
        return SquareRoot(x);
    float y;
    VectorKernel<&PowerRowBody>::Generic(&x, e, &y, 1);
    return y;
}

void FastPowerRow(const float* in, float e, float* out, int32_t n)
{
    if (e == 2.0f) {
        VectorKernel<&SquareRowBody>::Current()(in, out, n);
        return;
    }
    if (e == 0.5f) {
        VectorKernel<&RootRowBody>::Current()(in, out, n);
        return;
    }
    VectorKernel<&PowerRowBody>::Current()(in, e, out, n);
}
