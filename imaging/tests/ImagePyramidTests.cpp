// The image pyramid: level geometry, level contents, level choice, masks, and the
// build's state through failures, cancels and stray notices.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "imaging/ImagePyramid.h"
#include "imaging/PixelPool.h"
#include "imaging/tests/ResampleTestImages.h"

using namespace resample_test;

namespace {

// Handles GUI events until cond holds or the time is up.
template <typename Cond>
bool WaitFor(Cond cond, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Completions
{
    int count = 0;
    explicit Completions(ImagePyramid& p)
    {
        QObject::connect(&p, &ImagePyramid::PyramidCompleted, [this] { ++count; });
    }
};

// Holds every tile until released.
class Gate
{
public:
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    // True once a tile is held at the gate (a job is running), false after 10 s.
    bool WaitForArrival()
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return arrived_ > 0; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int arrived_ = 0;
};

class GatedTiles : public ImageResize::ScaleTile<unsigned char>
{
public:
    explicit GatedTiles(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    KLResult operator()(const std::shared_ptr<ImageResize::ScaleTileData<unsigned char>>& job) const override
    {
        gate_->Wait();
        return ScaleTile::operator()(job);
    }

private:
    std::shared_ptr<Gate> gate_;
};

// Reports running out of memory for the tiles of one level.
class FailingLevel : public ImageResize::ScaleTile<unsigned char>
{
public:
    explicit FailingLevel(KLRect level) : level_(level) {}
    KLResult operator()(const std::shared_ptr<ImageResize::ScaleTileData<unsigned char>>& job) const override
    {
        if (job->destinationRect == level_)
            return KLResult(KLResult::kOutOfMemory);
        return ScaleTile::operator()(job);
    }

private:
    KLRect level_;
};

// Each level must be the triangle reduction of the one before it.
void ExpectLevelsAreReductions(const ImagePyramid& p)
{
    for (int k = 1; k < p.LevelCount(); ++k) {
        const auto& prev = *p.ImageLevel(k - 1);
        Image<unsigned char> want(prev.layout, p.ImageLevel(k)->Bounds());
        ResampleImage(want, prev, prev.Bounds(), want.Bounds(), kResizeTriangle);
        EXPECT_TRUE(SamePixels(*p.ImageLevel(k), want)) << "level " << k;
    }
}

} // namespace

TEST(ImagePyramid, LevelCounts)
{
    const struct
    {
        int shortSide, levels;
    } cases[] = {{1, 1}, {40, 1}, {63, 1}, {65, 2}, {127, 2}, {129, 3}, {255, 3}, {3000, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(ImagePyramid::LevelCountFor(c.shortSide), c.levels) << c.shortSide;
}

TEST(ImagePyramid, SmallImageCompletesBeforeBuildReturns)
{
    ImagePyramid p;
    Completions done(p);
    EXPECT_EQ(p.Build(Noise<unsigned char>(KLRect(0, 0, 50, 40), 3, 1)), KLResult());
    EXPECT_EQ(done.count, 1);
    EXPECT_TRUE(p.IsComplete());
    EXPECT_EQ(p.LevelCount(), 1);
}

TEST(ImagePyramid, LevelsHalveWithRoundingUp)
{
    ImagePyramid p;
    Completions done(p);
    ASSERT_EQ(p.Build(Noise<unsigned char>(KLRect(0, 0, 130, 130), 3, 2)), KLResult());
    ASSERT_TRUE(WaitFor([&] { return done.count == 1; }));
    ASSERT_EQ(p.LevelCount(), 3);
    EXPECT_EQ(p.ImageLevel(1)->Bounds(), KLRect(0, 0, 65, 65));
    EXPECT_EQ(p.ImageLevel(2)->Bounds(), KLRect(0, 0, 33, 33));
    ExpectLevelsAreReductions(p);

    // 1001 x 600 at the origin: 501 x 300, then 251 x 150.
    ASSERT_EQ(p.Build(Noise<unsigned char>(KLRect(0, 0, 1001, 600), 3, 12)), KLResult());
    ASSERT_TRUE(WaitFor([&] { return done.count == 2; }));
    ASSERT_EQ(p.LevelCount(), 5);
    EXPECT_EQ(p.ImageLevel(1)->Bounds(), KLRect(0, 0, 501, 300));
    EXPECT_EQ(p.ImageLevel(2)->Bounds(), KLRect(0, 0, 251, 150));
}

TEST(ImagePyramid, LargeImageLevelsAndTheirChoice)
{
    ImagePyramid p;
    Completions done(p);
    ASSERT_EQ(p.Build(Noise<unsigned char>(KLRect(0, 0, 4000, 3000), 3, 3)), KLResult());
    ASSERT_TRUE(WaitFor([&] { return done.count == 1; }));
    const KLRect expected[] = {{0, 0, 4000, 3000}, {0, 0, 2000, 1500}, {0, 0, 1000, 750}, {0, 0, 500, 375},
                               {0, 0, 250, 188},   {0, 0, 125, 94},    {0, 0, 63, 47}};
    ASSERT_EQ(p.LevelCount(), 7);
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(p.ImageLevel(k)->Bounds(), expected[k]);
    EXPECT_EQ(p.GetLevelForRect(KLRect(0, 0, 800, 600)), p.ImageLevel(2));
    EXPECT_EQ(p.GetLevelForRect(KLRect(0, 0, 4000, 3000)), p.ImageLevel(0));
    EXPECT_EQ(p.GetLevelForRect(KLRect(0, 0, 10, 10)), p.ImageLevel(6));
    EXPECT_EQ(p.GetLevelForRect(KLRect(0, 0, 4001, 100)), p.ImageLevel(0)); // reaches outside level 0
    EXPECT_EQ(p.GetLevelForRect(KLRect()), p.ImageLevel(0));
    ExpectLevelsAreReductions(p);
}

TEST(ImagePyramid, LevelsOfAnOddOriginAreAbsolute)
{
    ImagePyramid p;
    Completions done(p);
    ASSERT_EQ(p.Build(Noise<unsigned char>(KLRect(101, 51, 1101, 651), 4, 4)), KLResult());
    ASSERT_TRUE(WaitFor([&] { return done.count == 1; }));
    EXPECT_EQ(p.ImageLevel(1)->Bounds(), KLRect(51, 26, 551, 326));
    ExpectLevelsAreReductions(p);
}

TEST(ImagePyramid, MaskSmallerThanTheImage)
{
    ImagePyramid p;
    Completions done(p);
    auto image = Noise<unsigned char>(KLRect(0, 0, 200, 150), 3, 5);
    auto mask = std::make_shared<SingleChannelImage<unsigned char>>(KLRect(50, 40, 120, 100));
    mask->FillRect(255, mask->Bounds());
    ASSERT_EQ(p.Build(image, mask), KLResult());
    ASSERT_TRUE(WaitFor([&] { return done.count == 1; }));
    ASSERT_TRUE(p.HasMask());
    const auto m0 = p.MaskLevel(0);
    ASSERT_EQ(m0->Bounds(), image->Bounds());
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(m0->PixelPtr(x, y)[0], mask->Bounds().Contains(x, y) ? 255 : 0) << x << "," << y;
    ASSERT_EQ(p.MaskLevel(2)->Bounds(), KLRect(0, 0, 50, 38));
    Image<unsigned char> want(p.MaskLevel(1)->layout, p.MaskLevel(1)->Bounds());
    ResampleImage(want, *m0, m0->Bounds(), want.Bounds(), kResizeTriangle);
    EXPECT_TRUE(SamePixels(*p.MaskLevel(1), want));
}

TEST(ImagePyramid, RunningBuildIsNeverAnnouncedComplete)
{
    ImagePyramid p;
    Completions done(p);
    auto gate = std::make_shared<Gate>();
    p.SetTileFunctor(std::make_shared<GatedTiles>(gate));
    ASSERT_EQ(p.Build(Noise<unsigned char>(KLRect(0, 0, 400, 300), 3, 6)), KLResult());
    EXPECT_TRUE(p.IsBuilding());
    EXPECT_EQ(p.FilledLevels(), 1);
    // Only level 0 is filled: a request that would pick a small level gets level 0.
    EXPECT_EQ(p.GetLevelForRect(KLRect(0, 0, 40, 30)), p.ImageLevel(0));
    // Stray notices while level 1 runs change nothing.
    p.advancePyramid();
    p.advancePyramid();
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count, 0);
    EXPECT_FALSE(p.IsComplete());
    EXPECT_EQ(p.FilledLevels(), 1);
    gate->Open();
    ASSERT_TRUE(WaitFor([&] { return done.count == 1; }));
    EXPECT_EQ(p.FilledLevels(), p.LevelCount());
    ExpectLevelsAreReductions(p);
    // Later notices announce nothing more.
    p.advancePyramid();
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count, 1);
}

TEST(ImagePyramid, FailedLevelEmptiesThePyramidAndLeavesNothingBehind)
{
    ImagePyramid p;
    Completions done(p);
    auto image = Noise<unsigned char>(KLRect(0, 0, 400, 300), 3, 7);
    p.SetTileFunctor(std::make_shared<FailingLevel>(KLRect(0, 0, 100, 75)));
    ASSERT_EQ(p.Build(image), KLResult());
    ASSERT_TRUE(WaitFor([&] { return !p.IsBuilding(); }));
    EXPECT_EQ(done.count, 0);
    EXPECT_EQ(p.LevelCount(), 0);
    EXPECT_EQ(p.LastResult(), KLResult(KLResult::kOutOfMemory));
    EXPECT_EQ(p.GetLevelForRect(KLRect(0, 0, 10, 10)), nullptr);

    // The next build runs to its end.
    p.SetTileFunctor(nullptr);
    ASSERT_EQ(p.Build(image), KLResult());
    ASSERT_TRUE(WaitFor([&] { return done.count == 1; }));
    EXPECT_EQ(p.LevelCount(), 4);
    EXPECT_EQ(p.LastResult(), KLResult());
    ExpectLevelsAreReductions(p);
}

TEST(ImagePyramid, CancelAndRebuild)
{
    ImagePyramid p;
    Completions done(p);
    p.CancelBuild(); // empty and idle: only resets
    EXPECT_EQ(p.LevelCount(), 0);
    EXPECT_EQ(p.GetLevelForRect(KLRect(0, 0, 10, 10)), nullptr);

    auto gate = std::make_shared<Gate>();
    p.SetTileFunctor(std::make_shared<GatedTiles>(gate));
    auto image = Noise<unsigned char>(KLRect(0, 0, 300, 300), 3, 8);
    ASSERT_EQ(p.Build(image), KLResult());
    gate->Open(); // the running tiles finish; cancel waits for them
    p.CancelBuild();
    EXPECT_FALSE(p.IsBuilding());
    EXPECT_EQ(p.LevelCount(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count, 0);

    // Building again over a build still running cancels the old one first.
    p.SetTileFunctor(nullptr);
    ASSERT_EQ(p.Build(image), KLResult());
    ASSERT_EQ(p.Build(image), KLResult());
    ASSERT_TRUE(WaitFor([&] { return done.count >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count, 1);
    ExpectLevelsAreReductions(p);
}

TEST(ImagePyramid, LargerPyramidNeverCompletesInsideBuild)
{
    // However fast the pool fills the levels, a build of several levels returns with
    // only level 0 filled and announces its end from the event loop: a caller that
    // builds again right away always cancels a build under way.
    ImagePyramid p;
    Completions done(p);
    auto image = Noise<unsigned char>(KLRect(0, 0, 64, 64), 3, 10); // 64 x 64 and 32 x 32
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(p.Build(image), KLResult());
        ASSERT_TRUE(p.IsBuilding()) << "build " << i;
        ASSERT_EQ(p.FilledLevels(), 1) << "build " << i;
        ASSERT_EQ(done.count, i) << "build " << i;
        ASSERT_TRUE(WaitFor([&] { return done.count == i + 1; }));
    }
    ExpectLevelsAreReductions(p);
}

TEST(ImagePyramid, DestroyedWhileALevelRuns)
{
    // The destructor does not wait: the running level's jobs must keep the images they
    // read and write alive until they end, instead of writing into freed pixels.
    auto gate = std::make_shared<Gate>();
    std::weak_ptr<Image<unsigned char>> level1, mask1;
    {
        ImagePyramid p;
        p.SetTileFunctor(std::make_shared<GatedTiles>(gate));
        auto mask = std::make_shared<SingleChannelImage<unsigned char>>(KLRect(0, 0, 300, 200));
        mask->FillRect(255, mask->Bounds());
        ASSERT_EQ(p.Build(Noise<unsigned char>(KLRect(0, 0, 300, 200), 3, 9), mask), KLResult());
        ASSERT_TRUE(p.IsBuilding());
        ASSERT_TRUE(gate->WaitForArrival()); // a job of the level runs (not only queued)
        level1 = p.ImageLevel(1);
        mask1 = p.MaskLevel(1);
    }
    EXPECT_FALSE(level1.expired());
    EXPECT_FALSE(mask1.expired());
    gate->Open();
    PixelPool()->waitForDone();
    EXPECT_TRUE(level1.expired()) << "released once the jobs are done";
    EXPECT_TRUE(mask1.expired());
}

TEST(ImagePyramid, BuildNeedsAnImage)
{
    ImagePyramid p;
    EXPECT_EQ(p.Build(nullptr), KLResult(KLResult::kError));
    EXPECT_EQ(p.Build(std::make_shared<Image<unsigned char>>()), KLResult(KLResult::kError));
    EXPECT_EQ(p.LevelCount(), 0);
}
