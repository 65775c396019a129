#include "setup/Extraction.h"

#include <archive.h>
#include <archive_entry.h>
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
#include <set>
#include <sstream>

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
    return data.size() == 22 && data.startsWith(QByteArray("PK\x05\x06", 4)) &&
           data.count('\0') >= 16;
}

ArchivePtr OpenZip(const QByteArray& data)
{
    ArchivePtr a(archive_read_new());
    if (IsEmptyZip(data)) {
        archive_read_support_format_empty(a.get());
        if (archive_read_open_memory(a.get(), "", 0) != ARCHIVE_OK)
            return nullptr;
        return a;
    }
    archive_read_support_format_zip_seekable(a.get());
    if (archive_read_open_memory(a.get(), data.constData(), size_t(data.size())) != ARCHIVE_OK)
        return nullptr;
    return a;
}

void Send(IInstallProgressEventSink* sink, int event)
{
    if (sink)
        sink->OnProgressEvent(event);
}

// An entry name that stays inside its folder: relative, no "..", no empty name.
bool IsSafeEntryName(const std::string& name)
{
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

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Writes a text file through a temporary file renamed over it.
bool ReplaceFileText(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, text.data(), text.size());
    if (::close(fd) != 0 || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Writes the current entry's data to a new file beside target and renames it over
// target. 0 or a Windows error code, with a description in why.
unsigned WriteEntry(archive* a, const ZipEntryInfo& info, const std::string& target, std::string& why)
{
    const fs::path targetPath(target);
    std::error_code ec;
    fs::create_directories(targetPath.parent_path(), ec);
    if (ec) {
        why = "cannot make the folder " + targetPath.parent_path().string() + ": " + ec.message();
        return WindowsErrorFromErrno(ec.value());
    }
    std::string temp = (targetPath.parent_path() / ("." + targetPath.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        why = "cannot write into " + targetPath.parent_path().string() + ": " + std::strerror(e);
        return WindowsErrorFromErrno(e);
    }
    auto fail = [&](int e, const std::string& what) {
        why = what;
        ::close(fd);
        ::unlink(temp.c_str());
        return WindowsErrorFromErrno(e);
    };
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            const std::string message = archive_error_string(a) ? archive_error_string(a) : "damaged entry";
            return fail(EIO, "cannot read the entry: " + message);
        }
        if (size > 0 && ::pwrite(fd, block, size, offset) != ssize_t(size))
            return fail(errno ? errno : EIO, std::string("cannot write ") + target + ": " + std::strerror(errno));
    }
    ::fchmod(fd, info.mode & 07777 ? info.mode & 07777 : 0644);
    const timespec times[2] = {{0, UTIME_NOW}, {time_t(info.mtime), info.mtimeNsec}};
    ::futimens(fd, times);
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        why = std::string("cannot write ") + target + ": " + std::strerror(e);
        return WindowsErrorFromErrno(e);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int e = errno;
        ::unlink(temp.c_str());
        why = std::string("cannot replace ") + target + ": " + std::strerror(e);
        return WindowsErrorFromErrno(e);
    }
    return 0;
}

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
    if (lines.empty()) {
        fs::remove(file, ec);
        fs::remove(fs::path(file).parent_path(), ec); // only when empty
        return;
    }
    fs::create_directories(fs::path(file).parent_path(), ec);
    std::string text;
    for (const VersionLine& v : lines) {
        char nsec[16];
        std::snprintf(nsec, sizeof nsec, "%09ld", v.nsec);
        text += v.path + "\t" + std::to_string(v.ms) + " " + std::to_string(v.ls) + "\t" + std::to_string(v.size) +
                "\t" + std::to_string(v.sec) + "." + nsec + "\n";
    }
    ReplaceFileText(file, text);
}

// Lines of a log file merged with new ones: old lines first, then the new lines
// that are not there yet.
std::string MergedLog(const std::string& path, const std::vector<std::string>& entries)
{
    std::vector<std::string> lines = ReadUtf8Lines(path);
    std::set<std::string> seen(lines.begin(), lines.end());
    for (const std::string& entry : entries) {
        if (seen.insert(entry).second)
            lines.push_back(entry);
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

} // namespace

unsigned WindowsErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return 0;
    case ENOENT:
    case ENOTDIR:
        return 3; // path not found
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

std::string FileVersionsPath()
{
    const std::string common = CommonAppDataPath();
    if (common.size() <= 1)
        return {};
    return InstallPath::FromText(common).Append(kMakerName).Append("file-versions").ToText();
}

unsigned GetFileVersion(const std::string& path, std::uint32_t& ms, std::uint32_t& ls)
{
    ms = ls = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 1813;
    for (const VersionLine& v : ReadVersionLines()) {
        if (v.path != path)
            continue;
        if (v.size != st.st_size || v.sec != st.st_mtim.tv_sec || v.nsec != st.st_mtim.tv_nsec)
            return 1813; // changed since it was installed
        ms = v.ms;
        ls = v.ls;
        return 0;
    }
    return 1813;
}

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
    if (lines.size() != before)
        WriteVersionLines(lines);
}

void ForgetFileVersionsBelow(const std::string& folder)
{
    std::string prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.pop_back();
    prefix += '/';
    std::vector<VersionLine> lines = ReadVersionLines();
    const size_t before = lines.size();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const VersionLine& v) { return v.path.compare(0, prefix.size(), prefix) == 0; }),
                lines.end());
    if (lines.size() != before)
        WriteVersionLines(lines);
}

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
        const bool newer = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                           (st.st_mtim.tv_sec > entry.mtime ||
                            (st.st_mtim.tv_sec == entry.mtime && st.st_mtim.tv_nsec > entry.mtimeNsec));
        ::close(fd);
        return !newer;
    }
    std::uint32_t ms = 0, ls = 0;
    if (GetFileVersion(target, ms, ls) != 0)
        return true;
    if (listed->versionMS != ms)
        return listed->versionMS > ms;
    return ls <= listed->versionLS;
}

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

unsigned ExtractZipResource(InstallContext& context, const std::string& resourceName, const std::string& destFolder,
                            IInstallProgressEventSink* sink, unsigned flags, bool* wroteAny)
{
    if (wroteAny)
        *wroteAny = false;
    QByteArray data;
    if (const unsigned code = LoadResourceData("TYPE_ZIP_FILE", resourceName, data)) {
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
    const std::string billText = (flags & kExtractAlwaysReplace) ? std::string() : LoadBillOfMaterialsText();
    const std::string listedText = billText.empty() ? LoadBillOfMaterialsText() : billText;
    const InstallPath dest = InstallPath::FromText(destFolder);
    unsigned result = 0;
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
                why = "cannot make " + target + ": " + ec.message();
            }
        } else if ((flags & kExtractAlwaysReplace) || ShouldReplaceFile(info, target, billText)) {
            code = WriteEntry(a.get(), info, target, why);
            if (code == 0) {
                if (!(flags & kExtractUnlogged))
                    context.installedFiles.push_back(target);
                if (wroteAny)
                    *wroteAny = true;
                if (const auto listed = FindBomVersion(listedText, FileNamePart(target)))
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
    if (fs::exists(path, ec))
        return 0;
    fs::create_directories(path, ec);
    if (ec)
        return WindowsErrorFromErrno(ec.value());
    context.createdDirectories.push_back(InstallPath::FromText(path).ToText());
    return 0;
}

std::string InstallLogsFolder(const std::string& product)
{
    const std::string programFiles = GetProgramFilesFolder();
    if (programFiles.empty())
        return {};
    return InstallPath::FromText(programFiles).Append(kMakerName).Append(product).ToText();
}

void WriteInstallLogs(const InstallContext& context)
{
    const std::string folder = InstallLogsFolder();
    if (folder.empty() || !fs::is_directory(folder))
        return;
    const std::string directories = folder + "/directories.log";
    if (!context.createdDirectories.empty())
        ReplaceFileText(directories, MergedLog(directories, context.createdDirectories));
    const std::string files = folder + "/files.log";
    ReplaceFileText(files, MergedLog(files, context.installedFiles));
}

void RemovePendingRenames(const std::string& product)
{
    const std::vector<std::string> list = ReadMultiStringValue(kSessionManagerKey, kPendingRenamesValue);
    std::vector<std::string> kept;
    bool dropped = false;
    for (size_t i = 0; i < list.size(); i += 2) {
        const std::string& source = list[i];
        const std::string target = i + 1 < list.size() ? list[i + 1] : std::string();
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
    if (list.size() % 2)
        list.push_back(std::string());
    list.push_back(path);
    list.push_back(std::string());
    WriteMultiStringValue(kSessionManagerKey, kPendingRenamesValue, list);
}

unsigned DeleteFilesByPattern(const std::string& folder, const std::string& pattern, int* counter)
{
    if (folder.size() <= 4)
        return 87;
    unsigned result = 1168;
    bool deletedOne = false;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        if (name.empty() || name[0] == '.' || item.is_directory(ec))
            continue;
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

void ClearPresetFolders(const std::string& folder)
{
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        if (name.empty() || name[0] == '.' || item.is_symlink(ec) || !item.is_directory(ec))
            continue;
        int count = 0;
        for (const char* pattern : {"*.f1s", "*.png", "*.jpg", "*.jpeg"})
            DeleteFilesByPattern(item.path().string(), pattern, &count);
        if (count != 0)
            ::rmdir(item.path().c_str()); // only when empty
    }
}
