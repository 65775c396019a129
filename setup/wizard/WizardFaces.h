#pragma once
// The Qt faces of the wizard's pages: each shows its page's logic and hands the
// user's clicks back to it. A face is a child of the main window, placed by the
// window's page anchor; its controls follow the face's size by their anchors.
#include <QListWidget>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "setup/wizard/ControlAnchor.h"
#include "setup/wizard/WizardPages.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;

// A picture drawn at its own size at the top left, loaded at the first paint.
class PngControl : public QWidget
{
public:
    PngControl(QWidget* parent, std::function<QByteArray()> load);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<QByteArray()> load_;
    QPixmap picture_;
    bool loaded_ = false;
};

class PageFace : public QWidget
{
public:
    PageFace(QWidget* parent, WizardPage& page);
    WizardPage& Page() { return page_; }
    // Reads the page again.
    virtual void Refresh();
    void AddAnchor(QWidget* child, const ControlAnchor& anchor) { anchors_.emplace_back(child, anchor); }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    WizardPage& page_;
    std::vector<std::pair<QWidget*, ControlAnchor>> anchors_;
};

class HostListWidget : public QListWidget
{
public:
    using QListWidget::QListWidget;
    // Whether pos (viewport) lies on the name of the item there.
    bool OnItemName(const QPoint& pos) const;
};

// The face of a page, made for its kind.
PageFace* MakePageFace(QWidget* parent, WizardPage& page);
