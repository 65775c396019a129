#pragma once
// Shared by the window's tests: a settings store of their own in a temporary folder,
// and the organisation and application names the windows' QSettings need.
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

class ScopedSettingsStore
{
public:
    ScopedSettingsStore()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Korvelline"));
        QCoreApplication::setApplicationName(QStringLiteral("Velostra 4 Tests"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings().clear();
    }
    ~ScopedSettingsStore() { QSettings().clear(); }
    QString Path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};
