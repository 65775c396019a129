// Working images, the two stores and the parameter getters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"

// The rectangle is 7 wide (-5 to 2) and 3 high. The layout's own count of 7 must not survive:
// three colours and one alpha make 4, and both the pixel stride and the row size have to follow
// that figure.
TEST(WorkingImage, CreateFloatImageLikeRecomputesTheChannelCount)
{
    PixelLayout l(0, 3, true, 1, 1);
    l.totalChannels = 7; // whatever the caller's copy says, the image holds colours + alpha
    auto img = CreateFloatImageLike(l, KLRect(-5, 10, 2, 13));
    EXPECT_EQ(img->layout.totalChannels, 4);
    // 7 pixels x 4 channels x 4 bytes gives 112 bytes, so a float row carries no padding.
    EXPECT_EQ(img->buffer.rowBytes, 7 * 4 * 4);
    EXPECT_EQ(img->buffer.bytesPerChannel, 4);
    EXPECT_TRUE(img->buffer.ownsData);
    EXPECT_EQ(img->Bounds(), KLRect(-5, 10, 2, 13));
    EXPECT_EQ(img->pixelStrideT, 4);
}

TEST(WorkingImage, StoresClampAndTruncate)
{
    auto f = CreateFloatImageLike(PixelLayout(4, 1, false), KLRect(0, 0, 5, 1));
    const float values[] = {0.9999f, 1.0f, 1.5f, -0.25f, std::nanf("")};
    std::copy(values, values + 5, f->Data());
    Image<unsigned char> d8(PixelLayout(4, 1, false), KLRect(0, 0, 5, 1));
    StoreImage(*f, d8);
    // Truncated, not rounded: 0.9999 x 255 is 254.97 and gives 254. NaN goes to 0 like a negative
    // value.
    const unsigned char expected8[] = {254, 255, 255, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d8.Data()[i], expected8[i]) << i;
    EXPECT_EQ(f->Data()[2], 1.0f); // the clamped value is written back
    EXPECT_EQ(f->Data()[4], 0.0f);

    // The first store clamped the floats in place, so the inputs have to be filled in again.
    std::copy(values, values + 5, f->Data());
    Image<unsigned short> d16(PixelLayout(4, 1, false), KLRect(0, 0, 5, 1));
    StoreImage(*f, d16);
    // Full scale is 32768 here, not 65535; 0.9999 x 32768 is 32764.7 and truncates to 32764.
    EXPECT_EQ(d16.Data()[1], 32768);
    EXPECT_EQ(d16.Data()[0], 32764);
}

TEST(WorkingImage, StoresTheSameAtEveryVectorWidth)
{
    // RGB rows long enough for whole vectors and a rest; out-of-range and NaN values
    // among them. 8 and 16 bit, each value clamped, written back and truncated.
    const KLRect r(-1, 0, 12, 2);
    // They land on every third value, and as 3 and 7 share no factor, the 26 places reach all
    // seven. A row has 13 x 3 = 39 floats: at 512 bits, two vectors of 16 and a rest of 7.
    const float specials[] = {0.9999f, 1.0f, 1.5f, -0.25f, std::nanf(""), -0.0f, 1e-7f};
    for (int bits : {512, 256, 128}) {
        UseVectorWidth(bits);
        auto f = CreateFloatImageLike(PixelLayout(3, 3, false), r);
        const int n = r.Area() * 3;
        for (int i = 0; i < n; ++i)
            f->Data()[i] = i % 3 == 0 ? specials[i % 7] : float(i) / float(n); // float rows are not padded
        // Kept because each store overwrites its source; it refills the image and yields the
        // expected values.
        std::vector<float> in(f->Data(), f->Data() + n);
        Image<unsigned char> d8(PixelLayout(3, 3, false), r);
        Image<unsigned short> d16(PixelLayout(3, 3, false), r);
        StoreImage(*f, d8);
        std::copy(in.begin(), in.end(), f->Data());
        StoreImage(*f, d16);
        for (int i = 0; i < n; ++i) {
            // Turns the running index back into coordinates: i = 40 is pixel 13, which is x = -1,
            // y = 1, channel 1.
            const int x = r.left + i / 3 % r.Width(), y = i / 3 / r.Width(), c = i % 3;
            // NaN fails the comparison and so takes the 0 branch.
            const float v = in[size_t(i)] >= 0.0f ? std::min(in[size_t(i)], 1.0f) : 0.0f;
            ASSERT_EQ(f->PixelPtr(x, y)[c], v) << bits << " " << i;
            ASSERT_EQ(d8.PixelPtr(x, y)[c], int(v * 255.0f)) << bits << " " << i;
            ASSERT_EQ(d16.PixelPtr(x, y)[c], int(v * 32768.0f)) << bits << " " << i;
        }
    }
    // Otherwise 128, the last width of the loop, would stay chosen.
    UseVectorWidth(0);
}

TEST(WorkingImage, IntensityMixesWithTheSourceAndStaysInRange)
{
    struct Case
    {
        int32_t intensity;
        unsigned char expected;
    };
    // Source 200, effect 101 (= 101/255 stored): 200 + trunc(-99 x k / 100).
    const Case cases[] = {{50, 151}, {0, 200}, {100, 101}, {250, 101}, {-30, 200}};
    for (const Case& c : cases) {
        auto f = CreateFloatImageLike(PixelLayout(4, 1, true), KLRect(0, 0, 1, 1));
        // The extra half step keeps float rounding from pushing the stored value down to 100.
        f->Data()[0] = 101.5f / 255.0f;
        f->Data()[1] = 0.0f;
        Image<unsigned char> d(PixelLayout(4, 1, true), KLRect(0, 0, 1, 1));
        d.Data()[0] = 200;
        d.Data()[1] = 255;
        StoreImageWithIntensity(*f, d, c.intensity);
        EXPECT_EQ(d.Data()[0], c.expected) << c.intensity;
        EXPECT_EQ(d.Data()[1], 255 - (255 * std::clamp(c.intensity, 0, 100)) / 100) << "alpha mixes too";
    }
}

TEST(WorkingImage, GettersReadMissingOrUnconvertibleValuesAsZero)
{
    ParameterMap m;
    m[Key::CGgo] = 50;
    m[Key::CFbr] = 5.5;
    m[Key::CFfc] = QString("RGB: 255 132 0 ");
    m[Key::CGau] = true;
    EXPECT_EQ(GetDoubleParameter(m, Key::CGgo), 50.0);
    EXPECT_EQ(GetDoubleParameter(m, Key::CFfc), 0.0);
    EXPECT_EQ(GetDoubleParameter(m, Key::CGst), 0.0);
    EXPECT_EQ(GetIntParameter(m, Key::CGst), 0);
    EXPECT_EQ(GetIntParameter(m, Key::CFfc), 0);
    EXPECT_FALSE(GetBoolParameter(m, Key::CFpb));
    EXPECT_TRUE(GetBoolParameter(m, Key::CGau));
    EXPECT_TRUE(GetStringParameter(m, Key::BW1c).isNull());
    EXPECT_EQ(GetStringParameter(m, Key::CFfc), "RGB: 255 132 0 ");

    // Bounded reads: 0 .. the control's maximum, not-a-number as 0.
    m[Key::IRhg] = 1e300;
    EXPECT_EQ(GetBoundedParameter(m, Key::IRhg), 100.0);
    m[Key::IRhg] = -4.0;
    EXPECT_EQ(GetBoundedParameter(m, Key::IRhg), 0.0);
    // NaN compares false with both bounds, so a plain clamp by comparisons could let it through.
    m[Key::IRhg] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(GetBoundedParameter(m, Key::IRhg), 0.0);
    m[Key::CGsa] = 0.5; // below its control's minimum, as old settings have it: kept
    EXPECT_EQ(GetBoundedParameter(m, Key::CGsa), 0.5);
}
