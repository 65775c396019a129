#pragma once
// Payload extraction, the file-replacement rule, the record of installed versions
// and the install logs.
//
// A payload is a ZIP resource ("TYPE_ZIP_FILE"/NAME) read in memory. Each entry is
// written as a new file in its target's folder that has no name until it is complete
// (WriteFileSafely), so a run that is stopped, even killed, leaves no part of a file;
// an existing target stays whole until the new file takes its place in one rename.
// Every file is in the install log before it has a name, so whatever a run wrote can
// be uninstalled. Entry names with ".." or a leading "/" are refused.
//
// Program files carry no version resource here; their versions are recorded when an
// extraction writes a file that the bill of materials lists, in
// <common application data>/Korvelline/file-versions (one "PATH<TAB>MS LS<TAB>SIZE<TAB>
// TIME" line each). A file whose size or time has changed since has no version.
#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/ErrorText.h"
#include "setup/InstallContext.h"

// Extraction flags.
enum ExtractFlags : unsigned {
    kExtractMissingIsFine = 1, // a missing payload is not reported
    kExtractAlwaysReplace = 2, // skip the replacement rule
    kExtractUnlogged = 4,      // written files are not recorded in the install log
    kExtractTransient = 8,     // into a private folder that goes again: no version records
};

// Called with a file's path before the file (or a temporary file of it) has a name on
// disk; an answer other than 0 (with a description in why) abandons the file.
using RecordFile = std::function<unsigned(const std::string& path, std::string& why)>;
// Writes a file's bytes (and gives it its mode and times) to fd; 0 or a Windows error
// code with a description in why.
using FillFile = std::function<unsigned(int fd, std::string& why)>;

// Writes target so that no part of it ever has a name: an unnamed file in target's
// folder gets target's name once it is complete and recorded; an existing target is
// replaced in one rename and stays whole until then. Where the file system cannot make
// unnamed files, a ".NAME.XXXXXX" file beside target is recorded, written and renamed;
// such files of an interrupted run are removed before target is written. 0 or a
// Windows error code with a description in why. Symbolic links at target are
// replaced, never followed.
unsigned WriteFileSafely(const std::string& target, const FillFile& fill, const RecordFile& record, std::string& why);
// Fills a file with text (mode 0644); path names it in a failure's description.
FillFile FillWithText(const std::string& path, const std::string& text);
// Removes the ".NAME.XXXXXX" files an interrupted write of folder/name left.
void RemovePartialFiles(const std::string& folder, const std::string& name);

// The install logs on disk, kept as a run goes: "files.log" gets one line for each
// file before the file has a name, "directories.log" one for each folder the run made.
// Lines of earlier runs stay and are not written twice; every line is added with one
// write and ends with CR LF, and an append that fails leaves the log as it was. A log
// is opened (and its folder made) only when it gets its first new line.
class InstallLog
{
public:
    explicit InstallLog(std::string folder);
    ~InstallLog();
    InstallLog(const InstallLog&) = delete;
    InstallLog& operator=(const InstallLog&) = delete;
    // 0, or a Windows error code with a description in why that names the log.
    unsigned AddFile(const std::string& path, std::string& why);
    unsigned AddDirectory(const std::string& path, std::string& why);

private:
    struct Log
    {
        std::string path;
        int fd = -1;
        std::set<std::string> lines;
    };
    unsigned Add(Log& log, const std::string& line, std::string& why);
    std::string folder_;
    Log files_, directories_;
};

// A file the run is about to name: into the run's log (when it keeps one). 0, or a
// Windows error code with a description in why.
unsigned LogFileBeforeNaming(InstallContext& context, const std::string& path, std::string& why);

struct ZipEntryInfo
{
    std::string name;
    std::int64_t mtime = 0; // seconds since 1970
    long mtimeNsec = 0;
    std::int64_t size = 0;
    unsigned mode = 0644;
    bool isDirectory = false;
};

// Extracts a payload into destFolder. Answers 0, the loader's code for a missing
// payload, 13 for a payload that is not a ZIP archive, or the code of the last entry
// that failed (the other entries are still tried unless the user stops). wroteAny
// (when given) tells whether at least one entry was written. record (when given) is
// called for each file before it has a name, besides the install log; a file it
// refuses is not written.
unsigned ExtractZipResource(InstallContext& context, const std::string& resourceName, const std::string& destFolder,
                            IInstallProgressEventSink* sink, unsigned flags, bool* wroteAny = nullptr,
                            const RecordFile& record = {});
// The number of entries of a payload; -1 when it cannot be loaded or opened.
int CountZipResourceEntries(const std::string& resourceName);

// Whether an existing target may be overwritten by the entry. A file the bill lists
// is replaced unless its installed version is newer than the listed one (or has no
// known version); another file unless it was changed after the entry's time.
// billText: the bill's text (LoadBillOfMaterialsText).
bool ShouldReplaceFile(const ZipEntryInfo& entry, const std::string& target, const std::string& billText);

// 0 with the recorded version of a file, or 1813 when it has none.
unsigned GetFileVersion(const std::string& path, std::uint32_t& ms, std::uint32_t& ls);
void RecordFileVersion(const std::string& path, std::uint32_t ms, std::uint32_t ls);
void ForgetFileVersion(const std::string& path);
// Drops the records of every file below folder.
void ForgetFileVersionsBelow(const std::string& folder);
// Drops the records of files that are gone.
void ForgetVersionsOfMissingFiles();
std::string FileVersionsPath();

// Creates a folder with its parents; logs it in the run's install log when it was made.
unsigned CreateDirectoryLogged(const std::string& path, InstallContext& context);
// <program files>/Korvelline/Velostra 4: the uninstaller's folder, where the logs go.
std::string InstallLogsFolder(const std::string& product = kProductName);

// Drops pending file operations whose source or target names the product.
void RemovePendingRenames(const std::string& product);
// Adds "delete path at the next start" to the pending operations.
void ScheduleDeleteAtRestart(const std::string& path);
inline constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char* kPendingRenamesValue = "PendingFileRenameOperations";

// Deletes the files of folder matching pattern (names starting with "." spared);
// counter counts deletions. 0 once one was deleted, 1168 when none matched, 87 for a
// folder of 4 characters or fewer.
unsigned DeleteFilesByPattern(const std::string& folder, const std::string& pattern, int* counter = nullptr);
// Every sub-folder of folder loses its presets (*.f1s, *.png, *.jpg, *.jpeg) and is
// removed when it is empty then.
void ClearPresetFolders(const std::string& folder);

// A Windows error code for an errno value.
unsigned WindowsErrorFromErrno(int error);
