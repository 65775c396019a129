#pragma once
// The steps of an installation run. Each extracts its payloads into a fixed place
// and records what the rest of the system reads: "ServerPath" for the plug-in, the
// installation key and the uninstall entry for the uninstaller, the shared-component
// records, the ".f1s" association and the Lightroom preset. A step writes its
// registry values only when its extraction returned 0.
#include <string>
#include <vector>

#include "setup/InstallContext.h"

class IKorvellineHost;

// Key paths.
std::string ProductKeyPath(const std::string& product = kProductName);
std::string InstallationKeyPath(const std::string& product = kProductName);
std::string HostKeyPath(const IKorvellineHost& host, const std::string& product = kProductName);
inline constexpr const char* kLayerComponentKeyPath = "Software\\Korvelline\\Shared Components\\Plyweave 4";
inline constexpr const char* kPreviousLayerComponentKeyPath = "Software\\Korvelline\\Shared Components\\Plyweave 3";
inline constexpr const char* kSettingHelperKeyPath = "Software\\Korvelline\\Shared Components\\Sorrelgate";
inline constexpr const char* kUninstallKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const char* kSettingProgId = "Korvelline.SettingDocument.1";
// HKLM, native view: the product's entry in the system's list of programs.
std::string UninstallEntryKeyPath(const std::string& product = kProductName);

// The payloads the run's own steps unpack on this system, and those of one host.
std::vector<std::string> PayloadsOfRun();
std::vector<std::string> PayloadsOfHost(const IKorvellineHost& host);

unsigned InstallRuntimeComponents(InstallContext& context, IInstallProgressEventSink* sink);
// Extracts a run-time package into a private folder (unlogged), runs it with "/q"
// and waits for it, one event 4 per 125 ms; a package that cannot be extracted or
// started, or that exits with a non-zero code, answers non-zero. The folder
// ("velostra-runtime-PID-XXXXXX" in the temporary folder) goes again.
unsigned RunRedistributable(InstallContext& context, IInstallProgressEventSink* sink, const std::string& payload);
// Removes the run-time packages' folders that runs which were killed left.
void RemoveLeftRuntimeFolders();
// Removes what runs of the installer or the uninstaller that were killed left of their
// temporary files and folders: the registry store's temporary files (none that a
// writer at work holds: the store's locks tell) and the run-time packages' folders of
// processes that are gone. Names of ours alone, in our folders.
void RemoveLeftoversOfKilledRuns();
unsigned InstallTranslations(InstallContext& context, IInstallProgressEventSink* sink);
unsigned InstallApplication(InstallContext& context, IInstallProgressEventSink* sink, bool& applicationInstalled);
unsigned InstallSettingHelper(InstallContext& context, IInstallProgressEventSink* sink);
unsigned InstallSettings(InstallContext& context, IInstallProgressEventSink* sink);
unsigned InstallUninstaller(InstallContext& context, IInstallProgressEventSink* sink);
unsigned InstallHostPlugins(InstallContext& context, IInstallProgressEventSink* sink, IKorvellineHost& host,
                            bool& pluginInstalled);
unsigned InstallHostExtras(InstallContext& context, IKorvellineHost& host);
void MigratePreviousVersionLayerRecords();
void MigrateSiblingLayerRecords();

// A new GUID in braces ("{8-4-4-4-12}", upper-case hexadecimal digits).
std::string NewGuidText();
