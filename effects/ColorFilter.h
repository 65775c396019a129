#pragma once
// The colour filter in front of the film: the colours are multiplied by a filter colour
// at a density and by a warming or cooling tint, optionally keeping the brightness; in
// colour-film mode the saturation is then changed by hue band and by tone.
#include "filter/ParameterMap.h"

template <typename T>
class Image;
template <typename T>
class RenderContext;
class ProgressRange;

// F[c] = F[c] x X[c] + (F[c] - F[c] x X[c]) x t: F moved toward F x X by 1 - t.
void MultiplyByPartialColor(float* f, const float* x, float t);

// Everything the pixel loop reads, prepared once per call from the parameters.
struct ColorFilterSetup
{
    bool colourFilm = false; // 'FiMO' is colour film
    bool active = false;     // density or warming is not 0
    bool preserve = false;   // 'CFpb'
    double density = 0.0;    // 'CFfd' x 0.01, clamped to 0..1 (black and white with preserve)
    float transmission[3] = {1.0f, 1.0f, 1.0f}; // F

    // Colour film only.
    float master = 1.0f;
    float bandSaturation[6] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}; // red .. magenta
    float shadows = 0.0f, midtones = 0.0f, highlights = 0.0f;
    bool neutralSaturation = false; // every factor above leaves the saturation as it is

    explicit ColorFilterSetup(const ParameterMap& params);
};

// One pixel's R, G, B in place.
void MixFilterColor(const float* f, bool preserve, float* p);
void ApplyFilterDensity(const ColorFilterSetup& setup, float* p);
void ScaleSaturationInGamut(float k, float* p);
// The saturation factor of the colour-film step for this pixel (before the gamut limit).
float SaturationFactor(const ColorFilterSetup& setup, const float* p);
// Filter and (colour film) saturation of one pixel.
void FilterPixel(const ColorFilterSetup& setup, float* p);

// In place over the whole image; abort test and progress once per row.
template <typename T>
void ApplyColorFilter(const RenderContext<T>& context, ProgressRange& progress, Image<float>& image);
// The same with the setup made once for many images (a strip's bands).
template <typename T>
void ApplyColorFilter(const ColorFilterSetup& setup, const RenderContext<T>& context, ProgressRange& progress,
                      Image<float>& image);
