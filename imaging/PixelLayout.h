#pragma once
// What the channels of a pixel mean.
#include <cstdint>

// Colour space tag of a layout that was never set; matches any space.
inline constexpr int32_t kPixelModeNotSet = 666;

struct PixelLayout
{
    int32_t mode = kPixelModeNotSet; // KLColorSpace value, or kPixelModeNotSet
    int32_t colourChannels = 0;
    bool hasAlpha = false;
    int32_t alphaKind = 1; // 1 straight, 0 premultiplied
    int32_t alphaLast = 1; // non-zero: alpha follows the colour channels
    int32_t totalChannels = 0;

    constexpr PixelLayout() = default;
    constexpr PixelLayout(int32_t m, int32_t colours, bool alpha, int32_t kind = 1, int32_t last = 1)
        : mode(m), colourChannels(colours), hasAlpha(alpha), alphaKind(kind), alphaLast(last),
          totalChannels(colours + (alpha ? 1 : 0))
    {
    }

    // The layout of masks and one-channel working images.
    static constexpr PixelLayout SingleChannel() { return PixelLayout(kPixelModeNotSet, 1, false); }

    void RecomputeTotalChannels() { totalChannels = colourChannels + (hasAlpha ? 1 : 0); }

    // Index of the alpha value within a pixel, and of colour channel i.
    constexpr int32_t AlphaIndex() const { return alphaLast ? colourChannels : 0; }
    constexpr int32_t ColourIndex(int32_t i) const { return (hasAlpha && !alphaLast) ? i + 1 : i; }

    // The pixels can be copied value for value (the position of alpha aside, which a
    // layout-converting copy moves).
    constexpr bool IsCompatibleWith(const PixelLayout& o) const
    {
        if (mode != kPixelModeNotSet && o.mode != kPixelModeNotSet && mode != o.mode)
            return false;
        if (colourChannels != o.colourChannels || hasAlpha != o.hasAlpha)
            return false;
        return !(hasAlpha && o.hasAlpha && alphaKind != o.alphaKind);
    }

    constexpr bool operator==(const PixelLayout&) const = default;
};
