#pragma once
// The process's names and data folders: the settings store, setting files and the
// settings folders are all named after them.
#include <QString>

// "Velostra 4": the settings store's application name, the "set" of setting files
// and the last part of the settings folders.
QString GetApplicationName();
// "Korvelline".
QString GetOrganizationName();
// The translated filter title: "Velostra" for 0, "Unknown" for any other id.
QString GetFilterDisplayName(int filterId);

// The shared application-data folder ("/" separators), or empty. On Linux:
// $VELOSTRA_APPDATA_DIR when set, else the first of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share) that holds "Korvelline/Velostra 4", else the first.
QString GetCommonAppDataFolder();
// The user's application-data folder, created when missing, or empty when it cannot
// be had: $VELOSTRA_USERDATA_DIR when set, else $XDG_DATA_HOME, else
// $HOME/.local/share.
QString GetUserAppDataFolder();

// "Korvelline/Velostra 4": the settings folders below the two data folders.
QString GetSettingsFolderRelativePath();

// The factory settings folder: "Korvelline/Velostra 4" in the shared data folder,
// absolute with "/" separators, when it exists; else empty.
QString FactorySettingsFolder();
// The user settings folder: the same in the user's data folder, created with its
// parents when missing; empty when it can be neither found nor made.
QString UserSettingsFolder();

// Sets the application object's organisation and application names when they are
// still empty, so default-constructed settings stores find the preferences.
void EnsureApplicationIdentity();
