#pragma once
// Resources of the installer's own program: payload ZIPs, the bill of materials and
// the string tables, as Qt resources ":/setup/TYPE/NAME". A resource folder put in
// force (UseResourceFolder, the tools' --resources DIR) replaces them: its files
// DIR/TYPE/NAME are the resources, and no others (but for the string tables, which
// stay the program's own unless the folder has its own).
//
// Strings are numbered: "STRINGS/1033" (English) and "STRINGS/1041" (Japanese), one
// "ID<TAB>TEXT" line each; the locale picks the table (Japanese for a Japanese
// locale), and a string missing from it comes from the English table.
#include <QByteArray>
#include <string>

// Answers 0 and the resource's bytes, or a Windows error code: 1813 when there is
// no such resource type, 1814 when there is no such name, 1812 when it is empty.
unsigned LoadResourceData(const std::string& type, const std::string& name, QByteArray& data);
// The text of string id; empty when it is missing.
std::string LoadResourceString(int id);

// "" puts the program's own resources back in force.
void UseResourceFolder(const std::string& folder);
// The string tables' resource type: "STRINGS" (the installer's, the default) or
// "UNINSTALL_STRINGS" (the uninstaller program's own); "" is the default again.
void UseStringTable(const std::string& type);
// 1033 or 1041; 0 follows the locale again.
void UseResourceLanguage(int language);
int ResourceLanguage();

// Puts the payloads carried by the program into its resources; true when it
// carries some. Defined by the payload library (velostra_setup_payloads).
bool RegisterInstallerPayloads();
