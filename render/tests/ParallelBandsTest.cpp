// The parallel "for" over bands that the film tasks of wide-apron looks run their
// steps on: every item once, the calling thread alone when the pool is busy, abort,
// failures and progress from the calling thread only.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "render/ParallelBands.h"
#include "imaging/Progress.h"
#include "imaging/PixelPool.h"

namespace {

// Aborts once set; safe to ask from any thread.
class FlagAbort : public AbortTester
{
public:
    bool IsAborted() override { return flag.load(); }
    void ThrowIfAborted() override
    {
        if (IsAborted())
            throw RenderAbortException();
    }
    std::atomic<bool> flag{false};
};

// Every value with the thread that reported it.
class ThreadTraceSink : public ProgressUpdateSink
{
public:
    void SetProgress(double f) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(f);
        threads.push_back(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<double> values;
    std::vector<std::thread::id> threads;
};

int Ways()
{
    return std::max(2, PixelPool()->maxThreadCount());
}

} // namespace

TEST(ParallelBands, EveryItemRunsOnceInChunksOfTheSizeAsked)
{
    struct Case
    {
        int32_t count, chunk;
        uint32_t ways;
    };
    const Case cases[] = {{0, 4, 4}, {1, 1, 1}, {10, 3, 1}, {100, 7, 4}, {1000, 1, uint32_t(Ways())}, {5, 100, 8},
                          {37, 0, 3}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> seen(size_t(std::max(c.count, 1)));
        std::atomic<bool> badChunk{false};
        const int32_t chunk = std::max(1, c.chunk);
        ParallelBands(c.ways).Run(c.count, c.chunk, [&](int32_t begin, int32_t end) {
            if (begin % chunk != 0 || end - begin > chunk || end <= begin || end > c.count)
                badChunk = true;
            for (int32_t i = begin; i < end; ++i)
                ++seen[size_t(i)];
        });
        EXPECT_FALSE(badChunk) << c.count << " " << c.chunk;
        for (int32_t i = 0; i < c.count; ++i)
            EXPECT_EQ(seen[size_t(i)].load(), 1) << c.count << " " << c.chunk << " item " << i;
    }
}

TEST(ParallelBands, RunsOneAfterAnotherKeepTheirHelpersAndTheEndLetsThemGo)
{
    // The runs of one object share helpers: items still run once each, no more
    // threads than the ways ever work one run, and once the object is gone the pool
    // has nothing left running.
    QThreadPool* pool = PixelPool();
    const uint32_t ways = uint32_t(std::min(Ways(), 4));
    {
        const ParallelBands bands(ways);
        for (int run = 0; run < 50; ++run) {
            std::vector<std::atomic<int>> seen(size_t(40 + run));
            std::mutex mutex;
            std::vector<std::thread::id> workers;
            bands.Run(int32_t(seen.size()), 1 + run % 3, [&](int32_t begin, int32_t end) {
                for (int32_t i = begin; i < end; ++i)
                    ++seen[size_t(i)];
                std::lock_guard<std::mutex> lock(mutex);
                if (std::find(workers.begin(), workers.end(), std::this_thread::get_id()) == workers.end())
                    workers.push_back(std::this_thread::get_id());
            });
            for (size_t i = 0; i < seen.size(); ++i)
                ASSERT_EQ(seen[i].load(), 1) << "run " << run << " item " << i;
            EXPECT_LE(workers.size(), size_t(ways)) << "run " << run;
            // A run inside a chunk of another one still works every item.
            if (run == 10) {
                std::atomic<int> inner{0};
                bands.Run(4, 1, [&](int32_t, int32_t) { bands.Run(8, 1, [&](int32_t, int32_t) { ++inner; }); });
                EXPECT_EQ(inner.load(), 32);
            }
        }
    }
    EXPECT_TRUE(pool->waitForDone(10000));
}

TEST(ParallelBands, RowBandsCoverTheAreaAndChunkSizesFollowTheWays)
{
    const KLRect area(3, 10, 50, 75);
    std::atomic<int64_t> pixels{0};
    std::atomic<bool> outside{false};
    ParallelBands(4).ForRows(area, 8, [&](const KLRect& band) {
        if (!band.IsInside(area) || band.left != area.left || band.right != area.right)
            outside = true;
        pixels += band.Area();
    });
    EXPECT_FALSE(outside);
    EXPECT_EQ(pixels.load(), area.Area());

    EXPECT_EQ(ParallelBands(1).ChunkFor(100, 4), 25);
    EXPECT_EQ(ParallelBands(4).ChunkFor(100, 4), 7);
    EXPECT_EQ(ParallelBands(4).ChunkFor(100, 4, 8), 8);   // whole blocks of lines
    EXPECT_EQ(ParallelBands(15).ChunkFor(10, 4, 24), 24); // at least one block
    EXPECT_EQ(ParallelBands(4).ChunkFor(0, 4), 1);

    // A task alone: bands of about 256 K pixels, never below 64 rows; a task helped by
    // the pool: about four bands per thread (or as many as asked), at most 64 rows.
    EXPECT_EQ(PointwiseBandRows(ParallelBands(1), KLRect(0, 0, 4096, 3000)), 64);
    EXPECT_EQ(PointwiseBandRows(ParallelBands(1), KLRect(0, 0, 4096, 3000), 16), 64);
    EXPECT_EQ(PointwiseBandRows(ParallelBands(15), KLRect(0, 0, 3600, 3200), 16), 14);
    EXPECT_EQ(PointwiseBandRows(ParallelBands(4), KLRect(0, 0, 3600, 3200), 8), 64);
    EXPECT_EQ(PointwiseBandRows(ParallelBands(1), KLRect(0, 0, 400, 200)), 655);
    EXPECT_EQ(PointwiseBandRows(ParallelBands(1), KLRect(0, 0, 8192, 100)), 64);
    EXPECT_EQ(PointwiseBandRows(ParallelBands(15), KLRect(0, 0, 3600, 3200)), 54);
    EXPECT_EQ(PointwiseBandRows(ParallelBands(4), KLRect(0, 0, 3600, 3200)), 64);
}

TEST(ParallelBands, TheCallingThreadFinishesAloneWhenThePoolIsBusy)
{
    // Every pool thread waits until the run has ended: the helpers the run asks for
    // start only afterwards, when the run's items (and its body) are long gone.
    QThreadPool* pool = PixelPool();
    const int threads = pool->maxThreadCount();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> blocked{0};
    for (int i = 0; i < threads; ++i)
        pool->start([released, &blocked] {
            ++blocked;
            released.wait();
        });
    while (blocked.load() < threads)
        std::this_thread::yield();

    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> items{0}, elsewhere{0};
    {
        std::vector<int> local(64, 0); // the body's state dies with this scope
        ParallelBands(uint32_t(threads) + 1).Run(64, 1, [&](int32_t begin, int32_t) {
            local[size_t(begin)] = 1;
            ++items;
            if (std::this_thread::get_id() != caller)
                ++elsewhere;
        });
    }
    EXPECT_EQ(items.load(), 64);
    EXPECT_EQ(elsewhere.load(), 0);
    release.set_value();
    pool->waitForDone();
}

TEST(ParallelBands, AnAbortStartsNoFurtherChunkAndThrows)
{
    FlagAbort abort;
    std::atomic<int> ran{0};
    ThreadTraceSink sink;
    EXPECT_THROW(ParallelBands(uint32_t(Ways()), &abort)
                     .Run(
                         1000, 1,
                         [&](int32_t begin, int32_t) {
                             ++ran;
                             if (begin == 10)
                                 abort.flag = true;
                         },
                         &sink),
                 RenderAbortException);
    EXPECT_LT(ran.load(), 1000);
    EXPECT_TRUE(sink.values.empty() || sink.values.back() < 1.0);

    // Aborted before the first chunk: nothing runs.
    ran = 0;
    EXPECT_THROW(ParallelBands(4, &abort).Run(100, 1, [&](int32_t, int32_t) { ++ran; }), RenderAbortException);
    EXPECT_EQ(ran.load(), 0);
}

TEST(ParallelBands, AChunksFailureReachesTheCallerOnceTheOthersHaveEnded)
{
    for (uint32_t ways : {1u, 4u}) {
        std::atomic<int> running{0}, after{0};
        std::atomic<bool> failed{false};
        EXPECT_THROW(ParallelBands(ways).Run(200, 1,
                                             [&](int32_t begin, int32_t) {
                                                 ++running;
                                                 if (failed)
                                                     ++after;
                                                 if (begin == 50) {
                                                     failed = true;
                                                     --running;
                                                     throw std::bad_alloc();
                                                 }
                                                 --running;
                                             }),
                     std::bad_alloc)
            << ways;
        EXPECT_EQ(running.load(), 0) << ways; // no chunk still runs when the call returns
        EXPECT_LT(after.load(), 150) << ways;
    }
}

TEST(ParallelBands, ProgressClimbsToOneFromTheCallingThreadOnly)
{
    for (uint32_t ways : {1u, 3u, uint32_t(Ways())}) {
        ThreadTraceSink sink;
        ParallelBands(ways).Run(
            500, 3,
            [](int32_t, int32_t) {
                volatile double x = 0.0;
                for (int i = 0; i < 2000; ++i)
                    x = x + 1.0;
            },
            &sink);
        ASSERT_FALSE(sink.values.empty());
        EXPECT_TRUE(std::is_sorted(sink.values.begin(), sink.values.end())) << ways;
        EXPECT_EQ(sink.values.back(), 1.0) << ways;
        EXPECT_GE(sink.values.front(), 0.0);
        for (const std::thread::id& id : sink.threads)
            EXPECT_EQ(id, std::this_thread::get_id()) << ways;
    }
}
