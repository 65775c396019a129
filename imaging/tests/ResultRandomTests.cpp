/*
 * Pins down result codes, a seeded number generator, two wrapping helpers and a stopwatch with
 * exact expected values. The tests share no state, so they can run in any order. The stopwatch
 * cases mostly read a hand-moved clock, which makes elapsed times exact. Where the real clock or a
 * default seed is involved, just a lower bound is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "imaging/KLResult.h"
#include "imaging/MathUtil.h"
#include "imaging/RandomGenerator.h"
#include "imaging/Stopwatch.h"

namespace {

TEST(KLResult, NormalisesRawCodes)
{
    const std::pair<int, int> cases[] = {{0, 0},    {1, 1},       {-1, -1},   {-108, -108}, {-128, 1},
                                         {-12100, -108}, {2, -1}, {-2, -1}, {-107, -1},  {12100, -1}};
    for (auto [raw, code] : cases)
        EXPECT_EQ(KLResult(raw).Code(), code) << raw;
    EXPECT_EQ(KLResult().Code(), 0);
    KLResult r;
    r.SetRaw(-12100);
    EXPECT_EQ(r.Code(), -12100) << "SetRaw stores the code as it is";
}

// The outcome must not depend on the order of results: {-1, -108, 1} and {-108, -1, 1} both end at
// -108. In {1, -108, -1, 0} the total goes 1, then -108, and the later -1 and 0 leave it alone.
TEST(KLResult, MergeRanksOutOfMemoryThenErrorThenCancelled)
{
    const std::vector<std::pair<std::vector<int>, int>> cases = {
        {{}, 0}, {{0, 1, 0}, 1}, {{1, -1}, -1}, {{-1, 1}, -1}, {{-1, -108, 1}, -108},
        {{-108, -1, 1}, -108}, {{1, -108, -1, 0}, -108}, {{0, 0}, 0}};
    for (const auto& [results, expected] : cases) {
        KLResult total;
        for (int r : results)
            MergeRenderResults(total, KLResult(r));
        EXPECT_EQ(total.Code(), expected);
    }
}

TEST(KLResult, RunToResultMapsWhatTheJobThrows)
{
    EXPECT_EQ(RunToResult([] {}).Code(), 0);
    EXPECT_EQ(RunToResult([] { throw RenderAbortException(); }).Code(), 1);
    EXPECT_EQ(RunToResult([] { throw std::bad_alloc(); }).Code(), -108);
    EXPECT_EQ(RunToResult([] { throw std::runtime_error("boom"); }).Code(), -1);
    // An int does not derive from std::exception, so this passes only if non-standard exceptions
    // are caught too.
    EXPECT_EQ(RunToResult([] { throw 42; }).Code(), -1);
}

TEST(RandomGenerator, ParkMillerSequence)
{
    RandomGenerator g(0);
    EXPECT_EQ(g.State(), 16807);
    // One step multiplies by 16807 modulo 2^31 - 1; 16807 * 16807 is still below the modulus, so
    // no reduction shows yet.
    EXPECT_EQ(g.Step(), 282475249);
    EXPECT_EQ(g.Step(), 1622650073);
    EXPECT_EQ(g.Step(), 984943658);

    EXPECT_EQ(RandomGenerator(0).Next(100), 49);
    EXPECT_EQ(RandomGenerator(1).State(), 33614);
    EXPECT_EQ(RandomGenerator(2147483646).State(), 16807) << "wraps like seed 0";
    EXPECT_EQ(RandomGenerator(-1).State(), 2147466840);
    EXPECT_EQ(RandomGenerator(0).NextDouble(1.0), 282475249 / 2147483647.0);
    // The remainder is 9, giving 19; the upper bound 20 itself is not reachable by this formula.
    EXPECT_EQ(RandomGenerator(0).NextInRange(10, 20), 10 + 282475249 % 10);

    RandomGenerator g2(0);
    g2.SetState(0);
    EXPECT_EQ(g2.Step(), 2147483647) << "a zero state steps to the modulus";
    g2.SetState(0);
    // A float holds 24 significant bits, so 2147483647 becomes 2^31 before scaling. Code that
    // indexes with NextFloat must allow for 1.0.
    EXPECT_EQ(g2.NextFloat(), 1.0f) << "state 2^31 - 1 rounds to exactly 1";
    EXPECT_EQ(RandomGenerator(0).NextFloat(), float(282475249) * 0x1p-31f);
}

TEST(RandomGenerator, StateStaysInRangeAndRepeats)
{
    RandomGenerator a(123456), b(123456);
    for (int i = 0; i < 100000; ++i) {
        const int32_t s = a.Step();
        ASSERT_GE(s, 1);
        ASSERT_LE(s, 2147483646);
        ASSERT_EQ(s, b.Step());
    }
    RandomGenerator timed;
    EXPECT_GE(timed.State(), 1);
}

TEST(MathUtil, PositiveModuloAndWrapFloat)
{
    EXPECT_EQ(PositiveModulo(-1, 5), 4);
    EXPECT_EQ(PositiveModulo(7, 5), 2);
    // An exact negative multiple must give 0, not the modulus, which adding 5 to every negative
    // input's remainder would produce.
    EXPECT_EQ(PositiveModulo(-10, 5), 0);
    EXPECT_EQ(WrapFloat(-0.25f, 1.0f), 0.75f);
    EXPECT_EQ(WrapFloat(2.5f, 1.0f), 0.5f);
    EXPECT_EQ(WrapFloat(-1.0f, 1.0f), 0.0f);
    EXPECT_EQ(WrapFloat(370.0f, 360.0f), 10.0f);
}

// A clock that moves only when told, in microsecond ticks.
struct FakeClock
{
    int64_t now = 1000000;
    Stopwatch Make()
    {
        // The lambda keeps a pointer to this clock, so the clock must outlive the watch and stay
        // at its address.
        return Stopwatch([this] { return now; }, 1000000);
    }
    void AdvanceMs(int64_t ms) { now += ms * 1000; }
};

TEST(Stopwatch, PauseResumeAndRestart)
{
    FakeClock clock;
    Stopwatch w = clock.Make();
    EXPECT_EQ(w.ElapsedMs(), 0);
    w.Start();
    clock.AdvanceMs(30);
    w.Pause();
    clock.AdvanceMs(1000); // paused: does not count
    w.Start();
    clock.AdvanceMs(20);
    // 30 ms before the pause plus 20 ms after it; the 1000 ms between are left out.
    EXPECT_EQ(w.ElapsedMs(), 50);
    w.Start(); // running: from zero again
    clock.AdvanceMs(5);
    EXPECT_EQ(w.ElapsedMs(), 5);

    w.Pause();
    clock.AdvanceMs(7);
    w.Pause();
    EXPECT_EQ(w.ElapsedMs(), 5) << "a second pause adds nothing";

    w.Reset();
    EXPECT_EQ(w.ElapsedMs(), 0);
    EXPECT_FALSE(w.IsRunning());
    w.Start();
    clock.AdvanceMs(3);
    w.Reset();
    clock.AdvanceMs(2);
    EXPECT_EQ(w.ElapsedMs(), 2) << "reset keeps a running watch running";
}

TEST(Stopwatch, TruncatesToWholeMilliseconds)
{
    FakeClock clock;
    Stopwatch w = clock.Make();
    w.Start();
    // 1999 ticks are 1.999 ms, so rounding to nearest would give 2.
    clock.now += 1999;
    EXPECT_EQ(w.ElapsedMs(), 1);
    Stopwatch real;
    real.Start();
    EXPECT_GE(real.ElapsedMs(), 0);
}

} // namespace
