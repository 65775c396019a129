#pragma once
// The colour film's tone curves on the pixels: the Setup stage maps a one-row ramp
// through the curves (ApplyToneCurvesColor), and every strip maps its working image
// through that row, each colour channel through its own channel of the row, by
// linear interpolation between neighbouring entries.
#include <memory>

#include "imaging/PixelLayout.h"

template <typename T>
class Image;

// Each colour channel v of every pixel: x = v (N - 1), i = x toward zero, the entries
// i and i + 1 held to 0 .. N - 1, v' = t[i] + (x - i) (t[i + 1] - t[i]). Values of 1
// and above give the last entry, values at or below -1 / (N - 1) (and not-a-number) the
// first. Alpha is not touched. Throws std::bad_alloc when the tables cannot be had.
void ApplyColorToneLookupTable(const Image<float>& lookup, Image<float>& image);

// The same lookup with its tables made once, for any number of images of one layout
// (a strip's bands): ApplyColorToneLookupTable(lookup, image) is
// ColorToneLookup(lookup, image.layout).Apply(image). Channels whose curves are equal
// share one table. The lookup row is copied; it need not outlive this.
class ColorToneLookup
{
public:
    ColorToneLookup(const Image<float>& lookup, const PixelLayout& layout);
    ~ColorToneLookup();
    ColorToneLookup(const ColorToneLookup&) = delete;
    ColorToneLookup& operator=(const ColorToneLookup&) = delete;

    // image has the layout given above.
    void Apply(Image<float>& image) const;

private:
    struct Tables;
    std::unique_ptr<Tables> tables_; // null: an empty lookup, nothing to do
};
