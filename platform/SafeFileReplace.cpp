#include "platform/SafeFileReplace.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileNames.h"
#include "platform/TerminationSignals.h"
#include "platform/UnnamedFile.h"

namespace safefile {

namespace {

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

[[noreturn]] void Fail(ReplaceStage stage, int error, const std::string& temporaryPath, const std::string& what)
{
    throw FileReplaceError(stage, error, temporaryPath, what + ": " + std::strerror(error));
}

// A 16-bit TIFF runs to well over a hundred megabytes. Its write-back to the disk is
// started for every few megabytes that are in, so the disk is busy while the rest is
// still being made, and the flush at the end has little left to wait for.
constexpr uint64_t kWriteBackPiece = uint64_t(8) << 20;

bool WriteAllAt(int fd, uint64_t offset, const uint8_t* data, size_t size, int& error)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, std::min<size_t>(size, kWriteBackPiece), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        offset += static_cast<uint64_t>(n);
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::atomic<void (*)(const std::string&)> g_beforeRename{nullptr};

// The mark of a writer at work on a temporary file: a lock on it, which goes with the
// process however it ends, so that a name a killed writer left is known as such.
class WriterMark
{
public:
    explicit WriterMark(int fd) : fd_(::dup(fd))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX | LOCK_NB);
    }
    ~WriterMark()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    WriterMark(const WriterMark&) = delete;
    WriterMark& operator=(const WriterMark&) = delete;

private:
    int fd_;
};

}  // namespace

void SetBeforeRenameHook(void (*hook)(const std::string& temporaryPath))
{
    g_beforeRename.store(hook);
}

bool RemoveAbandonedTemporaryFile(const std::string& path)
{
    // Nothing that can block, follow a link or be another user's; a file still empty
    // may be one whose writer has not marked it yet.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
        opened.st_nlink == 1 && opened.st_size > 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Its writer is gone. Removed only while the name still leads to this file.
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            removed = ::unlink(path.c_str()) == 0;
    }
    ::close(fd);
    return removed;
}

void ReplacementWriter::Append(const uint8_t* data, size_t size)
{
    int error = 0;
    if (!WriteAllAt(fd_, size_, data, size, error))
        Fail(ReplaceStage::Write, error, temporaryPath_, "cannot write " + temporaryPath_);
    size_ += size;
    if (size_ - writeBackFrom_ >= kWriteBackPiece) {
        // Only a hint: the flush at the end is what makes the bytes durable.
        ::sync_file_range(fd_, static_cast<off_t>(writeBackFrom_), static_cast<off_t>(size_ - writeBackFrom_),
                          SYNC_FILE_RANGE_WRITE);
        writeBackFrom_ = size_;
    }
}

void ReplacementWriter::WriteAt(uint64_t offset, const uint8_t* data, size_t size)
{
    int error = 0;
    if (offset + size > size_)
        Fail(ReplaceStage::Write, EINVAL, temporaryPath_, "cannot write past the end of " + temporaryPath_);
    if (!WriteAllAt(fd_, offset, data, size, error))
        Fail(ReplaceStage::Write, error, temporaryPath_, "cannot write " + temporaryPath_);
}

std::string ReplaceFile(const std::string& targetPath, const uint8_t* data, size_t size,
                        const std::function<std::string(int attempt)>& temporaryName)
{
    return ReplaceFileWith(targetPath, temporaryName, [&](ReplacementWriter& out) { out.Append(data, size); });
}


std::string ReplaceFileWith(const std::string& targetPath, const std::function<std::string(int attempt)>& temporaryName,
                            const std::function<void(ReplacementWriter&)>& write)
{
    std::string target = targetPath;
    struct stat targetStat {};
    const bool targetExists = ::stat(targetPath.c_str(), &targetStat) == 0;
    if (targetExists) {
        if (char* resolved = ::realpath(targetPath.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const std::string folder = FolderOf(target);
    // a new file gets the usual permissions; one that replaces a file gets its
    const mode_t mode = targetExists ? 0600 : 0666;

    // The new file has no name while it is written: a run stopped halfway (Ctrl-C,
    // SIGTERM, even SIGKILL or a crash) leaves nothing behind. Where the file system
    // cannot make one, a named file is created and removed again on a termination
    // signal. Either is marked as being written while it has a name, so that the name
    // a killed writer leaves is known for a leftover (RemoveAbandonedTemporaryFile).
    std::string temporary;
    int fd = OpenUnnamedFile(folder, mode);
    if (fd < 0 && !UnnamedFilesUnsupported(errno))
        Fail(ReplaceStage::CreateTemporary, errno, std::string(), "cannot create a file in " + folder);
    const bool unnamed = fd >= 0;
    std::unique_ptr<RemovedOnTermination> registered;
    std::unique_ptr<WriterMark> mark;
    if (unnamed)
        mark = std::make_unique<WriterMark>(fd);
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder + "/" + temporaryName(attempt);
        // No signal between the name made and the name registered.
        const TerminationSignalsHeld held;
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            Fail(ReplaceStage::CreateTemporary, errno, std::string(), "cannot create " + temporary);
        if (fd >= 0) {
            registered = std::make_unique<RemovedOnTermination>(temporary, RemovedOnTermination::Kind::File);
            mark = std::make_unique<WriterMark>(fd);
        }
    }
    if (fd < 0)
        Fail(ReplaceStage::CreateTemporary, EEXIST, std::string(), "no free temporary name in " + folder);
    const std::string described = unnamed ? "the new file in " + folder : temporary;

    auto abandon = [&](ReplaceStage stage, int error, const std::string& what) {
        if (fd >= 0)
            ::close(fd);
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        Fail(stage, error, temporary, what);
    };

    try {
        ReplacementWriter out(fd, described);
        write(out);
    } catch (...) {
        ::close(fd);
        if (!unnamed)
            ::unlink(temporary.c_str());
        throw;
    }
    if (targetExists) {
        // The result takes the place of the user's file, so it keeps its permissions
        // and, where we are allowed to give it, its owner.
        if (::fchown(fd, targetStat.st_uid, targetStat.st_gid) != 0) {
            // Not our file to give away: it stays ours, with the same permissions.
        }
        if (::fchmod(fd, targetStat.st_mode & 07777) != 0)
            abandon(ReplaceStage::Write, errno, "cannot set the permissions of " + described);
    }
    if (::fsync(fd) != 0)
        abandon(ReplaceStage::Flush, errno, "cannot flush " + described);
    if (!unnamed) {
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0)
            abandon(ReplaceStage::Flush, errno, "cannot close " + temporary);
    }
    // A file the user made read-only is not ours to replace, even where the folder
    // would allow the rename, and even for root, whom access() lets write anything:
    // without any write permission bit the file counts as read-only for everyone.
    if (targetExists) {
        const bool noWriteBits = (targetStat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
        if (noWriteBits)
            abandon(ReplaceStage::Rename, EACCES, "cannot replace the read-only " + target);
        if (::access(target.c_str(), W_OK) != 0)
            abandon(ReplaceStage::Rename, errno, "cannot replace the read-only " + target);
    }
    if (unnamed) {
        // The termination signals wait, in every thread, while the unnamed file gets
        // its temporary name and takes the target's place, so that none can leave the
        // name behind.
        const TerminationSignalsHeld held;
        for (int attempt = 0; attempt < 100; ++attempt) {
            temporary = folder + "/" + temporaryName(attempt);
            if (LinkUnnamedFile(fd, temporary))
                break;
            const int error = errno;
            temporary.clear();
            if (error != EEXIST)
                abandon(ReplaceStage::Rename, error, "cannot give a name to " + described);
        }
        if (temporary.empty())
            abandon(ReplaceStage::Rename, EEXIST, "no free temporary name in " + folder);
        if (auto hook = g_beforeRename.load())
            hook(temporary);
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            abandon(ReplaceStage::Rename, errno, "cannot rename " + temporary + " to " + target);
        ::close(fd);
        fd = -1;
    } else {
        if (auto hook = g_beforeRename.load())
            hook(temporary);
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            abandon(ReplaceStage::Rename, errno, "cannot rename " + temporary + " to " + target);
    }
    registered.reset();
    mark.reset();

    // Make the rename itself durable; the data already is, so a failure here is moot.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return temporary;
}

QString FailureText(const FileReplaceError& error, const QString& targetPath)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("FileSave", text); };
    const int number = error.errorNumber();
    switch (number) {
    case ENOSPC: return tr("The disk is full.");
    case EDQUOT: return tr("The disk quota is used up.");
    default: break;
    }
    const bool refused = number == EACCES || number == EPERM;
    // A folder that takes no new file, or a file system mounted read-only.
    if (number == EROFS || (error.stage() == ReplaceStage::CreateTemporary && refused)) {
        const QString absolute = AbsoluteFilePath(targetPath);
        return tr("The folder %1 is read-only.")
            .arg(PrintableFileName(absolute.left(std::max(1, int(absolute.lastIndexOf(QLatin1Char('/')))))));
    }
    // Refused once the new file was complete: the old file is the one that may not
    // be replaced.
    if (error.stage() == ReplaceStage::Rename && refused)
        return tr("The file %1 is read-only.").arg(PrintableFileName(targetPath));
    return QString();
}

}  // namespace safefile
