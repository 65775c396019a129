#include "effects/ColorGrain.h"

#include <cmath>
#include <cstring>

#include "effects/Grain.h"
#include "effects/Noise.h"
#include "effects/WorkingImage.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"
#include "imaging/MathUtil.h"
#include "render/Progress.h"
#include "render/RenderContext.h"
#include "render/RenderPipeline.h"
#include "render/RenderStage.h"

float GreyPixelHue(int32_t x, int32_t y, int32_t seed)
{
    uint32_t h = uint32_t(x) * 0x9E3779B1u;
    h ^= (uint32_t(y) + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= uint32_t(seed) * 0xC2B2AE3Du;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return float(h >> 8) * (1.0f / 16777216.0f);
}

float GetGrainRoughness(const ParameterMap& parameters)
{
    const float roughness = float(GetDoubleParameter(parameters, Key::CGgo) * 0.01);
    const float push = float(GetBoundedParameter(parameters, Key::BWpu) / 3.0);
    return ClampToRange(roughness + push * 0.3f, 0.0f, 1.0f);
}

void ColorGrainColumns::Prepare(const GrainNoise& noise, int32_t l, int32_t w)
{
    left = l;
    width = w;
    octaves = noise.octaveCount;
    columns.resize(size_t(w) * size_t(octaves));
    for (int32_t i = 0; i < w; ++i)
        for (int32_t o = 0; o < octaves; ++o) {
            const float X = float(l + i) * noise.frequencyX * float(1 << o) + noise.offsets[o][0];
            const int32_t ix = int32_t(X);
            const float f = X - float(ix);
            Column& c = columns[size_t(i) * size_t(octaves) + size_t(o)];
            c.hash0 = noise.permutation[ix & GrainNoise::kHashMask];
            c.hash1 = noise.permutation[(ix + 1) & GrainNoise::kHashMask];
            c.fx = f;
            c.sx = f * f * (3.0f - 2.0f * f);
        }
    // The second permutation maps hashes to 0 .. 511; planes read up to index 513.
    corners.resize(512);
    for (int32_t g = 0; g < 512; ++g) {
        Corner& c = corners[size_t(g)];
        for (int32_t q = 0; q < 4; ++q) {
            const bool plane = q < 3 && g + q < noise.tableLength;
            c.gx[q] = plane ? noise.gradientX[g + q] : 0.0f;
            c.gy[q] = plane ? noise.gradientY[g + q] : 0.0f;
            c.offset[q] = plane ? noise.offset[g + q] : 0.0f;
        }
    }
}

namespace {

// Four float lanes (the three planes and a spare); element-wise IEEE operations, in
// the same order as the scalar sampling rule.
typedef float Lanes __attribute__((vector_size(16)));

inline Lanes Load(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Row terms of one octave.
struct RowTerms
{
    int32_t cy0, cy1;
    float fy, fy1, sy, weight;
};

} // namespace

void MixColorGrainPlanes(const GrainNoise& noise, const ColorGrainColumns& columns, int32_t y, float* nh,
                         float* ns, float* nv)
{
    const int32_t width = columns.width, octaves = columns.octaves;
    RowTerms rows[GrainNoise::kMaxOctaves];
    for (int32_t o = 0; o < octaves; ++o) {
        const float Y = float(y) * noise.frequencyY * float(1 << o) + noise.offsets[o][1];
        const int32_t iy = int32_t(Y);
        RowTerms& r = rows[o];
        r.fy = Y - float(iy);
        r.fy1 = r.fy - 1.0f;
        r.sy = r.fy * r.fy * (3.0f - 2.0f * r.fy);
        r.cy0 = iy & GrainNoise::kHashMask;
        r.cy1 = (iy + 1) & GrainNoise::kHashMask;
        r.weight = noise.weights[o];
    }
    const int32_t* Q = noise.tableIndex;
    const ColorGrainColumns::Corner* corners = columns.corners.data();
    const ColorGrainColumns::Column* column = columns.columns.data();
    const float a = noise.amplitude;
    for (int32_t i = 0; i < width; ++i, column += octaves) {
        Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int32_t o = 0; o < octaves; ++o) {
            const ColorGrainColumns::Column& c = column[o];
            const RowTerms& r = rows[o];
            const float fx = c.fx, fx1 = fx - 1.0f, sx = c.sx;
            const ColorGrainColumns::Corner& k00 = corners[Q[c.hash0 ^ r.cy0]];
            const ColorGrainColumns::Corner& k10 = corners[Q[c.hash1 ^ r.cy0]];
            const ColorGrainColumns::Corner& k01 = corners[Q[c.hash0 ^ r.cy1]];
            const ColorGrainColumns::Corner& k11 = corners[Q[c.hash1 ^ r.cy1]];
            const Lanes c00 = Load(k00.gx) * fx + Load(k00.gy) * r.fy + Load(k00.offset);
            const Lanes c10 = Load(k10.gx) * fx1 + Load(k10.gy) * r.fy + Load(k10.offset);
            const Lanes c01 = Load(k01.gx) * fx + Load(k01.gy) * r.fy1 + Load(k01.offset);
            const Lanes c11 = Load(k11.gx) * fx1 + Load(k11.gy) * r.fy1 + Load(k11.offset);
            const float w00 = (1.0f - sx) * (1.0f - r.sy), w10 = sx * (1.0f - r.sy);
            const float w01 = (1.0f - sx) * r.sy, w11 = sx * r.sy;
            sum += r.weight * (c00 * w00 + c10 * w10 + c01 * w01 + c11 * w11);
        }
        nh[i] = ClampToRange(sum[0], -a, a);
        ns[i] = ClampToRange(sum[1], -a, a);
        nv[i] = ClampToRange(sum[2], -a, a);
    }
}

template <typename T>
void ApplyColorGrainWithSeed(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                             int32_t seed)
{
    const ParameterMap& parameters = *context.parameters;
    float weaken = 1.0f;
    const float size = GetGrainSize(parameters, context.inverseScale, &weaken, context.ReferenceRect());
    const float sh = weaken * GetShadowGrainStrength(parameters);
    const float mi = weaken * GetMidtoneGrainStrength(parameters);
    const float hi = weaken * GetHighlightGrainStrength(parameters);
    if (sh == 0.0f && mi == 0.0f && hi == 0.0f)
        return;
    // Within the control's range: a stored variation of 1e9 would throw every hue and
    // saturation to its limits.
    const float cv = float(GetBoundedParameter(parameters, Key::CGgc));
    const float roughness = GetGrainRoughness(parameters);
    const float gv = 0.3f / (2.0f * (0.3f * roughness + 0.35f));
    const float gh = cv * 0.01f * 0.4f;
    const float gs = cv * 0.01f * 0.8f;
    const GrainRoughnessCurve curve(roughness * 0.6f + 0.2f);

    // About 70 KB: a local, as the grain of every strip builds its own.
    GrainNoise noise;
    const int32_t noiseSeed = seed + 31;
    noise.FillPermutations(noiseSeed);
    noise.Init({size, size}, 1.0f, noiseSeed, 0.5f, 1.0f, 0);
    const int32_t pixelSeed = seed + 101;

    const KLRect b = image.Bounds();
    if (b.IsEmpty())
        return;
    const int32_t width = b.Width();
    ColorGrainColumns columns;
    columns.Prepare(noise, b.left, width);
    std::vector<float> planes(size_t(width) * 3);
    float* nh = planes.data();
    float* ns = nh + width;
    float* nv = ns + width;
    const int32_t first = image.layout.ColourIndex(0);
    const double rows = double(b.Height());
    for (int32_t y = b.top; y < b.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        progress.SetProgress(double(y - b.top) / rows);
        MixColorGrainPlanes(noise, columns, y, nh, ns, nv);
        float* p = image.RowPtr(y) + first;
        for (int32_t i = 0; i < width; ++i, p += image.pixelStrideT) {
            float h, s, v;
            RgbToHsv(p[0], p[1], p[2], h, s, v);
            const float shadow = GrainToneRamp(v, -0.5f), mid = GrainToneRamp(v, 0.0f), high = GrainToneRamp(v, 0.5f), top = GrainToneRamp(v, 1.0f);
            const float m = sh * (shadow - mid) + mi * (mid - high) + hi * (high - top);
            if (s == 0.0f)
                h = GreyPixelHue(b.left + i, y, pixelSeed); // for the saturation noise to show
            h = h + gh * m * nh[i];
            if (!(h >= 0.0f && h < 1.0f))
                h = WrapFloat(h, 1.0f);
            s = ClampToRange(s + gs * m * ns[i], 0.0f, 1.0f);
            v = ClampToRange(v + gv * m * curve(nv[i]), 0.0f, 1.0f);
            HsvToRgb(h, s, v, p[0], p[1], p[2]);
        }
    }
}

template <typename T>
void ApplyColorGrain(const RenderStageTask<T>* task, const RenderContext<T>& context, ProgressUpdateSink& progress,
                     Image<float>& image)
{
    int32_t seed = 0;
    if (task && task->stage)
        if (VelostraRenderPipeline<T>* pipeline = FilmPipelineOf(task->stage))
            seed = pipeline->baseRandomSeed;
    if (IGeneralFilter* facade = GetGeneralFilterInstance())
        if (IHostAdapter* host = facade->GetHostAdapter())
            seed += host->GetCurrentImageID();
    ApplyColorGrainWithSeed(context, progress, image, seed);
}

template void ApplyColorGrainWithSeed(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&,
                                      int32_t);
template void ApplyColorGrainWithSeed(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&,
                                      int32_t);
template void ApplyColorGrain(const RenderStageTask<unsigned char>*, const RenderContext<unsigned char>&,
                              ProgressUpdateSink&, Image<float>&);
template void ApplyColorGrain(const RenderStageTask<unsigned short>*, const RenderContext<unsigned short>&,
                              ProgressUpdateSink&, Image<float>&);
