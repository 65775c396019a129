#pragma once
// The containers of the control area: the tabbed area itself, its tab widget, and
// one scrolling page of controls.
#include <QScrollArea>
#include <QTabWidget>
#include <QWidget>

class QBoxLayout;
class QVBoxLayout;
class FilterWindow;

// A tab widget whose tab bar the window reaches (to switch tabs, to put a button on
// a tab).
class ButtonTabWidget : public QTabWidget
{
    Q_OBJECT

public:
    explicit ButtonTabWidget(QWidget* parent = nullptr) : QTabWidget(parent) {}
    using QTabWidget::tabBar;
};

// The control area. Kind 1 stacks the pages in one framed column; any other kind
// shows them as tabs.
class ControlLayoutWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ControlLayoutWidget(int kind);

    int Kind() const { return kind_; }
    ButtonTabWidget* Tabs() const { return tabs_; }
    QVBoxLayout* Column() const { return column_; }

signals:
    void currentChanged(int index);

public slots:
    void currentTabChanged(int index) { emit currentChanged(index); }

private:
    int kind_;
    ButtonTabWidget* tabs_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

// One page of controls: a scroll area whose widget holds a horizontal box whose
// first item is the page's column. The wheel never scrolls the page.
class TabWidget : public QScrollArea
{
    Q_OBJECT

public:
    // Builds the page and appends it to the window's control area.
    TabWidget(FilterWindow* window, const QString& title);

    static QBoxLayout* InnerLayout(TabWidget* page);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
