#pragma once
// Tone curves and push processing. Once per tile the Setup stage maps a one-row ramp
// of brightnesses through the curves (with the push added to the master contrast);
// every film task then maps its working image through that row by linear
// interpolation, so the curves are evaluated 10000 times per tile instead of per pixel.
#include "filter/ParameterMap.h"
#include "render/ToneCurve.h"

template <typename T>
class Image;
template <typename T>
class RenderContext;
class ProgressRange;
class ToneLookupRows;

// The curve model of 'CErg' (master), 'CEre', 'CEgr' and 'CEbl'; a missing, empty or
// foreign text leaves that channel at the identity.
ToneCurveSet ParseToneCurves(const ParameterMap& parameters);

// The master contrast raised by push / 3 ('BWpu'), held to -1..1.
void AddPushToContrast(ToneCurveSet& curves, const ParameterMap& parameters);

// Black and white: every entry's first value v becomes the master curve at v. Nothing
// happens when the curves (after the push) are the identity. Abort test at each row
// start, progress at each row end.
template <typename T>
void ApplyToneCurvesGray(const RenderContext<T>& context, ProgressRange& progress, Image<float>& lookup);

// Colour film: each entry's R, G and B go through their own channel's curve and then
// the master curve.
template <typename T>
void ApplyToneCurvesColor(const RenderContext<T>& context, ProgressRange& progress, Image<float>& lookup);

// Maps channel 0 of every pixel of image through the one-row lookup, linearly between
// neighbouring entries: 1 and above give the last entry, values more than one step
// below 0 (and not-a-number) the first. Throws std::bad_alloc when the table copy
// cannot be had.
void ApplyToneLookupTable(const Image<float>& lookup, Image<float>& image);
// The same with the table made once for many images (a strip's bands).
void ApplyToneLookupTable(const ToneLookupRows& lookup, Image<float>& image);
