#pragma once
// The two widgets a preset group box is built from: the collapsible content layout
// with its disclosure button, and the combo box that pops up the preset menu.
#include <QComboBox>
#include <QList>
#include <QVBoxLayout>

class QAction;
class QHBoxLayout;
class QMenu;
class QToolButton;

// A header row with a disclosure button, then a box of controls that collapses to
// the controls marked to stay visible. The open state is kept in the settings store
// under "FilterDialog" / <filter name> / "Preset Groupbox (<key as signed decimal>)";
// every preset group passes 'PRds', so all groups share one stored state.
class DisclosureLayout : public QVBoxLayout
{
    Q_OBJECT

public:
    explicit DisclosureLayout(int disclosureKey);
    // Deletes the button and the control box when the owning group never placed them.
    ~DisclosureLayout() override;

    // Adds a control to the box; hidden at once when the box is closed and the control
    // need not stay visible.
    void AddWidget(QWidget* widget, bool keepVisible);
    // Opens or closes the box and stores the state.
    void SetOpen(bool open);
    bool IsOpen() const { return open; }

    QToolButton* disclosureButton = nullptr;
    QHBoxLayout* headerLayout = nullptr; // set by the owning group
    QVBoxLayout* controlBox = nullptr;

signals:
    void disclosureClicked(bool open);

public slots:
    void OpenControlsButtonClicked();

private:
    QString StoreKey() const;

    int disclosureKey;
    bool open = false;
    QList<QWidget*> widgets;
    QList<bool> keepVisible;
    int margin = 5;
};

// The combo box of a group's header row: one item with the shown preset's name; a
// click pops up the group's preset menu instead of a list. It reports the menu's
// opening and closing (menuExpanded, menuCollapsed), shows the entries' tool tips,
// and steps through the presets with Up and Down while the menu is closed
// (movetoItem). A click that closes the open menu does not reopen it: the menu's hide
// starts a 50 ms guard, measured on a monotonic clock.
class PresetComboBox : public QComboBox
{
    Q_OBJECT

public:
    PresetComboBox();

    // The menu to pop up; the box watches it and its category submenus.
    void SetMenu(QMenu* menu);
    QMenu* Menu() const { return menu; }

    // The entry of the shown preset, set by the menu builder; null when none.
    QAction* currentEntry = nullptr;

    // The entries Up and Down step through: the top level without separators, each
    // submenu replaced by its entries.
    QList<QAction*> FlattenedEntries() const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void showPopup() override;

signals:
    void menuExpanded();
    void menuCollapsed();
    void movetoItem(QAction* entry);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QMenu* menu = nullptr;
    bool popupShown = false;
    qint64 hideTime = -1; // monotonic milliseconds; no pop-up up to this time
};
