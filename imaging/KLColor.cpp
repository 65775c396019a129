#include "imaging/KLColor.h"

#include <QIODevice>
#include <QTextStream>
#include <algorithm>
#include <atomic>

namespace {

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

template <class F>
F Clamp01(F x)
{
    return x < F(0) ? F(0) : (x > F(1) ? F(1) : x);
}

} // namespace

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
    // Start from a defined colour: the host leaves the output untouched for pairs it
    // cannot convert, and without a facade there is no host at all.
    std::fill(out, out + 4, short(0));
    if (KLColorConversionHook hook = GetColorConversionHook())
        hook(space, components, targetSpace, out);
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

void KLColor::ToFloatChannels(int targetSpace, int colourChannels, float* values) const
{
    short converted[4];
    ConvertTo(targetSpace, converted);
    const int n = std::clamp(colourChannels, 0, 4);
    for (int c = 0; c < n; ++c)
        values[c] = static_cast<float>(converted[c] & 0xff) / 255.0f;
}

bool KLColor::operator==(const KLColor& other) const
{
    return space == other.space && std::equal(components, components + 4, other.components);
}

void HsvToRgb(float h, float s, float v, float& r, float& g, float& b)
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

namespace {

template <class F>
void RgbToHsvT(F r, F g, F b, F& h, F& s, F& v)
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

} // namespace

void RgbToHsv(float r, float g, float b, float& h, float& s, float& v)
{
    RgbToHsvT<float>(r, g, b, h, s, v);
}

void RgbToHsvDouble(double r, double g, double b, double& h, double& s, double& v)
{
    RgbToHsvT<double>(r, g, b, h, s, v);
}

void RgbToHsl(float r, float g, float b, float& h, float& s, float& l)
{
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    const float delta = mx - mn;
    const float sum = mx + mn;
    l = Clamp01(sum / 2.0f);
    if (static_cast<double>(delta) < 1e-7) {
        h = s = 0.0f;
        return;
    }
    s = l < 0.5f ? Clamp01(delta / sum) : Clamp01(delta / (2.0f - mx - mn));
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

void HslToRgb(float h, float s, float l, float& r, float& g, float& b)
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
        return Clamp01(c);
    };
    r = channel(h + third);
    g = channel(h);
    b = channel(h - third);
}

void CmykToRgb(double c, double m, double y, double k, double& r, double& g, double& b)
{
    r = 1.0 - Clamp01(c * (1.0 - k) + k);
    g = 1.0 - Clamp01(m * (1.0 - k) + k);
    b = 1.0 - Clamp01(y * (1.0 - k) + k);
}
