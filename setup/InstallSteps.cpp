/*
 * Carries out the steps of a run: it unpacks payloads into fixed folders and writes the registry
 * values by which the uninstaller, the plug-in and later runs find the results. The steps share
 * the InstallContext: ExtractZipResource leaves the name of the unpacked file in currentItemName,
 * and the steps build full paths from it right after the call, before another extraction replaces
 * it. Errors travel the same way, as code, text and item name set before kEventError is sent.
 * Where removal depends on a record, the record is written before the folder or file it names, so
 * that a run that stops early can still be undone.
 */
#include "setup/InstallSteps.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "platform/TerminationSignals.h"
#include "platform/UnnamedFile.h"

#include "setup/Extraction.h"
#include "setup/Hosts.h"
#include "setup/InstallPath.h"
#include "setup/InstallRoot.h"
#include "setup/Resources.h"
#include "setup/SetupRegistry.h"
#include "setup/SetupText.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// RunRedistributable builds folder names from this prefix and RemoveLeftRuntimeFolders takes them
// apart again, so both have to keep the same form.
constexpr const char* kRuntimeFolderPrefix = "velostra-runtime-";

std::string Folder(const std::string& base, std::initializer_list<const char*> parts)
{
    InstallPath path = InstallPath::FromText(base);
    for (const char* part : parts)
        path.Append(part);
    return path.ToText();
}

// Whether a helper folder holds a program that another product left there: a file
// that no run of ours wrote (none of our version records names it as it is now).
bool HoldsAnotherProductsHelper(const std::string& folder)
{
    // A folder that is missing or cannot be read gives an empty iteration, and the answer is then
    // false.
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string name = item.path().filename().string();
        // Hidden names, subfolders and symbolic links do not count; symlink_status looks at the
        // link itself, not at its target.
        if (name.empty() || name[0] == '.' || !fs::is_regular_file(item.symlink_status(ec)))
            continue;
        std::uint32_t ms = 0, ls = 0;
        if (GetFileVersion(item.path().string(), ms, ls) != 0)
            return true;
    }
    return false;
}

bool MakeFolder(const std::string& path)
{
    // create_directories answers false for a folder that already exists, so success is judged by
    // the error code alone. Empty and relative paths are refused before anything is created.
    std::error_code ec;
    return !path.empty() && path[0] == '/' && (fs::create_directories(path, ec), !ec);
}

// Waits for a child, one event 4 per 125 ms slice it is still running (and the
// context's keep-alive between them); its exit status.
int WatchChild(pid_t pid, InstallContext& context, IInstallProgressEventSink* sink)
{
    // A pidfd becomes readable when the process ends, which lets poll wait for the child and for
    // the next tick at once. Where the kernel gives none, the loop is skipped and waitpid below
    // waits without sending events.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    if (pidfd >= 0) {
        using Clock = std::chrono::steady_clock;
        constexpr auto kTick = std::chrono::milliseconds(125);
        Clock::time_point sliceStart = Clock::now();
        for (;;) {
            pollfd p{pidfd, POLLIN, 0};
            const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(sliceStart + kTick - Clock::now());
            // The wait ends at the next tick at the latest. 40 ms into a slice 85 ms are left:
            // poll waits 85 ms without a keep-alive and 25 ms with one, so that the callback gets
            // its turn in between. A tick that is overdue gives 0.
            const int wait = int(std::clamp<long long>(untilTick.count(), 0, context.keepAlive ? 25 : 125));
            const int r = ::poll(&p, 1, wait);
            if (r > 0)
                break;
            // An interrupted poll goes on to the tick check; another failure leaves the loop, and
            // waitpid takes over the waiting.
            if (r < 0 && errno != EINTR)
                break;
            if (Clock::now() - sliceStart >= kTick) {
                // The slice moves on by exactly 125 ms instead of restarting at the present time,
                // so delays do not add up. After a stall of 300 ms two events follow at once and
                // 50 ms of the third slice have already passed.
                sliceStart += kTick;
                ++context.itemsDone;
                Send(sink, kEventHostDone);
            } else if (r == 0 && context.keepAlive) {
                context.keepAlive();
            }
        }
        ::close(pidfd);
    }
    // Poll only notices the end of the child; this call collects its status and removes the
    // zombie. A signal may interrupt it, hence the repeat.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

std::string ProductKeyPath(const std::string& product)
{
    return std::string("Software\\") + kMakerName + "\\" + product;
}

std::string InstallationKeyPath(const std::string& product)
{
    return ProductKeyPath(product) + "\\installation";
}

std::string HostKeyPath(const IKorvellineHost& host, const std::string& product)
{
    // The host's name is the last part of the key, below "installation\hosts", so each host name
    // has a record of its own for the same product.
    return InstallationKeyPath(product) + "\\hosts\\" + host.GetName();
}

std::string UninstallEntryKeyPath(const std::string& product)
{
    return std::string(kUninstallKeyPath) + "\\" + kMakerName + " " + product;
}

std::vector<std::string> PayloadsOfRun()
{
    // ComputeTotalWork adds up the entries of these payloads, so the list has to name what the
    // steps really unpack: eight payloads on a 64-bit system, where both run-time packages are
    // installed, and seven on a 32-bit one. A step that gains or loses a payload needs the same
    // change here.
    const bool is64 = IsWow64();
    std::vector<std::string> payloads;
    if (is64)
        payloads.push_back("ZIP_FILE_VC_REDIST64");
    for (const char* payload : {"ZIP_FILE_VC_REDIST32", "ZIP_FILE_UNINSTALL", "ZIP_FILE_TRANSLATIONS",
                                is64 ? "ZIP_FILE_STANDALONE64" : "ZIP_FILE_STANDALONE32", is64 ? "ZIP_FILE_QT64" : "ZIP_FILE_QT32",
                                "ZIP_FILE_SORRELGATE", "ZIP_FILE_SETTINGS"})
        payloads.push_back(payload);
    return payloads;
}

std::vector<std::string> PayloadsOfHost(const IKorvellineHost& host)
{
    // The same test as in InstallHostPlugins: a host that is skipped there adds nothing to the
    // total here.
    if (host.GetPath(kHostPluginFolder).size() <= 1)
        return {};
    // The bitness of the host decides here, not that of the system, because the plug-in is loaded
    // by the host.
    if (host.Is64Bit())
        return {"ZIP_FILE_PLYWEAVE64", "ZIP_FILE_PLUGIN64"};
    return {"ZIP_FILE_PLYWEAVE32", "ZIP_FILE_PLUGIN32"};
}

std::string NewGuidText()
{
    // Four random 32-bit values fill the 16 bytes; six of the bits are then overwritten with the
    // fixed marks of a random GUID.
    std::random_device rd;
    unsigned char b[16];
    for (int i = 0; i < 16; i += 4) {
        const unsigned v = rd();
        std::memcpy(b + i, &v, 4);
    }
    // The upper four bits become 4 and the lower four stay random: A7 turns into 47. In the next
    // line the top two bits become binary 10, so 3C turns into BC.
    b[6] = (b[6] & 0x0F) | 0x40; // version 4
    b[8] = (b[8] & 0x3F) | 0x80; // variant
    // The text takes 38 characters with its braces and hyphens, and one more for the terminating
    // zero.
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

unsigned RunRedistributable(InstallContext& context, IInstallProgressEventSink* sink, const std::string& payload)
{
    const std::string temp = GetTempFolder();
    // An empty text or a bare "/" counts as no temporary folder.
    if (temp.size() <= 1)
        return 1168;
    // A private folder: nobody else can put a program where this one is started. Its
    // name carries this process's id, so that a later run knows it for a leftover once
    // this process is gone.
    std::string folder = temp + kRuntimeFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
    // A signal that ends the run takes the folder and the package in it along: the
    // folder is made and given to the termination chain as one step.
    std::optional<RemovedOnTermination> removedOnTermination;
    {
        const TerminationSignalsHeld held;
        // mkdtemp replaces the six X in the string itself and makes the folder accessible to its
        // owner alone. From here on folder holds the real name, which the termination chain and
        // the extraction use.
        if (!::mkdtemp(folder.data()))
            return WindowsErrorFromErrno(errno);
        removedOnTermination.emplace(folder, RemovedOnTermination::Kind::FolderOfFiles);
    }
    // The extraction overwrites currentItemName with the name of the unpacked program, which is
    // needed for the path below. The display name is put back afterwards, so that an error sent by
    // InstallRuntimeComponents names the component the user knows.
    const std::string displayName = context.currentItemName;
    unsigned result = ExtractZipResource(context, payload, folder, nullptr,
                                         kExtractAlwaysReplace | kExtractUnlogged | kExtractTransient);
    const std::string program = InstallPath::FromText(folder).Append(context.currentItemName).ToText();
    context.currentItemName = displayName;
    if (result == 0) {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("/q"), nullptr};
        // The program is started by its full path, without a shell or a search through PATH.
        // posix_spawn returns the error number instead of setting errno, so the returned value is
        // what gets translated.
        const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
        if (spawned != 0) {
            result = WindowsErrorFromErrno(spawned);
            context.errorText = "cannot start " + program + ": " + std::strerror(spawned);
        } else {
            const int status = WatchChild(pid, context, sink);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                // An exit code is passed on unchanged: a package that ends with 5 makes this
                // method answer 5. A package stopped by a signal has no exit code and answers
                // 1603.
                result = WIFEXITED(status) ? unsigned(WEXITSTATUS(status)) : 1603u;
                context.errorText = WIFEXITED(status)
                                        ? "the package's installer ended with code " + std::to_string(WEXITSTATUS(status))
                                        : "the package's installer was stopped by signal " + std::to_string(WTERMSIG(status));
            }
        }
    } else {
        context.errorText = "cannot unpack " + payload;
    }
    std::error_code ec;
    // The folder goes after success and failure alike. A failure to remove it does not change the
    // result; a later run finds the folder by its name.
    fs::remove_all(folder, ec);
    return result;
}

void RemoveLeftRuntimeFolders()
{
    const std::string temp = GetTempFolder();
    if (temp.size() <= 1)
        return;
    const std::string prefix = kRuntimeFolderPrefix;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(temp, ec)) {
        // "velostra-runtime-PID-XXXXXX": a real folder of ours whose process is gone.
        const std::string name = item.path().filename().string();
        // Other programs use the temporary folder too, so an entry has to pass the tests of name,
        // kind, owner and process before it is removed.
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const size_t dash = name.find('-', prefix.size());
        // In "velostra-runtime-4711-Ab3xYz" the digits start at 17 and the dash is at 21, so the
        // length has to be 28: the dash and six characters after it. A name with no digits, with
        // another character among them or with a longer tail is left alone.
        if (dash == std::string::npos || dash == prefix.size() || name.size() != dash + 7 ||
            name.find_first_not_of("0123456789", prefix.size()) != dash)
            continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a fitting name is not taken for a
        // folder. Folders of other users are passed over.
        if (::lstat(item.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // A folder of this process or of one still running may be in use. If the number has
        // meanwhile gone to an unrelated process, the folder stays until a later run.
        if (pid <= 0 || pid == ::getpid() || ProcessIdRuns(pid))
            continue;
        fs::remove_all(item.path(), ec);
    }
}

void RemoveLeftoversOfKilledRuns()
{
    RootRegistry().RemoveTemporariesOfKilledWriters();
    RemoveLeftRuntimeFolders();
}

unsigned InstallRuntimeComponents(InstallContext& context, IInstallProgressEventSink* sink)
{
    context.statusText = LoadResourceString(152);
    Send(sink, kEventStatusText);
    // This has to come before the first package is unpacked, while this run has no folder of its
    // own yet.
    RemoveLeftoversOfKilledRuns();
    auto run = [&](int nameId, const char* payload) {
        // The name is set before the package runs because the error event below relies on it.
        context.currentItemName = LoadResourceString(nameId);
        const unsigned code = RunRedistributable(context, sink, payload);
        if (code != 0) {
            context.errorCode = code;
            Send(sink, kEventError);
        }
        return code;
    };
    // A 64-bit system gets both packages, the 64-bit one first. A failure there skips the other,
    // and RunInstallationSteps ends the run on the non-zero answer.
    if (IsWow64()) {
        if (const unsigned code = run(154, "ZIP_FILE_VC_REDIST64"))
            return code;
    }
    return run(153, "ZIP_FILE_VC_REDIST32");
}

unsigned InstallTranslations(InstallContext& context, IInstallProgressEventSink* sink)
{
    const std::string common = CommonAppDataPath();
    if (common.size() <= 4)
        return 1168;
    // InstallSettings works in this same folder later in the run.
    const std::string folder = Folder(common, {kMakerName, kProductName});
    MakeFolder(folder);
    return ExtractZipResource(context, "ZIP_FILE_TRANSLATIONS", folder, sink, 0);
}

unsigned InstallApplication(InstallContext& context, IInstallProgressEventSink* sink, bool& applicationInstalled)
{
    // The flag is cleared first, so each early return leaves it false and the caller then skips
    // the setting helper and the settings.
    applicationInstalled = false;
    const bool is64 = IsWow64();
    const std::string base = is64 ? GetNativeProgramFilesFolder() : GetProgramFilesFolder();
    if (base.size() <= 1) {
        // Nothing has been unpacked yet, so the payload's own name stands in for the file name in
        // the error event.
        context.currentItemName = is64 ? "ZIP_FILE_STANDALONE64" : "ZIP_FILE_STANDALONE32";
        context.errorCode = 3;
        context.errorText = "the program files folder is not known";
        Send(sink, kEventError);
        return 3;
    }
    const std::string folder = Folder(base, {kMakerName, kProductName});
    MakeFolder(folder);
    const unsigned result =
        ExtractZipResource(context, is64 ? "ZIP_FILE_STANDALONE64" : "ZIP_FILE_STANDALONE32", folder, sink, 0,
                           &applicationInstalled);
    // The path has to be taken here: the extraction of the Qt files further down uses the same
    // context and would replace the name. It is set even when the extraction failed.
    context.applicationPath = InstallPath::FromText(folder).Append(context.currentItemName).ToText();
    // The uninstall entry was written before the program's path was known.
    if (RegistryKeyExists(HKLM, UninstallEntryKeyPath(), is64 ? 2 : -1))
        WriteMachineStringNative(UninstallEntryKeyPath(), "DisplayIcon", "\"" + context.applicationPath + "\"");
    // Without a newly installed program the Qt files and the records below are left out, while the
    // icon above is still brought up to date.
    if (!applicationInstalled)
        return result;
    ExtractZipResource(context, is64 ? "ZIP_FILE_QT64" : "ZIP_FILE_QT32", folder, sink, 0);
    if (result != 0)
        return result; // the program is not whole: no record points at it
    // The user's record names the folder, whereas "ServerPath" names the program file itself. On a
    // 64-bit system "ServerPath" is written twice, once with view 2 and once through
    // WriteMachineString, so that readers of either view find it.
    WriteUserString(InstallationKeyPath(), is64 ? "StandalonePath64" : "StandalonePath32", folder);
    if (is64)
        WriteRegistryString(HKLM, ProductKeyPath(), "ServerPath", context.applicationPath, 2);
    WriteMachineString(ProductKeyPath(), "ServerPath", context.applicationPath);
    return 0;
}

unsigned InstallSettingHelper(InstallContext& context, IInstallProgressEventSink* sink)
{
    // Both this and folderExisted have to be read before anything is written: the first record
    // creates the key and MakeFolder creates the folder, after which the two states can no longer
    // be told apart.
    const bool keyExisted = RegistryKeyExists(HKLM, kSettingHelperKeyPath, -1);
    const std::string programFiles = GetProgramFilesFolder();
    if (programFiles.size() <= 1)
        return 1168;
    const std::string folder = Folder(programFiles, {kMakerName, "Sorrelgate"});
    std::error_code ec;
    const bool folderExisted = fs::is_directory(folder, ec);
    // The helper's records come before its folder and file: whenever a run of ours
    // stops, a helper folder it made has the key, and the next run knows it for its own.
    auto record = [&](const char* name) {
        std::string why;
        const unsigned code = WriteMachineString(kSettingHelperKeyPath, name, folder, &why);
        if (code != 0) {
            context.currentItemName = "ZIP_FILE_SORRELGATE";
            context.errorCode = code;
            context.errorText = "cannot record the setting-file helper: " + why;
            Send(sink, kEventError);
        }
        return code;
    };
    // "Legacy" is recorded only when the folder was there, no key existed and a file in it is not
    // ours. With an existing key the question was settled by an earlier run; with a new folder
    // there is nothing foreign in it.
    if (folderExisted && !keyExisted && HoldsAnotherProductsHelper(folder)) {
        if (const unsigned code = record("Legacy"))
            return code;
    }
    if (const unsigned code = record(kProductName))
        return code;
    MakeFolder(folder);
    // The file is kept out of the install log; the values under the helper's key are its record
    // instead.
    const unsigned result = ExtractZipResource(context, "ZIP_FILE_SORRELGATE", folder, sink, kExtractUnlogged);
    if (result == 0) {
        const std::string helper = InstallPath::FromText(folder).Append(context.currentItemName).ToText();
        const std::string classes = "Software\\Classes\\";
        // The four values form a chain: the extension names the document type, and the type
        // carries a description, an icon and the command that opens a file. They are written only
        // once the helper is in place. The paths are quoted because folder names may contain
        // spaces, and "%1" stands for the opened file.
        WriteMachineStringNative(classes + ".f1s", "", kSettingProgId);
        WriteMachineStringNative(classes + kSettingProgId, "", "Korvelline Setting File");
        WriteMachineStringNative(classes + kSettingProgId + "\\DefaultIcon", "", "\"" + helper + "\",1");
        WriteMachineStringNative(classes + kSettingProgId + "\\shell\\open\\command", "", "\"" + helper + "\" \"%1\"");
    }
    return result;
}

unsigned InstallSettings(InstallContext& context, IInstallProgressEventSink* sink)
{
    const std::string common = CommonAppDataPath();
    // A missing folder answers 0, as does one that cannot be made below. The caller takes 0 for
    // done and does not try again with each host; only a failed extraction leads to another
    // attempt.
    if (common.size() <= 4)
        return 0;
    const std::string folder = Folder(common, {kMakerName, kProductName});
    // Clearing comes before unpacking, since both work on the same folder and the new presets
    // would otherwise be exposed to it.
    ClearPresetFolders(folder);
    if (CreateDirectoryLogged(folder, context) != 0)
        return 0;
    return ExtractZipResource(context, "ZIP_FILE_SETTINGS", folder, sink, kExtractAlwaysReplace);
}

unsigned InstallUninstaller(InstallContext& context, IInstallProgressEventSink* sink)
{
    const std::string programFiles = GetProgramFilesFolder();
    if (programFiles.size() <= 1)
        return 1168;
    const std::string folder = Folder(programFiles, {kMakerName, kProductName});
    MakeFolder(folder);
    if (context.stopRequested)
        return 0; // nothing extracted: no entry naming a program that is not there
    bool wrote = false;
    const unsigned result = ExtractZipResource(context, "ZIP_FILE_UNINSTALL", folder, sink, 0, &wrote);
    const std::string uninstaller = InstallPath::FromText(folder).Append(context.currentItemName).ToText();
    std::error_code ec;
    // The test is whether the file is there, not whether this run wrote it, so an uninstaller kept
    // from before gets its entry as well.
    if (result != 0 || !fs::is_regular_file(uninstaller, ec))
        return result;
    // Without its entry the uninstaller would not take the product: a failure to write
    // it is reported. The icon follows once the program's path is known.
    const std::string key = UninstallEntryKeyPath();
    // Program and product name are quoted separately in "UninstallString", so that spaces in
    // either do not split them into more arguments.
    const std::pair<const char*, std::string> values[] = {
        {"DisplayName", std::string(kMakerName) + " " + kProductName},
        {"UninstallString", "\"" + uninstaller + "\" \"" + kProductName + "\""},
        {"Publisher", kMakerName}};
    // The first value that cannot be written ends the step; values written before it stay.
    for (const auto& [name, data] : values) {
        std::string why;
        if (const unsigned code = WriteMachineStringNative(key, name, data, &why)) {
            context.errorCode = code;
            context.errorText = "cannot write the uninstall entry: " + why;
            Send(sink, kEventError);
            return code;
        }
    }
    return 0;
}

void MigratePreviousVersionLayerRecords()
{
    // The previous version's records become the records of "Velostra 3" below the
    // current component's key; they stay where they were for that version's own
    // uninstaller.
    const std::string target = std::string(kLayerComponentKeyPath) + "\\Velostra 3";
    // This runs once for each host with a plug-in folder and writes the same values again, which
    // does no harm. Only values directly in the key are listed; the subkey "Daubline 3" is left to
    // MigrateSiblingLayerRecords.
    for (const std::string& name : EnumerateValueNames(HKCU, kPreviousLayerComponentKeyPath)) {
        const std::string value = ReadUserString(kPreviousLayerComponentKeyPath, name);
        if (!value.empty())
            WriteUserString(target, name, value);
    }
}

void MigrateSiblingLayerRecords()
{
    // Unlike the records above, these are moved. Once the source is deleted, a call for the next
    // host finds no names and leaves the migrated values as they are.
    const std::string source = std::string(kPreviousLayerComponentKeyPath) + "\\Daubline 3";
    const std::string target = std::string(kLayerComponentKeyPath) + "\\Daubline 3";
    const std::vector<std::string> names = EnumerateValueNames(HKCU, source);
    // Doubled backslashes in the old values become single ones: "D:\\Plugins" is stored as
    // "D:\Plugins".
    for (const std::string& name : names)
        WriteUserString(target, name, ReplaceAll(ReadUserString(source, name), "\\\\", "\\"));
    // The source goes only after the loop has been through all names, so a run that stops in
    // between still has it to copy from.
    if (!names.empty())
        DeleteRegistryTree(HKCU, kPreviousLayerComponentKeyPath, "Daubline 3", 0);
}

unsigned InstallHostPlugins(InstallContext& context, IInstallProgressEventSink* sink, IKorvellineHost& host,
                            bool& pluginInstalled)
{
    // RunInstallationSteps reads this flag to decide whether the settings are still needed, so it
    // has to be false on the early returns.
    pluginInstalled = false;
    const std::string pluginFolder = host.GetPath(kHostPluginFolder);
    // A host without a plug-in folder is not an error: the answer is 0 and nothing is recorded.
    if (pluginFolder.size() <= 1)
        return 0;
    // The layer component lies in the maker's folder and the plug-in one level deeper, in the
    // product's folder. The outer folder is therefore created first.
    const std::string component = Folder(pluginFolder, {kMakerName});
    const std::string productFolder = Folder(component, {kProductName});
    // The uninstaller removes the folder this record names, and the emptied folders
    // above it: the record comes before the folders, however this run ends.
    std::string why;
    if (const unsigned code = WriteUserString(HostKeyPath(host), "PluginPath", productFolder, &why)) {
        context.currentItemName = host.GetName();
        context.errorCode = code;
        context.errorText = "cannot record the plug-in folder: " + why;
        Send(sink, kEventError);
        return code;
    }
    CreateDirectoryLogged(component, context);
    MigratePreviousVersionLayerRecords();
    MigrateSiblingLayerRecords();
    // The component is not in the install log: its record is what lets the uninstaller
    // remove it, so the record comes before the file has a name.
    const std::string layerKey = std::string(kLayerComponentKeyPath) + "\\" + kProductName;
    bool recorded = false;
    // The extraction calls this with the path of the file. A non-zero answer reports that the
    // record failed, and the text then says which record it was.
    const RecordFile recordComponent = [&](const std::string& path, std::string& why) -> unsigned {
        const unsigned code = WriteUserString(layerKey, host.GetName(), path, &why);
        if (code != 0)
            why = "cannot record the layer component: " + why;
        recorded = code == 0;
        return code;
    };
    const unsigned layer = ExtractZipResource(context, host.Is64Bit() ? "ZIP_FILE_PLYWEAVE64" : "ZIP_FILE_PLYWEAVE32",
                                              component, sink, kExtractUnlogged, nullptr, recordComponent);
    // With a result of 0 and no record made through the callback, the path is put together from
    // currentItemName, which still holds the component's name at this point.
    if (layer == 0 && !recorded) // a file kept from before is recorded too
        WriteUserString(layerKey, host.GetName(), InstallPath::FromText(component).Append(context.currentItemName).ToText());
    CreateDirectoryLogged(productFolder, context);
    // The plug-in is unpacked whatever the layer's result was, and its own result is the answer.
    // Unlike the component, it is extracted without the unlogged flag.
    return ExtractZipResource(context, host.Is64Bit() ? "ZIP_FILE_PLUGIN64" : "ZIP_FILE_PLUGIN32", productFolder, sink,
                              0, &pluginInstalled);
}

unsigned InstallHostExtras(InstallContext& context, IKorvellineHost& host)
{
    // The caller ignores this method's answer, so a preset that is left out or fails does not stop
    // the host or the run.
    const std::string folder = host.GetPath(kHostPresetFolder);
    const std::string text = host.GetText(kHostPresetText);
    // A host without a preset folder or template gets no preset.
    if (folder.size() < 4 || text.empty())
        return 1168;
    const std::string file = InstallPath::FromText(folder).Append(std::string(kProductName) + ".lrtemplate").ToText();
    const bool is64 = IsWow64();
    // The program's file name is spelled out here and not taken from applicationPath, so it has to
    // agree with the name inside the standalone payload. In the escaping below backslashes come
    // first; the other way round, the backslash put before a quote would itself be doubled.
    const std::string program =
        Folder(is64 ? GetNativeProgramFilesFolder() : GetProgramFilesFolder(),
               {kMakerName, kProductName, is64 ? "Korvelline Velostra 4 x64.exe" : "Korvelline Velostra 4.exe"});
    // The path stands in a quoted Lua string: its backslashes and quotes are escaped.
    const std::string quotedProgram = ReplaceAll(ReplaceAll(program, "\\", "\\\\"), "\"", "\\\"");
    // Each preset gets a new identifier, so the presets of two hosts never share one from the
    // template.
    std::string preset = ReplaceAll(text, "$id$", NewGuidText());
    preset = ReplaceAll(preset, "$internalname$", kProductName);
    preset = ReplaceAll(preset, "$title$", kProductName);
    preset = ReplaceAll(preset, "$fullpath$", quotedProgram);
    std::string why;
    return WriteFileSafely(
        file, FillWithText(file, preset),
        [&](const std::string& path, std::string& failure) { return LogFileBeforeNaming(context, path, failure); }, why);
}
