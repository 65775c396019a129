/*
 * Builds seeded lookup tables for two lattice noises and samples one of them. GrainNoise blends
 * gradients over several octaves: FillPermutations comes first, as it sets the table length Init
 * works with, and Sample needs the results of both. NoiseField shuffles its hash tables in the
 * constructor, which also allocates the values that Init fills. The tables depend on the order of
 * the random draws, so moving a draw changes the pattern for a given seed.
 */
#include "effects/Noise.h"

#include <algorithm>
#include <cmath>

#include "imaging/MathUtil.h"
#include "imaging/RandomGenerator.h"

namespace {

// Shifts in lattice cells, one row per octave. Without them all octaves would meet at the same
// lattice corner at pixel (0, 0).
constexpr float kGrainOffsets[GrainNoise::kMaxOctaves][2] = {
    {0.0f, 0.0f}, {23.1f, 32.3f}, {57.5f, 69.2f}, {117.4f, 138.6f}, {202.2f, 277.7f}};

template <int32_t N>
void FillShuffledPermutations(int32_t* p, int32_t* q, int32_t modulus, int32_t seed)
{
    for (int32_t i = 0; i < N; ++i) {
        p[i] = i;
        q[i] = i % modulus;
    }
    RandomGenerator random(seed);
    for (int32_t i = 0; i < N; ++i) {
        const int32_t j = random.Next(N);
        // Both arrays get the same swaps, so q[i] stays p[i] % modulus throughout.
        std::swap(p[i], p[j]);
        std::swap(q[i], q[j]);
    }
}

} // namespace

void GrainNoise::FillPermutations(int32_t seed)
{
    FillShuffledPermutations<kHashSize>(permutation, tableIndex, 512, seed);
    tableLength = kTableSize;
}

void GrainNoise::Init(std::pair<float, float> cell, float a, int32_t seed, float p, float scale, int32_t octaves)
{
    amplitude = a;
    RandomGenerator random(seed);
    const int32_t n = std::min(tableLength, kTableSize);
    auto angle = [&random] { return float(float(random.NextDouble(1.0)) * 6.283185308); };
    // Entries are filled in pairs from three angles, drawn in the order gradientX, gradientY,
    // offset.
    for (int32_t i = 0; 2 * i + 1 < n; ++i) {
        float t = angle();
        gradientX[2 * i] = std::cos(t) * a;
        gradientX[2 * i + 1] = std::sin(t) * a;
        t = angle();
        gradientY[2 * i] = std::cos(t) * a;
        gradientY[2 * i + 1] = std::sin(t) * a;
        t = angle();
        offset[2 * i] = std::cos(t) * (0.5f * a);
        offset[2 * i + 1] = std::sin(t) * (0.5f * a);
    }
    // Single floats shuffled on their own, so the cosine and sine of one angle
    // generally end up apart.
    for (int32_t i = 0; i < n; ++i) {
        std::swap(gradientX[i], gradientX[random.Next(n - 1)]);
        std::swap(gradientY[i], gradientY[random.Next(n - 1)]);
        std::swap(offset[i], offset[random.Next(n - 1)]);
    }

    // A larger scale makes finer grain: cell 8 with scale 2 gives a spacing of 4 pixels and a
    // frequency of 0.25.
    cellX = cell.first / scale;
    cellY = cell.second / scale;
    frequencyX = 1.0f / cellX;
    frequencyY = 1.0f / cellY;

    weights[0] = 1.0f;
    for (int32_t k = 1; k < kMaxOctaves; ++k)
        weights[k] = weights[k - 1] * p;
    float sum = 0.0f;
    for (float w : weights)
        sum += w;
    // Counts the leading octaves whose share is at least 0.03. With p = 0.3 the shares are about
    // 0.70, 0.21, 0.06 and 0.02, so three octaves are kept.
    int32_t automatic = 0;
    for (int32_t k = 0; k < kMaxOctaves; ++k) {
        weights[k] /= sum;
        if (weights[k] < 0.03f)
            break;
        ++automatic;
    }
    // A positive request overrides the threshold but stays within the tables.
    octaveCount = octaves > 0 ? std::min(octaves, kMaxOctaves) : automatic;
    float kept = 0.0f;
    for (int32_t k = 0; k < octaveCount; ++k)
        kept += weights[k];
    for (int32_t k = 0; k < octaveCount; ++k)
        weights[k] /= kept;
    for (int32_t k = 0; k < kMaxOctaves; ++k) {
        offsets[k][0] = kGrainOffsets[k][0];
        offsets[k][1] = kGrainOffsets[k][1];
    }
    // Applied after the kept weights were brought to a sum of 1, so they now add up to 1.33.
    for (int32_t k = 0; k < octaveCount; ++k)
        weights[k] *= 1.33f;
    persistence = p;
}

float GrainNoise::Sample(int32_t x, int32_t y, int32_t q) const
{
    float bx = float(x) * frequencyX, by = float(y) * frequencyY;
    float value = 0.0f;
    for (int32_t k = 0; k < octaveCount; ++k) {
        const float X = bx + offsets[k][0], Y = by + offsets[k][1];
        // For coordinates from zero up, truncation finds the lower corner and the fractions stay
        // within 0..1.
        const int32_t ix = int32_t(X), iy = int32_t(Y);
        const float fx = X - float(ix), fy = Y - float(iy);
        const float fx1 = X - float(ix + 1), fy1 = Y - float(iy + 1);
        // Smooth blend factors, flat at both ends so that neighbouring cells join without a
        // crease: a fraction of 0.25 gives 0.156.
        const float u = fx * fx * (3.0f - 2.0f * fx), v = fy * fy * (3.0f - 2.0f * fy);
        auto corner = [&](int32_t cx, int32_t cy, float dx, float dy) {
            // q selects other table entries for the same pixel. Hash plus q must stay inside the
            // gradient tables, as nothing here checks it.
            const int32_t g = Hash(cx, cy) + q;
            return gradientX[g] * dx + gradientY[g] * dy + offset[g];
        };
        const float c00 = corner(ix, iy, fx, fy), c10 = corner(ix + 1, iy, fx1, fy);
        const float c01 = corner(ix, iy + 1, fx, fy1), c11 = corner(ix + 1, iy + 1, fx1, fy1);
        const float term = c00 * ((1.0f - u) * (1.0f - v)) + c10 * (u * (1.0f - v)) + c01 * ((1.0f - u) * v) +
                           c11 * (u * v);
        value += weights[k] * term;
        // The next octave's cells are half as large; the shifts are added afresh and never
        // doubled.
        bx *= 2.0f;
        by *= 2.0f;
    }
    return value;
}

template <typename T>
NoiseField<T>::NoiseField(bool w, int32_t wd, int32_t ht, int32_t seed) : wrap(w), width(wd), height(ht)
{
    FillShuffledPermutations<kHashSize>(permutation, tableIndex, modulus, seed);
    ready = true;
    // tableIndex ends at modulus - 1, so two more values follow its highest entry.
    valueCount = modulus + 2;
    values = std::make_unique<T[]>(size_t(valueCount));
}

template <typename T>
void NoiseField<T>::Init(std::pair<T, T> cell, T a, int32_t seed, T scale, bool, std::pair<T, T>, bool q)
{
    quintic = q;
    RandomGenerator random(seed);
    amplitude = a;
    const int32_t L = valueCount;
    // An even ramp from -1.2a to 1.2a; five entries with a = 1 would be -1.2, -0.6, 0, 0.6, 1.2.
    // Shuffling keeps each level exactly once.
    for (int32_t i = 0; i < L; ++i)
        values[i] = T((-a + T(2.0 * double(a) * double(i) / double(L - 1))) * T(1.2));
    for (int32_t i = 0; i < L; ++i)
        std::swap(values[i], values[random.Next(L)]);
    cellX = cell.first;
    cellY = cell.second;
    if (wrap) {
        // Rounds to a whole number of cells across the width: width 100 and cell 30 give 3 cells
        // of 33.3. The minimum of 1 prevents a division by zero for very large cells.
        periodX = std::max(1, int32_t(std::floor(T(width) / cellX + T(0.5))));
        cellX = T(width) / T(periodX);
        periodY = std::max(1, int32_t(std::floor(T(height) / cellY + T(0.5))));
        cellY = T(height) / T(periodY);
    }
    cellX /= scale;
    cellY /= scale;
    frequencyX = T(1) / cellX;
    frequencyY = T(1) / cellY;
}

template class NoiseField<float>;
