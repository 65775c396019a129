/*
 * Renders the strip's pictures one at a time, the nearest pending item first, while keeping the
 * window usable. Each call of RefreshNextThumbnail takes one image id, gets a reduced source for
 * it from the stored records or from the host, runs the filter over that source and hands the
 * result to the strip. The read can run on a worker thread while a nested event loop serves the
 * window, so the window may close, the image may be removed or this object may be destroyed in the
 * meantime. The code therefore tests for these after the wait and before it touches its members
 * again.
 */
#include "window/StripThumbnails.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QSize>
#include <QtConcurrent/QtConcurrentRun>
#include <new>
#include <utility>

#include "controls/ColorControls.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/DepthConversion.h"
#include "imaging/PixelPool.h"
#include "imaging/Resampler.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "effects/VelostraFilter.h"
#include "render/ProgressAbortDelegate.h"
#include "effects/RenderImage.h"
#include "render/RenderRequest.h"

// The operations capture the bare pointer, so the strip has to outlive the object that uses them.
ThumbnailStrip ThumbnailStrip::For(MultipleThumbnailsWidget* strip)
{
    ThumbnailStrip out;
    out.takeNearestPending = [strip] { return strip->TakeNearestPendingThumbnail(); };
    out.maxItemSize = [strip] { return strip->MaxItemSize(); };
    out.setThumbnail = [strip](int id, const Image<unsigned char>& picture) { strip->SetThumbnail(id, picture, true); };
    out.filesRemoved = [strip](QList<int> ids) { strip->filesRemoved(ids); };
    out.requeue = [strip](int id) { strip->QueueThumbnail(id); };
    return out;
}

namespace {
// An image's pixels from a reader: empty when the file cannot be read.
std::shared_ptr<KLImageBuffer> ReadPixels(const IHostAdapter::ImageReader& read, PixelLayout& layout)
{
    std::shared_ptr<KLImageBuffer> pixels = read(layout);
    // The reader fills the layout, so the channel total is worked out after the read.
    layout.RecomputeTotalChannels();
    return pixels && pixels->data ? pixels : nullptr;
}

// The reader refers to the host and must not outlive it. Its two users here call it at once, on
// their own thread.
IHostAdapter::ImageReader HostReader(IHostAdapter& host, int fileIndex)
{
    return [&host, fileIndex](PixelLayout& layout) { return host.LoadImage(fileIndex, layout); };
}

// An 8-bit image over the pixels: a fresh buffer the host handed over alone is taken
// over as it is, any other is copied.
Image<unsigned char> TakeEightBit(const PixelLayout& layout, std::shared_ptr<KLImageBuffer> pixels)
{
    Image<unsigned char> image(layout, *pixels);
    // The callers move their pointer in, so a count of 1 means nobody else shares the buffer. With
    // a count of 2 or more, for example when the host keeps the image itself, taking the buffer
    // over would pull the pixels from under the other holder.
    if (pixels.use_count() == 1) {
        image.buffer = std::move(*pixels); // the alias becomes the owner
        return image;
    }
    Image<unsigned char> copy(layout, pixels->bounds);
    CopyImageOverlap(copy, image, pixels->bounds);
    return copy;
}
} // namespace

// Loads the image at full size as 8 bits per channel. out is assigned only on the way to Loaded; a
// depth other than one or two bytes per channel leaves it alone and gives KeepPlaceholder.
StripSourceLoad LoadStripSource(IHostAdapter& host, int fileIndex, Image<unsigned char>& out)
{
    try {
        PixelLayout layout;
        std::shared_ptr<KLImageBuffer> pixels = ReadPixels(HostReader(host, fileIndex), layout);
        if (!pixels)
            return StripSourceLoad::Unreadable;
        if (pixels->bytesPerChannel == 1) {
            out = TakeEightBit(layout, std::move(pixels));
        } else if (pixels->bytesPerChannel == 2) {
            Image<unsigned char> copy(layout, pixels->bounds);
            ConvertImage16To8(Image<unsigned short>(layout, *pixels), copy);
            out = std::move(copy);
        } else {
            return StripSourceLoad::KeepPlaceholder;
        }
        return StripSourceLoad::Loaded;
    } catch (...) {
        // Out of memory, or a reader's failure other than an unreadable file.
        return StripSourceLoad::KeepPlaceholder;
    }
}

StripSourceLoad LoadReducedStripSource(IHostAdapter& host, int fileIndex, Filter* filter, int itemSize,
                                       const ParameterMap& parameters, StripSourceRecord& record)
{
    return LoadReducedStripSource(HostReader(host, fileIndex), filter, itemSize, parameters, record);
}

// Reads the image and keeps a copy already reduced to thumbnail size, so the full-size pixels need
// not stay in memory. The record is written after the last step that can give another result than
// Loaded, so a failed load leaves the caller's record as it was.
StripSourceLoad LoadReducedStripSource(const IHostAdapter::ImageReader& read, Filter* filter, int itemSize,
                                       const ParameterMap& parameters, StripSourceRecord& record)
{
    try {
        PixelLayout layout;
        std::shared_ptr<KLImageBuffer> pixels = ReadPixels(read, layout);
        if (!pixels)
            return StripSourceLoad::Unreadable;
        // Copied because pixels is moved away or reset below, while the bounds are still needed
        // for the record.
        const KLRect bounds = pixels->bounds;
        KLRect sourceRect, outputRect;
        double scale = 0;
        ComputeStripThumbnailGeometry(filter, QSize(bounds.Width(), bounds.Height()), itemSize, parameters,
                                      sourceRect, outputRect, scale);
        auto scaled = CreateImageBufferLike<unsigned char>(layout, sourceRect);
        if (pixels->bytesPerChannel == 1) {
            ResampleImage(*scaled, TakeEightBit(layout, std::move(pixels)), bounds, sourceRect, 3);
        } else if (pixels->bytesPerChannel == 2) {
            // Reduced at the file's depth first: only the thumbnail's pixels are converted.
            Image<unsigned short> reduced(layout, sourceRect);
            ResampleImage(reduced, Image<unsigned short>(layout, *pixels), bounds, sourceRect, 3);
            // Gives up this share of the full-size pixels before the conversion; if it is the last
            // one, the memory is freed here.
            pixels.reset();
            ConvertImage16To8(reduced, *scaled);
        } else {
            return StripSourceLoad::KeepPlaceholder;
        }
        record.layout = layout;
        // The three rectangles are the same: a thumbnail shows the filter applied to the whole
        // image.
        record.imageRect = record.filterRect = record.wholeImageRect = bounds;
        record.scale = scale;
        record.scaledSource = std::move(scaled);
        return StripSourceLoad::Loaded;
    } catch (...) {
        return StripSourceLoad::KeepPlaceholder;
    }
}

// Works from the size the filter will put out, which can differ from the image's. Without a
// filter, or when the filter reports a side below 1, the image's own size is used. Source and
// output get the same rectangle, so the render itself does no scaling.
void ComputeStripThumbnailGeometry(Filter* filter, const QSize& sourceSize, int itemSize,
                                   const ParameterMap& parameters, KLRect& sourceRect, KLRect& outputRect,
                                   double& scale)
{
    QSize size = filter ? filter->GetOutputSize(kRenderPurposeStripThumbnail, parameters, sourceSize) : sourceSize;
    if (size.width() < 1 || size.height() < 1)
        size = sourceSize;
    MultipleThumbnailsWidget::FitRectIntoSize(KLRect(0, 0, size.width(), size.height()), 0.9, 0.9,
                                              QSize(itemSize, itemSize), outputRect, scale);
    sourceRect = outputRect;
}

// Until paused is replaced, work waits while a color dialog is open; the flag is read at the time
// of the call.
StripThumbnails::StripThumbnails(IHostAdapter* host, ThumbnailStrip strip, std::shared_ptr<Filter> filter,
                                 ProgressAbortDelegate* abort)
    : paused([] { return ColorDialogOpen; }), host(host), strip(std::move(strip)), filter(std::move(filter)),
      abort(abort)
{
}

// A call still running further up the stack holds its own share of this flag and learns from it
// that the object is gone.
StripThumbnails::~StripThumbnails()
{
    *alive = false;
}

// Null for an image without a record. The pointer is good only while that record is kept.
const StripSourceRecord* StripThumbnails::Record(int fileIndex) const
{
    const auto it = records.find(fileIndex);
    return it == records.end() ? nullptr : &it->second;
}

void StripThumbnails::RefreshNextThumbnail()
{
    // The nested loop can deliver another request for a thumbnail while one is under way; it is
    // dropped here instead of starting a second render inside the first.
    if (busy)
        return;
    busy = true;
    const std::shared_ptr<bool> living = alive;
    RenderNextThumbnail();
    // If the object was destroyed during the render, busy no longer exists and must not be
    // written.
    if (*living)
        busy = false;
}

void StripThumbnails::RenderNextThumbnail()
{
    // Thumbnails are made only for a stand-alone host with at least two images. These tests come
    // before an id is taken, so a paused strip loses no pending item.
    if ((paused && paused()) || !host || !filter || !strip.takeNearestPending || !host->IsStandalone() ||
        host->GetImageCount() < 2)
        return;
    // The window is closing: start nothing more.
    if (abort && abort->TestAbort())
        return;
    const int id = strip.takeNearestPending();
    if (id < 0)
        return;
    // A copy, since the stored records can change during the nested loop. It goes back into the
    // map once it holds usable pixels.
    StripSourceRecord record = records.count(id) ? records[id] : StripSourceRecord();
    const ParameterMap parameters = host->GetParameters(id);
    const int itemSize = strip.maxItemSize ? strip.maxItemSize() : 100;

    KLRect sourceRect, outputRect;
    bool cached = false;
    if (record.scaledSource) {
        // The parameters may have changed since the pixels were reduced, so the geometry is
        // computed anew. If the stored source is 90 x 60 and the filter's new output calls for 60
        // x 60, the rectangles differ and the image is read again.
        ComputeStripThumbnailGeometry(filter.get(), QSize(record.imageRect.Width(), record.imageRect.Height()),
                                      itemSize, parameters, sourceRect, outputRect, record.scale);
        cached = sourceRect == record.scaledSource->Bounds();
    }
    try {
        if (!cached) {
            ++loads;
            // Starting at Unreadable sends a host without a thread-safe reader straight to its own
            // read below.
            StripSourceLoad result = StripSourceLoad::Unreadable;
            if (IHostAdapter::ImageReader reader = host->ThreadSafeImageReader(id)) {
                const std::shared_ptr<bool> living = alive;
                // Tested before the checks that use abort, host and paused, because those are
                // members of an object that may be gone.
                if (!LoadOffTheGuiThread(std::move(reader), itemSize, parameters, record, result) || !*living)
                    return;
                // Meanwhile the window may have begun to close, or the image left the batch.
                if ((abort && abort->TestAbort()) || !host->GetImageIDs().contains(id))
                    return;
                // Or the preview has work again: it goes first, the picture comes later.
                if (result == StripSourceLoad::Loaded && paused && paused()) {
                    // The reduced pixels are kept, so when the id comes up again with the same
                    // geometry it is rendered without another read.
                    records[id] = record;
                    if (strip.requeue)
                        strip.requeue(id);
                    return;
                }
            }
            // No reader, or its read failed: the host's own read, which says why.
            if (result == StripSourceLoad::Unreadable)
                result = LoadReducedStripSource(*host, id, filter.get(), itemSize, parameters, record);
            if (result == StripSourceLoad::Unreadable) {
                // An unreadable image leaves the batch: this object forgets it, then the host
                // removes it, and the strip is told last.
                Forget(id);
                host->RemoveImages({id});
                if (strip.filesRemoved)
                    strip.filesRemoved({id});
                return;
            }
            // The item keeps its placeholder, and no record is stored for this attempt.
            if (result != StripSourceLoad::Loaded)
                return;
            // The loader computed the geometry in its own variables, so the output rectangle is
            // taken from the pixels it returned.
            outputRect = record.scaledSource->Bounds();
        }
        // Stored ahead of the render, so an aborted render does not cost the next attempt another
        // read.
        records[id] = record;

        Image<unsigned char> output(record.layout, outputRect);
        auto source = std::make_shared<KLImageBuffer>(record.scaledSource->buffer);
        auto destination = std::make_shared<KLImageBuffer>(output.buffer);
        RenderRequest request(nullptr, abort, filter, record.scale, false, parameters, record.layout,
                              record.imageRect, record.filterRect, record.wholeImageRect,
                              kRenderPurposeStripThumbnail, source, destination);
        request.randomValue = host->GetImageOption(id);
        const std::shared_ptr<bool> living = alive;
        const bool done = RenderImage(request).IsDone();
        // The object's life is tested before the counters and the strip are touched. A render that
        // did not finish leaves the item's picture unchanged.
        if (!*living || !done)
            return;
        ++rendered;
        shown.insert(id);
        if (strip.setThumbnail)
            strip.setThumbnail(id, output);
    } catch (const std::bad_alloc&) {
        // The item keeps its picture.
    }
}

// Waits for the read without blocking the window. False means the wait ended before the job did,
// with record and result untouched; true means result is set, whether the read worked or not.
bool StripThumbnails::LoadOffTheGuiThread(IHostAdapter::ImageReader reader, int itemSize,
                                          const ParameterMap& parameters, StripSourceRecord& record,
                                          StripSourceLoad& result)
{
    // The job holds its own copies (it may outlive this object); of the shared filter it
    // asks only the output size, which reads none of the filter's state.
    using Outcome = std::pair<StripSourceLoad, StripSourceRecord>;
    QFuture<Outcome> job = QtConcurrent::run(PixelPool(), [reader = std::move(reader), filter = filter, itemSize, parameters] {
        StripSourceRecord loaded;
        const StripSourceLoad outcome = LoadReducedStripSource(reader, filter.get(), itemSize, parameters, loaded);
        return Outcome(outcome, std::move(loaded));
    });
    // The GUI goes on meanwhile (edits, the preview's steps, painting) in a nested loop.
    QEventLoop loop;
    QFutureWatcher<Outcome> watcher;
    // Connected before the future is set, so the end of a very short job is not missed.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(job);
    // The watcher reports the end through this thread's events, so a job that finishes between
    // this test and exec still ends the loop.
    if (!job.isFinished())
        loop.exec();
    if (!job.isFinished())
        return false; // the application is quitting
    Outcome outcome = job.result();
    result = outcome.first;
    // After a failed read the caller keeps the record it passed in.
    if (result == StripSourceLoad::Loaded)
        record = std::move(outcome.second);
    return true;
}
