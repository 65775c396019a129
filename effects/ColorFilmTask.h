#pragma once
// The colour film look on one strip of one tile. The strip plus the apron that blur,
// sharpening and halation reach is read from the tile's source into a float working
// image; the effects run in their fixed order (vignette, dye strips, tone lookup,
// colour filter, split toning, colour contrast, focus with halation, texture layers
// before or after the colour grain); the result is mixed with the unprocessed pixels
// by the output intensity, stored into the strip, and blended through the selection.
#include <array>
#include <cstdint>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/Progress.h"
#include "render/RenderStage.h"

// Over the overlap of both images, every channel (alpha included): o = the
// destination's sample scaled to 0..1, v = clamp01(o + (e - o) k) with e the effect's
// value, stored as v x 255 or v x 32768 truncated toward zero. k = 1 stores the effect,
// k = 0 keeps the destination.
template <typename T>
void StoreColorImageWithIntensity(const Image<float>& effect, Image<T>& destination, float k);

// Steps of the task in progress order.
enum ColorFilmStep
{
    kStepVignette = 0,
    kStepDyeStrips,
    kStepToneLookup,
    kStepColorFilter,
    kStepSplitToning,
    kStepColorContrast,
    kStepFocus,
    kStepLayersBeforeGrain,
    kStepGrain,
    kStepLayersAfterGrain,
    kColorFilmStepCount
};

// The weight of each step: 1 for the four that always work, split toning, colour
// contrast, focus and the texture pass when they have work, 5 for the grain.
std::array<double, kColorFilmStepCount> ColorFilmStepWeights(const ParameterMap& parameters, bool layersBeforeGrain,
                                                             bool grainDisabled);

// The progress ranges over sink dividing 0..1 by the weights (their sum at least 1),
// without gaps, the last ending at exactly 1.
std::array<ProgressRange, kColorFilmStepCount> ColorFilmProgressRanges(
    ProgressUpdateSink* sink, const std::array<double, kColorFilmStepCount>& weights);

template <typename T>
class ColorFilmMainRenderStageTask : public TileRenderStageTask<T>
{
public:
    using TileRenderStageTask<T>::TileRenderStageTask;
    // The look of the strip; a task without strip image does nothing. Failures leave
    // as exceptions (RenderAbortException, std::bad_alloc, ...), progress 1 is then not
    // reported.
    void Process() override;

    // Threads the task may work on at once (its own included). Above 1 the strip is
    // the whole tile of a look whose apron is wide, and every step runs in bands on
    // the pool (ParallelBands) instead of once per strip.
    uint32_t bandWays = 1;
};

extern template class ColorFilmMainRenderStageTask<unsigned char>;
extern template class ColorFilmMainRenderStageTask<unsigned short>;
