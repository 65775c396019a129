/*
 * Unpacks ZIP payloads from the program's resources and keeps the records that go with them: file
 * versions, install logs and pending renames. ExtractZipResource walks the entries, asks
 * ShouldReplaceFile about each file unless told to replace, and lets WriteEntry write it through
 * WriteFileSafely, which puts the content under its final name once it is complete. The record
 * callback runs before that name exists, so an interrupted run can leave a log line without a file
 * rather than an unlogged file. A recorded version counts only while the file's size and time
 * still match. Failures travel as Windows codes with a text in why.
 */
#include "setup/Extraction.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "platform/TerminationSignals.h"
#include "platform/UnnamedFile.h"
#include "setup/BillOfMaterials.h"
#include "setup/InstallPath.h"
#include "setup/InstallRoot.h"
#include "setup/Resources.h"
#include "setup/SetupRegistry.h"
#include "setup/SetupText.h"

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser
{
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// An archive without entries is only its end record, which the ZIP reader does not
// take for an archive.
bool IsEmptyZip(const QByteArray& data)
{
    // The signature holds no zero byte, so the count asks for at least 16 zeros among the 18 bytes
    // after it.
    return data.size() == 22 && data.startsWith(QByteArray("PK\x05\x06", 4)) &&
           data.count('\0') >= 16;
}

ArchivePtr OpenZip(const QByteArray& data)
{
    ArchivePtr a(archive_read_new());
    if (IsEmptyZip(data)) {
        // With the empty format the first header read reports the end, so such a payload has 0
        // entries instead of failing.
        archive_read_support_format_empty(a.get());
        if (archive_read_open_memory(a.get(), "", 0) != ARCHIVE_OK)
            return nullptr;
        return a;
    }
    archive_read_support_format_zip_seekable(a.get());
    // libarchive reads from data in place and takes no copy. The QByteArray must outlive the
    // reader, which is why callers declare it before the ArchivePtr.
    if (archive_read_open_memory(a.get(), data.constData(), size_t(data.size())) != ARCHIVE_OK)
        return nullptr;
    return a;
}

// An entry name that stays inside its folder: relative, no "..", no empty name.
bool IsSafeEntryName(const std::string& name)
{
    // A leading backslash is refused like a slash, and a NUL because a C path would end there.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos)
        return false;
    const InstallPath parts = InstallPath::FromText(name);
    if (parts.Empty())
        return false;
    return std::none_of(parts.Components().begin(), parts.Components().end(),
                        [](const std::string& c) { return c == ".." || c == "."; });
}

std::string FileNamePart(const std::string& path)
{
    return InstallPath::FromText(path).LastComponent();
}

// Writes all of data: at offset, or where the file stands when offset is negative.
// False with errno.
bool WriteAll(int fd, const void* data, size_t size, off_t offset = -1)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // After a short write all three values move on: with 4 of 10 bytes taken at offset 100,
        // the next round writes 6 at 104.
        const ssize_t n = offset < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            // A write that takes nothing sets no errno. EIO gives callers a reason and keeps the
            // loop from spinning.
            errno = EIO;
            return false;
        }
        bytes += n;
        size -= size_t(n);
        if (offset >= 0)
            offset += n;
    }
    return true;
}


// RandomPartialName draws from these letters and IsPartialName accepts no others, so a made name
// is also found again for removal.
constexpr char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kPartialSuffix = 6; // the XXXXXX of mkstemp

bool IsPartialName(const std::string& entry, const std::string& name)
{
    // For "a.txt" the size is 5 + 2 + 6 = 13, as in ".a.txt.Ab12Cd". The exact length keeps the
    // partial files of a longer name such as "a.txt.b" from matching.
    const size_t size = name.size() + 2 + kPartialSuffix;
    return entry.size() == size && entry[0] == '.' && entry.compare(1, name.size(), name) == 0 &&
           entry[name.size() + 1] == '.' &&
           entry.find_first_not_of(kNameLetters, name.size() + 2) == std::string::npos;
}

// A free name of the partial form for a link.
std::string RandomPartialName(const std::string& folder, const std::string& name)
{
    static thread_local std::mt19937 random{std::random_device{}()};
    // sizeof counts the ending NUL: 62 letters make 63, so the last index is 61. The range
    // includes both ends.
    std::uniform_int_distribution<size_t> letter(0, sizeof kNameLetters - 2);
    std::string suffix(kPartialSuffix, 'X');
    for (char& c : suffix)
        c = kNameLetters[letter(random)];
    return folder + "/." + name + "." + suffix;
}

// A text file, written safely.
bool ReplaceFileText(const std::string& path, const std::string& text)
{
    std::string why;
    // The empty record means that this write is not logged. The reason of a failure is dropped;
    // callers get only the bool.
    return WriteFileSafely(path, FillWithText(path, text), {}, why) == 0;
}

// Writes the current entry's data to target. 0 or a Windows error code, with a
// description in why.
unsigned WriteEntry(archive* a, const ZipEntryInfo& info, const std::string& target, const RecordFile& record,
                    std::string& why)
{
    const fs::path targetPath(target);
    std::error_code ec;
    // An archive need not list its folders, so the parents are made here. They are not put in the
    // install log.
    fs::create_directories(targetPath.parent_path(), ec);
    if (ec) {
        why = "cannot make the folder " + targetPath.parent_path().string() + ": " + SystemErrorText(ec.value());
        return WindowsErrorFromErrno(ec.value());
    }
    // Run by WriteFileSafely with the new file's descriptor. It uses up the entry's data in the
    // archive, so it can run only once per entry.
    const auto fill = [&](int fd, std::string& failure) -> unsigned {
        auto fail = [&](int e) {
            failure = "cannot write " + target + ": " + SystemErrorText(e);
            return WindowsErrorFromErrno(e);
        };
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            const int r = archive_read_data_block(a, &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            // A warning still delivers a usable block; only results below ARCHIVE_WARN give up the
            // entry.
            if (r < ARCHIVE_WARN) {
                failure = std::string("cannot read the entry: ") +
                          (archive_error_string(a) ? archive_error_string(a) : "damaged entry");
                return WindowsErrorFromErrno(EIO);
            }
            // Each block brings its own offset, so a stretch the archive skips between blocks
            // becomes a gap that reads as zeros.
            if (size > 0 && !WriteAll(fd, block, size, off_t(offset)))
                return fail(errno);
        }
        // The file was opened with 0600. An entry without permission bits gets 0644, and fchmod is
        // not subject to the umask.
        if (::fchmod(fd, info.mode & 07777 ? info.mode & 07777 : 0644) != 0)
            return fail(errno);
        // Set after the data, because writing would move the modification time again. The access
        // time becomes now; the entry's time is what ShouldReplaceFile later compares for a file
        // the bill does not list.
        const timespec times[2] = {{0, UTIME_NOW}, {time_t(info.mtime), info.mtimeNsec}};
        if (::futimens(fd, times) != 0)
            return fail(errno);
        return 0;
    };
    return WriteFileSafely(target, fill, record, why);
}

// One line of the versions file: path, "ms ls", size and "sec.nsec", separated by tabs. Size and
// time are the file's own at the moment of recording and serve to notice later changes.
struct VersionLine
{
    std::string path;
    std::uint32_t ms = 0, ls = 0;
    std::int64_t size = 0;
    std::int64_t sec = 0;
    long nsec = 0;
};

std::vector<VersionLine> ReadVersionLines()
{
    std::vector<VersionLine> lines;
    const std::string file = FileVersionsPath();
    if (file.empty())
        return lines;
    std::ifstream in(file);
    std::string line;
    // A line that does not parse is passed over. Since the callers write back the list they got,
    // it disappears at the next write.
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t'))
            fields.push_back(field);
        if (fields.size() != 4)
            continue;
        VersionLine v;
        v.path = fields[0];
        unsigned long long ms = 0, ls = 0;
        long long sec = 0;
        long nsec = 0;
        if (std::sscanf(fields[1].c_str(), "%llu %llu", &ms, &ls) != 2 ||
            std::sscanf(fields[3].c_str(), "%lld.%ld", &sec, &nsec) != 2)
            continue;
        v.ms = std::uint32_t(ms);
        v.ls = std::uint32_t(ls);
        v.size = std::atoll(fields[2].c_str());
        v.sec = sec;
        v.nsec = nsec;
        lines.push_back(v);
    }
    return lines;
}

void WriteVersionLines(const std::vector<VersionLine>& lines)
{
    const std::string file = FileVersionsPath();
    if (file.empty())
        return;
    std::error_code ec;
    // With no version left, the file, its partial copies and then the folder go; the copies must
    // go first, or the folder would not be empty.
    if (lines.empty()) {
        fs::remove(file, ec);
        RemovePartialFiles(fs::path(file).parent_path().string(), fs::path(file).filename().string());
        fs::remove(fs::path(file).parent_path(), ec); // only when empty
        return;
    }
    fs::create_directories(fs::path(file).parent_path(), ec);
    std::string text;
    for (const VersionLine& v : lines) {
        char nsec[16];
        // Nine digits make the text a true decimal fraction: 5 nanoseconds become ".000000005",
        // and ReadVersionLines reads 5 again.
        std::snprintf(nsec, sizeof nsec, "%09ld", v.nsec);
        text += v.path + "\t" + std::to_string(v.ms) + " " + std::to_string(v.ls) + "\t" + std::to_string(v.size) +
                "\t" + std::to_string(v.sec) + "." + nsec + "\n";
    }
    ReplaceFileText(file, text);
}

} // namespace

// Several errno values share one code, so the way back is not unique. An unlisted value becomes
// 1359 and not 0, so a failure cannot pass for success.
unsigned WindowsErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return 0;
    case ENOENT:
    case ENOTDIR:
        return 3; // path not found
    case ENOMEM:
        return 8; // not enough memory
    case EINVAL:
        return 87; // invalid parameter
    case EACCES:
    case EPERM:
    case EROFS:
        return 5; // access denied
    case ENOSPC:
    case EDQUOT:
        return 112; // disk full
    case EEXIST:
        return 183;
    case EISDIR:
    case ENOTEMPTY:
        return 145; // directory not empty
    case EBUSY:
    case ETXTBSY:
        return 32; // sharing violation
    case ENAMETOOLONG:
        return 206;
    default:
        return 1359; // internal error
    }
}

FillFile FillWithText(const std::string& path, const std::string& text)
{
    // path and text are copied into the function, so it may outlive the caller's strings.
    return [path, text](int fd, std::string& why) -> unsigned {
        if (!WriteAll(fd, text.data(), text.size()) || ::fchmod(fd, 0644) != 0) {
            // Kept before the text is built, since that work may change errno.
            const int e = errno;
            why = "cannot write " + path + ": " + SystemErrorText(e);
            return WindowsErrorFromErrno(e);
        }
        return 0;
    };
}

void RemovePartialFiles(const std::string& folder, const std::string& name)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsPartialName(entry->d_name, name))
            continue;
        struct stat st {};
        // The entry itself is examined, not what a link points to. A folder or link with a partial
        // name stays.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

// There are two ways to the target's name. An unnamed file is filled, recorded and then linked, so
// a kill before the link leaves nothing in the folder. Where such files are not supported, the
// target is recorded first, then a hidden temporary beside it is made, filled and renamed. An
// existing target stays whole in both, because rename replaces it in one step. Once the file is
// open, every failure leaves through abandon.
unsigned WriteFileSafely(const std::string& target, const FillFile& fill, const RecordFile& record, std::string& why)
{
    const fs::path path(target);
    const std::string folder = path.parent_path().string();
    const std::string name = path.filename().string();
    auto failed = [&](int e, const std::string& what) {
        why = what + ": " + SystemErrorText(e);
        return WindowsErrorFromErrno(e);
    };
    // Clears what earlier killed writes of this same target left behind.
    RemovePartialFiles(folder, name);
    InterruptionPoint();
    // A temporary name that a signal ending the program takes with it.
    std::optional<RemovedOnTermination> removedOnTermination;
    // Opened in the target's own folder because neither a link nor a rename can cross file
    // systems.
    int fd = OpenUnnamedFile(folder, 0600);
    const bool unnamed = fd >= 0;
    std::string temporary; // the file's name while it is not the target's
    if (!unnamed) {
        // Only missing support leads to the named way; any other error is reported at once.
        if (!UnnamedFilesUnsupported(errno))
            return failed(errno, "cannot write into " + folder);
        // The temporary file has a name from the start: it is recorded before.
        if (record) {
            // A refusal by record ends the write before anything has been created.
            if (const unsigned code = record(target, why))
                return code;
        }
        InterruptionPoint();
        temporary = folder + "/." + name + "." + std::string(kPartialSuffix, 'X');
        // The name is made and given to the termination chain as one step.
        const TerminationSignalsHeld held;
        // mkostemp puts the chosen letters into temporary itself. The signals stay held to the end
        // of this block, so the name is registered before one can end the program.
        fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return failed(errno, "cannot write into " + folder);
        removedOnTermination.emplace(temporary, RemovedOnTermination::Kind::File);
    }
    // Calls pass failed(errno, ...) as the argument, so errno is read before the close and unlink
    // here can change it.
    auto abandon = [&](unsigned code) {
        ::close(fd);
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        return code;
    };
    InterruptionPoint();
    if (const unsigned code = fill(fd, why))
        return abandon(code);
    InterruptionPoint();
    if (!unnamed) {
        // Some file systems report a failed write only at close, so the result is checked before
        // the rename puts the file in the target's place.
        const int closed = ::close(fd);
        const int e = errno;
        // abandon closes fd once more; with -1 that does nothing, while the old number might by
        // then belong to another thread's file.
        fd = -1;
        if (closed != 0)
            return abandon(failed(e, "cannot write " + target));
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            return abandon(failed(errno, "cannot replace " + target));
        return 0;
    }
    if (record) {
        // The content is complete but still has no name, so a refusal here leaves the target as it
        // was.
        if (const unsigned code = record(target, why))
            return abandon(code);
    }
    InterruptionPoint();
    {
        // The termination signals wait until the file has its name.
        const TerminationSignalsHeld held;
        // A link does not replace an existing file. The first try therefore serves a new target,
        // and EEXIST leads to a second name and a rename.
        if (!LinkUnnamedFile(fd, target)) {
            if (errno != EEXIST)
                return abandon(failed(errno, "cannot write " + target));
            // The target is there: it stays whole until the new file takes its place.
            for (int attempt = 0; attempt < 100 && temporary.empty(); ++attempt) {
                temporary = RandomPartialName(folder, name);
                if (LinkUnnamedFile(fd, temporary)) {
                    removedOnTermination.emplace(temporary, RemovedOnTermination::Kind::File);
                    break;
                }
                const int e = errno;
                // The name belongs to somebody else's file. Clearing it keeps the loop going and
                // keeps abandon from deleting that file.
                temporary.clear();
                if (e != EEXIST)
                    return abandon(failed(e, "cannot write " + target));
            }
            if (temporary.empty())
                return abandon(failed(EEXIST, "cannot write " + target));
            InterruptionPoint();
            if (::rename(temporary.c_str(), target.c_str()) != 0)
                return abandon(failed(errno, "cannot replace " + target));
        }
    }
    ::close(fd);
    return 0;
}

InstallLog::InstallLog(std::string folder) : folder_(std::move(folder))
{
    // Only the paths are set. Add opens a log at its first line, so a run that logs nothing
    // creates none.
    files_.path = folder_ + "/files.log";
    directories_.path = folder_ + "/directories.log";
}

InstallLog::~InstallLog()
{
    for (Log* log : {&files_, &directories_}) {
        if (log->fd >= 0)
            ::close(log->fd);
    }
}

unsigned InstallLog::AddFile(const std::string& path, std::string& why)
{
    return Add(files_, path, why);
}

unsigned InstallLog::AddDirectory(const std::string& path, std::string& why)
{
    return Add(directories_, path, why);
}

// Adds a line once: one already in the log, from this run or an earlier one, counts as success
// without a write. The first call for a log also opens and repairs it.
unsigned InstallLog::Add(Log& log, const std::string& line, std::string& why)
{
    auto failed = [&](int e) {
        why = "cannot write the install log " + log.path + ": " + SystemErrorText(e);
        return WindowsErrorFromErrno(e);
    };
    if (folder_.empty() || folder_[0] != '/') {
        why = "no folder for the install logs";
        return 161;
    }
    if (log.fd < 0) {
        std::error_code ec;
        fs::create_directories(folder_, ec);
        if (ec)
            return failed(ec.value());
        // Reading is needed to take in the earlier lines. O_NOFOLLOW refuses a symbolic link in
        // the log's place.
        log.fd = ::open(log.path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (log.fd < 0)
            return failed(errno);
        // A line that a killed run left unended names a file it never named (each file
        // is logged before it gets its name): it is cut off.
        std::string text;
        char block[65536];
        // text.size() is both the amount read so far and the next offset.
        for (ssize_t n; (n = ::pread(log.fd, block, sizeof block, off_t(text.size()))) > 0;)
            text.append(block, size_t(n));
        const size_t ended = text.find_last_of('\n') + 1; // 0 when there is no whole line
        // For "a\r\nb" ended is 3 of 4 bytes, so the "b" goes. Without the cut the next line would
        // be glued to it.
        if (ended < text.size() && ::ftruncate(log.fd, off_t(ended)) != 0) {
            const int e = errno;
            ::close(log.fd);
            // The next call then opens and repairs the log again, and the destructor has nothing
            // to close.
            log.fd = -1;
            return failed(e);
        }
        const std::vector<std::string> earlier = Utf8Lines(text.substr(0, ended));
        log.lines.insert(earlier.begin(), earlier.end());
    }
    if (log.lines.count(line))
        return 0;
    InterruptionPoint();
    // One write: a failed append is cut off again, so no line is ever half there.
    const off_t before = ::lseek(log.fd, 0, SEEK_END);
    const std::string text = line + "\r\n";
    const ssize_t n = ::write(log.fd, text.data(), text.size());
    if (n != ssize_t(text.size())) {
        // A short write sets no errno and is taken as a full disk.
        const int e = n < 0 ? errno : ENOSPC;
        if (before >= 0)
            ::ftruncate(log.fd, before);
        return failed(e);
    }
    // Remembered only after the write succeeded, so a failed line is tried again when it comes
    // back.
    log.lines.insert(line);
    return 0;
}

unsigned LogFileBeforeNaming(InstallContext& context, const std::string& path, std::string& why)
{
    // Without a log there is nothing to record, and the write may go on.
    return context.log ? context.log->AddFile(path, why) : 0;
}

std::string FileVersionsPath()
{
    const std::string common = CommonAppDataPath();
    // An empty path or a bare "/" gives no place for the list. Readers then see no versions and
    // writers do nothing.
    if (common.size() <= 1)
        return {};
    return InstallPath::FromText(common).Append(kMakerName).Append("file-versions").ToText();
}

// Gives the recorded version, not one read from the file's content. A missing, unrecorded or
// changed file gives 1813 with both numbers 0, so callers cannot tell these apart. The path is
// compared as text, so another spelling of it is not found.
unsigned GetFileVersion(const std::string& path, std::uint32_t& ms, std::uint32_t& ls)
{
    ms = ls = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 1813;
    for (const VersionLine& v : ReadVersionLines()) {
        if (v.path != path)
            continue;
        // The nanoseconds count too: a rewrite within the same second and of the same size is
        // still noticed when they differ.
        if (v.size != st.st_size || v.sec != st.st_mtim.tv_sec || v.nsec != st.st_mtim.tv_nsec)
            return 1813; // changed since it was installed
        ms = v.ms;
        ls = v.ls;
        return 0;
    }
    return 1813;
}

// Call it after the file has its final content and time, because both size and time are taken from
// the disk here. An earlier line for the path is replaced, so a path has one version.
void RecordFileVersion(const std::string& path, std::uint32_t ms, std::uint32_t ls)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return;
    std::vector<VersionLine> lines = ReadVersionLines();
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const VersionLine& v) { return v.path == path; }),
                lines.end());
    lines.push_back(VersionLine{path, ms, ls, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec});
    WriteVersionLines(lines);
}

void ForgetFileVersion(const std::string& path)
{
    std::vector<VersionLine> lines = ReadVersionLines();
    const size_t before = lines.size();
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const VersionLine& v) { return v.path == path; }),
                lines.end());
    // Nothing removed means nothing to write, which spares a rewrite of the whole list.
    if (lines.size() != before)
        WriteVersionLines(lines);
}

void ForgetVersionsOfMissingFiles()
{
    std::vector<VersionLine> lines = ReadVersionLines();
    const size_t before = lines.size();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const VersionLine& v) {
                                   struct stat st {};
                                   // lstat makes a dangling link count as present, and only ENOENT
                                   // drops the line: a file that merely cannot be reached keeps
                                   // its version.
                                   return ::lstat(v.path.c_str(), &st) != 0 && errno == ENOENT;
                               }),
                lines.end());
    if (lines.size() != before || lines.empty()) // none left: also what a killed write of them left goes
        WriteVersionLines(lines);
}

void ForgetFileVersionsBelow(const std::string& folder)
{
    std::string prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    // The slash ends the match at a folder border: "/opt/app//" becomes "/opt/app/", which covers
    // "/opt/app/x" but not "/opt/app2/x".
    prefix += '/';
    std::vector<VersionLine> lines = ReadVersionLines();
    const size_t before = lines.size();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const VersionLine& v) { return v.path.compare(0, prefix.size(), prefix) == 0; }),
                lines.end());
    if (lines.size() != before)
        WriteVersionLines(lines);
}

// True means the entry may overwrite the target. Without a bill it does; with one, the listed
// version is compared with the recorded one, and an unlisted file is judged by its time.
bool ShouldReplaceFile(const ZipEntryInfo& entry, const std::string& target, const std::string& billText)
{
    if (billText.empty())
        return true;
    const auto listed = FindBomVersion(billText, FileNamePart(target));
    if (!listed) {
        // An unlisted file stays when it was changed after the entry's time.
        const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return true;
        struct stat st {};
        // Equal times do not count as newer, so a file untouched since its extraction is replaced.
        const bool newer = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                           (st.st_mtim.tv_sec > entry.mtime ||
                            (st.st_mtim.tv_sec == entry.mtime && st.st_mtim.tv_nsec > entry.mtimeNsec));
        ::close(fd);
        return !newer;
    }
    std::uint32_t ms = 0, ls = 0;
    // A target that is missing, unrecorded or changed has no version to defend, so it is written.
    if (GetFileVersion(target, ms, ls) != 0)
        return true;
    if (listed->versionMS != ms)
        return listed->versionMS > ms;
    // An equal version is written again, so installing the same version restores the file; a
    // higher recorded one stays.
    return ls <= listed->versionLS;
}

// -1 means the payload is missing or cannot be opened, while 0 is a valid archive without entries.
// Folder entries count as well, as they do in itemsDone.
int CountZipResourceEntries(const std::string& resourceName)
{
    QByteArray data;
    if (LoadResourceData("TYPE_ZIP_FILE", resourceName, data) != 0)
        return -1;
    ArchivePtr a = OpenZip(data);
    if (!a)
        return -1;
    int count = 0;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK)
        ++count;
    return count;
}

// A failed entry is reported and the next one is tried; the return value is the code of the last
// failure. A damaged archive ends the loop. An entry that ShouldReplaceFile turns down counts as
// success, so 0 does not mean that something was written: wroteAny tells that.
unsigned ExtractZipResource(InstallContext& context, const std::string& resourceName, const std::string& destFolder,
                            IInstallProgressEventSink* sink, unsigned flags, bool* wroteAny, const RecordFile& record)
{
    if (wroteAny)
        *wroteAny = false;
    QByteArray data;
    if (const unsigned code = LoadResourceData("TYPE_ZIP_FILE", resourceName, data)) {
        // The flag silences only the event; the code is still returned.
        if (!(flags & kExtractMissingIsFine) && sink) {
            context.currentItemName = resourceName;
            context.errorCode = code;
            context.errorText = "the installer carries no payload " + resourceName;
            Send(sink, kEventError);
        }
        return code;
    }
    ArchivePtr a = OpenZip(data);
    if (!a) {
        if (sink) {
            context.currentItemName = resourceName;
            context.errorCode = 13;
            context.errorText = "the payload " + resourceName + " is not a ZIP archive";
            Send(sink, kEventError);
        }
        return 13; // invalid data
    }
    // Two texts with two uses: billText decides about replacing and is empty when everything is
    // replaced, while listedText supplies the versions to record even then.
    const std::string billText = (flags & kExtractAlwaysReplace) ? std::string() : LoadBillOfMaterialsText();
    const std::string listedText = billText.empty() ? LoadBillOfMaterialsText() : billText;
    const InstallPath dest = InstallPath::FromText(destFolder);
    unsigned result = 0;
    // The stop request is looked at between entries, so an entry already begun is finished.
    while (!context.stopRequested) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            context.errorCode = 13;
            context.errorText = std::string("the payload ") + resourceName + " is damaged: " +
                                (archive_error_string(a.get()) ? archive_error_string(a.get()) : "unreadable entry");
            Send(sink, kEventError);
            result = 13;
            break;
        }
        Send(sink, kEventItemStarted);
        ZipEntryInfo info;
        // The UTF-8 name is null when it cannot be converted; the raw name is used then. With
        // neither, the empty name is refused below with 123.
        info.name = archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                       : (archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
        info.mtime = archive_entry_mtime(entry);
        info.mtimeNsec = archive_entry_mtime_nsec(entry);
        info.size = archive_entry_size(entry);
        info.mode = unsigned(archive_entry_perm(entry));
        info.isDirectory = archive_entry_filetype(entry) == AE_IFDIR;
        context.currentItemName = info.name;

        unsigned code = 0;
        std::string why;
        // This only builds text. The disk is not touched until the destination and the entry name
        // have passed the tests below.
        const std::string target = InstallPath::Join(dest, info.name).ToText();
        if (destFolder.empty() || dest.Empty() || !dest.IsAbsolute()) {
            code = 161; // bad path
            why = "no destination folder for " + resourceName;
        } else if (!IsSafeEntryName(info.name)) {
            code = 123; // invalid name
            why = "the entry name leaves its folder and was refused";
        } else if (info.isDirectory) {
            std::error_code ec;
            fs::create_directories(target, ec);
            if (ec) {
                code = WindowsErrorFromErrno(ec.value());
                why = "cannot make the folder " + target + ": " + SystemErrorText(ec.value());
            }
        } else if ((flags & kExtractAlwaysReplace) || ShouldReplaceFile(info, target, billText)) {
            // The caller's record comes first, and its refusal also prevents the log line and the
            // write.
            const RecordFile recordEntry = [&](const std::string& path, std::string& failure) -> unsigned {
                if (record) {
                    if (const unsigned refused = record(path, failure))
                        return refused;
                }
                return (flags & kExtractUnlogged) ? 0u : LogFileBeforeNaming(context, path, failure);
            };
            code = WriteEntry(a.get(), info, target, recordEntry, why);
            if (code == 0) {
                if (wroteAny)
                    *wroteAny = true;
                // The bill knows bare file names, so the folder plays no part in the lookup. The
                // version is recorded after WriteEntry because the finished file's size and time
                // go with it.
                const auto listed = FindBomVersion(listedText, FileNamePart(target));
                if (listed && !(flags & kExtractTransient))
                    RecordFileVersion(target, listed->versionMS, listed->versionLS);
            }
        }
        if (code != 0) {
            result = code;
            if (sink) {
                context.errorCode = code;
                context.errorText = why;
                Send(sink, kEventError);
            }
        }
        // Sent for failed and skipped entries too, so the progress still advances by one per
        // entry.
        Send(sink, kEventItemDone);
        ++context.itemsDone;
    }
    return result;
}

unsigned CreateDirectoryLogged(const std::string& path, InstallContext& context)
{
    if (path.empty() || path[0] != '/')
        return 161;
    std::error_code ec;
    // What was there before is not logged, because this run did not make it.
    if (fs::exists(path, ec))
        return 0;
    fs::create_directories(path, ec);
    if (ec)
        return WindowsErrorFromErrno(ec.value());
    // Missing parents are created along with path, but only path itself goes into the log.
    const std::string folder = InstallPath::FromText(path).ToText();
    std::string why;
    if (context.log)
        context.log->AddDirectory(folder, why); // nothing reads it back: a failure costs nothing
    return 0;
}

std::string InstallLogsFolder(const std::string& product)
{
    const std::string programFiles = GetProgramFilesFolder();
    // InstallLog answers an empty folder with 161 at its first line.
    if (programFiles.empty())
        return {};
    return InstallPath::FromText(programFiles).Append(kMakerName).Append(product).ToText();
}

void RemovePendingRenames(const std::string& product)
{
    const std::vector<std::string> list = ReadMultiStringValue(kSessionManagerKey, kPendingRenamesValue);
    std::vector<std::string> kept;
    bool dropped = false;
    // The list is flat, source then target, and an empty target stands for a deletion. A last
    // source without a partner gets an empty one, so what is kept has an even count.
    for (size_t i = 0; i < list.size(); i += 2) {
        const std::string& source = list[i];
        const std::string target = i + 1 < list.size() ? list[i + 1] : std::string();
        // The product is looked for as plain text anywhere in either path, so a longer name that
        // contains it matches too.
        if (source.find(product) != std::string::npos || target.find(product) != std::string::npos) {
            dropped = true;
            continue;
        }
        kept.push_back(source);
        kept.push_back(target);
    }
    if (dropped)
        WriteMultiStringValue(kSessionManagerKey, kPendingRenamesValue, kept);
}

void ScheduleDeleteAtRestart(const std::string& path)
{
    std::vector<std::string> list = ReadMultiStringValue(kSessionManagerKey, kPendingRenamesValue);
    // Keeps the pairs aligned: three strings are filled up to four, so path becomes a source and
    // not the target of the third.
    if (list.size() % 2)
        list.push_back(std::string());
    list.push_back(path);
    list.push_back(std::string());
    WriteMultiStringValue(kSessionManagerKey, kPendingRenamesValue, list);
}

// Returns 0 as soon as one file was deleted, even if others failed; otherwise the last failure's
// code, or 1168 when nothing matched. A folder that cannot be read also gives 1168, as the loop
// then has no items.
unsigned DeleteFilesByPattern(const std::string& folder, const std::string& pattern, int* counter)
{
    // Refuses very short paths: "/usr" has 4 characters and is turned down.
    if (folder.size() <= 4)
        return 87;
    unsigned result = 1168;
    bool deletedOne = false;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        // Hidden names are passed over, which includes the partial files of WriteFileSafely.
        if (name.empty() || name[0] == '.' || item.is_directory(ec))
            continue;
        // Letter case is ignored, so "*.png" also takes "A.PNG".
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0)
            continue;
        if (::unlink(item.path().c_str()) == 0) {
            deletedOne = true;
            result = 0;
            if (counter)
                ++*counter;
        } else if (!deletedOne) {
            result = WindowsErrorFromErrno(errno);
        }
    }
    return result;
}

// Works one level down: the files directly in folder stay, and each subfolder loses its matching
// files and then itself if nothing else is in it.
void ClearPresetFolders(const std::string& folder)
{
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        // is_directory follows links, so links are excluded by their own test; otherwise files
        // outside folder could be deleted.
        if (name.empty() || name[0] == '.' || item.is_symlink(ec) || !item.is_directory(ec))
            continue;
        int count = 0;
        for (const char* pattern : {"*.f1s", "*.png", "*.jpg", "*.jpeg"})
            DeleteFilesByPattern(item.path().string(), pattern, &count);
        // Also a folder that was empty already, as a run stopped before its first file
        // leaves it.
        ::rmdir(item.path().c_str()); // only when empty
    }
}
