#pragma once
// The wizard's pages as logic: what each page holds, what it does when shown and
// hidden and what its controls do. The window gives every page a Qt face that shows
// it (WizardFaces.h); the headless driver works the pages without one.
#include <QString>
#include <QTextDocument>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/Hosts.h"
#include "setup/InstallContext.h"
#include "setup/wizard/WizardModel.h"

class QWidget;

// The wizard's addresses open in the browser as the desktop user, never with the
// installer's rights; without one the address is shown in a box.
void OpenAddress(const std::string& address, QWidget* boxOwner);

class WizardPage
{
public:
    explicit WizardPage(int state) : state_(state) {}
    virtual ~WizardPage() = default;
    int State() const { return state_; }
    bool IsShown() const { return shown_; }
    virtual void Show();
    virtual void Hide();

    // The face re-reads the page.
    std::function<void()> onChanged;
    // Owner of the page's boxes (the main window).
    QWidget* boxOwner = nullptr;

protected:
    void Changed()
    {
        if (onChanged)
            onChanged();
    }

private:
    int state_;
    bool shown_ = false;
};

class LicensePage : public WizardPage
{
public:
    explicit LicensePage(InstallModel& model);
    QTextDocument& Document() { return document_; }
    bool Accepted() const { return model_.LicenseAccepted(); }
    void SetAccepted(bool accepted);

private:
    InstallModel& model_;
    QTextDocument document_;
};

class ChooseHostPage : public WizardPage
{
public:
    // Lists the detected hosts, every one ticked (and so selected).
    explicit ChooseHostPage(InstallModel& model);
    int RowCount() const { return int(rows_.size()); }
    std::string RowName(int row) const { return rows_[size_t(row)]->GetName(); }
    bool RowTicked(int row) const { return model_.IsSelected(rows_[size_t(row)]); }
    // False for a row that does not exist.
    bool SetTicked(int row, bool ticked);
    // A click on a row's name toggles its tick.
    bool ClickOnName(int row) { return row >= 0 && row < RowCount() && SetTicked(row, !RowTicked(row)); }
    void Show() override;

private:
    InstallModel& model_;
    std::vector<IKorvellineHost*> rows_;
};

class CustomInstallPage : public WizardPage
{
public:
    struct Row
    {
        CustomHost host;
        bool enabled = true; // the 64-bit row only on a 64-bit system
        bool ticked = false;
        bool browseEnabled = false;
        std::string folderText;
    };
    explicit CustomInstallPage(InstallModel& model);
    const Row& Row32() const { return row32_; }
    const Row& Row64() const { return row64_; }
    // Shows the remembered folders again.
    void Show() override;
    // False when the row is disabled.
    bool SetTicked(bool is64, bool ticked);
    // Browse's result (empty when cancelled); false when Browse is disabled.
    bool SetFolder(bool is64, const std::string& folder);
    // The folder dialog, then SetFolder.
    void Browse(bool is64);

private:
    Row& RowOf(bool is64) { return is64 ? row64_ : row32_; }
    void LoadLastFolder(Row& row, const char* valueName);
    InstallModel& model_;
    Row row32_, row64_;
};

class ProgressPage : public WizardPage, public IInstallProgressEventSink
{
public:
    ProgressPage(InstallModel& model, std::function<void()> pump);
    // Runs the installation (once per finished cycle) inside Show.
    void Show() override;
    void OnProgressEvent(int event) override;

    bool Running() const { return running_; }
    const std::string& StatusText() const { return status_; }
    int Total() const { return total_; }
    int Position() const { return position_; }
    int ErrorCount() const { return errors_; }
    const InstallContext& Context() const { return *context_; }
    // Shows a status and bar without a run (for pictures of the page).
    void ShowStill(const std::string& status, int position, int total);

    // Called at the run's end, before the wizard moves on.
    std::function<void(const ProgressPage&)> onRunEnded;
    // Called when the status text changed at the start of a step: the window comes forward.
    std::function<void()> onBringForward;

private:
    InstallModel& model_;
    std::function<void()> pump_;
    std::unique_ptr<InstallContext> context_;
    std::string status_;
    int total_ = 0, position_ = 0, errors_ = 0;
    bool running_ = false;
};

class RegisterPage : public WizardPage
{
public:
    RegisterPage();
    QTextDocument& Document() { return document_; }
    QByteArray Picture() const;
    // Opens the registration page (string 127).
    void Register();

private:
    QTextDocument document_;
};

// The error page (9, string 160, a picture) and the not-an-administrator page (10,
// string 161): a text with a link.
class LinkTextPage : public WizardPage
{
public:
    LinkTextPage(int state, int textId, const char* picture);
    QString Html() const;
    QByteArray Picture() const;
    void OpenLink(const QString& address);

private:
    int textId_;
    const char* picture_;
};

class HostIsRunningPage : public WizardPage
{
public:
    HostIsRunningPage(InstallModel& model, std::function<void()> pump, int periodMs = 750);
    void Show() override;
    void Hide() override;
    // The timer's check.
    void RefreshRunningHosts();
    QTextDocument& Document() { return document_; }
    bool Ready() const { return ready_; }
    bool TimerActive() const { return timer_.isActive(); }
    // Shows the running note for a host without checking (for pictures of the page).
    void ShowStill(const std::string& familyName);

private:
    void ShowRunningText(const std::vector<IKorvellineHost*>& running);
    InstallModel& model_;
    std::function<void()> pump_;
    QTextDocument document_;
    QTimer timer_;
    bool ready_ = false;
};
