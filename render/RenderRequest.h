#pragma once
// Everything one whole-image render needs: where the pixels come from (a host, or
// source and mask buffers), where the result goes (the host, or a destination
// buffer), the filter and its parameters, the rectangles, the scale, whether threads
// may be used and the progress and abort delegate. Built once by the caller and read
// only during the render.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "filter/ParameterMap.h"
#include "imaging/KLImageBuffer.h"
#include "imaging/KLRect.h"
#include "imaging/KLResult.h"
#include "imaging/PixelLayout.h"
#include "render/SourceRows.h"

class Filter;
class IHostAdapter;
class ProgressAbortDelegate;

// What a render is for; the tasks treat everything but the final render as a
// preview-quality render (selection blended in, not left to the host).
enum RenderPurpose : int32_t
{
    kRenderPurposeFinal = 0,
    kRenderPurposeNavigatorThumbnail = 3,
    kRenderPurposeStripThumbnail = 4,
};

class RenderRequest
{
public:
    RenderRequest(IHostAdapter* host, ProgressAbortDelegate* delegate, std::shared_ptr<Filter> filter, double scale,
                  bool allowThreads, const ParameterMap& parameters, const PixelLayout& pixelLayout,
                  const KLRect& imageRect, const KLRect& filterRect, const KLRect& wholeImageRect,
                  int32_t renderPurpose, std::shared_ptr<KLImageBuffer> source = {},
                  std::shared_ptr<KLImageBuffer> destination = {}, std::shared_ptr<KLImageBuffer> scaledMask = {},
                  std::shared_ptr<KLImageBuffer> fullMask = {}, const KLRect& scaledImageRectOverride = {},
                  const KLRect& scaledFilterRectOverride = {})
        : host(host), delegate(delegate), filter(std::move(filter)), scale(scale), allowThreads(allowThreads),
          parameters(parameters), pixelLayout(pixelLayout), imageRect(imageRect), filterRect(filterRect),
          wholeImageRect(wholeImageRect), scaledImageRectOverride(scaledImageRectOverride),
          scaledFilterRectOverride(scaledFilterRectOverride), renderPurpose(renderPurpose), source(std::move(source)),
          destination(std::move(destination)), scaledMask(std::move(scaledMask)), fullMask(std::move(fullMask))
    {
        this->pixelLayout.RecomputeTotalChannels();
    }

    const KLRect& GetImageRect() const { return imageRect; }
    // The override when it is not empty, else each coordinate c as floor(c x scale + 0.5).
    KLRect GetScaledImageRect() const { return Scaled(scaledImageRectOverride, imageRect); }
    KLRect GetScaledFilterRect() const { return Scaled(scaledFilterRectOverride, filterRect); }
    std::shared_ptr<KLImageBuffer> GetDestination() const { return destination; }

    // With a host, the host's answer; without one, whether a scaled mask was given.
    bool HasMask() const;
    // Fills maskBuffer with the selection over maskRect: from the host, or from the
    // full mask buffer (the rows inside both buffers); -1 without either.
    KLResult FillFullMask(const KLRect& maskRect, KLImageBuffer& maskBuffer) const;

    IHostAdapter* host = nullptr;
    ProgressAbortDelegate* delegate = nullptr;
    std::shared_ptr<Filter> filter;
    double scale = 1.0;
    bool allowThreads = true;
    ParameterMap parameters;
    PixelLayout pixelLayout;
    KLRect imageRect;
    KLRect filterRect;
    KLRect wholeImageRect;
    KLRect scaledImageRectOverride;
    KLRect scaledFilterRectOverride;
    int32_t renderPurpose = kRenderPurposeFinal;
    // The random value of the image rendered (IHostAdapter::GetImageOption). When set,
    // the grain is seeded from it alone, so every render of one image, thumbnail or
    // final, has the same grain; unset, from the filter and the host's current image.
    std::optional<int32_t> randomValue;
    std::shared_ptr<KLImageBuffer> source;
    std::shared_ptr<KLImageBuffer> destination;
    std::shared_ptr<KLImageBuffer> scaledMask;
    std::shared_ptr<KLImageBuffer> fullMask;
    // Told each tile once it has been copied into the destination, on the driving
    // thread, so that a caller may take the finished rows while later tiles render (an
    // encoder writing the result's scanlines). When set, the tiles are rendered from
    // the top of the image down (each tile's pixels do not depend on the order).
    std::function<void(const KLRect& tile)> tileDelivered;
    // Asked on the driving thread before the render reads the rows `rows` of the source
    // buffer (its whole width), for a source whose rows are still arriving from the top
    // (a file being decoded). Answers 0 once they are there; any other result ends the
    // render with it (the rows will never come, or the user asked to stop). When set,
    // the tiles are rendered from the top down, as for tileDelivered.
    std::function<KLResult(const KLRect& rows)> awaitSourceRows;
    // The same rows asked from the pool threads of a stage that reads the source band
    // by band (see RenderContext::waitForSourceRows): set together with
    // awaitSourceRows, so that such a stage's bands start as soon as their own rows
    // are there instead of waiting for the tile's.
    SourceRowsWait sourceRowsOnAnyThread;
    // The tiles may be rendered straight into the destination when it holds pixels of
    // the render's format and shares no memory with the source: no tile is copied
    // out, but a render that fails or is stopped leaves the destination partly
    // written. For callers that throw the destination away unless the render succeeds.
    bool renderIntoDestination = false;

private:
    KLRect Scaled(const KLRect& override, const KLRect& rect) const
    {
        if (!override.IsEmpty())
            return override;
        auto s = [this](int32_t c) { return int32_t(std::floor(c * scale + 0.5)); };
        return KLRect(s(rect.left), s(rect.top), s(rect.right), s(rect.bottom));
    }
};
