/*
 * Converts a setting choice between its three-part text and its fields, without any escaping of
 * the separator.
 */
#include "app/SettingChoice.h"

#include <QStringList>

bool ParseSettingChoice(const QString& value, SettingChoice& out)
{
    QString text = value;
    text.remove(QLatin1Char('"'));
    // Empty parts are kept, so "user||Warm" still gives three, with an empty category.
    const QStringList parts = text.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    if (parts.size() != 3)
        return false;
    out.factory = parts[0].toLower() == QLatin1String("factory");
    out.category = parts[1];
    out.name = parts[2];
    return true;
}

QString SettingChoice::ToString() const
{
    return (factory ? QStringLiteral("factory") : QStringLiteral("user")) + QLatin1Char('|') + category +
           QLatin1Char('|') + name;
}
