#include "effects/ColorToneCurves.h"

#include <vector>

#include "imaging/Image.h"

namespace {

inline float Lookup(const float* t, int32_t n, float last, float v)
{
    const float x = v * last;
    if (x >= last)
        return t[n - 1];
    if (!(x > -1.0f))
        return t[0]; // far below 0, or not a number
    const int32_t i = int32_t(x); // toward zero: just below 0 extends the first step
    const int32_t i0 = i < 0 ? 0 : i;
    const int32_t i1 = i + 1 < n ? i + 1 : n - 1;
    return t[i0] + (x - float(i)) * (t[i1] - t[i0]);
}

} // namespace

void ApplyColorToneLookupTable(const Image<float>& lookup, Image<float>& image)
{
    const KLRect b = image.Bounds();
    const KLRect lb = lookup.Bounds();
    const int32_t n = lb.Width();
    if (b.IsEmpty() || lb.IsEmpty())
        return;
    const int32_t colours = std::min(3, std::min(image.layout.colourChannels, lookup.layout.colourChannels));
    // One contiguous table per channel: the row's pixels interleave the channels.
    std::vector<float> tables(size_t(n) * size_t(colours));
    const float* src = lookup.RowPtr(lb.top);
    for (int32_t i = 0; i < n; ++i, src += lookup.pixelStrideT)
        for (int32_t c = 0; c < colours; ++c)
            tables[size_t(c) * size_t(n) + size_t(i)] = src[lookup.layout.ColourIndex(c)];
    const float last = float(n - 1);
    const int32_t first = image.layout.ColourIndex(0);
    for (int32_t y = b.top; y < b.bottom; ++y) {
        float* p = image.RowPtr(y) + first;
        for (int32_t x = b.left; x < b.right; ++x, p += image.pixelStrideT)
            for (int32_t c = 0; c < colours; ++c)
                p[c] = Lookup(tables.data() + size_t(c) * size_t(n), n, last, p[c]);
    }
}
