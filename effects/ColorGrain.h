#pragma once
// Grain of the colour film: three correlated planes of one fractal grain noise move
// each pixel's hue and saturation (by the colour variation 'CGgc') and its value (by a
// noise shaped by the roughness), each scaled by how strongly grain shows in the
// pixel's tone band. The noise is a function of absolute image coordinates and the
// seed, so strips and tiles join without seams.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/BlackWhite.h"
#include "filter/ParameterMap.h"

template <typename T>
class Image;
template <typename T>
class RenderContext;
template <typename T>
class RenderStageTask;
class ProgressUpdateSink;
struct GrainNoise;

// clamp('CGgo' x 0.01 + ('BWpu' / 3) x 0.3, 0, 1).
float GetGrainRoughness(const ParameterMap& parameters);

// The shaping of the value noise: keeps the sign, maps |n| = 0 to 0, 0.5 to r and 1 to
// 1; the identity for r = 0.5. The contrast curve's shape, with its denominator taken
// as (1 - |n|) - a, the grain's own order of operations.
struct GrainRoughnessCurve
{
    bool identity = true;
    float a = 0.0f, c = 0.0f;

    explicit GrainRoughnessCurve(float r)
    {
        if (std::fabs(r - 0.5f) < 0.00001f)
            return;
        identity = false;
        a = 0.5f * r / (r - 0.5f);
        c = (a - 1.0f) * a;
    }
    float operator()(float n) const
    {
        if (identity)
            return n;
        const float m = n < 0.0f ? -n : n;
        const float x = c / ((1.0f - m) - a) + a;
        const float f = x < 0.0f ? 0.0f : (x < 1.0f ? x : 1.0f);
        return n < 0.0f ? -f : f;
    }
};

// Grain noise terms worked out once per strip: per column and octave the lattice
// hashes and the fraction terms (they depend on x only and are reused on every row);
// and once per noise, shared by the strips, per lattice table index the three planes'
// gradients and offsets side by side, so each corner of each octave is one cache line
// read whole for all three planes.
struct ColorGrainColumns
{
    static constexpr int32_t kBlock = 8;         // columns per block
    static constexpr int32_t kMaxMixedRows = 4;  // rows whose planes are mixed together
    // The terms of one octave for kBlock neighbouring columns, each a row of its own.
    struct Block
    {
        uint32_t hash0[kBlock], hash1[kBlock]; // first permutation at the cell's left and right corner
        float fx[kBlock], sx[kBlock];          // fraction in the cell and its smoothstep
    };
    // gx, gy and offset of planes 0, 1, 2 at index g (table entries g, g + 1, g + 2),
    // each group padded to four lanes, the entry to a cache line.
    struct alignas(64) Corner
    {
        float gx[4], gy[4], offset[4], unused[4];
    };

    // The corner entries and the hash map of one noise: the same for every strip.
    struct Corners
    {
        std::vector<Corner> entries; // one per table index 0 .. 511
        // The noise's hash-to-table-index map (Q, values 0 .. 511) as byte offsets
        // into the entries, in 16 bits: with the entries it stays within the
        // first-level cache.
        std::vector<uint16_t> at;

        explicit Corners(const GrainNoise& noise);
    };

    int32_t left = 0;
    int32_t width = 0;
    int32_t octaves = 0;
    // (width + kBlock - 1) / kBlock blocks of octaves, the octaves of a block together;
    // the last block's columns past the width are those that would follow.
    std::vector<Block> blocks;
    std::shared_ptr<const Corners> corners;

    // The blocks of columns left .. left + width - 1, and the corners, or those given
    // (built from the same noise).
    void Prepare(const GrainNoise& noise, int32_t left, int32_t width, std::shared_ptr<const Corners> shared = {});
};

// Fills the three planes (hue, saturation, value) for the pixels left .. left + width
// - 1 of rows y .. y + count - 1 (planes[j]: those of row y + j) by the grain noise's
// sampling rule (plane q reads the tables at the corner's index + q), each clamped to
// +-amplitude. Four rows at a time (then two, then one): a lattice row that rows next
// to one another share in an octave is read once for all of them, where they lie in
// the same or following cell rows.
void MixColorGrainRows(const GrainNoise& noise, const ColorGrainColumns& columns, int32_t y, int32_t count,
                       float* const (*planes)[3]);

// The random hue a grey pixel gets before the saturation noise moves it, in [0, 1):
// a hash of its absolute position and the seed, so the grain of a grey area does not
// depend on how the image was cut into tiles and strips.
float GreyPixelHue(int32_t x, int32_t y, int32_t seed);

// The grain with the seed given: the noise is seeded with seed + 31, the random hue
// of grey pixels with seed + 101. Abort test and progress at each row start; nothing
// happens (and nothing is reported) when all three tone strengths are 0.
template <typename T>
void ApplyColorGrainWithSeed(const RenderContext<T>& context, ProgressUpdateSink& progress, Image<float>& image,
                             int32_t seed);

// The seed is the pipeline's base seed plus the host's current image id.
template <typename T>
void ApplyColorGrain(const RenderStageTask<T>* task, const RenderContext<T>& context, ProgressUpdateSink& progress,
                     Image<float>& image);
