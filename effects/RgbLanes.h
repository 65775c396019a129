#pragma once
// Eight interleaved RGB pixels (24 floats, 3 to a pixel) as one vector each of R, G
// and B (effects/Lanes.h), and back: shuffles instead of a value-by-value copy through
// separate planes. The values are moved, never changed.
#include "effects/Lanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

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

// Eight pixels stride floats apart (R, G, B at p[0..2] of each) as a vector each of R,
// G and B, and back.
[[gnu::always_inline]] inline void LoadRgbStrided(const float* p, int32_t stride, v8f& r, v8f& g, v8f& b)
{
    if (stride == 3) {
        LoadRgbLanes(p, r, g, b);
        return;
    }
    for (int32_t l = 0; l < kLaneCount; ++l) {
        r[l] = p[ptrdiff_t(l) * stride];
        g[l] = p[ptrdiff_t(l) * stride + 1];
        b[l] = p[ptrdiff_t(l) * stride + 2];
    }
}

[[gnu::always_inline]] inline void StoreRgbStrided(float* p, int32_t stride, v8f r, v8f g, v8f b)
{
    if (stride == 3) {
        StoreRgbLanes(p, r, g, b);
        return;
    }
    for (int32_t l = 0; l < kLaneCount; ++l) {
        p[ptrdiff_t(l) * stride] = r[l];
        p[ptrdiff_t(l) * stride + 1] = g[l];
        p[ptrdiff_t(l) * stride + 2] = b[l];
    }
}

// body(i, r, g, b) over count pixels stride floats apart (R, G, B at rgb[0..2] of each),
// in place: with R, G, B as v8f for each whole vector of pixels from i, then as the
// floats of each pixel left. The body must be always inlined
// (__attribute__((always_inline)) on a lambda) so that its vectors stay in registers.
template <typename Body>
[[gnu::always_inline]] inline void ForRgbLanes(float* rgb, int32_t stride, int32_t count, Body&& body)
{
    int32_t i = 0;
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
