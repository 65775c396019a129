// The film filter's description, and the upgrade of previous-version settings.
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "effects/VelostraFilter.h"
#include "effects/LegacyUpgrade.h"

namespace {

// Pins the constant answers hosts and callers get from filter 0: identity, mode names, geometry
// passed through unchanged, and pipelines whose owner is the filter that returned them. Changing
// one of these strings or numbers has to be deliberate, because the comparisons are exact.
TEST(FilmFilter, FixedAnswers)
{
    auto filter = CreateFilter(0);
    // A fatal check, since the lines below dereference the pointer; CreateFilter gives an empty
    // one for an index without a filter, as index 1 shows further down.
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->GetFilterId(), 0);
    EXPECT_EQ(filter->GetName(), QStringLiteral("Velostra"));
    EXPECT_STREQ(filter->GetIdentifier(), "Korvelline Velostra 4");
    EXPECT_EQ(filter->GetFilterModeNames(), (QStringList{QStringLiteral("BlackAndWhite"), QStringLiteral("ColorFilm")}));
    EXPECT_EQ(filter->GetInitialZoomMode(), 3);
    EXPECT_EQ(filter->GetNewLayerSupport(), 3);
    EXPECT_TRUE(filter->SupportsOutputIntensity());
    EXPECT_FALSE(filter->HasInPreviewTool());
    EXPECT_EQ(filter->GetFilterCount(), 1);
    EXPECT_EQ(filter->GetOutputRect(KLRect(1, 2, 30, 40), ParameterMap()), KLRect(1, 2, 30, 40));
    EXPECT_EQ(filter->GetOutputSize(2, ParameterMap(), QSize(300, 200)), QSize(300, 200));
    EXPECT_EQ(filter->GetRenderPipeline8()->owner, filter.get());
    EXPECT_EQ(filter->GetRenderPipeline16()->owner, filter.get());
    EXPECT_EQ(filter->GetParameters(), MakeDefaultParameterMap());
    EXPECT_FALSE(CreateFilter(1));
    // Without a facade the display name is the product name alone.
    EXPECT_EQ(filter->GetDisplayName(), QStringLiteral("Velostra 4"));
    // The qualified call bypasses the override and reaches the base version, which without a
    // facade joins two empty parts and leaves only the separator.
    EXPECT_EQ(filter->Filter::GetDisplayName(), QStringLiteral(" - "));
}

// A filter that keeps every base behaviour it can.
class PlainFilter : public Filter
{
public:
    const char* GetIdentifier() override { return "plain"; }
    void DeclareParameters() override {}
    QString GetName() override { return QStringLiteral("Plain"); }
    RenderPipeline<unsigned char>* GetRenderPipeline8() override { return nullptr; }
    RenderPipeline<unsigned short>* GetRenderPipeline16() override { return nullptr; }
    QString GetPreviousVersionSettingsFolder(const QString&) override { return QString(); }
    int GetFilterCount() override { return 1; }
};

TEST(FilmFilter, BaseModeListIsTheName)
{
    PlainFilter plain;
    // PlainFilter does not override GetFilterModeNames, so this reaches the base version, which
    // builds a one-entry list from the overridden GetName.
    EXPECT_EQ(plain.GetFilterModeNames(), QStringList{QStringLiteral("Plain")});
    EXPECT_EQ(plain.GetNewLayerSupport(), 0);
    ParameterMap map;
    // The base upgrade must leave the map alone: it starts empty, so a single inserted key would
    // show.
    plain.UpgradeLegacySetting(map, QStringLiteral("ColorFilm"));
    EXPECT_TRUE(map.isEmpty());
}

// One conversion: the four-field mixer text going in, and the six-number converter text expected
// out.
struct MixerCase
{
    const char* mixer;
    const char* converter;
};

// The first three fields are red, green and blue weights; a fourth field of 0 scales them to a sum
// of 100 first, while 1 takes them as they are. The six results are r, r+g, g, g+b, b and b+r,
// each less 50, rounded and limited to 100. For "50 30 20 1" that gives 0, 30, -20, 0, -30 and 20;
// for "10 10 10 0" each weight becomes 33.3, hence -17 for single weights and 17 for pairs.
TEST(LegacyUpgrade, ChannelMixerBecomesColourConverter)
{
    const MixerCase cases[] = {
        {"0 0 0 0", "-17 17 -17 17 -17 17"},
        {"10 10 10 0", "-17 17 -17 17 -17 17"},
        {"50 30 20 1", "0 30 -20 0 -30 20"},
        {"40 40 20 0", "-10 30 -10 10 -30 10"},
        {"200 200 200 1", "100 100 100 100 100 100"},
        {"nan inf x 1", "-50 -50 -50 -50 -50 -50"}, // unreadable weights count as 0
        // A pair's half is added to its first weight before the second joins:
        // (63.6 + 0.5) - 3.1 lies just below 61, (63.6 - 3.1) + 0.5 does not.
        {"63.6 -3.1 20 1", "14 10 -53 -33 -30 34"},
    };
    for (const MixerCase& c : cases) {
        SCOPED_TRACE(c.mixer);
        ParameterMap map;
        map.insert(Key::BWcm, QString::fromLatin1(c.mixer));
        // A recognisable old value proves that the converter is overwritten and not merely filled
        // in when absent.
        map.insert(Key::BWcc, QStringLiteral("untouched"));
        ConvertLegacyChannelMixer(map);
        EXPECT_EQ(map.value(Key::BWcc).toString(), QString::fromLatin1(c.converter));
        EXPECT_FALSE(map.contains(Key::BWcm));
    }
    ParameterMap three;
    // Three numbers are too few for a mixer, so the converter keeps its value, yet the old key is
    // still removed and cannot linger in an upgraded map.
    three.insert(Key::BWcm, QStringLiteral("1 2 3"));
    three.insert(Key::BWcc, QStringLiteral("untouched"));
    ConvertLegacyChannelMixer(three);
    EXPECT_EQ(three.value(Key::BWcc), QVariant(QStringLiteral("untouched")));
    EXPECT_FALSE(three.contains(Key::BWcm));
}

// The weights are changed in place through references. All zeros have no sum to scale by and
// become equal thirds, 10 each is scaled by 100/30, and weights that already add up to 100 come
// back exactly.
TEST(LegacyUpgrade, WeightNormalisation)
{
    double r = 0, g = 0, b = 0;
    NormalizeLegacyChannelWeights(r, g, b);
    // Compared exactly and in this order of addition, because floating-point sums depend on
    // grouping; three rounded thirds need not add up to 100 in another order.
    EXPECT_EQ((r + g) + b, 100.0);
    EXPECT_NEAR(r, 100.0 / 3.0, 1e-12);
    r = 10, g = 10, b = 10;
    NormalizeLegacyChannelWeights(r, g, b);
    EXPECT_NEAR(g, 100.0 / 3.0, 1e-12);
    EXPECT_NEAR(b, 100.0 / 3.0, 1e-12);
    r = 40, g = 40, b = 20;
    NormalizeLegacyChannelWeights(r, g, b);
    EXPECT_EQ(r, 40.0);
    EXPECT_EQ(g, 40.0);
    EXPECT_EQ(b, 20.0);
    // Green and blue cancel out: the remainder goes to the larger one's partner.
    r = 100.1, g = 200, b = -200;
    NormalizeLegacyChannelWeights(r, g, b);
    EXPECT_GE(g, -100.0);
    EXPECT_LE(g, 100.0);
    EXPECT_GE(b, -100.0);
    EXPECT_LE(b, 100.0);
}

// Gives each test a fresh filter and a map already holding its defaults, which ReadSetting and
// UpgradeLegacySetting then modify.
class LegacyReading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        filter = CreateFilter(0);
        filter->FillDefaultParameters(map);
    }
    // The default locale is global to the process, so it is put back to the C locale for tests
    // that run afterwards.
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
    std::shared_ptr<Filter> filter;
    ParameterMap map;
};

TEST_F(LegacyReading, OldFileWithMixerIsConverted)
{
    // Key ids are written as decimal numbers: the first arg call fills %1, the lowest marker left,
    // and the next fills %2, so the order of the two calls matters.
    const QString text = QStringLiteral("<setting name=\"Old\" category=\"Mine\"><parameters>"
                                        "<param keyid=\"%1\">50 30 20 1</param>"
                                        "<param keyid=\"%2\">12</param></parameters></setting>")
                             .arg(Key::BWcm)
                             .arg(Key::CGgo);
    QString messages;
    ASSERT_TRUE(filter->ReadSetting(text, map, messages));
    EXPECT_EQ(map[Key::BWcc].toString(), QStringLiteral("0 30 -20 0 -30 20"));
    EXPECT_FALSE(map.contains(Key::BWcm));
    EXPECT_EQ(map[Key::CGgo], QVariant(12));
}

TEST_F(LegacyReading, FileWithoutMixerKeepsConverterAndDropsPlaceholder)
{
    QString messages;
    ASSERT_TRUE(filter->ReadSetting(QStringLiteral("<setting><parameters/></setting>"), map, messages));
    // With no mixer in the file there is nothing to convert, so the converter keeps its default
    // from SetUp.
    EXPECT_EQ(map[Key::BWcc].toString(), QStringLiteral("0 40 -10 0 -40 10"));
    EXPECT_FALSE(map.contains(Key::BWcm));
    // A rejected file leaves the placeholder behind.
    EXPECT_FALSE(filter->ReadSetting(QStringLiteral("<setting><param keyid=\"x\">1</param>"), map, messages));
    // ReadSetting puts the placeholder in before parsing. The successful read above had removed
    // it, so its presence here comes from the rejected read, and callers should not use the map
    // after a false result.
    EXPECT_EQ(map[Key::BWcm], QVariant(QStringLiteral("placeholder")));
    EXPECT_EQ(messages, QStringLiteral("keyid \"x\" was not a number\n"));
}

TEST_F(LegacyReading, UpgradeRenamesCategoryAndSetsMode)
{
    // The category is a map from locale name to text, and the lookup uses the system locale, not
    // the default locale chosen in SetUp.
    const QString loc = SettingLocaleName(QLocale::system());
    ParameterMap colour = map;
    colour.insert(Key::SElc, QVariantMap{{loc, QStringLiteral("Portraits")}});
    // Removed beforehand to show that a colour upgrade does not add a mode that was absent.
    colour.remove(Key::FiMO);
    filter->UpgradeLegacySetting(colour, QStringLiteral("ColorFilm"));
    EXPECT_EQ(colour[Key::SElc].toMap().value(loc).toString(), QStringLiteral("Color (upgraded): Portraits"));
    EXPECT_FALSE(colour.contains(Key::FiMO));

    ParameterMap bw = map;
    filter->UpgradeLegacySetting(bw, QStringLiteral("BlackAndWhite"));
    // With no category text to append, the prefix stands alone, without the colon and space seen
    // in the colour case.
    EXPECT_EQ(bw[Key::SElc].toMap().value(loc).toString(), QStringLiteral("B&W (upgraded)"));
    EXPECT_EQ(bw[Key::FiMO], QVariant(Code::v4bw));

    ParameterMap other = map;
    other.remove(Key::SElc);
    filter->UpgradeLegacySetting(other, QStringLiteral("Infrared"));
    // A mode name that is neither of the two known ones becomes the category itself, without a
    // prefix, even when the map has no category entry.
    EXPECT_EQ(other[Key::SElc].toMap().value(loc).toString(), QStringLiteral("Infrared"));
    EXPECT_EQ(other[Key::FiMO], QVariant(Code::v4cf));
}

TEST(LegacyUpgrade, PreviousVersionFolder)
{
    QTemporaryDir user;
    // The variable replaces the user data root, which keeps the expected path independent of the
    // machine; none of the subfolders has to exist for the path to be built.
    qputenv("VELOSTRA_USERDATA_DIR", user.path().toLocal8Bit());
    auto filter = CreateFilter(0);
    EXPECT_EQ(filter->GetPreviousVersionSettingsFolder(QStringLiteral("ColorFilm")),
              user.path() + QStringLiteral("/Korvelline/Velostra 3/ColorFilm/"));
    // Environment changes outlive the test, so the variable is cleared; the check above is
    // non-fatal, so this line is reached even when it fails.
    qunsetenv("VELOSTRA_USERDATA_DIR");
}

} // namespace
