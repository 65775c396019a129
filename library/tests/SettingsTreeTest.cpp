// Picking, loading, finding and stepping through settings, and the tool-tip text.
#include <QSignalSpy>
#include <QTest>

#include "imaging/KLResult.h"
#include "library/tests/LibraryTestSupport.h"

namespace {

// Exercises the factory and user lists together with the parameters they load into, which both
// reach through the shared facade. Selecting an item, clicking it, stepping or calling
// SelectSetting can end in a load, which replaces the parameters and emits signals; the tests read
// the result through CurrentName and count the signals with spies. SetUp must store the files
// before MakeLists, as the lists are expected to hold them. The last tests cover tool-tip wrapping
// and the notices sent on hovering and expanding.
class SettingsTreeTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        Store(factoryFolder, QString(), QStringLiteral("Neutral"));
        Store(factoryFolder, QStringLiteral("B&W"), QStringLiteral("Grain"), Code::v4bw);
        Store(factoryFolder, QStringLiteral("B&W"), QStringLiteral("Night"), Code::v4bw);
        Store(factoryFolder, QStringLiteral("Color"), QStringLiteral("Warm"));
        Store(userFolder, QStringLiteral("Mine"), QStringLiteral("Soft"));
        MakeLists();
    }

    // Reads the facade's parameters rather than the tree, so it tells what was loaded and not what
    // is selected.
    QString CurrentName() const { return facade->GetParameters().value(Key::SEna).toString(); }
};

TEST_F(SettingsTreeTest, PickingLoadsAndClearsTheOtherList)
{
    // The spies exist before the first pick, so the counts below cover both picks and the clearing
    // of the other list.
    QSignalSpy factoryUndo(factory.get(), &SettingsTreeWidget::AddUndoStep);
    QSignalSpy userUndo(user.get(), &SettingsTreeWidget::AddUndoStep);
    QSignalSpy loaded(user.get(), &SettingsTreeWidget::SettingLoadedFromControl);
    // The signal belongs to GeneralFilter, hence the cast. If it gave null, the spy would record
    // nothing and the count of 2 would fail.
    QSignalSpy applied(dynamic_cast<GeneralFilter*>(facade), &GeneralFilter::newSettingLoaded);

    factory->setCurrentItem(factory->FindItem(QStringLiteral("Grain"), QStringLiteral("B&W")));
    EXPECT_EQ(CurrentName(), QStringLiteral("Grain"));
    // SEus tells which list the setting came from: false for the factory list, true for the user
    // list.
    EXPECT_FALSE(facade->GetParameters().value(Key::SEus).toBool());
    user->setCurrentItem(user->FindItem(QStringLiteral("Soft"), QStringLiteral("Mine")));
    EXPECT_EQ(CurrentName(), QStringLiteral("Soft"));
    EXPECT_TRUE(facade->GetParameters().value(Key::SEus).toBool());
    EXPECT_TRUE(factory->selectedItems().isEmpty());
    // Qt keeps the current item apart from the selection, so both have to be cleared.
    EXPECT_EQ(factory->currentItem(), nullptr);
    // One pick in each list gives one undo step each; clearing the factory list adds none. The
    // applied count of 2 covers both picks.
    EXPECT_EQ(factoryUndo.count(), 1);
    EXPECT_EQ(userUndo.count(), 1);
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(applied.count(), 2);

    // A category item loads nothing and leaves the other list alone.
    factory->setCurrentItem(factory->FindItem(QStringLiteral("Grain"), QStringLiteral("B&W"))->parent());
    EXPECT_EQ(CurrentName(), QStringLiteral("Soft"));
    EXPECT_EQ(user->selectedItems().size(), 1);
    // The category is still remembered as the last selected item, even though nothing was loaded.
    EXPECT_EQ(SettingsTreeWidgetTestAccess::LastSelected(*factory)->text(0), QStringLiteral("B&W"));
    EXPECT_EQ(factoryUndo.count(), 1);
}

TEST_F(SettingsTreeTest, LoadSettingFileReportsFailures)
{
    QSignalSpy loaded(factory.get(), &SettingsTreeWidget::SettingLoadedFromControl);
    const QString good = factoryFolder + QStringLiteral("/B&W__Grain.f1s");
    const QString corrupt = root.filePath(QStringLiteral("corrupt.f1s"));
    // The root tag is complete and the text breaks off inside an attribute, so reading fails only
    // after a plausible start.
    WriteBytes(corrupt, "<setting set=\"Velostra 4\" filter=\"Velostra\" klxml_version=\"1\"><param keyid=\"x");
    // A marker in the live parameters: if either failed load changed the name, the check below
    // would see it.
    facade->GetParameters().insert(Key::SEna, QStringLiteral("Before"));
    EXPECT_FALSE(factory->LoadSettingFile(root.filePath(QStringLiteral("missing.f1s"))));
    EXPECT_FALSE(factory->LoadSettingFile(corrupt));
    EXPECT_EQ(CurrentName(), QStringLiteral("Before"));
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_TRUE(factory->LoadSettingFile(good));
    EXPECT_EQ(CurrentName(), QStringLiteral("Grain"));
    EXPECT_EQ(loaded.count(), 1);

    // An entry whose file went away: no load, but the undo step all the same.
    QSignalSpy undo(factory.get(), &SettingsTreeWidget::AddUndoStep);
    // The file is removed without refilling the list, so its item can still be picked. The removal
    // is asserted because otherwise Warm would simply load.
    ASSERT_TRUE(QFile::remove(factoryFolder + QStringLiteral("/Color__Warm.f1s")));
    factory->setCurrentItem(factory->FindItem(QStringLiteral("Warm"), QStringLiteral("Color")));
    EXPECT_EQ(CurrentName(), QStringLiteral("Grain"));
    EXPECT_EQ(undo.count(), 1);
}

TEST_F(SettingsTreeTest, FindAndHasSetting)
{
    // Mind the argument order: FindItem takes the name first and then the category, while
    // HasSetting and SelectSetting take the category first.
    EXPECT_NE(factory->FindItem(QStringLiteral("Neutral"), QString()), nullptr);
    // An empty category means the top level only; it does not search inside the categories.
    EXPECT_EQ(factory->FindItem(QStringLiteral("Grain"), QString()), nullptr);
    EXPECT_EQ(factory->FindItem(QStringLiteral("grain"), QStringLiteral("B&W")), nullptr); // exact case
    EXPECT_EQ(factory->FindItem(QString(), QString()), nullptr);
    EXPECT_TRUE(factory->HasSetting(QString(), QStringLiteral("Neutral")));
    EXPECT_TRUE(factory->HasSetting(QString(), QStringLiteral("Color"))); // a category item bears the name
    EXPECT_TRUE(factory->HasSetting(QStringLiteral("B&W"), QStringLiteral("Night")));
    EXPECT_FALSE(factory->HasSetting(QStringLiteral("Color"), QStringLiteral("Night")));
    // Two category items of one name make their children unknown.
    auto* twin = new QTreeWidgetItem(QStringList{QStringLiteral("Color")});
    twin->addChild(new QTreeWidgetItem(QStringList{QStringLiteral("Other")}));
    factory->addTopLevelItem(twin);
    EXPECT_FALSE(factory->HasSetting(QStringLiteral("Color"), QStringLiteral("Warm")));
}

TEST_F(SettingsTreeTest, RefreshSelectsTheCurrentSettingInItsList)
{
    QSignalSpy selected(factory.get(), &SettingsTreeWidget::SettingSelected);
    // A reference to the live parameters, so each insert below is seen by the lists at once. The
    // copy in before is what shows that refreshing loaded nothing.
    ParameterMap& current = facade->GetParameters();
    current.insert(Key::SEna, QStringLiteral("Night"));
    current.insert(Key::SEca, QStringLiteral("B&W"));
    current.insert(Key::SEus, false);
    current.insert(Key::SEmo, false);
    const ParameterMap before = current;
    user->refreshSelectionInTree(); // any list: the factory list holds it
    ASSERT_NE(factory->currentItem(), nullptr);
    EXPECT_EQ(factory->currentItem()->text(0), QStringLiteral("Night"));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(current, before); // selected, not loaded

    // Modified since: scrolled to, but no current item; the signal still comes.
    current.insert(Key::SEmo, true);
    // Cleared first, so that a null current item afterwards shows that the refresh did not set
    // one.
    factory->setCurrentItem(nullptr);
    factory->refreshSelectionInTree();
    EXPECT_EQ(factory->currentItem(), nullptr);
    EXPECT_EQ(selected.count(), 2);

    // Not found: nothing selected, no signal.
    current.insert(Key::SEna, QStringLiteral("Gone"));
    factory->refreshSelectionInTree();
    EXPECT_EQ(selected.count(), 2);
}

TEST_F(SettingsTreeTest, SelectSettingLoadsOnceAndDeferredTakesTheLatest)
{
    QSignalSpy undo(user.get(), &SettingsTreeWidget::AddUndoStep);
    QSignalSpy applied(dynamic_cast<GeneralFilter*>(facade), &GeneralFilter::newSettingLoaded);
    // The third argument asks for loading and the last one for a deferred selection. This call
    // loads at once, with one undo step and one applied setting.
    user->SelectSetting(QStringLiteral("Mine"), QStringLiteral("Soft"), true, false, false);
    EXPECT_EQ(CurrentName(), QStringLiteral("Soft"));
    EXPECT_EQ(undo.count(), 1);
    EXPECT_EQ(applied.count(), 1);

    QSignalSpy selected(factory.get(), &SettingsTreeWidget::SettingSelected);
    // Two deferred requests in a row: the second replaces the first, so only Warm is ever
    // selected. Nothing may change before the event loop runs, which the null current item
    // confirms.
    factory->SelectSetting(QStringLiteral("B&W"), QStringLiteral("Grain"), false, false, true);
    factory->SelectSetting(QStringLiteral("Color"), QStringLiteral("Warm"), false, false, true);
    EXPECT_EQ(factory->currentItem(), nullptr);
    // Waiting runs the event loop until the signal arrives. The further idle time lets a late
    // second selection show up in the count.
    ASSERT_TRUE(selected.wait(2000));
    WaitIdle(150); // the first timer finds nothing pending
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(factory->currentItem()->text(0), QStringLiteral("Warm"));
    EXPECT_EQ(CurrentName(), QStringLiteral("Soft")); // selected without loading
    // Selecting in one list clears the other even when nothing is loaded.
    EXPECT_TRUE(user->selectedItems().isEmpty());
}

// A click on the setting that is selected applies it again (the parameters may have
// changed since, without the list); every other click applies at most once.
TEST_F(SettingsTreeTest, AClickOnTheSelectedSettingAppliesItAgain)
{
    // The clicks need real positions: visualItemRect gives no usable rectangle for an item inside
    // a collapsed category.
    factory->expandAll();
    factory->show();
    QSignalSpy undo(factory.get(), &SettingsTreeWidget::AddUndoStep);
    QTreeWidgetItem* warm = factory->FindItem(QStringLiteral("Warm"), QStringLiteral("Color"));
    QTreeWidgetItem* grain = factory->FindItem(QStringLiteral("Grain"), QStringLiteral("B&W"));
    ASSERT_TRUE(warm && grain);
    enum Gesture { Click, DoubleClick, CtrlClick };
    struct Case
    {
        const char* name;
        QTreeWidgetItem* selected; // before the gesture
        QTreeWidgetItem* target;
        Gesture gesture;
        // Since the name is set to "Elsewhere" before each gesture, finding "Warm" afterwards
        // proves a fresh load even when Warm was selected all along.
        const char* applied; // the setting named afterwards ("Elsewhere": none applied)
        int undoSteps;
    };
    const Case cases[] = {
        {"the selected setting again", warm, warm, Click, "Warm", 1},
        {"another setting, once", warm, grain, Click, "Grain", 1},
        {"a double click on the selected one, once", warm, warm, DoubleClick, "Warm", 1},
        {"a category", warm, grain->parent(), Click, "Elsewhere", 0},
        {"Ctrl on the selected one", warm, warm, CtrlClick, "Elsewhere", 0},
    };
    for (const Case& c : cases) {
        // May itself load and add an undo step, so the marker and the clearing of the spy have to
        // come after it. In the third case, for example, Grain is current from the case before,
        // and going back to Warm is a change that must not be counted.
        factory->setCurrentItem(c.selected);
        // The current parameters have moved on since, without the list.
        facade->GetParameters().insert(Key::SEna, QStringLiteral("Elsewhere"));
        undo.clear();
        QWidget* viewport = factory->viewport();
        const QPoint at = factory->visualItemRect(c.target).center();
        const Qt::KeyboardModifiers modifiers = c.gesture == CtrlClick ? Qt::ControlModifier : Qt::NoModifier;
        QTest::mouseClick(viewport, Qt::LeftButton, modifiers, at);
        // The double click follows a complete click on the same spot, as it would from a real
        // mouse. The first click already applies the setting, so the expected count of 1 means
        // that the rest must not apply it again.
        if (c.gesture == DoubleClick) {
            QTest::mouseDClick(viewport, Qt::LeftButton, modifiers, at);
            QTest::mouseRelease(viewport, Qt::LeftButton, modifiers, at);
        }
        EXPECT_EQ(CurrentName(), QString::fromLatin1(c.applied)) << c.name;
        EXPECT_EQ(undo.count(), c.undoSteps) << c.name;
    }
}

TEST_F(SettingsTreeTest, Stepping)
{
    factory->expandAll();
    factory->show(); // a hidden factory list hands stepping to the user list
    // Factory order: Neutral, B&W (Grain, Night), Color (Warm).
    struct Step
    {
        const char* from; // "" = a new list: the first item is the start, the step goes past it
        bool next;
        const char* to;   // "" = nothing changes
    };
    // Going forward from a top-level setting lands on the category itself: Neutral, then B&W, then
    // Grain. Stepping out of a category passes over the next heading, so Night leads to Warm and
    // not to Color. Going back, Grain and B&W both lead to Neutral. At either end the step does
    // nothing.
    const Step steps[] = {
        {"", true, "B&W"},           {"Neutral", true, "B&W"},   {"B&W", true, "Grain"},
        {"Grain", true, "Night"},    {"Night", true, "Warm"},    {"Warm", true, ""},
        {"Warm", false, "Night"},    {"Grain", false, "Neutral"}, {"B&W", false, "Neutral"},
        {"Neutral", false, ""},      {"", false, ""},
    };
    // Searches at every depth and takes the first match, which is enough because no two items here
    // share a name. It reads factory on each call and so follows the replacement made in the loop.
    auto itemNamed = [this](const QString& text) -> QTreeWidgetItem* {
        const auto found = factory->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    };
    for (const Step& s : steps) {
        const QString from = QString::fromUtf8(s.from);
        if (from.isEmpty()) {
            // The new list is built before the old one is destroyed, and pointers to the old items
            // are invalid from here on. It has to be shown as well, or stepping would go to the
            // user list.
            factory = std::make_unique<SettingsTreeWidget>(0, false);
            factory->SetFilterFolder(QStringLiteral("Velostra"));
            factory->show();
        } else {
            factory->setCurrentItem(itemNamed(from));
        }
        // Taken after the starting point is set. A step that should change nothing is checked by
        // comparing item pointers, which also works when there is no current item.
        QTreeWidgetItem* before = factory->currentItem();
        s.next ? factory->movetoNextSetting() : factory->movetoPreviousSetting();
        const QString to = QString::fromUtf8(s.to);
        if (to.isEmpty())
            EXPECT_EQ(factory->currentItem(), before) << s.from << (s.next ? " next" : " previous");
        else
            EXPECT_EQ(factory->currentItem() ? factory->currentItem()->text(0) : QString(), to)
                << s.from << (s.next ? " next" : " previous");
    }

    // Without a current item stepping starts after the last selected one.
    factory->setCurrentItem(itemNamed(QStringLiteral("Grain")));
    factory->setCurrentItem(nullptr);
    factory->movetoNextSetting();
    EXPECT_EQ(factory->currentItem()->text(0), QStringLiteral("Night"));
    EXPECT_EQ(CurrentName(), QStringLiteral("Night")); // stepping loads

    factory->hide();
    // With the factory list hidden, its own position at Night plays no part. The user list has no
    // current item, so the step goes from its first item, Mine, to Soft.
    user->setCurrentItem(nullptr);
    factory->movetoNextSetting();
    ASSERT_NE(user->currentItem(), nullptr);
    EXPECT_EQ(user->currentItem()->text(0), QStringLiteral("Soft")); // from the first item, a category
}

TEST(WrapToolTip, ShortTextsStayLongOnesReflow)
{
    // A short text comes back as it is, without the trailing blank that reflowed texts get.
    const QString short39 = QString(39, QLatin1Char('a'));
    EXPECT_EQ(SettingsTreeWidget::WrapToolTipText(short39), short39);
    // Each word is put back with a blank after it, and the break follows once the line is long
    // enough. Up to "a " the line has 37 characters; "red " makes it 41 and ends it. The rest
    // stays short, so it ends in a blank without a break.
    EXPECT_EQ(SettingsTreeWidget::WrapToolTipText(QStringLiteral("Dark skies and bright skin through a red filter, with strong contrast.")),
              QStringLiteral("Dark skies and bright skin through a red \nfilter, with strong contrast. "));
    // Two blanks give an empty word; a word with a line break starts a new line.
    EXPECT_EQ(SettingsTreeWidget::WrapToolTipText(QStringLiteral("one  two\nthree four five six seven eight nine ten eleven")),
              QStringLiteral("one  two\nthree four five six seven eight nine ten eleven \n"));
    // A single word is not split, however long it is; the break comes after it.
    EXPECT_EQ(SettingsTreeWidget::WrapToolTipText(QString(41, QLatin1Char('b'))), QString(41, QLatin1Char('b')) + QStringLiteral(" \n"));
}

TEST_F(SettingsTreeTest, HoverAndExpandNotices)
{
    QSignalSpy hover(factory.get(), &SettingsTreeWidget::HoveringOverSetting);
    QSignalSpy expand(factory.get(), &SettingsTreeWidget::RequestingRenderingOfSettings);
    QTreeWidgetItem* grain = factory->FindItem(QStringLiteral("Grain"), QStringLiteral("B&W"));
    // Emitting the signal directly stands in for the mouse, so the list need not be shown.
    emit factory->itemEntered(grain, 0);
    emit factory->itemEntered(grain->parent(), 0);
    // The event can live on the stack because sendEvent delivers it before returning and does not
    // take ownership.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(factory.get(), &leave);
    // Asserted because the lines below index into the recorded signals. A setting reports its file
    // path; a category and leaving the list both report an empty string, so the listener learns
    // that no setting is under the mouse.
    ASSERT_EQ(hover.count(), 3);
    EXPECT_EQ(hover[0][0].toString(), factoryFolder + QStringLiteral("/B&W__Grain.f1s"));
    EXPECT_EQ(hover[1][0].toString(), QString());
    EXPECT_EQ(hover[2][0].toString(), QString());
    // Collapsed first because expanding a category that is already open gives no notice.
    grain->parent()->setExpanded(false);
    grain->parent()->setExpanded(true);
    ASSERT_GE(expand.count(), 1);
    // The last notice carries the files of all settings in the expanded category, in tree order.
    EXPECT_EQ(expand.last()[0].toStringList(), (QStringList{factoryFolder + QStringLiteral("/B&W__Grain.f1s"),
                                                            factoryFolder + QStringLiteral("/B&W__Night.f1s")}));
}

} // namespace
