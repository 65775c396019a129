#pragma once
// Payload extraction, the file-replacement rule, the record of installed versions
// and the install logs.
//
// A payload is a ZIP resource ("TYPE_ZIP_FILE"/NAME) read in memory. Each entry is
// written to a new file beside its target, given the entry's time and mode, and
// renamed over the target, so the old file stays whole until the new one is
// complete. Entry names with ".." or a leading "/" are refused.
//
// Program files carry no version resource here; their versions are recorded when an
// extraction writes a file that the bill of materials lists, in
// <common application data>/Korvelline/file-versions (one "PATH<TAB>MS LS<TAB>SIZE<TAB>
// TIME" line each). A file whose size or time has changed since has no version.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "setup/InstallContext.h"

// Extraction flags.
enum ExtractFlags : unsigned {
    kExtractMissingIsFine = 1, // a missing payload is not reported
    kExtractAlwaysReplace = 2, // skip the replacement rule
    kExtractUnlogged = 4,      // written files are not recorded in installedFiles
};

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
// (when given) tells whether at least one entry was written.
unsigned ExtractZipResource(InstallContext& context, const std::string& resourceName, const std::string& destFolder,
                            IInstallProgressEventSink* sink, unsigned flags, bool* wroteAny = nullptr);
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
std::string FileVersionsPath();

// Creates a folder with its parents; logs it in createdDirectories when it was made.
unsigned CreateDirectoryLogged(const std::string& path, InstallContext& context);
// <program files>/Korvelline/Velostra 4: the uninstaller's folder, where the logs go.
std::string InstallLogsFolder(const std::string& product = kProductName);
// "directories.log" and "files.log": the lines of an earlier run kept, then this
// run's new ones; UTF-8, every line ended by CR LF.
void WriteInstallLogs(const InstallContext& context);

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
// removed when that leaves it empty.
void ClearPresetFolders(const std::string& folder);

// A Windows error code for an errno value.
unsigned WindowsErrorFromErrno(int error);
