/*
 * Recolours an image as if it were shot on up to three filtered black-and-white strips and printed
 * through a dye for each. A setup is read from the parameters once; then each pixel is split into
 * its largest channel and six hue bands, each enabled strip records that value less its weighted
 * bands, and the three records are joined through the dyes, as a sum of light or a product of
 * transmissions. Rows are rebuilt in place, so a second pass would work on already dyed colours.
 */
#include "effects/DyeStrips.h"

#include "effects/ColourLanes.h"
#include "effects/Lanes.h"
#include "effects/RgbLanes.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "imaging/KLColor.h"
#include "filter/ParameterKeys.h"
#include "imaging/Image.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

// The strips are written once over lanes (effects/Lanes.h): a float for one pixel, eight
// pixels of a row in a vector, every lane through the arithmetic of one pixel.
#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

// 0 below 0, 1 from 1 on and for not-a-number.
template <typename F>
[[gnu::always_inline]] inline F HoldTo01(F x)
{
    return x < 0.0f ? Broadcast<F>(0.0f) : (x < 1.0f ? x : Broadcast<F>(1.0f));
}

// DyeStripSetup::Apply on lanes.
template <typename F>
[[gnu::always_inline]] inline void RebuildLanes(const DyeStripSetup& setup, F& r, F& g, F& b)
{
    F value;
    F bands[kHueBandCount];
    HueBandLanes(r, g, b, value, bands);
    F s[3];
    // A strip that is off records 0: it adds nothing to the additive sum, but in the product it
    // counts as unexposed and lays its full dye.
    for (int k = 0; k < 3; ++k)
        s[k] = setup.enabled[k] ? StripRecordLanes(value, bands, setup.weights[k]) : Broadcast<F>(0.0f);
    // The outputs alias the inputs, so all three records must be finished before the first write.
    F* out[3] = {&r, &g, &b};
    const auto& dye = setup.dye;
    if (setup.additive) {
        // Sums can pass 1 and need the clamp: dyes of 1 with records 0.7 and 0.6 give 1.3, held to
        // 1.
        for (int c = 0; c < 3; ++c)
            *out[c] = HoldTo01(dye[0][c] * s[0] + dye[1][c] * s[1] + dye[2][c] * s[2]);
    } else {
        // A fully exposed strip is clear; an unexposed one lays its dye at full density.
        for (int c = 0; c < 3; ++c)
            *out[c] = (1.0f - dye[0][c] * (1.0f - s[0])) * (1.0f - dye[1][c] * (1.0f - s[1])) *
                      (1.0f - dye[2][c] * (1.0f - s[2]));
    }
}

[[gnu::always_inline]] inline void RebuildRowBody(const DyeStripSetup& setup, float* rgb, int32_t stride,
                                                  int32_t count)
{
    ForRgbLanes(rgb, stride, count, [&setup](int32_t, auto& r, auto& g, auto& b) __attribute__((always_inline)) {
        RebuildLanes(setup, r, g, b);
    });
}

using RebuildRowKernel = VectorKernel<RebuildRowBody>;

// Per strip, in the band order red, yellow, green, cyan, blue, magenta.
constexpr FourCharCode kFilterKeys[3][kHueBandCount] = {
    {Key::CFr1, Key::CFy1, Key::CFg1, Key::CFc1, Key::CFb1, Key::CFm1},
    {Key::CFr2, Key::CFy2, Key::CFg2, Key::CFc2, Key::CFb2, Key::CFm2},
    {Key::CFr3, Key::CFy3, Key::CFg3, Key::CFc3, Key::CFb3, Key::CFm3},
};

} // namespace

void ReadStripFilterWeights(const ParameterMap& parameters, int strip, float (&weights)[kHueBandCount])
{
    // A setting of 100 gives weight 0 and ignores the band; 40 gives 0.6, so pure red (value 1,
    // red band 1) records 0.4. The strip number counts from 1.
    for (int b = 0; b < kHueBandCount; ++b)
        weights[b] = 1.0f - 0.01f * float(GetIntParameter(parameters, kFilterKeys[strip - 1][b]));
}

DyeStripSetup::DyeStripSetup(const ParameterMap& parameters)
{
    const FourCharCode enables[3] = {Key::CFs1, Key::CFs2, Key::CFs3};
    for (int k = 0; k < 3; ++k)
        enabled[k] = GetBoolParameter(parameters, enables[k]);
    // Leaves weights, mode and dyes unread; Apply does not test for this itself.
    if (!AnyEnabled())
        return;
    for (int k = 0; k < 3; ++k)
        ReadStripFilterWeights(parameters, k + 1, weights[k]);
    additive = GetIntParameter(parameters, Key::CGcs) == int32_t(Code::CGad);
    const FourCharCode dyes[3] = {Key::CFd1, Key::CFd2, Key::CFd3};
    for (int k = 0; k < 3; ++k) {
        ColorTextToFloatChannels(GetStringParameter(parameters, dyes[k]), KLColorSpaceRGB, 3, dye[k]);
        // The product needs densities: a dye channel of 0.2 becomes 0.8, which transmits 0.2 at
        // record 0 and 0.6 at record 0.5.
        if (!additive)
            for (float& d : dye[k])
                d = 1.0f - d;
    }
}

void DyeStripSetup::Apply(float* rgb) const
{
    RebuildLanes(*this, rgb[0], rgb[1], rgb[2]);
}

template <typename T>
void ApplyDyeStrips(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image)
{
    ApplyDyeStrips(DyeStripSetup(*context.parameters), context, progress, image);
}

template <typename T>
void ApplyDyeStrips(const DyeStripSetup& setup, const RenderContext<T>& context, ProgressUpdateSink& progress,
                    Image<float>& image)
{
    if (!setup.AnyEnabled())
        return;
    const KLRect b = image.Bounds();
    if (b.IsEmpty())
        return;
    const int32_t first = image.layout.ColourIndex(0);
    const double rows = double(b.Height());
    const RebuildRowKernel::Fn rebuildRow = RebuildRowKernel::Current();
    for (int32_t y = b.top; y < b.bottom; ++y) {
        // An abort leaves the rows above y rebuilt and the others untouched.
        context.abortTester->ThrowIfAborted();
        rebuildRow(setup, image.RowPtr(y) + first, image.pixelStrideT, b.Width());
        progress.SetProgress(double(y + 1 - b.top) / rows);
    }
}

// The template bodies are visible only here, so each context pixel type needs its instantiation.
template void ApplyDyeStrips(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&);
template void ApplyDyeStrips(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&);
template void ApplyDyeStrips(const DyeStripSetup&, const RenderContext<unsigned char>&, ProgressUpdateSink&,
                             Image<float>&);
template void ApplyDyeStrips(const DyeStripSetup&, const RenderContext<unsigned short>&, ProgressUpdateSink&,
                             Image<float>&);
