/*
 * Checks how text is formatted into a fixed buffer and how a failed check travels from KL_ASSERT
 * to the handler in the registry, also from a worker thread. The registry is one shared instance,
 * so a test that replaces its handler saves the old one first and puts it back at the end. The
 * last two tests cover the hand-over to the GUI thread: one where it cannot be delivered, one
 * where the handler itself throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <thread>

#include "app/Assertions.h"

TEST(FormatMessageText, BoundsAndCodes)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(FormatMessageText(buffer, 0, "%s", "text"), kFormatInvalidArgument);
    EXPECT_EQ(buffer[0], 'x'); // untouched
    EXPECT_EQ(FormatMessageText(buffer, 1, "%s", "text"), kFormatTruncated);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(FormatMessageText(buffer, sizeof buffer, "line %d", 12345), kFormatTruncated);
    EXPECT_STREQ(buffer, "line 12");
    EXPECT_EQ(FormatMessageText(buffer, sizeof buffer, "line %d", 1), 0u);
    EXPECT_STREQ(buffer, "line 1");
    // 2147483648 is one more than a signed 32-bit int holds; the size is refused although "x"
    // would fit.
    EXPECT_EQ(FormatMessageText(buffer, 2147483648u, "%s", "x"), kFormatInvalidArgument);
}

TEST(AssertionHandlerRegistry, FailedChecksReachTheCurrentHandlerFromAnyThread)
{
    AssertionHandlerRegistry& registry = AssertionHandlerRegistry::Instance();
    const AssertionHandler previous = registry.handler;
    struct Seen
    {
        std::string file;
        int line = 0;
        std::string function;
        int count = 0;
    } seen;
    // The lambda holds seen by reference, so it must be out of the registry before this test
    // returns.
    registry.SetHandler([&](const char* file, int line, const char* function, void* result) {
        EXPECT_EQ(result, nullptr);
        seen = {file, line, function, seen.count + 1};
    });
    // Names the line directly below, so nothing may come between this one and the failing check.
    const int line = __LINE__ + 1;
    KL_ASSERT(1 + 1 == 3);
    KL_ASSERT(true);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.line, line);
    EXPECT_NE(seen.file.find("AssertionsTest.cpp"), std::string::npos);
    EXPECT_NE(seen.function.find("TestBody"), std::string::npos);

    std::thread worker([] { KL_ASSERT(false); });
    // seen has no lock; joining first makes the worker's write visible here.
    worker.join();
    EXPECT_EQ(seen.count, 2);
    registry.SetHandler(previous);
}

TEST(QtAssertionHandler, WithoutTheApplicationObjectTheWorkerGoesOn)
{
    // The test program has no StandaloneHostApplication: the hand-over to the GUI
    // thread cannot be delivered, and the worker must not wait for an answer.
    SetMessageBoxesAllowed(false);
    std::thread worker([] { QtAssertionHandler("file.cpp", 7, "Function", nullptr); });
    // A handler that waited for an answer would hang the test here, so returning at all is the
    // result.
    worker.join();
    SetMessageBoxesAllowed(true);
    SUCCEED();
}

TEST(AssertionHandlerRegistry, ReportHandedToTheGuiThreadNeverThrowsAndAnswersGoOn)
{
    // It runs inside a slot of the event loop, with a worker waiting for the answer.
    AssertionHandlerRegistry& registry = AssertionHandlerRegistry::Instance();
    const AssertionHandler previous = registry.handler;
    registry.SetHandler([](const char*, int, const char*, void*) { throw std::bad_alloc(); });
    // Starts at 0 so that the value checked below must have been written although the handler
    // threw.
    int answer = 0;
    EXPECT_NO_THROW(ReportHandedOverAssertion(QStringLiteral("file.cpp"), 7, QStringLiteral("Function"), &answer));
    EXPECT_EQ(answer, 16384); // Yes: the worker goes on
    registry.SetHandler(previous);
}
