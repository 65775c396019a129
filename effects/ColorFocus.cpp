#include "effects/ColorFocus.h"

#include "effects/ColorHalation.h"
#include "effects/Focus.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "imaging/Image.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

template <typename T>
void ApplyColorFocus(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                     const ParallelBands* bands, float* scratch, size_t scratchFloats)
{
    const ParameterMap& parameters = *context.parameters;
    const float f = GetBlurMix(parameters);
    const double sharpen = GetDoubleParameter(parameters, Key::CFsa);
    if (!(f > 0.0f || sharpen > 0.0 || float(GetIntParameter(parameters, Key::IRho)) > 0.0f))
        return;

    PremultiplyAlpha(image, bands);
    // One work image for the glow, the blur and the sharpening, one after the other.
    std::shared_ptr<Image<float>> work =
        CreateFocusWork(context, image, GetBoolParameter(parameters, Key::CFsl), bands, scratchFloats);
    // The glow and the blur share the first half (a quarter each when both work), so
    // the progress never steps back; the sharpening takes the second.
    const double glowEnd = f > 0.0f ? 0.25 : 0.5;
    ProgressRange glowRange(&progress, 0.0, glowEnd);
    ProgressRange blurRange(&progress, glowEnd, 0.5);
    ProgressRange rangeB(&progress, 0.5, 1.0);
    ApplyColorHalation(context, glowRange, image, bands, work.get());
    if (f > 0.0f)
        ApplyFocusBlur(context, blurRange, image, *work, bands);
    if (sharpen > 0.001)
        ApplyFocusSharpening(context, rangeB, image, *work, GetBoolParameter(parameters, Key::CFsl), bands, scratch,
                             scratchFloats);
    UnpremultiplyAlpha(image, bands);
}

template void ApplyColorFocus(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&,
                              const ParallelBands*, float*, size_t);
template void ApplyColorFocus(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&,
                              const ParallelBands*, float*, size_t);
