/*
 * Works out the names the process goes by and the folders its settings live in. Environment
 * variables are read afresh on each call, with the program's own overrides ahead of the XDG ones.
 * The two data folder functions feed the two settings folder functions: the shared side is only
 * looked up, while the user side is created on demand. Failure is an empty string, which the
 * callers pass on.
 */
#include "filter/ApplicationInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

QString EnvironmentFolder(const char* name)
{
    // An unset variable and one set to nothing both come back empty, so both count as missing.
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString() : QDir::fromNativeSeparators(QString::fromLocal8Bit(value));
}

// An override may be given relative to the working folder; resolve it once here.
QString OverrideFolder(const char* name)
{
    const QString value = EnvironmentFolder(name);
    return value.isEmpty() ? QString() : QDir(value).absolutePath();
}

QString WithoutTrailingSlash(QString path)
{
    // The size check keeps the root folder "/" from becoming an empty path.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

QString GetApplicationName()
{
    return QStringLiteral("Velostra 4");
}

QString GetOrganizationName()
{
    return QStringLiteral("Korvelline");
}

QString GetFilterDisplayName(int filterId)
{
    return filterId == 0 ? QCoreApplication::translate("QObject", "Velostra")
                         : QCoreApplication::translate("QObject", "Unknown");
}

QString GetSettingsFolderRelativePath()
{
    return GetOrganizationName() + QLatin1Char('/') + GetApplicationName();
}

QString GetCommonAppDataFolder()
{
    const QString overridden = OverrideFolder("VELOSTRA_APPDATA_DIR");
    if (!overridden.isEmpty())
        return WithoutTrailingSlash(overridden);
    QString dirs = EnvironmentFolder("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = QStringLiteral("/usr/local/share:/usr/share");
    const QStringList list = dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Two passes: with "/a:/b" and the settings only below /b, this one returns /b. If neither has
    // them, the second returns /a.
    for (const QString& dir : list) {
        // Only absolute entries count: a relative one would depend on the working folder.
        if (QDir::isAbsolutePath(dir) && QDir(dir).exists(GetSettingsFolderRelativePath()))
            return WithoutTrailingSlash(dir);
    }
    for (const QString& dir : list) {
        if (QDir::isAbsolutePath(dir))
            return WithoutTrailingSlash(dir);
    }
    return QString();
}

QString GetUserAppDataFolder()
{
    QString folder = OverrideFolder("VELOSTRA_USERDATA_DIR");
    if (folder.isEmpty())
        folder = EnvironmentFolder("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over in favour of HOME. The override is already absolute
    // at this point.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) {
        const QString home = EnvironmentFolder("HOME");
        if (home.isEmpty())
            return QString();
        folder = home + QLatin1String("/.local/share");
    }
    folder = WithoutTrailingSlash(folder);
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(folder))
        return QString();
    return folder;
}

QString FactorySettingsFolder()
{
    const QString common = GetCommonAppDataFolder();
    if (common.isEmpty())
        return QString();
    const QFileInfo folder(common + QLatin1Char('/') + GetSettingsFolderRelativePath());
    // A plain file of that name does not count.
    return folder.isDir() ? QDir::fromNativeSeparators(folder.absoluteFilePath()) : QString();
}

QString UserSettingsFolder()
{
    const QString user = GetUserAppDataFolder();
    if (user.isEmpty())
        return QString();
    const QString path = user + QLatin1Char('/') + GetSettingsFolderRelativePath();
    if (!QDir().mkpath(path))
        return QString();
    return QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath());
}

void EnsureApplicationIdentity()
{
    if (QCoreApplication::organizationName().isEmpty())
        QCoreApplication::setOrganizationName(GetOrganizationName());
    // Qt reports the executable's file name while no application name is set, so that value counts
    // as unset too. The application object must exist before this runs, as applicationFilePath
    // depends on it.
    if (QCoreApplication::applicationName().isEmpty() ||
        QCoreApplication::applicationName() == QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1))
        QCoreApplication::setApplicationName(GetApplicationName());
}
