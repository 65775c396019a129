/*
 * Splits packed RGB rows into single-colour rows and puts them back. Both entry points ask for the
 * vector width on each call and choose between the AVX-512 body and a scalar loop; the AVX-512
 * bodies also end in a scalar loop for the last count % 16 pixels.
 */
#include "effects/ChannelRows.h"

#include <immintrin.h>

#include "effects/VectorWidth.h"

namespace {

// The 48 values of 16 pixels from a colour's first one on: the last load stops at the
// sixteenth pixel's colour (value 45).
__attribute__((target("avx512f"))) void ReadColourAvx512(const float* colour, float* row, int32_t count)
{
    const __m512i firstEleven = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0);
    const __m512i lastFive = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29);
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        const float* p = colour + 3 * x;
        const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16);
        // Mask 0x3FFF loads 14 floats, values 32 to 45. When colour points at a blue value, value
        // 45 is the row's last float, and a full load would read two floats beyond it. In lastFive
        // an index from 16 on picks from c: 17 is c[1], value 33, pixel 11.
        const __m512 c = _mm512_maskz_loadu_ps(0x3FFF, p + 32);
        const __m512 first = _mm512_permutex2var_ps(a, firstEleven, b);
        _mm512_storeu_ps(row + x, _mm512_permutex2var_ps(first, lastFive, c));
    }
    for (; x < count; ++x)
        row[x] = colour[3 * x];
}

// Each of the three vectors over the 16 pixels' 48 values takes the row's values
// into the lanes of the colour only.
__attribute__((target("avx512f"))) void WriteColourAvx512(const float* row, float* colour, int32_t count)
{
    const __m512i to0 = _mm512_setr_epi32(0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5);
    const __m512i to1 = _mm512_setr_epi32(0, 0, 6, 0, 0, 7, 0, 0, 8, 0, 0, 9, 0, 0, 10, 0);
    const __m512i to2 = _mm512_setr_epi32(0, 11, 0, 0, 12, 0, 0, 13, 0, 0, 14, 0, 0, 15, 0, 0);
    int32_t x = 0;
    for (; x + 16 <= count; x += 16) {
        float* p = colour + 3 * x;
        const __m512 v = _mm512_loadu_ps(row + x);
        // 16 is not a multiple of 3, so the colour's lanes shift from vector to vector: pixel 6 is
        // float 18, lane 2 of the second. The zeros in the index vectors stand in lanes the masks
        // drop.
        _mm512_mask_storeu_ps(p, 0x9249, _mm512_maskz_permutexvar_ps(0x9249, to0, v));
        _mm512_mask_storeu_ps(p + 16, 0x4924, _mm512_maskz_permutexvar_ps(0x4924, to1, v));
        _mm512_mask_storeu_ps(p + 32, 0x2492, _mm512_maskz_permutexvar_ps(0x2492, to2, v));
    }
    for (; x < count; ++x)
        colour[3 * x] = row[x];
}

} // namespace

void ReadColourOfRgb(const float* colour, float* row, int32_t count)
{
    if (VectorWidthInUse() >= 512) {
        ReadColourAvx512(colour, row, count);
        return;
    }
    for (int32_t x = 0; x < count; ++x)
        row[x] = colour[3 * x];
}

void WriteColourOfRgb(const float* row, float* colour, int32_t count)
{
    if (VectorWidthInUse() >= 512) {
        WriteColourAvx512(row, colour, count);
        return;
    }
    for (int32_t x = 0; x < count; ++x)
        colour[3 * x] = row[x];
}
