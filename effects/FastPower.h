#pragma once
// x^e in float for the per-pixel powers of the vignette (the gamma 2.2 round trip and
// the superellipse distance), several values per instruction.
//
// The power is taken in double precision, x = 2^k m with m near 1, ln m by the atanh
// series and 2^t by its Taylor series, each carried far past float precision, so the
// float result is the correctly rounded one in all but a vanishing share of cases
// (within one float step always). Every build of the row routine (AVX-512, AVX2, plain)
// does the same operations in the same order, and the single-value form is the same
// arithmetic: a value gets the same bits whichever routine, processor or position in
// a row computed it.
//
// Defined for e > 0 and finite. Exponent 2 is x * x and exponent 0.5 of a value >= 0
// the square root (both exact to rounding); +0 gives +0; values that are not positive
// finite normal floats (-0, negatives, subnormals, infinities, not-a-number) go through
// the C library's powf.
#include <cstdint>

float FastPower(float x, float e);

// out[i] = FastPower(in[i], e) for i < n; in and out may be the same array.
void FastPowerRow(const float* in, float e, float* out, int32_t n);
