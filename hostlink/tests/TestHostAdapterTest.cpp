// The local colour rules and the in-memory host that render tests run against.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "filter/ParameterMap.h"
#include "hostlink/LocalColorConversion.h"
#include "hostlink/TestHostAdapter.h"
#include "imaging/KLColor.h"

namespace {

// One row of the rule table; expected holds all four components of out, including those a
// conversion must leave alone.
struct ConversionCase
{
    int source;
    short in[4];
    int target;
    short expected[4];
};

// An 8-bit RGB image whose pixel (x, y) holds (x, y, x + y).
KLImageBuffer Gradient(int w, int h)
{
    KLImageBuffer buffer(KLRect(0, 0, w, h), 1, 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = buffer.PixelAddress(x, y);
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            // Every pixel tells its own position, so a test can see which source pixel arrived.
            // The sum must stay below 256 to fit the byte; a 64 x 64 image reaches 126.
            p[2] = static_cast<unsigned char>(x + y);
        }
    return buffer;
}

}  // namespace

// The gray rows pin the rounding: (10 + 20 + 31 + 1) / 3 gives 20, (0 + 0 + 1 + 1) / 3 gives 0 and
// (0 + 1 + 1 + 1) / 3 gives 1. The last four rows are pairs without a rule.
TEST(LocalColorConversion, StandaloneRules)
{
    // A marker outside 0..255, so an untouched out cannot be mistaken for a converted colour.
    const short kept[4] = {-7, -7, -7, -7};
    const ConversionCase cases[] = {
        {KLColorSpaceRGB, {10, 20, 31, 0}, KLColorSpaceGray, {20, 20, 20, 20}},
        {KLColorSpaceRGB, {0, 0, 1, 0}, KLColorSpaceGray, {0, 0, 0, 0}},
        {KLColorSpaceRGB, {0, 1, 1, 0}, KLColorSpaceGray, {1, 1, 1, 1}},
        {KLColorSpaceCMYK, {255, 255, 255, 255}, KLColorSpaceRGB, {255, 255, 255, 255}},
        {KLColorSpaceCMYK, {255, 255, 255, 0}, KLColorSpaceRGB, {0, 0, 0, 255}},
        {KLColorSpaceCMYK, {0, 255, 128, 255}, KLColorSpaceRGB, {0, 255, 128, 255}},
        {KLColorSpaceLab, {50, 10, -10, 0}, KLColorSpaceLab, {50, 10, -10, 0}},
        {KLColorSpaceHSB, {1, 2, 3, 4}, KLColorSpaceHSB, {1, 2, 3, 4}},
        {KLColorSpaceLab, {50, 10, -10, 0}, KLColorSpaceRGB, {-7, -7, -7, -7}},
        {KLColorSpaceRGB, {1, 2, 3, 0}, KLColorSpaceCMYK, {-7, -7, -7, -7}},
        {KLColorSpaceGray, {9, 9, 9, 9}, KLColorSpaceRGB, {-7, -7, -7, -7}},
        {KLColorSpaceCMYK, {0, 0, 0, 0}, KLColorSpaceGray, {-7, -7, -7, -7}},
    };
    for (const ConversionCase& c : cases) {
        short out[4];
        std::memcpy(out, kept, sizeof(out));
        ConvertColorLocally(c.source, c.in, c.target, out);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], c.expected[i]) << c.source << " -> " << c.target << " component " << i;
    }
}

// The conversion goes from KLColor through the installed hook to the host, whose call counter
// shows that it arrived.
TEST(TestHostAdapter, ColourHookReachesTheHost)
{
    // Declared outside the block so that it outlives the scope that points to it.
    TestHostAdapter host;
    {
        TestColorHookScope hook(host);
        short gray[4];
        KLColor(10, 20, 31).ConvertTo(KLColorSpaceGray, gray);
        EXPECT_EQ(gray[0], 20);
        EXPECT_EQ(host.GetConvertColorCalls(), 1);
    }
    // the previous hook (none here) is back
    short gray[4];
    // Only the counter matters here: it stays at 1 because the host is no longer reached.
    KLColor(10, 20, 31).ConvertTo(KLColorSpaceGray, gray);
    EXPECT_EQ(host.GetConvertColorCalls(), 1);
}

TEST(TestHostAdapter, InputGeometryAndParameters)
{
    TestHostAdapter host;
    EXPECT_EQ(host.GetCurrentImageID(), -1);
    EXPECT_TRUE(host.GetImageRect().IsEmpty());

    // Unequal sides would expose swapped width and height. The temporary may die after the call,
    // since the host keeps its own copy.
    host.SetInputImage(Gradient(8, 5));
    EXPECT_EQ(host.GetImageRect(), KLRect(0, 0, 8, 5));
    EXPECT_EQ(host.GetBytesPerChannel(), 1);
    EXPECT_FALSE(host.HasMask());
    EXPECT_FALSE(host.CanOutputToNewLayer());
    EXPECT_FALSE(host.IsSessionReused());

    ParameterMap map = MakeDefaultParameterMap();
    // Image 4 gets a map of its own, while image 5 is never stored and must answer with the
    // default map.
    map.insert(0x42577075, 2.5);
    host.SetCurrentImageID(4);
    host.SetParameters(4, map);
    EXPECT_EQ(host.GetCurrentImageID(), 4);
    EXPECT_EQ(host.GetParameters(4), map);
    EXPECT_EQ(host.GetParameters(5), MakeDefaultParameterMap());
}

TEST(TestHostAdapter, ScaledInputAndMask)
{
    TestHostAdapter host;
    host.SetInputImage(Gradient(8, 4));

    // A tile at the image's own size: the copy keeps image coordinates, so pixel (5, 2) holds (5,
    // 2, 7).
    KLImageBuffer full(KLRect(2, 1, 6, 3), 1, 3);
    ASSERT_EQ(host.GetScaledInputImage(full, QSize(8, 4)), KLResult(0));
    EXPECT_EQ(full.PixelAddress(5, 2)[0], 5);
    EXPECT_EQ(full.PixelAddress(5, 2)[2], 7);

    // At half size, pixel (3, 1) samples the input at (3 * 8 / 4, 1 * 4 / 2) = (6, 2).
    KLImageBuffer half(KLRect(0, 0, 4, 2), 1, 3);
    ASSERT_EQ(host.GetScaledInputImage(half, QSize(4, 2)), KLResult(0));
    EXPECT_EQ(half.PixelAddress(3, 1)[0], 6);
    EXPECT_EQ(half.PixelAddress(3, 1)[1], 2);

    // Two bytes per channel against the input's one: the host refuses and does not convert depths.
    KLImageBuffer wrongDepth(KLRect(0, 0, 4, 2), 2, 3);
    EXPECT_EQ(host.GetScaledInputImage(wrongDepth, QSize(4, 2)), KLResult(-1));

    KLImageBuffer mask(KLRect(0, 0, 8, 4), 1, 1);
    std::memset(mask.data, 200, size_t(mask.ByteSize()));
    KLImageBuffer maskOut(KLRect(0, 0, 8, 4), 1, 1);
    // Without a mask the read must fail, so a caller cannot take an unfilled buffer for a
    // selection.
    EXPECT_EQ(host.GetMaskImage(KLRect(0, 0, 8, 4), maskOut), KLResult(-1));
    host.SetMaskImage(mask);
    EXPECT_TRUE(host.HasMask());
    ASSERT_EQ(host.GetMaskImage(KLRect(0, 0, 8, 4), maskOut), KLResult(0));
    EXPECT_EQ(maskOut.PixelAddress(7, 3)[0], 200);
}

// Render tasks deliver tiles and convert colours from pool threads at once.
TEST(TestHostAdapter, ConcurrentDeliveriesAssembleTheOutput)
{
    TestHostAdapter host;
    const KLImageBuffer source = Gradient(64, 64);
    host.SetInputImage(source);

    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Thread t takes rows t, t + 8 and so on up to t + 56, so the eight threads deliver 64
        // separate strips and no row twice.
        threads.emplace_back([&host, &source, t] {
            for (int row = t; row < 64; row += 8) {
                KLImageBuffer strip = source.SubView(KLRect(0, row, 64, row + 1));
                EXPECT_EQ(host.PutOutputImage(strip), KLResult(0));
                const short rgb[4] = {short(row), 0, 0, 0};
                short gray[4];
                host.ConvertColor(KLColorSpaceRGB, rgb, KLColorSpaceGray, gray);
                // With green and blue at 0 the average is (row + 1) / 3, so row 5 gives 2.
                EXPECT_EQ(gray[0], short((row + 1) / 3));
            }
        });
    }
    // The threads use host and source by reference, and the totals below are final only once all
    // have ended.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(host.GetDeliveredRects().size(), 64u);
    EXPECT_EQ(host.GetConvertColorCalls(), 64);
    const auto output = host.GetOutputImage();
    ASSERT_TRUE(output);
    // Three one-byte channels make 64 * 3 bytes a row; a lost or misplaced strip shows up as a
    // differing row.
    for (int y = 0; y < 64; ++y)
        ASSERT_EQ(std::memcmp(output->PixelAddress(0, y), source.PixelAddress(0, y), 64 * 3), 0) << y;

    // Overlaps the image in 60..64 but reaches past its edge, so the whole delivery must be
    // refused.
    KLImageBuffer outside(KLRect(60, 60, 70, 70), 1, 3);
    EXPECT_EQ(host.PutOutputImage(outside), KLResult(-1));
}
