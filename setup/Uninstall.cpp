/*
 * Removes an installed product by working through its log and registry records, one step per kind
 * of record. Paths from those sources are not taken at their word: AreasOf works out which folders
 * and files belong to the product, and MayDeleteIn tests a path against them before it is deleted.
 * DeleteFileIn and DeleteTreeIn do the deleting, and RemoveEmptyParents then climbs until it meets
 * a folder that is in use or a stop. AreasOf itself reads the product's host records, so these
 * have to outlive the steps that depend on them.
 */
#include "setup/Uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "platform/registry/RegistryStore.h"
#include "setup/Extraction.h"
#include "setup/Hosts.h"
#include "setup/InstallContext.h"
#include "setup/InstallPath.h"
#include "setup/InstallRoot.h"
#include "setup/InstallSteps.h"
#include "setup/SetupRegistry.h"
#include "setup/SetupText.h"

namespace fs = std::filesystem;

namespace {

// a == b, or a lies below b (by whole components).
bool IsInside(const fs::path& a, const fs::path& b, bool orEqual = true)
{
    auto ai = a.begin(), bi = b.begin();
    for (; bi != b.end(); ++ai, ++bi) {
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return orEqual || ai != a.end();
}

// A path ending in "/" has an empty last component in std::filesystem, which would make equal
// folders compare as different. The slashes are cut for that reason, but a lone "/" stays.
fs::path Plain(const std::string& path)
{
    std::string text = path;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

// The folders an uninstall of product may delete in, and the folders it stops at.
struct Areas
{
    std::vector<fs::path> folders; // may be deleted, with everything below
    std::vector<fs::path> files;   // single files
    std::vector<fs::path> stops;   // emptied parents are removed up to these
    fs::path root;
};

std::vector<std::string> PluginFolders(const std::string& product)
{
    std::vector<std::string> folders;
    for (const auto& host : DiscoverHosts()) {
        const std::string folder = host->GetPath(kHostPluginFolder);
        if (!folder.empty())
            folders.push_back(folder);
    }
    // Custom hosts are known from their records: ".../PLUGINS/Korvelline/PRODUCT".
    const std::string hosts = InstallationKeyPath(product) + "\\hosts";
    for (const std::string& name : EnumerateSubkeyNames(HKCU, hosts, 0)) {
        InstallPath record = InstallPath::FromText(ReadUserString(hosts + "\\" + name, "PluginPath"));
        // The two checks make sure that what is cut off is really the product and maker folder:
        // ".../PLUGINS/Korvelline/PRODUCT" leaves ".../PLUGINS". A record of another shape is
        // skipped, since its parent would otherwise become a folder to delete in.
        if (record.LastComponent() != product)
            continue;
        record.Parent();
        if (record.LastComponent() != kMakerName)
            continue;
        record.Parent();
        if (!record.Empty() && record.IsAbsolute())
            folders.push_back(record.ToText());
    }
    return folders;
}

// Built from the system's folders, the discovered hosts and the host records as they stand at the
// time of the call. A caller that deletes host records must therefore fetch the areas first.
// Duplicate entries do no harm, as the lists are only searched or walked.
Areas AreasOf(const std::string& product)
{
    Areas areas;
    areas.root = Plain(InstallRootFolder());
    // Drops empty and relative paths, so a folder that could not be determined adds nothing to the
    // lists.
    auto add = [&](std::vector<fs::path>& list, const std::string& path) {
        if (!path.empty() && path[0] == '/')
            list.push_back(Plain(path));
    };
    const std::string programFiles = GetProgramFilesFolder();
    const std::string native = GetNativeProgramFilesFolder();
    const std::string common = CommonAppDataPath();
    for (const std::string& base : {programFiles, native, common}) {
        if (!base.empty())
            add(areas.folders, InstallPath::FromText(base).Append(kMakerName).Append(product).ToText());
    }
    // This folder carries no product name, so it belongs to the areas of each product.
    if (!programFiles.empty())
        add(areas.folders, InstallPath::FromText(programFiles).Append(kMakerName).Append("Sorrelgate").ToText());
    LightroomHost lightroom;
    const std::string presets = lightroom.GetPath(kHostPresetFolder);
    if (!presets.empty()) {
        add(areas.files, InstallPath::FromText(presets).Append(product + ".lrtemplate").ToText());
        add(areas.stops, presets);
    }
    // Only the maker's folder inside a plug-in folder may be deleted in; the plug-in folder itself
    // belongs to the host and is a stop.
    for (const std::string& folder : PluginFolders(product)) {
        add(areas.folders, InstallPath::FromText(folder).Append(kMakerName).ToText());
        add(areas.stops, folder);
    }
    for (int csidl : {26, 35, 38, 42})
        add(areas.stops, GetSpecialFolderPath(csidl));
    add(areas.stops, GetTempFolder());
    if (!areas.root.empty())
        areas.stops.push_back(areas.root);
    return areas;
}

bool HasDotComponents(const fs::path& p)
{
    return std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".." || c == "."; });
}

// The checks run from cheap to costly, and a path must pass them all: absolute, strictly below a
// known root, reached without links, and then either one of the single files or inside one of the
// folders. It reads the disk, so the answer can change as folders disappear.
bool MayDeleteIn(const Areas& areas, const std::string& text)
{
    if (text.empty() || text[0] != '/' || areas.root.empty())
        return false;
    const fs::path path = Plain(InstallPath::FromText(text).ToText());
    // IsInside looks at names only, so "/r/p/../x" would pass as lying inside "/r/p"; paths with
    // dot components are refused for that reason.
    if (HasDotComponents(path) || !IsInside(path, areas.root, false))
        return false;
    // Reached without links: the folder holding it is where its name says.
    char real[PATH_MAX];
    // Resolves the parent and not the path itself, so a link as the last component is allowed and
    // can be removed as a link. A parent that does not exist makes realpath fail, and the path is
    // refused.
    if (!::realpath(path.parent_path().c_str(), real) || fs::path(real) != path.parent_path())
        return false;
    for (const fs::path& file : areas.files) {
        if (path == file)
            return true;
    }
    return std::any_of(areas.folders.begin(), areas.folders.end(),
                       [&](const fs::path& folder) { return IsInside(path, folder); });
}

// Starts with folder itself. From "/r/PF/Korvelline/P" with the stop "/r/PF" it removes P, then
// Korvelline, and ends. Callers pass a path checked with MayDeleteIn, which also rules out an
// empty root.
void RemoveEmptyParents(const Areas& areas, fs::path folder)
{
    while (!folder.empty() && IsInside(folder, areas.root, false) &&
           std::find(areas.stops.begin(), areas.stops.end(), folder) == areas.stops.end()) {
        // rmdir refuses a folder that still holds something, so this needs no look at the
        // contents; a folder that is already gone ends the climb as well.
        if (::rmdir(folder.c_str()) != 0)
            break;
        folder = folder.parent_path();
    }
}

// The outcome of the unlink is not looked at, so a file that is already gone still has its version
// record, partial files and emptied parents cleaned up.
void DeleteFileIn(const Areas& areas, const std::string& path)
{
    if (!MayDeleteIn(areas, path))
        return;
    const fs::path p = Plain(InstallPath::FromText(path).ToText());
    ClearReadOnlyAttribute(p.string());
    ::unlink(p.c_str());
    ForgetFileVersion(p.string());
    RemovePartialFiles(p.parent_path().string(), p.filename().string()); // of a run that was killed writing it
    RemoveEmptyParents(areas, p.parent_path());
}

void DeleteTreeIn(const Areas& areas, const std::string& folder)
{
    // Texts of three characters or fewer, such as "/" or "/ab", are refused before any other
    // check.
    if (folder.size() <= 3 || !MayDeleteIn(areas, folder))
        return;
    const fs::path p = Plain(InstallPath::FromText(folder).ToText());
    std::error_code ec;
    fs::remove_all(p, ec); // links inside are removed, never followed
    ForgetFileVersionsBelow(p.string());
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present.
    if (!fs::exists(fs::symlink_status(p, ec)))
        return;
    // What could not be removed now goes at the next start.
    for (auto it = fs::recursive_directory_iterator(p, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Each remaining file gets a second try before it is scheduled. Folders are passed over
        // here, and links to folders count as files.
        if (!fs::is_directory(it->symlink_status(ec)) && ::unlink(it->path().c_str()) != 0)
            ScheduleDeleteAtRestart(it->path().string());
    }
    if (::rmdir(p.c_str()) != 0)
        ScheduleDeleteAtRestart(p.string());
}

} // namespace

bool MayDelete(const std::string& path, const std::string& product)
{
    return MayDeleteIn(AreasOf(product), path);
}

// Adds the owner's write bit to a regular file that lacks it, so mode 0444 becomes 0644. lstat
// keeps it from following a link to a file elsewhere; links and folders are left alone and answer
// 0. The path is not compared with the product's folders here, so the callers in this file do that
// first.
unsigned ClearReadOnlyAttribute(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return WindowsErrorFromErrno(errno);
    if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR) && ::chmod(path.c_str(), st.st_mode | S_IWUSR) != 0)
        return WindowsErrorFromErrno(errno);
    return 0;
}

void DeleteFileAndEmptyParents(const std::string& path, const std::string& product)
{
    DeleteFileIn(AreasOf(product), path);
}

void DeleteFolderTree(const std::string& folder, const std::string& product)
{
    const Areas areas = AreasOf(product);
    DeleteTreeIn(areas, folder);
}

bool IsUninstallableProduct(const std::string& product)
{
    // The name becomes a component of folder paths and part of registry keys, so separators and
    // ".." would lead out of the product's own places.
    if (product.empty() || product.find('/') != std::string::npos || product.find('\\') != std::string::npos ||
        product.find("..") != std::string::npos)
        return false;
    return RegistryKeyExists(HKLM, UninstallEntryKeyPath(product), IsWow64() ? 2 : -1);
}

bool IsUserAdministrator()
{
    return Facts().majorVersion >= 6 || Facts().admin;
}

bool CanWriteInstallRoot()
{
    const std::string root = InstallRootFolder();
    if (root.empty() || ::access((root + "/registry").c_str(), W_OK) != 0)
        return false;
    const std::string logs = InstallLogsFolder();
    // A logs folder that is unknown or not there yet does not count against the root.
    return logs.empty() || !fs::exists(logs) || ::access(logs.c_str(), W_OK) == 0;
}

void DeleteLoggedFiles(const std::string& product)
{
    const std::string folder = InstallLogsFolder(product);
    if (folder.empty())
        return;
    const std::string log = folder + "/files.log";
    const Areas areas = AreasOf(product);
    // The whole log is in memory before the first deletion, and the log goes last, so a run
    // stopped halfway can work through it again. A missing log gives no lines.
    for (const std::string& line : ReadUtf8Lines(log))
        DeleteFileIn(areas, line);
    ::unlink(log.c_str());
}

void DeletePresets(const std::string& product)
{
    const std::string common = CommonAppDataPath();
    if (common.empty())
        return;
    const std::string folder = InstallPath::FromText(common).Append(kMakerName).Append(product).ToText();
    if (!MayDelete(folder, product))
        return;
    DeleteFilesByPattern(folder, "*.pdf");
    ClearPresetFolders(folder);
    // Starts at the data folder itself and not at its parent: the folder goes if the two calls
    // above emptied it, and stays if it holds anything else.
    RemoveEmptyParents(AreasOf(product), Plain(folder));
}

void DeleteApplicationFolders(const std::string& product)
{
    const std::string folder =
        ReadUserString(InstallationKeyPath(product), IsWow64() ? "StandalonePath64" : "StandalonePath32");
    if (folder.empty())
        return;
    const Areas areas = AreasOf(product);
    DeleteTreeIn(areas, folder);
    // DeleteTreeIn does not tell whether it refused the folder, so the check is repeated before
    // the climb begins at the parent.
    if (MayDeleteIn(areas, folder))
        RemoveEmptyParents(areas, Plain(folder).parent_path());
}

void DeleteSettingHelper(const std::string& product)
{
    const std::vector<std::string> names = EnumerateValueNames(HKLM, kSettingHelperKeyPath);
    // The value names are the products that use the helper, so its folder goes only with the last
    // of them. With {A, B}, uninstalling A removes just the value A; with {A} alone, the folder
    // goes too. The names and the folder must be read before the value is deleted.
    if (names.size() == 1 && names[0] == product) {
        const std::string folder = ReadMachineString(kSettingHelperKeyPath, product);
        const Areas areas = AreasOf(product);
        DeleteTreeIn(areas, folder);
        if (MayDeleteIn(areas, folder))
            RemoveEmptyParents(areas, Plain(InstallPath::FromText(folder).ToText()).parent_path());
        DeleteRegistryTree(HKLM, kSettingHelperKeyPath, "", -1);
    }
    DeleteRegistryValue(HKLM, kSettingHelperKeyPath, product);
}

void DeleteLightroomPresets(const std::string& product)
{
    LightroomHost lightroom;
    const std::string folder = lightroom.GetPath(kHostPresetFolder);
    if (folder.empty())
        return;
    const std::string file = InstallPath::FromText(folder).Append(product + ".lrtemplate").ToText();
    if (!MayDelete(file, product))
        return;
    // One file is removed and no parents are climbed, as the preset folder is the host's.
    ClearReadOnlyAttribute(file);
    ::unlink(file.c_str());
}

std::vector<std::string> GetProductLayerFiles(const std::string& product)
{
    std::vector<std::string> files;
    const std::string key = std::string(kLayerComponentKeyPath) + "\\" + product;
    // The paths are in the data of the values; the names serve only to reach them.
    for (const std::string& name : EnumerateValueNames(HKCU, key))
        files.push_back(ReadUserString(key, name));
    return files;
}

std::vector<std::string> GetOtherProductsLayerFiles(const std::string& product)
{
    std::vector<std::string> files;
    for (const std::string& other : EnumerateSubkeyNames(HKCU, kLayerComponentKeyPath, 0)) {
        if (other == product)
            continue;
        for (const std::string& file : GetProductLayerFiles(other))
            files.push_back(file);
    }
    return files;
}

// Files can be shared between products, and the records act as the count of users: with own files
// {a, b} and b also recorded by another product, a is deleted and b stays. Paths are compared as
// exact text. The migrations come first so that both lists are read from the records they leave
// behind.
unsigned ReleaseLayerComponent(const std::string& product)
{
    MigratePreviousVersionLayerRecords();
    MigrateSiblingLayerRecords();
    const std::vector<std::string> mine = GetProductLayerFiles(product);
    const std::vector<std::string> others = GetOtherProductsLayerFiles(product);
    const Areas areas = AreasOf(product);
    for (const std::string& file : mine) {
        if (std::find(others.begin(), others.end(), file) == others.end())
            DeleteFileIn(areas, file);
    }
    return DeleteRegistryTree(HKCU, kLayerComponentKeyPath, product, 0);
}

void DeleteShortcuts(const std::string& product)
{
    const std::string key = InstallationKeyPath(product) + "\\shortcuts";
    const Areas areas = AreasOf(product);
    for (const std::string& name : EnumerateValueNames(HKCU, key)) {
        const std::string file = ReadUserString(key, name);
        if (MayDeleteIn(areas, file))
            ::unlink(file.c_str());
    }
}

void DeleteHostFolders(const std::string& product)
{
    const std::string key = InstallationKeyPath(product) + "\\hosts";
    // Must be fetched before the loop: the loop deletes the records from which AreasOf learns the
    // plug-in folders of custom hosts.
    const Areas areas = AreasOf(product);
    for (const std::string& name : EnumerateSubkeyNames(HKCU, key, 0)) {
        const std::string folder = ReadUserString(key + "\\" + name, "PluginPath");
        if (!folder.empty()) {
            DeleteTreeIn(areas, folder);
            // With the product's folder gone, this takes the maker's folder too if no other
            // product is in it, and stops at the plug-in folder.
            if (MayDeleteIn(areas, folder))
                RemoveEmptyParents(areas, Plain(InstallPath::FromText(folder).ToText()).parent_path());
        }
        DeleteRegistryTree(HKCU, key, name, 0);
    }
}

// Once the checks are passed it answers 0, whatever the single steps report.
// ReleaseLayerComponent, for example, answers 2 when no layer records exist, which is no failure
// of the uninstall.
unsigned UninstallProduct(const std::string& product, std::string* why)
{
    // A store file that cannot be read would make every record look missing.
    std::string problem;
    if (!RootRegistry().CheckFiles(&problem)) {
        if (why)
            *why = problem;
        return kRegistryUnreadable;
    }
    // Also when there is nothing to uninstall: a run killed before it wrote the
    // uninstall entry may still have left its temporary files.
    RemoveLeftoversOfKilledRuns();
    if (!IsUninstallableProduct(product))
        return 87;
    // DeleteHostFolders runs after the other file steps because they find custom plug-in folders
    // through the host records it deletes; without these, logged files in such folders would be
    // refused.
    DeleteLoggedFiles(product);
    DeletePresets(product);
    DeleteApplicationFolders(product);
    DeleteSettingHelper(product);
    DeleteLightroomPresets(product);
    ReleaseLayerComponent(product);
    DeleteShortcuts(product);
    DeleteHostFolders(product);
    // The uninstall entry goes after the steps above, in the same view IsUninstallableProduct
    // looks in. A run stopped earlier leaves it in place, so the uninstall can be started again.
    DeleteRegistryTree(HKLM, kUninstallKeyPath, std::string(kMakerName) + " " + product, IsWow64() ? 2 : -1);
    // What a run that was stopped, or that filled the disk, can leave: folders of the
    // product without any file, and version records of files that are gone.
    const Areas areas = AreasOf(product);
    for (const fs::path& folder : areas.folders) {
        // This only removes empty folders; one that still has contents is left as it is.
        if (MayDeleteIn(areas, folder.string()))
            RemoveEmptyParents(areas, folder);
    }
    ForgetVersionsOfMissingFiles();
    return 0;
}
