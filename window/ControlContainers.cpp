/*
 * Holds a filter's controls, either as pages stacked in one framed column or as tabs. A page
 * builds its own nested boxes and then adds itself to the window's control area, so that area has
 * to exist first. Controls go into the first item of the page's outer box, which InnerLayout looks
 * up.
 */
#include "window/ControlContainers.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "window/FilterWindow.h"

ControlLayoutWidget::ControlLayoutWidget(int kind) : QWidget(nullptr), kind_(kind)
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    if (kind != 1) {
        tabs_ = new ButtonTabWidget;
        tabs_->setUsesScrollButtons(false);
        box->addWidget(tabs_);
        connect(tabs_, &QTabWidget::currentChanged, this, &ControlLayoutWidget::currentTabChanged);
    } else {
        auto* frame = new QFrame;
        frame->setContentsMargins(0, 0, 0, 0);
        frame->setFrameShape(QFrame::Box);
        column_ = new QVBoxLayout(frame);
        column_->setContentsMargins(0, 0, 0, 0);
        box->addWidget(frame);
    }
}

TabWidget::TabWidget(FilterWindow* window, const QString& title) : QScrollArea(nullptr)
{
    auto* outer = new QHBoxLayout;
    auto* inner = new QVBoxLayout;
    // With a fixed-size constraint the content widget follows its layout's size hint, so a page
    // grows as controls are added after setWidget.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    inner->setSizeConstraint(QLayout::SetFixedSize);
    inner->setContentsMargins(0, 0, 0, 0);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->addLayout(inner, 0);
    outer->addSpacing(10);
    auto* content = new QWidget;
    content->setLayout(outer);
    setWidget(content);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No brush lets the background behind the page show through.
    QPalette palette = viewport()->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(group, QPalette::Window, Qt::NoBrush);
    viewport()->setPalette(palette);
    setFrameShape(QFrame::NoFrame);

    ControlLayoutWidget* area = window ? window->ControlArea() : nullptr;
    // Without an area the page stays unparented and belongs to the caller.
    if (!area)
        return;
    if (area->Kind() == 1)
        area->Column()->addWidget(this);
    else
        area->Tabs()->addTab(this, title);
}

QBoxLayout* TabWidget::InnerLayout(TabWidget* page)
{
    auto* outer = qobject_cast<QBoxLayout*>(page->widget()->layout());
    return outer ? qobject_cast<QBoxLayout*>(outer->itemAt(0)->layout()) : nullptr;
}

void TabWidget::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}
