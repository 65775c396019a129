#pragma once
// The record through which pixels travel: a rectangle of interleaved pixels of one
// depth, owning its bytes or pointing into memory owned by somebody else.
#include <cstddef>
#include <cstdint>
#include <new>

#include "imaging/KLRect.h"

// Bytes per channel: 1 = 8-bit 0..255, 2 = 16-bit 0..32768, 4 = float 0..1.
enum PixelDepth : int32_t
{
    kDepth8 = 1,
    kDepth16 = 2,
    kDepthFloat = 4,
};

// Thrown when pixel memory cannot be had; callers turn it into the out-of-memory
// result code.
class KLBadAlloc : public std::bad_alloc
{
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

class KLImageBuffer
{
public:
    unsigned char* data = nullptr; // pixel (bounds.left, bounds.top)
    int32_t rowBytes = 0;
    int32_t pixelBytes = 0;
    int32_t bytesPerChannel = 0;
    int32_t channels = 0;
    KLRect bounds;
    bool ownsData = false;
    // In channel values; always derived from the byte sizes above.
    int32_t pixelStride = 0;
    int32_t rowStride = 0;
    int32_t diagonalStride = 0;

    // An empty, non-owning record.
    KLImageBuffer() = default;
    // Allocates uninitialised pixels for bounds, rows padded to a multiple of 4 bytes.
    // Throws KLBadAlloc when the memory cannot be had.
    KLImageBuffer(const KLRect& bounds, int32_t bytesPerChannel, int32_t channels);
    // A non-owning record over foreign memory: data is the first pixel of bounds, rows
    // are rowBytes apart.
    KLImageBuffer(void* data, int32_t rowBytes, const KLRect& bounds, int32_t bytesPerChannel, int32_t channels);
    // A copy is a non-owning alias of the same pixels.
    KLImageBuffer(const KLImageBuffer& other);
    // Becomes a non-owning alias of other (releasing pixels this record owned).
    KLImageBuffer& operator=(const KLImageBuffer& other);
    // Moves hand the pixels (and their ownership) over; the source becomes empty.
    KLImageBuffer(KLImageBuffer&& other) noexcept;
    KLImageBuffer& operator=(KLImageBuffer&& other) noexcept;
    virtual ~KLImageBuffer();

    void RecomputeStrides();

    unsigned char* PixelAddress(int32_t x, int32_t y) const
    {
        return data + (ptrdiff_t(y) - bounds.top) * rowBytes + (ptrdiff_t(x) - bounds.left) * pixelBytes;
    }
    // Total bytes spanned by the rows.
    int64_t ByteSize() const { return bounds.IsEmpty() ? 0 : int64_t(bounds.Height()) * rowBytes; }
    // True when other holds pixels of the same depth and channel count.
    bool SameFormatAs(const KLImageBuffer& other) const
    {
        return bytesPerChannel == other.bytesPerChannel && pixelBytes == other.pixelBytes && channels == other.channels;
    }

    // A non-owning view of rect (clipped to bounds) inside this buffer; writing
    // through it writes these pixels. An empty overlap gives an empty view.
    KLImageBuffer SubView(const KLRect& rect) const;

    // Copies rect ∩ source.bounds ∩ bounds from source, row by row. Answers 0 when
    // done (also when the overlap is empty) and -1, copying nothing, when the two
    // buffers differ in depth or channel count.
    int CopyRectFrom(const KLRect& rect, const KLImageBuffer& source);

private:
    void Release();
};
