#pragma once
// Film grain of the black-and-white look: a fractal noise anchored to absolute image
// coordinates (so strips and tiles join without seams), added to the grey working
// image with a strength that depends on each pixel's tone. The grain size and the
// three tone strengths are shared with the colour-film grain and the blur apron.
#include <cstdint>
#include <memory>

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

// The seed ApplyGrain uses for the task's strip.
template <typename T>
int32_t GrainSeed(const RenderStageTask<T>* task);

// The grain of one strip, prepared once for the columns left .. right - 1 and added a
// row at a time: each pixel gets what ApplyGrainWithSeed gives it (the noise depends
// on its absolute coordinates and the seed only), so a caller can grain just the rows
// and columns it keeps, together with the steps that follow.
class GrainRows
{
public:
    template <typename T>
    GrainRows(const RenderContext<T>& context, int32_t seed, int32_t left, int32_t right);
    ~GrainRows();
    GrainRows(const GrainRows&) = delete;
    GrainRows& operator=(const GrainRows&) = delete;

    // False when all three strengths are 0 (or there are no columns): rows stay as
    // they are.
    bool IsActive() const;
    // Adds the grain to the values of row y from column left on, stride floats apart.
    // No abort test.
    void AddToRow(int32_t y, float* values, int32_t stride);

private:
    struct State;
    std::unique_ptr<State> state_;
};
