// The render engine's own machinery: tile layout, stage choice, strip tasks and
// aprons, the task boundary and the result merge, the progress relay, and the
// whole-image driver run with a trivial pipeline (delivery, abort, failures, memory).
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <set>

#include "filter/ParameterKeys.h"
#include "effects/VelostraFilter.h"
#include "effects/MainStages.h"
#include "render/ProcessTask.h"
#include "effects/RenderImage.h"
#include "effects/RenderPipeline.h"
#include "render/RenderRequest.h"
#include "effects/SetupStage.h"
#include "effects/tests/EngineTestSupport.h"

using namespace enginetest;

namespace {

// ---------------------------------------------------------------- tile layout

TEST(FilmTileLayout, CountFollowsModeAndSpeedFactor)
{
    // The expected counts are the rectangle's area divided by the squared side, rounded up. For
    // 6000 by 4000 and side 2250 that is 24000000 / 5062500 = 4.74, so 5 tiles; with side 1500 it
    // is 10.67, so 11. An empty rectangle gives no tile at all.
    struct Case
    {
        KLRect rect;
        int32_t mode;
        int factor;
        int32_t side;
        size_t count;
    } cases[] = {
        {{0, 0, 6000, 4000}, Code::v4cf, 50, 2250, 5},
        {{0, 0, 6000, 4000}, Code::v4bw, 50, 2750, 4},
        {{0, 0, 6000, 4000}, Code::v4bw, 0, 1500, 11},
        {{0, 0, 6000, 4000}, Code::v4bw, 200, 4000, 2},
        {{0, 0, 6000, 4000}, Code::v4cf, -20, 1000, 24},
        {{10, 20, 1510, 1520}, Code::v4bw, 0, 1500, 1},
        // 2.5 billion pixels, beyond a 32-bit count
        {{0, 0, 50000, 50000}, Code::v4bw, 0, 1500, 1112},
        {{0, 0, 0, 0}, Code::v4bw, 50, 2750, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FilmTileSide(c.mode, c.factor), c.side);
        const KLRectList tiles = SplitIntoFilmTiles(c.rect, c.mode, c.factor);
        EXPECT_EQ(tiles.size(), c.count) << c.rect << " factor " << c.factor;
        // The sum needs 64 bits: the 50000 by 50000 case has 2500000000 pixels, more than the
        // 2147483647 a signed 32-bit integer can hold.
        int64_t area = 0;
        for (const KLRect& t : tiles)
            area += t.Area();
        EXPECT_EQ(area, c.rect.Area());
    }
}

TEST(FilmTileLayout, PipelineReadsTheSpeedPreference)
{
    // Has to come before anything reads the settings, because the first expectation below counts
    // on the speed factor being absent.
    IsolateSettings();
    auto filter = CreateFilter(0);
    auto* pipeline = filter->GetRenderPipeline16();
    ParameterMap map;
    map.insert(Key::FiMO, Code::v4bw);
    EXPECT_EQ(pipeline->SplitIntoTiles(KLRect(0, 0, 6000, 4000), map).size(), 4u); // missing: 50
    // The same pipeline object must see the new value, so the factor is looked up when the tiles
    // are split and not kept from the first call. Factor 0 means side 1500 and 11 tiles, as in the
    // table of the test above.
    QSettings().setValue(QStringLiteral("Favor Speed Factor"), 0);
    EXPECT_EQ(pipeline->SplitIntoTiles(KLRect(0, 0, 6000, 4000), map).size(), 11u);
    // Leaves no speed factor behind for tests that run later in the same process and expect the
    // default.
    QSettings().clear();
}

// ---------------------------------------------------------------- stages

TEST(FilmPipelineStages, RebuildOnlyWhenTheModeChanges)
{
    IsolateSettings();
    auto filter = CreateFilter(0);
    auto* pipeline = filter->GetRenderPipeline8();
    ParameterMap bw, cf, none, odd;
    bw.insert(Key::FiMO, Code::v4bw);
    cf.insert(Key::FiMO, Code::v4cf);
    odd.insert(Key::FiMO, 1234);

    pipeline->BuildStages(bw);
    ASSERT_EQ(pipeline->stages.size(), 2u);
    // The order in the list matters: the setup stage comes first and the main stage of the mode
    // second. The casts look at the concrete type, since the list itself holds base pointers.
    EXPECT_NE(dynamic_cast<SetupRenderStage<unsigned char>*>(pipeline->stages[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<BlackAndWhiteMainRenderStage<unsigned char>*>(pipeline->stages[1].get()), nullptr);
    // This copy keeps the first stages alive. If they were freed, a rebuilt stage could land on
    // the same address, and the pointer comparison after the mode change would prove nothing.
    const auto first = pipeline->stages;
    pipeline->BuildStages(bw);
    EXPECT_EQ(pipeline->stages, first);

    pipeline->BuildStages(cf);
    ASSERT_EQ(pipeline->stages.size(), 2u);
    // The setup stage is replaced as well, although both modes use the same type for it: a change
    // of mode rebuilds the whole list.
    EXPECT_NE(pipeline->stages[0], first[0]);
    EXPECT_NE(dynamic_cast<ColorFilmMainRenderStage<unsigned char>*>(pipeline->stages[1].get()), nullptr);

    // Without a mode (even right after a reset) or with an unknown one the list is
    // empty: the previous mode's stages are never reused.
    pipeline->ResetStages();
    pipeline->BuildStages(none);
    EXPECT_TRUE(pipeline->stages.empty());
    // Fills the list again, so that the unknown mode 1234 has something to clear.
    pipeline->BuildStages(bw);
    pipeline->BuildStages(odd);
    EXPECT_TRUE(pipeline->stages.empty());
}

TEST(FilmPipelineStages, SwitchesAreReadOnceWhenStagesAreBuilt)
{
    IsolateSettings();
    auto filter = CreateFilter(0);
    auto& pipeline = static_cast<VelostraFilter&>(*filter).Pipeline16();
    ParameterMap bw;
    bw.insert(Key::FiMO, Code::v4bw);
    pipeline.BuildStages(bw);
    EXPECT_FALSE(pipeline.disableGrain);
    EXPECT_FALSE(pipeline.outputOnNewLayer); // no host that can take a layer
    QSettings s;
    s.setValue(QStringLiteral("FilterDialog/Velostra/Disable Grain"), true);
    // Writes the pending value out, so that a QSettings object created elsewhere can read it.
    s.sync();
    EXPECT_FALSE(pipeline.disableGrain); // not until the next render builds its stages
    // The mode has not changed, so this call has no need for new stages, yet it must still read
    // the switches again. Reading them only on a rebuild would leave the old value in force until
    // the user picked another mode.
    pipeline.BuildStages(bw);
    EXPECT_TRUE(pipeline.disableGrain);
    QSettings().clear();
}

// One setting of the four parameters and the number of pixels the stage must then read beyond the
// tile on each side.
struct ApronCase
{
    double sharpenAmount, sharpenRadius, halationOpacity, halationSpread;
    int32_t apron;
};

TEST(MainStageInput, ApronFromSharpenAndHalation)
{
    // The expected values fit one rule: a radius made of sharpenRadius / 8 plus halationSpread,
    // times 4, rounded up, plus 2. Radius 100 gives 12.5 * 4 + 2 = 52 and spread 50 gives 200 + 2
    // = 202. A part whose amount or opacity is 0 adds nothing, as the first row shows. The tiny
    // spread 0.01 still gives 4 + 2, as a spread of 1 would.
    const ApronCase cases[] = {
        {0, 100, 0, 50, 2},
        {10, 100, 0, 0, 52},
        {0, 0, 30, 50, 202},
        {0, 0, 30, 0.01, 6},
        // 0.05 + 1.2 is 1.25 in single precision (a = 5 + 2); summed in double it would
        // lie just above and give one pixel more.
        {10, 0.4, 30, 1.2, 7},
    };
    for (const ApronCase& c : cases) {
        ParameterMap map;
        map.insert(Key::CFbo, 0);
        map.insert(Key::BWpu, 0.0);
        map.insert(Key::CFsa, c.sharpenAmount);
        map.insert(Key::CFsr, c.sharpenRadius);
        map.insert(Key::IRho, c.halationOpacity);
        map.insert(Key::IRhg, c.halationSpread);
        RenderContext<unsigned short> context;
        context.parameters = &map;
        context.wholeImageRect = KLRect(0, 0, 6000, 4000);
        BlackAndWhiteMainRenderStage<unsigned short> stage(nullptr);
        KLRect input;
        // The input rectangle is not cut off at the image: with an apron of 202 it starts at -102,
        // -2. Code that fetches the pixels has to cope with coordinates outside the image.
        const KLRect tile(100, 200, 300, 400);
        stage.GetInputRect(tile, KLRect(), &context, KLPoint(6000, 4000), input);
        EXPECT_EQ(input, tile.Inflated(c.apron));
        SetupRenderStage<unsigned short> setup(nullptr);
        KLRect setupInput;
        setup.GetInputRect(tile, KLRect(), &context, KLPoint(6000, 4000), setupInput);
        // Both stages must ask for the same rectangle. The main stage reads the apron around the
        // tile, so a setup stage that asked for less would leave it without those pixels.
        EXPECT_EQ(setupInput, input);
    }
}

TEST(MainStageTasks, OneDisjointStripViewPerThread)
{
    RenderContext<unsigned char> context;
    BlackAndWhiteMainRenderStage<unsigned char> stage(nullptr);
    RenderStageTaskList<unsigned char> tasks;
    stage.CreateTasks(tasks, 8, &context);
    ASSERT_EQ(tasks.size(), 1u); // no target: one placeholder
    EXPECT_EQ(static_cast<TileRenderStageTask<unsigned char>*>(tasks[0].get())->stripImage, nullptr);

    // The tile starts at 10, 20 rather than at the origin, so a strip that forgot the offset would
    // show in the pointer comparison. Its 100 by 53 pixels do not divide evenly among 3 or 8
    // strips, which also tests how the remainder is spread.
    context.destination = std::make_shared<Image<unsigned char>>(PixelLayout(0, 3, false), KLRect(10, 20, 110, 73));
    for (uint32_t threads : {1u, 3u, 8u}) {
        // The same list is passed in each time. CreateTasks must replace its content and not
        // append, or the sizes would add up from one round to the next.
        stage.CreateTasks(tasks, threads, &context);
        ASSERT_EQ(tasks.size(), threads);
        int64_t area = 0;
        std::set<unsigned char*> starts;
        for (const auto& t : tasks) {
            const auto& strip = static_cast<TileRenderStageTask<unsigned char>*>(t.get())->stripImage;
            ASSERT_TRUE(strip);
            // A strip borrows the tile's memory. Together with the pointer check below this shows
            // that a task writes straight into the tile, with no copy back afterwards.
            EXPECT_FALSE(strip->buffer.ownsData);
            EXPECT_EQ(strip->Data(), context.destination->PixelPtr(strip->Bounds().left, strip->Bounds().top));
            EXPECT_TRUE(strip->Bounds().IsInside(context.destination->Bounds()));
            area += strip->Bounds().Area();
            // A set drops duplicates, so its size equals the thread count only if no two strips
            // start at the same pixel. With every strip inside the tile and the areas adding up to
            // the tile's, this is the evidence that the strips do not overlap.
            starts.insert(strip->Data());
        }
        EXPECT_EQ(area, context.destination->Bounds().Area());
        EXPECT_EQ(starts.size(), threads);
    }
    // A tile narrower than the thread count still gives one task per strip.
    context.destination = std::make_shared<Image<unsigned char>>(PixelLayout(0, 3, false), KLRect(0, 0, 2, 1));
    stage.CreateTasks(tasks, 8, &context);
    EXPECT_EQ(tasks.size(), 8u);

    SetupRenderStage<unsigned char> setup(nullptr);
    // The setup stage ignores the thread count, and its weight of 0 means that the time it takes
    // does not move the progress display.
    setup.CreateTasks(tasks, 8, &context);
    EXPECT_EQ(tasks.size(), 1u);
    EXPECT_EQ(setup.GetProgressWeight(&context), 0.0);
}

TEST(ToneLookupRow, RampHoldsInputBrightnessInColourChannels)
{
    auto ramp = MakeRampImage(PixelLayout(0, 3, true), kToneLookupSize);
    EXPECT_EQ(ramp->Bounds(), KLRect(0, 0, 10000, 1));
    EXPECT_FALSE(ramp->layout.hasAlpha);
    EXPECT_EQ(ramp->layout.totalChannels, 3);
    // Three float channels of 4 bytes without padding make a row of 120000 bytes. Any code that
    // steps through the ramp by rowBytes relies on this.
    EXPECT_EQ(ramp->buffer.rowBytes, 10000 * 3 * 4);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(ramp->PixelPtr(0, 0)[c], 0.0f);
        // Entry x holds x / 9999, not x / 10000, so the last entry is exactly 1 and full
        // brightness has an entry of its own. The comparisons are exact because both ends of the
        // ramp must be hit without rounding.
        EXPECT_EQ(ramp->PixelPtr(9999, 0)[c], 1.0f);
        EXPECT_EQ(ramp->PixelPtr(4999, 0)[c], 4999.0f / 9999.0f);
    }
}

// ---------------------------------------------------------------- task runs

class ScriptedTask : public RenderStageTask<unsigned char>
{
public:
    // The ways a task can end: a normal return, the abort exception, lack of memory, another
    // standard exception, and a thrown value that is no exception class.
    enum Kind { kReturn, kAbort, kBadAlloc, kRuntime, kOther };
    explicit ScriptedTask(Kind k) : RenderStageTask<unsigned char>(nullptr, nullptr), kind(k) {}
    Kind kind;
    void Process() override
    {
        switch (kind) {
        case kReturn:
            return;
        case kAbort:
            throw RenderAbortException();
        case kBadAlloc:
            throw std::bad_alloc();
        case kRuntime:
            throw std::runtime_error("x");
        case kOther:
            // An int does not derive from std::exception, so a handler for that type misses it. It
            // takes a catch-all to keep it from leaving the task.
            throw 42;
        }
    }
};

// Runs one scripted task per entry, in order, and returns the merged result. Each task gets its
// own progress sink, and there is no delegate, so an abort can only come from a task that throws
// it.
KLResult RunScripted(const std::vector<ScriptedTask::Kind>& kinds)
{
    RenderStageTaskList<unsigned char> tasks;
    for (auto k : kinds) {
        tasks.push_back(std::make_shared<ScriptedTask>(k));
        tasks.back()->SetProgressSink(std::make_shared<RenderStageTaskProgress>());
    }
    RenderAbortFlag abort;
    FinalRenderingProgress progress(KLRectList{KLRect(0, 0, 10, 10)});
    auto range = std::make_shared<ProgressRange>(&progress, 0.0, 1.0);
    return RunStageTasks<unsigned char>(tasks, abort, nullptr, range, progress);
}

TEST(StageRun, TaskExceptionsBecomeCodesAndMergeBySeverity)
{
    using K = ScriptedTask;
    // The functor is the boundary that no exception may cross. It turns whatever Process throws
    // into a code: 1 for an abort, -108 for lack of memory and -1 for everything else.
    const ProcessTask<unsigned char> run;
    EXPECT_EQ(run(std::make_shared<K>(K::kReturn)).Code(), 0);
    EXPECT_EQ(run(std::make_shared<K>(K::kAbort)).Code(), 1);
    EXPECT_EQ(run(std::make_shared<K>(K::kBadAlloc)).Code(), -108);
    EXPECT_EQ(run(std::make_shared<K>(K::kRuntime)).Code(), -1);
    EXPECT_EQ(run(std::make_shared<K>(K::kOther)).Code(), -1);

    // The merge ranks -108 above -1, -1 above 1, and 1 above 0, wherever the tasks stand in the
    // list. Neither the smallest nor the largest number would do: an abort's 1 beats 0, while a
    // failure's -1 beats 1. The three orders that contain -108 guard against a merge that keeps
    // the first or the last code.
    struct Case
    {
        std::vector<K::Kind> kinds;
        int32_t merged;
    } cases[] = {
        {{}, 0},
        {{K::kReturn, K::kAbort, K::kReturn}, 1},
        {{K::kAbort, K::kRuntime}, -1},
        {{K::kRuntime, K::kBadAlloc, K::kAbort}, -108},
        {{K::kAbort, K::kBadAlloc, K::kRuntime}, -108},
        {{K::kBadAlloc, K::kAbort, K::kRuntime}, -108},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunScripted(c.kinds).Code(), c.merged);
}

// Carries a progress sink for the relay to read. It is never run in this test, so it needs no
// Process of its own.
class FractionTask : public RenderStageTask<unsigned char>
{
public:
    FractionTask() : RenderStageTask<unsigned char>(nullptr, nullptr) {}
};

TEST(StageRun, RelayReportsTheSlowestTaskAndStopsAfterAnAbort)
{
    RenderStageTaskList<unsigned char> tasks;
    for (double f : {0.4, 0.1, 0.4}) {
        auto t = std::make_shared<FractionTask>();
        auto sink = std::make_shared<RenderStageTaskProgress>();
        sink->SetProgress(f);
        t->SetProgressSink(sink);
        tasks.push_back(t);
    }
    tasks.push_back(std::make_shared<FractionTask>()); // no sink: skipped
    FinalRenderingProgress progress(KLRectList{KLRect(0, 0, 10, 10)});
    auto range = std::make_shared<ProgressRange>(&progress, 0.0, 1.0);
    RenderAbortFlag abort;
    RecordingDelegate delegate;
    bool stop = false;
    // The lambda reads stop by reference, so setting it later makes the next question to the
    // delegate come back as an abort.
    delegate.abortWhen = [&] { return stop; };
    Uint8Proxy relay(&abort, &delegate, &tasks, range, &progress);

    // The relay takes the smallest fraction of 0.4, 0.1 and 0.4. The range spans the whole
    // progress from 0 to 1, and Value counts in thousandths, so 0.1 becomes 100.
    relay.update();
    EXPECT_EQ(progress.Value(), 100);
    ASSERT_EQ(delegate.progress.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate.progress[0], 0.1);

    // The tick that hears the abort still reports; the next one does nothing.
    static_cast<RenderStageTaskProgress*>(tasks[1]->GetProgressSink().get())->SetProgress(0.3);
    stop = true;
    relay.update();
    EXPECT_TRUE(abort.IsAborted());
    // Task 1 now stands at 0.3 and is still the slowest, so the value is 300. The abort was heard
    // in this same call, which shows that reporting does not depend on the answer.
    EXPECT_EQ(progress.Value(), 300);
    EXPECT_EQ(delegate.progress.size(), 2u);
    relay.update();
    // Three updates but two questions: once the flag is set, the relay returns before it asks the
    // delegate again.
    EXPECT_EQ(delegate.tests, 2);
    EXPECT_EQ(delegate.progress.size(), 2u);
}

// Denies the abort when asked, so a raised flag can have no other cause than the exception from
// SetProgress.
class ThrowingDelegate : public ProgressAbortDelegate
{
public:
    bool TestAbort() override { return false; }
    void SetProgress(double) override { throw std::runtime_error("display gone"); }
};

TEST(StageRun, ADelegateThatThrowsCancelsTheRender)
{
    RenderStageTaskList<unsigned char> tasks;
    FinalRenderingProgress progress(KLRectList{KLRect(0, 0, 10, 10)});
    auto range = std::make_shared<ProgressRange>(&progress, 0.0, 1.0);
    RenderAbortFlag abort;
    ThrowingDelegate delegate;
    Uint8Proxy relay(&abort, &delegate, &tasks, range, &progress);
    // The exception must not leave update, because it would escape into whatever called it. It is
    // turned into an abort instead, even with an empty task list.
    relay.update();
    EXPECT_TRUE(abort.IsAborted());
}

// ---------------------------------------------------------------- whole-image driver

struct DriverFixture : ::testing::Test
{
    // A fresh filter for each test, so parameters stored by one render cannot influence the next
    // test.
    void SetUp() override
    {
        IsolateSettings();
        filter = CreateFilter(0);
        params.insert(Key::FiMO, Code::v4bw);
    }
    // Replaces the fixture's source and destination on each call. A test that makes a second
    // request while the first still matters must keep its own pointers to the first pair. The
    // destination starts out as zeros, so a tile that was never delivered can be recognised.
    RenderRequest BufferRequest(int32_t w, int32_t h, int32_t depth, ProgressAbortDelegate* delegate = nullptr)
    {
        source = MakePatternBuffer(w, h, depth);
        destination = std::make_shared<KLImageBuffer>(KLRect(0, 0, w, h), depth, 3);
        std::memset(destination->data, 0, size_t(destination->ByteSize()));
        const KLRect r(0, 0, w, h);
        return RenderRequest(nullptr, delegate, filter, 1.0, true, params, PixelLayout(0, 3, false), r, r, r,
                             kRenderPurposeFinal, source, destination);
    }
    std::shared_ptr<Filter> filter;
    ParameterMap params;
    std::shared_ptr<KLImageBuffer> source, destination;
};

template <typename T>
bool IsInverted(const KLImageBuffer& out, const KLImageBuffer& in, const KLRect& area)
{
    // Full scale is 255 for bytes and 32768, not 65535, for 16-bit pixels. A byte of 100 must come
    // out as 155, and a 16-bit 0 as 32768. The arithmetic is done in 32 bits, so a value above
    // full scale gives a mismatch and does not wrap around.
    const int32_t full = sizeof(T) == 1 ? 255 : 32768;
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const T o = reinterpret_cast<const T*>(out.PixelAddress(x, y))[c];
                const T i = reinterpret_cast<const T*>(in.PixelAddress(x, y))[c];
                if (int32_t(o) != full - int32_t(i))
                    return false;
            }
    return true;
}

TEST_F(DriverFixture, RendersEveryTileIntoTheDestination)
{
    // With and without the next tile's tasks queued behind the last ones of a tile:
    // every tile arrives, in order.
    for (bool overlap : {false, true})
        for (int32_t depth : {1, 2}) {
            RenderRequest request = BufferRequest(70, 45, depth);
            std::vector<KLRect> delivered;
            request.tileDelivered = [&delivered](const KLRect& tile) { delivered.push_back(tile); };
            KLResult r;
            KLRectList tiles;
            if (depth == 1) {
                InvertPipeline<unsigned char> pipeline(16);
                pipeline.behaviour.overlap = overlap;
                tiles = pipeline.SplitIntoTiles(destination->bounds, params);
                r = RenderImageTiles<unsigned char>(request, &pipeline);
                EXPECT_TRUE(IsInverted<unsigned char>(*destination, *source, destination->bounds));
                // 70 / 16 rounds up to 5 columns and 45 / 16 to 3 rows, so 15 tiles. The narrower
                // tiles at the right and bottom edges count like the others, and each may start
                // just once.
                EXPECT_EQ(pipeline.behaviour.tilesStarted.load(), 5 * 3);
                EXPECT_EQ(pipeline.Stage().threadCounts.front(), RenderThreadCount());
                // The driver may not return while a task still runs, since the task would go on
                // using a pipeline and buffers that the caller is about to destroy.
                EXPECT_EQ(pipeline.behaviour.tasksRunning.load(), 0);
            } else {
                InvertPipeline<unsigned short> pipeline(32);
                pipeline.behaviour.overlap = overlap;
                tiles = pipeline.SplitIntoTiles(destination->bounds, params);
                r = RenderImageTiles<unsigned short>(request, &pipeline);
                EXPECT_TRUE(IsInverted<unsigned short>(*destination, *source, destination->bounds));
            }
            EXPECT_EQ(r.Code(), 0);
            // A completed render stores its parameters in the filter. The abort test below checks
            // the opposite case, where they must stay as they were.
            EXPECT_EQ(filter->GetParameters().value(Key::FiMO).toInt(), Code::v4bw);
            // Delivery goes from top to bottom, while the split may list its tiles in another
            // order. The sort has to be stable: tiles with the same top are expected in the order
            // of the split.
            std::stable_sort(tiles.begin(), tiles.end(), [](const KLRect& a, const KLRect& b) { return a.top < b.top; });
            EXPECT_EQ(delivered, std::vector<KLRect>(tiles.begin(), tiles.end())) << overlap << depth;
        }
}

TEST_F(DriverFixture, TheNextTileStartsWhileTheLastStripOfATileStillRuns)
{
    if (RenderThreadCount() < 2)
        GTEST_SKIP() << "one thread: the tiles follow each other";
    RenderRequest request = BufferRequest(60, 20, 2);
    InvertPipeline<unsigned short> pipeline(20); // three tiles
    pipeline.behaviour.overlap = true;
    // Tile 0 is held back, and nextBegan tells afterwards whether its successor started in the
    // meantime.
    pipeline.behaviour.holdAtTile = 0;
    EXPECT_EQ(RenderImageTiles<unsigned short>(request, &pipeline).Code(), 0);
    EXPECT_TRUE(pipeline.behaviour.nextBegan.load());
    EXPECT_TRUE(IsInverted<unsigned short>(*destination, *source, destination->bounds));
}

TEST_F(DriverFixture, TilesRenderInTheDestinationOnlyWhenAllowedAndApart)
{
    // Tiles may be rendered directly in the destination only if the request allows it and the
    // source is a different buffer. The three cases are: not allowed, allowed with separate
    // buffers, and allowed but with the source being the destination.
    struct Case
    {
        bool allowed;
        bool sourceIsDestination;
        bool inDestination;
    };
    for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}}) {
        RenderRequest request = BufferRequest(70, 45, 2);
        request.renderIntoDestination = c.allowed;
        // Keeps the untouched pixels for the final comparison. In the in-place case the fixture's
        // source is replaced below, and what the render writes can no longer serve as a reference
        // for its own input.
        const std::shared_ptr<KLImageBuffer> original = source;
        if (c.sourceIsDestination) {
            // An in-place render: later tiles' aprons read what earlier ones would write.
            std::memcpy(destination->data, source->data, size_t(source->ByteSize()));
            source = std::make_shared<KLImageBuffer>(*destination);
            request.source = source;
        }
        InvertPipeline<unsigned short> pipeline(32);
        // The watched range spans the destination's bytes from the first to one past the last, so
        // strips that work there can be told from strips that work in a separate tile image.
        pipeline.behaviour.watchBegin = destination->data;
        pipeline.behaviour.watchEnd = destination->data + destination->ByteSize();
        EXPECT_EQ(RenderImageTiles<unsigned short>(request, &pipeline).Code(), 0);
        EXPECT_TRUE(IsInverted<unsigned short>(*destination, *original, destination->bounds));
        // Without any strip both counters would be 0, and the next comparison would pass for
        // nothing.
        EXPECT_GT(pipeline.behaviour.strips.load(), 0);
        EXPECT_EQ(pipeline.behaviour.stripsInWatch.load(), c.inDestination ? pipeline.behaviour.strips.load() : 0)
            << c.allowed << c.sourceIsDestination;
    }
}

TEST_F(DriverFixture, ScaledRectanglesRoundAndOverridesWin)
{
    RenderRequest request = BufferRequest(8, 8, 1);
    request.scale = 0.5;
    request.imageRect = KLRect(0, 0, 1001, 601);
    request.filterRect = KLRect(10, 11, 1001, 601);
    // Halves round up: 1001 * 0.5 = 500.5 gives 501 and 601 * 0.5 = 300.5 gives 301. In the filter
    // rectangle the left edge 10 gives 5 and the top edge 11 gives 5.5, so 6. Each edge is scaled
    // on its own.
    EXPECT_EQ(request.GetScaledImageRect(), KLRect(0, 0, 501, 301));
    EXPECT_EQ(request.GetScaledFilterRect(), KLRect(5, 6, 501, 301));
    // The override is taken as it stands and is not scaled again, although scale is still 0.5.
    request.scaledFilterRectOverride = KLRect(1, 2, 3, 4);
    EXPECT_EQ(request.GetScaledFilterRect(), KLRect(1, 2, 3, 4));
}

TEST_F(DriverFixture, TheDelegateHearsAClimbingFractionOfTheWholeImage)
{
    RecordingDelegate delegate;
    RenderRequest request = BufferRequest(60, 20, 1, &delegate);
    InvertPipeline<unsigned char> pipeline(20); // three tiles of equal weight
    // Slows the tasks down, so that the progress is reported several times before the image is
    // done.
    pipeline.behaviour.sleepMs = 100;
    EXPECT_EQ(RenderImageTiles<unsigned char>(request, &pipeline).Code(), 0);
    ASSERT_GE(delegate.progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(delegate.progress.begin(), delegate.progress.end()));
    EXPECT_GE(delegate.progress.front(), 0.0);
    EXPECT_LE(delegate.progress.back(), 1.0);
    // Each of the three tiles owns a third of the range, so a value above 2/3 cannot be reached
    // before the last one has made progress. A driver that restarted the fraction for each tile
    // would fail the sorted check above.
    EXPECT_GT(delegate.progress.back(), 2.0 / 3.0); // the last tile was under way
    // Thousandths only.
    for (double f : delegate.progress)
        EXPECT_DOUBLE_EQ(f * 1000.0, std::round(f * 1000.0));
}

TEST_F(DriverFixture, WithoutThreadsEveryStageMakesOneTask)
{
    RenderRequest request = BufferRequest(40, 40, 1);
    request.allowThreads = false;
    InvertPipeline<unsigned char> pipeline(100);
    EXPECT_EQ(RenderImageTiles<unsigned char>(request, &pipeline).Code(), 0);
    // The whole image fits into one tile of side 100, so there is a single entry, and it must be 1
    // whatever the number of processors.
    EXPECT_EQ(pipeline.Stage().threadCounts, std::vector<uint32_t>{1});
}

TEST_F(DriverFixture, AbortDuringTileKDeliversTheTilesBefore)
{
    for (bool overlap : {false, true}) {
        FailingDeliveryHost host;
        // This request has no buffers: the pixels come from the host and the finished tiles go
        // back to it, which lets the test count them.
        host.SetInputImage(*MakePatternBuffer(60, 20, 1));
        RecordingDelegate delegate;
        const int k = 2;
        // The abort is tied to the host's count and not to time. Tile 2 waits, and the delegate
        // asks for the abort once tiles 0 and 1 have been delivered, so exactly two tiles arrive
        // however fast the machine is.
        delegate.abortWhen = [&] { return host.deliveries.load() >= k; };
        const KLRect r(0, 0, 60, 20);
        RenderRequest request(&host, &delegate, filter, 1.0, true, params, PixelLayout(0, 3, false), r, r, r,
                              kRenderPurposeFinal);
        InvertPipeline<unsigned char> pipeline(20); // three tiles
        pipeline.behaviour.waitAtTile = k;
        pipeline.behaviour.overlap = overlap;
        const ParameterMap before = filter->GetParameters();
        EXPECT_EQ(RenderImageTiles<unsigned char>(request, &pipeline).Code(), 1);
        EXPECT_EQ(host.GetDeliveredRects().size(), size_t(k));
        // An aborted render must not leave its parameters in the filter, since the filter would
        // then describe an image that was never finished.
        EXPECT_EQ(filter->GetParameters(), before);
        EXPECT_FALSE(delegate.progress.empty());
        EXPECT_EQ(pipeline.behaviour.tasksRunning.load(), 0);
    }
}

TEST_F(DriverFixture, HostRefusingTileKEndsTheRenderWithItsCode)
{
    for (bool overlap : {false, true}) {
        FailingDeliveryHost host;
        host.SetInputImage(*MakePatternBuffer(60, 20, 2));
        // Deliveries count from 0, so the second tile is the refused one. The host's own code must
        // come back unchanged and not be replaced by a general -1.
        host.failAt = 1;
        host.failCode = -108;
        const KLRect r(0, 0, 60, 20);
        RenderRequest request(&host, nullptr, filter, 1.0, true, params, PixelLayout(0, 3, false), r, r, r,
                              kRenderPurposeFinal);
        InvertPipeline<unsigned short> pipeline(20);
        pipeline.behaviour.overlap = overlap;
        EXPECT_EQ(RenderImageTiles<unsigned short>(request, &pipeline).Code(), -108);
        // The refused attempt counts as a delivery too, hence 2 attempts, while the list of
        // delivered rectangles below holds just the first tile.
        EXPECT_EQ(host.deliveries.load(), 2);
        // No tile after the one behind the refused one: that one was under way when the
        // tiles overlap (never on one thread, where they follow each other).
        const bool overlapped = overlap && RenderThreadCount() > 1;
        EXPECT_EQ(pipeline.behaviour.tilesStarted.load(), overlapped ? 3 : 2);
        EXPECT_EQ(host.GetDeliveredRects().size(), 1u);
        EXPECT_EQ(pipeline.behaviour.tasksRunning.load(), 0);
    }
}

TEST_F(DriverFixture, FailingTasksEndTheRenderUndelivered)
{
    // Tile 1 fails; with overlap, tile 2 is queued behind it by then and is stopped.
    for (bool overlap : {false, true})
        for (bool badAlloc : {false, true}) {
            RenderRequest request = BufferRequest(60, 20, 1);
            InvertPipeline<unsigned char> pipeline(20);
            pipeline.behaviour.failAtTile = 1;
            pipeline.behaviour.failWithBadAlloc = badAlloc;
            pipeline.behaviour.overlap = overlap;
            EXPECT_EQ(RenderImageTiles<unsigned char>(request, &pipeline).Code(), badAlloc ? -108 : -1);
            // Tile 0 covers columns 0 to 19 and was finished before the failure, so it stays in
            // the destination. The two pixels checked next, at columns 30 and 50, belong to tiles
            // 1 and 2.
            EXPECT_TRUE(IsInverted<unsigned char>(*destination, *source, KLRect(0, 0, 20, 20)));
            EXPECT_EQ(destination->PixelAddress(30, 10)[0], 0); // the failed tile never arrived
            EXPECT_EQ(destination->PixelAddress(50, 10)[0], 0); // nor the one after it
            EXPECT_EQ(pipeline.behaviour.tasksRunning.load(), 0);
        }
}

TEST_F(DriverFixture, RequestsThatCannotRender)
{
    // Float pixels.
    TestHostAdapter floatHost;
    // Four bytes per channel means float pixels. The render is turned down with -1 before the host
    // receives anything.
    floatHost.SetInputImage(*MakePatternBuffer(8, 8, 4));
    const KLRect r(0, 0, 8, 8);
    EXPECT_EQ(RenderImage(RenderRequest(&floatHost, nullptr, filter, 1.0, true, params, PixelLayout(0, 3, false), r, r,
                                        r, kRenderPurposeFinal))
                  .Code(),
              -1);
    EXPECT_TRUE(floatHost.GetDeliveredRects().empty());

    // No destination and no host: the first delivery fails.
    {
        RenderRequest request = BufferRequest(8, 8, 1);
        // This gap is not noticed up front: the single tile is rendered, and the render fails when
        // it has nowhere to put it. That is why one tile has started here, while the mask cases
        // below expect none.
        request.destination.reset();
        InvertPipeline<unsigned char> pipeline(100);
        EXPECT_EQ(RenderImageTiles<unsigned char>(request, &pipeline).Code(), -1);
        EXPECT_EQ(pipeline.behaviour.tilesStarted.load(), 1);
    }
    // A mask of another depth than the image.
    {
        RenderRequest request = BufferRequest(8, 8, 1);
        // Both masks are present and agree with each other, so the mismatch with the one-byte
        // image is the sole reason for the refusal.
        request.scaledMask = std::make_shared<KLImageBuffer>(r, 2, 1);
        request.fullMask = std::make_shared<KLImageBuffer>(r, 2, 1);
        InvertPipeline<unsigned char> pipeline(100);
        EXPECT_EQ(RenderImageTiles<unsigned char>(request, &pipeline).Code(), -1);
        EXPECT_EQ(pipeline.behaviour.tilesStarted.load(), 0);
    }
    // Source or destination pixels of another format than the request's layout: their
    // bytes cannot be copied, and nothing may pass for a rendered image.
    for (bool sourceSide : {true, false}) {
        RenderRequest request = BufferRequest(40, 40, 1);
        // A reference into the request, so the assignment below exchanges the request's own
        // buffer. The source gets four channels where the layout says three, the destination two
        // bytes per channel where the source has one.
        auto& odd = sourceSide ? request.source : request.destination;
        odd = sourceSide ? MakePatternBuffer(40, 40, 1, 4) : std::make_shared<KLImageBuffer>(KLRect(0, 0, 40, 40), 2, 3);
        InvertPipeline<unsigned char> pipeline(100);
        EXPECT_EQ(RenderImageTiles<unsigned char>(request, &pipeline).Code(), -1) << sourceSide;
    }
    // A scaled mask without the full one.
    {
        RenderRequest request = BufferRequest(8, 8, 1);
        // The full mask is left out on purpose, while depth and size are right. The request has to
        // be refused before a tile starts.
        request.scaledMask = std::make_shared<KLImageBuffer>(r, 1, 1);
        InvertPipeline<unsigned char> pipeline(100);
        EXPECT_EQ(RenderImageTiles<unsigned char>(request, &pipeline).Code(), -1);
        EXPECT_EQ(pipeline.behaviour.tilesStarted.load(), 0);
    }
}

TEST_F(DriverFixture, ModesWithoutALookDeliverNothing)
{
    ParameterMap bw = params;
    // No mode at all, a number that is no known mode, and a string that spells the mode's name.
    // The last one must not be accepted in place of the numeric code.
    for (QVariant mode : {QVariant(), QVariant(1234), QVariant(QStringLiteral("v4bw"))}) {
        FailingDeliveryHost host;
        host.SetInputImage(*MakePatternBuffer(30, 30, 1));
        const KLRect r(0, 0, 30, 30);
        // A black-and-white render first, so that stale stages would be at hand.
        EXPECT_EQ(RenderImage(RenderRequest(&host, nullptr, filter, 1.0, true, bw, PixelLayout(0, 3, false), r, r, r,
                                            kRenderPurposeFinal))
                      .Code(),
                  0);
        // The count after the good render is the reference: the failing one may not add to it, not
        // even a tile that stale stages would have produced.
        const int delivered = host.deliveries.load();
        ParameterMap map = params;
        if (mode.isValid())
            map.insert(Key::FiMO, mode);
        else
            map.remove(Key::FiMO);
        EXPECT_EQ(RenderImage(RenderRequest(&host, nullptr, filter, 1.0, true, map, PixelLayout(0, 3, false), r, r, r,
                                            kRenderPurposeFinal))
                      .Code(),
                  -1)
            << mode.toString().toStdString();
        EXPECT_EQ(host.deliveries.load(), delivered);
    }
}

TEST_F(DriverFixture, OutOfMemoryAnywhereIsACodeNotAnException)
{
    // The full mask is the render's largest allocation; one that cannot be had.
    RenderRequest request = BufferRequest(8, 8, 2);
    // 2^30 by 2^20 is 2^50 pixels, which no machine can provide. The override keeps the scaled
    // rectangle at 8 by 8, so the small masks still fit it and the render gets as far as the big
    // allocation.
    request.filterRect = KLRect(0, 0, 1 << 30, 1 << 20);
    request.scaledFilterRectOverride = KLRect(0, 0, 8, 8);
    request.scaledMask = std::make_shared<KLImageBuffer>(KLRect(0, 0, 8, 8), 2, 1);
    request.fullMask = std::make_shared<KLImageBuffer>(KLRect(0, 0, 8, 8), 2, 1);
    KLResult r;
    // The result is declared outside the macro, so that the code can be checked after the call.
    EXPECT_NO_THROW(r = RenderImage(request));
    EXPECT_EQ(r.Code(), -108);

    // A tile image that cannot be had.
    FailingDeliveryHost host;
    host.SetInputImage(*MakePatternBuffer(8, 8, 1));
    // 2^29 squared is 2^58 pixels, or about 8.6e17 bytes with three channels. The size still fits
    // into 64 bits, so it is the allocation that fails and not the arithmetic.
    const KLRect big(0, 0, 1 << 29, 1 << 29);
    RenderRequest huge(&host, nullptr, filter, 1.0, true, params, PixelLayout(0, 3, false), big, big, big,
                       kRenderPurposeFinal);
    // A tile side as large as the image makes it one tile, so the very first tile image is the one
    // that cannot be had.
    InvertPipeline<unsigned char> pipeline(1 << 29);
    EXPECT_EQ(RenderImageTiles<unsigned char>(huge, &pipeline).Code(), -108);
    EXPECT_EQ(host.deliveries.load(), 0);
}

// A pipeline that fails while it builds its stages, before any tile.
class FailingBuildPipeline : public RenderPipeline<unsigned char>
{
public:
    void BuildStages(const ParameterMap&) override { throw std::runtime_error("cannot build"); }
};
// Replaces just the 8-bit pipeline, which is the one a request with one byte per channel uses. The
// pipeline is a member, so the pointer handed out stays valid as long as the filter lives.
class FailingBuildFilter : public VelostraFilter
{
public:
    RenderPipeline<unsigned char>* GetRenderPipeline8() override { return &pipeline; }
    FailingBuildPipeline pipeline;
};

TEST_F(DriverFixture, FailuresBeforeTheFirstTileAreCodesToo)
{
    RenderRequest request = BufferRequest(8, 8, 1);
    // RenderImage chooses the pipeline through the filter in the request, so exchanging the filter
    // is enough to bring in the failing one.
    request.filter = std::make_shared<FailingBuildFilter>();
    KLResult r;
    EXPECT_NO_THROW(r = RenderImage(request));
    EXPECT_EQ(r.Code(), -1);
}

// A source whose rows still arrive, read by a stage that does not read it band by
// band: the driver waits, before each tile's stage runs, for every row the stage reads,
// and never hands the stage the pool-side wait; an answer other than 0 ends the render.
TEST_F(DriverFixture, AStageThatReadsItsSourceWholeWaitsForItsRowsBeforeItRuns)
{
    InvertPipeline<unsigned char> pipeline(10);
    RenderRequest request = BufferRequest(20, 20, 1);
    std::vector<int> waited;
    std::atomic<int> poolAsks{0};
    // Called with the rows a tile needs. The rectangle always spans the full width, so its bottom
    // edge is what tells how far the source must have arrived.
    request.awaitSourceRows = [&](const KLRect& rows) {
        EXPECT_EQ(rows.left, 0);
        EXPECT_EQ(rows.right, 20);
        waited.push_back(rows.bottom);
        return KLResult();
    };
    // Must not be called for this stage. It answers that the rows are there, so a wrong call would
    // not block the test but would show up in the counter.
    request.sourceRowsOnAnyThread = [&](int, std::chrono::milliseconds) {
        ++poolAsks;
        return SourceRows::Arrived;
    };
    EXPECT_EQ(RenderImageTiles<unsigned char>(request, &pipeline).Code(), 0);
    // Top down: the upper squares read rows 0 .. 10 (their own and the row below).
    EXPECT_EQ(waited, (std::vector<int>{11, 11, 20, 20}));
    EXPECT_EQ(poolAsks.load(), 0);
    EXPECT_TRUE(IsInverted<unsigned char>(*request.destination, *request.source, request.destination->bounds));

    InvertPipeline<unsigned char> failing(10);
    // Refuses as soon as more than 11 rows are wanted. The upper two tiles pass and start; the
    // third asks for 20, gets the error and never starts, so the count is 2.
    request.awaitSourceRows = [](const KLRect& rows) { return KLResult(rows.bottom > 11 ? KLResult::kError : 0); };
    EXPECT_EQ(RenderImageTiles<unsigned char>(request, &failing).Code(), -1);
    EXPECT_EQ(failing.behaviour.tilesStarted.load(), 2);
}

// A thumbnail rendered from inside the final render's event loop (here: from the
// final render's progress display, right after the final render heard its abort).
class NestingDelegate : public RecordingDelegate
{
public:
    std::function<void()> nested;
    void SetProgress(double f) override
    {
        RecordingDelegate::SetProgress(f);
        if (nested) {
            // The function is taken out and the member cleared before the call, so a further
            // SetProgress that arrives while the nested render runs does not start another one. A
            // moved-from std::function is left in an unspecified state, hence the explicit
            // nullptr.
            auto run = std::move(nested);
            nested = nullptr;
            run();
        }
    }
};

TEST_F(DriverFixture, ANestedRenderNeitherClearsNorTriggersTheOuterAbort)
{
    // In each round exactly one of the two renders aborts: first the outer one, then the inner
    // one. An abort flag shared between them would spoil both rounds.
    for (bool outerAborts : {true, false}) {
        auto thumbnailFilter = CreateFilter(0);
        auto innerSource = MakePatternBuffer(10, 10, 1);
        auto innerDestination = std::make_shared<KLImageBuffer>(KLRect(0, 0, 10, 10), 1, 3);
        RecordingDelegate innerDelegate;
        innerDelegate.abortWhen = [&] { return !outerAborts; };
        // Code 7 is not a result either render can give here, so a nested render that never ran
        // would be noticed.
        KLResult innerResult(7);

        NestingDelegate outerDelegate;
        outerDelegate.abortWhen = [&] { return outerAborts; };
        outerDelegate.nested = [&] {
            const KLRect r(0, 0, 10, 10);
            RenderRequest inner(nullptr, &innerDelegate, thumbnailFilter, 1.0, true, params, PixelLayout(0, 3, false),
                                r, r, r, kRenderPurposeNavigatorThumbnail, innerSource, innerDestination);
            InvertPipeline<unsigned char> innerPipeline(10);
            if (!outerAborts)
                innerPipeline.behaviour.waitAtTile = 0; // until its own delegate aborts it
            innerResult = RenderImageTiles<unsigned char>(inner, &innerPipeline);
        };
        RenderRequest outer = BufferRequest(40, 20, 1, &outerDelegate);
        InvertPipeline<unsigned char> pipeline(20);
        // The outer render must still be busy when its progress is displayed, because that is
        // where the thumbnail starts. If it is to be aborted, it waits for that; otherwise its
        // tasks are slowed down.
        if (outerAborts)
            pipeline.behaviour.waitAtTile = 0; // until aborted
        else
            pipeline.behaviour.sleepMs = 150; // long enough for the thumbnail, abortable
        const KLResult outerResult = RenderImageTiles<unsigned char>(outer, &pipeline);
        // The thumbnail's start did not clear the final render's abort, and the
        // thumbnail's own abort did not reach the final render.
        EXPECT_EQ(innerResult.Code(), outerAborts ? 0 : 1);
        EXPECT_EQ(outerResult.Code(), outerAborts ? 1 : 0);
    }
}

// A render started from inside another's event loop with the same filter would rebuild
// the stages its tasks run on: it is refused, and the first render goes on.
TEST_F(DriverFixture, ANestedRenderOnTheSamePipelineIsRefused)
{
    InvertPipeline<unsigned char> pipeline(20);
    // Keeps the tasks running long enough for a progress report, which is what starts the nested
    // render. If none came, innerResult would keep its default code 0 and the check for -1 would
    // fail.
    pipeline.behaviour.sleepMs = 80;
    KLResult innerResult;
    NestingDelegate delegate;
    delegate.nested = [&] {
        RenderRequest inner = BufferRequest(8, 8, 1);
        innerResult = RenderImageTiles<unsigned char>(inner, &pipeline);
    };
    RenderRequest outer = BufferRequest(40, 20, 1, &delegate);
    // The nested call of BufferRequest overwrites the fixture's buffers, so the outer pair has to
    // be saved before the render starts. The comparison at the end would otherwise look at the
    // small 8 by 8 images.
    auto outerDestination = destination;
    auto outerSource = source;
    EXPECT_EQ(RenderImageTiles<unsigned char>(outer, &pipeline).Code(), 0);
    EXPECT_EQ(innerResult.Code(), -1);
    // The refusal must come before the nested render touches the shared stages, so the outer image
    // has to be complete and correct.
    EXPECT_TRUE(IsInverted<unsigned char>(*outerDestination, *outerSource, outerDestination->bounds));
}

} // namespace
