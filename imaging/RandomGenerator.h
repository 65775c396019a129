#pragma once
// The seeded Park-Miller generator (multiplier 16807, modulus 2^31 - 1) behind grain,
// noise fields, vignette distortion and random seeds. Its arithmetic is fixed exactly:
// renders with the same seed must come out identical on every machine.
#include <cstdint>

class RandomGenerator
{
public:
    // Seeded from the current calendar time in seconds.
    RandomGenerator();
    explicit RandomGenerator(int32_t seed);

    void Seed(int32_t seed);
    void SeedFromTime();

    // One step; state % n (n >= 1).
    int32_t Next(int32_t n);
    // One step; a value in lo .. hi - 1 (hi > lo).
    int32_t NextInRange(int32_t lo, int32_t hi);
    // One step; state / (2^31 - 1) * scale.
    double NextDouble(double scale);
    // One step; state * 2^-31 in single precision, in (0, 1].
    float NextFloat();

    int32_t State() const { return state_; }
    // For tests and replays: set the state directly (1 .. 2^31 - 2 in normal use).
    void SetState(int32_t s) { state_ = s; }
    // Advances the state by one step and answers it.
    int32_t Step()
    {
        const int32_t hi = state_ / 127773;
        const int32_t lo = state_ % 127773;
        int32_t t = 16807 * lo - 2836 * hi;
        if (t <= 0)
            t += 2147483647;
        state_ = t;
        return t;
    }

private:
    int32_t state_ = 1;
};
