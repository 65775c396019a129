// Preferences shared with the render code, in a private settings store.
#include <QCoreApplication>

#include "filter/ApplicationInfo.h"
#include "filter/Preferences.h"
#include "filter/tests/FilterTestSupport.h"

namespace {

using PreferencesTest = SettingsFolders;

// Reads each preference while the store is empty to see its default, then writes other values and
// reads them back. Some values go in through QSettings under their literal keys and one through
// WriteDisableGrain, so both the key texts and the functions are checked.
TEST_F(PreferencesTest, DefaultsAndStoredValues)
{
    // A QSettings built without arguments finds its store by organization and application name, so
    // the identity must be set before the first one below.
    EnsureApplicationIdentity();
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Korvelline"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Velostra 4"));
    EXPECT_EQ(ReadFavorSpeedFactor(), 50);
    EXPECT_TRUE(ReadOutputOnNewLayer());
    EXPECT_FALSE(ReadDisableGrain(QStringLiteral("Velostra")));
    {
        QSettings settings;
        settings.setValue(QLatin1String(Pref::FavorSpeedFactor), 150);
        settings.setValue(QStringLiteral("FilterDialog/Output On New Layer"), false);
    }
    WriteDisableGrain(QStringLiteral("Velostra"), true);
    EXPECT_EQ(ReadFavorSpeedFactor(), 150); // clamping is the tile splitter's business
    EXPECT_FALSE(ReadOutputOnNewLayer());
    EXPECT_TRUE(ReadDisableGrain(QStringLiteral("Velostra")));
    QSettings settings;
    EXPECT_TRUE(settings.value(QStringLiteral("FilterDialog/Velostra/Disable Grain")).toBool());
    settings.clear();
}

} // namespace
