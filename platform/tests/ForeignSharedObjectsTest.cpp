// What another user (or anything else) may have put under our names in the shared
// folder: it is never opened in a way that waits, never followed, read, mapped or
// removed, and the product's own use of such a name fails with the cause in words.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/SharedMemory.h"

namespace {

// What a name may hold in place of this user's own object.
struct Planted
{
    const char* what;
    const char* cause; // a word the error must carry
    bool needsRoot;    // giving a file away takes a superuser
};

const Planted kPlanted[] = {
    {"a FIFO of mode 0666", "FIFO", false},
    {"a file of another user", "uid 65534", true},
    {"a symbolic link to an object of ours", "symbolic link", false},
    {"a file of ours that others may write (mode 0666)", "mode 0666", false},
    {"a file of ours larger than the kind ever grows", "bytes", false},
};

// A private folder standing in for the shared one, for one test.
class ForeignSharedObjects : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/velostra-shm-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        SetSharedFolder(folder_);
        ASSERT_EQ(std::string(SharedFolder()), folder_);
    }
    void TearDown() override
    {
        SetSharedFolder(std::string());
        const std::string command = "rm -rf '" + folder_ + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string Path(const std::string& systemName) const { return folder_ + systemName; }

    // Puts the planted thing under the system name; false when it cannot be made here.
    bool Plant(const Planted& p, const std::string& systemName)
    {
        const std::string path = Path(systemName);
        const std::string what = p.what;
        if (what.find("FIFO") != std::string::npos)
            return mkfifo(path.c_str(), 0666) == 0 && chmod(path.c_str(), 0666) == 0;
        if (what.find("symbolic link") != std::string::npos) {
            const std::string target = path + ".target";
            const int fd = open(target.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            const bool made = fd >= 0 && ftruncate(fd, 4096) == 0;
            if (fd >= 0)
                close(fd);
            return made && symlink(target.c_str(), path.c_str()) == 0;
        }
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return false;
        bool made = true;
        if (what.find("another user") != std::string::npos)
            made = ftruncate(fd, 4096) == 0 && fchown(fd, 65534, 65534) == 0;
        else if (what.find("0666") != std::string::npos)
            made = ftruncate(fd, 4096) == 0 && fchmod(fd, 0666) == 0;
        else // past the largest block (a 32-bit payload and its header), sparse
            made = ftruncate(fd, off_t(1) << 33) == 0;
        close(fd);
        return made;
    }

    // Still there, as it was planted (lstat: a link stays a link).
    bool StillThere(const std::string& systemName) const
    {
        struct stat info{};
        return lstat(Path(systemName).c_str(), &info) == 0;
    }

    std::string folder_;
};

// Runs body in a child and answers its exit code, or -1 when it has not ended
// within the limit (it hangs: it is killed). The limit only bounds a hang.
int EndsWithin(int seconds, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidFd, POLLIN, 0};
    const bool ended = pidFd < 0 || poll(&p, 1, seconds * 1000) > 0;
    if (pidFd >= 0)
        close(pidFd);
    if (!ended)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A row that needs a superuser is skipped, with a message, elsewhere.
bool CanPlantHere(const Planted& p)
{
    if (!p.needsRoot || geteuid() == 0)
        return true;
    std::printf("skipped (not a superuser, cannot give a file away): %s\n", p.what);
    return false;
}

} // namespace

TEST_F(ForeignSharedObjects, TheSweepOfEndedProcessesLeavesEachAloneAndReturns)
{
    // At an owner record's name of a process that has ended (the sweep reads and
    // removes such records), and listed in a real record of such a process (the
    // sweep removes what a record lists).
    for (const Planted& p : kPlanted) {
        SCOPED_TRACE(p.what);
        if (!CanPlantHere(p))
            continue;
        const std::string record = SharedObjectName('r', "3999999.12345");
        const std::string listed = SharedObjectName('s', std::string("listed-") + std::to_string(getpid()));
        ASSERT_TRUE(Plant(p, record));
        ASSERT_TRUE(Plant(p, listed));
        // The real record, as the ended process left it: made by a child that lists
        // the planted name and ends without removing anything.
        const pid_t owner = fork();
        if (owner == 0)
            _exit(OwnedSharedObjects::Add(listed) ? 0 : 1);
        int status = 0;
        waitpid(owner, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        EXPECT_EQ(EndsWithin(30, [] { return OwnedSharedObjects::RemoveObjectsOfEndedProcesses(); }), 1)
            << "only the real record goes, and the sweep returns";
        EXPECT_TRUE(StillThere(record));
        EXPECT_TRUE(StillThere(listed));
        EXPECT_FALSE(OwnedSharedObjects::RemoveObjectsOf(owner)) << "its record went with the sweep";
        unlink(Path(record).c_str());
        unlink(Path(listed).c_str());
    }
}

TEST_F(ForeignSharedObjects, AnObjectTheProductNeedsFailsWithTheCauseAndStaysWhereItIs)
{
    for (const Planted& p : kPlanted) {
        SCOPED_TRACE(p.what);
        if (!CanPlantHere(p))
            continue;
        const std::string key = std::string("needed-") + std::to_string(getpid());
        ASSERT_TRUE(Plant(p, SharedObjectName('s', key)));
        ASSERT_TRUE(Plant(p, SharedObjectName('m', key)));
        const int code = EndsWithin(30, [&] {
            int failures = 0;
            const auto expect = [&](bool ok, const std::string& text) {
                if (!ok) {
                    std::fprintf(stderr, "%s: %s\n", p.what, text.c_str());
                    ++failures;
                }
            };
            SharedSegment opened;
            expect(!opened.Open(key), "a segment opened");
            expect(opened.ErrorText().find(p.cause) != std::string::npos, "open: " + opened.ErrorText());
            SharedSegment made;
            expect(!made.Create(key, 4096) && made.LastError() == EEXIST, "a segment made");
            expect(made.ErrorText().find(p.cause) != std::string::npos, "create: " + made.ErrorText());
            expect(!SharedSegment::Remove(key), "a segment removed");
            for (int way = 0; way < 3; ++way) {
                SharedMutex mutex;
                const bool ok = way == 0 ? mutex.Open(key) : way == 1 ? mutex.Attach(key) : mutex.CreateFresh(key);
                expect(!ok, "a mutex opened");
                expect(mutex.ErrorText().find(p.cause) != std::string::npos, "mutex: " + mutex.ErrorText());
            }
            expect(!SharedMutex::Remove(key), "a mutex removed");
            return failures;
        });
        EXPECT_EQ(code, 0) << "-1: it hung";
        EXPECT_TRUE(StillThere(SharedObjectName('s', key)));
        EXPECT_TRUE(StillThere(SharedObjectName('m', key)));
        unlink(Path(SharedObjectName('s', key)).c_str());
        unlink(Path(SharedObjectName('m', key)).c_str());
    }
}

TEST_F(ForeignSharedObjects, AMutexWhoseNameNowHoldsAFifoIsNoLongerCurrentAndNothingWaits)
{
    const std::string key = std::string("current-") + std::to_string(getpid());
    SharedMutex mutex;
    ASSERT_TRUE(mutex.Open(key));
    ASSERT_TRUE(SharedMutex::Remove(key));
    ASSERT_EQ(mkfifo(Path(SharedObjectName('m', key)).c_str(), 0666), 0);
    EXPECT_EQ(EndsWithin(30, [&] { return mutex.IsCurrent() ? 1 : 0; }), 0);
    EXPECT_TRUE(StillThere(SharedObjectName('m', key)));
}

TEST_F(ForeignSharedObjects, ATerminationSignalRemovesOnlyWhatIsStillOurs)
{
    // The listed object's name was taken over (removed, and a FIFO put there) while
    // the process ran: the handler leaves the FIFO and still ends the process.
    const std::string key = std::string("signal-") + std::to_string(getpid());
    const std::string name = SharedObjectName('s', key);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGTERM, SIG_DFL);
        OwnedSharedObjects::InstallSignalCleanup();
        SharedSegment s;
        const bool made = OwnedSharedObjects::Add(name) && s.Create(key, 4096) && SharedSegment::Remove(key) &&
                          mkfifo(Path(name).c_str(), 0666) == 0;
        const char c = made ? 'r' : 'x';
        (void)!write(ready[1], &c, 1);
        for (;;)
            pause();
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'r');
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(StillThere(name));
    EXPECT_FALSE(OwnedSharedObjects::RemoveObjectsOf(child)) << "its record went with it";
    close(ready[0]);
    close(ready[1]);
}
