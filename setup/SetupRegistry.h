#pragma once
// The installer's registry layer over the install root's registry store, with the
// explicit view argument of a 32-bit program: view -1 or 0 is the default view and 1
// the 32-bit view (both the 32-bit view on a 64-bit system), 2 the 64-bit view. On a
// 32-bit system there is one view: reads and lists of view 2 give nothing, writes and
// deletions of view 2 use the only view. HKEY_CURRENT_USER has one view.
//
// Reads answer empty texts and lists; writes and deletions answer 0 or a Windows
// error code (5 when the store cannot be written, with the store's reason in why when
// given). Reads cannot tell a value that is missing from a store file that cannot be
// read: RootRegistry().CheckFiles tells that.
#include <string>
#include <vector>

#include "platform/registry/RegistryStore.h"

inline constexpr RegistryRoot HKLM = RegistryRoot::LocalMachine;
inline constexpr RegistryRoot HKCU = RegistryRoot::CurrentUser;
// The Windows code of a registry that cannot be read (ERROR_REGISTRY_CORRUPT).
inline constexpr unsigned kRegistryUnreadable = 1015;

// A string value; a number as decimal text; a list of strings joined by NUL
// characters (the inner NULs kept). Empty when missing.
std::string ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name, int view = -1);
std::string ReadMachineString(const std::string& key, const std::string& name);
std::string ReadMachineString32(const std::string& key, const std::string& name);
std::string ReadMachineString64(const std::string& key, const std::string& name);
std::string ReadUserString(const std::string& key, const std::string& name);
std::string ReadMachineStringInView(const std::string& key, const std::string& name, int view);
// HKLM, default view: the strings of a list value, empty ones included, none added.
std::vector<std::string> ReadMultiStringValue(const std::string& key, const std::string& name);
bool RegistryKeyExists(RegistryRoot root, const std::string& key, int view = -1);

std::vector<std::string> EnumerateValueNames(RegistryRoot root, const std::string& key);
std::vector<std::string> EnumerateSubkeyNames(RegistryRoot root, const std::string& key, int view);

unsigned WriteRegistryString(RegistryRoot root, const std::string& key, const std::string& name,
                             const std::string& data, int view, std::string* why = nullptr);
unsigned WriteUserString(const std::string& key, const std::string& name, const std::string& data,
                         std::string* why = nullptr);
unsigned WriteMachineString(const std::string& key, const std::string& name, const std::string& data,
                            std::string* why = nullptr);
// HKLM in the 64-bit view on a 64-bit system, the default view otherwise.
unsigned WriteMachineStringNative(const std::string& key, const std::string& name, const std::string& data,
                                  std::string* why = nullptr);
// HKLM, default view; an empty list deletes the value.
unsigned WriteMultiStringValue(const std::string& key, const std::string& name, const std::vector<std::string>& list);

unsigned DeleteRegistryValue(RegistryRoot root, const std::string& key, const std::string& name);
// Deletes key\subkey with everything below it; an empty subkey empties the key and
// leaves it in place.
unsigned DeleteRegistryTree(RegistryRoot root, const std::string& key, const std::string& subkey, int view);
