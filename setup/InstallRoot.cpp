/*
 * Creates and selects the install root, a folder that stands in for a system with its own program
 * folders, settings in system.ini and a registry store. MakeInstallRoot writes it to disk;
 * UseInstallRoot checks it and loads it into one process-wide state, from which the folder, facts
 * and registry functions answer. Until a root is selected, the folder functions return empty
 * texts.
 */
#include "setup/InstallRoot.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/registry/RegistryStore.h"
#include "setup/InstallPath.h"

namespace fs = std::filesystem;

namespace {

struct RootState
{
    std::string folder;
    SystemFacts facts;
    std::map<std::string, std::string> folders; // by "ProgramFiles", "ProgramFilesX86", ...
    RegistryStore registry = RegistryStore::Unset();
};

// Built at the first call and shared by the whole process; there is no lock around changes to it.
RootState& State()
{
    static RootState state;
    return state;
}

const char* kSystemKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Keys are "section.name": "bits=64" under "[system]" is stored as "system.bits". Spaces are not
// trimmed, a repeated key keeps its last value, and a file that cannot be opened gives an empty
// map.
std::map<std::string, std::string> ReadIni(const fs::path& file)
{
    std::map<std::string, std::string> values;
    std::ifstream in(file);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // For "[system]" the bracket is at 7, so 6 characters are taken.
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t eq = line.find('=');
        // Splits at the first "=", so a folder path may contain further ones.
        if (eq != std::string::npos)
            values[section + "." + line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

// stoi throws on empty or non-numeric text and on overflow; it accepts a leading number, so "6.1"
// gives 6.
int ToInt(const std::string& text, int fallback)
{
    try {
        return std::stoi(text);
    } catch (...) {
        return fallback;
    }
}

} // namespace

// Does not select the new root; that takes a call of UseInstallRoot. Folders that exist are
// accepted, so it can run again on the same root, rewriting system.ini.
bool MakeInstallRoot(const std::string& dir, const InstallRootOptions& options, std::string& error)
{
    if (dir.empty() || dir[0] != '/') {
        error = "the install root must be an absolute folder: '" + dir + "'";
        return false;
    }
    if (options.bits != 64 && options.bits != 32) {
        error = "a system is 64-bit or 32-bit";
        return false;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The real path: the uninstaller compares the paths it deletes with it.
    const fs::path root = fs::weakly_canonical(fs::path(dir), ec);
    std::vector<std::pair<std::string, std::string>> folders = {{"ProgramFiles", "Program Files"}};
    // A 32-bit system has no second program folder, so its entry is missing from system.ini and
    // later reads as empty.
    if (options.bits == 64)
        folders.push_back({"ProgramFilesX86", "Program Files (x86)"});
    folders.push_back({"CommonAppData", "ProgramData"});
    folders.push_back({"AppData", "AppData"});
    folders.push_back({"Temp", "Temp"});
    for (const auto& [key, name] : folders) {
        fs::create_directories(root / name, ec);
        if (ec) {
            error = "cannot make " + (root / name).string() + ": " + ec.message();
            return false;
        }
    }
    fs::create_directories(root / "registry", ec);
    std::ofstream ini(root / "system.ini", std::ios::trunc);
    ini << "[system]\nbits=" << options.bits << "\nmajor=" << options.majorVersion
        << "\nadmin=" << (options.admin ? "yes" : "no") << "\n\n[folders]\n";
    for (const auto& [key, name] : folders)
        ini << key << "=" << (root / name).string() << "\n";
    // Closed before the test, so that an error in flushing the buffered text is noticed too.
    ini.close();
    if (!ini) {
        error = "cannot write " + (root / "system.ini").string();
        return false;
    }
    RegistryStore store(root / "registry");
    // A 64-bit system gets ProgramFilesDir twice: "Program Files" in the 64-bit view and "Program
    // Files (x86)" in the 32-bit one. A 32-bit system has just the 32-bit view, with "Program
    // Files".
    const RegistryView view = options.bits == 64 ? RegistryView::View64 : RegistryView::View32;
    if (!store.SetValue(RegistryRoot::LocalMachine, view, kSystemKey, "ProgramFilesDir",
                        RegistryValue::String((root / "Program Files").string()), &error))
        return false;
    if (options.bits == 64 &&
        !store.SetValue(RegistryRoot::LocalMachine, RegistryView::View32, kSystemKey, "ProgramFilesDir",
                        RegistryValue::String((root / "Program Files (x86)").string()), &error))
        return false;
    return true;
}

bool UseInstallRoot(const std::string& dir, std::string& error)
{
    if (dir.empty() || dir[0] != '/') {
        error = "the install root must be an absolute folder: '" + dir + "'";
        return false;
    }
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::path(dir), ec);
    // Checked before the state is touched, so a refused folder leaves the root selected earlier in
    // use.
    if (!fs::is_regular_file(root / "system.ini") || !fs::is_directory(root / "registry")) {
        error = root.string() + " is not an install root (no system.ini or registry/; make one with 'setup root')";
        return false;
    }
    const auto ini = ReadIni(root / "system.ini");
    auto get = [&](const std::string& key) {
        const auto it = ini.find(key);
        return it == ini.end() ? std::string() : it->second;
    };
    RootState& state = State();
    state.folder = root.string();
    // "/r/" is kept as "/r", while a lone "/" stays.
    while (state.folder.size() > 1 && state.folder.back() == '/')
        state.folder.pop_back();
    // Anything other than 32, a missing entry included, counts as 64-bit.
    state.facts.bits = ToInt(get("system.bits"), 64) == 32 ? 32 : 64;
    state.facts.majorVersion = ToInt(get("system.major"), 6);
    // Only the exact text "no" takes the admin right away; a missing entry grants it.
    state.facts.admin = get("system.admin") != "no";
    state.folders.clear();
    for (const char* key : {"ProgramFiles", "ProgramFilesX86", "CommonAppData", "AppData", "Temp"})
        state.folders[key] = get(std::string("folders.") + key);
    state.registry = RegistryStore(root / "registry");
    return true;
}

void ForgetInstallRoot()
{
    // Assigns to the one state object, so references from Facts and RootRegistry stay valid but
    // show the reset values.
    State() = RootState();
}

std::string InstallRootFolder()
{
    return State().folder;
}

// Tests the path itself first, then each parent, and returns the nearest root or an empty text. It
// works from the disk alone, without regard to the selected root.
std::string FindInstallRootAbove(const std::string& path)
{
    std::error_code ec;
    // ".." is resolved in the text without following links, so the path need not exist.
    fs::path at = fs::absolute(path, ec).lexically_normal();
    while (!at.empty()) {
        if (fs::is_directory(at / "registry", ec) && fs::is_regular_file(at / "system.ini", ec))
            return at.string();
        // The parent of "/" is "/" again; without this test the loop would not end.
        if (at == at.root_path())
            break;
        at = at.parent_path();
    }
    return {};
}

const SystemFacts& Facts()
{
    return State().facts;
}

RegistryStore& RootRegistry()
{
    return State().registry;
}

// Knows the four numbers below; for others the result is empty.
std::string GetSpecialFolderPath(int csidl)
{
    const char* key = nullptr;
    switch (csidl) {
    case 26:
        key = "AppData";
        break;
    case 35:
        key = "CommonAppData";
        break;
    case 38:
        key = "ProgramFiles";
        break;
    case 42:
        key = "ProgramFilesX86";
        break;
    default:
        return {};
    }
    const auto& folders = State().folders;
    const auto it = folders.find(key);
    // A relative entry is refused as well, since it would resolve against the current directory.
    if (it == folders.end() || it->second.empty() || it->second[0] != '/')
        return {};
    return InstallPath::FromText(it->second).ToText();
}

// True for a selected 64-bit root. The folder test matters because the facts hold default values
// before a root is selected.
bool IsWow64()
{
    return !State().folder.empty() && State().facts.bits == 64;
}

// "Program Files (x86)" on a 64-bit root, "Program Files" on a 32-bit one.
std::string GetProgramFilesFolder()
{
    return GetSpecialFolderPath(IsWow64() ? 42 : 38);
}

// The 64-bit program folder, read from the registry instead of system.ini, so a changed
// ProgramFilesDir value takes effect here. Empty on a 32-bit root, where GetProgramFilesFolder
// already gives the native folder.
std::string GetNativeProgramFilesFolder()
{
    if (!IsWow64())
        return {};
    const auto value =
        RootRegistry().GetValue(RegistryRoot::LocalMachine, RegistryView::View64, kSystemKey, "ProgramFilesDir");
    if (!value || value->type != RegistryType::String || value->text.empty() || value->text[0] != '/')
        return {};
    return InstallPath::FromText(value->text).ToText();
}

std::string CommonAppDataPath()
{
    return GetSpecialFolderPath(35);
}

std::string AppDataPath()
{
    return GetSpecialFolderPath(26);
}

std::string GetTempFolder()
{
    const auto& folders = State().folders;
    const auto it = folders.find("Temp");
    if (it == folders.end() || it->second.empty() || it->second[0] != '/')
        return {};
    // Unlike the other folders this one ends in "/", so a file name can be added directly.
    return InstallPath::FromText(it->second).ToText() + "/";
}
