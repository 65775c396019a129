// The list itself: registration, folders, filling from the cache, selection and
// loading, and stepping through the settings.
#include "library/SettingsTreeWidget.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QSet>
#include <QTimer>
#include <QXmlStreamReader>
#include <algorithm>

#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "imaging/KLResult.h"
#include "library/SettingsCache.h"

namespace {

// Set by the constructor and cleared by the destructor, null while no such list exists. The lists
// reach each other through these pointers to keep one selection between them and to pass on
// stepping.
SettingsTreeWidget* g_factoryList = nullptr;
SettingsTreeWidget* g_userList = nullptr;

// Plain comparison of UTF-16 code units: case-sensitive, upper case first.
bool CodeUnitLess(const QString& a, const QString& b)
{
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

} // namespace

// Kind 0 registers as the factory list, any other kind as the user list; a later list of the same
// kind takes the place of the earlier one.
SettingsTreeWidget::SettingsTreeWidget(int kind, bool) : QTreeWidget(nullptr), listKind(kind)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIndentation(15);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &SettingsTreeWidget::NewItemSelected);
    connect(this, &QTreeWidget::itemEntered, this, &SettingsTreeWidget::onItemEntered);
    connect(this, &QTreeWidget::itemExpanded, this, &SettingsTreeWidget::onitemExpanded);
    // Without mouse tracking itemEntered would come only while a mouse button is held down, and
    // plain hovering would go unnoticed.
    setMouseTracking(true);
    if (listKind == 0)
        g_factoryList = this;
    else
        g_userList = this;
}

SettingsTreeWidget::~SettingsTreeWidget()
{
    // A running QThread must not be destroyed: let the rebuild end first. It reads
    // only this list's folder fields, which are still intact here.
    rebuildPending = false;
    if (cacheThread)
        cacheThread->wait();
    if (g_factoryList == this)
        g_factoryList = nullptr;
    if (g_userList == this)
        g_userList = nullptr;
}

SettingsTreeWidget* SettingsTreeWidget::RegisteredFactoryList()
{
    return g_factoryList;
}

SettingsTreeWidget* SettingsTreeWidget::RegisteredUserList()
{
    return g_userList;
}

void SettingsTreeWidget::SetFilterFolder(const QString& name)
{
    // A running rebuild reads the folder fields: let it end before they change.
    if (cacheThread)
        cacheThread->wait();
    filterFolderName = name;
    IGeneralFilter* facade = GetGeneralFilterInstance();
    // Without a base folder the list stays empty: an empty base must never turn into
    // a folder at the root ("/Velostra").
    if (listKind != 0) {
        const QString base = facade ? facade->GetUserSettingsFolder() : QString();
        settingsFolder = base.isEmpty() ? QString() : base + QLatin1Char('/') + name;
        if (!settingsFolder.isEmpty())
            QDir().mkpath(settingsFolder);
        setHeaderLabels({tr("User Settings")});
        setAcceptDrops(true);
    } else {
        const QString base = facade ? facade->GetFactorySettingsFolder() : QString();
        settingsFolder = base.isEmpty() ? QString() : base + QLatin1Char('/') + name;
        setHeaderLabels({tr("Factory Settings")});
        setAcceptDrops(false);
    }
    PopulateList();
}

bool SettingsTreeWidget::IsInOwnFolder(const QString& path) const
{
    if (settingsFolder.isEmpty() || path.isEmpty())
        return false;
    const QFileInfo file(path);
    const QFileInfo folder(settingsFolder);
    // Resolved paths are compared, so .. and linked folders cannot pass for the list's folder:
    // with the list in /s/F, the path /s/F/../x/a resolves to the folder /s/x and fails. A list
    // folder that does not exist gives empty text and fails for every file.
    const QString own = folder.canonicalFilePath();
    if (own.isEmpty())
        return false;
    // The file's folder, resolved, is the list's folder; the file itself may be
    // missing (a stale entry) but may not be a link leading elsewhere.
    const QString parent = QFileInfo(file.absolutePath()).canonicalFilePath();
    // A path ending in .. or . has the list's folder as its parent although it names a folder, so
    // the folder comparison alone would accept it.
    if (parent != own || file.fileName().isEmpty() || file.fileName() == QLatin1String("..") ||
        file.fileName() == QLatin1String("."))
        return false;
    return !file.isSymLink();
}

// ---------------------------------------------------------------------------
// The cache

bool SettingsTreeWidget::PopulateList()
{
    const QString cache = CacheFilePath(this);
    // A cache of another folder (an earlier installation) would show settings that are
    // not there, and not those that are, until the rebuild: scanned at once instead.
    if (!cache.isEmpty() && QFileInfo::exists(cache) && CacheListsFolder(cache, SettingsFolder())) {
        // The cached list is shown at once; the rebuild started after it replaces the entries when
        // OnCacheThreadFinished reads the new scan.
        ReadFromCache();
        rebuildSettingCache();
    } else {
        // Shown from the scan itself: also when the cache file could not take it (a
        // full disk), the list shows what is in the folder.
        QByteArray scan;
        WriteSettingsCache(this, &scan);
        ShowScan(scan);
    }
    return true;
}

void SettingsTreeWidget::rebuildSettingCache()
{
    // Stays true through a waiting second run, until the last result is in the list; threadBusy
    // likewise covers the time between the thread's end and the reading of its result.
    rebuildActive = true;
    if (!cacheThread) {
        cacheThread = new CacheThread(this);
        // Queued, so that the handler runs in the list's own thread: called directly it would run
        // in the ending thread and wait for itself there.
        connect(cacheThread, &QThread::finished, this, &SettingsTreeWidget::OnCacheThreadFinished,
                Qt::QueuedConnection);
    }
    if (threadBusy) {
        // One rebuild runs (or has ended and not been read yet), one more waits: any
        // number of requests in between make that one scan, which sees all their files.
        rebuildPending = true;
        return;
    }
    threadBusy = true;
    cacheThread->start(QThread::InheritPriority);
}

void SettingsTreeWidget::OnCacheThreadFinished()
{
    // finished() is sent just before the thread ends; let it end before a restart.
    cacheThread->wait();
    // The finished scan may miss files written since, so it is not shown; the next run starts with
    // threadBusy and rebuildActive still set.
    if (rebuildPending) {
        rebuildPending = false;
        cacheThread->start(QThread::InheritPriority);
        return;
    }
    threadBusy = false;
    ShowScan(cacheThread->TakeDocument());
    // Reset before the signal, so that a receiver asking IsCacheRebuilding is told the rebuild is
    // over.
    rebuildActive = false;
    emit CacheReread();
}

bool SettingsTreeWidget::IsCacheRebuilding() const
{
    return rebuildActive;
}

void SettingsTreeWidget::ReadFromCache()
{
    QFile file(CacheFilePath(this));
    const bool opened = !file.fileName().isEmpty() && file.open(QIODevice::ReadOnly);
    ShowCache(opened ? &file : nullptr);
}

void SettingsTreeWidget::ShowScan(const QByteArray& scan)
{
    QBuffer buffer;
    buffer.setData(scan);
    buffer.open(QIODevice::ReadOnly);
    ShowCache(&buffer);
}

void SettingsTreeWidget::ShowCache(QIODevice* source)
{
    QSet<QString> expanded;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->isExpanded())
            expanded.insert(topLevelItem(i)->text(0));
    }
    // clear() deletes the items, so the members that point at items are reset with it: a pointer
    // kept beyond this point would dangle.
    clear();
    lastSelectedItem = nullptr;
    pressedItem = nullptr;
    contextItem = nullptr;
    collapsedBeforeFilter.clear();

    if (!source)
        return;
    QMap<QString, QTreeWidgetItem*> categories; // held aside, in code-unit order
    QList<QTreeWidgetItem*> topLevel;
    QXmlStreamReader xml(source);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("setting"))
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const QString category = attributes.value(QLatin1String("cat")).toString();
        const QString name = attributes.value(QLatin1String("name")).toString();
        const QString description = attributes.value(QLatin1String("desc")).toString();
        bool ok = false;
        int filmType = attributes.value(QLatin1String("filterMode")).toInt(&ok);
        if (!ok)
            filmType = 0;
        auto* item = new QTreeWidgetItem();
        item->setText(0, name);
        item->setData(0, kSettingPathRole, attributes.value(QLatin1String("path")).toString());
        item->setData(0, kSettingFilmTypeRole, filmType);
        item->setToolTip(0, description.isEmpty() ? name : WrapToolTipText(description));
        if (category.isEmpty()) {
            topLevel.append(item);
            continue;
        }
        // A reference into the map: a new category gets a null entry here, and the assignment
        // below stores its item in the map.
        QTreeWidgetItem*& parent = categories[category];
        if (!parent) {
            parent = new QTreeWidgetItem();
            parent->setText(0, category);
        }
        parent->addChild(item);
    }
    addTopLevelItems(topLevel);
    // Sorted while only settings without a category are in the tree; the categories are added
    // after them, already in order. InsertTopLevelSorted and the stepping count on settings first,
    // categories after.
    sortItems(0, Qt::AscendingOrder);
    // QMap orders its keys by QString's operator<, a code-unit comparison.
    for (auto it = categories.cbegin(); it != categories.cend(); ++it) {
        addTopLevelItem(it.value());
        it.value()->sortChildren(0, Qt::AscendingOrder);
    }
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (expanded.contains(topLevelItem(i)->text(0)))
            topLevelItem(i)->setExpanded(true);
    }
    refreshSelectionInTree();
}

// ---------------------------------------------------------------------------
// Looking up settings

QTreeWidgetItem* SettingsTreeWidget::FindItem(const QString& name, const QString& category) const
{
    if (name.isEmpty() && category.isEmpty())
        return nullptr;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        // A category is told from a setting of the same text by its children: an item without
        // children is a setting.
        if (top->text(0) == category && top->childCount() > 0) {
            for (int c = 0; c < top->childCount(); ++c) {
                if (top->child(c)->text(0) == name)
                    return top->child(c);
            }
        } else if (category.isEmpty() && top->text(0) == name) {
            return top;
        }
    }
    return nullptr;
}

bool SettingsTreeWidget::HasSetting(const QString& category, const QString& name) const
{
    if (category.isEmpty()) {
        for (int i = 0; i < topLevelItemCount(); ++i) {
            if (topLevelItem(i)->text(0) == name)
                return true;
        }
        return false;
    }
    QTreeWidgetItem* match = nullptr;
    int matches = 0;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->text(0) == category) {
            match = topLevelItem(i);
            ++matches;
        }
    }
    if (matches != 1)
        return false;
    for (int c = 0; c < match->childCount(); ++c) {
        if (match->child(c)->text(0) == name)
            return true;
    }
    return false;
}

QString SettingsTreeWidget::CategoryOf(const QTreeWidgetItem* item)
{
    return item && item->parent() ? item->parent()->text(0) : QString();
}

QString SettingsTreeWidget::WrapToolTipText(const QString& text)
{
    if (text.size() < 40)
        return text;
    // Lines break only after a word and its blank, so they can run over 40: five words of ten
    // letters give 11, 22, 33, then 44, and the break falls after the fourth.
    QString result;
    qsizetype lineStart = 0;
    const QStringList words = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (const QString& word : words) {
        result += word;
        if (word.contains(QLatin1Char('\n')))
            lineStart = result.size();
        result += QLatin1Char(' ');
        if (result.size() - lineStart > 40) {
            result += QLatin1Char('\n');
            lineStart = result.size();
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Selection and loading

bool SettingsTreeWidget::LoadSettingFile(const QString& path)
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    ParameterMap map = MakeDefaultParameterMap();
    // Without a facade or a readable file nothing is applied and no signal is sent.
    if (!facade || !SettingReader::Read(path, map))
        return false;
    // Replaces any value read from the file: refreshSelectionInTree later uses it to choose
    // between the user and the factory list.
    map.insert(Key::SEus, listKind == 1);
    KLResult result;
    facade->ApplySetting(result, map);
    emit SettingLoadedFromControl();
    return result.IsDone();
}

void SettingsTreeWidget::ItemClicked(QTreeWidgetItem*, int)
{
    NewItemSelected();
}

void SettingsTreeWidget::NewItemSelected()
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    // SelectSettingInTree compares this count before and after setCurrentItem to see whether the
    // selection handler has run.
    ++selectionRuns;
    QTreeWidgetItem* item = selected.first();
    lastSelectedItem = item;
    if (item->childCount() > 0)
        return;
    const QString path = item->data(0, kSettingPathRole).toString();
    if (!suppressLoad) {
        LoadSettingFile(path);
        emit AddUndoStep();
    }
    // The suppression holds for one selection. SelectSettingInTree also reads the reset flag as a
    // sign that the selection was handled here.
    suppressLoad = false;
    SettingsTreeWidget* other = listKind == 0 ? g_userList : g_factoryList;
    // Only one of the two lists shows a selection. The other list's own handler finds nothing
    // selected and returns, so clearing does not come back here.
    if (other && other != this) {
        other->setCurrentItem(nullptr);
        other->clearSelection();
    }
    // Blocked, because itemSelectionChanged from this call would start the handler again.
    const bool blocked = blockSignals(true);
    setCurrentItem(item);
    blockSignals(blocked);
}

void SettingsTreeWidget::SelectSetting(const QString& category, const QString& name, bool load, bool clearSelection,
                                       bool deferred)
{
    // The request is kept in members, so a newer one overwrites one still waiting for its timer.
    // The first timer to fire then serves the newest request, and a later one finds both names
    // empty and selects nothing.
    pendingLoad = load;
    pendingClearSelection = clearSelection;
    pendingCategory = category;
    pendingName = name;
    if (!deferred)
        SelectSettingInTree();
    else
        QTimer::singleShot(100, this, &SettingsTreeWidget::SelectSettingInTree);
}

void SettingsTreeWidget::SelectSettingInTree()
{
    if (QTreeWidgetItem* item = FindItem(pendingName, pendingCategory)) {
        // With loading off, two ways lead on: a changed selection runs NewItemSelected, which
        // skips the load and resets the flag; an unchanged one leaves it set, and the block below
        // only writes the names.
        suppressLoad = !pendingLoad;
        const int runsBefore = selectionRuns;
        setCurrentItem(item);
        // A selection that changed has loaded the setting already; one that did not
        // (the item was current) loads it here.
        if (pendingLoad && selectionRuns == runsBefore)
            NewItemSelected();
        if (suppressLoad) {
            // No selection change happened: name the current parameters after the
            // entry without applying anything.
            if (IGeneralFilter* facade = GetGeneralFilterInstance()) {
                facade->GetParameters().insert(Key::SEna, pendingName);
                facade->GetParameters().insert(Key::SEca, pendingCategory);
            }
        }
        suppressLoad = false;
        scrollToItem(currentItem() ? currentItem() : item, QAbstractItemView::PositionAtCenter);
        if (pendingClearSelection) {
            setCurrentItem(nullptr);
            clearSelection();
        }
        emit SettingSelected();
    }
    pendingCategory.clear();
    pendingName.clear();
}

void SettingsTreeWidget::refreshSelectionInTree()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    if (!facade)
        return;
    const ParameterMap& current = facade->GetParameters();
    const QVariant modified = current.value(Key::SEmo);
    const QVariant user = current.value(Key::SEus);
    // Only a real bool counts: a missing value or the text "true" reads as false.
    const bool isModified = modified.typeId() == QMetaType::Bool && modified.toBool();
    const bool isUser = user.typeId() == QMetaType::Bool && user.toBool();
    // The list that holds the setting need not be this one, so the request goes into the members
    // of whichever list is chosen here.
    SettingsTreeWidget* list = isUser ? g_userList : g_factoryList;
    if (!list)
        return;
    list->pendingLoad = false;
    list->pendingClearSelection = isModified;
    list->pendingCategory = current.value(Key::SEca).toString();
    list->pendingName = current.value(Key::SEna).toString();
    list->SelectSettingInTree();
}

// ---------------------------------------------------------------------------
// Stepping

void SettingsTreeWidget::movetoNextSetting()
{
    if (this == g_factoryList && !isVisible() && g_userList && g_userList != this) {
        g_userList->movetoNextSetting();
        return;
    }
    // Stepping starts at the current item, else at the last selected one, else at the first;
    // setCurrentItem then leads to NewItemSelected, which loads a setting.
    QTreeWidgetItem* start = currentItem();
    if (!start)
        start = lastSelectedItem;
    if (!start)
        start = topLevelItem(0);
    if (!start)
        return;
    QTreeWidgetItem* parent = start->parent();
    if (!parent) {
        if (start->childCount() > 0) {
            setCurrentItem(start->child(0));
            return;
        }
        // Past the last item topLevelItem gives null and the position stays. The next item may be
        // a category; the step after that enters its first child.
        if (QTreeWidgetItem* next = topLevelItem(indexOfTopLevelItem(start) + 1))
            setCurrentItem(next);
        return;
    }
    const int index = parent->indexOfChild(start);
    if (index + 1 < parent->childCount()) {
        setCurrentItem(parent->child(index + 1));
        return;
    }
    // From the last child the step skips the category item itself: with children a, b in one
    // category and c in the next, b leads to c.
    QTreeWidgetItem* next = topLevelItem(indexOfTopLevelItem(parent) + 1);
    if (next && next->childCount() > 0)
        setCurrentItem(next->child(0));
}

void SettingsTreeWidget::movetoPreviousSetting()
{
    if (this == g_factoryList && !isVisible() && g_userList && g_userList != this) {
        g_userList->movetoPreviousSetting();
        return;
    }
    QTreeWidgetItem* start = currentItem();
    if (!start)
        start = lastSelectedItem;
    if (!start)
        return;
    QTreeWidgetItem* parent = start->parent();
    if (parent) {
        const int index = parent->indexOfChild(start);
        if (index > 0) {
            setCurrentItem(parent->child(index - 1));
            return;
        }
    }
    // A first child leaves its category, so its parent's index counts: from the first child of the
    // category at index 2 the step goes to the last child of index 1, and from index 0 it goes
    // nowhere.
    const int topIndex = indexOfTopLevelItem(parent ? parent : start);
    QTreeWidgetItem* previous = topIndex > 0 ? topLevelItem(topIndex - 1) : nullptr;
    if (!previous)
        return;
    setCurrentItem(previous->childCount() > 0 ? previous->child(previous->childCount() - 1) : previous);
}

// ---------------------------------------------------------------------------
// Inserting and removing entries

void SettingsTreeWidget::InsertTopLevelSorted(QTreeWidgetItem* item)
{
    // The child count decides what the item is, so a new category must have its child before it
    // comes here.
    const bool isCategory = item->childCount() > 0;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* existing = topLevelItem(i);
        const bool existingIsCategory = existing->childCount() > 0;
        const bool less = CodeUnitLess(item->text(0), existing->text(0));
        // With settings b, d before categories A, C, a new setting c goes in at index 1, before d,
        // a new setting e at index 2, before A, and a new category B at index 3, before C. Equal
        // texts go after those already there.
        if ((!isCategory && (existingIsCategory || less)) || (isCategory && less && existingIsCategory)) {
            insertTopLevelItem(i, item);
            return;
        }
    }
    addTopLevelItem(item);
}

QTreeWidgetItem* SettingsTreeWidget::AddItemFromFile(const QString& name, const QString& category,
                                                     const QString& path, const QString& description)
{
    // An entry of the same name is not looked for: SaveInto and onEditSetting remove it with
    // RemoveItem first, or the list would show both.
    QTreeWidgetItem* parent = nullptr;
    bool parentIsNew = false;
    if (!category.isEmpty()) {
        for (int i = 0; i < topLevelItemCount() && !parent; ++i) {
            if (topLevelItem(i)->text(0) == category && topLevelItem(i)->childCount() > 0)
                parent = topLevelItem(i);
        }
        if (!parent) {
            parent = new QTreeWidgetItem();
            parent->setText(0, category);
            parentIsNew = true;
        }
    }
    auto* item = new QTreeWidgetItem();
    item->setText(0, name);
    item->setData(0, kSettingPathRole, path);
    item->setToolTip(0, description.isEmpty() ? name : WrapToolTipText(description));
    QString headerName, headerCategory, headerDescription;
    int filmType = 0;
    // If the header cannot be read, the film type stays unset and counts as 0, so a film type
    // filter other than 0 does not match the entry.
    if (SettingReader::ReadHeader(path, filterFolderName, headerName, headerCategory, headerDescription, &filmType))
        item->setData(0, kSettingFilmTypeRole, filmType);
    if (parent) {
        // The child goes in before the category is placed, as InsertTopLevelSorted needs;
        // expanding waits until the category is in the tree, since an item outside a tree cannot
        // be expanded.
        parent->insertChild(0, item);
        if (parentIsNew)
            InsertTopLevelSorted(parent);
        parent->setExpanded(true);
        parent->sortChildren(0, Qt::AscendingOrder);
    } else {
        InsertTopLevelSorted(item);
    }
    return item;
}

// Call before deleting an item. Deleting a category also deletes its children, so each held
// pointer is followed up through its parents and cleared if the item is anywhere on that path.
void SettingsTreeWidget::ForgetItem(QTreeWidgetItem* item)
{
    const auto forget = [item](QTreeWidgetItem*& held) {
        for (QTreeWidgetItem* p = held; p; p = p->parent()) {
            if (p == item) {
                held = nullptr;
                return;
            }
        }
    };
    forget(lastSelectedItem);
    forget(contextItem);
    forget(pressedItem);
    collapsedBeforeFilter.remove(item);
}

void SettingsTreeWidget::RemoveItem(const QString& category, const QString& name)
{
    if (category.isEmpty()) {
        for (int i = 0; i < topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = topLevelItem(i);
            // The child test keeps a category of the same text from being deleted with all its
            // settings.
            if (top->text(0) == name && top->childCount() == 0) {
                ForgetItem(top);
                delete top;
                return;
            }
        }
        return;
    }
    QList<QTreeWidgetItem*> matches;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        // Case for case, as the file names the entries stand for.
        if (top->text(0) == category && top->childCount() > 0)
            matches.append(top);
    }
    if (matches.size() != 1)
        return;
    QTreeWidgetItem* parent = matches.first();
    for (int c = 0; c < parent->childCount(); ++c) {
        QTreeWidgetItem* child = parent->child(c);
        if (child->text(0) == name) {
            ForgetItem(child);
            delete child;
            break;
        }
    }
    // A category without children would pass for a setting wherever the child count is tested, so
    // it goes with its last child.
    if (parent->childCount() == 0) {
        ForgetItem(parent);
        delete parent;
    }
}
