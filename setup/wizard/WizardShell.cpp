/*
 * Moves the wizard by asking the controller, then reacts when the move is announced: the Press
 * methods call Next or Back, and OnAfterStateChange swaps the page and refreshes the texts. Model
 * changes recompute the flags in buttons_, which the window reads back after onButtonsChanged. The
 * progress page does its work inside Show, so announcements can nest, and current_ must already
 * point at the new page by then. Callbacks have to be set before Start to hear of the first state.
 */
#include "setup/wizard/WizardShell.h"

#include "platform/prompt/Prompt.h"
#include "setup/BillOfMaterials.h"
#include "setup/DesktopLaunch.h"
#include "setup/InstallRoot.h"
#include "setup/InstallSteps.h"
#include "setup/Resources.h"
#include "setup/SetupRegistry.h"
#include "setup/SetupText.h"
#include "setup/Uninstall.h"
#include "setup/wizard/RichText.h"

#include <spawn.h>
#include <sys/wait.h>

#include <sstream>
#include <thread>

// POSIX leaves this declaration to the program; posix_spawn below needs it to hand on the
// environment.
extern char** environ;

WizardShell::WizardShell(InstallModel& model, InstallStateControllerImpl& controller, std::function<void()> pump)
    : model_(model), controller_(controller), pump_(std::move(pump))
{
    // The pages, in the order the window builds them.
    pages_[kStateLicense] = std::make_unique<LicensePage>(model_);
    pages_[kStateHostSelection] = std::make_unique<ChooseHostPage>(model_);
    // pump_, not pump: the parameter was moved from in the initialiser list.
    pages_[kStateProgress] = std::make_unique<ProgressPage>(model_, pump_);
    pages_[kStateComplete] = std::make_unique<RegisterPage>();
    pages_[kStateCustomInstall] = std::make_unique<CustomInstallPage>(model_);
    pages_[kStateError] = std::make_unique<LinkTextPage>(kStateError, 160, "INSTALL_ERROR");
    pages_[kStateNotAdmin] = std::make_unique<LinkTextPage>(kStateNotAdmin, 161, nullptr);
    pages_[kStateHostRunning] = std::make_unique<HostIsRunningPage>(model_, pump_);
    buttons_.customText = GetCustomButtonText(kStateStart);
}

WizardShell::~WizardShell() = default;

void WizardShell::SetBoxOwner(QWidget* owner)
{
    boxOwner_ = owner;
    for (auto& [state, page] : pages_)
        page->boxOwner = owner;
}

WizardPage* WizardShell::Page(int state) const
{
    // States without a page, such as kStateEnd, give nullptr, so callers test the result before
    // use.
    auto it = pages_.find(state);
    return it == pages_.end() ? nullptr : it->second.get();
}

void WizardShell::Start()
{
    // Listen first, then move: OnAfterStateChange shows the first page, so a Next before
    // AddListener would leave current_ null.
    model_.AddListener(this);
    controller_.AddListener(this);
    controller_.Next(model_);
}

bool WizardShell::PressNext()
{
    if (ended_ || !buttons_.nextEnabled)
        return false;
    // When this leads into the progress page, the call returns only after the run has ended.
    controller_.Next(model_);
    return true;
}

bool WizardShell::PressBack()
{
    if (ended_ || !buttons_.backEnabled)
        return false;
    controller_.Back(model_);
    return true;
}

bool WizardShell::PressCustom()
{
    if (ended_ || !buttons_.customVisible || !buttons_.customEnabled)
        return false;
    // The flag goes first: with hosts detected, the controller refuses kStateCustomInstall until
    // the model says custom install.
    model_.SetCustomInstall(true);
    controller_.Next(model_);
    return true;
}

void WizardShell::UninstallCommand()
{
    // Never while the install runs: it would remove what the run is writing.
    if (auto* progress = PageAs<ProgressPage>(kStateProgress); progress && progress->Running())
        return;
    const QString caption = QStringLiteral("Uninstall");
    const QString question = QString::fromStdString(FormatResourceString(156, kProductName));
    if (PromptQuestion(boxOwner_, caption, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    std::string why;
    if (UninstallProduct(kProductName, &why) == kRegistryUnreadable) {
        PromptCritical(boxOwner_, caption, QString::fromStdString(AsSentence(why)));
        return;
    }
    PromptInformation(boxOwner_, caption, QString::fromStdString(LoadResourceString(157)));
}

void WizardShell::ForceCustomCommand()
{
    // The model keeps the flag, so a press on another page takes effect later: ApplyStateTexts
    // shows the button once host selection is entered.
    model_.SetCustomButtonForced(true);
    UpdateCustomButton();
}

void WizardShell::BillOfMaterialsCommand()
{
    PromptInformation(boxOwner_, QStringLiteral("Bill of Materials"),
                      QString::fromStdString(FormatBillOfMaterials(LoadBillOfMaterials())));
}

bool WizardShell::RequestClose()
{
    auto* progress = PageAs<ProgressPage>(kStateProgress);
    if (progress && progress->Running()) {
        // Remembered for OnAfterStateChange, which quits once the run is over.
        closePending_ = true;
        return false;
    }
    return true;
}

void WizardShell::OnSelectionChanged()
{
    UpdateNextButton();
    // On the host page the two buttons exclude each other: a ticked host allows Next, and
    // unticking the last one allows Custom.
    buttons_.customEnabled = WizardCanChooseCustom(model_, controller_);
    ButtonsChanged();
}

void WizardShell::UpdateNextButton()
{
    buttons_.nextEnabled = WizardCanGoNext(model_, controller_);
    ButtonsChanged();
}

void WizardShell::UpdateCustomButton()
{
    buttons_.customVisible = controller_.GetState() == kStateHostSelection && model_.CustomButtonForced();
    buttons_.customEnabled = WizardCanChooseCustom(model_, controller_);
    ButtonsChanged();
}

void WizardShell::ApplyStateTexts(int state)
{
    buttons_.backText = GetBackButtonText(state);
    buttons_.nextText = GetNextButtonText(state);
    buttons_.title = GetStateTitle(state);
    buttons_.nextEnabled = WizardCanGoNext(model_, controller_);
    buttons_.backEnabled = WizardCanGoBack(model_, controller_);
    // Goes by the state passed in, unlike UpdateCustomButton, because ShowPageStill asks for
    // states the controller is not in.
    buttons_.customVisible = state == kStateHostSelection && model_.CustomButtonForced();
    buttons_.customEnabled = WizardCanChooseCustom(model_, controller_);
    ButtonsChanged();
}

void WizardShell::OnAfterStateChange(int, int newState)
{
    if (newState == kStateEnd) {
        // Set before the callbacks, so a press made from inside one of them is refused.
        ended_ = true;
        if (current_)
            current_->Hide();
        current_ = nullptr;
        if (onStateEntered)
            onStateEntered(newState);
        if (onQuit)
            onQuit();
        if (model_.LaunchAfterInstall())
            LaunchApplication();
        return;
    }
    if (current_)
        current_->Hide();
    ApplyStateTexts(newState);
    current_ = Page(newState);
    if (onStateEntered)
        onStateEntered(newState);
    if (onPageChanged)
        onPageChanged(current_);
    // A finished run moves on to 6 or 9 through a nested call of this method, which replaces
    // current_. For 7 to 5 to 6 the inner call completes first, so newState may be outdated after
    // this line.
    if (current_)
        current_->Show(); // the progress page runs the whole installation in here
    if (closePending_ && !RequestClose()) // still running (cannot happen after Show)
        return;
    if (closePending_) {
        // Cleared before quitting, so that an outer nested call does not run onQuit again. This
        // way out skips LaunchApplication.
        closePending_ = false;
        ended_ = true;
        if (onQuit)
            onQuit();
    }
}

void WizardShell::ShowPageStill(int state)
{
    if (current_)
        current_->Hide();
    ApplyStateTexts(state);
    // The controller has not moved, so its gates describe another state. Fixed rules replace them:
    // 5 has both buttons off, 10 only Next on.
    buttons_.nextEnabled = state != kStateProgress;
    buttons_.backEnabled = state != kStateProgress && state != kStateNotAdmin;
    ButtonsChanged();
    current_ = Page(state);
    if (onPageChanged)
        onPageChanged(current_);
    // The qualified call bypasses the virtual override; a plain Show on the progress page would
    // start the installation.
    if (current_)
        current_->WizardPage::Show();
}

void WizardShell::LaunchApplication()
{
    const std::string folder = ReadUserString(InstallationKeyPath(), IsWow64() ? "StandalonePath64" : "StandalonePath32");
    // An unset value reads as empty and ends here without a message.
    if (folder.size() < 5)
        return;
    const std::string program =
        folder + "/" + (IsWow64() ? "Korvelline Velostra 4 x64.exe" : "Korvelline Velostra 4.exe");
    std::ostringstream errors;
    pid_t pid = 0;
    if (LaunchAsDesktopUser({program}, &pid, errors))
        return;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // The detached thread waits for the child, so it leaves no zombie and the wizard is not
    // blocked.
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0)
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}
