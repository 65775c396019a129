/*
 * Holds a colour as a space tag plus four shorts, reads and writes it as tagged text, and converts
 * it between spaces. ConvertTo is the path the byte, QColor and float accessors share: it asks the
 * process-wide hook first and otherwise falls back to local arithmetic that passes through integer
 * RGB. Component ranges are not enforced on storage, so the conversions clamp or mask where they
 * need to.
 */
#include "imaging/KLColor.h"

#include <QIODevice>
#include <QTextStream>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

namespace {

// Null means no host is installed, and ConvertTo then goes straight to the local conversion.
std::atomic<KLColorConversionHook> g_colorHook{nullptr};

// Components written in the text form, per space.
int UsedComponents(int space)
{
    switch (space) {
    case KLColorSpaceCMYK:
        return 4;
    case KLColorSpaceGray:
        return 1;
    default:
        return 3;
    }
}

const char* SpacePrefix(int space)
{
    switch (space) {
    case KLColorSpaceRGB:
        return "RGB: ";
    case KLColorSpaceHSB:
        return "HSB: ";
    case KLColorSpaceCMYK:
        return "CMYK: ";
    case KLColorSpaceLab:
        return "Lab: ";
    case KLColorSpaceGray:
        return "Gray: ";
    default:
        return "";
    }
}

using klcolor_detail::Clamp01;

// What no host writes as a component: marks the components a host left alone.
constexpr short kUnwritten = SHRT_MIN;

// Rounds to nearest, so 0.5 gives floor(128.0) = 128. The range is tested before the cast because
// converting an out-of-range double to int is undefined.
int ToByte(double unit)
{
    const double v = std::floor(unit * 255.0 + 0.5);
    return v >= 0.0 ? (v <= 255.0 ? int(v) : 255) : 0; // NaN gives 0
}

double SrgbEncode(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// The cube and the straight line meet at t = 6/29, where both give (6/29)^3, so the curve has no
// step there.
double LabInverse(double t)
{
    const double d = 6.0 / 29.0;
    return t > d ? t * t * t : 3.0 * d * d * (t - 4.0 / 29.0);
}

// L is stored as 0..255 and scaled to 0..100, while a and b are signed. With L = 255 and a = b =
// 0, fy is 1, X, Y and Z equal the white point, and the result is 255, 255, 255. Colours outside
// the RGB gamut are clamped before encoding, which also keeps negative values out of pow.
void LabToRgb(const short c[4], int rgb[3])
{
    const double L = std::clamp(int(c[0]), 0, 255) * (100.0 / 255.0);
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + std::clamp(int(c[1]), -128, 127) / 500.0;
    const double fz = fy - std::clamp(int(c[2]), -128, 127) / 200.0;
    const double X = 0.95047 * LabInverse(fx), Y = LabInverse(fy), Z = 1.08883 * LabInverse(fz);
    const double r = 3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z;
    const double g = -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z;
    const double b = 0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z;
    rgb[0] = ToByte(SrgbEncode(Clamp01(r)));
    rgb[1] = ToByte(SrgbEncode(Clamp01(g)));
    rgb[2] = ToByte(SrgbEncode(Clamp01(b)));
}

// Any space into RGB; RGB itself is copied unchanged.
void LocalToRgb(int space, const short c[4], int rgb[3])
{
    switch (space) {
    case KLColorSpaceGray:
        rgb[0] = rgb[1] = rgb[2] = std::clamp(int(c[0]), 0, 255);
        return;
    case KLColorSpaceHSB: {
        // Hue is in degrees. C++ remainders keep the sign, hence the second modulo: -30 becomes
        // 330, and 360 becomes 0.
        const float h = float(((int(c[0]) % 360) + 360) % 360) / 360.0f;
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
        // Stored CMYK runs backwards: 255 is no ink (0.0) and 0 is full ink (1.0), the sense
        // CmykToRgb expects.
        double ink[4];
        for (int i = 0; i < 4; ++i)
            ink[i] = (255 - std::clamp(int(c[i]), 0, 255)) / 255.0;
        double r, g, b;
        CmykToRgb(ink[0], ink[1], ink[2], ink[3], r, g, b);
        // The fraction is dropped here, unlike in ToByte: 127.5 becomes 127, not 128.
        rgb[0] = int(r * 255.0);
        rgb[1] = int(g * 255.0);
        rgb[2] = int(b * 255.0);
        return;
    }
    default:
        for (int i = 0; i < 3; ++i)
            rgb[i] = c[i];
        return;
    }
}

} // namespace

// The two arrays must not overlap when the spaces differ, since out is zeroed before in is read.
// Equal spaces copy all four components unclamped; a target other than RGB or Gray leaves the four
// zeros.
void ConvertColorWithoutHost(int sourceSpace, const short in[4], int targetSpace, short out[4])
{
    if (sourceSpace == targetSpace) {
        std::copy(in, in + 4, out);
        return;
    }
    std::fill(out, out + 4, short(0));
    int rgb[3];
    LocalToRgb(sourceSpace, in, rgb);
    if (targetSpace == KLColorSpaceRGB) {
        for (int i = 0; i < 3; ++i)
            out[i] = short(rgb[i]);
    } else if (targetSpace == KLColorSpaceGray) {
        // Adding 1 before dividing rounds the mean to nearest: a sum of 5 gives 2, a sum of 4
        // gives 1. All four entries receive the grey.
        std::fill(out, out + 4, short((rgb[0] + rgb[1] + rgb[2] + 1) / 3));
    }
}

// Text that is empty or has no known prefix leaves the default colour, so 192, 192, 192 is what
// gets converted.
void ColorTextToFloatChannels(const QString& text, int targetSpace, int colourChannels, float* values)
{
    KLColor colour;
    colour.FromString(text);
    colour.ToFloatChannels(targetSpace, colourChannels, values);
}

// The release store pairs with the acquire load in GetColorConversionHook, so a thread that sees
// the hook also sees what was written before it was installed.
void SetColorConversionHook(KLColorConversionHook hook)
{
    g_colorHook.store(hook, std::memory_order_release);
}

KLColorConversionHook GetColorConversionHook()
{
    return g_colorHook.load(std::memory_order_acquire);
}

KLColor::KLColor() : space(KLColorSpaceRGB), components{192, 192, 192, 0} {}

KLColor::KLColor(const QColor& color)
    : space(KLColorSpaceRGB), components{static_cast<short>(color.red()), static_cast<short>(color.green()),
                                         static_cast<short>(color.blue()), 0}
{
}

KLColor::KLColor(unsigned char r, unsigned char g, unsigned char b) : space(KLColorSpaceRGB), components{r, g, b, 0}
{
}

KLColor::KLColor(KLColorSpace s, short c0, short c1, short c2, short c3) : space(s), components{c0, c1, c2, c3} {}

// Each number is followed by a space, the last one too: the default colour gives "RGB: 192 192 192
// ".
QString KLColor::ToString() const
{
    QString text = QString::fromLatin1(SpacePrefix(space));
    const int n = UsedComponents(space);
    for (int i = 0; i < n; ++i) {
        text += QString::number(components[i]);
        text += QLatin1Char(' ');
    }
    return text;
}

void KLColor::FromString(const QString& text)
{
    if (text.isEmpty())
        return;
    QString copy = text;
    QTextStream stream(&copy, QIODevice::ReadOnly);
    QString word;
    stream >> word;
    // The index found here is cast to KLColorSpace, so the order must match the enum's values. The
    // match is case-sensitive.
    static const char* const prefixes[] = {"RGB:", "HSB:", "CMYK:", "Lab:", "Gray:"};
    int newSpace = -1;
    for (int i = 0; i < 5; ++i) {
        if (word == QLatin1String(prefixes[i])) {
            newSpace = i;
            break;
        }
    }
    if (newSpace < 0)
        return;
    space = static_cast<KLColorSpace>(newSpace);
    // Components past n keep their earlier values, and operator== still compares them.
    const int n = UsedComponents(newSpace);
    for (int i = 0; i < n; ++i) {
        // A failed read yields 0 and consumes nothing, so every later component
        // reads as 0 too; numbers beyond 16 bits keep their low 16 bits.
        short value = 0;
        stream >> value;
        if (stream.status() != QTextStream::Ok)
            value = 0;
        components[i] = value;
    }
}

void KLColor::ConvertTo(int targetSpace, short out[4]) const
{
    // The host first; it leaves the output untouched for pairs it has no rule for (the
    // stand-alone host converts only RGB to Gray and CMYK to RGB), and without a facade
    // there is no host at all. Then the local conversion gives the colour.
    std::fill(out, out + 4, kUnwritten);
    const KLColorConversionHook hook = GetColorConversionHook();
    if (hook && hook(space, components, targetSpace, out)) {
        const int used = targetSpace >= KLColorSpaceRGB && targetSpace <= KLColorSpaceGray ? UsedComponents(targetSpace) : 3;
        // A hook that reports success but leaves a used component unwritten is not believed, for
        // instance one that fills three of CMYK's four; the local conversion then overwrites
        // everything.
        if (std::none_of(out, out + used, [](short v) { return v == kUnwritten; })) {
            // Markers left in unused entries must not reach the caller: a host's Gray result that
            // sets only the first entry ends as grey, 0, 0, 0.
            std::replace(out + used, out + 4, kUnwritten, short(0));
            return;
        }
    }
    ConvertColorWithoutHost(space, components, targetSpace, out);
}

QColor KLColor::ToQColor() const
{
    unsigned char rgb[3];
    ToRgbBytes(rgb);
    return QColor(rgb[0], rgb[1], rgb[2], 255);
}

void KLColor::ToRgbBytes(unsigned char rgb[3]) const
{
    short converted[4];
    ConvertTo(KLColorSpaceRGB, converted);
    // Keeps the low 8 bits instead of clamping, so an RGB component of 256 becomes 0 and -1
    // becomes 255.
    for (int i = 0; i < 3; ++i)
        rgb[i] = static_cast<unsigned char>(converted[i] & 0xff);
}

void KLColor::GetRgb(int& r, int& g, int& b) const
{
    unsigned char rgb[3];
    ToRgbBytes(rgb);
    r = rgb[0];
    g = rgb[1];
    b = rgb[2];
}

// Writes at most four floats, and none for a negative count; values needs room for that many. A
// negative component wraps through its low byte: a Lab a of -1 gives 255 / 255 = 1.0.
void KLColor::ToFloatChannels(int targetSpace, int colourChannels, float* values) const
{
    short converted[4];
    ConvertTo(targetSpace, converted);
    const int n = std::clamp(colourChannels, 0, 4);
    for (int c = 0; c < n; ++c)
        values[c] = static_cast<float>(converted[c] & 0xff) / 255.0f;
}

// Compares the stored form, so the same visible colour held in two spaces is unequal.
bool KLColor::operator==(const KLColor& other) const
{
    return space == other.space && std::equal(components, components + 4, other.components);
}

// Inks run from 0 (none) to 1 (full), and black fills the part the ink leaves: c = 0.5 with k =
// 0.5 covers 0.75, so r = 0.25. With k = 1 the result is black whatever the other inks.
void CmykToRgb(double c, double m, double y, double k, double& r, double& g, double& b)
{
    r = 1.0 - Clamp01(c * (1.0 - k) + k);
    g = 1.0 - Clamp01(m * (1.0 - k) + k);
    b = 1.0 - Clamp01(y * (1.0 - k) + k);
}
