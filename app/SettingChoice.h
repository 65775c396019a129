#pragma once
// The value of "-s:": "<folder>|<category>|<name>", where the folder is "factory"
// (in any letter case) for the factory settings and anything else for the user's
// own; an empty category names a setting without one. Double quotes anywhere in the
// value are dropped first, so a shell's quoting never reaches the name.
#include <QString>

struct SettingChoice
{
    bool factory = false;
    QString category;
    QString name;

    // The value again, as it would be given ("factory|Color|Warm Print").
    QString ToString() const;
};

// False (and out untouched) unless the value splits into exactly three parts.
bool ParseSettingChoice(const QString& value, SettingChoice& out);
