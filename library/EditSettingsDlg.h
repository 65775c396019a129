#pragma once
// "Settings Properties": the modal dialog in which the user names a setting, gives
// it a category (none, an existing one or a new one) and a description. The settings
// library runs it through RunDialog; the presets build it directly and read the
// three accessors. Widgets carry object names ("nameEdit", "noneButton",
// "existingButton", "newButton", "categoryCombo", "newCategoryEdit",
// "descriptionEdit", "okButton", "cancelButton") so scripted answers can fill it in.
#include <QDialog>
#include <QString>
#include <QStringList>

#include "filter/ParameterMap.h"

class QComboBox;
class QLineEdit;
class QRadioButton;
class QTextEdit;
class SettingsTreeWidget;

class EditSettingsDlg : public QDialog
{
    Q_OBJECT

public:
    // categories are offered under "Existing" in the given order; showCategory false
    // hides the category box.
    EditSettingsDlg(QWidget* parent, const QString& name, const QString& category, const QStringList& categories,
                    const QString& description, bool showCategory);

    // The name as typed (not trimmed).
    QString GetSettingName() const;
    // Empty for "None" (or no choice), the combo's text for "Existing", the new
    // category as typed for "New".
    QString GetSettingCategory() const;
    // The description, trimmed at both ends.
    QString GetSettingDescription() const;

    // Shows the dialog for a setting of list (its categories offered, sorted by code
    // units) through Prompt().RunDialog; on OK the three texts take the input and the
    // answer is true, on Cancel they stay and the answer is false.
    static bool RunDialog(SettingsTreeWidget* list, QString& name, QString& category, QString& description);
    // Writes the three texts into 'SEna', 'SEca', 'SEde' and into the system locale's
    // entry of 'SEls', 'SElc', 'SEld' (SettingLocaleName). A text that differs from
    // the map's 'SEna', 'SEca' or 'SEde' replaces that text in every locale the
    // setting carries; an unchanged one leaves the other locales' texts as they are.
    static void ApplyToParameters(ParameterMap& map, const QString& name, const QString& category,
                                  const QString& description);

public slots:
    // Refuses a name that is empty or only blanks ("The Name cannot be empty").
    void accept() override;

private:
    QRadioButton* noneButton;
    QRadioButton* existingButton;
    QRadioButton* newButton;
    QComboBox* categoryCombo;
    QLineEdit* newCategoryEdit;
    QLineEdit* nameEdit;
    QTextEdit* descriptionEdit;
};
