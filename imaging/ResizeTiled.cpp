/*
 * Cuts the destination into tiles, resamples each tile as a job on the pixel pool and merges the
 * results into one. ResizeTiled checks the buffers and picks the pixel type from the depth,
 * ResizeWithDepth wraps them as images, MakeScaleTiles turns these into jobs and RunScaleTiles
 * blocks until the jobs are done. The jobs share the source and one constant plan, which they only
 * read, and each writes through a view of its own tile.
 */
#include "imaging/ResizeTiled.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

#include "imaging/PixelPool.h"

namespace ImageResize {

template <typename T>
KLResult ScaleTile<T>::operator()(const std::shared_ptr<ScaleTileData<T>>& job) const
{
    // ResampleImage reports trouble by throwing, while the reduction merges KLResult values, so
    // the call is wrapped to turn an exception into a result.
    return RunToResult([&] {
        if (job->plan)
            ResampleImage(*job->destination, *job->source, *job->plan);
        else
            ResampleImage(*job->destination, *job->source, job->sourceRect, job->destinationRect, job->kind);
    });
}

template <typename T>
ScaleTileList<T> MakeScaleTiles(const std::shared_ptr<Image<T>>& destination, const std::shared_ptr<Image<T>>& source,
                                const KLRect& sourceRect, const KLRect& destinationRect, int32_t kind, int32_t tileCount)
{
    ScaleTileList<T> jobs;
    const KLRect& bounds = destination->Bounds();
    // An empty destination yields no jobs and no plan, and RunScaleTiles answers an empty list
    // with the default result.
    if (bounds.IsEmpty())
        return jobs;
    // Raised to 1 before the conversion: a tileCount of -3 would otherwise become 4294967293.
    const unsigned count = unsigned(std::max(tileCount, 1));
    const KLRectList tiles = SplitRectIntoTiles(bounds, count);
    // Planned once for the whole destination: every tile reads the same tables.
    auto plan = std::make_shared<const ResamplePlan>(source->Bounds(), bounds, sourceRect, destinationRect, kind);
    const size_t used = std::min(tiles.size(), size_t(count));
    jobs.reserve(used);
    for (size_t i = 0; i < used; ++i) {
        const KLRect& tile = tiles[i];
        if (tile.Area() == 0)
            continue;
        auto job = std::make_shared<ScaleTileData<T>>();
        // The view holds the destination image too: a job that outlives its owner's
        // wait (a pyramid destroyed while a level runs) still writes into live pixels.
        job->destination = std::shared_ptr<Image<T>>(
            new Image<T>(destination->layout, destination->buffer.SubView(tile)),
            [keep = destination](Image<T>* view) { delete view; });
        job->source = source;
        // The mapping is repeated beside the plan because the functor falls back to it when a job
        // has no plan.
        job->sourceRect = sourceRect;
        job->destinationRect = destinationRect;
        job->kind = kind;
        // Each job shares ownership, so the tables live until the last job is gone.
        job->plan = plan;
        jobs.push_back(std::move(job));
    }
    return jobs;
}

template <typename T>
KLResult RunScaleTiles(const ScaleTileList<T>& jobs)
{
    if (jobs.empty())
        return KLResult();
    // SequentialReduce lets one thread at a time call ReduceResult, so the total needs no lock;
    // UnorderedReduce is enough because merging does not depend on which job ends first.
    return QtConcurrent::blockingMappedReduced<KLResult>(
        PixelPool(), jobs, ScaleTile<T>(), ReduceResult, QtConcurrent::UnorderedReduce | QtConcurrent::SequentialReduce);
}

namespace {

template <typename T>
KLResult ResizeWithDepth(const KLImageBuffer& destination, const KLImageBuffer& source, const PixelLayout& layout,
                         const KLRect& sourceRect, const KLRect& destinationRect, int32_t kind, int32_t tileCount)
{
    auto dst = std::make_shared<Image<T>>(layout, destination);
    auto src = std::make_shared<Image<T>>(layout, source);
    return RunScaleTiles(MakeScaleTiles(dst, src, sourceRect, destinationRect, kind, tileCount));
}

} // namespace

KLResult ResizeTiled(const KLImageBuffer& destination, const KLImageBuffer& source, int32_t depth,
                     const PixelLayout& layout, const KLRect& sourceRect, const KLRect& destinationRect, int32_t kind,
                     int32_t tileCount)
{
    // Buffers of another depth than the one asked for, or whose pixels do not hold the
    // layout's channels, would be read or written past their rows.
    const int32_t channels = layout.colourChannels + (layout.hasAlpha ? 1 : 0);
    if (destination.bytesPerChannel != depth || source.bytesPerChannel != depth || destination.channels != channels ||
        source.channels != channels)
        return KLResult(KLResult::kError);
    // The check above only proves that the buffers agree with the request, so a matching depth of
    // 4 would still get here and end in the default branch.
    switch (depth) {
    case kDepth8:
        return ResizeWithDepth<unsigned char>(destination, source, layout, sourceRect, destinationRect, kind,
                                              tileCount);
    case kDepth16:
        return ResizeWithDepth<unsigned short>(destination, source, layout, sourceRect, destinationRect, kind,
                                               tileCount);
    default:
        return KLResult(KLResult::kError);
    }
}

// The templates are defined in this source file, so these instantiations supply the code that the
// header's extern declarations promise; a further pixel type needs its own set in both places.
template class ScaleTile<unsigned char>;
template class ScaleTile<unsigned short>;
template ScaleTileList<unsigned char> MakeScaleTiles(const std::shared_ptr<Image<unsigned char>>&,
                                                     const std::shared_ptr<Image<unsigned char>>&, const KLRect&,
                                                     const KLRect&, int32_t, int32_t);
template ScaleTileList<unsigned short> MakeScaleTiles(const std::shared_ptr<Image<unsigned short>>&,
                                                      const std::shared_ptr<Image<unsigned short>>&, const KLRect&,
                                                      const KLRect&, int32_t, int32_t);
template KLResult RunScaleTiles(const ScaleTileList<unsigned char>&);
template KLResult RunScaleTiles(const ScaleTileList<unsigned short>&);

} // namespace ImageResize
