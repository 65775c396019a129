#pragma once
// Halation: the glow that bright areas spread around themselves on film. The bright
// parts are isolated with a soft threshold, blurred, and laid back over the image in
// screen mode.
#include "filter/ParameterMap.h"
#include "imaging/Image.h"
#include "imaging/KLRect.h"

class ParallelBands;
class ProgressUpdateSink;
template <typename T>
class RenderContext;

// Whether the focus steps work the colours of image one at a time through work: image
// packed three colours without alpha, work a single channel over image's columns from
// its top row, at least as many rows (CreateFocusWork's work image for a tile worked in
// bands).
bool WorksColoursOneAtATime(const Image<float>& image, const Image<float>& work);

// Reach of the glow in full-resolution pixels (0 when there is no halation, else at
// least 1), measured against reference, the whole image at full resolution.
float GetHalationApron(const ParameterMap& parameters, const KLRect& reference);

// Adds the glow to the colour values of the float image (grey or RGB, premultiplied or
// not); alpha is not changed. Does nothing when 'IRho' is not above 0. The blur of the
// glow reports to progress from 0 to 1.
//
// work, when given, holds the glow instead of a new image (its bounds and layout must
// be the image's; its pixels are overwritten), or, as CreateFocusWork makes it for a
// tile worked in bands, the glow of one colour at a time (same bits, a third of the
// memory). With bands, the threshold, the blur and the mix run in bands on their
// threads, to the same bits.
//
// pending, when given, may take the last step instead: for a one-channel tile in bands
// whose work the glow could go into, the blurred glow is left in work and *pending made
// active, and the caller lays it
// over the image band by band (LayGlowRows) on its next pass over the rows, before it
// reads them. An inactive pending means the halation is done.
struct PendingGlow
{
    bool active = false;
    const Image<float>* glow = nullptr; // the blurred glow, over the image's bounds
    float opacity = 0.0f;
};
template <typename T>
void ApplyHalation(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                   const ParallelBands* bands = nullptr, Image<float>* work = nullptr, PendingGlow* pending = nullptr);

// Lays the pending glow over the rows rows of the one-channel image (the halation's
// last step for them).
void LayGlowRows(const PendingGlow& pending, Image<float>& image, const KLRect& rows);
