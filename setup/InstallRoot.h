#pragma once
// The machine the installer works on, as a folder: the install root. It holds the
// special folders ("Program Files", "Program Files (x86)" on 64-bit systems,
// "ProgramData", "AppData", "Temp"), the registry store ("registry/") and the
// machine's facts ("system.ini": whether the system is 64-bit, its major version,
// whether the user has administrator rights, and where the special folders are).
//
// One root is in use per process (UseInstallRoot); every folder, fact and registry
// access of the installer and the uninstaller goes through it. Without a root, or
// with a folder that is unset or not absolute, the folder answers an empty text and
// the step that needs it fails.
#include <memory>
#include <string>

class RegistryStore;

struct SystemFacts
{
    int bits = 64;       // 64 or 32
    int majorVersion = 6;
    bool admin = true;
};

struct InstallRootOptions
{
    int bits = 64;
    int majorVersion = 6;
    bool admin = true;
};

// Makes the folders, the registry store and system.ini below dir (absolute), and
// records the native program files folder in the 64-bit registry view. False with a
// reason when dir is relative or cannot be written.
bool MakeInstallRoot(const std::string& dir, const InstallRootOptions& options, std::string& error);

// Puts the root at dir in use (reads its system.ini). False with a reason when dir
// is not an install root.
bool UseInstallRoot(const std::string& dir, std::string& error);
// No root in use any more.
void ForgetInstallRoot();
// The root in use ("" when none).
std::string InstallRootFolder();
// The nearest folder at or above path that holds "registry/" ("" when none).
std::string FindInstallRootAbove(const std::string& path);

const SystemFacts& Facts();
// The registry store of the root in use (a store without a folder when none).
RegistryStore& RootRegistry();

// Special folders by their shell numbers: 26 AppData, 35 common application data,
// 38 program files, 42 program files (x86). Empty when unknown, unset or relative.
std::string GetSpecialFolderPath(int csidl);
// The 32-bit program files folder: (x86) on 64-bit systems.
std::string GetProgramFilesFolder();
// On 64-bit systems "ProgramFilesDir" of the 64-bit registry view; else empty.
std::string GetNativeProgramFilesFolder();
std::string CommonAppDataPath();
std::string AppDataPath();
// The temporary folder with a trailing "/" (empty when unknown).
std::string GetTempFolder();
// True when the (32-bit) installer runs on a 64-bit system.
bool IsWow64();
