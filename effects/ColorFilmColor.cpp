/*
 * Turns a colour in one of several spaces into RGB bytes, and colour text into 0..1 channel
 * values. Text is parsed into a colour object, offered to the installed conversion hook, and
 * converted by local formulas when the hook is absent, declines or leaves a red, green or blue
 * slot unfilled. Both routes write the caller's three-element array.
 */
#include "effects/ColorFilmColor.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/KLColor.h"

namespace {

// What no host writes as an RGB component: marks the components a host left alone.
constexpr short kUnwritten = SHRT_MIN;

// Rounds to the nearest byte, halves upward: 0.5 gives floor(128.0) = 128.
int ToByte(double unit)
{
    const double v = std::floor(unit * 255.0 + 0.5);
    return v >= 0.0 ? (v <= 255.0 ? int(v) : 255) : 0; // NaN gives 0
}

double SrgbEncode(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// The cube and the straight line meet at 6/29; L = 0 arrives as 16/116 = 4/29 and gives exactly 0.
double LabInverse(double t)
{
    const double d = 6.0 / 29.0;
    return t > d ? t * t * t : 3.0 * d * d * (t - 4.0 / 29.0);
}

void LabToRgb(const short c[4], int rgb[3])
{
    const double L = c[0] * (100.0 / 255.0);
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + c[1] / 500.0;
    const double fz = fy - c[2] / 200.0;
    const double X = 0.95047 * LabInverse(fx), Y = LabInverse(fy), Z = 1.08883 * LabInverse(fz);
    const double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    const double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    const double b = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
    // Clamping before encoding cuts off colours outside sRGB and keeps negative values away from
    // the power function.
    rgb[0] = ToByte(SrgbEncode(std::clamp(r, 0.0, 1.0)));
    rgb[1] = ToByte(SrgbEncode(std::clamp(g, 0.0, 1.0)));
    rgb[2] = ToByte(SrgbEncode(std::clamp(b, 0.0, 1.0)));
}

void LocalToRgb(const KLColor& colour, int rgb[3])
{
    const short* c = colour.components;
    switch (colour.space) {
    case KLColorSpaceGray:
        rgb[0] = rgb[1] = rgb[2] = std::clamp(int(c[0]), 0, 255);
        return;
    case KLColorSpaceHSB: {
        // The double modulo wraps negative hues too: -30 becomes 330, and 360 becomes 0.
        float h = float(((int(c[0]) % 360) + 360) % 360) / 360.0f;
        const float s = float(std::clamp(int(c[1]), 0, 255)) / 255.0f;
        const float v = float(std::clamp(int(c[2]), 0, 255)) / 255.0f;
        float r = v, g = v, b = v;
        HsvToRgb(h, s, v, r, g, b);
        rgb[0] = ToByte(r);
        rgb[1] = ToByte(g);
        rgb[2] = ToByte(b);
        return;
    }
    case KLColorSpaceLab:
        LabToRgb(c, rgb);
        return;
    case KLColorSpaceCMYK: {
        // Stored CMYK runs inverted: 255 means no ink (0.0), 0 means full ink (1.0).
        double ink[4];
        for (int i = 0; i < 4; ++i)
            ink[i] = (255 - std::clamp(int(c[i]), 0, 255)) / 255.0;
        double r, g, b;
        CmykToRgb(ink[0], ink[1], ink[2], ink[3], r, g, b);
        // Truncates, unlike ToByte: 127.5 becomes 127, not 128.
        rgb[0] = int(r * 255.0);
        rgb[1] = int(g * 255.0);
        rgb[2] = int(b * 255.0);
        return;
    }
    default:
        for (int i = 0; i < 3; ++i)
            rgb[i] = std::clamp(int(c[i]), 0, 255);
        return;
    }
}

} // namespace

void FilmColorToRgb(const KLColor& colour, int rgb[3])
{
    // Prefilled so that a hook reporting success with a component missing still falls through to
    // the local formulas.
    short out[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
    const KLColorConversionHook hook = GetColorConversionHook();
    if (hook && hook(colour.space, colour.components, KLColorSpaceRGB, out) && out[0] != kUnwritten &&
        out[1] != kUnwritten && out[2] != kUnwritten) {
        for (int i = 0; i < 3; ++i)
            rgb[i] = std::clamp(int(out[i]), 0, 255);
        return;
    }
    LocalToRgb(colour, rgb);
}

void FilmColorTextToRgb(const QString& text, float rgb[3])
{
    KLColor colour;
    colour.FromString(text);
    int bytes[3];
    FilmColorToRgb(colour, bytes);
    for (int i = 0; i < 3; ++i)
        rgb[i] = float(bytes[i]) / 255.0f;
}
