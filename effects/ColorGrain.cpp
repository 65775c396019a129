#include "effects/ColorGrain.h"

#include <algorithm>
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
#include "filter/ParameterKeys.h"
#include "imaging/Image.h"
#include "imaging/KLColor.h"
#include "imaging/MathUtil.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"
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

// Everything the plane mixing of count rows (mixed together) reads.
constexpr int32_t kMaxRows = ColorGrainColumns::kMaxMixedRows;

struct PlaneRow
{
    const uint16_t* cornerAt = nullptr;
    const char* corners = nullptr; // ColorGrainColumns::Corner entries, addressed in bytes
    const ColorGrainColumns::Block* blocks = nullptr;
    int32_t width = 0, octaves = 0;
    float amplitude = 0.0f;
    int32_t count = 1;                                   // 1, 2 or 4 rows
    RowTerms rows[kMaxRows][GrainNoise::kMaxOctaves];    // each row's row terms
    float* planes[kMaxRows][3] = {};                     // each row's hue, saturation and value planes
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

// The corners of a group in one lattice row (cy): their fields, for the hashes at the
// cell's left (h0) and right (h1), and gx dx for each (dx = fx, fx - 1).
template <int32_t N, typename V>
struct LatticeRow
{
    CornerFields<V> left, right;
    V x0, x1;
};

template <int32_t N, typename V>
[[gnu::always_inline]] inline LatticeRow<N, V> ReadLatticeRow(const PlaneRow& job, const uint32_t* h0,
                                                              const uint32_t* h1, uint32_t cy, V fx, V fx1)
{
    LatticeRow<N, V> l;
    l.left = FieldsOf(CornersOf<N>(job, h0, cy));
    l.right = FieldsOf(CornersOf<N>(job, h1, cy));
    l.x0 = l.left.gx * fx;
    l.x1 = l.right.gx * fx1;
    return l;
}

// The corner terms of a group in row r (gx dx + gy dy + offset, upper lattice row with
// dy = fy, lower with fy - 1), weighted and summed as in PixelNoise, added to sum.
template <int32_t N, typename V>
[[gnu::always_inline]] inline V AddRowOctave(const RowTerms& r, V sx, const LatticeRow<N, V>& upper,
                                             const LatticeRow<N, V>& lower, V sum)
{
    const V c00 = upper.x0 + upper.left.gy * r.fy + upper.left.offset;
    const V c10 = upper.x1 + upper.right.gy * r.fy + upper.right.offset;
    const V c01 = lower.x0 + lower.left.gy * r.fy1 + lower.left.offset;
    const V c11 = lower.x1 + lower.right.gy * r.fy1 + lower.right.offset;
    const float sy1 = 1.0f - r.sy;
    const V w00 = (1.0f - sx) * sy1, w10 = sx * sy1;
    const V w01 = (1.0f - sx) * r.sy, w11 = sx * r.sy;
    return sum + r.weight * (c00 * w00 + c10 * w10 + c01 * w01 + c11 * w11);
}

// R rows mixed together in an octave lie in cells one after another: bit j - 1 of the
// steps set when row j lies one cell row below row j - 1 (its upper lattice row is the
// other's lower), clear when it lies in the same cells. A lattice row is found, read
// and transposed once for all the rows that use it.
template <int32_t N, int32_t R, unsigned Steps, typename V>
struct RowChain
{
    const PlaneRow& job;
    const RowTerms* const (&rows)[R];
    const uint32_t *h0, *h1;
    V fx, fx1, sx;
    LatticeRow<N, V> upper, lower;

    template <int32_t j>
    [[gnu::always_inline]] inline void Row(V& sum)
    {
        if constexpr (j > 0)
            if constexpr (((Steps >> (j - 1)) & 1u) != 0) {
                upper = lower;
                lower = ReadLatticeRow<N>(job, h0, h1, uint32_t(rows[j]->cy1), fx, fx1);
            }
        sum = AddRowOctave<N>(*rows[j], sx, upper, lower, sum);
    }
};

// The octave's terms of pixels N g .. N g + N - 1 of a block in the rows given, added
// to their sums; fx8 and sx8 hold the block's fx and sx (for N = 4 both are fx in lanes
// 0 .. 7, sx in 8 .. 15).
template <int32_t N, int32_t g, int32_t R, unsigned Steps, typename V, int32_t... J>
[[gnu::always_inline]] inline void AddGroupOctave(const PlaneRow& job, const ColorGrainColumns::Block& c,
                                                  const RowTerms* const (&rows)[R], V fx8, V sx8,
                                                  V* const (&sum)[R], std::integer_sequence<int32_t, J...>)
{
    const V fx = Spread<N * g>(fx8), sx = Spread<N * g + (N == 4 ? 8 : 0)>(sx8);
    const V fx1 = fx - 1.0f;
    const uint32_t* const h0 = c.hash0 + N * g;
    const uint32_t* const h1 = c.hash1 + N * g;
    RowChain<N, R, Steps, V> chain{job,
                                   rows,
                                   h0,
                                   h1,
                                   fx,
                                   fx1,
                                   sx,
                                   ReadLatticeRow<N>(job, h0, h1, uint32_t(rows[0]->cy0), fx, fx1),
                                   ReadLatticeRow<N>(job, h0, h1, uint32_t(rows[0]->cy1), fx, fx1)};
    (chain.template Row<J>(sum[J][g]), ...);
}

// The noise of kChunk blocks (8 kChunk pixels), each block as 8 / N groups, each lane
// through the same operations as in PixelNoise. Octave by octave over the whole chunk:
// an octave's row terms stay in registers while its blocks go by, and the groups' sums
// (in memory, in the first-level cache) are independent chains.
constexpr int32_t kChunk = 8;

template <int32_t N>
using ChunkSums = Group<N>[kChunk][8 / N];

// One octave of the chunk's count blocks added to the sums of the R rows given, which
// lie in cells as the steps say.
template <int32_t N, int32_t R, unsigned Steps>
[[gnu::always_inline]] inline void AddChunkOctave(const PlaneRow& job, const ColorGrainColumns::Block* block,
                                                  int32_t count, const RowTerms* const (&rows)[R],
                                                  ChunkSums<N>* const (&sums)[R])
{
    using V = Group<N>;
    const int32_t octaves = job.octaves;
    const auto each = std::make_integer_sequence<int32_t, R>();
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
        V* sum[R];
        for (int32_t j = 0; j < R; ++j)
            sum[j] = (*sums[j])[k];
        AddGroupOctave<N, 0, R, Steps>(job, c, rows, fx, sx, sum, each);
        AddGroupOctave<N, 1, R, Steps>(job, c, rows, fx, sx, sum, each);
        if constexpr (N == 2) {
            AddGroupOctave<N, 2, R, Steps>(job, c, rows, fx, sx, sum, each);
            AddGroupOctave<N, 3, R, Steps>(job, c, rows, fx, sx, sum, each);
        }
    }
}

// How row b lies to row a in an octave: 0 in the same cells, 1 one cell row further,
// -1 otherwise.
inline int32_t StepBetween(const RowTerms& a, const RowTerms& b)
{
    if (a.cy0 == b.cy0 && a.cy1 == b.cy1)
        return 0;
    return a.cy1 == b.cy0 ? 1 : -1;
}

// One octave of two rows: together where they share a lattice row, else each alone.
template <int32_t N>
[[gnu::always_inline]] inline void AddPairOctave(const PlaneRow& job, const ColorGrainColumns::Block* b,
                                                 int32_t count, const RowTerms& r0, const RowTerms& r1,
                                                 ChunkSums<N>& s0, ChunkSums<N>& s1)
{
    const RowTerms* const both[2] = {&r0, &r1};
    ChunkSums<N>* const sums[2] = {&s0, &s1};
    switch (StepBetween(r0, r1)) {
    case 0:
        AddChunkOctave<N, 2, 0u>(job, b, count, both, sums);
        break;
    case 1:
        AddChunkOctave<N, 2, 1u>(job, b, count, both, sums);
        break;
    default: {
        const RowTerms* const first[1] = {&r0};
        const RowTerms* const second[1] = {&r1};
        ChunkSums<N>* const firstSums[1] = {&s0};
        ChunkSums<N>* const secondSums[1] = {&s1};
        AddChunkOctave<N, 1, 0u>(job, b, count, first, firstSums);
        AddChunkOctave<N, 1, 0u>(job, b, count, second, secondSums);
    }
    }
}

// One octave of four rows whose cells follow one another (steps, bit j - 1 for row j).
template <int32_t N, unsigned Steps>
[[gnu::always_inline]] inline void AddFourOctave(const PlaneRow& job, const ColorGrainColumns::Block* b,
                                                 int32_t count, const RowTerms* const (&rows)[4],
                                                 ChunkSums<N>* const (&sums)[4])
{
    AddChunkOctave<N, 4, Steps>(job, b, count, rows, sums);
}

// Clang with the sanitizers (the fuzzing build) spends many minutes on the eight
// inlined four-row chains; built by clang, four rows go as two pairs, which give the
// same values.
#if defined(__clang__)
#define VELOSTRA_GRAIN_FOUR_ROWS 0
#else
#define VELOSTRA_GRAIN_FOUR_ROWS 1
#endif

// The sums of the chunk's count blocks for each of the job's rows.
template <int32_t N>
[[gnu::always_inline]] inline void ChunkNoise(const PlaneRow& job, const ColorGrainColumns::Block* block,
                                              int32_t count, ChunkSums<N> (&sum)[kMaxRows])
{
    using V = Group<N>;
    for (int32_t j = 0; j < job.count; ++j)
        for (int32_t k = 0; k < count; ++k)
            for (int32_t g = 0; g < 8 / N; ++g)
                sum[j][k][g] = V{};
    const int32_t octaves = job.octaves;
    for (int32_t o = 0; o < octaves; ++o) {
        const ColorGrainColumns::Block* b = block + o;
        if (job.count == 1) {
            const RowTerms* const rows[1] = {&job.rows[0][o]};
            ChunkSums<N>* const sums[1] = {&sum[0]};
            AddChunkOctave<N, 1, 0u>(job, b, count, rows, sums);
            continue;
        }
#if VELOSTRA_GRAIN_FOUR_ROWS
        if (job.count == 4) {
            const RowTerms* const rows[4] = {&job.rows[0][o], &job.rows[1][o], &job.rows[2][o], &job.rows[3][o]};
            ChunkSums<N>* const sums[4] = {&sum[0], &sum[1], &sum[2], &sum[3]};
            const int32_t s1 = StepBetween(*rows[0], *rows[1]), s2 = StepBetween(*rows[1], *rows[2]),
                          s3 = StepBetween(*rows[2], *rows[3]);
            if (s1 >= 0 && s2 >= 0 && s3 >= 0) {
                switch (unsigned(s1) | unsigned(s2) << 1 | unsigned(s3) << 2) {
                case 0: AddFourOctave<N, 0u>(job, b, count, rows, sums); break;
                case 1: AddFourOctave<N, 1u>(job, b, count, rows, sums); break;
                case 2: AddFourOctave<N, 2u>(job, b, count, rows, sums); break;
                case 3: AddFourOctave<N, 3u>(job, b, count, rows, sums); break;
                case 4: AddFourOctave<N, 4u>(job, b, count, rows, sums); break;
                case 5: AddFourOctave<N, 5u>(job, b, count, rows, sums); break;
                case 6: AddFourOctave<N, 6u>(job, b, count, rows, sums); break;
                default: AddFourOctave<N, 7u>(job, b, count, rows, sums); break;
                }
                continue;
            }
            AddPairOctave<N>(job, b, count, job.rows[2][o], job.rows[3][o], sum[2], sum[3]);
        }
#endif
        AddPairOctave<N>(job, b, count, job.rows[0][o], job.rows[1][o], sum[0], sum[1]);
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

// The planes of the job's rows: chunks of blocks of eight pixels as groups of N; the
// rest a pixel at a time.
template <int32_t N>
[[gnu::always_inline]] inline void MixPlanes(const PlaneRow& job)
{
    const int32_t octaves = job.octaves;
    const ColorGrainColumns::Block* block = job.blocks;
    const v8f lo = Broadcast<v8f>(-job.amplitude), hi = Broadcast<v8f>(job.amplitude);
    const int32_t whole = job.width / kBlock;
    int32_t i = 0;
    ChunkSums<N> q[kMaxRows];
    for (int32_t first = 0; first < whole; first += kChunk) {
        const int32_t count = whole - first < kChunk ? whole - first : kChunk;
        ChunkNoise<N>(job, block + ptrdiff_t(first) * octaves, count, q);
        for (int32_t k = 0; k < count; ++k, i += kBlock)
            for (int32_t j = 0; j < job.count; ++j)
                StoreBlock<N>(q[j][k], lo, hi, job.planes[j][0], job.planes[j][1], job.planes[j][2], i);
    }
    for (int32_t j = 0; j < job.count; ++j)
        MixPixels(job, job.rows[j], job.blocks, i, job.planes[j][0], job.planes[j][1], job.planes[j][2]);
}

[[gnu::always_inline]] inline void MixPlanesBy2(const PlaneRow& job)
{
    MixPlanes<2>(job);
}

// The baseline processor's form: a pixel at a time in four lanes.
inline void MixPlanesPlain(const PlaneRow& job)
{
    for (int32_t j = 0; j < job.count; ++j)
        MixPixels(job, job.rows[j], job.blocks, 0, job.planes[j][0], job.planes[j][1], job.planes[j][2]);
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

} // namespace

void MixColorGrainRows(const GrainNoise& noise, const ColorGrainColumns& columns, int32_t y, int32_t count,
                       float* const (*planes)[3])
{
    PlaneRow job;
    job.width = columns.width;
    job.octaves = columns.octaves;
    job.cornerAt = columns.corners->at.data();
    job.corners = reinterpret_cast<const char*>(columns.corners->entries.data());
    job.blocks = columns.blocks.data();
    job.amplitude = noise.amplitude;
    // Four rows at most together, and never three: four as two pairs where their cells do
    // not follow one another. Four only on AVX-512: in AVX2's sixteen registers the
    // lattice rows of a four-row chain do not fit, and four were no faster than two.
    const bool four = VELOSTRA_GRAIN_FOUR_ROWS && count >= 4 && VectorWidthInUse() >= 512;
    job.count = four ? 4 : (count >= 2 ? 2 : 1);
    for (int32_t j = 0; j < job.count; ++j) {
        FillRowTerms(noise, y + j, job.rows[j]);
        for (int32_t q = 0; q < 3; ++q)
            job.planes[j][q] = planes[j][q];
    }
    MixPlanesKernel::Current()(job);
    if (count > job.count)
        MixColorGrainRows(noise, columns, y + job.count, count - job.count, planes + job.count);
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
    // The planes of four rows: mixed together, the rows share the corners of the
    // lattice rows they have in common.
    constexpr int32_t kRows = ColorGrainColumns::kMaxMixedRows;
    std::vector<float> planes(size_t(width) * 3 * kRows);
    float* rowPlanes[kRows][3];
    for (int32_t j = 0; j < kRows; ++j)
        for (int32_t q = 0; q < 3; ++q)
            rowPlanes[j][q] = planes.data() + size_t(3 * j + q) * size_t(width);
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
        const int32_t j = (y - b.top) % kRows;
        if (j == 0)
            MixColorGrainRows(noise, columns, y, std::min(kRows, b.bottom - y), rowPlanes);
        job.nh = rowPlanes[j][0];
        job.ns = rowPlanes[j][1];
        job.nv = rowPlanes[j][2];
        job.y = y;
        grainPixels(job, image.RowPtr(y) + first, image.pixelStrideT, width);
    }
}

template <typename T>
void ApplyColorGrain(const RenderStageTask<T>* task, const RenderContext<T>& context, ProgressUpdateSink& progress,
                     Image<float>& image)
{
    ApplyColorGrainWithSeed(context, progress, image, GrainSeed(task));
}

template void ApplyColorGrainWithSeed(const RenderContext<unsigned char>&, ProgressUpdateSink&, Image<float>&,
                                      int32_t);
template void ApplyColorGrainWithSeed(const RenderContext<unsigned short>&, ProgressUpdateSink&, Image<float>&,
                                      int32_t);
template void ApplyColorGrain(const RenderStageTask<unsigned char>*, const RenderContext<unsigned char>&,
                              ProgressUpdateSink&, Image<float>&);
template void ApplyColorGrain(const RenderStageTask<unsigned short>*, const RenderContext<unsigned short>&,
                              ProgressUpdateSink&, Image<float>&);
