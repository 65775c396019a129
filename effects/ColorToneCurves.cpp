#include "effects/ColorToneCurves.h"

#include <algorithm>
#include <vector>

#include "effects/Lanes.h"
#include "effects/ToneLookup.h"
#include "effects/VectorWidth.h"
#include "imaging/Image.h"

#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

// The three channels' tables one after the other, for rows of packed R, G, B: value j
// of a row is channel j mod 3, so vector block k (values 8k .. 8k + 7) reads its lanes'
// tables in one of three patterns, k mod 3.
struct PackedLookup
{
    std::vector<float> tables;         // channel c's entry i at c n + i
    std::vector<ToneLookupPair> pairs; // the same, each entry beside the next of its table
    int32_t n = 0;
    v8i base[3];
    v8f first[3], final[3];
};

[[gnu::always_inline]] inline void PackedRowBody(const PackedLookup& job, float* p, int32_t count)
{
    const float last = float(job.n - 1);
    int32_t j = 0;
    for (int32_t pattern = 0; j + kLaneCount <= count; j += kLaneCount, pattern = pattern == 2 ? 0 : pattern + 1)
        StoreLanes(p + j, InterpolateToneLookupLanes(job.pairs.data(), job.base[pattern], job.first[pattern],
                                                     job.final[pattern], last, LoadLanes<v8f>(p + j)));
    for (; j < count; ++j)
        p[j] = InterpolateToneLookup(job.tables.data() + ptrdiff_t(j % 3) * job.n, job.n, last, p[j]);
}

using PackedRowKernel = VectorKernel<PackedRowBody>;

} // namespace

void ApplyColorToneLookupTable(const Image<float>& lookup, Image<float>& image)
{
    const KLRect b = image.Bounds();
    const KLRect lb = lookup.Bounds();
    const int32_t n = lb.Width();
    if (b.IsEmpty() || lb.IsEmpty())
        return;
    const int32_t colours = std::min(3, std::min(image.layout.colourChannels, lookup.layout.colourChannels));
    const float* row = lookup.RowPtr(lb.top);
    const int32_t first = image.layout.ColourIndex(0);
    if (colours == 3 && image.pixelStrideT == 3) {
        PackedLookup job;
        job.n = n;
        job.tables.resize(size_t(3) * size_t(n));
        job.pairs.resize(job.tables.size());
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t i = 0; i < n; ++i)
                job.tables[size_t(c * n + i)] = row[ptrdiff_t(i) * lookup.pixelStrideT + lookup.layout.ColourIndex(c)];
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t i = 0; i < n; ++i)
                job.pairs[size_t(c * n + i)] = {job.tables[size_t(c * n + i)],
                                                job.tables[size_t(c * n + std::min(i + 1, n - 1))]};
        for (int32_t pattern = 0; pattern < 3; ++pattern)
            for (int32_t l = 0; l < kLaneCount; ++l) {
                const int32_t c = (pattern * kLaneCount + l) % 3;
                job.base[pattern][l] = c * n;
                job.first[pattern][l] = job.tables[size_t(c * n)];
                job.final[pattern][l] = job.tables[size_t(c * n + n - 1)];
            }
        const PackedRowKernel::Fn packedRow = PackedRowKernel::Current();
        for (int32_t y = b.top; y < b.bottom; ++y)
            packedRow(job, image.RowPtr(y) + first, b.Width() * 3);
        return;
    }
    // One table per channel, read through the pixel stride.
    std::vector<ToneLookupRows> tables;
    tables.reserve(size_t(colours));
    for (int32_t c = 0; c < colours; ++c)
        tables.emplace_back(row + lookup.layout.ColourIndex(c), n, lookup.pixelStrideT);
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t c = 0; c < colours; ++c)
            tables[size_t(c)].MapRow(image.RowPtr(y) + first + c, image.pixelStrideT, b.Width());
}
