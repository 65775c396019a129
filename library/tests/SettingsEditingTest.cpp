// Saving, copying, deleting, exporting and editing settings, with their questions
// and messages; a failed write never loses the setting it would replace.
#include <QMenu>
#include <QSignalSpy>
#include <QStandardPaths>

#include "filter/SettingReader.h"
#include "imaging/KLResult.h"
#include "library/tests/LibraryTestSupport.h"

namespace {

// Runs the save, copy, delete, export and edit commands of the two lists, with a scripted prompt
// in place of dialogs, message boxes and folder choosers. A test queues its answers in the prompt
// before the command that will ask, then reads back what was asked and compares files, entries and
// the current parameters. Answers are used up in the order they were queued, so their number and
// order must match the questions. The commands change files and entries at once, but the cache
// rebuild follows later, so several tests compare the entries both before and after waiting for
// it.
class SettingsEditingTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        Store(factoryFolder, QStringLiteral("B&W"), QStringLiteral("Grain"), Code::v4bw, QStringLiteral("Pushed film"));
        Store(factoryFolder, QString(), QStringLiteral("Neutral"));
        // "Portrait" gets two settings and "Land" one, so removing a setting leaves the first
        // category standing and empties the second. "Gentle" marks the contents of "Soft" when
        // they turn up under another name.
        Store(userFolder, QStringLiteral("Portrait"), QStringLiteral("Soft"), Code::v4cf, QStringLiteral("Gentle"));
        Store(userFolder, QStringLiteral("Portrait"), QStringLiteral("Hard"));
        Store(userFolder, QStringLiteral("Land"), QStringLiteral("Wide"));
        MakeLists();
        // Made after the lists, so signals sent while they were being filled are not counted. The
        // cast is needed because the signal is declared in GeneralFilter.
        newSettingLoaded = std::make_unique<QSignalSpy>(dynamic_cast<GeneralFilter*>(facade), &GeneralFilter::newSettingLoaded);
    }

    // Takes the category first, while FindItem takes the name first. Both are strings, so the
    // compiler does not notice a swap. Tests look an entry up again for each command, because a
    // refill of the list replaces its items.
    QTreeWidgetItem* UserItem(const QString& category, const QString& name) { return user->FindItem(name, category); }
    // Builds the name with SettingFileName, so characters that are encoded in file names are
    // covered: "My: Look" in "Zeta" gives "Zeta__My-2- Look.f1s".
    QString UserPath(const QString& category, const QString& name) const
    {
        return userFolder + QLatin1Char('/') + SettingFileName(category, name);
    }
    // Starts from a map of defaults. An unreadable file is reported with its path, and the test
    // goes on.
    ParameterMap ReadFile(const QString& path)
    {
        ParameterMap map = MakeDefaultParameterMap();
        EXPECT_TRUE(SettingReader::Read(path, map)) << path.toStdString();
        return map;
    }

    // Counts how often the controls were told to reload, which separates loading a setting from
    // merely selecting it.
    std::unique_ptr<QSignalSpy> newSettingLoaded;
};

TEST_F(SettingsEditingTest, ContextMenus)
{
    // Turns a menu into its texts, with "-" for a separator, and deletes it. The menu must not be
    // null, so the cases without a menu are checked directly below.
    auto texts = [](QMenu* menu) {
        QStringList out;
        for (QAction* action : menu->actions())
            out << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // CreateContextMenu leaves the menu to its caller, and the texts have been copied out by
        // now.
        delete menu;
        return out;
    };
    EXPECT_EQ(texts(factory->CreateContextMenu(factory->FindItem(QStringLiteral("Grain"), QStringLiteral("B&W")))),
              QStringList{QStringLiteral("Save to User Settings")});
    EXPECT_EQ(texts(user->CreateContextMenu(UserItem(QStringLiteral("Land"), QStringLiteral("Wide")))),
              (QStringList{QStringLiteral("Delete"), QStringLiteral("Export"), QStringLiteral("-"),
                           QStringLiteral("Edit Name, Category, or Comment")}));
    // A category entry and an empty spot have no commands, so no menu is made at all.
    EXPECT_EQ(user->CreateContextMenu(UserItem(QStringLiteral("Land"), QStringLiteral("Wide"))->parent()), nullptr);
    EXPECT_EQ(user->CreateContextMenu(nullptr), nullptr);
}

TEST_F(SettingsEditingTest, SaveCurrentSetting)
{
    QString proposed;
    // The proposed name is read before Answer fills in the dialog, which would overwrite it.
    prompt.dialogs.push_back([&](QDialog& dialog) {
        proposed = dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->text();
        return Answer(QStringLiteral("Zeta"), QStringLiteral("My: Look"), QStringLiteral("Mine"))(dialog);
    });
    QSignalSpy selected(user.get(), &SettingsTreeWidget::SettingSelected);
    // Gives the factory list a current entry, so that the check further down can see saving clear
    // it.
    factory->setCurrentItem(factory->FindItem(QStringLiteral("Neutral"), QString()));
    // Selecting the factory entry may already have sent the signal, so counting starts here.
    newSettingLoaded->clear();
    // With "Factory Default" as the current name, the dialog must propose "New Setting" instead.
    facade->GetParameters().insert(Key::SEna, QStringLiteral("Factory Default"));
    facade->GetParameters().insert(Key::SEca, QString());
    factory->onSaveCurrentSetting(); // the factory list saves nothing
    EXPECT_TRUE(prompt.asked.empty());
    user->onSaveCurrentSetting();
    EXPECT_EQ(proposed, QStringLiteral("New Setting"));
    const QString path = UserPath(QStringLiteral("Zeta"), QStringLiteral("My: Look"));
    ASSERT_TRUE(QFile::exists(path));
    // The colon is encoded only in the file name. The entry and the parameters keep the name as
    // typed.
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Zeta__My-2- Look.f1s"));
    EXPECT_EQ(ReadFile(path).value(Key::SEde).toString(), QStringLiteral("Mine"));
    // Current, named, from the user list, without reloading the controls.
    EXPECT_EQ(facade->GetParameters().value(Key::SEna).toString(), QStringLiteral("My: Look"));
    EXPECT_TRUE(facade->GetParameters().value(Key::SEus).toBool());
    EXPECT_EQ(newSettingLoaded->count(), 0);
    ASSERT_NE(user->currentItem(), nullptr);
    EXPECT_EQ(user->currentItem()->text(0), QStringLiteral("My: Look"));
    // Only one of the two lists has a current entry at a time.
    EXPECT_EQ(factory->currentItem(), nullptr);
    EXPECT_EQ(selected.count(), 1);
    // "Zeta" sorts before the lower-case categories but after the upper-case ones.
    EXPECT_EQ(Entries(*user), (QStringList{"Land|Wide", "Portrait|Hard", "Portrait|Soft", "Zeta|My: Look"}));
    // The new entry was inserted in place. The rebuild reads the folder afresh and must arrive at
    // the same order.
    WaitIdle();
    EXPECT_EQ(Entries(*user), (QStringList{"Land|Wide", "Portrait|Hard", "Portrait|Soft", "Zeta|My: Look"}));

    // Without a category the entry goes before every category.
    prompt.dialogs.push_back(Answer(QString(), QStringLiteral("zz Loose")));
    user->onSaveCurrentSetting();
    EXPECT_EQ(Entries(*user).first(), QStringLiteral("|zz Loose"));
}

TEST_F(SettingsEditingTest, SavingOverAnExistingSettingAsksFirst)
{
    const QString path = UserPath(QStringLiteral("Portrait"), QStringLiteral("Soft"));
    const QByteArray before = ReadBytes(path);
    // This value is not in the stored file, so finding 77 there later proves that the file was
    // replaced.
    facade->GetParameters().insert(Key::CGgo, 77);
    // No: nothing changes.
    prompt.dialogs.push_back(Answer(QStringLiteral("Portrait"), QStringLiteral(" Soft ")));
    prompt.buttons.push_back(QMessageBox::No);
    user->onSaveCurrentSetting();
    // The blanks around the name do not make it another file: " Soft " meets "Portrait__Soft.f1s",
    // and the question repeats the name as typed.
    EXPECT_EQ(prompt.MessageTexts(),
              QStringList{QStringLiteral("Velostra:  ' Soft ' already exists. Would you like to replace it? This "
                                         "operation cannot be undone")});
    EXPECT_EQ(ReadBytes(path), before);
    // Yes: replaced, and listed once.
    prompt.dialogs.push_back(Answer(QStringLiteral("Portrait"), QStringLiteral("Soft")));
    prompt.buttons.push_back(QMessageBox::Yes);
    user->onSaveCurrentSetting();
    EXPECT_EQ(ReadFile(path).value(Key::CGgo).toInt(), 77);
    EXPECT_EQ(Entries(*user), (QStringList{"Land|Wide", "Portrait|Hard", "Portrait|Soft"}));
}

TEST_F(SettingsEditingTest, AFailedWriteKeepsTheReplacedSettingAndSaysWhy)
{
    const QString path = UserPath(QStringLiteral("Portrait"), QStringLiteral("Soft"));
    const QString cache = CacheFilePath(user.get());
    const QByteArray before = ReadBytes(path);
    const QByteArray cacheBefore = ReadBytes(cache);
    const QStringList entries = Entries(*user);
    // A name of its own for the current setting, so the test can see that a failed save leaves it
    // alone.
    facade->GetParameters().insert(Key::SEna, QStringLiteral("Current"));
    {
        // Writes fail only while this object lives, so the block has to enclose both attempts, and
        // the checks come after it.
        const FullDisk full;
        prompt.dialogs.push_back(Answer(QStringLiteral("Portrait"), QStringLiteral("Soft")));
        // "Soft" exists, so its replace question is answered with Yes to get as far as the write.
        // "Grain" is new in "Portrait" and needs no answer.
        prompt.buttons.push_back(QMessageBox::Yes);
        user->onSaveCurrentSetting();
        // A copy of a factory setting fails the same way.
        prompt.dialogs.push_back(Answer(QStringLiteral("Portrait"), QStringLiteral("Grain")));
        factory->RunContextCommand(factory->FindItem(QStringLiteral("Grain"), QStringLiteral("B&W")),
                                   QStringLiteral("Save to User Settings"));
    }
    // The first message is the replace question. The two after it are the failures of the save and
    // of the copy.
    EXPECT_EQ(prompt.MessageTexts().mid(1), QStringList(2, QStringLiteral("Velostra: The file could not be written.\nThe disk is full.")));
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(QFile::exists(UserPath(QStringLiteral("Portrait"), QStringLiteral("Grain"))));
    EXPECT_EQ(Entries(*user), entries);
    EXPECT_EQ(facade->GetParameters().value(Key::SEna).toString(), QStringLiteral("Current"));
    // A failed save must not start a rebuild either, which is why the cache can be compared right
    // away without waiting.
    EXPECT_FALSE(user->IsCacheRebuilding());
    EXPECT_EQ(ReadBytes(cache), cacheBefore);
}

TEST_F(SettingsEditingTest, SaveToUserSettingsMakesTheCopyCurrentWithOneUndoStep)
{
    // Both spies have to exist before the command: the undo step comes while it runs, the
    // selection from a timer afterwards.
    QSignalSpy undo(user.get(), &SettingsTreeWidget::AddUndoStep);
    QSignalSpy selected(user.get(), &SettingsTreeWidget::SettingSelected);
    QString proposedCategory;
    prompt.dialogs.push_back([&](QDialog& dialog) {
        proposedCategory = dialog.findChild<QLineEdit*>(QStringLiteral("newCategoryEdit"))->text();
        return Answer(QStringLiteral("Mine"), QStringLiteral("Grain/Push"))(dialog);
    });
    QTreeWidgetItem* grain = factory->FindItem(QStringLiteral("Grain"), QStringLiteral("B&W"));
    ASSERT_TRUE(factory->RunContextCommand(grain, QStringLiteral("Save to User Settings")));
    EXPECT_EQ(proposedCategory, QStringLiteral("B&W")); // the user list has no "B&W"
    // The slash becomes "-5-", so the name cannot point into a subfolder.
    const QString path = userFolder + QStringLiteral("/Mine__Grain-5-Push.f1s");
    ASSERT_TRUE(QFile::exists(path));
    const ParameterMap& current = facade->GetParameters();
    EXPECT_EQ(current.value(Key::SEna).toString(), QStringLiteral("Grain/Push"));
    EXPECT_EQ(current.value(Key::FiMO).toInt(), int(Code::v4bw)); // the factory setting's values
    EXPECT_TRUE(current.value(Key::SEus).toBool());
    EXPECT_EQ(newSettingLoaded->count(), 1); // the controls reload
    EXPECT_EQ(undo.count(), 1);
    // wait sees only signals that arrive after it is called. That holds here because nothing since
    // the command has run the event loop.
    ASSERT_TRUE(selected.wait(2000)); // 100 ms later
    EXPECT_EQ(user->currentItem()->text(0), QStringLiteral("Grain/Push"));
    EXPECT_EQ(factory->currentItem(), nullptr);
    // The delayed selection must not load the setting a second time, or the controls would reload
    // twice for one copy.
    EXPECT_EQ(newSettingLoaded->count(), 1); // selected, not loaded again
    WaitIdle();
    EXPECT_TRUE(Entries(*user).contains(QStringLiteral("Mine|Grain/Push")));

    // An unreadable factory file: no dialog, no message.
    prompt.asked.clear();
    // Removed without telling the list, so the entry is still there to run the command on.
    ASSERT_TRUE(QFile::remove(factoryFolder + QStringLiteral("/Neutral.f1s")));
    factory->RunContextCommand(factory->FindItem(QStringLiteral("Neutral"), QString()),
                               QStringLiteral("Save to User Settings"));
    EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(SettingsEditingTest, Delete)
{
    const QString wide = UserPath(QStringLiteral("Land"), QStringLiteral("Wide"));
    // One answer for each of the two Delete commands below, in that order.
    prompt.buttons = {QMessageBox::No, QMessageBox::Yes};
    user->RunContextCommand(UserItem(QStringLiteral("Land"), QStringLiteral("Wide")), QStringLiteral("Delete"));
    EXPECT_TRUE(QFile::exists(wide));
    EXPECT_EQ(prompt.MessageTexts(), QStringList{QStringLiteral(
                                         "Velostra: Are you sure you want to delete 'Wide'? This operation cannot be undone.")});
    user->RunContextCommand(UserItem(QStringLiteral("Land"), QStringLiteral("Wide")), QStringLiteral("Delete"));
    EXPECT_FALSE(QFile::exists(wide));
    EXPECT_EQ(Entries(*user), (QStringList{"Portrait|Hard", "Portrait|Soft"})); // the empty category went too
    WaitIdle();
    EXPECT_EQ(Entries(*user), (QStringList{"Portrait|Hard", "Portrait|Soft"}));

    // A file already gone: the entry leaves without a message.
    ASSERT_TRUE(QFile::remove(UserPath(QStringLiteral("Portrait"), QStringLiteral("Hard"))));
    prompt.asked.clear();
    prompt.buttons = {QMessageBox::Yes};
    user->RunContextCommand(UserItem(QStringLiteral("Portrait"), QStringLiteral("Hard")), QStringLiteral("Delete"));
    EXPECT_EQ(prompt.MessageTexts().size(), 1); // the question only
    EXPECT_EQ(Entries(*user), QStringList{"Portrait|Soft"});
}

TEST_F(SettingsEditingTest, DeleteAndEditTouchOnlyTheListsOwnFolder)
{
    // A cache that names a file elsewhere (tampered with, or left by another install).
    const QString outside = Store(root.filePath(QStringLiteral("elsewhere")), QString(), QStringLiteral("Precious"));
    // Adds an entry whose path lies outside the user folder, which a scan of that folder would not
    // produce.
    QTreeWidgetItem* stray = user->AddItemFromFile(QStringLiteral("Precious"), QString(), outside, QString());
    // The answer is Yes, so it cannot be a No that keeps the file.
    prompt.buttons = {QMessageBox::Yes};
    user->RunContextCommand(stray, QStringLiteral("Delete"));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(user->FindItem(QStringLiteral("Precious"), QString()), nullptr);

    // The entry left the list with the Delete above, so the edit needs a new one.
    stray = user->AddItemFromFile(QStringLiteral("Precious"), QString(), outside, QString());
    prompt.dialogs.push_back(Answer(QString(), QStringLiteral("Renamed")));
    user->RunContextCommand(stray, QStringLiteral("Edit Name, Category, or Comment"));
    EXPECT_TRUE(QFile::exists(outside));
    // The queued answer is still there, so no dialog was opened.
    EXPECT_TRUE(prompt.dialogs.size() == 1u); // not even asked
    EXPECT_FALSE(QFile::exists(UserPath(QString(), QStringLiteral("Renamed"))));
}

TEST_F(SettingsEditingTest, Export)
{
    const QString source = UserPath(QStringLiteral("Land"), QStringLiteral("Wide"));
    const QString target = root.filePath(QStringLiteral("out"));
    QDir().mkpath(target);
    const QString exported = target + QStringLiteral("/Land__Wide.f1s");
    // Looks the entry up on every call, so it does not hold on to an item between exports.
    auto exportWide = [this] {
        user->RunContextCommand(UserItem(QStringLiteral("Land"), QStringLiteral("Wide")), QStringLiteral("Export"));
    };

    // Cancelled: nothing stored.
    exportWide();
    // No path is queued, which counts as cancelling the folder chooser. It is the only question
    // asked.
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].kind, PromptKind::Folder);
    // With no folder stored yet, the chooser starts in the documents folder.
    EXPECT_EQ(prompt.asked[0].text, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("FilterDialog/Velostra/Export Folder")));

    prompt.paths = {target};
    exportWide();
    EXPECT_EQ(ReadBytes(exported), ReadBytes(source));
    EXPECT_EQ(prompt.MessageTexts().last(), QStringLiteral("Velostra: The setting file was exported successfully."));
    // The chosen folder is stored, and the next export starts there.
    EXPECT_EQ(QSettings().value(QStringLiteral("FilterDialog/Velostra/Export Folder")).toString(), target);

    // Again: starts in the folder chosen last, asks with the setting's name; No copies nothing.
    WriteBytes(exported, "older");
    // Cleared so that index 0 below is the folder question of this export.
    prompt.asked.clear();
    prompt.paths = {target};
    prompt.buttons = {QMessageBox::No};
    exportWide();
    EXPECT_EQ(prompt.asked[0].text, target);
    EXPECT_EQ(prompt.MessageTexts(), QStringList{QStringLiteral(
                                         "Velostra:  'Wide' already exists. Would you like to replace it? This operation "
                                         "cannot be undone")});
    EXPECT_EQ(ReadBytes(exported), QByteArray("older"));
    prompt.paths = {target};
    prompt.buttons = {QMessageBox::Yes};
    exportWide();
    EXPECT_EQ(ReadBytes(exported), ReadBytes(source));

    // Into the setting's own folder: the file is its own target and stays.
    const QByteArray original = ReadBytes(source);
    prompt.asked.clear();
    prompt.paths = {userFolder};
    exportWide();
    EXPECT_EQ(ReadBytes(source), original);
    // The target exists, as it is the source itself, yet there is no replace question, only the
    // success message.
    EXPECT_EQ(prompt.MessageTexts(), QStringList{QStringLiteral("Velostra: The setting file was exported successfully.")});

    // A failed copy (the target is a folder) warns.
    prompt.asked.clear();
    const QString other = root.filePath(QStringLiteral("other"));
    QDir().mkpath(other + QStringLiteral("/Land__Wide.f1s"));
    prompt.paths = {other};
    // The folder with the target's name counts as existing, so the replace question has to be
    // answered before the copy can fail.
    prompt.buttons = {QMessageBox::Yes};
    exportWide();
    EXPECT_EQ(prompt.MessageTexts().last(), QStringLiteral("Velostra: The setting file could not be exported.\nIs a directory."));
}

TEST_F(SettingsEditingTest, EditDescriptionKeepsTheFileAndLoadsTheSetting)
{
    const QString path = UserPath(QStringLiteral("Portrait"), QStringLiteral("Soft"));
    QString shownDescription;
    // The description is read before Answer replaces it, to show that the dialog opens with the
    // text from the file.
    prompt.dialogs.push_back([&](QDialog& dialog) {
        shownDescription = dialog.findChild<QTextEdit*>(QStringLiteral("descriptionEdit"))->toPlainText();
        return Answer(QStringLiteral("Portrait"), QStringLiteral("Soft"), QStringLiteral("Softer still"))(dialog);
    });
    QSignalSpy undo(user.get(), &SettingsTreeWidget::AddUndoStep);
    user->RunContextCommand(UserItem(QStringLiteral("Portrait"), QStringLiteral("Soft")),
                            QStringLiteral("Edit Name, Category, or Comment"));
    EXPECT_EQ(shownDescription, QStringLiteral("Gentle"));
    EXPECT_TRUE(prompt.MessageTexts().isEmpty()); // same file: no replace question
    EXPECT_EQ(ReadFile(path).value(Key::SEde).toString(), QStringLiteral("Softer still"));
    // Still "Soft", "Hard" and "Wide": the edit wrote over its own file and made no second one.
    EXPECT_EQ(QDir(userFolder).entryList(QDir::Files).size(), 3);
    // Checked without waiting: an edited entry is current as soon as the command returns, unlike a
    // factory copy, which is selected by a timer.
    EXPECT_EQ(user->currentItem()->text(0), QStringLiteral("Soft"));
    EXPECT_EQ(user->currentItem()->toolTip(0), QStringLiteral("Softer still"));
    EXPECT_EQ(facade->GetParameters().value(Key::SEde).toString(), QStringLiteral("Softer still"));
    // Editing also loads the setting, so the controls reload once and one undo step is added.
    EXPECT_EQ(newSettingLoaded->count(), 1);
    EXPECT_EQ(undo.count(), 1);
}

TEST_F(SettingsEditingTest, EditRenameOverAnotherAndMoveToANewCategory)
{
    // Renamed onto "Hard" of the same category: asked, then one entry, old file gone.
    prompt.dialogs.push_back(Answer(QStringLiteral("Portrait"), QStringLiteral("Hard")));
    prompt.buttons = {QMessageBox::Yes};
    user->RunContextCommand(UserItem(QStringLiteral("Portrait"), QStringLiteral("Soft")),
                            QStringLiteral("Edit Name, Category, or Comment"));
    EXPECT_EQ(prompt.MessageTexts().size(), 1);
    EXPECT_FALSE(QFile::exists(UserPath(QStringLiteral("Portrait"), QStringLiteral("Soft"))));
    // "Hard" was stored without a description, so "Gentle" shows that its file now holds what was
    // in "Soft".
    EXPECT_EQ(ReadFile(UserPath(QStringLiteral("Portrait"), QStringLiteral("Hard"))).value(Key::SEde).toString(),
              QStringLiteral("Gentle"));
    EXPECT_EQ(Entries(*user), (QStringList{"Land|Wide", "Portrait|Hard"}));

    // Moved to a new category: its entry appears sorted, the emptied one goes.
    prompt.dialogs.push_back(Answer(QStringLiteral("Abstract"), QStringLiteral("Wide")));
    // No button is queued, because "Abstract" has no file of this name and nothing is asked.
    user->RunContextCommand(UserItem(QStringLiteral("Land"), QStringLiteral("Wide")),
                            QStringLiteral("Edit Name, Category, or Comment"));
    EXPECT_EQ(Entries(*user), (QStringList{"Abstract|Wide", "Portrait|Hard"}));
    EXPECT_TRUE(QFile::exists(UserPath(QStringLiteral("Abstract"), QStringLiteral("Wide"))));
    EXPECT_FALSE(QFile::exists(UserPath(QStringLiteral("Land"), QStringLiteral("Wide"))));
    // A scan of the folder must give the same two entries, which also shows that no old file was
    // left to come back.
    WaitIdle();
    EXPECT_EQ(Entries(*user), (QStringList{"Abstract|Wide", "Portrait|Hard"}));
}

TEST_F(SettingsEditingTest, AFailedEditKeepsTheOldSetting)
{
    const QString old = UserPath(QStringLiteral("Land"), QStringLiteral("Wide"));
    const QByteArray before = ReadBytes(old);
    // The new name's file cannot be written: a folder stands in its place.
    QDir().mkpath(UserPath(QStringLiteral("Land"), QStringLiteral("Blocked")));
    prompt.dialogs.push_back(Answer(QStringLiteral("Land"), QStringLiteral("Blocked")));
    // The blocking folder counts as an existing setting, so the replace question is answered
    // before the write fails.
    prompt.buttons = {QMessageBox::Yes};
    user->RunContextCommand(UserItem(QStringLiteral("Land"), QStringLiteral("Wide")),
                            QStringLiteral("Edit Name, Category, or Comment"));
    EXPECT_EQ(prompt.MessageTexts().last(), QStringLiteral("Velostra: The file could not be written.\n%1 is not a file.")
                                                .arg(UserPath(QStringLiteral("Land"), QStringLiteral("Blocked"))));
    EXPECT_EQ(ReadBytes(old), before);
    EXPECT_NE(UserItem(QStringLiteral("Land"), QStringLiteral("Wide")), nullptr);
    // Nothing changed on disk, so there is nothing to rebuild the cache for.
    EXPECT_FALSE(user->IsCacheRebuilding());
}

// Needs a file system that tells upper from lower case, since "Warm__A.f1s" and "warm__A.f1s" have
// to exist side by side.
TEST_F(SettingsEditingTest, CategoriesMatchCaseForCaseAsTheirFilesDo)
{
    // "warm|A" is another file than "Warm|A": saving it leaves the entry of the other.
    Store(userFolder, QStringLiteral("Warm"), QStringLiteral("A"));
    user->PopulateList();
    WaitIdle();
    prompt.dialogs.push_back(Answer(QStringLiteral("warm"), QStringLiteral("A")));
    user->onSaveCurrentSetting();
    EXPECT_TRUE(QFile::exists(UserPath(QStringLiteral("Warm"), QStringLiteral("A"))));
    EXPECT_TRUE(QFile::exists(UserPath(QStringLiteral("warm"), QStringLiteral("A"))));
    // Upper case sorts before lower case, so "Warm" comes directly before "warm" here, but any
    // upper-case category would come between them.
    const QStringList both{"Land|Wide", "Portrait|Hard", "Portrait|Soft", "Warm|A", "warm|A"};
    EXPECT_EQ(Entries(*user), both);
    WaitIdle();
    EXPECT_EQ(Entries(*user), both);

    // A category spelled in another case names no entry, so both calls leave the list as it is.
    user->RemoveItem(QStringLiteral("WARM"), QStringLiteral("A"));
    user->RemoveItem(QStringLiteral("land"), QStringLiteral("Wide"));
    EXPECT_EQ(Entries(*user), both);
    user->RemoveItem(QStringLiteral("warm"), QStringLiteral("A"));
    // "Wide" was the only setting in "Land", so the category entry disappears with it.
    user->RemoveItem(QStringLiteral("Land"), QStringLiteral("Wide"));
    EXPECT_EQ(Entries(*user), (QStringList{"Portrait|Hard", "Portrait|Soft", "Warm|A"}));
}

TEST_F(SettingsEditingTest, ACopyUnderANewNameIsNamedSoInEveryLocale)
{
    // A factory look that carries its texts in two languages.
    ParameterMap grit = MakeDefaultFilmSetting(Code::v4cf, Locale(), QStringLiteral("Pushed 3200 Grit"),
                                               QStringLiteral("Color Pushed"), QStringLiteral("Heavy grain"));
    const QString de = QStringLiteral("de_DE");
    for (const auto& [key, text] : {std::pair{Key::SEls, "Korn 3200"}, {Key::SElc, "Gepusht"}, {Key::SEld, "Grobes Korn"}}) {
        // Adds to the map that is already there, so the texts in the system locale stay next to
        // the German ones.
        QVariantMap texts = grit.value(key).toMap();
        texts.insert(de, QString::fromUtf8(text));
        grit.insert(key, texts);
    }
    ASSERT_TRUE(SettingWriter::WriteFile(factoryFolder + QStringLiteral("/Color Pushed__Pushed 3200 Grit.f1s"), grit,
                                         QStringLiteral("Velostra")));
    // The file was stored after the lists were made, so the factory list has to be read again
    // before FindItem can find it.
    factory->PopulateList();
    WaitIdle();
    prompt.dialogs.push_back(Answer(QStringLiteral("Mine"), QStringLiteral("My Orange Grit")));
    ASSERT_TRUE(factory->RunContextCommand(factory->FindItem(QStringLiteral("Pushed 3200 Grit"), QStringLiteral("Color Pushed")),
                                           QStringLiteral("Save to User Settings")));
    const QString copy = UserPath(QStringLiteral("Mine"), QStringLiteral("My Orange Grit"));
    for (const QLocale& locale : {QLocale(Locale()), QLocale(de)}) {
        SCOPED_TRACE(locale.name().toStdString());
        // ReadHeader picks its texts by the default locale, so switching it shows what a user of
        // each language would see.
        QLocale::setDefault(locale);
        QString name, category, description;
        ASSERT_TRUE(SettingReader::ReadHeader(copy, QStringLiteral("Velostra"), name, category, description));
        // The new name and category hold in both languages. If the German texts had been kept, a
        // German user would still see "Korn 3200" under "Gepusht".
        EXPECT_EQ(name, QStringLiteral("My Orange Grit"));
        EXPECT_EQ(category, QStringLiteral("Mine"));
        // The description was kept: the other language keeps its own words for it.
        EXPECT_EQ(description, locale.name() == de ? QStringLiteral("Grobes Korn") : QStringLiteral("Heavy grain"));
    }
    // The default locale belongs to the whole process, so it is set back for the tests that run
    // later.
    QLocale::setDefault(QLocale::system());
}

} // namespace
