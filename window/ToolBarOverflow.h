#pragma once
// Toolbar entries that stay within reach when the toolbar is too narrow for them. A
// toolbar outside a main window's toolbar areas moves what it cannot show into the
// menu of its "»" button, but only actions: a widget added with addWidget is left
// out, so a chopped-off button or selector could not be reached at all. Each widget
// is therefore added through an action of its own, which the toolbar shows as the
// widget and the menu as an entry (text, icon, submenu) that does what the widget
// does.
#include <QString>
#include <QStringList>
#include <QToolBar>

class QAbstractButton;
class QComboBox;
class QIcon;
class QWidget;
class QWidgetAction;

namespace ToolBarOverflow {

// A toolbar that never becomes narrower than its entries up to and including one of
// them, with the "»" button beside: those entries stay in view however narrow the
// window, and only the ones after them go into the menu.
class LeadingToolBar : public QToolBar
{
public:
    explicit LeadingToolBar(const QString& title, QWidget* parent = nullptr) : QToolBar(title, parent) {}
    void KeepInViewThrough(QAction* entry) { lastKept_ = entry; updateGeometry(); }
    QSize minimumSizeHint() const override;

private:
    QAction* lastKept_ = nullptr;
};

// Appends widget to the toolbar. The action returned stands for it in the overflow
// menu with that text and icon; the caller wires what choosing it does.
QWidgetAction* AddWidget(QToolBar* toolbar, QWidget* widget, const QString& text, const QIcon& icon);

// A button: its entry clicks it. A checkable button's entry is checkable and follows
// the button; a tool button with a menu gives a submenu with that menu's entries.
QWidgetAction* AddButton(QToolBar* toolbar, QAbstractButton* button, const QString& text);

// A selector: its entry is a submenu of the selector's items (names stands in for
// item texts that are empty), the current one checked; choosing one selects it as a
// click in the selector's list would.
QWidgetAction* AddComboBox(QToolBar* toolbar, QComboBox* combo, const QString& text,
                           const QStringList& names = QStringList());

} // namespace ToolBarOverflow
