#pragma once
// The shell tests' surroundings: a settings store in a temporary XDG_CONFIG_HOME, a
// temporary user data folder, the settings library's copy of the factory settings as
// the shared data folder, and the program's names. Each test starts from an empty
// store.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "app/BaseGraphicsApplication.h"

class ShellEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        root_ = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", root_->filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("VELOSTRA_USERDATA_DIR", root_->filePath(QStringLiteral("user")).toLocal8Bit());
        qputenv("VELOSTRA_APPDATA_DIR", QByteArray(VELOSTRA_SOURCE_DIR "/library/tests/data/appdata"));
        QCoreApplication::setOrganizationName(BaseGraphicsApplication::GetOrganizationName());
        QCoreApplication::setApplicationName(BaseGraphicsApplication::GetApplicationName());
        BaseGraphicsApplication::RegisterFilterResources();
    }
    void TearDown() override
    {
        BaseGraphicsApplication::UnregisterFilterResources();
        root_.reset();
    }
    static QString UserDataFolder() { return QString::fromLocal8Bit(qgetenv("VELOSTRA_USERDATA_DIR")); }

private:
    std::unique_ptr<QTemporaryDir> root_;
};

// Empties the store before and after each test.
class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
};
