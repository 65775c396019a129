// The colour film's row kernels on every vector width against the pixel-by-pixel
// forms they replace (written out here from the colour routines of imaging/KLColor.h),
// bit for bit: on pixels with ties between channels, greys, near-greys, hues either
// side of red, values at and just past 0 and 1, rows whose width is not a multiple of
// the vector, and pixels with alpha in front.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "effects/ColorContrast.h"
#include "effects/ColorFilmTask.h"
#include "effects/ColorFilter.h"
#include "effects/ColorGrain.h"
#include "effects/ColorToneCurves.h"
#include "effects/ColourLanes.h"
#include "effects/DyeStrips.h"
#include "effects/Focus.h"
#include "effects/GaussianBlur.h"
#include "effects/Halation.h"
#include "effects/Grain.h"
#include "effects/Noise.h"
#include "effects/SplitToning.h"
#include "effects/ToneLookup.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "effects/tests/FxTestSupport.h"
#include "filter/ParameterKeys.h"
#include "imaging/KLColor.h"
#include "imaging/MathUtil.h"

#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors in the wrap test

using namespace fxtest;

namespace {

constexpr int kWidths[] = {512, 256, 128};

// A pixel value from the hard cases, or a quantised or free random one.
float Sample(uint32_t& state, int x, int y, int c)
{
    state = state * 1664525u + 1013904223u;
    const uint32_t r = state >> 8;
    switch ((x * 7 + y * 3 + c) % 11) {
    case 0:
        return float(r % 256) / 255.0f;
    case 1:
        return float(r % 32769) / 32768.0f;
    case 2: {
        static const float kEdges[] = {0.0f, 1.0f, -0.0f, 1e-7f, 5e-8f, 0.99999994f, 1.0000001f, -1e-6f, 0.5f,
                                       1.0f / 6.0f, 1.0f / 3.0f, 2.0f / 3.0f};
        return kEdges[r % 12];
    }
    default:
        return float(r & 0xFFFFFF) / 16777216.0f;
    }
}

// Pixels whose channels are often tied (greys and two-channel ties), or differ by less
// than 1e-7, between the random ones.
Image<float> HardPixels(const KLRect& r, bool alphaFirst)
{
    const PixelLayout layout = alphaFirst ? PixelLayout(KLColorSpaceRGB, 3, true, 0, 0) : RgbLayout();
    Image<float> image(layout, r);
    uint32_t state = 12345u;
    const int first = image.layout.ColourIndex(0);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            float* p = image.PixelPtr(x, y);
            float* c = p + first;
            for (int k = 0; k < 3; ++k)
                c[k] = Sample(state, x, y, k);
            switch ((x + 5 * y) % 9) {
            case 0:
                c[1] = c[2] = c[0];
                break;
            case 1:
                c[1] = c[0];
                break;
            case 2:
                c[2] = c[1];
                break;
            case 3:
                c[2] = c[0] + 3e-8f;
                c[1] = c[0];
                break;
            default:
                break;
            }
            if (image.layout.hasAlpha)
                p[image.layout.AlphaIndex()] = 0.25f;
        }
    return image;
}

Image<float> Copy(const Image<float>& source)
{
    Image<float> copy(source.layout, source.Bounds());
    CopyImageOverlap(copy, source, source.Bounds());
    return copy;
}

// Bit-for-bit equality (-0 is not 0, any not-a-number only matches the same bits).
void ExpectSameBits(const Image<float>& expected, const Image<float>& actual, const char* what, int bits)
{
    const KLRect r = expected.Bounds();
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            for (int c = 0; c < expected.layout.totalChannels; ++c) {
                const float e = expected.PixelPtr(x, y)[c], a = actual.PixelPtr(x, y)[c];
                ASSERT_EQ(std::memcmp(&e, &a, sizeof e), 0)
                    << what << " at width " << bits << ": pixel " << x << "," << y << " channel " << c << " expected "
                    << e << " got " << a;
            }
}

struct Widths : ::testing::Test
{
    ~Widths() override { UseVectorWidth(0); }
};

// ---- colour grain ----

// The grain noise planes of row y, a pixel and a plane at a time, by the sampling rule
// read straight from the noise's tables.
void PlanesByPixel(const GrainNoise& noise, int32_t left, int32_t width, int32_t y, float* planes[3])
{
    for (int32_t i = 0; i < width; ++i)
        for (int32_t q = 0; q < 3; ++q) {
            float sum = 0.0f;
            for (int32_t o = 0; o < noise.octaveCount; ++o) {
                const float X = float(left + i) * noise.frequencyX * float(1 << o) + noise.offsets[o][0];
                const float Y = float(y) * noise.frequencyY * float(1 << o) + noise.offsets[o][1];
                const int32_t ix = int32_t(X), iy = int32_t(Y);
                const float fx = X - float(ix), fx1 = fx - 1.0f, sx = fx * fx * (3.0f - 2.0f * fx);
                const float fy = Y - float(iy), fy1 = fy - 1.0f, sy = fy * fy * (3.0f - 2.0f * fy);
                auto corner = [&](int32_t cx, int32_t cy, float dx, float dy) {
                    const int32_t g = noise.Hash(cx, cy) + q;
                    return noise.gradientX[g] * dx + noise.gradientY[g] * dy + noise.offset[g];
                };
                const float c00 = corner(ix, iy, fx, fy), c10 = corner(ix + 1, iy, fx1, fy);
                const float c01 = corner(ix, iy + 1, fx, fy1), c11 = corner(ix + 1, iy + 1, fx1, fy1);
                const float w00 = (1.0f - sx) * (1.0f - sy), w10 = sx * (1.0f - sy);
                const float w01 = (1.0f - sx) * sy, w11 = sx * sy;
                sum += noise.weights[o] * (c00 * w00 + c10 * w10 + c01 * w01 + c11 * w11);
            }
            planes[q][i] = ClampToRange(sum, -noise.amplitude, noise.amplitude);
        }
}

void GrainByPixel(const Context& fx, Image<float>& image, int32_t seed)
{
    const ParameterMap& parameters = fx.params;
    float weaken = 1.0f;
    const float size = GetGrainSize(parameters, 1.0, &weaken, fx.ctx.ReferenceRect());
    const float sh = weaken * GetShadowGrainStrength(parameters);
    const float mi = weaken * GetMidtoneGrainStrength(parameters);
    const float hi = weaken * GetHighlightGrainStrength(parameters);
    const float cv = float(GetBoundedParameter(parameters, Key::CGgc));
    const float roughness = GetGrainRoughness(parameters);
    const float gv = 0.3f / (2.0f * (0.3f * roughness + 0.35f));
    const float gh = cv * 0.01f * 0.4f;
    const float gs = cv * 0.01f * 0.8f;
    const GrainRoughnessCurve curve(roughness * 0.6f + 0.2f);
    GrainNoise noise;
    noise.FillPermutations(seed + 31);
    noise.Init({size, size}, 1.0f, seed + 31, 0.5f, 1.0f, 0);
    const KLRect b = image.Bounds();
    std::vector<float> nh(size_t(b.Width())), ns(nh.size()), nv(nh.size());
    for (int32_t y = b.top; y < b.bottom; ++y) {
        float* planes[3] = {nh.data(), ns.data(), nv.data()};
        PlanesByPixel(noise, b.left, b.Width(), y, planes);
        for (int32_t i = 0; i < b.Width(); ++i) {
            float* p = image.PixelPtr(b.left + i, y) + image.layout.ColourIndex(0);
            float h, s, v;
            RgbToHsv(p[0], p[1], p[2], h, s, v);
            const float shadow = GrainToneRamp(v, -0.5f), mid = GrainToneRamp(v, 0.0f),
                        high = GrainToneRamp(v, 0.5f), top = GrainToneRamp(v, 1.0f);
            const float m = sh * (shadow - mid) + mi * (mid - high) + hi * (high - top);
            if (s == 0.0f)
                h = GreyPixelHue(b.left + i, y, seed + 101);
            h = h + gh * m * nh[size_t(i)];
            if (!(h >= 0.0f && h < 1.0f))
                h = WrapFloat(h, 1.0f);
            s = ClampToRange(s + gs * m * ns[size_t(i)], 0.0f, 1.0f);
            v = ClampToRange(v + gv * m * curve(nv[size_t(i)]), 0.0f, 1.0f);
            HsvToRgb(h, s, v, p[0], p[1], p[2]);
        }
    }
}

TEST_F(Widths, ColourGrainMatchesThePixelByPixelGrain)
{
    struct Case
    {
        double roughness, variation, size;
        bool alphaFirst;
        int width, height;
    };
    // Roughness 50 keeps the value noise straight; a variation of 100 wraps many hues.
    // The rows are mixed four at a time: 25 rows end on one mixed alone, 27 on two and
    // one.
    const Case cases[] = {{50, 40, 2.0, false, 203, 24}, {80, 100, 1.0, false, 64, 27}, {20, 100, 3.0, true, 37, 25}};
    int last = 9;
    for (const Case& c : cases) {
        Context fx(KLRect(0, 0, 400, 300));
        fx.params.insert(Key::CGst, 90.0);
        fx.params.insert(Key::CGsh, 60);
        fx.params.insert(Key::CGmi, 100);
        fx.params.insert(Key::CGhi, 40);
        fx.params.insert(Key::CGsa, c.size);
        fx.params.insert(Key::CGgo, c.roughness);
        fx.params.insert(Key::CGgc, c.variation);
        const Image<float> in = HardPixels(KLRect(13, 7, 13 + c.width, 7 + c.height), c.alphaFirst);
        // Seeds one after another at the same grain size, and the last seed again at
        // the next case's size: each its own noise.
        for (int seed : {last, last == 5 ? 9 : 5}) {
            Image<float> expected = Copy(in);
            GrainByPixel(fx, expected, seed);
            for (int bits : kWidths) {
                UseVectorWidth(bits);
                Image<float> out = Copy(in);
                RecordingSink sink;
                ApplyColorGrainWithSeed(fx.ctx, sink, out, seed);
                ExpectSameBits(expected, out, "colour grain", bits);
            }
            last = seed;
        }
    }
}

TEST_F(Widths, GrainPlanesMatchTheSamplingRule)
{
    // Cells from several pixels (neighbours share corners) down to a fraction of one,
    // every octave count (0: the count the weights choose), strips left of the origin
    // and far right, widths of whole blocks, of less than one and with a tail.
    for (float size : {1.0f, 2.5f, 3.56f, 7.0f})
        for (int octaves : {0, 1, 2, 3, 4, 5}) {
            GrainNoise noise;
            noise.FillPermutations(77);
            noise.Init({size, size}, 1.0f, 77, 0.5f, 1.0f, octaves);
            for (int left : {-20, 0, 8187})
                for (int width : {61, 16, 8, 3}) {
                    ColorGrainColumns columns;
                    columns.Prepare(noise, left, width);
                    // Rows alone, in pairs (y, y + 1) and in fours, whose cells are shared
                    // in some octaves and not in others; five and three rows (four or two
                    // and one alone).
                    std::vector<float> expected(size_t(width) * 15), actual(expected.size());
                    const size_t rowFloats = size_t(width) * 3;
                    for (int y : {-3, 0, 41, 8190}) {
                        float* e[15];
                        for (int p = 0; p < 15; ++p)
                            e[p] = expected.data() + p * width;
                        for (int j = 0; j < 5; ++j)
                            PlanesByPixel(noise, left, width, y + j, e + 3 * j);
                        for (int bits : kWidths) {
                            UseVectorWidth(bits);
                            float* a = actual.data();
                            float* rows[5][3];
                            for (int j = 0; j < 5; ++j)
                                for (int q = 0; q < 3; ++q)
                                    rows[j][q] = a + (3 * j + q) * width;
                            for (int count : {5, 4, 3, 2, 1}) {
                                std::fill(actual.begin(), actual.end(), 0.0f);
                                MixColorGrainRows(noise, columns, y, count, rows);
                                ASSERT_EQ(std::memcmp(expected.data(), a, size_t(count) * rowFloats * sizeof(float)), 0)
                                    << size << " octaves " << octaves << " left " << left << " width " << width
                                    << " rows " << y << " .. " << y + count - 1 << " at " << bits;
                            }
                        }
                    }
                }
        }
}

// ---- split toning ----

// The smooth step of an ink's band as a division by its width, as written first.
float SmoothByDivision(float l, float e0, float e1)
{
    const float u = (l - e0) / (e1 - e0);
    const float r = u * u * (3.0f - 2.0f * u);
    return l < e0 ? 0.0f : (l > e1 ? 1.0f : r);
}

float BandByDivision(float l, float p)
{
    if (p < 0.5f)
        return SmoothByDivision(l, p - 0.5f, p) - SmoothByDivision(l, p, 1.0f);
    return SmoothByDivision(l, 0.0f, p) - SmoothByDivision(l, p, p + 0.5f);
}

void SplitToneByPixel(Image<float>& image, const float (&ink1)[3], const float (&ink2)[3], float s1, float s2,
                      float p1, float p2)
{
    const float a1 = SplitToningAmplitude(p1), a2 = SplitToningAmplitude(p2);
    const KLRect b = image.Bounds();
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t x = b.left; x < b.right; ++x) {
            float* p = image.PixelPtr(x, y) + image.layout.ColourIndex(0);
            const float l = HslLightness(p[0], p[1], p[2]);
            const float w1 = a1 * BandByDivision(l, p1) * s1;
            const float w2 = a2 * BandByDivision(l, p2) * s2;
            const float t = w1 + w2 > 1e-7f ? std::fmin(1.0f, w1 / (w1 + w2)) : 0.0f;
            float product[3];
            for (int c = 0; c < 3; ++c) {
                const float tint1 = (ink1[c] - 1.0f) * w1 + 1.0f;
                const float tint2 = (ink2[c] - 1.0f) * w2 + 1.0f;
                product[c] = p[c] * (tint2 + (tint1 - tint2) * t);
            }
            float ph, ps, pl;
            RgbToHsl(product[0], product[1], product[2], ph, ps, pl);
            HslToRgb(ph, ps, l, p[0], p[1], p[2]);
        }
}

// Bands whose width is a power of two multiply by its inverse: the same bits as the
// division, for every position the controls give and lightness values across and
// beyond 0..1 (tiny, huge, infinite, not a number).
TEST(SplitToningBand, MatchesTheDivisionAtEveryPosition)
{
    std::vector<float> lightness = {0.0f, -0.0f, 1.0f, 0.5f, 0.15f, 1e-30f, -1e-30f, 1e-40f, 3e38f, -3e38f, INFINITY, -INFINITY,
                                    std::nanf("")};
    uint32_t state = 99u;
    for (int i = 0; i < 4000; ++i) {
        state = state * 1664525u + 1013904223u;
        lightness.push_back(float(state >> 8) / 16777216.0f * 1.6f - 0.3f);
    }
    for (int percent = 0; percent <= 100; ++percent) {
        const float p = float(percent) * 0.01f;
        for (float l : lightness) {
            const float expected = BandByDivision(l, p), actual = SplitToningBand(l, p);
            ASSERT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0) << "l " << l << " p " << p;
        }
    }
}

TEST_F(Widths, SplitToningMatchesThePixelByPixelToning)
{
    const ScopedRgbHook hook;
    struct Case
    {
        const char *ink1, *ink2;
        float ink1Values[3], ink2Values[3];
        float s1, s2, p1, p2;
        bool alphaFirst;
    };
    const Case cases[] = {
        {"RGB: 252 202 0 ", "RGB: 0 60 160 ", {252 / 255.0f, 202 / 255.0f, 0.0f}, {0.0f, 60 / 255.0f, 160 / 255.0f},
         0.4f, 0.3f, 1.0f, 0.15f, false},
        {"RGB: 255 255 255 ", "RGB: 10 200 30 ", {1.0f, 1.0f, 1.0f}, {10 / 255.0f, 200 / 255.0f, 30 / 255.0f}, 1.0f,
         1.0f, 0.0f, 0.5f, true},
        {"RGB: 200 0 90 ", "RGB: 0 0 0 ", {200 / 255.0f, 0.0f, 90 / 255.0f}, {0.0f, 0.0f, 0.0f}, 0.7f, 0.0f, 0.3f,
         0.75f, false},
    };
    for (const Case& c : cases) {
        Image<float> in = HardPixels(KLRect(-5, 3, 86, 20), c.alphaFirst);
        // Not-a-number, infinities and values beyond 0..1 among the vectors' lanes.
        const float odd[] = {std::nanf(""), INFINITY, -INFINITY, 1.5f, -0.25f, 3e38f};
        for (int i = 0; i < 30; ++i)
            in.PixelPtr(-5 + (i * 13) % 91, 3 + (i * 7) % 17)[in.layout.ColourIndex(i % 3)] = odd[i % 6];
        Image<float> expected = Copy(in);
        SplitToneByPixel(expected, c.ink1Values, c.ink2Values, c.s1, c.s2, c.p1, c.p2);
        for (int bits : kWidths) {
            UseVectorWidth(bits);
            Image<float> out = Copy(in);
            SplitToneImage(out, QString::fromLatin1(c.ink1), QString::fromLatin1(c.ink2), c.s1, c.s2, c.p1, c.p2);
            ExpectSameBits(expected, out, c.ink1, bits);
        }
    }
}

// ---- dye strips and colour contrast ----

float HoldTo01(float x)
{
    return x < 0.0f ? 0.0f : (x < 1.0f ? x : 1.0f);
}

void DyeStripsByPixel(const DyeStripSetup& setup, Image<float>& image)
{
    const KLRect b = image.Bounds();
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t x = b.left; x < b.right; ++x) {
            float* rgb = image.PixelPtr(x, y) + image.layout.ColourIndex(0);
            float value;
            float bands[kHueBandCount];
            SplitIntoHueBands(rgb, false, true, value, bands);
            float s[3];
            for (int k = 0; k < 3; ++k)
                s[k] = setup.enabled[k] ? StripRecord(value, bands, setup.weights[k]) : 0.0f;
            const auto& dye = setup.dye;
            for (int c = 0; c < 3; ++c)
                rgb[c] = setup.additive ? HoldTo01(dye[0][c] * s[0] + dye[1][c] * s[1] + dye[2][c] * s[2])
                                        : (1.0f - dye[0][c] * (1.0f - s[0])) * (1.0f - dye[1][c] * (1.0f - s[1])) *
                                              (1.0f - dye[2][c] * (1.0f - s[2]));
        }
}

TEST_F(Widths, DyeStripsMatchThePixelByPixelStrips)
{
    const ScopedRgbHook hook;
    for (bool subtractive : {false, true})
        for (bool alphaFirst : {false, true}) {
            Context fx(KLRect(0, 0, 100, 100));
            fx.params.insert(Key::CFs1, true);
            fx.params.insert(Key::CFs2, !alphaFirst);
            fx.params.insert(Key::CFs3, true);
            fx.params.insert(Key::CFr1, 100);
            fx.params.insert(Key::CFy2, 60);
            fx.params.insert(Key::CFc3, 100);
            fx.params.insert(Key::CFm3, 30);
            fx.params.insert(Key::CFd2, QStringLiteral("RGB: 30 200 90 "));
            fx.params.insert(Key::CGcs, int(subtractive ? Code::CGsu : Code::CGad));
            const DyeStripSetup setup(fx.params);
            const Image<float> in = HardPixels(KLRect(0, 0, 77, 13), alphaFirst);
            Image<float> expected = Copy(in);
            DyeStripsByPixel(setup, expected);
            for (int bits : kWidths) {
                UseVectorWidth(bits);
                Image<float> out = Copy(in);
                RecordingSink sink;
                ApplyDyeStrips(fx.ctx, sink, out);
                ExpectSameBits(expected, out, subtractive ? "subtractive strips" : "additive strips", bits);
            }
        }
}

TEST_F(Widths, ColourContrastMatchesThePixelByPixelSteps)
{
    // The infrared estimate alone, on its own and with alpha in the mask.
    for (bool alpha : {false, true}) {
        Context fx(KLRect(0, 0, 100, 100));
        const Image<float> in = HardPixels(KLRect(2, 2, 59, 19), false);
        const PixelLayout maskLayout(KLColorSpaceGray, 1, alpha, 1, 1);
        Image<float> expected(maskLayout, in.Bounds());
        for (float d : {25.75f, 100.0f}) {
            const float s = 0.01f * d;
            const ColorContrastCurve g(0.1f * s + 0.5f);
            const double a = double(0.8f), b = double(0.1f), c = double(0.1f);
            for (int y = 2; y < 19; ++y)
                for (int x = 2; x < 59; ++x) {
                    const float* px = in.PixelPtr(x, y);
                    double hd, sd, vd;
                    RgbToHsvDouble(px[0], px[1], px[2], hd, sd, vd);
                    const float h = float(hd), sat = float(sd);
                    float fb = 1.0f, fg = 1.0f;
                    if (h >= 0.4583f && h <= 0.75f) {
                        const float t = (h - 0.4583f) / 0.2917f - 0.5f;
                        fb = 1.0f - (g(HoldTo01(1.0f - 4.0f * t * t)) * s) * g(sat);
                    }
                    if (h >= 0.15f && h <= 0.5f) {
                        const float t = (h - 0.15f) / 0.35f - 0.5f;
                        fg = (g(HoldTo01(1.0f - 4.0f * t * t)) * (2.0f * s)) * g(sat) + 1.0f;
                    }
                    const float lum = float(double(px[0]) * a + double(px[1]) * b + double(px[2]) * c);
                    float* m = expected.PixelPtr(x, y);
                    m[0] = HoldTo01((fb * fg) * lum);
                    if (alpha)
                        m[1] = 0.0f; // the source has none: left as the mask was
                }
            for (int bits : kWidths) {
                UseVectorWidth(bits);
                Image<float> mask(maskLayout, in.Bounds());
                RecordingSink sink;
                MakeColorContrastWeights(fx.ctx, a, b, c, d, sink, in, mask);
                if (alpha)
                    for (int y = 2; y < 19; ++y)
                        for (int x = 2; x < 59; ++x)
                            mask.PixelPtr(x, y)[1] = 0.0f;
                ExpectSameBits(expected, mask, "infrared estimate", bits);
            }
        }
    }
}

TEST_F(Widths, ColourContrastChannelsAgreeOnEveryWidth)
{
    // The whole step (estimate, glow, channels): green and blue are the strip records of
    // the working pixel, red the same on every width.
    Context fx(KLRect(0, 0, 120, 40));
    fx.params.insert(Key::IRco, 80);
    fx.params.insert(Key::IRho, 40);
    fx.params.insert(Key::CFy2, 60);
    fx.params.insert(Key::CFc3, 100);
    const Image<float> unprocessed = HardPixels(KLRect(0, 0, 120, 40), false);
    Image<float> working = Copy(unprocessed);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 120; ++x)
            std::swap(working.PixelPtr(x, y)[0], working.PixelPtr(x, y)[2]);
    float w2[kHueBandCount], w3[kHueBandCount];
    ReadStripFilterWeights(fx.params, 2, w2);
    ReadStripFilterWeights(fx.params, 3, w3);
    Image<float> widest(RgbLayout(), working.Bounds());
    for (int bits : kWidths) {
        UseVectorWidth(bits);
        Image<float> out = Copy(working);
        RecordingSink sink;
        ApplyColorContrast(fx.ctx, sink, unprocessed, out);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x) {
                float value, bands[kHueBandCount];
                SplitIntoHueBands(working.PixelPtr(x, y), false, true, value, bands);
                const float* p = out.PixelPtr(x, y);
                ASSERT_EQ(p[1], StripRecord(value, bands, w2)) << x << "," << y << " " << bits;
                ASSERT_EQ(p[2], StripRecord(value, bands, w3)) << x << "," << y << " " << bits;
            }
        if (bits == kWidths[0])
            CopyImageOverlap(widest, out, out.Bounds());
        else
            ExpectSameBits(widest, out, "colour contrast", bits);
    }
}

// ---- the colour film's filter and saturation ----

inline float Smooth(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

inline float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

inline float Luma(const float* p)
{
    return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
}

void MixByPixel(const float* f, bool preserve, float* p)
{
    if (!preserve) {
        for (int c = 0; c < 3; ++c)
            p[c] *= f[c];
        return;
    }
    float filtered[3];
    for (int c = 0; c < 3; ++c)
        filtered[c] = p[c] * f[c];
    const float top = std::max({filtered[0], filtered[1], filtered[2]});
    const float gain = top > 0.6666667f ? 1.0f / top : 1.5f;
    const float y = Luma(p);
    const float yf = Luma(filtered);
    const float ratio = y / std::max(0.001f, yf);
    if (gain >= ratio) {
        for (int c = 0; c < 3; ++c)
            p[c] = Clamp01(filtered[c] * ratio);
    } else if (y - yf > 0.001f) {
        // Weaken the filter until the largest gain allowed restores the brightness.
        const float t = static_cast<float>(ClampToRange(1.0 - (1.0f - 1.0f / gain) * y / (y - yf), 0.0, 1.0));
        for (int c = 0; c < 3; ++c) {
            const float pf = p[c] * f[c];
            p[c] = Clamp01(gain * (pf + (p[c] - pf) * t));
        }
    } else {
        for (int c = 0; c < 3; ++c)
            p[c] = filtered[c];
    }
}

void ScaleByPixel(float k, float* p)
{
    const float m = (p[0] + p[1] + p[2]) / 3.0f;
    for (int c = 0; c < 3; ++c) {
        if (p[c] > m)
            k = std::min(k, (1.0f - m) / (p[c] - m));
        else if (p[c] < m)
            k = std::min(k, -m / (p[c] - m));
    }
    for (int c = 0; c < 3; ++c)
        p[c] = Clamp01((p[c] - m) * k + m);
}

float SaturationByPixel(const ColorFilterSetup& s, const float* p)
{
    const float r = p[0], g = p[1], b = p[2];
    const float v = std::max({r, g, b});
    const float delta = v - std::min({r, g, b});

    // Tone: highlights above 0.6, midtones 0.2 .. 0.6, shadows below 0.4.
    float k = s.master;
    const float e1 = v < 0.6f ? 0.0f : (v > 1.0f ? 1.0f : Smooth((v - 0.6f) / (1.0f - 0.6f)));
    if (s.highlights != 0.0f)
        k = s.master + s.highlights * e1;
    if (s.midtones != 0.0f) {
        const float e2 = v < 0.2f ? 0.0f : (v > 0.6f ? 1.0f : Smooth((v - 0.2f) / (0.6f - 0.2f)));
        k = k + s.midtones * (e2 - e1);
    }
    if (s.shadows != 0.0f) {
        const float dark = 1.0f - v;
        const float e3 = dark < 0.4f ? 0.0f : (dark > 0.8f ? 1.0f : Smooth((0.6f - v) / 0.4f));
        k = k + s.shadows * e3;
    }

    // Hue: between the two bands that enclose the pixel's hue.
    if (delta > 0.0f) {
        const float* sat = s.bandSaturation;
        float from, to, t;
        if (v == r) {
            from = sat[0];
            if (g > b) {
                t = (g - b) / delta;
                to = sat[1];
            } else {
                t = (b - g) / delta;
                to = sat[5];
            }
        } else if (v == g) {
            from = sat[2];
            if (b > r) {
                t = (b - r) / delta;
                to = sat[3];
            } else {
                t = (r - b) / delta;
                to = sat[1];
            }
        } else {
            from = sat[4];
            if (r > g) {
                t = (r - g) / delta;
                to = sat[5];
            } else {
                t = (g - r) / delta;
                to = sat[3];
            }
        }
        k *= from + (to - from) * Smooth(t);
    }
    return std::max(0.0f, k);
}

TEST_F(Widths, ColourFilmFilterMatchesThePixelByPixelFilter)
{
    const ScopedRgbHook hook;
    struct Case
    {
        double warming;
        bool preserve;
        double highlights, midtones, shadows;
        bool bands; // master and band saturation changed; without them and the tones the saturation stays
        double density;
    };
    const Case cases[] = {{30, false, 0, 0, 0, true, 40},  {-60, true, 20, -30, 40, true, 40},
                          {0, true, 0, 50, 0, true, 40},    {90, true, -100, 0, 0, true, 40},
                          {30, true, 0, 0, 0, false, 0},    {-45, false, 0, 0, 0, false, 40},
                          {100, true, 0, 0, 0, false, 100}, {0, true, 0, 0, 0, false, 0}};
    for (const Case& c : cases) {
        Context fx(KLRect(0, 0, 100, 100));
        fx.params.insert(Key::FiMO, Code::v4cf);
        fx.params.insert(Key::CFwa, c.warming);
        fx.params.insert(Key::CFpb, c.preserve);
        fx.params.insert(Key::CFfd, c.density);
        fx.params.insert(Key::CFfc, QStringLiteral("RGB: 255 120 30 "));
        if (c.bands) {
            fx.params.insert(Key::CFsb, 30);
            fx.params.insert(Key::CSbr, -40);
            fx.params.insert(Key::CSbc, 80);
        }
        fx.params.insert(Key::CShi, c.highlights);
        fx.params.insert(Key::CSmi, c.midtones);
        fx.params.insert(Key::CSsh, c.shadows);
        const ColorFilterSetup setup(fx.params);
        EXPECT_EQ(setup.neutralSaturation, !c.bands && c.highlights == 0 && c.midtones == 0 && c.shadows == 0);
        Image<float> in = HardPixels(KLRect(0, 0, 45, 21), c.preserve);
        // Values outside 0..1 and not-a-number scattered through the vectors of in-range ones.
        const float outside[] = {std::nanf(""), 1.5f, -0.25f, INFINITY, -INFINITY, 1.0000001f};
        for (int i = 0; i < 12; ++i)
            in.PixelPtr((i * 17) % 45, (i * 5) % 21)[in.layout.ColourIndex(i % 3)] = outside[i % 6];
        Image<float> expected = Copy(in);
        for (int y = 0; y < 21; ++y)
            for (int x = 0; x < 45; ++x) {
                float* p = expected.PixelPtr(x, y) + expected.layout.ColourIndex(0);
                if (setup.active)
                    MixByPixel(setup.transmission, setup.preserve, p);
                ScaleByPixel(SaturationByPixel(setup, p), p);
            }
        for (int bits : kWidths) {
            UseVectorWidth(bits);
            Image<float> out = Copy(in);
            RecordingSink sink;
            ProgressRange range(&sink, 0.0, 1.0);
            ApplyColorFilter(fx.ctx, range, out);
            ExpectSameBits(expected, out, "colour filter", bits);
        }
    }
}

// ---- tone lookup and store ----

TEST_F(Widths, ColourToneLookupMatchesTheInterpolation)
{
    // A lookup row of 256 entries, each channel its own curve, all three the same curve
    // (one table shared), or red and blue the same; pixels with values beyond both ends
    // and not-a-number among them.
    const int n = 256;
    const float gammas[][3] = {{0.5f, 0.9f, 1.3f}, {0.7f, 0.7f, 0.7f}, {0.6f, 1.1f, 0.6f}};
    for (const auto& gamma : gammas)
    for (bool alphaFirst : {false, true}) {
        Image<float> lookup(RgbLayout(), KLRect(0, 0, n, 1));
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                lookup.PixelPtr(i, 0)[c] = std::pow(float(i) / float(n - 1), gamma[c]);
        Image<float> in = HardPixels(KLRect(0, 0, 43, 9), alphaFirst);
        const int first = in.layout.ColourIndex(0);
        in.PixelPtr(1, 1)[first] = NAN;
        in.PixelPtr(2, 1)[first + 1] = -0.5f;
        in.PixelPtr(3, 1)[first + 2] = -0.003f;
        in.PixelPtr(4, 1)[first] = 7.0f;
        Image<float> expected = Copy(in);
        std::vector<float> tables[3];
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < n; ++i)
                tables[c].push_back(lookup.PixelPtr(i, 0)[c]);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 43; ++x)
                for (int c = 0; c < 3; ++c) {
                    float& v = expected.PixelPtr(x, y)[first + c];
                    v = InterpolateToneLookup(tables[c].data(), n, float(n - 1), v);
                }
        for (int bits : kWidths) {
            UseVectorWidth(bits);
            Image<float> out = Copy(in);
            ApplyColorToneLookupTable(lookup, out);
            ExpectSameBits(expected, out, "tone lookup", bits);
            // Made once, then over bands of the image one after the other.
            Image<float> banded = Copy(in);
            const ColorToneLookup prepared(lookup, banded.layout);
            for (int top = 0; top < 9; top += 4) {
                Image<float> band(banded.layout, banded.buffer.SubView(KLRect(0, top, 43, std::min(9, top + 4))));
                prepared.Apply(band);
            }
            ExpectSameBits(expected, banded, "tone lookup in bands", bits);
        }
    }
}

template <typename T>
void ExpectStoreOnEveryWidth(float full)
{
    for (bool alpha : {false, true})
        for (float k : {1.0f, 0.35f}) {
            const Image<float> effect = HardPixels(KLRect(0, 0, 29, 5), alpha);
            Image<float> with = Copy(effect);
            with.PixelPtr(3, 2)[0] = NAN;
            with.PixelPtr(4, 2)[1] = 1.5f;
            Image<T> start(effect.layout, effect.Bounds());
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 29; ++x)
                    for (int c = 0; c < effect.layout.totalChannels; ++c)
                        start.PixelPtr(x, y)[c] = T(int(full) * ((x * 3 + y * 7 + c) % 17) / 16);
            Image<T> expected(effect.layout, effect.Bounds());
            CopyImageOverlap(expected, start, start.Bounds());
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 29; ++x)
                    for (int c = 0; c < effect.layout.totalChannels; ++c) {
                        T& d = expected.PixelPtr(x, y)[c];
                        const float o = float(d) / full, e = with.PixelPtr(x, y)[c];
                        const float v = k == 1.0f ? e : o + (e - o) * k;
                        d = T(ClampToRange(v, 0.0f, 1.0f) * full);
                    }
            for (int bits : kWidths) {
                UseVectorWidth(bits);
                Image<T> out(effect.layout, effect.Bounds());
                CopyImageOverlap(out, start, start.Bounds());
                StoreColorImageWithIntensity(with, out, k);
                for (int y = 0; y < 5; ++y)
                    ASSERT_EQ(std::memcmp(expected.PixelPtr(0, y), out.PixelPtr(0, y),
                                          size_t(29 * effect.layout.totalChannels) * sizeof(T)),
                              0)
                        << "row " << y << " k " << k << " alpha " << alpha << " width " << bits;
            }
        }
}

TEST_F(Widths, StoreMatchesTheSampleBySampleStore)
{
    ExpectStoreOnEveryWidth<unsigned char>(255.0f);
    ExpectStoreOnEveryWidth<unsigned short>(32768.0f);
}

// ---- halation and the blur's mix ----

TEST_F(Widths, HalationAndBlurMixMatchThePixelByPixelLoops)
{
    Context fx(KLRect(0, 0, 300, 200));
    fx.params.insert(Key::IRho, 70);
    fx.params.insert(Key::IRhg, 30);
    fx.params.insert(Key::CFbo, 60);
    for (bool alpha : {false, true}) {
        const Image<float> in = HardPixels(KLRect(0, 0, 53, 31), alpha);
        // The glow by the loops: soft threshold, the blur, then the mix toward white.
        Image<float> expected = Copy(in);
        {
            Image<float> glow = Copy(in);
            const float t = float(GetBoundedParameter(fx.params, Key::IRhg) * -0.004999999999999999 + 0.7);
            const int first = in.layout.ColourIndex(0);
            for (int y = 0; y < 31; ++y)
                for (int x = 0; x < 53; ++x)
                    for (int c = first; c < first + 3; ++c) {
                        float& v = glow.PixelPtr(x, y)[c];
                        const float u = (v - t) / (1.0f - t);
                        v = v < t ? 0.0f : (v > 1.0f ? 1.0f : u * u * (3.0f - 2.0f * u));
                    }
            GaussianBlur(glow, GetHalationApron(fx.params, fx.ctx.ReferenceRect()), nullptr, true, nullptr, 0.0, 1.0);
            for (int y = 0; y < 31; ++y)
                for (int x = 0; x < 53; ++x)
                    for (int c = first; c < first + 3; ++c) {
                        float& p = expected.PixelPtr(x, y)[c];
                        const float s = ClampToRange(glow.PixelPtr(x, y)[c] * 0.7f, 0.0f, 1.0f);
                        p = p + s * (1.0f - p);
                    }
        }
        // The blur's mix by the loop, with a "blurred" image of other values.
        const Image<float> blurred = HardPixels(KLRect(0, 0, 53, 31), alpha);
        Image<float> shifted = Copy(blurred);
        const int channels = in.layout.totalChannels;
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 53; ++x)
                for (int c = 0; c < channels; ++c)
                    shifted.PixelPtr(x, y)[c] = blurred.PixelPtr(x, y)[(c + 1) % channels];
        Image<float> mixed = Copy(in);
        const float f = GetBlurMix(fx.params);
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 53; ++x)
                for (int c = 0; c < channels; ++c) {
                    float& p = mixed.PixelPtr(x, y)[c];
                    p = p + (shifted.PixelPtr(x, y)[c] - p) * f;
                }
        for (int bits : kWidths) {
            UseVectorWidth(bits);
            Image<float> out = Copy(in);
            RecordingSink sink;
            ApplyHalation(fx.ctx, sink, out);
            ExpectSameBits(expected, out, "halation", bits);
            Image<float> blend = Copy(in);
            BlendBlurredImage(fx.ctx, shifted, blend, in.layout.totalChannels);
            ExpectSameBits(mixed, blend, "blur mix", bits);
        }
    }
}

// The grain's colour steps on sixteen lanes, eight and one give the scalar forms' bits:
// every sextant and its edges, hues outside 0..1 (which leave the output as it was),
// ties between channels and greys.
TEST(ColorGrainHsv, LanesMatchTheScalarForms)
{
    std::vector<float> hues;
    for (int k = -7; k <= 14; ++k)
        hues.push_back(float(k) / 12.0f);
    for (float h : {-0.0f, 1e-9f, 0.16666667f, 0.16666666f, 0.33333334f, 0.5f, 0.99999994f, 1.0f, 1.0000001f, 5.5f,
                    -3.0f})
        hues.push_back(h);
    while (hues.size() % 16 != 0)
        hues.push_back(0.7f);
    const float s = 0.6f, v = 0.8f, before[3] = {0.1f, 0.2f, 0.3f};
    for (size_t i = 0; i < hues.size(); i += 16) {
        v16f h16, r16 = Broadcast<v16f>(before[0]), g16 = Broadcast<v16f>(before[1]), b16 = Broadcast<v16f>(before[2]);
        for (int l = 0; l < 16; ++l)
            h16[l] = hues[i + size_t(l)];
        HsvToRgbLanes(h16, Broadcast<v16f>(s), Broadcast<v16f>(v), r16, g16, b16);
        v8f r8 = Broadcast<v8f>(before[0]), g8 = Broadcast<v8f>(before[1]), b8 = Broadcast<v8f>(before[2]), h8;
        for (int l = 0; l < 8; ++l)
            h8[l] = hues[i + size_t(l)];
        HsvToRgbLanes(h8, Broadcast<v8f>(s), Broadcast<v8f>(v), r8, g8, b8);
        for (int l = 0; l < 16; ++l) {
            float e[3] = {before[0], before[1], before[2]}, one[3] = {before[0], before[1], before[2]};
            HsvToRgb(hues[i + size_t(l)], s, v, e[0], e[1], e[2]);
            HsvToRgbLanes(hues[i + size_t(l)], s, v, one[0], one[1], one[2]);
            const float sixteen[3] = {r16[l], g16[l], b16[l]};
            EXPECT_EQ(std::memcmp(e, one, sizeof e), 0) << "hue " << hues[i + size_t(l)];
            EXPECT_EQ(std::memcmp(e, sixteen, sizeof e), 0) << "hue " << hues[i + size_t(l)];
            if (l < 8) {
                const float eight[3] = {r8[l], g8[l], b8[l]};
                EXPECT_EQ(std::memcmp(e, eight, sizeof e), 0) << "hue " << hues[i + size_t(l)];
            }
        }
    }
    // Back: each channel the largest, two and three tied, a difference below 1e-7.
    const Image<float> rgb = HardPixels(KLRect(0, 0, 64, 4), false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 64; x += 16) {
            v16f r, g, b, h, sat, val;
            for (int l = 0; l < 16; ++l) {
                const float* p = rgb.PixelPtr(x + l, y);
                r[l] = p[0], g[l] = p[1], b[l] = p[2];
            }
            RgbToHsvLanes(r, g, b, h, sat, val);
            for (int l = 0; l < 16; ++l) {
                const float* p = rgb.PixelPtr(x + l, y);
                float e[3], one[3];
                RgbToHsv(p[0], p[1], p[2], e[0], e[1], e[2]);
                RgbToHsvLanes(p[0], p[1], p[2], one[0], one[1], one[2]);
                const float sixteen[3] = {h[l], sat[l], val[l]};
                EXPECT_EQ(std::memcmp(e, one, sizeof e), 0) << x + l << "," << y;
                EXPECT_EQ(std::memcmp(e, sixteen, sizeof e), 0) << x + l << "," << y;
            }
        }
}

TEST(ColorGrainHue, WrapsLikeTheRemainder)
{
    // The hue wrap on the values the lane form treats apart: negatives, whole numbers,
    // sums that round to 1, huge and non-finite values; one at a time and eight.
    const float inf = INFINITY;
    const float values[] = {-0.25f,    -1e-9f,   -0.0f,     0.0f,      1.0f,       -1.0f,    -3.0f,    2.5f,
                            1.0000001f, -0.99999994f, 8388608.0f, -8388609.0f, 3e9f, -3e9f, 1e30f, inf,
                            -inf,      NAN,      0.75f,     -5.9604645e-08f, 7.25f, -7.25f, 0.99999994f, 16777215.5f};
    static_assert(sizeof values / sizeof values[0] % 8 == 0);
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i += 8) {
        v8f lanes;
        for (int l = 0; l < 8; ++l)
            lanes[l] = values[i + size_t(l)];
        const v8f wrapped = WrapUnitLanes(lanes);
        for (int l = 0; l < 8; ++l) {
            const float x = values[i + size_t(l)], expected = WrapFloat(x, 1.0f), one = WrapUnitLanes(x),
                        eight = wrapped[l];
            EXPECT_EQ(std::memcmp(&expected, &one, sizeof one), 0) << x << ": " << expected << " / " << one;
            EXPECT_EQ(std::memcmp(&expected, &eight, sizeof one), 0) << x << ": " << expected << " / " << eight;
        }
    }
    // -0 (a hue the grain keeps without wrapping it) wraps to itself; sixteen lanes
    // wrap as one.
    const float minusZero = -0.0f, wrappedZero = WrapUnitLanes(minusZero);
    EXPECT_EQ(std::memcmp(&minusZero, &wrappedZero, sizeof minusZero), 0);
    v16f lanes;
    for (int l = 0; l < 16; ++l)
        lanes[l] = values[size_t(l)];
    const v16f wrapped = WrapUnitLanes(lanes);
    for (int l = 0; l < 16; ++l) {
        const float expected = WrapFloat(values[size_t(l)], 1.0f), sixteen = wrapped[l];
        EXPECT_EQ(std::memcmp(&expected, &sixteen, sizeof sixteen), 0) << values[size_t(l)];
    }
}

} // namespace

// ---- loading the working image ----

TEST_F(Widths, LoadingGivesEverySampleItsOwnQuotient)
{
    // Every 8-bit and every 16-bit sample, packed (the vector rows, with a tail) and
    // with a stride of 4 (one value at a time), against v / 255 and v x 1/32768.
    const auto check = [](auto sample, int32_t count, const PixelLayout& layout, float (*expected)(int32_t)) {
        using T = decltype(sample);
        const int32_t channels = layout.totalChannels;
        const int32_t w = (count + channels - 1) / channels;
        const KLRect r(0, 0, w, 1);
        Image<T> source(layout, r);
        for (int32_t i = 0; i < w * channels; ++i)
            source.Data()[i] = T(std::min(i, count - 1));
        for (int bits : kWidths) {
            UseVectorWidth(bits);
            Image<float> loaded(PixelLayout(0, 3, false), r);
            LoadWorkingImage(source, loaded);
            for (int32_t x = 0; x < w; ++x)
                for (int32_t c = 0; c < 3; ++c) {
                    const float e = expected(int32_t(source.PixelPtr(x, 0)[c]));
                    const float a = loaded.PixelPtr(x, 0)[c];
                    ASSERT_EQ(std::memcmp(&e, &a, sizeof e), 0) << sizeof(T) << " " << bits << " " << x << " " << c;
                }
        }
    };
    const auto byte = [](int32_t v) { return float(v) / 255.0f; };
    const auto deep = [](int32_t v) { return float(v) * (1.0f / 32768.0f); };
    check((unsigned char)0, 256, PixelLayout(0, 3, false), byte);
    check((unsigned char)0, 256, PixelLayout(0, 3, true), byte);
    check((unsigned short)0, 32769 + 5, PixelLayout(0, 3, false), deep);
    check((unsigned short)0, 65536, PixelLayout(0, 3, true), deep);
}
