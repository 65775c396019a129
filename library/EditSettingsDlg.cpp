/*
 * Collects a setting's name, category and description in a modal dialog and writes such texts into
 * a parameter map. The constructor turns the given category into a radio choice, and the buttons'
 * toggled signals keep the combo and the line edit in step with it. RunDialog gathers the
 * categories from a tree, runs the dialog and copies the accessors' results out after OK.
 * ApplyToParameters is a separate step that needs no dialog: it compares the new texts with the
 * map's old ones to decide which locales to overwrite.
 */
#include "library/EditSettingsDlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <algorithm>

#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "filter/SettingFileName.h"
#include "library/SettingsTreeWidget.h"
#include "platform/prompt/Prompt.h"

EditSettingsDlg::EditSettingsDlg(QWidget* parent, const QString& name, const QString& category,
                                 const QStringList& categories, const QString& description, bool showCategory)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("EditSettingsDlg"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* nameLabel = new QLabel(tr("Setting Name:    "), this);
    auto* descriptionLabel = new QLabel(tr("Description:     "), this);
    nameEdit = new QLineEdit(name, this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameEdit->setToolTip(tr("You can edit the setting name here.\nThe setting name is displayed on the Settings tab."));
    auto* categoryBox = new QGroupBox(tr("Category"), this);
    categoryBox->setToolTip(tr("You can change the category using these controls. You can select\nNone, use one of "
                               "the existing categories or create a new one."));
    auto* okButton = new QPushButton(tr("OK"), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setToolTip(tr("Close the dialog and apply changes"));
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setToolTip(tr("Close the dialog and discard changes"));
    noneButton = new QRadioButton(tr("None"), categoryBox);
    noneButton->setObjectName(QStringLiteral("noneButton"));
    existingButton = new QRadioButton(tr("Existing"), categoryBox);
    existingButton->setObjectName(QStringLiteral("existingButton"));
    newButton = new QRadioButton(tr("New"), categoryBox);
    newButton->setObjectName(QStringLiteral("newButton"));
    categoryCombo = new QComboBox(categoryBox);
    categoryCombo->setObjectName(QStringLiteral("categoryCombo"));
    newCategoryEdit = new QLineEdit(categoryBox);
    newCategoryEdit->setObjectName(QStringLiteral("newCategoryEdit"));
    descriptionEdit = new QTextEdit(this);
    descriptionEdit->setObjectName(QStringLiteral("descriptionEdit"));
    descriptionEdit->setAcceptRichText(false);
    descriptionEdit->setPlainText(description);
    descriptionEdit->setToolTip(tr("Enter the description of your setting here. It will be displayed as a tooltip\n"
                                   "when you hover your mouse over the setting on the Settings tab."));
    descriptionEdit->setMaximumHeight(70);

    connect(okButton, &QPushButton::clicked, this, &EditSettingsDlg::accept);
    connect(cancelButton, &QPushButton::clicked, this, &EditSettingsDlg::reject);
    // Checking a radio button unchecks the previous one first, so the old button's toggled(false)
    // arrives before the new one's toggled(true), and the latter decides. Going from None to New
    // first enables both fields, then disables the combo again. The connections must stand before
    // the setChecked calls below, which rely on them for the initial enabled state.
    connect(noneButton, &QRadioButton::toggled, categoryCombo, &QWidget::setDisabled);
    connect(noneButton, &QRadioButton::toggled, newCategoryEdit, &QWidget::setDisabled);
    connect(existingButton, &QRadioButton::toggled, categoryCombo, &QWidget::setEnabled);
    connect(existingButton, &QRadioButton::toggled, newCategoryEdit, &QWidget::setDisabled);
    connect(newButton, &QRadioButton::toggled, categoryCombo, &QWidget::setDisabled);
    connect(newButton, &QRadioButton::toggled, newCategoryEdit, &QWidget::setEnabled);

    categoryCombo->addItems(categories);

    auto* boxLayout = new QGridLayout(categoryBox);
    boxLayout->addWidget(noneButton, 0, 0);
    boxLayout->addWidget(existingButton, 1, 0);
    boxLayout->addWidget(categoryCombo, 1, 1, 1, 3);
    boxLayout->addWidget(newButton, 2, 0);
    boxLayout->addWidget(newCategoryEdit, 2, 1, 1, 3);

    auto* layout = new QGridLayout(this);
    layout->addWidget(nameLabel, 0, 0);
    layout->addWidget(nameEdit, 0, 2, 1, 3);
    layout->addWidget(categoryBox, 1, 0, 1, 5);
    layout->addWidget(descriptionLabel, 5, 0);
    layout->addWidget(descriptionEdit, 5, 2, 1, 3);
    layout->addWidget(okButton, 7, 3);
    layout->addWidget(cancelButton, 7, 4);

    // With no categories to offer, Existing cannot be picked; a non-empty category then finds no
    // match below and lands under New.
    if (categories.isEmpty()) {
        categoryCombo->setEnabled(false);
        existingButton->setEnabled(false);
    }
    // The match respects letter case: with "Film" in the combo, "film" gives -1 and is filled in
    // as a new category.
    const int existing = category.isEmpty() ? -1 : categoryCombo->findText(category, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (existing >= 0) {
        existingButton->setChecked(true);
        categoryCombo->setCurrentIndex(existing);
    } else if (!category.isEmpty()) {
        newButton->setChecked(true);
        newCategoryEdit->setText(category);
    } else {
        noneButton->setChecked(true);
        // The combo stands on its first entry although it is disabled, so a switch to Existing has
        // a category ready; without entries the index is -1.
        categoryCombo->setCurrentIndex(categoryCombo->count() > 0 ? 0 : -1);
    }
    // Hiding the box leaves its buttons and fields set, so GetSettingCategory still answers with
    // the category passed in.
    if (!showCategory)
        categoryBox->hide();
    setWindowTitle(tr("Settings Properties"));
    nameEdit->setFocus();
    nameEdit->selectAll();
    okButton->setDefault(true);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString EditSettingsDlg::GetSettingName() const
{
    return nameEdit->text();
}

QString EditSettingsDlg::GetSettingCategory() const
{
    // The checked button alone decides, whatever the other fields hold. New with an empty line
    // edit gives the same answer as None, since accept() checks just the name.
    if (existingButton->isChecked())
        return categoryCombo->currentText();
    if (newButton->isChecked())
        return newCategoryEdit->text();
    return QString();
}

QString EditSettingsDlg::GetSettingDescription() const
{
    return descriptionEdit->toPlainText().trimmed();
}

void EditSettingsDlg::accept()
{
    // A name of blanks only would name the hidden file ".f1s": refuse it like an
    // empty one.
    if (nameEdit->text().trimmed().isEmpty()) {
        PromptCritical(this, SettingsFilterName(), tr("The Name cannot be empty"));
        // Returning without QDialog::accept() keeps the dialog open with the input intact. The
        // trimming serves the test alone: " Warm " passes and is returned with its blanks.
        return;
    }
    QDialog::accept();
}

bool EditSettingsDlg::RunDialog(SettingsTreeWidget* list, QString& name, QString& category, QString& description)
{
    QStringList categories;
    if (list) {
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            // A top-level item with children is a category; one without is a setting that has no
            // category, so its text must not be offered.
            if (list->topLevelItem(i)->childCount() > 0)
                categories.append(list->topLevelItem(i)->text(0));
        }
    }
    std::sort(categories.begin(), categories.end(),
              [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseSensitive) < 0; });
    EditSettingsDlg dialog(list, name, category, categories, description, true);
    if (Prompt().RunDialog(dialog) != QDialog::Accepted)
        return false;
    category = dialog.GetSettingCategory();
    name = dialog.GetSettingName();
    description = dialog.GetSettingDescription();
    return true;
}

void EditSettingsDlg::ApplyToParameters(ParameterMap& map, const QString& name, const QString& category,
                                        const QString& description)
{
    const QString locale = SettingLocaleName(QLocale::system());
    // A value that is not a map counts as an empty one, so the code below can loop over the result
    // and insert into it without further checks.
    auto texts = [&map](int key) {
        const QVariant value = map.value(key);
        return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
    };
    // Every locale the setting carries a text in: a text the user changed replaces
    // that text in each of them, or the other languages would keep the old name.
    QStringList locales{locale};
    // The list is the union over the three keys, so a changed text also reaches locales that had
    // no entry for it. With names in locales A and B and a description in C, a changed name is
    // written to A, B and C.
    for (int key : {Key::SEls, Key::SElc, Key::SEld}) {
        for (const QString& other : texts(key).keys()) {
            if (!locales.contains(other))
                locales.append(other);
        }
    }
    const struct
    {
        int key;
        int localized;
        const QString& text;
    } entries[] = {{Key::SEls, Key::SEna, name}, {Key::SElc, Key::SEca, category}, {Key::SEld, Key::SEde, description}};
    for (const auto& entry : entries) {
        QVariantMap byLocale = texts(entry.key);
        // The old text must be read before the insert below overwrites it. Say A is the system
        // locale and the names are "Warm" in 'SEna' and A, "Warm tone" in B: passing "Warm" leaves
        // B alone, passing "Soft" puts "Soft" into both.
        if (entry.text == map.value(entry.localized).toString()) {
            byLocale.insert(locale, entry.text);
        } else {
            for (const QString& each : locales)
                byLocale.insert(each, entry.text);
        }
        map.insert(entry.key, byLocale);
        map.insert(entry.localized, entry.text);
    }
}
