#include "effects/DyeStrips.h"

#include "imaging/KLColor.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "imaging/Image.h"
#include "render/Progress.h"
#include "render/RenderContext.h"

namespace {

inline float Clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x < 1.0f ? x : 1.0f);
}

// Per strip, in the band order red, yellow, green, cyan, blue, magenta.
constexpr FourCharCode kFilterKeys[3][kHueBandCount] = {
    {Key::CFr1, Key::CFy1, Key::CFg1, Key::CFc1, Key::CFb1, Key::CFm1},
    {Key::CFr2, Key::CFy2, Key::CFg2, Key::CFc2, Key::CFb2, Key::CFm2},
    {Key::CFr3, Key::CFy3, Key::CFg3, Key::CFc3, Key::CFb3, Key::CFm3},
};

} // namespace

void ReadStripFilterWeights(const ParameterMap& parameters, int strip, float (&weights)[kHueBandCount])
{
    for (int b = 0; b < kHueBandCount; ++b)
        weights[b] = 1.0f - 0.01f * float(GetIntParameter(parameters, kFilterKeys[strip - 1][b]));
}

DyeStripSetup::DyeStripSetup(const ParameterMap& parameters)
{
    const FourCharCode enables[3] = {Key::CFs1, Key::CFs2, Key::CFs3};
    for (int k = 0; k < 3; ++k)
        enabled[k] = GetBoolParameter(parameters, enables[k]);
    if (!AnyEnabled())
        return;
    for (int k = 0; k < 3; ++k)
        ReadStripFilterWeights(parameters, k + 1, weights[k]);
    additive = GetIntParameter(parameters, Key::CGcs) == int32_t(Code::CGad);
    const FourCharCode dyes[3] = {Key::CFd1, Key::CFd2, Key::CFd3};
    for (int k = 0; k < 3; ++k) {
        ColorTextToFloatChannels(GetStringParameter(parameters, dyes[k]), KLColorSpaceRGB, 3, dye[k]);
        if (!additive)
            for (float& d : dye[k])
                d = 1.0f - d;
    }
}

void DyeStripSetup::Apply(float* rgb) const
{
    float value;
    float bands[kHueBandCount];
    SplitIntoHueBands(rgb, false, true, value, bands);
    float s[3];
    for (int k = 0; k < 3; ++k)
        s[k] = enabled[k] ? StripRecord(value, bands, weights[k]) : 0.0f;
    if (additive) {
        for (int c = 0; c < 3; ++c)
            rgb[c] = Clamp01(dye[0][c] * s[0] + dye[1][c] * s[1] + dye[2][c] * s[2]);
    } else {
        // A fully exposed strip is clear; an unexposed one lays its dye at full density.
        for (int c = 0; c < 3; ++c)
            rgb[c] = (1.0f - dye[0][c] * (1.0f - s[0])) * (1.0f - dye[1][c] * (1.0f - s[1])) *
                     (1.0f - dye[2][c] * (1.0f - s[2]));
    }
}

template <typename T>
void ApplyDyeStrips(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image)
{
    const DyeStripSetup setup(*context.parameters);
    if (!setup.AnyEnabled())
        return;
    const KLRect b = image.Bounds();
    if (b.IsEmpty())
        return;
    const int32_t first = image.layout.ColourIndex(0);
    const double rows = double(b.Height());
    for (int32_t y = b.top; y < b.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        float* p = image.RowPtr(y) + first;
        for (int32_t x = b.left; x < b.right; ++x, p += image.pixelStrideT)
            setup.Apply(p);
        progress.SetProgress(double(y + 1 - b.top) / rows);
    }
}

template void ApplyDyeStrips(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&);
template void ApplyDyeStrips(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&);
