/*
 * Checks the typed image layer from storage up to whole-image copies. Most tests fill an image
 * through Pattern, which writes a number computed by Code from each channel's position, and then
 * look for those numbers wherever a walk, a copy or a fill should have put or left them.
 * Coordinates are absolute throughout, so a pixel keeps its x and y in a wrapped sub-view.
 * Iterators report their progress to a RecordingSink, which shows how often they report and with
 * which values.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "imaging/Image.h"

namespace {

// The layouts differ only in alpha: kRgb has none, kRgba stores it at index 3 and kArgb at index
// 0, with its colours at 1 to 3.
const PixelLayout kRgb(0, 3, false);
const PixelLayout kRgba(0, 3, true);
const PixelLayout kArgb(0, 3, true, 1, 0);

// Keeps the reports in call order, so a test can check their number as well as their values. A
// walk over nothing must leave the list empty.
struct RecordingSink : ProgressUpdateSink
{
    std::vector<double> values;
    void SetProgress(double f) override { values.push_back(f); }
};

// Channel c of pixel (x, y) as a small distinct number.
template <typename T>
T Code(int x, int y, int c)
{
    // Distinct while y and c stay below 4: (2, 1) channel 0 gives 32 + 4 + 0 + 1 = 37. With y = 4
    // the numbers meet those of the next column, as (0, 4) and (1, 0) both give 17. The added 1
    // keeps zero out for coordinates from zero up.
    return T(x * 16 + y * 4 + c + 1);
}

// Works from the image's own bounds and channel count, so the same call suits layouts with and
// without alpha.
template <typename T>
void Pattern(Image<T>& img)
{
    const KLRect b = img.Bounds();
    for (int y = b.top; y < b.bottom; ++y)
        for (int x = b.left; x < b.right; ++x)
            for (int c = 0; c < img.layout.totalChannels; ++c)
                img.PixelPtr(x, y)[c] = Code<T>(x, y, c);
}

TEST(Image, OwningAndWrapping)
{
    Image<unsigned short> img(kRgba, {10, 10, 13, 12});
    EXPECT_TRUE(img.buffer.ownsData);
    EXPECT_EQ(img.buffer.bytesPerChannel, 2);
    EXPECT_EQ(img.buffer.channels, 4);
    EXPECT_EQ(img.pixelStrideT, 4);
    // Strides count elements of T, not bytes: 3 pixels of 4 channels make 12, and one step down
    // and right makes 12 + 4 = 16.
    EXPECT_EQ(img.rowStrideT, 12);
    EXPECT_EQ(img.diagonalStrideT, 16);

    PixelLayout stale = kRgb;
    stale.totalChannels = 99;
    Image<unsigned short> wrapped(stale, img.buffer.SubView({11, 11, 13, 12}));
    EXPECT_FALSE(wrapped.buffer.ownsData);
    EXPECT_EQ(wrapped.layout.totalChannels, 3) << "recomputed from the layout";
    // The wrapped image has 3 channels over 4-channel memory. Pixel (12, 11) lies one step right
    // of the view's left edge, so the addresses agree only if that step is the buffer's 4 elements
    // and not the layout's 3.
    EXPECT_EQ(wrapped.PixelPtr(12, 11), img.PixelPtr(12, 11));

    auto created = CreateImageBufferLike<unsigned char>(kArgb, {0, 0, 5, 3});
    EXPECT_TRUE(created->buffer.ownsData);
    EXPECT_EQ(created->buffer.rowBytes, 20);
    EXPECT_EQ(created->layout.alphaLast, 0);

    SingleChannelImage<unsigned char> mask({0, 0, 5, 2});
    EXPECT_EQ(mask.layout, PixelLayout::SingleChannel());
    // Five one-byte pixels are padded to 8, since owned rows take a multiple of 4 bytes.
    EXPECT_EQ(mask.buffer.rowBytes, 8);
}

TEST(ImageIterators, RowMajorWalkOfASubRectangle)
{
    Image<float> img(kRgb, {0, 0, 6, 5});
    Pattern(img);
    const KLRect r(2, 1, 5, 3);
    std::vector<std::pair<int, int>> visited;
    RecordingSink sink;
    Image<float>::LeftToRightTopToBottomIterator it(img);
    // The rectangle is narrower than the image, so going from (4, 1) to (2, 2) must skip the
    // columns outside it. Comparing the value with Code catches a pointer that drifts away from
    // X() and Y().
    for (it.BeginRect(r, &sink, 0.2, 0.6); it.HasMore(); it.Next()) {
        ASSERT_EQ(it[0], Code<float>(it.X(), it.Y(), 0)) << "the pointer lands on the walk's pixel";
        EXPECT_EQ(it.AtRowStart(), it.X() == r.left);
        visited.emplace_back(it.X(), it.Y());
    }
    const std::vector<std::pair<int, int>> expected = {{2, 1}, {3, 1}, {4, 1}, {2, 2}, {3, 2}, {4, 2}};
    EXPECT_EQ(visited, expected);
    ASSERT_EQ(sink.values.size(), 2u);
    // There is one report per finished row, spread over the span 0.2 to 0.6: the first of two rows
    // ends at 0.2 + 0.4 / 2 = 0.4.
    EXPECT_DOUBLE_EQ(sink.values[0], 0.4);
    EXPECT_EQ(sink.values[1], 0.6) << "the last report is exactly the end of the span";
}

TEST(ImageIterators, ColumnMajorWalk)
{
    Image<float> img(PixelLayout::SingleChannel(), {0, 0, 2, 3});
    Pattern(img);
    std::vector<std::pair<int, int>> visited;
    RecordingSink sink;
    Image<float>::TopToBottomLeftToRightIterator it(img);
    for (it.Begin(&sink); it.HasMore(); it.Next()) {
        ASSERT_EQ(it[0], Code<float>(it.X(), it.Y(), 0));
        visited.emplace_back(it.X(), it.Y());
    }
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    EXPECT_EQ(visited, expected);
    // Here the unit of progress is a column, and without a given span the reports run from 0 to 1.
    EXPECT_EQ(sink.values, std::vector<double>({0.5, 1.0}));
}

TEST(ImageIterators, ConstWalkAndEmptyRectangles)
{
    Image<unsigned char> img(kRgba, {0, 0, 3, 2});
    Pattern(img);
    const Image<unsigned char>& view = img;
    int count = 0;
    Image<unsigned char>::LeftToRightTopToBottomConstIterator it(view);
    for (it.Begin(); it.HasMore(); it.Next()) {
        EXPECT_EQ(it.Current().Alpha(), Code<unsigned char>(it.X(), it.Y(), 3));
        ++count;
    }
    EXPECT_EQ(count, 6);

    RecordingSink sink;
    // Three empty rectangles, with no width, no height and again no width, so both loop dimensions
    // are tried. None may visit a pixel or report progress.
    it.BeginRect({1, 1, 1, 2}, &sink);
    EXPECT_FALSE(it.HasMore());
    Image<unsigned char>::LeftToRightTopToBottomIterator rw(img);
    rw.BeginRect({2, 0, 3, 0}, &sink);
    EXPECT_FALSE(rw.HasMore());
    Image<unsigned char>::TopToBottomLeftToRightIterator cm(img);
    cm.BeginRect({2, 0, 2, 2}, &sink);
    EXPECT_FALSE(cm.HasMore());
    EXPECT_TRUE(sink.values.empty());

    // Through the interface, for walks chosen at run time.
    Image<unsigned char>::IteratorInterface& iface = rw;
    int viaInterface = 0;
    // Begin() takes the iterator back to the whole image after its empty rectangle, giving 3 * 2 =
    // 6 visits.
    for (iface.Begin(); iface.HasMore(); iface.Next())
        ++viaInterface;
    EXPECT_EQ(viaInterface, 6);
}

TEST(Pixel, FreeStandingAndCopied)
{
    Pixel<float> p(kArgb);
    EXPECT_EQ(p.layout.totalChannels, 4);
    p.Colour(0) = 0.25f;
    p.Alpha() = 1.0f;
    EXPECT_EQ(p[1], 0.25f) << "alpha first: colours follow it";
    EXPECT_EQ(p[0], 1.0f);
    Pixel<float> copy = p;
    // This compares addresses, not contents. A plain member-wise copy would leave the pointer
    // aimed at p's storage, which dangles once p is gone.
    EXPECT_EQ(copy.values, copy.inlineValues) << "a copy holds its own values";
    EXPECT_EQ(copy[1], 0.25f);
}

TEST(CopyImageOverlap, ConvertsLayouts)
{
    const KLRect b(0, 0, 4, 3);
    Image<unsigned short> rgba(kRgba, b), rgb(kRgb, b), argb(kArgb, b);
    Pattern(rgba);

    // Alpha dropped.
    CopyImageOverlap(rgb, rgba, b);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(rgb.PixelPtr(3, 2)[c], Code<unsigned short>(3, 2, c));

    // Alpha added: the destination's own alpha stays.
    Image<unsigned short> rgba2(kRgba, b);
    // 500 is larger than any number Pattern writes here, so it can only survive in the alpha
    // channel if the copy leaves that channel alone.
    rgba2.FillRect(500, b);
    Pattern(rgb);
    CopyImageOverlap(rgba2, rgb, b);
    EXPECT_EQ(rgba2.PixelPtr(1, 1)[0], Code<unsigned short>(1, 1, 0));
    EXPECT_EQ(rgba2.PixelPtr(1, 1)[2], Code<unsigned short>(1, 1, 2));
    EXPECT_EQ(rgba2.PixelPtr(1, 1)[3], 500);

    // Alpha moved from last to first.
    CopyImageOverlap(argb, rgba, b);
    EXPECT_EQ(argb.PixelPtr(2, 1)[0], Code<unsigned short>(2, 1, 3));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(argb.PixelPtr(2, 1)[c + 1], Code<unsigned short>(2, 1, c));
}

TEST(CopyImageOverlap, UnsetModeMatchesAndOnlyTheOverlapIsCopied)
{
    const PixelLayout unsetRgb(kPixelModeNotSet, 3, false);
    const PixelLayout lab(3, 3, false);
    Image<float> src(unsetRgb, {0, 0, 5, 5});
    Pattern(src);
    Image<float> dst(lab, {3, 3, 8, 8});
    dst.FillRect(-1.0f, dst.Bounds());
    // The requested rectangle exceeds both images, so the copy must clip to their common part, x
    // and y from 3 to 4. The modes differ, but the unset one is accepted and the values pass
    // through unconverted.
    CopyImageOverlap(dst, src, {-10, -10, 100, 100});
    for (int y = 3; y < 8; ++y)
        for (int x = 3; x < 8; ++x)
            for (int c = 0; c < 3; ++c) {
                const float expected = (x < 5 && y < 5) ? Code<float>(x, y, c) : -1.0f;
                ASSERT_EQ(dst.PixelPtr(x, y)[c], expected) << x << "," << y << "," << c;
            }
}

TEST(Image, FillRect)
{
    SingleChannelImage<unsigned short> mask({0, 0, 5, 4});
    mask.FillRect(0, mask.Bounds());
    mask.FillRect(32768, {1, 2, 4, 3});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(mask.PixelPtr(x, y)[0], (y == 2 && x >= 1 && x < 4) ? 32768 : 0) << x << "," << y;

    // Clipped to the image rather than written past it.
    Image<unsigned char> img(kRgba, {0, 0, 3, 3});
    img.FillRect(0, img.Bounds());
    // Only pixel (2, 2) lies in both the rectangle and the image. The later fill at (5, 5) misses
    // the image altogether and must change nothing.
    img.FillRect(9, {2, 2, 50, 50});
    EXPECT_EQ(img.PixelPtr(2, 2)[3], 9);
    EXPECT_EQ(img.PixelPtr(1, 2)[0], 0);
    img.FillRect(7, {5, 5, 6, 6});
    EXPECT_EQ(img.PixelPtr(2, 2)[0], 9);
}

} // namespace
