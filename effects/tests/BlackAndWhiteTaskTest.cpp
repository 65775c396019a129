// The black-and-white film task on one strip: its progress trace, the placeholder and
// empty-working-area paths, the output intensity, the selection blend, the grain
// switch and a strip that fails.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

#include "effects/BlackAndWhiteTask.h"
#include "effects/GeneralFilter.h"
#include "hostlink/TestHostAdapter.h"
#include "filter/ParameterKeys.h"
#include "effects/VelostraFilter.h"
#include "effects/MainStages.h"
#include "effects/RenderPipeline.h"
#include "effects/SetupStage.h"

namespace {

// Both answers are constant, so a task given this tester runs to its end. The one test that needs
// an abort puts its own tester into the context.
class NeverAbort : public AbortTester
{
public:
    bool IsAborted() override { return false; }
    void ThrowIfAborted() override {}
};

// Keeps the reported values in the order they arrive, so a test can check the order as well as the
// ranges. An empty trace means that the task reported nothing at all.
class TraceSink : public ProgressUpdateSink
{
public:
    void SetProgress(double f) override { trace.push_back(f); }
    std::vector<double> trace;
};

// One tile of a 96 x 64 8-bit image, rendered as the driver would: the Setup task,
// then the main task over the whole tile as one strip.
struct TaskFixture : ::testing::Test
{
    // The test mode and the two names decide which store a plain QSettings() opens, so they come
    // before the clear. The clear drops what an earlier test saved, such as the grain switch or
    // the new-layer choice, which would otherwise change the next result.
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("KorvellineEngineTest"));
        QCoreApplication::setApplicationName(QStringLiteral("velostra-effects-tests"));
        QSettings().clear();
        filter = CreateFilter(0);
        filter->FillDefaultParameters(params);
        // These go in after the defaults so that they stand. The fixed seed below makes the grain
        // repeatable, which the tests that compare whole results byte for byte depend on.
        params.insert(Key::FiMO, Code::v4bw);
        params.insert(Key::CGst, 80.0);
        params.insert(Key::VGva, -40);
        params.insert(Key::CFsa, 40.0);
        pipeline = &static_cast<VelostraFilter&>(*filter).Pipeline8();
        pipeline->SetBaseRandomSeed(3);

        const KLRect image(0, 0, 96, 64);
        // The three channels differ, so an untouched pixel can be told from a grey one: at (40,
        // 30) they are 80 + 30 = 110, 80 + 60 = 140 and 80 + 90 = 170.
        source = std::make_shared<Image<unsigned char>>(PixelLayout(0, 3, false), image);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 96; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    source->PixelPtr(x, y)[c] = (unsigned char)((x * 2 + y * (c + 1)) % 256);
        // The tile lies inside the image with 16 columns and 8 rows to spare on either side, so
        // its coordinates do not start at 0 and the source has pixels beyond its edges.
        tile = KLRect(16, 8, 80, 56);
        destination = std::make_shared<Image<unsigned char>>(PixelLayout(0, 3, false), tile);

        // With the same rectangle everywhere the render is at full size, and a coordinate means
        // the same pixel in the source, the mask and the destination. The context keeps plain
        // pointers to the parameters and the tester, which live as long as the fixture.
        context.wholeImageRect = context.imageRect = context.filterRect = context.scaledImageRect = image;
        context.scaledFilterRect = context.outputImageRect = image;
        context.parameters = &params;
        context.abortTester = &never;
        context.source = source;
        context.destination = destination;
    }

    // Renders the tile once with the current parameters, settings and context. The stages are
    // rebuilt on each call, so a test may change a parameter and run again. Setup has to finish
    // first because it makes the tone lookup in the pipeline. Without a strip the main task is
    // left as a placeholder.
    void Run(TraceSink* sink = nullptr, bool withStrip = true)
    {
        pipeline->ResetStages();
        pipeline->BuildStages(params);
        SetupRenderStageTask<unsigned char> setup(pipeline->stages[0].get(), &context);
        setup.Process();
        task = std::make_shared<BlackAndWhiteMainRenderStageTask<unsigned char>>(pipeline->stages[1].get(), &context);
        // The strip is a view of the destination, so what the task stores can be read back through
        // Sample.
        if (withStrip)
            task->stripImage = MakeStripView(*destination, tile);
        // The sink belongs to the calling test, usually on its stack, so the deleter does nothing;
        // a normal one would free memory that was never allocated on its own.
        if (sink)
            task->SetProgressSink(std::shared_ptr<ProgressUpdateSink>(sink, [](ProgressUpdateSink*) {}));
        task->Process();
    }

    // Both readers take absolute image coordinates. For the destination these must lie inside the
    // tile, 16..79 across and 8..55 down.
    int32_t Sample(int32_t x, int32_t y, int32_t c = 0) const { return destination->PixelPtr(x, y)[c]; }
    int32_t SourceSample(int32_t x, int32_t y, int32_t c = 0) const { return source->PixelPtr(x, y)[c]; }

    std::shared_ptr<Filter> filter;
    VelostraRenderPipeline<unsigned char>* pipeline = nullptr;
    ParameterMap params;
    NeverAbort never;
    RenderContext<unsigned char> context;
    KLRect tile;
    std::shared_ptr<Image<unsigned char>> source, destination;
    std::shared_ptr<BlackAndWhiteMainRenderStageTask<unsigned char>> task;
};

TEST_F(TaskFixture, ProgressClimbsThroughTheStepsAndEndsAtOne)
{
    // A texture layer composited before the grain or after the toning, as its flag says.
    QTemporaryDir userData;
    ASSERT_TRUE(userData.isValid());
    const QString textures = userData.path() + QStringLiteral("/Korvelline/Velostra 4/Textures");
    ASSERT_TRUE(QDir().mkpath(textures));
    ASSERT_TRUE(QFile::copy(QStringLiteral(VELOSTRA_SOURCE_DIR "/effects/tests/data/textures/paper.png"),
                            textures + QStringLiteral("/paper.png")));
    // The texture folder is found through this variable, so it is set before the first run and
    // removed at the end of the test.
    qputenv("VELOSTRA_USERDATA_DIR", userData.path().toLocal8Bit());
    params.insert(Key::TLop, 100);

    // The two texture layers have the same text except for the tenth field: 1 puts the layer
    // before the grain, 0 after the toning. The plain "0" has no layer, so neither texture range
    // may show progress.
    struct Case
    {
        const char* layers;
        bool beforeGrain, afterToning;
    } cases[] = {
        {"0", false, false},
        {"1*^*0*^*0*^*paper.png*^*5*^*0*^*0.5*^*1*^*1*^*1*^*0*^*0", true, false},
        {"1*^*0*^*0*^*paper.png*^*5*^*0*^*0.5*^*1*^*1*^*0*^*0*^*0", false, true},
    };
    for (const Case& c : cases) {
        params.insert(Key::LLly, QLatin1String(c.layers));
        TraceSink sink;
        Run(&sink);
        ASSERT_FALSE(sink.trace.empty());
        // The steps run in the order of their ranges, and the task ends at 1.
        EXPECT_TRUE(std::is_sorted(sink.trace.begin(), sink.trace.end())) << c.layers;
        EXPECT_GE(sink.trace.front(), 0.0);
        EXPECT_EQ(sink.trace.back(), 1.0);
        // Both ends are open, so a value exactly on a border counts for neither step. The 1e-12
        // lets a step's own end value in despite rounding; the 1e-9 keeps border values out where
        // a range must be empty, so a report of 0.15 does not count as progress between 0.15 and
        // 0.35.
        auto within = [&](double lo, double hi) {
            return std::any_of(sink.trace.begin(), sink.trace.end(), [=](double t) { return t > lo && t < hi; });
        };
        // Colour filter 0 .. 0.05, conversion 0.05 .. 0.075, vignette 0.075 .. 0.15,
        // focus 0.35 .. 0.5; nothing in the unused steps between, nor from the grain
        // and the toning (0.6 .. 0.9); textures 0.5 .. 0.6 or 0.9 .. 1.0.
        EXPECT_TRUE(within(0.0, 0.05 + 1e-12));
        EXPECT_TRUE(within(0.05, 0.075 + 1e-12));
        EXPECT_TRUE(within(0.075, 0.15 + 1e-12));
        EXPECT_TRUE(within(0.35, 0.5 + 1e-12));
        EXPECT_FALSE(within(0.15 + 1e-9, 0.35 - 1e-9));
        EXPECT_FALSE(within(0.6 + 1e-9, 0.9 - 1e-9));
        EXPECT_EQ(within(0.5 + 1e-9, 0.6 - 1e-9), c.beforeGrain) << c.layers;
        EXPECT_EQ(within(0.9 + 1e-9, 1.0 - 1e-9), c.afterToning) << c.layers;
        // The result is grey.
        EXPECT_EQ(Sample(40, 30, 0), Sample(40, 30, 1));
        EXPECT_EQ(Sample(40, 30, 1), Sample(40, 30, 2));
    }
    qunsetenv("VELOSTRA_USERDATA_DIR");
}

TEST_F(TaskFixture, SetupMakesTheGreyLookupOfTheModeOnly)
{
    Run();
    ASSERT_TRUE(pipeline->greyToneLookup);
    EXPECT_FALSE(pipeline->colourToneLookup);
    // The row has 10000 entries and entry i stands for brightness i / 9999, so the last one is
    // exactly 1. The samples take both ends, their neighbours and the middle.
    const Image<float>& row = *pipeline->greyToneLookup;
    EXPECT_EQ(row.Bounds(), KLRect(0, 0, 10000, 1));
    // Identity curves and no push: the row holds its input brightness.
    for (int32_t i : {0, 1, 4999, 9998, 9999})
        EXPECT_FLOAT_EQ(row.PixelPtr(i, 0)[0], float(i) / 9999.0f) << i;
}

TEST_F(TaskFixture, APlaceholderTaskDoesNothing)
{
    // 7 is a marker: the source has 40 + 20 = 60 at the pixel checked below, so neither a
    // processed result nor a copied source is likely to pass for an untouched destination.
    destination->FillRect(7, tile);
    TraceSink sink;
    Run(&sink, false);
    EXPECT_TRUE(sink.trace.empty());
    EXPECT_EQ(Sample(20, 20), 7);
}

TEST_F(TaskFixture, ZeroIntensityKeepsTheSource)
{
    // The mix is o + (q - o) x 0 / 100 = o, so the stored sample must equal the source exactly,
    // here 87, 108 and 129.
    params.insert(Key::Intn, 0);
    Run();
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(Sample(33, 21, c), SourceSample(33, 21, c));
}

TEST_F(TaskFixture, SelectionBlendsTheSourceBackOutsideTheMask)
{
    // Left half selected, right half not.
    SingleChannelImage<unsigned char> mask(KLRect(0, 0, 96, 64));
    mask.FillRect(0, mask.Bounds());
    // The mask is first filled with 0 and then set to 255 for x below 48. The tile spans 16..79,
    // so it has pixels on both sides of the border: x = 70 must keep its source, x = 20 must
    // change.
    mask.FillRect(255, KLRect(0, 0, 48, 64));
    context.scaledMask = context.fullMask = &mask;
    Run();
    for (int32_t c = 0; c < 3; ++c)
        EXPECT_EQ(Sample(70, 30, c), SourceSample(70, 30, c));
    EXPECT_NE(Sample(20, 30, 0), SourceSample(20, 30, 0));

    // A strip outside the mask's bounds: no working area, the source stays, and the
    // task still finishes its progress.
    SingleChannelImage<unsigned char> corner(KLRect(0, 0, 4, 4));
    corner.FillRect(255, corner.Bounds());
    context.scaledMask = context.fullMask = &corner;
    TraceSink sink;
    Run(&sink);
    EXPECT_EQ(Sample(50, 40, 1), SourceSample(50, 40, 1));
    ASSERT_FALSE(sink.trace.empty());
    EXPECT_EQ(sink.trace.back(), 1.0);
}

TEST_F(TaskFixture, AFinalRenderToANewLayerLeavesTheSelectionToTheHost)
{
    TestHostAdapter host;
    host.SetCanOutputToNewLayer(true);
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    SingleChannelImage<unsigned char> mask(KLRect(0, 0, 96, 64));
    // Nothing is selected, so an applied mask brings the source back everywhere. A changed pixel
    // therefore shows that the task left the mask alone, which is expected only for a final render
    // that goes to a new layer.
    mask.FillRect(0, mask.Bounds());
    context.scaledMask = context.fullMask = &mask;

    struct Case
    {
        bool outputOnNewLayer, notFinalRender, maskApplied;
    } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    for (const Case& c : cases) {
        // The choice is saved before Run because the pipeline takes it from the settings while it
        // is run.
        QSettings().setValue(QStringLiteral("FilterDialog/Output On New Layer"), c.outputOnNewLayer);
        context.notFinalRender = c.notFinalRender;
        Run();
        EXPECT_EQ(pipeline->outputOnNewLayer, c.outputOnNewLayer);
        // Two channels are compared because a grey result could match one by chance. The source
        // has 110 and 170 here, so a pixel with equal channels cannot match both.
        EXPECT_EQ(Sample(40, 30, 0) == SourceSample(40, 30, 0) && Sample(40, 30, 2) == SourceSample(40, 30, 2),
                  c.maskApplied)
            << c.outputOnNewLayer << c.notFinalRender;
    }
    GeneralFilter::Destroy(facade);
}

TEST_F(TaskFixture, DisableGrainLeavesTheGrainOutOnly)
{
    Run();
    // The next run writes into the same destination, so the grained result is copied first.
    const auto grained = std::make_shared<Image<unsigned char>>(*destination);
    std::vector<unsigned char> withGrain(grained->Data(), grained->Data() + grained->buffer.ByteSize());

    QSettings().setValue(QStringLiteral("FilterDialog/Velostra/Disable Grain"), true);
    Run();
    std::vector<unsigned char> disabled(destination->Data(), destination->Data() + destination->buffer.ByteSize());
    EXPECT_TRUE(pipeline->disableGrain);
    EXPECT_NE(disabled, withGrain);

    // Clearing the settings removes the switch again, so in the third run only the strength of 0
    // keeps the grain out. Equal bytes then show that the switch drops the grain and changes no
    // other step.
    QSettings().clear();
    params.insert(Key::CGst, 0.0);
    Run();
    std::vector<unsigned char> none(destination->Data(), destination->Data() + destination->buffer.ByteSize());
    EXPECT_EQ(disabled, none);
}

TEST_F(TaskFixture, AStripThatFailsHoldsTheSource)
{
    // No mix and no selection: the store would overwrite the whole strip, and an abort
    // on the way (here in the grain's or the fused rows' tests, after the conversion's
    // and vignette's) still leaves the source in it, whichever step it hits.
    struct AbortAfterCalls : AbortTester
    {
        int remaining;
        bool IsAborted() override { return remaining-- <= 0; }
        void ThrowIfAborted() override
        {
            if (IsAborted())
                throw RenderAbortException();
        }
    };
    for (int calls : {0, 30, 200}) {
        AbortAfterCalls abort;
        abort.remaining = calls;
        context.abortTester = &abort;
        // The marker is renewed for each count, so source samples found afterwards must have been
        // written by this failed run and not left by the one before.
        destination->FillRect(7, tile);
        EXPECT_THROW(Run(), RenderAbortException) << calls;
        for (int32_t y = tile.top; y < tile.bottom; y += 5)
            for (int32_t x = tile.left; x < tile.right; x += 3)
                for (int32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(Sample(x, y, c), SourceSample(x, y, c)) << calls << " " << x << "," << y;
    }
    // The last tester went out of scope with the loop, so the context must not go on pointing at
    // it.
    context.abortTester = &never;
}

} // namespace
