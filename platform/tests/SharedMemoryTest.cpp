/*
 * Exercises named shared segments and mutexes, and the records by which a process lists the
 * objects it answers for, between real processes made with fork. Children report through exit
 * codes or a pipe, and the parent looks at the outcome under /dev/shm as well as through the
 * classes. Many tests first bring about a state by hand, such as a wrong mode, a shrunken object
 * or a dead lock holder, and then expect a refusal or a recovery. The tests on ended processes
 * reap the child first, so that the cleanup that follows finds it gone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/SharedMemory.h"
#include "platform/tests/ChildPipe.h"

namespace {

// Keys of their own per test and per run, so parallel runs never meet.
std::string TestKey(const char* what)
{
    // Holds the id of the calling process, so a child that made the key itself would get another
    // one. Keys are therefore made before the fork and captured.
    return std::string("test-") + what + "-" + std::to_string(getpid());
}

// Runs body in a child process and answers its exit code.
template <typename Body>
int InChild(Body body)
{
    // The child leaves by _exit, which skips the fixture's TearDown and the parent's destructors;
    // otherwise the child would remove objects the parent is still testing. Locals of the body
    // itself are destroyed when it returns.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for a child ended by a signal and cannot be mistaken for an exit code, which lies
    // in 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// When the object cannot be opened, fstat fails and the zeroed struct gives mode 0, which differs
// from the 0600 that the tests expect.
mode_t ObjectMode(const std::string& name)
{
    const int fd = shm_open(name.c_str(), O_RDONLY, 0);
    struct stat info{};
    fstat(fd, &info);
    close(fd);
    return info.st_mode & 0777;
}

// The system name begins with a slash, so it joins directly onto the folder where Linux shows
// these objects.
bool NameExists(const std::string& systemName)
{
    struct stat info{};
    return stat(("/dev/shm" + systemName).c_str(), &info) == 0;
}

// The records of the objects a process answers for.
int RecordsOf(pid_t pid)
{
    // The dot closes the number, so process 12 does not count the records of process 123. The
    // leading slash is cut off because directory entries have none.
    const std::string prefix = SharedObjectName('r', std::to_string(pid) + ".").substr(1);
    int count = 0;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            count += std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 ? 1 : 0;
        closedir(d);
    }
    return count;
}

// What another process of the user does to an object: shrinks it, or writes over it.
void Shrink(const std::string& systemName, off_t size)
{
    const int fd = shm_open(systemName.c_str(), O_RDWR, 0);
    // An ASSERT in a helper leaves just the helper; the calling test records the failure and goes
    // on.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, size), 0);
    close(fd);
}
// Writes four bytes in the machine's own byte order and leaves the size as it is, provided that
// they fit inside the object.
void Overwrite(const std::string& systemName, off_t at, std::uint32_t value)
{
    const int fd = shm_open(systemName.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, &value, 4, at), 4);
    close(fd);
}

class SharedMemoryTest : public ::testing::Test
{
protected:
    // Runs after a failed assertion too, so an object does not outlive its test. One key can name
    // a segment and a mutex at once, hence both removals.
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
    // A slash inside the key would make a path of the name, so it becomes an underscore, as the
    // space does above.
    EXPECT_EQ(SharedObjectName('m', "a/b"), "/velostra." + uid + ".m.a_b");
    const std::string longA(400, 'a');
    const std::string longB = std::string(399, 'a') + "b";
    // 255 bytes is the limit for a file name on Linux, and these objects are files.
    EXPECT_LT(SharedObjectName('s', longA).size(), 255u);
    // The keys differ in the 400th character alone, so a long key cannot simply be cut: the
    // shortened name has to depend on all of it.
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
    // First and last byte, so that the zero fill is seen to reach both ends of the mapping.
    EXPECT_EQ(bytes[65535], 0);

    SharedSegment again;
    // Create never takes over an existing object, not even for a smaller size; EEXIST lets the
    // caller tell this from other failures.
    EXPECT_FALSE(again.Create(key, 16));
    EXPECT_EQ(again.LastError(), EEXIST);

    const int code = InChild([&] {
        SharedSegment other;
        if (!other.Open(key) || other.Size() != 65536u)
            return 1;
        // Nine characters and the terminating zero, which the parent's string comparison relies
        // on.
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
    // The creator has exited by now, and its handle was destroyed on the way. The object still
    // opens with its content, because neither of these removes the name.
    SharedSegment stale;
    ASSERT_TRUE(stale.Open(key));
    EXPECT_STREQ(static_cast<const char*>(stale.Data()), "left behind");

    // Removing takes away the name at once, while the memory lasts as long as something maps it.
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
    // Made by hand, since the segments made through the class are private.
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    // Set apart from the creation because shm_open applies the umask: with 077 a requested 0644
    // would come out as 0600 and prove nothing.
    fchmod(fd, 0644);
    close(fd);
    SharedSegment segment;
    EXPECT_FALSE(segment.Open(key));
    EXPECT_EQ(segment.LastError(), EACCES);
    // The product leaves an object of the wrong mode alone, so the test takes its own.
    shm_unlink(name.c_str());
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
        // The mode stays 0600 and the caller here is a superuser, to whom the system would open
        // the object, so the EACCES below has to come from a check of the owner.
        const bool givenAway = fchown(fd, geteuid() + 1, getegid()) == 0;
        close(fd);
        if (!givenAway) {
            // GTEST_SKIP returns from the test, so the object is removed before it.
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
            // A child that exited while holding the lock would make the next attempt answer
            // OwnerDied in place of Locked.
            if (IsHeld(result))
                other.Unlock();
            return static_cast<int>(result);
        });
    };
    EXPECT_EQ(childResult(0), static_cast<int>(SharedLockResult::Busy));
    // With a wait of 50 ms the attempt has to give up by itself, as the parent holds the lock
    // until the child has ended.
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
                  // The handle is destroyed when the body returns, before the process ends.
                  // Closing it must not pass for an unlock, or the parent would see Locked.
                  if (!other.Open(key) || other.Lock() != SharedLockResult::Locked)
                      return 1;
                  return 0; // ends holding the lock
              }),
              0);
    // OwnerDied still hands over the lock, along with the news that the guarded data may be half
    // changed. The Unlock that follows therefore has to succeed.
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
    // The holder would be waiting for itself, so this has to be recognised and reported as
    // EDEADLK.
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
    // The object has a size but holds nothing but zeros, so Open finds the name taken and must
    // still make a usable mutex of it.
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
    // No Open came before, so there is no mapping; the calls have to answer without reaching for
    // one.
    EXPECT_EQ(mutex.Lock(), SharedLockResult::Failed);
    EXPECT_EQ(mutex.TryLock(), SharedLockResult::Failed);
    EXPECT_FALSE(mutex.Unlock());
}

TEST_F(SharedMemoryTest, ShrunkOrRewrittenObjectsAreToldBeforeTheirPagesAreTouched)
{
    SharedSegment segment;
    ASSERT_TRUE(segment.Create(key, 8192));
    // Two mutexes under two names, because each is damaged in its own way.
    SharedMutex shrunk, rewritten;
    ASSERT_TRUE(shrunk.Open(key));
    ASSERT_TRUE(rewritten.Open(key + "-head"));
    EXPECT_TRUE(segment.Intact());
    EXPECT_TRUE(shrunk.Intact());

    // Pages that lie wholly past the new end raise SIGBUS when touched, so Intact has to compare
    // sizes without reading there.
    Shrink(SharedObjectName('s', key), 100);
    Shrink(SharedObjectName('m', key), 0);
    // The size stays right here and just the first four bytes change to zero, so a look at the
    // size alone would miss it.
    Overwrite(SharedObjectName('m', key + "-head"), 0, 0);
    EXPECT_FALSE(segment.Intact());
    // Locking a mutex whose page is gone would end the process; it fails instead.
    for (SharedMutex* mutex : {&shrunk, &rewritten}) {
        EXPECT_FALSE(mutex->Intact());
        EXPECT_EQ(mutex->Lock(), SharedLockResult::Failed);
        EXPECT_EQ(mutex->LockFor(100), SharedLockResult::Failed);
        EXPECT_EQ(mutex->LastError(), EIO);
        EXPECT_FALSE(mutex->Unlock());
    }
    // TearDown knows the plain key, so the second name is removed here.
    SharedMutex::Remove(key + "-head");
}

TEST_F(SharedMemoryTest, MutexKnowsWhenItsKeyNamesAnotherObject)
{
    SharedMutex mutex;
    ASSERT_TRUE(mutex.Open(key));
    EXPECT_TRUE(mutex.IsCurrent());
    ASSERT_TRUE(SharedMutex::Remove(key));
    EXPECT_FALSE(mutex.IsCurrent());
    SharedMutex remade;
    // Opening after the removal makes a new object under the same name. That the name exists is
    // thus not enough for the old handle: it must be the same object.
    ASSERT_TRUE(remade.Open(key));
    EXPECT_FALSE(mutex.IsCurrent());
    EXPECT_TRUE(remade.IsCurrent());
}

TEST(OwnedSharedObjects, WhatAnEndedProcessListedGoesWithTheNextSweepAndNothingElse)
{
    const std::string segmentKey = TestKey("owned-segment");
    const std::string mutexKey = TestKey("owned-mutex");
    const std::string segment = SharedObjectName('s', segmentKey);
    const std::string mutex = SharedObjectName('m', mutexKey);
    // Listed as well, but not an object of this product: a record never removes it.
    const std::string foreign = "/velostra-test-foreign-" + std::to_string(getpid());
    Pipe ready, end;
    OwnedSharedObjects::OwnStartTime(); // known here before the fork: the child has its own
    const pid_t owner = fork();
    if (owner == 0) {
        SharedSegment s;
        SharedMutex m;
        // Each name is listed before its object is made. The other way round, a process that ended
        // between the two steps would leave an object that no record mentions.
        const bool made = OwnedSharedObjects::Add(segment) && s.Create(segmentKey, 4096) &&
                          OwnedSharedObjects::Add(mutex) && m.Open(mutexKey) && OwnedSharedObjects::Add(foreign);
        const int fd = shm_open(foreign.c_str(), O_RDWR | O_CREAT, 0600);
        // An 'x' makes the parent's assertion fail at once, where silence would leave it waiting
        // on the pipe.
        ready.Put(made && fd >= 0 ? 'r' : 'x');
        // Keeps the owner alive for the first sweep, until the parent writes to the other pipe.
        end.Get();
        _exit(0); // nothing removed on the way out
    }
    ASSERT_EQ(ready.Get(), 'r');
    // Three names are listed, but they share one record for the process.
    EXPECT_EQ(RecordsOf(owner), 1);
    // A living owner's objects stay, whoever sweeps.
    OwnedSharedObjects::RemoveObjectsOfEndedProcesses();
    EXPECT_TRUE(NameExists(segment));
    EXPECT_TRUE(NameExists(mutex));
    // Start time 0 means unknown, so the process is judged by its id alone.
    EXPECT_TRUE(OwnedSharedObjects::ProcessRuns(owner, 0));

    end.Put('e');
    int status = 0;
    // Reaps the owner, so the next sweep meets a process that is gone altogether.
    waitpid(owner, &status, 0);
    EXPECT_FALSE(OwnedSharedObjects::ProcessRuns(owner, 0));
    OwnedSharedObjects::RemoveObjectsOfEndedProcesses();
    EXPECT_FALSE(NameExists(segment));
    EXPECT_FALSE(NameExists(mutex));
    EXPECT_EQ(RecordsOf(owner), 0);
    // The name was in the record and the record is gone, yet the object stays: being listed is not
    // enough to be removed.
    EXPECT_TRUE(NameExists(foreign));
    shm_unlink(foreign.c_str());
}

TEST(OwnedSharedObjects, AProcessIsKnownByItsIdAndStartTime)
{
    const std::uint64_t start = OwnedSharedObjects::OwnStartTime();
    if (start == 0)
        GTEST_SKIP() << "no process start times here";
    EXPECT_TRUE(OwnedSharedObjects::ProcessRuns(getpid(), start));
    // The same id with another start time is a later process: the first one ended.
    EXPECT_FALSE(OwnedSharedObjects::ProcessRuns(getpid(), start + 1));
    // So has a process that only waits to be reaped.
    const pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    siginfo_t info{};
    // WNOWAIT waits for the child's end but leaves it unreaped, so it is certainly a zombie when
    // the next line looks. The plain waitpid afterwards clears it away.
    ASSERT_EQ(waitid(P_PID, id_t(zombie), &info, WEXITED | WNOWAIT), 0);
    // A zombie still has its id and could still be sent a signal, so a test for the id alone would
    // call it running.
    EXPECT_FALSE(OwnedSharedObjects::ProcessRuns(zombie, 0));
    waitpid(zombie, nullptr, 0);
}

TEST(OwnedSharedObjects, ATerminationSignalThatEndsTheProgramRemovesTheListedObjects)
{
    // The test's own listed object: the children inherit the list and must leave it.
    const std::string parentKey = TestKey("signal-parent");
    const std::string parentObject = SharedObjectName('s', parentKey);
    SharedSegment parentSegment;
    ASSERT_TRUE(OwnedSharedObjects::Add(parentObject));
    ASSERT_TRUE(parentSegment.Create(parentKey, 4096));

    for (const int signal : {SIGTERM, SIGINT}) {
        for (const bool ownHandler : {false, true}) {
            SCOPED_TRACE(std::to_string(signal) + (ownHandler ? " with the program's own handler" : ""));
            // The same key in all four rounds, as the process id does not change; each round must
            // leave the name free for the next.
            const std::string childKey = TestKey("signal-child");
            const std::string childObject = SharedObjectName('s', childKey);
            Pipe ready;
            const pid_t child = fork();
            if (child == 0) {
                // As a program starts: the handler the test's own writes installed goes.
                OwnedSharedObjects::UninstallSignalCleanup();
                // A program started in the background can inherit SIGINT as ignored, and then it
                // would not end the child.
                std::signal(SIGINT, SIG_DFL);
                // Installed before the cleanup, which therefore meets a program that already
                // handles this signal and must leave the decision to it.
                if (ownHandler)
                    std::signal(signal, [](int) { _exit(7); });
                OwnedSharedObjects::InstallSignalCleanup();
                SharedSegment s;
                // A fork copies the parent's list, but the child must count none of it as its own;
                // otherwise its end would take the parent's object along.
                const bool made = OwnedSharedObjects::Count() == 0 && OwnedSharedObjects::Add(childObject) &&
                                  s.Create(childKey, 4096);
                ready.Put(made ? 'r' : 'x');
                for (;;)
                    pause();
            }
            // Waits until the handlers, the listing and the object are in place; a signal sent
            // earlier would test nothing.
            ASSERT_EQ(ready.Get(), 'r');
            EXPECT_TRUE(NameExists(childObject));
            kill(child, signal);
            int status = 0;
            waitpid(child, &status, 0);
            if (ownHandler) {
                // The program's handler decides, and the program might have gone on:
                // its objects stay, and its record lets whoever finds it gone remove
                // them.
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
                EXPECT_TRUE(NameExists(childObject));
                EXPECT_EQ(RecordsOf(child), 1);
                // The child has been reaped, so its record can be used to remove what it left, and
                // true tells that there was something to do.
                EXPECT_TRUE(OwnedSharedObjects::RemoveObjectsOf(child));
            } else {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
            }
            EXPECT_FALSE(NameExists(childObject));
            EXPECT_EQ(RecordsOf(child), 0);
            EXPECT_TRUE(NameExists(parentObject));
        }
    }
    parentSegment.Detach();
    // The object goes first and its listing after it, the reverse of making them, so at no time is
    // there an object that is not listed.
    SharedSegment::Remove(parentKey);
    OwnedSharedObjects::Drop(parentObject);
    EXPECT_EQ(RecordsOf(getpid()), 0) << "the record goes with the last name";
}
