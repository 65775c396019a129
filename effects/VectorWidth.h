#pragma once
// The vector units the pixel kernels of the black-and-white film can use. Each such
// kernel is compiled for AVX-512, AVX2 and the baseline instruction set with the same
// arithmetic per value, and picks the widest the processor has; tests and
// benchmarks force a narrower one to compare.
#include <cstdint>

// 512, 256 or 128: the widest vectors this processor has.
int32_t WidestVectorSupported();

// bits held to what the processor has (0 or less: the widest), as 512, 256 or 128.
int32_t UsableVectorWidth(int32_t bits);

// A row kernel compiled three times from one body (an always-inlined function):
// for AVX-512, AVX2 and the baseline. Current() is the one in use, the widest the
// processor has unless Use asked for a narrower one. The body must not hand its
// vectors to a lambda or another function that is not inlined: that would be compiled
// for the baseline processor only.
template <auto Body>
struct VectorKernel;

template <typename... Args, void (*Body)(Args...)>
struct VectorKernel<Body>
{
    using Fn = void (*)(Args...);

    __attribute__((target("avx512f"))) static void Avx512(Args... args) { Body(args...); }
    __attribute__((target("avx2"))) static void Avx2(Args... args) { Body(args...); }
    static void Generic(Args... args) { Body(args...); }

    static Fn For(int32_t bits) { return bits >= 512 ? Avx512 : (bits >= 256 ? Avx2 : Generic); }
    static Fn& Current()
    {
        static Fn kernel = For(WidestVectorSupported());
        return kernel;
    }
    // Answers the width now used (see UsableVectorWidth).
    static int32_t Use(int32_t bits)
    {
        const int32_t used = UsableVectorWidth(bits);
        Current() = For(used);
        return used;
    }
};
