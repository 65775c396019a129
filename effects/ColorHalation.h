#pragma once
// Halation of the colour film: the glow of the bright areas, on the three colour
// channels of the working image (or on the one channel of the colour contrast's
// infrared mask). The glow is the shared film halation; the colour film calls it
// first in its focus step and on the colour contrast's mask.
#include "effects/Halation.h"

// Does nothing unless 'IRho' is above 0. Opacity and spread are held to their
// controls' ranges, so the soft threshold never reaches 1 and the glow's reach stays
// finite whatever a setting file holds.
// bands and work as ApplyHalation takes them.
template <typename T>
inline void ApplyColorHalation(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                               const ParallelBands* bands = nullptr, Image<float>* work = nullptr)
{
    ApplyHalation(context, progress, image, bands, work);
}
