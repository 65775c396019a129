#include "effects/Vignette.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/Noise.h"
#include "effects/RootBounds.h"
#include "effects/WorkingImage.h"
#include "filter/ParameterKeys.h"
#include "filter/ParameterRanges.h"
#include "imaging/Image.h"
#include "render/Progress.h"
#include "render/RenderContext.h"

std::pair<float, float> ParseVignetteCenter(const QString& text)
{
    if (text.isEmpty())
        return {0.5f, 0.5f};
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return {0.5f, 0.5f};
    // A part that does not read as a finite number ("nan", "inf", overflow) reads 0.
    const auto fraction = [](const QString& part) {
        const float v = part.toFloat();
        return std::isfinite(v) ? v : 0.0f;
    };
    return {fraction(parts[0]), fraction(parts[1])};
}

VignetteMaskShape::VignetteMaskShape(const VignetteShape& shape, const KLRect& placement, bool gamma)
{
    halfRim = std::max(shape.feather, 1e-7f) * 0.98f + 0.02f;
    const float a = std::fabs(shape.amount);
    strength = gamma ? powf(a, 2.2f) : a;
    const int w = placement.Width(), h = placement.Height();
    const float longSide = float(std::max(w, h)), shortSide = float(std::min(w, h));
    const float q = shape.squareness;
    exponent = q < 0.0f ? 2.0f + 6.0f * std::min(-q, 1.0f) : 2.0f;
    inverseExponent = 1.0f / exponent;
    // Towards a circle (q > 0): the shorter side's scale grows and both distances are
    // scaled; towards a rectangle (q < 0) the exponent rises instead.
    float alpha = 1.0f, beta = 1.0f;
    if (q >= 0.0f) {
        alpha = (shortSide / longSide - 1.0f) * q + 1.0f;
        beta = (longSide / shortSide - 1.0f) * 0.5f * q + 1.0f;
    }
    sx = shape.kx * (w <= h ? alpha : 1.0f);
    sy = shape.ky * (h <= w ? alpha : 1.0f);
    beta_ = beta;

    // Outside the rim only the side matters: the sum of powers is compared instead.
    insideBelow = SumBelowRootEdge(1.0f - halfRim, inverseExponent);
    outsideAbove = SumAboveRootEdge(1.0f + halfRim, inverseExponent);
}

namespace {

// The darkening's two powers for every sample a film task loads, k / maxSample for
// k = 0 .. maxSample, each entry by the very powf the pixel loop would call, so a value
// recognised as a sample gets the same bits from the table.
struct GammaSampleTables
{
    float scale;
    std::vector<float> toGamma;   // powf(k / scale, 1 / 2.2)
    std::vector<float> roundTrip; // powf(toGamma[k] held to 0..1, 2.2): the value where the mask is 0

    GammaSampleTables(int maxSample, float inExp, float outExp)
        : scale(float(maxSample)), toGamma(size_t(maxSample) + 1), roundTrip(size_t(maxSample) + 1)
    {
        for (int k = 0; k <= maxSample; ++k) {
            toGamma[size_t(k)] = powf(float(k) / scale, inExp);
            roundTrip[size_t(k)] = powf(ClampToRange(toGamma[size_t(k)] - 0.0f, 0.0f, 1.0f), outExp);
        }
    }

    // The index of v when v is exactly a loaded sample, else -1 (anything else: not a
    // number, out of range, or between samples).
    int IndexOf(float v) const
    {
        const float s = v * scale;
        if (!(s >= 0.0f && s <= scale))
            return -1;
        const int k = int(s + 0.5f);
        return float(k) / scale == v ? k : -1;
    }
};

// Built on first use and kept for the process: the 16-bit tables cost 65538 powf
// calls, far too many to repeat per strip. Only the exponents the film uses.
const GammaSampleTables* TablesFor(const VignetteGamma& gamma)
{
    const float inExp = 1.0f / 2.2f, outExp = 2.2f;
    if (gamma.inputExponent != inExp || gamma.outputExponent != outExp)
        return nullptr;
    if (gamma.maxSample == 255) {
        static const GammaSampleTables eightBit(255, inExp, outExp);
        return &eightBit;
    }
    if (gamma.maxSample == 32768) {
        static const GammaSampleTables sixteenBit(32768, inExp, outExp);
        return &sixteenBit;
    }
    return nullptr;
}

template <bool Gamma, bool Distort>
void VignetteLoop(Image<float>& image, const NoiseField<float>& noiseX, const NoiseField<float>& noiseY,
                  const VignetteShape& shape, const VignetteMaskShape& ms, int colourChannels, float inExp,
                  float outExp, const GammaSampleTables* tables, ProgressUpdateSink& progress,
                  AbortTester& abortTester)
{
    const KLRect b = image.Bounds();
    if (b.IsEmpty())
        return;
    const int channels = std::min(colourChannels, int(image.layout.colourChannels));
    const int first = image.layout.ColourIndex(0);
    const float cx = float(shape.cx), cy = float(shape.cy);
    const float kx = ms.sx, ky = ms.sy, beta = ms.Beta(), p = ms.exponent;
    const float strength = ms.strength;

    // Without distortion the x term of the distance depends on the column only.
    std::vector<float> xTerm;
    if (!Distort) {
        xTerm.resize(size_t(b.Width()));
        for (int x = b.left; x < b.right; ++x)
            xTerm[size_t(x - b.left)] = powf(std::fabs((float(x) - cx) * kx * beta), p);
    }

    const double rows = b.Height();
    for (int y = b.top; y < b.bottom; ++y) {
        abortTester.ThrowIfAborted();
        progress.SetProgress((y - b.top) / rows);
        const float yTerm = Distort ? 0.0f : powf(std::fabs((float(y) - cy) * beta * ky), p);
        float* v = image.RowPtr(y) + first;
        for (int x = b.left; x < b.right; ++x, v += image.pixelStrideT) {
            float sum;
            if (Distort) {
                // The inline samples: no dispatch and no call per pixel.
                const float px = float(x) + noiseX.At(float(x), float(y));
                const float py = float(y) + noiseY.At(float(x), float(y));
                sum = powf(std::fabs((px - cx) * kx * beta), p) + powf(std::fabs((py - cy) * beta * ky), p);
            } else {
                sum = xTerm[size_t(x - b.left)] + yTerm;
            }
            const float m = ms.MaskOfSum(sum);
            const float darken = m * strength;
            for (int c = 0; c < channels; ++c) {
                if (Gamma) {
                    // Darkened in gamma 2.2; a value below black reads as black.
                    const int k = tables ? tables->IndexOf(v[c]) : -1;
                    if (k >= 0 && darken == 0.0f) {
                        v[c] = tables->roundTrip[size_t(k)];
                        continue;
                    }
                    const float encoded = k >= 0 ? tables->toGamma[size_t(k)] : powf(v[c], inExp);
                    v[c] = powf(ClampToRange(encoded - darken, 0.0f, 1.0f), outExp);
                } else {
                    v[c] = (v[c] - 1.0f) * (1.0f - m * strength) + 1.0f;
                }
            }
        }
    }
}

} // namespace

void ApplyVignetteMask(Image<float>& image, const KLRect& placement, const NoiseField<float>& noiseX,
                       const NoiseField<float>& noiseY, const VignetteShape& shape, bool distort, int colourChannels,
                       ProgressUpdateSink& progress, AbortTester& abortTester)
{
    const VignetteMaskShape ms(shape, placement, false);
    if (distort)
        VignetteLoop<false, true>(image, noiseX, noiseY, shape, ms, colourChannels, 0, 0, nullptr, progress,
                                  abortTester);
    else
        VignetteLoop<false, false>(image, noiseX, noiseY, shape, ms, colourChannels, 0, 0, nullptr, progress,
                                   abortTester);
}

void ApplyVignetteMaskGamma(Image<float>& image, const KLRect& placement, const NoiseField<float>& noiseX,
                            const NoiseField<float>& noiseY, const VignetteShape& shape, bool distort,
                            const VignetteGamma& gamma, ProgressUpdateSink& progress, AbortTester& abortTester)
{
    const VignetteMaskShape ms(shape, placement, true);
    const int n = gamma.colourChannels;
    const float in = gamma.inputExponent, out = gamma.outputExponent;
    const GammaSampleTables* tables = TablesFor(gamma);
    if (distort)
        VignetteLoop<true, true>(image, noiseX, noiseY, shape, ms, n, in, out, tables, progress, abortTester);
    else
        VignetteLoop<true, false>(image, noiseX, noiseY, shape, ms, n, in, out, tables, progress, abortTester);
}

template <typename T>
void ApplyVignette(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image)
{
    const ParameterMap& params = *context.parameters;
    // The amount is the strength of a mix: held to -100..100 for any stored value.
    const float a = static_cast<float>(ClampToControlRange(Key::VGva, GetDoubleParameter(params, Key::VGva)) * 0.01);
    if (a >= -1e-7 && a <= 1e-7)
        return;
    const float size = float(GetIntParameter(params, Key::VGvs));
    const float feather = float(GetIntParameter(params, Key::VGvf));
    const float distortionSize = float(GetIntParameter(params, Key::VGds));
    const float distortionAmount = float(GetIntParameter(params, Key::VGda));
    const float squareness = float(GetIntParameter(params, Key::VGrn)) * 0.01f;
    const std::pair<float, float> centre =
        params.contains(Key::VGce) ? ParseVignetteCenter(GetStringParameter(params, Key::VGce))
                                   : std::pair<float, float>(0.5f, 0.5f);
    const int seed = GetIntParameter(params, Key::RndS);

    const KLRect& p = context.PlacementRect();
    const int w = p.Width(), h = p.Height();
    const float scale = float(context.ScaleDivisor());

    VignetteShape shape;
    // A centre far outside the image (a stored fraction of 1e30, say) is held where
    // it still converts to an int; the whole picture is outside the shape either way.
    const auto position = [](float fraction, int size, int origin) {
        const float limit = 16777216.0f;
        return int(ClampToRange(std::floor(fraction * float(size) + 0.5f), -limit, limit)) + origin;
    };
    shape.cx = position(centre.first, w, p.left);
    shape.cy = position(centre.second, h, p.top);
    float s = size > 0.0f ? 1.0f + size * 0.008f : 1.0f + size * 0.005f;
    s = std::max(s, 1e-7f);
    shape.kx = (1.0f / s) / (float(w) * 0.5f);
    shape.ky = (1.0f / s) / (float(h) * 0.5f);
    shape.feather = static_cast<float>(((feather * 0.01) - 1.0) * 0.99) * 0.4f + 0.4f;
    shape.amount = a;
    shape.squareness = squareness;

    const KLRect& whole = context.ReferenceRect();
    const float cell =
        std::max(1.0f, float(whole.Width() + whole.Height()) * (distortionSize * 0.01f * 0.49f + 0.01f));
    const float amplitude = 0.003f * distortionAmount * cell / scale;

    const KLRect& filter = context.filterRect;
    NoiseField<float> noiseX(false, filter.Width(), filter.Height(), seed);
    noiseX.Init({cell, cell}, amplitude, seed, scale, false, {0.0f, 0.0f}, true);
    NoiseField<float> noiseY(false, filter.Width(), filter.Height(), seed + 1);
    noiseY.Init({cell, cell}, amplitude, seed + 1, scale, false, {0.0f, 0.0f}, true);

    const bool distort = distortionAmount > 0.0f;
    AbortTester& abortTester = *context.abortTester;
    if (a < 0.0f) {
        ApplyVignetteMask(image, p, noiseX, noiseY, shape, distort, image.layout.colourChannels, progress,
                          abortTester);
    } else {
        // The values may still be loaded samples of this depth (the colour film).
        const int maxSample = sizeof(T) == 1 ? 255 : 32768;
        ApplyVignetteMaskGamma(image, p, noiseX, noiseY, shape, distort,
                               VignetteGamma{image.layout.colourChannels, 2.2f, 1.0f / 2.2f, maxSample}, progress,
                               abortTester);
    }
}

template void ApplyVignette<unsigned char>(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&);
template void ApplyVignette<unsigned short>(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&);
