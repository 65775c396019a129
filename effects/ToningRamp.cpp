/*
 * Runs a row of evenly spaced greys through the same toning functions that images use and stores
 * the result as bytes. Render calls Prepare first, because ParseInks takes the colour space from
 * the RGB image's layout, then tones that image and hands it to StoreStrip. The two free functions
 * build a renderer for a single call, so they share its path but gain nothing from what it keeps.
 */
#include "effects/ToningRamp.h"

#include "effects/SplitToning.h"
#include "effects/Toning.h"
#include "effects/WorkingImage.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"

namespace {

// Pixel i of the ramp is i / (n - 1); a one-pixel ramp is black.
float RampValue(int i, int n)
{
    // Five pixels give 0, 0.25, 0.5, 0.75 and 1; the test keeps n = 1 from dividing 0 by 0.
    return n > 1 ? float(i) / float(n - 1) : 0.0f;
}

void StoreStrip(const Image<float>& rgb, int n, unsigned char* out)
{
    // The clamp comes before the cast because converting a float outside the byte range is
    // undefined. The cast truncates, so 0.5 becomes 127.5 and is stored as 127.
    const float* p = rgb.RowPtr(0);
    for (int i = 0; i < n; ++i, p += rgb.pixelStrideT)
        for (int c = 0; c < 3; ++c)
            *out++ = static_cast<unsigned char>(ClampToRange(p[c], 0.0f, 1.0f) * 255.0f);
}

} // namespace

void RenderToningRampStrip(int position1, int position2, int strength1, int strength2, const QString& colour1,
                           const QString& colour2, int n, unsigned char* out)
{
    ToningRampRenderer().Render(false, position1, position2, strength1, strength2, colour1, colour2, n, out);
}

void RenderSplitToningRampStrip(int position1, int position2, int strength1, int strength2, const QString& colour1,
                                const QString& colour2, int n, unsigned char* out)
{
    ToningRampRenderer().Render(true, position1, position2, strength1, strength2, colour1, colour2, n, out);
}

ToningRampRenderer::ToningRampRenderer() = default;
ToningRampRenderer::~ToningRampRenderer() = default;

void ToningRampRenderer::Prepare(int n)
{
    if (n == width_ && grey_)
        return;
    grey_ = std::make_unique<Image<float>>(PixelLayout(KLColorSpaceGray, 1, false), KLRect(0, 0, n, 1));
    rgb_ = std::make_unique<Image<float>>(PixelLayout(KLColorSpaceRGB, 3, false), KLRect(0, 0, n, 1));
    width_ = n;
    // The ramp is written only here: black-and-white toning reads the grey image without changing
    // it, so it stays good until n changes.
    float* g = grey_->RowPtr(0);
    for (int i = 0; i < n; ++i, g += grey_->pixelStrideT)
        *g = RampValue(i, n);
}

void ToningRampRenderer::ParseInks(const QString& colour1, const QString& colour2)
{
    // Without parsed_, two empty texts would match the initial empty strings and the first call
    // would skip the parsing.
    if (parsed_ && colour1 == colour1_ && colour2 == colour2_)
        return;
    colour1_ = colour1;
    colour2_ = colour2;
    // Strengths and positions are left at 0 here and filled in by Render, so moving a slider does
    // not parse the colours again.
    inks_ = MakeToningInks(rgb_->layout, colour1, colour2, 0.0f, 0.0f, 0.0f, 0.0f);
    ColorTextToFloatChannels(colour1, KLColorSpaceRGB, 3, split1_);
    ColorTextToFloatChannels(colour2, KLColorSpaceRGB, 3, split2_);
    parsed_ = true;
}

void ToningRampRenderer::Render(bool colourFilm, int position1, int position2, int strength1, int strength2,
                                const QString& colour1, const QString& colour2, int n, unsigned char* out)
{
    if (n < 1)
        return;
    Prepare(n);
    ParseInks(colour1, colour2);
    const float s1 = float(strength1) * 0.01f, s2 = float(strength2) * 0.01f;
    const float p1 = float(position1) * 0.01f, p2 = float(position2) * 0.01f;
    if (colourFilm) {
        // The ramp is written anew each time, since the toning works in place and the last call
        // left its colours here.
        float* p = rgb_->RowPtr(0);
        for (int i = 0; i < n; ++i, p += rgb_->pixelStrideT)
            p[0] = p[1] = p[2] = RampValue(i, n);
        SplitToneImage(*rgb_, split1_, split2_, s1, s2, p1, p2);
    }
    else {
        // As MakeToningInks prepares them from the same numbers.
        ToningInks inks = inks_;
        // Set on a copy, so inks_ keeps only the parsed colours; a strength of 150 arrives as 1.5
        // and is held to 1.
        inks.ink1.strength = ClampToRange(s1, 0.0f, 1.0f);
        inks.ink2.strength = ClampToRange(s2, 0.0f, 1.0f);
        inks.ink1.position = p1;
        inks.ink2.position = p2;
        ToneWithInks(*grey_, *rgb_, inks, grey_->Bounds());
    }
    StoreStrip(*rgb_, n, out);
}
