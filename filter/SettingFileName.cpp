/*
 * Turns a setting's category and name into a file name and path, and puts message boxes around
 * overwriting and deleting that file. SettingFilePath builds on SettingFileName, which passes the
 * joined text through EncodeSettingName; the two functions that show boxes take a finished path
 * and get their title from SettingsFilterName. No state is kept between calls.
 */
#include "filter/SettingFileName.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "filter/IGeneralFilter.h"
#include "platform/prompt/Prompt.h"
#include "filter/Filter.h"

QString EncodeSettingName(const QString& name)
{
    static const char* const substitutions[][2] = {
        {"\\", "-1-"}, {":", "-2-"}, {"<", "-3-"}, {">", "-4-"}, {"/", "-5-"},
        {"|", "-6-"},  {"\"", "-7-"}, {"*", "-8-"}, {"?", "-9-"}, {"'", "-10-"},
    };
    QString encoded = name;
    // The replacements hold only digits and hyphens, none of which is searched for, so no pass
    // touches what an earlier one put in.
    for (const auto& s : substitutions)
        encoded.replace(QLatin1String(s[0]), QLatin1String(s[1]));
    encoded.replace(QLatin1String("  "), QLatin1String("_"));
    return encoded;
}

QString SettingFileName(const QString& category, const QString& name)
{
    QString fileName = category.isEmpty() ? name.trimmed() : category + QLatin1String("__") + name.trimmed();
    fileName += QLatin1String(".f1s");
    // Encoding comes last and covers category, separator and extension together; "__" and ".f1s"
    // hold nothing it replaces. Category "A" and name " Soft: 2 " give "A__Soft-2- 2.f1s".
    return EncodeSettingName(fileName);
}

QString SettingFilePath(const QString& category, const QString& name, const QString& settingsFolder,
                        const QString& filterFolderName)
{
    return settingsFolder + QLatin1Char('/') + filterFolderName + QLatin1Char('/') + SettingFileName(category, name);
}

QString SettingsFilterName()
{
    if (IGeneralFilter* facade = GetGeneralFilterInstance()) {
        if (auto filter = facade->GetFilter())
            return filter->GetName();
    }
    return QStringLiteral("Velostra");
}

bool ConfirmReplace(QWidget* parent, const QString& filePath, const QString& shownName)
{
    // exists() follows links, so a link whose target is gone needs the second test to count as
    // occupied.
    if (!QFileInfo::exists(filePath) && !QFileInfo(filePath).isSymLink())
        return true;
    const QString text =
        QCoreApplication::translate("EditSettingsDlg",
                                    " '%1' already exists. Would you like to replace it? This operation cannot be undone")
            .arg(shownName);
    return PromptQuestion(parent, SettingsFilterName(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) !=
           QMessageBox::No;
}

bool RemoveSettingFile(QWidget* parent, const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    if (QFile::remove(path))
        return true;
    const QString text = QCoreApplication::translate("EditSettingsDlg",
                                                     "The file '%1' could not be deleted.\n Please make sure it is "
                                                     "writable and that is not opened by another process.")
                             .arg(path);
    PromptCritical(parent, SettingsFilterName(), text);
    return false;
}
