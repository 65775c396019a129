/*
 * Holds FastPower to the C library, then FastPowerRow to FastPower. The single function must land
 * within one float step of the double-precision power. The row function must repeat the single
 * function's bits, so the accuracy shown for one carries over to the other. The last test takes
 * results past both ends of the float range, which the accuracy test skips.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "effects/FastPower.h"
#include "effects/VectorWidth.h"

namespace {

uint32_t Bits(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Distance in float steps between two positive finite floats.
int64_t Steps(float a, float b)
{
    // Bit patterns of positive floats rise with their values, so neighbours differ by 1. Widening
    // first keeps the difference signed.
    return std::llabs(int64_t(Bits(a)) - int64_t(Bits(b)));
}

} // namespace

TEST(FastPower, WithinOneStepOfTheTruePowerAndNearlyAlwaysTheRoundedOne)
{
    // The vignette's exponents (gamma 2.2 both ways, superellipse powers 2..8 and their
    // roots) over the values it meets, from deep shadows to far outside the image.
    const float exponents[] = {1.0f / 2.2f, 2.2f, 3.0f, 8.0f, 1.0f / 8.0f, 1.0f / 3.0f, 5.5f};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_real_distribution<float> logScale(-40.0f, 20.0f);
    int64_t total = 0, notRounded = 0;
    for (const float e : exponents)
        for (int i = 0; i < 200000; ++i) {
            const float x = i % 2 ? unit(random) : std::exp2(logScale(random));
            // Written as a negation so that a not-a-number would be skipped along with zeros and
            // subnormals.
            if (!(x >= FLT_MIN))
                continue;
            const double exact = std::pow(double(x), double(e));
            if (exact > FLT_MAX || exact < FLT_MIN)
                continue;
            const float rounded = float(exact);
            const float got = FastPower(x, e);
            ++total;
            ASSERT_LE(Steps(got, rounded), 1) << x << "^" << e;
            notRounded += got != rounded;
        }
    // At most 7 x 200000 samples count, so fewer than 140 may miss the rounded value.
    EXPECT_LT(double(notRounded), 1e-4 * double(total)) << notRounded << " of " << total;
    // Exact cases stay exact.
    EXPECT_EQ(FastPower(1.0f, 2.2f), 1.0f);
    EXPECT_EQ(FastPower(0.25f, 0.5f), 0.5f);
    EXPECT_EQ(FastPower(3.0f, 2.0f), 9.0f);
    EXPECT_EQ(FastPower(0.5f, 3.0f), 0.125f);
}

TEST(FastPower, RowGivesTheSingleValueBitsAtEveryLengthPositionAndVectorWidth)
{
    // Ordinary values mixed with those the C library answers (zeros, negatives,
    // subnormals, infinities, not-a-number), in every position of a vector and its tail.
    const float specials[] = {0.0f, -0.0f, -0.5f, FLT_MIN / 4.0f, INFINITY, -INFINITY, std::nanf(""), FLT_MAX};
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.5f);
    for (const int32_t bits : {128, 256, 512})
        for (const float e : {1.0f / 2.2f, 2.2f, 2.0f, 0.5f, 6.0f})
            for (int32_t n = 0; n <= 40; ++n) {
                std::vector<float> in(static_cast<size_t>(n)), out(static_cast<size_t>(n), -7.0f);
                // Every seventh element is special, and the start shifts with n: at n = 9,
                // elements 1 and 8 get -0.5 and -0.0.
                for (int32_t i = 0; i < n; ++i)
                    in[size_t(i)] = (i * 5 + n) % 7 == 0 ? specials[size_t(i + n) % 8] : unit(random);
                std::vector<float> inPlace = in;
                UseVectorWidth(bits);
                FastPowerRow(in.data(), e, out.data(), n);
                FastPowerRow(inPlace.data(), e, inPlace.data(), n);
                // Comes before the assertions, because a failing one leaves the test at once.
                UseVectorWidth(0);
                for (int32_t i = 0; i < n; ++i) {
                    const float x = in[size_t(i)];
                    const float single = FastPower(x, e);
                    // Compares bits because not-a-number never equals itself and -0.0 equals 0.0.
                    ASSERT_EQ(Bits(out[size_t(i)]), Bits(single)) << x << "^" << e << " at " << i << "/" << n;
                    ASSERT_EQ(Bits(inPlace[size_t(i)]), Bits(single)) << "in place";
                    // Negatives and not-a-number are still held to powf at exponent 0.5; exponent
                    // 2 and zeros are left out.
                    if (!(x >= FLT_MIN && x <= FLT_MAX) && x != 0.0f && e != 2.0f && !(e == 0.5f && x >= 0.0f)) {
                        ASSERT_EQ(Bits(single), Bits(powf(x, e))) << x << "^" << e;
                    }
                }
            }
    EXPECT_EQ(Bits(FastPower(0.0f, 1.0f / 2.2f)), 0u);
}

TEST(FastPower, ResultsBeyondFloatRangeSaturate)
{
    // About 1e240, far above FLT_MAX; the next line's 1e-240 lies below the smallest subnormal.
    EXPECT_EQ(FastPower(1e30f, 8.0f), INFINITY);
    EXPECT_EQ(FastPower(1e-30f, 8.0f), 0.0f);
    EXPECT_EQ(FastPower(FLT_MAX, 2.2f), INFINITY);
}
