// The one tidy-up on termination: each of SIGTERM, SIGINT, SIGHUP and SIGQUIT removes
// what is registered and still ends the program by that signal; a handler of the
// program's own runs instead; an ignored signal stays ignored; and a signal that lands
// while a moment is held, in whichever thread, waits for its end.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/TerminationSignals.h"
#include "platform/tests/ChildPipe.h"
#include "platform/tests/TerminationChild.h"

namespace {

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

void MakeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    (void)!::write(fd, "x", 1);
    ::close(fd);
}

constexpr int kEndings[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

struct Folder
{
    QTemporaryDir dir;
    std::string file = QDir(dir.path()).filePath("scan.part").toStdString();
    std::string folder = QDir(dir.path()).filePath("upload").toStdString();
    Folder()
    {
        MakeFile(file);
        QDir(dir.path()).mkdir("upload");
        MakeFile(folder + "/photo.jpg");
        MakeFile(folder + "/other.jpg");
    }
};

} // namespace

TEST(TerminationSignals, EachTerminationSignalTidiesUpAndStillEndsTheProgram)
{
    enum class Program
    {
        Plain,       // nothing of its own: tidied, then ended by the signal
        OwnHandler,  // its handler decides: nothing tidied
        Ignores,     // the signal stays ignored: nothing happens
    };
    for (const int signal : kEndings) {
        for (const Program program : {Program::Plain, Program::OwnHandler, Program::Ignores}) {
            SCOPED_TRACE(std::to_string(signal) + " program " + std::to_string(int(program)));
            Folder f;
            Pipe ready, go;
            const pid_t child = ForkAsAProgram(false);
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (program == Program::OwnHandler)
                    std::signal(signal, [](int) { ::_exit(7); });
                if (program == Program::Ignores)
                    std::signal(signal, SIG_IGN);
                const RemovedOnTermination file(f.file, RemovedOnTermination::Kind::File);
                const RemovedOnTermination folder(f.folder, RemovedOnTermination::Kind::FolderOfFiles);
                ready.Put('r');
                // An ignored signal is dropped as it is sent: "go" comes after it.
                go.Get();
                ::_exit(3);
            }
            ASSERT_EQ(ready.Get(), 'r');
            ::kill(child, signal);
            go.Put('g');
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            switch (program) {
            case Program::Plain:
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
                EXPECT_FALSE(Exists(f.file));
                EXPECT_FALSE(Exists(f.folder));
                break;
            case Program::OwnHandler:
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
                EXPECT_TRUE(Exists(f.file));
                EXPECT_TRUE(Exists(f.folder + "/photo.jpg"));
                break;
            case Program::Ignores:
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
                EXPECT_TRUE(Exists(f.file));
                EXPECT_TRUE(Exists(f.folder + "/photo.jpg"));
                break;
            }
        }
    }
}

TEST(TerminationSignals, ASignalAnotherThreadTakesWhileAMomentIsHeldWaitsForItsEnd)
{
    for (const int signal : kEndings) {
        SCOPED_TRACE(signal);
        Folder f;
        const std::string done = f.file + ".done";
        Pipe ready;
        const pid_t child = ForkAsAProgram(true);
        ASSERT_GE(child, 0);
        if (child == 0) {
            const RemovedOnTermination file(f.file, RemovedOnTermination::Kind::File);
            {
                const TerminationSignalsHeld held;
                ready.Put('r');
                AwaitWaitingSignal();
                // The moment runs to its end after the signal came.
                MakeFile(done);
            }
            ::_exit(3);
        }
        ASSERT_EQ(ready.Get(), 'r');
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(Exists(done));
        EXPECT_FALSE(Exists(f.file));
    }
}

TEST(TerminationSignals, AChildForkedWhileAnotherThreadHoldsAMomentTakesSignalsAtOnce)
{
    Pipe held, release;
    std::thread holder([&] {
        const TerminationSignalsHeld moment;
        held.Put('h');
        release.Get();
    });
    ASSERT_EQ(held.Get(), 'h');
    Folder f;
    const pid_t child = ForkAsAProgram(false);
    if (child == 0) {
        const RemovedOnTermination file(f.file, RemovedOnTermination::Kind::File);
        // The handler runs before raise returns: a signal kept back comes out here.
        ::raise(SIGTERM);
        ::_exit(99);
    }
    release.Put('g');
    holder.join();
    ASSERT_GE(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(Exists(f.file));
}
