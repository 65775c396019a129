// Preset identity, the preset group box, its menu, the combo box and the disclosure
// layout, and saving, renaming and deleting user presets, over preset folders
// written by each test.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QRadioButton>
#include <QTextEdit>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>

#include "ControlTestSupport.h"
#include "controls/ChoiceControls.h"
#include "controls/PresetGroupbox.h"
#include "controls/PresetId.h"
#include "controls/PresetPanel.h"
#include "controls/PresetWidgets.h"
#include "controls/Sliders.h"
#include "filter/FourCharCode.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "filter/SettingWriter.h"
#include "imaging/KLResult.h"

using namespace controltest;

// Googletest finds PrintTo through the namespace of its argument. QString lives in the global
// namespace, so the overload must stand here and not in the unnamed namespace below.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
// Starts on a new line and puts one entry on a line, so that two menu listings in a failed
// comparison can be read against one another.
static void PrintTo(const QStringList& lines, std::ostream* out)
{
    *out << '\n' << lines.join('\n').toStdString() << '\n';
}

namespace {

// The focus values of the factory presets "*Off" and "Crisp".
ParameterMap FocusValues(double amount, double radius, double threshold)
{
    // The three arguments go to CFsa, CFsr and CFst, and the other four keys are fixed:
    // FocusValues(35, 20, 4) gives CFsa 35, CFsr 20 and CFst 4. The save test compares a written
    // file with this whole map, so a key added to the group must be added here too.
    return {{Key::CFbo, 0}, {Key::CFbr, 5.0}, {Key::CFlb, 0}, {Key::CFsa, amount},
            {Key::CFsl, true}, {Key::CFsr, radius}, {Key::CFst, threshold}};
}

// Gives a test its own factory and user folders below a temporary root, three factory presets for
// Focus and parameters that agree with "Factory: -8-Off". A test writes further files with
// WritePreset, builds the panel with Focus() and then works through the menu, Edit() or the manage
// functions, whose dialogs take answers queued in prompt. A test that writes a file after the
// panel exists calls BuildPresetMenu before looking up its entry.
class PresetTest : public ControlTest
{
protected:
    PresetTest()
    {
        // Both variables must be set before the facade is asked for the user folder and before a
        // preset is written, or the paths would lie outside the temporary root.
        qputenv("VELOSTRA_APPDATA_DIR", root.filePath(QStringLiteral("common")).toLocal8Bit());
        qputenv("VELOSTRA_USERDATA_DIR", root.filePath(QStringLiteral("user")).toLocal8Bit());
        // The factory path is spelled out by hand, while the user path comes from the facade. A
        // change to the layout of the factory folder has to be repeated here.
        factoryBase = root.filePath(QStringLiteral("common/Korvelline/Velostra 4"));
        QDir().mkpath(factoryBase + QStringLiteral("/Focus"));
        userBase = facade->GetUserSettingsFolder();
        // WritePreset takes the file's base name as it is, so the encoded form has to be given:
        // the "*" of "*Off" is "-8-" in the file name, just as "/" becomes "-5-".
        WritePreset(factoryBase, "Focus", "-8-Off", "*Off", "", FocusValues(0, 25, 0));
        WritePreset(factoryBase, "Focus", "Crisp", "Crisp", "", FocusValues(35, 20, 4));
        WritePreset(factoryBase, "Focus", "Soft Focus", "Soft Focus", "", FocusValues(0, 25, 0));
        KLResult result;
        // Starts from the current parameters, so that the facade receives a full map in which the
        // Focus values and the preset text alone are replaced.
        ParameterMap start = Parameters();
        for (auto [key, value] : FocusValues(0, 25, 0).asKeyValueRange())
            start.insert(key, value);
        // The text must fit the values inserted above, since VerifyPreset compares the two and
        // would otherwise show the preset as edited.
        start.insert(Key::PRfo, QStringLiteral("Factory: -8-Off"));
        facade->ApplySetting(result, start);
    }
    ~PresetTest() override
    {
        // As a member the panel would be destroyed after this body, when the variables are already
        // gone. Resetting it here lets it go while they still name the test's folders.
        panel.reset();
        // The environment belongs to the whole process, so values left behind would reach the
        // tests that run next.
        qunsetenv("VELOSTRA_APPDATA_DIR");
        qunsetenv("VELOSTRA_USERDATA_DIR");
    }

    // Builds a file from the default map, the three header texts and then the values, which go in
    // last and so win over a header key they repeat. The file name is not derived from category
    // and name: for "Black" in "Border" the caller passes "Border__Black". Returns the path of the
    // file.
    static QString WritePreset(const QString& base, const char* group, const QString& fileBase, const QString& name,
                               const QString& category, const ParameterMap& values,
                               const QString& description = QString())
    {
        QDir().mkpath(base + QLatin1Char('/') + QLatin1String(group));
        ParameterMap map = MakeDefaultParameterMap();
        // The header texts are maps from locale to text. Taking the system's locale instead of a
        // fixed one keeps the tests independent of the language of the machine.
        const QString locale = QLocale::system().name();
        map.insert(Key::SEls, QVariantMap{{locale, name}});
        map.insert(Key::SElc, QVariantMap{{locale, category}});
        map.insert(Key::SEld, QVariantMap{{locale, description}});
        for (auto [key, value] : values.asKeyValueRange())
            map.insert(key, value);
        const QString path = base + QLatin1Char('/') + QLatin1String(group) + QLatin1Char('/') + fileBase + ".f1s";
        // ASSERT_TRUE needs a function that returns void, so a failed write is recorded here and
        // the function still returns the path.
        EXPECT_TRUE(SettingWriter::WriteFile(path, map, QLatin1String(group)));
        // The preset cache tells a changed file by its size and time. A rewrite of equal size
        // within the same clock tick could pass for the old file, so its cached entry is dropped.
        ForgetPresetFile(path);
        return path;
    }

    // The Focus group with its seven controls, shown, bound, and the parameters pushed.
    PresetGroupbox& Focus(bool show = true)
    {
        // The presets a test wants in the menu should be on disk by now. The panel is shown
        // because VerifyPreset leaves a hidden group alone, and the parameters are pushed once its
        // controls exist to receive them. The returned reference lasts until the panel is reset or
        // replaced.
        panel = std::make_unique<PresetPanel>(*FindPresetGroup(QStringLiteral("Focus")), *window);
        if (show)
            panel->show();
        window->CopyCurrentParametersToControls();
        return *panel->group;
    }

    // The menu as lines: "[x] text<TAB>data", "> title" and indented entries, "---".
    static QStringList MenuLines(const QMenu& menu, const QString& indent = QString())
    {
        QStringList lines;
        for (const QAction* action : menu.actions()) {
            // Separators are tested first and keep their title, so the one above the user presets
            // reads "--- User Settings". Submenus call this function again with two more blanks of
            // indent.
            if (action->isSeparator())
                lines << indent + "---" + (action->text().isEmpty() ? QString() : " " + action->text());
            else if (action->menu())
                lines << indent + "> " + action->text() << MenuLines(*action->menu(), indent + "  ");
            else
                lines << indent + (action->isChecked() ? "[x] " : "[ ] ") + action->text() +
                             (action->data().toString().isEmpty() ? QString() : "\t" + action->data().toString());
        }
        return lines;
    }

    // Searches depth first and returns the first entry with this data, or null if there is none.
    // An action that opens a submenu is not matched itself. Callers use the result at once, so the
    // preset must be in the menu as last built. Empty data would match an entry that carries none,
    // such as "Custom (*modified)".
    static QAction* Entry(const QMenu& menu, const QString& data)
    {
        for (QAction* action : menu.actions()) {
            if (action->menu()) {
                if (QAction* inner = Entry(*action->menu(), data))
                    return inner;
            }
            else if (action->data().toString() == data) {
                return action;
            }
        }
        return nullptr;
    }

    void Edit(int key, const QVariant& value)
    {
        // Sends the signal a control gives when the user moves it, without setting the control's
        // own value. What follows, in the group and in the parameters, runs through the normal
        // connections.
        emit window->ControlForKey(key)->ValueChanged(key, value);
    }

    // Writes "+" after an enabled action and "-" after a disabled one, as in "Save As Preset+
    // Delete- Rename-", so one comparison covers names, order and state.
    QString ManageState(PresetGroupbox& group)
    {
        QString out;
        for (const QAction* action : group.ManageMenu()->actions())
            out += action->text() + (action->isEnabled() ? "+ " : "- ");
        return out.trimmed();
    }

    // Fills "Settings Properties" with a category (none, existing or new) and a name.
    void AnswerDialog(const QString& category, const QString& name, const QString& description = QString())
    {
        // The answer is queued and runs when the dialog opens, so this must be called before the
        // save or rename. The strings are captured by value because the caller's temporaries are
        // gone by then.
        prompt.dialogs.push_back([=](QDialog& dialog) {
            auto* combo = dialog.findChild<QComboBox*>("categoryCombo");
            const int existing = combo->findText(category, Qt::MatchExactly | Qt::MatchCaseSensitive);
            // An empty category means none, one that the combo box lists is picked there, and
            // another is typed as new. The first save under "Portrait & Skin" therefore takes the
            // "newButton" way.
            const char* button = category.isEmpty() ? "noneButton" : existing >= 0 ? "existingButton" : "newButton";
            dialog.findChild<QRadioButton*>(button)->setChecked(true);
            if (existing >= 0)
                combo->setCurrentIndex(existing);
            else
                dialog.findChild<QLineEdit*>("newCategoryEdit")->setText(category);
            dialog.findChild<QLineEdit*>("nameEdit")->setText(name);
            // Without a description the text that the dialog came up with is left in place.
            if (!description.isEmpty())
                dialog.findChild<QTextEdit*>("descriptionEdit")->setPlainText(description);
            dialog.accept();
            // Hands back what the dialog recorded, so a dialog that did not take accept() is not
            // reported as accepted.
            return dialog.result();
        });
    }

    QString UserFile(const QString& fileName) const { return userBase + "/Focus/" + fileName; }

    // Declared before the panel and so destroyed after it. QTemporaryDir then removes the folder
    // with everything the test wrote.
    QTemporaryDir root;
    QString factoryBase;
    QString userBase;
    std::unique_ptr<PresetPanel> panel;
};

// ---- PresetId ----

TEST_F(PresetTest, PresetIdTextFormsAndPaths)
{
    // Built from the display name, the id yields the encoded base name in its text and path and
    // the plain name in the combo box.
    PresetId off(Factory, "Focus", "*Off");
    EXPECT_EQ(off.DisplayText(), "Factory: -8-Off");
    EXPECT_EQ(off.FilePath(), factoryBase + "/Focus/-8-Off.f1s");
    EXPECT_EQ(off.ComboText(), "*Off");

    PresetId none;
    EXPECT_EQ(none.DisplayText(), "Custom: Custom");
    EXPECT_EQ(none.ComboText(), "Custom");

    // The columns are the parsed text, then the expected kind, base name, display name and
    // IsCustom. The kind is matched with its case and needs a blank after the colon. Runs of
    // blanks shrink to one, so "Crisp  " keeps one trailing blank and finds no file. A base name
    // without a file gives the name "Custom" and counts as custom, while "Custom_Factory: Crisp"
    // finds its name and is custom by kind.
    struct Case
    {
        const char* text;
        PresetKind kind;
        const char* base;
        const char* name;
        bool custom;
    } cases[] = {
        {"Factory: -8-Off", Factory, "-8-Off", "*Off", false},
        {"User:   Soft    Focus", User, "Soft Focus", "Custom", true},
        {"factory: -8-Off", Custom, "Custom", "Custom", true},
        {"Factory:-8-Off", Custom, "Custom", "Custom", true},
        {"Factory:", Factory, "", "Custom", true},
        {"", Factory, "", "", false},
        {"Factory: Crisp  ", Factory, "Crisp ", "Custom", true},
        {"Custom_Factory: Crisp", Custom_Factory, "Crisp", "Crisp", true},
        // The base name is encoded: the text cannot name a file outside the group folder.
        {"User: ../../x", User, "..-5-..-5-x", "Custom", true},
        {"Factory: ../Velostra/Neutral", Factory, "..-5-Velostra-5-Neutral", "Custom", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A PresetId remembers its previous kind and name, so each row starts with a new object.
        PresetId id;
        id.Parse("Focus", c.text);
        EXPECT_EQ(id.kind, c.kind);
        EXPECT_EQ(id.fileBaseName, c.base);
        EXPECT_EQ(id.displayName, c.name);
        // For the empty text IsCustom is not compared, so the value in that row has no effect.
        if (*c.text)
            EXPECT_EQ(id.IsCustom(), c.custom);
        // Checks that the file lies directly in the group folder: "User: ../../x" has to give the
        // file "..-5-..-5-x.f1s" inside Focus and not climb out of it.
        if (!id.FilePath().isEmpty())
            EXPECT_EQ(QFileInfo(id.FilePath()).absolutePath(),
                      (id.kind == Factory || id.kind == Custom_Factory ? factoryBase : userBase) + "/Focus");
    }
    PresetId empty;
    empty.Parse("Focus", "");
    EXPECT_EQ(empty.DisplayText(), "Factory: ");

    PresetId unknown;
    unknown.Parse("Focus", "factory: -8-Off");
    EXPECT_EQ(unknown.priorKind, Factory);
    EXPECT_EQ(unknown.priorDisplayName, "");
}

TEST_F(PresetTest, PresetIdCustomChangesAndCategory)
{
    WritePreset(userBase, "Focus", "Portrait__Soft", "Soft", "Portrait", FocusValues(1, 2, 3));
    PresetId id;
    id.Parse("Focus", "User: Portrait__Soft");
    EXPECT_EQ(id.DisplayName(), "Soft");
    EXPECT_EQ(id.Category(), "Portrait");
    // Going from User to Custom records User and "Soft" as the previous state. The second Set goes
    // from Custom to Custom and must leave that record alone, since the way back to the user
    // preset depends on it.
    id.Set(Custom, "Soft", "Portrait", "Portrait__Soft");
    id.Set(Custom, "Other", "", "Portrait__Soft");
    EXPECT_EQ(id.priorKind, User);
    EXPECT_EQ(id.priorDisplayName, "Soft");
    EXPECT_EQ(id.ComboText(), "Other*");

    // Asking for a category never replaces a name already resolved.
    id.category.clear();
    EXPECT_EQ(id.Category(), "Portrait");
    EXPECT_EQ(id.displayName, "Other");

    // Without a factory folder no path is formed (never "/Focus/..." at the root).
    qputenv("VELOSTRA_APPDATA_DIR", root.filePath("missing").toLocal8Bit());
    EXPECT_EQ(PresetId(Factory, "Focus", "*Off").FilePath(), "");
}

// ---- the group box's states ----

TEST_F(PresetTest, EditsTurnPresetsIntoEditedOnes)
{
    PresetGroupbox& group = Focus();
    EXPECT_EQ(group.CurrentPreset().DisplayText(), "Factory: -8-Off");
    EXPECT_EQ(group.ComboBox()->itemText(0), "*Off");
    QSignalSpy reports(&group, &PresetGroupbox::ValueChanged);

    // A changed factory preset becomes Custom_Factory and keeps its base name. The combo box marks
    // it with a star, and the menu gains a checked first entry for it.
    Edit(Key::CFsa, 10.0);
    EXPECT_EQ(Parameters().value(Key::PRfo).toString(), "Custom_Factory: -8-Off");
    EXPECT_EQ(group.ComboBox()->itemText(0), "*Off*");
    EXPECT_EQ(MenuLines(*group.PresetMenu()).value(0), "[x] *Off (*modified)");
    EXPECT_EQ(reports.count(), 1);
    // The group is already Custom_Factory, so its text stays the same and there is nothing new to
    // report.
    Edit(Key::CFsr, 30.0);
    EXPECT_EQ(reports.count(), 1) << "a second edit reports no preset text";

    // A user preset becomes Custom and comes back with MakeModeNotCustom.
    WritePreset(userBase, "Focus", "Mine", "Mine", "", FocusValues(1, 2, 3));
    // Passes the text to the group directly. The file was written after the menu was built, yet
    // the id finds it without a rebuild.
    group.SetValueWithKey(Key::PRfo, "User: Mine");
    // Delete and Rename work on user presets, so they are enabled for "User: Mine" and go off once
    // the edit below turns it into Custom.
    EXPECT_EQ(ManageState(group), "Save As Preset+ Delete+ Rename+");
    Edit(Key::CFst, 5.0);
    EXPECT_EQ(Parameters().value(Key::PRfo).toString(), "Custom: Mine");
    EXPECT_EQ(ManageState(group), "Save As Preset+ Delete- Rename-");
    // Returns to the kind remembered from before the edit, here User, and with it to the plain
    // name in the combo box.
    group.MakeModeNotCustom();
    EXPECT_EQ(group.CurrentPreset().kind, User);
    EXPECT_EQ(group.ComboBox()->itemText(0), "Mine");
    // Drops the name as well, so the combo box shows "Custom" without a star. The earlier kind is
    // still remembered, which is why the named call below ends at User again.
    group.MakeModeCustom();
    EXPECT_EQ(group.ComboBox()->itemText(0), "Custom");
    group.MakeModeNotCustomWithName("Named");
    EXPECT_EQ(group.CurrentPreset().kind, User);
    EXPECT_EQ(group.CurrentPreset().displayName, "Named");

    // While the window undoes, the kind stays and the text is still reported.
    group.SetValueWithKey(Key::PRfo, "Factory: Crisp");
    // The flag is set by hand around a single edit and cleared right after it. Left on, it would
    // make the group treat later edits as part of an undo.
    window->undoInProgress = true;
    Edit(Key::CFsa, 1.0);
    window->undoInProgress = false;
    EXPECT_EQ(group.CurrentPreset().kind, Factory);
    EXPECT_EQ(Parameters().value(Key::PRfo).toString(), "Factory: Crisp");

    group.SetValueWithKey(Key::PRfo, "");
    EXPECT_EQ(group.ComboBox()->itemText(0), "Custom");
}

TEST_F(PresetTest, ChoosingEntriesLoadsTheirValues)
{
    PresetGroupbox& group = Focus();
    QSignalSpy finished(&group, &PresetGroupbox::PresetFinishedLoading);
    // Triggering the action chooses the preset without opening the menu, so no preview or restore
    // takes part.
    Entry(*group.PresetMenu(), "Factory: Crisp")->trigger();
    EXPECT_EQ(Parameters().value(Key::CFsa).toDouble(), 35.0);
    EXPECT_EQ(Parameters().value(Key::PRfo).toString(), "Factory: Crisp");
    EXPECT_EQ(window->undoSteps.size(), 1u);
    // The second argument of the signal is false for a factory preset and true for a user preset,
    // as the check for "User: Mine" below shows.
    EXPECT_EQ(finished.last().at(1).toBool(), false);
    EXPECT_EQ(group.CurrentPreset().kind, Factory) << "its own echoes do not mark it edited";

    // A user preset that also holds a key of another group changes only this group.
    ParameterMap values = FocusValues(50, 60, 70);
    // CGst belongs to another group. The 99 in the file must not reach the parameters, so the
    // value from before the load is kept for comparison.
    values.insert(Key::CGst, 99.0);
    WritePreset(userBase, "Focus", "Mine", "Mine", "", values);
    const double grain = Parameters().value(Key::CGst).toDouble();
    // "Mine" was written after the panel was built, so it has no entry until the menu is rebuilt.
    group.BuildPresetMenu();
    Entry(*group.PresetMenu(), "User: Mine")->trigger();
    EXPECT_EQ(finished.last().at(1).toBool(), true);
    EXPECT_EQ(Parameters().value(Key::CFst).toDouble(), 70.0);
    EXPECT_EQ(Parameters().value(Key::CGst).toDouble(), grain);

    // A preset that cannot be resolved loads nothing.
    QFile::remove(UserFile("Mine.f1s"));
    const int before = finished.count();
    // Called directly, with the file already removed. A load that fails must not send
    // PresetFinishedLoading either.
    group.LoadPreset(User, "User: Mine", false);
    EXPECT_EQ(finished.count(), before);
    group.BuildPresetMenu();
    EXPECT_EQ(MenuLines(*group.PresetMenu()).value(0), "[x] Custom (*modified)");
}

TEST_F(PresetTest, MenuOrderSubmenusAndEscapes)
{
    const QString base = factoryBase;
    const ParameterMap none;
    // The files are written out of order, so the sequence expected below has to come from the
    // menu. Display names decide it: by full file name "Soft Glow.f1s" would precede "Soft.f1s",
    // because a blank sorts before a dot, but "Soft" is expected first.
    WritePreset(base, "Texture", "Soft Glow", "Soft Glow", "", none);
    WritePreset(base, "Texture", "Border__Black", "Black", "Border", none, "A black frame");
    WritePreset(base, "Texture", "Soft", "Soft", "", none);
    WritePreset(base, "Texture", "-8-Off", "*Off", "", none);
    WritePreset(base, "Texture", "Border__White", "White", "Border", none);
    WritePreset(base, "Texture", "Salt & Pepper", "Salt & Pepper", "", none);
    // The submenu follows the category in the file's header. The base name "Paper" has no "Ink &
    // Paper__" prefix, yet the entry belongs under "Ink & Paper".
    WritePreset(base, "Texture", "Paper", "Paper", "Ink & Paper", none);
    // Left out: another group's file and a file that is no setting.
    WritePreset(base, "Focus", "Stray", "Stray", "", none);
    // The copy lies in the Texture folder but still names Focus as its group inside, and that is
    // what keeps it out of the menu.
    QFile::copy(base + "/Focus/Stray.f1s", base + "/Texture/Stray.f1s");
    QFile broken(base + "/Texture/Broken.f1s");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<setting");
    broken.close();
    WritePreset(userBase, "Texture", "Mine", "Mine", "", none);

    Parameters().insert(Key::PRtx, QStringLiteral("Factory: Salt & Pepper"));
    // Focus() builds the Focus panel alone, so this one is made by hand, and SetValueWithKey gives
    // the group its preset text in place of the push from the window.
    panel = std::make_unique<PresetPanel>(*FindPresetGroup("Texture"), *window);
    panel->group->SetValueWithKey(Key::PRtx, QStringLiteral("Factory: Salt & Pepper"));
    // A single "&" in a Qt menu text marks a shortcut letter, so the shown names double it. The
    // data keeps the plain text, since it is parsed back into a preset.
    EXPECT_EQ(MenuLines(*panel->group->PresetMenu()),
              QStringList({"[ ] *Off\tFactory: -8-Off", "> Border", "  [ ] Black\tFactory: Border__Black",
                           "  [ ] White\tFactory: Border__White", "> Ink && Paper", "  [ ] Paper\tFactory: Paper",
                           "[x] Salt && Pepper\tFactory: Salt & Pepper", "[ ] Soft\tFactory: Soft",
                           "[ ] Soft Glow\tFactory: Soft Glow", "--- User Settings", "[ ] Mine\tUser: Mine"}));
    EXPECT_EQ(Entry(*panel->group->PresetMenu(), "Factory: Border__Black")->toolTip(), "A black frame");
    EXPECT_EQ(panel->group->ComboBox()->currentEntry, Entry(*panel->group->PresetMenu(), "Factory: Salt & Pepper"));

    // The combo box shows an entry's description as its tool tip, in a submenu too.
    QAction* black = Entry(*panel->group->PresetMenu(), "Factory: Border__Black");
    // The action's parent is the submenu that holds it. The assertion below stops the test if that
    // is not so, before the pointer is used.
    QMenu* border = qobject_cast<QMenu*>(black->parent());
    ASSERT_NE(border, nullptr);
    // The submenu has to be laid out before actionGeometry can give the entry's place. The tool
    // tip event is then sent by hand, which spares the wait for the hover delay.
    border->popup(QPoint(0, 0));
    const QPoint at = border->actionGeometry(black).center();
    QHelpEvent tip(QEvent::ToolTip, at, border->mapToGlobal(at));
    QApplication::sendEvent(border, &tip);
    EXPECT_EQ(QToolTip::text(), "A black frame");
    border->hide();

    // A group without readable factory presets has no "User Settings" separator.
    panel.reset();
    WritePreset(userBase, "Vignette", "Mine", "Mine", "", none);
    panel = std::make_unique<PresetPanel>(*FindPresetGroup("Vignette"), *window);
    EXPECT_EQ(MenuLines(*panel->group->PresetMenu()),
              QStringList({"[x] Custom (*modified)", "---", "[ ] Mine\tUser: Mine"}));
    // The missing factory group folder is not created; the user one is.
    EXPECT_FALSE(QFileInfo::exists(factoryBase + "/Vignette"));
    EXPECT_TRUE(QFileInfo(userBase + "/Vignette").isDir());
}

TEST_F(PresetTest, NoFactoryFolderListsNothingAndCreatesNothing)
{
    // Set after the constructor has applied "Factory: -8-Off" and before the menu is built. With
    // the folder gone that preset no longer resolves, so the group shows "Custom".
    qputenv("VELOSTRA_APPDATA_DIR", root.filePath("nowhere").toLocal8Bit());
    PresetGroupbox& group = Focus();
    EXPECT_EQ(MenuLines(*group.PresetMenu()), QStringList({"[x] Custom (*modified)", "---"}));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("nowhere")));
    EXPECT_TRUE(QFileInfo(userBase + "/Focus").isDir());
}

TEST_F(PresetTest, FilesChangedOutsideShowAtTheNextRebuild)
{
    PresetGroupbox& group = Focus();
    // Rewritten by another program: the cache sees the new size and time.
    ParameterMap map = MakeDefaultParameterMap();
    map.insert(Key::SEls, QVariantMap{{QLocale::system().name(), QStringLiteral("Crisp and Clear")}});
    // Written with the writer itself, since WritePreset would also drop the cached entry and hide
    // whether the cache notices the change.
    ASSERT_TRUE(SettingWriter::WriteFile(factoryBase + "/Focus/Crisp.f1s", map, "Focus"));
    QFile::remove(factoryBase + "/Focus/Soft Focus.f1s");
    // Taken after the writes and compared as a difference, so files opened earlier do not count.
    const long long opens = PresetFileOpenCount();
    group.BuildPresetMenu();
    EXPECT_EQ(PresetFileOpenCount() - opens, 1) << "only the changed file is read again";
    // The shown text follows the header of the rewritten file, while the data still follows its
    // file name, "Factory: Crisp".
    EXPECT_EQ(MenuLines(*group.PresetMenu()),
              QStringList({"[x] *Off\tFactory: -8-Off", "[ ] Crisp and Clear\tFactory: Crisp", "--- User Settings"}));
}

// ---- around the open menu ----

TEST_F(PresetTest, HoverPreviewsAndClosingRestores)
{
    PresetGroupbox& group = Focus();
    // The starting point is an edited preset, so that closing the menu has to bring back the value
    // 12 and the edited state, not just a preset from disk.
    Edit(Key::CFsa, 12.0);
    ASSERT_EQ(Parameters().value(Key::SEmo).toBool(), true);
    // The edit has set this flag. It is cleared here so that the check after closing can tell
    // whether the previews left it set.
    Parameters().insert(Key::SEmo, false);
    const int titles = window->titleUpdates;

    // Opening through the combo box takes the place of the SaveParameters call in the next test,
    // and hiding the menu restores the state held from then.
    group.ComboBox()->showPopup();
    QMenu& menu = *group.PresetMenu();
    ASSERT_TRUE(menu.isVisible());
    QSignalSpy finished(&group, &PresetGroupbox::PresetFinishedLoading);
    group.menu_hover(Entry(menu, "Factory: Crisp"));
    EXPECT_EQ(Parameters().value(Key::CFsa).toDouble(), 35.0);
    EXPECT_FALSE(window->presetPreview) << "the trial ends with the push";
    group.menu_hover(Entry(menu, "Factory: Soft Focus"));
    EXPECT_EQ(Parameters().value(Key::CFsa).toDouble(), 0.0);
    EXPECT_EQ(finished.count(), 2);
    // Two previews have finished loading by now, but neither may leave an undo step, because they
    // are taken back when the menu closes.
    EXPECT_EQ(window->undoSteps.size(), 0u);
    menu.hide();

    EXPECT_EQ(Parameters().value(Key::CFsa).toDouble(), 12.0);
    EXPECT_EQ(Parameters().value(Key::PRfo).toString(), "Custom_Factory: -8-Off");
    EXPECT_EQ(Parameters().value(Key::SEmo), QVariant(false));
    EXPECT_GT(window->titleUpdates, titles);
    EXPECT_EQ(group.ComboBox()->itemText(0), "*Off*");

    // Reopened at once (a click closing the menu): the guard keeps it closed.
    QSignalSpy collapsed(group.ComboBox(), &PresetComboBox::menuCollapsed);
    group.ComboBox()->showPopup();
    EXPECT_FALSE(menu.isVisible());
    EXPECT_EQ(collapsed.count(), 1);

    // The entry previewed last is not previewed again first thing.
    Parameters().insert(Key::CFsa, 3.0);
    const int previews = finished.count();
    group.menu_hover(Entry(menu, "Factory: Soft Focus"));
    EXPECT_EQ(finished.count(), previews);
    group.menu_hover(Entry(menu, "Factory: Crisp"));
    EXPECT_EQ(finished.count(), previews + 1);
}

TEST_F(PresetTest, ChoosingInTheOpenMenuKeepsTheChoice)
{
    PresetGroupbox& group = Focus();
    // Stands in for opening the menu, so the saved state is "*Off" with CFsa 0.
    group.SaveParameters();
    group.menu_hover(Entry(*group.PresetMenu(), "Factory: Soft Focus"));
    // Choosing an entry must give up the saved state. Otherwise the restores that follow would
    // replace the chosen 35 with the old 0.
    Entry(*group.PresetMenu(), "Factory: Crisp")->trigger();
    group.RestoreParameters();
    group.RestoreParameters(); // the hide and the click's showPopup both restore
    EXPECT_EQ(Parameters().value(Key::CFsa).toDouble(), 35.0);
    EXPECT_EQ(Parameters().value(Key::PRfo).toString(), "Factory: Crisp");
}

TEST_F(PresetTest, UpAndDownStepThroughTheFlattenedMenu)
{
    // Gives the flattened order *Off, Crisp, Toy, Wide, Soft Focus and Zed. Zed alone has the
    // amount 7, so the parameter checked after the last step shows that its values were loaded
    // too.
    WritePreset(factoryBase, "Focus", "Lens__Toy", "Toy", "Lens", FocusValues(5, 5, 5));
    WritePreset(factoryBase, "Focus", "Lens__Wide", "Wide", "Lens", FocusValues(6, 6, 6));
    WritePreset(userBase, "Focus", "Zed", "Zed", "", FocusValues(7, 7, 7));
    PresetGroupbox& group = Focus();
    PresetComboBox& combo = *group.ComboBox();
    const auto press = [&](int key) {
        // The key goes straight to the closed combo box, so the test does not depend on which
        // window has the focus.
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&combo, &event);
        return group.CurrentPreset().DisplayText();
    };
    EXPECT_EQ(press(Qt::Key_Up), "Factory: -8-Off") << "Up on the first entry";
    EXPECT_EQ(press(Qt::Key_Down), "Factory: Crisp");
    EXPECT_EQ(press(Qt::Key_Down), "Factory: Lens__Toy");
    EXPECT_EQ(press(Qt::Key_Down), "Factory: Lens__Wide");
    EXPECT_EQ(press(Qt::Key_Down), "Factory: Soft Focus") << "out of the submenu to the next entry";
    EXPECT_EQ(press(Qt::Key_Down), "User: Zed") << "over the separator";
    EXPECT_EQ(Parameters().value(Key::CFsa).toDouble(), 7.0);
    EXPECT_EQ(press(Qt::Key_Down), "User: Zed") << "Down on the last entry";
    // A plain QComboBox may select by letter, page through its items or open its list on these
    // keys. Here they must change neither the preset nor the menu.
    for (int key : {int(Qt::Key_A), int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_PageUp)})
        EXPECT_EQ(press(key), "User: Zed");
    EXPECT_FALSE(group.PresetMenu()->isVisible());
}

// ---- the check after a setting was loaded ----

TEST_F(PresetTest, VerifyPresetAfterASettingLoads)
{
    PresetGroupbox& group = Focus();
    // Follows the order of a real load: apply the setting, push it to the controls, then verify.
    // Values are laid over the current parameters, so keys that a call leaves out keep what an
    // earlier call set.
    const auto load = [&](const char* preset, const ParameterMap& values) {
        KLResult result;
        ParameterMap map = Parameters();
        for (auto [key, value] : values.asKeyValueRange())
            map.insert(key, value);
        map.insert(Key::PRfo, QString::fromLatin1(preset));
        facade->ApplySetting(result, map);
        window->CopyCurrentParametersToControls();
        group.VerifyPreset();
        return group.CurrentPreset();
    };
    EXPECT_EQ(load("Factory: Crisp", FocusValues(35, 20, 4)).kind, Factory);
    // The radius 20 and threshold 4 remain from the load before. The file holds CFbo as the
    // integer 0, and the double 0.0 must count as equal.
    EXPECT_EQ(load("Factory: Crisp", {{Key::CFbo, 0.0}, {Key::CFsa, 35.0}}).kind, Factory) << "int against double";

    // A factory preset that no longer matches stays a factory preset, edited.
    PresetId edited = load("Factory: Crisp", FocusValues(36, 20, 4));
    // One value is enough: the amount is 36 where the file has 35.
    EXPECT_EQ(edited.kind, Custom_Factory);
    EXPECT_EQ(edited.DisplayText(), "Custom_Factory: Crisp");
    EXPECT_EQ(group.ComboBox()->itemText(0), "Crisp*");
    // The check changes what the group shows, while the parameter keeps the text that came with
    // the setting.
    EXPECT_EQ(Parameters().value(Key::PRfo).toString(), "Factory: Crisp") << "nothing is reported";

    // The default preset that differs shows "Custom".
    EXPECT_EQ(load("Factory: -8-Off", FocusValues(1, 25, 0)).displayName, "Custom");

    // A key the file lacks is not compared; a key the file has and the values lack differs.
    ParameterMap partial = FocusValues(8, 9, 10);
    partial.remove(Key::CFbr);
    WritePreset(userBase, "Focus", "Partial", "Partial", "", partial);
    ParameterMap other = FocusValues(8, 9, 10);
    other.insert(Key::CFbr, 77.0);
    // CFbr is 77, but the file has no such key, so the preset still matches.
    EXPECT_EQ(load("User: Partial", other).kind, User);
    // This is the opposite case: the file holds CFsa 8 and the parameters have no CFsa, so the
    // values must not match.
    Parameters().remove(Key::CFsa);
    group.SetValueWithKey(Key::PRfo, "User: Partial");
    EXPECT_FALSE(group.CurrentValuesMatchPreset());

    // A hidden group and a load by undo keep their preset.
    load("Factory: Crisp", FocusValues(35, 20, 4));
    window->undoInProgress = true;
    // Outside an undo these values would turn the preset into Custom_Factory, as the amount 36 did
    // above.
    EXPECT_EQ(load("Factory: Crisp", FocusValues(1, 2, 3)).kind, Factory);
    window->undoInProgress = false;
    panel->hide();
    EXPECT_EQ(load("Factory: Crisp", FocusValues(1, 2, 3)).kind, Factory);
}

// ---- save, rename, delete ----

TEST_F(PresetTest, SaveAsPresetWritesTheGroupsKeysOnly)
{
    PresetGroupbox& group = Focus();
    Entry(*group.PresetMenu(), "Factory: Crisp")->trigger();
    AnswerDialog("", "My Crisp", "Sharp");
    group.SavePresetSelected();

    ParameterMap saved = MakeDefaultParameterMap();
    ASSERT_TRUE(SettingReader::Read(UserFile("My Crisp.f1s"), saved));
    QString name, category, description;
    EXPECT_TRUE(SettingReader::ReadHeader(UserFile("My Crisp.f1s"), "Focus", name, category, description));
    EXPECT_EQ(name, "My Crisp");
    EXPECT_EQ(description, "Sharp");
    // The header keys are taken out, so that what remains can be compared with the seven Focus
    // values exactly. A key of another group in the file would make the comparison fail.
    for (int key : {Key::SEls, Key::SElc, Key::SEld, Key::SEna, Key::SEca, Key::SEde})
        saved.remove(key);
    EXPECT_EQ(saved, FocusValues(35, 20, 4));
    EXPECT_EQ(Parameters().value(Key::PRfo).toString(), "User: My Crisp");
    // No BuildPresetMenu is called here: saving rebuilds the menu and selects the new preset by
    // itself.
    EXPECT_EQ(MenuLines(*group.PresetMenu()).last(), "[x] My Crisp\tUser: My Crisp");

    // Under a category; the categories offered are the user ones.
    AnswerDialog("Portrait & Skin", "Soft");
    group.SavePresetSelected();
    // The file name joins category and name with two underscores, and "&" stays as it is.
    EXPECT_TRUE(QFileInfo::exists(UserFile("Portrait & Skin__Soft.f1s")));
    EXPECT_EQ(group.CollectUserCategories(), QStringList({"Portrait & Skin"}));

    // Saving over an existing one asks; No keeps the file.
    const QByteArray before = [&] {
        // The file is closed when this lambda returns, so no open handle is in the way of the save
        // below.
        QFile file(UserFile("My Crisp.f1s"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    // Makes the current values differ from the file. Without this edit an overwrite might write
    // the same bytes and go unnoticed.
    Edit(Key::CFsa, 90.0);
    AnswerDialog("", "My Crisp");
    prompt.buttons.push_back(QMessageBox::No);
    group.SavePresetSelected();
    EXPECT_EQ(prompt.asked.back().text,
              " 'My Crisp' already exists. Would you like to replace it? This operation cannot be undone");
    QFile file(UserFile("My Crisp.f1s"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);

    // With no named preset the proposal is "New Setting".
    group.MakeModeCustom();
    prompt.dialogs.push_back([](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QLineEdit*>("nameEdit")->text(), "New Setting");
        return int(QDialog::Rejected);
    });
    group.SavePresetSelected();
}

TEST_F(PresetTest, SaveThatCannotWriteChangesNothing)
{
    PresetGroupbox& group = Focus();
    WritePreset(userBase, "Focus", "Kept", "Kept", "", FocusValues(1, 2, 3));
    // A folder of the same name makes the write fail whatever rights the user running the tests
    // has.
    QDir().mkpath(UserFile("Blocked.f1s")); // a folder in the way of the file
    group.SetValueWithKey(Key::PRfo, "User: Kept");
    const int undo = int(window->undoSteps.size());
    AnswerDialog("", "Blocked");
    // Answers a question about replacing the existing name, so that the save goes on as far as the
    // writing.
    prompt.buttons.push_back(QMessageBox::Yes);
    group.SavePresetSelected();
    EXPECT_EQ(prompt.MessageTexts().last(), "Velostra: The file could not be written.");
    EXPECT_EQ(group.CurrentPreset().DisplayText(), "User: Kept");
    EXPECT_TRUE(QFileInfo(UserFile("Blocked.f1s")).isDir());
    EXPECT_EQ(int(window->undoSteps.size()), undo);
}

TEST_F(PresetTest, RenameMovesTheFileAndKeepsItsValues)
{
    const QString old = WritePreset(userBase, "Focus", "Mine", "Mine", "", FocusValues(1, 2, 3), "old words");
    PresetGroupbox& group = Focus();
    group.SetValueWithKey(Key::PRfo, "User: Mine");
    prompt.dialogs.push_back([](QDialog& dialog) {
        // The dialog must come up with the description from the file, which is why this test
        // queues its own answer and does not use AnswerDialog.
        EXPECT_EQ(dialog.findChild<QTextEdit*>("descriptionEdit")->toPlainText(), "old words");
        dialog.findChild<QRadioButton*>("newButton")->setChecked(true);
        dialog.findChild<QLineEdit*>("newCategoryEdit")->setText("Portrait");
        dialog.findChild<QLineEdit*>("nameEdit")->setText("Soft Skin");
        dialog.accept();
        return dialog.result();
    });
    group.RenamePresetSelected();
    EXPECT_FALSE(QFileInfo::exists(old));
    ParameterMap renamed = MakeDefaultParameterMap();
    ASSERT_TRUE(SettingReader::Read(UserFile("Portrait__Soft Skin.f1s"), renamed));
    EXPECT_EQ(renamed.value(Key::CFst).toDouble(), 3.0);
    // The new name replaces the old one under the same locale and is not added as a second entry.
    EXPECT_EQ(renamed.value(Key::SEls).toMap().size(), 1);
    EXPECT_EQ(group.CurrentPreset().DisplayText(), "User: Portrait__Soft Skin");
    // Skips the three factory entries *Off, Crisp and Soft Focus.
    EXPECT_EQ(MenuLines(*group.PresetMenu()).mid(3),
              QStringList({"--- User Settings", "> Portrait", "  [x] Soft Skin\tUser: Portrait__Soft Skin"}));

    // A preset whose file cannot be read is not renamed (nor emptied, nor deleted).
    QFile damaged(UserFile("Portrait__Soft Skin.f1s"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("<setting");
    damaged.close();
    // No dialog answer is queued this time: the unreadable file has to end the rename with a
    // message before the dialog is needed.
    group.RenamePresetSelected();
    EXPECT_EQ(prompt.MessageTexts().last(), "Velostra: The preset 'Soft Skin' could not be read.");
    EXPECT_TRUE(QFileInfo::exists(UserFile("Portrait__Soft Skin.f1s")));
    EXPECT_EQ(group.CurrentPreset().DisplayText(), "User: Portrait__Soft Skin");
}

TEST_F(PresetTest, DeleteAsksAndRemovesTheUserPreset)
{
    WritePreset(userBase, "Focus", "Mine", "Mine", "", FocusValues(1, 2, 3));
    PresetGroupbox& group = Focus();
    group.SetValueWithKey(Key::PRfo, "User: Mine");
    prompt.buttons.push_back(QMessageBox::No);
    group.DeletePresetSelected();
    // An assertion, because back() on an empty list is undefined.
    ASSERT_FALSE(prompt.asked.empty());
    EXPECT_EQ(prompt.asked.back().text, "Are you sure you want to delete 'Mine'? This operation cannot be undone");
    EXPECT_EQ(prompt.asked.back().title, "Velostra");
    EXPECT_TRUE(QFileInfo::exists(UserFile("Mine.f1s")));

    prompt.buttons.push_back(QMessageBox::Yes);
    group.DeletePresetSelected();
    EXPECT_FALSE(QFileInfo::exists(UserFile("Mine.f1s")));
    // With its file gone the preset falls back to Custom but remembers the deleted name, and
    // Delete and Rename go off with it.
    EXPECT_EQ(group.CurrentPreset().kind, Custom);
    EXPECT_EQ(group.CurrentPreset().priorDisplayName, "Mine");
    EXPECT_EQ(MenuLines(*group.PresetMenu()).value(0), "[x] Custom (*modified)");
    EXPECT_EQ(ManageState(group), "Save As Preset+ Delete- Rename-");
    // Neither SetValueWithKey nor the deletion writes this parameter, so it still holds the text
    // set by the fixture.
    EXPECT_EQ(Parameters().value(Key::PRfo).toString(), "Factory: -8-Off") << "nothing is reported";
}

// ---- the disclosure layout ----

TEST_F(PresetTest, DisclosureStateIsStoredAndShared)
{
    QWidget host;
    auto* layout = new DisclosureLayout(kPresetDisclosureKey);
    // The host takes over the layout, and the widgets become its children as they are added, so
    // none of them is deleted by hand.
    host.setLayout(layout);
    layout->addLayout(layout->controlBox);
    auto* hidden = new QWidget;
    auto* kept = new QWidget;
    // The second argument tells whether the widget stays visible while the layout is closed.
    layout->AddWidget(hidden, false);
    layout->AddWidget(kept, true);
    host.show();
    // Relies on there being no stored state for this key yet, in which case the layout starts
    // closed.
    EXPECT_FALSE(layout->IsOpen());
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_TRUE(kept->isVisible());
    QSignalSpy clicked(layout, &DisclosureLayout::disclosureClicked);
    layout->disclosureButton->click();
    EXPECT_TRUE(hidden->isVisible());
    EXPECT_EQ(clicked.value(0).value(0).toBool(), true);
    EXPECT_EQ(QSettings().value("FilterDialog/Velostra/Preset Groupbox (1347576947)"), QVariant(true));

    // A second layout with the same key reads the stored state when it is constructed, so it is
    // open without a click of its own.
    DisclosureLayout next(kPresetDisclosureKey);
    EXPECT_TRUE(next.IsOpen());
}

} // namespace
