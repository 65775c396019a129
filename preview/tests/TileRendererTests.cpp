// The tile renderer and its tiles: request geometry, canvases, passes on the pool,
// cancellation, failures, the busy guard and the masks.
#include <gtest/gtest.h>

#include <QFutureWatcher>
#include <QSettings>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include "effects/RenderImage.h"
#include "effects/VelostraFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/Preferences.h"
#include "imaging/PixelPool.h"
#include "preview/TileRenderer.h"
#include "preview/tests/PreviewFixture.h"

namespace {

// One row of the origin test. The exposed rectangle is in scene units, that is image pixels before
// zooming; the origin and the render rectangle are the expected results in zoomed pixels.
struct RequestCase
{
    int imageW, imageH;
    double zoom;
    QRectF exposed;
    int viewW, viewH;
    QPoint origin;
    QRectF render;
};

} // namespace

// A side that fits the view is centred by halving the free space; a side that does not fit starts
// at 0. In the last case 3000 * 0.5 = 1500 exceeds 500, so x is 0, while the height 200 * 0.5 =
// 100 leaves (400 - 100) / 2 = 150. The exposed left edge 101 * 0.5 = 50.5 becomes 51.
TEST(TileRenderer, OriginsAndRenderRectangles)
{
    const RequestCase cases[] = {
        // Smaller than the view: centred and rendered whole.
        {300, 200, 1.0, QRectF(0, 0, 300, 200), 500, 400, QPoint(100, 100), QRectF(0, 0, 300, 200)},
        // An odd difference truncates toward zero: (501 - 300) / 2 = 100.
        {300, 200, 1.0, QRectF(0, 0, 300, 200), 501, 400, QPoint(100, 100), QRectF(0, 0, 300, 200)},
        // Wider than the view: only the exposed part, from the viewport's edge.
        {3000, 200, 0.5, QRectF(101, 0, 1000, 200), 500, 400, QPoint(0, 150), QRectF(51, 0, 500, 100)},
    };
    for (const RequestCase& c : cases) {
        PreviewEnvironment env(c.imageW, c.imageH, 3, nullptr);
        TileRenderer renderer;
        QPoint origin;
        renderer.SetRequest(origin, c.exposed, QRectF(0, 0, c.imageW, c.imageH), QRectF(0, 0, c.viewW, c.viewH),
                            c.zoom);
        EXPECT_EQ(origin, c.origin) << c.imageW << " at " << c.zoom;
        EXPECT_EQ(renderer.FullResTile().RenderRect(), c.render) << c.imageW << " at " << c.zoom;
        // A new request invalidates both ends of the tile: the source has to be fetched again and
        // the old result no longer counts as current.
        EXPECT_TRUE(renderer.FullResTile().needsSource);
        EXPECT_TRUE(renderer.FullResTile().resultStale);
    }
}

// Zoom 2.0 itself already counts as not progressive, so the limit is exclusive. The preference can
// only switch the low pass off below it.
TEST(TileRenderer, ProgressiveBelowZoomTwoUnlessSwitchedOff)
{
    PreviewEnvironment env(400, 300);
    TileRenderer renderer;
    QPoint origin;
    const QRectF scene(0, 0, 400, 300), view(0, 0, 500, 400);
    renderer.SetRequest(origin, scene, scene, view, 1.0);
    EXPECT_TRUE(renderer.IsProgressive()); // a missing value counts as true
    renderer.SetRequest(origin, scene, scene, view, 2.0);
    EXPECT_FALSE(renderer.IsProgressive());
    QSettings settings;
    settings.setValue(QStringLiteral("FilterDialog/Velostra/Use Progressive Preview"), false);
    settings.sync();
    // Back to zoom 1.0, because at 2.0 the answer would be false whatever the setting says. The
    // same renderer takes up the changed value by its next request.
    renderer.SetRequest(origin, scene, scene, view, 1.0);
    EXPECT_FALSE(renderer.IsProgressive());
}

TEST(PreviewTile, CanvasesByZoomAndScale)
{
    // Expected canvases for one tile. The scale is the divisor that makes a tile coarser: 1 gives
    // full resolution, 3 a third of the displayed size.
    struct Case
    {
        int w, h;
        double zoom, scale;
        KLRect render, display, source;
    };
    // The display canvas is image size times zoom; the render canvas is that divided by the scale,
    // but not larger than the image. At zoom 0.5 and scale 3, 2000 / 3 truncates to 666. At zoom
    // 1.5 and scale 3, 6000 / 3 = 2000 stays below the image's 4000. At zoom 2 the division no
    // longer applies: 800 / 3 would be 266, yet 400 is expected.
    const Case cases[] = {
        {4000, 3000, 0.5, 1.0, {0, 0, 2000, 1500}, {0, 0, 2000, 1500}, {0, 0, 2000, 1500}},
        {4000, 3000, 0.5, 3.0, {0, 0, 666, 500}, {0, 0, 2000, 1500}, {0, 0, 666, 500}},
        // Zoomed in: the full tile renders the image at its own resolution.
        {4000, 3000, 1.5, 1.0, {0, 0, 4000, 3000}, {0, 0, 6000, 4500}, {0, 0, 4000, 3000}},
        {4000, 3000, 1.5, 3.0, {0, 0, 2000, 1500}, {0, 0, 6000, 4500}, {0, 0, 2000, 1500}},
        // From zoom 2 on both tiles render at image resolution.
        {400, 300, 2.0, 3.0, {0, 0, 400, 300}, {0, 0, 800, 600}, {0, 0, 400, 300}},
        // A tiny image: every canvas side at least 4.
        {2, 3, 0.01, 3.0, {0, 0, 4, 4}, {0, 0, 4, 4}, {0, 0, 4, 4}},
    };
    for (const Case& c : cases) {
        PreviewEnvironment env(c.w, c.h, 3, nullptr);
        PreviewTile tile(c.scale, 1);
        // The scaled size is rounded half up and kept at 4 or more, to agree with the expected
        // canvases. For the tiny image 2 * 0.01 + 0.5 floors to 0, which is raised to 4.
        const QSize scaled(std::max(4, int(std::floor(c.w * c.zoom + 0.5))),
                           std::max(4, int(std::floor(c.h * c.zoom + 0.5))));
        tile.SetRequest(QRectF(0, 0, c.w, c.h), QRectF(0, 0, scaled.width(), scaled.height()), scaled, c.zoom);
        EXPECT_EQ(tile.RenderCanvas(), c.render) << c.w << " at " << c.zoom << " scale " << c.scale;
        EXPECT_EQ(tile.DisplayCanvas(), c.display) << c.w << " at " << c.zoom << " scale " << c.scale;
        EXPECT_EQ(tile.SourceRect(), c.source) << c.w << " at " << c.zoom << " scale " << c.scale;
    }
}

// The requested 200 x 150 region starts at the top left corner of an image that is 400 x 300 at
// this zoom. Left and top lie on the image's edge and stay at 0; right and bottom have image
// beyond them and grow by one pixel.
TEST(PreviewTile, MarginRegionGrowsOnlyInnerEdges)
{
    PreviewEnvironment env(800, 600);
    PreviewTile tile(1.0, 5);
    tile.SetRequest(QRectF(0, 0, 400, 300), QRectF(0, 0, 200, 150), QSize(400, 300), 0.5);
    // The first call fetches the source and says so with true. The second, below, finds nothing
    // left to do and returns false.
    ASSERT_TRUE(tile.Prepare());
    EXPECT_EQ(tile.MarginRegion(), KLRect(0, 0, 201, 151));
    EXPECT_FALSE(tile.Prepare()); // fetched once a request
}

// A whole progressive request through the film pipeline: the low pass first, then the
// full one, each making its pixmap current.
TEST(TileRenderer, LowThenFullPassDeliverPixmaps)
{
    PreviewEnvironment env(240, 160);
    TileRenderer renderer;
    QSignalSpy full(&renderer, &TileRenderer::FullResCompleted);
    QSignalSpy errors(&renderer, &TileRenderer::renderingError);
    QPoint origin;
    const QRectF scene(0, 0, 240, 160);
    renderer.SetRequest(origin, scene, scene, QRectF(0, 0, 300, 200), 1.0);
    // Before any pass the unfiltered low-resolution source stands in.
    const QPixmap* before = renderer.CurrentPixmap(QPoint());
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->size(), QSize(240, 160));
    // The full tile has no pixmap of its own yet, so the one just returned can't have come from
    // it.
    EXPECT_EQ(renderer.FullResTile().ResultPixmap(QPoint()), nullptr);
    // Step1 only sets the passes going; their stages run on the pool and completion arrives
    // through the event loop, so the test has to pump events before it looks at the tiles.
    renderer.Step1();
    ASSERT_TRUE(PumpUntil([&] { return full.count() == 1; }));
    EXPECT_EQ(errors.count(), 0);
    EXPECT_FALSE(renderer.FullResTile().resultStale);
    EXPECT_FALSE(renderer.LowResTile().resultStale);
    const QPixmap* result = renderer.CurrentPixmap(QPoint());
    ASSERT_NE(result, nullptr);
    // The same pointer, not just equal pixels: once the full pass is done, the current pixmap is
    // the full tile's own.
    EXPECT_EQ(result, renderer.FullResTile().ResultPixmap(QPoint()));
    // Two paints without new pixels build the pixmap once.
    EXPECT_EQ(result->cacheKey(), renderer.CurrentPixmap(QPoint())->cacheKey());
    EXPECT_FALSE(renderer.FullResTile().IsRunning());
}

// At 1:1 the preview shows the grain the image's final render gets: both are seeded
// from the image's random value.
TEST(TileRenderer, AFullPassAtOneToOneHasTheGrainOfTheFinalRender)
{
    // A flat grey of 128 makes any other value in the output count as grain.
    PreviewEnvironment env(120, 80, 3, [](int, int, int) { return 128; });
    // The preview gets its seed from this host value. The reference render below is given the same
    // number, without which the two grain patterns could not be compared.
    env.host.option = 4242;
    ParameterMap grainy = env.facade->GetParameters();
    grainy[Key::CGst] = 150.0;
    KLResult applied;
    env.facade->ApplySetting(applied, grainy);
    ASSERT_TRUE(applied.IsDone());

    TileRenderer renderer;
    QSignalSpy full(&renderer, &TileRenderer::FullResCompleted);
    const QRectF scene(0, 0, 120, 80);
    QPoint origin;
    renderer.SetRequest(origin, scene, scene, scene, 1.0);
    renderer.Step1();
    ASSERT_TRUE(PumpUntil([&] { return full.count() == 1; }));
    // At zoom 1.0 with the whole image exposed, the result covers exactly the image. The pixel
    // loop relies on that, as it reads both images with the same coordinates.
    const PreviewImage& shown = renderer.FullResTile().ResultImage();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->Bounds(), KLRect(0, 0, 120, 80));

    KLImageBuffer source = MakeBuffer(120, 80, 3, [](int, int, int) { return 128; });
    auto input = std::make_shared<KLImageBuffer>(source.bounds, 1, 3);
    input->CopyRectFrom(source.bounds, source);
    auto output = std::make_shared<KLImageBuffer>(source.bounds, 1, 3);
    const KLRect r = source.bounds;
    // The reference is rendered directly, without tiles: one request over the whole rectangle at
    // scale 1.0, with the final purpose and the same parameters as the preview.
    RenderRequest request(nullptr, nullptr, CreateFilter(0), 1.0, true, grainy, PixelLayout(0, 3, false), r, r, r,
                          kRenderPurposeFinal, input, output);
    request.randomValue = env.host.option;
    ASSERT_TRUE(RenderImage(request).IsDone());

    int grained = 0, differing = 0;
    for (int32_t y = 0; y < 80; ++y)
        for (int32_t x = 0; x < 120; ++x)
            for (int c = 0; c < 3; ++c) {
                const int final = output->PixelAddress(x, y)[c];
                // Each comparison adds 0 or 1 per channel, so the totals are out of 120 * 80 * 3 =
                // 28800 samples.
                grained += final != 128;
                differing += shown->PixelPtr(x, y)[c] != final;
            }
    // More than 9600 samples, a third of them, must have changed. Without this check two images
    // without grain would match and the test would prove nothing.
    EXPECT_GT(grained, 120 * 80); // the grain is there
    EXPECT_EQ(differing, 0);
}

// Replaces the film pipeline of both tiles with scripted stages, so that a test can hold a pass at
// the gate or make it throw. Members are destroyed in reverse order, the gate and the pipeline
// before the renderer, so passes have to be over by the end of TearDown.
struct ScriptedRenderer : ::testing::Test
{
    PreviewEnvironment env{120, 80};
    TileRenderer renderer;
    ScriptPipeline pipeline;
    TaskGate gate;
    QPoint origin;

    void SetUp() override
    {
        // Each tile asks for its pipeline through this callback and gets the fixture's one by
        // pointer. Stages that a test adds later are therefore seen, as long as they are added
        // before the pass starts.
        for (PreviewTile* tile : {&renderer.LowResTile(), &renderer.FullResTile()})
            tile->pipelineSource = [this] { return &pipeline; };
        Request(1.0);
    }
    void TearDown() override
    {
        // A test that stops at a failed ASSERT can leave tasks waiting at the gate. Opening it
        // first lets them go before the renderer waits for its passes.
        gate.open = true;
        renderer.CancelAndWait();
    }
    void Request(double zoom)
    {
        renderer.SetRequest(origin, QRectF(0, 0, 120, 80), QRectF(0, 0, 120, 80), QRectF(0, 0, 200, 200), zoom);
    }
};

TEST_F(ScriptedRenderer, NewRequestDuringPassEmitsNothing)
{
    // The stage blocks until the gate opens or the pass is cancelled, which pins the pass in a
    // known state while the test acts.
    pipeline.Add(std::make_shared<ScriptStage>([this](RenderContext<unsigned char>* c) { gate.Wait(c); }));
    QSignalSpy full(&renderer, &TileRenderer::FullResCompleted);
    QSignalSpy errors(&renderer, &TileRenderer::renderingError);
    QSignalSpy rerun(&renderer, &TileRenderer::forcePipelineRerun);
    QSignalSpy low(&renderer.LowResTile(), &PreviewTile::processDone);
    renderer.Step1();
    ASSERT_TRUE(PumpUntil([&] { return gate.waiting.load() > 0; }));
    Request(1.0); // cancels both passes: the waiting tasks abort
    ASSERT_TRUE(PumpUntil([&] { return !renderer.LowResTile().IsRunning(); }));
    // One more round of events, so that a signal still queued after the tasks ended would be
    // counted before the checks for zero.
    QCoreApplication::processEvents();
    EXPECT_EQ(low.count(), 0);
    EXPECT_EQ(full.count(), 0);
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(rerun.count(), 0);
    // The next request runs to its end.
    gate.open = true;
    renderer.Step1();
    ASSERT_TRUE(PumpUntil([&] { return full.count() == 1; }));
    // The spy has been listening since before the cancelled pass, so a total of one means that
    // only the second request's low pass reported completion.
    EXPECT_EQ(low.count(), 1);
}

TEST_F(ScriptedRenderer, FailingStageReportedOnceAndEndsThePass)
{
    auto failing = std::make_shared<ScriptStage>([](RenderContext<unsigned char>*) { throw std::runtime_error("x"); });
    auto second = std::make_shared<ScriptStage>([](RenderContext<unsigned char>*) {});
    pipeline.Add(failing);
    pipeline.Add(second);
    QSignalSpy errors(&renderer, &TileRenderer::renderingError);
    QSignalSpy full(&renderer, &TileRenderer::FullResCompleted);
    renderer.Step1();
    // The error and the end of the pass may be seen in either order, so both are awaited. The
    // events pumped afterwards would bring in a second report if there were one.
    ASSERT_TRUE(PumpUntil([&] { return !renderer.LowResTile().IsRunning() && errors.count() > 0; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(errors.count(), 1);
    // The exception's own text "x" does not reach the user; a failure of no special kind is
    // reported with this general message.
    EXPECT_EQ(errors.at(0).at(0).value<PreviewErrorException>().message,
              QStringLiteral("A general error occurred during previewing.  Restarting the application may fix the "
                             "problem."));
    EXPECT_EQ(second->launches.load(), 0); // the first failure ends the pass
    EXPECT_EQ(full.count(), 0);            // and the full pass of that request never starts
    // A failed pass leaves the result stale, so it is not mistaken for a finished one.
    EXPECT_TRUE(renderer.LowResTile().resultStale);
}

// std::bad_alloc is told apart from other exceptions and gets its own message instead of the
// general one.
TEST_F(ScriptedRenderer, OutOfMemoryInAStageGivesTheMemoryText)
{
    pipeline.Add(std::make_shared<ScriptStage>([](RenderContext<unsigned char>*) { throw std::bad_alloc(); }));
    QSignalSpy errors(&renderer, &TileRenderer::renderingError);
    renderer.Step1();
    ASSERT_TRUE(PumpUntil([&] { return errors.count() > 0; }));
    EXPECT_EQ(errors.at(0).at(0).value<PreviewErrorException>().message,
              QStringLiteral("The filter ran out of available memory while rendering the preview image."));
}

TEST_F(ScriptedRenderer, ProgressShowsOnlyAfterASecondOfTheFullPass)
{
    int64_t now = 0;
    // The test's own clock replaces real time, with a threshold of 1000. The comparison is strict:
    // at exactly 1000 nothing shows, at 1001 progress does.
    renderer.SetClock([&now] { return now; }, 1000);
    pipeline.Add(std::make_shared<ScriptStage>([this](RenderContext<unsigned char>* c) { gate.Wait(c); }));
    Request(2.0); // not progressive: the full pass runs first
    renderer.Step1();
    ASSERT_TRUE(PumpUntil([&] { return gate.waiting.load() > 0; }));
    EXPECT_TRUE(renderer.FullResTile().IsRunning());
    now = 1000;
    EXPECT_FALSE(renderer.ShowProgress());
    now = 1001;
    EXPECT_TRUE(renderer.ShowProgress());
    EXPECT_GE(renderer.Progress(), 0.0);
    // The only stage is still held at the gate, so progress must stay short of 1.
    EXPECT_LT(renderer.Progress(), 1.0);
    gate.open = true;
    ASSERT_TRUE(PumpUntil([&] { return !renderer.FullResTile().IsRunning(); }));
    // The clock still reads 1001, so it is the end of the pass, not the time, that hides the
    // progress and resets it to 0.
    EXPECT_FALSE(renderer.ShowProgress());
    EXPECT_EQ(renderer.Progress(), 0.0);
}

// At zoom 1.0 the low pass runs first and is held at the gate. Even at 5000, far past the
// threshold of 1000, it shows no progress, since only the full pass counts.
TEST_F(ScriptedRenderer, LowPassNeverDrivesProgress)
{
    int64_t now = 0;
    renderer.SetClock([&now] { return now; }, 1000);
    pipeline.Add(std::make_shared<ScriptStage>([this](RenderContext<unsigned char>* c) { gate.Wait(c); }));
    renderer.Step1();
    ASSERT_TRUE(PumpUntil([&] { return gate.waiting.load() > 0; }));
    now = 5000;
    EXPECT_FALSE(renderer.ShowProgress());
    EXPECT_EQ(renderer.Progress(), 0.0);
}

// Two starts must lead to one full pass. When the first low pass ends while another start is
// pending, it does not go on to its own full pass; the pending start runs both passes instead.
TEST_F(ScriptedRenderer, PendingLowStartSuppressesTheOldFullPass)
{
    pipeline.Add(std::make_shared<ScriptStage>([this](RenderContext<unsigned char>* c) { gate.Wait(c); }));
    QSignalSpy full(&renderer, &TileRenderer::FullResCompleted);
    renderer.Step1();
    ASSERT_TRUE(PumpUntil([&] { return gate.waiting.load() > 0; }));
    renderer.Step1(); // a second start while the first pass runs waits for both tiles
    EXPECT_TRUE(renderer.LowResPending());
    gate.open = true;
    ASSERT_TRUE(PumpUntil([&] { return full.count() == 1; }));
    EXPECT_FALSE(renderer.LowResPending());
}

// Mended: a fetch skipped because another guarded fetch runs means "not ready"; no
// stage runs on a source that was never fetched, and the start comes again.
TEST_F(ScriptedRenderer, BusyHostDefersTheStartUntilTheSourceIsFetched)
{
    auto stage = std::make_shared<ScriptStage>([](RenderContext<unsigned char>*) {});
    pipeline.Add(stage);
    QSignalSpy full(&renderer, &TileRenderer::FullResCompleted);
    {
        // Stands in for another fetch in progress. The guard lasts until the end of this block,
        // and the renderer can't fetch from the host before then.
        const PreviewBusyGuard held;
        // True here means that a source is still wanted, not that it was fetched: needsSource
        // stays set, and Start refuses to run on it.
        EXPECT_TRUE(renderer.LowResTile().Prepare());
        EXPECT_TRUE(renderer.LowResTile().needsSource);
        EXPECT_FALSE(renderer.LowResTile().Start());
        renderer.Step1();
        // Several rounds of events give the deferred start its chances to run too early; the
        // launch count of 0 shows that no stage did.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(stage->launches.load(), 0);
    }
    // Step1 is not called again. The start made under the guard has to come back by itself once
    // the guard is gone.
    ASSERT_TRUE(PumpUntil([&] { return full.count() == 1; }));
    // The attempts skipped under the guard did not reach the host, so just the low and the full
    // tile's fetches are counted.
    EXPECT_EQ(env.host.pyramidCalls, 2); // one fetch per tile
}

// Mended: a start that a timer retries reports its failure instead of letting it
// leave the slot.
TEST_F(ScriptedRenderer, RetriedStartReportsAFailedFetch)
{
    pipeline.Add(std::make_shared<ScriptStage>([this](RenderContext<unsigned char>* c) { gate.Wait(c); }));
    QSignalSpy errors(&renderer, &TileRenderer::renderingError);
    renderer.Step1();
    ASSERT_TRUE(PumpUntil([&] { return gate.waiting.load() > 0; }));
    Request(1.0);         // the tasks wind down; the next start must wait for them
    renderer.Step1();     // retried from a zero-delay timer
    // Set after Step1 has returned, so the failure can only hit the deferred start. No caller is
    // left on the stack to catch it, and it has to arrive as the error signal.
    env.host.failPyramid = true;
    ASSERT_TRUE(PumpUntil([&] { return errors.count() > 0; }));
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).value<PreviewErrorException>().message,
              QStringLiteral("A general error occurred during previewing.  Restarting the application may fix the "
                             "problem."));
}

// Mended: masks belong to one image.
TEST_F(ScriptedRenderer, MasksDroppedWithoutASelection)
{
    pipeline.Add(std::make_shared<ScriptStage>([](RenderContext<unsigned char>*) {}));
    // The first request has both a selection, here the left half of the image, and a mask buffer,
    // so the tile has something to drop later.
    env.host.SetMaskImage(MakeBuffer(120, 80, 1, [](int x, int, int) { return x < 60 ? 255 : 0; }));
    env.host.maskBuffer = std::make_shared<KLImageBuffer>(MakeBuffer(120, 80, 1, [](int, int, int) { return 255; }));
    PreviewTile& tile = renderer.FullResTile();
    QSignalSpy full(&renderer, &TileRenderer::FullResCompleted);
    renderer.Step1();
    ASSERT_TRUE(PumpUntil([&] { return full.count() == 1; }));
    EXPECT_TRUE(tile.HoldsMasks());
    EXPECT_NE(tile.Context().scaledMask, nullptr);
    // An empty buffer takes the selection away, and the mask buffer goes with it. The next request
    // must not reuse what the tile kept from the first one.
    env.host.SetMaskImage(KLImageBuffer());
    env.host.maskBuffer.reset();
    Request(1.0);
    renderer.Step1();
    // The spy counts across both requests, so 2 marks the end of the second full pass.
    ASSERT_TRUE(PumpUntil([&] { return full.count() == 2; }));
    EXPECT_FALSE(tile.HoldsMasks());
    // The context's pointers are checked as well as the tile's own state: a stage reads its masks
    // from the context, and a leftover pointer would still apply the old selection.
    EXPECT_EQ(tile.Context().scaledMask, nullptr);
    EXPECT_EQ(tile.Context().fullMask, nullptr);
}

// A source fetch between the start and the next stage boundary abandons the pass with
// a rerun request.
TEST_F(ScriptedRenderer, SourceFetchedUnderAPassAsksForARerun)
{
    pipeline.Add(std::make_shared<ScriptStage>([this](RenderContext<unsigned char>* c) { gate.Wait(c); }));
    // The second stage provides the boundary at which the pass notices the new source; the first
    // one is held while the fetch happens.
    pipeline.Add(std::make_shared<ScriptStage>([](RenderContext<unsigned char>*) {}));
    PreviewTile& tile = renderer.FullResTile();
    QSignalSpy rerun(&tile, &PreviewTile::forcePipelineRerun);
    QSignalSpy done(&tile, &PreviewTile::processDone);
    // The tile is driven directly, without the renderer's Step1, so no low pass takes part and the
    // spies see this one pass alone.
    ASSERT_TRUE(tile.Prepare());
    ASSERT_TRUE(tile.Start());
    ASSERT_TRUE(PumpUntil([&] { return gate.waiting.load() > 0; }));
    // Setting the flag by hand makes the next request for the source pixmap fetch again, although
    // the pass already holds the earlier source.
    tile.needsSource = true;
    tile.SourcePixmap(QPoint()); // fetches again: a new generation
    gate.open = true;
    ASSERT_TRUE(PumpUntil([&] { return !tile.IsRunning(); }));
    EXPECT_EQ(rerun.count(), 1);
    // The abandoned pass does not report completion, so a result made from the replaced source is
    // not taken for a current one.
    EXPECT_EQ(done.count(), 0);
}

// The cancelled run's cursor is moved by canceled(), which must come before finished().
TEST(FutureWatcher, CanceledComesBeforeFinished)
{
    // Holds the mapping tasks back, so that the future can't finish before it is cancelled.
    std::atomic<bool> release{false};
    std::vector<int> items(8, 0);
    QFutureWatcher<int> watcher;
    QStringList order;
    // Both handlers are connected before setFuture, so neither signal can slip past unrecorded.
    QObject::connect(&watcher, &QFutureWatcher<int>::canceled, [&] { order << QStringLiteral("canceled"); });
    QObject::connect(&watcher, &QFutureWatcher<int>::finished, [&] { order << QStringLiteral("finished"); });
    QFuture<int> future = QtConcurrent::mappedReduced(
        PixelPool(), items,
        [&release](const int& v) {
            while (!release.load())
                std::this_thread::yield();
            return v;
        },
        [](int& total, const int& v) { total += v; });
    watcher.setFuture(future);
    // Cancelling keeps further items from starting but does not interrupt a running task. Those
    // have to return by themselves, which is why release is set only afterwards.
    future.cancel();
    release = true;
    ASSERT_TRUE(PumpUntil([&] { return order.contains(QStringLiteral("finished")); }));
    EXPECT_EQ(order, QStringList({QStringLiteral("canceled"), QStringLiteral("finished")}));
}
