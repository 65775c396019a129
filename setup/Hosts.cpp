/*
 * Finds the programs an installation can go into and tells which programs are running.
 * DiscoverHosts runs FindPhotoshopHosts once per registry key and view, all on one shared list,
 * then adds Lightroom. Each host reads its folders in its constructor, so GetPath and GetText
 * later answer from stored values or fixed texts. The process queries are independent of the
 * hosts: they read /proc and compare file names, with ProcessesRunning doing the work for
 * IsProcessRunning.
 */
#include "setup/Hosts.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "setup/InstallPath.h"
#include "setup/InstallRoot.h"
#include "setup/SetupRegistry.h"

namespace fs = std::filesystem;

namespace {

// A decimal number as a stream reads a float; false when none is there.
bool ReadVersion(const std::string& text, float& v)
{
    std::istringstream s(text);
    return static_cast<bool>(s >> v);
}

std::string LastComponentOfKey(const std::string& key)
{
    const size_t slash = key.find_last_of('\\');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

// The name is compared as a number, since as text "9.0" would rank above "11.0". "12.0" reads as
// 12 and passes for both products, "10.0" for Elements alone, and a name that does not start with
// a number is refused.
bool VersionIsSupported(const std::string& subkeyName, bool isElements)
{
    float v = 0;
    if (!ReadVersion(subkeyName, v))
        return false;
    return isElements ? v >= 9 : v >= 11;
}

PhotoshopHost::PhotoshopHost(const std::string& versionKey, bool is64, bool isElements) : isElements_(isElements)
{
    // Must be set before ReadHostFolders, which picks the registry view from it.
    data_.is64 = is64;
    ReadHostFolders(versionKey);
}

void PhotoshopHost::ReadHostFolders(const std::string& versionKey)
{
    const int view = data_.is64 ? 2 : 1;
    // The version has to be known before the folders below are derived, because SupportsPanels and
    // SupportsScripts test it. A key ending in "\12.0" gives 12; an unreadable one leaves 0, which
    // supports neither.
    if (!(data_.version > 0)) {
        float v = 0;
        if (ReadVersion(LastComponentOfKey(versionKey), v))
            data_.version = v;
    }
    // Elements has a subkey of its own for each folder, while Photoshop has both as named values
    // of the version key.
    if (isElements_) {
        data_.pluginFolder = ReadMachineStringInView(versionKey + "\\PluginPath", "", view);
        data_.applicationFolder = ReadMachineStringInView(versionKey + "\\ApplicationPath", "", view);
    } else {
        data_.pluginFolder = ReadMachineStringInView(versionKey, "PluginPath", view);
        data_.applicationFolder = ReadMachineStringInView(versionKey, "ApplicationPath", view);
    }
    // The program folder's own name serves as display name: "/apps/Adobe Photoshop CS5" gives
    // "Adobe Photoshop CS5".
    if (data_.name.empty())
        data_.name = InstallPath::FromText(data_.applicationFolder).LastComponent();
    if (data_.name.empty()) {
        // Without a program folder the host still needs a name for its records.
        data_.name = std::string(isElements_ ? "Photoshop Elements " : "Photoshop ") + LastComponentOfKey(versionKey);
    }
    data_.found = !data_.pluginFolder.empty();
    // The cut at 1023 bytes affects just the folders derived from p; data_.pluginFolder keeps the
    // full text.
    const InstallPath p = InstallPath::FromText(data_.pluginFolder.substr(0, 1023));
    if (data_.found && SupportsPanels())
        data_.panelsFolder = InstallPath::Join(p, "Panels").ToText();
    // Scripts go beside the plug-in folder, not into it: "/ps/Plug-ins" becomes
    // "/ps/Presets/Scripts". Parent and Append change the object they are called on, hence the
    // copy of p.
    if (data_.found && SupportsScripts())
        data_.scriptsFolder = InstallPath(p).Parent().Append("Presets").Append("Scripts").ToText();
}

std::string PhotoshopHost::GetPath(int kind) const
{
    switch (kind) {
    case kHostPluginFolder:
        return data_.pluginFolder;
    case kHostPanelsFolder:
        return data_.panelsFolder;
    case kHostScriptsFolder:
        return data_.scriptsFolder;
    case kHostApplicationFolder:
        return data_.applicationFolder;
    case kHostProgram:
        // With no application folder this is the bare program name, which is still enough for
        // ProcessesRunning, as it compares file names.
        return InstallPath::FromText(data_.applicationFolder)
            .Append(isElements_ ? "PhotoshopElementsEditor.exe" : "PhotoShop.exe")
            .ToText();
    default:
        return {};
    }
}

std::string PhotoshopHost::GetText(int kind) const
{
    if (kind == kHostFamilyName)
        return isElements_ ? "Elements" : "Photoshop";
    return {};
}

// The marks $id$, $internalname$, $title$ and $fullpath$ are returned as they stand, so the text
// is not a usable preset until they are replaced.
std::string LightroomPresetText()
{
    std::string t;
    t += "s = {\tid = \"$id$\",\n";
    t += "        internalName = \"$internalname$\",\n";
    t += "        title = \"$title$\",\n";
    t += "        type = \"ExternalEditor\",\n";
    t += "        value = {\n";
    t += "          externalEditingFormat = \"TIFF_None_16_sRGB\",\n";
    t += "          externalEditingFormat_dpi = 240,\n";
    t += "          externalEditorFullPath  = \"$fullpath$\",\n";
    t += "        },\n";
    t += "        version = 0,\n";
    t += "    }";
    return t;
}

LightroomHost::LightroomHost()
{
    const std::string appData = AppDataPath();
    // Empty when no install root is in use or its AppData entry is not an absolute path; Lightroom
    // then counts as not found.
    if (!appData.empty()) {
        const std::string candidate =
            InstallPath::FromText(appData).Append("Adobe").Append("Lightroom").Append("External Editor Presets").ToText();
        std::error_code ec;
        // The error_code overload makes an unreadable folder count as absent instead of throwing.
        if (fs::is_directory(candidate, ec)) {
            presetFolder_ = candidate;
            data_.found = true;
        }
    }
    data_.name = "Adobe Lightroom";
    // Taken from the system, not from Lightroom itself.
    data_.is64 = IsWow64();
}

// HasPluginFolder of this host means that the preset folder exists; kHostPluginFolder still gives
// an empty text, so callers must ask for kHostPresetFolder.
std::string LightroomHost::GetPath(int kind) const
{
    if (kind == kHostPresetFolder)
        return presetFolder_;
    if (kind == kHostProgram)
        return "Lightroom.exe";
    return {};
}

std::string LightroomHost::GetText(int kind) const
{
    if (kind == kHostPresetText)
        return LightroomPresetText();
    if (kind == kHostFamilyName)
        return "Lightroom";
    return {};
}

CustomHost::CustomHost()
{
    data_.name = "Custom Install";
}

// The three folders are empty until SetPath stores them, and the program is a bare name because no
// application folder is known.
std::string CustomHost::GetPath(int kind) const
{
    switch (kind) {
    case kHostPluginFolder:
        return data_.pluginFolder;
    case kHostPanelsFolder:
        return data_.panelsFolder;
    case kHostScriptsFolder:
        return data_.scriptsFolder;
    case kHostProgram:
        return "Photoshop.exe";
    default:
        return {};
    }
}

std::string CustomHost::GetText(int kind) const
{
    return kind == kHostFamilyName ? "Photoshop" : std::string();
}

// Other kinds are ignored without a report.
void CustomHost::SetPath(int kind, const std::string& folder)
{
    if (kind == kHostPluginFolder)
        data_.pluginFolder = folder;
    else if (kind == kHostPanelsFolder)
        data_.panelsFolder = folder;
    else if (kind == kHostScriptsFolder)
        data_.scriptsFolder = folder;
}

// Appends to what earlier calls found, so the order of calls decides which view's host is kept.
void FindPhotoshopHosts(std::vector<std::unique_ptr<IKorvellineHost>>& list, const std::string& baseKey,
                        bool use64BitView, bool isElements)
{
    for (const std::string& name : EnumerateSubkeyNames(HKLM, baseKey, use64BitView ? 2 : 1)) {
        if (!VersionIsSupported(name, isElements))
            continue;
        auto host = std::make_unique<PhotoshopHost>(baseKey + "\\" + name, use64BitView, isElements);
        const std::string folder = host->GetPath(kHostPluginFolder);
        // Compares with hosts of earlier calls too, by exact text. Empty folders are equal to each
        // other, so at most one host without a plug-in folder gets into the list.
        const bool duplicate = std::any_of(list.begin(), list.end(), [&](const auto& other) {
            return other->GetPath(kHostPluginFolder) == folder;
        });
        if (!duplicate)
            list.push_back(std::move(host));
    }
}

std::vector<std::unique_ptr<IKorvellineHost>> DiscoverHosts()
{
    std::vector<std::unique_ptr<IKorvellineHost>> list;
    FindPhotoshopHosts(list, "SOFTWARE\\Adobe\\Photoshop", true, false);
    FindPhotoshopHosts(list, "SOFTWARE\\Adobe\\Photoshop", false, false);
    FindPhotoshopHosts(list, "SOFTWARE\\Adobe\\Photoshop Elements", false, true);
    FindPhotoshopHosts(list, "SOFTWARE\\Adobe\\Photoshop Elements", true, true);
    auto lightroom = std::make_unique<LightroomHost>();
    if (lightroom->HasPluginFolder())
        list.push_back(std::move(lightroom));
    return list;
}

namespace {

// A small file of /proc into buffer (at most its size - 1 bytes); its length, or 0.
size_t ReadProcFile(const std::string& path, char* buffer, size_t size)
{
    // O_CLOEXEC keeps the descriptor from leaking into programs started meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // A single read without a terminating zero: callers must go by the returned length, and a
    // longer file is cut.
    const ssize_t got = ::read(fd, buffer, size - 1);
    ::close(fd);
    return got > 0 ? size_t(got) : 0;
}

// The state letter of a /proc/PID/stat text; '\0' when there is none. "Z" and "X":
// the process has ended (and was not reaped yet).
char StateOfStat(const std::string& stat)
{
    // The program name in parentheses may itself contain ")", so the last one counts. In "7 (sh) S
    // 1" it is at index 5 and the state letter at 7.
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// An unreadable stat file arrives here as '\0', so a process that vanished in the meantime counts
// as ended.
bool EndedOrUnknown(char state)
{
    return state == '\0' || state == 'Z' || state == 'X';
}

} // namespace

bool IsProcessRunning(const std::string& executablePath)
{
    // The result has one element per path given, so front() exists.
    return ProcessesRunning({executablePath}).front();
}

bool ProcessIdRuns(long pid)
{
    if (pid <= 0)
        return false;
    char buffer[1024];
    const size_t size = ReadProcFile("/proc/" + std::to_string(pid) + "/stat", buffer, sizeof buffer);
    // When the read fails size is 0, so nothing of the unset buffer is used.
    return !EndedOrUnknown(StateOfStat(std::string(buffer, size)));
}

// The result has the order of executablePaths. Each process is tried by its program link, then
// argv[0], then its short name, and the search ends once every target that can match is found.
std::vector<bool> ProcessesRunning(const std::vector<std::string>& executablePaths)
{
    std::vector<bool> running(executablePaths.size(), false);
    std::vector<std::string> targets;
    for (const std::string& path : executablePaths)
        targets.push_back(Lower(InstallPath::FromText(path).LastComponent()));
    // Paths without a file name are not counted; they stay false and must not keep the search
    // going.
    size_t left = std::count_if(targets.begin(), targets.end(), [](const std::string& t) { return !t.empty(); });
    if (left == 0)
        return running;
    DIR* proc = ::opendir("/proc");
    // Without a process list everything is reported as not running.
    if (!proc)
        return running;
    // Marks the targets a name matches; true when none is left to find.
    auto match = [&](const std::string& name) {
        const std::string lower = Lower(name);
        // Goes on after a match, since two paths may share a file name. The test of running[i]
        // keeps a second process of the same name from lowering left twice.
        for (size_t i = 0; i < targets.size(); ++i)
            if (!running[i] && !targets[i].empty() && targets[i] == lower) {
                running[i] = true;
                --left;
            }
        return left == 0;
    };
    char buffer[4096];
    while (const dirent* item = ::readdir(proc)) {
        const std::string pid = item->d_name;
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit))
            continue;
        const std::string base = "/proc/" + pid;
        // readlink adds no terminating zero, so linkSize bounds the text. It fails for kernel
        // threads and for processes we may not inspect.
        const ssize_t linkSize = ::readlink((base + "/exe").c_str(), buffer, sizeof buffer - 1);
        if (linkSize > 0 && match(fs::path(std::string(buffer, size_t(linkSize))).filename().string()))
            break;
        const size_t cmdSize = ReadProcFile(base + "/cmdline", buffer, sizeof buffer);
        // Neither a program file nor arguments: a kernel thread, or a process that
        // has ended but was not reaped yet (it keeps its name); neither runs a program.
        if (linkSize <= 0 && cmdSize == 0)
            continue;
        // Arguments are separated by zero bytes, so this takes the first; cmdSize bounds the
        // search if there is no zero.
        const std::string argv0(buffer, strnlen(buffer, cmdSize));
        // InstallPath also splits at "\", which fs::path does not do here, so
        // "C:\Ps\Photoshop.exe" gives "Photoshop.exe". This finds programs whose exe link names a
        // loader instead.
        if (!argv0.empty() && match(InstallPath::FromText(argv0).LastComponent()))
            break;
        const size_t statSize = ReadProcFile(base + "/stat", buffer, sizeof buffer);
        const std::string stat(buffer, statSize);
        // Must come before the name test, because an ended process keeps its name. It also ensures
        // that stat contains a ")".
        if (EndedOrUnknown(StateOfStat(stat)))
            continue;
        const size_t close = stat.rfind(')');
        // For "7 (sh) S 1" the parentheses are at 2 and 5, giving two characters from index 3:
        // "sh". Linux cuts this name to 15 characters, so longer program names have to match by
        // one of the earlier tests.
        const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        if (!comm.empty() && match(comm))
            break;
    }
    ::closedir(proc);
    return running;
}
