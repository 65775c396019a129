#pragma once
// A host of several images for the window's tests, and a fixture with the filter
// facade, an own settings store and a built film window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

#include "effects/GeneralFilter.h"
#include "hostlink/TestHostAdapter.h"
#include "window/VelostraDialog.h"
#include "window/WindowPlatform.h"

class BatchHost : public TestHostAdapter
{
public:
    QList<int> ids{1, 2, 3};
    bool standalone = true;
    QList<int> unreadable;
    QList<int> switches;

    QList<int> GetImageIDs() override { return ids; }
    int GetImageCount() override { return int(ids.size()); }
    bool IsStandalone() override { return standalone; }
    QString GetImageName(int id) override { return QStringLiteral("img%1.jpg").arg(id); }
    bool SetCurrentImage(int id, bool) override
    {
        switches.append(id);
        if (!ids.contains(id) || unreadable.contains(id))
            return false;
        SetCurrentImageID(id);
        return true;
    }
};

class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        // The lists' folders (the factory one a small fixture) and the settings store, all of
        // this test's own.
        qputenv("VELOSTRA_APPDATA_DIR", QByteArray(VELOSTRA_SOURCE_DIR "/library/tests/data/appdata"));
        qputenv("VELOSTRA_USERDATA_DIR", settingsDir.filePath(QStringLiteral("user")).toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.filePath(QStringLiteral("config")));
        QCoreApplication::setOrganizationName(QStringLiteral("Korvelline"));
        QCoreApplication::setApplicationName(QStringLiteral("Velostra 4"));
        QSettings().clear();
        host.SetCurrentImageID(host.ids.value(0, -1));
        for (int id : host.ids)
            host.SetParameters(id, MakeDefaultParameterMap());
        facade = GeneralFilter::Create(&host, 0);
        // A large screen (the offscreen one is 800 x 600): the window shows as large as
        // its layout asks. The tests of small screens put in their own.
        previousScreens = WindowPlatform::SetScreenListProvider([] { return QList<QRect>{QRect(0, 0, 1920, 1200)}; });
    }
    void TearDown() override
    {
        window.reset();
        GeneralFilter::Destroy(facade);
        WindowPlatform::SetScreenListProvider(previousScreens);
    }
    // Builds the window and lets it take the host's images, on the test's clock.
    void Open()
    {
        window = std::make_unique<VelostraDialog>();
        window->clock = [this] { return now; };
        window->InitializeUI();
        // The host's images join on the first turn of the event loop.
        for (int i = 0; i < 10 && window->Strip()->count() == 0; ++i)
            QCoreApplication::processEvents();
    }
    ParameterMap& Current() { return facade->GetParameters(); }

    QTemporaryDir settingsDir;
    BatchHost host;
    IGeneralFilter* facade = nullptr;
    std::unique_ptr<VelostraDialog> window;
    qint64 now = 100000;
    WindowPlatform::ScreenListProvider previousScreens;
};
