// Clamping stored values to the control ranges where they become arithmetic.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>

#include "filter/ColorConverterText.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"

// Feeds ordinary, huge and non-finite numbers to the functions that turn stored values into usable
// ones. ClampToControlRange works by key, TruncateToInt guards the step from double to int, and
// ParseColorConverterText gives six band values from one text. None of them reports an error: bad
// input ends as a limit, a zero or a saturated int.
TEST(ParameterRanges, OutOfRangeAndNonFiniteValuesAreClampedValidOnesKept)
{
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ClampToControlRange(Key::IRhg, 0.0), 1.0); // a halation spread below its range
    EXPECT_EQ(ClampToControlRange(Key::IRhg, 20.0), 20.0);
    EXPECT_EQ(ClampToControlRange(Key::CFbr, 1e300), 100.0); // a huge blur radius
    EXPECT_EQ(ClampToControlRange(Key::CFbr, inf), 100.0);
    EXPECT_EQ(ClampToControlRange(Key::CFbr, -inf), 1.0);
    // NaN compares false with both limits, so a plain min/max could let it through; it must end at
    // the minimum.
    EXPECT_EQ(ClampToControlRange(Key::CFbr, std::nan("")), 1.0);
    EXPECT_EQ(ClampToControlRange(Key::CGsr, 0.2), 0.2);
    EXPECT_EQ(ClampToControlRange(Key::BWpu, 2.999), 2.999);
    EXPECT_EQ(ClampToControlRange(Key::CFr1, 100000), 200);
    EXPECT_EQ(ClampToControlRange(Key::VGva, -100), -100);
    EXPECT_EQ(ClampToControlRange(Key::Intn, 0), 0);
    EXPECT_EQ(ClampToControlRange(Key::RndS, 123456), 123456); // no range: untouched
    // A key without a range has no minimum to fall back on, so NaN becomes 0.
    EXPECT_EQ(ClampToControlRange(Key::RndS, std::nan("")), 0.0);
    ControlRange r;
    EXPECT_FALSE(GetControlRange(Key::CFfc, r));
    ASSERT_TRUE(GetControlRange(Key::CGsa, r));
    EXPECT_EQ(r.minimum, 1.0);
    EXPECT_EQ(r.maximum, 15.0);
}

TEST(ParameterRanges, TruncationSaturates)
{
    EXPECT_EQ(TruncateToInt(42.9), 42);
    // Cuts toward zero, not down: -3.7 gives -3, not -4.
    EXPECT_EQ(TruncateToInt(-3.7), -3);
    EXPECT_EQ(TruncateToInt(1e30), std::numeric_limits<int>::max());
    EXPECT_EQ(TruncateToInt(-1e30), std::numeric_limits<int>::min());
    EXPECT_EQ(TruncateToInt(std::nan("")), 0);
}

TEST(ColorConverterText, MalformedTextsGiveZeros)
{
    double bands[6];
    ParseColorConverterText(QStringLiteral("0 40 -10 0 -40 10"), bands);
    EXPECT_EQ(bands[1], 40.0);
    EXPECT_EQ(bands[4], -40.0);
    for (const char* text : {"", "1 2 3", "1 2 3 4 5 6 7", "1  2 3 4 5 6"}) {
        // The filler 99 shows that the parser itself writes all six zeros.
        for (double& b : bands)
            b = 99.0;
        ParseColorConverterText(QString::fromLatin1(text), bands);
        for (double b : bands)
            EXPECT_EQ(b, 0.0) << text;
    }
    // With six fields a bad one spoils only itself: "x" and "nan" give 0, 500 is cut to 100 and
    // -1e9 to -100.
    ParseColorConverterText(QStringLiteral("x 500 -1e9 nan inf 7"), bands);
    EXPECT_EQ(bands[0], 0.0);
    EXPECT_EQ(bands[1], 100.0);
    EXPECT_EQ(bands[2], -100.0);
    EXPECT_EQ(bands[3], 0.0);
    EXPECT_EQ(bands[5], 7.0);
    EXPECT_EQ(FormatColorConverterText(-17, 17, -17, 17, -17, 17), QStringLiteral("-17 17 -17 17 -17 17"));
    // Numbers are written with six significant digits, so 1234567 becomes 1.23457e+06.
    EXPECT_EQ(FormatColorConverterText(0.5, 1234567, 0, 0, 0, 0), QStringLiteral("0.5 1.23457e+06 0 0 0 0"));
}
