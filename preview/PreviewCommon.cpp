/*
 * Gives the preview code its common ground: access to the host, filter and output size through the
 * one filter instance, reusable image buffers, and mask copying between depths. Result codes
 * become exceptions here, which lets render code leave through any depth of calls and leaves the
 * reaction to whoever catches them. The lookups keep no pointer of their own, so each call sees
 * the current instance and has a fallback when there is none.
 */
#include "preview/PreviewCommon.h"

#include <QElapsedTimer>
#include <QMetaType>
#include <algorithm>
#include <cstring>

#include "effects/GeneralFilter.h"
#include "filter/IGeneralFilter.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/DepthConversion.h"
#include "effects/VelostraFilter.h"
#include "imaging/Progress.h"

int PreviewBusyDepth = 0;

// Codes other than these two set no message.
PreviewErrorException::PreviewErrorException(int code)
{
    if (code == KLResult::kError)
        message = QCoreApplication::translate(
            "QObject", "A general error occurred during previewing.  Restarting the application may fix the problem.");
    else if (code == KLResult::kOutOfMemory)
        message = PreviewOutOfMemoryText();
}

QString PreviewOutOfMemoryText()
{
    return QCoreApplication::translate("QObject",
                                       "The filter ran out of available memory while rendering the preview image.");
}

// An empty rect releases the image. Otherwise an image of the same size and channel count is moved
// instead of reallocated: a 256 x 256 tile at (0, 0) asked for at (256, 0) only gets new bounds.
// Its old pixels remain, so the caller must overwrite them, and every other owner of the shared
// image sees the move.
void EnsureImage(PreviewImage& holder, const PixelLayout& layout, const KLRect& rect)
{
    if (rect.IsEmpty()) {
        holder.reset();
        return;
    }
    PixelLayout l = layout;
    l.RecomputeTotalChannels();
    if (holder && holder->Bounds().Width() == rect.Width() && holder->Bounds().Height() == rect.Height() &&
        holder->layout.totalChannels == l.totalChannels) {
        KLRect& b = holder->buffer.bounds;
        b.Offset(KLPoint(rect.left - b.left, rect.top - b.top));
        return;
    }
    holder.reset(); // the old pixels go before the new ones are asked for
    holder = std::make_shared<Image<unsigned char>>(l, rect);
}

// Cancelling has its own exception type so that it can be told from a real failure. Lack of memory
// uses std::bad_alloc, which Preview::HandleStepErrors answers with its out-of-memory box.
void ThrowOnResult(const KLResult& result)
{
    switch (result.Code()) {
    case KLResult::kDone:
        return;
    case KLResult::kCancelled:
        throw RenderAbortException();
    case KLResult::kOutOfMemory:
        throw std::bad_alloc();
    default:
        throw RenderException();
    }
}

namespace {

// Only the area both buffers cover is written. The row length comes from the destination's pixel
// size, so both buffers must have the same bytes per pixel.
void CopyRows(const KLImageBuffer& source, KLImageBuffer& destination)
{
    const KLRect area = source.bounds.Intersection(destination.bounds);
    if (area.IsEmpty())
        return;
    const size_t bytes = size_t(area.Width()) * size_t(destination.pixelBytes);
    for (int32_t y = area.top; y < area.bottom; ++y)
        std::memcpy(destination.PixelAddress(area.left, y), source.PixelAddress(area.left, y), bytes);
}

} // namespace

// Handles 8 to 8, 16 to 8 and 16 to 16 bits; other pairs and a null source leave the destination
// untouched, with result at its default.
void CopyMaskBuffer(KLResult& result, const KLRect& rect, const PixelLayout& layout,
                    std::shared_ptr<KLImageBuffer> source, KLImageBuffer& destination)
{
    (void)rect;
    result = KLResult();
    if (!source)
        return;
    if (destination.bytesPerChannel == 1) {
        if (source->bytesPerChannel == 1) {
            CopyRows(*source, destination);
        } else if (source->bytesPerChannel == 2) {
            // The reduction needs a buffer with the source's bounds, since the destination may
            // cover a different area; CopyRows then does the clipping.
            KLImageBuffer reduced(source->bounds, 1, source->channels);
            const Image<unsigned short> wide(layout, *source);
            Image<unsigned char> narrow(layout, reduced);
            ConvertImage16To8(wide, narrow);
            CopyRows(reduced, destination);
        }
    } else if (destination.bytesPerChannel == 2 && source->bytesPerChannel == 2) {
        CopyRows(*source, destination);
    }
}

IHostAdapter* PreviewHost()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetHostAdapter() : nullptr;
}

std::shared_ptr<Filter> PreviewFilter()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetFilter() : nullptr;
}

// The filter's own output size wins over the host's image size. With neither available the
// returned QSize is invalid, -1 x -1.
QSize PreviewOutputSize()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    QSize size;
    if (auto* general = dynamic_cast<GeneralFilter*>(facade))
        return general->GetOutputSize(size);
    if (IHostAdapter* host = PreviewHost()) {
        const KLRect r = host->GetImageRect();
        size = QSize(r.Width(), r.Height());
    }
    return size;
}

QString PreviewFilterName()
{
    const std::shared_ptr<Filter> filter = PreviewFilter();
    return filter ? filter->GetName() : QStringLiteral("Velostra");
}

// Q_INIT_RESOURCE declares a function and so can't be used inside a namespace, hence a static
// function at file level.
static void InitResourcesOnce()
{
    Q_INIT_RESOURCE(preview);
}

void InitPreviewResources()
{
    // The static initializer runs once however many previews are created. Registering the
    // exception type lets it travel through queued signal connections.
    static const bool done = (InitResourcesOnce(), qRegisterMetaType<PreviewErrorException>(), true);
    (void)done;
}

// The clock starts with the first call, so only differences between two readings mean anything.
qint64 PreviewMonotonicMs()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}
