/*
 * Implements what the wizard pages do when shown, hidden or clicked, without drawing anything.
 * Pages share their choices through InstallModel and call Changed after an update, so that a face
 * can read them again. The progress page runs the whole installation inside Show and takes its
 * events in OnProgressEvent; the last event marks the run finished in the model, which moves the
 * wizard on before Show returns. The host-running page instead polls with a timer and reports each
 * change of its answer to the model.
 */
#include "setup/wizard/WizardPages.h"

#include <sstream>

#include "platform/prompt/Prompt.h"
#include "setup/DesktopLaunch.h"
#include "setup/InstallRoot.h"
#include "setup/Resources.h"
#include "setup/SetupRegistry.h"
#include "setup/wizard/RichText.h"

void OpenAddress(const std::string& address, QWidget* boxOwner)
{
    // Only web addresses: nothing else may reach the opener as an option or a file.
    const bool web = address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0;
    std::ostringstream errors;
    pid_t pid = 0;
    if (web && LaunchAsDesktopUser({"xdg-open", address}, &pid, errors))
        return;
    // Reached by a refused address as well as a failed launch; the user still gets the address,
    // while the text in errors is not shown.
    PromptInformation(boxOwner, QString::fromStdString(LoadResourceString(131)),
                      QString::fromStdString(FormatResourceString(176, address)));
}

void WizardPage::Show()
{
    shown_ = true;
    Changed();
}

void WizardPage::Hide()
{
    shown_ = false;
    Changed();
}

LicensePage::LicensePage(InstallModel& model) : WizardPage(kStateLicense), model_(model)
{
    StreamRtfResource("LICENSE_TEXT", document_, "TYPE_LICENSE");
}

void LicensePage::SetAccepted(bool accepted)
{
    model_.SetLicenseAccepted(accepted);
    Changed();
}

ChooseHostPage::ChooseHostPage(InstallModel& model) : WizardPage(kStateHostSelection), model_(model)
{
    for (IKorvellineHost* host : model_.GetDetectedHosts()) {
        // Rows point to hosts the model owns, in discovery order, so the model must outlive the
        // page.
        rows_.push_back(host);
        model_.SelectHost(host);
    }
}

bool ChooseHostPage::SetTicked(int row, bool ticked)
{
    if (row < 0 || row >= RowCount())
        return false;
    if (ticked)
        model_.SelectHost(rows_[size_t(row)]);
    else
        model_.DeselectHost(rows_[size_t(row)]);
    // No tick is stored here: RowTicked asks the model, so the face has to read again.
    Changed();
    return true;
}

void ChooseHostPage::Show()
{
    // The ticks are the selection, which entering the page may have cleared.
    WizardPage::Show();
}

CustomInstallPage::CustomInstallPage(InstallModel& model) : WizardPage(kStateCustomInstall), model_(model)
{
    row64_.host.SetIs64Bit(true);
    row64_.enabled = IsWow64();
}

void CustomInstallPage::LoadLastFolder(Row& row, const char* valueName)
{
    const std::string text = ReadUserString(kInstallerUserKey, valueName);
    row.browseEnabled = false;
    row.folderText = text;
    if (!text.empty()) {
        // The path goes in before the selection, so listeners told by SelectHost already find a
        // folder. The model keeps a pointer into this row, which therefore must stay in place.
        row.host.SetPath(kHostPluginFolder, text);
        model_.SelectHost(&row.host);
        row.browseEnabled = true;
    }
    row.ticked = model_.IsSelected(&row.host);
    row.browseEnabled = row.ticked;
}

void CustomInstallPage::Show()
{
    // The stored values are written on the way from this page to 5 or 12, so a folder chosen
    // before going back is not among them.
    LoadLastFolder(row32_, "Plugins32");
    row64_.folderText.clear();
    if (row64_.enabled)
        LoadLastFolder(row64_, "Plugins64");
    WizardPage::Show();
}

bool CustomInstallPage::SetTicked(bool is64, bool ticked)
{
    Row& row = RowOf(is64);
    if (!row.enabled)
        return false;
    row.ticked = ticked;
    // Unticking keeps the row's folder, so a later tick brings it back. A row ticked without one
    // is selected but holds Next disabled.
    if (ticked)
        model_.SelectHost(&row.host);
    else
        model_.DeselectHost(&row.host);
    row.browseEnabled = ticked;
    Changed();
    return true;
}

bool CustomInstallPage::SetFolder(bool is64, const std::string& folder)
{
    Row& row = RowOf(is64);
    if (!row.enabled || !row.browseEnabled)
        return false;
    row.folderText = folder;
    row.host.SetPath(kHostPluginFolder, folder);
    // SetPath changes the host without the model noticing, so the model has to be told for its
    // listeners to judge the folders again.
    model_.NotifyCustomPathsChanged();
    Changed();
    return true;
}

void CustomInstallPage::Browse(bool is64)
{
    const Row& row = RowOf(is64);
    if (!row.enabled || !row.browseEnabled)
        return;
    const QString folder = Prompt().ChooseFolder(boxOwner, QString::fromStdString(LoadResourceString(115)),
                                                 QString::fromStdString(row.folderText));
    SetFolder(is64, folder.toStdString());
}

ProgressPage::ProgressPage(InstallModel& model, std::function<void()> pump)
    : WizardPage(kStateProgress), model_(model), pump_(std::move(pump)), context_(std::make_unique<InstallContext>())
{
}

void ProgressPage::Show()
{
    WizardPage::Show();
    // InstallFinished blocks a second run until the wizard leaves 6 or 9 or enters 7; running_
    // blocks a Show that arrives during the run.
    if (model_.InstallFinished() || running_)
        return;
    // One record per run: the lists of the last run are not written again.
    context_ = std::make_unique<InstallContext>();
    context_->hosts = model_.GetSelectedHosts();
    context_->keepAlive = pump_;
    context_->ComputeTotalWork();
    total_ = context_->totalWork;
    position_ = 0;
    errors_ = 0;
    status_.clear();
    Changed();
    if (pump_)
        pump_();
    running_ = true;
    // The move to the next page happens inside this call, so running_ is still true while 6 or 9
    // is entered.
    RunInstallation(*context_, this);
    running_ = false;
}

void ProgressPage::OnProgressEvent(int event)
{
    std::string status = context_->currentItemName;
    switch (event) {
    case kEventRunEnded:
        status = "done";
        status_ = status;
        position_ = context_->itemsDone;
        Changed();
        if (onRunEnded)
            onRunEnded(*this);
        model_.SetInstallFinished(true); // moves the wizard on to 6 or 9
        return;
    case kEventError: {
        ++errors_;
        const std::string text =
            FormatResourceString(134, context_->currentItemName) + "\n" + context_->errorText + "\n" + LoadResourceString(159);
        PromptMessage message;
        message.icon = PromptIcon::Critical;
        message.title = QString::fromStdString(LoadResourceString(131));
        message.text = QString::fromStdString(text);
        message.buttons = QMessageBox::Yes | QMessageBox::No;
        message.defaultButton = QMessageBox::Yes;
        message.parent = boxOwner;
        const QMessageBox::StandardButton answer = Prompt().Message(message);
        // One error marks the whole run as failed, even if the user goes on: answered with Yes, it
        // still ends at 9.
        model_.SetInstallFailed(true);
        // The run is merely asked to stop; the page still waits for kEventRunEnded before it moves
        // on.
        if (answer != QMessageBox::Yes)
            context_->stopRequested = true;
        break;
    }
    case kEventStatusText:
        status = context_->statusText;
        if (onBringForward)
            onBringForward();
        break;
    default:
        break;
    }
    status_ = status;
    position_ = context_->itemsDone;
    Changed();
    if (pump_)
        pump_();
}

void ProgressPage::ShowStill(const std::string& status, int position, int total)
{
    status_ = status;
    position_ = position;
    total_ = total;
    Changed();
}

RegisterPage::RegisterPage() : WizardPage(kStateComplete)
{
    StreamRtfResource("REGISTER_TEXT", document_);
}

QByteArray RegisterPage::Picture() const
{
    return LoadLocalizedResource("TYPE_PNG_IMAGE", "INSTALL_COMPLETE");
}

void RegisterPage::Register()
{
    OpenAddress(LoadResourceString(127), boxOwner);
}

// picture is kept as a bare pointer, so it must stay valid as long as the page, as a literal does;
// null means no picture.
LinkTextPage::LinkTextPage(int state, int textId, const char* picture)
    : WizardPage(state), textId_(textId), picture_(picture)
{
}

QString LinkTextPage::Html() const
{
    return QString::fromStdString(LoadResourceString(textId_));
}

QByteArray LinkTextPage::Picture() const
{
    return picture_ ? LoadLocalizedResource("TYPE_PNG_IMAGE", picture_) : QByteArray();
}

void LinkTextPage::OpenLink(const QString& address)
{
    OpenAddress(address.toStdString(), boxOwner);
}

HostIsRunningPage::HostIsRunningPage(InstallModel& model, std::function<void()> pump, int periodMs)
    : WizardPage(kStateHostRunning), model_(model), pump_(std::move(pump))
{
    // Single shot: each check starts the timer again near its end, so slow checks cannot pile up.
    timer_.setSingleShot(true);
    timer_.setInterval(periodMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { RefreshRunningHosts(); });
}

void HostIsRunningPage::ShowRunningText(const std::vector<IKorvellineHost*>& running)
{
    // Loads the text anew each time, since a replacement uses up the %HOSTNAME% mark. The first
    // running host in selection order is the one named.
    StreamRtfResource("HOST_RUNNING_TEXT", document_);
    if (!running.empty())
        ReplaceInRichEdit(QString::fromStdString(running.front()->GetText(kHostFamilyName)),
                          QStringLiteral("%HOSTNAME%"), document_);
}

void HostIsRunningPage::Show()
{
    ready_ = false;
    const auto running = model_.GetRunningHosts();
    ShowRunningText(running);
    timer_.start();
    WizardPage::Show();
    // With nothing running the page turns ready at once instead of after the first interval.
    if (running.empty())
        RefreshRunningHosts();
}

void HostIsRunningPage::Hide()
{
    timer_.stop();
    WizardPage::Hide();
}

void HostIsRunningPage::RefreshRunningHosts()
{
    const auto running = model_.GetRunningHosts();
    if (running.empty()) {
        // Text and notification change just on the turn from running to ready; later checks with
        // the same answer leave both alone.
        if (!ready_) {
        StreamRtfResource("READY_TO_PROCEED_TEXT", document_);
        ReplaceInRichEdit(QString::fromUtf8(kProductName), QStringLiteral("%PRODUCTNAME%"), document_);
        ready_ = true;
        model_.NotifyRunningHostsChanged(true); // enables Next
        }
    } else if (ready_) {
        // A host was started again: back to the note, Next disabled again.
        ready_ = false;
        ShowRunningText(running);
        model_.NotifyRunningHostsChanged(false);
    }
    // A listener told above may have left the page; Hide stopped the timer then, and it must not
    // start again.
    if (IsShown())
        timer_.start();
    Changed();
    if (pump_)
        pump_();
}

void HostIsRunningPage::ShowStill(const std::string& familyName)
{
    StreamRtfResource("HOST_RUNNING_TEXT", document_);
    ReplaceInRichEdit(QString::fromStdString(familyName), QStringLiteral("%HOSTNAME%"), document_);
    Changed();
}
