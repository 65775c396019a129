#pragma once
// The vector units the pixel kernels of the black-and-white film can use. Each such
// kernel is compiled for AVX-512, AVX2 and the baseline instruction set with the same
// arithmetic per value, and runs the widest the processor has; tests and benchmarks
// ask for a narrower one (UseVectorWidth) to compare.
#include <cstdint>

// 512, 256 or 128: the widest vectors this processor has.
int32_t WidestVectorSupported();

// The width the kernels use from now on: bits held to what the processor has (0 or
// less: the widest), as 512, 256 or 128; answers it. For tests and benchmarks, while
// no render runs.
int32_t UseVectorWidth(int32_t bits);

// The width the kernels use now.
int32_t VectorWidthInUse();

// A row kernel compiled three times from one body (an always-inlined function):
// for AVX-512, AVX2 and the baseline, or for the baseline from a body of its own
// (Plain, one that does without vectors the baseline splits badly) that must give the
// same bits. Current() is the one of the width in use. The body must not hand its
// vectors to a lambda or another function that is not inlined: that would be compiled
// for the baseline processor only.
template <auto Body, auto Plain = Body>
struct VectorKernel;

template <typename... Args, void (*Body)(Args...), void (*Plain)(Args...)>
struct VectorKernel<Body, Plain>
{
    using Fn = void (*)(Args...);

    __attribute__((target("avx512f"))) static void Avx512(Args... args) { Body(args...); }
    __attribute__((target("avx2"))) static void Avx2(Args... args) { Body(args...); }
    static void Generic(Args... args) { Plain(args...); }

    static Fn For(int32_t bits) { return bits >= 512 ? Avx512 : (bits >= 256 ? Avx2 : Generic); }
    static Fn Current() { return For(VectorWidthInUse()); }
};
