// The two lattice noises: repeatable from their seed, octave weights as specified,
// lattice indices masked into the tables (negative coordinates included), wrapping
// fields repeat, and only the raw samples may exceed the amplitude.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <memory>

#include "effects/Noise.h"

namespace {

// The seed is given twice, to FillPermutations and to Init, so two objects built from equal
// arguments can be compared sample by sample. The final 0 leaves the octave count to be derived
// from the persistence.
std::unique_ptr<GrainNoise> MakeGrainNoise(int32_t seed, float persistence = 0.5f, float size = 3.0f)
{
    auto n = std::make_unique<GrainNoise>();
    n->FillPermutations(seed);
    n->Init({size, size}, 1.0f, seed, persistence, 1.0f, 0);
    return n;
}

} // namespace

TEST(GrainNoise, SameSeedSameNoiseOtherSeedOtherNoise)
{
    auto a = MakeGrainNoise(1234), b = MakeGrainNoise(1234), c = MakeGrainNoise(1235);
    // 40 * 40 * 3 = 4800 samples are compared, so more than 4000 differing ones leaves room for at
    // most 799 chance matches between the two seeds.
    int differ = 0;
    for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
            for (int32_t q = 0; q < 3; ++q) {
                ASSERT_EQ(a->Sample(x, y, q), b->Sample(x, y, q));
                differ += a->Sample(x, y, q) != c->Sample(x, y, q);
            }
    EXPECT_GT(differ, 4000);
    EXPECT_NE(std::memcmp(a->permutation, c->permutation, sizeof a->permutation), 0);
    for (int32_t i = 0; i < GrainNoise::kHashSize; ++i)
        ASSERT_EQ(a->tableIndex[i], a->permutation[i] % 512);
}

TEST(GrainNoise, OctaveWeightsFollowThePersistence)
{
    auto half = MakeGrainNoise(7, 0.5f);
    EXPECT_EQ(half->octaveCount, 5);
    // Raw weights 1, 0.5, 0.25, 0.125 and 0.0625 add up to 1.9375. Scaling them to a total of 1.33
    // makes the first 1.33 / 1.9375 = 0.6865, and each later one half of its predecessor.
    const float expected[] = {0.6865f, 0.3432f, 0.1716f, 0.0858f, 0.0429f};
    float sum = 0;
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(half->weights[k], expected[k], 1e-4f) << k;
        sum += half->weights[k];
    }
    EXPECT_NEAR(sum, 1.33f, 1e-5f);
    EXPECT_FLOAT_EQ(half->offsets[3][0], 117.4f);
    EXPECT_FLOAT_EQ(half->offsets[4][1], 277.7f);
    EXPECT_EQ(MakeGrainNoise(7, 0.1f)->octaveCount, 2);

    GrainNoise given;
    given.FillPermutations(3);
    // A non-zero last argument fixes the octave count: 4 here, where persistence 0.1 alone gave 2
    // above. Size 2 with the factor 2 gives a cell of 1 and hence a frequency of 1.
    given.Init({2.0f, 2.0f}, 1.0f, 3, 0.1f, 2.0f, 4);
    EXPECT_EQ(given.octaveCount, 4);
    EXPECT_FLOAT_EQ(given.cellX, 1.0f);
    EXPECT_FLOAT_EQ(given.frequencyY, 1.0f);
}

TEST(GrainNoise, TablesHoldScaledUnitVectorsAndNegativeCoordinatesStayInside)
{
    auto n = MakeGrainNoise(99);
    for (int32_t i = 0; i < GrainNoise::kTableSize; ++i) {
        ASSERT_LE(std::fabs(n->gradientX[i]), 1.0f);
        ASSERT_LE(std::fabs(n->offset[i]), 0.5f);
    }
    // Far left and above the image: the hash masks the corner indices into the tables.
    for (int32_t y = -20000; y < -19990; ++y)
        for (int32_t x = -9000; x < -8990; ++x) {
            const float v = n->Sample(x, y, 2);
            ASSERT_TRUE(std::isfinite(v));
        }
    // All bits of -1 are set, so masking it with kHashSize - 1 leaves exactly kHashSize - 1.
    EXPECT_EQ(n->Hash(-1, -1), n->Hash(GrainNoise::kHashSize - 1, GrainNoise::kHashSize - 1));
}

TEST(NoiseField, NodesSampleHalfTheirValueAndIndicesAreMasked)
{
    NoiseField<float> f(false, 0, 0, 5);
    f.Init({1.0f, 1.0f}, 1.0f, 5, 1.0f, false, {0.0f, 0.0f}, false);
    // The indices checked next stay below 256, so the last two of the 258 values are beyond their
    // reach.
    ASSERT_EQ(f.valueCount, 258);
    for (int32_t i = 0; i < NoiseField<float>::kHashSize; ++i)
        ASSERT_EQ(f.tableIndex[i], f.permutation[i] % 256);
    // On a node (fx = fy = 0) only the node's own offset term counts.
    const int32_t h = f.tableIndex[f.permutation[17] ^ 23];
    // With a cell of one pixel and no offset, whole pixels are nodes. The hash looks up x, xors y
    // into the result and goes through tableIndex.
    EXPECT_FLOAT_EQ(f.SampleRaw(17, 23), 0.5f * f.values[h]);
    // A negative corner hashes like the one 4096 cells on.
    EXPECT_EQ(f.SampleRaw(-5, 7), f.SampleRaw(4091, 7));
    // The same rule on the other axis: -4000 + 4096 = 96.
    EXPECT_EQ(f.SampleRaw(3, -4000), f.SampleRaw(3, 96));
}

TEST(NoiseField, ValueTableIsAShuffledRamp)
{
    NoiseField<float> f(false, 0, 0, 11);
    f.Init({8.0f, 8.0f}, 0.5f, 11, 1.0f, false, {0.0f, 0.0f}, true);
    std::vector<float> v(f.values.get(), f.values.get() + f.valueCount);
    std::sort(v.begin(), v.end());
    // Amplitude 0.5 gives a ramp ending at 0.6, which is 1.2 times the amplitude.
    EXPECT_FLOAT_EQ(v.front(), -0.6f);
    EXPECT_FLOAT_EQ(v.back(), 0.6f);
    // The sorted copy must differ from the table itself, otherwise the ramp was never shuffled.
    EXPECT_NE(std::vector<float>(f.values.get(), f.values.get() + f.valueCount), v);
}

TEST(NoiseField, WrappingFieldRepeatsOverItsWidth)
{
    NoiseField<float> f(true, 1000, 600, 21);
    f.Init({300.0f, 300.0f}, 1.0f, 21, 1.0f, false, {0.0f, 0.0f}, false);
    // 1000 / 300 = 3.33 becomes 3 whole cells, and the cell is stretched to 333.3 so that they
    // fill the width without a seam. 600 / 300 is already 2.
    EXPECT_EQ(f.periodX, 3);
    EXPECT_EQ(f.periodY, 2);
    EXPECT_FLOAT_EQ(f.cellX, 1000.0f / 3.0f);
    for (int32_t x = 0; x < 1000; x += 37)
        EXPECT_NEAR(f.SampleRaw(x, 50), f.SampleRaw(x + 1000, 50), 1e-4f) << x;
    for (int32_t y = -600; y < 600; y += 53)
        EXPECT_NEAR(f.SampleRaw(10, y), f.SampleRaw(10, y + 600), 1e-4f) << y;
}

TEST(NoiseField, OnlyRawSamplesExceedTheAmplitude)
{
    NoiseField<float> f(false, 0, 0, 3);
    f.Init({7.0f, 7.0f}, 0.2f, 3, 1.0f, false, {0.0f, 0.0f}, false);
    float rawMax = 0.0f;
    for (int32_t y = -100; y < 100; ++y)
        for (int32_t x = -100; x < 100; ++x) {
            ASSERT_LE(std::fabs(f.Sample(x, y)), 0.2f);
            rawMax = std::max(rawMax, std::fabs(f.SampleRaw(x, y)));
            ASSERT_FLOAT_EQ(f.SampleF(float(x) + 0.5f, float(y)), std::clamp(f.SampleRawF(float(x) + 0.5f, float(y)), -0.2f, 0.2f));
        }
    // Without a raw sample above 0.2 the limit checked in the loop would hold even if Sample never
    // clamped.
    EXPECT_GT(rawMax, 0.2f);
}

TEST(NoiseField, DirectSamplesEqualTheVirtualOnes)
{
    for (bool wrap : {false, true})
        for (bool quintic : {false, true}) {
            auto owned = std::make_unique<NoiseField<float>>(wrap, 1000, 700, 17);
            owned->Init({37.5f, 51.25f}, 3.5f, 17, 2.0f, false, {0.0f, 0.0f}, quintic);
            const NoiseField<float>& f = *owned;
            // The reference f stays valid: the move passes on ownership, not the object, which now
            // lives as long as base.
            std::unique_ptr<NewField> base = std::move(owned);
            // Both ranges start before the 1000 by 700 field and end beyond it, so the wrapping
            // case crosses its seams. Equality is exact, so both paths must round alike.
            for (int32_t y = -300; y < 900; y += 13)
                for (int32_t x = -400; x < 1300; x += 11) {
                    const float fx = float(x) * 0.37f - 0.25f, fy = float(y) * 1.3f;
                    ASSERT_EQ(f.At(float(x), float(y)), f.Sample(x, y));
                    ASSERT_EQ(f.RawAt(float(x), float(y)), f.SampleRaw(x, y));
                    ASSERT_EQ(f.At(fx, fy), f.SampleF(fx, fy));
                    ASSERT_EQ(f.RawAt(fx, fy), f.SampleRawF(fx, fy));
                }
        }
}
