/*
 * Checks the untyped pixel buffer: how it sizes its rows, how it finds a pixel and who frees the
 * memory. A buffer made from bounds owns its pixels, whereas copies, sub-views and buffers over
 * foreign memory only point at them, so the owner has to outlive them. Moving is what hands
 * ownership on. The copy tests fill a source with Pattern and compare the destination byte by
 * byte, including the parts that must not change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "imaging/KLImageBuffer.h"

namespace {

// One row of the geometry table. The strides count channel values, while the other sizes are in
// bytes.
struct GeometryCase
{
    KLRect bounds;
    int depth, channels;
    int pixelBytes, rowBytes, pixelStride, rowStride;
    int64_t bytes;
};

TEST(KLImageBuffer, OwningGeometry)
{
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 6 bytes make 18, so rowBytes is 20 and
    // rowStride is 20 / 2 = 10. An empty rectangle keeps its pixel size but has no row and no
    // bytes.
    const GeometryCase cases[] = {
        {{0, 0, 1, 1}, 1, 3, 3, 4, 3, 4, 4},
        {{10, 10, 13, 12}, 2, 3, 6, 20, 3, 10, 40},
        {{0, 0, 7, 2}, 1, 4, 4, 28, 4, 28, 56},
        {{0, 0, 5, 1}, 1, 3, 3, 16, 3, 16, 16},
        {{-4, -4, 1, -1}, 4, 1, 4, 20, 1, 5, 60},
        {{3, 3, 3, 9}, 1, 3, 3, 0, 3, 0, 0},
    };
    for (const GeometryCase& c : cases) {
        KLImageBuffer b(c.bounds, c.depth, c.channels);
        EXPECT_EQ(b.pixelBytes, c.pixelBytes) << c.bounds;
        EXPECT_EQ(b.rowBytes, c.rowBytes) << c.bounds;
        EXPECT_EQ(b.pixelStride, c.pixelStride) << c.bounds;
        EXPECT_EQ(b.rowStride, c.rowStride) << c.bounds;
        EXPECT_EQ(b.diagonalStride, c.pixelStride + c.rowStride) << c.bounds;
        EXPECT_EQ(b.ByteSize(), c.bytes) << c.bounds;
        EXPECT_TRUE(b.ownsData);
        EXPECT_EQ(b.bounds, c.bounds);
    }
}

TEST(KLImageBuffer, AddressesUseAbsoluteCoordinates)
{
    KLImageBuffer b({200, 100, 300, 150}, 1, 3);
    EXPECT_EQ(b.PixelAddress(200, 100), b.data);
    // The bounds start at (200, 100), so this is two rows of 100 * 3 bytes down and one pixel of 3
    // bytes right.
    EXPECT_EQ(b.PixelAddress(201, 102), b.data + 2 * 300 + 3);
}

TEST(KLImageBuffer, OversizedRequestThrowsBadAllocation)
{
    try {
        // The size would be 2e9 * 2e9 * 16 = 6.4e19 bytes, more than 64 bits can hold. A wrapped
        // product could look like a small valid request, so the size must be checked before
        // allocating.
        KLImageBuffer b({0, 0, 2000000000, 2000000000}, 4, 4);
        FAIL() << "allocated an impossible buffer";
    } catch (const std::bad_alloc& e) {
        EXPECT_STREQ(e.what(), "bad allocation");
    }
}

TEST(KLImageBuffer, CopiesAliasWithoutOwning)
{
    auto owner = std::make_unique<KLImageBuffer>(KLRect(0, 0, 4, 4), 1, 1);
    std::memset(owner->data, 7, size_t(owner->ByteSize()));
    {
        KLImageBuffer alias(*owner);
        EXPECT_FALSE(alias.ownsData);
        EXPECT_EQ(alias.data, owner->data);
        EXPECT_EQ(alias.rowStride, owner->rowStride);
    }
    EXPECT_EQ(owner->data[5], 7) << "destroying the alias freed nothing";

    KLImageBuffer assigned({0, 0, 2, 2}, 1, 1);
    // The target had pixels of its own. After the assignment it's a mere alias, just like a
    // copy-constructed buffer.
    assigned = *owner;
    EXPECT_FALSE(assigned.ownsData);
    EXPECT_EQ(assigned.data, owner->data);

    // The source must lose both its flag and its pointer, otherwise the pixels would be freed
    // twice.
    KLImageBuffer moved(std::move(*owner));
    EXPECT_TRUE(moved.ownsData);
    EXPECT_FALSE(owner->ownsData);
    EXPECT_EQ(owner->data, nullptr);
    owner.reset(); // must not free the moved pixels
    EXPECT_EQ(moved.data[15], 7);
}

// Fills every byte of the rows with a value made from its pixel's coordinates.
void Pattern(KLImageBuffer& b)
{
    // Writes pixel bytes only, so any padding at the end of a row keeps what it held.
    for (int y = b.bounds.top; y < b.bounds.bottom; ++y)
        for (int x = b.bounds.left; x < b.bounds.right; ++x)
            for (int c = 0; c < b.pixelBytes; ++c)
                b.PixelAddress(x, y)[c] = static_cast<unsigned char>(x * 7 + y * 13 + c);
}

TEST(KLImageBuffer, CopyRectFromCopiesTheCommonPart)
{
    KLImageBuffer src({0, 0, 10, 10}, 2, 3);
    Pattern(src);
    KLImageBuffer dst({5, 5, 15, 15}, 2, 3);
    std::memset(dst.data, 0, size_t(dst.ByteSize()));

    EXPECT_EQ(dst.CopyRectFrom({-100, -100, 100, 100}, src), 0);
    for (int y = 5; y < 15; ++y)
        for (int x = 5; x < 15; ++x) {
            const bool inside = x < 10 && y < 10;
            // Pattern gives 35 + 65 = 100 at (5, 5) and more further on, so a copied pixel can't
            // be mistaken for the zero fill.
            const unsigned char expected = inside ? static_cast<unsigned char>(x * 7 + y * 13) : 0;
            ASSERT_EQ(dst.PixelAddress(x, y)[0], expected) << x << "," << y;
        }

    // A snapshot of the whole allocation, so a stray write anywhere in it is noticed.
    std::vector<unsigned char> before(dst.data, dst.data + dst.ByteSize());
    EXPECT_EQ(dst.CopyRectFrom({20, 20, 30, 30}, src), 0) << "outside both: nothing to do";
    EXPECT_EQ(std::vector<unsigned char>(dst.data, dst.data + dst.ByteSize()), before);
}

TEST(KLImageBuffer, CopyRectFromRefusesOtherFormats)
{
    KLImageBuffer dst({0, 0, 8, 8}, 2, 4);
    std::memset(dst.data, 0x55, size_t(dst.ByteSize()));
    std::vector<unsigned char> before(dst.data, dst.data + dst.ByteSize());
    const KLImageBuffer narrower[] = {KLImageBuffer({0, 0, 8, 8}, 1, 4), KLImageBuffer({0, 0, 8, 8}, 2, 3),
                                      KLImageBuffer({0, 0, 8, 8}, 4, 1)};
    for (const KLImageBuffer& src : narrower) {
        // Depth and channel count must both match. The refusal has to come before the first byte
        // is written, as the comparison below shows.
        EXPECT_EQ(dst.CopyRectFrom(dst.bounds, src), -1) << src.bytesPerChannel << "x" << src.channels;
        EXPECT_EQ(std::vector<unsigned char>(dst.data, dst.data + dst.ByteSize()), before);
    }
}

TEST(KLImageBuffer, ForeignMemoryAndSubViews)
{
    // Foreign rows may have any pitch.
    std::vector<unsigned char> memory(3 * 50, 0);
    // Each row uses 10 * 3 = 30 bytes of a 50-byte pitch. The pitch isn't a multiple of 4 and must
    // be taken as given, not padded.
    KLImageBuffer foreign(memory.data(), 50, {100, 0, 110, 3}, 1, 3);
    EXPECT_FALSE(foreign.ownsData);
    EXPECT_EQ(foreign.rowStride, 50);
    EXPECT_EQ(foreign.PixelAddress(101, 2), memory.data() + 100 + 3);

    KLImageBuffer parent({0, 0, 20, 10}, 1, 3);
    Pattern(parent);
    KLImageBuffer view = parent.SubView({15, 5, 40, 40});
    EXPECT_EQ(view.bounds, KLRect(15, 5, 20, 10)) << "clipped to the parent";
    EXPECT_FALSE(view.ownsData);
    // The view keeps the parent's coordinates, so the same x and y lead to the same byte.
    EXPECT_EQ(view.PixelAddress(16, 6), parent.PixelAddress(16, 6));
    view.PixelAddress(19, 9)[2] = 99;
    EXPECT_EQ(parent.PixelAddress(19, 9)[2], 99) << "writes through the view reach the parent";
    EXPECT_TRUE(parent.SubView({30, 30, 40, 40}).bounds.IsEmpty());
}

} // namespace
