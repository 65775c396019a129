#pragma once
// Colour contrast: the infrared conversion of the colour film look ('IRco'). The red
// channel is replaced by an infrared estimate made from the image as it was loaded
// (its luminance, raised for green hues and lowered for blue ones, given the glow of
// the halation and a curve that follows 'IRco'); green and blue are replaced by the
// strip 2 and strip 3 records of the current image.
#include "effects/BlackWhite.h"
#include "filter/ParameterMap.h"

#include <memory>

template <typename T>
class Image;
template <typename T>
class RenderContext;
class ParallelBands;
class ProgressUpdateSink;
struct PixelLayout;
struct KLRect;

// The clamped curve through (0, 0) and (1, 1) with f(x) = k x / (x + k - 1), given by
// k instead of by its value at 0.5; k above 1 lifts the middle tones.
ColorContrastCurve MidpointCurve(float k);

// The infrared estimate of source into the one-channel mask over the rectangles'
// overlap: luminance (weights a, b, c) scaled by the green lift and the blue
// darkening, both curved by the strength d (25.75 .. 100), clamped to 0..1; alpha of
// the mask, if any, is the source's. Abort at each row start, progress at each row end.
template <typename T>
void MakeColorContrastWeights(const RenderContext<T>& context, double a, double b, double c, float d,
                              ProgressUpdateSink& progress, const Image<float>& source, Image<float>& mask);

// The step in two parts, for a caller that makes the mask while it loads the pixels
// (so that it never keeps a copy of them): CreateColorContrastMask gives the mask over
// rect for an image of the given layout, null for 'IRco' below 1;
// FillColorContrastMask writes the infrared estimate of the loaded pixels (any part
// of the mask's rectangle) into it; ApplyColorContrastMask then adds the glow to the
// mask (progress 0..0.5) and replaces the channels (0.5..1). With bands, its passes
// run in bands on their threads, to the same bits. GlowColorContrastMask is the glow
// alone (progress 0..1), for a caller that makes the whole mask before the working
// image: ApplyColorContrastMask then takes glowed true and only replaces the channels
// (0..1).
std::shared_ptr<Image<float>> CreateColorContrastMask(const ParameterMap& parameters, const PixelLayout& layout,
                                                      const KLRect& rect);
template <typename T>
void FillColorContrastMask(const RenderContext<T>& context, ProgressUpdateSink& progress, const Image<float>& loaded,
                           Image<float>& mask);
template <typename T>
void GlowColorContrastMask(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& mask,
                           const ParallelBands* bands = nullptr);
template <typename T>
void ApplyColorContrastMask(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& mask,
                            Image<float>& image, const ParallelBands* bands = nullptr, bool glowed = false);

// The whole step; unprocessed is the working image as loaded (same rectangle and
// layout). Nothing happens (and nothing is reported) for 'IRco' below 1. Progress:
// the mask 0..0.4, the glow 0.4..0.7, the channels 0.7..1.
template <typename T>
void ApplyColorContrast(const RenderContext<T>& context, ProgressUpdateSink& progress,
                        const Image<float>& unprocessed, Image<float>& image);
