#pragma once
// Effects that `velostra-dev fx <effect> [--set KEY=VALUE ...] in out` can apply to an
// image file so their look can be judged on real photographs.
//
// Each effects area registers its own effects with a static DevFxRegistrar in a
// devtool/fx_<area>.cpp file:
//
//   static DevFxRegistrar reg("vignette", "darken towards the edges (VGva, VGvs, ...)",
//                             [](DevFxJob& job) { ApplyVignette(job.context, job.progress, *job.image); });
//
// The command loads the file, builds the parameter map from the film filter's defaults
// plus the --set values, fills a render context for the whole image at scale 1 (or the
// --scale divisor), loads the pixels into a float RGB working image (alpha kept when the
// file has it) and calls the effect. The effect works in place or puts a new working
// image into job.image (the black-and-white conversion hands back a grey image); the
// command then stores the result (grey is shown in all three channels) and saves it.
// With --strips N the command cuts the image into N horizontal strips and runs the
// effect on each strip's own working image, so seams between strips show up.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ProgressUpdateSink;
template <typename T>
class Image;
template <typename T>
class RenderContext;

// The developer tool runs the 16-bit instances of the effects.
using DevFxPixel = unsigned short;

struct DevFxJob
{
    // Parameters, rectangles (image, filter, whole image, placement), abort tester and
    // scale divisor of the run.
    RenderContext<DevFxPixel>& context;
    // Progress of the effect, 0 to 1 (the command prints nothing per row).
    ProgressUpdateSink& progress;
    // In: the RGB working image of the strip being rendered. Out: the result, this same
    // image or a replacement (grey or RGB, over the same bounds).
    std::shared_ptr<Image<float>> image;
};

using DevFxFn = std::function<void(DevFxJob&)>;

struct DevFxRegistrar
{
    DevFxRegistrar(const char* name, const char* help, DevFxFn fn);
};

struct DevFxEntry
{
    std::string name;
    std::string help;
    DevFxFn fn;
};

// Every registered effect, sorted by name.
std::vector<DevFxEntry> DevFxEffects();
