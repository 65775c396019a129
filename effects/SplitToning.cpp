#include "effects/SplitToning.h"

#include <cmath>

#include "effects/ColourLanes.h"
#include "effects/Lanes.h"
#include "effects/RgbLanes.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"
#include "render/RenderContext.h"

// The toning is written once over lanes (effects/Lanes.h): a float for one pixel, eight
// pixels of a row in a vector, every lane through the arithmetic of one pixel.
#pragma GCC diagnostic ignored "-Wpsabi" // lane vectors never cross a call: all inlined

namespace {

// One smooth step of a band, from e0 up to e1: its edges and their distance, worked out
// once. Where the distance is a power of two, dividing by it is multiplying by its
// inverse (the same exact quotient, rounded the same), which is cheaper.
// A step wholly outside 0..1 is the same for every lightness (which is 0..1 or not a
// number): 0 when it starts at 1 or above (at l = e0 = 1 the rise gives +0), 1 when it
// ends at 0 or below (at l = e1 = 0 it gives 1). Its weight is then that constant; in
// a lane that is not a number the ink's other step, never constant, gives the band the
// same not-a-number.
struct SmoothStep
{
    float e0 = 0.0f, e1 = 0.0f, width = 1.0f, inverse = 1.0f;
    bool byInverse = false;
    bool constant = false;
    float value = 0.0f; // the constant

    SmoothStep() = default;
    SmoothStep(float from, float to) : e0(from), e1(to), width(to - from)
    {
        int exponent = 0;
        const float mantissa = std::frexp(width, &exponent);
        // 2^(exponent - 1), with its inverse a normal float.
        byInverse = mantissa == 0.5f && exponent - 1 >= -125 && exponent - 1 <= 125;
        inverse = byInverse ? std::ldexp(1.0f, 1 - exponent) : 1.0f;
        constant = e0 >= 1.0f || e1 <= 0.0f;
        value = e0 >= 1.0f ? 0.0f : 1.0f;
    }

    // For any l (the constant aside).
    template <typename F>
    [[gnu::always_inline]] F Rise(F l) const
    {
        const F u = byInverse ? (l - e0) * inverse : (l - e0) / width;
        const F r = u * u * (3.0f - 2.0f * u);
        return l < e0 ? Broadcast<F>(0.0f) : (l > e1 ? Broadcast<F>(1.0f) : r);
    }
};

// The weight of an ink at position p: a rise to p less a rise after it.
struct InkBand
{
    SmoothStep up, down;

    InkBand() = default;
    explicit InkBand(float p)
        : up(p < 0.5f ? SmoothStep(p - 0.5f, p) : SmoothStep(0.0f, p)),
          down(p < 0.5f ? SmoothStep(p, 1.0f) : SmoothStep(p, p + 0.5f))
    {
    }

    // For a lightness l: 0..1 or not a number.
    template <typename F>
    [[gnu::always_inline]] F operator()(F l) const
    {
        if (up.constant)
            return up.value - down.Rise(l);
        if (down.constant)
            return up.Rise(l) - down.value;
        return up.Rise(l) - down.Rise(l);
    }
    // For any l.
    float Any(float l) const { return up.Rise(l) - down.Rise(l); }
};

// Everything the toning of a row reads.
struct SplitToningRow
{
    float ink1[3], ink2[3]; // each channel of an ink less 1
    float a1, a2, s1, s2;
    InkBand band1, band2;
};

// One pixel, or a vector of them, toned: the inks' mix multiplied on, then the product's
// hue and saturation with the pixel's own lightness.
template <typename F>
[[gnu::always_inline]] inline void TonePixelLanes(const SplitToningRow& job, F& r, F& g, F& b)
{
    const F l = HslLightnessLanes(r, g, b);
    const F w1 = job.a1 * job.band1(l) * job.s1;
    const F w2 = job.a2 * job.band2(l) * job.s2;
    const F share = w1 / (w1 + w2);
    const F t = w1 + w2 > 1e-7f ? (share < 1.0f ? share : Broadcast<F>(1.0f)) : Broadcast<F>(0.0f); // fmin(1, share)
    const auto tinted = [&](int c, F v) __attribute__((always_inline)) {
        const F tint1 = job.ink1[c] * w1 + 1.0f;
        const F tint2 = job.ink2[c] * w2 + 1.0f;
        return v * (tint2 + (tint1 - tint2) * t);
    };
    r = tinted(0, r);
    g = tinted(1, g);
    b = tinted(2, b);
    RelightHslLanes(r, g, b, l);
}

// count pixels stride floats apart (R, G, B at rgb[0..2] of each), in place, V pixels
// at a time. The job is copied: the rows written cannot alias it, so its values stay in
// registers across the loop.
template <typename V>
[[gnu::always_inline]] inline void ToneRowBody(const SplitToningRow& row, float* rgb, int32_t stride, int32_t count)
{
    const SplitToningRow job = row;
    ForRgbLanes<V>(rgb, stride, count, [&job](int32_t, auto& r, auto& g, auto& b) __attribute__((always_inline)) {
        TonePixelLanes(job, r, g, b);
    });
}

// Sixteen pixels to a vector on AVX-512, eight on AVX2 and the baseline.
struct ToneRowKernel
{
    using Fn = VectorKernel<ToneRowBody<v8f>>::Fn;
    static Fn Current()
    {
        const int32_t bits = VectorWidthInUse();
        return bits >= 512 ? VectorKernel<ToneRowBody<v16f>>::Avx512 : VectorKernel<ToneRowBody<v8f>>::For(bits);
    }
};

} // namespace

float SplitToningBand(float l, float p)
{
    return InkBand(p).Any(l);
}

float SplitToningAmplitude(float p)
{
    return ClampToRange(std::fabs(p - 0.5f) + 0.75f, 0.0f, 1.0f);
}

void SplitToneImage(Image<float>& image, const QString& ink1Text, const QString& ink2Text, float s1, float s2,
                    float p1, float p2)
{
    float ink1[3], ink2[3];
    ColorTextToFloatChannels(ink1Text, KLColorSpaceRGB, 3, ink1);
    ColorTextToFloatChannels(ink2Text, KLColorSpaceRGB, 3, ink2);
    SplitToneImage(image, ink1, ink2, s1, s2, p1, p2);
}

void SplitToneImage(Image<float>& image, const float ink1[3], const float ink2[3], float s1, float s2, float p1,
                    float p2)
{
    SplitToningRow job;
    for (int c = 0; c < 3; ++c) {
        job.ink1[c] = ink1[c] - 1.0f;
        job.ink2[c] = ink2[c] - 1.0f;
    }
    job.a1 = SplitToningAmplitude(p1);
    job.a2 = SplitToningAmplitude(p2);
    job.s1 = s1;
    job.s2 = s2;
    job.band1 = InkBand(p1);
    job.band2 = InkBand(p2);
    const ToneRowKernel::Fn toneRow = ToneRowKernel::Current();
    const KLRect b = image.Bounds();
    const int32_t first = image.layout.ColourIndex(0);
    for (int32_t y = b.top; y < b.bottom; ++y)
        toneRow(job, image.RowPtr(y) + first, image.pixelStrideT, b.Width());
}

SplitToning::SplitToning(const ParameterMap& parameters)
{
    // Held to the controls' ranges: a stored strength of 1e300 would make the ink weights
    // infinite and their mix not a number.
    s1_ = float(GetBoundedParameter(parameters, Key::BW1s)) * 0.01f;
    s2_ = float(GetBoundedParameter(parameters, Key::BW2s)) * 0.01f;
    active_ = s1_ != 0.0f || s2_ != 0.0f;
    if (!active_)
        return;
    p1_ = float(GetBoundedParameter(parameters, Key::BW1p)) * 0.01f;
    p2_ = float(GetBoundedParameter(parameters, Key::BW2p)) * 0.01f;
    ColorTextToFloatChannels(GetStringParameter(parameters, Key::BW1c), KLColorSpaceRGB, 3, ink1_);
    ColorTextToFloatChannels(GetStringParameter(parameters, Key::BW2c), KLColorSpaceRGB, 3, ink2_);
}

void SplitToning::Apply(Image<float>& image) const
{
    if (active_)
        SplitToneImage(image, ink1_, ink2_, s1_, s2_, p1_, p2_);
}

template <typename T>
void ApplySplitToning(const RenderContext<T>& context, Image<float>& image)
{
    SplitToning(*context.parameters).Apply(image);
}

template void ApplySplitToning(const RenderContext<unsigned char>&, Image<float>&);
template void ApplySplitToning(const RenderContext<unsigned short>&, Image<float>&);
