#include "effects/ColorFilter.h"

#include <algorithm>
#include <cmath>

#include "imaging/KLColor.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/Image.h"
#include "render/Progress.h"
#include "render/RenderContext.h"

namespace {

// The tints of the warming and cooling slider.
const char* const kWarmingColour = "RGB: 255 228 191 ";
const char* const kCoolingColour = "RGB: 191 243 255 ";

inline float Clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

inline float Smooth(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

inline float Luma(const float* p)
{
    return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
}

float Factor(const ParameterMap& params, FourCharCode key, double plus)
{
    return static_cast<float>(ClampToControlRange(key, GetDoubleParameter(params, key)) * 0.01 + plus);
}

} // namespace

void MultiplyByPartialColor(float* f, const float* x, float t)
{
    for (int c = 0; c < 3; ++c) {
        const float fx = f[c] * x[c];
        f[c] = fx + (f[c] - fx) * t;
    }
}

ColorFilterSetup::ColorFilterSetup(const ParameterMap& params)
{
    colourFilm = GetIntParameter(params, Key::FiMO) == Code::v4cf;
    // Density and warming are mixes: held to their control ranges where they are used.
    const double d = ClampToControlRange(Key::CFfd, GetDoubleParameter(params, Key::CFfd));
    const double w = ClampToControlRange(Key::CFwa, GetDoubleParameter(params, Key::CFwa));
    preserve = GetBoolParameter(params, Key::CFpb);
    density = d * 0.01;
    active = GetIntParameter(params, Key::CFfd) != 0 || w != 0.0;

    if (colourFilm) {
        master = Factor(params, Key::CFsb, 1.0);
        const FourCharCode bandKeys[6] = {Key::CSbr, Key::CSby, Key::CSbg, Key::CSbc, Key::CSbb, Key::CSbm};
        for (int i = 0; i < 6; ++i)
            bandSaturation[i] = Factor(params, bandKeys[i], 1.0);
        shadows = Factor(params, Key::CSsh, 0.0);
        midtones = Factor(params, Key::CSmi, 0.0);
        highlights = Factor(params, Key::CShi, 0.0);
    }

    float filter[3], tint[3];
    ColorTextToFloatChannels(GetStringParameter(params, Key::CFfc), KLColorSpaceRGB, 3, filter);
    ColorTextToFloatChannels(QString::fromLatin1(w > 0.0 ? kWarmingColour : kCoolingColour), KLColorSpaceRGB, 3, tint);
    double tf = 1.0 - d * 0.01;
    if (preserve && !colourFilm)
        tf = 0.0; // the filter acts at full strength; the density blends the result instead
    const double tw = 1.0 - std::fabs(w) * 0.01;
    MultiplyByPartialColor(transmission, filter, static_cast<float>(ClampToRange(tf, 0.0, 1.0)));
    MultiplyByPartialColor(transmission, tint, static_cast<float>(ClampToRange(tw, 0.0, 1.0)));
}

void MixFilterColor(const float* f, bool preserve, float* p)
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

void ApplyFilterDensity(const ColorFilterSetup& setup, float* p)
{
    const float* f = setup.transmission;
    if (!setup.preserve) {
        for (int c = 0; c < 3; ++c)
            p[c] *= f[c];
        return;
    }
    float filtered[3], removedBy[3];
    for (int c = 0; c < 3; ++c) {
        filtered[c] = f[c] * p[c];
        removedBy[c] = static_cast<float>((1.0 - f[c]) * p[c]);
    }
    const float top = std::max({filtered[0], filtered[1], filtered[2]});
    const float removed = std::max({removedBy[0], removedBy[1], removedBy[2]});
    for (int c = 0; c < 3; ++c) {
        const float s = Clamp01(1.0f - (1.0f - p[c]) * (p[c] * removed));
        p[c] = static_cast<float>(p[c] + (s * top - p[c]) * setup.density);
    }
}

void ScaleSaturationInGamut(float k, float* p)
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

float SaturationFactor(const ColorFilterSetup& s, const float* p)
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

void FilterPixel(const ColorFilterSetup& setup, float* p)
{
    if (setup.active) {
        if (setup.colourFilm)
            MixFilterColor(setup.transmission, setup.preserve, p);
        else
            ApplyFilterDensity(setup, p);
    }
    if (setup.colourFilm)
        ScaleSaturationInGamut(SaturationFactor(setup, p), p);
}

template <typename T>
void ApplyColorFilter(const RenderContext<T>& context, ProgressRange& progress, Image<float>& image)
{
    const ColorFilterSetup setup(*context.parameters);
    const KLRect area = image.buffer.bounds;
    if (area.IsEmpty())
        return;
    // Black and white without density or warming changes nothing, but still walks the
    // rows so progress and abort behave the same in every case.
    const bool work = setup.active || setup.colourFilm;
    const int offset = (image.layout.hasAlpha && !image.layout.alphaLast) ? 1 : 0;
    const double rows = area.bottom - area.top;
    for (int y = area.top; y < area.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        if (work) {
            float* p = image.PixelPtr(area.left, y) + offset;
            for (int x = area.left; x < area.right; ++x, p += image.pixelStrideT)
                FilterPixel(setup, p);
        }
        progress.SetProgress((y + 1 - area.top) / rows);
    }
}

template void ApplyColorFilter<unsigned char>(const RenderContext<unsigned char>&, ProgressRange&, Image<float>&);
template void ApplyColorFilter<unsigned short>(const RenderContext<unsigned short>&, ProgressRange&, Image<float>&);
