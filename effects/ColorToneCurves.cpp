#include "effects/ColorToneCurves.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "effects/Lanes.h"
#include "effects/ToneLookup.h"
#include "effects/VectorWidth.h"
#include "imaging/Image.h"

#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

// The three channels' tables one after the other, for rows of packed R, G, B: value j
// of a row is channel j mod 3, so vector block k (values 8k .. 8k + 7) reads its lanes'
// tables in one of three patterns, k mod 3. Channels with equal curves share a table
// (their base is the same).
struct PackedLookup
{
    std::vector<ToneLookupPair> pairs; // a table's entry i beside the next, at base + i
    int32_t n = 0;
    int32_t channelBase[3] = {};
    v8i base[3];
    v8f first[3], final[3];
    // The same for blocks of sixteen values (block k in pattern k mod 3).
    alignas(64) int32_t base16[3][16];
    alignas(64) float first16[3][16], final16[3][16];
};

// InterpolateToneLookup of v through the table whose entry i is pairs[i].here: the
// same arithmetic, the entry i + 1 (held to N - 1) read as pairs[i].next.
inline float InterpolatePair(const ToneLookupPair* pairs, int32_t n, float last, float v)
{
    const float x = v * last;
    if (x >= last)
        return pairs[n - 1].here;
    if (!(x > -1.0f))
        return pairs[0].here;
    const int32_t i = int32_t(x);
    return pairs[i].here + (x - float(i)) * (pairs[i].next - pairs[i].here);
}

[[gnu::always_inline]] inline void PackedRowBody(const PackedLookup& job, float* p, int32_t count)
{
    const float last = float(job.n - 1);
    int32_t j = 0;
    for (int32_t pattern = 0; j + kLaneCount <= count; j += kLaneCount, pattern = pattern == 2 ? 0 : pattern + 1)
        StoreLanes(p + j, InterpolateToneLookupLanes(job.pairs.data(), job.base[pattern], job.first[pattern],
                                                     job.final[pattern], last, LoadLanes<v8f>(p + j)));
    for (; j < count; ++j)
        p[j] = InterpolatePair(job.pairs.data() + job.channelBase[j % 3], job.n, last, p[j]);
}

// PackedRowBody sixteen values at a time on AVX-512: each lane's pair read by one of
// two gathers of eight pairs, the arithmetic the same lane by lane.
__attribute__((target("avx512f"))) void PackedRowAvx512(const PackedLookup& job, float* p, int32_t count)
{
    const float last = float(job.n - 1);
    const __m512 lastLanes = _mm512_set1_ps(last), belowFirst = _mm512_set1_ps(-1.0f);
    const __m512i evens = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
    const double* pairs = reinterpret_cast<const double*>(job.pairs.data());
    __m512i base[3];
    __m512 first[3], final[3];
    for (int32_t k = 0; k < 3; ++k) {
        base[k] = _mm512_load_si512(job.base16[k]);
        first[k] = _mm512_load_ps(job.first16[k]);
        final[k] = _mm512_load_ps(job.final16[k]);
    }
    int32_t j = 0;
    for (int32_t pattern = 0; j + 16 <= count; j += 16, pattern = pattern == 2 ? 0 : pattern + 1) {
        const __m512 x = _mm512_mul_ps(_mm512_loadu_ps(p + j), lastLanes);
        const __mmask16 above = _mm512_cmp_ps_mask(x, belowFirst, _CMP_GT_OQ);
        const __mmask16 inside = above & _mm512_cmp_ps_mask(x, lastLanes, _CMP_LT_OQ);
        const __m512i at = _mm512_maskz_cvttps_epi32(inside, x);
        const __m512i entry = _mm512_add_epi32(at, base[pattern]);
        // Pairs of lanes 0..7 and 8..15, each (here, next) as one double. (The forms
        // with a mask and a zero start: the plain ones leave GCC 12 warning about their
        // undefined start.)
        const __v16si lanes = __v16si(entry);
        const __m256i entryLow = __m256i(__builtin_shufflevector(lanes, lanes, 0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i entryHigh = __m256i(__builtin_shufflevector(lanes, lanes, 8, 9, 10, 11, 12, 13, 14, 15));
        const __m512d none = _mm512_setzero_pd();
        const __m512 low = _mm512_castpd_ps(_mm512_mask_i32gather_pd(none, 0xFF, entryLow, pairs, 8));
        const __m512 high = _mm512_castpd_ps(_mm512_mask_i32gather_pd(none, 0xFF, entryHigh, pairs, 8));
        const __m512 here = _mm512_permutex2var_ps(low, evens, high);
        const __m512 next = _mm512_permutex2var_ps(low, odds, high);
        const __m512 value =
            _mm512_add_ps(here, _mm512_mul_ps(_mm512_sub_ps(x, _mm512_maskz_cvtepi32_ps(0xFFFF, at)), _mm512_sub_ps(next, here)));
        const __m512 upper = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(x, lastLanes, _CMP_GE_OQ), value, final[pattern]);
        _mm512_storeu_ps(p + j, _mm512_mask_blend_ps(above, first[pattern], upper));
    }
    for (; j < count; ++j)
        p[j] = InterpolatePair(job.pairs.data() + job.channelBase[j % 3], job.n, last, p[j]);
}

// Sixteen values to a vector on AVX-512, eight on AVX2 and the baseline.
struct PackedRowKernel
{
    using Fn = VectorKernel<PackedRowBody>::Fn;
    static Fn Current()
    {
        const int32_t bits = VectorWidthInUse();
        return bits >= 512 ? PackedRowAvx512 : VectorKernel<PackedRowBody>::For(bits);
    }
};

} // namespace

struct ColorToneLookup::Tables
{
    int32_t colours = 0;
    int32_t first = 0;
    bool packed = false;
    PackedLookup job;                   // packed R, G, B
    std::vector<ToneLookupRows> rows;   // otherwise one table per channel
};

ColorToneLookup::ColorToneLookup(const Image<float>& lookup, const PixelLayout& layout)
{
    const KLRect lb = lookup.Bounds();
    const int32_t n = lb.Width();
    if (lb.IsEmpty())
        return;
    tables_ = std::make_unique<Tables>();
    Tables& t = *tables_;
    t.colours = std::min(3, std::min(layout.colourChannels, lookup.layout.colourChannels));
    t.first = layout.ColourIndex(0);
    const float* row = lookup.RowPtr(lb.top);
    PixelLayout packed = layout;
    packed.RecomputeTotalChannels();
    t.packed = t.colours == 3 && packed.totalChannels == 3;
    if (!t.packed) {
        // One table per channel, read through the pixel stride.
        t.rows.reserve(size_t(t.colours));
        for (int32_t c = 0; c < t.colours; ++c)
            t.rows.emplace_back(row + lookup.layout.ColourIndex(c), n, lookup.pixelStrideT);
        return;
    }
    PackedLookup& job = t.job;
    job.n = n;
    std::vector<float> tables(size_t(3) * size_t(n));
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t i = 0; i < n; ++i)
            tables[size_t(c * n + i)] = row[ptrdiff_t(i) * lookup.pixelStrideT + lookup.layout.ColourIndex(c)];
    // A channel whose table equals an earlier one's (bit for bit) reads that one.
    int32_t tableCount = 0;
    int32_t tableOf[3];
    for (int32_t c = 0; c < 3; ++c) {
        tableOf[c] = c;
        for (int32_t e = 0; e < c; ++e)
            if (tableOf[e] == e &&
                std::memcmp(&tables[size_t(c * n)], &tables[size_t(e * n)], sizeof(float) * size_t(n)) == 0) {
                tableOf[c] = e;
                break;
            }
        if (tableOf[c] == c)
            job.channelBase[c] = (tableCount++) * n;
        else
            job.channelBase[c] = job.channelBase[tableOf[c]];
    }
    job.pairs.resize(size_t(tableCount) * size_t(n));
    for (int32_t c = 0; c < 3; ++c) {
        if (tableOf[c] != c)
            continue;
        const float* table = &tables[size_t(c * n)];
        for (int32_t i = 0; i < n; ++i)
            job.pairs[size_t(job.channelBase[c] + i)] = {table[i], table[std::min(i + 1, n - 1)]};
    }
    for (int32_t pattern = 0; pattern < 3; ++pattern)
        for (int32_t l = 0; l < kLaneCount; ++l) {
            const int32_t c = (pattern * kLaneCount + l) % 3;
            job.base[pattern][l] = job.channelBase[c];
            job.first[pattern][l] = tables[size_t(c * n)];
            job.final[pattern][l] = tables[size_t(c * n + n - 1)];
        }
    for (int32_t pattern = 0; pattern < 3; ++pattern)
        for (int32_t l = 0; l < 16; ++l) {
            const int32_t c = (pattern * 16 + l) % 3;
            job.base16[pattern][l] = job.channelBase[c];
            job.first16[pattern][l] = tables[size_t(c * n)];
            job.final16[pattern][l] = tables[size_t(c * n + n - 1)];
        }
}

ColorToneLookup::~ColorToneLookup() = default;

void ColorToneLookup::Apply(Image<float>& image) const
{
    const KLRect b = image.Bounds();
    if (!tables_ || b.IsEmpty())
        return;
    const Tables& t = *tables_;
    if (t.packed) {
        const float last = float(t.job.n - 1);
        if (image.pixelStrideT == 3) {
            const PackedRowKernel::Fn packedRow = PackedRowKernel::Current();
            for (int32_t y = b.top; y < b.bottom; ++y)
                packedRow(t.job, image.RowPtr(y) + t.first, b.Width() * 3);
            return;
        }
        // Pixels spaced wider than their three values (a view into a wider image).
        for (int32_t y = b.top; y < b.bottom; ++y) {
            float* p = image.RowPtr(y) + t.first;
            for (int32_t x = b.left; x < b.right; ++x, p += image.pixelStrideT)
                for (int32_t c = 0; c < 3; ++c)
                    p[c] = InterpolatePair(t.job.pairs.data() + t.job.channelBase[c], t.job.n, last, p[c]);
        }
        return;
    }
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t c = 0; c < int32_t(t.rows.size()); ++c)
            t.rows[size_t(c)].MapRow(image.RowPtr(y) + t.first + c, image.pixelStrideT, b.Width());
}

void ApplyColorToneLookupTable(const Image<float>& lookup, Image<float>& image)
{
    ColorToneLookup(lookup, image.layout).Apply(image);
}
