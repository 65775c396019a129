#include "window/StripThumbnails.h"

#include <QSize>
#include <new>

#include "controls/ColorControls.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/DepthConversion.h"
#include "imaging/Resampler.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "render/Filter.h"
#include "render/ProgressAbortDelegate.h"
#include "render/RenderImage.h"
#include "render/RenderRequest.h"

ThumbnailStrip ThumbnailStrip::For(MultipleThumbnailsWidget* strip)
{
    ThumbnailStrip out;
    out.takeNearestPending = [strip] { return strip->TakeNearestPendingThumbnail(); };
    out.maxItemSize = [strip] { return strip->MaxItemSize(); };
    out.setThumbnail = [strip](int id, const Image<unsigned char>& picture) { strip->SetThumbnail(id, picture, true); };
    out.filesRemoved = [strip](QList<int> ids) { strip->filesRemoved(ids); };
    return out;
}

StripSourceLoad LoadStripSource(IHostAdapter& host, int fileIndex, Image<unsigned char>& out)
{
    try {
        PixelLayout layout;
        const std::shared_ptr<KLImageBuffer> pixels = host.LoadImage(fileIndex, layout);
        if (!pixels || !pixels->data)
            return StripSourceLoad::Unreadable;
        layout.RecomputeTotalChannels();
        Image<unsigned char> copy(layout, pixels->bounds);
        if (pixels->bytesPerChannel == 1) {
            CopyImageOverlap(copy, Image<unsigned char>(layout, *pixels), pixels->bounds);
        } else if (pixels->bytesPerChannel == 2) {
            ConvertImage16To8(Image<unsigned short>(layout, *pixels), copy);
        } else {
            return StripSourceLoad::KeepPlaceholder;
        }
        out = std::move(copy);
        return StripSourceLoad::Loaded;
    } catch (const std::bad_alloc&) {
        return StripSourceLoad::KeepPlaceholder;
    } catch (...) {
        return StripSourceLoad::KeepPlaceholder;
    }
}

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

StripThumbnails::StripThumbnails(IHostAdapter* host, ThumbnailStrip strip, std::shared_ptr<Filter> filter,
                                 ProgressAbortDelegate* abort)
    : paused([] { return ColorDialogOpen; }), host(host), strip(std::move(strip)), filter(std::move(filter)),
      abort(abort)
{
}

StripThumbnails::~StripThumbnails()
{
    *alive = false;
}

const StripSourceRecord* StripThumbnails::Record(int fileIndex) const
{
    const auto it = records.find(fileIndex);
    return it == records.end() ? nullptr : &it->second;
}

void StripThumbnails::RefreshNextThumbnail()
{
    if (busy)
        return;
    busy = true;
    const std::shared_ptr<bool> living = alive;
    RenderNextThumbnail();
    if (*living)
        busy = false;
}

void StripThumbnails::RenderNextThumbnail()
{
    if ((paused && paused()) || !host || !filter || !strip.takeNearestPending || !host->IsStandalone() ||
        host->GetImageCount() < 2)
        return;
    // The window is closing: start nothing more.
    if (abort && abort->TestAbort())
        return;
    const int id = strip.takeNearestPending();
    if (id < 0)
        return;
    StripSourceRecord record = records.count(id) ? records[id] : StripSourceRecord();
    const ParameterMap parameters = host->GetParameters(id);
    const int itemSize = strip.maxItemSize ? strip.maxItemSize() : 100;

    KLRect sourceRect, outputRect;
    bool cached = false;
    if (record.scaledSource) {
        ComputeStripThumbnailGeometry(filter.get(), QSize(record.imageRect.Width(), record.imageRect.Height()),
                                      itemSize, parameters, sourceRect, outputRect, record.scale);
        cached = sourceRect == record.scaledSource->Bounds();
    }
    try {
        if (!cached) {
            Image<unsigned char> loaded;
            ++loads;
            const StripSourceLoad result = LoadStripSource(*host, id, loaded);
            if (result == StripSourceLoad::Unreadable) {
                Forget(id);
                host->RemoveImages({id});
                if (strip.filesRemoved)
                    strip.filesRemoved({id});
                return;
            }
            if (result != StripSourceLoad::Loaded)
                return;
            record.layout = loaded.layout;
            record.imageRect = record.filterRect = record.wholeImageRect = loaded.Bounds();
            ComputeStripThumbnailGeometry(filter.get(), QSize(loaded.Bounds().Width(), loaded.Bounds().Height()),
                                          itemSize, parameters, sourceRect, outputRect, record.scale);
            auto scaled = CreateImageBufferLike<unsigned char>(record.layout, sourceRect);
            ResampleImage(*scaled, loaded, loaded.Bounds(), sourceRect, 3);
            record.scaledSource = std::move(scaled);
        }
        records[id] = record;

        Image<unsigned char> output(record.layout, outputRect);
        auto source = std::make_shared<KLImageBuffer>(record.scaledSource->buffer);
        auto destination = std::make_shared<KLImageBuffer>(output.buffer);
        RenderRequest request(nullptr, abort, filter, record.scale, false, parameters, record.layout,
                              record.imageRect, record.filterRect, record.wholeImageRect,
                              kRenderPurposeStripThumbnail, source, destination);
        const std::shared_ptr<bool> living = alive;
        const bool done = RenderImage(request).IsDone();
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
