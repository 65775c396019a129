#include "effects/ColorGrain.h"

#include <cmath>
#include <cstring>

#include "effects/ColourLanes.h"
#include "effects/Grain.h"
#include "effects/Lanes.h"
#include "effects/Noise.h"
#include "effects/RgbLanes.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"
#include "imaging/MathUtil.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"
#include "effects/RenderPipeline.h"
#include "render/RenderStage.h"

// Lane vectors never cross a call: all inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using v8u = uint32_t __attribute__((vector_size(32)));

// GreyPixelHue's hash for one column (U = uint32_t) or eight (U = v8u).
template <typename U>
[[gnu::always_inline]] inline auto GreyHueLanes(U x, int32_t y, int32_t seed)
{
    U h = x * 0x9E3779B1u;
    h ^= (uint32_t(y) + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= uint32_t(seed) * 0xC2B2AE3Du;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    // Below 2^24: exact as a float, through either integer type.
    if constexpr (sizeof(U) == sizeof(uint32_t))
        return float(int32_t(h >> 8)) * (1.0f / 16777216.0f);
    else
        return __builtin_convertvector(reinterpret_cast<v8i>(h >> 8), v8f) * (1.0f / 16777216.0f);
}

} // namespace

float GreyPixelHue(int32_t x, int32_t y, int32_t seed)
{
    return GreyHueLanes(uint32_t(x), y, seed);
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
    tableIndex.resize(GrainNoise::kHashSize);
    for (int32_t h = 0; h < GrainNoise::kHashSize; ++h)
        tableIndex[size_t(h)] = uint16_t(noise.tableIndex[h]);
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

[[gnu::always_inline]] inline Lanes Load(const float* p)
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

// What the grain does to one row's pixels once its three noise planes are mixed.
struct ColorGrainRow
{
    const float* nh = nullptr; // the planes, one value per pixel
    const float* ns = nullptr;
    const float* nv = nullptr;
    float shadow = 0.0f, midtone = 0.0f, highlight = 0.0f; // tone strengths
    float gh = 0.0f, gs = 0.0f, gv = 0.0f;                 // plane gains
    GrainRoughnessCurve curve{0.5f};
    int32_t left = 0, y = 0; // absolute position of the row's first pixel
    int32_t pixelSeed = 0;
};

template <typename F>
[[gnu::always_inline]] inline F RoughnessLanes(const GrainRoughnessCurve& curve, F n)
{
    if (curve.identity)
        return n;
    const F x = curve.c / ((1.0f - AbsLanes(n)) - curve.a) + curve.a;
    const F f = x < 0.0f ? Broadcast<F>(0.0f) : (x < 1.0f ? x : Broadcast<F>(1.0f));
    return n < 0.0f ? -f : f;
}

// The grain of the pixels i .. i + lanes - 1 of the row: hue, saturation and value each
// moved by its plane, weighted by the pixel's tone; grey pixels take their random hue.
template <typename F>
[[gnu::always_inline]] inline void GrainPixelLanes(const ColorGrainRow& job, int32_t i, F& r, F& g, F& b)
{
    F h, s, v;
    RgbToHsvLanes(r, g, b, h, s, v);
    const F shadow = ToneRampLanes(v, -0.5f), mid = ToneRampLanes(v, 0.0f), high = ToneRampLanes(v, 0.5f),
            top = ToneRampLanes(v, 1.0f);
    const F m = job.shadow * (shadow - mid) + job.midtone * (mid - high) + job.highlight * (high - top);
    F grey;
    if constexpr (sizeof(F) == sizeof(float))
        grey = GreyHueLanes(uint32_t(job.left + i), job.y, job.pixelSeed);
    else
        grey = GreyHueLanes(v8u{0, 1, 2, 3, 4, 5, 6, 7} + uint32_t(job.left + i), job.y, job.pixelSeed);
    h = s == 0.0f ? grey : h;
    h = h + job.gh * m * LoadLanes<F>(job.nh + i);
    h = (h >= 0.0f) & (h < 1.0f) ? h : WrapUnitLanes(h);
    s = ClampToRangeLanes(s + job.gs * m * LoadLanes<F>(job.ns + i), Broadcast<F>(0.0f), Broadcast<F>(1.0f));
    v = ClampToRangeLanes(v + job.gv * m * RoughnessLanes(job.curve, LoadLanes<F>(job.nv + i)), Broadcast<F>(0.0f),
                          Broadcast<F>(1.0f));
    HsvToRgbLanes(h, s, v, r, g, b);
}

// The grain of count pixels stride floats apart (R, G, B at rgb[0..2] of each), in
// place: whole vectors, then single pixels.
[[gnu::always_inline]] inline void GrainPixelsBody(const ColorGrainRow& job, float* rgb, int32_t stride,
                                                   int32_t count)
{
    ForRgbLanes(rgb, stride, count, [&job](int32_t i, auto& r, auto& g, auto& b) __attribute__((always_inline)) {
        GrainPixelLanes(job, i, r, g, b);
    });
}

using GrainPixelsKernel = VectorKernel<GrainPixelsBody>;

} // namespace

namespace {

// Everything the plane mixing of one row reads.
struct PlaneRow
{
    const uint16_t* Q = nullptr;
    const ColorGrainColumns::Corner* corners = nullptr;
    const ColorGrainColumns::Column* columns = nullptr;
    int32_t width = 0, octaves = 0;
    float amplitude = 0.0f;
    RowTerms rows[GrainNoise::kMaxOctaves];
    float *nh = nullptr, *ns = nullptr, *nv = nullptr;
};

// The three planes (and the spare) of one pixel, summed over the octaves.
[[gnu::always_inline]] inline Lanes PixelNoise(const PlaneRow& job, const ColorGrainColumns::Column* column)
{
    const uint16_t* Q = job.Q;
    const ColorGrainColumns::Corner* corners = job.corners;
    Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t o = 0; o < job.octaves; ++o) {
        const ColorGrainColumns::Column& c = column[o];
        const RowTerms& r = job.rows[o];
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
    return sum;
}

// Four lanes of one corner entry and four of another side by side.
[[gnu::always_inline]] inline v8f PairOf(const float* a, const float* b)
{
    return __builtin_shufflevector(Load(a), Load(b), 0, 1, 2, 3, 4, 5, 6, 7);
}

// PixelNoise of eight pixels as four pairs: in each pair lanes 0..3 are the first
// pixel, 4..7 the second, each lane through the same operations as in PixelNoise. The
// octave loop runs outside the pairs, so the four sums are independent chains and each
// octave's row terms are read once.
[[gnu::always_inline]] inline void EightPixelNoise(const PlaneRow& job, const ColorGrainColumns::Column* column,
                                                   v8f (&sum)[4])
{
    const uint16_t* Q = job.Q;
    const ColorGrainColumns::Corner* corners = job.corners;
    const int32_t octaves = job.octaves;
    for (int32_t k = 0; k < 4; ++k)
        sum[k] = Broadcast<v8f>(0.0f);
    for (int32_t o = 0; o < octaves; ++o) {
        const RowTerms& r = job.rows[o];
        const float fy = r.fy, fy1 = r.fy1, sy = r.sy, sy1 = 1.0f - r.sy, weight = r.weight;
        const int32_t cy0 = r.cy0, cy1 = r.cy1;
        for (int32_t k = 0; k < 4; ++k) {
            const ColorGrainColumns::Column &a = column[ptrdiff_t(2 * k) * octaves + o],
                                            &b = column[ptrdiff_t(2 * k + 1) * octaves + o];
            const v8f fx = {a.fx, a.fx, a.fx, a.fx, b.fx, b.fx, b.fx, b.fx};
            const v8f sx = {a.sx, a.sx, a.sx, a.sx, b.sx, b.sx, b.sx, b.sx};
            const v8f fx1 = fx - 1.0f;
            const ColorGrainColumns::Corner &a00 = corners[Q[a.hash0 ^ cy0]], &b00 = corners[Q[b.hash0 ^ cy0]];
            const ColorGrainColumns::Corner &a10 = corners[Q[a.hash1 ^ cy0]], &b10 = corners[Q[b.hash1 ^ cy0]];
            const ColorGrainColumns::Corner &a01 = corners[Q[a.hash0 ^ cy1]], &b01 = corners[Q[b.hash0 ^ cy1]];
            const ColorGrainColumns::Corner &a11 = corners[Q[a.hash1 ^ cy1]], &b11 = corners[Q[b.hash1 ^ cy1]];
            const v8f c00 = PairOf(a00.gx, b00.gx) * fx + PairOf(a00.gy, b00.gy) * fy + PairOf(a00.offset, b00.offset);
            const v8f c10 =
                PairOf(a10.gx, b10.gx) * fx1 + PairOf(a10.gy, b10.gy) * fy + PairOf(a10.offset, b10.offset);
            const v8f c01 =
                PairOf(a01.gx, b01.gx) * fx + PairOf(a01.gy, b01.gy) * fy1 + PairOf(a01.offset, b01.offset);
            const v8f c11 =
                PairOf(a11.gx, b11.gx) * fx1 + PairOf(a11.gy, b11.gy) * fy1 + PairOf(a11.offset, b11.offset);
            const v8f w00 = (1.0f - sx) * sy1, w10 = sx * sy1;
            const v8f w01 = (1.0f - sx) * sy, w11 = sx * sy;
            sum[k] += weight * (c00 * w00 + c10 * w10 + c01 * w01 + c11 * w11);
        }
    }
}

// The planes of a row: eight pixels at a time as four pairs, turned into a vector each
// of hue, saturation and value noise; the rest a pixel at a time.
[[gnu::always_inline]] inline void MixPlanesBody(const PlaneRow& job)
{
    const int32_t octaves = job.octaves;
    const ColorGrainColumns::Column* column = job.columns;
    const v8f lo = Broadcast<v8f>(-job.amplitude), hi = Broadcast<v8f>(job.amplitude);
    int32_t i = 0;
    for (; i + kLaneCount <= job.width; i += kLaneCount, column += ptrdiff_t(kLaneCount) * octaves) {
        v8f pair[4];
        EightPixelNoise(job, column, pair);
        const v8f t0 = __builtin_shufflevector(pair[0], pair[1], 0, 4, 8, 12, 1, 5, 9, 13);
        const v8f t1 = __builtin_shufflevector(pair[0], pair[1], 2, 6, 10, 14, 3, 7, 11, 15);
        const v8f t2 = __builtin_shufflevector(pair[2], pair[3], 0, 4, 8, 12, 1, 5, 9, 13);
        const v8f t3 = __builtin_shufflevector(pair[2], pair[3], 2, 6, 10, 14, 3, 7, 11, 15);
        StoreLanes(job.nh + i, ClampToRangeLanes(__builtin_shufflevector(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11), lo, hi));
        StoreLanes(job.ns + i, ClampToRangeLanes(__builtin_shufflevector(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15), lo, hi));
        StoreLanes(job.nv + i, ClampToRangeLanes(__builtin_shufflevector(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11), lo, hi));
    }
    const float a = job.amplitude;
    for (; i < job.width; ++i, column += octaves) {
        const Lanes sum = PixelNoise(job, column);
        job.nh[i] = ClampToRange(sum[0], -a, a);
        job.ns[i] = ClampToRange(sum[1], -a, a);
        job.nv[i] = ClampToRange(sum[2], -a, a);
    }
}

using MixPlanesKernel = VectorKernel<MixPlanesBody>;

} // namespace

void MixColorGrainPlanes(const GrainNoise& noise, const ColorGrainColumns& columns, int32_t y, float* nh,
                         float* ns, float* nv)
{
    PlaneRow job;
    job.width = columns.width;
    job.octaves = columns.octaves;
    for (int32_t o = 0; o < job.octaves; ++o) {
        const float Y = float(y) * noise.frequencyY * float(1 << o) + noise.offsets[o][1];
        const int32_t iy = int32_t(Y);
        RowTerms& r = job.rows[o];
        r.fy = Y - float(iy);
        r.fy1 = r.fy - 1.0f;
        r.sy = r.fy * r.fy * (3.0f - 2.0f * r.fy);
        r.cy0 = iy & GrainNoise::kHashMask;
        r.cy1 = (iy + 1) & GrainNoise::kHashMask;
        r.weight = noise.weights[o];
    }
    job.Q = columns.tableIndex.data();
    job.corners = columns.corners.data();
    job.columns = columns.columns.data();
    job.amplitude = noise.amplitude;
    job.nh = nh;
    job.ns = ns;
    job.nv = nv;
    MixPlanesKernel::Current()(job);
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
    ColorGrainRow job;
    job.nh = nh;
    job.ns = ns;
    job.nv = nv;
    job.shadow = sh;
    job.midtone = mi;
    job.highlight = hi;
    job.gh = gh;
    job.gs = gs;
    job.gv = gv;
    job.curve = curve;
    job.left = b.left;
    job.pixelSeed = pixelSeed;
    const GrainPixelsKernel::Fn grainPixels = GrainPixelsKernel::Current();
    const int32_t first = image.layout.ColourIndex(0);
    const double rows = double(b.Height());
    for (int32_t y = b.top; y < b.bottom; ++y) {
        context.abortTester->ThrowIfAborted();
        progress.SetProgress(double(y - b.top) / rows);
        MixColorGrainPlanes(noise, columns, y, nh, ns, nv);
        job.y = y;
        grainPixels(job, image.RowPtr(y) + first, image.pixelStrideT, width);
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
