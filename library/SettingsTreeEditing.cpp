// The commands that change the library: saving the current parameters, copying a
// factory setting, the context menu with delete, export and edit, and the hover and
// expand notices.
//
// Every command writes its new file first (through a temporary file that replaces
// the target only when complete) and deletes a replaced or source file only after
// that: a failed write keeps the old setting and its entry. Files are deleted or
// rewritten only inside the list's own folder, whatever an entry's path says.
#include <QAction>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include "filter/FileSave.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/Preferences.h"
#include "filter/SettingFileName.h"
#include "filter/SettingReader.h"
#include "filter/SettingWriter.h"
#include "imaging/KLResult.h"
#include "library/EditSettingsDlg.h"
#include "library/SettingsTreeWidget.h"
#include "platform/prompt/Prompt.h"

namespace {

QString UserSettingsBase()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetUserSettingsFolder() : QString();
}

// The path of a user setting, or empty text when there is no user settings folder
// (an empty base must never put settings at the root).
QString UserSettingPath(const QString& category, const QString& name)
{
    const QString base = UserSettingsBase();
    return base.isEmpty() ? QString() : SettingFilePath(category, name, base, SettingsFilterName());
}

bool SamePath(const QString& a, const QString& b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() ? ca == QFileInfo(b).canonicalFilePath() : QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

// ---------------------------------------------------------------------------
// Saving and copying

QString SettingsTreeWidget::CouldNotWriteText(const QString& whyNot)
{
    return WithReason(tr("The file could not be written."), whyNot);
}

void SettingsTreeWidget::onSaveCurrentSetting()
{
    if (this == RegisteredFactoryList() || listKind == 0)
        return;
    IGeneralFilter* facade = GetGeneralFilterInstance();
    if (!facade)
        return;
    ParameterMap map = MakeDefaultParameterMap();
    KLResult result;
    facade->GetParametersToSave(result, map);
    QString name = map.value(Key::SEna).toString();
    if (name == QLatin1String("Factory Default"))
        name = tr("New Setting");
    QString category = map.value(Key::SEca).toString();
    QString description = map.value(Key::SEde).toString();
    if (!EditSettingsDlg::RunDialog(this, name, category, description))
        return;
    const QString path = UserSettingPath(category, name);
    if (!SaveInto(this, this, map, name, category, description, path))
        return;
    // The window keeps its controls: they already show these values.
    auto* object = dynamic_cast<QObject*>(facade);
    const bool blocked = object && object->blockSignals(true);
    map.insert(Key::SEus, true);
    facade->ApplySetting(result, map);
    if (object)
        object->blockSignals(blocked);
    AddItemFromFile(name, category, path, description);
    SelectSetting(category, name, false, false, false);
    rebuildSettingCache();
    emit CurrentSettingSaved();
}

void SettingsTreeWidget::onSaveAFactorySetting()
{
    if (!contextItem)
        return;
    SettingsTreeWidget* user = RegisteredUserList();
    IGeneralFilter* facade = GetGeneralFilterInstance();
    if (!user || !facade)
        return;
    ParameterMap map = MakeDefaultParameterMap();
    if (!SettingReader::Read(contextItem->data(0, kSettingPathRole).toString(), map))
        return;
    QString name = map.value(Key::SEna).toString();
    if (name == QLatin1String("Factory Default"))
        name = tr("New Setting");
    QString category = map.value(Key::SEca).toString();
    QString description = map.value(Key::SEde).toString();
    if (!EditSettingsDlg::RunDialog(user, name, category, description))
        return;
    const QString path = UserSettingPath(category, name);
    if (!SaveInto(user, this, map, name, category, description, path))
        return;
    // The copy becomes the current setting the normal way: the window reloads its
    // controls from it and keeps one undo step, so it shows what renders.
    map.insert(Key::SEus, true);
    KLResult result;
    facade->ApplySetting(result, map);
    emit user->AddUndoStep();
    user->AddItemFromFile(name, category, path, description);
    user->SelectSetting(category, name, false, false, true);
    user->rebuildSettingCache();
}

bool SettingsTreeWidget::SaveInto(SettingsTreeWidget* target, QWidget* messageParent, ParameterMap& map,
                                  const QString& name, const QString& category, const QString& description,
                                  const QString& path)
{
    if (!path.isEmpty() && !ConfirmReplace(messageParent, path, name))
        return false;
    EditSettingsDlg::ApplyToParameters(map, name, category, description);
    // Written in place of an existing file only once complete: a failed write keeps
    // the replaced setting, its file and its entry.
    QString whyNot;
    if (path.isEmpty() || !SettingWriter::WriteFile(path, map, SettingsFilterName(), &whyNot)) {
        setCurrentItem(nullptr);
        PromptCritical(messageParent, SettingsFilterName(), CouldNotWriteText(whyNot));
        return false;
    }
    target->setCurrentItem(nullptr);
    target->RemoveItem(category, name);
    return true;
}

// ---------------------------------------------------------------------------
// The context menu

QMenu* SettingsTreeWidget::CreateContextMenu(QTreeWidgetItem* item)
{
    if (!item || item->childCount() > 0)
        return nullptr;
    auto* menu = new QMenu(this);
    // The actions act on the entry the menu was opened for.
    auto act = [this, item](void (SettingsTreeWidget::*slot)()) {
        return [this, item, slot] {
            contextItem = item;
            (this->*slot)();
            contextItem = nullptr;
        };
    };
    if (listKind == 1) {
        connect(menu->addAction(tr("Delete")), &QAction::triggered, this, act(&SettingsTreeWidget::onDeleteSetting));
        connect(menu->addAction(tr("Export")), &QAction::triggered, this, act(&SettingsTreeWidget::onExportSetting));
        menu->addSeparator();
        connect(menu->addAction(tr("Edit Name, Category, or Comment")), &QAction::triggered, this,
                act(&SettingsTreeWidget::onEditSetting));
    } else {
        connect(menu->addAction(tr("Save to User Settings")), &QAction::triggered, this,
                act(&SettingsTreeWidget::onSaveAFactorySetting));
    }
    return menu;
}

bool SettingsTreeWidget::RunContextCommand(QTreeWidgetItem* item, const QString& entryText)
{
    QMenu* menu = CreateContextMenu(item);
    if (!menu)
        return false;
    bool found = false;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator() && action->text() == entryText) {
            found = true;
            action->trigger();
            break;
        }
    }
    delete menu;
    return found;
}

void SettingsTreeWidget::contextMenuEvent(QContextMenuEvent* event)
{
    contextItem = itemAt(event->pos());
    if (QMenu* menu = CreateContextMenu(contextItem)) {
        menu->exec(event->globalPos());
        delete menu;
    }
    contextItem = nullptr;
}

// ---------------------------------------------------------------------------
// Delete, export, edit

void SettingsTreeWidget::onDeleteSetting()
{
    if (!contextItem)
        return;
    QTreeWidgetItem* item = contextItem;
    const QString text = tr("Are you sure you want to delete '%1'? This operation cannot be undone.").arg(item->text(0));
    if (PromptQuestion(this, SettingsFilterName(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) !=
        QMessageBox::Yes)
        return;
    const QString path = item->data(0, kSettingPathRole).toString();
    // Only a file of this list's own folder is deleted; an entry that names any other
    // file (a tampered cache) only leaves the list.
    if (IsInOwnFolder(path) && !RemoveSettingFile(this, path))
        return;
    QTreeWidgetItem* parent = item->parent();
    ForgetItem(item);
    delete item;
    if (parent && parent->childCount() == 0) {
        ForgetItem(parent);
        delete parent;
    }
    rebuildSettingCache();
}

void SettingsTreeWidget::onExportSetting()
{
    if (!contextItem)
        return;
    QTreeWidgetItem* item = contextItem;
    QSettings store;
    store.beginGroup(QLatin1String(Pref::FilterDialogGroup));
    store.beginGroup(SettingsFilterName());
    QString folder = store.value(QLatin1String(Pref::ExportFolder)).toString();
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString chosen = Prompt().ChooseFolder(this, QString(), folder);
    if (chosen.isEmpty())
        return;
    store.setValue(QLatin1String(Pref::ExportFolder), chosen);
    store.sync();
    const QString source = item->data(0, kSettingPathRole).toString();
    const QString target = chosen + QLatin1Char('/') + QFileInfo(source).fileName();
    const QString title = SettingsFilterName();
    if (QFileInfo::exists(target) && SamePath(target, source)) {
        // Exported into its own folder: the file is already there; nothing is deleted.
        PromptInformation(this, title, tr("The setting file was exported successfully."));
        return;
    }
    if (QFileInfo::exists(target)) {
        const QString question =
            tr(" '%1' already exists. Would you like to replace it? This operation cannot be undone").arg(item->text(0));
        if (PromptQuestion(this, title, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
            QMessageBox::No)
            return;
    }
    // The copy replaces an existing file only once complete.
    QFile in(source);
    QString whyNot;
    bool copied = false;
    if (!in.open(QIODevice::ReadOnly)) {
        whyNot = in.errorString();
    } else {
        const QByteArray bytes = in.readAll();
        if (in.error() != QFileDevice::NoError)
            whyNot = in.errorString();
        else
            copied = ReplaceFileContents(target, bytes, &whyNot);
    }
    if (copied) {
        PromptInformation(this, title, tr("The setting file was exported successfully."));
    } else {
        PromptWarning(this, title, WithReason(tr("The setting file could not be exported."), whyNot));
    }
}

void SettingsTreeWidget::onEditSetting()
{
    if (!contextItem)
        return;
    QTreeWidgetItem* item = contextItem;
    QString name = item->text(0);
    QString category = CategoryOf(item);
    const QString oldPath = item->data(0, kSettingPathRole).toString();
    // Only settings of this list's own folder are rewritten.
    if (!IsInOwnFolder(oldPath))
        return;
    ParameterMap map = MakeDefaultParameterMap();
    if (!SettingReader::Read(oldPath, map))
        return;
    QString description = map.value(Key::SEde).toString();
    const QString oldName = name;
    const QString oldCategory = category;
    if (!EditSettingsDlg::RunDialog(this, name, category, description))
        return;
    const QString newPath = UserSettingPath(category, name);
    const bool samePath = !newPath.isEmpty() && SamePath(newPath, oldPath);
    if (!newPath.isEmpty() && !samePath && !ConfirmReplace(this, newPath, name))
        return;
    EditSettingsDlg::ApplyToParameters(map, name, category, description);
    // The new file first; the old one goes only once the new one is complete.
    QString whyNot;
    if (newPath.isEmpty() || !SettingWriter::WriteFile(newPath, map, SettingsFilterName(), &whyNot)) {
        PromptCritical(this, SettingsFilterName(), CouldNotWriteText(whyNot));
        return;
    }
    bool oldRemoved = samePath || RemoveSettingFile(this, oldPath);
    // The entry that the edited one replaces, then the edited entry itself.
    RemoveItem(category, name);
    if (oldRemoved && (oldName != name || oldCategory != category))
        RemoveItem(oldCategory, oldName);
    AddItemFromFile(name, category, newPath, description);
    SelectSetting(category, name, true, false, false);
    rebuildSettingCache();
}

// ---------------------------------------------------------------------------
// Hover and expand notices

void SettingsTreeWidget::onItemEntered(QTreeWidgetItem* item, int)
{
    emit HoveringOverSetting(item ? item->data(0, kSettingPathRole).toString() : QString());
}

void SettingsTreeWidget::leaveEvent(QEvent* event)
{
    emit HoveringOverSetting(QString());
    QTreeWidget::leaveEvent(event);
}

void SettingsTreeWidget::onitemExpanded(QTreeWidgetItem* item)
{
    QStringList paths;
    for (int i = 0; i < item->childCount(); ++i)
        paths.append(item->child(i)->data(0, kSettingPathRole).toString());
    emit RequestingRenderingOfSettings(paths);
}
