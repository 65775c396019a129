#pragma once
// The vignette: darkens (or, with a negative amount, lightens) the picture toward its
// edges along a soft-edged ellipse or superellipse, whose edge two lattice noise fields
// can roughen. The shape lives in the coordinates of the image at the render's scale
// (the placement rectangle) and the noise is a function of absolute coordinates, so
// every strip of every tile computes the same vignette.
#include <QString>
#include <cmath>
#include <memory>
#include <utility>

#include "effects/Lanes.h"
#include "imaging/KLRect.h"

template <typename T>
class Image;
template <typename T>
class RenderContext;
template <typename T>
class NoiseField;
class ProgressUpdateSink;
class AbortTester;

struct VignetteShape
{
    int cx = 0;       // centre, in working-image coordinates
    int cy = 0;
    float kx = 0.0f;  // 1 / half-size along x, over the size factor
    float ky = 0.0f;
    float feather = 0.0f;
    float amount = 0.0f;
    float squareness = 0.0f;
};

struct VignetteGamma
{
    int colourChannels = 1;
    float outputExponent = 2.2f;
    float inputExponent = 1.0f / 2.2f;
    // The full scale of the samples the working image was loaded from (255 or 32768),
    // or 0. With the standard exponents (input 1/2.2, output 2.2), values that are
    // loaded samples (v / 255, v x 1/32768 for v up to full scale) take both powers
    // from a table of the same results; any other value is computed.
    int sampleScale = 0;
};

// "fx fy" as fractions of the image; an empty text or any count of numbers but two
// gives the middle (0.5, 0.5). Not clamped.
std::pair<float, float> ParseVignetteCenter(const QString& text);

// The mask of one point, 0 inside the shape to 1 outside, and the precomputed shape
// terms it needs; shared by both variants.
struct VignetteMaskShape
{
    float halfRim;   // f: half-width of the soft rim
    float strength;  // A'
    float exponent;  // p
    float inverseExponent;
    float sx;        // kx'
    float sy;        // ky'

    // Sums of the two distance powers below insideBelow lie inside the rim (mask 0),
    // above outsideAbove outside it (mask 1): there the root need not be taken.
    float insideBelow;
    float outsideAbove;

    VignetteMaskShape(const VignetteShape& shape, const KLRect& placement, bool gamma);
    // 0 inside the rim, 1 outside, smooth between (a distance that is not a number: 0).
    // F is float or a vector of floats (8 or 16 lanes): the same value lane by lane
    // (always inlined into the row loops, so no vector crosses a call).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
    template <typename F>
    [[gnu::always_inline]] F Mask(F d) const
    {
        const float f = halfRim;
        const F t = (d - 1.0f + f) / (2.0f * f);
        const F smooth = ClampToRangeLanes(t * t * (3.0f - 2.0f * t), F{} + 0.0f, F{} + 1.0f);
        const F outside = d > 1.0f + f ? F{} + 1.0f : smooth;
        return d < 1.0f - f ? F{} + 0.0f : outside;
    }
    // Mask of the point whose distance is root = sum^(1 / p): sums beyond the rim's
    // bounds decide it without the root.
    template <typename F>
    [[gnu::always_inline]] F MaskOfSum(F sum, F root) const
    {
        const F m = sum > outsideAbove ? F{} + 1.0f : Mask(root);
        return sum < insideBelow ? F{} + 0.0f : m;
    }
#pragma GCC diagnostic pop
    float Beta() const { return beta_; }

private:
    float beta_ = 1.0f;
};

// Lightening variant (amount < 0): v = (v - 1) x (1 - m A') + 1.
void ApplyVignetteMask(Image<float>& image, const KLRect& placement, const NoiseField<float>& noiseX,
                       const NoiseField<float>& noiseY, const VignetteShape& shape, bool distort, int colourChannels,
                       ProgressUpdateSink& progress, AbortTester& abortTester);
// Darkening variant (amount >= 0), in gamma 2.2: g = v^(1/2.2) - m A', v = g^2.2.
void ApplyVignetteMaskGamma(Image<float>& image, const KLRect& placement, const NoiseField<float>& noiseX,
                            const NoiseField<float>& noiseY, const VignetteShape& shape, bool distort,
                            const VignetteGamma& gamma, ProgressUpdateSink& progress, AbortTester& abortTester);

// Reads 'VGva', 'VGvs', 'VGvf', 'VGds', 'VGda', 'VGrn', 'VGce' and 'RndS' and applies
// the vignette to the working image in place. Abort test and progress once per row;
// an amount of 0 returns at once.
template <typename T>
void ApplyVignette(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image);

// The vignette of one render, read from its parameters and with its noise fields built
// once: every band of every strip applies the same one. Apply may run on several
// threads at once.
class VignetteSetup
{
public:
    template <typename T>
    explicit VignetteSetup(const RenderContext<T>& context);
    ~VignetteSetup();
    VignetteSetup(const VignetteSetup&) = delete;
    VignetteSetup& operator=(const VignetteSetup&) = delete;

    bool Active() const { return noiseX_ != nullptr; }
    void Apply(ProgressUpdateSink& progress, Image<float>& image) const;

private:
    VignetteShape shape_;
    KLRect placement_;
    bool distort_ = false;
    int sampleScale_ = 0;
    AbortTester* abortTester_ = nullptr;
    std::unique_ptr<NoiseField<float>> noiseX_, noiseY_;
};
