/*
 * Builds small images, either seeded noise or one flat value, and compares two images pixel by
 * pixel for the resampling tests. Include gtest ahead of it, because the comparison returns a
 * gtest result that names the first differing pixel.
 */
#pragma once
// Small images with known contents for the resampling tests.
#include <cstdint>
#include <memory>
#include <random>

#include "imaging/Image.h"

namespace resample_test {

inline PixelLayout Layout(int channels)
{
    if (channels == 1)
        return PixelLayout::SingleChannel();
    // Three and four channels differ only in the last argument: 4 passes true, 3 passes false.
    return PixelLayout(0, 3, channels == 4);
}

template <typename T>
constexpr int Full()
{
    // Full scale for two-byte samples is 32768, not 65535, so noise and clamping stop there.
    return sizeof(T) == 1 ? 255 : 32768;
}

// Reproducible noise over the whole range of the depth.
template <typename T>
std::shared_ptr<Image<T>> Noise(const KLRect& bounds, int channels, uint32_t seed)
{
    auto image = std::make_shared<Image<T>>(Layout(channels), bounds);
    std::mt19937 rng(seed);
    // Both ends are included, so 0 and full scale can occur. It draws int because the standard
    // distribution does not accept character types.
    std::uniform_int_distribution<int> value(0, Full<T>());
    // The draw order is row, column, channel; changing it changes the image a seed gives.
    for (int y = bounds.top; y < bounds.bottom; ++y)
        for (int x = bounds.left; x < bounds.right; ++x)
            for (int c = 0; c < channels; ++c)
                image->PixelPtr(x, y)[c] = T(value(rng));
    return image;
}

template <typename T>
std::shared_ptr<Image<T>> Filled(const KLRect& bounds, int channels, T value)
{
    auto image = std::make_shared<Image<T>>(Layout(channels), bounds);
    image->FillRect(value, bounds);
    return image;
}

// Every value of the two images' bounds equal (and the bounds too).
template <typename T>
::testing::AssertionResult SamePixels(const Image<T>& a, const Image<T>& b)
{
    // Must come first, since the loop reads b at a's coordinates.
    if (!(a.Bounds() == b.Bounds()))
        return ::testing::AssertionFailure() << "bounds differ: " << a.Bounds() << " vs " << b.Bounds();
    // Taken from a alone, so b needs at least as many channels.
    const int n = a.layout.totalChannels;
    for (int y = a.Bounds().top; y < a.Bounds().bottom; ++y)
        for (int x = a.Bounds().left; x < a.Bounds().right; ++x)
            for (int c = 0; c < n; ++c)
                if (a.PixelPtr(x, y)[c] != b.PixelPtr(x, y)[c])
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") channel " << c << ": "
                                                         << int(a.PixelPtr(x, y)[c]) << " vs "
                                                         << int(b.PixelPtr(x, y)[c]);
    return ::testing::AssertionSuccess();
}

} // namespace resample_test
