#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/SharedMemory.h"

namespace {

// Keys of their own per test and per run, so parallel runs never meet.
std::string TestKey(const char* what)
{
    return std::string("test-") + what + "-" + std::to_string(getpid());
}

// Runs body in a child process and answers its exit code.
template <typename Body>
int InChild(Body body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

mode_t ObjectMode(const std::string& name)
{
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    struct stat info{};
    fstat(fd, &info);
    close(fd);
    return info.st_mode & 0777;
}

class SharedMemoryTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SharedSegment::Remove(key);
        SharedMutex::Remove(key);
    }
    std::string key = TestKey(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

} // namespace

TEST(SharedObjectName, CarriesTheUserAndKeepsKeysApart)
{
    const std::string uid = std::to_string(geteuid());
    EXPECT_EQ(SharedObjectName('s', "Velostra 4ou-0t289"), "/velostra." + uid + ".s.Velostra_4ou-0t289");
    EXPECT_EQ(SharedObjectName('m', "a/b"), "/velostra." + uid + ".m.a_b");
    const std::string longA(400, 'a');
    const std::string longB = std::string(399, 'a') + "b";
    EXPECT_LT(SharedObjectName('s', longA).size(), 255u);
    EXPECT_NE(SharedObjectName('s', longA), SharedObjectName('s', longB));
}

TEST_F(SharedMemoryTest, SegmentIsPrivateZeroFilledAndSharedBetweenProcesses)
{
    SharedSegment segment;
    ASSERT_TRUE(segment.Create(key, 65536)) << segment.ErrorText();
    EXPECT_EQ(segment.Size(), 65536u);
    EXPECT_EQ(ObjectMode(SharedObjectName('s', key)), 0600u);
    const auto* bytes = static_cast<const unsigned char*>(segment.Data());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[65535], 0);

    SharedSegment again;
    EXPECT_FALSE(again.Create(key, 16));
    EXPECT_EQ(again.LastError(), EEXIST);

    const int code = InChild([&] {
        SharedSegment other;
        if (!other.Open(key) || other.Size() != 65536u)
            return 1;
        std::memcpy(other.Data(), "hand-over", 10);
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(static_cast<const char*>(segment.Data()), "hand-over");
}

TEST_F(SharedMemoryTest, SegmentOutlivesItsCreatorUntilRemoved)
{
    EXPECT_EQ(InChild([&] {
                  SharedSegment segment;
                  if (!segment.Create(key, 4096))
                      return 1;
                  std::memcpy(segment.Data(), "left behind", 12);
                  return 0;
              }),
              0);
    SharedSegment stale;
    ASSERT_TRUE(stale.Open(key));
    EXPECT_STREQ(static_cast<const char*>(stale.Data()), "left behind");

    EXPECT_TRUE(SharedSegment::Remove(key));
    EXPECT_STREQ(static_cast<const char*>(stale.Data()), "left behind"); // mapping stays valid
    SharedSegment gone;
    EXPECT_FALSE(gone.Open(key));
    EXPECT_EQ(gone.LastError(), ENOENT);
    EXPECT_TRUE(SharedSegment::Remove(key)); // nothing left to remove is fine
}

TEST_F(SharedMemoryTest, ObjectsOthersCouldReadAreRefused)
{
    const std::string name = SharedObjectName('s', key);
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    fchmod(fd, 0644);
    close(fd);
    SharedSegment segment;
    EXPECT_FALSE(segment.Open(key));
    EXPECT_EQ(segment.LastError(), EACCES);
}

TEST_F(SharedMemoryTest, ObjectsOfAnotherUserAreRefused)
{
    // Only a superuser can give an object away; elsewhere the system itself keeps
    // another user's 0600 objects closed.
    for (const char kind : {'s', 'm'}) {
        SCOPED_TRACE(kind);
        const std::string name = SharedObjectName(kind, key);
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 4096), 0);
        const bool givenAway = fchown(fd, geteuid() + 1, getegid()) == 0;
        close(fd);
        if (!givenAway) {
            shm_unlink(name.c_str());
            GTEST_SKIP() << "objects cannot be given to another user here";
        }
        if (kind == 's') {
            SharedSegment segment;
            EXPECT_FALSE(segment.Open(key));
            EXPECT_EQ(segment.LastError(), EACCES);
        } else {
            SharedMutex mutex;
            EXPECT_FALSE(mutex.Open(key));
            EXPECT_EQ(mutex.LastError(), EACCES);
        }
        shm_unlink(name.c_str());
    }
}

TEST_F(SharedMemoryTest, MutexIsExclusiveBetweenProcesses)
{
    SharedMutex mutex;
    ASSERT_TRUE(mutex.Open(key));
    EXPECT_EQ(ObjectMode(SharedObjectName('m', key)), 0600u);
    ASSERT_EQ(mutex.Lock(), SharedLockResult::Locked);

    // The child opens its own handle by name, as another process would.
    const auto childResult = [&](int waitMs) {
        return InChild([&] {
            SharedMutex other;
            if (!other.Open(key))
                return 10;
            const SharedLockResult result = other.LockFor(waitMs);
            if (IsHeld(result))
                other.Unlock();
            return static_cast<int>(result);
        });
    };
    EXPECT_EQ(childResult(0), static_cast<int>(SharedLockResult::Busy));
    EXPECT_EQ(childResult(50), static_cast<int>(SharedLockResult::Busy));
    ASSERT_TRUE(mutex.Unlock());
    EXPECT_EQ(childResult(0), static_cast<int>(SharedLockResult::Locked));
}

TEST_F(SharedMemoryTest, DeadHolderNeverLeavesTheMutexLocked)
{
    SharedMutex mutex;
    ASSERT_TRUE(mutex.Open(key));
    EXPECT_EQ(InChild([&] {
                  SharedMutex other;
                  if (!other.Open(key) || other.Lock() != SharedLockResult::Locked)
                      return 1;
                  return 0; // ends holding the lock
              }),
              0);
    EXPECT_EQ(mutex.TryLock(), SharedLockResult::OwnerDied);
    ASSERT_TRUE(mutex.Unlock());
    // Recovered for good: the next lock is an ordinary one.
    EXPECT_EQ(mutex.Lock(), SharedLockResult::Locked);
    mutex.Unlock();
}

TEST_F(SharedMemoryTest, SecondLockByTheHolderFailsInsteadOfHanging)
{
    SharedMutex mutex;
    ASSERT_TRUE(mutex.Open(key));
    ASSERT_EQ(mutex.Lock(), SharedLockResult::Locked);
    EXPECT_EQ(mutex.Lock(), SharedLockResult::Failed);
    EXPECT_EQ(mutex.LastError(), EDEADLK);
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock()); // not held any more
}

TEST_F(SharedMemoryTest, MutexWhoseCreatorDiedBeforeInitialisingIsMadeAgain)
{
    // What a creator leaves that ended between making the object and readying it.
    const std::string name = SharedObjectName('m', key);
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 256), 0);
    close(fd);

    SharedMutex mutex;
    ASSERT_TRUE(mutex.Open(key));
    EXPECT_EQ(mutex.TryLock(), SharedLockResult::Locked);
    mutex.Unlock();
}

TEST(SharedMutexClosed, AnswersFailedWithoutAnObject)
{
    SharedMutex mutex;
    EXPECT_EQ(mutex.Lock(), SharedLockResult::Failed);
    EXPECT_EQ(mutex.TryLock(), SharedLockResult::Failed);
    EXPECT_FALSE(mutex.Unlock());
}
