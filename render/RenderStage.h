#pragma once
// The pieces a render pipeline is made of. A pipeline runs its stages in order on
// every tile; a stage cuts its work on a tile into tasks (one per strip) that run
// concurrently on the thread pool; each task writes its strip through a view into the
// tile's target image.
//
// Ownership: a filter owns its pipelines as members, a pipeline owns its stages through
// shared pointers; tasks point to their stage, stages to their pipeline and pipelines
// to their filter with plain pointers, so each outlives everything that points to it.
#include <cstdint>
#include <memory>
#include <vector>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/KLImageBuffer.h"
#include "imaging/KLRect.h"
#include "imaging/PixelLayout.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

class Filter;
template <typename T>
class RenderStage;

// The work of one stage on one strip.
template <typename T>
class RenderStageTask
{
public:
    RenderStageTask(RenderStage<T>* stage, RenderContext<T>* context) : stage(stage), context(context) {}
    RenderStageTask(const RenderStageTask&) = delete;
    RenderStageTask& operator=(const RenderStageTask&) = delete;

    // Runs once on a pool thread. Reads the context and the pipeline's shared render
    // state, writes the task's strip, reports through ranges under the progress sink,
    // and fails by throwing (RenderAbortException, std::bad_alloc); the task runner
    // turns exceptions into result codes.
    virtual void Process() {}
    virtual std::shared_ptr<ProgressUpdateSink> GetProgressSink() const { return progressSink; }
    virtual void SetProgressSink(std::shared_ptr<ProgressUpdateSink> sink) { progressSink = std::move(sink); }
    virtual ~RenderStageTask() = default;

    RenderStage<T>* stage = nullptr;
    RenderContext<T>* context = nullptr;
    // Empty until the render driver gives the task its own RenderStageTaskProgress.
    std::shared_ptr<ProgressUpdateSink> progressSink;
};

// Common base of the tasks that produce pixels of a tile: the Setup task and the two
// main-stage tasks.
template <typename T>
class TileRenderStageTask : public RenderStageTask<T>
{
public:
    using RenderStageTask<T>::RenderStageTask;
    ~TileRenderStageTask() override = 0;

    // The pixels the task must produce: a view into the tile's target image; empty for
    // a task with nothing to produce.
    std::shared_ptr<Image<T>> stripImage;
};

template <typename T>
TileRenderStageTask<T>::~TileRenderStageTask() = default;

template <typename T>
using RenderStageTaskList = std::vector<std::shared_ptr<RenderStageTask<T>>>;

template <typename T>
class RenderPipeline;

// One pass of a pipeline over a tile.
template <typename T>
class RenderStage
{
public:
    explicit RenderStage(RenderPipeline<T>* pipeline) : pipeline(pipeline) {}
    RenderStage(const RenderStage&) = delete;
    RenderStage& operator=(const RenderStage&) = delete;
    virtual ~RenderStage() = default;

    // Empties tasks and fills it with this stage's tasks for the context's tile;
    // threadCount is at least 1.
    virtual void CreateTasks(RenderStageTaskList<T>& tasks, uint32_t threadCount, RenderContext<T>* context) = 0;
    // Writes into inputRect the source pixels the stage needs for tile. imageSize is
    // (width, height) of the image; the driver intersects the answer with the image.
    virtual void GetInputRect(const KLRect& tile, const KLRect& scaledFilterRect, RenderContext<T>* context,
                              const KLPoint& imageSize, KLRect& inputRect)
    {
        (void)tile;
        (void)scaledFilterRect;
        (void)context;
        (void)imageSize;
        (void)inputRect;
    }
    // A buffer the driver would fill from the source for the tile; no stage wants one.
    virtual KLImageBuffer* GetAuxiliaryInputBuffer(const PixelLayout& layout, RenderContext<T>* context)
    {
        (void)layout;
        (void)context;
        return nullptr;
    }
    // Whether the stage's tasks may start before the source rows of the tile have
    // arrived: they read source rows only after context->AwaitSourceRows for them, and
    // they write every pixel of the tile they produce without the driver having copied
    // the source into it first. A stage that reads no source pixels at all qualifies.
    virtual bool ReadsSourceRowsAsTheyArrive() const { return false; }
    // Whether, as a tile's last stage, this stage's tasks for the next tile may start
    // while its tasks for this tile still run: they write nothing but their own tile
    // and read no state that a stage of the next tile could change.
    virtual bool TilesMayOverlap(RenderContext<T>* context) const
    {
        (void)context;
        return false;
    }
    // This stage's share of a tile's progress, relative to the other stages.
    virtual double GetProgressWeight(RenderContext<T>* context)
    {
        (void)context;
        return 1.0;
    }

    // The pipeline that made the stage; the film tasks reach the shared render state
    // through it.
    RenderPipeline<T>* pipeline = nullptr;
};

template <typename T>
class RenderPipeline
{
public:
    explicit RenderPipeline(Filter* owner = nullptr) : owner(owner) {}
    RenderPipeline(const RenderPipeline&) = delete;
    RenderPipeline& operator=(const RenderPipeline&) = delete;
    virtual ~RenderPipeline() = default;

    virtual void BuildStages(const ParameterMap& parameters) { (void)parameters; }
    virtual void ResetStages() {}
    // Squares of side 1000; the base ignores the parameters.
    virtual KLRectList SplitIntoTiles(const KLRect& rect, const ParameterMap& parameters)
    {
        (void)parameters;
        return SplitRectIntoSquares(rect, 1000);
    }

    // In the order in which they run on a tile.
    std::vector<std::shared_ptr<RenderStage<T>>> stages;
    Filter* owner = nullptr;
};
