#pragma once
// Shared fixture of the parameter and setting tests: private factory and user data
// folders, a private settings store, and the film filter's declarations in place.
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "filter/ParameterMap.h"
#include "effects/VelostraFilter.h"

class SettingsFolders : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        qputenv("VELOSTRA_APPDATA_DIR", root.filePath(QStringLiteral("common")).toLocal8Bit());
        qputenv("VELOSTRA_USERDATA_DIR", root.filePath(QStringLiteral("user")).toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root.filePath(QStringLiteral("config")));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        filter = CreateFilter(0);
    }
    void TearDown() override
    {
        qunsetenv("VELOSTRA_APPDATA_DIR");
        qunsetenv("VELOSTRA_USERDATA_DIR");
        QLocale::setDefault(QLocale::c());
    }

    // "<common>/Korvelline/Velostra 4", created.
    QString MakeFactoryFolder()
    {
        const QString path = root.filePath(QStringLiteral("common/Korvelline/Velostra 4"));
        QDir().mkpath(path + QStringLiteral("/Velostra"));
        return path;
    }

    static void WriteText(const QString& path, const QByteArray& text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    static QByteArray ReadBytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir root;
    std::shared_ptr<Filter> filter;
};

// Defaults of the film filter in the given mode, named "Default" in en_US.
inline ParameterMap DefaultSetting(int mode, const QString& category)
{
    return MakeDefaultFilmSetting(mode, QStringLiteral("en_US"), QStringLiteral("Default"), category);
}
