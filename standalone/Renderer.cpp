#include "standalone/Renderer.h"

#include <QSize>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>
#include <stdexcept>

#include "effects/WorkingImage.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterMap.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/HugePages.h"
#include "imaging/Image.h"
#include "imaging/Resampler.h"
#include "effects/VelostraFilter.h"
#include "effects/RenderImage.h"
#include "render/RenderRequest.h"
#include "standalone/RenderDelegates.h"

namespace {

struct BatchSetup
{
    IHostAdapter* host = nullptr;
    std::shared_ptr<Filter> filter;
};

// The facade's host and one fresh filter of the facade's kind for the whole batch;
// empty when there is no facade, host or filter.
BatchSetup PrepareBatch()
{
    BatchSetup setup;
    IGeneralFilter* facade = GetGeneralFilterInstance();
    if (!facade || !facade->GetHostAdapter() || !facade->GetFilter())
        return setup;
    setup.host = facade->GetHostAdapter();
    setup.filter = CreateFilter(facade->GetFilter()->GetFilterId());
    return setup;
}

QStringList ImageNames(IHostAdapter* host, const QList<int>& imageIDs)
{
    QStringList names;
    for (int id : imageIDs)
        names.append(host->GetImageName(id));
    return names;
}

// The rows of an image finished from the top, as tiles (which never overlap) are
// delivered in any order.
class FinishedRows
{
public:
    explicit FinishedRows(const KLRect& bounds)
        : bounds_(bounds), covered_(size_t(std::max(0, bounds.Height())), 0)
    {
    }
    // Answers how many rows from the top are now whole.
    int Add(const KLRect& tile)
    {
        const KLRect area = tile.Intersection(bounds_);
        if (!area.IsEmpty())
            for (int32_t y = area.top; y < area.bottom; ++y)
                covered_[size_t(y - bounds_.top)] += area.Width();
        while (finished_ < int(covered_.size()) && covered_[size_t(finished_)] >= int64_t(bounds_.Width()))
            ++finished_;
        return finished_;
    }

private:
    KLRect bounds_;
    std::vector<int64_t> covered_;
    int finished_ = 0;
};

KLRect ScaledWithin(const KLRect& rect, double s)
{
    return rect.Scaled(s).Intersection(rect);
}

template <typename T>
void Resample(KLImageBuffer& destination, const PixelLayout& destinationLayout, const KLImageBuffer& source,
              const PixelLayout& sourceLayout, const KLRect& sourceRect, const KLRect& destinationRect, int kind)
{
    Image<T> target(destinationLayout, destination);
    const Image<T> from(sourceLayout, source);
    ResampleImage(target, from, sourceRect, destinationRect, kind);
}

} // namespace

void Renderer::ScaleImageBuffer(KLImageBuffer& destination, const PixelLayout& destinationLayout,
                                const KLImageBuffer& source, const PixelLayout& sourceLayout,
                                const KLRect& sourceRect, const KLRect& destinationRect, int filterKind)
{
    // Both buffers are read as pixels of the destination's depth; a filtering resize
    // also steps through both with one pixel size.
    if (source.bytesPerChannel != destination.bytesPerChannel)
        throw std::invalid_argument("ScaleImageBuffer: source and destination depths differ");
    const bool sameSize =
        sourceRect.Width() == destinationRect.Width() && sourceRect.Height() == destinationRect.Height();
    if (!sameSize && source.pixelBytes != destination.pixelBytes)
        throw std::invalid_argument("ScaleImageBuffer: source and destination pixel sizes differ");
    if (destination.bytesPerChannel == 1)
        Resample<unsigned char>(destination, destinationLayout, source, sourceLayout, sourceRect, destinationRect,
                                filterKind);
    else if (destination.bytesPerChannel == 2)
        Resample<unsigned short>(destination, destinationLayout, source, sourceLayout, sourceRect, destinationRect,
                                 filterKind);
    else
        throw std::invalid_argument("ScaleImageBuffer: unsupported pixel depth");
}

namespace {

// The frame both loops share: one filter for the batch, BeginRender with every name,
// then per image its name, parameters and BeginImage before renderOne loads,
// renders and saves it; a cancelled image ends the batch, and the collected errors
// are reported once at the end. renderOne answers no code for an image it skipped.
template <typename RenderOne>
KLResult RunBatch(RenderDelegate* delegate, const QList<int>& imageIDs, RenderOne renderOne)
{
    const BatchSetup batch = PrepareBatch();
    KLResult result(KLResult::kError);
    if (!batch.host || !batch.filter)
        return result;
    QString errors;
    if (!delegate->BeginRender(ImageNames(batch.host, imageIDs)))
        return result;
    // The working images of one file's render keep their memory for the next file's
    // (the cache never holds more than one render's peak of them).
    const WorkingImageCache workingImages;
    for (int i = 0; i < int(imageIDs.size()); ++i) {
        const int id = imageIDs[i];
        const QString name = batch.host->GetImageName(id);
        const ParameterMap parameters = batch.host->GetParameters(id);
        delegate->BeginImage(i, name, parameters);
        const std::optional<KLResult> code = renderOne(batch, id, parameters, errors);
        if (!code)
            continue;
        result = *code;
        if (code->IsCancelled())
            break;
    }
    delegate->ReportErrors(errors);
    return result;
}

} // namespace

KLResult Renderer::RenderFiles(RenderDelegate* delegate, QList<int> imageIDs)
{
    return RunBatch(delegate, imageIDs,
                    [delegate](const BatchSetup& batch, int id, const ParameterMap& parameters,
                               QString& errors) -> std::optional<KLResult> {
        PixelLayout layout;
        KLRect imageRect, wholeImageRect, filterRect;
        // The rows of the source may still be arriving: the render waits for the rows of
        // each tile, and the image counts as loaded only once every row has come.
        std::shared_ptr<KLImageBuffer> source =
            delegate->BeginSourceImage(errors, layout, imageRect, wholeImageRect, filterRect);
        if (!source)
            return std::nullopt;

        // A size limit scales the image down (never up) before the render; without one
        // the loaded pixels are rendered from directly. An image too large for the
        // memory left is that image's failure, not the end of the batch.
        std::shared_ptr<KLImageBuffer> working = source;
        std::shared_ptr<KLImageBuffer> destination;
        try {
            const int maximum = delegate->GetMaximumOutputSize();
            if (maximum > 0) {
                // Scaling reads every row.
                if (!delegate->FinishSourceImage(errors))
                    return std::nullopt;
                const double s =
                    double(maximum) / double(std::max(source->bounds.Width(), source->bounds.Height()));
                const KLRect workingBounds = ScaledWithin(source->bounds, s);
                imageRect = ScaledWithin(imageRect, s);
                wholeImageRect = ScaledWithin(wholeImageRect, s);
                filterRect = ScaledWithin(filterRect, s);
                working = std::make_shared<KLImageBuffer>(workingBounds, source->bytesPerChannel, source->channels);
                Renderer::ScaleImageBuffer(*working, layout, *source, layout, source->bounds, workingBounds,
                                           kResizeLanczos);
            }
            // The stand-alone host has no selection, and a plug-in's selection belongs
            // to its own image, not to a file of a batch: the render gets no mask.
            const QSize outputSize = batch.filter->GetOutputSize(
                0, parameters, QSize(working->bounds.Width(), working->bounds.Height()));
            destination = std::make_shared<KLImageBuffer>(KLRect(0, 0, outputSize.width(), outputSize.height()),
                                                          working->bytesPerChannel, working->channels);
            // Tens of megabytes of fresh memory, first touched by the tiles' delivery.
            PreferHugePages(destination->data, size_t(destination->rowBytes) * size_t(destination->bounds.Height()));
        } catch (const std::bad_alloc&) {
            if (!delegate->FinishSourceImage(errors))
                return std::nullopt;
            delegate->SaveResultImage({}, KLResult(KLResult::kOutOfMemory), errors);
            return KLResult(KLResult::kOutOfMemory);
        } catch (const std::exception&) {
            if (!delegate->FinishSourceImage(errors))
                return std::nullopt;
            delegate->SaveResultImage({}, KLResult(KLResult::kError), errors);
            return KLResult(KLResult::kError);
        }

        RenderRequest request(nullptr, delegate, batch.filter, 1.0, true, parameters, layout, imageRect, filterRect,
                              wholeImageRect, kRenderPurposeFinal, working, destination);
        // The image's own grain, the one its strip thumbnail shows.
        request.randomValue = batch.host->GetImageOption(id);
        // The destination is this image's own, saved only once the render has succeeded.
        request.renderIntoDestination = true;
        // A delegate that writes the result as it is rendered learns of every row once
        // each tile across it has been delivered.
        FinishedRows finishedRows(destination->bounds);
        if (delegate->BeginResultImage(destination))
            request.tileDelivered = [&finishedRows, delegate](const KLRect& tile) {
                delegate->ResultRowsFinished(finishedRows.Add(tile));
            };
        // Only a source still being read has rows to wait for; a whole one renders as
        // it always has (its tiles in the split's order).
        request.sourceRowsOnAnyThread = delegate->SourceRowsWaiter();
        if (request.sourceRowsOnAnyThread)
            request.awaitSourceRows = [delegate](const KLRect& rows) { return delegate->AwaitSourceRows(rows.bottom); };
        const KLResult code = RenderImage(request);
        // A file found damaged below the rows rendered so far is a failed load, as it
        // would have been before the render; a cancelled render needs no more rows (the
        // delegate stops the read).
        if (!code.IsCancelled() && !delegate->FinishSourceImage(errors))
            return std::nullopt;
        delegate->SaveResultImage(destination, code, errors);
        return code;
    });
}

KLResult Renderer::RenderHostImages(RenderDelegate* delegate, QList<int> imageIDs)
{
    return RunBatch(delegate, imageIDs,
                    [delegate](const BatchSetup& batch, int id, const ParameterMap& parameters,
                               QString& errors) -> std::optional<KLResult> {
        // The render engine reads the input (and any mask) through the host and
        // delivers each finished region to it.
        IHostAdapter* host = batch.host;
        const PixelLayout layout = host->GetImageFormat({});
        RenderRequest request(host, delegate, batch.filter, 1.0, true, parameters, layout, host->GetImageRect(),
                              host->GetFilterRect(), host->GetWholeImageRect(), kRenderPurposeFinal);
        request.randomValue = host->GetImageOption(id);
        const KLResult code = RenderImage(request);
        delegate->SaveResultImage({}, code, errors);
        return code;
    });
}
