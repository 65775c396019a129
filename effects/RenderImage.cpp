#include "effects/RenderImage.h"

#include "imaging/HugePages.h"

#include <QThread>
#include <QThreadPool>
#include <cstdlib>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <array>
#include <deque>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <limits>
#include <set>
#include <new>

#include "effects/WorkingImage.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/Image.h"
#include "imaging/PixelPool.h"
#include "imaging/Resampler.h"
#include "effects/VelostraFilter.h"
#include "render/ProcessTask.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"
#include "render/RenderStage.h"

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
    if (!fullMask || !fullMask->SameFormatAs(maskBuffer))
        return KLResult(KLResult::kError);
    const KLRect area = maskRect.Intersection(fullMask->bounds).Intersection(maskBuffer.bounds);
    if (area.IsEmpty())
        return KLResult();
    const size_t rowBytes = size_t(area.Width()) * size_t(maskBuffer.pixelBytes);
    for (int32_t y = area.top; y < area.bottom; ++y)
        std::copy_n(fullMask->PixelAddress(area.left, y), rowBytes, maskBuffer.PixelAddress(area.left, y));
    return KLResult();
}

unsigned RenderThreadCount()
{
    const int pool = PixelPool()->maxThreadCount();
    const int ideal = QThread::idealThreadCount();
    return unsigned(std::max(1, std::min(pool, ideal)));
}

namespace {

// Copies the rows of rect in bands on the pool: source fetches, the tile's start and
// deliveries are plain copies of tens of megabytes (and the first touch of fresh
// pages), which would otherwise run on the driving thread alone between stage runs.
// Answers -1, copying nothing, when the two buffers differ in format.
int ParallelCopyRect(KLImageBuffer& destination, const KLImageBuffer& source, const KLRect& rect)
{
    if (!destination.SameFormatAs(source))
        return -1;
    const KLRect area = rect.Intersection(destination.bounds).Intersection(source.bounds);
    if (area.IsEmpty())
        return 0;
    // Bands of at least 32 rows, one or a few per pool thread.
    const int32_t bands = std::min<int32_t>(int32_t(RenderThreadCount()) * 2, std::max(1, area.Height() / 32));
    if (bands <= 1)
        return destination.CopyRectFrom(area, source);
    std::vector<KLRect> parts;
    parts.reserve(size_t(bands));
    for (int32_t i = 0; i < bands; ++i) {
        const int32_t top = area.top + int32_t(int64_t(area.Height()) * i / bands);
        const int32_t bottom = area.top + int32_t(int64_t(area.Height()) * (i + 1) / bands);
        parts.emplace_back(area.left, top, area.right, bottom);
    }
    QtConcurrent::blockingMap(PixelPool(), parts,
                              [&destination, &source](const KLRect& part) { destination.CopyRectFrom(part, source); });
    return 0;
}

} // namespace

namespace {

// Waits until the rows of the request's source that reading `area` of it takes have
// arrived (see RenderRequest::awaitSourceRows).
KLResult AwaitSourceRows(const RenderRequest& request, const KLRect& area)
{
    if (!request.awaitSourceRows || !request.source)
        return KLResult();
    const KLRect& bounds = request.source->bounds;
    const KLRect rows = area.Intersection(bounds);
    if (rows.IsEmpty())
        return KLResult();
    return request.awaitSourceRows(KLRect(bounds.left, rows.top, bounds.right, rows.bottom));
}

// The rows of a source read in place never came (a damaged file): the task that
// waited for them fails, which ends the render as the tile-level wait's -1 does.
struct SourceRowsMissing : std::runtime_error
{
    SourceRowsMissing() : std::runtime_error("the source rows never came") {}
};

// The pool-side wait of a stage that reads the source band by band (see
// RenderContext::waitForSourceRows): in slices, so that an abort of the render ends it
// within one slice even while no row arrives.
void WaitForSourceRowsOnPool(const RenderRequest& request, AbortTester& abort, int32_t rowEnd)
{
    const KLRect& bounds = request.source->bounds;
    const int32_t rows = std::min(rowEnd, bounds.bottom);
    if (rows <= bounds.top)
        return;
    constexpr std::chrono::milliseconds kSlice(10);
    for (;;) {
        abort.ThrowIfAborted();
        switch (request.sourceRowsOnAnyThread(int(rows), kSlice)) {
        case SourceRows::Arrived:
            return;
        case SourceRows::Never:
            throw SourceRowsMissing();
        case SourceRows::Pending:
            break;
        }
    }
}

} // namespace

template <typename T>
KLResult CopySourceRegion(const RenderRequest& request, KLImageBuffer& buffer, QSize scaledImageSize)
{
    if (request.host)
        return request.host->GetScaledInputImage(buffer, scaledImageSize);
    // A source of another format than the render's layout cannot be read as its pixels.
    if (!request.source || !request.source->SameFormatAs(buffer))
        return KLResult(KLResult::kError);
    const KLRect whole(0, 0, scaledImageSize.width(), scaledImageSize.height());
    // A region of a source of the render's size reads its own rows; a resample, all.
    const bool sameSize = request.source->bounds == whole;
    const KLResult arrived = AwaitSourceRows(request, sameSize ? buffer.bounds : request.source->bounds);
    if (!arrived.IsDone())
        return arrived;
    if (sameSize) {
        ParallelCopyRect(buffer, *request.source, buffer.bounds);
        return KLResult();
    }
    Image<T> destination(request.pixelLayout, buffer);
    const Image<T> source(request.pixelLayout, *request.source);
    ResampleImage(destination, source, source.Bounds(), whole, 1);
    return KLResult();
}

namespace {

// The memory of the stage input images or of the tile images, kept from stage to stage
// and tile to tile so that only the first tile pays for fresh pages (and no tile's end
// hands them back to the system). Holds at most one image's worth (the largest tile,
// plus apron for the input); the images are non-owning views of it. The memory comes
// from the working-image cache, so a render in a batch takes the last one's.
class PixelArena
{
public:
    template <typename T>
    std::shared_ptr<Image<T>> Acquire(const PixelLayout& layout, const KLRect& rect)
    {
        PixelLayout l = layout;
        l.RecomputeTotalChannels();
        const int64_t pixelBytes = int64_t(sizeof(T)) * l.totalChannels;
        const int64_t rowBytes = (int64_t(rect.Width()) * pixelBytes + 3) / 4 * 4;
        const int64_t size = rowBytes * rect.Height();
        if (rowBytes > std::numeric_limits<int32_t>::max())
            throw KLBadAlloc();
        if (size > capacity_) {
            memory_.reset();
            capacity_ = 0;
            memory_ = CreateRenderBlock(size_t(size));
            capacity_ = size;
        }
        KLImageBuffer view(memory_.get(), int32_t(rowBytes), rect, int32_t(sizeof(T)), l.totalChannels);
        return std::make_shared<Image<T>>(l, view);
    }

private:
    std::shared_ptr<unsigned char> memory_; // from the working-image cache while one is open
    int64_t capacity_ = 0;
};

// The pipelines whose render is under way. A render waits in an event loop where
// another one may start (a thumbnail); that one must bring a filter of its own, since
// rebuilding the stages or refilling the shared state of a pipeline whose tasks are
// running would pull them from under those tasks. Touched by the driving thread only.
class PipelineInUse
{
public:
    explicit PipelineInUse(const void* pipeline) : pipeline_(pipeline), taken_(Active().insert(pipeline).second) {}
    ~PipelineInUse()
    {
        if (taken_)
            Active().erase(pipeline_);
    }
    PipelineInUse(const PipelineInUse&) = delete;
    PipelineInUse& operator=(const PipelineInUse&) = delete;
    bool Taken() const { return taken_; }

private:
    static std::set<const void*>& Active()
    {
        static std::set<const void*> active;
        return active;
    }
    const void* pipeline_;
    bool taken_;
};

// Whether the two buffers' memory overlaps anywhere.
bool MemoryOverlaps(const KLImageBuffer& a, const KLImageBuffer& b)
{
    const auto begin = [](const KLImageBuffer& x) { return reinterpret_cast<uintptr_t>(x.data); };
    const auto end = [&begin](const KLImageBuffer& x) { return begin(x) + uintptr_t(x.ByteSize()); };
    return !(end(a) <= begin(b) || end(b) <= begin(a));
}

// Whether the buffer's pixels can be read as an Image<T> of the layout where they lie.
template <typename T>
bool HoldsPixelsOf(const KLImageBuffer& b, const PixelLayout& layout)
{
    return b.bytesPerChannel == int32_t(sizeof(T)) && b.channels == layout.totalChannels &&
           b.pixelBytes == int32_t(sizeof(T)) * layout.totalChannels && b.rowBytes % int32_t(sizeof(T)) == 0;
}

// Whether the stage inputs may be views of the request's source buffer: no host, the
// source covers the image at the render's size in the render's format, and the
// destination does not share its memory (an in-place render delivers into the source
// that the aprons of later tiles read).
template <typename T>
bool SourceReadableInPlace(const RenderRequest& request, const PixelLayout& layout, QSize scaledImageSize)
{
    const KLImageBuffer& source = *request.source;
    if (source.bounds != KLRect(0, 0, scaledImageSize.width(), scaledImageSize.height()) ||
        !HoldsPixelsOf<T>(source, layout))
        return false;
    return !request.destination || !MemoryOverlaps(*request.destination, source);
}

// Whether the tile may be rendered where it lies in the request's destination: the
// caller allows it, the destination holds the render's pixel format around the whole
// tile, and the source (read by later tiles' aprons) lies elsewhere.
template <typename T>
bool TileRendersIntoDestination(const RenderRequest& request, const PixelLayout& layout, const KLRect& tile)
{
    if (!request.renderIntoDestination || request.host || !request.destination)
        return false;
    const KLImageBuffer& d = *request.destination;
    if (!d.data || !HoldsPixelsOf<T>(d, layout) || !tile.IsInside(d.bounds))
        return false;
    return !request.source || !MemoryOverlaps(d, *request.source);
}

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

template <typename T>
KLResult RenderImageTiles(const RenderRequest& request, RenderPipeline<T>* pipeline)
{
    if (!pipeline || !request.filter || !(request.scale > 0.0))
        return Fail(KLResult::kError);
    const PipelineInUse inUse(pipeline);
    if (!inUse.Taken())
        return Fail(KLResult::kError);
    Filter& filter = *request.filter;

    PixelLayout layout = request.pixelLayout;
    layout.RecomputeTotalChannels();
    const KLRect scaledImageRect = request.GetScaledImageRect();
    const KLRect scaledFilterRect = request.GetScaledFilterRect();
    const QSize scaledImageSize(scaledImageRect.Width(), scaledImageRect.Height());
    const KLPoint imageSize(scaledImageSize.width(), scaledImageSize.height());
    const KLRect imageArea(0, 0, imageSize.x, imageSize.y);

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

    KLRectList tiles = pipeline->SplitIntoTiles(outputRect, request.parameters);
    if (request.tileDelivered || request.awaitSourceRows)
        std::stable_sort(tiles.begin(), tiles.end(), [](const KLRect& a, const KLRect& b) { return a.top < b.top; });
    FinalRenderingProgress progress(tiles);
    RenderAbortFlag abort;

    std::shared_ptr<SingleChannelImage<T>> fullMask;
    std::shared_ptr<SingleChannelImage<T>> scaledMask;
    if (request.HasMask()) {
        fullMask = std::make_shared<SingleChannelImage<T>>(request.filterRect);
        const KLResult filled = request.FillFullMask(fullMask->Bounds(), fullMask->buffer);
        if (!filled.IsDone())
            return filled;
        if (request.scaledMask) {
            scaledMask = std::make_shared<SingleChannelImage<T>>(scaledFilterRect);
            // A mask of another depth or channel count would leave the copy unwritten.
            if (scaledMask->buffer.CopyRectFrom(scaledMask->Bounds(), *request.scaledMask) != 0)
                return Fail(KLResult::kError);
        } else {
            scaledMask = std::make_shared<SingleChannelImage<T>>(fullMask->buffer);
        }
    }

    // Two tile slots: while the last stage of one tile runs on the pool, the driving
    // thread prepares the next tile in the other slot and queues its last stage behind
    // it, so the threads that finish the first tile's strips early go on with the
    // next tile's instead of waiting for its slowest strip. Each slot has its own
    // context (the tasks read it while they run) and its own memory.
    struct TileSlot
    {
        RenderContext<T> context;
        PixelArena inputArena;
        PixelArena tileArena;
    };
    std::array<TileSlot, 2> tileSlots;
    for (TileSlot& slot : tileSlots) {
        RenderContext<T>& context = slot.context;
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
        context.inverseScale = 1.0 / request.scale;
        context.notFinalRender = request.renderPurpose != kRenderPurposeFinal;
        context.imageSeed = request.randomValue;
    }

    const unsigned threads = request.allowThreads ? RenderThreadCount() : 1u;
    // A source buffer that already is the image at the render's size, in the render's
    // format, is read where it lies instead of being copied for every tile: it does not
    // change during the render unless the render writes into it.
    const bool sourceInPlace = !request.host && request.source && SourceReadableInPlace<T>(request, layout, scaledImageSize);
    // Rows still arriving are waited for by the tile (before a stage reads them) or,
    // for a stage that reads them band by band, by each band on its pool thread.
    std::function<void(int32_t)> waitOnPool;
    if (sourceInPlace && request.awaitSourceRows && request.sourceRowsOnAnyThread)
        waitOnPool = [&request, &abort](int32_t rowEnd) { WaitForSourceRowsOnPool(request, abort, rowEnd); };
    // The tasks' float working images reuse each other's memory for the whole render.
    const WorkingImageCache workingImages;

    // Hands a finished tile to the host or the destination, in tile order.
    const auto deliver = [&](size_t index, const KLRect& tile, const Image<T>& tileImage, bool inDestination) {
        if (request.host) {
            const KLResult put = request.host->PutOutputImage(tileImage.buffer);
            if (!put.IsDone())
                throw RenderEnd{put};
        } else if (request.destination) {
            if (!inDestination &&
                ParallelCopyRect(*request.destination, tileImage.buffer, request.destination->bounds) != 0)
                throw RenderEnd{Fail(KLResult::kError)}; // a destination of another format
            if (request.tileDelivered)
                request.tileDelivered(tile);
        } else {
            throw RenderEnd{Fail(KLResult::kError)};
        }
        progress.SetTile(int32_t(index + 1));
    };

    // Tiles whose last stage runs on the pool, oldest first (at most two).
    struct RunningTile
    {
        size_t index = 0;
        KLRect tile;
        bool inDestination = false;
        std::shared_ptr<Image<T>> tileImage;
        RenderContext<T>* context = nullptr;
        RenderStageTaskList<T> tasks;
        std::shared_ptr<ProgressRange> range;
        QFuture<KLResult> run;
    };
    std::deque<RunningTile> running;
    // Whatever ends the render, no task outlives the contexts and memory it uses.
    struct RunningGuard
    {
        std::deque<RunningTile>& running;
        RenderAbortFlag& abort;
        ~RunningGuard()
        {
            for (RunningTile& r : running)
                if (!r.run.isFinished()) {
                    abort.RequestAbort();
                    r.run.waitForFinished();
                }
        }
    } const runningGuard{running, abort};
    const auto finishOldest = [&] {
        RunningTile& r = running.front();
        const KLResult merged = AwaitStageTasks<T>(r.run, r.tasks, abort, request.delegate, r.range, progress);
        r.tasks.clear();
        r.context->source.reset();
        r.context->waitForSourceRows = nullptr;
        r.context->destination.reset();
        if (!merged.IsDone())
            throw RenderEnd{merged};
        deliver(r.index, r.tile, *r.tileImage, r.inDestination);
        running.pop_front();
    };
    const auto finishAll = [&] {
        while (!running.empty())
            finishOldest();
    };

    // The slot of the next tile: the other one only while a tile still runs in this one.
    size_t slotIndex = 0;
    try {
        for (size_t i = 0; i < tiles.size(); ++i) {
            const KLRect& tile = tiles[i];
            TileSlot& slot = tileSlots[slotIndex];
            RenderContext<T>& context = slot.context;
            // Delivery copies the pixels out (a host adapter takes them during its call),
            // so the tile after next may reuse the memory.
            const bool inDestination = TileRendersIntoDestination<T>(request, layout, tile);
            const std::shared_ptr<Image<T>> tileImage =
                inDestination ? std::make_shared<Image<T>>(layout, request.destination->SubView(tile))
                              : slot.tileArena.template Acquire<T>(layout, tile);

            std::shared_ptr<Image<T>> input; // the current stage's source region
            bool inputArrived = false;       // every row of input is there
            double weightSum = 0.0;
            for (const auto& stage : pipeline->stages)
                weightSum += stage->GetProgressWeight(&context);
            double lo = 0.0;
            bool handedOver = false; // the tile's last stage runs on, in `running`

            for (size_t k = 0; k < pipeline->stages.size(); ++k) {
                RenderStage<T>& stage = *pipeline->stages[k];
                auto range = std::make_shared<ProgressRange>();
                const double weight = stage.GetProgressWeight(&context);
                const double hi = weightSum > 0.0 ? lo + weight / weightSum : lo;
                range->SetRange(&progress, lo, hi);
                lo = hi;

                KLRect inputRect;
                stage.GetInputRect(tile, scaledFilterRect, &context, imageSize, inputRect);
                inputRect.Intersect(imageArea);
                const bool waitsInBands = waitOnPool && stage.ReadsSourceRowsAsTheyArrive();
                context.waitForSourceRows = waitsInBands ? waitOnPool : nullptr;
                if (!inputRect.IsEmpty()) {
                    // Consecutive stages of a tile usually read the same region: the
                    // source does not change during the render, so it is fetched once.
                    if (sourceInPlace) {
                        if (!input || input->Bounds() != inputRect) {
                            input = std::make_shared<Image<T>>(layout, request.source->SubView(inputRect));
                            inputArrived = !request.awaitSourceRows;
                        }
                        if (!inputArrived && !waitsInBands) {
                            // The tiles before hand theirs on before this one waits.
                            finishAll();
                            const KLResult arrived = AwaitSourceRows(request, inputRect);
                            if (!arrived.IsDone())
                                throw RenderEnd{arrived};
                            inputArrived = true;
                        }
                    } else if (!input || input->Bounds() != inputRect) {
                        input = slot.inputArena.template Acquire<T>(layout, inputRect);
                        const KLResult copied = CopySourceRegion<T>(request, input->buffer, scaledImageSize);
                        if (!copied.IsDone())
                            throw RenderEnd{copied};
                    }
                    context.source = input;
                    // Pixels of the tile outside the image (an output larger than the
                    // source) are black, never what the memory held before.
                    if (!tile.IsInside(inputRect))
                        tileImage->FillRect(0, tile);
                    // A stage that reads the rows as they arrive fills the tile itself.
                    if (!stage.ReadsSourceRowsAsTheyArrive())
                        ParallelCopyRect(tileImage->buffer, input->buffer, input->Bounds());
                }
                if (KLImageBuffer* auxiliary = stage.GetAuxiliaryInputBuffer(layout, &context)) {
                    // The stage's own buffer: no earlier tile may still read it.
                    finishAll();
                    const QSize auxSize(auxiliary->bounds.Width(), auxiliary->bounds.Height());
                    const KLResult copied = CopySourceRegion<T>(request, *auxiliary, auxSize);
                    if (!copied.IsDone())
                        throw RenderEnd{copied};
                }
                context.destination = tileImage;

                RenderStageTaskList<T> tasks;
                stage.CreateTasks(tasks, threads, &context);
                for (auto& task : tasks)
                    task->SetProgressSink(std::make_shared<RenderStageTaskProgress>());
                const bool last = k + 1 == pipeline->stages.size();
                if (last && threads > 1 && tasks.size() > 1 && stage.TilesMayOverlap(&context)) {
                    // Queued behind the tile before, which then finishes and is handed on.
                    RunningTile r;
                    r.index = i;
                    r.tile = tile;
                    r.inDestination = inDestination;
                    r.tileImage = tileImage;
                    r.context = &context;
                    r.tasks = std::move(tasks);
                    r.range = range;
                    running.push_back(std::move(r));
                    running.back().run = StartStageTasks<T>(running.back().tasks);
                    while (running.size() > 1)
                        finishOldest();
                    slotIndex = (slotIndex + 1) % tileSlots.size();
                    handedOver = true;
                    break;
                }
                // Anything else runs alone: the tiles before finish first.
                if (!tasks.empty())
                    finishAll();
                const KLResult merged = RunStageTasks<T>(tasks, abort, request.delegate, range, progress);
                tasks.clear();
                context.source.reset();
                context.waitForSourceRows = nullptr;
                if (!merged.IsDone())
                    throw RenderEnd{merged};
            }
            if (handedOver)
                continue;
            finishAll();
            deliver(i, tile, *tileImage, inDestination);
            context.destination.reset();
        }
        finishAll();
    } catch (const RenderEnd& end) {
        return end.result;
    } catch (const std::bad_alloc&) {
        return Fail(KLResult::kOutOfMemory);
    } catch (...) {
        return Fail(KLResult::kError);
    }

    filter.SetParameters(request.parameters);
    return KLResult();
}

KLResult RenderImage(const RenderRequest& request)
{
    try {
        if (!request.filter)
            return Fail(KLResult::kError);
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

template KLResult RenderImageTiles(const RenderRequest&, RenderPipeline<unsigned char>*);
template KLResult RenderImageTiles(const RenderRequest&, RenderPipeline<unsigned short>*);
template KLResult CopySourceRegion<unsigned char>(const RenderRequest&, KLImageBuffer&, QSize);
template KLResult CopySourceRegion<unsigned short>(const RenderRequest&, KLImageBuffer&, QSize);
