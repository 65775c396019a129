// Narrowing a list by search text and film type.
#include "library/tests/LibraryTestSupport.h"

namespace {

// Checks which entries a settings list leaves visible under a search text, a film type or both,
// and what filtering does to expanded categories. SetUp stores ten settings, builds the lists from
// them and keeps the complete listing in all as the baseline. The tests then drive the factory
// list through setModeFilter and ApplyFilter and compare the "category|name" strings from Entries,
// so the order of the entries counts as well as their presence.
class SettingsSearchTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        Store(factoryFolder, QString(), QStringLiteral("Warm Glow"), Code::v4cf);
        Store(factoryFolder, QString(), QStringLiteral("Cross-Process"), Code::v4cf);
        // Written without Store, which is given a film type for each of the other settings. Loose
        // drops out under either film type alone, yet a text search still finds it.
        ParameterMap noMode = MakeDefaultParameterMap();
        noMode.insert(Key::SEls, QVariantMap{{Locale(), QStringLiteral("Loose")}});
        ASSERT_TRUE(SettingWriter::WriteFile(factoryFolder + QStringLiteral("/Loose.f1s"), noMode, QStringLiteral("Velostra")));
        // The last argument is searched too: "warm" finds Soft Skin through it, since neither its
        // name nor its category has that word.
        Store(factoryFolder, QStringLiteral("Portrait"), QStringLiteral("Soft Skin"), Code::v4cf,
              QStringLiteral("gentle warm tones"));
        Store(factoryFolder, QStringLiteral("Portrait"), QStringLiteral("Hard Light"), Code::v4bw);
        Store(factoryFolder, QStringLiteral("B&W"), QStringLiteral("Rewarmed"), Code::v4bw);
        Store(factoryFolder, QStringLiteral("Warm Tones"), QStringLiteral("Alpha"), Code::v4bw);
        Store(factoryFolder, QStringLiteral("Warm Tones"), QStringLiteral("Beta"), Code::v4cf);
        Store(factoryFolder, QStringLiteral("Misc"), QStringLiteral("Cross-Process"), Code::v4cf);
        Store(factoryFolder, QStringLiteral("Misc"), QStringLiteral("Skin Deep"), Code::v4cf);
        MakeLists();
        all = Entries(*factory);
    }

    QStringList all;
};

TEST_F(SettingsSearchTest, SearchTable)
{
    struct Case
    {
        const char* text;
        int mode;
        QStringList visible; // empty: everything
    };
    // Unquoted words are alternatives: soft skin also finds Misc|Skin Deep, which has only one of
    // them, while the quoted phrase must occur as a whole. A dot separates words as a blank does.
    const Case cases[] = {
        {"warm", 0,
         {"|Warm Glow", "Portrait|Soft Skin", "Warm Tones|Alpha", "Warm Tones|Beta"}}, // not after a letter: Rewarmed
        {"WARM", Code::v4bw, {"|Warm Glow", "Warm Tones|Alpha"}}, // film type only for category children
        {"\"soft skin\"", 0, {"Portrait|Soft Skin"}},
        {"soft skin", 0, {"Misc|Skin Deep", "Portrait|Soft Skin"}},
        {"soft.skin", 0, {"Misc|Skin Deep", "Portrait|Soft Skin"}},
        {"process", 0, {"Misc|Cross-Process"}}, // after a hyphen: only as a category child
        {"loose", Code::v4bw, {"|Loose"}},
        {"misc", Code::v4bw, {}},               // the category matches, no child passes the film type
        {"   ", 0, {}},                         // nothing happens
        {"..", 0, {}},
        {"\"\"", 0, {}},
        {"zz \"unclosed q", 0, {}},
    };
    for (const Case& c : cases) {
        // Each case starts from the full list, so a failure cannot carry over into the next one.
        factory->setModeFilter(0, 0);
        factory->ApplyFilter(QString());
        ASSERT_EQ(Entries(*factory), all);
        factory->setModeFilter(0, c.mode);
        factory->ApplyFilter(QString::fromUtf8(c.text));
        QStringList expected = c.visible;
        // Held as std::string so that the comparisons below look at characters; comparing the
        // const char* values would compare addresses.
        const std::string label = c.text;
        // An empty list in the table has two meanings. Texts without a searchable word leave the
        // list as it was, whereas "misc" with v4bw and the unclosed quote really must hide
        // everything.
        if (expected.isEmpty() && (label == "   " || label == ".." || label == "\"\"")) {
            // Unchanged: what the film type alone left (all for mode 0).
            expected = all;
        }
        EXPECT_EQ(Entries(*factory), expected) << c.text;
    }
}

TEST_F(SettingsSearchTest, FilmTypeAloneAndClearing)
{
    // Three settings without a category come first, at 0 to 2. Index 4 is Misc, and hidden items
    // still count in these indexes.
    factory->topLevelItem(3)->setExpanded(true); // the first category, "B&W"
    factory->setModeFilter(0, int(Code::v4bw));
    EXPECT_EQ(Entries(*factory), (QStringList{"B&W|Rewarmed", "Portrait|Hard Light", "Warm Tones|Alpha"}));
    EXPECT_TRUE(factory->topLevelItem(3)->isExpanded()); // expansion untouched
    EXPECT_FALSE(factory->topLevelItem(4)->isExpanded());
    // Set straight after v4bw without a reset: the new film type replaces the old one and brings
    // back what that had hidden.
    factory->setModeFilter(0, int(Code::v4cf));
    EXPECT_EQ(Entries(*factory), (QStringList{"|Cross-Process", "|Warm Glow", "Misc|Cross-Process", "Misc|Skin Deep",
                                              "Portrait|Soft Skin", "Warm Tones|Beta"}));
    factory->setModeFilter(0, 0);
    EXPECT_EQ(Entries(*factory), all);
}

TEST_F(SettingsSearchTest, ClearingRestoresTheExpansionFromBeforeTheSearch)
{
    QTreeWidgetItem* bw = factory->findItems(QStringLiteral("B&W"), Qt::MatchExactly).first();
    QTreeWidgetItem* portrait = factory->findItems(QStringLiteral("Portrait"), Qt::MatchExactly).first();
    bw->setExpanded(true);
    factory->ApplyFilter(QStringLiteral("s"));
    EXPECT_TRUE(portrait->isExpanded()); // every match in view
    // Neither this collapse during the search nor the longer text that follows may replace the
    // state recorded before "s".
    portrait->setExpanded(false);
    factory->ApplyFilter(QStringLiteral("so"));
    factory->ApplyFilter(QString());
    EXPECT_TRUE(bw->isExpanded());
    EXPECT_FALSE(portrait->isExpanded()); // as before the first character
    EXPECT_EQ(Entries(*factory), all);
    EXPECT_TRUE(SettingsTreeWidgetTestAccess::CollapsedBeforeFilter(*factory).isEmpty());
}

TEST_F(SettingsSearchTest, ARebuildShowsEverythingAndForgetsTheOldExpansion)
{
    factory->ApplyFilter(QStringLiteral("warm"));
    // Without a recorded state the check after the refill would prove nothing.
    ASSERT_FALSE(SettingsTreeWidgetTestAccess::CollapsedBeforeFilter(*factory).isEmpty());
    factory->PopulateList();
    WaitIdle();
    // The refill shows all and holds no pointers to the items it deleted.
    EXPECT_EQ(Entries(*factory), all);
    EXPECT_TRUE(SettingsTreeWidgetTestAccess::CollapsedBeforeFilter(*factory).isEmpty());
    EXPECT_EQ(factory->FilterText(), QStringLiteral("warm"));
    QTreeWidgetItem* misc = factory->findItems(QStringLiteral("Misc"), Qt::MatchExactly).first();
    misc->setExpanded(true);
    // The record went with the rebuild, so this call has nothing to collapse again, although the
    // filter text was still "warm".
    factory->ApplyFilter(QString()); // clearing now keeps the expansion as it is
    EXPECT_TRUE(misc->isExpanded());
}

} // namespace
