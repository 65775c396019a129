/*
 * Renders a whole image tile by tile and turns every failure into a result code. The channel
 * depth, taken from the host if there is one and else from the source image, picks the pipeline;
 * its stages are built once and then run in order over each output tile. Each stage gets input
 * pixels from the host or source, runs its tasks to the end and leaves its result in the tile
 * image, which is delivered after the last stage. One context on the driver's stack is refilled
 * between stages, so it may change only while no tasks run.
 */
#include "render/RenderImage.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <new>

#include "hostlink/IHostAdapter.h"
#include "imaging/Image.h"
#include "imaging/Resampler.h"
#include "render/Filter.h"
#include "render/ProcessTask.h"
#include "render/Progress.h"
#include "render/RenderContext.h"
#include "render/RenderStage.h"

// The host's answer wins over masks in the request. Without a host the scaled mask alone decides,
// so a full mask given by itself is ignored.
bool RenderRequest::HasMask() const
{
    if (host)
        return host->HasMask();
    return bool(scaledMask);
}

KLResult RenderRequest::FillFullMask(const KLRect& maskRect, KLImageBuffer& maskBuffer) const
{
    if (host)
        return host->GetMaskImage(maskRect, maskBuffer);
    // A hostless request that carries a scaled mask must carry the full one too, or the render
    // ends here.
    if (!fullMask)
        return KLResult(KLResult::kError);
    // Only the part common to all three rectangles is written; with no overlap the call succeeds
    // and leaves the buffer untouched.
    const KLRect area = maskRect.Intersection(fullMask->bounds).Intersection(maskBuffer.bounds);
    if (area.IsEmpty())
        return KLResult();
    // The row length comes from the target's pixel size, so both masks must use the same one.
    const size_t rowBytes = size_t(area.Width()) * size_t(maskBuffer.pixelBytes);
    for (int32_t y = area.top; y < area.bottom; ++y)
        std::copy_n(fullMask->PixelAddress(area.left, y), rowBytes, maskBuffer.PixelAddress(area.left, y));
    return KLResult();
}

unsigned RenderThreadCount()
{
    const int pool = QThreadPool::globalInstance()->maxThreadCount();
    const int ideal = QThread::idealThreadCount();
    // The smaller limit wins: a pool of 8 on 4 ideal threads gives 4. The floor of 1 also keeps a
    // negative pool limit from wrapping to a huge unsigned count.
    return unsigned(std::max(1, std::min(pool, ideal)));
}

// Fills the buffer with its part of the image as it looks at scaledImageSize; the buffer's bounds
// are in those scaled coordinates.
template <typename T>
KLResult CopySourceRegion(const RenderRequest& request, KLImageBuffer& buffer, QSize scaledImageSize)
{
    if (request.host)
        return request.host->GetScaledInputImage(buffer, scaledImageSize);
    if (!request.source)
        return KLResult(KLResult::kError);
    const KLRect whole(0, 0, scaledImageSize.width(), scaledImageSize.height());
    // A source already at the wanted size and origin needs no resampling. Otherwise its full
    // bounds map onto the whole scaled image, so a 4000 wide source asked for at 1000 shrinks by
    // 4.
    if (request.source->bounds == whole) {
        buffer.CopyRectFrom(buffer.bounds, *request.source);
        return KLResult();
    }
    Image<T> destination(request.pixelLayout, buffer);
    const Image<T> source(request.pixelLayout, *request.source);
    ResampleImage(destination, source, source.Bounds(), whole, 1);
    return KLResult();
}

namespace {

// Ends the tile loop with a result code.
struct RenderEnd
{
    KLResult result;
};

KLResult Fail(int32_t code)
{
    KLResult r;
    r.SetRaw(code);
    return r;
}

} // namespace

// Only the tile loop catches exceptions here; one thrown during the setup, such as a failed mask
// allocation, or by the final SetParameters leaves this function and is caught in RenderImage.
template <typename T>
KLResult RenderImageTiles(const RenderRequest& request, RenderPipeline<T>* pipeline)
{
    if (!pipeline || !request.filter)
        return Fail(KLResult::kError);
    Filter& filter = *request.filter;

    PixelLayout layout = request.pixelLayout;
    layout.RecomputeTotalChannels();
    const KLRect scaledImageRect = request.GetScaledImageRect();
    const KLRect scaledFilterRect = request.GetScaledFilterRect();
    const QSize scaledImageSize(scaledImageRect.Width(), scaledImageRect.Height());
    const KLPoint imageSize(scaledImageSize.width(), scaledImageSize.height());
    const KLRect imageArea(0, 0, imageSize.x, imageSize.y);

    // A given destination dictates the output size; the filter is asked only without one.
    QSize outputSize;
    if (request.destination)
        outputSize = QSize(request.destination->bounds.Width(), request.destination->bounds.Height());
    else
        outputSize = filter.GetOutputSize(request.renderPurpose, request.parameters, scaledImageSize);
    const KLRect outputImageRect(0, 0, outputSize.width(), outputSize.height());
    const KLRect outputRect =
        filter.GetOutputRect(scaledFilterRect, request.parameters).Intersection(outputImageRect);

    // Stages first: a mode without stages renders nothing, so nothing unwritten can
    // reach the host, and the stages of an earlier mode are never reused.
    pipeline->ResetStages();
    pipeline->BuildStages(request.parameters);
    if (pipeline->stages.empty())
        return Fail(KLResult::kError);

    const KLRectList tiles = pipeline->SplitIntoTiles(outputRect, request.parameters);
    FinalRenderingProgress progress(tiles);
    RenderAbortFlag abort;

    // These own the masks for the whole render, as the context below holds plain pointers to them.
    std::shared_ptr<SingleChannelImage<T>> fullMask;
    std::shared_ptr<SingleChannelImage<T>> scaledMask;
    if (request.HasMask()) {
        fullMask = std::make_shared<SingleChannelImage<T>>(request.filterRect);
        const KLResult filled = request.FillFullMask(fullMask->Bounds(), fullMask->buffer);
        if (!filled.IsDone())
            return filled;
        if (request.scaledMask) {
            scaledMask = std::make_shared<SingleChannelImage<T>>(scaledFilterRect);
            scaledMask->buffer.CopyRectFrom(scaledMask->Bounds(), *request.scaledMask);
        } else {
            scaledMask = std::make_shared<SingleChannelImage<T>>(fullMask->buffer);
        }
    }

    RenderContext<T> context;
    context.imageRect = request.imageRect;
    context.filterRect = request.filterRect;
    context.wholeImageRect = request.wholeImageRect;
    context.scaledImageRect = scaledImageRect;
    context.outputImageRect = outputImageRect;
    context.scaledFilterRect = scaledFilterRect;
    context.fullMask = fullMask.get();
    context.scaledMask = scaledMask.get();
    context.parameters = &request.parameters;
    context.abortTester = &abort;
    // A render at quarter scale gives 4 here; the scale must not be zero.
    context.inverseScale = 1.0 / request.scale;
    context.notFinalRender = request.renderPurpose != kRenderPurposeFinal;

    const unsigned threads = request.allowThreads ? RenderThreadCount() : 1u;

    try {
        for (size_t i = 0; i < tiles.size(); ++i) {
            const KLRect& tile = tiles[i];
            auto tileImage = std::make_shared<Image<T>>(layout, tile);

            // The sum is needed before the first stage can get its share: weights 1 and 3 give the
            // ranges 0 to 0.25 and 0.25 to 1. Both passes must see equal weights for the last
            // range to end at 1. If the sum is zero, every range stays at 0.
            double weightSum = 0.0;
            for (const auto& stage : pipeline->stages)
                weightSum += stage->GetProgressWeight(&context);
            double lo = 0.0;

            for (const auto& stage : pipeline->stages) {
                auto range = std::make_shared<ProgressRange>();
                const double weight = stage->GetProgressWeight(&context);
                const double hi = weightSum > 0.0 ? lo + weight / weightSum : lo;
                range->SetRange(&progress, lo, hi);
                lo = hi;

                KLRect inputRect;
                stage->GetInputRect(tile, scaledFilterRect, &context, imageSize, inputRect);
                // A stage may ask for pixels beyond the image edge; these are cut off. If nothing
                // remains, the stage runs with a null source.
                inputRect.Intersect(imageArea);
                std::shared_ptr<Image<T>> input;
                if (!inputRect.IsEmpty()) {
                    input = std::make_shared<Image<T>>(layout, inputRect);
                    const KLResult copied = CopySourceRegion<T>(request, input->buffer, scaledImageSize);
                    if (!copied.IsDone())
                        throw RenderEnd{copied};
                    context.source = input;
                    CopyImageOverlap(*tileImage, *input, input->Bounds());
                }
                // Passing the buffer's own size as the scaled size requests the whole image shrunk
                // or enlarged to those dimensions, independent of the render scale.
                if (KLImageBuffer* auxiliary = stage->GetAuxiliaryInputBuffer(layout, &context)) {
                    const QSize auxSize(auxiliary->bounds.Width(), auxiliary->bounds.Height());
                    const KLResult copied = CopySourceRegion<T>(request, *auxiliary, auxSize);
                    if (!copied.IsDone())
                        throw RenderEnd{copied};
                }
                context.destination = tileImage;

                RenderStageTaskList<T> tasks;
                stage->CreateTasks(tasks, threads, &context);
                // The sinks must be in place before the run, because the relay reads them from its
                // first tick and takes the smallest fraction among sinks of this type.
                for (auto& task : tasks)
                    task->SetProgressSink(std::make_shared<RenderStageTaskProgress>());
                // Blocks until the last task has ended, so the context and images can be changed
                // afterwards. Task exceptions, aborts included, come back as a code rather than
                // being thrown.
                const KLResult merged = RunStageTasks<T>(tasks, abort, request.delegate, range, progress);
                // The context and the local pointer both hold the input, so both must let go for
                // its memory to be freed before the next stage allocates.
                tasks.clear();
                context.source.reset();
                input.reset();
                if (!merged.IsDone())
                    throw RenderEnd{merged};
            }

            // Delivery happens once per tile, after all its stages; if a later tile fails, nothing
            // here takes back those already delivered.
            if (request.host) {
                const KLResult put = request.host->PutOutputImage(tileImage->buffer);
                if (!put.IsDone())
                    throw RenderEnd{put};
            } else if (request.destination) {
                request.destination->CopyRectFrom(request.destination->bounds, tileImage->buffer);
            } else {
                throw RenderEnd{Fail(KLResult::kError)};
            }
            context.destination.reset();
            progress.SetTile(int32_t(i + 1));
        }
    } catch (const RenderEnd& end) {
        // Keeps the original code, which the catch-all below would flatten to a general error.
        return end.result;
    } catch (const std::bad_alloc&) {
        return Fail(KLResult::kOutOfMemory);
    } catch (...) {
        return Fail(KLResult::kError);
    }

    // Reached only when every tile was delivered, so a failed or stopped render leaves the
    // filter's parameters alone. An empty tile list also gets here and counts as success.
    filter.SetParameters(request.parameters);
    return KLResult();
}

KLResult RenderImage(const RenderRequest& request)
{
    try {
        if (!request.filter)
            return Fail(KLResult::kError);
        // Stays 0 when there is neither host nor source, which falls to the default case and
        // fails.
        int depth = 0;
        if (request.host)
            depth = request.host->GetBytesPerChannel();
        else if (request.source)
            depth = request.source->bytesPerChannel;
        switch (depth) {
        case kDepth8:
            return RenderImageTiles<unsigned char>(request, request.filter->GetRenderPipeline8());
        case kDepth16:
            return RenderImageTiles<unsigned short>(request, request.filter->GetRenderPipeline16());
        default:
            return Fail(KLResult::kError);
        }
    } catch (const std::bad_alloc&) {
        return Fail(KLResult::kOutOfMemory);
    } catch (...) {
        return Fail(KLResult::kError);
    }
}

// The template bodies live in this source file, so other units can link only against the depths
// instantiated here.
template KLResult RenderImageTiles(const RenderRequest&, RenderPipeline<unsigned char>*);
template KLResult RenderImageTiles(const RenderRequest&, RenderPipeline<unsigned short>*);
template KLResult CopySourceRegion<unsigned char>(const RenderRequest&, KLImageBuffer&, QSize);
template KLResult CopySourceRegion<unsigned short>(const RenderRequest&, KLImageBuffer&, QSize);
