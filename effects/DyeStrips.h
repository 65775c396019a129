#pragma once
// Dye strips: the colours of the image rebuilt from up to three film records. Each
// strip sees the scene in grey through a filter given per hue band (how much of red,
// yellow, green, cyan, blue and magenta it records), carries a dye colour, and the dyed
// records are combined again as light (additive) or as dyes laid over one another
// (subtractive). The strip 2 and 3 filters also feed the colour contrast.
#include "effects/BlackWhite.h"
#include "filter/ParameterMap.h"

template <typename T>
class Image;
template <typename T>
class RenderContext;
class ProgressUpdateSink;

// The six filter weights of strip k (1, 2 or 3), w = 1 - 0.01 x F per hue band in the
// band order of SplitIntoHueBands; a missing filter gives weight 1.
void ReadStripFilterWeights(const ParameterMap& parameters, int strip, float (&weights)[kHueBandCount]);

// A strip's record of a pixel: clamp01(value - band x weight, band by band in order).
// With weight 0 on the pixel's two bands it is the largest colour value, with weight 1
// the smallest.
inline float StripRecord(float value, const float (&bands)[kHueBandCount], const float (&weights)[kHueBandCount])
{
    float x = value;
    for (int b = 0; b < kHueBandCount; ++b)
        x -= bands[b] * weights[b];
    return x < 0.0f ? 0.0f : (x < 1.0f ? x : 1.0f);
}

// Everything the pixel loop reads, prepared once per call.
struct DyeStripSetup
{
    bool enabled[3] = {false, false, false}; // 'CFs1' .. 'CFs3'
    bool additive = true;                     // 'CGcs' is 'CGad'
    float weights[3][kHueBandCount] = {};
    // Dye of each strip as 0..1: byte / 255 (additive), 1 - byte / 255 (subtractive).
    float dye[3][3] = {};

    explicit DyeStripSetup(const ParameterMap& parameters);
    bool AnyEnabled() const { return enabled[0] || enabled[1] || enabled[2]; }
    // The rebuilt R, G, B of one pixel's R, G, B (rgb in, out).
    void Apply(float* rgb) const;
};

// In place over the whole image; alpha untouched. Does nothing (and reports nothing)
// when no strip is switched on; otherwise tests the abort at each row start and
// reports at each row end.
template <typename T>
void ApplyDyeStrips(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image);
// The same with the setup made once for many images (a strip's bands).
template <typename T>
void ApplyDyeStrips(const DyeStripSetup& setup, const RenderContext<T>& context, ProgressUpdateSink& progress,
                    Image<float>& image);
