/*
 * Checks that flush-to-zero is on in the main thread and in a thread started from it, by the flag
 * and by real arithmetic.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/FloatEnvironment.h"

TEST(FloatEnvironment, DenormalsFlushToZeroOnThreadsStartedAfterMain)
{
    // volatile keeps the product from being folded at compile time, where the thread's mode has no
    // say.
    volatile float tiny = 1e-38f;
    bool threadMode = false;
    float threadResult = 1.0f;
    std::thread t([&] {
        threadMode = FlushToZeroEnabled();
        // About 1e-41, which a float could still hold as a denormal, so exactly 0 shows the flush.
        threadResult = tiny * 1e-3f; // denormal result
    });
    t.join();
    EXPECT_TRUE(FlushToZeroEnabled());
    EXPECT_TRUE(threadMode);
    EXPECT_EQ(threadResult, 0.0f);
}
