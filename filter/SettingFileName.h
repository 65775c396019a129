#pragma once
// File names of settings: "<category>__<name>.f1s" (or "<name>.f1s" without a
// category), made file-safe by replacing the characters that file systems refuse.
#include <QString>

// The character substitution alone: \ : < > / | " * ? ' become -1- .. -10-, in that
// order, then every two consecutive blanks become "_". "*Off" becomes "-8-Off".
QString EncodeSettingName(const QString& name);

// The file name of a setting: the name is trimmed, the category is not.
QString SettingFileName(const QString& category, const QString& name);
