// The colour value's text form and the colour-space routines.
#include <gtest/gtest.h>

#include "imaging/Image.h"
#include "imaging/KLColor.h"

namespace {

// Compares all four components, including those the colour space doesn't use, so leftovers in them
// show up as well.
void ExpectColor(const KLColor& c, int space, short c0, short c1, short c2, short c3)
{
    EXPECT_EQ(c.space, space);
    EXPECT_EQ(c.components[0], c0);
    EXPECT_EQ(c.components[1], c1);
    EXPECT_EQ(c.components[2], c2);
    EXPECT_EQ(c.components[3], c3);
}

TEST(KLColor, TextForm)
{
    // Each number is followed by a space, the last one too. The space decides how many are
    // written: one for Gray, four for CMYK and three otherwise. An unknown space drops the prefix
    // and still writes three.
    EXPECT_EQ(KLColor().ToString(), QStringLiteral("RGB: 192 192 192 "));
    EXPECT_EQ(KLColor(0, 0, 60).ToString(), QStringLiteral("RGB: 0 0 60 "));
    EXPECT_EQ(KLColor(KLColorSpaceCMYK, 1, 2, 3, 4).ToString(), QStringLiteral("CMYK: 1 2 3 4 "));
    EXPECT_EQ(KLColor(KLColorSpaceGray, 77, 5, 6, 7).ToString(), QStringLiteral("Gray: 77 "));
    EXPECT_EQ(KLColor(KLColorSpaceHSB, -1, 2, 3).ToString(), QStringLiteral("HSB: -1 2 3 "));
    EXPECT_EQ(KLColor(KLColorSpaceLab, 1, 2, 3).ToString(), QStringLiteral("Lab: 1 2 3 "));
    EXPECT_EQ(KLColor(static_cast<KLColorSpace>(9), 1, 2, 3, 4).ToString(), QStringLiteral("1 2 3 "));
    EXPECT_EQ(KLColor(QColor(1, 2, 3)).ToString(), QStringLiteral("RGB: 1 2 3 "));
}

TEST(KLColor, ParsingTable)
{
    struct Case
    {
        const char* text;
        int space;
        short c[4];
    };
    // A recognised prefix sets the space and reads as many numbers as that space has; the rest
    // keep the default, as in {77, 192, 192, 0}. Missing numbers become 0, and an unreadable word
    // zeroes its own and all later ones. The prefix is case-sensitive and needs a space after its
    // colon, otherwise the colour stays as it was. Values wrap to 16 bits, 70000 - 65536 = 4464,
    // and the usual hex, octal and binary prefixes count.
    const Case cases[] = {
        {"Gray: 77", 4, {77, 192, 192, 0}},
        {"rgb: 1 2 3", 0, {192, 192, 192, 0}},
        {"", 0, {192, 192, 192, 0}},
        {"CMYK: 10 20", 2, {10, 20, 0, 0}},
        {"RGB: 10 abc 30", 0, {10, 0, 0, 0}},
        {"RGB: -5 300 70000", 0, {-5, 300, 4464, 0}},
        {"RGB: 0x10 010 0b11", 0, {16, 8, 3, 0}},
        {"  HSB:   1 2 3 trailing words", 1, {1, 2, 3, 0}},
        {"Lab: 50", 3, {50, 0, 0, 0}},
        {"RGB:1 2 3", 0, {192, 192, 192, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KLColor color;
        color.FromString(QString::fromLatin1(c.text));
        ExpectColor(color, c.space, c.c[0], c.c[1], c.c[2], c.c[3]);
    }
    KLColor roundTrip;
    // The negative component shows that the sign survives writing and reading.
    roundTrip.FromString(KLColor(KLColorSpaceCMYK, 5, -6, 7, 8).ToString());
    EXPECT_EQ(roundTrip, KLColor(KLColorSpaceCMYK, 5, -6, 7, 8));
}

// The conversions take whatever the hook answers; here a hook that inverts RGB.
bool InvertingHook(int sourceSpace, const short in[4], int targetSpace, short out[4])
{
    if (sourceSpace != targetSpace)
        return false;
    // An input of 10 gives 255 - 10 + 256 = 501, whose low byte is 245. The extra 256 makes the
    // test fail if the caller clamps the answer to 255 instead of cutting it to a byte.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<short>(255 - in[i] + 256); // low 8 bits matter
    return true;
}

TEST(KLColor, ConversionsThroughTheHook)
{
    // The hook is global and stays set after this test, so it has to be cleared at the end or
    // later tests would see inverted colours.
    SetColorConversionHook(&InvertingHook);
    unsigned char rgb[3];
    KLColor(10, 20, 30).ToRgbBytes(rgb);
    EXPECT_EQ(rgb[0], 245);
    EXPECT_EQ(rgb[2], 225);
    Pixel<float> pixel(PixelLayout(0, 3, true));
    pixel[3] = 0.5f;
    // The hook turns 0, 255, 51 into the bytes 255, 0, 204, which are then divided by 255.
    KLColor(0, 255, 51).ToFloatPixel(pixel);
    EXPECT_FLOAT_EQ(pixel[0], 1.0f);
    EXPECT_FLOAT_EQ(pixel[1], 0.0f);
    EXPECT_FLOAT_EQ(pixel[2], 204.0f / 255.0f);
    EXPECT_FLOAT_EQ(pixel[3], 0.5f); // alpha untouched
    // With alpha at index 0 the three colours must land at 1 to 3, so the writer has to follow the
    // layout rather than count from zero.
    Pixel<float> alphaFirst(PixelLayout(0, 3, true, 1, 0));
    alphaFirst[0] = 0.25f;
    KLColor(0, 255, 51).ToFloatPixel(alphaFirst);
    EXPECT_FLOAT_EQ(alphaFirst[0], 0.25f);
    EXPECT_FLOAT_EQ(alphaFirst[1], 1.0f);
    EXPECT_FLOAT_EQ(alphaFirst[3], 204.0f / 255.0f);
    SetColorConversionHook(nullptr);
}

// A hook that answers without writing anything, as the stand-alone host does for the
// pairs it has no rule for.
bool SilentHook(int, const short*, int, short*)
{
    // Success is reported although the output was never written, so the return value alone can't
    // tell the caller that a conversion took place. The test below expects the same colours as
    // after a refusal.
    return true;
}

bool RefusingHook(int, const short*, int, short*)
{
    return false;
}

// Every space a colour text can hold gives a defined RGB: without a hook, with a hook
// that refuses, and with a host that leaves the pair unconverted.
TEST(KLColor, ColoursTheHostLeavesUnconvertedStillGiveTheirRgb)
{
    // The scales differ by space. Gray is clamped, so 300 gives 255, while RGB keeps the low byte,
    // 300 - 256 = 44. Hue is in degrees and wraps, so -120 is 240, with saturation and brightness
    // up to 255. Lab stores lightness 0 to 100 as 0 to 255, so 136 is about 53.3. CMYK is
    // inverted: 255 means no ink, so a first component of 0 is full cyan and takes red to 0.
    struct Case
    {
        KLColor colour;
        int r, g, b;
    } cases[] = {
        {KLColor(10, 20, 30), 10, 20, 30},
        {KLColor(KLColorSpaceRGB, 10, 300, -5), 10, 44, 251}, // low 8 bits, as the host's answer
        {KLColor(KLColorSpaceGray, 128, 0, 0), 128, 128, 128},
        {KLColor(KLColorSpaceGray, 300, 0, 0), 255, 255, 255},
        {KLColor(KLColorSpaceHSB, 0, 255, 255), 255, 0, 0},
        {KLColor(KLColorSpaceHSB, 120, 255, 255), 0, 255, 0},
        {KLColor(KLColorSpaceHSB, 240, 0, 128), 128, 128, 128},
        {KLColor(KLColorSpaceHSB, 600, 255, 255), 0, 0, 255}, // 600 degrees is 240
        {KLColor(KLColorSpaceHSB, -120, 255, 255), 0, 0, 255},
        {KLColor(KLColorSpaceLab, 255, 0, 0), 255, 255, 255},
        {KLColor(KLColorSpaceLab, 0, 0, 0), 0, 0, 0},
        {KLColor(KLColorSpaceLab, 136, 80, 67), 255, 2, 0}, // about sRGB red (L 53.3, a 80, b 67)
        {KLColor(KLColorSpaceCMYK, 255, 255, 255, 0), 0, 0, 0},
        {KLColor(KLColorSpaceCMYK, 0, 255, 255, 255), 0, 255, 255},
    };
    // All three hooks must lead to the same table. The null pointer is given the hook type because
    // a bare nullptr would keep the list from having a single element type.
    for (KLColorConversionHook hook : {KLColorConversionHook(nullptr), &RefusingHook, &SilentHook}) {
        SetColorConversionHook(hook);
        for (const Case& c : cases) {
            int r = -1, g = -1, b = -1;
            c.colour.GetRgb(r, g, b);
            const std::string name = c.colour.ToString().toStdString();
            // One step of tolerance leaves room for rounding in the conversions.
            EXPECT_NEAR(r, c.r, 1) << name;
            EXPECT_NEAR(g, c.g, 1) << name;
            EXPECT_NEAR(b, c.b, 1) << name;
        }
        // Into a grey pixel: the grey of the RGB, the stand-alone host's rule.
        float grey = -1.0f;
        // This colour is pure red, and its grey is the plain mean, (255 + 0 + 0) / 3 = 85. A
        // brightness-weighted grey would give another value.
        KLColor(KLColorSpaceHSB, 0, 255, 255).ToFloatChannels(KLColorSpaceGray, 1, &grey);
        EXPECT_FLOAT_EQ(grey, 85.0f / 255.0f);
        // Targets no render asks for read as zeros, never as leftovers.
        short out[4] = {9, 9, 9, 9};
        KLColor(KLColorSpaceGray, 7, 0, 0).ConvertTo(KLColorSpaceLab, out);
        EXPECT_EQ(out[0] + out[1] + out[2] + out[3], 0);
    }
    SetColorConversionHook(nullptr);
}

TEST(KLColor, ColourTextToFloatChannels)
{
    float rgb[3];
    // No hook is set at this point. The single gray value spreads to all three channels, 51 / 255
    // = 0.2.
    ColorTextToFloatChannels(QStringLiteral("Gray: 51 "), KLColorSpaceRGB, 3, rgb);
    EXPECT_FLOAT_EQ(rgb[1], 0.2f);
    ColorTextToFloatChannels(QStringLiteral("rgb: 1 2 3 "), KLColorSpaceRGB, 3, rgb);
    EXPECT_FLOAT_EQ(rgb[0], 192.0f / 255.0f); // unparsed text: the default colour
}

TEST(ColourSpaces, HsvRoutines)
{
    float r = 0, g = 0, b = 0, r2 = 0, g2 = 0, b2 = 0;
    // Hue runs from 0 to 1 and is a circle, so 1.0 must match 0.0 exactly and not fall past the
    // last of the six sectors.
    HsvToRgb(1.0f, 0.8f, 0.6f, r, g, b);
    HsvToRgb(0.0f, 0.8f, 0.6f, r2, g2, b2);
    EXPECT_EQ(r, r2);
    EXPECT_EQ(g, g2);
    EXPECT_EQ(b, b2);
    // Seeded with known values because a hue outside the range leaves the outputs untouched.
    // Callers that may pass one have to set them beforehand.
    float kr = 0.25f, kg = 0.5f, kb = 0.75f;
    HsvToRgb(1.5f, 1.0f, 1.0f, kr, kg, kb);
    EXPECT_EQ(kr, 0.25f);
    EXPECT_EQ(kg, 0.5f);
    EXPECT_EQ(kb, 0.75f);
    HsvToRgb(1.0f / 3.0f, 1.0f, 1.0f, r, g, b);
    EXPECT_NEAR(g, 1.0f, 1e-6);
    EXPECT_NEAR(r, 0.0f, 1e-6);

    float h, s, v;
    // A grey has no hue and gets 0. For black the maximum is zero too, so saturation must be set
    // to 0 rather than divided out.
    RgbToHsv(0.5f, 0.5f, 0.5f, h, s, v);
    EXPECT_EQ(h, 0.0f);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(v, 0.5f);
    RgbToHsv(0.0f, 0.0f, 0.0f, h, s, v);
    EXPECT_EQ(s, 0.0f);
    RgbToHsv(1.0f, 0.0f, 0.5f, h, s, v); // magenta side: negative hue wraps
    // Green minus blue over the range is -0.5; a sixth of that is about -0.083, and adding 1
    // brings it back into range at about 0.917.
    EXPECT_NEAR(h, 1.0f - 0.5f / 6.0f, 1e-6);
    double hd, sd, vd;
    RgbToHsvDouble(0.0, 0.0, 1.0, hd, sd, vd);
    EXPECT_NEAR(hd, 4.0 / 6.0, 1e-12);
    EXPECT_EQ(sd, 1.0);
}

TEST(ColourSpaces, HslAndCmyk)
{
    float r, g, b;
    HslToRgb(1.0f / 3.0f, 1.0f, 0.5f, r, g, b);
    EXPECT_NEAR(r, 0.0f, 1e-6);
    EXPECT_EQ(g, 1.0f);
    EXPECT_NEAR(b, 0.0f, 1e-6);
    HslToRgb(0.0f, 1.0f, 0.5f, r, g, b);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_GT(b, 0.0f); // the single-precision thirds leave a trace of blue
    EXPECT_LT(b, 1e-5f);
    // Without saturation the hue must have no effect, and each channel is exactly the lightness.
    HslToRgb(0.7f, 0.0f, 0.3f, r, g, b);
    EXPECT_EQ(r, 0.3f);
    EXPECT_EQ(g, 0.3f);
    EXPECT_EQ(b, 0.3f);

    float h, s, l;
    // A round trip through both routines, compared with a tolerance because single-precision
    // rounding adds up.
    RgbToHsl(0.2f, 0.6f, 0.4f, h, s, l);
    float r3, g3, b3;
    HslToRgb(h, s, l, r3, g3, b3);
    EXPECT_NEAR(r3, 0.2f, 1e-5);
    EXPECT_NEAR(g3, 0.6f, 1e-5);
    EXPECT_NEAR(b3, 0.4f, 1e-5);

    double dr, dg, db;
    // These arguments run from 0 to 1 with 1 as full ink, the opposite sense to the CMYK
    // components of a KLColor. Full black alone gives black, and full cyan takes away only red.
    CmykToRgb(0, 0, 0, 1, dr, dg, db);
    EXPECT_EQ(dr + dg + db, 0.0);
    CmykToRgb(1, 0, 0, 0, dr, dg, db);
    EXPECT_EQ(dr, 0.0);
    EXPECT_EQ(dg, 1.0);
    EXPECT_EQ(db, 1.0);
}

} // namespace
