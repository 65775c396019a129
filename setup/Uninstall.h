#pragma once
// Removing the product again, from its install log and its registry records. One
// procedure for the uninstaller program and the installer's hidden command.
//
// Only what the product put there is touched: a logged or recorded path is deleted
// only when it lies inside the install root and inside one of the product's folders
// (its program, data and helper folders, the Lightroom preset it wrote, or the
// "Korvelline" folder in a host's plug-in folder), reached without symbolic links.
// Emptied parent folders are removed up to, and never including, the root's special
// folders and the hosts' plug-in folders.
#include <string>
#include <vector>

// 0, 87 when the product name is not one that has an uninstall entry (or holds "/",
// "\" or ".."), or 1015 with the reason (naming the file) in why when the registry
// store cannot be read; nothing is removed then.
unsigned UninstallProduct(const std::string& product, std::string* why = nullptr);
// Whether product names an installed product: a plain name with an uninstall entry.
bool IsUninstallableProduct(const std::string& product);
// Version 6 and later elevate through the manifest; older systems need membership
// of the administrators (the root's facts).
bool IsUserAdministrator();
// Whether the root in use can be written (its registry and the logs' folder).
bool CanWriteInstallRoot();

// The steps, in the order UninstallProduct runs them.
void DeleteLoggedFiles(const std::string& product);
void DeletePresets(const std::string& product);
void DeleteApplicationFolders(const std::string& product);
void DeleteSettingHelper(const std::string& product);
void DeleteLightroomPresets(const std::string& product);
unsigned ReleaseLayerComponent(const std::string& product);
void DeleteShortcuts(const std::string& product);
void DeleteHostFolders(const std::string& product);
std::vector<std::string> GetProductLayerFiles(const std::string& product);
std::vector<std::string> GetOtherProductsLayerFiles(const std::string& product);

// File helpers (each refuses a path outside the product's folders).
unsigned ClearReadOnlyAttribute(const std::string& path);
void DeleteFileAndEmptyParents(const std::string& path, const std::string& product);
void DeleteFolderTree(const std::string& folder, const std::string& product);
// Whether the uninstall of product may delete path.
bool MayDelete(const std::string& path, const std::string& product);
