/*
 * Checks how progress values travel from a stage through nested ranges into the overall bar, and
 * how an abort request reaches a running render. A range rescales a fraction and hands it to its
 * parent. The final sink weighs the current tile by its area and rounds the sum to thousandths, so
 * the tests set the tile before they report progress for it. The abort flag is shared by the
 * instances, and constructing a new one resets it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <vector>

#include "imaging/Progress.h"
#include "render/ProgressAbortDelegate.h"

namespace {

// Starts at -1, a value no range here reports, so a sink that was never called shows up.
struct LastValueSink : ProgressUpdateSink
{
    double last = -1.0;
    int calls = 0;
    void SetProgress(double f) override
    {
        last = f;
        ++calls;
    }
};

TEST(ProgressRange, MapsIntoTheParentWithoutClamping)
{
    LastValueSink parent;
    ProgressRange r(&parent, 0.2, 0.4);
    // 0.2 + 0.5 * (0.4 - 0.2) = 0.3; the 2.0 below lands on 0.6, beyond the range's own end.
    r.SetProgress(0.5);
    EXPECT_DOUBLE_EQ(parent.last, 0.3);
    r.SetProgress(2.0);
    EXPECT_DOUBLE_EQ(parent.last, 0.6);

    // Nested: a step of a step.
    ProgressRange inner(&r, 0.5, 1.0);
    // Passes through both ranges: 0 becomes 0.5 in r, and that becomes 0.3 in the parent.
    inner.SetProgress(0.0);
    EXPECT_DOUBLE_EQ(parent.last, 0.3);

    ProgressRange later;
    later.SetRange(&parent, 0.9, 1.0);
    later.SetProgress(1.0);
    EXPECT_DOUBLE_EQ(parent.last, 1.0);
}

TEST(RenderStageTaskProgress, KeepsTheLastFraction)
{
    RenderStageTaskProgress p;
    EXPECT_EQ(p.Fraction(), 0.0);
    p.SetProgress(0.7);
    // A lower value replaces a higher one; the sink does not keep the maximum.
    p.SetProgress(0.25);
    EXPECT_EQ(p.Fraction(), 0.25);
}

TEST(FinalRenderingProgress, WeighsTilesByArea)
{
    // The areas are 1,000,000 and 500,000 pixels, hence weights of 2/3 and 1/3.
    FinalRenderingProgress p({{0, 0, 1000, 1000}, {0, 1000, 1000, 1500}});
    EXPECT_EQ(p.TileCount(), 2);
    EXPECT_EQ(p.Total(), 1000);
    EXPECT_DOUBLE_EQ(p.TileWeights()[0], 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(p.TileWeights()[1], 1.0 / 3.0);

    p.SetProgress(1.0);
    EXPECT_EQ(p.Value(), 667);
    p.SetTile(1);
    EXPECT_DOUBLE_EQ(p.TileOffset(), 2.0 / 3.0);
    EXPECT_EQ(p.Value(), 667) << "changing tile keeps the value";

    // The second tile's stage runs with its slowest strip at one half.
    ProgressRange stage(&p, 0.0, 1.0);
    // 2/3 + 0.5 * 1/3 = 0.8333, which is 833 thousandths.
    stage.SetProgress(0.5);
    EXPECT_EQ(p.Value(), 833);
    EXPECT_DOUBLE_EQ(p.Fraction(), 0.833);

    // A new stage whose tasks all stand at zero does not pull the bar back.
    ProgressRange next(&p, 0.5, 1.0);
    // Zero of a range that begins at 0.5 is the place the previous stage had reached.
    next.SetProgress(0.0);
    EXPECT_EQ(p.Value(), 833);

    p.SetTile(0);
    EXPECT_EQ(p.TileOffset(), 0.0);
    p.SetTile(2);
    EXPECT_DOUBLE_EQ(p.TileOffset(), 1.0) << "past the last tile: the sum of all weights";
    p.SetProgress(0.9); // no current tile: ignored
    EXPECT_EQ(p.Value(), 833);
}

TEST(FinalRenderingProgress, SingleTileRoundsToThousandths)
{
    // 0.0004 rounds down to 0, 0.0005 up to 1 and 0.9996 up to 1000.
    for (double f : {0.0, 0.0004, 0.0005, 0.1234, 0.5, 0.9996, 1.0}) {
        FinalRenderingProgress p({{0, 0, 640, 480}});
        ProgressRange stage(&p, 0.0, 1.0);
        stage.SetProgress(f);
        EXPECT_EQ(p.Value(), int(std::floor(1000.0 * f + 0.5))) << f;
    }
}

TEST(FinalRenderingProgress, HugeAndEmptyTiles)
{
    // Areas beyond 2^31 pixels must not turn negative.
    FinalRenderingProgress big({{0, 0, 100000, 100000}, {0, 100000, 100000, 200000}});
    EXPECT_DOUBLE_EQ(big.TileWeights()[0], 0.5);

    FinalRenderingProgress none({});
    EXPECT_TRUE(none.TileWeights().empty());
    // The total area is 0, so the tiles share the weight equally instead of dividing by it.
    FinalRenderingProgress zero({{0, 0, 0, 0}, {5, 5, 5, 5}});
    EXPECT_DOUBLE_EQ(zero.TileWeights()[0], 0.5) << "no NaN weights for empty tiles";
}

TEST(FinalRenderingAbort, FlagLivesUntilTheNextRender)
{
    FinalRenderingAbort observer; // e.g. a preview tester that outlives one render
    {
        FinalRenderingAbort render;
        EXPECT_FALSE(render.IsAborted());
        EXPECT_NO_THROW(render.ThrowIfAborted());
        // A static call: it needs no instance, and observer sees the request as well as render.
        FinalRenderingAbort::RequestAbort();
        EXPECT_TRUE(render.IsAborted());
        EXPECT_THROW(render.ThrowIfAborted(), RenderAbortException);
    }
    EXPECT_TRUE(observer.IsAborted()) << "the render's end does not clear the flag";
    FinalRenderingAbort next;
    EXPECT_FALSE(observer.IsAborted()) << "the next render clears it";
}

TEST(RenderAbortException, IsCaughtAsStdException)
{
    try {
        throw RenderAbortException();
    } catch (const std::exception& e) {
        EXPECT_NE(dynamic_cast<const RenderException*>(&e), nullptr);
        EXPECT_NE(e.what(), nullptr);
    }
}

} // namespace
