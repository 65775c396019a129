#pragma once
// What a whole-image render hands to every stage, task and effect. The render driver
// fills one on its own stack (the preview's tile renderer fills its own) before a
// stage's tasks run; the tasks read it concurrently on pool threads and never write it.
#include <functional>
#include <memory>
#include <optional>

#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/KLRect.h"

class AbortTester;

template <typename T>
class RenderContext
{
public:
    KLRect imageRect;
    KLRect filterRect;
    // The whole image at full resolution: aprons and grain sizes are measured against it.
    KLRect wholeImageRect;
    // The whole image in rendered pixels, in the coordinates of the working images:
    // where position-dependent effects (lens blur, vignette, textures) place themselves.
    KLRect scaledImageRect;
    // (0, 0) to the output size.
    KLRect outputImageRect;
    KLRect scaledFilterRect;
    // Input pixels of the stage that runs, over its input rectangle; empty between stages.
    std::shared_ptr<Image<T>> source;
    // The tile image of the tile being rendered.
    std::shared_ptr<Image<T>> destination;
    // Selection masks over scaledFilterRect and filterRect; null without a selection.
    SingleChannelImage<T>* scaledMask = nullptr;
    SingleChannelImage<T>* fullMask = nullptr;
    const ParameterMap* parameters = nullptr;
    AbortTester* abortTester = nullptr;
    // 1 / render scale: full-resolution pixels per rendered pixel, the divisor by which
    // effects shrink their full-resolution reaches.
    double inverseScale = 1.0;
    // Set for the navigator and thumbnail renders, clear for the final render.
    bool notFinalRender = false;
    // The seed of the grain when the render knows its image's random value
    // (RenderRequest::randomValue); unset, the grain takes its own.
    std::optional<int32_t> imageSeed;
    // Set only for a stage whose source rows are still arriving from the top (a file
    // being decoded) and that reads them band by band: called on a pool thread before
    // the stage reads rows up to rowEnd (exclusive) of `source`, it returns once they
    // are there, throws RenderAbortException when the render is stopped meanwhile and
    // another exception when the rows never come. Empty otherwise: every row of
    // `source` is there before the stage runs.
    std::function<void(int32_t rowEnd)> waitForSourceRows;

    RenderContext() = default;
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;
    // Releases the two image holders; nothing else is owned.
    ~RenderContext() = default;

    // Readable names for what the effects use.
    const KLRect& ReferenceRect() const { return wholeImageRect; }
    const KLRect& PlacementRect() const { return scaledImageRect; }
    double ScaleDivisor() const { return inverseScale; }
    // Returns once the rows of `source` above rowEnd can be read (see waitForSourceRows).
    void AwaitSourceRows(int32_t rowEnd) const
    {
        if (waitForSourceRows)
            waitForSourceRows(rowEnd);
    }
    // Whether the source's rows may still be arriving while the stage runs.
    bool SourceRowsArriving() const { return bool(waitForSourceRows); }
};

extern template class RenderContext<unsigned char>;
extern template class RenderContext<unsigned short>;
