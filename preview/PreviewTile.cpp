/*
 * Turns a request of rectangles and zoom into two pixmaps, the host's source pixels and the
 * filtered result. SetRequest computes the canvases, Prepare or SourcePixmap fetches the source,
 * and Start fills the context and enters advanceStage, which launches a stage, returns to the
 * event loop and is called again by the watcher when the tasks finish, until FinishPass lays the
 * result over the source. A generation counter ties the steps together: a new request or fetch
 * raises it, and a pass begun under an older value is dropped. Stages get pointers to the context,
 * parameters and abort flag held here, so these must outlive a run.
 */
#include "preview/PreviewTile.h"

#include <QElapsedTimer>
#include <QImage>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>

#include "filter/IGeneralFilter.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/PixelPool.h"
#include "imaging/Resampler.h"
#include "effects/VelostraFilter.h"
#include "render/ProcessTask.h"

namespace {

// Halves go up for negative values too: 2.5 gives 3 and -2.5 gives -2, where std::round would give
// -3. Neighbouring rectangles thus round their shared edge alike on both sides of zero.
int32_t RoundHalfUp(double v)
{
    return int32_t(std::floor(v + 0.5));
}

// Read at the start of a pass, so that a pass works on one set of values; without a facade the
// defaults stand in.
ParameterMap CurrentParameters()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetParameters() : MakeDefaultParameterMap();
}

} // namespace

PreviewTile::PreviewTile(double scale, int resampleKind)
    : scale(scale), resampleKind(resampleKind), parameters(MakeDefaultParameterMap())
{
    InitPreviewResources();
}

// The watcher is disconnected first so that the cancellation below calls no slot of a
// half-destroyed tile. The wait must stay: running tasks may still read the context and the abort
// flag, which are members.
PreviewTile::~PreviewTile()
{
    if (watcher)
        watcher->disconnect(this);
    abortTester.aborted = 1;
    future.cancel();
    future.waitForFinished();
}

void PreviewTile::SetRequest(const QRectF& visible, const QRectF& render, QSize scaled, double newZoom)
{
    visibleRect = visible;
    renderRect = render;
    scaledSize = scaled;
    zoom = newZoom;
    // A pass already under way compares this with startedGeneration and finds itself outdated.
    ++generation;

    const QSize out = PreviewOutputSize();
    IHostAdapter* host = PreviewHost();
    const KLRect image = host ? host->GetImageRect() : KLRect();
    int s = int(scale);
    // From zoom 2 on the reduced scale is dropped and the tile renders as at scale 1. FetchSource
    // repeats this choice and must agree with it.
    if (zoom >= 2.0)
        s = 1;
    s = std::max(1, s);
    // No canvas side falls below 4 pixels, however small the zoom.
    displayCanvas = KLRect(0, 0, std::max(scaled.width(), 4), std::max(scaled.height(), 4));
    // Magnified at scale 1, the stages run at the output's own size and the display pixmap is
    // enlarged afterwards: an output of 400x300 at zoom 3 renders at 400x300 and displays at
    // 1200x900. Otherwise the render canvas is the display canvas divided by s: 1000x800 at scale
    // 2 renders at 500x400.
    if (s == 1 && zoom > 1.0) {
        renderCanvas = KLRect(0, 0, std::max(out.width(), 4), std::max(out.height(), 4));
        sourceRect = KLRect(0, 0, image.Width(), image.Height());
    } else {
        renderCanvas = KLRect(0, 0, std::max(scaled.width() / s, 4), std::max(scaled.height() / s, 4));
        sourceRect = renderCanvas;
    }
    needsSource = true;
    resultStale = true;
    // The run is told to stop but not waited for; Start refuses a new pass until it has wound
    // down.
    if (future.isRunning()) {
        abortTester.aborted = 1;
        future.cancel();
    }
}

bool PreviewTile::Prepare()
{
    if (!needsSource)
        return false;
    const PreviewBusyGuard guard;
    if (!guard.Acquired())
        return true; // not ready: needsSource stays set and the caller tries again
    FetchSource();
    return true;
}

// The caller holds an acquired PreviewBusyGuard. A failure throws before needsSource is cleared,
// so the fetch can be tried again.
void PreviewTile::FetchSource()
{
    IHostAdapter* host = PreviewHost();
    if (!host)
        throw RenderException();
    QElapsedTimer fetchClock;
    fetchClock.start();
    const int s = zoom < 2.0 ? std::max(1, int(scale)) : 1;
    // The requested rectangle is kept for the display pixmaps before renderRect may be swapped for
    // the visible one.
    paintedRect = renderRect;
    const QSize out = PreviewOutputSize();
    // Once the display canvas reaches s times the output's size in one direction, the render
    // canvas works in image pixels, so the rectangle in image coordinates replaces the one in
    // display coordinates.
    if (displayCanvas.Width() >= out.width() * s || displayCanvas.Height() >= out.height() * s)
        renderRect = visibleRect;
    const QRectF& r = renderRect;
    // The rectangle in render pixels with one pixel of margin on each side: x 100 and width 200 at
    // s 2 give 49 to 151. Clipping to the canvas follows, since the margin may reach past its
    // edge.
    marginRegion = KLRect(RoundHalfUp(r.x() / s) - 1, RoundHalfUp(r.y() / s) - 1,
                          RoundHalfUp((r.x() + r.width()) / s) + 1, RoundHalfUp((r.y() + r.height()) / s) + 1);
    marginRegion.Intersect(renderCanvas);

    const PixelLayout format = host->GetImageFormat({});
    // Only the part a pass renders is fetched (with a little room): a pan or a zoomed-in
    // view does not bring the whole image over again. Stage inputs that reach further
    // are fetched at the stage.
    KLRect fetchRect = sourceRect;
    // A part is enough while source and render canvas coincide: a margin region from 49 to 151
    // fetches 33 to 167. When they differ, FinishPass resamples the source, so the whole of it is
    // fetched.
    if (sourceRect == renderCanvas && !marginRegion.IsEmpty())
        fetchRect = marginRegion.Inflated(kSourceRoom).Intersection(sourceRect);
    EnsureImage(sourceImage, format, fetchRect);
    // New source pixels also outdate a pass started before them and a stage input fetched from the
    // host.
    ++generation;
    // An empty fetch rectangle leaves no image and nothing to ask the host for; Start then answers
    // false.
    if (sourceImage)
        ThrowOnResult(host->GetPyramidImage(*sourceImage, QSize(sourceRect.Width(), sourceRect.Height()), true));
    // SourcePixmap rebuilds a null pixmap, so dropping the old one makes the new pixels show.
    sourcePixmap = QPixmap();
    needsSource = false;
    fetchMs = fetchClock.elapsed();
}

// The raw pointers in the context are cleared together with their owners, so that no stage sees a
// freed mask.
void PreviewTile::DropMasks()
{
    maskBuffer.reset();
    maskView.reset();
    scaledMask.reset();
    context.scaledMask = nullptr;
    context.fullMask = nullptr;
    maskImageID = -1;
    maskImageRect = KLRect();
}

bool PreviewTile::Start()
{
    IHostAdapter* host = PreviewHost();
    const std::shared_ptr<Filter> filter = PreviewFilter();
    if (!host || !filter)
        throw RenderException();
    const KLRect image = host->GetImageRect();
    // How many image pixels fall on one render pixel, at least 1: an image 4000 wide on a canvas
    // 1000 wide gives 4. The larger of the two ratios becomes the context's inverseScale.
    const double ratioX = std::max(1.0, double(image.Width()) / double(std::max(1, renderCanvas.Width())));
    const double ratioY = std::max(1.0, double(image.Height()) / double(std::max(1, renderCanvas.Height())));
    if (future.isRunning()) {
        abortTester.aborted = 1;
        future.cancel();
        return false;
    }
    // No stage runs on a source that was never fetched for this request.
    if (needsSource || !sourceImage)
        return false;

    const KLRect filterRect = host->GetFilterRect();
    parameters = CurrentParameters();
    // Cleared only here, after the running check: clearing it earlier would let an aborted run
    // carry on.
    abortTester.aborted = 0;
    const QSize out = PreviewOutputSize();
    const double zx = double(displayCanvas.Width()) / double(std::max(1, out.width()));
    const double zy = double(displayCanvas.Height()) / double(std::max(1, out.height()));
    const int s = std::max(1, int(scale));
    // The filter rectangle goes to display pixels with rounding, then to render pixels by integer
    // division: a left edge of 101 at factor 0.5 rounds to 51, and at s 2 becomes 25.
    filterRegion = KLRect(RoundHalfUp(filterRect.left * zx) / s, RoundHalfUp(filterRect.top * zy) / s,
                          RoundHalfUp(filterRect.right * zx) / s, RoundHalfUp(filterRect.bottom * zy) / s);
    // Enlarged at scale 1, the canvas already has image resolution, so the rectangle is taken
    // unscaled.
    if (zx > 1.0 && zy > 1.0 && s == 1)
        filterRegion = filterRect;
    filterRegion.Intersect(sourceRect);

    // Masks belong to one image: a host without a selection, or another image, drops them.
    const int imageID = host->GetCurrentImageID();
    const bool hasMask = host->HasMask();
    if (!hasMask || imageID != maskImageID || image != maskImageRect)
        DropMasks();
    if (hasMask) {
        maskImageID = imageID;
        maskImageRect = image;
        // The full mask is asked for once and kept for later passes over the same image.
        if (!maskView) {
            std::shared_ptr<KLImageBuffer> buffer = host->GetMaskBuffer();
            // The view reads bytes, so an 8-bit buffer is shared as it is and another depth is
            // first copied into an 8-bit one.
            if (buffer && buffer->bytesPerChannel == 1) {
                maskBuffer = buffer;
            } else if (buffer) {
                maskBuffer = std::make_shared<KLImageBuffer>(buffer->bounds, 1, 1);
                KLResult copied;
                CopyMaskBuffer(copied, buffer->bounds, PixelLayout(4, 1, false), buffer, *maskBuffer);
            }
            if (maskBuffer)
                maskView = std::make_shared<SingleChannelImage<unsigned char>>(*maskBuffer);
        }
        // The scaled mask follows the filter region and is fetched again when the region moves or
        // changes size.
        if (!scaledMask || scaledMask->Bounds() != filterRegion) {
            KLRect region = filterRegion;
            // A narrow selection can round to nothing: an edge pair of 100 and 101 at factor 0.25
            // gives 25 and 25. One pixel at the selection's corner, here 25 to 26 for a ratio of
            // 4, then stands for it, or the whole source if that pixel lies outside.
            if (region.IsEmpty()) {
                const int32_t x = filterRect.left / std::max(1, int(ratioX));
                const int32_t y = filterRect.top / std::max(1, int(ratioY));
                region = KLRect(x, y, x + 1, y + 1).Intersection(sourceRect);
                if (region.IsEmpty())
                    region = sourceRect;
            }
            scaledMask = std::make_shared<SingleChannelImage<unsigned char>>(region);
            ThrowOnResult(
                host->GetScaledMaskImage(scaledMask->buffer, QSize(sourceRect.Width(), sourceRect.Height())));
        }
    }

    context.imageRect = image;
    context.filterRect = filterRect;
    context.wholeImageRect = host->GetWholeImageRect();
    context.scaledImageRect = renderCanvas;
    context.outputImageRect = renderCanvas;
    context.scaledFilterRect = filterRegion;
    context.scaledMask = scaledMask.get();
    context.fullMask = maskView.get();
    // Pointers to members: the copy in parameters stays unchanged while the stages run, whatever
    // the facade's values do meanwhile.
    context.parameters = &parameters;
    context.abortTester = &abortTester;
    context.inverseScale = std::max(ratioX, ratioY);
    context.notFinalRender = true;
    // The image's own grain, the one its final render gets.
    context.imageSeed = host->GetImageOption(imageID);
    context.source.reset();

    RenderPipeline<unsigned char>* pipeline = pipelineSource ? pipelineSource() : filter->GetRenderPipeline8();
    pipeline->BuildStages(parameters);
    // The copied shared pointers keep this pass's stages alive even if the pipeline lets go of its
    // own.
    stages = pipeline->stages;

    // All weights are summed up front so that Progress has a fixed whole to divide by.
    doneWeight = stageWeight = totalWeight = 0.0;
    for (const auto& stage : stages)
        totalWeight += stage->GetProgressWeight(&context);
    currentStage = 0;
    running = true;
    errorReported = false;
    stageLaunched = false;
    startedGeneration = generation;
    // The first stage is launched directly, before Start returns. A failure there arrives as
    // renderingError, and Start still answers true.
    advanceStage();
    return true;
}

bool PreviewTile::Cancel()
{
    // The flag stays set until the next Start clears it, so tasks already running see it at their
    // next poll.
    abortTester.aborted = 1;
    if (!future.isRunning()) {
        // A pass between two stages (or waiting to fetch a stage input) is abandoned;
        // a late signal of its last run finds it ended.
        running = false;
        stageLaunched = false;
        currentStage = stages.size();
        return true;
    }
    future.cancel();
    return false;
}

// Between two stages the future is idle while the pass goes on, and after a cancel the future may
// still be busy though the pass has ended; either counts as running.
bool PreviewTile::IsRunning() const
{
    return running || future.isRunning();
}

// The slowest task stands for the current stage. With stage weights 1 and 3, the first done and
// the slowest task of the second at 0.5, the answer is (0.5 * 3 + 1) / 4 = 0.625.
double PreviewTile::Progress() const
{
    double m = 1.0;
    for (const auto& task : tasks) {
        const auto sink = std::dynamic_pointer_cast<RenderStageTaskProgress>(task->GetProgressSink());
        if (sink && sink->Fraction() <= m)
            m = sink->Fraction();
    }
    // Written as a negation so that a NaN total also answers 0.
    if (!(totalWeight > 0.0))
        return 0.0;
    return (m * stageWeight + doneWeight) / totalWeight;
}

void PreviewTile::StopAfterError()
{
    future.cancel();
    running = false;
    stageLaunched = false;
    currentStage = stages.size();
}

// Reached from the watcher's canceled signal or from advanceStage. The finished signal that
// follows a cancel then meets a cleared running flag and does nothing.
void PreviewTile::OnFutureCanceled()
{
    running = false;
    stageLaunched = false;
    currentStage = stages.size();
}

// currentStage has not moved yet, so the timer repeats the same stage. A pass cancelled in the
// meantime is caught by the running check, and a destroyed tile takes its timer with it.
void PreviewTile::RetryStageLater()
{
    QTimer::singleShot(1, this, &PreviewTile::advanceStage);
}

// Called by Start, by the watcher when a run finishes and by the retry timer. stageLaunched tells
// them apart: when set, a result waits to be read before the next stage may start.
void PreviewTile::advanceStage()
{
    if (!running)
        return;
    try {
        if (stageLaunched) {
            // The stage that just ran: its merged result decides whether the pass goes on.
            stageLaunched = false;
            if (future.isCanceled()) {
                OnFutureCanceled();
                return;
            }
            // A stage that created no tasks has no result to read, so a default one is used.
            const KLResult merged = future.resultCount() > 0 ? future.result() : KLResult();
            if (!merged.IsDone()) {
                running = false;
                currentStage = stages.size();
                // An aborted stage is neither done nor an error and ends the pass silently; an
                // error is reported once per pass.
                if (merged.IsError() && !errorReported) {
                    errorReported = true;
                    emit renderingError(PreviewErrorException(merged.Code()));
                }
                return;
            }
        }
        if (currentStage >= stages.size()) {
            FinishPass();
            return;
        }
        LaunchStage();
    } catch (const std::bad_alloc&) {
        // The pass is ended before the signal goes out, so a receiver finds the tile in its
        // stopped state.
        StopAfterError();
        emit renderingError(PreviewErrorException(KLResult::kOutOfMemory));
    } catch (const RenderException&) {
        StopAfterError();
        emit renderingError(PreviewErrorException(KLResult::kError));
    } catch (...) {
        StopAfterError();
    }
}

void PreviewTile::LaunchStage()
{
    // The request or the source changed since Start, so the pass is given up and its owner asked
    // for a new one.
    if (!sourceImage || generation != startedGeneration) {
        running = false;
        currentStage = stages.size();
        emit forcePipelineRerun();
        return;
    }
    IHostAdapter* host = PreviewHost();
    const std::shared_ptr<Filter> filter = PreviewFilter();
    if (!host || !filter)
        throw RenderException();
    const PixelLayout layout = sourceImage->layout;
    RenderStage<unsigned char>* stage = stages[currentStage].get();

    // The filter's output is cut to the canvas and to the margin region, which limits the work to
    // what will be shown.
    KLRect out = filter->GetOutputRect(filterRegion, parameters);
    out.Intersect(renderCanvas);
    out.Intersect(marginRegion);
    const KLPoint srcSize(sourceRect.Width(), sourceRect.Height());
    KLRect in;
    stage->GetInputRect(out, filterRegion, &context, srcSize, in);
    // Stages may ask for pixels beyond the image, which the source does not have.
    in.Intersect(KLRect(0, 0, srcSize.x, srcSize.y));
    context.source.reset();
    if (!in.IsEmpty()) {
        if (in.IsInside(sourceImage->Bounds())) {
            EnsureImage(stageInput, layout, in);
            CopyImageOverlap(*stageInput, *sourceImage, sourceImage->Bounds());
            // Generations start at 1 and count up, so 0 matches none, and the copied pixels are
            // not mistaken for a host fetch later.
            stageInputGeneration = 0;
        } else if (!stageInput || stageInput->Bounds() != in || stageInputGeneration != generation) {
            // The guard lasts to the end of this branch and so covers the host call below.
            const PreviewBusyGuard guard;
            if (!guard.Acquired()) {
                // Not ready: the stage runs once the host is free.
                RetryStageLater();
                return;
            }
            EnsureImage(stageInput, layout, in);
            const bool pyramid = renderCanvas.Width() == srcSize.x && renderCanvas.Height() == srcSize.y;
            ThrowOnResult(host->GetPyramidImage(*stageInput, QSize(srcSize.x, srcSize.y), pyramid));
            // Consecutive stages usually read the same region: fetched once a request.
            stageInputGeneration = generation;
        }
        context.source = stageInput;
    }
    if (KLImageBuffer* aux = stage->GetAuxiliaryInputBuffer(layout, &context))
        ThrowOnResult(host->GetScaledInputImage(*aux, QSize(aux->bounds.Width(), aux->bounds.Height())));
    // An empty output rectangle leaves no destination, which is why the copy below checks for one.
    EnsureImage(context.destination, layout, out);
    // The stages work in place on their output, which starts as the input's pixels.
    if (context.destination && context.source)
        CopyImageOverlap(*context.destination, *context.source, context.destination->Bounds());

    tasks.clear();
    stage->CreateTasks(tasks, uint32_t(std::max(1, QThread::idealThreadCount())), &context);
    // A separate sink per task lets Progress find the slowest.
    for (auto& task : tasks)
        task->SetProgressSink(std::make_shared<RenderStageTaskProgress>());
    // The finished stage's weight is added before it is overwritten; at the first stage it is
    // still 0.
    doneWeight += stageWeight;
    stageWeight = stage->GetProgressWeight(&context);

    // Results merge one at a time in the order the tasks finish, so MergeRenderResults needs no
    // lock and must not depend on task order.
    future = QtConcurrent::mappedReduced(PixelPool(), tasks, ProcessTask<unsigned char>(),
                                         MergeRenderResults,
                                         QtConcurrent::UnorderedReduce | QtConcurrent::SequentialReduce);
    if (watcher) {
        watcher->disconnect(this);
        // This may run inside the old watcher's own finished signal, so it is deleted later, from
        // the event loop.
        watcher->deleteLater();
    }
    watcher = new QFutureWatcher<KLResult>(this);
    connect(watcher, &QFutureWatcher<KLResult>::canceled, this, &PreviewTile::OnFutureCanceled);
    connect(watcher, &QFutureWatcher<KLResult>::finished, this, &PreviewTile::advanceStage);
    // The future is set after the connections, or a run that ends quickly could finish unheard.
    watcher->setFuture(future);
    stageLaunched = true;
    ++currentStage;
}

// A result of an outdated request is dropped without a signal, and resultStale stays set.
void PreviewTile::FinishPass()
{
    running = false;
    if (generation != startedGeneration || !sourceImage)
        return;
    const PixelLayout layout = sourceImage->layout;
    EnsureImage(resultImage, layout, marginRegion);
    // The source goes down first and the filtered pixels on top; the reverse order would hide the
    // filter's work.
    if (resultImage) {
        // Pixels outside the filter region keep the unfiltered source.
        if (sourceRect.Width() == renderCanvas.Width() && sourceRect.Height() == renderCanvas.Height())
            CopyImageOverlap(*resultImage, *sourceImage, sourceImage->Bounds());
        else
            ResampleImage(*resultImage, *sourceImage, sourceRect, renderCanvas, kResizeLanczos);
        if (context.destination)
            CopyImageOverlap(*resultImage, *context.destination, context.destination->Bounds());
    }
    resultPixmap = QPixmap();
    resultStale = false;
    emit processDone();
}

// ---- display pixmaps -----------------------------------------------------------------

const QPixmap* PreviewTile::SourcePixmap(QPoint position)
{
    // When the guard is taken the fetch is skipped and a pixmap built earlier, if there is one, is
    // still returned.
    if (needsSource) {
        const PreviewBusyGuard guard;
        if (guard.Acquired())
            FetchSource();
    }
    // The pixmap is cached until the next fetch, so position takes effect only when it is built.
    if (sourcePixmap.isNull() && sourceImage)
        BuildDisplayPixmap(sourceImage, sourceRect, sourcePixmap, paintedRect, position);
    return sourcePixmap.isNull() ? nullptr : &sourcePixmap;
}

const QPixmap* PreviewTile::ResultPixmap(QPoint position)
{
    if (resultStale)
        return nullptr;
    // The result has render resolution, hence renderCanvas as the rectangle mapped to the display.
    if (resultPixmap.isNull() && resultImage)
        BuildDisplayPixmap(resultImage, renderCanvas, resultPixmap, paintedRect, position);
    return resultPixmap.isNull() ? nullptr : &resultPixmap;
}

namespace {

// Grey images as RGB: the grey byte in all three colour channels, then the alpha.
PreviewImage GreyAsRgb(const Image<unsigned char>& grey)
{
    const bool alpha = grey.layout.hasAlpha;
    auto rgb = std::make_shared<Image<unsigned char>>(PixelLayout(0, 3, alpha, 1, 1), grey.Bounds());
    const KLRect b = grey.Bounds();
    // The indices come from the layout, so the grey and alpha bytes may sit in either order.
    const int32_t greyIndex = grey.layout.ColourIndex(0);
    const int32_t alphaIndex = grey.layout.AlphaIndex();
    for (int32_t y = b.top; y < b.bottom; ++y) {
        const unsigned char* s = grey.RowPtr(y);
        unsigned char* d = rgb->RowPtr(y);
        for (int32_t x = 0; x < b.Width(); ++x, s += grey.pixelStrideT, d += rgb->pixelStrideT) {
            d[0] = d[1] = d[2] = s[greyIndex];
            if (alpha)
                d[3] = s[alphaIndex];
        }
    }
    return rgb;
}

} // namespace

// Brings the image to a form the host can correct, resamples it into the scratch displayImage
// shared by both pixmaps, lets the host correct the colours and copies the outcome into pixmap.
// Without an image or host the pixmap is left as it was.
void PreviewTile::BuildDisplayPixmap(const PreviewImage& image, const KLRect& fromRect, QPixmap& pixmap,
                                     const QRectF& painted, QPoint position)
{
    IHostAdapter* host = PreviewHost();
    if (!image || !host)
        return;
    PreviewImage work;
    switch (image->layout.mode) {
    case 0:
    case 2:
        work = image;
        break;
    case 4:
        work = GreyAsRgb(*image);
        break;
    default:
        pixmap = QPixmap(); // no display form for other colour spaces
        return;
    }
    KLRect rect(int32_t(painted.x()), int32_t(painted.y()), int32_t(painted.x() + painted.width()),
                int32_t(painted.y() + painted.height()));
    rect.Intersect(displayCanvas);
    EnsureImage(displayImage, work->layout, rect);
    if (!displayImage) {
        pixmap = QPixmap();
        return;
    }
    const PixelLayout format = host->GetImageFormat({});
    const int w = rect.Width(), h = rect.Height();
    // The full rectangles set the scale and displayImage's bounds pick the part, so a partial
    // repaint lines up with a full one.
    ResampleImage(*displayImage, *work, fromRect, displayCanvas, resampleKind);
    // The host either writes four bytes per pixel into a separate buffer, or, for plain
    // three-channel pixels, gets a null buffer and the corrected pixels are read from displayImage
    // itself.
    if (format.hasAlpha || work->layout.mode == 2 || work->layout.totalChannels != 3) {
        std::vector<unsigned char> bytes(size_t(w) * 4 * size_t(h));
        host->ColorCorrectForDisplay(*displayImage, position, bytes.data());
        // The QImage only wraps the bytes, so they must live until the pixmap has been made.
        const QImage wrapped(bytes.data(), w, h, w * 4, QImage::Format_ARGB32);
        pixmap = QPixmap::fromImage(wrapped);
    } else {
        host->ColorCorrectForDisplay(*displayImage, position, nullptr);
        // The row length comes from the buffer, since rows may be longer than w * 3 bytes.
        const QImage wrapped(displayImage->Data(), w, h, displayImage->buffer.rowBytes, QImage::Format_RGB888);
        pixmap = QPixmap::fromImage(wrapped);
    }
}
