#include "effects/Grain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "effects/ColourLanes.h"
#include "effects/Lanes.h"
#include "effects/Noise.h"
#include "effects/VectorWidth.h"
#include "effects/WorkingImage.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"
#include "effects/RenderPipeline.h"
#include "render/RenderStage.h"

// Lane vectors never cross a call: all inlined.
#pragma GCC diagnostic ignored "-Wpsabi"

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

// The grain is worked out for kLaneCount pixels of a row at a time (effects/Lanes.h),
// every lane going through exactly the arithmetic of one pixel (the same operations in
// the same order, no fused multiply-add), so the result does not depend on the
// vector width the processor offers.

// What the noise reads at one lattice corner: its gradient and offset. One entry per
// corner hash (the tables read at the table index Q[hash]), 16 bytes, so a corner costs
// one load and eight corners make a vector each of gradient x, gradient y and offset.
struct CornerTerms
{
    float gradientX, gradientY, offset, unused;
};
constexpr int32_t kCornerBytes = int32_t(sizeof(CornerTerms));
static_assert(kCornerBytes == 16);

// The lattice terms of one octave for kLaneCount neighbouring columns: they depend on x
// only, so they are worked out once per strip and reused on every row.
struct ColumnBlock
{
    int32_t hash0[kLaneCount]; // P at the cell's left and right corner, in bytes
    int32_t hash1[kLaneCount]; // into the corner table (16 per hash)
    float fx[kLaneCount];      // distance from the left corner
    float fx1[kLaneCount];     // distance from the right corner (negative)
    float sx[kLaneCount];      // the smoothstep of fx, and 1 minus it
    float rx[kLaneCount];
};

// The terms of one octave that are the same along a row.
struct OctaveRow
{
    int32_t cy0 = 0, cy1 = 0; // the cell's upper and lower row, masked, in bytes as the hashes
    float fy = 0.0f, fy1 = 0.0f;
    float sy = 0.0f, ry = 0.0f; // the smoothstep of fy, and 1 minus it
    float weight = 0.0f;
};

// Everything one row's kernel reads.
struct GrainRow
{
    const char* corners = nullptr; // CornerTerms by hash
    int32_t octaves = 0;
    const ColumnBlock* columns[GrainNoise::kMaxOctaves] = {};
    OctaveRow rows[GrainNoise::kMaxOctaves];
    float amplitude = 0.0f;
    float shadow = 0.0f, midtone = 0.0f, highlight = 0.0f;
    float normaliser = 0.0f;
    BiasCurve bias{0.5f};
};

using v4f = float __attribute__((vector_size(16)));

// The corner terms of the hashes (byte offsets) hash[l] ^ cy as three vectors: the
// entries are loaded two to a vector (lanes l and l + 4) and transposed.
[[gnu::always_inline]] inline void LoadCorners(const char* table, const int32_t* hash, int32_t cy, v8f& gx, v8f& gy,
                                               v8f& gz)
{
    v8f r[4];
    for (int32_t l = 0; l < 4; ++l) {
        v4f lo, hi;
        std::memcpy(&lo, table + (hash[l] ^ cy), sizeof lo);
        std::memcpy(&hi, table + (hash[l + 4] ^ cy), sizeof hi);
        r[l] = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    const v8f t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const v8f t1 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const v8f t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const v8f t3 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
    gx = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    gy = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    gz = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
}

// The grey value g with the grain of the noise sum added: clamped to the amplitude,
// shaped by the bias curve, weighted by g's tone.
template <typename F>
[[gnu::always_inline]] inline F AddGrain(const GrainRow& r, F sum, F g)
{
    const F t = ClampToRangeLanes(sum, Broadcast<F>(-r.amplitude), Broadcast<F>(r.amplitude));
    const F s0 = ToneRampLanes(g, -0.5f), h1 = ToneRampLanes(g, 0.0f), m1 = ToneRampLanes(g, 0.5f),
            k1 = ToneRampLanes(g, 1.0f);
    const F S = r.shadow * (s0 - h1) + r.midtone * (h1 - m1) + r.highlight * (m1 - k1);
    F shaped = t;
    if (!r.bias.identity) {
        const F f = ClampToRangeLanes(r.bias.m / (r.bias.q - AbsLanes(t)) + r.bias.k, Broadcast<F>(0.0f),
                                      Broadcast<F>(1.0f));
        shaped = t < 0.0f ? -f : f;
    }
    return ClampToRangeLanes(g + S * r.normaliser * shaped, Broadcast<F>(0.0f), Broadcast<F>(1.0f));
}

// The grain of count values (a multiple of kLaneCount) of one row, in place: the sum
// over the octaves of the corners c = gx dx + gy dy + offset mixed by the smoothsteps,
// the octaves added in order from 0; then AddGrain.
[[gnu::always_inline]] inline void GrainRowBody(const GrainRow& r, float* values, int32_t count)
{
    for (int32_t block = 0; block * kLaneCount < count; ++block) {
        v8f sum = Broadcast<v8f>(0.0f);
        for (int32_t o = 0; o < r.octaves; ++o) {
            const ColumnBlock& c = r.columns[o][block];
            const OctaveRow& w = r.rows[o];
            const v8f fx = LoadLanes<v8f>(c.fx), fx1 = LoadLanes<v8f>(c.fx1);
            const v8f sx = LoadLanes<v8f>(c.sx), rx = LoadLanes<v8f>(c.rx);
            v8f gx, gy, gz;
            LoadCorners(r.corners, c.hash0, w.cy0, gx, gy, gz);
            const v8f c00 = gx * fx + gy * w.fy + gz;
            LoadCorners(r.corners, c.hash1, w.cy0, gx, gy, gz);
            const v8f c10 = gx * fx1 + gy * w.fy + gz;
            LoadCorners(r.corners, c.hash0, w.cy1, gx, gy, gz);
            const v8f c01 = gx * fx + gy * w.fy1 + gz;
            LoadCorners(r.corners, c.hash1, w.cy1, gx, gy, gz);
            const v8f c11 = gx * fx1 + gy * w.fy1 + gz;
            const v8f term = c00 * (rx * w.ry) + c10 * (sx * w.ry) + c01 * (rx * w.sy) + c11 * (sx * w.sy);
            sum += w.weight * term;
        }
        float* p = values + ptrdiff_t(block) * kLaneCount;
        StoreLanes(p, AddGrain(r, sum, LoadLanes<v8f>(p)));
    }
}

// The same a value at a time, for processors without the vector units the body above
// is quick with.
inline void GrainRowPlain(const GrainRow& r, float* values, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t block = i / kLaneCount, l = i % kLaneCount;
        float sum = 0.0f;
        for (int32_t o = 0; o < r.octaves; ++o) {
            const ColumnBlock& c = r.columns[o][block];
            const OctaveRow& w = r.rows[o];
            auto corner = [&r](int32_t at) -> const CornerTerms& {
                return *reinterpret_cast<const CornerTerms*>(r.corners + at);
            };
            const CornerTerms& k00 = corner(c.hash0[l] ^ w.cy0);
            const CornerTerms& k10 = corner(c.hash1[l] ^ w.cy0);
            const CornerTerms& k01 = corner(c.hash0[l] ^ w.cy1);
            const CornerTerms& k11 = corner(c.hash1[l] ^ w.cy1);
            const float fx = c.fx[l], fx1 = c.fx1[l], sx = c.sx[l], rx = c.rx[l];
            const float c00 = k00.gradientX * fx + k00.gradientY * w.fy + k00.offset;
            const float c10 = k10.gradientX * fx1 + k10.gradientY * w.fy + k10.offset;
            const float c01 = k01.gradientX * fx + k01.gradientY * w.fy1 + k01.offset;
            const float c11 = k11.gradientX * fx1 + k11.gradientY * w.fy1 + k11.offset;
            const float term = c00 * (rx * w.ry) + c10 * (sx * w.ry) + c01 * (rx * w.sy) + c11 * (sx * w.sy);
            sum += w.weight * term;
        }
        values[i] = AddGrain(r, sum, values[i]);
    }
}

using GrainRowKernel = VectorKernel<GrainRowBody, GrainRowPlain>;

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

struct GrainRows::State
{
    GrainRow job;
    std::vector<CornerTerms> corners;
    std::vector<ColumnBlock> columns;
    std::vector<float> row; // the row's values, padded to whole vectors
    GrainNoise noise;       // about 70 KB: each strip builds its own
    int32_t left = 0, width = 0;
};

template <typename T>
GrainRows::GrainRows(const RenderContext<T>& context, int32_t seed, int32_t left, int32_t right)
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
    if ((sh == 0.0f && mid == 0.0f && hi == 0.0f) || right <= left)
        return;

    state_ = std::make_unique<State>();
    State& st = *state_;
    GrainNoise& noise = st.noise;
    noise.FillPermutations(seed);
    noise.Init({size, size}, 1.0f, seed, 0.5f, 1.0f, 0);

    st.left = left;
    st.width = right - left;
    const int32_t blocks = (st.width + kLaneCount - 1) / kLaneCount;
    const int32_t padded = blocks * kLaneCount;
    const int32_t octaves = noise.octaveCount;

    GrainRow& job = st.job;
    job.octaves = octaves;
    job.amplitude = noise.amplitude;
    job.shadow = sh;
    job.midtone = mid;
    job.highlight = hi;
    job.normaliser = normaliser;
    job.bias = BiasCurve(u * 0.6f + 0.2f);

    st.corners.resize(size_t(GrainNoise::kHashSize));
    for (int32_t j = 0; j < GrainNoise::kHashSize; ++j) {
        const int32_t h = noise.tableIndex[j];
        st.corners[size_t(j)] = {noise.gradientX[h], noise.gradientY[h], noise.offset[h], 0.0f};
    }
    job.corners = reinterpret_cast<const char*>(st.corners.data());

    // Columns past the right edge are computed like any others and dropped.
    st.columns.resize(size_t(octaves) * size_t(blocks));
    for (int32_t o = 0; o < octaves; ++o) {
        ColumnBlock* c = st.columns.data() + size_t(o) * size_t(blocks);
        job.columns[o] = c;
        const float scale = float(1 << o);
        for (int32_t i = 0; i < padded; ++i) {
            ColumnBlock& block = c[i / kLaneCount];
            const int32_t l = i % kLaneCount;
            const float X = float(left + i) * noise.frequencyX * scale + noise.offsets[o][0];
            const int32_t ix = int32_t(X);
            const float fx = X - float(ix);
            block.hash0[l] = noise.permutation[ix & GrainNoise::kHashMask] * kCornerBytes;
            block.hash1[l] = noise.permutation[(ix + 1) & GrainNoise::kHashMask] * kCornerBytes;
            block.fx[l] = fx;
            block.fx1[l] = X - float(ix + 1);
            block.sx[l] = fx * fx * (3.0f - 2.0f * fx);
            block.rx[l] = 1.0f - block.sx[l];
        }
    }
    st.row.assign(size_t(padded), 0.0f);
}

GrainRows::~GrainRows() = default;

bool GrainRows::IsActive() const
{
    return state_ != nullptr;
}

void GrainRows::AddToRow(int32_t y, float* p, int32_t stride)
{
    if (!state_)
        return;
    State& st = *state_;
    const GrainNoise& noise = st.noise;
    for (int32_t o = 0; o < noise.octaveCount; ++o) {
        const float Y = float(y) * noise.frequencyY * float(1 << o) + noise.offsets[o][1];
        const int32_t iy = int32_t(Y);
        OctaveRow& w = st.job.rows[o];
        w.fy = Y - float(iy);
        w.fy1 = Y - float(iy + 1);
        w.sy = w.fy * w.fy * (3.0f - 2.0f * w.fy);
        w.ry = 1.0f - w.sy;
        w.cy0 = (iy & GrainNoise::kHashMask) * kCornerBytes;
        w.cy1 = ((iy + 1) & GrainNoise::kHashMask) * kCornerBytes;
        w.weight = noise.weights[o];
    }
    float* row = st.row.data();
    for (int32_t i = 0; i < st.width; ++i)
        row[i] = p[ptrdiff_t(i) * stride];
    GrainRowKernel::Current()(st.job, row, int32_t(st.row.size()));
    for (int32_t i = 0; i < st.width; ++i)
        p[ptrdiff_t(i) * stride] = row[i];
}

template <typename T>
void ApplyGrainWithSeed(const RenderContext<T>& context, Image<float>& image, int32_t seed)
{
    const KLRect b = image.Bounds();
    GrainRows rows(context, seed, b.left, b.right);
    if (!rows.IsActive())
        return;
    for (int32_t y = b.top; y < b.bottom; ++y) {
        if (context.abortTester)
            context.abortTester->ThrowIfAborted();
        rows.AddToRow(y, image.RowPtr(y), image.pixelStrideT);
    }
}

template <typename T>
int32_t GrainSeed(const RenderStageTask<T>* task)
{
    if (task && task->context && task->context->imageSeed)
        return *task->context->imageSeed;
    int32_t seed = 0;
    if (task && task->stage)
        if (VelostraRenderPipeline<T>* pipeline = FilmPipelineOf(task->stage))
            seed = pipeline->baseRandomSeed;
    if (IGeneralFilter* facade = GetGeneralFilterInstance())
        if (IHostAdapter* host = facade->GetHostAdapter())
            seed += host->GetCurrentImageID();
    return seed;
}

template <typename T>
void ApplyGrain(const RenderStageTask<T>* task, const RenderContext<T>& context, ProgressRange& progress,
                Image<float>& image)
{
    (void)progress; // the grain reports nothing
    ApplyGrainWithSeed(context, image, GrainSeed(task));
}

template GrainRows::GrainRows(const RenderContext<unsigned char>&, int32_t, int32_t, int32_t);
template GrainRows::GrainRows(const RenderContext<unsigned short>&, int32_t, int32_t, int32_t);
template int32_t GrainSeed(const RenderStageTask<unsigned char>*);
template int32_t GrainSeed(const RenderStageTask<unsigned short>*);
template void ApplyGrainWithSeed(const RenderContext<unsigned char>&, Image<float>&, int32_t);
template void ApplyGrainWithSeed(const RenderContext<unsigned short>&, Image<float>&, int32_t);
template void ApplyGrain(const RenderStageTask<unsigned char>*, const RenderContext<unsigned char>&, ProgressRange&,
                         Image<float>&);
template void ApplyGrain(const RenderStageTask<unsigned short>*, const RenderContext<unsigned short>&,
                         ProgressRange&, Image<float>&);
