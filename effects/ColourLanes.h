#pragma once
// Colour-space steps over lanes (effects/Lanes.h): F = float for one pixel, F = v8f for
// eight. Each is the arithmetic of its scalar form in imaging/KLColor.h (or of the
// effect that uses it) value for value, its branches turned into selections of values
// computed both ways, so a row gives the same bits as its pixels one by one.
//
// Only for code inlined into its caller: no lane vector crosses a call.
#include <cstdint>
#include <cstring>

#include "effects/BlackWhite.h"
#include "effects/LaneWidening.h"
#include "effects/Lanes.h"
#include "effects/RgbLanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace colour_lanes {

constexpr float kAbove1e7 = FloatAtOrBelow(1e-7);  // x > 1e-7 exactly when x > kAbove1e7
constexpr float kAtOrAbove1e7 = FloatAtOrAbove(1e-7); // x < 1e-7 exactly when x < kAtOrAbove1e7
static_assert(double(kAbove1e7) < 1e-7 && double(kAtOrAbove1e7) > 1e-7);

} // namespace colour_lanes

// The int32 lanes matching a float lane type: int32_t for float, v8i for v8f.
template <typename F>
struct IntLane
{
    using I = int32_t;
};
template <>
struct IntLane<v8f>
{
    using I = v8i;
};
template <>
struct IntLane<v16f>
{
    using I = v16i;
};

// Truncation toward zero of doubles (in int32 range), as static_cast<int32_t>.
[[gnu::always_inline]] inline int32_t TruncateToInt(double v)
{
    return static_cast<int32_t>(v);
}
[[gnu::always_inline]] inline v8i TruncateToInt(v8d v)
{
    return __builtin_convertvector(v, v8i);
}
[[gnu::always_inline]] inline v16i TruncateToInt(v16d v)
{
    return __builtin_convertvector(v, v16i);
}
[[gnu::always_inline]] inline int32_t TruncateToInt(float v)
{
    return static_cast<int32_t>(v);
}
[[gnu::always_inline]] inline v8i TruncateToInt(v8f v)
{
    return __builtin_convertvector(v, v8i);
}
[[gnu::always_inline]] inline v16i TruncateToInt(v16f v)
{
    return __builtin_convertvector(v, v16i);
}
// int32 lanes as unsigned, bit for bit.
[[gnu::always_inline]] inline uint32_t AsUnsigned(int32_t v)
{
    return uint32_t(v);
}
[[gnu::always_inline]] inline v8u AsUnsigned(v8i v)
{
    return reinterpret_cast<v8u>(v);
}
[[gnu::always_inline]] inline v16u AsUnsigned(v16i v)
{
    return reinterpret_cast<v16u>(v);
}
[[gnu::always_inline]] inline float IntToFloat(int32_t v)
{
    return static_cast<float>(v);
}
[[gnu::always_inline]] inline v8f IntToFloat(v8i v)
{
    return __builtin_convertvector(v, v8f);
}
[[gnu::always_inline]] inline v16f IntToFloat(v16i v)
{
    return __builtin_convertvector(v, v16f);
}

// 0 below 0, 1 above 1, anything else (not-a-number too) unchanged.
template <typename F>
[[gnu::always_inline]] inline F Clamp01(F v)
{
    return ClampLanes(v, Broadcast<F>(0.0f), Broadcast<F>(1.0f));
}

// std::max({a, b, c}) and std::min({a, b, c}): the first of equal values.
template <typename F>
[[gnu::always_inline]] inline F Max3(F a, F b, F c)
{
    const F ab = a < b ? b : a;
    return ab < c ? c : ab;
}
template <typename F>
[[gnu::always_inline]] inline F Min3(F a, F b, F c)
{
    const F ab = b < a ? b : a;
    return c < ab ? c : ab;
}

// RgbToHsv (single precision).
template <typename F>
[[gnu::always_inline]] inline void RgbToHsvLanes(F r, F g, F b, F& h, F& s, F& v)
{
    const F mx = Max3(r, g, b);
    const F delta = mx - Min3(r, g, b);
    v = mx;
    s = mx > colour_lanes::kAbove1e7 ? delta / mx : Broadcast<F>(0.0f);
    // One division: the numerator of the sextant that applies is selected first.
    const auto isR = r == mx, isG = g == mx;
    const F q = (isR ? g - b : (isG ? b - r : r - g)) / delta;
    F hue = isR ? q : (isG ? 2.0f + q : 4.0f + q);
    hue = hue / 6.0f;
    hue = hue < 0.0f ? hue + 1.0f : hue;
    h = delta < colour_lanes::kAtOrAbove1e7 ? Broadcast<F>(0.0f) : hue;
}

// The hue and saturation RgbToHsvDouble gives (worked in double), as floats.
template <typename F>
[[gnu::always_inline]] inline void HueSaturationDoubleLanes(F R, F G, F B, F& hue, F& saturation)
{
    using D = typename WideLane<F>::D;
    const D r = Widen(R), g = Widen(G), b = Widen(B);
    const D mx = Widen(Max3(R, G, B)), mn = Widen(Min3(R, G, B));
    const D delta = mx - mn;
    const D s = mx > 1e-7 ? delta / mx : BroadcastDouble<D>(0.0);
    const D q = (r == mx ? g - b : (g == mx ? b - r : r - g)) / delta;
    D hsv = r == mx ? q : q + (g == mx ? BroadcastDouble<D>(2.0) : BroadcastDouble<D>(4.0));
    hsv = hsv / 6.0;
    hsv = hsv < 0.0 ? hsv + 1.0 : hsv;
    hsv = delta < 1e-7 ? BroadcastDouble<D>(0.0) : hsv;
    hue = Narrow(hsv);
    saturation = Narrow(s);
}

// HsvToRgb: a hue outside 0..1 (the sextant not 0..5) leaves r, g, b as they are.
template <typename F>
[[gnu::always_inline]] inline void HsvToRgbLanes(F h, F s, F v, F& r, F& g, F& b)
{
    using D = typename WideLane<F>::D;
    h = h == 1.0f ? Broadcast<F>(0.0f) : h;
    const auto i = TruncateToInt(Widen(h) * BroadcastDouble<D>(6.0));
    const F f = h * 6.0f - IntToFloat(i);
    const F p = (1.0f - s) * v;
    const F q = (1.0f - s * f) * v;
    const F t = v * (1.0f - s * (1.0f - f));
    // Each selection on one comparison (a mask made of two would be worked lane by lane
    // in 16-lane vectors); as unsigned, u < n is 0 <= i < n.
    const auto u = AsUnsigned(i);
    const auto sextant = u < 6u, i0 = i == 0, i1 = i == 1, i2 = i == 2, i3 = i == 3, i4 = i == 4, i5 = i == 5;
    r = sextant ? (i1 ? q : (i4 ? t : (u - 2u < 2u ? p : v))) : r; // v in sextants 0 and 5, p in 2 and 3
    g = sextant ? (i0 ? t : (i3 ? q : (u - 1u < 2u ? v : p))) : g; // v in 1 and 2, p in 4 and 5
    b = sextant ? (i2 ? t : (i5 ? q : (u < 2u ? p : v))) : b;      // p in 0 and 1, v in 3 and 4
}

// HslLightness.
template <typename F>
[[gnu::always_inline]] inline F HslLightnessLanes(F r, F g, F b)
{
    return Clamp01((Max3(r, g, b) + Min3(r, g, b)) / 2.0f);
}

// One channel of HslToRgb at hue offset t. 6 t is exact in double, so 6 t < 1 is
// t < 1/6, which a float comparison decides; 2 t < 1 is t < 0.5 (doubling is exact). Below and Above say whether t can be below
// 0 or above 1 (not for a hue of 0..1, or not a number, plus 0 or 1/3, or minus 1/3 where
// the step up by 1 cannot pass 1): where it cannot, the wrap it would take is left out.
template <bool Below, bool Above, typename F>
[[gnu::always_inline]] inline F HslChannelLanes(F p, F q, F t)
{
    constexpr float kBelowSixth = FloatAtOrAbove(1.0 / 6.0); // 6.0 * double(t) < 1.0
    if constexpr (Below)
        t = t < 0.0f ? t + 1.0f : t;
    if constexpr (Above)
        t = t > 1.0f ? t - 1.0f : t;
    const F rising = p + (q - p) * (6.0f * t);
    const F falling = p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    const F c = t < kBelowSixth ? rising : (t < 0.5f ? q : (3.0f * t < 2.0f ? falling : p));
    return Clamp01(c);
}

// RgbToHsl of r, g, b, then HslToRgb of its hue and saturation with the lightness l in
// place of its own. A grey (delta below 1e-7, hue and saturation 0) or a saturation
// below 1e-7 gives l in every channel; elsewhere the hue and saturation are used as
// RgbToHsl gives them, so the grey's zeros are never selected.
template <typename F>
[[gnu::always_inline]] inline void RelightHslLanes(F& r, F& g, F& b, F l)
{
    const F mx = Max3(r, g, b);
    const F mn = Min3(r, g, b);
    const F delta = mx - mn;
    const F sum = mx + mn;
    // The saturation's branch is taken on the product's own lightness, clamp01(sum / 2),
    // below 0.5: exactly when sum is below 1 (halving is exact, the clamp keeps which
    // side of 0.5 a value is on, and not-a-number is below neither). One division each
    // for the saturation and the hue: the operands of the branch that applies are
    // selected first.
    const F s = Clamp01(delta / (sum < 1.0f ? sum : (2.0f - mx) - mn));
    const auto isR = r == mx, isG = g == mx;
    const F q6 = (isR ? g - b : (isG ? b - r : r - g)) / delta;
    F h = isR ? q6 : (isG ? 2.0f + q6 : 4.0f + q6);
    h = h / 6.0f;
    const F raised = h + 1.0f;
    h = h < 0.0f ? (raised < 0.0f ? Broadcast<F>(0.0f) : raised) : h;
    h = 1.0f < h ? Broadcast<F>(1.0f) : h; // std::min(hue, 1)

    const F q = l < 0.5f ? (1.0f + s) * l : l + s - s * l;
    const F p = 2.0f * l - q;
    const float third = 1.0f / 3.0f;
    const F cr = HslChannelLanes<false, true>(p, q, h + third), cg = HslChannelLanes<false, false>(p, q, h),
            cb = HslChannelLanes<true, false>(p, q, h - third);
    // (A mask made of two comparisons would be worked lane by lane in 16-lane vectors.)
    const auto grey = (delta < colour_lanes::kAtOrAbove1e7 ? Broadcast<F>(0.0f) : s) < colour_lanes::kAtOrAbove1e7;
    r = grey ? l : cr;
    g = grey ? l : cg;
    b = grey ? l : cb;
}

// SplitIntoHueBands for lanes of R, G, B.
template <typename F>
[[gnu::always_inline]] inline void HueBandLanes(F R, F G, F B, F& value, F (&bands)[kHueBandCount])
{
    value = Max3(R, G, B);
    const F d = value - Min3(R, G, B);
    // The hue in sixths of the circle: from the largest channel's sextant pair.
    const F q = (R == value ? G - B : (G == value ? B - R : R - G)) / d;
    F h = R == value ? q : q + (G == value ? Broadcast<F>(2.0f) : Broadcast<F>(4.0f));
    h = h / 6.0f;
    h = h < 0.0f ? h + 1.0f : h;
    h = d > colour_lanes::kAbove1e7 ? h : Broadcast<F>(0.0f);
    const F zero = Broadcast<F>(0.0f);
    const auto lt1 = h < 1.0f / 6.0f, lt2 = h < 1.0f / 3.0f, lt3 = h < 0.5f, lt4 = h < 2.0f / 3.0f,
               lt5 = h < 5.0f / 6.0f;
    bands[kHueRed] = lt1 ? R - G : (lt5 ? zero : R - B);
    bands[kHueYellow] = lt1 ? G - B : (lt2 ? R - B : zero);
    bands[kHueGreen] = lt1 ? zero : (lt2 ? G - R : (lt3 ? G - B : zero));
    bands[kHueCyan] = lt2 ? zero : (lt3 ? B - R : (lt4 ? G - R : zero));
    bands[kHueBlue] = lt3 ? zero : (lt4 ? B - G : (lt5 ? B - R : zero));
    bands[kHueMagenta] = lt4 ? zero : (lt5 ? R - G : B - G);
}


// StripRecord: clamp01(value - band x weight, band by band in order).
template <typename F>
[[gnu::always_inline]] inline F StripRecordLanes(F value, const F (&bands)[kHueBandCount],
                                                 const float (&weights)[kHueBandCount])
{
    F x = value;
    for (int b = 0; b < kHueBandCount; ++b)
        x -= bands[b] * weights[b];
    return x < 0.0f ? Broadcast<F>(0.0f) : (x < 1.0f ? x : Broadcast<F>(1.0f));
}

// GrainToneRamp.
template <typename F>
[[gnu::always_inline]] inline F ToneRampLanes(F v, float lo)
{
    const F s = (v - lo) / 0.5f;
    F r = s * s * (3.0f - 2.0f * s);
    r = v > lo + 0.5f ? Broadcast<F>(1.0f) : r;
    return v < lo ? Broadcast<F>(0.0f) : r;
}

// WrapFloat(x, 1) (imaging/MathUtil.h) lane by lane: fmod(x, 1) is x minus its integer part, exactly, with
// the sign of x (a float of magnitude 2^23 or more is whole); a negative remainder
// moves up by 1, and the second fmod turns a sum rounded to 1 into 0.
template <typename F>
[[gnu::always_inline]] inline F WrapUnitLanes(F x)
{
    using I = typename IntLane<F>::I;
    const F whole = AbsLanes(x) < 8388608.0f ? IntToFloat(TruncateToInt(x)) : x;
    F r = x - whole;
    I rBits, xBits;
    std::memcpy(&rBits, &r, sizeof r);
    std::memcpy(&xBits, &x, sizeof x);
    rBits |= xBits & INT32_MIN;
    std::memcpy(&r, &rBits, sizeof r);
    const F up = r < 0.0f ? r + 1.0f : r;
    return up == 1.0f ? Broadcast<F>(0.0f) : up;
}

// ColorContrastCurve on lanes.
template <typename F>
[[gnu::always_inline]] inline F CurveLanes(const ColorContrastCurve& curve, F x)
{
    if (curve.identity)
        return x;
    return Clamp01(curve.m / ((1.0f - curve.k) - x) + curve.k);
}

#pragma GCC diagnostic pop
