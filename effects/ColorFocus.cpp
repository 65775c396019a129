#include "effects/ColorFocus.h"

#include <algorithm>

#include "effects/ColorHalation.h"
#include "effects/Focus.h"
#include "effects/GaussianBlur.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/Image.h"
#include "render/Progress.h"
#include "render/RenderContext.h"

namespace {

// The small-sigma blur answers an abort with the cancelled result instead of throwing.
void StopIfCancelled(const KLResult& r)
{
    if (r.IsCancelled())
        throw RenderAbortException();
}

} // namespace

template <typename T>
void ApplyColorFocus(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image)
{
    const ParameterMap& parameters = *context.parameters;
    const float f = GetBlurMix(parameters);
    const double sharpen = GetDoubleParameter(parameters, Key::CFsa);
    if (!(f > 0.0f || sharpen > 0.0 || float(GetIntParameter(parameters, Key::IRho)) > 0.0f))
        return;

    PremultiplyAlpha(image);
    const KLRect bounds = image.Bounds();
    std::shared_ptr<Image<float>> work = CreateFloatImageLike(image.layout, bounds);
    ProgressRange rangeA(&progress, 0.0, 0.5);
    ProgressRange rangeB(&progress, 0.5, 1.0);

    ApplyColorHalation(context, rangeA, image);

    if (f > 0.0f) {
        CopyImageOverlap(*work, image, bounds);
        const double sigma =
            std::max(double(GetBlurApron(parameters, context.ReferenceRect())) / context.inverseScale, 0.35);
        StopIfCancelled(GaussianBlur(*work, sigma, context.abortTester, true, &rangeA, 0.0, 1.0));
        const float lens = float(ClampToControlRange(Key::CFlb, GetIntParameter(parameters, Key::CFlb))) * 0.01f;
        if (lens == 0.0f)
            BlendBlurredImage(context, *work, image, image.layout.totalChannels);
        else
            BlendBlurredImageWithLensMask(context, *work, image,
                                          MakeLensMask(image.layout.totalChannels, lens, context.PlacementRect()));
    }

    if (sharpen > 0.001) {
        // Amount and threshold within their controls' ranges, so no stored value can
        // turn the sharpened values infinite or not-a-number.
        const float amount = float(GetBoundedParameter(parameters, Key::CFsa)) * 0.049999997f;
        const float threshold = float(GetBoundedParameter(parameters, Key::CFst)) * 0.01f;
        CopyImageOverlap(*work, image, bounds);
        const double radius =
            std::max(double(GetSharpenApron(parameters, context.ReferenceRect())) / context.inverseScale, 0.4);
        StopIfCancelled(UnsharpMask(*work, image, bounds, radius, amount, threshold,
                                    GetBoolParameter(parameters, Key::CFsl), context.abortTester, &rangeB, 0.0, 1.0));
    }

    UnpremultiplyAlpha(image);
}

template void ApplyColorFocus(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&);
template void ApplyColorFocus(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&);
