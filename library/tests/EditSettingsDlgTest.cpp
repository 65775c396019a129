// The setting properties dialog: its starting state, its answers and the refusal of
// an empty name.
#include <QPushButton>

#include "library/EditSettingsDlg.h"
#include "library/tests/LibraryTestSupport.h"

namespace {

// Checks the dialog by driving the real widgets, found by object name, and reading back its
// answers. The tests either build the dialog directly and call accept() on it, or go through
// RunDialog with a scripted handler that plays the user. The last test opens no dialog and runs
// ApplyToParameters on plain parameter maps. Folders, stored settings, lists and the prompt that
// catches message boxes come from LibraryTest.
class EditSettingsDlgTest : public LibraryTest
{
protected:
    // The object names and widget types in the dialog must match what the tests pass here. EXPECT
    // is used because the ASSERT macros return without a value and cannot stand in a function that
    // returns a pointer.
    template <typename T>
    static T* Child(QDialog& dialog, const char* name)
    {
        T* child = dialog.findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
};

TEST_F(EditSettingsDlgTest, StartingCategoryChoice)
{
    const QStringList categories{QStringLiteral("Land"), QStringLiteral("Portrait")};
    {
        // The list has "Portrait" in the same case, so the dialog starts on the existing
        // categories with that entry chosen.
        EditSettingsDlg dialog(nullptr, QStringLiteral("A"), QStringLiteral("Portrait"), categories, QString(), true);
        EXPECT_TRUE(Child<QRadioButton>(dialog, "existingButton")->isChecked());
        EXPECT_EQ(Child<QComboBox>(dialog, "categoryCombo")->currentText(), QStringLiteral("Portrait"));
        EXPECT_FALSE(Child<QLineEdit>(dialog, "newCategoryEdit")->isEnabled());
        EXPECT_EQ(dialog.GetSettingCategory(), QStringLiteral("Portrait"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Settings Properties"));
    }
    {
        // A category the list lacks (exact case): "New", filled in.
        EditSettingsDlg dialog(nullptr, QStringLiteral("A"), QStringLiteral("portrait"), categories, QString(), true);
        EXPECT_TRUE(Child<QRadioButton>(dialog, "newButton")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(dialog, "newCategoryEdit")->text(), QStringLiteral("portrait"));
        // The combo box has two entries here and is still disabled: it follows the chosen button,
        // not just whether there are categories.
        EXPECT_FALSE(Child<QComboBox>(dialog, "categoryCombo")->isEnabled());
        Child<QLineEdit>(dialog, "newCategoryEdit")->clear();
        // With "New" chosen, an emptied field does not fall back to an entry of the list.
        EXPECT_EQ(dialog.GetSettingCategory(), QString()); // an empty new category is none
    }
    {
        // With no categories at all the "existing" choice is disabled too, as there would be
        // nothing to pick.
        EditSettingsDlg dialog(nullptr, QStringLiteral("A"), QString(), {}, QString(), true);
        EXPECT_TRUE(Child<QRadioButton>(dialog, "noneButton")->isChecked());
        EXPECT_FALSE(Child<QRadioButton>(dialog, "existingButton")->isEnabled());
        EXPECT_FALSE(Child<QComboBox>(dialog, "categoryCombo")->isEnabled());
        EXPECT_EQ(dialog.GetSettingCategory(), QString());
    }
}

TEST_F(EditSettingsDlgTest, RefusesAnEmptyOrBlankName)
{
    EditSettingsDlg dialog(nullptr, QString(), QString(), {}, QString(), true);
    for (const QString& name : {QString(), QStringLiteral("   ")}) {
        Child<QLineEdit>(dialog, "nameEdit")->setText(name);
        // Set back before each try, so that an Accepted result could only come from the accept()
        // that follows.
        dialog.setResult(QDialog::Rejected);
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    // One message for each refused name; the three blanks count as empty.
    EXPECT_EQ(prompt.MessageTexts(), (QStringList{QStringLiteral("Velostra: The Name cannot be empty"),
                                                  QStringLiteral("Velostra: The Name cannot be empty")}));
    // The same dialog is used on, which shows that a refusal leaves it open to a corrected name.
    // Only the check ignores outer blanks; the answer keeps them, and SettingFileName trims them
    // later for the file name.
    Child<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral(" x "));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.GetSettingName(), QStringLiteral(" x ")); // untrimmed
}

TEST_F(EditSettingsDlgTest, RunDialogOffersSortedCategoriesAndAnswersTheInput)
{
    Store(userFolder, QStringLiteral("alpha"), QStringLiteral("One"));
    Store(userFolder, QStringLiteral("Zeta"), QStringLiteral("Two"));
    Store(userFolder, QString(), QStringLiteral("Loose"));
    // Must follow the Store calls, because the lists are filled from a scan of the folders and
    // RunDialog takes its categories from the list it is given.
    MakeLists();
    QStringList offered;
    // Queued before RunDialog is called, since the handler runs inside that call. What it returns
    // counts as the dialog's result, so it need not call accept().
    prompt.dialogs.push_back([&](QDialog& dialog) {
        auto* combo = Child<QComboBox>(dialog, "categoryCombo");
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i);
        Child<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral(" New Name "));
        Child<QTextEdit>(dialog, "descriptionEdit")->setPlainText(QStringLiteral("\n\n  A text  \n\n"));
        return int(QDialog::Accepted);
    });
    // These go in as the starting texts and come back as the answers.
    QString name = QStringLiteral("Old"), category = QStringLiteral("Zeta"), description;
    ASSERT_TRUE(EditSettingsDlg::RunDialog(user.get(), name, category, description));
    // The order goes by character code: "Z" (0x5A) comes before "a" (0x61). The setting without a
    // category adds no entry.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha")}));
    EXPECT_EQ(name, QStringLiteral(" New Name "));
    EXPECT_EQ(category, QStringLiteral("Zeta"));
    // The description loses its outer blanks and line breaks, unlike the name above.
    EXPECT_EQ(description, QStringLiteral("A text"));
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].kind, PromptKind::Dialog);
    EXPECT_EQ(prompt.asked[0].title, QStringLiteral("Settings Properties"));

    // Cancel leaves the texts alone.
    prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(EditSettingsDlg::RunDialog(user.get(), name, category, description));
    EXPECT_EQ(name, QStringLiteral(" New Name "));
}

TEST_F(EditSettingsDlgTest, ApplyToParametersReplacesAChangedTextInEveryLocale)
{
    // A factory look named in three locales; the texts the dialog was opened with are
    // the current locale's.
    const QString de = QStringLiteral("de_DE"), fr = QStringLiteral("fr_FR");
    ParameterMap factory = MakeDefaultParameterMap();
    // SEls, SElc and SEld hold one text per locale, SEna, SEca and SEde the current one. French is
    // left out of the category map below on purpose: a changed category must still reach it,
    // because the name map carries that locale.
    factory.insert(Key::SEls, QVariantMap{{de, QStringLiteral("Korn 3200")}, {fr, QStringLiteral("Grain 3200")},
                                          {Locale(), QStringLiteral("Pushed 3200 Grit")}});
    factory.insert(Key::SElc, QVariantMap{{de, QStringLiteral("Gepusht")}, {Locale(), QStringLiteral("Color Pushed")}});
    // A string in place of a map has no locale entries to keep, so a map has to be built anew:
    // with all three locales when the description changes, with the current one alone when it does
    // not.
    factory.insert(Key::SEld, QStringLiteral("not a map"));
    factory.insert(Key::SEna, QStringLiteral("Pushed 3200 Grit"));
    factory.insert(Key::SEca, QStringLiteral("Color Pushed"));
    factory.insert(Key::SEde, QStringLiteral("Heavy grain"));
    auto all = [&](const char* text) {
        return QVariantMap{{de, QString::fromUtf8(text)}, {fr, QString::fromUtf8(text)}, {Locale(), QString::fromUtf8(text)}};
    };
    const struct
    {
        const char* name;
        const char* category;
        const char* description;
        QVariantMap names, categories, descriptions;
    } cases[] = {
        // All three new: every locale the setting carries gets them.
        {"My Orange Grit", "Mine", "Mine too", all("My Orange Grit"), all("Mine"), all("Mine too")},
        // Only the category new: the names stay translated.
        {"Pushed 3200 Grit", "Mine", "Heavy grain", factory.value(Key::SEls).toMap(), all("Mine"),
         QVariantMap{{Locale(), QStringLiteral("Heavy grain")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, as ApplyToParameters changes the map in place and the second
        // case needs the factory texts to compare with.
        ParameterMap map = factory;
        EditSettingsDlg::ApplyToParameters(map, QString::fromUtf8(c.name), QString::fromUtf8(c.category),
                                           QString::fromUtf8(c.description));
        EXPECT_EQ(map.value(Key::SEna).toString(), QString::fromUtf8(c.name));
        EXPECT_EQ(map.value(Key::SEca).toString(), QString::fromUtf8(c.category));
        EXPECT_EQ(map.value(Key::SEde).toString(), QString::fromUtf8(c.description));
        EXPECT_EQ(map.value(Key::SEls).toMap(), c.names);
        EXPECT_EQ(map.value(Key::SElc).toMap(), c.categories);
        EXPECT_EQ(map.value(Key::SEld).toMap(), c.descriptions);
    }
}

} // namespace
