/*
 * Turns each Step() of one seeded state into an integer or fraction, so equal seeds and calls
 * repeat the sequence.
 */
#include "imaging/RandomGenerator.h"

#include <ctime>

#include "imaging/MathUtil.h"

RandomGenerator::RandomGenerator()
{
    SeedFromTime();
}

RandomGenerator::RandomGenerator(int32_t seed)
{
    Seed(seed);
}

void RandomGenerator::Seed(int32_t seed)
{
    // Never 0, from which Step() would stick at 2^31 - 1; seed -1 gives 2147483646.
    state_ = PositiveModulo(seed, 2147483646) + 1;
    Step();
}

void RandomGenerator::SeedFromTime()
{
    Seed(int32_t(uint32_t(uint64_t(std::time(nullptr)))));
}

int32_t RandomGenerator::Next(int32_t n)
{
    return Step() % n;
}

int32_t RandomGenerator::NextInRange(int32_t lo, int32_t hi)
{
    return lo + Step() % (hi - lo);
}

double RandomGenerator::NextDouble(double scale)
{
    return double(Step()) / 2147483647.0 * scale;
}

float RandomGenerator::NextFloat()
{
    // The largest states round up to 2^31 as floats, giving exactly 1.
    return float(Step()) * 0x1p-31f;
}
