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

class QAbstractButton;
class QComboBox;
class QIcon;
class QToolBar;
class QWidget;
class QWidgetAction;

namespace ToolBarOverflow {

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
