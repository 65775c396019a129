/*
 * Reads and writes preferences through a short-lived QSettings per call. Groups nest, so the grain
 * switch sits under FilterDialog, then the filter name; its reader and writer must open the same
 * groups in the same order.
 */
#include "filter/Preferences.h"

#include <QSettings>

int ReadFavorSpeedFactor()
{
    QSettings settings;
    bool ok = false;
    const int value = settings.value(QLatin1String(Pref::FavorSpeedFactor), 50).toInt(&ok);
    // The default passed to value() covers only a missing key; ok catches a stored text such as
    // "fast", which toInt would turn into 0.
    return ok ? value : 50;
}

bool ReadOutputOnNewLayer()
{
    QSettings settings;
    settings.beginGroup(QLatin1String(Pref::FilterDialogGroup));
    return settings.value(QLatin1String(Pref::OutputOnNewLayer), true).toBool();
}

bool ReadDisableGrain(const QString& filterName)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(Pref::FilterDialogGroup));
    settings.beginGroup(filterName);
    return settings.value(QLatin1String(Pref::DisableGrain), false).toBool();
}

void WriteDisableGrain(const QString& filterName, bool disabled)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(Pref::FilterDialogGroup));
    settings.beginGroup(filterName);
    settings.setValue(QLatin1String(Pref::DisableGrain), disabled);
}
