// The colour film task on one strip and through the whole-image render: the progress
// partition, the output intensity, the selection, the unprocessed copy of the colour
// contrast, and strips that join into the same image however the tile is cut.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "effects/BlackAndWhiteTask.h"
#include "effects/ColorFilmTask.h"
#include "effects/WorkingImage.h"
#include "effects/tests/FxTestSupport.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "hostlink/TestHostAdapter.h"
#include "effects/VelostraFilter.h"
#include "effects/MainStages.h"
#include "effects/RenderImage.h"
#include "effects/RenderPipeline.h"
#include "render/RenderRequest.h"
#include "effects/SetupStage.h"
#include "imaging/PixelPool.h"

namespace {

using fxtest::NeverAbort;
using TraceSink = fxtest::RecordingSink;

void IsolateSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("KorvellineColorTest"));
    QCoreApplication::setApplicationName(QStringLiteral("velostra-effects-tests"));
    QSettings().clear();
}

// A look with every colour step at work: dye strips, split toning, colour contrast,
// blur, sharpening, halation, vignette and grain.
void InsertColourLook(ParameterMap& params)
{
    params.insert(Key::FiMO, Code::v4cf);
    params.insert(Key::CFs1, true);
    params.insert(Key::CFs2, true);
    params.insert(Key::CFs3, true);
    params.insert(Key::CFy2, 40);
    params.insert(Key::BW1s, 40);
    params.insert(Key::BW2s, 30);
    params.insert(Key::IRco, 60);
    params.insert(Key::IRho, 40);
    params.insert(Key::CFbo, 30);
    params.insert(Key::CFsa, 30.0);
    params.insert(Key::CFsl, true);
    params.insert(Key::VGva, 40);
    params.insert(Key::CGst, 80.0);
    params.insert(Key::CGgc, 60);
}

template <typename T>
void FillPattern(Image<T>& image)
{
    const KLRect b = image.Bounds();
    const int full = FullScale<T>();
    for (int32_t y = b.top; y < b.bottom; ++y)
        for (int32_t x = b.left; x < b.right; ++x)
            for (int32_t c = 0; c < image.layout.totalChannels; ++c)
                image.PixelPtr(x, y)[c] = T(((x * 7 + y * (c + 3)) % 97) * full / 96);
}

struct ColorTaskFixture : ::testing::Test
{
    void SetUp() override
    {
        IsolateSettings();
        filter = CreateFilter(0);
        filter->FillDefaultParameters(params);
        InsertColourLook(params);
        pipeline = &static_cast<VelostraFilter&>(*filter).Pipeline8();
        pipeline->SetBaseRandomSeed(3);

        const KLRect image(0, 0, 96, 64);
        source = std::make_shared<Image<unsigned char>>(PixelLayout(0, 3, false), image);
        FillPattern(*source);
        tile = KLRect(16, 8, 80, 56);
        destination = std::make_shared<Image<unsigned char>>(PixelLayout(0, 3, false), tile);

        context.wholeImageRect = context.imageRect = context.filterRect = context.scaledImageRect = image;
        context.scaledFilterRect = context.outputImageRect = image;
        context.parameters = &params;
        context.abortTester = &never;
        context.source = source;
        context.destination = destination;
    }

    // The Setup task, then one main task per strip of the tile.
    void Run(TraceSink* sink = nullptr, uint32_t strips = 1)
    {
        pipeline->ResetStages();
        pipeline->BuildStages(params);
        SetupRenderStageTask<unsigned char> setup(pipeline->stages[0].get(), &context);
        setup.Process();
        RenderStageTaskList<unsigned char> tasks;
        pipeline->stages[1]->CreateTasks(tasks, strips, &context);
        for (auto& task : tasks) {
            if (sink)
                task->SetProgressSink(std::shared_ptr<ProgressUpdateSink>(sink, [](ProgressUpdateSink*) {}));
            task->Process();
        }
    }

    std::vector<unsigned char> Output() const
    {
        return std::vector<unsigned char>(destination->Data(), destination->Data() + destination->buffer.ByteSize());
    }
    int32_t Sample(int32_t x, int32_t y, int32_t c = 0) const { return destination->PixelPtr(x, y)[c]; }
    int32_t SourceSample(int32_t x, int32_t y, int32_t c = 0) const { return source->PixelPtr(x, y)[c]; }

    std::shared_ptr<Filter> filter;
    VelostraRenderPipeline<unsigned char>* pipeline = nullptr;
    ParameterMap params;
    NeverAbort never;
    RenderContext<unsigned char> context;
    KLRect tile;
    std::shared_ptr<Image<unsigned char>> source, destination;
};

TEST(ColorFilmProgress, WeightsPartitionTheTaskWithoutGaps)
{
    ParameterMap neutral;
    auto w = ColorFilmStepWeights(neutral, false, false);
    const std::array<double, kColorFilmStepCount> expected{1, 1, 1, 1, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(w, expected);
    auto ranges = ColorFilmProgressRanges(nullptr, w);
    const double bounds[kColorFilmStepCount][2] = {{0, 0.2}, {0.2, 0.4}, {0.4, 0.6}, {0.6, 0.8}, {0.8, 0.8},
                                                   {0.8, 0.8}, {0.8, 0.8}, {0.8, 0.8}, {0.8, 0.8}, {0.8, 1.0}};
    for (int i = 0; i < kColorFilmStepCount; ++i) {
        EXPECT_DOUBLE_EQ(ranges[size_t(i)].Lo(), bounds[i][0]) << i;
        EXPECT_DOUBLE_EQ(ranges[size_t(i)].Hi(), bounds[i][1]) << i;
    }
    EXPECT_EQ(ranges.back().Hi(), 1.0);

    ParameterMap look;
    InsertColourLook(look);
    w = ColorFilmStepWeights(look, true, false);
    const std::array<double, kColorFilmStepCount> all{1, 1, 1, 1, 1, 1, 1, 1, 5, 0};
    EXPECT_EQ(w, all);
    ranges = ColorFilmProgressRanges(nullptr, w);
    EXPECT_DOUBLE_EQ(ranges[kStepGrain].Lo(), 8.0 / 13.0);
    EXPECT_DOUBLE_EQ(ranges[kStepGrain].Hi(), 1.0);
    EXPECT_EQ(ranges.back().Lo(), ranges.back().Hi());
    for (int i = 1; i < kColorFilmStepCount; ++i)
        EXPECT_EQ(ranges[size_t(i)].Lo(), ranges[size_t(i - 1)].Hi());

    // Grain switched off: no weight even with a strength; push alone counts as focus.
    EXPECT_EQ(ColorFilmStepWeights(look, true, true)[kStepGrain], 0.0);
    ParameterMap push;
    push.insert(Key::BWpu, 1.0);
    EXPECT_EQ(ColorFilmStepWeights(push, false, false)[kStepFocus], 1.0);
}

TEST_F(ColorTaskFixture, TheSetupOfLaterTilesReusesWhatTheFirstMadeForTheSameSettings)
{
    pipeline->ResetStages();
    pipeline->BuildStages(params);
    const auto setUp = [this] {
        SetupRenderStageTask<unsigned char> setup(pipeline->stages[0].get(), &context);
        setup.Process();
        return pipeline->colourToneLookup;
    };
    const auto taskCount = [this] {
        RenderStageTaskList<unsigned char> tasks;
        pipeline->stages[0]->CreateTasks(tasks, 4, &context);
        return tasks.size();
    };
    EXPECT_EQ(taskCount(), 1u);
    const std::shared_ptr<Image<float>> first = setUp();
    ASSERT_TRUE(first);
    // The next tile of the render has nothing to make: no task to queue.
    EXPECT_EQ(taskCount(), 0u);
    EXPECT_EQ(setUp(), first);
    params.insert(Key::Intn, 50);
    EXPECT_EQ(taskCount(), 1u);
    const std::shared_ptr<Image<float>> changed = setUp();
    EXPECT_NE(changed, first); // other settings: made again
    // Another source layout: made again too.
    source = std::make_shared<Image<unsigned char>>(PixelLayout(0, 3, true), source->Bounds());
    context.source = source;
    EXPECT_NE(setUp(), changed);
}

TEST_F(ColorTaskFixture, ProgressClimbsToOneAndTheLookChangesThePixels)
{
    TraceSink sink;
    Run(&sink);
    ASSERT_FALSE(sink.values.empty());
    // The glow and the blur both report through the focus step's first half, so the
    // trace may step back inside it; it never leaves 0..1.
    for (double t : sink.values)
        EXPECT_TRUE(t >= 0.0 && t <= 1.0) << t;
    EXPECT_EQ(sink.values.back(), 1.0);
    // The dye strips report in 1/13 .. 2/13.
    EXPECT_TRUE(std::any_of(sink.values.begin(), sink.values.end(),
                            [](double t) { return t > 1.0 / 13.0 && t <= 2.0 / 13.0 + 1e-12; }));
    int changed = 0;
    for (int32_t y = tile.top; y < tile.bottom; ++y)
        for (int32_t x = tile.left; x < tile.right; ++x)
            changed += Sample(x, y, 1) != SourceSample(x, y, 1);
    EXPECT_GT(changed, tile.Area() / 2);
}

TEST_F(ColorTaskFixture, AnAbortAnywhereLeavesTheTaskWithoutFinishing)
{
    // The first test is the task's own, the later ones fall into the effects. Once the
    // task has begun, the destination is left holding the source, though the store
    // would have overwritten all of it (so the source is not copied there first).
    for (int n : {1, 2, 40, 400}) {
        fxtest::AbortAfter abort(n);
        context.abortTester = &abort;
        std::fill_n(destination->Data(), destination->buffer.ByteSize(), 0xA5);
        TraceSink sink;
        EXPECT_THROW(Run(&sink), RenderAbortException) << n;
        EXPECT_TRUE(sink.values.empty() || sink.values.back() < 1.0) << n;
        if (n == 1)
            continue;
        for (int32_t y = tile.top; y < tile.bottom; ++y)
            for (int32_t x = tile.left; x < tile.right; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(Sample(x, y, c), SourceSample(x, y, c)) << n << " at " << x << "," << y;
    }
    context.abortTester = &never;
}

TEST_F(ColorTaskFixture, StripsJoinIntoTheSameImageHoweverTheTileIsCut)
{
    Run(nullptr, 1);
    const std::vector<unsigned char> one = Output();
    for (uint32_t strips : {3u, 7u}) {
        destination->FillRect(0, tile);
        Run(nullptr, strips);
        EXPECT_EQ(Output(), one) << strips;
    }
}

// Aborts at the n-th question, from whichever thread asks (the bands ask from several).
class SharedAbortAfter : public AbortTester
{
public:
    explicit SharedAbortAfter(int n) : left_(n) {}
    bool IsAborted() override { return left_.fetch_sub(1) <= 1; }
    void ThrowIfAborted() override
    {
        if (IsAborted())
            throw RenderAbortException();
    }

private:
    std::atomic<int> left_;
};

TEST_F(ColorTaskFixture, AWideApronWorksTheTileOnceInBandsToTheSamePixels)
{
    // The widest blur and halation: every strip would carry an apron of about its own
    // height on each side, so the stage makes one task whose steps run in bands.
    params.insert(Key::CFbr, 100.0);
    params.insert(Key::CFbo, 90.0);
    params.insert(Key::IRhg, 100.0);
    const int32_t apron = StripApron(params, context.ReferenceRect());
    ASSERT_TRUE(FilmTileInBands(tile, apron, 4)) << apron;
    Run(nullptr, 1);
    const std::vector<unsigned char> one = Output();
    for (uint32_t threads : {2u, 4u, 7u}) {
        if (!FilmTileInBands(tile, apron, threads))
            continue;
        RenderStageTaskList<unsigned char> tasks;
        pipeline->stages[1]->CreateTasks(tasks, threads, &context);
        ASSERT_EQ(tasks.size(), 1u) << threads;
        destination->FillRect(0, tile);
        TraceSink sink;
        Run(&sink, threads);
        EXPECT_EQ(Output(), one) << threads;
        // One task reports, from its own thread: the trace only climbs, to 1.
        ASSERT_FALSE(sink.values.empty());
        EXPECT_TRUE(std::is_sorted(sink.values.begin(), sink.values.end())) << threads;
        EXPECT_EQ(sink.values.back(), 1.0) << threads;
    }
    // An abort anywhere in the bands (the blurs' included) ends the task unfinished.
    for (int n : {1, 3, 20, 60}) {
        SharedAbortAfter abort(n);
        context.abortTester = &abort;
        TraceSink sink;
        EXPECT_THROW(Run(&sink, 4), RenderAbortException) << n;
        EXPECT_TRUE(sink.values.empty() || sink.values.back() < 1.0) << n;
    }
    context.abortTester = &never;
}

TEST_F(ColorTaskFixture, OutputIntensityMixesWithTheSource)
{
    TestHostAdapter host;
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    Run();
    const std::vector<unsigned char> full = Output();
    params.insert(Key::Intn, 0);
    Run();
    for (int32_t y = tile.top; y < tile.bottom; ++y)
        for (int32_t x = tile.left; x < tile.right; ++x)
            for (int32_t c = 0; c < 3; ++c)
                ASSERT_EQ(Sample(x, y, c), SourceSample(x, y, c));
    params.remove(Key::Intn);
    Run();
    EXPECT_EQ(Sample(40, 30, 2), SourceSample(40, 30, 2));

    params.insert(Key::Intn, 50);
    Run();
    const size_t row = size_t(destination->rowStrideT);
    for (int32_t y = tile.top; y < tile.bottom; y += 5)
        for (int32_t x = tile.left; x < tile.right; x += 3)
            for (int32_t c = 0; c < 3; ++c) {
                const size_t i = size_t(y - tile.top) * row + size_t(x - tile.left) * 3 + size_t(c);
                ASSERT_NEAR(Sample(x, y, c), (SourceSample(x, y, c) + full[i]) / 2.0, 1.0);
            }

    // A plug-in that re-attached replays the full effect whatever 'Intn' says.
    host.SetSessionReused(true);
    params.insert(Key::Intn, 0);
    Run();
    EXPECT_EQ(Output(), full);
    GeneralFilter::Destroy(facade);
}

TEST(ColorFilmStore, IntensityAppliesToAlphaAndFullScaleRoundTrips)
{
    const KLRect r(0, 0, 2, 1);
    Image<unsigned short> deep(PixelLayout(0, 3, true), r);
    deep.FillRect(32768, r);
    Image<float> effect(PixelLayout(0, 3, true), r);
    LoadWorkingImage(deep, effect);
    EXPECT_EQ(effect.PixelPtr(1, 0)[3], 1.0f);
    StoreColorImageWithIntensity(effect, deep, 1.0f);
    EXPECT_EQ(deep.PixelPtr(1, 0)[0], 32768);

    Image<unsigned char> byte(PixelLayout(0, 3, true), r);
    byte.FillRect(200, r);
    effect.FillRect(0.0f, r);
    effect.PixelPtr(0, 0)[3] = 1.0f;
    StoreColorImageWithIntensity(effect, byte, 0.5f);
    EXPECT_EQ(byte.PixelPtr(0, 0)[0], 100);
    EXPECT_EQ(byte.PixelPtr(0, 0)[3], 227); // 200/255 + (1 - 200/255) / 2, x 255
    EXPECT_EQ(byte.PixelPtr(1, 0)[3], 100);
    byte.FillRect(255, r);
    LoadWorkingImage(byte, effect);
    effect.PixelPtr(1, 0)[1] = 7.0f; // stores clamp
    StoreColorImageWithIntensity(effect, byte, 1.0f);
    EXPECT_EQ(byte.PixelPtr(0, 0)[0], 255);
    EXPECT_EQ(byte.PixelPtr(1, 0)[1], 255);
    StoreColorImageWithIntensity(effect, byte, 0.0f);
    EXPECT_EQ(byte.PixelPtr(1, 0)[2], 255);
}

TEST_F(ColorTaskFixture, SelectionAndNewLayerOutput)
{
    // Left half selected, right half not.
    SingleChannelImage<unsigned char> mask(KLRect(0, 0, 96, 64));
    mask.FillRect(0, mask.Bounds());
    mask.FillRect(255, KLRect(0, 0, 48, 64));
    context.scaledMask = context.fullMask = &mask;
    Run();
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(Sample(70, 30, c), SourceSample(70, 30, c));
    EXPECT_NE(Sample(20, 30, 1), SourceSample(20, 30, 1));

    TestHostAdapter host;
    host.SetCanOutputToNewLayer(true);
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    struct Case
    {
        bool outputOnNewLayer, notFinalRender, maskApplied;
    } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    for (const Case& c : cases) {
        QSettings().setValue(QStringLiteral("FilterDialog/Output On New Layer"), c.outputOnNewLayer);
        context.notFinalRender = c.notFinalRender;
        Run();
        EXPECT_EQ(Sample(70, 30, 1) == SourceSample(70, 30, 1) && Sample(71, 31, 2) == SourceSample(71, 31, 2),
                  c.maskApplied)
            << c.outputOnNewLayer << c.notFinalRender;
    }
    GeneralFilter::Destroy(facade);

    // A mask wholly outside the strip: the source stays and progress still ends at 1.
    SingleChannelImage<unsigned char> corner(KLRect(0, 0, 4, 4));
    corner.FillRect(255, corner.Bounds());
    context.scaledMask = context.fullMask = &corner;
    context.notFinalRender = false;
    TraceSink sink;
    Run(&sink);
    EXPECT_EQ(Sample(50, 40, 1), SourceSample(50, 40, 1));
    ASSERT_FALSE(sink.values.empty());
    EXPECT_EQ(sink.values.back(), 1.0);
}

TEST_F(ColorTaskFixture, ColourContrastReadsThePixelsAsLoaded)
{
    // Only the vignette before the contrast: the red channel comes from the
    // unprocessed copy, so the vignette shows in green and blue only.
    ParameterMap plain;
    filter->FillDefaultParameters(plain);
    plain.insert(Key::FiMO, Code::v4cf);
    plain.insert(Key::IRco, 100);
    params = plain;
    Run();
    const std::vector<unsigned char> without = Output();
    params.insert(Key::VGva, 90);
    Run();
    const size_t row = size_t(destination->rowStrideT);
    const size_t corner = size_t(2) * row + 2 * 3;
    EXPECT_EQ(Output()[corner + 0], without[corner + 0]);
    EXPECT_NE(Output()[corner + 1], without[corner + 1]);
}

TEST_F(ColorTaskFixture, DisableGrainTakesOutTheGrainOnly)
{
    Run();
    const std::vector<unsigned char> grained = Output();
    QSettings().setValue(QStringLiteral("FilterDialog/Velostra/Disable Grain"), true);
    TraceSink sink;
    Run(&sink);
    EXPECT_TRUE(pipeline->disableGrain);
    const std::vector<unsigned char> disabled = Output();
    EXPECT_NE(disabled, grained);
    QSettings().clear();
    params.insert(Key::CGst, 0.0);
    Run();
    EXPECT_EQ(Output(), disabled);
}

// The whole-image render on one thread and on six, at both depths. The pixel-local
// steps (dye strips, tone lookup, split toning, colour contrast without glow,
// vignette, grain, grey pixels included) give the same samples however the tiles are
// cut into strips. The recursive blurs of halation, blur and sharpening reach beyond
// the apron of four sigmas each strip reads, so a sample near a strip joint may move
// by the tail the apron leaves out: at most one step at 8 bits and a few steps of
// 32768 at 16 bits, on a small share of the samples (here 1 and 3 steps; 4 and 9 on a
// 1200 x 750 photograph with the typical focus and with every radius at its end).
TEST(ColorFilmRender, OneThreadAndAllThreadsAgree)
{
    IsolateSettings();
    ParameterMap params;
    CreateFilter(0)->FillDefaultParameters(params);
    InsertColourLook(params);
    const KLRect r(0, 0, 301, 203);
    struct Look
    {
        const char* name;
        int halation, spread, blur, blurRadius;
        double sharpen, sharpenRadius;
        int bound8, bound16;  // largest difference in steps
        size_t shareDivisor;  // at most 1 / shareDivisor of the samples differ
    } looks[] = {
        {"pixel-local", 0, 20, 0, 5, 0.0, 25.0, 0, 0, 1},
        {"typical focus", 40, 20, 30, 5, 30.0, 25.0, 1, 2, 1000},
        {"every radius at its end", 100, 100, 100, 100, 100.0, 100.0, 1, 6, 10},
    };
    for (const Look& look : looks) {
        params.insert(Key::IRho, look.halation);
        params.insert(Key::IRhg, double(look.spread));
        params.insert(Key::CFbo, look.blur);
        params.insert(Key::CFbr, double(look.blurRadius));
        params.insert(Key::CFsa, look.sharpen);
        params.insert(Key::CFsr, look.sharpenRadius);
        for (int32_t depth : {1, 2}) {
            auto source = std::make_shared<KLImageBuffer>(r, depth, 3);
            if (depth == 1) {
                Image<unsigned char> view(PixelLayout(0, 3, false), *source);
                FillPattern(view);
                view.FillRect(128, KLRect(0, 0, 100, 100)); // grey
            } else {
                Image<unsigned short> view(PixelLayout(0, 3, false), *source);
                FillPattern(view);
                view.FillRect(16384, KLRect(0, 0, 100, 100));
            }
            std::vector<std::vector<int>> results;
            for (int threads : {1, 6}) {
                PixelPool()->setMaxThreadCount(threads);
                auto filter = CreateFilter(0);
                auto& film = static_cast<VelostraFilter&>(*filter);
                film.Pipeline8().SetBaseRandomSeed(5);
                film.Pipeline16().SetBaseRandomSeed(5);
                auto destination = std::make_shared<KLImageBuffer>(r, depth, 3);
                std::memset(destination->data, 0, size_t(destination->ByteSize()));
                RenderRequest request(nullptr, nullptr, filter, 1.0, true, params, PixelLayout(0, 3, false), r, r, r,
                                      kRenderPurposeFinal, source, destination);
                ASSERT_EQ(RenderImage(request).Code(), 0) << depth << " " << threads;
                std::vector<int> samples;
                for (int32_t y = 0; y < r.bottom; ++y)
                    for (int32_t x = 0; x < r.right * 3; ++x)
                        samples.push_back(depth == 1 ? int(destination->PixelAddress(0, y)[x])
                                                     : int(reinterpret_cast<const unsigned short*>(
                                                           destination->PixelAddress(0, y))[x]));
                results.push_back(std::move(samples));
            }
            PixelPool()->setMaxThreadCount(QThread::idealThreadCount());
            int largest = 0;
            size_t differing = 0;
            for (size_t i = 0; i < results[0].size(); ++i) {
                const int d = std::abs(results[0][i] - results[1][i]);
                largest = std::max(largest, d);
                differing += d != 0;
            }
            EXPECT_LE(largest, depth == 1 ? look.bound8 : look.bound16) << look.name << " depth " << depth;
            EXPECT_LE(differing, results[0].size() / look.shareDivisor) << look.name << " depth " << depth;
        }
    }
}

} // namespace
