#pragma once
// Float lanes (effects/Lanes.h) widened to double and back, for per-pixel code whose
// scalar form computes a step in double: the same conversions lane by lane. And the
// floats that stand in for double thresholds, so that float lanes are compared
// without widening them.
#include <bit>
#include <cstdint>

#include "effects/Lanes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// value in every lane of a double type (double or v8d).
template <typename D>
[[gnu::always_inline]] inline D BroadcastDouble(double value)
{
    if constexpr (sizeof(D) == sizeof(double))
        return value;
    else
        return D{} + value;
}

// The double type matching a float lane type: double for float, v8d for v8f, v16d for v16f.
template <typename F>
struct WideLane
{
    using D = double;
};
template <>
struct WideLane<v8f>
{
    using D = v8d;
};
// Sixteen doubles (two AVX-512 registers) for sixteen float lanes.
using v16d = double __attribute__((vector_size(128)));
template <>
struct WideLane<v16f>
{
    using D = v16d;
};

[[gnu::always_inline]] inline double Widen(float v)
{
    return static_cast<double>(v);
}
[[gnu::always_inline]] inline v8d Widen(v8f v)
{
    return __builtin_convertvector(v, v8d);
}
[[gnu::always_inline]] inline v16d Widen(v16f v)
{
    return __builtin_convertvector(v, v16d);
}
[[gnu::always_inline]] inline float Narrow(double v)
{
    return static_cast<float>(v);
}
[[gnu::always_inline]] inline v8f Narrow(v8d v)
{
    return __builtin_convertvector(v, v8f);
}
[[gnu::always_inline]] inline v16f Narrow(v16d v)
{
    return __builtin_convertvector(v, v16f);
}

// For a float x and a double c: x > c exactly when x > FloatAtOrBelow(c), x <= c when
// x <= FloatAtOrBelow(c); x >= c exactly when x >= FloatAtOrAbove(c), x < c when
// x < FloatAtOrAbove(c). (c positive and within float range.)
constexpr float FloatAtOrBelow(double c)
{
    const float f = static_cast<float>(c);
    return static_cast<double>(f) > c ? std::bit_cast<float>(std::bit_cast<uint32_t>(f) - 1u) : f;
}
constexpr float FloatAtOrAbove(double c)
{
    const float f = static_cast<float>(c);
    return static_cast<double>(f) < c ? std::bit_cast<float>(std::bit_cast<uint32_t>(f) + 1u) : f;
}

#pragma GCC diagnostic pop
