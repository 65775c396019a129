// The working-image cache of a render: freed working images lend their memory to the
// next ones of the same or a somewhat smaller size while a render runs, and only then.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "effects/WorkingImage.h"

namespace {

const PixelLayout kRgb(0, 3, false);
const KLRect kStrip(100, 40, 700, 706); // a strip of a few megabytes
const KLRect kNextStrip(700, 40, 1300, 706);

} // namespace

TEST(WorkingImageCache, FreedMemoryServesTheNextImageOfTheRenderOnly)
{
    const float* first = nullptr;
    {
        const WorkingImageCache render;
        auto a = CreateFloatImageLike(kRgb, kStrip);
        first = a->Data();
        // A cached image is laid out exactly as an owning one.
        EXPECT_EQ(a->Bounds(), kStrip);
        EXPECT_EQ(a->layout.totalChannels, 3);
        EXPECT_EQ(a->buffer.rowBytes, kStrip.Width() * 3 * 4);
        EXPECT_EQ(a->pixelStrideT, 3);
        a.reset();

        // The next strip of the same size (anywhere) gets the same memory, also from a
        // render nested in this one; a much smaller image does not take it.
        const WorkingImageCache nested;
        auto small = CreateFloatImageLike(PixelLayout(4, 1, false), KLRect(0, 0, 16, 16));
        auto b = CreateFloatImageLike(kRgb, kNextStrip);
        EXPECT_EQ(b->Data(), first);
        EXPECT_NE(small->Data(), first);
        std::fill_n(b->Data(), size_t(kStrip.Area()) * 3, 0.5f);
        EXPECT_EQ(*b->PixelPtr(kNextStrip.right - 1, kNextStrip.bottom - 1), 0.5f);

        // Two images alive at once never share memory.
        auto c = CreateFloatImageLike(kRgb, kStrip);
        EXPECT_NE(c->Data(), b->Data());
    }
    // Outside a render the image owns its pixels again.
    auto d = CreateFloatImageLike(kRgb, kStrip);
    EXPECT_TRUE(d->buffer.ownsData);
}

TEST(WorkingImageCache, AnImageMayOutliveTheRender)
{
    std::shared_ptr<Image<float>> kept;
    {
        const WorkingImageCache render;
        kept = CreateFloatImageLike(kRgb, kStrip);
        std::fill_n(kept->Data(), size_t(kStrip.Area()) * 3, 0.25f);
    }
    // Its memory stays valid until the holder lets go; a later render starts a cache
    // of its own.
    EXPECT_EQ(*kept->PixelPtr(kStrip.right - 1, kStrip.bottom - 1), 0.25f);
    kept.reset();
    const WorkingImageCache later;
    auto fresh = CreateFloatImageLike(kRgb, kStrip);
    EXPECT_FALSE(fresh->buffer.ownsData);
}

TEST(WorkingImageCache, ASomewhatLargerBlockServesASmallerImageTheSmallestFirst)
{
    const KLRect small(0, 0, 600, 560);  // about 0.84 of kStrip
    const KLRect large(0, 0, 600, 860);  // about 1.3 of kStrip
    const WorkingImageCache render;
    auto a = CreateFloatImageLike(kRgb, kStrip);
    auto b = CreateFloatImageLike(kRgb, large);
    const float* fitting = a->Data();
    const float* larger = b->Data();
    a.reset();
    b.reset();

    // Of the two freed blocks, the smaller one that holds the request is taken.
    auto c = CreateFloatImageLike(kRgb, small);
    EXPECT_EQ(c->Data(), fitting);
    EXPECT_EQ(c->Bounds(), small);
    EXPECT_EQ(c->buffer.rowBytes, small.Width() * 3 * 4);
    // The other one, somewhat larger than the next request, serves it.
    auto e = CreateFloatImageLike(kRgb, kNextStrip);
    EXPECT_EQ(e->Data(), larger);

    // A much smaller request takes the smallest larger block too once fresh memory
    // would lift the render above its peak: that block would be freed otherwise.
    e.reset();
    auto tiny = CreateFloatImageLike(kRgb, KLRect(0, 0, 600, 300));
    EXPECT_EQ(tiny->Data(), larger);
    tiny.reset();

    // Raw render memory (the engine's tile images) shares the same blocks.
    c.reset();
    auto block = CreateRenderBlock(size_t(small.Area()) * 12);
    EXPECT_EQ(static_cast<const void*>(block.get()), static_cast<const void*>(fitting));
}

TEST(WorkingImageCache, ImagesMadeAndFreedOnManyThreadsNeverShareMemory)
{
    // Threads of a tile make and free strips of a few sizes at once; each fills its
    // image with its own value and finds it intact before letting go, so two live
    // images never hold the same block and a freed one always goes back whole.
    const WorkingImageCache render;
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::atomic<int> damaged{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &damaged] {
            for (int round = 0; round < 12; ++round) {
                const KLRect rect(0, 0, 512, 200 + 40 * ((t + round) % 5));
                auto image = CreateFloatImageLike(PixelLayout(4, 1, false), rect);
                auto raw = CreateRenderBlock(size_t(rect.Area()) * 2);
                const float mark = float(t * 100 + round);
                const size_t n = size_t(rect.Area());
                std::fill_n(image->Data(), n, mark);
                std::fill_n(raw.get(), n * 2, static_cast<unsigned char>(t));
                std::this_thread::yield();
                if (std::count(image->Data(), image->Data() + n, mark) != std::ptrdiff_t(n) ||
                    std::count(raw.get(), raw.get() + n * 2, static_cast<unsigned char>(t)) != std::ptrdiff_t(n * 2))
                    ++damaged;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(damaged.load(), 0);
}
