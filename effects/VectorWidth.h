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
