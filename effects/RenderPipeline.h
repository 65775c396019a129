#pragma once
// The film filter's render pipeline: it chooses its stages from the Filter Mode
// parameter, lays the tile grid by the "Favor Speed Factor" preference, and holds the
// state its stages share during a render (texture layers, the tone lookup rows, the
// grain switch, the new-layer answer and the grain's base seed).
//
// The shared state is written on the driving thread (BuildStages) and by the Setup
// stage's single task before each tile's main stage; the main-stage tasks only read
// it, so nothing here is locked.
#include <cstdint>
#include <memory>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/KLRect.h"
#include "render/RenderStage.h"

class Filter;
class LayerComposition;

// The 'FiMO' value as a 32-bit integer; a missing key or a value that does not
// convert gives 0.
int32_t FilterModeOf(const ParameterMap& parameters);

// Side of the film pipeline's tiles: 1500..4000 for black and white, 1000..3500 for
// every other mode, growing with the speed factor (percent, clamped to 0..100).
int32_t FilmTileSide(int32_t filterMode, int favorSpeedFactor);

// The film pipeline's tile layout for a given factor: about area / side^2 tiles of
// nearly square shape. An empty rectangle gives an empty list.
KLRectList SplitIntoFilmTiles(const KLRect& rect, int32_t filterMode, int favorSpeedFactor);

// Switches the render reads once per render on the driving thread and carries to its
// tasks (the settings store is not thread-affine, and a preference flipped while a
// render runs must not give one image two looks).
struct RenderSwitches
{
    // "Disable Grain" in "FilterDialog" and the filter's own sub-group.
    bool disableGrain = false;
    // The host can take a new layer and "Output On New Layer" is set: a final render
    // then leaves the selection to the host.
    bool outputOnNewLayer = false;
};

// Reads the switches from the settings store and the facade's host adapter.
RenderSwitches ReadRenderSwitches(Filter* owner);

template <typename T>
class VelostraRenderPipeline : public RenderPipeline<T>
{
public:
    // The base seed is read from the clock (its millisecond field).
    explicit VelostraRenderPipeline(Filter* owner);
    ~VelostraRenderPipeline() override;

    // Rebuilds the stage list when the filter mode changed (Setup, then the film's main
    // stage; an unknown mode leaves it empty) and reads the render switches.
    void BuildStages(const ParameterMap& parameters) override;
    // Forgets the mode the stages were built for, so the next BuildStages rebuilds.
    void ResetStages() override;
    KLRectList SplitIntoTiles(const KLRect& rect, const ParameterMap& parameters) override;

    // Tests and benchmarks fix the seed to render bit-identical grain.
    void SetBaseRandomSeed(int32_t seed) { baseRandomSeed = seed; }
    int32_t BaseRandomSeed() const { return baseRandomSeed; }

    // ---- shared render state ----
    // The texture layers of the current render (never null once constructed).
    std::shared_ptr<LayerComposition> textureLayers;
    // One-row lookups (input brightness -> tone curve output), made by the Setup stage
    // for the colour-film and the black-and-white mode respectively.
    std::shared_ptr<Image<float>> colourToneLookup;
    std::shared_ptr<Image<float>> greyToneLookup;
    // The switches of the render in progress (see RenderSwitches).
    bool disableGrain = false;
    bool outputOnNewLayer = false;
    // Added by the grain to its own seed.
    int32_t baseRandomSeed = 0;
    // The 'FiMO' value the stage list was last built for; 0 means none.
    int32_t cachedFilterMode = 0;
};

extern template class VelostraRenderPipeline<unsigned char>;
extern template class VelostraRenderPipeline<unsigned short>;

// The film pipeline behind a stage, for the tasks that read the shared state.
template <typename T>
VelostraRenderPipeline<T>* FilmPipelineOf(RenderStage<T>* stage)
{
    return stage ? dynamic_cast<VelostraRenderPipeline<T>*>(stage->pipeline) : nullptr;
}
