/*
 * Checks the vignette at two levels. The Vignette fixture sets parameters and runs ApplyVignette
 * on evenly filled grey images, which covers amounts, centre, strips, seeds, preview scale,
 * progress and abort. The mask tests call ApplyVignetteMask and ApplyVignetteMaskGamma directly
 * and compare every colour value with FormulaVignette, a plain per-pixel reference. Those
 * comparisons are exact, so the reference and the routines must round alike, and each forced
 * vector width is set back to 0 before the results are read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "effects/FastPower.h"
#include "effects/Noise.h"
#include "effects/VectorWidth.h"
#include "effects/Vignette.h"
#include "effects/WorkingImage.h"
#include "effects/tests/FxTestSupport.h"
#include "filter/ParameterKeys.h"

using namespace fxtest;

namespace {

// Holds the context between runs, so one object can render several rectangles of the same image
// with the same parameters. The image given to the constructor is the whole picture; the rectangle
// given to Run may be just a part of it.
struct Vignette
{
    Context c;
    explicit Vignette(const KLRect& image, int amount) : c(image)
    {
        // A negative amount lightens and a positive one darkens. The other values are a starting
        // point that tests override through Set; distortion is off because 'VGda' is 0.
        c.params[Key::VGva] = amount;
        c.params[Key::VGvs] = 20;
        c.params[Key::VGrn] = 60;
        c.params[Key::VGvf] = 90;
        c.params[Key::VGda] = 0;
        c.params[Key::VGds] = 40;
        c.params[Key::VGce] = QString("0.5 0.5");
        c.params[Key::RndS] = 0;
    }
    // Returns the object itself so that calls can be chained. A later value for the same key
    // replaces the earlier one.
    Vignette& Set(FourCharCode key, const QVariant& v)
    {
        c.params[key] = v;
        return *this;
    }
    // Applies to a grey image over rect filled with value.
    Image<float> Run(const KLRect& rect, float value, RecordingSink* sink = nullptr)
    {
        Image<float> img = FilledImage(GreyLayout(), rect, {value});
        RecordingSink own;
        ApplyVignette(c.ctx, sink ? *sink : own, img);
        return img;
    }
};

// The vignette of the three colours of img as the distance formula gives it, the root
// taken everywhere (darkening in gamma 2.2 where ms is of the darkening variant).
Image<float> FormulaVignette(const Image<float>& img, const NoiseField<float>& nx, const NoiseField<float>& ny,
                             const VignetteShape& shape, const VignetteMaskShape& ms, bool distort)
{
    const KLRect rect = img.Bounds();
    const int first = img.layout.ColourIndex(0);
    // The sign of the amount picks the variant, and callers choose between the two mask routines
    // by the same test. An amount of 0 counts as darkening here.
    const bool gamma = shape.amount >= 0.0f;
    Image<float> expected(img.layout, rect);
    // Copying first carries over channels the loop leaves alone, such as an alpha in front of the
    // colours.
    CopyImageOverlap(expected, img, rect);
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            float px = float(x), py = float(y);
            // The noise moves the point at which the distance is measured, not the pixel that is
            // written, so the rim bends while the image content stays in place.
            if (distort) {
                px += nx.Sample(x, y);
                py += ny.Sample(x, y);
            }
            // The factors are multiplied in a different order for x and y. Float products depend
            // on their order in the last bit, and the tests compare for equality, so regrouping
            // them can make a correct routine fail.
            const float d = FastPower(FastPower(std::fabs((px - float(shape.cx)) * ms.sx * ms.Beta()), ms.exponent) +
                                          FastPower(std::fabs((py - float(shape.cy)) * ms.Beta() * ms.sy), ms.exponent),
                                      ms.inverseExponent);
            const float m = ms.Mask(d);
            float* v = expected.PixelPtr(x, y) + first;
            for (int i = 0; i < 3; ++i) {
                if (gamma) {
                    // The subtraction happens on the encoded value, and the clamp keeps a strong
                    // mask from sending a negative number into the second power.
                    const float g = ClampToRange(FastPower(v[i], 1.0f / 2.2f) - m * ms.strength, 0.0f, 1.0f);
                    v[i] = FastPower(g, 2.2f);
                } else {
                    // Shrinks the distance to white: 0.3 with a product of 0.5 gives -0.7 * 0.5 +
                    // 1 = 0.65, and a product of 1 gives exactly 1.
                    v[i] = (v[i] - 1.0f) * (1.0f - m * ms.strength) + 1.0f;
                }
            }
        }
    return expected;
}

} // namespace

TEST(VignetteCenter, TextForms)
{
    // Anything but two fields yields the middle for both coordinates, even when the fields present
    // are readable.
    EXPECT_EQ(ParseVignetteCenter(""), std::make_pair(0.5f, 0.5f));
    EXPECT_EQ(ParseVignetteCenter("0.3"), std::make_pair(0.5f, 0.5f));
    EXPECT_EQ(ParseVignetteCenter("0.1 0.2 0.3"), std::make_pair(0.5f, 0.5f));
    EXPECT_EQ(ParseVignetteCenter("0.25 0.75"), std::make_pair(0.25f, 0.75f));
    EXPECT_EQ(ParseVignetteCenter("  0.25   0.75 "), std::make_pair(0.25f, 0.75f));
    // With two fields each one is judged alone: an unreadable one becomes 0 and the other keeps
    // its value, even beyond 1.
    EXPECT_EQ(ParseVignetteCenter("x 1.5"), std::make_pair(0.0f, 1.5f));
    EXPECT_EQ(ParseVignetteCenter("nan inf"), std::make_pair(0.0f, 0.0f));
    // 1e39 is above the largest float, about 3.4e38, and is treated like infinity in the line
    // above.
    EXPECT_EQ(ParseVignetteCenter("1e39 0.5"), std::make_pair(0.0f, 0.5f));
}

TEST(Vignette, CentreFarOutsideLightensEverything)
{
    // A stored centre a billion images away: every pixel is outside the shape.
    Vignette v(KLRect(0, 0, 60, 40), -100);
    // At full lightening the formula multiplies by 0 and adds 1, so the loop below can ask for
    // exactly 1 rather than a near value.
    v.Set(Key::VGvs, -100).Set(Key::VGvf, 0).Set(Key::VGce, QString("1e30 -1e30"));
    const Image<float> img = v.Run(KLRect(0, 0, 60, 40), 0.3f);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(*img.PixelPtr(x, y), 1.0f);
}

TEST(Vignette, ZeroAmountChangesNothingAndReportsNothing)
{
    Vignette v(KLRect(0, 0, 60, 40), 0);
    RecordingSink sink;
    const Image<float> img = v.Run(KLRect(0, 0, 60, 40), 0.7f, &sink);
    // A zero amount has to return before the first progress report. The pixels are compared
    // exactly because a pass through the gamma powers could change their last bits even with no
    // darkening.
    EXPECT_TRUE(sink.values.empty());
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(*img.PixelPtr(x, y), 0.7f);
}

TEST(Vignette, FullAmountsAtCentreAndCorner)
{
    // Size -100 and no feather keep the shape small, so corners are far outside it.
    Vignette light(KLRect(0, 0, 300, 200), -100);
    light.Set(Key::VGvs, -100).Set(Key::VGvf, 0);
    Image<float> l = light.Run(KLRect(0, 0, 300, 200), 0.3f);
    EXPECT_EQ(*l.PixelPtr(0, 0), 1.0f);
    // (150, 100) is the default centre of a 300 by 200 image, where the mask is 0 and lightening
    // returns the value unchanged.
    EXPECT_EQ(*l.PixelPtr(150, 100), 0.3f);

    Vignette dark(KLRect(0, 0, 300, 200), 100);
    dark.Set(Key::VGvs, -100).Set(Key::VGvf, 0);
    Image<float> d = dark.Run(KLRect(0, 0, 300, 200), 0.3f);
    EXPECT_EQ(*d.PixelPtr(0, 0), 0.0f);
    EXPECT_NEAR(*d.PixelPtr(150, 100), 0.3f, 1e-6f); // the gamma round trip only

    // Half the amount removes 0.5^2.2 in gamma space where the mask is 1.
    Vignette half(KLRect(0, 0, 300, 200), 50);
    half.Set(Key::VGvs, -100).Set(Key::VGvf, 0);
    Image<float> h = half.Run(KLRect(0, 0, 300, 200), 0.5f);
    // In numbers: 0.5 encodes to about 0.7297, less 0.2176 leaves 0.5121, which decodes to about
    // 0.229.
    const float expected = powf(powf(0.5f, 1.0f / 2.2f) - powf(0.5f, 2.2f), 2.2f);
    EXPECT_NEAR(*h.PixelPtr(0, 0), expected, 1e-6f);
    EXPECT_NEAR(powf(0.5f, 2.2f), 0.2176f, 1e-4f);
}

TEST(Vignette, CentreFractionsPlaceTheShape)
{
    // "0.25 0.75": a quarter in from the left, a quarter up from the bottom.
    Vignette v(KLRect(0, 0, 300, 200), -100);
    v.Set(Key::VGvs, -100).Set(Key::VGvf, 0).Set(Key::VGce, QString("0.25 0.75"));
    const Image<float> img = v.Run(KLRect(0, 0, 300, 200), 0.3f);
    // The centre lands at x = 0.25 * 300 = 75 and y = 0.75 * 200 = 150, counted from the top. The
    // next two points are its mirror images, which would stay unchanged instead if either axis
    // were flipped.
    EXPECT_EQ(*img.PixelPtr(75, 150), 0.3f);
    EXPECT_EQ(*img.PixelPtr(75, 50), 1.0f);
    EXPECT_EQ(*img.PixelPtr(225, 150), 1.0f);
}

TEST(Vignette, StoredAmountBeyondFullIsHeldAtFull)
{
    // If the excess got through as a strength of 100, the corner would become (0.3 - 1) * (1 -
    // 100) + 1 = 70.3 instead of 1.
    Vignette v(KLRect(0, 0, 300, 200), -10000);
    v.Set(Key::VGvs, -100).Set(Key::VGvf, 0);
    Image<float> l = v.Run(KLRect(0, 0, 300, 200), 0.3f);
    EXPECT_EQ(*l.PixelPtr(0, 0), 1.0f);
    EXPECT_EQ(*l.PixelPtr(150, 100), 0.3f);
}

TEST(Vignette, ShapeFollowsSquareness)
{
    const KLRect rect(0, 0, 300, 200);
    VignetteShape shape;
    shape.cx = 150;
    shape.cy = 100;
    // The scales are the inverse of half the width and half the height, so an undistorted ellipse
    // touches the image's sides at distance 1.
    shape.kx = 1.0f / 150.0f;
    shape.ky = 1.0f / 100.0f;
    shape.feather = 0.4f;
    shape.amount = 1.0f;
    // Builds a new VignetteMaskShape per call because exponent and scales are derived from the
    // squareness on construction. It also leaves the squareness it was given in the shared shape.
    // The powers come from powf, not FastPower, which is why the results are compared with a
    // tolerance.
    auto distance = [&](float q, float dx, float dy) {
        shape.squareness = q;
        const VignetteMaskShape ms(shape, rect, true);
        const float bx = std::fabs(dx * ms.sx * ms.Beta()), by = std::fabs(dy * ms.Beta() * ms.sy);
        return powf(powf(bx, ms.exponent) + powf(by, ms.exponent), ms.inverseExponent);
    };
    // 'VGrn' 0: an ellipse with the image's proportions.
    EXPECT_FLOAT_EQ(distance(0.0f, 150.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(distance(0.0f, 0.0f, 100.0f), 1.0f);
    // 'VGrn' 100: a circle.
    EXPECT_FLOAT_EQ(distance(1.0f, 80.0f, 0.0f), distance(1.0f, 0.0f, 80.0f));
    // 'VGrn' -100: exponent 8, so the corner of the image's box is nearly on the shape.
    shape.squareness = -1.0f;
    EXPECT_EQ(VignetteMaskShape(shape, rect, true).exponent, 8.0f);
    // At the corner both terms are 1, so the distance is 2^(1/8), about 1.09, while the middle of
    // a side stays at 1. With a high exponent the outline hugs the box.
    EXPECT_NEAR(distance(-1.0f, 150.0f, 100.0f), powf(2.0f, 1.0f / 8.0f), 1e-5f);
    EXPECT_FLOAT_EQ(distance(-1.0f, 150.0f, 0.0f), 1.0f);
}

TEST(Vignette, MaskRoutinesFollowTheDistanceFormulaExactly)
{
    // Every pixel as the distance formula gives it, the root taken everywhere: the
    // routines may skip the root inside and outside the rim but must not change a value.
    const KLRect rect(-20, 10, 277, 201);
    // The cases mix both signs of the amount, so both mask routines run, with wide and almost hard
    // rims and squareness from -1 to 1. Two of them bend the rim with noise, one for each variant.
    struct Case
    {
        float feather, squareness, amount;
        bool distort;
    } cases[] = {
        {0.36f, 0.6f, 0.8f, false}, {0.004f, 0.0f, 1.0f, false}, {0.4f, -0.45f, 0.5f, false},
        {0.2f, 1.0f, -0.7f, false}, {0.004f, -1.0f, -1.0f, false}, {0.36f, 0.6f, 0.8f, true},
        {0.1f, -0.3f, -0.6f, true},
    };
    // One field shifts x and the other y. Different seeds keep the two shifts independent; with
    // equal ones points would move along a diagonal only.
    NoiseField<float> nx(false, 297, 191, 5), ny(false, 297, 191, 6);
    nx.Init({40.0f, 40.0f}, 6.0f, 5, 1.0f, false, {0.0f, 0.0f}, true);
    ny.Init({40.0f, 40.0f}, 6.0f, 6, 1.0f, false, {0.0f, 0.0f}, true);
    for (const Case& c : cases) {
        VignetteShape shape;
        shape.cx = 120;
        shape.cy = 90;
        // Sets the half axes to 0.6 of half the image, about 89 by 57 pixels, which leaves room
        // for points inside as well as outside the rim.
        shape.kx = 1.0f / 0.6f / (297 * 0.5f);
        shape.ky = 1.0f / 0.6f / (191 * 0.5f);
        shape.feather = c.feather;
        shape.amount = c.amount;
        shape.squareness = c.squareness;
        const bool gamma = c.amount >= 0.0f;
        // Used for the reference and for the counts further down; the routines under test are
        // handed the plain shape instead.
        const VignetteMaskShape ms(shape, rect, gamma);
        // The darkening variant also runs on loaded 8-bit and 16-bit samples, whose
        // powers come from a table: samples above full scale, values between samples,
        // -0 and not-a-number among them are computed.
        const bool tabled = gamma && c.squareness == 0.6f; // one shape with and without distortion
        // Packed RGB works the row in place, RGB with alpha (first) plane by plane.
        for (const bool alpha : tabled ? std::vector<bool>{false, true} : std::vector<bool>{false})
        for (const int sampleScale : tabled ? std::vector<int>{0, 255, 32768} : std::vector<int>{0}) {
        const PixelLayout layout = alpha ? PixelLayout(KLColorSpaceRGB, 3, true, 0, 0) : RgbLayout();
        // Index of the first colour: 1 when alpha leads, 0 for packed RGB. Reads and writes of
        // colours below are offset by it.
        const int first = layout.ColourIndex(0);
        Image<float> img(layout, rect);
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                for (int i = 0; i < 3; ++i) {
                    float& v = img.PixelPtr(x, y)[first + i];
                    // Spreads values over pixels and channels. It is -10 at the first pixel, so
                    // the sampled branches add 400 to keep the remainder from going negative. The
                    // last branch does not, and there the first values are slightly below 0, down
                    // to -0.1. In the 32768 branch the remainder reaches 35999, which is about 1.1
                    // of full scale.
                    const int n = x * 7 + y * 13 + i * 5;
                    if (sampleScale == 255)
                        v = float((n + 400) % 256) / 255.0f;
                    else if (sampleScale == 32768)
                        v = float(((n + 400) * 97) % 36000) * (1.0f / 32768.0f);
                    else
                        v = float(n % 101) / 100.0f;
                    // Every third row has values that are not samples, from the
                    // row's start, its middle or near its end; the others are all
                    // samples.
                    const int odd = y % 9 == 0 ? rect.left : (y % 9 == 3 ? 3 : rect.right - 2);
                    // The smallest possible step upwards: still next to a sample but no longer
                    // equal to it, so a table lookup that merely rounds to the nearest sample
                    // would return the wrong power.
                    if (sampleScale != 0 && y % 3 == 0 && x >= odd && n % 5 == 0)
                        v = std::nextafter(v, 2.0f);
                    // Not-a-number never equals itself, so the comparison below passes only if
                    // reference and routine both turn it into an ordinary number.
                    if (sampleScale != 0 && y % 3 == 0 && x == odd)
                        v = i == 0 ? -0.0f : (i == 1 ? std::nanf("") : 1e-3f);
                }
        const Image<float> expected = FormulaVignette(img, nx, ny, shape, ms, c.distort);
        // Every vector width computes the same bits.
        for (const int32_t bits : {128, 256, 512}) {
            // The routines overwrite their image, so each width starts from a new copy of the same
            // input.
            Image<float> run(layout, rect);
            CopyImageOverlap(run, img, rect);
            RecordingSink sink;
            NeverAbort never;
            UseVectorWidth(bits);
            if (gamma)
                ApplyVignetteMaskGamma(run, rect, nx, ny, shape, c.distort,
                                       VignetteGamma{3, 2.2f, 1.0f / 2.2f, sampleScale}, sink, never);
            else
                ApplyVignetteMask(run, rect, nx, ny, shape, c.distort, 3, sink, never);
            // Done ahead of the assertions, because a failing ASSERT_EQ leaves the test at once
            // and would otherwise leave the forced width set for later tests.
            UseVectorWidth(0);
            for (int y = rect.top; y < rect.bottom; ++y)
                for (int x = rect.left; x < rect.right; ++x)
                    for (int i = 0; i < 3; ++i)
                        ASSERT_EQ(run.PixelPtr(x, y)[first + i], expected.PixelPtr(x, y)[first + i])
                            << x << "," << y << " feather " << c.feather << " squareness " << c.squareness
                            << " width " << bits << " samples of " << sampleScale << " alpha " << alpha;
        }
        }
        // Counts points by the sum of powers before the root. Below insideBelow and above
        // outsideAbove the mask is settled without the root; what lies between is the rim. The
        // noise is left out, even for the distorted cases.
        int inside = 0, outside = 0;
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x) {
                const float dx = std::fabs((float(x) - float(shape.cx)) * ms.sx * ms.Beta());
                const float dy = std::fabs((float(y) - float(shape.cy)) * ms.Beta() * ms.sy);
                const float sum = FastPower(dx, ms.exponent) + FastPower(dy, ms.exponent);
                inside += sum < ms.insideBelow;
                outside += sum > ms.outsideAbove;
            }
        // Each shape has points on both sides of its rim.
        EXPECT_GT(inside, 100) << c.feather << " " << c.squareness;
        EXPECT_GT(outside, 100) << c.feather << " " << c.squareness;
    }
}

TEST(Vignette, DistortedRowsDecidedWithoutTheirNoiseStayExact)
{
    // Where a point lies inside or outside the rim whatever its noise, its mask is set
    // without the noise: small and large noise, a centre at a corner and one far away
    // (every row outside), a rim of almost no width, both variants.
    const KLRect rect(-20, 10, 277, 201);
    // The cell size and amplitude go to both noise fields; the centre is in pixels of the same
    // coordinates as the rectangle, so (-20, 10) is its top left corner.
    struct Case
    {
        float cell, amplitude;
        int cx, cy;
        float feather, amount;
    } cases[] = {
        {8.0f, 0.5f, 120, 90, 0.36f, 0.8f},    {300.0f, 60.0f, 120, 90, 0.36f, 0.8f},
        {40.0f, 6.0f, -20, 10, 0.004f, 1.0f},  {40.0f, 6.0f, 100000, -100000, 0.36f, 0.5f},
        {25.0f, 20.0f, 200, 150, 0.2f, -0.7f},
    };
    for (const Case& c : cases) {
        NoiseField<float> nx(false, 297, 191, 11), ny(false, 297, 191, 12);
        nx.Init({c.cell, c.cell}, c.amplitude, 11, 1.0f, false, {0.0f, 0.0f}, true);
        ny.Init({c.cell, c.cell}, c.amplitude, 12, 1.0f, false, {0.0f, 0.0f}, true);
        VignetteShape shape;
        shape.cx = c.cx;
        shape.cy = c.cy;
        shape.kx = 1.0f / 0.6f / (297 * 0.5f);
        shape.ky = 1.0f / 0.6f / (191 * 0.5f);
        shape.feather = c.feather;
        shape.amount = c.amount;
        shape.squareness = 0.6f;
        // Four cases darken; the last one, with its negative amount, goes through the lightening
        // routine.
        const bool gamma = c.amount >= 0.0f;
        const VignetteMaskShape ms(shape, rect, gamma);
        Image<float> img(RgbLayout(), rect);
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                for (int i = 0; i < 3; ++i)
                    img.PixelPtr(x, y)[i] = float((x * 7 + y * 13 + i * 5 + 400) % 256) / 255.0f;
        // The reference samples the noise at every pixel, so a row whose noise was wrongly skipped
        // shows up as a difference.
        const Image<float> expected = FormulaVignette(img, nx, ny, shape, ms, true);
        for (const int32_t bits : {128, 256, 512}) {
            Image<float> run(RgbLayout(), rect);
            CopyImageOverlap(run, img, rect);
            RecordingSink sink;
            NeverAbort never;
            UseVectorWidth(bits);
            if (gamma)
                ApplyVignetteMaskGamma(run, rect, nx, ny, shape, true, VignetteGamma{3, 2.2f, 1.0f / 2.2f, 255}, sink,
                                       never);
            else
                ApplyVignetteMask(run, rect, nx, ny, shape, true, 3, sink, never);
            UseVectorWidth(0);
            for (int y = rect.top; y < rect.bottom; ++y)
                for (int x = rect.left; x < rect.right; ++x)
                    for (int i = 0; i < 3; ++i)
                        ASSERT_EQ(run.PixelPtr(x, y)[i], expected.PixelPtr(x, y)[i])
                            << x << "," << y << " cell " << c.cell << " centre " << c.cx << "," << c.cy << " width "
                            << bits;
        }
    }
}

TEST(Vignette, StripsJoinWithoutSeams)
{
    // The context keeps this rectangle for all runs below. Centre, scale and noise therefore have
    // to follow from the whole image and not from the strip being rendered.
    const KLRect whole(0, 0, 240, 160);
    Vignette v(whole, 80);
    v.Set(Key::VGda, 60).Set(Key::VGds, 10).Set(Key::RndS, 1234).Set(Key::VGce, QString("0.4 0.6"));
    const Image<float> full = v.Run(whole, 0.6f);
    // Three strips with odd bounds, each with its own image and noise fields.
    const KLRect strips[] = {KLRect(0, 0, 240, 37), KLRect(0, 37, 101, 160), KLRect(101, 37, 240, 160)};
    for (const KLRect& s : strips) {
        // Strips are compared at their own coordinates and without tolerance: a pattern that
        // started anew at a strip's corner would differ from the full image.
        const Image<float> part = v.Run(s, 0.6f);
        for (int y = s.top; y < s.bottom; ++y)
            for (int x = s.left; x < s.right; ++x)
                ASSERT_EQ(*part.PixelPtr(x, y), *full.PixelPtr(x, y)) << x << "," << y;
    }
    // The distortion changes the edge and the seed picks the pattern.
    Vignette smooth(whole, 80);
    // Leaves 'VGda' at the fixture's 0, so the seed is set but distortion stays off.
    smooth.Set(Key::VGds, 10).Set(Key::RndS, 1234).Set(Key::VGce, QString("0.4 0.6"));
    const Image<float> plain = smooth.Run(whole, 0.6f);
    Vignette other(whole, 80);
    other.Set(Key::VGda, 60).Set(Key::VGds, 10).Set(Key::RndS, 99).Set(Key::VGce, QString("0.4 0.6"));
    const Image<float> reseeded = other.Run(whole, 0.6f);
    int differs = 0, seedDiffers = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            // Each comparison adds 1 for a differing pixel. The limits below ask for more than
            // 1000 of 38400, so a few stray rounding differences are not enough.
            differs += *plain.PixelPtr(x, y) != *full.PixelPtr(x, y);
            seedDiffers += *reseeded.PixelPtr(x, y) != *full.PixelPtr(x, y);
        }
    EXPECT_GT(differs, 1000);
    EXPECT_GT(seedDiffers, 1000);
}

TEST(Vignette, TheLargestSeedDistortsTheEdgeWithoutOverflow)
{
    // The second noise field takes the next seed, which wraps round for the largest.
    const KLRect whole(0, 0, 120, 80);
    Vignette largest(whole, 80);
    // 2147483647 is the largest 32-bit signed integer; adding 1 to it in signed arithmetic would
    // be undefined behaviour.
    largest.Set(Key::VGda, 60).Set(Key::VGds, 10).Set(Key::RndS, 2147483647);
    const Image<float> distorted = largest.Run(whole, 0.6f);
    Vignette smooth(whole, 80);
    smooth.Set(Key::VGds, 10).Set(Key::RndS, 2147483647);
    const Image<float> plain = smooth.Run(whole, 0.6f);
    int differs = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            differs += *plain.PixelPtr(x, y) != *distorted.PixelPtr(x, y);
    EXPECT_GT(differs, 500);
    const Image<float> again = largest.Run(whole, 0.6f);
    // Compares the top row of a second run bit for bit: the same seed has to give the same pattern
    // again.
    EXPECT_EQ(std::memcmp(again.PixelPtr(0, 0), distorted.PixelPtr(0, 0), sizeof(float) * 120), 0);
}

TEST(Vignette, HalfScalePreviewShowsTheSamePattern)
{
    Vignette full(KLRect(0, 0, 400, 300), 100);
    full.Set(Key::VGda, 100).Set(Key::VGds, 5).Set(Key::RndS, 7);
    const Image<float> big = full.Run(KLRect(0, 0, 400, 300), 0.8f);
    Vignette half(KLRect(0, 0, 400, 300), 100);
    half.Set(Key::VGda, 100).Set(Key::VGds, 5).Set(Key::RndS, 7);
    // Only the scaled rectangle and the inverse scale change. The image size and the parameters
    // stay those of the full picture, so the pattern has to be scaled by the renderer itself.
    half.c.ctx.scaledImageRect = KLRect(0, 0, 200, 150);
    half.c.ctx.inverseScale = 2.0;
    const Image<float> small = half.Run(KLRect(0, 0, 200, 150), 0.8f);
    double err = 0.0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            err += std::fabs(*small.PixelPtr(x, y) - *big.PixelPtr(2 * x, 2 * y));
    // Small pixel (x, y) stands for large pixel (2x, 2y). The limit applies to the mean over 30000
    // pixels, so single pixels along the rim may differ by more.
    EXPECT_LT(err / (200.0 * 150.0), 0.01);
}

TEST(Vignette, ProgressPerRowAlphaUntouchedAndAbort)
{
    Vignette v(KLRect(0, 0, 4, 4), 100);
    Image<float> img = FilledImage(GreyLayout(true), KLRect(0, 0, 4, 4), {0.5f, 0.25f});
    RecordingSink sink;
    ApplyVignette(v.c.ctx, sink, img);
    // Each report is the row's index over the 4 rows, so it begins at 0 and never reaches 1.
    EXPECT_EQ(sink.values, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(img.PixelPtr(x, y)[1], 0.25f);
    AbortAfter abort(3);
    // The context holds just a pointer, so the tester must outlive the call. The abort arrives as
    // an exception, not as a return value.
    v.c.ctx.abortTester = &abort;
    EXPECT_THROW(ApplyVignette(v.c.ctx, sink, img), RenderAbortException);
}
