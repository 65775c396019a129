#pragma once
// Small numeric helpers shared by the pixel routines.
#include <cmath>
#include <cstdint>

// a mod m in 0 .. m - 1 for any sign of a (m > 0).
constexpr int32_t PositiveModulo(int32_t a, int32_t m)
{
    const int32_t r = a % m;
    return r < 0 ? r + m : r;
}

// x wrapped into 0 .. y.
inline float WrapFloat(float x, float y)
{
    const float r = std::fmod(x, y);
    return std::fmod(r < 0 ? y + r : r, y);
}

template <typename T>
constexpr T Clamp(T v, T lo, T hi)
{
    return v < lo ? lo : (hi < v ? hi : v);
}
