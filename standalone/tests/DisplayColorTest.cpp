/*
 * Checks the display colour conversion against lcms2 itself, and the choice of the monitor profile
 * against the application's settings. One small image of three pixels is built in different
 * channel layouts, sent through DisplayColor::CorrectForDisplay and compared byte for byte with
 * what Reference gets from lcms2 for the same triplets. Both ways of receiving the result are
 * covered: in the image's own buffer when the destination is null, or in a separate four-byte
 * buffer while the image stays unchanged. The last test writes process-wide settings and has to
 * take them away again at its end.
 */
#include <gtest/gtest.h>

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <lcms2.h>

#include "filter/Preferences.h"
#include "standalone/DisplayColor.h"
#include "standalone/tests/ImageIOTestSupport.h"

namespace {

// The reference answer: lcms2 itself over plain RGB triplets.
std::vector<uint8_t> Reference(const QByteArray& source, const std::vector<uint8_t>& rgb)
{
    cmsHPROFILE in = cmsOpenProfileFromMem(source.constData(), cmsUInt32Number(source.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    // Perceptual intent with no flags and 8 bits in and out. The tests compare exactly, so another
    // intent or another flag here could shift a value by a step and fail them.
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> result(rgb.size());
    // lcms2 counts pixels, not bytes: the nine bytes of kColours are passed as 9 / 3 = 3.
    cmsDoTransform(t, rgb.data(), result.data(), cmsUInt32Number(rgb.size() / 3));
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return result;
}

// Three pixels whose channels differ, so a swapped channel order shows.
const std::vector<uint8_t> kColours = {200, 50, 10, 10, 120, 230, 90, 200, 40};

// Puts red, green and blue where the layout wants them, by ColourIndex, so the same colours can be
// read back from any layout. The alpha value is ignored when the layout has none. Pixel 1 takes
// kColours[3..5], which is 10, 120, 230.
Image<unsigned char> MakeImage(const PixelLayout& layout, uint8_t alpha)
{
    Image<unsigned char> image(layout, KLRect(0, 0, 3, 1));
    for (int x = 0; x < 3; ++x) {
        unsigned char* p = image.PixelPtr(x, 0);
        for (int c = 0; c < 3; ++c)
            p[layout.ColourIndex(c)] = kColours[x * 3 + c];
        if (layout.hasAlpha)
            p[layout.AlphaIndex()] = alpha;
    }
    return image;
}

}  // namespace

TEST(DisplayColorTest, ConvertsInTheBuffersOwnChannelOrderAndLeavesAlpha)
{
    const QByteArray wide = imageiotest::TestProfile();
    const std::vector<uint8_t> expected = Reference(wide, kColours);
    // If the test profile left these colours as they are, a conversion that did nothing would
    // pass, so the test stops here.
    ASSERT_NE(expected, kColours);
    const struct
    {
        const char* name;
        PixelLayout layout;
    } layouts[] = {
        {"RGB", PixelLayout(0, 3, false)},
        {"RGBA", PixelLayout(0, 3, true, 1, 1)},
        {"ARGB", PixelLayout(0, 3, true, 1, 0)},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        // A fresh image for each layout, since the null destination below makes the conversion
        // overwrite it. Alpha starts at 77, a value that neither clearing nor filling with 255
        // would leave.
        Image<unsigned char> image = MakeImage(l.layout, 77);
        ASSERT_TRUE(DisplayColor::CorrectForDisplay(image, wide, QByteArray(), nullptr));
        for (int x = 0; x < 3; ++x) {
            const unsigned char* p = image.PixelPtr(x, 0);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(p[l.layout.ColourIndex(c)], expected[x * 3 + c]) << x << " " << c;
            if (l.layout.hasAlpha) {
                EXPECT_EQ(p[l.layout.AlphaIndex()], 77);
            }
        }
    }
}

TEST(DisplayColorTest, DestinationGetsBlueGreenRedAndOpaqueAlphaAndImageStays)
{
    const QByteArray wide = imageiotest::TestProfile();
    const std::vector<uint8_t> expected = Reference(wide, kColours);
    Image<unsigned char> image = MakeImage(PixelLayout(0, 3, false), 0);
    std::vector<unsigned char> destination(3 * 4, 0);
    ASSERT_TRUE(DisplayColor::CorrectForDisplay(image, wide, QByteArray(), destination.data()));
    for (int x = 0; x < 3; ++x) {
        // The destination holds four bytes a pixel in the order blue, green, red, alpha, so byte 0
        // is compared with the third component of the reference and byte 2 with the first. Alpha
        // is 255 although the source image has no alpha channel.
        EXPECT_EQ(destination[x * 4 + 0], expected[x * 3 + 2]);
        EXPECT_EQ(destination[x * 4 + 1], expected[x * 3 + 1]);
        EXPECT_EQ(destination[x * 4 + 2], expected[x * 3 + 0]);
        EXPECT_EQ(destination[x * 4 + 3], 255);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(image.PixelPtr(x, 0)[c], kColours[x * 3 + c]);
    }
}

TEST(DisplayColorTest, SrgbToSrgbKeepsPixelsAndBadProfilesChangeNothing)
{
    Image<unsigned char> image = MakeImage(PixelLayout(0, 3, false), 0);
    ASSERT_TRUE(DisplayColor::CorrectForDisplay(image, QByteArray(), QByteArray(), nullptr));
    // Index i runs over samples: i = 5 is pixel 1, channel 2. One step of difference is allowed
    // because even an identity conversion goes through rounding.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(image.PixelPtr(i / 3, 0)[i % 3], kColours[i], 1);

    Image<unsigned char> untouched = MakeImage(PixelLayout(0, 3, false), 0);
    // Filled with 9 beforehand, so a single byte written before the bad profile is noticed would
    // show.
    std::vector<unsigned char> destination(12, 9);
    EXPECT_FALSE(DisplayColor::CorrectForDisplay(untouched, QByteArray("not a profile"), QByteArray(), destination.data()));
    EXPECT_FALSE(DisplayColor::CorrectForDisplay(untouched, QByteArray(), QByteArray("nor this"), nullptr));
    EXPECT_EQ(destination, std::vector<unsigned char>(12, 9));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(untouched.PixelPtr(i / 3, 0)[i % 3], kColours[i]);
}

TEST(DisplayColorTest, MonitorProfileComesFromTheSettingUnlessSrgbIsForced)
{
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    const QString path = dir.filePath("monitor.icc");
    imageiotest::WriteFile(path, imageiotest::TestProfile());
    {
        // The block ends the life of this QSettings, which writes its changes out, before
        // MonitorProfile is asked.
        QSettings settings;
        settings.setValue(DisplayColor::MonitorProfileKey, path);
        settings.setValue(Pref::ForceSRGBDefaultColorSpace, false);
    }
    EXPECT_EQ(DisplayColor::MonitorProfile(), imageiotest::TestProfile());
    QSettings().setValue(Pref::ForceSRGBDefaultColorSpace, true);
    EXPECT_TRUE(DisplayColor::MonitorProfile().isEmpty());
    QSettings().setValue(Pref::ForceSRGBDefaultColorSpace, false);
    // A configured path with no file behind it yields an empty profile, the same answer as forced
    // sRGB.
    QSettings().setValue(DisplayColor::MonitorProfileKey, dir.filePath("missing.icc"));
    EXPECT_TRUE(DisplayColor::MonitorProfile().isEmpty());
    // Both keys are removed so that tests running later in the same process do not see this test's
    // monitor profile.
    QSettings().remove(DisplayColor::MonitorProfileKey);
    QSettings().remove(Pref::ForceSRGBDefaultColorSpace);
    QStandardPaths::setTestModeEnabled(false);
}
