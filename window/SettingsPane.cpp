/*
 * Builds the two settings lists with their search fields and keeps them in step with the window's
 * current parameters. The parameters stay with the host: the pane reads the setting's category,
 * name and flags from the host's map and selects or locates the matching item. Loading the last
 * used setting goes the other way, from the stored string through a map to the host, and then
 * updates the lists. Build has to run first for anything to be shown; until then the tab, tree and
 * search pointers are null, which the other methods test for.
 */
#include "window/SettingsPane.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "controls/ChoiceControls.h"
#include "filter/ParameterKeys.h"
#include "filter/Preferences.h"
#include "filter/SettingReader.h"
#include "library/SettingsTreeWidget.h"
#include "window/WindowState.h"

namespace {
QString Tr(const char* text) { return QCoreApplication::translate("FilterWindow", text); }
} // namespace

SettingsPane::SettingsPane(SettingsPaneHost& host, QObject* parent) : QObject(parent), host(host) {}

// Returns the search field so that Build can link it with the other page's field. With a type
// control, the field is placed inside that control and both narrow the same tree; without one, the
// field goes straight into the page's layout.
QLineEdit* SettingsPane::AddPage(const Options& options, const QString& title, SettingsTreeWidget* tree,
                                 int minimumHeight)
{
    QWidget* page = options.createPage ? options.createPage(title) : new QWidget;
    if (minimumHeight > 0)
        page->setMinimumHeight(minimumHeight);
    tabs->addTab(page, title);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(5, 5, 5, 5);
    QLineEdit* search = options.createSearchField ? options.createSearchField() : nullptr;
    if (!search) {
        search = new QLineEdit;
        search->setClearButtonEnabled(true);
        search->setPlaceholderText(Tr("Search"));
    }
    RadioGroupControl* type = options.createTypeControl ? options.createTypeControl() : nullptr;
    if (type) {
        connect(type, &ParameterControl::ValueChanged, tree, &SettingsTreeWidget::setModeFilter);
        type->AddWidget(search);
        layout->addWidget(type);
    } else {
        layout->addWidget(search);
    }
    layout->addWidget(tree, 1);
    connect(search, &QLineEdit::textChanged, tree, &SettingsTreeWidget::ApplyFilter);
    return search;
}

// Without a container the members stay null, and later calls such as ActivateUserSettingTab do
// nothing.
void SettingsPane::Build(QWidget* container, const Options& options)
{
    if (!container)
        return;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 5, 0, 0);
    tabs = options.createTabs ? options.createTabs() : new QTabWidget;
    tabs->setUsesScrollButtons(false);
    layout->addWidget(tabs);

    factoryTree = new SettingsTreeWidget(0, false);
    userTree = new SettingsTreeWidget(1, options.userTreeOption);
    factoryTree->SetFilterFolder(options.filterName);
    userTree->SetFilterFolder(options.filterName);
    factoryTree->setToolTip(Tr("Built-in settings for the current filter"));
    userTree->setToolTip(Tr("Custom settings you have saved"));
    factoryTree->setHeaderHidden(true);
    userTree->setHeaderHidden(true);

    QSettings settings;
    settings.beginGroup(WindowState::kGroup);
    // A missing entry counts as not imported. The timer is bound to this object, so no signal is
    // sent if the pane is destroyed within the 200 ms.
    if (!settings.value(Pref::UserSettingsImported, false).toBool())
        QTimer::singleShot(200, this, &SettingsPane::importRequested);

    connect(factoryTree, &SettingsTreeWidget::AddUndoStep, this, [this] { host.PaneRecordUndoStep(); });
    connect(userTree, &SettingsTreeWidget::AddUndoStep, this, [this] { host.PaneRecordUndoStep(); });
    connect(userTree, &SettingsTreeWidget::CurrentSettingSaved, this, &SettingsPane::currentSettingSaved);

    // The order of these two calls fixes the tab indexes, factory 0 and user 1, which
    // DescribeSelection and the two Activate methods rely on.
    factorySearch = AddPage(options, Tr("Factory"), factoryTree, 200);
    userSearch = AddPage(options, Tr("User"), userTree, 0);
    // setText on the other field sends textChanged (the filter) but not textEdited.
    connect(factorySearch, &QLineEdit::textEdited, userSearch, &QLineEdit::setText);
    connect(userSearch, &QLineEdit::textEdited, factorySearch, &QLineEdit::setText);

    // Selecting a setting brings its list's tab to the front, also when the selection is made by
    // code.
    connect(factoryTree, &SettingsTreeWidget::SettingSelected, this, &SettingsPane::ActivateFactorySettingTab);
    connect(userTree, &SettingsTreeWidget::SettingSelected, this, &SettingsPane::ActivateUserSettingTab);
}

QString SettingsPane::DescribeSelection() const
{
    if (!tabs)
        return QStringLiteral("none");
    const bool user = tabs->currentIndex() == 1;
    SettingsTreeWidget* tree = TreeFor(user);
    QTreeWidgetItem* item = tree ? tree->currentItem() : nullptr;
    // An item that is current but not selected, or one with children (a category), counts as no
    // setting.
    if (!item || !tree->selectionModel()->isSelected(tree->currentIndex()) || item->childCount() > 0)
        return QStringLiteral("none");
    const QString category = item->parent() ? item->parent()->text(0) : QString();
    // A setting without a parent item leaves the middle part empty, as in "factory||Neutral".
    // Passing the three texts to one arg call replaces the markers in a single pass, so a "%1"
    // within a setting's name stays as it is.
    return QStringLiteral("%1|%2|%3").arg(user ? "user" : "factory", category, item->text(0));
}

void SettingsPane::UpdateSelectedSettingInTree()
{
    const ParameterMap& current = host.PaneCurrentParameters();
    // Missing flags read as false, so parameters without them are treated as an unmodified factory
    // setting.
    const bool modified = current.value(Key::SEmo, false).toBool();
    const bool user = current.value(Key::SEus, false).toBool();
    SettingsTreeWidget* tree = TreeFor(user);
    if (!tree)
        return;
    const QString category = current.value(Key::SEca).toString();
    const QString name = current.value(Key::SEna).toString();
    if (!tree->HasSetting(category, name)) {
        // Neither list holds it (deleted, renamed): neither shows another in its place.
        for (SettingsTreeWidget* list : {factoryTree, userTree}) {
            if (list) {
                // The current item and the selection are separate states in Qt's item views, so
                // both are cleared.
                list->setCurrentItem(nullptr);
                list->clearSelection();
            }
        }
        return;
    }
    // A located (modified) setting selects nothing, so the list does not switch the tab.
    if (modified)
        user ? ActivateUserSettingTab() : ActivateFactorySettingTab();
    // The two middle flags are always opposite. Selecting a modified setting would read its file
    // again and replace the user's changes.
    tree->SelectSetting(category, name, !modified, modified, false);
}

void SettingsPane::LoadLastSettings(const QString& filterName)
{
    const QString lastUsed = WindowState::ReadLastUsed(filterName);
    if (lastUsed.isEmpty()) {
        LoadNeutralSettings();
    } else {
        // Filled in layers: general defaults, then the filter's, then the stored values over both.
        ParameterMap map = MakeDefaultParameterMap();
        host.PaneFillDefaults(map);
        SettingReader::ReadFromString(lastUsed, map); // values it cannot supply keep their defaults
        if (!map.contains(Key::SEmo))
            map.insert(Key::SEmo, false);
        // The stored flag is taken before the setting is applied and written back afterwards, so
        // it holds whatever applying does to the current map. UpdateSelectedSettingInTree reads it
        // next: with true stored, the list only locates the setting and the changed values
        // survive.
        const bool modified = map.value(Key::SEmo).toBool();
        host.PaneApplySetting(map);
        host.PaneCurrentParameters()[Key::SEmo] = modified;
        host.AfterLastSettingsLoaded();
        UpdateSelectedSettingInTree();
        // Unmodified, the list's reload records the step; when the setting's file is
        // gone (or the list already recorded an equal map) this records the start
        // state or does nothing.
        host.PaneRecordUndoStep();
    }
    host.PaneUpdateWindowTitle();
}

void SettingsPane::LoadNeutralSettings()
{
    // Clearing a filled field sends textChanged, which runs that list's filter with an empty text
    // before the neutral setting is looked up.
    if (factorySearch)
        factorySearch->clear();
    if (userSearch)
        userSearch->clear();
    const QString name = host.PaneNeutralSettingName();
    if (factoryTree && factoryTree->HasSetting(QString(), name)) {
        factoryTree->SelectSetting(QString(), name, true, false, false);
        host.AfterNeutralSettingsLoaded();
    } else {
        // Without a neutral setting in the factory list the current parameters stay, and the
        // controls are made to show them; AfterNeutralSettingsLoaded is not called.
        host.PaneCopyParametersToControls();
    }
}

void SettingsPane::ActivateFactorySettingTab()
{
    if (tabs)
        tabs->setCurrentIndex(0);
}

void SettingsPane::ActivateUserSettingTab()
{
    if (tabs)
        tabs->setCurrentIndex(1);
}
