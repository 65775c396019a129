/*
 * These routines clip the requested rectangle to every image involved, then walk it row by row
 * with each image's own strides, so images of different bounds and pixel sizes can be combined. An
 * empty intersection changes nothing. The two depth conversions differ only in their clipping and
 * share one inner loop. The alpha blend reads each image through its layout, whereas the mask
 * blend and the depth conversion pair channels by position and need the same channel order on both
 * sides. The arithmetic is in integers throughout.
 */
#include "imaging/DepthConversion.h"

#include <algorithm>
#include <cstdint>

namespace {

void ConvertArea(const Image<unsigned short>& source, Image<unsigned char>& destination, const KLRect& area)
{
    if (area.IsEmpty() || source.Data() == nullptr || destination.Data() == nullptr)
        return;
    // Both images carry the source layout's values per pixel; never step past either.
    const int32_t n = std::min({source.layout.totalChannels, source.pixelStrideT, destination.pixelStrideT});
    const int32_t sps = source.pixelStrideT, dps = destination.pixelStrideT;
    const ptrdiff_t width = area.Width();
    const unsigned short* sRow = source.PixelPtr(area.left, area.top);
    unsigned char* dRow = destination.PixelPtr(area.left, area.top);
    for (int32_t y = area.top; y < area.bottom; ++y, sRow += source.rowStrideT, dRow += destination.rowStrideT) {
        // With no padding between pixels in either image, a row is one run of values and needs a
        // single loop. Otherwise the slower loop below steps by each stride and leaves padding in
        // the destination untouched.
        if (n == sps && n == dps) {
            const ptrdiff_t values = width * n;
            for (ptrdiff_t i = 0; i < values; ++i)
                dRow[i] = Convert16To8(sRow[i]);
            continue;
        }
        const unsigned short* s = sRow;
        unsigned char* d = dRow;
        for (ptrdiff_t x = 0; x < width; ++x, s += sps, d += dps)
            for (int32_t c = 0; c < n; ++c)
                d[c] = Convert16To8(s[c]);
    }
}

// Porter-Duff over in 8-bit form, looked up per pixel: the backdrop's weight
// floor(b x (255 - a) / 255) and the result alpha (that weight + a).
struct AlphaOverTables
{
    // Both tables are indexed by the top alpha first and the backdrop alpha second.
    uint8_t backdropWeight[256][256];
    uint8_t resultAlpha[256][256];

    AlphaOverTables()
    {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                // Rounded down: a = 128 over b = 128 gives 128 * 127 / 255 = 63, and a result
                // alpha of 63 + 128 = 191. The weight is at most 255 - a, so the sum below always
                // fits a byte.
                const int wb = b * (255 - a) / 255;
                backdropWeight[a][b] = uint8_t(wb);
                resultAlpha[a][b] = uint8_t(wb + a);
            }
        }
    }
};

const AlphaOverTables& AlphaTables()
{
    static const AlphaOverTables tables; // built on first use, once, thread-safe
    return tables;
}

} // namespace

void ConvertImage16To8(const Image<unsigned short>& source, Image<unsigned char>& destination)
{
    ConvertArea(source, destination, source.Bounds().Intersection(destination.Bounds()));
}

void ConvertImageRect16To8(const Image<unsigned short>& source, Image<unsigned char>& destination, const KLRect& rect)
{
    ConvertArea(source, destination, rect.Intersection(source.Bounds()).Intersection(destination.Bounds()));
}

void BlendAlphaOver(const KLRect& rect, const Image<unsigned char>& top, const Image<unsigned char>& backdrop,
                    Image<unsigned char>& destination)
{
    const KLRect area = rect.Intersection(top.Bounds()).Intersection(backdrop.Bounds()).Intersection(destination.Bounds());
    if (area.IsEmpty())
        return;
    const AlphaOverTables& tables = AlphaTables();
    const PixelLayout& tl = top.layout;
    const PixelLayout& bl = backdrop.layout;
    const PixelLayout& dl = destination.layout;
    const int32_t colours = std::min({dl.colourChannels, tl.colourChannels, bl.colourChannels});
    int32_t topColour[8], backColour[8], destColour[8];
    // The positions are looked up once here because alpha may come before or after the colours,
    // differently in each image. The arrays hold eight entries, which caps the colours blended.
    for (int32_t c = 0; c < colours && c < 8; ++c) {
        topColour[c] = tl.ColourIndex(c);
        backColour[c] = bl.ColourIndex(c);
        destColour[c] = dl.ColourIndex(c);
    }
    const int32_t n = std::min(colours, 8);
    // Each alpha position is used only after a check that its image has alpha.
    const int32_t topAlpha = tl.AlphaIndex();
    const int32_t backAlpha = bl.AlphaIndex();
    const int32_t destAlpha = dl.AlphaIndex();

    for (int32_t y = area.top; y < area.bottom; ++y) {
        const unsigned char* t = top.PixelPtr(area.left, y);
        const unsigned char* b = backdrop.PixelPtr(area.left, y);
        unsigned char* d = destination.PixelPtr(area.left, y);
        for (int32_t x = area.left; x < area.right;
             ++x, t += top.pixelStrideT, b += backdrop.pixelStrideT, d += destination.pixelStrideT) {
            // A top image without alpha is opaque.
            const int a = tl.hasAlpha ? t[topAlpha] : 255;
            // An opaque backdrop gives an opaque result, so only colours are written; an alpha
            // channel in the destination keeps its old value.
            if (!bl.hasAlpha) {
                if (a == 255) {
                    for (int32_t c = 0; c < n; ++c)
                        d[destColour[c]] = t[topColour[c]];
                } else if (a == 0) {
                    for (int32_t c = 0; c < n; ++c)
                        d[destColour[c]] = b[backColour[c]];
                } else {
                    for (int32_t c = 0; c < n; ++c) {
                        const int bk = b[backColour[c]];
                        // The signed difference lets the colour move either way. Top 200 over
                        // backdrop 100 at a = 128 gives 100 + 12800 / 255 = 150.
                        d[destColour[c]] = (unsigned char)(bk + a * (int(t[topColour[c]]) - bk) / 255);
                    }
                }
                continue;
            }
            const int ba = b[backAlpha];
            if (a == 255) {
                for (int32_t c = 0; c < n; ++c)
                    d[destColour[c]] = t[topColour[c]];
                if (dl.hasAlpha)
                    d[destAlpha] = 255;
            } else if (a == 0) {
                if (dl.hasAlpha)
                    d[destAlpha] = (unsigned char)ba;
                // Where both are fully transparent there is no colour to carry over, so the
                // destination's colours stay as they were and only its alpha becomes 0.
                if (ba != 0)
                    for (int32_t c = 0; c < n; ++c)
                        d[destColour[c]] = b[backColour[c]];
            } else {
                // Here a is at least 1, so the result alpha is too and the division below cannot
                // be by zero.
                const unsigned wb = tables.backdropWeight[a][ba];
                const unsigned ao = tables.resultAlpha[a][ba];
                for (int32_t c = 0; c < n; ++c)
                    d[destColour[c]] = (unsigned char)((wb * b[backColour[c]] + unsigned(a) * t[topColour[c]]) / ao);
                if (dl.hasAlpha)
                    d[destAlpha] = (unsigned char)ao;
            }
        }
    }
}

// The destination is both input and output: it must already hold the rendered pixels, and a second
// call would blend them again. Pixels of rect outside the mask's bounds keep their rendered value.
template <typename T>
void BlendThroughMask(const KLRect& rect, const Image<T>& source, const SingleChannelImage<T>& mask,
                      Image<T>& destination)
{
    const KLRect area = rect.Intersection(mask.Bounds()).Intersection(source.Bounds()).Intersection(destination.Bounds());
    if (area.IsEmpty())
        return;
    constexpr int32_t full = sizeof(T) == 1 ? 255 : 32768;
    // Alpha is blended like the colours, as the count covers all channels.
    const int32_t n = std::min({destination.layout.totalChannels, destination.pixelStrideT, source.pixelStrideT});
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const T* s = source.PixelPtr(area.left, y);
        const T* m = mask.PixelPtr(area.left, y);
        T* d = destination.PixelPtr(area.left, y);
        for (int32_t x = area.left; x < area.right;
             ++x, s += source.pixelStrideT, m += mask.pixelStrideT, d += destination.pixelStrideT) {
            const int32_t mv = *m;
            if (mv == full)
                continue; // the rendered value stays as it is
            for (int32_t c = 0; c < n; ++c) {
                const int32_t sv = s[c];
                // A mask of 0 restores the source exactly. In 8 bits, source 100, rendered 200 and
                // mask 128 give 100 + 12800 / 255 = 150. In 16 bits the product reaches at most
                // 32768 * 32768 = 2^30, which fits as long as values keep to full scale.
                d[c] = T(sv + mv * (int32_t(d[c]) - sv) / full);
            }
        }
    }
}

// The template's body is in this file alone, so a further pixel type needs its own line here and
// in the header or it will not link.
template void BlendThroughMask(const KLRect&, const Image<unsigned char>&, const SingleChannelImage<unsigned char>&,
                               Image<unsigned char>&);
template void BlendThroughMask(const KLRect&, const Image<unsigned short>&, const SingleChannelImage<unsigned short>&,
                               Image<unsigned short>&);
