#include "effects/ColorGrain.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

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

// GreyPixelHue's hash for one column (U = uint32_t), eight (U = v8u) or sixteen (v16u).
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
    else if constexpr (sizeof(U) == sizeof(v8u))
        return __builtin_convertvector(reinterpret_cast<v8i>(h >> 8), v8f) * (1.0f / 16777216.0f);
    else
        return __builtin_convertvector(reinterpret_cast<v16i>(h >> 8), v16f) * (1.0f / 16777216.0f);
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

ColorGrainColumns::Corners::Corners(const GrainNoise& noise)
{
    at.resize(GrainNoise::kHashSize);
    for (int32_t h = 0; h < GrainNoise::kHashSize; ++h)
        at[size_t(h)] = uint16_t(noise.tableIndex[h] * int32_t(sizeof(Corner)));
    static_assert(512 * sizeof(Corner) <= 65536);
    // The second permutation maps hashes to 0 .. 511; planes read up to index 513.
    entries.resize(512);
    for (int32_t g = 0; g < 512; ++g) {
        Corner& c = entries[size_t(g)];
        for (int32_t q = 0; q < 4; ++q) {
            const bool plane = q < 3 && g + q < noise.tableLength;
            c.gx[q] = plane ? noise.gradientX[g + q] : 0.0f;
            c.gy[q] = plane ? noise.gradientY[g + q] : 0.0f;
            c.offset[q] = plane ? noise.offset[g + q] : 0.0f;
            c.unused[q] = 0.0f;
        }
    }
}

void ColorGrainColumns::Prepare(const GrainNoise& noise, int32_t l, int32_t w, std::shared_ptr<const Corners> shared)
{
    left = l;
    width = w;
    octaves = noise.octaveCount;
    const int32_t count = (w + kBlock - 1) / kBlock;
    blocks.resize(size_t(count) * size_t(octaves));
    for (int32_t k = 0; k < count; ++k)
        for (int32_t o = 0; o < octaves; ++o) {
            Block& c = blocks[size_t(k) * size_t(octaves) + size_t(o)];
            for (int32_t j = 0; j < kBlock; ++j) {
                const float X = float(l + k * kBlock + j) * noise.frequencyX * float(1 << o) + noise.offsets[o][0];
                const int32_t ix = int32_t(X);
                const float f = X - float(ix);
                c.hash0[j] = uint32_t(noise.permutation[ix & GrainNoise::kHashMask]);
                c.hash1[j] = uint32_t(noise.permutation[(ix + 1) & GrainNoise::kHashMask]);
                c.fx[j] = f;
                c.sx[j] = f * f * (3.0f - 2.0f * f);
            }
        }
    corners = shared ? std::move(shared) : std::make_shared<const Corners>(noise);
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
    int32_t cy0 = 0, cy1 = 0;
    float fy = 0.0f, fy1 = 0.0f, sy = 0.0f, weight = 0.0f;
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

// h in [+0, 1), by its bits (a positive float orders as its bits): one comparison where
// h >= 0 && h < 1 would take two. -0, which those two keep, wraps to -0.
template <typename F>
[[gnu::always_inline]] inline auto InUnitRange(F h)
{
    typename IntLane<F>::I bits;
    std::memcpy(&bits, &h, sizeof h);
    return AsUnsigned(bits) < 0x3F800000u;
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
    else if constexpr (sizeof(F) == sizeof(v8f))
        grey = GreyHueLanes(v8u{0, 1, 2, 3, 4, 5, 6, 7} + uint32_t(job.left + i), job.y, job.pixelSeed);
    else
        grey = GreyHueLanes(v16u{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15} + uint32_t(job.left + i),
                            job.y, job.pixelSeed);
    h = s == 0.0f ? grey : h;
    h = h + job.gh * m * LoadLanes<F>(job.nh + i);
    h = InUnitRange(h) ? h : WrapUnitLanes(h);
    s = ClampToRangeLanes(s + job.gs * m * LoadLanes<F>(job.ns + i), Broadcast<F>(0.0f), Broadcast<F>(1.0f));
    v = ClampToRangeLanes(v + job.gv * m * RoughnessLanes(job.curve, LoadLanes<F>(job.nv + i)), Broadcast<F>(0.0f),
                          Broadcast<F>(1.0f));
    HsvToRgbLanes(h, s, v, r, g, b);
}

// The grain of count pixels stride floats apart (R, G, B at rgb[0..2] of each), in
// place: whole vectors of V pixels, then single pixels.
template <typename V>
[[gnu::always_inline]] inline void GrainPixelsBody(const ColorGrainRow& job, float* rgb, int32_t stride,
                                                   int32_t count)
{
    ForRgbLanes<V>(rgb, stride, count, [&job](int32_t i, auto& r, auto& g, auto& b) __attribute__((always_inline)) {
        GrainPixelLanes(job, i, r, g, b);
    });
}

// Sixteen pixels to a vector on AVX-512, eight on AVX2 and the baseline.
struct GrainPixelsKernel
{
    using Fn = VectorKernel<GrainPixelsBody<v8f>>::Fn;
    static Fn Current()
    {
        const int32_t bits = VectorWidthInUse();
        return bits >= 512 ? VectorKernel<GrainPixelsBody<v16f>>::Avx512 : VectorKernel<GrainPixelsBody<v8f>>::For(bits);
    }
};

} // namespace

namespace {

// Everything the plane mixing of one row reads.
struct PlaneRow
{
    const uint16_t* cornerAt = nullptr;
    const char* corners = nullptr; // ColorGrainColumns::Corner entries, addressed in bytes
    const ColorGrainColumns::Block* blocks = nullptr;
    int32_t width = 0, octaves = 0;
    float amplitude = 0.0f;
    RowTerms rows[GrainNoise::kMaxOctaves];
    float *nh = nullptr, *ns = nullptr, *nv = nullptr;
    // With two, the next row too: its row terms and planes.
    bool two = false;
    RowTerms rows2[GrainNoise::kMaxOctaves];
    float *nh2 = nullptr, *ns2 = nullptr, *nv2 = nullptr;
};

using Corner = ColorGrainColumns::Corner;
constexpr int32_t kBlock = ColorGrainColumns::kBlock;
static_assert(kBlock == kLaneCount);

[[gnu::always_inline]] inline const Corner& CornerOf(const PlaneRow& job, uint32_t hash, uint32_t cy)
{
    return *reinterpret_cast<const Corner*>(job.corners + job.cornerAt[hash ^ cy]);
}

// The three planes (and the spare) of the pixel in lane l of its blocks in the row
// of the row terms given, summed over the octaves.
[[gnu::always_inline]] inline Lanes PixelNoise(const PlaneRow& job, const RowTerms* rows,
                                             const ColorGrainColumns::Block* block, int32_t l)
{
    Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int32_t o = 0; o < job.octaves; ++o) {
        const ColorGrainColumns::Block& c = block[o];
        const RowTerms& r = rows[o];
        const float fx = c.fx[l], fx1 = fx - 1.0f, sx = c.sx[l];
        const uint32_t cy0 = uint32_t(r.cy0), cy1 = uint32_t(r.cy1);
        const Corner& k00 = CornerOf(job, c.hash0[l], cy0);
        const Corner& k10 = CornerOf(job, c.hash1[l], cy0);
        const Corner& k01 = CornerOf(job, c.hash0[l], cy1);
        const Corner& k11 = CornerOf(job, c.hash1[l], cy1);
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

// A group of N pixels of four lanes each (the three planes and the spare): N = 4 in
// sixteen lanes where the processor has them, N = 2 in eight where it splits sixteen
// badly. Every lane goes through the same operations either way.
using Quad = float __attribute__((vector_size(64)));

template <int32_t N>
using Group = std::conditional_t<N == 4, Quad, v8f>;

template <typename V>
[[gnu::always_inline]] inline V LoadGroup(const char* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The corner entries of N pixels' hashes h[0 .. N - 1] ^ cy, in bytes into the corners.
template <int32_t N>
struct GroupCorners
{
    const char* at[N];
};

template <int32_t N>
[[gnu::always_inline]] inline GroupCorners<N> CornersOf(const PlaneRow& job, const uint32_t* h, uint32_t cy)
{
    const char* const c = job.corners;
    const uint16_t* const at = job.cornerAt;
    if constexpr (N == 4)
        return {{c + at[h[0] ^ cy], c + at[h[1] ^ cy], c + at[h[2] ^ cy], c + at[h[3] ^ cy]}};
    else
        return {{c + at[h[0] ^ cy], c + at[h[1] ^ cy]}};
}

// gx, gy and offset of a group's corners, each over its pixel's four lanes.
template <typename V>
struct CornerFields
{
    V gx, gy, offset;
};

// Each entry read whole and the entries transposed by blocks of four lanes.
[[gnu::always_inline]] inline CornerFields<Quad> FieldsOf(const GroupCorners<4>& k)
{
    const Quad a = LoadGroup<Quad>(k.at[0]), b = LoadGroup<Quad>(k.at[1]);
    const Quad c = LoadGroup<Quad>(k.at[2]), d = LoadGroup<Quad>(k.at[3]);
    const Quad ab = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const Quad cd = __builtin_shufflevector(c, d, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
    const Quad abOffset = __builtin_shufflevector(a, b, 8, 9, 10, 11, 8, 9, 10, 11, 24, 25, 26, 27, 24, 25, 26, 27);
    const Quad cdOffset = __builtin_shufflevector(c, d, 8, 9, 10, 11, 8, 9, 10, 11, 24, 25, 26, 27, 24, 25, 26, 27);
    return {__builtin_shufflevector(ab, cd, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27),
            __builtin_shufflevector(ab, cd, 4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31),
            __builtin_shufflevector(abOffset, cdOffset, 0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27)};
}

[[gnu::always_inline]] inline CornerFields<v8f> FieldsOf(const GroupCorners<2>& k)
{
    const v8f a = LoadGroup<v8f>(k.at[0]), b = LoadGroup<v8f>(k.at[1]);
    const v8f aOffset = LoadGroup<v8f>(k.at[0] + offsetof(Corner, offset));
    const v8f bOffset = LoadGroup<v8f>(k.at[1] + offsetof(Corner, offset));
    return {__builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11),
            __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15),
            __builtin_shufflevector(aOffset, bOffset, 0, 1, 2, 3, 8, 9, 10, 11)};
}

// Lanes l .. l + 3 of v, each over the four lanes of its pixel; lanes l, l + 1 for
// a group of two.
template <int32_t l>
[[gnu::always_inline]] inline Quad Spread(Quad v)
{
    return __builtin_shufflevector(v, v, l, l, l, l, l + 1, l + 1, l + 1, l + 1, l + 2, l + 2, l + 2, l + 2, l + 3,
                                   l + 3, l + 3, l + 3);
}

template <int32_t l>
[[gnu::always_inline]] inline v8f Spread(v8f v)
{
    return __builtin_shufflevector(v, v, l, l, l, l, l + 1, l + 1, l + 1, l + 1);
}

// gx dx + gy dy + offset of a group's corners k in row a (dy = dyA) and, with two, in
// row b (dy = dyB), gx dx worked out once for both.
template <bool two, int32_t N, typename V>
[[gnu::always_inline]] inline void CornerTerms(const GroupCorners<N>& k, V dx, float dyA, float dyB, V& a, V& b)
{
    const CornerFields<V> f = FieldsOf(k);
    const V x = f.gx * dx;
    a = x + f.gy * dyA + f.offset;
    if constexpr (two)
        b = x + f.gy * dyB + f.offset;
}

// The corner terms of a group in row r, weighted and summed as in PixelNoise, added
// to sum.
template <typename V>
[[gnu::always_inline]] inline V AddRowOctave(const RowTerms& r, V sx, V c00, V c10, V c01, V c11, V sum)
{
    const float sy1 = 1.0f - r.sy;
    const V w00 = (1.0f - sx) * sy1, w10 = sx * sy1;
    const V w01 = (1.0f - sx) * r.sy, w11 = sx * r.sy;
    return sum + r.weight * (c00 * w00 + c10 * w10 + c01 * w01 + c11 * w11);
}

// How a second row's cells lie to the first's in an octave: none (one row), the same
// cell rows, or one cell row further (its upper lattice row is the first's lower).
enum class Rows
{
    one,
    same,
    next
};

// The octave's terms of pixels N g .. N g + N - 1 of a block in row r added to sum
// and, with two rows, in row r2 to sum2 (its corners read once where the rows share a
// lattice row); fx8 and sx8 hold the block's fx and sx (for N = 4 both are fx in lanes
// 0 .. 7, sx in 8 .. 15).
template <int32_t N, int32_t g, Rows rows, typename V>
[[gnu::always_inline]] inline void AddGroupOctave(const PlaneRow& job, const ColorGrainColumns::Block& c,
                                                  const RowTerms& r, const RowTerms& r2, V fx8, V sx8, V& sum,
                                                  V& sum2)
{
    const uint32_t cy0 = uint32_t(r.cy0), cy1 = uint32_t(r.cy1);
    const V fx = Spread<N * g>(fx8), sx = Spread<N * g + (N == 4 ? 8 : 0)>(sx8);
    const V fx1 = fx - 1.0f;
    const uint32_t* const h0 = c.hash0 + N * g;
    const uint32_t* const h1 = c.hash1 + N * g;
    V c00, c10, c01, c11, d00, d10, d01, d11;
    if constexpr (rows == Rows::next) {
        // Lattice row cy1 is the first row's lower and the second's upper.
        CornerTerms<false>(CornersOf<N>(job, h0, cy0), fx, r.fy, r.fy, c00, c00);
        CornerTerms<false>(CornersOf<N>(job, h1, cy0), fx1, r.fy, r.fy, c10, c10);
        CornerTerms<true>(CornersOf<N>(job, h0, cy1), fx, r.fy1, r2.fy, c01, d00);
        CornerTerms<true>(CornersOf<N>(job, h1, cy1), fx1, r.fy1, r2.fy, c11, d10);
        const uint32_t next = uint32_t(r2.cy1);
        CornerTerms<false>(CornersOf<N>(job, h0, next), fx, r2.fy1, r2.fy1, d01, d01);
        CornerTerms<false>(CornersOf<N>(job, h1, next), fx1, r2.fy1, r2.fy1, d11, d11);
    } else {
        constexpr bool two = rows == Rows::same;
        CornerTerms<two>(CornersOf<N>(job, h0, cy0), fx, r.fy, r2.fy, c00, d00);
        CornerTerms<two>(CornersOf<N>(job, h1, cy0), fx1, r.fy, r2.fy, c10, d10);
        CornerTerms<two>(CornersOf<N>(job, h0, cy1), fx, r.fy1, r2.fy1, c01, d01);
        CornerTerms<two>(CornersOf<N>(job, h1, cy1), fx1, r.fy1, r2.fy1, c11, d11);
    }
    sum = AddRowOctave(r, sx, c00, c10, c01, c11, sum);
    if constexpr (rows != Rows::one)
        sum2 = AddRowOctave(r2, sx, d00, d10, d01, d11, sum2);
}

// The noise of kChunk blocks (8 kChunk pixels), each block as 8 / N groups, each lane
// through the same operations as in PixelNoise. Octave by octave over the whole chunk:
// an octave's row terms stay in registers while its blocks go by, and the groups' sums
// (in memory, in the first-level cache) are independent chains.
constexpr int32_t kChunk = 8;

template <int32_t N>
using ChunkSums = Group<N>[kChunk][8 / N];

// One octave of the chunk's count blocks added to the sums of row r and, with two
// rows, to those of row r2: a corner the rows share is found, read and transposed
// once for both.
template <int32_t N, Rows rows>
[[gnu::always_inline]] inline void AddChunkOctave(const PlaneRow& job, const ColorGrainColumns::Block* block,
                                                  int32_t count, const RowTerms& r, const RowTerms& r2,
                                                  ChunkSums<N>& sum, ChunkSums<N>& sum2)
{
    using V = Group<N>;
    const int32_t octaves = job.octaves;
    for (int32_t k = 0; k < count; ++k) {
        const ColorGrainColumns::Block& c = block[ptrdiff_t(k) * octaves];
        V fx, sx;
        if constexpr (N == 4) {
            static_assert(offsetof(ColorGrainColumns::Block, sx) == offsetof(ColorGrainColumns::Block, fx) + 32);
            fx = LoadGroup<V>(reinterpret_cast<const char*>(c.fx)); // fx in lanes 0 .. 7, sx in 8 .. 15
            sx = fx;
        } else {
            fx = LoadLanes<v8f>(c.fx);
            sx = LoadLanes<v8f>(c.sx);
        }
        AddGroupOctave<N, 0, rows>(job, c, r, r2, fx, sx, sum[k][0], sum2[k][0]);
        AddGroupOctave<N, 1, rows>(job, c, r, r2, fx, sx, sum[k][1], sum2[k][1]);
        if constexpr (N == 2) {
            AddGroupOctave<N, 2, rows>(job, c, r, r2, fx, sx, sum[k][2], sum2[k][2]);
            AddGroupOctave<N, 3, rows>(job, c, r, r2, fx, sx, sum[k][3], sum2[k][3]);
        }
    }
}

// The sums of the chunk's count blocks for the row and, when the job has two rows,
// for the second (sum2).
template <int32_t N>
[[gnu::always_inline]] inline void ChunkNoise(const PlaneRow& job, const ColorGrainColumns::Block* block,
                                              int32_t count, ChunkSums<N>& sum, ChunkSums<N>& sum2)
{
    using V = Group<N>;
    for (int32_t k = 0; k < count; ++k)
        for (int32_t g = 0; g < 8 / N; ++g) {
            sum[k][g] = V{};
            sum2[k][g] = V{};
        }
    const int32_t octaves = job.octaves;
    for (int32_t o = 0; o < octaves; ++o) {
        const RowTerms& r = job.rows[o];
        const RowTerms& r2 = job.rows2[o];
        const ColorGrainColumns::Block* b = block + o;
        if (!job.two) {
            AddChunkOctave<N, Rows::one>(job, b, count, r, r, sum, sum);
        } else if (r.cy0 == r2.cy0 && r.cy1 == r2.cy1) {
            AddChunkOctave<N, Rows::same>(job, b, count, r, r2, sum, sum2);
        } else if (r.cy1 == r2.cy0) {
            AddChunkOctave<N, Rows::next>(job, b, count, r, r2, sum, sum2);
        } else {
            AddChunkOctave<N, Rows::one>(job, b, count, r, r, sum, sum);
            AddChunkOctave<N, Rows::one>(job, b, count, r2, r2, sum2, sum2);
        }
    }
}

// A block's sums as a vector each of hue, saturation and value noise, clamped, stored
// at pixel i of the planes.
template <int32_t N>
[[gnu::always_inline]] inline void StoreBlock(const Group<N> (&q)[8 / N], v8f lo, v8f hi, float* nh, float* ns,
                                              float* nv, int32_t i)
{
    v8f h, s, v;
    if constexpr (N == 4) {
        h = __builtin_shufflevector(q[0], q[1], 0, 4, 8, 12, 16, 20, 24, 28);
        s = __builtin_shufflevector(q[0], q[1], 1, 5, 9, 13, 17, 21, 25, 29);
        v = __builtin_shufflevector(q[0], q[1], 2, 6, 10, 14, 18, 22, 26, 30);
    } else {
        const v8f t0 = __builtin_shufflevector(q[0], q[1], 0, 4, 8, 12, 1, 5, 9, 13);
        const v8f t1 = __builtin_shufflevector(q[0], q[1], 2, 6, 10, 14, 3, 7, 11, 15);
        const v8f t2 = __builtin_shufflevector(q[2], q[3], 0, 4, 8, 12, 1, 5, 9, 13);
        const v8f t3 = __builtin_shufflevector(q[2], q[3], 2, 6, 10, 14, 3, 7, 11, 15);
        h = __builtin_shufflevector(t0, t2, 0, 1, 2, 3, 8, 9, 10, 11);
        s = __builtin_shufflevector(t0, t2, 4, 5, 6, 7, 12, 13, 14, 15);
        v = __builtin_shufflevector(t1, t3, 0, 1, 2, 3, 8, 9, 10, 11);
    }
    StoreLanes(nh + i, ClampToRangeLanes(h, lo, hi));
    StoreLanes(ns + i, ClampToRangeLanes(s, lo, hi));
    StoreLanes(nv + i, ClampToRangeLanes(v, lo, hi));
}

// Pixels i .. width - 1 of a row's planes a pixel at a time; block is pixel i's.
[[gnu::always_inline]] inline void MixPixels(const PlaneRow& job, const RowTerms* rows,
                                             const ColorGrainColumns::Block* block, int32_t i, float* nh, float* ns,
                                             float* nv)
{
    const float a = job.amplitude;
    for (; i < job.width; ++i) {
        const Lanes sum = PixelNoise(job, rows, block + ptrdiff_t(i / kBlock) * job.octaves, i % kBlock);
        nh[i] = ClampToRange(sum[0], -a, a);
        ns[i] = ClampToRange(sum[1], -a, a);
        nv[i] = ClampToRange(sum[2], -a, a);
    }
}

// The planes of the job's row or two rows: chunks of blocks of eight pixels as groups
// of N; the rest a pixel at a time.
template <int32_t N>
[[gnu::always_inline]] inline void MixPlanes(const PlaneRow& job)
{
    const int32_t octaves = job.octaves;
    const ColorGrainColumns::Block* block = job.blocks;
    const v8f lo = Broadcast<v8f>(-job.amplitude), hi = Broadcast<v8f>(job.amplitude);
    const int32_t whole = job.width / kBlock;
    int32_t i = 0;
    ChunkSums<N> q, q2;
    for (int32_t first = 0; first < whole; first += kChunk) {
        const int32_t count = whole - first < kChunk ? whole - first : kChunk;
        ChunkNoise<N>(job, block + ptrdiff_t(first) * octaves, count, q, q2);
        for (int32_t k = 0; k < count; ++k, i += kBlock) {
            StoreBlock<N>(q[k], lo, hi, job.nh, job.ns, job.nv, i);
            if (job.two)
                StoreBlock<N>(q2[k], lo, hi, job.nh2, job.ns2, job.nv2, i);
        }
    }
    MixPixels(job, job.rows, job.blocks, i, job.nh, job.ns, job.nv);
    if (job.two)
        MixPixels(job, job.rows2, job.blocks, i, job.nh2, job.ns2, job.nv2);
}

[[gnu::always_inline]] inline void MixPlanesBy2(const PlaneRow& job)
{
    MixPlanes<2>(job);
}

// The baseline processor's form: a pixel at a time in four lanes.
inline void MixPlanesPlain(const PlaneRow& job)
{
    MixPixels(job, job.rows, job.blocks, 0, job.nh, job.ns, job.nv);
    if (job.two)
        MixPixels(job, job.rows2, job.blocks, 0, job.nh2, job.ns2, job.nv2);
}

__attribute__((target("avx512f"))) void MixPlanesBy4Avx512(const PlaneRow& job)
{
    MixPlanes<4>(job);
}

// Groups of four pixels in AVX-512's sixteen lanes, of two in eight elsewhere.
struct MixPlanesKernel
{
    using Fn = void (*)(const PlaneRow&);
    static Fn Current()
    {
        const int32_t bits = VectorWidthInUse();
        return bits >= 512 ? MixPlanesBy4Avx512 : VectorKernel<MixPlanesBy2, MixPlanesPlain>::For(bits);
    }
};

// The row terms of row y, octave by octave.
void FillRowTerms(const GrainNoise& noise, int32_t y, RowTerms* rows)
{
    for (int32_t o = 0; o < noise.octaveCount; ++o) {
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
}

void MixPlaneRows(const GrainNoise& noise, const ColorGrainColumns& columns, int32_t y, float* const* planes,
                  float* const* planes2)
{
    PlaneRow job;
    job.width = columns.width;
    job.octaves = columns.octaves;
    FillRowTerms(noise, y, job.rows);
    job.cornerAt = columns.corners->at.data();
    job.corners = reinterpret_cast<const char*>(columns.corners->entries.data());
    job.blocks = columns.blocks.data();
    job.amplitude = noise.amplitude;
    job.nh = planes[0];
    job.ns = planes[1];
    job.nv = planes[2];
    if (planes2) {
        job.two = true;
        FillRowTerms(noise, y + 1, job.rows2);
        job.nh2 = planes2[0];
        job.ns2 = planes2[1];
        job.nv2 = planes2[2];
    }
    MixPlanesKernel::Current()(job);
}

} // namespace

void MixColorGrainPlanes(const GrainNoise& noise, const ColorGrainColumns& columns, int32_t y, float* nh,
                         float* ns, float* nv)
{
    float* const planes[3] = {nh, ns, nv};
    MixPlaneRows(noise, columns, y, planes, nullptr);
}

void MixColorGrainPlanes(const GrainNoise& noise, const ColorGrainColumns& columns, int32_t y,
                         float* const (&planes)[3], float* const (&next)[3])
{
    MixPlaneRows(noise, columns, y, planes, next);
}

namespace {

// The noise of one seed and grain size with its corner tables: built by the first
// strip that asks, shared by the render's other strips (nothing in it is written
// once built), kept until a strip asks for another.
struct SharedGrainNoise
{
    int32_t seed = 0;
    float size = 0.0f;
    GrainNoise noise; // about 70 KB
    std::shared_ptr<const ColorGrainColumns::Corners> corners;
};

std::shared_ptr<const SharedGrainNoise> GrainNoiseFor(int32_t seed, float size)
{
    static std::mutex mutex;
    static std::shared_ptr<const SharedGrainNoise> last;
    const std::lock_guard<std::mutex> lock(mutex);
    if (last && last->seed == seed && std::memcmp(&last->size, &size, sizeof size) == 0)
        return last;
    auto made = std::make_shared<SharedGrainNoise>();
    made->seed = seed;
    made->size = size;
    made->noise.FillPermutations(seed);
    made->noise.Init({size, size}, 1.0f, seed, 0.5f, 1.0f, 0);
    made->corners = std::make_shared<const ColorGrainColumns::Corners>(made->noise);
    last = made;
    return made;
}

} // namespace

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

    const KLRect b = image.Bounds();
    if (b.IsEmpty())
        return;
    const std::shared_ptr<const SharedGrainNoise> shared = GrainNoiseFor(seed + 31, size);
    const GrainNoise& noise = shared->noise;
    const int32_t pixelSeed = seed + 101;
    const int32_t width = b.Width();
    ColorGrainColumns columns;
    columns.Prepare(noise, b.left, width, shared->corners);
    // The planes of two rows: mixed together, the rows share the corners of the
    // lattice rows they have in common.
    std::vector<float> planes(size_t(width) * 6);
    float* const even[3] = {planes.data(), planes.data() + width, planes.data() + 2 * width};
    float* const odd[3] = {even[2] + width, even[2] + 2 * width, even[2] + 3 * width};
    ColorGrainRow job;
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
        const bool second = (y - b.top) % 2 != 0;
        if (!second) {
            if (y + 1 < b.bottom)
                MixColorGrainPlanes(noise, columns, y, even, odd);
            else
                MixColorGrainPlanes(noise, columns, y, even[0], even[1], even[2]);
        }
        float* const* row = second ? odd : even;
        job.nh = row[0];
        job.ns = row[1];
        job.nv = row[2];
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
