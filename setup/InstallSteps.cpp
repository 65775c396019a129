#include "setup/InstallSteps.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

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

void Send(IInstallProgressEventSink* sink, int event)
{
    if (sink)
        sink->OnProgressEvent(event);
}

std::string Folder(const std::string& base, std::initializer_list<const char*> parts)
{
    InstallPath path = InstallPath::FromText(base);
    for (const char* part : parts)
        path.Append(part);
    return path.ToText();
}

bool MakeFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && path[0] == '/' && (fs::create_directories(path, ec), !ec);
}

// Waits for a child, one event 4 per 125 ms slice it is still running (and the
// context's keep-alive between them); its exit status.
int WatchChild(pid_t pid, InstallContext& context, IInstallProgressEventSink* sink)
{
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    if (pidfd >= 0) {
        using Clock = std::chrono::steady_clock;
        constexpr auto kTick = std::chrono::milliseconds(125);
        Clock::time_point sliceStart = Clock::now();
        for (;;) {
            pollfd p{pidfd, POLLIN, 0};
            const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(sliceStart + kTick - Clock::now());
            const int wait = int(std::clamp<long long>(untilTick.count(), 0, context.keepAlive ? 25 : 125));
            const int r = ::poll(&p, 1, wait);
            if (r > 0)
                break;
            if (r < 0 && errno != EINTR)
                break;
            if (Clock::now() - sliceStart >= kTick) {
                sliceStart += kTick;
                ++context.itemsDone;
                Send(sink, kEventHostDone);
            } else if (r == 0 && context.keepAlive) {
                context.keepAlive();
            }
        }
        ::close(pidfd);
    }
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
    return InstallationKeyPath(product) + "\\hosts\\" + host.GetName();
}

std::string NewGuidText()
{
    std::random_device rd;
    unsigned char b[16];
    for (int i = 0; i < 16; i += 4) {
        const unsigned v = rd();
        std::memcpy(b + i, &v, 4);
    }
    b[6] = (b[6] & 0x0F) | 0x40; // version 4
    b[8] = (b[8] & 0x3F) | 0x80; // variant
    char text[40];
    std::snprintf(text, sizeof text, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

unsigned RunRedistributable(InstallContext& context, IInstallProgressEventSink* sink, const std::string& payload)
{
    const std::string temp = GetTempFolder();
    if (temp.size() <= 1)
        return 1168;
    // A private folder: nobody else can put a program where this one is started.
    std::string folder = temp + "velostra-runtime-XXXXXX";
    if (!::mkdtemp(folder.data()))
        return WindowsErrorFromErrno(errno);
    const std::string displayName = context.currentItemName;
    unsigned result = ExtractZipResource(context, payload, folder, nullptr, kExtractAlwaysReplace | kExtractUnlogged);
    const std::string program = InstallPath::FromText(folder).Append(context.currentItemName).ToText();
    context.currentItemName = displayName;
    if (result == 0) {
        pid_t pid = 0;
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("/q"), nullptr};
        const int spawned = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
        if (spawned != 0) {
            result = WindowsErrorFromErrno(spawned);
            context.errorText = "cannot start " + program + ": " + std::strerror(spawned);
        } else {
            const int status = WatchChild(pid, context, sink);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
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
    fs::remove_all(folder, ec);
    ForgetFileVersion(program);
    return result;
}

unsigned InstallRuntimeComponents(InstallContext& context, IInstallProgressEventSink* sink)
{
    context.statusText = LoadResourceString(152);
    Send(sink, kEventStatusText);
    auto run = [&](int nameId, const char* payload) {
        context.currentItemName = LoadResourceString(nameId);
        const unsigned code = RunRedistributable(context, sink, payload);
        if (code != 0) {
            context.errorCode = code;
            Send(sink, kEventError);
        }
        return code;
    };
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
    const std::string folder = Folder(common, {kMakerName, kProductName});
    MakeFolder(folder);
    return ExtractZipResource(context, "ZIP_FILE_TRANSLATIONS", folder, sink, 0);
}

unsigned InstallApplication(InstallContext& context, IInstallProgressEventSink* sink, bool& applicationInstalled)
{
    applicationInstalled = false;
    const bool is64 = IsWow64();
    const std::string base = is64 ? GetNativeProgramFilesFolder() : GetProgramFilesFolder();
    if (base.size() <= 1) {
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
    context.applicationPath = InstallPath::FromText(folder).Append(context.currentItemName).ToText();
    if (!applicationInstalled)
        return result;
    ExtractZipResource(context, is64 ? "ZIP_FILE_QT64" : "ZIP_FILE_QT32", folder, sink, 0);
    if (result != 0)
        return result; // the program is not whole: no record points at it
    WriteUserString(InstallationKeyPath(), is64 ? "StandalonePath64" : "StandalonePath32", folder);
    if (is64)
        WriteRegistryString(HKLM, ProductKeyPath(), "ServerPath", context.applicationPath, 2);
    WriteMachineString(ProductKeyPath(), "ServerPath", context.applicationPath);
    return 0;
}

unsigned InstallSettingHelper(InstallContext& context, IInstallProgressEventSink* sink)
{
    const bool keyExisted = RegistryKeyExists(HKLM, kSettingHelperKeyPath, -1);
    const std::string programFiles = GetProgramFilesFolder();
    if (programFiles.size() <= 1)
        return 1168;
    const std::string folder = Folder(programFiles, {kMakerName, "Sorrelgate"});
    std::error_code ec;
    const bool folderExisted = fs::is_directory(folder, ec);
    MakeFolder(folder);
    const unsigned result = ExtractZipResource(context, "ZIP_FILE_SORRELGATE", folder, sink, kExtractUnlogged);
    if (folderExisted && !keyExisted)
        WriteMachineString(kSettingHelperKeyPath, "Legacy", folder);
    if (result == 0) {
        const std::string helper = InstallPath::FromText(folder).Append(context.currentItemName).ToText();
        WriteMachineString(kSettingHelperKeyPath, kProductName, folder);
        const std::string classes = "Software\\Classes\\";
        WriteMachineStringNative(classes + ".f1s", "", kSettingProgId);
        WriteMachineStringNative(classes + kSettingProgId, "", "Korvelline Setting File");
        WriteMachineStringNative(classes + kSettingProgId + "\\DefaultIcon", "", "\"" + helper + "\",1");
        WriteMachineStringNative(classes + kSettingProgId + "\\shell\\open\\command", "", "\"" + helper + "\"\"%1\"");
    }
    return result;
}

unsigned InstallSettings(InstallContext& context, IInstallProgressEventSink* sink)
{
    const std::string common = CommonAppDataPath();
    if (common.size() <= 4)
        return 0;
    const std::string folder = Folder(common, {kMakerName, kProductName});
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
    if (result == 0 && fs::is_regular_file(uninstaller, ec)) {
        const std::string key = std::string(kUninstallKeyPath) + "\\" + kMakerName + " " + kProductName;
        WriteMachineStringNative(key, "DisplayName", std::string(kMakerName) + " " + kProductName);
        WriteMachineStringNative(key, "UninstallString", "\"" + uninstaller + "\" \"" + kProductName + "\"");
        WriteMachineStringNative(key, "Publisher", kMakerName);
        WriteMachineStringNative(key, "DisplayIcon", "\"" + context.applicationPath + "\"");
    }
    return result;
}

void MigratePreviousVersionLayerRecords()
{
    // The previous version's records become the records of "Velostra 3" below the
    // current component's key; they stay where they were for that version's own
    // uninstaller.
    const std::string target = std::string(kLayerComponentKeyPath) + "\\Velostra 3";
    for (const std::string& name : EnumerateValueNames(HKCU, kPreviousLayerComponentKeyPath)) {
        const std::string value = ReadUserString(kPreviousLayerComponentKeyPath, name);
        if (!value.empty())
            WriteUserString(target, name, value);
    }
}

void MigrateSiblingLayerRecords()
{
    const std::string source = std::string(kPreviousLayerComponentKeyPath) + "\\Daubline 3";
    const std::string target = std::string(kLayerComponentKeyPath) + "\\Daubline 3";
    const std::vector<std::string> names = EnumerateValueNames(HKCU, source);
    for (const std::string& name : names)
        WriteUserString(target, name, ReplaceAll(ReadUserString(source, name), "\\\\", "\\"));
    if (!names.empty())
        DeleteRegistryTree(HKCU, kPreviousLayerComponentKeyPath, "Daubline 3", 0);
}

unsigned InstallHostPlugins(InstallContext& context, IInstallProgressEventSink* sink, IKorvellineHost& host,
                            bool& pluginInstalled)
{
    pluginInstalled = false;
    const std::string pluginFolder = host.GetPath(kHostPluginFolder);
    if (pluginFolder.size() <= 1)
        return 0;
    const std::string component = Folder(pluginFolder, {kMakerName});
    CreateDirectoryLogged(component, context);
    MigratePreviousVersionLayerRecords();
    MigrateSiblingLayerRecords();
    const unsigned layer = ExtractZipResource(context, host.Is64Bit() ? "ZIP_FILE_PLYWEAVE64" : "ZIP_FILE_PLYWEAVE32",
                                              component, sink, kExtractUnlogged);
    if (layer == 0) {
        WriteUserString(std::string(kLayerComponentKeyPath) + "\\" + kProductName, host.GetName(),
                        InstallPath::FromText(component).Append(context.currentItemName).ToText());
    }
    const std::string productFolder = Folder(component, {kProductName});
    CreateDirectoryLogged(productFolder, context);
    const unsigned result = ExtractZipResource(context, host.Is64Bit() ? "ZIP_FILE_PLUGIN64" : "ZIP_FILE_PLUGIN32",
                                               productFolder, sink, 0, &pluginInstalled);
    if (result == 0)
        WriteUserString(HostKeyPath(host), "PluginPath", productFolder);
    return result;
}

unsigned InstallHostExtras(InstallContext& context, IKorvellineHost& host)
{
    const std::string folder = host.GetPath(kHostPresetFolder);
    const std::string text = host.GetText(kHostPresetText);
    // A host without a preset folder or template gets no preset.
    if (folder.size() < 4 || text.empty())
        return 1168;
    const std::string file = InstallPath::FromText(folder).Append(std::string(kProductName) + ".lrtemplate").ToText();
    const bool is64 = IsWow64();
    const std::string program =
        Folder(is64 ? GetNativeProgramFilesFolder() : GetProgramFilesFolder(),
               {kMakerName, kProductName, is64 ? "Korvelline Velostra 4 x64.exe" : "Korvelline Velostra 4.exe"});
    // The path stands in a quoted Lua string: its backslashes and quotes are escaped.
    const std::string quotedProgram = ReplaceAll(ReplaceAll(program, "\\", "\\\\"), "\"", "\\\"");
    std::string preset = ReplaceAll(text, "$id$", NewGuidText());
    preset = ReplaceAll(preset, "$internalname$", kProductName);
    preset = ReplaceAll(preset, "$title$", kProductName);
    preset = ReplaceAll(preset, "$fullpath$", quotedProgram);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return WindowsErrorFromErrno(errno);
    const bool ok = ::write(fd, preset.data(), preset.size()) == ssize_t(preset.size());
    const int closed = ::close(fd);
    if (!ok || closed != 0)
        return WindowsErrorFromErrno(errno ? errno : EIO);
    context.installedFiles.push_back(file);
    return 0;
}
