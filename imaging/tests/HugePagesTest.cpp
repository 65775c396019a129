#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/HugePages.h"

TEST(LargeBlock, EverySizeIsUsableToItsLastByteAndImpossibleSizesFail)
{
    constexpr size_t kHuge = size_t(2) << 20;
    for (const size_t size : {size_t(1), kHuge - 1, kHuge, kHuge + 1, 9 * kHuge + 17}) {
        auto* block = static_cast<unsigned char*>(AllocateLargeBlock(size));
        ASSERT_NE(block, nullptr) << size;
        std::memset(block, 0x5A, size);
        EXPECT_EQ(block[size - 1], 0x5A);
        if (size >= kHuge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHuge, 0u) << size;
        }
        std::free(block);
    }
    // Sizes whose rounding to whole huge pages would overflow, or that no system has.
    EXPECT_EQ(AllocateLargeBlock(SIZE_MAX), nullptr);
    EXPECT_EQ(AllocateLargeBlock(SIZE_MAX - kHuge), nullptr);
}

TEST(LargeBlock, ReleasedHugePagesStayUsableAndReadZeroWhileTheRestKeepsItsValues)
{
    constexpr size_t kHuge = size_t(2) << 20;
    constexpr size_t kSize = 6 * kHuge;
    auto* block = static_cast<unsigned char*>(AllocateLargeBlock(kSize));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, kSize);
    // Only the whole huge pages inside the range go: the first, which the range starts
    // inside, keeps its values.
    ReleaseHugePages(block + 1, kSize - 1);
    EXPECT_EQ(block[kHuge - 1], 0x5A);
    EXPECT_EQ(block[kHuge], 0);
    EXPECT_EQ(block[kSize - 1], 0);
    std::memset(block, 0x33, kSize);
    EXPECT_EQ(block[kSize - 1], 0x33);
    std::free(block);
}
