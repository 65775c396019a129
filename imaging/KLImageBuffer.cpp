/*
 * Manages the lifetime and geometry of pixel records: allocating, aliasing, moving, cutting out
 * views and copying between them. Ownership is a flag beside a raw pointer; the allocating
 * constructor sets it and moves pass it on, while copies and views merely borrow, so the owner has
 * to outlive them. Constructors and assignments end by deriving the strides again from the byte
 * sizes.
 */
#include "imaging/KLImageBuffer.h"

#include <cstring>
#include <limits>
#include <utility>

KLImageBuffer::KLImageBuffer(const KLRect& b, int32_t depth, int32_t channelCount)
    : bytesPerChannel(depth), channels(channelCount), bounds(b)
{
    const int64_t pixel = int64_t(depth) * channelCount;
    // Widened before subtracting, because edges can lie further apart than 32 bits hold.
    const int64_t width = b.IsEmpty() ? 0 : int64_t(b.right) - b.left;
    const int64_t height = b.IsEmpty() ? 0 : int64_t(b.bottom) - b.top;
    // Rounds up to a multiple of 4: five 3-byte pixels take 15 bytes, so the row becomes 16.
    const int64_t row = (width * pixel + 3) / 4 * 4;
    // Rows wider than a 32-bit byte count cannot be described by the record.
    if (pixel < 0 || pixel > std::numeric_limits<int32_t>::max() || row > std::numeric_limits<int32_t>::max())
        throw KLBadAlloc();
    pixelBytes = int32_t(pixel);
    rowBytes = int32_t(row);
    const int64_t size = height * row;
    if (uint64_t(size) > std::numeric_limits<size_t>::max())
        throw KLBadAlloc();
    // The nothrow form reports failure as null, so callers see KLBadAlloc. Empty bounds request 0
    // bytes, which still yields a non-null pointer to delete.
    data = new (std::nothrow) unsigned char[size_t(size)];
    if (!data)
        throw KLBadAlloc();
    ownsData = true;
    RecomputeStrides();
}

KLImageBuffer::KLImageBuffer(void* d, int32_t rb, const KLRect& b, int32_t depth, int32_t channelCount)
    : data(static_cast<unsigned char*>(d)), rowBytes(rb), pixelBytes(depth * channelCount), bytesPerChannel(depth),
      channels(channelCount), bounds(b)
{
    RecomputeStrides();
}

KLImageBuffer::KLImageBuffer(const KLImageBuffer& o)
    : data(o.data), rowBytes(o.rowBytes), pixelBytes(o.pixelBytes), bytesPerChannel(o.bytesPerChannel),
      channels(o.channels), bounds(o.bounds)
{
    RecomputeStrides();
}

KLImageBuffer& KLImageBuffer::operator=(const KLImageBuffer& o)
{
    if (this == &o)
        return *this;
    // With equal pointers, releasing would free the very pixels about to be aliased.
    if (data != o.data)
        Release();
    data = o.data;
    rowBytes = o.rowBytes;
    pixelBytes = o.pixelBytes;
    bytesPerChannel = o.bytesPerChannel;
    channels = o.channels;
    bounds = o.bounds;
    // Aliasing our own pixels must not leave them without an owner.
    if (!(ownsData && data == o.data))
        ownsData = false;
    RecomputeStrides();
    return *this;
}

KLImageBuffer::KLImageBuffer(KLImageBuffer&& o) noexcept
    : data(o.data), rowBytes(o.rowBytes), pixelBytes(o.pixelBytes), bytesPerChannel(o.bytesPerChannel),
      channels(o.channels), bounds(o.bounds), ownsData(o.ownsData)
{
    RecomputeStrides();
    // The source's destructor still runs; left as it was, it would delete the same array again.
    o.data = nullptr;
    o.ownsData = false;
    o.rowBytes = o.pixelBytes = o.bytesPerChannel = o.channels = 0;
    o.bounds.Clear();
    o.RecomputeStrides();
}

KLImageBuffer& KLImageBuffer::operator=(KLImageBuffer&& o) noexcept
{
    if (this == &o)
        return *this;
    Release();
    data = std::exchange(o.data, nullptr);
    rowBytes = std::exchange(o.rowBytes, 0);
    pixelBytes = std::exchange(o.pixelBytes, 0);
    bytesPerChannel = std::exchange(o.bytesPerChannel, 0);
    channels = std::exchange(o.channels, 0);
    bounds = std::exchange(o.bounds, KLRect());
    ownsData = std::exchange(o.ownsData, false);
    RecomputeStrides();
    o.RecomputeStrides();
    return *this;
}

KLImageBuffer::~KLImageBuffer()
{
    Release();
}

// Resets pointer and flag, so a second call does nothing; sizes and bounds stay for the caller to
// overwrite.
void KLImageBuffer::Release()
{
    if (ownsData)
        delete[] data;
    ownsData = false;
    data = nullptr;
}

// For example, pixelBytes 6, rowBytes 32 and depth 2 give strides 3, 16 and 19. Depth 0, as in a
// moved-from record, must skip the division.
void KLImageBuffer::RecomputeStrides()
{
    if (bytesPerChannel > 0) {
        pixelStride = pixelBytes / bytesPerChannel;
        rowStride = rowBytes / bytesPerChannel;
    } else {
        pixelStride = rowStride = 0;
    }
    diagonalStride = pixelStride + rowStride;
}

KLImageBuffer KLImageBuffer::SubView(const KLRect& rect) const
{
    KLImageBuffer view(*this);
    const KLRect area = rect.Intersection(bounds);
    view.bounds = area;
    // The address comes from this buffer's bounds, not the view's new ones; the inherited rowBytes
    // still steps over full parent rows.
    view.data = area.IsEmpty() ? nullptr : PixelAddress(area.left, area.top);
    return view;
}

int KLImageBuffer::CopyRectFrom(const KLRect& rect, const KLImageBuffer& source)
{
    // Copying bytes between different formats would read past the narrower rows.
    if (!SameFormatAs(source))
        return -1;
    const KLRect area = rect.Intersection(source.bounds).Intersection(bounds);
    if (area.IsEmpty())
        return 0;
    const size_t rowLength = size_t(area.Width()) * size_t(pixelBytes);
    // Each side resolves the same image coordinate against its own bounds and rowBytes, so origins
    // and padding may differ.
    for (int32_t y = area.top; y < area.bottom; ++y)
        std::memmove(PixelAddress(area.left, y), source.PixelAddress(area.left, y), rowLength);
    return 0;
}
