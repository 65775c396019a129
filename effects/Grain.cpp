#include "effects/Grain.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "effects/Noise.h"
#include "effects/WorkingImage.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "hostlink/IHostAdapter.h"
#include "render/Progress.h"
#include "render/RenderContext.h"
#include "render/RenderPipeline.h"
#include "render/RenderStage.h"

namespace {

// Short side of the film format in millimetres.
double FilmShortSide(int32_t format)
{
    if (format == FourCC("fiF2"))
        return 56.0;
    if (format == FourCC("fiF3"))
        return 101.6;
    return 24.0;
}

float PushThird(const ParameterMap& parameters)
{
    return float(GetBoundedParameter(parameters, Key::BWpu) / 3.0);
}

// Within the controls' ranges: a stored strength of 1e300 or NaN would otherwise turn
// every pixel's grain into NaN, which the final clamp makes black.
float ToneStrength(const ParameterMap& parameters, int32_t toneKey)
{
    const float strength = float(GetBoundedParameter(parameters, Key::CGst) * 0.01);
    const float tone = float(GetBoundedParameter(parameters, toneKey) * 0.01);
    return strength * ClampToRange(tone + PushThird(parameters) * 0.2f, 0.0f, 1.0f);
}

// Roughness u from 'CGgo' and push.
float Roughness(const ParameterMap& parameters)
{
    return ClampToRange(float(GetDoubleParameter(parameters, Key::CGgo) * 0.01) + PushThird(parameters) * 0.3f,
                        0.0f, 1.0f);
}

// The bias curve that shapes the noise: f(0) = 0, f(0.5) = b, f(1) = 1, odd for
// negative values; the identity for b = 0.5.
struct BiasCurve
{
    bool identity = true;
    float k = 0.0f, m = 0.0f, q = 0.0f;

    explicit BiasCurve(float b)
    {
        if (std::fabs(b - 0.5f) < 1e-5f)
            return;
        identity = false;
        k = 0.5f * b / (b - 0.5f);
        m = (k - 1.0f) * k;
        q = 1.0f - k;
    }
    float operator()(float t) const
    {
        if (identity)
            return t;
        const float a = std::fabs(t);
        const float f = ClampToRange(m / (q - a) + k, 0.0f, 1.0f);
        return t < 0.0f ? -f : f;
    }
};

// Per-column lattice terms of one octave: they depend on x only, so they are worked
// out once per strip and reused on every row.
struct OctaveColumns
{
    std::vector<int32_t> hash0, hash1; // P at the cell's left and right corner
    std::vector<float> fx, fx1, sx;
};

} // namespace

float GetGrainSize(const ParameterMap& parameters, double scaleDivisor, float* belowOne, const KLRect& reference)
{
    float size;
    if (GetBoolParameter(parameters, Key::CGau)) {
        const double shortSide = double(std::min(reference.Width(), reference.Height()));
        const double film = FilmShortSide(GetIntParameter(parameters, Key::CGff));
        const double relative = GetBoundedParameter(parameters, Key::CGsr);
        size = std::max(1.5f, float(relative * 2.5 * (shortSide / film / 125.0)));
    } else {
        size = float(GetBoundedParameter(parameters, Key::CGsa));
    }
    size = size * (PushThird(parameters) * 0.39999998f + 1.0f) / float(scaleDivisor);
    if (belowOne)
        *belowOne = std::min(1.0f, size);
    return std::max(1.0f, size);
}

float GetShadowGrainStrength(const ParameterMap& parameters)
{
    return ToneStrength(parameters, Key::CGsh);
}

float GetMidtoneGrainStrength(const ParameterMap& parameters)
{
    return ToneStrength(parameters, Key::CGmi);
}

float GetHighlightGrainStrength(const ParameterMap& parameters)
{
    return ToneStrength(parameters, Key::CGhi);
}

template <typename T>
void ApplyGrainWithSeed(const RenderContext<T>& context, Image<float>& image, int32_t seed)
{
    const ParameterMap& parameters = *context.parameters;
    float belowOne = 1.0f;
    const float size = GetGrainSize(parameters, context.inverseScale, &belowOne, context.ReferenceRect());
    const float sh = GetShadowGrainStrength(parameters) * belowOne;
    const float mid = GetMidtoneGrainStrength(parameters) * belowOne;
    const float hi = GetHighlightGrainStrength(parameters) * belowOne;
    const float u = Roughness(parameters);
    const float a = u * 0.29999998f + 0.35f;
    const float normaliser = 0.3f / (2.0f * a);
    if (sh == 0.0f && mid == 0.0f && hi == 0.0f)
        return;
    const BiasCurve bias(u * 0.6f + 0.2f);

    // About 70 KB: a local, as the grain of every strip builds its own.
    GrainNoise noise;
    noise.FillPermutations(seed);
    noise.Init({size, size}, 1.0f, seed, 0.5f, 1.0f, 0);

    const KLRect b = image.Bounds();
    if (b.IsEmpty())
        return;
    const int32_t width = b.Width();
    const int32_t octaves = noise.octaveCount;

    OctaveColumns columns[GrainNoise::kMaxOctaves];
    std::vector<float> row(size_t(width), 0.0f);
    for (int32_t o = 0; o < octaves; ++o) {
        OctaveColumns& c = columns[o];
        c.hash0.resize(size_t(width));
        c.hash1.resize(size_t(width));
        c.fx.resize(size_t(width));
        c.fx1.resize(size_t(width));
        c.sx.resize(size_t(width));
        const float scale = float(1 << o);
        for (int32_t i = 0; i < width; ++i) {
            const float X = float(b.left + i) * noise.frequencyX * scale + noise.offsets[o][0];
            const int32_t ix = int32_t(X);
            const float fx = X - float(ix);
            c.hash0[i] = noise.permutation[ix & GrainNoise::kHashMask];
            c.hash1[i] = noise.permutation[(ix + 1) & GrainNoise::kHashMask];
            c.fx[i] = fx;
            c.fx1[i] = X - float(ix + 1);
            c.sx[i] = fx * fx * (3.0f - 2.0f * fx);
        }
    }

    const float* gx = noise.gradientX;
    const float* gy = noise.gradientY;
    const float* gz = noise.offset;
    const int32_t* Q = noise.tableIndex;
    for (int32_t y = b.top; y < b.bottom; ++y) {
        if (context.abortTester)
            context.abortTester->ThrowIfAborted();
        std::fill(row.begin(), row.end(), 0.0f);
        for (int32_t o = 0; o < octaves; ++o) {
            const float Y = float(y) * noise.frequencyY * float(1 << o) + noise.offsets[o][1];
            const int32_t iy = int32_t(Y);
            const float fy = Y - float(iy), fy1 = Y - float(iy + 1);
            const float sy = fy * fy * (3.0f - 2.0f * fy);
            const int32_t cy0 = iy & GrainNoise::kHashMask, cy1 = (iy + 1) & GrainNoise::kHashMask;
            const float weight = noise.weights[o];
            const OctaveColumns& c = columns[o];
            for (int32_t i = 0; i < width; ++i) {
                const float fx = c.fx[i], fx1 = c.fx1[i], sx = c.sx[i];
                const int32_t h00 = Q[c.hash0[i] ^ cy0], h10 = Q[c.hash1[i] ^ cy0];
                const int32_t h01 = Q[c.hash0[i] ^ cy1], h11 = Q[c.hash1[i] ^ cy1];
                const float c00 = gx[h00] * fx + gy[h00] * fy + gz[h00];
                const float c10 = gx[h10] * fx1 + gy[h10] * fy + gz[h10];
                const float c01 = gx[h01] * fx + gy[h01] * fy1 + gz[h01];
                const float c11 = gx[h11] * fx1 + gy[h11] * fy1 + gz[h11];
                const float term = c00 * ((1.0f - sx) * (1.0f - sy)) + c10 * (sx * (1.0f - sy)) +
                                   c01 * ((1.0f - sx) * sy) + c11 * (sx * sy);
                row[size_t(i)] += weight * term;
            }
        }
        float* p = image.RowPtr(y);
        for (int32_t i = 0; i < width; ++i, p += image.pixelStrideT) {
            const float t = ClampToRange(row[size_t(i)], -noise.amplitude, noise.amplitude);
            const float g = p[0];
            const float s0 = GrainToneRamp(g, -0.5f), h1 = GrainToneRamp(g, 0.0f), m1 = GrainToneRamp(g, 0.5f), k1 = GrainToneRamp(g, 1.0f);
            const float S = sh * (s0 - h1) + mid * (h1 - m1) + hi * (m1 - k1);
            p[0] = ClampToRange(g + S * normaliser * bias(t), 0.0f, 1.0f);
        }
    }
}

template <typename T>
void ApplyGrain(const RenderStageTask<T>* task, const RenderContext<T>& context, ProgressRange& progress,
                Image<float>& image)
{
    (void)progress; // the grain reports nothing
    int32_t seed = 0;
    if (task && task->stage)
        if (VelostraRenderPipeline<T>* pipeline = FilmPipelineOf(task->stage))
            seed = pipeline->baseRandomSeed;
    if (IGeneralFilter* facade = GetGeneralFilterInstance())
        if (IHostAdapter* host = facade->GetHostAdapter())
            seed += host->GetCurrentImageID();
    ApplyGrainWithSeed(context, image, seed);
}

template void ApplyGrainWithSeed(const RenderContext<unsigned char>&, Image<float>&, int32_t);
template void ApplyGrainWithSeed(const RenderContext<unsigned short>&, Image<float>&, int32_t);
template void ApplyGrain(const RenderStageTask<unsigned char>*, const RenderContext<unsigned char>&, ProgressRange&,
                         Image<float>&);
template void ApplyGrain(const RenderStageTask<unsigned short>*, const RenderContext<unsigned short>&,
                         ProgressRange&, Image<float>&);
