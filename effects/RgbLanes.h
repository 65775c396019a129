#pragma once
// Eight interleaved RGB pixels (24 floats, 3 to a pixel) as one vector each of R, G
// and B (effects/Lanes.h), and back: shuffles instead of a value-by-value copy through
// separate planes. The values are moved, never changed. Kernels compiled for AVX-512
// can take sixteen pixels at a time (v16f, one register).
#include <cstring>
#include <utility>

#include "effects/Lanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The number of pixels in a lane type (1 for float).
template <typename F>
constexpr int32_t kLanesOf = int32_t(sizeof(F) / sizeof(float));

template <>
[[gnu::always_inline]] inline v16f Broadcast<v16f>(float value)
{
    return v16f{value, value, value, value, value, value, value, value,
                value, value, value, value, value, value, value, value};
}

[[gnu::always_inline]] inline void LoadRgbLanes(const float* p, v8f& r, v8f& g, v8f& b)
{
    const v8f a = LoadLanes<v8f>(p), m = LoadLanes<v8f>(p + 8), z = LoadLanes<v8f>(p + 16);
    const v8f ar = __builtin_shufflevector(a, m, 0, 3, 6, 9, 12, 15, 0, 0);
    const v8f ag = __builtin_shufflevector(a, m, 1, 4, 7, 10, 13, 0, 0, 0);
    const v8f ab = __builtin_shufflevector(a, m, 2, 5, 8, 11, 14, 0, 0, 0);
    r = __builtin_shufflevector(ar, z, 0, 1, 2, 3, 4, 5, 10, 13);
    g = __builtin_shufflevector(ag, z, 0, 1, 2, 3, 4, 8, 11, 14);
    b = __builtin_shufflevector(ab, z, 0, 1, 2, 3, 4, 9, 12, 15);
}

[[gnu::always_inline]] inline void StoreRgbLanes(float* p, v8f r, v8f g, v8f b)
{
    // Pixels 0..2 and 5..7 take two of the three sources each, 3 and 4 all three.
    const v8f rg = __builtin_shufflevector(r, g, 0, 8, 0, 1, 9, 0, 2, 10);
    const v8f a = __builtin_shufflevector(rg, b, 0, 1, 8, 3, 4, 9, 6, 7);
    const v8f gb = __builtin_shufflevector(g, b, 10, 3, 11, 4, 12, 5, 13, 0);
    const v8f m = __builtin_shufflevector(gb, r, 0, 11, 1, 2, 12, 3, 4, 13);
    const v8f bg = __builtin_shufflevector(b, g, 13, 5, 0, 14, 6, 0, 15, 7);
    const v8f z = __builtin_shufflevector(bg, r, 0, 1, 14, 3, 4, 15, 6, 7);
    StoreLanes(p, a);
    StoreLanes(p + 8, m);
    StoreLanes(p + 16, z);
}

namespace rgb_lanes {

// Sixteen pixels are three vectors of 16 floats (parts 0, 1, 2). Lane j of channel c is
// float 3 j + c: part (3 j + c) / 16, lane (3 j + c) % 16 there. Loading takes parts 0
// and 1 first (lanes from part 2 left at 0), then part 2; storing part P takes R and G
// first (B's lanes left at 0), then B.
constexpr int LoadFromFirstTwo(int c, int j)
{
    const int k = 3 * j + c;
    return k < 32 ? k : 0;
}
constexpr int LoadFromThird(int c, int j)
{
    const int k = 3 * j + c;
    return k < 32 ? j : k - 16;
}
constexpr int StoreFromRedGreen(int part, int k)
{
    const int i = (16 * part + k) / 3, c = (16 * part + k) % 3;
    return c == 0 ? i : (c == 1 ? 16 + i : 0);
}
constexpr int StoreFromBlue(int part, int k)
{
    const int i = (16 * part + k) / 3, c = (16 * part + k) % 3;
    return c == 2 ? 16 + i : k;
}

template <int C, int... J>
[[gnu::always_inline]] inline v16f LoadChannel16(const v16f& a, const v16f& m, const v16f& z, std::integer_sequence<int, J...>)
{
    const v16f am = __builtin_shufflevector(a, m, LoadFromFirstTwo(C, J)...);
    return __builtin_shufflevector(am, z, LoadFromThird(C, J)...);
}

template <int Part, int... K>
[[gnu::always_inline]] inline v16f StorePart16(const v16f& r, const v16f& g, const v16f& b, std::integer_sequence<int, K...>)
{
    const v16f rg = __builtin_shufflevector(r, g, StoreFromRedGreen(Part, K)...);
    return __builtin_shufflevector(rg, b, StoreFromBlue(Part, K)...);
}

} // namespace rgb_lanes

// Sixteen interleaved RGB pixels (48 floats) as a v16f each of R, G and B, and back.
[[gnu::always_inline]] inline void LoadRgbLanes(const float* p, v16f& r, v16f& g, v16f& b)
{
    const v16f a = LoadLanes<v16f>(p), m = LoadLanes<v16f>(p + 16), z = LoadLanes<v16f>(p + 32);
    const auto lanes = std::make_integer_sequence<int, 16>();
    r = rgb_lanes::LoadChannel16<0>(a, m, z, lanes);
    g = rgb_lanes::LoadChannel16<1>(a, m, z, lanes);
    b = rgb_lanes::LoadChannel16<2>(a, m, z, lanes);
}

[[gnu::always_inline]] inline void StoreRgbLanes(float* p, const v16f& r, const v16f& g, const v16f& b)
{
    const auto lanes = std::make_integer_sequence<int, 16>();
    const v16f parts[3] = {rgb_lanes::StorePart16<0>(r, g, b, lanes), rgb_lanes::StorePart16<1>(r, g, b, lanes),
                           rgb_lanes::StorePart16<2>(r, g, b, lanes)};
    std::memcpy(p, parts, sizeof parts);
}

// Pixels stride floats apart (R, G, B at p[0..2] of each) as a vector each of R,
// G and B, and back.
template <typename V>
[[gnu::always_inline]] inline void LoadRgbStrided(const float* p, int32_t stride, V& r, V& g, V& b)
{
    if (stride == 3) {
        LoadRgbLanes(p, r, g, b);
        return;
    }
    for (int32_t l = 0; l < kLanesOf<V>; ++l) {
        r[l] = p[ptrdiff_t(l) * stride];
        g[l] = p[ptrdiff_t(l) * stride + 1];
        b[l] = p[ptrdiff_t(l) * stride + 2];
    }
}

template <typename V>
[[gnu::always_inline]] inline void StoreRgbStrided(float* p, int32_t stride, V r, V g, V b)
{
    if (stride == 3) {
        StoreRgbLanes(p, r, g, b);
        return;
    }
    for (int32_t l = 0; l < kLanesOf<V>; ++l) {
        p[ptrdiff_t(l) * stride] = r[l];
        p[ptrdiff_t(l) * stride + 1] = g[l];
        p[ptrdiff_t(l) * stride + 2] = b[l];
    }
}

// body(i, r, g, b) over count pixels stride floats apart (R, G, B at rgb[0..2] of each),
// in place: with R, G, B as V (v8f, or v16f in code compiled for AVX-512) for each whole
// vector of pixels from i, then as v8f for eight more if V is wider, then as the floats
// of each pixel left. The body must be always inlined (__attribute__((always_inline)) on
// a lambda) so that its vectors stay in registers.
template <typename V = v8f, typename Body>
[[gnu::always_inline]] inline void ForRgbLanes(float* rgb, int32_t stride, int32_t count, Body&& body)
{
    int32_t i = 0;
    if constexpr (kLanesOf<V> > kLaneCount) {
        // Packed pixels in a loop of their own, so that the vectors stay in registers
        // from the load to the store.
        if (stride == 3)
            for (; i + kLanesOf<V> <= count; i += kLanesOf<V>) {
                float* p = rgb + ptrdiff_t(i) * 3;
                V r, g, b;
                LoadRgbLanes(p, r, g, b);
                body(i, r, g, b);
                StoreRgbLanes(p, r, g, b);
            }
        else
            for (; i + kLanesOf<V> <= count; i += kLanesOf<V>) {
                float* p = rgb + ptrdiff_t(i) * stride;
                V r, g, b;
                LoadRgbStrided(p, stride, r, g, b);
                body(i, r, g, b);
                StoreRgbStrided(p, stride, r, g, b);
            }
    }
    for (; i + kLaneCount <= count; i += kLaneCount) {
        float* p = rgb + ptrdiff_t(i) * stride;
        v8f r, g, b;
        LoadRgbStrided(p, stride, r, g, b);
        body(i, r, g, b);
        StoreRgbStrided(p, stride, r, g, b);
    }
    for (; i < count; ++i) {
        float* p = rgb + ptrdiff_t(i) * stride;
        body(i, p[0], p[1], p[2]);
    }
}

#pragma GCC diagnostic pop
