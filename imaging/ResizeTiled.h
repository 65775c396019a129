#pragma once
// Scaling one pixel buffer into another on all cores: the destination is cut into
// tiles, one resampling job per tile runs on the pixel pool (PixelPool.h), and the
// results of the jobs are merged. Every job maps the whole source rectangle onto the whole
// destination rectangle and writes only its own tile, so the tiles join without
// seams; the positions and weights are planned once for the whole destination and
// shared by all jobs, which makes the result identical for every tile count.
#include <memory>
#include <vector>

#include "imaging/Image.h"
#include "imaging/KLImageBuffer.h"
#include "imaging/KLRect.h"
#include "imaging/KLResult.h"
#include "imaging/PixelLayout.h"
#include "imaging/Resampler.h"

namespace ImageResize {

// One job: a non-owning view of the destination restricted to its tile (the view
// keeps the destination image alive), the shared source, the mapping and the filter
// kind, and the plan shared by the jobs of one resize (absent: the job plans for
// itself).
template <typename T>
struct ScaleTileData
{
    std::shared_ptr<Image<T>> destination;
    std::shared_ptr<Image<T>> source;
    KLRect sourceRect;
    KLRect destinationRect;
    int32_t kind = kResizeTriangle;
    std::shared_ptr<const ResamplePlan> plan;
};

template <typename T>
using ScaleTileList = std::vector<std::shared_ptr<ScaleTileData<T>>>;

// The job functor: resamples one tile and answers its result; out of memory becomes
// -108 and any other failure -1, nothing escapes.
template <typename T>
class ScaleTile
{
public:
    using result_type = KLResult;
    virtual ~ScaleTile() = default;
    virtual KLResult operator()(const std::shared_ptr<ScaleTileData<T>>& job) const;
};

// The jobs for the tiles of the destination image: SplitRectIntoTiles of its bounds
// into tileCount pieces (at least one), empty pieces skipped, in tile order. Throws
// std::bad_alloc when the views or the shared plan cannot be had.
template <typename T>
ScaleTileList<T> MakeScaleTiles(const std::shared_ptr<Image<T>>& destination, const std::shared_ptr<Image<T>>& source,
                                const KLRect& sourceRect, const KLRect& destinationRect, int32_t kind, int32_t tileCount);

// Folds a job's result into the total of a run: out of memory over error over
// cancelled over done, whatever the order in which the jobs finish.
inline void ReduceResult(KLResult& total, const KLResult& partial)
{
    MergeRenderResults(total, partial);
}

// Scales sourceRect of source onto destinationRect of destination, writing every
// destination pixel, with tileCount jobs on the pixel pool; the calling
// thread waits for them. Both buffers have the given layout and depth (1 or 2;
// anything else, or a buffer of another depth or channel count, answers -1 and
// writes nothing) and must outlive the call.
KLResult ResizeTiled(const KLImageBuffer& destination, const KLImageBuffer& source, int32_t depth,
                     const PixelLayout& layout, const KLRect& sourceRect, const KLRect& destinationRect, int32_t kind,
                     int32_t tileCount);

// Runs prepared jobs as a blocking mapped-reduce on the pixel pool.
template <typename T>
KLResult RunScaleTiles(const ScaleTileList<T>& jobs);

extern template class ScaleTile<unsigned char>;
extern template class ScaleTile<unsigned short>;
extern template ScaleTileList<unsigned char> MakeScaleTiles(const std::shared_ptr<Image<unsigned char>>&,
                                                            const std::shared_ptr<Image<unsigned char>>&,
                                                            const KLRect&, const KLRect&, int32_t, int32_t);
extern template ScaleTileList<unsigned short> MakeScaleTiles(const std::shared_ptr<Image<unsigned short>>&,
                                                             const std::shared_ptr<Image<unsigned short>>&,
                                                             const KLRect&, const KLRect&, int32_t, int32_t);
extern template KLResult RunScaleTiles(const ScaleTileList<unsigned char>&);
extern template KLResult RunScaleTiles(const ScaleTileList<unsigned short>&);

} // namespace ImageResize
