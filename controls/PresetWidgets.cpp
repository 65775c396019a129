/*
 * Supplies the collapsible area of a preset group and the combo box that opens a menu in place of
 * its own list. DisclosureLayout keeps widgets and their keep flags in step, shows or hides them
 * in SetOpen and stores the state in the settings. PresetComboBox watches its menu through an
 * event filter, so showPopup knows whether a click should open or close it, and it reports arrow
 * keys as a signal instead of changing the selection itself.
 */
#include "controls/PresetWidgets.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QStyleOptionFocusRect>
#include <QToolButton>
#include <QToolTip>

#include "controls/ParameterControl.h"
#include "filter/Preferences.h"

namespace {

// Milliseconds on a clock that never jumps with the time of day.
qint64 MonotonicMs()
{
    // Starts at the first call, so the values can be compared with each other within one run but
    // mean nothing outside it.
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

} // namespace

DisclosureLayout::DisclosureLayout(int key) : disclosureKey(key)
{
    InitControlIcons();
    controlBox = new QVBoxLayout;
    controlBox->setContentsMargins(margin, margin, margin, 0);
    disclosureButton = new QToolButton;
    disclosureButton->setObjectName(QStringLiteral("DisclosureButton"));
    disclosureButton->setContentsMargins(0, 0, 0, 0);
    disclosureButton->setIconSize(QSize(12, 12));
    disclosureButton->setAutoRaise(true);
    disclosureButton->setIcon(QIcon(QStringLiteral(":/icons/disclosure_closed.png")));
    connect(disclosureButton, &QToolButton::clicked, this, &DisclosureLayout::OpenControlsButtonClicked);
    QSettings store;
    // Must come last, since SetOpen uses the button. No widgets have been added yet, so this sets
    // the icon and writes the value back.
    SetOpen(store.value(StoreKey(), false).toBool());
}

DisclosureLayout::~DisclosureLayout()
{
    // Once placed, the box and the button belong to their parent, which deletes them; only ones
    // never placed are deleted here.
    if (!controlBox->parent())
        delete controlBox;
    if (!disclosureButton->parent())
        delete disclosureButton;
}

QString DisclosureLayout::StoreKey() const
{
    // The number is written in decimal: kPresetDisclosureKey gives "Preset Groupbox (1347576947)".
    // Groups passing the same key share one stored state per filter name.
    return QString::fromLatin1(Pref::FilterDialogGroup) + QLatin1Char('/') + FilterName() + QLatin1Char('/') +
           QStringLiteral("Preset Groupbox (%1)").arg(disclosureKey);
}

void DisclosureLayout::AddWidget(QWidget* widget, bool keep)
{
    controlBox->addWidget(widget);
    // keepVisible and widgets are matched by index in SetOpen, so both must grow together.
    keepVisible.append(keep);
    widgets.append(widget);
    if (!open && !keep)
        widget->hide();
}

void DisclosureLayout::SetOpen(bool open_)
{
    open = open_;
    disclosureButton->setIcon(QIcon(open ? QStringLiteral(":/icons/disclosure_opened.png")
                                         : QStringLiteral(":/icons/disclosure_closed.png")));
    for (int i = 0; i < widgets.size(); ++i) {
        if (open)
            widgets[i]->show();
        else if (!keepVisible[i])
            widgets[i]->hide();
    }
    QSettings store;
    store.setValue(StoreKey(), open);
}

void DisclosureLayout::OpenControlsButtonClicked()
{
    SetOpen(!open);
    // Sent after the switch, so receivers get the new state.
    emit disclosureClicked(open);
}

PresetComboBox::PresetComboBox() : QComboBox(nullptr) {}

void PresetComboBox::SetMenu(QMenu* menu_)
{
    menu = menu_;
    if (!menu)
        return;
    // Covers the submenus that exist now; call this after the menu has been filled, or later
    // submenus get no tool tips from here.
    menu->installEventFilter(this);
    for (QMenu* sub : menu->findChildren<QMenu*>())
        sub->installEventFilter(this);
}

void PresetComboBox::showPopup()
{
    if (!menu)
        return;
    // The click that closes an open menu can reach the combo box just after the menu has hidden,
    // and must not open it again. If the menu hides at 1000 ms, hideTime is 1050: a click at 1010
    // counts as closing, one at 1051 opens.
    if (!popupShown && MonotonicMs() > hideTime) {
        menu->popup(mapToGlobal(QPoint(0, height())));
        emit menuExpanded();
        popupShown = true;
    }
    else {
        emit menuCollapsed();
        popupShown = false;
    }
}

bool PresetComboBox::eventFilter(QObject* watched, QEvent* event)
{
    // Submenus hide while the pointer moves between entries, so only the main menu counts as
    // closing. Returning false lets the menu handle the event as well.
    if (event->type() == QEvent::Hide && watched == menu) {
        hideTime = MonotonicMs() + 50;
        popupShown = false;
        emit menuCollapsed();
        return false;
    }
    if (event->type() == QEvent::ToolTip) {
        if (auto* watchedMenu = qobject_cast<QMenu*>(watched)) {
            auto* help = static_cast<QHelpEvent*>(event);
            if (QAction* entry = watchedMenu->actionAt(help->pos())) {
                QToolTip::showText(help->globalPos(), entry->toolTip(), watchedMenu);
                return true;
            }
            return false;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

// Lists the entries in the order the arrow keys walk them, a submenu replaced by its content: A,
// separator, submenu with B and C, then D gives A, B, C, D.
QList<QAction*> PresetComboBox::FlattenedEntries() const
{
    QList<QAction*> entries;
    if (!menu)
        return entries;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        if (action->menu()) {
            for (QAction* inner : action->menu()->actions())
                entries.append(inner);
        }
        else {
            entries.append(action);
        }
    }
    return entries;
}

void PresetComboBox::keyPressEvent(QKeyEvent* event)
{
    // Accepts every key and never calls the base class, so QComboBox's own key handling stays out
    // of play.
    event->accept();
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down)
        return;
    if (!currentEntry)
        return;
    const QList<QAction*> entries = FlattenedEntries();
    const qsizetype at = entries.indexOf(currentEntry);
    if (at < 0)
        return;
    const qsizetype next = event->key() == Qt::Key_Down ? at + 1 : at - 1;
    // No wrap at the ends: with five entries, Down on index 4 gives 5 and stops.
    if (next < 0 || next >= entries.size())
        return;
    emit movetoItem(entries[next]);
}

void PresetComboBox::paintEvent(QPaintEvent* event)
{
    QComboBox::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // Some styles draw the frame only when the keyboard flag is set, so focus gained by mouse
    // would show nothing.
    option.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
    // Both corners are inclusive: at width 100 the frame spans 2 to 97, two pixels free on each
    // side.
    option.rect = QRect(QPoint(2, 2), QPoint(width() - 3, height() - 3));
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}
