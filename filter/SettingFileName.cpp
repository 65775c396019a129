#include "filter/SettingFileName.h"

QString EncodeSettingName(const QString& name)
{
    static const char* const substitutions[][2] = {
        {"\\", "-1-"}, {":", "-2-"}, {"<", "-3-"}, {">", "-4-"}, {"/", "-5-"},
        {"|", "-6-"},  {"\"", "-7-"}, {"*", "-8-"}, {"?", "-9-"}, {"'", "-10-"},
    };
    QString encoded = name;
    for (const auto& s : substitutions)
        encoded.replace(QLatin1String(s[0]), QLatin1String(s[1]));
    encoded.replace(QLatin1String("  "), QLatin1String("_"));
    return encoded;
}

QString SettingFileName(const QString& category, const QString& name)
{
    QString fileName = category.isEmpty() ? name.trimmed() : category + QLatin1String("__") + name.trimmed();
    fileName += QLatin1String(".f1s");
    return EncodeSettingName(fileName);
}
