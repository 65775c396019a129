// The setting properties dialog: its starting state, its answers and the refusal of
// an empty name.
#include <QPushButton>

#include "library/EditSettingsDlg.h"
#include "library/tests/LibraryTestSupport.h"

namespace {

class EditSettingsDlgTest : public LibraryTest
{
protected:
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
        EXPECT_FALSE(Child<QComboBox>(dialog, "categoryCombo")->isEnabled());
        Child<QLineEdit>(dialog, "newCategoryEdit")->clear();
        EXPECT_EQ(dialog.GetSettingCategory(), QString()); // an empty new category is none
    }
    {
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
        dialog.setResult(QDialog::Rejected);
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(prompt.MessageTexts(), (QStringList{QStringLiteral("Velostra: The Name cannot be empty"),
                                                  QStringLiteral("Velostra: The Name cannot be empty")}));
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
    MakeLists();
    QStringList offered;
    prompt.dialogs.push_back([&](QDialog& dialog) {
        auto* combo = Child<QComboBox>(dialog, "categoryCombo");
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i);
        Child<QLineEdit>(dialog, "nameEdit")->setText(QStringLiteral(" New Name "));
        Child<QTextEdit>(dialog, "descriptionEdit")->setPlainText(QStringLiteral("\n\n  A text  \n\n"));
        return int(QDialog::Accepted);
    });
    QString name = QStringLiteral("Old"), category = QStringLiteral("Zeta"), description;
    ASSERT_TRUE(EditSettingsDlg::RunDialog(user.get(), name, category, description));
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Zeta"), QStringLiteral("alpha")}));
    EXPECT_EQ(name, QStringLiteral(" New Name "));
    EXPECT_EQ(category, QStringLiteral("Zeta"));
    EXPECT_EQ(description, QStringLiteral("A text"));
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].kind, PromptKind::Dialog);
    EXPECT_EQ(prompt.asked[0].title, QStringLiteral("Settings Properties"));

    // Cancel leaves the texts alone.
    prompt.dialogs.push_back([](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_FALSE(EditSettingsDlg::RunDialog(user.get(), name, category, description));
    EXPECT_EQ(name, QStringLiteral(" New Name "));
}

TEST_F(EditSettingsDlgTest, ApplyToParametersKeepsOtherLocales)
{
    ParameterMap map = MakeDefaultParameterMap();
    map.insert(Key::SEls, QVariantMap{{QStringLiteral("de_DE"), QStringLiteral("Warm")},
                                      {QStringLiteral("fr_FR"), QStringLiteral("Chaud")},
                                      {Locale(), QStringLiteral("Old")}});
    map.insert(Key::SElc, QStringLiteral("not a map"));
    EditSettingsDlg::ApplyToParameters(map, QStringLiteral("Warm Look"), QStringLiteral("Mine"), QStringLiteral("D"));
    EXPECT_EQ(map.value(Key::SEna).toString(), QStringLiteral("Warm Look"));
    EXPECT_EQ(map.value(Key::SEca).toString(), QStringLiteral("Mine"));
    EXPECT_EQ(map.value(Key::SEde).toString(), QStringLiteral("D"));
    EXPECT_EQ(map.value(Key::SEls).toMap(),
              (QVariantMap{{QStringLiteral("de_DE"), QStringLiteral("Warm")},
                           {QStringLiteral("fr_FR"), QStringLiteral("Chaud")},
                           {Locale(), QStringLiteral("Warm Look")}}));
    EXPECT_EQ(map.value(Key::SElc).toMap(), (QVariantMap{{Locale(), QStringLiteral("Mine")}}));
    EXPECT_EQ(map.value(Key::SEld).toMap(), (QVariantMap{{Locale(), QStringLiteral("D")}}));
}

} // namespace
