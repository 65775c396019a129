#pragma once
// Eight-lane vectors (GCC's vector extensions) for per-pixel loops that must give the
// same bits on every processor: the operations are the IEEE ones of the scalar code,
// lane by lane, so a loop body written once as a template over F = float or F = v8f
// computes the same values in the vector blocks and in the scalar tail, and in every
// build of it (plain, AVX2, AVX-512: only the register width differs).
//
// Only for code inlined into its caller: no v8f crosses a call.
#include <cstdint>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

using v8f = float __attribute__((vector_size(32)));
using v8i = int32_t __attribute__((vector_size(32)));
using v8d = double __attribute__((vector_size(64)));
using v8l = int64_t __attribute__((vector_size(64)));
// Sixteen lanes, one AVX-512 register, for kernels compiled for it.
using v16f = float __attribute__((vector_size(64)));
using v16i = int32_t __attribute__((vector_size(64)));
using v8u = uint32_t __attribute__((vector_size(32)));
using v16u = uint32_t __attribute__((vector_size(64)));

constexpr int32_t kLaneCount = 8;

// value in every lane (bit for bit: -0 stays -0).
template <typename F>
[[gnu::always_inline]] inline F Broadcast(float value)
{
    if constexpr (sizeof(F) == sizeof(float))
        return value;
    else
        return F{value, value, value, value, value, value, value, value};
}

template <typename F>
[[gnu::always_inline]] inline F LoadLanes(const float* p)
{
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename F>
[[gnu::always_inline]] inline void StoreLanes(float* p, F v)
{
    std::memcpy(p, &v, sizeof v);
}

// |v|: the sign bit cleared.
template <typename F>
[[gnu::always_inline]] inline F AbsLanes(F v)
{
    if constexpr (sizeof(F) == sizeof(float)) {
        uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        u &= 0x7FFFFFFFu;
        std::memcpy(&v, &u, sizeof u);
        return v;
    } else {
        using I = decltype(v < v); // the int32 lanes of F (v8i for v8f)
        return reinterpret_cast<F>(reinterpret_cast<I>(v) & 0x7FFFFFFF);
    }
}

// v < lo ? lo : (hi < v ? hi : v), with both comparisons made.
template <typename F>
[[gnu::always_inline]] inline F ClampLanes(F v, F lo, F hi)
{
    const F upper = hi < v ? hi : v;
    return v < lo ? lo : upper;
}

// v >= lo ? (v <= hi ? v : hi) : lo (not-a-number gives lo), both comparisons made.
template <typename F>
[[gnu::always_inline]] inline F ClampToRangeLanes(F v, F lo, F hi)
{
    const F upper = v <= hi ? v : hi;
    return v >= lo ? upper : lo;
}

// body(F{}, i) for i = begin, begin + 8, ... with F = v8f while eight values remain,
// then with F = float for each one left.
template <typename Body>
[[gnu::always_inline]] inline void ForLanes(int32_t begin, int32_t end, Body&& body)
{
    int32_t i = begin;
    for (; i + kLaneCount <= end; i += kLaneCount)
        body(v8f{}, i);
    for (; i < end; ++i)
        body(0.0f, i);
}

#pragma GCC diagnostic pop
