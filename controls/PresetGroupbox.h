#pragma once
// The titled box of one effect's controls with its preset chooser.
//
// How the filter window binds a group (the same as StandInControlWindow::
// ConnectPresetGroupbox does):
//   - build it with PresetGroupbox(presetKey, 'PRds', window, title, tool tip,
//     group folder, true); the table of the ten groups is PresetGroupDefinitions();
//   - bind every control with the window's ConnectControl, then hand it to the group
//     with AddParameterControl(control, true, true), or (control, false, false) for a
//     control placed in another widget's layout;
//   - connect window CurrentParametersChanged(int,QVariant) -> group SetValueWithKey,
//     group ValueChanged(int,QVariant) -> window OnUIParameterChanged,
//     group AddUndoStep() -> window AddStepToUndoStack,
//     facade newSettingLoaded() -> group VerifyPreset().
// The group owns one text parameter, its preset key, whose value names the preset it
// shows (PresetId's text form). An edit of one of its controls turns a Factory preset
// into Custom_Factory and a User preset into Custom and reports the new text. While
// the preset menu is open, hovered entries are previewed; closing it without a choice
// puts the values, the preset and 'SEmo' back. After a whole setting was loaded,
// VerifyPreset marks the preset edited when the group's values no longer match it.
// Preset files: factory ones are read only; user ones are written by Save As Preset
// and Rename (only the group's keys, one language entry, "filter" = group folder).
#include <QGroupBox>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include "controls/PresetId.h"
#include "filter/ParameterMap.h"

class DisclosureLayout;
class IControlWindow;
class ParameterControl;
class PresetComboBox;
class QAction;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

// One of the ten preset groups the filter window builds.
struct PresetGroupDefinition
{
    int presetKey;
    const char* title;   // untranslated; empty for the Focus, Grain and IR groups
    const char* toolTip; // untranslated
    const char* folder;
};
const QList<PresetGroupDefinition>& PresetGroupDefinitions();
// The definition whose folder is the text; null for none.
const PresetGroupDefinition* FindPresetGroup(const QString& folder);

// The disclosure key every group passes.
inline constexpr int kPresetDisclosureKey = 0x50526473; // 'PRds'

class PresetGroupbox : public QGroupBox
{
    Q_OBJECT

public:
    PresetGroupbox(int presetKey, int disclosureKey, IControlWindow* dialog, const QString& title,
                   const QString& comboToolTip, const QString& groupFolder, bool addDisclosureLayout);
    ~PresetGroupbox() override;

    // Adds a control: into the collapsible box when addToLayout is set, and wired both
    // ways to the group (its edits reach ParameterControlChanged, the group's values
    // reach its SetValueWithKey).
    void AddParameterControl(ParameterControl* control, bool keepVisible, bool addToLayout);

    // The keys of the group's controls, in control order.
    QList<int> CollectKeys() const;
    // Whether the current values of the group's keys equal those of the shown
    // preset's file (map values written as " -=- " triples are compared as maps).
    bool CurrentValuesMatchPreset();

    // Rebuilds both menus from the preset folders and the combo box text.
    void BuildPresetMenu();
    // Adds the entries of one folder listing (kind 0 factory, 1 user); true when at
    // least one was added.
    bool AddPresetEntries(int kind, const QString& folder, const QStringList& fileNames, QMenu* menu,
                          QMap<QString, QMenu*>& submenus);
    // Makes the preset the text names current and hands its values to the controls;
    // with previewOnly no undo step and no remembered state.
    void LoadPreset(PresetKind kind, const QString& text, bool previewOnly);
    // Emits ValueChanged for every value that belongs to one of the group's controls.
    void ApplyPresetValues(const ParameterMap& values);
    // The user categories (with "&" shown single) offered when saving.
    QStringList CollectUserCategories() const;

    const PresetId& CurrentPreset() const { return currentPreset; }
    int PresetKey() const { return presetKey; }
    const QString& GroupFolder() const { return groupFolder; }
    QMenu* PresetMenu() const { return presetMenu; }
    QMenu* ManageMenu() const { return manageMenu; }
    PresetComboBox* ComboBox() const { return comboBox; }
    QToolButton* ManageButton() const { return manageButton; }
    DisclosureLayout* Disclosure() const { return disclosureLayout; }
    const QList<ParameterControl*>& Controls() const { return controls; }

signals:
    void ValueChanged(int key, QVariant val);
    void ParameterValueChanged(int key, QVariant val);
    void disclosureClicked(bool open);
    void AddUndoStep();
    void PresetFinishedLoading(int key, bool userSetting);
    void ComboBoxExpanded(QStringList entries);

public slots:
    virtual void SetValueWithKey(int key, QVariant val);
    virtual void ParameterControlChanged(int key, QVariant val);
    void VerifyPreset();
    void SaveParameters();
    void RestoreParameters();
    void menu_hover(QAction* action);
    void HoverThisSetting(QString presetText);
    void OpenControlsButtonClicked(bool open);
    void MakeModeCustom();
    void MakeModeCustomWithName(QString name);
    void MakeModeNotCustom();
    void MakeModeNotCustomWithName(QString name);
    void FactoryPresetSelected();
    void UserPresetSelected();
    void PresetSelected(QAction* item);
    void SavePresetSelected();
    void DeletePresetSelected();
    void RenamePresetSelected();

private:
    bool UndoInProgress() const;
    void ClearMenu(QMenu* menu);
    QStringList PresetFiles(const QString& folder, bool create) const;

    int presetKey;
    DisclosureLayout* disclosureLayout = nullptr;
    PresetId currentPreset;
    QToolButton* manageButton = nullptr;
    PresetComboBox* comboBox = nullptr;
    QLabel* presetLabel = nullptr;
    QString factoryFolder;
    QString userFolder;
    QString groupFolder;
    QMenu* presetMenu = nullptr;
    QMenu* manageMenu = nullptr;
    IControlWindow* dialog = nullptr;
    QMap<QString, QMenu*> factorySubmenus;
    QMap<QString, QMenu*> userSubmenus;
    bool applying = false;
    QList<ParameterControl*> controls;
    int margin = 6;
    QVBoxLayout* mainLayout = nullptr;
    QString comboToolTip;
    QPointer<QAction> lastHoveredEntry;
    ParameterMap savedValues;
    PresetId savedPreset;
};
