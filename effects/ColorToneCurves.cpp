#include "effects/ColorToneCurves.h"

#include <vector>

#include "effects/ToneLookup.h"
#include "imaging/Image.h"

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
                p[c] = InterpolateToneLookup(tables.data() + size_t(c) * size_t(n), n, last, p[c]);
    }
}
