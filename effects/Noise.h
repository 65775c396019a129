#pragma once
// Seeded, repeatable 2-D lattice noises: GrainNoise, the fractal gradient noise of the
// film grain, and NoiseField, the single-octave value-and-gradient noise that distorts
// the vignette's edge. Both are functions of absolute pixel coordinates and the seed
// only, so strips and tiles rendered apart join without seams, and every task builds
// its own instances (nothing is shared or written after initialisation).
//
// Lattice corners are hashed with two table lookups and an exclusive or; corner indices
// are masked into the tables, so negative coordinates hash like any others.
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "imaging/MathUtil.h"

// A plain record of about 70 KB that the grain code keeps as a local for one strip.
// Before GrainNoise::Init the user fills the permutations from the same seed
// (FillPermutations).
struct GrainNoise
{
    static constexpr int32_t kMaxOctaves = 5;
    static constexpr int32_t kHashSize = 8192;
    static constexpr int32_t kHashMask = kHashSize - 1;
    static constexpr int32_t kTableSize = 516;

    int32_t octaveCount = 0;
    float weights[kMaxOctaves] = {};
    float offsets[kMaxOctaves][2] = {};
    float amplitude = 0.0f;
    // Lattice cell in pixels at octave 0, and its reciprocal.
    float cellX = 1.0f;
    float cellY = 1.0f;
    float frequencyX = 1.0f;
    float frequencyY = 1.0f;
    // P, and Q = P mod 512: maps a hash in 0..8191 to a table index in 0..511; sampling
    // reads the tables at that index plus 0, 1 or 2.
    int32_t permutation[kHashSize];
    int32_t tableIndex[kHashSize];
    float persistence = 0.0f;
    int32_t tableLength = kTableSize;
    float gradientX[kTableSize];
    float gradientY[kTableSize];
    float offset[kTableSize];

    // P = 0..8191 and Q = i mod 512, then both shuffled with one draw per entry from a
    // generator seeded with seed; sets the table length to 516.
    void FillPermutations(int32_t seed);
    // Fills the gradient and offset tables and the octave weights from a generator of
    // its own seeded with seed. cell = lattice cell (x, y) in full-resolution pixels,
    // divided by scale; octaves <= 0 chooses the count from the weights (at most 5).
    void Init(std::pair<float, float> cell, float amplitude, int32_t seed, float persistence, float scale,
              int32_t octaves);

    // Lattice corner hash of (cx, cy).
    int32_t Hash(int32_t cx, int32_t cy) const
    {
        return tableIndex[permutation[cx & kHashMask] ^ (cy & kHashMask)];
    }
    // Plane q (0, 1 or 2) at pixel (x, y), summed over the octaves, not clamped.
    float Sample(int32_t x, int32_t y, int32_t q) const;
};

// The 2-D noise fields of the effects.
class NewField
{
public:
    virtual ~NewField() = default;
};

template <typename T>
class NoiseField final : public NewField
{
public:
    static constexpr int32_t kHashSize = 4096;
    static constexpr int32_t kHashMask = kHashSize - 1;

    // Builds the lattice: P = 0..4095 and Q = i mod 256, both shuffled with one draw per
    // entry from a generator seeded with seed. With wrap the noise repeats over width x
    // height (whole cells across each).
    NoiseField(bool wrap, int32_t width, int32_t height, int32_t seed);
    ~NoiseField() override = default;
    NoiseField(const NoiseField&) = delete;
    NoiseField& operator=(const NoiseField&) = delete;

    // The noise at a point, clamped to [-amplitude, amplitude] or raw. Integer points
    // are converted to T first.
    virtual T Sample(int32_t x, int32_t y) const { return At(T(x), T(y)); }
    virtual T SampleF(T x, T y) const { return At(x, y); }
    virtual T SampleRaw(int32_t x, int32_t y) const { return RawAt(T(x), T(y)); }
    virtual T SampleRawF(T x, T y) const { return RawAt(x, y); }

    // The same samples without dispatch, for loops that sample every pixel: the
    // virtual operations above give exactly these values.
    [[gnu::always_inline]] T At(T x, T y) const { return Clamp(RawAt(x, y), -amplitude, amplitude); }
    [[gnu::always_inline]] inline T RawAt(T x, T y) const;

    // Fills the value table (a shuffled ramp from -1.2 A to 1.2 A) and the cell
    // geometry. cell in full-resolution pixels, divided by scale. The flag and the size
    // pair are not read.
    void Init(std::pair<T, T> cell, T amplitude, int32_t seed, T scale, bool unusedFlag,
              std::pair<T, T> unusedSize, bool quintic);

    bool wrap = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t modulus = 256;
    bool ready = false;
    int32_t permutation[kHashSize];
    int32_t tableIndex[kHashSize];
    T amplitude = T(0);
    T cellX = T(1);
    T cellY = T(1);
    T frequencyX = T(1);
    T frequencyY = T(1);
    int32_t periodX = 1;
    int32_t periodY = 1;
    int32_t valueCount = 0;
    bool quintic = false;
    std::unique_ptr<T[]> values;
};

template <typename T>
[[gnu::always_inline]] inline T NoiseField<T>::RawAt(T x, T y) const
{
    const T X = x * frequencyX, Y = y * frequencyY;
    const T flX = std::floor(X), flY = std::floor(Y);
    const int32_t ix = int32_t(flX), iy = int32_t(flY);
    const T fx = X - flX, fy = Y - flY;
    auto fade = [this](T t) {
        return quintic ? t * t * t * (t * (t * T(6) - T(15)) + T(10)) : t * t * (T(3) - T(2) * t);
    };
    const T u = fade(fx), v = fade(fy);
    int32_t x0 = ix, x1 = ix + 1, y0 = iy, y1 = iy + 1;
    if (wrap) {
        x0 = PositiveModulo(x0, periodX);
        x1 = PositiveModulo(x1, periodX);
        y0 = PositiveModulo(y0, periodY);
        y1 = PositiveModulo(y1, periodY);
    }
    // Corner indices are masked, so corners left of or above the origin hash into the
    // tables like any others.
    auto corner = [this](int32_t cx, int32_t cy, T dx, T dy) {
        const int32_t h = tableIndex[permutation[cx & kHashMask] ^ (cy & kHashMask)];
        return T(0.5) * values[h] + values[h + 1] * dx + values[h + 2] * dy;
    };
    const T c00 = corner(x0, y0, fx, fy), c10 = corner(x1, y0, fx - T(1), fy);
    const T c01 = corner(x0, y1, fx, fy - T(1)), c11 = corner(x1, y1, fx - T(1), fy - T(1));
    return c00 * ((T(1) - u) * (T(1) - v)) + c10 * (u * (T(1) - v)) + c01 * ((T(1) - u) * v) + c11 * (u * v);
}

extern template class NoiseField<float>;
