#pragma once
// The film pipeline's main stages: each cuts the tile into strips (one per thread, or
// a few per thread where the apron is small: FilmStripCount) and makes one task per
// strip, writing in place through a view of the tile's target image, so no strip is
// copied or merged after the run. Each task reads its strip plus
// an apron (the reach of blur, sharpening and halation) from the stage's source.
#include <cstdint>
#include <memory>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/KLRect.h"
#include "render/RenderStage.h"

// Apron of every strip in full-resolution pixels: ceil(4 x (blur + sharpen +
// halation reach)) + 2, in single precision, measured against the reference rectangle
// (the whole image at full size).
int32_t StripApron(const ParameterMap& parameters, const KLRect& reference);

// A non-owning view of target over strip (which lies inside the target's bounds).
template <typename T>
std::shared_ptr<Image<T>> MakeStripView(const Image<T>& target, const KLRect& strip);

// How many strips a film stage cuts a tile of the given bounds into: one per thread,
// or kStripsPerThread per thread when that many strips together read at most
// kMaxApronShare more pixels than the tile holds (the apron is small against them).
// Smaller strips let the threads that finish early take more work instead of waiting
// for the slowest strip; where the apron is small the pixels hardly depend on the cut
// (a recursive blur's tail past the apron moves a few values by a step or two). One
// thread keeps one strip. The strips counted are those of FilmStrips with the given
// widening.
constexpr uint32_t kStripsPerThread = 4;
constexpr double kMaxApronShare = 0.25;
uint32_t FilmStripCount(const KLRect& tile, int32_t apron, uint32_t threadCount, int32_t widening = 1);

// The colour film's strips are kColourStripWidening times as wide as they are tall
// (the black-and-white film's about square): its row steps (the vignette's noise and
// mask, the grain's row terms, the loads) pay a part per row of a strip, which
// narrow strips pay more often, and its small apron costs little more on a wider
// strip.
constexpr int32_t kColourStripWidening = 4;

// count strips covering tile without overlap: the tile's cut into count nearly equal
// parts (SplitRectIntoTiles) of a rectangle widening times narrower, stretched back to
// the tile's width, so that each is about widening times as wide as it is tall.
KLRectList FilmStrips(const KLRect& tile, uint32_t count, int32_t widening);

// Whether a film stage works the tile as one task whose steps run in bands on the
// pool (ParallelBands) instead of cutting it into strips: when the strips, one per
// thread, would together read more than kWideApronShare times the pixels of the tile
// plus its apron (a wide blur, sharpening or halation would be worked that many times
// over). One thread always has one strip, which is the same work.
constexpr double kWideApronShare = 1.5;
bool FilmTileInBands(const KLRect& tile, int32_t apron, uint32_t threadCount);

// Fills tasks with one Task per strip of the context's target image (stripCount
// strips; an empty strip still gets a task, without strip image), or with one task
// without strip image when the context has no target.
template <typename T, typename Task>
void MakeStripTasks(RenderStage<T>* stage, RenderStageTaskList<T>& tasks, uint32_t stripCount,
                    RenderContext<T>* context, int32_t widening = 1)
{
    tasks.clear();
    if (!context->destination) {
        tasks.push_back(std::make_shared<Task>(stage, context));
        return;
    }
    const KLRectList strips = FilmStrips(context->destination->Bounds(), stripCount, widening);
    tasks.reserve(strips.size());
    for (const KLRect& strip : strips) {
        auto task = std::make_shared<Task>(stage, context);
        if (!strip.IsEmpty())
            task->stripImage = MakeStripView(*context->destination, strip);
        tasks.push_back(std::move(task));
    }
}

// The input rectangle of both main stages (and of the Setup stage): the tile grown by
// the strip apron, not clipped.
template <typename T>
KLRect MainStageInputRect(const KLRect& tile, const RenderContext<T>& context);

// The common body of the two main stages; Task is the film's strip task.
template <typename T, template <typename> class Task>
class FilmMainRenderStage : public RenderStage<T>
{
public:
    using RenderStage<T>::RenderStage;
    void CreateTasks(RenderStageTaskList<T>& tasks, uint32_t threadCount, RenderContext<T>* context) override;
    void GetInputRect(const KLRect& tile, const KLRect& scaledFilterRect, RenderContext<T>* context,
                      const KLPoint& imageSize, KLRect& inputRect) override;
    // Each task waits for the rows of its strip and of each band it loads, and copies
    // (or stores) every pixel of its strip itself.
    bool ReadsSourceRowsAsTheyArrive() const override { return true; }
    // The strips write only their own tile and read the source and the render state
    // the Setup stage made for the whole render.
    bool TilesMayOverlap(RenderContext<T>*) const override { return true; }
};

template <typename T>
class ColorFilmMainRenderStageTask;
template <typename T>
class BlackAndWhiteMainRenderStageTask;

template <typename T>
class ColorFilmMainRenderStage : public FilmMainRenderStage<T, ColorFilmMainRenderStageTask>
{
public:
    using FilmMainRenderStage<T, ColorFilmMainRenderStageTask>::FilmMainRenderStage;
};

template <typename T>
class BlackAndWhiteMainRenderStage : public FilmMainRenderStage<T, BlackAndWhiteMainRenderStageTask>
{
public:
    using FilmMainRenderStage<T, BlackAndWhiteMainRenderStageTask>::FilmMainRenderStage;
};

extern template class FilmMainRenderStage<unsigned char, ColorFilmMainRenderStageTask>;
extern template class FilmMainRenderStage<unsigned short, ColorFilmMainRenderStageTask>;
extern template class FilmMainRenderStage<unsigned char, BlackAndWhiteMainRenderStageTask>;
extern template class FilmMainRenderStage<unsigned short, BlackAndWhiteMainRenderStageTask>;
extern template class ColorFilmMainRenderStage<unsigned char>;
extern template class ColorFilmMainRenderStage<unsigned short>;
extern template class BlackAndWhiteMainRenderStage<unsigned char>;
extern template class BlackAndWhiteMainRenderStage<unsigned short>;
