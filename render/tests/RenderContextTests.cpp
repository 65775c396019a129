// The records that connect the render driver, stages, tasks and effects.
#include <gtest/gtest.h>

#include "render/RenderContext.h"
#include "render/RenderStage.h"

namespace {

// Makes one task per thread, so a test can predict the length of the list.
struct CountingStage : RenderStage<unsigned char>
{
    using RenderStage<unsigned char>::RenderStage;
    void CreateTasks(RenderStageTaskList<unsigned char>& tasks, uint32_t threadCount,
                     RenderContext<unsigned char>* context) override
    {
        // The caller's list may already hold entries; without this the five from the test below
        // would stay in front of the new tasks.
        tasks.clear();
        for (uint32_t i = 0; i < threadCount; ++i)
            tasks.push_back(std::make_shared<RenderStageTask<unsigned char>>(this, context));
    }
};

struct StripTask : TileRenderStageTask<unsigned short>
{
    using TileRenderStageTask<unsigned short>::TileRenderStageTask;
};

} // namespace

TEST(RenderContext, StartsEmptyWithoutMasks)
{
    // Effects and stages may test these fields before the driver fills them, so each must start as
    // empty, null or neutral.
    RenderContext<unsigned short> c;
    EXPECT_TRUE(c.imageRect.IsEmpty() && c.wholeImageRect.IsEmpty() && c.scaledImageRect.IsEmpty());
    EXPECT_EQ(c.outputImageRect, KLRect());
    EXPECT_FALSE(c.source);
    EXPECT_FALSE(c.destination);
    EXPECT_EQ(c.scaledMask, nullptr);
    EXPECT_EQ(c.fullMask, nullptr);
    EXPECT_EQ(c.parameters, nullptr);
    // A neutral factor, so coordinates multiplied or divided by it stay as they are.
    EXPECT_EQ(c.inverseScale, 1.0);
    EXPECT_FALSE(c.notFinalRender);
}

TEST(RenderContext, ReleasesItsImageHoldersOnly)
{
    auto image = std::make_shared<Image<unsigned char>>(PixelLayout(0, 3, false), KLRect(0, 0, 4, 4));
    {
        RenderContext<unsigned char> c;
        c.source = image;
        c.destination = image;
        // The local pointer, source and destination each hold one reference.
        EXPECT_EQ(image.use_count(), 3);
    }
    // The context's end gives back its two references and leaves the image to its remaining owner.
    EXPECT_EQ(image.use_count(), 1);
}

TEST(RenderStage, BaseAnswersAndTaskProgressSink)
{
    RenderPipeline<unsigned char> pipeline;
    CountingStage stage(&pipeline);
    RenderContext<unsigned char> c;
    EXPECT_EQ(stage.GetProgressWeight(&c), 1.0);
    EXPECT_EQ(stage.GetAuxiliaryInputBuffer(PixelLayout(), &c), nullptr);
    // Five null entries stand in for a list left from earlier use; the size of 3 below proves they
    // were dropped.
    RenderStageTaskList<unsigned char> tasks(5);
    stage.CreateTasks(tasks, 3, &c);
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0]->stage, &stage);
    EXPECT_EQ(tasks[0]->context, &c);
    EXPECT_FALSE(tasks[0]->GetProgressSink());
    auto sink = std::make_shared<RenderStageTaskProgress>();
    tasks[0]->SetProgressSink(sink);
    EXPECT_EQ(tasks[0]->GetProgressSink(), sink);
    tasks[0]->Process(); // the base does nothing

    // The constructor has to accept a null stage and context, and the strip image stays unset
    // until someone assigns it.
    StripTask strip(nullptr, nullptr);
    EXPECT_FALSE(strip.stripImage);
}

TEST(RenderPipeline, BaseCutsSquaresOfSide1000)
{
    RenderPipeline<unsigned short> pipeline;
    // With sides of at most 1000, a width of 2500 needs three columns and a height of 1200 two
    // rows, which makes six tiles.
    const KLRectList tiles = pipeline.SplitIntoTiles(KLRect(0, 0, 2500, 1200), ParameterMap());
    EXPECT_EQ(tiles, SplitRectIntoSquares(KLRect(0, 0, 2500, 1200), 1000));
    EXPECT_EQ(tiles.size(), 6u);
    EXPECT_TRUE(pipeline.stages.empty());
}
