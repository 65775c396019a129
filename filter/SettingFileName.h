#pragma once
// File names of settings: "<category>__<name>.f1s" (or "<name>.f1s" without a
// category), made file-safe by replacing the characters that file systems refuse.
#include <QString>

// The character substitution alone: \ : < > / | " * ? ' become -1- .. -10-, in that
// order, then every two consecutive blanks become "_". "*Off" becomes "-8-Off".
QString EncodeSettingName(const QString& name);

// The file name of a setting: the name is trimmed, the category is not.
QString SettingFileName(const QString& category, const QString& name);

class QWidget;

// The full path of a setting's file: settingsFolder + "/" + filterFolderName + "/" +
// SettingFileName(category, name). The two folder parts are used as given (neither
// encoded, trimmed nor normalised). settingsFolder is the factory or user settings
// folder, filterFolderName the filter's name ("Velostra").
QString SettingFilePath(const QString& category, const QString& name, const QString& settingsFolder,
                        const QString& filterFolderName);

// The filter's name as the settings library and the presets use it: the folder below
// the settings folders and the title of their message boxes. The facade's filter
// names it; "Velostra" before a facade exists.
QString SettingsFilterName();

// Asks before filePath is overwritten: true at once (nothing shown) when no file is
// there; otherwise a Yes/No question (Yes the default, title the filter's name)
// " '<shownName>' already exists. Would you like to replace it? This operation cannot
// be undone", false only when the answer is No (Escape counts as No). shownName is
// the setting's name as the user typed it, not the file name. Goes through Prompt().
bool ConfirmReplace(QWidget* parent, const QString& filePath, const QString& shownName);

// Deletes a setting file: true when no file is at path afterwards (also when there was
// none). When it cannot be deleted, a critical box "The file '<path>' could not be
// deleted. ..." (title the filter's name) and false.
bool RemoveSettingFile(QWidget* parent, const QString& path);
