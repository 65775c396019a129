// The grain, focus and halation effects for `velostra-dev fx`; the black-and-white
// look runs them on the grey image of the conversion, so the tool does too.
#include <memory>

#include "devtool/DevFx.h"
#include "effects/BlackWhite.h"
#include "effects/Focus.h"
#include "effects/Grain.h"
#include "effects/Halation.h"
#include "effects/WorkingImage.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

namespace {

void MakeGrey(DevFxJob& job)
{
    const PixelLayout& l = job.image->layout;
    if (l.colourChannels == 1)
        return;
    auto grey = CreateFloatImageLike(PixelLayout(4, 1, l.hasAlpha), job.image->Bounds());
    ProgressRange none(&job.progress, 0.0, 0.0);
    ConvertToBlackAndWhite(job.context, none, *job.image, *grey);
    job.image = grey;
}

// The tool has no pipeline: the grain's seed is the base seed 0 plus the host's image id.
DevFxRegistrar fxGrain("grain", "film grain on the grey image: CGst CGsh CGmi CGhi CGgo CGau CGff CGsr CGsa BWpu",
                       [](DevFxJob& job) {
                           MakeGrey(job);
                           ProgressRange range(&job.progress, 0.0, 1.0);
                           ApplyGrain<DevFxPixel>(nullptr, job.context, range, *job.image);
                       });

DevFxRegistrar fxFocus("focus", "halation, blur, lens blur and sharpening on the grey image: CFbo CFbr CFlb CFsa CFsr "
                                "CFst BWpu IRho IRhg",
                       [](DevFxJob& job) {
                           MakeGrey(job);
                           ApplyFocus(job.context, job.progress, *job.image);
                       });

DevFxRegistrar fxFocusColour("focus-rgb", "the same focus step on the colour image",
                             [](DevFxJob& job) { ApplyFocus(job.context, job.progress, *job.image); });

DevFxRegistrar fxHalation("halation", "glow of the bright areas on the colour image: IRho IRhg",
                          [](DevFxJob& job) { ApplyHalation(job.context, job.progress, *job.image); });

} // namespace
