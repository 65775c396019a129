#pragma once
// Replaces a file's contents so that a crash, a full disk or a refused write never
// leaves it half written: the new bytes go to a temporary file beside it, which
// takes its place in one rename once it is complete on disk. The temporary file has
// no name until then (O_TMPFILE), so an interrupted run leaves nothing behind; where
// the file system cannot make such a file, a named one is removed on a termination
// signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT). Only SIGKILL (or a crash) can leave a
// temporary name, and RemoveAbandonedTemporaryFile knows it for a leftover.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace safefile {

enum class ReplaceStage
{
    CreateTemporary,  // the folder refuses a new file
    Write,            // writing the bytes failed (a full disk, a quota)
    Flush,            // the bytes could not be made durable
    Rename,           // the temporary file could not take the target's place
};

class FileReplaceError : public std::runtime_error
{
public:
    FileReplaceError(ReplaceStage stage, int errorNumber, std::string temporaryPath, const std::string& detail)
        : std::runtime_error(detail), stage_(stage), errorNumber_(errorNumber), temporaryPath_(std::move(temporaryPath))
    {
    }
    ReplaceStage stage() const { return stage_; }
    int errorNumber() const { return errorNumber_; }
    // Where the temporary file was (it has been removed again); empty when none was
    // made or it never had a name.
    const std::string& temporaryPath() const { return temporaryPath_; }

private:
    ReplaceStage stage_;
    int errorNumber_;
    std::string temporaryPath_;
};

// The new contents while ReplaceFileWith runs: bytes appended one after another, and
// bytes written again over a stretch already appended (a table filled in once what it
// describes has been written). Append and WriteAt throw FileReplaceError (Write stage).
// One call at a time: the writer takes no lock of its own.
class ReplacementWriter
{
public:
    void Append(const uint8_t* data, size_t size);
    void WriteAt(uint64_t offset, const uint8_t* data, size_t size);
    uint64_t Size() const { return size_; }

private:
    friend std::string ReplaceFileWith(const std::string&, const std::function<std::string(int)>&,
                                       const std::function<void(ReplacementWriter&)>&);
    ReplacementWriter(int fd, const std::string& temporaryPath) : fd_(fd), temporaryPath_(temporaryPath) {}
    ReplacementWriter(const ReplacementWriter&) = delete;
    ReplacementWriter& operator=(const ReplacementWriter&) = delete;

    int fd_;
    const std::string& temporaryPath_;
    uint64_t size_ = 0;
    uint64_t writeBackFrom_ = 0;  // where the disk's write-back has not been started yet
};

// Writes `size` bytes to a new file in the target's own folder, flushes it to disk,
// gives it the target's permissions (and owner, where allowed), links it under the
// name `temporaryName(attempt)` (attempt counts up while a name is taken; a named
// file is created under it at once) and renames it over `targetPath`. A symbolic link is followed, so the file it names is replaced;
// a target we may not write to, or one without any write permission bit (also for
// root), is left alone (Rename stage, EACCES).
// On failure the temporary file is removed and the target is left exactly as it was.
// Answers the temporary path used.
std::string ReplaceFile(const std::string& targetPath, const uint8_t* data, size_t size,
                        const std::function<std::string(int attempt)>& temporaryName);

// The same, with the contents written by `write` while the temporary file is open, so
// a large file can go to disk as it is being made. Whatever `write` throws removes the
// temporary file, leaves the target as it was and reaches the caller unchanged.
std::string ReplaceFileWith(const std::string& targetPath, const std::function<std::string(int attempt)>& temporaryName,
                            const std::function<void(ReplacementWriter&)>& write);

// Removes the file at path when it is a temporary file of ReplaceFile whose writer has
// ended without taking it away (a process killed outright): a regular file of this
// user, with one name, not empty and not being written. The caller knows the name for
// one of its temporary names; anything else is left alone. True when it was removed.
bool RemoveAbandonedTemporaryFile(const std::string& path);

// Tests: called with the temporary path just before it is renamed over the target (an
// unnamed file's while the termination signals are held); nullptr: nothing is.
void SetBeforeRenameHook(void (*hook)(const std::string& temporaryPath));

// Why a replacement failed, in the user's words, where a user can act on it: "The disk
// is full.", "The disk quota is used up.", "The folder <folder> is read-only." (a
// folder, or a whole file system, that takes no new file), "The file <path> is
// read-only."; names printable. Empty for any other failure: the caller says it in
// its own terms.
QString FailureText(const FileReplaceError& error, const QString& targetPath);

}  // namespace safefile
