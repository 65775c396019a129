// The settings pane: which setting a window starts with, the mirrored search, the
// one-time import request and the save report.
#include <QSignalSpy>
#include <QTest>

#include "filter/SettingWriter.h"
#include "imaging/KLResult.h"
#include "library/tests/LibraryTestSupport.h"
#include "window/SettingsPane.h"
#include "window/UndoHistory.h"

namespace {

// Drives a settings pane and its two lists against small setting folders, with the fixture itself
// standing in as the window. The pane calls back through SettingsPaneHost: it reads and changes
// the facade's parameters, applies settings there, and has its control refreshes and title updates
// counted. Undo steps go into a history whose target is again this fixture, so its entries can be
// compared with the facade. BuildPane comes before any use of the lists and waits for them to
// fill. What a start should find in QSettings has to be written before LoadLastSettings.
class SettingsPaneTest : public LibraryTest, public SettingsPaneHost, public IUndoTarget
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        Store(factoryFolder, QString(), QStringLiteral("Neutral"));
        Store(factoryFolder, QString(), QStringLiteral("Neutral (B&W)"), Code::v4bw);
        sepia = Store(factoryFolder, QStringLiteral("B&W"), QStringLiteral("Sepia Print"), Code::v4bw);
        soft = Store(userFolder, QStringLiteral("Mine"), QStringLiteral("Soft"));
        // The signal belongs to GeneralFilter, not to the type the facade pointer has, hence the
        // cast. Clearing the flag on each load lets the tests tell a setting just read from one
        // changed afterwards.
        QObject::connect(dynamic_cast<GeneralFilter*>(facade), &GeneralFilter::newSettingLoaded,
                         [this] { facade->GetParameters()[Key::SEmo] = false; });
    }
    void TearDown() override
    {
        // The pane's widgets go first, while the facade and the folders of the base fixture still
        // exist.
        container.reset();
        LibraryTest::TearDown();
    }
    void BuildPane()
    {
        // The same pane is built again for each case of a table. Assigning the new container
        // destroys the previous one with its widgets before Build fills the new one.
        container = std::make_unique<QWidget>();
        SettingsPane::Options options;
        options.filterName = QStringLiteral("Velostra");
        pane.Build(container.get(), options);
        WaitLists();
    }
    void WaitLists()
    {
        // Events are processed in slices of at most 10 ms instead of blocking, so that the lists
        // can finish on this thread. After 10 s the loop gives up silently, and the expectations
        // of the test then fail.
        QElapsedTimer timer;
        timer.start();
        while ((pane.FactoryTree()->IsCacheRebuilding() || pane.UserTree()->IsCacheRebuilding()) &&
               timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The text "last used" holds after an OK with these parameters.
    static void StoreLastUsed(const ParameterMap& map)
    {
        QString xml;
        // A failed ASSERT leaves only this helper: the caller goes on with nothing stored.
        ASSERT_TRUE(SettingWriter::WriteToString(xml, map, QStringLiteral("Velostra")));
        QSettings().setValue(QStringLiteral("FilterDialog/Velostra/last used"), xml);
    }
    ParameterMap Setting(int mode, const QString& category, const QString& name, bool user, bool modified, int intensity)
    {
        // The intensity is the marker of the tests: the files on disk hold 100, so a map made with
        // 55 or 30 shows afterwards whether the file or the stored text was used.
        ParameterMap map = MakeDefaultFilmSetting(mode, Locale(), name, category, QString());
        map[Key::SEus] = user;
        map[Key::SEmo] = modified;
        map[Key::Intn] = intensity;
        return map;
    }
    int Intensity() const { return facade->GetParameters().value(Key::Intn).toInt(); }

    // SettingsPaneHost
    ParameterMap& PaneCurrentParameters() override { return facade->GetParameters(); }
    void PaneFillDefaults(ParameterMap& map) override { facade->GetFilter()->FillDefaultParameters(map); }
    void PaneApplySetting(const ParameterMap& map) override
    {
        // The result is dropped, so a failed apply shows only in the parameters that the tests
        // compare.
        KLResult result;
        facade->ApplySetting(result, map);
    }
    void PaneCopyParametersToControls() override { ++controlRefreshes; }
    void PaneRecordUndoStep() override { history.Record(); }
    void PaneUpdateWindowTitle() override { ++titles; }
    QString PaneNeutralSettingName() override { return neutralName; }
    // IUndoTarget
    ParameterMap& UndoCurrentParameters() override { return facade->GetParameters(); }
    bool UndoCopyingParameters() const override { return false; }
    void UndoApplySetting(const ParameterMap& entry) override { PaneApplySetting(entry); }
    // Left empty so that titles counts the pane's own requests alone.
    void UndoUpdateWindowTitle() override {}
    void UndoSelectSetting(bool, const QString&, const QString&, bool, bool) override {}

    QString sepia, soft;
    // Handed out at each call, so a test may change it up to the moment the pane asks for it.
    QString neutralName = QStringLiteral("Neutral");
    int controlRefreshes = 0;
    int titles = 0;
    UndoHistory history{*this};
    // Members are destroyed in reverse order: the container before the pane, and the pane before
    // the history it records into.
    SettingsPane pane{*this};
    std::unique_ptr<QWidget> container;
};

TEST_F(SettingsPaneTest, FirstStartLoadsTheNeutralSettingAndAsksForTheImportOnce)
{
    BuildPane();
    QSignalSpy import(&pane, &SettingsPane::importRequested);
    pane.LoadLastSettings(QStringLiteral("Velostra"));
    EXPECT_EQ(facade->GetParameters().value(Key::SEna).toString(), "Neutral");
    EXPECT_EQ(pane.Tabs()->currentIndex(), 0);
    EXPECT_EQ(pane.DescribeSelection(), "factory||Neutral");
    EXPECT_EQ(history.Size(), 1);
    EXPECT_EQ(titles, 1);
    // wait() counts only signals that arrive while it runs, so the request has to come from the
    // event loop after LoadLastSettings has returned.
    EXPECT_TRUE(import.wait(2000));
    // Time for a wrong second request to arrive before the count is checked.
    QTest::qWait(300);
    EXPECT_EQ(import.count(), 1);

    // Recorded as imported: a later pane asks for nothing.
    QSettings().setValue(QStringLiteral("FilterDialog/User Settings Imported"), true);
    SettingsPane second(*this);
    QWidget box;
    QSignalSpy none(&second, &SettingsPane::importRequested);
    second.Build(&box, {QStringLiteral("Velostra")});
    QTest::qWait(300);
    EXPECT_EQ(none.count(), 0);
}

TEST_F(SettingsPaneTest, LastSettingsBranches)
{
    struct Case {
        const char* what;
        bool store;              // something was accepted before
        // Ignored where store is false.
        ParameterMap stored;
        bool removeFile;         // the stored setting's file deleted since
        QString neutral;
        QString expectName;
        int expectIntensity;
        bool expectModified;
        QString expectSelection; // DescribeSelection after the load
        int expectTab;           // -1: either
    };
    const Case cases[] = {
        {"never accepted", false, {}, false, "Neutral", "Neutral", 100, false, "factory||Neutral", 0},
        {"never accepted, black and white", false, {}, false, "Neutral (B&W)", "Neutral (B&W)", 100, false,
         "factory||Neutral (B&W)", 0},
        // Unmodified: read again from its file (intensity 100 there, 55 in the stored text).
        {"factory setting unchanged", true, Setting(Code::v4bw, "B&W", "Sepia Print", false, false, 55), false,
         "Neutral", "Sepia Print", 100, false, "factory|B&W|Sepia Print", 0},
        {"user setting modified", true, Setting(Code::v4cf, "Mine", "Soft", true, true, 30), false, "Neutral",
         "Soft", 30, true, "none", 1},
        {"setting file deleted", true, Setting(Code::v4bw, "B&W", "Sepia Print", false, false, 55), true,
         "Neutral", "Sepia Print", 55, false, "none", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one QSettings, so each starts from nothing, with only the import marked
        // as done.
        QSettings().clear();
        QSettings().setValue(QStringLiteral("FilterDialog/User Settings Imported"), true);
        if (c.removeFile)
            QFile::remove(sepia);
        else
            Store(factoryFolder, QStringLiteral("B&W"), QStringLiteral("Sepia Print"), Code::v4bw);
        if (c.store)
            StoreLastUsed(c.stored);
        neutralName = c.neutral;
        BuildPane();
        // The history runs on through all the cases, so growth is measured from here and not from
        // zero.
        const int sizeBefore = history.Size();
        pane.LoadLastSettings(QStringLiteral("Velostra"));
        const ParameterMap& now = facade->GetParameters();
        EXPECT_EQ(now.value(Key::SEna).toString(), c.expectName);
        EXPECT_EQ(Intensity(), c.expectIntensity);
        EXPECT_EQ(now.value(Key::SEmo).toBool(), c.expectModified);
        EXPECT_EQ(pane.DescribeSelection(), c.expectSelection);
        if (c.expectTab >= 0)
            EXPECT_EQ(pane.Tabs()->currentIndex(), c.expectTab);
        // The start state is the newest undo entry, recorded once.
        EXPECT_LE(history.Size(), sizeBefore + 1);
        EXPECT_EQ(history.Entry(0), now);
    }
}

TEST_F(SettingsPaneTest, MissingNeutralLeavesTheParametersAndRefreshesTheControls)
{
    neutralName = QStringLiteral("Nowhere");
    BuildPane();
    // A value no setting file holds, so any load would be noticed.
    facade->GetParameters()[Key::Intn] = 42;
    pane.LoadNeutralSettings();
    EXPECT_EQ(Intensity(), 42);
    // Counted since the fixture was made: building the pane must not refresh the controls by
    // itself.
    EXPECT_EQ(controlRefreshes, 1);
}

TEST_F(SettingsPaneTest, SearchFieldsMirrorAndFilterBothLists)
{
    BuildPane();
    QTest::keyClicks(pane.UserSearch(), QStringLiteral("sepia"));
    EXPECT_EQ(pane.FactorySearch()->text(), "sepia");
    EXPECT_EQ(pane.FactoryTree()->FilterText(), "sepia");
    EXPECT_EQ(pane.UserTree()->FilterText(), "sepia");
    EXPECT_EQ(Entries(*pane.FactoryTree()), QStringList{"B&W|Sepia Print"});
    // The user list holds only "Mine|Soft", which does not match the text typed.
    EXPECT_TRUE(Entries(*pane.UserTree()).isEmpty());
    // Loading the neutral setting empties both fields; with "sepia" still in force its entry would
    // stay filtered out.
    pane.LoadNeutralSettings();
    EXPECT_TRUE(pane.FactorySearch()->text().isEmpty());
    EXPECT_TRUE(pane.UserSearch()->text().isEmpty());
    EXPECT_EQ(Entries(*pane.UserTree()), QStringList{"Mine|Soft"});
}

TEST_F(SettingsPaneTest, SavedIsReportedOnlyForAWrittenSetting)
{
    BuildPane();
    QSignalSpy saved(&pane, &SettingsPane::currentSettingSaved);
    // The first save is cancelled in its dialog, the second is answered. The spy counts across
    // both, so 0 and then 1 shows that only the written one reports.
    prompt.dialogs.push_back([](QDialog& dialog) {
        dialog.reject();
        return int(QDialog::Rejected);
    });
    pane.UserTree()->onSaveCurrentSetting();
    EXPECT_EQ(saved.count(), 0);
    prompt.dialogs.push_back(Answer(QStringLiteral("Mine"), QStringLiteral("Kept")));
    pane.UserTree()->onSaveCurrentSetting();
    EXPECT_EQ(saved.count(), 1);
    // The file name joins category and name with two underscores.
    EXPECT_TRUE(QFile::exists(userFolder + QStringLiteral("/Mine__Kept.f1s")));
}

} // namespace
