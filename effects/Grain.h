#pragma once
// Film grain of the black-and-white look: a fractal noise anchored to absolute image
// coordinates (so strips and tiles join without seams), added to the grey working
// image with a strength that depends on each pixel's tone. The grain size and the
// three tone strengths are shared with the colour-film grain and the blur apron.
#include <cstdint>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/KLRect.h"

class ProgressRange;
template <typename T>
class RenderContext;
template <typename T>
class RenderStageTask;

// The grain size in rendered pixels, never below 1. reference is the whole image at
// full resolution, scaleDivisor full-resolution pixels per rendered pixel. belowOne
// receives min(1, size): grain finer than one pixel is also made weaker by it.
float GetGrainSize(const ParameterMap& parameters, double scaleDivisor, float* belowOne, const KLRect& reference);

// The tone weighting of both grains: 0 below lo, 1 above lo + 0.5, a smoothstep between.
inline float GrainToneRamp(float v, float lo)
{
    if (v < lo)
        return 0.0f;
    if (v > lo + 0.5f)
        return 1.0f;
    const float s = (v - lo) / 0.5f;
    return s * s * (3.0f - 2.0f * s);
}

// Strength of the grain in the shadows, midtones and highlights ('CGsh', 'CGmi',
// 'CGhi' scaled by 'CGst' and raised by push processing).
float GetShadowGrainStrength(const ParameterMap& parameters);
float GetMidtoneGrainStrength(const ParameterMap& parameters);
float GetHighlightGrainStrength(const ParameterMap& parameters);

// Adds grain to channel 0 of the grey image over its whole bounds; other channels are
// not touched. The seed is the pipeline's base seed plus the host's current image id,
// so the grain changes from one filter object to the next. progress is not used; the
// context's abort tester is asked once per row.
template <typename T>
void ApplyGrain(const RenderStageTask<T>* task, const RenderContext<T>& context, ProgressRange& progress,
                Image<float>& image);

// The same with the seed given.
template <typename T>
void ApplyGrainWithSeed(const RenderContext<T>& context, Image<float>& image, int32_t seed);
