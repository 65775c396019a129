#pragma once
// The first stage of every film tile. It does no pixel work on the tile; its single
// task prepares the pipeline's shared state that the main stage's tasks read: the
// texture layers (parsed and loaded) and the one-row tone lookup of the current mode,
// which lets the main tasks interpolate the tone curves instead of evaluating them
// per pixel. The first tile of a render prepares it; the others find it made.
#include <cstdint>
#include <memory>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/PixelLayout.h"
#include "render/RenderStage.h"

// Entries of the tone lookup row.
inline constexpr int32_t kToneLookupSize = 10000;

// An owning n x 1 float image whose pixel i holds i / (n - 1) in every colour channel
// (the layout's colour channels, no alpha). Throws std::bad_alloc.
std::shared_ptr<Image<float>> MakeRampImage(const PixelLayout& layout, int32_t n);

template <typename T>
class SetupRenderStage : public RenderStage<T>
{
public:
    using RenderStage<T>::RenderStage;
    // Always exactly one task; the stage is never split into strips.
    void CreateTasks(RenderStageTaskList<T>& tasks, uint32_t threadCount, RenderContext<T>* context) override;
    // The main stages' rectangle, so the same source region is fetched for both.
    void GetInputRect(const KLRect& tile, const KLRect& scaledFilterRect, RenderContext<T>* context,
                      const KLPoint& imageSize, KLRect& inputRect) override;
    // Takes no share of a tile's progress.
    double GetProgressWeight(RenderContext<T>* context) override;
    // Reads the source's layout, none of its pixels, and writes no pixels.
    bool ReadsSourceRowsAsTheyArrive() const override { return true; }

    // Whether the shared state was already prepared from these parameters and this
    // layout (by an earlier tile of the render): the tone lookup and the layers
    // depend on nothing else, so later tiles need not make them again.
    bool PreparedFor(const ParameterMap& parameters, const PixelLayout& layout) const
    {
        return prepared_ && preparedLayout_ == layout && preparedParameters_ == parameters;
    }
    void MarkPrepared(const ParameterMap& parameters, const PixelLayout& layout)
    {
        preparedParameters_ = parameters;
        preparedLayout_ = layout;
        prepared_ = true;
    }

private:
    bool prepared_ = false;
    ParameterMap preparedParameters_;
    PixelLayout preparedLayout_;
};

template <typename T>
class SetupRenderStageTask : public TileRenderStageTask<T>
{
public:
    using TileRenderStageTask<T>::TileRenderStageTask;
    void Process() override;
};

extern template class SetupRenderStage<unsigned char>;
extern template class SetupRenderStage<unsigned short>;
extern template class SetupRenderStageTask<unsigned char>;
extern template class SetupRenderStageTask<unsigned short>;
