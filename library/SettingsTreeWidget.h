#pragma once
// The list of one settings folder: the factory list (kind 0) shows the settings
// installed with the program, the user list (kind 1) those the user saved. Settings
// are grouped under category items; settings without a category come first. The
// list is filled from its cache file (SettingsCache.h), rebuilt in the background;
// the editing commands (save, copy, delete, export, edit, drop) add or take out
// single entries and then rebuild the cache.
//
// Items: a category item is a top-level item with children and carries only its
// text. A setting item carries its name (display text), the wrapped description as
// tool tip (the name when there is none), its file's absolute path (role 32) and its
// film type, the 'FiMO' value or 0 (role 33).
#include <QMap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include "filter/ParameterMap.h"

class CacheThread;
class QIODevice;
class QMenu;

// Item data roles of a setting item.
inline constexpr int kSettingPathRole = Qt::UserRole;         // 32: absolute file path
inline constexpr int kSettingFilmTypeRole = Qt::UserRole + 1; // 33: 'FiMO' or 0

// The drag-and-drop type of a dragged setting.
inline constexpr char kSettingMimeType[] = "korvelline/setting";

class SettingsTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    // listKind 0 = factory list, 1 = user list. The second argument has no effect.
    // The newest list of each kind is the registered one.
    SettingsTreeWidget(int listKind, bool unused = false);
    // Waits for a cache rebuild still running and drops the registration.
    ~SettingsTreeWidget() override;

    // The registered lists (null when none lives).
    static SettingsTreeWidget* RegisteredFactoryList();
    static SettingsTreeWidget* RegisteredUserList();

    int ListKind() const { return listKind; }
    bool IsUserList() const { return listKind != 0; }
    // Base settings folder + "/" + filter name; empty when the base folder is unknown.
    QString SettingsFolder() const { return settingsFolder; }
    QString FilterFolderName() const { return filterFolderName; }
    QString FilterText() const { return filterText; }
    int ModeFilter() const { return modeFilter; }

    // Sets the folder and header and fills the list (as PopulateList).
    void SetFilterFolder(const QString& filterFolderName);

    bool HasSetting(const QString& category, const QString& name) const;
    QTreeWidgetItem* FindItem(const QString& name, const QString& category) const;
    // Applies the setting file to the current parameters: false when the file cannot
    // be read or the parameters could not be applied.
    bool LoadSettingFile(const QString& path);
    static QString WrapToolTipText(const QString& text);

    // Selects the setting of that category and name (see SelectSettingInTree): load
    // applies it, clearSelection leaves the list only scrolled to it, deferred runs
    // the selection 100 ms later (a later request replaces a pending one).
    void SelectSetting(const QString& category, const QString& name, bool load, bool clearSelection, bool deferred);

    // Editing helpers shared by the commands.
    QTreeWidgetItem* AddItemFromFile(const QString& name, const QString& category, const QString& path,
                                     const QString& description);
    void InsertTopLevelSorted(QTreeWidgetItem* item);
    void RemoveItem(const QString& category, const QString& name);

    // The context menu this list shows for an item (null for a category entry or no
    // item); its actions act on the item while the menu lives. The caller owns it.
    QMenu* CreateContextMenu(QTreeWidgetItem* item);
    // Runs the context-menu entry of that text on the item as a click on it would;
    // false when the item's menu has no such entry.
    bool RunContextCommand(QTreeWidgetItem* item, const QString& entryText);

    // The payload text of a drag of that setting entry.
    QString DragPayload(QTreeWidgetItem* item) const;

    // A cache rebuild is running or queued, or its result has not been read yet.
    bool IsCacheRebuilding() const;
    // True when path names a file directly inside this list's folder.
    bool IsInOwnFolder(const QString& path) const;

public slots:
    bool PopulateList();
    void rebuildSettingCache();
    void NewItemSelected();
    void onSaveCurrentSetting();
    void onSaveAFactorySetting();
    void movetoNextSetting();
    void movetoPreviousSetting();
    void ApplyFilter(const QString& filter);
    void refreshSelectionInTree();
    void setModeFilter(int key, const QVariant& val);
    void ItemClicked(QTreeWidgetItem* item, int index);

signals:
    void AddUndoStep();
    void SettingSelected();
    // onSaveCurrentSetting wrote the current parameters as a user setting (not sent
    // when the save was cancelled or failed).
    void CurrentSettingSaved();
    void SettingLoadedFromControl();
    void HoveringOverSetting(const QString& path);
    void RequestingRenderingOfSettings(const QStringList& paths);
    // The list has been refilled from the cache a background rebuild wrote.
    void CacheReread();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void onDeleteSetting();
    void onExportSetting();
    void onEditSetting();
    void SelectSettingInTree();
    void onItemEntered(QTreeWidgetItem* item, int column);
    void onitemExpanded(QTreeWidgetItem* item);
    void ReadFromCache();
    void OnCacheThreadFinished();

private:
    friend struct SettingsTreeWidgetTestAccess;

    // The list as a cache document gives it (the cache file, or a fresh scan of the
    // folder); no document: an empty list. Keeps the categories that were expanded.
    void ShowCache(QIODevice* source);
    void ShowScan(const QByteArray& scan);
    // "The file could not be written.", followed by why when that is known.
    static QString CouldNotWriteText(const QString& whyNot);
    // The save steps shared by saving and copying (see the .cpp).
    bool SaveInto(SettingsTreeWidget* target, QWidget* messageParent, ParameterMap& map, const QString& name,
                  const QString& category, const QString& description, const QString& path);
    // The category under the event position for a drop of that payload.
    QString DropTargetCategory(const QPoint& position, const QStringList& fields) const;
    bool IsDropFromThisProcess(const QDropEvent* event) const;
    void StartDrag();
    void ClearFilter();
    // Forgets item pointers that refer to item or its children.
    void ForgetItem(QTreeWidgetItem* item);
    static QString CategoryOf(const QTreeWidgetItem* item);

    int listKind = 0;
    QString settingsFolder;
    QString filterFolderName;
    QTreeWidgetItem* contextItem = nullptr;
    QTreeWidgetItem* lastSelectedItem = nullptr;
    QPoint dragStartPosition;
    bool mouseButtonDown = false;
    // The item under the last left press and the selection count then: a release on
    // the same selected setting without a selection change is a click on it.
    QTreeWidgetItem* pressedItem = nullptr;
    int selectionRunsAtPress = 0;
    bool suppressLoad = false;
    QString pendingCategory;
    QString pendingName;
    bool pendingLoad = false;
    bool pendingClearSelection = false;
    bool dragInProgress = false;
    QMap<QTreeWidgetItem*, bool> collapsedBeforeFilter;
    int modeFilter = 0;
    QString filterText;

    // The one cache thread of this list; a request while it runs is queued once.
    CacheThread* cacheThread = nullptr;
    bool threadBusy = false;
    bool rebuildPending = false;
    bool rebuildActive = false;
    // Counts the NewItemSelected runs, so a selection that already loaded is not
    // loaded a second time.
    int selectionRuns = 0;
};
