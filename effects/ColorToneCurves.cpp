#include "effects/ColorToneCurves.h"

#include <algorithm>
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
    // One table per channel: the row's pixels interleave the channels.
    std::vector<ToneLookupRows> tables;
    tables.reserve(size_t(colours));
    const float* row = lookup.RowPtr(lb.top);
    for (int32_t c = 0; c < colours; ++c)
        tables.emplace_back(row + lookup.layout.ColourIndex(c), n, lookup.pixelStrideT);
    const int32_t first = image.layout.ColourIndex(0);
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t c = 0; c < colours; ++c)
            tables[size_t(c)].MapRow(image.RowPtr(y) + first + c, image.pixelStrideT, b.Width());
}
