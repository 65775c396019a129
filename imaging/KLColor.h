#pragma once
// The colour value of colour parameters (toning inks, filter and dye colours,
// preview backgrounds): a colour space of the host and four signed 16-bit
// components, with the text form "RGB: 192 192 192 " stored in parameters and
// preferences. Conversions between spaces are the host's business and go through
// the process-wide colour hook; the HSV/HSL/CMYK routines below are local maths for
// the pixel tasks.
#include <QColor>
#include <algorithm>
#include <initializer_list>
#include <QString>
#include <cstdint>

enum KLColorSpace : std::int32_t
{
    KLColorSpaceRGB = 0,
    KLColorSpaceHSB = 1,
    KLColorSpaceCMYK = 2,
    KLColorSpaceLab = 3,
    KLColorSpaceGray = 4,
};

// The colour hook: converts four components of the source space into the target
// space; answers false when nothing converted it (the output then is untouched).
// Must accept calls from several threads at once.
using KLColorConversionHook = bool (*)(int sourceSpace, const short sourceComponents[4], int targetSpace,
                                       short targetComponents[4]);

// Installed by the filter facade at its creation, cleared at its destruction.
void SetColorConversionHook(KLColorConversionHook hook);
KLColorConversionHook GetColorConversionHook();

class KLColor
{
public:
    // RGB (192, 192, 192), fourth component 0.
    KLColor();
    KLColor(const KLColor&) = default;
    KLColor& operator=(const KLColor&) = default;
    explicit KLColor(const QColor& color);
    KLColor(unsigned char r, unsigned char g, unsigned char b);
    KLColor(KLColorSpace space, short c0, short c1, short c2, short c3 = 0);

    // "RGB: 192 192 192 ": the space's prefix and each used component followed by a
    // blank. A space outside 0..4 is written with no prefix and three components.
    QString ToString() const;
    // Parses the text form; an empty or unknown text changes nothing, missing or
    // non-numeric components read as 0.
    void FromString(const QString& text);

    // Conversions through the host. Without a hook, or when the host leaves the pair
    // unconverted, ConvertColorWithoutHost gives the colour instead, so every colour a
    // setting can hold renders as its own RGB.
    QColor ToQColor() const;
    void ToRgbBytes(unsigned char rgb[3]) const;
    void GetRgb(int& r, int& g, int& b) const;
    // The colour in the given space, as channel values 0..1 (low 8 bits of each
    // converted component / 255) for the first colourChannels channels (at most 4).
    void ToFloatChannels(int targetSpace, int colourChannels, float* values) const;
    // The same into a pixel view: the pixel's layout gives the target space and the
    // channel count; its alpha value is not touched.
    template <class PixelT>
    void ToFloatPixel(PixelT& pixel) const;

    // Converts through the hook into the target space (out four components); what the
    // hook leaves unconverted comes from ConvertColorWithoutHost.
    void ConvertTo(int targetSpace, short components[4]) const;

    bool operator==(const KLColor& other) const;
    bool operator!=(const KLColor& other) const { return !(*this == other); }

    KLColorSpace space;
    short components[4];
};

// The conversion used where no host converts: equal spaces copy; Gray g is
// (g, g, g); HSB is hue 0..359 degrees (taken modulo 360) with saturation and
// brightness 0..255; Lab is L 0..255 (for 0..100) with a and b -128..127, D65 white,
// sRGB; CMYK is ink stored inverted (255 = no ink) through CmykToRgb. Components of
// those spaces are held to their ranges. Into RGB the result is 0..255 per component,
// into Gray the RGB's (r + g + b + 1) / 3 in all four; other targets (which no render
// asks for) read as zeros.
void ConvertColorWithoutHost(int sourceSpace, const short in[4], int targetSpace, short out[4]);

// The colour of a KLColor text (parsed over the default colour, so an unusable text
// gives RGB 192 192 192) as channel values 0..1 in the target space, as
// KLColor::ToFloatChannels gives them.
void ColorTextToFloatChannels(const QString& text, int targetSpace, int colourChannels, float* values);

// Colour-space routines; all values nominally 0..1.
// Defined here so the pixel loops that call them once or twice per pixel (colour grain,
// split toning, colour contrast) inline them.
namespace klcolor_detail {

template <class F>
inline F Clamp01(F x)
{
    return x < F(0) ? F(0) : (x > F(1) ? F(1) : x);
}

} // namespace klcolor_detail

inline void HsvToRgb(float h, float s, float v, float& r, float& g, float& b)
{
    if (h == 1.0f)
        h = 0.0f;
    const int i = static_cast<int>(static_cast<double>(h) * 6.0);
    const float f = h * 6.0f - static_cast<float>(i);
    const float p = (1.0f - s) * v;
    const float q = (1.0f - s * f) * v;
    const float t = v * (1.0f - s * (1.0f - f));
    switch (i) {
    case 0:
        r = v, g = t, b = p;
        break;
    case 1:
        r = q, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = t;
        break;
    case 3:
        r = p, g = q, b = v;
        break;
    case 4:
        r = t, g = p, b = v;
        break;
    case 5:
        r = v, g = p, b = q;
        break;
    default:
        break; // hue outside 0..1: output untouched
    }
}

namespace klcolor_detail {

template <class F>
inline void RgbToHsvT(F r, F g, F b, F& h, F& s, F& v)
{
    const F mx = std::max({r, g, b});
    const F mn = std::min({r, g, b});
    const F delta = mx - mn;
    v = mx;
    s = static_cast<double>(mx) > 1e-7 ? delta / mx : F(0);
    if (static_cast<double>(delta) < 1e-7) {
        h = F(0);
        return;
    }
    F hue;
    if (r == mx)
        hue = (g - b) / delta;
    else if (g == mx)
        hue = F(2) + (b - r) / delta;
    else
        hue = F(4) + (r - g) / delta;
    hue /= F(6);
    if (hue < F(0))
        hue += F(1);
    h = hue;
}

} // namespace klcolor_detail

inline void RgbToHsv(float r, float g, float b, float& h, float& s, float& v)
{
    klcolor_detail::RgbToHsvT<float>(r, g, b, h, s, v);
}

inline void RgbToHsvDouble(double r, double g, double b, double& h, double& s, double& v)
{
    klcolor_detail::RgbToHsvT<double>(r, g, b, h, s, v);
}

// The lightness RgbToHsl gives, without the hue and saturation.
inline float HslLightness(float r, float g, float b)
{
    return klcolor_detail::Clamp01((std::max({r, g, b}) + std::min({r, g, b})) / 2.0f);
}

inline void RgbToHsl(float r, float g, float b, float& h, float& s, float& l)
{
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    const float delta = mx - mn;
    const float sum = mx + mn;
    l = klcolor_detail::Clamp01(sum / 2.0f);
    if (static_cast<double>(delta) < 1e-7) {
        h = s = 0.0f;
        return;
    }
    s = l < 0.5f ? klcolor_detail::Clamp01(delta / sum) : klcolor_detail::Clamp01(delta / (2.0f - mx - mn));
    float hue;
    if (r == mx)
        hue = (g - b) / delta;
    else if (g == mx)
        hue = 2.0f + (b - r) / delta;
    else
        hue = 4.0f + (r - g) / delta;
    hue /= 6.0f;
    if (hue < 0.0f) {
        hue += 1.0f;
        if (hue < 0.0f)
            hue = 0.0f;
    }
    h = std::min(hue, 1.0f);
}

inline void HslToRgb(float h, float s, float l, float& r, float& g, float& b)
{
    if (static_cast<double>(s) < 1e-7) {
        r = g = b = l;
        return;
    }
    const float q = l < 0.5f ? (1.0f + s) * l : l + s - s * l;
    const float p = 2.0f * l - q;
    const float third = 1.0f / 3.0f;
    const float twoThirds = 2.0f / 3.0f;
    auto channel = [&](float t) {
        if (t < 0.0f)
            t += 1.0f;
        if (t > 1.0f)
            t -= 1.0f;
        float c;
        if (6.0 * static_cast<double>(t) < 1.0)
            c = p + (q - p) * (6.0f * t);
        else if (2.0f * t < 1.0f)
            c = q;
        else if (3.0f * t < 2.0f)
            c = p + (q - p) * (twoThirds - t) * 6.0f;
        else
            c = p;
        return klcolor_detail::Clamp01(c);
    };
    r = channel(h + third);
    g = channel(h);
    b = channel(h - third);
}

void CmykToRgb(double c, double m, double y, double k, double& r, double& g, double& b);

template <class PixelT>
void KLColor::ToFloatPixel(PixelT& pixel) const
{
    float values[4];
    const int channels = pixel.layout.colourChannels < 4 ? pixel.layout.colourChannels : 4;
    ToFloatChannels(pixel.layout.mode, channels, values);
    // Colour channels only: with alpha first they start after it.
    for (int c = 0; c < channels; ++c)
        pixel[pixel.layout.ColourIndex(c)] = values[c];
}
