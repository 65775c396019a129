/*
 * Puts the wizard shell on screen and feeds user input back to it. Clicks and shortcuts go to the
 * shell, which answers through callbacks that make the window copy the button state or switch
 * pages; the window decides nothing about the wizard's flow itself. Each page gets one face, kept
 * by state number, and anchors place the face and the controls whenever the window is resized. The
 * same window can also step through the pages and save a picture of each.
 */
#include "setup/wizard/InstallerWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

#include "setup/InstallContext.h"
#include "setup/Resources.h"
#include "setup/wizard/RichText.h"
#include "setup/wizard/WizardFaces.h"
#include "setup/wizard/WizardShell.h"

namespace {

// Only the right and bottom edges are anchored, so the control keeps its distance to that corner:
// 16 and 8 put its lower right corner at 584, 442 in a 600 x 450 window.
ControlAnchor PinRightBottom(int right, int bottom)
{
    ControlAnchor a;
    a.right = right;
    a.bottom = bottom;
    a.anchorRight = a.anchorBottom = true;
    return a;
}

constexpr int kWidth = 600, kHeight = 450;

// Gives the name part of a picture's file name; a state without a name of its own becomes "page".
const char* PageName(int state)
{
    switch (state) {
    case kStateLicense: return "license";
    case kStateCustomInstall: return "custom-install";
    case kStateProgress: return "progress";
    case kStateComplete: return "install-complete";
    case kStateHostSelection: return "host-selection";
    case kStateError: return "error";
    case kStateNotAdmin: return "not-admin";
    case kStateHostRunning: return "host-running";
    default: return "page";
    }
}

} // namespace

InstallerWindow::InstallerWindow(WizardShell& shell) : shell_(shell)
{
    pageAnchor_ = PinAll(128, 0, 32, 40);
    nextAnchor_ = PinRightBottom(16, 8);
    backAnchor_ = PinRightBottom(112, 8);
    customAnchor_ = PinRightBottom(208, 8);
    titleAnchor_ = PinTopLeftRight(7, 135, 7);

    // A missing or unreadable picture makes loadFromData fail, and the window then keeps the
    // default icon.
    const QByteArray icon = LoadLocalizedResource("TYPE_PNG_IMAGE", "KORVEL_ICON");
    QPixmap iconPicture;
    if (iconPicture.loadFromData(icon, "PNG"))
        setWindowIcon(QIcon(iconPicture));
    // The window is still hidden, so Qt holds the resize event back until just before it is first
    // shown. By then the controls that resizeEvent places exist.
    setFixedSize(kWidth, kHeight);
    setWindowTitle(QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(kMakerName), QString::fromUtf8(kProductName),
                                                QString::fromStdString(LoadResourceString(131))));

    next_ = new QPushButton(this);
    next_->setGeometry(kWidth - 96, kHeight - 32, 80, 24);
    back_ = new QPushButton(this);
    back_->setGeometry(kWidth - 192, kHeight - 32, 80, 24);
    custom_ = new QPushButton(QString::fromStdString(shell.ButtonState().customText), this);
    custom_->setGeometry(kWidth - 268, kHeight - 32, 100, 24);
    custom_->hide();
    title_ = new QLabel(this);
    title_->setGeometry(250, 7, 200, 30);
    QFont titleFont = font();
    titleFont.setPixelSize(18);
    title_->setFont(titleFont);

    // The pages, in the order the shell made them; each starts hidden.
    for (int state : {kStateLicense, kStateHostSelection, kStateProgress, kStateComplete, kStateCustomInstall,
                      kStateError, kStateNotAdmin, kStateHostRunning})
        if (WizardPage* page = shell.Page(state))
            faces_[state] = MakePageFace(this, *page);

    // The callbacks below capture this window, so the shell must not raise them after the window
    // is gone.
    shell.SetBoxOwner(this);
    shell.onButtonsChanged = [this] { ShowButtons(); };
    shell.onPageChanged = [this](WizardPage* page) { ShowPage(page); };
    // Hides the window at once and then ends the event loop. If the loop is not running yet the
    // exit is lost, and the caller has to ask the shell whether it has ended.
    shell.onQuit = [this] {
        hide();
        QCoreApplication::exit(0);
    };
    if (auto* progress = shell.PageAs<ProgressPage>(kStateProgress))
        progress->onBringForward = [this] {
            // A window the user has minimised is left alone instead of being pulled to the front.
            if (!isMinimized()) {
                raise();
                activateWindow();
            }
        };

    QObject::connect(next_, &QPushButton::clicked, [this] { shell_.PressNext(); });
    QObject::connect(back_, &QPushButton::clicked, [this] { shell_.PressBack(); });
    QObject::connect(custom_, &QPushButton::clicked, [this] { shell_.PressCustom(); });

    // The keyboard commands live in the English accelerator table only.
    if (ResourceLanguage() == 1033) {
        // The window is the shortcut's parent and deletes it; the window context makes the key
        // work whichever child has the focus.
        auto bind = [this](const QKeySequence& key, std::function<void()> command) {
            auto* shortcut = new QShortcut(key, this);
            shortcut->setContext(Qt::WindowShortcut);
            QObject::connect(shortcut, &QShortcut::activated, std::move(command));
        };
        bind(QKeySequence(Qt::ALT | Qt::Key_U), [this] { shell_.UninstallCommand(); });
        bind(QKeySequence(Qt::ALT | Qt::Key_C), [this] { shell_.ForceCustomCommand(); });
        // Qt reports the main Return key and the keypad's Enter as different keys, so each command
        // is bound to both.
        bind(QKeySequence(Qt::Key_Return), [this] { shell_.EnterCommand(); });
        bind(QKeySequence(Qt::Key_Enter), [this] { shell_.EnterCommand(); });
        bind(QKeySequence(Qt::ALT | Qt::Key_B), [this] { shell_.BillOfMaterialsCommand(); });
        bind(QKeySequence(Qt::SHIFT | Qt::Key_Return), [this] { shell_.ShiftEnterCommand(); });
        bind(QKeySequence(Qt::SHIFT | Qt::Key_Enter), [this] { shell_.ShiftEnterCommand(); });
    }
    CentreOnScreen();
}

void InstallerWindow::CentreOnScreen()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // The area's own origin is added because a second screen need not start at 0. On a 1920 x 1040
    // area at 0, 0 the window lands at 660, 295.
    move(area.left() + (area.width() - kWidth) / 2, area.top() + (area.height() - kHeight) / 2);
}

PageFace* InstallerWindow::FaceOf(int state) const
{
    auto it = faces_.find(state);
    return it == faces_.end() ? nullptr : it->second;
}

// Copies the shell's whole button state each time, so the shell can change several fields and
// raise one callback.
void InstallerWindow::ShowButtons()
{
    const WizardShell::Buttons& b = shell_.ButtonState();
    next_->setText(QString::fromStdString(b.nextText));
    back_->setText(QString::fromStdString(b.backText));
    title_->setText(QString::fromStdString(b.title));
    next_->setEnabled(b.nextEnabled);
    back_->setEnabled(b.backEnabled);
    next_->setDefault(b.nextEnabled);
    back_->setDefault(false);
    custom_->setText(QString::fromStdString(b.customText));
    custom_->setVisible(b.customVisible);
    custom_->setEnabled(b.customEnabled);
}

// Hides the other faces but does not show the new one: that face becomes visible in its own
// Refresh, when its page reports that it is shown. A null page hides them all.
void InstallerWindow::ShowPage(WizardPage* page)
{
    for (auto& [state, face] : faces_)
        if (!page || face != faces_[page->State()])
            face->hide();
    // Placed here as well as in resizeEvent, because the fixed-size window gets no new resize when
    // the page changes.
    current_ = page ? FaceOf(page->State()) : nullptr;
    if (current_)
        ApplyAnchor(pageAnchor_, current_, width(), height());
}

void InstallerWindow::resizeEvent(QResizeEvent*)
{
    ApplyAnchor(nextAnchor_, next_, width(), height());
    ApplyAnchor(backAnchor_, back_, width(), height());
    ApplyAnchor(customAnchor_, custom_, width(), height());
    ApplyAnchor(titleAnchor_, title_, width(), height());
    if (current_)
        ApplyAnchor(pageAnchor_, current_, width(), height());
}

void InstallerWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    // The flag is set before loading, so a picture that cannot be decoded is tried once and not on
    // every repaint.
    if (!logoLoaded_) {
        logoLoaded_ = true;
        logo_.loadFromData(LoadLocalizedResource("TYPE_PNG_IMAGE", "KORVEL_LOGO"), "PNG");
    }
    if (!logo_.isNull())
        painter.drawPixmap(QRect(0, height() - 138, 128, 128), logo_);
    // A dark line with a light one two pixels below looks like an engraved groove. At a height of
    // 450 they lie at 410 and 412, and they start at 135 to stay clear of the 128 wide logo.
    painter.setPen(QPen(palette().color(QPalette::Dark), 2.0));
    painter.drawLine(QPointF(135, height() - 40), QPointF(width() - 7, height() - 40));
    painter.setPen(QPen(palette().color(QPalette::Light), 2.0));
    painter.drawLine(QPointF(135, height() - 38), QPointF(width() - 7, height() - 38));
}

void InstallerWindow::closeEvent(QCloseEvent* event)
{
    // During the install run the window closes once the run has ended.
    if (!shell_.RequestClose()) {
        event->ignore();
        return;
    }
    event->accept();
    QCoreApplication::exit(0);
}

// Leaves the shell on the last page pictured and stops at the first file that cannot be written,
// keeping the pictures already saved.
bool InstallerWindow::GrabPages(const std::string& folder, std::string& error)
{
    // The result is not checked here, since a folder that cannot be made shows up as a failed save
    // below.
    QDir().mkpath(QString::fromStdString(folder));
    for (int state : {kStateLicense, kStateHostSelection, kStateCustomInstall, kStateHostRunning, kStateProgress,
                      kStateComplete, kStateError, kStateNotAdmin}) {
        shell_.ShowPageStill(state);
        // Some pages need sample content to look as they do in use; the casts pick them out, and
        // the other pages are pictured as they are.
        if (auto* progress = shell_.PageAs<ProgressPage>(state))
            progress->ShowStill("Korvelline/Velostra 4/Korvelline Velostra 4 x64.exe", 90, 214);
        if (auto* running = shell_.PageAs<HostIsRunningPage>(state))
            running->ShowStill("Photoshop");
        if (auto* custom = shell_.PageAs<CustomInstallPage>(state))
            custom->Show();
        // Shows the button for this picture whatever the shell's button state says.
        if (state == kStateHostSelection)
            custom_->setVisible(true);
        // Lets pending layout and paint events run before the window is grabbed.
        QCoreApplication::processEvents();
        // The state is padded to two digits so that the files sort by number: state 4 named
        // "error" would give "04-error.png".
        const QString file =
            QDir(QString::fromStdString(folder)).filePath(QStringLiteral("%1-%2.png").arg(state, 2, 10, QLatin1Char('0')).arg(QLatin1String(PageName(state))));
        if (!grab().save(file)) {
            error = "cannot write " + file.toStdString();
            return false;
        }
    }
    return true;
}
