#pragma once
// Typed images over KLImageBuffer records: one template of every pixel routine serves
// 8-bit (unsigned char), 16-bit (unsigned short) and float pixels.
//
// Routines walk pixels with the iterators below, built on the stack and used by their
// concrete (final) type so that Next/HasMore inline into the loop:
//
//   typename Image<T>::LeftToRightTopToBottomIterator it(image);
//   for (it.BeginRect(rect, sink, 0.0, 1.0); it.HasMore(); it.Next())
//       it[0] = ...;            // or it.Current().Alpha()
//
// The walk keeps a running element pointer: one addition per pixel, one skip and at
// most one progress report per row.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "imaging/KLImageBuffer.h"
#include "imaging/KLRect.h"
#include "imaging/PixelLayout.h"
#include "imaging/Progress.h"

// One pixel seen through a layout: either a free-standing pixel holding its own values
// or the current pixel of an iterator, pointing into the image.
template <typename T>
struct Pixel
{
    static constexpr int kMaxChannels = 8; // four colours and alpha, with room to spare

    PixelLayout layout;
    T inlineValues[kMaxChannels] = {};
    T* values = inlineValues;

    Pixel() = default;
    explicit Pixel(const PixelLayout& l) : layout(l) { layout.RecomputeTotalChannels(); }
    Pixel(const Pixel& o) : layout(o.layout), values(o.values == o.inlineValues ? inlineValues : o.values)
    {
        std::copy(o.inlineValues, o.inlineValues + kMaxChannels, inlineValues);
    }
    Pixel& operator=(const Pixel& o)
    {
        if (this != &o) {
            layout = o.layout;
            std::copy(o.inlineValues, o.inlineValues + kMaxChannels, inlineValues);
            values = o.values == o.inlineValues ? inlineValues : o.values;
        }
        return *this;
    }

    T& operator[](int c) { return values[c]; }
    const T& operator[](int c) const { return values[c]; }
    T& Alpha() { return values[layout.AlphaIndex()]; }
    const T& Alpha() const { return values[layout.AlphaIndex()]; }
    T& Colour(int i) { return values[layout.ColourIndex(i)]; }
    const T& Colour(int i) const { return values[layout.ColourIndex(i)]; }
};

template <typename T>
class Image
{
public:
    PixelLayout layout;
    KLImageBuffer buffer;
    int32_t pixelStrideT = 0;
    int32_t rowStrideT = 0;
    int32_t diagonalStrideT = 0;

    // An empty image.
    Image() = default;
    // An owning image of the layout over bounds; pixels uninitialised. Throws
    // KLBadAlloc when the memory cannot be had.
    Image(const PixelLayout& l, const KLRect& bounds);
    // A non-owning image over an existing buffer (or a sub-rectangle view of one),
    // which must hold channels of T.
    Image(const PixelLayout& l, const KLImageBuffer& existing);
    // Copies alias the same pixels; moves hand ownership over.
    Image(const Image& o) = default;
    Image& operator=(const Image& o) = default;
    Image(Image&& o) noexcept = default;
    Image& operator=(Image&& o) noexcept = default;
    ~Image() = default;

    const KLRect& Bounds() const { return buffer.bounds; }
    T* Data() const { return reinterpret_cast<T*>(buffer.data); }
    // Element offset of pixel (x, y) from Data().
    ptrdiff_t Offset(int32_t x, int32_t y) const
    {
        return (ptrdiff_t(x) - buffer.bounds.left) * pixelStrideT + (ptrdiff_t(y) - buffer.bounds.top) * rowStrideT;
    }
    T* PixelPtr(int32_t x, int32_t y) const { return Data() + Offset(x, y); }
    T* RowPtr(int32_t y) const { return PixelPtr(buffer.bounds.left, y); }

    // Writes value into every channel of every pixel of rect ∩ bounds.
    void FillRect(T value, const KLRect& rect);

    // Iterator interfaces, for code that must pick a walk at run time. Pixel loops use
    // the concrete classes by their own type.
    template <bool Const>
    class BasicIteratorInterface
    {
    public:
        virtual ~BasicIteratorInterface() = default;
        virtual void Begin(ProgressUpdateSink* sink = nullptr, double from = 0.0, double to = 1.0) = 0;
        virtual void BeginRect(const KLRect& rect, ProgressUpdateSink* sink = nullptr, double from = 0.0,
                               double to = 1.0) = 0;
        virtual void Next() = 0;
        virtual bool HasMore() const = 0;
        virtual bool AtRowStart() const = 0;
    };
    using IteratorInterface = BasicIteratorInterface<false>;
    using ConstIteratorInterface = BasicIteratorInterface<true>;

private:
    // State and arithmetic shared by every walk; a line is a row of a row-major walk
    // and a column of a column-major one.
    template <bool RowMajor>
    struct Walk
    {
        const Image* image;
        KLRect rect;
        int32_t x = 0;
        int32_t y = 0;
        Pixel<T> pixel;
        // Pixels passed, brought up to date at each line end; 64 bits so walks over
        // more than 2^32 pixels still report.
        uint64_t passed = 0;
        uint64_t total = 0;
        uint64_t lineLength = 0;
        ProgressUpdateSink* sink = nullptr;
        double from = 0.0;
        double to = 1.0;
        ptrdiff_t step = 0;
        ptrdiff_t skip = 0;
        // The current pixel's first value. Kept apart from the pixel's own pointer,
        // which starts out aimed at the pixel's inline values inside this object:
        // stores through that pointer could change the walk's state, so the compiler
        // would keep the state in memory instead of registers.
        T* ptr = nullptr;

        explicit Walk(const Image& img) : image(&img), pixel(img.layout) {}

        // Answers false for an empty walk.
        bool Start(const KLRect& r, ProgressUpdateSink* s, double f, double t)
        {
            rect = r;
            if (r.IsEmpty()) {
                x = RowMajor ? r.left : r.right;
                y = RowMajor ? r.bottom : r.top;
                return false;
            }
            x = r.left;
            y = r.top;
            ptr = image->Data() + image->Offset(r.left, r.top);
            const ptrdiff_t w = r.Width(), h = r.Height();
            if (RowMajor) {
                step = image->pixelStrideT;
                skip = image->rowStrideT - ptrdiff_t(image->pixelStrideT) * w;
            } else {
                step = image->rowStrideT;
                skip = image->pixelStrideT - ptrdiff_t(image->rowStrideT) * h;
            }
            lineLength = uint64_t(RowMajor ? w : h);
            total = uint64_t(w) * uint64_t(h);
            passed = 0;
            sink = s;
            from = f;
            to = t;
            return true;
        }
        // Answers true when a line (row or column) was just finished.
        bool Advance()
        {
            ptr += step;
            if (RowMajor) {
                if (++x < rect.right)
                    return false;
                x = rect.left;
                ++y;
            } else {
                if (++y < rect.bottom)
                    return false;
                y = rect.top;
                ++x;
            }
            ptr += skip;
            passed += lineLength;
            if (sink)
                sink->SetProgress(from + (to - from) * (double(passed) / double(total)));
            return true;
        }
    };

    // The one body behind every concrete iterator: Interface is the iterator
    // interface it implements, Const whether it only reads, RowMajor its walk.
    template <class Interface, bool Const, bool RowMajor>
    class BasicIterator : public Interface
    {
    public:
        using ImageRef = std::conditional_t<Const, const Image&, Image&>;
        using Value = std::conditional_t<Const, const T, T>;

        explicit BasicIterator(ImageRef img) : w_(img) {}
        BasicIterator(const BasicIterator&) = delete;
        BasicIterator& operator=(const BasicIterator&) = delete;

        void Begin(ProgressUpdateSink* sink = nullptr, double from = 0.0, double to = 1.0) override
        {
            BeginRect(w_.image->Bounds(), sink, from, to);
        }
        void BeginRect(const KLRect& rect, ProgressUpdateSink* sink = nullptr, double from = 0.0,
                       double to = 1.0) override
        {
            hasMore_ = w_.Start(rect, sink, from, to);
        }
        void Next() override
        {
            if (w_.Advance() && (RowMajor ? w_.y >= w_.rect.bottom : w_.x >= w_.rect.right))
                hasMore_ = false;
        }
        bool HasMore() const override { return hasMore_; }
        // True at the first pixel of a row (of a column in column-major walks).
        bool AtRowStart() const override { return RowMajor ? w_.x == w_.rect.left : w_.y == w_.rect.top; }

        int32_t X() const { return w_.x; }
        int32_t Y() const { return w_.y; }
        // The current pixel (its pointer brought up to date).
        std::conditional_t<Const, const Pixel<T>&, Pixel<T>&> Current()
        {
            if (w_.ptr)
                w_.pixel.values = w_.ptr;
            return w_.pixel;
        }
        Value* Ptr() const { return w_.ptr; }
        Value& operator[](int c) const { return w_.ptr[c]; }

    private:
        Walk<RowMajor> w_;
        bool hasMore_ = false;
    };

public:
    // Rows top to bottom, each row left to right.
    class LeftToRightTopToBottomIterator final : public BasicIterator<IteratorInterface, false, true>
    {
        using BasicIterator<IteratorInterface, false, true>::BasicIterator;
    };
    // Columns left to right, each column top to bottom.
    class TopToBottomLeftToRightIterator final : public BasicIterator<IteratorInterface, false, false>
    {
        using BasicIterator<IteratorInterface, false, false>::BasicIterator;
    };
    // Read-only row-major walk.
    class LeftToRightTopToBottomConstIterator final : public BasicIterator<ConstIteratorInterface, true, true>
    {
        using BasicIterator<ConstIteratorInterface, true, true>::BasicIterator;
    };
};

// One-channel images, above all selection masks (255 or 32768 = fully selected).
template <typename T>
class SingleChannelImage : public Image<T>
{
public:
    SingleChannelImage() { this->layout = PixelLayout::SingleChannel(); }
    explicit SingleChannelImage(const KLRect& bounds) : Image<T>(PixelLayout::SingleChannel(), bounds) {}
    // A non-owning mask over an existing one-channel buffer.
    explicit SingleChannelImage(const KLImageBuffer& existing) : Image<T>(PixelLayout::SingleChannel(), existing) {}
};

// A new owning image of the layout over bounds (pixels uninitialised).
template <typename T>
std::shared_ptr<Image<T>> CreateImageBufferLike(const PixelLayout& layout, const KLRect& bounds)
{
    return std::make_shared<Image<T>>(layout, bounds);
}

// Copies the part of rect inside both images from source into destination,
// converting between layouts: the position of alpha is moved, and an alpha present on
// one side only is dropped or left untouched. Both must have the same colour channel
// count.
template <typename T>
void CopyImageOverlap(Image<T>& destination, const Image<T>& source, const KLRect& rect);

// ---- implementation ----

template <typename T>
Image<T>::Image(const PixelLayout& l, const KLRect& bounds)
    : layout(l), buffer((layout.RecomputeTotalChannels(), bounds), int32_t(sizeof(T)), layout.totalChannels)
{
    pixelStrideT = buffer.pixelBytes / int32_t(sizeof(T));
    rowStrideT = buffer.rowBytes / int32_t(sizeof(T));
    diagonalStrideT = pixelStrideT + rowStrideT;
}

template <typename T>
Image<T>::Image(const PixelLayout& l, const KLImageBuffer& existing) : layout(l), buffer(existing)
{
    assert(existing.bytesPerChannel == int32_t(sizeof(T)) || existing.data == nullptr);
    layout.RecomputeTotalChannels();
    pixelStrideT = buffer.pixelBytes / int32_t(sizeof(T));
    rowStrideT = buffer.rowBytes / int32_t(sizeof(T));
    diagonalStrideT = pixelStrideT + rowStrideT;
}

template <typename T>
void Image<T>::FillRect(T value, const KLRect& rect)
{
    const KLRect area = rect.Intersection(Bounds());
    if (area.IsEmpty())
        return;
    T* first = PixelPtr(area.left, area.top);
    const int32_t channelsToFill = std::min(layout.totalChannels, pixelStrideT);
    for (ptrdiff_t x = 0; x < area.Width(); ++x)
        std::fill_n(first + x * pixelStrideT, channelsToFill, value);
    const size_t rowElements = size_t(area.Width() - 1) * size_t(pixelStrideT) + size_t(channelsToFill);
    for (int32_t y = area.top + 1; y < area.bottom; ++y)
        std::memcpy(PixelPtr(area.left, y), first, rowElements * sizeof(T));
}

template <typename T>
void CopyImageOverlap(Image<T>& destination, const Image<T>& source, const KLRect& rect)
{
    const KLRect area = rect.Intersection(destination.Bounds()).Intersection(source.Bounds());
    if (area.IsEmpty())
        return;
    const PixelLayout& dl = destination.layout;
    const PixelLayout& sl = source.layout;
    T* dRow = destination.PixelPtr(area.left, area.top);
    const T* sRow = source.PixelPtr(area.left, area.top);
    const ptrdiff_t width = area.Width();
    const bool compatible = dl.IsCompatibleWith(sl);

    if (compatible && !(dl.hasAlpha && sl.hasAlpha && (dl.alphaLast != 0) != (sl.alphaLast != 0))) {
        // Same values in the same order: one block per row.
        const size_t rowValues = size_t(width - 1) * size_t(destination.pixelStrideT) + size_t(dl.totalChannels);
        if (destination.pixelStrideT == source.pixelStrideT && destination.pixelStrideT == dl.totalChannels) {
            for (int32_t y = area.top; y < area.bottom; ++y, dRow += destination.rowStrideT, sRow += source.rowStrideT)
                std::memcpy(dRow, sRow, rowValues * sizeof(T));
            return;
        }
        for (int32_t y = area.top; y < area.bottom; ++y, dRow += destination.rowStrideT, sRow += source.rowStrideT) {
            T* d = dRow;
            const T* s = sRow;
            for (ptrdiff_t x = 0; x < width; ++x, d += destination.pixelStrideT, s += source.pixelStrideT)
                std::copy(s, s + dl.totalChannels, d);
        }
        return;
    }

    const int32_t colours = dl.colourChannels;
    if (compatible) {
        // Both carry alpha, at opposite ends: move it.
        const int32_t sColour = sl.alphaLast ? 0 : 1, dColour = dl.alphaLast ? 0 : 1;
        const int32_t sAlpha = sl.AlphaIndex(), dAlpha = dl.AlphaIndex();
        for (int32_t y = area.top; y < area.bottom; ++y, dRow += destination.rowStrideT, sRow += source.rowStrideT) {
            T* d = dRow;
            const T* s = sRow;
            for (ptrdiff_t x = 0; x < width; ++x, d += destination.pixelStrideT, s += source.pixelStrideT) {
                std::copy(s + sColour, s + sColour + colours, d + dColour);
                d[dAlpha] = s[sAlpha];
            }
        }
        return;
    }

    // Different alpha or mode: copy the colours only; the destination's own alpha,
    // when it has one, stays as it was. Alpha is taken to follow the colours.
    const int32_t n = std::min(colours, sl.colourChannels);
    auto copyColours = [&](auto fixedCount) {
        const int32_t count = fixedCount.value > 0 ? int32_t(fixedCount.value) : n;
        for (int32_t y = area.top; y < area.bottom; ++y, dRow += destination.rowStrideT, sRow += source.rowStrideT) {
            T* d = dRow;
            const T* s = sRow;
            for (ptrdiff_t x = 0; x < width; ++x, d += destination.pixelStrideT, s += source.pixelStrideT)
                for (int32_t c = 0; c < count; ++c)
                    d[c] = s[c];
        }
    };
    // The usual counts get loops of known length.
    if (n == 3)
        copyColours(std::integral_constant<int, 3>());
    else if (n == 1)
        copyColours(std::integral_constant<int, 1>());
    else
        copyColours(std::integral_constant<int, 0>());
}

extern template class Image<unsigned char>;
extern template class Image<unsigned short>;
extern template class Image<float>;
extern template void CopyImageOverlap(Image<unsigned char>&, const Image<unsigned char>&, const KLRect&);
extern template void CopyImageOverlap(Image<unsigned short>&, const Image<unsigned short>&, const KLRect&);
extern template void CopyImageOverlap(Image<float>&, const Image<float>&, const KLRect&);
