// Dragging settings: from the factory list a drop on the user list copies the
// setting, within the user list it moves it to another category. The payload
// ("korvelline/setting") is "Factory|User*!*category*!*name*!*path", a setting
// without category travelling as a single blank.
//
// Drops are taken only while a drag of one of this process's lists runs; the file
// read must lie in the folder of the list the payload names, and a move deletes its
// source only inside the user list's own folder, after the new file is complete.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>

#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"
#include "filter/SettingWriter.h"
#include "library/SettingsTreeWidget.h"
#include "platform/prompt/Prompt.h"

namespace {

const QString kSeparator = QStringLiteral("*!*");

QStringList PayloadFields(const QMimeData* data)
{
    if (!data || !data->hasFormat(QLatin1String(kSettingMimeType)))
        return {};
    return QString::fromUtf8(data->data(QLatin1String(kSettingMimeType))).split(kSeparator, Qt::KeepEmptyParts);
}

QString FieldCategory(const QString& field)
{
    return field == QLatin1String(" ") ? QString() : field;
}

} // namespace

QString SettingsTreeWidget::DragPayload(QTreeWidgetItem* item) const
{
    const QString source = this == RegisteredFactoryList() ? QStringLiteral("Factory") : QStringLiteral("User");
    const QString category = item->parent() ? item->parent()->text(0) : QStringLiteral(" ");
    return source + kSeparator + category + kSeparator + item->text(0) + kSeparator +
           item->data(0, kSettingPathRole).toString();
}

void SettingsTreeWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        dragStartPosition = event->position().toPoint();
        mouseButtonDown = true;
        pressedItem = itemAt(dragStartPosition);
        selectionRunsAtPress = selectionRuns;
        QTreeWidget::mousePressEvent(event);
    } else if (event->button() == Qt::RightButton) {
        event->accept(); // a right click never changes the selection
    } else {
        QTreeWidget::mousePressEvent(event);
    }
}

void SettingsTreeWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // A plain click on the setting that is selected already changes no selection, so
    // nothing else would apply it: the parameters may have changed since it was
    // chosen (another image became current, a paste), and the click asks for it.
    bool reapply = false;
    if (event->button() == Qt::LeftButton) {
        mouseButtonDown = false;
        QTreeWidgetItem* item = itemAt(event->position().toPoint());
        reapply = item && item == pressedItem && item->childCount() == 0 && item->isSelected() &&
                  selectionRuns == selectionRunsAtPress && event->modifiers() == Qt::NoModifier;
        pressedItem = nullptr;
    }
    QTreeWidget::mouseReleaseEvent(event);
    if (reapply)
        NewItemSelected();
}

void SettingsTreeWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (mouseButtonDown && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - dragStartPosition).manhattanLength() > QApplication::startDragDistance() &&
        !dragInProgress) {
        QTreeWidgetItem* item = itemAt(dragStartPosition);
        if (item && item->childCount() == 0)
            StartDrag();
    }
    QTreeWidget::mouseMoveEvent(event);
}

void SettingsTreeWidget::StartDrag()
{
    QTreeWidgetItem* item = itemAt(dragStartPosition);
    if (!item)
        return;
    auto* data = new QMimeData();
    data->setData(QLatin1String(kSettingMimeType), DragPayload(item).toUtf8());
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    pressedItem = nullptr; // the press became a drag, not a click
    dragInProgress = true;
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    dragInProgress = false;
}

bool SettingsTreeWidget::IsDropFromThisProcess(const QDropEvent* event) const
{
    if (qobject_cast<const SettingsTreeWidget*>(event->source()))
        return true;
    const SettingsTreeWidget* lists[] = {RegisteredFactoryList(), RegisteredUserList()};
    for (const SettingsTreeWidget* list : lists) {
        if (list && list->dragInProgress)
            return true;
    }
    return false;
}

QString SettingsTreeWidget::DropTargetCategory(const QPoint& position, const QStringList& fields) const
{
    QTreeWidgetItem* item = itemAt(position);
    if (!item)
        return fields.value(0) == QLatin1String("Factory") ? FieldCategory(fields.value(1)) : QString();
    if (item->childCount() > 0)
        return item->text(0);
    return CategoryOf(item);
}

void SettingsTreeWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasFormat(QLatin1String(kSettingMimeType)) &&
        IsDropFromThisProcess(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void SettingsTreeWidget::dragMoveEvent(QDragMoveEvent* event)
{
    const QStringList fields = PayloadFields(event->mimeData());
    if (listKind == 0 || fields.size() != 4 || !IsDropFromThisProcess(event)) {
        event->ignore();
        return;
    }
    const QString target = DropTargetCategory(event->position().toPoint(), fields);
    if (fields[0] == QLatin1String("User") && target == FieldCategory(fields[1])) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void SettingsTreeWidget::dropEvent(QDropEvent* event)
{
    if (listKind == 0) {
        event->ignore();
        return;
    }
    const QStringList fields = PayloadFields(event->mimeData());
    if (fields.size() != 4 || !IsDropFromThisProcess(event)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    const bool move = fields[0] != QLatin1String("Factory");
    const QString sourceCategory = FieldCategory(fields[1]);
    const QString draggedName = fields[2];
    const QString sourcePath = fields[3];
    // The file named by the payload must belong to the list the payload says it
    // came from.
    SettingsTreeWidget* sourceList = move ? this : RegisteredFactoryList();
    if (!sourceList || !sourceList->IsInOwnFolder(sourcePath))
        return;
    ParameterMap map = MakeDefaultParameterMap();
    if (!SettingReader::Read(sourcePath, map))
        return;
    const QString targetCategory = DropTargetCategory(event->position().toPoint(), fields);
    const QString base = GetGeneralFilterInstance() ? GetGeneralFilterInstance()->GetUserSettingsFolder() : QString();
    const QString filterName = SettingsFilterName();
    if (base.isEmpty()) {
        PromptCritical(this, filterName, CouldNotWriteText(QString()));
        return;
    }
    const QString newPath = SettingFilePath(targetCategory, map.value(Key::SEna).toString(), base, filterName);
    const bool sameFile = QFileInfo(newPath).absoluteFilePath() == QFileInfo(sourcePath).absoluteFilePath();
    if (!sameFile && !ConfirmReplace(this, newPath, draggedName))
        return;
    const QString locale = SettingLocaleName(QLocale::system());
    // The description as the list shows it, also where it is kept in another locale.
    const QString description = map.value(Key::SEde).toString();
    if (map.value(Key::SEca).toString() != targetCategory) {
        map.insert(Key::SEls, QVariantMap{{locale, map.value(Key::SEna).toString()}});
        map.insert(Key::SElc, QVariantMap{{locale, targetCategory}});
        map.insert(Key::SEca, targetCategory);
        map.insert(Key::SEld, QVariantMap{{locale, description}});
    }
    // The new file first: the source of a move goes only once it is complete.
    QString whyNot;
    if (!SettingWriter::WriteFile(newPath, map, filterName, &whyNot)) {
        PromptCritical(this, filterName, CouldNotWriteText(whyNot));
        return;
    }
    RemoveItem(targetCategory, draggedName);
    if (move && !sameFile && RemoveSettingFile(this, sourcePath))
        RemoveItem(sourceCategory, draggedName);
    AddItemFromFile(draggedName, targetCategory, newPath, description);
    setCurrentItem(nullptr);
    SelectSetting(targetCategory, draggedName, true, false, true);
    QTimer::singleShot(110, this, &SettingsTreeWidget::rebuildSettingCache);
}
