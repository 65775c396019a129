#pragma once
// The settings pane of the filter window: the factory and the user settings lists in
// two tabs, each under a settings-type control that filters it by film type and a
// search field (the two search fields mirror each other). Also the choices of which
// setting the window shows: the setting of the current parameters in its list, the
// setting used when the window was last accepted, and the neutral factory setting.
//
// The pane asks the window for what it cannot do itself through SettingsPaneHost.
#include <QObject>
#include <QString>
#include <functional>

#include "filter/ParameterMap.h"

class QLineEdit;
class QTabWidget;
class QWidget;
class RadioGroupControl;
class SettingsTreeWidget;

class SettingsPaneHost
{
public:
    virtual ~SettingsPaneHost() = default;
    virtual ParameterMap& PaneCurrentParameters() = 0;
    // Filter::FillDefaultParameters of the window's filter.
    virtual void PaneFillDefaults(ParameterMap& map) = 0;
    // IGeneralFilter::ApplySetting (emits newSettingLoaded on success).
    virtual void PaneApplySetting(const ParameterMap& map) = 0;
    virtual void PaneCopyParametersToControls() = 0;
    virtual void PaneRecordUndoStep() = 0;
    virtual void PaneUpdateWindowTitle() = 0;
    // "Neutral (B&W)" while the Filter Mode is black and white, else "Neutral".
    virtual QString PaneNeutralSettingName() = 0;
    virtual void AfterLastSettingsLoaded() {}
    virtual void AfterNeutralSettingsLoaded() {}
};

class SettingsPane : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString filterName;
        bool userTreeOption = false;
        // The settings-type control of a page (null: the search field stands alone).
        std::function<RadioGroupControl*()> createTypeControl;
        // A page of the tabs; a plain widget when not given.
        std::function<QWidget*(const QString& title)> createPage;
        // A search field; a QLineEdit with a clear button when not given.
        std::function<QLineEdit*()> createSearchField;
        // The tab widget (the window's ButtonTabWidget); a QTabWidget when not given.
        std::function<QTabWidget*()> createTabs;
    };

    SettingsPane(SettingsPaneHost& host, QObject* parent = nullptr);

    // BuildSettingsPane: fills container (nothing without one). With "User Settings
    // Imported" false, importRequested is sent once 200 ms later.
    void Build(QWidget* container, const Options& options);

    SettingsTreeWidget* FactoryTree() const { return factoryTree; }
    SettingsTreeWidget* UserTree() const { return userTree; }
    QTabWidget* Tabs() const { return tabs; }
    QLineEdit* FactorySearch() const { return factorySearch; }
    QLineEdit* UserSearch() const { return userSearch; }

    // The current tab's title and its list's current item, as "factory|B&W|Sepia
    // Print", or "none" when that list has no current item.
    QString DescribeSelection() const;

public slots:
    // Shows the current parameters' setting in its list: unmodified it is selected and
    // read again from its file, modified it is only located.
    void UpdateSelectedSettingInTree();
    // Applies the "last used" setting of that filter's sub-group; the neutral setting
    // when there is none.
    void LoadLastSettings(const QString& filterName);
    void LoadNeutralSettings();
    void ActivateFactorySettingTab();
    void ActivateUserSettingTab();

signals:
    void importRequested();
    // The user list saved the current parameters as a setting.
    void currentSettingSaved();

private:
    SettingsTreeWidget* TreeFor(bool userSetting) const { return userSetting ? userTree : factoryTree; }
    QLineEdit* AddPage(const Options& options, const QString& title, SettingsTreeWidget* tree, int minimumHeight);

    SettingsPaneHost& host;
    QTabWidget* tabs = nullptr;
    SettingsTreeWidget* factoryTree = nullptr;
    SettingsTreeWidget* userTree = nullptr;
    QLineEdit* factorySearch = nullptr;
    QLineEdit* userSearch = nullptr;
};
