#pragma once
// Split toning of the colour film: two inks, each tied to a band of lightness around
// its position (typically a warm ink in the highlights and a cool one in the shadows),
// multiplied onto the pixel; the pixel then gets its own lightness back, so only hue
// and saturation change.
#include <QString>

#include "filter/ParameterMap.h"

template <typename T>
class Image;
template <typename T>
class RenderContext;

// Weight of an ink at position p for lightness l: 0 well below p, 1 at p, back to 0
// well above it (an ink at 1 rises all the way to white).
float SplitToningBand(float l, float p);
// Peak of an ink's weight: 1 for positions at least 0.25 from the middle, 0.75 at it.
float SplitToningAmplitude(float p);

// Tones every pixel of the RGB image in place (alpha untouched). Strengths and
// positions are fractions 0..1; an ink text that does not parse tones with
// RGB 192 192 192.
void SplitToneImage(Image<float>& image, const QString& ink1, const QString& ink2, float s1, float s2, float p1,
                    float p2);
// The same with the inks already as RGB 0..1.
void SplitToneImage(Image<float>& image, const float ink1[3], const float ink2[3], float s1, float s2, float p1,
                    float p2);

// Reads 'BW1s', 'BW2s', 'BW1p', 'BW2p', 'BW1c', 'BW2c' and tones the image; with both
// strengths 0 the image is not touched. Reports no progress, tests no abort.
template <typename T>
void ApplySplitToning(const RenderContext<T>& context, Image<float>& image);

// The same settings read once, for many images (a strip's bands): ApplySplitToning is
// SplitToning(parameters).Apply(image).
class SplitToning
{
public:
    explicit SplitToning(const ParameterMap& parameters);
    void Apply(Image<float>& image) const;

private:
    bool active_ = false; // a strength is not 0
    float ink1_[3] = {}, ink2_[3] = {};
    float s1_ = 0.0f, s2_ = 0.0f, p1_ = 0.0f, p2_ = 0.0f;
};
