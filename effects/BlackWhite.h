#pragma once
// Conversion of the RGB working image into the grey working image of the
// black-and-white look: the pixel's lightness, shifted by six per-hue weights (the
// colour converter, 'BWcc'), then scaled by the colour contrast ('IRco'), which
// brightens greens and darkens blues the way infrared film does.
#include <QString>
#include <cstdint>

template <typename T>
class Image;
template <typename T>
class RenderContext;
class ProgressRange;

// The six hue bands, in the order the converter text lists them.
enum HueBand
{
    kHueRed = 0,
    kHueYellow,
    kHueGreen,
    kHueCyan,
    kHueBlue,
    kHueMagenta,
    kHueBandCount
};

// Splits the pixel's colourfulness (max - min) between the two hue bands next to its
// hue; value is max(R, G, B). The colour channels start at channel 1 when the pixel has
// alpha in front, else at channel 0.
void SplitIntoHueBands(const float* pixel, bool hasAlpha, bool alphaLast, float& value,
                       float (&bands)[kHueBandCount]);

// The bias curve of the colour contrast: through (0, 0), (0.5, b) and (1, 1).
struct ColorContrastCurve
{
    bool identity = true;
    float k = 0.0f;
    float m = 0.0f;

    explicit ColorContrastCurve(float b);
    float operator()(float x) const;
};

// Everything the conversion of one pixel needs, prepared once per call.
struct BlackWhiteConverter
{
    float weights[kHueBandCount]; // 0.5 - converter value x 0.01
    float contrast;               // 'IRco' x 0.01
    ColorContrastCurve curve;

    // converter: the six band values in percent; colorContrast: 'IRco' in percent.
    BlackWhiteConverter(const double (&converter)[kHueBandCount], int colorContrast);
    // The grey value of one pixel, 0..1; colour is R, G, B.
    float Convert(const float* colour) const;
};

// RGB working image in, channel 0 (and alpha) of the grey working image out, over the
// intersection of their bounds. Abort test and progress once per row.
//
// Rows are converted with the widest vectors the processor has, to the same bits as
// Convert gives pixel by pixel.
template <typename T>
void ConvertToBlackAndWhite(const RenderContext<T>& context, ProgressRange& progress, const Image<float>& rgb,
                            Image<float>& grey);
