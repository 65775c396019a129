// The working-image cache of a render: freed working images lend their memory to the
// next ones of the same size while a render runs, and only then.
#include <gtest/gtest.h>

#include <algorithm>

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
