// 16-to-8 conversion, alpha over a backdrop, and the blend through the selection mask.
#include <gtest/gtest.h>

#include "imaging/DepthConversion.h"
#include "imaging/tests/ResampleTestImages.h"

using namespace resample_test;

TEST(DepthConversion, SixteenToEightRounding)
{
    // Full scale on the 16-bit side is 32768, so larger inputs saturate at 255. The rows straddle
    // the rounding steps: 64 x 255 / 32768 is 0.498 and gives 0, 65 gives 0.506 and so 1, and
    // 16384 lands on 127.5 and goes up to 128.
    const struct
    {
        unsigned short in;
        unsigned char out;
    } cases[] = {{0, 0}, {1, 0}, {64, 0}, {65, 1}, {16384, 128}, {32767, 255}, {32768, 255}, {65535, 255}};
    for (const auto& c : cases)
        EXPECT_EQ(int(Convert16To8(c.in)), int(c.out)) << c.in;
    // Every value is in x 255 / 32768 rounded, halves upward.
    for (unsigned v = 0; v <= 32768; ++v)
        ASSERT_EQ(int(Convert16To8((unsigned short)v)), int((v * 255.0 / 32768.0) + 0.5)) << v;
}

TEST(DepthConversion, ConvertsTheCommonAreaOnly)
{
    // The rectangles overlap in columns 5 to 9 and rows 4 to 7; the other destination pixels must
    // keep the fill value 7.
    auto src = Noise<unsigned short>(KLRect(0, 0, 10, 8), 4, 1);
    auto dst = Filled<unsigned char>(KLRect(5, 4, 15, 12), 4, 7);
    ConvertImage16To8(*src, *dst);
    for (int y = 4; y < 12; ++y)
        for (int x = 5; x < 15; ++x)
            for (int c = 0; c < 4; ++c) {
                const int want = x < 10 && y < 8 ? Convert16To8(src->PixelPtr(x, y)[c]) : 7;
                ASSERT_EQ(dst->PixelPtr(x, y)[c], want) << x << "," << y;
            }

    auto dst2 = Filled<unsigned char>(KLRect(0, 0, 10, 8), 4, 7);
    // The right and bottom ends are exclusive, so just 2 x 2 pixels change. Checking channel 3
    // shows that alpha is converted like the colours.
    ConvertImageRect16To8(*src, *dst2, KLRect(2, 3, 4, 5));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(dst2->PixelPtr(x, y)[3],
                      KLRect(2, 3, 4, 5).Contains(x, y) ? Convert16To8(src->PixelPtr(x, y)[3]) : 7);
}

TEST(DepthConversion, BlendThroughMask)
{
    const KLRect b(0, 0, 4, 1);
    // The mask weighs the destination: 0 gives the source value, 255 keeps what was there. At 128
    // the step is 190 x 128 / 255 = 95.37, so both directions must meet at 105; rounding the exact
    // 104.63 of the second row down would give 104.
    const struct
    {
        int s, d, m, want8;
    } cases[] = {
        {10, 200, 128, 105}, {200, 10, 128, 105}, {10, 200, 0, 10}, {10, 200, 255, 200}, {0, 255, 1, 1},
    };
    for (const auto& c : cases) {
        auto src = Filled<unsigned char>(b, 3, (unsigned char)c.s);
        auto dst = Filled<unsigned char>(b, 3, (unsigned char)c.d);
        SingleChannelImage<unsigned char> mask(b);
        mask.FillRect((unsigned char)c.m, b);
        BlendThroughMask(b, *src, mask, *dst);
        EXPECT_EQ(dst->PixelPtr(2, 0)[1], c.want8) << c.s << " -> " << c.d << " at " << c.m;
    }
    // 16-bit: a full mask is 32768.
    auto src = Filled<unsigned short>(b, 3, 1000);
    auto dst = Filled<unsigned short>(b, 3, 30000);
    SingleChannelImage<unsigned short> mask(b);
    mask.FillRect(32768, b);
    // Pixel 0 keeps the full mask and so its 30000, pixel 1 takes the source, and pixel 2 gives
    // 1000 + 29000 x 16384 / 32768 = 15500.
    mask.PixelPtr(1, 0)[0] = 0;
    mask.PixelPtr(2, 0)[0] = 16384;
    BlendThroughMask(b, *src, mask, *dst);
    EXPECT_EQ(dst->PixelPtr(0, 0)[0], 30000);
    EXPECT_EQ(dst->PixelPtr(1, 0)[0], 1000);
    EXPECT_EQ(dst->PixelPtr(2, 0)[0], 15500);
}

TEST(DepthConversion, BlendThroughMaskOnlyInsideTheMask)
{
    const KLRect b(0, 0, 6, 6);
    auto src = Filled<unsigned char>(b, 3, 0);
    auto dst = Filled<unsigned char>(b, 3, 200);
    // The mask covers just the middle 2 x 2 pixels of the blended area. Outside its bounds the
    // destination stays at 200, as under a full mask, so an absent mask value must not count as 0.
    SingleChannelImage<unsigned char> mask(KLRect(2, 2, 4, 4));
    mask.FillRect(0, mask.Bounds());
    BlendThroughMask(b, *src, mask, *dst);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(dst->PixelPtr(x, y)[0], mask.Bounds().Contains(x, y) ? 0 : 200) << x << "," << y;
}

TEST(DepthConversion, AlphaOverABackdropWithAlpha)
{
    const KLRect b(0, 0, 1, 1);
    auto px = [&](int r, int g, int bl, int a) {
        auto im = std::make_shared<Image<unsigned char>>(Layout(4), b);
        unsigned char* p = im->PixelPtr(0, 0);
        p[0] = (unsigned char)r, p[1] = (unsigned char)g, p[2] = (unsigned char)bl, p[3] = (unsigned char)a;
        return im;
    };
    {
        // Nothing over nothing: alpha 0, the destination's colours stay.
        auto dst = px(1, 2, 3, 99);
        // The result alpha is the divisor for the colours; at 0 there is nothing to divide by, so
        // only the alpha, 99 before, changes.
        BlendAlphaOver(b, *px(50, 60, 70, 0), *px(80, 90, 100, 0), *dst);
        EXPECT_EQ(std::vector<int>(dst->PixelPtr(0, 0), dst->PixelPtr(0, 0) + 4), (std::vector<int>{1, 2, 3, 0}));
    }
    {
        // Half over opaque: Wb = 127, Ao = 255.
        auto dst = px(0, 0, 0, 0);
        // Wb is the backdrop's alpha times what the top lets through, 255 x 127 / 255; the first
        // channel becomes 38300 / 255, cut to 150.
        BlendAlphaOver(b, *px(200, 0, 255, 128), *px(100, 255, 0, 255), *dst);
        const unsigned char* p = dst->PixelPtr(0, 0);
        EXPECT_EQ(p[0], (127 * 100 + 128 * 200) / 255);
        EXPECT_EQ(p[1], (127 * 255 + 128 * 0) / 255);
        EXPECT_EQ(p[2], (127 * 0 + 128 * 255) / 255);
        EXPECT_EQ(p[3], 255);
    }
    {
        // Opaque top: its colours and full alpha; clear top over a visible backdrop: the backdrop.
        auto dst = px(0, 0, 0, 0);
        BlendAlphaOver(b, *px(9, 8, 7, 255), *px(1, 1, 1, 40), *dst);
        EXPECT_EQ(std::vector<int>(dst->PixelPtr(0, 0), dst->PixelPtr(0, 0) + 4), (std::vector<int>{9, 8, 7, 255}));
        // Runs on the output of the blend before it, so the old 9, 8, 7 and 255 must all give way
        // to the backdrop's values.
        BlendAlphaOver(b, *px(9, 8, 7, 0), *px(1, 2, 3, 40), *dst);
        EXPECT_EQ(std::vector<int>(dst->PixelPtr(0, 0), dst->PixelPtr(0, 0) + 4), (std::vector<int>{1, 2, 3, 40}));
    }
    {
        // Half over half: b (255 - a) / 255 = 63, result alpha 191.
        auto dst = px(0, 0, 0, 0);
        // 127 x 127 / 255 is cut to 63, and the colours are divided by the result alpha 191, not
        // by 255, which gives 170 and 84.
        BlendAlphaOver(b, *px(255, 0, 0, 128), *px(0, 255, 0, 127), *dst);
        const unsigned char* p = dst->PixelPtr(0, 0);
        EXPECT_EQ(p[3], 63 + 128);
        EXPECT_EQ(p[0], 128 * 255 / 191);
        EXPECT_EQ(p[1], 63 * 255 / 191);
    }
}

TEST(DepthConversion, AlphaOverAnOpaqueBackdrop)
{
    // A backdrop without alpha: colours only, truncating toward zero; the
    // destination's own alpha is left alone.
    const KLRect b(0, 0, 1, 1);
    Image<unsigned char> top(Layout(4), b), back(Layout(3), b), dst(Layout(4), b);
    unsigned char* t = top.PixelPtr(0, 0);
    unsigned char* k = back.PixelPtr(0, 0);
    t[0] = 10, t[1] = 250, t[2] = 0, t[3] = 100;
    k[0] = 200, k[1] = 50, k[2] = 0;
    // The fill of 3 tells written from untouched channels: channel 2 must turn to 0 while alpha
    // stays 3.
    dst.FillRect(3, b);
    BlendAlphaOver(b, top, back, dst);
    const unsigned char* d = dst.PixelPtr(0, 0);
    EXPECT_EQ(d[0], 200 + 100 * (10 - 200) / 255); // 126: -74.5 truncated toward zero
    EXPECT_EQ(d[1], 50 + 100 * (250 - 50) / 255);
    EXPECT_EQ(d[2], 0);
    EXPECT_EQ(d[3], 3);
}
