/*
 * Checks the names, main window flags and icon that BaseGraphicsApplication gives out through
 * static calls. The icon test opens two resource registrations and closes two, so it leaves none
 * of its own behind for a later test in the same process.
 */
#include <gtest/gtest.h>

#include <QIcon>

#include "app/BaseGraphicsApplication.h"

TEST(ApplicationIdentity, NamesAndWindowFlags)
{
    EXPECT_EQ(BaseGraphicsApplication::GetOrganizationName(), QStringLiteral("Korvelline"));
    EXPECT_EQ(BaseGraphicsApplication::GetApplicationName(), QStringLiteral("Velostra 4"));
    EXPECT_EQ(BaseGraphicsApplication::GetProductName(), QStringLiteral("Velostra"));
    EXPECT_EQ(BaseGraphicsApplication::GetFilterDisplayName(0), QStringLiteral("Velostra"));
    EXPECT_EQ(BaseGraphicsApplication::GetFilterDisplayName(3), QStringLiteral("Unknown"));
    // Title bar, maximise and close buttons; no minimise button, no system menu.
    EXPECT_EQ(int(BaseGraphicsApplication::DefaultMainWindowFlags()), 0x0A009000);
}

TEST(ApplicationIdentity, IconComesFromTheCompiledInResources)
{
    // The bundle is registered before the icon is asked for, because the sizes checked below come
    // out of it.
    BaseGraphicsApplication::RegisterFilterResources();
    const QIcon icon = BaseGraphicsApplication::GetApplicationIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 24, 48, 128})
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
    // Registrations pair up: the bundle stays while one is open.
    BaseGraphicsApplication::RegisterFilterResources();
    BaseGraphicsApplication::UnregisterFilterResources();
    EXPECT_FALSE(BaseGraphicsApplication::GetApplicationIcon().isNull());
    BaseGraphicsApplication::UnregisterFilterResources();
}
