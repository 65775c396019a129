// Replacing a file whole or not at all: permissions kept, taken names skipped, the
// target left as it was on any failure, nothing left behind by a signal, and the
// failures as a user reads them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <climits>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/SafeFileReplace.h"
#include "platform/UnnamedFile.h"
#include "platform/tests/ChildPipe.h"
#include "platform/tests/TerminationChild.h"

using namespace safefile;

namespace {

// An existing file is cut to nothing first and keeps its mode; an empty vector leaves an empty
// file.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so a comparison with expected bytes fails rather
// than throws.
std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a temporary folder of its own, which goes with its content when the fixture is
// destroyed.
class SafeFileReplaceTest : public ::testing::Test
{
protected:
    std::string Path(const char* name) const { return QDir(dir.path()).filePath(name).toStdString(); }
    QTemporaryDir dir;
};

}  // namespace

TEST(SafeFileReplaceText, TheFailuresAUserCanActOnAreNamedAndTheRestLeftToTheCaller)
{
    // U+DCE9 is how a QString carries the raw byte E9 that is no UTF-8; the rename row expects it
    // to be shown as \xE9.
    const QString target = QStringLiteral("/photos/caf") + QChar(0xDCE9) + QStringLiteral(".jpg");
    // The stage matters as well as the error: EACCES while creating the temporary file blames the
    // folder, EPERM at the rename blames the file. An empty text means that the caller has to find
    // the words.
    const struct
    {
        ReplaceStage stage;
        int error;
        QString text;
    } cases[] = {
        {ReplaceStage::Write, ENOSPC, QStringLiteral("The disk is full.")},
        {ReplaceStage::Flush, ENOSPC, QStringLiteral("The disk is full.")},
        {ReplaceStage::Write, EDQUOT, QStringLiteral("The disk quota is used up.")},
        {ReplaceStage::CreateTemporary, EROFS, QStringLiteral("The folder /photos is read-only.")},
        {ReplaceStage::CreateTemporary, EACCES, QStringLiteral("The folder /photos is read-only.")},
        {ReplaceStage::Rename, EPERM, QStringLiteral("The file /photos/caf\\xE9.jpg is read-only.")},
        {ReplaceStage::Write, EIO, QString()},
        {ReplaceStage::Rename, EBUSY, QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailureText(FileReplaceError(c.stage, c.error, std::string(), "x"), target), c.text) << c.error;
}

TEST_F(SafeFileReplaceTest, ReplaceFileKeepsPermissionsAndSkipsTakenNames)
{
    const std::string target = Path("photo.jpg");
    WriteBytes(target, {1, 2, 3});
    // Not the mode a new file gets under the usual umask of 022, so finding it afterwards shows
    // that it was carried over from the old file.
    ASSERT_EQ(0, ::chmod(target.c_str(), 0640));
    WriteBytes(Path("tmp_0"), {9});  // a name already taken

    const std::vector<uint8_t> bytes = {4, 5, 6, 7};
    // Attempt 0 gives tmp_0, which exists and must not be overwritten, so the name function is
    // asked again and attempt 1 gives tmp_1.
    const std::string used =
        ReplaceFile(target, bytes.data(), bytes.size(), [](int attempt) { return "tmp_" + std::to_string(attempt); });
    // The answer is the temporary path that was used, in the target's folder with links resolved;
    // the temporary folder itself may be reached through a link.
    EXPECT_EQ(used, QDir(dir.path()).canonicalPath().toStdString() + "/tmp_1");
    EXPECT_EQ(ReadBytes(target), bytes);
    EXPECT_EQ(ReadBytes(Path("tmp_0")), std::vector<uint8_t>{9});
    // The rename turned the temporary file into the target, so its name is gone without a separate
    // removal.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(used)));
    struct stat st {};
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SafeFileReplaceTest, FailedRenameRemovesTheTemporaryFileAndLeavesTheTarget)
{
    // A folder in the target's place cannot be renamed over.
    ASSERT_TRUE(QDir(dir.path()).mkdir("busy.jpg"));
    const std::vector<uint8_t> bytes = {1};
    try {
        ReplaceFile(Path("busy.jpg"), bytes.data(), bytes.size(), [](int) { return std::string("tmp_x"); });
        FAIL();
    } catch (const FileReplaceError& error) {
        // The stage tells that the bytes were written in full and only the last step failed.
        EXPECT_EQ(error.stage(), ReplaceStage::Rename);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(error.temporaryPath())));
    }
    EXPECT_TRUE(QFileInfo(QString::fromStdString(Path("busy.jpg"))).isDir());
    // QDir::Files leaves folders out, so busy.jpg does not count and zero means that no temporary
    // file stayed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 0);
}



TEST_F(SafeFileReplaceTest, ReplaceFileWithKeepsTheTargetWhenTheWriterFails)
{
    const std::string target = Path("photo.tif");
    WriteBytes(target, {1, 2, 3});
    auto name = [](int attempt) { return "tmp_" + std::to_string(attempt); };
    // A type of its own, so the check below proves that the writer's exception comes out as it was
    // thrown and not as a FileReplaceError.
    struct Refused : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };
    EXPECT_THROW(ReplaceFileWith(target, name,
                                 [](ReplacementWriter& out) {
                                     const uint8_t half[] = {7, 7};
                                     // Some bytes are written before the throw, so there is a
                                     // half-made file to get rid of.
                                     out.Append(half, 2);
                                     throw Refused("encoder failed");
                                 }),
                 Refused);
    try {
        ReplaceFileWith(target, name, [](ReplacementWriter& out) {
            const uint8_t bytes[] = {7, 7};
            out.Append(bytes, 2);
            // The size is 2 here, and two bytes from offset 1 would end at 3. WriteAt may
            // overwrite what was appended but not extend it.
            out.WriteAt(1, bytes, 2);  // past the end
        });
        ADD_FAILURE() << "a write past the end was taken";
    } catch (const FileReplaceError& error) {
        EXPECT_EQ(error.stage(), ReplaceStage::Write);
    }
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    // Checked after both failures, so a temporary file left by either of them would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"photo.tif"});

    // Appended bytes with a stretch written again: the table filled in at the end.
    ReplaceFileWith(target, name, [](ReplacementWriter& out) {
        // Appending gives 0 0 9 4 5; writing 8 8 at offset 0 then replaces the two placeholders,
        // and the file reads 8 8 9 4 5.
        const uint8_t head[] = {0, 0, 9}, tail[] = {4, 5};
        out.Append(head, 3);
        out.Append(tail, 2);
        EXPECT_EQ(out.Size(), 5u);
        const uint8_t table[] = {8, 8};
        out.WriteAt(0, table, 2);
    });
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{8, 8, 9, 4, 5}));
}

namespace {

// Hidden files are listed too, so a temporary name with a leading dot would not be missed. The
// names are sorted to be compared with a fixed list.
std::vector<std::string> EntriesOf(const std::string& folder)
{
    QStringList names = QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    std::vector<std::string> result;
    for (const QString& name : names)
        result.push_back(name.toStdString());
    return result;
}

// Sets for one scope whether unnamed files may be used. The destructor allows them again whatever
// the setting was before, so these scopes do not nest.
struct UnnamedFiles
{
    explicit UnnamedFiles(bool allowed) { AllowUnnamedFiles(allowed); }
    ~UnnamedFiles() { AllowUnnamedFiles(true); }
};

}  // namespace

TEST_F(SafeFileReplaceTest, TheNewFileHasNoNameUntilItTakesTheTargetsPlace)
{
    const std::string target = Path("photo.tif");
    WriteBytes(target, {1, 2, 3});
    std::vector<std::string> whileWriting;
    ReplaceFileWith(target, [](int) { return std::string("photo.tmp"); }, [&](ReplacementWriter& out) {
        const std::vector<uint8_t> bytes(1 << 20, 7);
        out.Append(bytes.data(), bytes.size());
        // Taken inside the writer, when 1 MiB has been appended and the rename is still to come.
        // With a named temporary file photo.tmp would be in this list, so the test needs a file
        // system that has unnamed files.
        whileWriting = EntriesOf(dir.path().toStdString());
    });
    EXPECT_EQ(whileWriting, std::vector<std::string>{"photo.tif"});
    EXPECT_EQ(ReadBytes(target).size(), size_t(1) << 20);
    EXPECT_EQ(EntriesOf(dir.path().toStdString()), std::vector<std::string>{"photo.tif"});
}

TEST_F(SafeFileReplaceTest, AWriteStoppedBySignalLeavesNothingBehind)
{
    // SIGKILL with an unnamed file; SIGINT and SIGTERM also with a named one (a file
    // system without unnamed files).
    const struct
    {
        // SIGKILL cannot be caught, so no handler can remove a named file after it; that pair is
        // therefore not in the table.
        int signal;
        bool unnamed;
    } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGKILL, true}, {SIGTERM, false}, {SIGINT, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + (c.unnamed ? " unnamed" : " named"));
        const std::string target = Path("scan.tif");
        WriteBytes(target, {1, 2, 3});
        // Empties the stdio buffers, so the child does not start with a copy of output that the
        // parent has yet to write.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set after the fork, so the choice stays in the child and the next round starts from
            // the parent's own setting.
            UnnamedFiles allowed(c.unnamed);
            ReplaceFileWith(target, [](int a) { return "scan.tmp" + std::to_string(a); }, [&](ReplacementWriter& out) {
                const std::vector<uint8_t> bytes(1 << 20, 7);
                out.Append(bytes.data(), bytes.size());
                ::kill(::getpid(), c.signal);
                // Reached only when the signal did not end the process; the child would then exit
                // normally and WIFSIGNALED in the parent fails.
                out.Append(bytes.data(), bytes.size());
            });
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        // The parent must see a death by this very signal: cleaning up may not turn it into an
        // ordinary exit.
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_EQ(EntriesOf(dir.path().toStdString()), std::vector<std::string>{"scan.tif"});
        EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    }
}

namespace {

// The rename moment of a forked writer: the temporary path goes to the test, and the
// writer waits there for the signal (held: until it is kept back).
int g_momentPipe = -1;
// When true, the hook returns once a signal is waiting and the rename goes ahead. When false, the
// hook never returns, and the signal has to end the process at this point.
bool g_momentHeld = false;

// Runs in the child just before the rename. The terminating zero is sent along with the path,
// which tells the reading side where the path ends.
void AtTheRenameMoment(const std::string& temporary)
{
    (void)!::write(g_momentPipe, temporary.c_str(), temporary.size() + 1);
    if (g_momentHeld)
        AwaitWaitingSignal();
    else
        for (;;)
            ::pause();
}

}  // namespace

TEST_F(SafeFileReplaceTest, ASignalBetweenTheTemporaryNameAndTheRenameLeavesOnlyTheTarget)
{
    // Another thread of the writer's takes the signal, as a pool's threads do. An
    // unnamed file's rename moment is held: it ends with the new file in place. A named
    // file is removed by the handler. SIGKILL leaves the temporary name, which is known
    // for a leftover.
    const int endings[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGKILL};
    const std::vector<uint8_t> old = {1, 2, 3}, fresh(4096, 7);
    // Ten rounds in the same folder; each one has to end with scan.tif alone, or the next would
    // start with a taken name.
    for (const bool unnamed : {true, false}) {
        for (const int signal : endings) {
            SCOPED_TRACE(std::to_string(signal) + (unnamed ? " unnamed" : " named"));
            const std::string target = Path("scan.tif");
            WriteBytes(target, old);
            Pipe moment;
            const pid_t child = ForkAsAProgram(true);
            ASSERT_GE(child, 0);
            if (child == 0) {
                AllowUnnamedFiles(unnamed);
                g_momentPipe = moment.fd[1];
                // SIGKILL cannot be kept back, so with it the hook just pauses until the process
                // is gone.
                g_momentHeld = unnamed && signal != SIGKILL;
                SetBeforeRenameHook(AtTheRenameMoment);
                ReplaceFile(target, fresh.data(), fresh.size(), [](int a) { return "scan.tmp" + std::to_string(a); });
                for (;;)
                    ::pause(); // for the signal kept back
            }
            char temporary[PATH_MAX] = {};
            // Blocks until the child stands at the rename moment, then reads up to the zero. The
            // array starts zeroed and its last element is never filled, so the text is terminated
            // even at full length.
            for (size_t at = 0; at < sizeof temporary - 1 && ::read(moment.fd[0], temporary + at, 1) == 1 &&
                                temporary[at] != '\0';
                 ++at) {
            }
            // The new file has a name by now in both modes: one that was unnamed while it was
            // written is given scan.tmp0 shortly before the rename.
            EXPECT_EQ(EntriesOf(dir.path().toStdString()), (std::vector<std::string>{"scan.tif", "scan.tmp0"}));
            EXPECT_FALSE(RemoveAbandonedTemporaryFile(temporary)) << "its writer is at work";
            ::kill(child, signal);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            // With SIGTERM an unnamed file ends as the new content and a named one as the old.
            // After SIGKILL the old content stays in both modes, and the temporary name can be
            // removed now that its writer is dead.
            if (signal == SIGKILL) {
                EXPECT_EQ(ReadBytes(target), old);
                EXPECT_TRUE(RemoveAbandonedTemporaryFile(temporary));
            } else {
                EXPECT_EQ(ReadBytes(target), unnamed ? fresh : old);
            }
            EXPECT_EQ(EntriesOf(dir.path().toStdString()), std::vector<std::string>{"scan.tif"});
        }
    }
}

TEST_F(SafeFileReplaceTest, OnlyALeftoverOfThisUsersWriterIsRemoved)
{
    // Everything but the last is left alone: a FIFO (which must not block the look), a
    // link, a file with a second name, one still empty (its writer may not have marked
    // it yet), one being written (locked), another user's.
    const std::string leftover = Path("left"), fifo = Path("fifo"), link = Path("link"), twice = Path("twice"),
                      empty = Path("empty"), busy = Path("busy"), foreign = Path("foreign");
    WriteBytes(leftover, {1});
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link leads to a file that would itself qualify, so a look that followed links would
    // wrongly accept it. That leftover is still there is checked after the loop.
    ASSERT_EQ(::symlink(leftover.c_str(), link.c_str()), 0);
    WriteBytes(twice, {1});
    ASSERT_EQ(::link(twice.c_str(), Path("twice2").c_str()), 0);
    WriteBytes(empty, {});
    WriteBytes(busy, {1});
    // The lock is held by this same process, yet it counts: flock belongs to the open file
    // description, so a separate open of the file still meets it.
    const int busyFd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);
    WriteBytes(foreign, {1});
    const bool asRoot = ::geteuid() == 0;
    // Giving a file to another user takes a superuser; for others the foreign file stays their
    // own, and the loop passes over it.
    if (asRoot)
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    for (const std::string& path : {fifo, link, twice, empty, busy, foreign}) {
        if (path == foreign && !asRoot)
            continue; // every file here is this user's
        EXPECT_FALSE(RemoveAbandonedTemporaryFile(path)) << path;
        struct stat st {};
        // lstat looks at the entry itself, so the link has to be there and not merely the file it
        // leads to.
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    }
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(leftover)));
    ::close(busyFd);
    // Closing the descriptor dropped the lock. Nothing else about the file changed, so the lock
    // alone had protected it.
    EXPECT_TRUE(RemoveAbandonedTemporaryFile(busy)) << "its writer has ended";
    EXPECT_TRUE(RemoveAbandonedTemporaryFile(leftover));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(leftover)));
}
