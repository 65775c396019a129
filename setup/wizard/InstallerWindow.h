#pragma once
// The installer's one window: a fixed 600 x 450 frame with the logo strip at the
// bottom left, the title at the top, one page at a time and the Next, Back and
// (hidden) custom-install buttons. It is the Qt face of the WizardShell.
#include <QWidget>
#include <map>
#include <string>

#include "setup/wizard/ControlAnchor.h"

class QLabel;
class QPushButton;
class PageFace;
class WizardPage;
class WizardShell;

class InstallerWindow : public QWidget
{
public:
    explicit InstallerWindow(WizardShell& shell);
    // Centres the window in the available area of its screen.
    void CentreOnScreen();
    // Writes a picture of every page into folder ("STATE-NAME.png"); false when one
    // could not be written.
    bool GrabPages(const std::string& folder, std::string& error);
    QPushButton* NextButton() const { return next_; }
    QPushButton* BackButton() const { return back_; }
    QPushButton* CustomButton() const { return custom_; }
    QLabel* TitleLabel() const { return title_; }
    PageFace* FaceOf(int state) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowButtons();
    void ShowPage(WizardPage* page);
    WizardShell& shell_;
    QPushButton* next_;
    QPushButton* back_;
    QPushButton* custom_;
    QLabel* title_;
    ControlAnchor pageAnchor_, nextAnchor_, backAnchor_, customAnchor_, titleAnchor_;
    std::map<int, PageFace*> faces_;
    PageFace* current_ = nullptr;
    QPixmap logo_;
    bool logoLoaded_ = false;
};
