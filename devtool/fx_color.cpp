// The colour film effects for `velostra-dev fx`, each on the colour working image.
#include <memory>

#include "devtool/DevFx.h"
#include "effects/ColorContrast.h"
#include "effects/ColorFocus.h"
#include "effects/ColorGrain.h"
#include "effects/ColorHalation.h"
#include "effects/DyeStrips.h"
#include "effects/SplitToning.h"
#include "effects/WorkingImage.h"
#include "imaging/Image.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"

namespace {

// The tool has no pipeline: the grain's seed is the base seed 0 plus the host's image id.
DevFxRegistrar fxColorGrain("color-grain",
                            "coloured grain in hue, saturation and value: CGst CGsh CGmi CGhi CGgc CGgo CGau CGff CGsr "
                            "CGsa BWpu",
                            [](DevFxJob& job) {
                                // The effect is a template over the pixel type; DevFxPixel has to
                                // match the pixels that job.image holds.
                                ApplyColorGrain<DevFxPixel>(nullptr, job.context, job.progress, *job.image);
                            });

// The text names the parameter keys for the user only. The lambda passes none of them itself, so
// the effect has just the context to take them from.
DevFxRegistrar fxDyeStrips("dye-strips", "colours rebuilt from three dyed strips: CFs1..3 CFd1..3 CFr1..CFm3 CGcs",
                           [](DevFxJob& job) { ApplyDyeStrips(job.context, job.progress, *job.image); });

DevFxRegistrar fxColorContrast("color-contrast",
                               "infrared colour contrast (the image as loaded is the unprocessed copy): IRco IRho "
                               "IRhg CFr2..CFm3",
                               [](DevFxJob& job) {
                                   // The effect changes job.image in place, so the pixels as
                                   // loaded are copied beforehand. The copy has the same layout
                                   // and bounds, which makes the overlap the whole image.
                                   auto copy = CreateFloatImageLike(job.image->layout, job.image->Bounds());
                                   CopyImageOverlap(*copy, *job.image, job.image->Bounds());
                                   // The order of the last two arguments matters: first the
                                   // unprocessed copy, then the image that takes the result.
                                   ApplyColorContrast(job.context, job.progress, *copy, *job.image);
                               });

// This effect takes no progress argument, so the job's progress is not passed on here.
DevFxRegistrar fxSplitToning("split-toning", "two inks by lightness: BW1c BW1s BW1p BW2c BW2s BW2p",
                             [](DevFxJob& job) { ApplySplitToning(job.context, *job.image); });

DevFxRegistrar fxColorFocus("color-focus",
                            "halation, blur, lens blur and sharpening (CFsl: brightness only): CFbo CFbr CFlb CFsa "
                            "CFsr CFst CFsl BWpu IRho IRhg",
                            [](DevFxJob& job) { ApplyColorFocus(job.context, job.progress, *job.image); });

// Works on the image as loaded, without the blur and sharpening that color-focus adds to its
// halation.
DevFxRegistrar fxColorHalation("color-halation", "glow of the bright areas: IRho IRhg",
                               [](DevFxJob& job) { ApplyColorHalation(job.context, job.progress, *job.image); });

} // namespace
