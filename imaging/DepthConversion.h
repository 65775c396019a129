#pragma once
// Small pixel routines between depths and images: 16-bit to 8-bit conversion,
// alpha compositing of an 8-bit image over a backdrop, and the blend that confines a
// rendered region to the selection mask. Each writes only its destination and holds
// no state (the alpha-over tables aside, built once per process).
#include "imaging/Image.h"
#include "imaging/KLRect.h"

// One 16-bit value (0..32768) as an 8-bit one: v x 255 / 32768 to the nearest
// integer, halves upward.
constexpr unsigned char Convert16To8(unsigned short v)
{
    const unsigned int out = (unsigned(v) * 255u + 16384u) >> 15;
    // Values above the 16-bit full scale are not pixels; keep them from wrapping.
    return static_cast<unsigned char>(out > 255u ? 255u : out);
}

// Converts every value (colours and alpha) of the area both images cover.
void ConvertImage16To8(const Image<unsigned short>& source, Image<unsigned char>& destination);
// The same over rect (clipped to both images).
void ConvertImageRect16To8(const Image<unsigned short>& source, Image<unsigned char>& destination, const KLRect& rect);

// Composites top (with alpha) over backdrop into destination for every pixel of rect
// (clipped to the three images), each image addressed at the same coordinates
// through its own layout. A backdrop without alpha gives colours only; with alpha,
// the Porter-Duff over rule in 8-bit form gives colours and alpha.
void BlendAlphaOver(const KLRect& rect, const Image<unsigned char>& top, const Image<unsigned char>& backdrop,
                    Image<unsigned char>& destination);

// Blends the destination (the rendered pixels) back towards the source (the
// unprocessed ones) where the mask is not full: d = s + m x (d - s) / full, full being
// 255 or 32768. Only the part of rect inside the mask (and both images) is touched.
template <typename T>
void BlendThroughMask(const KLRect& rect, const Image<T>& source, const SingleChannelImage<T>& mask,
                      Image<T>& destination);

extern template void BlendThroughMask(const KLRect&, const Image<unsigned char>&,
                                      const SingleChannelImage<unsigned char>&, Image<unsigned char>&);
extern template void BlendThroughMask(const KLRect&, const Image<unsigned short>&,
                                      const SingleChannelImage<unsigned short>&, Image<unsigned short>&);
