/*
 * Manages the presets of one group of parameter controls: lists them in menus, previews them on
 * hover, loads, saves, renames and deletes them. currentPreset names the chosen preset and its
 * kind, and the controls added by AddParameterControl define which keys belong to the group.
 * Opening the menu stores the current values, hovering applies a preset on trial, and closing puts
 * the stored values back; a real choice applies the values, reports the preset and stores them
 * anew. An edit of a control turns the preset into a custom one. After most changes of
 * currentPreset the menus are rebuilt to match.
 */
#include "controls/PresetGroupbox.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "controls/ControlWindow.h"
#include "controls/ParameterControl.h"
#include "controls/PresetWidgets.h"
#include "filter/IGeneralFilter.h"
#include "filter/MapTripleText.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"
#include "filter/SettingWriter.h"
#include "imaging/KLResult.h"
#include "library/EditSettingsDlg.h"
#include "platform/prompt/Prompt.h"

// The texts are only marked for translation here, so whoever shows them has to translate them. The
// list is built once and lives until the program ends, which keeps the pointers from
// FindPresetGroup valid.
const QList<PresetGroupDefinition>& PresetGroupDefinitions()
{
    static const QList<PresetGroupDefinition> groups = {
        {Key::PRcf, QT_TRANSLATE_NOOP("PresetGroupbox", "Color Filter"),
         QT_TRANSLATE_NOOP("PresetGroupbox", "Select the preset for the color filter"), "ColorFilter"},
        {Key::PRcc, QT_TRANSLATE_NOOP("PresetGroupbox", "Color Sensitivity"),
         QT_TRANSLATE_NOOP("PresetGroupbox", "Select the preset for color conversion"), "ColorConversion"},
        {Key::PRsa, QT_TRANSLATE_NOOP("PresetGroupbox", "Color Saturation"),
         QT_TRANSLATE_NOOP("PresetGroupbox", "Select the preset for color saturation"), "ColorSaturation"},
        {Key::PRto, QT_TRANSLATE_NOOP("PresetGroupbox", "Tone"),
         QT_TRANSLATE_NOOP("PresetGroupbox", "Select the preset for the tone"), "Tone"},
        {Key::PRcz, QT_TRANSLATE_NOOP("PresetGroupbox", "Split Toning"),
         QT_TRANSLATE_NOOP("PresetGroupbox", "Select the preset for split toning"), "SplitToning"},
        {Key::PRfo, "", QT_TRANSLATE_NOOP("PresetGroupbox", "Select the preset for the focus tab"), "Focus"},
        {Key::PRgr, "", QT_TRANSLATE_NOOP("PresetGroupbox", "Select the preset for the grain tab"), "Grain"},
        {Key::PRir, "", QT_TRANSLATE_NOOP("PresetGroupbox", "Select the preset for infrared conversion"), "IR"},
        {Key::PRvi, QT_TRANSLATE_NOOP("PresetGroupbox", "Vignette"),
         QT_TRANSLATE_NOOP("PresetGroupbox", "Select the preset for vignette"), "Vignette"},
        {Key::PRtx, QT_TRANSLATE_NOOP("PresetGroupbox", "Texture"),
         QT_TRANSLATE_NOOP("PresetGroupbox", "Select the preset for the texture"), "Texture"},
    };
    return groups;
}

// Matches the folder name exactly, including case, and returns null for an unknown folder.
const PresetGroupDefinition* FindPresetGroup(const QString& folder)
{
    for (const PresetGroupDefinition& group : PresetGroupDefinitions()) {
        if (folder == QLatin1String(group.folder))
            return &group;
    }
    return nullptr;
}

namespace {

// File names compare without their last four characters (the ".f1s"), so "Soft"
// comes before "Soft Glow" and "-8-Off" before letters and digits.
bool PresetFileNameLessThan(const QString& a, const QString& b)
{
    // With the endings left on, the order would turn round: a space (32) sorts below a dot (46),
    // so "Soft Glow.f1s" would come before "Soft.f1s".
    return a.left(a.size() - 4) < b.left(b.size() - 4);
}

// Qt menus read a single & as the mark of a shortcut letter, so "Black & White" has to be passed
// as "Black && White" to show as written.
QString Escaped(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Points at the live parameters and not at a copy, so an insert through it changes them. Null when
// there is no facade.
ParameterMap* CurrentParameters()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? &facade->GetParameters() : nullptr;
}

// A value as the group compares and hands it on: a text under a key declared as a
// map is the map its " -=- " triples describe.
QVariant PresetValue(int key, const QVariant& value)
{
    // Both sides of a comparison must have the same type, or a text and the map it describes would
    // count as different values.
    if (value.typeId() == QMetaType::QString && ParameterDefinitions::Instance().TypeOf(key) == QMetaType::QVariantMap)
        return QVariant(DecodeMapTripleText(value.toString()));
    return value;
}

// Stores each text as a map with one entry for the system's locale. Since insert replaces, texts
// for other locales that the preset held before are gone afterwards.
void SetLanguageEntry(ParameterMap& preset, const QString& name, const QString& category, const QString& description)
{
    const QString locale = SettingLocaleName(QLocale::system());
    preset.insert(Key::SEls, QVariantMap{{locale, name}});
    preset.insert(Key::SElc, QVariantMap{{locale, category}});
    preset.insert(Key::SEld, QVariantMap{{locale, description}});
}

// Gives the file name without its folder and its four-character ending, the form PresetId works
// with.
QString BaseNameOf(const QString& category, const QString& name)
{
    QString base = SettingFileName(category, name);
    if (base.endsWith(QLatin1String(".f1s")))
        base.chop(4);
    return base;
}

} // namespace

PresetGroupbox::PresetGroupbox(int presetKey_, int disclosureKey, IControlWindow* dialog_, const QString& title,
                               const QString& comboToolTip_, const QString& groupFolder_, bool addDisclosureLayout)
    : QGroupBox(title), presetKey(presetKey_), groupFolder(groupFolder_), dialog(dialog_),
      comboToolTip(comboToolTip_), savedValues(MakeDefaultParameterMap())
{
    InitControlIcons();
    if (IGeneralFilter* facade = GetGeneralFilterInstance()) {
        factoryFolder = facade->GetFactorySettingsFolder();
        userFolder = facade->GetUserSettingsFolder();
    }
    if (!userFolder.isEmpty())
        QDir().mkpath(userFolder + QLatin1Char('/') + groupFolder);

    // presetMenu belongs to this group box and goes with it. manageMenu has no parent, so the
    // destructor has to delete it.
    presetMenu = new QMenu(this);
    manageMenu = new QMenu;
    mainLayout = new QVBoxLayout;
    mainLayout->setContentsMargins(8, 6, 5, 6);
    setLayout(mainLayout);

    disclosureLayout = new DisclosureLayout(disclosureKey);
    connect(disclosureLayout, &DisclosureLayout::disclosureClicked, this, &PresetGroupbox::OpenControlsButtonClicked);

    presetLabel = new QLabel(tr("Preset: "));
    presetLabel->setToolTip(tr("Preset for the controls below"));

    manageButton = new QToolButton;
    manageButton->setObjectName(QStringLiteral("managePresetsButton"));
    manageButton->setStyleSheet(QStringLiteral(
        "QToolButton#managePresetsButton:menu-indicator {subcontrol-origin: padding;width: 6px;height: 6px;"
        "subcontrol-position: right}"));
    manageButton->setPopupMode(QToolButton::InstantPopup);
    manageButton->setIcon(QIcon(QStringLiteral(":/icons/manage_preset.png")));
    manageButton->setMenu(manageMenu);
    manageButton->setToolTip(tr("Manage Presets"));
    manageButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    manageButton->setAutoRaise(true);

    comboBox = new PresetComboBox;
    comboBox->setFocusPolicy(Qt::StrongFocus);
    comboBox->setToolTip(comboToolTip);
    comboBox->setFrame(true);
    // These two connections frame the hover preview: the values are stored when the menu opens and
    // put back when it closes, whatever entries were hovered in between.
    connect(comboBox, &PresetComboBox::menuExpanded, this, &PresetGroupbox::SaveParameters);
    connect(comboBox, &PresetComboBox::menuCollapsed, this, &PresetGroupbox::RestoreParameters);
    connect(comboBox, &PresetComboBox::movetoItem, this, &PresetGroupbox::PresetSelected);
    // Item 0 is the one that shows the current preset. It has to exist before BuildPresetMenu,
    // which sets its text.
    comboBox->addItem(QIcon(), currentPreset.DisplayName());

    BuildPresetMenu();

    auto* header = new QHBoxLayout;
    header->addWidget(presetLabel);
    header->addWidget(comboBox, 2);
    header->addWidget(manageButton);
    header->addStretch();
    auto* headerRow = new QHBoxLayout;
    headerRow->addLayout(header);
    headerRow->addWidget(disclosureLayout->disclosureButton);
    disclosureLayout->headerLayout = headerRow;
    disclosureLayout->addLayout(headerRow);
    disclosureLayout->addLayout(disclosureLayout->controlBox);
    if (addDisclosureLayout)
        mainLayout->addLayout(disclosureLayout);
    else
        disclosureLayout->setParent(this);
    setFocusProxy(comboBox);
}

PresetGroupbox::~PresetGroupbox()
{
    delete manageMenu;
}

// Without a window there is no undo to wait for, so the answer is false.
bool PresetGroupbox::UndoInProgress() const
{
    return dialog && dialog->IsUndoInProgress();
}

// Wires the control both ways: its edits reach ParameterControlChanged, and values the group sends
// reach its SetValueWithKey. With addToLayout false the control is still wired and its keys still
// count, only its placement is left to the caller.
void PresetGroupbox::AddParameterControl(ParameterControl* control, bool keepVisible, bool addToLayout)
{
    if (addToLayout)
        disclosureLayout->AddWidget(control, keepVisible);
    connect(control, SIGNAL(ValueChanged(int,QVariant)), this, SLOT(ParameterControlChanged(int,QVariant)));
    connect(this, SIGNAL(ValueChanged(int,QVariant)), control, SLOT(SetValueWithKey(int,QVariant)));
    controls.append(control);
}

QList<int> PresetGroupbox::CollectKeys() const
{
    QList<int> keys;
    for (const ParameterControl* control : controls) {
        for (int key : control->GetKeys())
            keys.append(key);
    }
    return keys;
}

// ---- values from the window and from the controls ----

void PresetGroupbox::SetValueWithKey(int key, QVariant val)
{
    if (key != presetKey)
        return;
    // Changes only which preset is shown. No preset file's values are applied here.
    currentPreset.Parse(groupFolder, val.toString());
    comboBox->setItemText(0, currentPreset.DisplayName());
    BuildPresetMenu();
}

void PresetGroupbox::ParameterControlChanged(int, QVariant)
{
    // A control may answer a pushed value with a change of its own. While a preset is being
    // applied that is no edit and must not mark the preset as custom.
    if (applying)
        return;
    if (currentPreset.IsCustom())
        return;
    // An edited factory preset becomes Custom_Factory and any other one Custom, keeping name,
    // category and file, so the menu can show "Soft (*modified)". During an undo the preset keeps
    // its kind, but its text is still reported.
    if (!UndoInProgress()) {
        const PresetKind edited = currentPreset.kind == Factory ? Custom_Factory : Custom;
        const QString name = currentPreset.DisplayName();
        const QString category = currentPreset.Category();
        currentPreset.Set(edited, name, category, currentPreset.fileBaseName);
        BuildPresetMenu();
    }
    emit ValueChanged(presetKey, currentPreset.DisplayText());
}

void PresetGroupbox::MakeModeCustom()
{
    MakeModeCustomWithName(PresetCustomText());
}

// Turns the preset into a custom one under the given name. The category is read first because Set
// overwrites it.
void PresetGroupbox::MakeModeCustomWithName(QString name)
{
    const QString category = currentPreset.Category();
    currentPreset.Set(Custom, name, category, currentPreset.fileBaseName);
    BuildPresetMenu();
}

// Goes back to the name the preset had before it became custom, or keeps the present one if none
// was recorded.
void PresetGroupbox::MakeModeNotCustom()
{
    MakeModeNotCustomWithName(currentPreset.priorDisplayName.isEmpty() ? currentPreset.DisplayName()
                                                                       : currentPreset.priorDisplayName);
}

void PresetGroupbox::MakeModeNotCustomWithName(QString name)
{
    // Custom is not a valid result here, so a prior kind of Custom is turned into User; other
    // prior kinds are taken as they are.
    currentPreset.kind = currentPreset.priorKind == Custom ? User : currentPreset.priorKind;
    currentPreset.displayName = name;
    currentPreset.category.clear();
    currentPreset.Category();
    BuildPresetMenu();
}

// ---- around the open menu ----

void PresetGroupbox::SaveParameters()
{
    // Takes a snapshot for RestoreParameters: the value of each key of the group, the Key::SEmo
    // entry and the preset itself. Without a facade the entries are invalid values.
    savedValues.clear();
    ParameterMap* current = CurrentParameters();
    for (int key : CollectKeys())
        savedValues.insert(key, current ? current->value(key) : QVariant());
    savedValues.insert(Key::SEmo, current ? current->value(Key::SEmo) : QVariant());
    savedPreset = currentPreset;
}

void PresetGroupbox::RestoreParameters()
{
    ParameterMap values = savedValues;
    // Key::SEmo is taken out because it does not travel through the controls; it is written
    // straight into the parameters further down.
    const QVariant modified = values.take(Key::SEmo);
    ApplyPresetValues(values);
    // Hovering has parsed other presets into currentPreset, so the stored one has to return before
    // its text is reported.
    currentPreset = savedPreset;
    emit ValueChanged(presetKey, currentPreset.DisplayText());
    if (ParameterMap* current = CurrentParameters())
        current->insert(Key::SEmo, modified.toBool());
    if (dialog)
        dialog->UpdateWindowTitle();
    emit PresetFinishedLoading(presetKey, currentPreset.kind == User);
}

// Hovering the same entry again does nothing, which spares reading and applying its file
// repeatedly. Entries without a preset are remembered too, so coming back from a submenu title
// applies the preset again.
void PresetGroupbox::menu_hover(QAction* action)
{
    // Entries without a preset (the shown edited state, submenu titles) preview nothing.
    if (action != lastHoveredEntry && action && !action->data().toString().isEmpty())
        HoverThisSetting(action->data().toString());
    lastHoveredEntry = action;
}

void PresetGroupbox::HoverThisSetting(QString presetText)
{
    PresetId hovered;
    hovered.Parse(groupFolder, presetText);
    LoadPreset(hovered.kind, presetText, true);
}

void PresetGroupbox::OpenControlsButtonClicked(bool open)
{
    emit disclosureClicked(open);
}

// ---- the check after a setting was loaded ----

bool PresetGroupbox::CurrentValuesMatchPreset()
{
    // An edited preset no longer claims to equal its file, so there is nothing to compare.
    if (currentPreset.IsCustom())
        return false;
    ParameterMap current;
    if (IGeneralFilter* facade = GetGeneralFilterInstance()) {
        KLResult result;
        facade->GetParametersToSave(result, current);
    }
    const QString path = currentPreset.FilePath();
    if (path.isEmpty())
        return false;
    const QList<int> keys = CollectKeys();
    // The file is read over the defaults, so a key it leaves out is compared with its default
    // value.
    ParameterMap preset = MakeDefaultParameterMap();
    if (!ReadPresetValues(path, groupFolder, preset))
        return false;
    for (auto it = preset.constBegin(); it != preset.constEnd(); ++it) {
        // Only keys with a control in this group count; the map holds the other parameters as
        // well.
        if (!keys.contains(it.key()))
            continue;
        if (current.value(it.key()) != PresetValue(it.key(), it.value()))
            return false;
    }
    return true;
}

// Run after a setting was loaded, to see whether the named preset still describes the values. It
// leaves the preset alone during an undo, when the values match, and when the group is not
// visible; otherwise it marks the preset as edited.
void PresetGroupbox::VerifyPreset()
{
    if (UndoInProgress())
        return;
    if (CurrentValuesMatchPreset())
        return;
    if (!isVisible())
        return;
    PresetId defaultPreset;
    defaultPreset.Parse(groupFolder, ParameterDefinitions::Instance().Definitions().value(presetKey).defaultValue.toString());
    // A factory preset stays a factory preset, edited; a user preset becomes Custom.
    const PresetKind edited = (currentPreset.kind == Factory || currentPreset.kind == Custom_Factory) ? Custom_Factory
                                                                                                       : Custom;
    QString name;
    // A preset other than the group's default keeps its name, read from the file header if not
    // known yet. An edited default gets the general custom text instead.
    if (currentPreset.fileBaseName != EncodeSettingName(defaultPreset.fileBaseName)) {
        if (currentPreset.displayName.isEmpty())
            currentPreset.LoadHeader();
        name = currentPreset.displayName;
    }
    else {
        name = PresetCustomText();
    }
    const QString category = currentPreset.Category();
    currentPreset.Set(edited, name, category, currentPreset.fileBaseName);
    BuildPresetMenu();
}

// ---- the menus ----

void PresetGroupbox::ClearMenu(QMenu* menu)
{
    // Entries may be rebuilt from inside their own triggered signal: they go later.
    for (QAction* action : menu->actions()) {
        // The action leaves the menu at once, so the menu can be refilled right away although the
        // object is deleted later. Submenus are deleted as a whole, plain actions only if this
        // menu owns them.
        menu->removeAction(action);
        if (QMenu* sub = action->menu())
            sub->deleteLater();
        else if (action->parent() == menu)
            action->deleteLater();
    }
}

// Gives bare file names, and an empty list when no folder is set or the group's folder is absent
// and cannot or may not be created.
QStringList PresetGroupbox::PresetFiles(const QString& folder, bool create) const
{
    if (folder.isEmpty())
        return {};
    const QString path = folder + QLatin1Char('/') + groupFolder;
    QDir dir(path);
    if (!dir.exists()) {
        if (!create || !QDir().mkpath(path))
            return {};
    }
    return dir.entryList({QStringLiteral("*.f1s")}, QDir::Files, QDir::Name);
}

void PresetGroupbox::BuildPresetMenu()
{
    // This pointer and the submenu maps refer to objects ClearMenu is about to schedule for
    // deletion, so they are reset before new entries are added.
    comboBox->currentEntry = nullptr;
    ClearMenu(presetMenu);
    factorySubmenus.clear();
    userSubmenus.clear();

    if (currentPreset.IsCustom()) {
        // The edited state is no file and its entry carries no data, which is how menu_hover knows
        // to skip it.
        QAction* shown = presetMenu->addAction(tr("%1 (*modified)").arg(Escaped(currentPreset.DisplayName())));
        shown->setCheckable(true);
        shown->setChecked(true);
        presetMenu->addSeparator();
    }
    // The factory folder is the installation's: it is never created.
    const bool anyFactory = AddPresetEntries(0, factoryFolder, PresetFiles(factoryFolder, false), presetMenu,
                                             factorySubmenus);
    // The heading separates the two sorts of preset and is left out when no factory preset could
    // be listed.
    if (anyFactory)
        presetMenu->addSection(tr("User Settings"));
    AddPresetEntries(1, userFolder, PresetFiles(userFolder, true), presetMenu, userSubmenus);
    // The menu object stays the same over all rebuilds. Without UniqueConnection each rebuild
    // would add one more connection, and one hover would call the slot several times.
    connect(presetMenu, &QMenu::hovered, this, &PresetGroupbox::menu_hover, Qt::UniqueConnection);

    ClearMenu(manageMenu);
    // Delete and Rename work on the preset's file, so they are enabled for an unedited user preset
    // only.
    const bool user = currentPreset.kind == User;
    connect(manageMenu->addAction(tr("Save As Preset")), &QAction::triggered, this,
            &PresetGroupbox::SavePresetSelected);
    QAction* remove = manageMenu->addAction(tr("Delete"));
    remove->setEnabled(user);
    connect(remove, &QAction::triggered, this, &PresetGroupbox::DeletePresetSelected);
    QAction* rename = manageMenu->addAction(tr("Rename"));
    rename->setEnabled(user);
    connect(rename, &QAction::triggered, this, &PresetGroupbox::RenamePresetSelected);

    comboBox->setItemText(0, currentPreset.ComboText());
    comboBox->SetMenu(presetMenu);
}

// Adds one entry for each file whose header can be read and returns whether there was at least
// one. The kind is 0 for factory presets and anything else for user presets.
bool PresetGroupbox::AddPresetEntries(int kind, const QString& folder, const QStringList& fileNames, QMenu* menu,
                                      QMap<QString, QMenu*>& submenus)
{
    QStringList names = fileNames;
    std::stable_sort(names.begin(), names.end(), PresetFileNameLessThan);
    const QString base = folder + QLatin1Char('/') + groupFolder + QLatin1Char('/');
    const PresetKind entryKind = kind == 0 ? Factory : User;
    bool added = false;
    for (const QString& fileName : names) {
        QString name, category, description;
        // A file without a readable header is passed over, so one bad file does not cost the rest
        // of the menu.
        if (!ReadPresetHeader(base + fileName, groupFolder, name, category, description))
            continue;
        added = true;
        QMenu* target = menu;
        if (!category.isEmpty()) {
            const QString title = Escaped(category);
            // The first preset of a category creates its submenu and later ones find it in the
            // map. The map is keyed by the escaped title, which CollectUserCategories has to turn
            // back.
            target = submenus.value(title, nullptr);
            if (!target) {
                target = menu->addMenu(title);
                submenus.insert(title, target);
            }
        }
        QAction* entry = target->addAction(Escaped(name));
        connect(entry, &QAction::triggered, this,
                kind == 0 ? &PresetGroupbox::FactoryPresetSelected : &PresetGroupbox::UserPresetSelected);
        if (!description.isEmpty())
            entry->setToolTip(description);
        entry->setCheckable(true);
        QString stem = fileName;
        if (stem.endsWith(QLatin1String(".f1s")))
            stem.chop(4);
        // The entry carries the preset as text, built from the file name without its ending:
        // "Soft.f1s" gives the stem "Soft". The hover and selection slots parse this text again.
        entry->setData(PresetId(entryKind, groupFolder, stem).DisplayText());
        // The kind is compared as well as the name, because a factory and a user preset may share
        // a name and only one of them is current.
        if (currentPreset.DisplayName() == name && currentPreset.kind == entryKind) {
            entry->setChecked(true);
            comboBox->currentEntry = entry;
        }
    }
    return added;
}

// Applies the preset described by the text. The text decides what is loaded; the kind argument
// only feeds the closing signal. A preview also overwrites currentPreset, which RestoreParameters
// puts right when the menu closes, while a real choice goes on to report the preset and ask for an
// undo step.
void PresetGroupbox::LoadPreset(PresetKind kind, const QString& text, bool previewOnly)
{
    currentPreset.Parse(groupFolder, text);
    // Custom kinds stand for edited values and not for a file, so there is nothing to load.
    if (currentPreset.kind == Custom || currentPreset.kind == Custom_Factory)
        return;
    if (currentPreset.DisplayName() == PresetCustomText())
        return;
    // Starting from the defaults gives keys the file does not mention a defined value, so nothing
    // of the preset applied before shines through.
    ParameterMap values = MakeDefaultParameterMap();
    if (ReadPresetValues(currentPreset.FilePath(), groupFolder, values)) {
        // The window is told before the first value goes out and again after the last, so code
        // that reacts to the values can see that they are only on trial.
        if (previewOnly && dialog)
            dialog->SetPresetPreviewInProgress(true);
        ApplyPresetValues(values);
        if (previewOnly && dialog)
            dialog->SetPresetPreviewInProgress(false);
    }
    if (!previewOnly) {
        // Slots reached while the values were applied could have changed currentPreset, so it is
        // parsed afresh before being reported.
        currentPreset.Parse(groupFolder, text);
        emit ValueChanged(presetKey, currentPreset.DisplayText());
        emit AddUndoStep();
        // Moves the snapshot to the new preset. A RestoreParameters that follows then brings back
        // this choice and not the state before it.
        SaveParameters();
    }
    emit PresetFinishedLoading(presetKey, kind == User);
}

// Sends the values whose keys belong to the group, each through the ValueChanged signal the
// controls are connected to. The applying flag covers the whole loop, so controls that answer do
// not count as edits.
void PresetGroupbox::ApplyPresetValues(const ParameterMap& values)
{
    applying = true;
    const QList<int> keys = CollectKeys();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!keys.contains(it.key()))
            continue;
        const QVariant value = PresetValue(it.key(), it.value());
        for (int key : keys) {
            if (key == it.key())
                emit ValueChanged(key, value);
        }
    }
    applying = false;
}

// The chosen entry is the sender of the signal, and its data holds the preset text. The menus are
// rebuilt afterwards so that the check mark and the manage entries follow the new preset.
void PresetGroupbox::FactoryPresetSelected()
{
    if (auto* action = qobject_cast<QAction*>(sender()))
        LoadPreset(Factory, action->data().toString(), false);
    BuildPresetMenu();
}

void PresetGroupbox::UserPresetSelected()
{
    if (auto* action = qobject_cast<QAction*>(sender()))
        LoadPreset(User, action->data().toString(), false);
    BuildPresetMenu();
}

// Serves choices made through the combo box instead of a click on a menu entry, so the kind has to
// come from the text. A null item is ignored.
void PresetGroupbox::PresetSelected(QAction* item)
{
    if (!item)
        return;
    const QString text = item->data().toString();
    PresetId chosen;
    chosen.Parse(groupFolder, text);
    LoadPreset(chosen.kind, text, false);
    BuildPresetMenu();
}

// ---- save, rename, delete ----

QStringList PresetGroupbox::CollectUserCategories() const
{
    // Takes the categories from the user submenus of the last menu build and undoes the escaping:
    // "Black && White" becomes "Black & White" again.
    QStringList categories;
    for (auto it = userSubmenus.constBegin(); it != userSubmenus.constEnd(); ++it)
        categories.append(QString(it.key()).replace(QStringLiteral("&&"), QStringLiteral("&")));
    return categories;
}

void PresetGroupbox::SavePresetSelected()
{
    ParameterMap* current = CurrentParameters();
    // The values are copied before the dialog opens, so what is saved is the state at the moment
    // the command was given.
    const ParameterMap values = current ? *current : ParameterMap();
    QString name = currentPreset.DisplayName();
    QString category = currentPreset.Category();
    // The general custom text is no name for a preset, so the dialog proposes a new one.
    if (name == PresetCustomText())
        name = tr("New Setting");
    EditSettingsDlg edit(this, name, category, CollectUserCategories(), QString(), true);
    if (Prompt().RunDialog(edit) != QDialog::Accepted)
        return;
    name = edit.GetSettingName();
    const QString description = edit.GetSettingDescription();
    category = edit.GetSettingCategory();
    if (userFolder.isEmpty()) {
        PromptCritical(this, FilterName(), tr("The file could not be written."));
        return;
    }
    const QString path = SettingFilePath(category, name, userFolder, groupFolder);
    // Refusing the replacement ends the save before anything is written.
    if (!ConfirmReplace(this, path, name))
        return;
    // Only the keys of this group take the current values; the others stay at their defaults.
    ParameterMap preset = MakeDefaultParameterMap();
    SetLanguageEntry(preset, name, category, description);
    for (int key : CollectKeys())
        preset.insert(key, values.value(key));
    // The file is replaced only once the new one is complete.
    const bool written = SettingWriter::WriteFile(path, preset, groupFolder);
    ForgetPresetFile(path);
    if (!written) {
        PromptCritical(this, FilterName(), tr("The file could not be written."));
        return;
    }
    // Set only after the file was written. The group then shows an unedited user preset, which
    // enables Delete and Rename.
    currentPreset.Set(User, name, category, BaseNameOf(category, name));
    BuildPresetMenu();
    emit ValueChanged(presetKey, currentPreset.DisplayText());
}

void PresetGroupbox::RenamePresetSelected()
{
    QString name = currentPreset.DisplayName();
    QString category = currentPreset.Category();
    const QString oldPath = currentPreset.FilePath();
    ParameterMap preset = MakeDefaultParameterMap();
    // The whole preset is read first, since renaming means writing its contents again under the
    // new name. If that fails nothing has been changed yet.
    if (oldPath.isEmpty() || !SettingReader::Read(oldPath, preset)) {
        PromptCritical(this, FilterName(), tr("The preset '%1' could not be read.").arg(name));
        return;
    }
    QString description = preset.value(Key::SEld).toMap().value(QLocale::system().name()).toString();
    EditSettingsDlg edit(this, name, category, CollectUserCategories(), description, true);
    if (Prompt().RunDialog(edit) != QDialog::Accepted)
        return;
    name = edit.GetSettingName();
    description = edit.GetSettingDescription();
    category = edit.GetSettingCategory();
    // Name and category both go into the path, so changing either one can move the file.
    const QString newPath = SettingFilePath(category, name, userFolder, groupFolder);
    if (!ConfirmReplace(this, newPath, name))
        return;
    SetLanguageEntry(preset, name, category, description);
    // The texts the reader localised are not parameters of the preset.
    preset.remove(Key::SEna);
    preset.remove(Key::SEca);
    preset.remove(Key::SEde);
    // The new file is written before the old one is removed, so a failed write leaves the old
    // preset in place.
    const bool written = SettingWriter::WriteFile(newPath, preset, groupFolder);
    ForgetPresetFile(newPath);
    if (!written) {
        PromptCritical(this, FilterName(), tr("The file could not be written."));
        return;
    }
    // When the path did not change, the old path is the file just written, and removing it would
    // lose the preset.
    if (newPath != oldPath) {
        RemoveSettingFile(this, oldPath);
        ForgetPresetFile(oldPath);
    }
    currentPreset.Set(User, name, category, BaseNameOf(category, name));
    BuildPresetMenu();
}

void PresetGroupbox::DeletePresetSelected()
{
    PromptMessage question;
    question.parent = this;
    question.title = FilterName();
    question.text = tr("Are you sure you want to delete '") + currentPreset.DisplayName() +
                    tr("'? This operation cannot be undone");
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::Yes;
    // Any answer but Yes keeps the file.
    if (Prompt().Message(question) != QMessageBox::Yes)
        return;
    const QString path = currentPreset.FilePath();
    // If the file could not be removed the preset stays current, so menu and folder still agree.
    if (!RemoveSettingFile(this, path))
        return;
    ForgetPresetFile(path);
    // The parameter values stay as they are. With their file gone they only lose their name, and
    // the group shows them as custom.
    currentPreset.Set(Custom, PresetCustomText(), QString(), QStringLiteral("Custom"));
    BuildPresetMenu();
}
