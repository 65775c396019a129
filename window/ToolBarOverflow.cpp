/*
 * Puts each toolbar widget behind a QWidgetAction that yields the widget to a toolbar and nothing
 * to a menu, so the overflow menu falls back on the action's text, icon, check mark and submenu.
 * AddButton and AddComboBox both go through AddWidget and then wire the entry to the widget:
 * choices travel from menu to widget, and a button's checked state travels back by signal.
 * LeadingToolBar works apart from them and only raises the minimum width.
 */
#include "window/ToolBarOverflow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QStyle>
#include <QWidgetAction>
#include <algorithm>

namespace {

// Hands its widget to the first toolbar that asks and nothing to anyone else: a menu
// then shows the action as an ordinary entry.
class ToolBarWidgetAction : public QWidgetAction
{
public:
    ToolBarWidgetAction(QWidget* widget, QObject* parent) : QWidgetAction(parent), widget_(widget) {}

protected:
    QWidget* createWidget(QWidget* parent) override
    {
        // The QPointer reads as null once the widget has been deleted, so a late request gets
        // nothing instead of a dangling pointer.
        if (!widget_ || handedOut_ || !qobject_cast<QToolBar*>(parent))
            return nullptr;
        handedOut_ = true;
        widget_->setParent(parent);
        return widget_;
    }

private:
    QPointer<QWidget> widget_;
    bool handedOut_ = false;
};

} // namespace

namespace ToolBarOverflow {

QSize LeadingToolBar::minimumSizeHint() const
{
    QSize size = QToolBar::minimumSizeHint();
    if (!lastKept_ || orientation() != Qt::Horizontal)
        return size;
    const QStyle* s = style();
    const int spacing = s->pixelMetric(QStyle::PM_ToolBarItemSpacing, nullptr, this);
    const int margin = s->pixelMetric(QStyle::PM_ToolBarItemMargin, nullptr, this) +
                       s->pixelMetric(QStyle::PM_ToolBarFrameWidth, nullptr, this);
    // With a margin of 2, an extension button of 12, a spacing of 1 and two kept widgets 80 and 60
    // wide, the sum is 4 + 12 + 81 + 61 = 158.
    int width = 2 * margin + s->pixelMetric(QStyle::PM_ToolBarExtensionExtent, nullptr, this);
    for (QAction* action : actions()) {
        if (!action->isVisible())
            continue;
        if (QWidget* widget = widgetForAction(action))
            width += widget->sizeHint().width() + spacing;
        if (action == lastKept_)
            break;
    }
    size.setWidth(std::max(size.width(), width));
    return size;
}

QWidgetAction* AddWidget(QToolBar* toolbar, QWidget* widget, const QString& text, const QIcon& icon)
{
    auto* entry = new ToolBarWidgetAction(widget, toolbar);
    entry->setText(text);
    entry->setIcon(icon);
    entry->setToolTip(widget->toolTip());
    toolbar->addAction(entry);
    return entry;
}

QWidgetAction* AddButton(QToolBar* toolbar, QAbstractButton* button, const QString& text)
{
    QWidgetAction* entry = AddWidget(toolbar, button, text, button->icon());
    auto* tool = qobject_cast<QToolButton*>(button);
    // The menu's own actions are shared with the submenu, so choosing one triggers it directly and
    // no click on the button is wired.
    if (QMenu* menu = tool ? tool->menu() : nullptr) {
        // A submenu of its own over the same actions: a menu belongs to one action.
        auto* submenu = new QMenu(text, button);
        submenu->addActions(menu->actions());
        entry->setMenu(submenu);
        return entry;
    }
    if (button->isCheckable()) {
        entry->setCheckable(true);
        entry->setChecked(button->isChecked());
        // setChecked emits toggled but not triggered, so following the button does not click it
        // again.
        QObject::connect(button, &QAbstractButton::toggled, entry, &QAction::setChecked);
    }
    QObject::connect(entry, &QAction::triggered, button, [button] { button->click(); });
    return entry;
}

QWidgetAction* AddComboBox(QToolBar* toolbar, QComboBox* combo, const QString& text, const QStringList& names)
{
    QWidgetAction* entry = AddWidget(toolbar, combo, text, QIcon());
    auto* submenu = new QMenu(text, combo);
    entry->setMenu(submenu);
    // Filled as it opens: the selector's items and its current one as they are then.
    QObject::connect(submenu, &QMenu::aboutToShow, combo, [combo, submenu, names] {
        // Clearing also deletes the items of the last opening, which the submenu owns.
        submenu->clear();
        for (int i = 0; i < combo->count(); ++i) {
            const QString itemText = combo->itemText(i);
            QAction* item = submenu->addAction(combo->itemIcon(i), itemText.isEmpty() ? names.value(i) : itemText);
            item->setCheckable(true);
            item->setChecked(i == combo->currentIndex());
            QObject::connect(item, &QAction::triggered, combo, [combo, i] {
                combo->setCurrentIndex(i);
                emit combo->activated(i);
                emit combo->textActivated(combo->itemText(i));
            });
        }
    });
    return entry;
}

} // namespace ToolBarOverflow
