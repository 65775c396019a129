// The stand-alone host's pixels and colours: input copies and conversions, masks,
// scaled and pyramid images, the output buffer, colour conversion and display
// correction.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/DepthConversion.h"
#include "imaging/Image.h"
#include "imaging/KLImageBuffer.h"
#include "imaging/Resampler.h"
#include "imaging/ResizeTiled.h"
#include "standalone/ImageIO.h"
#include "standalone/tests/HostTestSupport.h"

using namespace hosttest;

namespace {

// Fixture with helpers for pixel tests. Buffers are filled with a known byte before a call, so a
// test can tell written pixels from untouched ones, also when the call is refused.
class HostPixelsTest : public ::testing::Test, public HostFixture
{
protected:
    // Writes a gradient file, adds it and makes it current. The newest id is the last in the list.
    // A failed ASSERT leaves only this helper, not the calling test. Pass interactive as true when
    // the test needs a pyramid.
    void Open(const QString& name, int width, int height, int bits, bool interactive = false)
    {
        WriteGradientFile(Path(name), width, height, bits);
        host.AddFiles({Path(name)});
        ASSERT_TRUE(host.SetCurrentImage(host.GetImageIDs().last(), interactive));
    }
    // Reads component c of the pixel at image coordinates, which count from the origin of bounds
    // and not from 0. T must match bytesPerChannel, as nothing checks it: with unsigned short, c =
    // 2 reads bytes 4 and 5 of the pixel.
    template <typename T>
    static T At(const KLImageBuffer& b, int x, int y, int c)
    {
        return reinterpret_cast<const T*>(b.PixelAddress(x, y))[c];
    }
    // Bounds and format are compared first, because the loop walks both buffers with the measures
    // of a. Only the pixel bytes of a row count, for example 30 * 3 = 90, so bytes between rows
    // cannot cause a difference.
    static bool SameBytes(const KLImageBuffer& a, const KLImageBuffer& b)
    {
        if (a.bounds != b.bounds || !a.SameFormatAs(b))
            return false;
        const size_t row = size_t(a.bounds.Width()) * size_t(a.pixelBytes);
        for (int y = a.bounds.top; y < a.bounds.bottom; ++y)
            if (std::memcmp(a.PixelAddress(a.bounds.left, y), b.PixelAddress(b.bounds.left, y), row) != 0)
                return false;
        return true;
    }
    // Sets bytes, not samples: 0x11 in a two-byte channel reads as 0x1111.
    static void Fill(KLImageBuffer& b, unsigned char v) { std::memset(b.data, v, size_t(b.ByteSize())); }
};

} // namespace

TEST_F(HostPixelsTest, BeforeAnyImageTheGeometryIsEmpty)
{
    EXPECT_EQ(host.GetWholeImageRect(), KLRect());
    // A null buffer gets a three-channel layout; the four-channel buffer below gets one with its
    // alpha last.
    EXPECT_EQ(host.GetImageFormat({}), PixelLayout(0, 3, false, 1, 1));
    auto four = std::make_shared<KLImageBuffer>(KLRect(0, 0, 2, 2), 1, 4);
    const PixelLayout withAlpha = host.GetImageFormat(four);
    EXPECT_TRUE(withAlpha.hasAlpha);
    EXPECT_EQ(withAlpha.alphaLast, 1);
    EXPECT_EQ(withAlpha.totalChannels, 4);
    KLImageBuffer destination(KLRect(0, 0, 4, 4), 1, 3);
    // The destination itself is valid; the call fails because there is no input to copy from.
    EXPECT_EQ(host.GetInputImage(destination).Code(), -1);
}

TEST_F(HostPixelsTest, MasksAreFullySelected)
{
    // Fully selected is 255 in a one-byte mask but 32768, not 65535, in a two-byte mask.
    struct Case
    {
        int bytesPerChannel;
        int expected;
    } cases[] = {{1, 255}, {2, 32768}};
    for (const Case& c : cases) {
        // The bounds start at (5, 7), so a fill that assumed an origin of 0 would be noticed. The
        // empty rectangle passed below does not limit the fill.
        KLImageBuffer mask(KLRect(5, 7, 15, 10), c.bytesPerChannel, 1);
        Fill(mask, 0);
        ASSERT_EQ(host.GetMaskImage(KLRect(), mask).Code(), 0);
        for (int y = 7; y < 10; ++y)
            for (int x = 5; x < 15; ++x)
                EXPECT_EQ(c.bytesPerChannel == 1 ? At<unsigned char>(mask, x, y, 0) : At<unsigned short>(mask, x, y, 0),
                          c.expected);
    }
    KLImageBuffer floatMask(KLRect(0, 0, 3, 3), 4, 1);
    Fill(floatMask, 7);
    EXPECT_EQ(host.GetMaskImage(KLRect(), floatMask).Code(), -1);
    // An unsupported depth is refused before anything is written.
    EXPECT_EQ(floatMask.data[0], 7);
    KLImageBuffer none;
    // The depth is set to a supported one, so the buffer is judged by its lack of pixels alone:
    // nothing to fill, and that counts as success.
    none.bytesPerChannel = 1;
    EXPECT_EQ(host.GetMaskImage(KLRect(), none).Code(), 0);
    KLImageBuffer scaled(KLRect(0, 0, 2, 2), 1, 1);
    Fill(scaled, 9);
    EXPECT_EQ(host.GetScaledMaskImage(scaled, QSize(2, 2)).Code(), 0);
    // The scaled call reports success but leaves the buffer's own values standing.
    EXPECT_EQ(scaled.data[0], 9);
}

TEST_F(HostPixelsTest, InputRegionsAreCopiedAtTheirPlace)
{
    Open("a.jpg", 64, 48, 8);
    const KLImageBuffer& input = *host.InputBuffer();
    // Right and bottom edges are exclusive. The region covers x 50 to 69 and y 40 to 59, the image
    // ends at 63 and 47, so 14 by 8 pixels overlap and (63, 47) is the last one copied.
    KLImageBuffer region(KLRect(50, 40, 70, 60), 1, 3); // partly outside the image
    Fill(region, 1);
    ASSERT_EQ(host.GetInputImage(region).Code(), 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(At<unsigned char>(region, 50, 40, c), At<unsigned char>(input, 50, 40, c));
        EXPECT_EQ(At<unsigned char>(region, 63, 47, c), At<unsigned char>(input, 63, 47, c));
        EXPECT_EQ(At<unsigned char>(region, 69, 59, c), 1); // outside: untouched
    }
}

TEST_F(HostPixelsTest, CopiesRefuseBuffersOfAnotherPixelSize)
{
    Open("a.jpg", 16, 8, 8);
    // The open image has three channels of one byte. The cases are one channel too many, too few
    // channels, and the right count at twice the depth.
    struct Case
    {
        int bytesPerChannel, channels;
    } cases[] = {{1, 4}, {1, 1}, {2, 3}};
    for (const Case& c : cases) {
        KLImageBuffer destination(KLRect(0, 0, 16, 8), c.bytesPerChannel, c.channels);
        Fill(destination, 3);
        EXPECT_EQ(host.GetInputImage(destination).Code(), -1) << c.bytesPerChannel << c.channels;
        EXPECT_EQ(host.GetScaledInputImage(destination, QSize(16, 8)).Code(), -1);
        // At half size a plain copy is impossible, so this covers the refusal on the resizing
        // route as well.
        KLImageBuffer half(KLRect(0, 0, 8, 4), c.bytesPerChannel, c.channels);
        Fill(half, 3);
        EXPECT_EQ(host.GetScaledInputImage(half, QSize(8, 4)).Code(), -1);
        EXPECT_EQ(destination.data[0], 3);
        EXPECT_EQ(half.data[0], 3);
        EXPECT_EQ(host.PutOutputImage(destination).Code(), -1);
    }
}

TEST_F(HostPixelsTest, A16BitImageServes8BitRequestsConverted)
{
    Open("a.tif", 40, 30, 16);
    const KLImageBuffer& input = *host.InputBuffer();
    KLImageBuffer eight(KLRect(0, 0, 40, 30), 1, 3);
    ASSERT_EQ(host.GetInputImage(eight).Code(), 0);
    for (int y : {0, 17, 29})
        for (int x : {0, 21, 39})
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(At<unsigned char>(eight, x, y, c), Convert16To8(At<unsigned short>(input, x, y, c)));

    // Reduced: converted first, then resized, like the 8-bit image of the same pixels.
    KLImageBuffer scaled(KLRect(0, 0, 20, 15), 1, 3);
    ASSERT_EQ(host.GetScaledInputImage(scaled, QSize(20, 15)).Code(), 0);
    // The expected image is resized from the converted pixels. This pins the order of the steps:
    // resizing the 16-bit samples first would round at another point and could give other bytes.
    KLImageBuffer expected(KLRect(0, 0, 20, 15), 1, 3);
    ASSERT_EQ(ImageResize::ResizeTiled(expected, eight, 1, PixelLayout(0, 3, false), eight.bounds, expected.bounds,
                                       kResizeTriangle, 1)
                  .Code(),
              0);
    EXPECT_TRUE(SameBytes(scaled, expected));
}

TEST_F(HostPixelsTest, AnImageAtItsOwnSizeIsAPlainCopy)
{
    Open("a.jpg", 30, 20, 8);
    KLImageBuffer copied(KLRect(0, 0, 30, 20), 1, 3), scaled(KLRect(0, 0, 30, 20), 1, 3);
    ASSERT_EQ(host.GetInputImage(copied).Code(), 0);
    ASSERT_EQ(host.GetScaledInputImage(scaled, QSize(30, 20)).Code(), 0);
    EXPECT_TRUE(SameBytes(copied, scaled));
    // Compared with the decoded input and not with the gradient written, since JPEG does not keep
    // exact values.
    EXPECT_TRUE(SameBytes(copied, *host.InputBuffer()));

    // Depth is only ever reduced: a 16-bit image serves 8-bit requests, but an 8-bit image refuses
    // a 16-bit one.
    KLImageBuffer sixteen(KLRect(0, 0, 15, 10), 2, 3);
    EXPECT_EQ(host.GetScaledInputImage(sixteen, QSize(15, 10)).Code(), -1);
}

TEST_F(HostPixelsTest, PyramidImagesComeFromTheClosestLevel)
{
    // The interactive switch is needed here, because without it no pyramid is prepared.
    Open("a.jpg", 640, 480, 8, true);
    SignalLog<> done(&host, &IHostAdapter::ImagePyramidDone);
    // The log is attached after Open, so a pyramid finished earlier would leave no signal to wait
    // for; IsComplete covers that case.
    ASSERT_TRUE(host.Pyramid().IsComplete() || done.wait(5000));

    const PixelLayout layout(0, 3, false);
    Image<unsigned char> fromPyramid(layout, KLRect(0, 0, 80, 60)), resampled(layout, KLRect(0, 0, 80, 60));
    // The last argument chooses the source: true takes a pyramid level, false resizes the input
    // and so matches GetScaledInputImage byte for byte.
    ASSERT_EQ(host.GetPyramidImage(fromPyramid, QSize(80, 60), true).Code(), 0);
    ASSERT_EQ(host.GetPyramidImage(resampled, QSize(80, 60), false).Code(), 0);
    KLImageBuffer direct(KLRect(0, 0, 80, 60), 1, 3);
    ASSERT_EQ(host.GetScaledInputImage(direct, QSize(80, 60)).Code(), 0);
    EXPECT_TRUE(SameBytes(resampled.buffer, direct));
    // The level path resamples from a reduced copy: close to the direct resize.
    int worst = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(fromPyramid.PixelPtr(x, y)[c]) - int(resampled.PixelPtr(x, y)[c])));
    // Going through a reduced level rounds more than once, so equality cannot be asked for; the
    // largest difference in a single channel is bounded instead.
    EXPECT_LE(worst, 6);

    Image<unsigned char> empty;
    EXPECT_EQ(host.GetPyramidImage(empty, QSize(10, 10), true).Code(), 0);
    // The input has three channels, so an image with an added alpha is refused.
    Image<unsigned char> fourChannels(PixelLayout(0, 3, true), KLRect(0, 0, 80, 60));
    EXPECT_EQ(host.GetPyramidImage(fourChannels, QSize(80, 60), true).Code(), -1);
}

TEST_F(HostPixelsTest, TheOutputBufferCollectsDeliveredRegions)
{
    Open("a.tif", 20, 10, 16);
    // An empty size means the size of the current image; the depth follows the image too.
    host.CreateOutputImage(QSize());
    const std::shared_ptr<KLImageBuffer> first = host.OutputBuffer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bounds, KLRect(0, 0, 20, 10));
    EXPECT_EQ(first->bytesPerChannel, 2);
    host.CreateOutputImage(QSize());
    // A repeated request for the same size keeps the buffer, and with it the regions already
    // delivered.
    EXPECT_EQ(host.OutputBuffer(), first);

    // The left region starts five columns outside the image, and these are clipped. The two
    // regions meet at x = 10: column 9 is the last of the left one, column 10 the first of the
    // right one.
    KLImageBuffer left(KLRect(-5, 0, 10, 10), 2, 3), right(KLRect(10, 0, 20, 10), 2, 3);
    Fill(left, 0x11);
    Fill(right, 0x22);
    ASSERT_EQ(host.PutOutputImage(left).Code(), 0);
    ASSERT_EQ(host.PutOutputImage(right).Code(), 0);
    EXPECT_EQ(At<unsigned short>(*first, 0, 0, 0), 0x1111);
    EXPECT_EQ(At<unsigned short>(*first, 9, 9, 2), 0x1111);
    EXPECT_EQ(At<unsigned short>(*first, 10, 0, 0), 0x2222);
    EXPECT_EQ(At<unsigned short>(*first, 19, 9, 2), 0x2222);

    host.CreateOutputImage(QSize(100, 50));
    // Another size brings a new buffer; the old one lives on only through the pointer held in
    // first.
    ASSERT_NE(host.OutputBuffer(), first);
    EXPECT_EQ(host.OutputBuffer()->bounds, KLRect(0, 0, 100, 50));
}

TEST_F(HostPixelsTest, ColoursConvertWithTheLocalRules)
{
    // From 0 to 4 the result is the rounded mean, written to all four components: 61 / 3 gives 20,
    // 1 / 3 gives 0 and 2 / 3 gives 1. From 2 to 0 a fourth component of 0 pulls the other three
    // from 255 down to 0, and the fourth result is 255 in both rows.
    struct Case
    {
        int source;
        short in[4];
        int target;
        short out[4];
    } cases[] = {
        {0, {10, 20, 31, 0}, 4, {20, 20, 20, 20}},
        {0, {0, 0, 1, 0}, 4, {0, 0, 0, 0}},
        {0, {0, 1, 1, 0}, 4, {1, 1, 1, 1}},
        {2, {255, 255, 255, 255}, 0, {255, 255, 255, 255}},
        {2, {255, 255, 255, 0}, 0, {0, 0, 0, 255}},
        {3, {50, 1, 2, 3}, 3, {50, 1, 2, 3}},
        {3, {50, 1, 2, 3}, 0, {-7, -7, -7, -7}}, // Lab to RGB: left as it was
    };
    for (const Case& c : cases) {
        // The -7 lies outside the range of the expected results, so a component that was not
        // written stands out.
        short out[4] = {-7, -7, -7, -7};
        host.ConvertColor(c.source, c.in, c.target, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], c.out[i]) << c.source << "->" << c.target << " component " << i;
    }
    int space = -1;
    // The fourth component keeps its -7 through both calls: only three are written.
    short colour[4] = {0, 0, 0, -7};
    host.GetForegroundColor(space, colour);
    EXPECT_EQ(space, 0);
    EXPECT_EQ(colour[0], 170);
    EXPECT_EQ(colour[2], 170);
    EXPECT_EQ(colour[3], -7);
    host.GetBackgroundColor(space, colour);
    EXPECT_EQ(colour[1], 85);
    EXPECT_EQ(colour[3], -7);
}

TEST_F(HostPixelsTest, DisplayCorrectionWritesBlueGreenRedAlpha)
{
    Open("a.jpg", 12, 6, 8);
    const PixelLayout layout(0, 3, false);
    // Two equal copies of the input, one to be corrected in place and one to be corrected into a
    // separate destination.
    Image<unsigned char> inPlace(layout, KLRect(0, 0, 12, 6)), untouched(layout, KLRect(0, 0, 12, 6));
    ASSERT_EQ(host.GetInputImage(inPlace.buffer).Code(), 0);
    ASSERT_EQ(host.GetInputImage(untouched.buffer).Code(), 0);
    std::vector<unsigned char> bgra(12 * 6 * 4, 0);
    host.ColorCorrectForDisplay(untouched, QPoint(0, 0), bgra.data());
    // A null destination makes the call write the corrected values back into the image, in its own
    // channel order.
    host.ColorCorrectForDisplay(inPlace, QPoint(0, 0), nullptr);
    EXPECT_TRUE(SameBytes(untouched.buffer, *host.InputBuffer())); // with a destination the image stays
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) {
            // Four bytes per pixel without gaps between rows: pixel (3, 2) starts at (2 * 12 + 3)
            // * 4 = 108.
            const unsigned char* d = &bgra[(size_t(y) * 12 + x) * 4];
            const unsigned char* p = inPlace.PixelPtr(x, y);
            // Compared with the image corrected in place, not with the input, so the test holds
            // whatever the correction does to the values; only the order of red and blue is
            // swapped.
            EXPECT_EQ(d[0], p[2]);
            EXPECT_EQ(d[1], p[1]);
            EXPECT_EQ(d[2], p[0]);
            EXPECT_EQ(d[3], 255);
        }
}
