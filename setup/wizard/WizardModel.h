#pragma once
// The installer wizard's choices and its numbered states.
//
// InstallModel holds what the user chose (hosts, licence, custom install) and what
// the run reported (finished, failed). InstallStateControllerImpl holds the state,
// computes where Next and Back lead and refuses moves the model does not allow.
// InstallModelController performs the side effects of leaving and entering states.
// The free functions answer the window's questions (may Next, Back or the custom
// button be used now, and which texts the buttons and the title show).
//
// States: 0 start, 2 licence, 4 custom install, 5 progress, 6 install complete,
// 7 host selection, 8 end, 9 error, 10 not an administrator, 12 host is running.
// All of it runs on the GUI thread; state changes nest (the install run ends inside
// the progress page's Show and moves the wizard on from there).
#include <memory>
#include <string>
#include <vector>

#include "setup/Hosts.h"

enum WizardState : int {
    kStateStart = 0,
    kStateLicense = 2,
    kStateCustomInstall = 4,
    kStateProgress = 5,
    kStateComplete = 6,
    kStateHostSelection = 7,
    kStateEnd = 8,
    kStateError = 9,
    kStateNotAdmin = 10,
    kStateHostRunning = 12,
};

class IInstallModelChangedNotify
{
public:
    virtual ~IInstallModelChangedNotify() = default;
    virtual void OnSelectionChanged() = 0;
    virtual void OnLicenseAcceptedChanged() = 0;
    virtual void OnInstallFinishedChanged() = 0;
    virtual void OnCustomInstallChanged() = 0;
    virtual void OnCustomPathsChanged() = 0;
    virtual void OnRunningHostsChanged(bool flag) = 0;
};

class IStateChangeNotify
{
public:
    virtual ~IStateChangeNotify() = default;
    virtual void OnBeforeStateChange(int oldState, int newState) = 0;
    virtual void OnAfterStateChange(int oldState, int newState) = 0;
};

class InstallModel
{
public:
    // Runs host discovery.
    InstallModel();
    // The given hosts in place of discovery.
    explicit InstallModel(std::vector<std::unique_ptr<IKorvellineHost>> hosts);

    void AddListener(IInstallModelChangedNotify* listener);
    std::vector<IKorvellineHost*> GetDetectedHosts() const;
    std::vector<IKorvellineHost*> GetSelectedHosts() const { return selectedHosts_; }
    bool IsSelected(const IKorvellineHost* host) const;
    // The selected hosts whose program runs, in selection order.
    std::vector<IKorvellineHost*> GetRunningHosts() const;
    bool IsAnyHostRunning() const { return !GetRunningHosts().empty(); }

    bool LicenseAccepted() const { return licenseAccepted_; }
    bool InstallFinished() const { return installFinished_; }
    bool InstallFailed() const { return installFailed_; }
    bool CustomInstall() const { return customInstall_; }
    bool CustomButtonForced() const { return customButtonForced_; }
    bool LaunchAfterInstall() const { return launchAfterInstall_; }

    // Each notifies when the value changes.
    void SetLicenseAccepted(bool value);
    void SetInstallFinished(bool value);
    void SetCustomInstall(bool value);
    // Stores only.
    void SetInstallFailed(bool value) { installFailed_ = value; }
    void SetCustomButtonForced(bool value) { customButtonForced_ = value; }

    void SelectHost(IKorvellineHost* host);
    void DeselectHost(IKorvellineHost* host);
    // Always notifies.
    void ClearSelection();
    void NotifyCustomPathsChanged();
    void NotifyRunningHostsChanged(bool flag);

    // Where Next leads from state.
    int NextState(int state) const;
    // Where Back leads from state.
    int BackState(int state) const;

private:
    std::vector<std::unique_ptr<IKorvellineHost>> detectedHosts_;
    std::vector<IKorvellineHost*> selectedHosts_;
    std::vector<IInstallModelChangedNotify*> listeners_;
    bool licenseAccepted_ = false, installFinished_ = false, installFailed_ = false;
    bool customInstall_ = false, customButtonForced_ = false;
    bool launchAfterInstall_ = false; // no page sets it: the installer ends without starting the program
};

// The controller's behaviour is its own; the two policies only name the design.
struct InstallPerformStateChangePolicyFull
{
};
struct InstallAllowStateChangePolicy
{
};

template <class PerformPolicy, class AllowPolicy>
class InstallStateController
{
public:
    virtual ~InstallStateController() = default;
    // Each answers the state after the attempt.
    virtual int Next(InstallModel& model) { return ChangeState(model, model.NextState(state_)); }
    virtual int Back(InstallModel& model) { return ChangeState(model, model.BackState(state_)); }
    virtual int GetState() const { return state_; }
    virtual void AddListener(IStateChangeNotify* listener);

    // Whether a move from the current state to target is allowed.
    bool MayChangeTo(const InstallModel& model, int target) const;
    int ChangeState(InstallModel& model, int target);

private:
    std::vector<IStateChangeNotify*> listeners_;
    int state_ = kStateStart;
};

using InstallStateControllerImpl =
    InstallStateController<InstallPerformStateChangePolicyFull, InstallAllowStateChangePolicy>;
extern template class InstallStateController<InstallPerformStateChangePolicyFull, InstallAllowStateChangePolicy>;

// Ties model and controller: the end of the run moves on; leaving and entering
// states clears or remembers choices.
class InstallModelController : public IInstallModelChangedNotify, public IStateChangeNotify
{
public:
    InstallModelController(InstallModel& model, InstallStateControllerImpl& controller)
        : model_(model), controller_(controller)
    {
    }
    void OnSelectionChanged() override {}
    void OnLicenseAcceptedChanged() override {}
    void OnInstallFinishedChanged() override;
    void OnCustomInstallChanged() override {}
    void OnCustomPathsChanged() override {}
    void OnRunningHostsChanged(bool) override {}
    void OnBeforeStateChange(int oldState, int newState) override;
    void OnAfterStateChange(int oldState, int newState) override;

private:
    InstallModel& model_;
    InstallStateControllerImpl& controller_;
};

// Where the custom-install page remembers its folders (HKEY_CURRENT_USER).
inline constexpr const char* kInstallerUserKey = "Software\\Korvelline\\Installer";

bool WizardCanGoNext(const InstallModel& model, const InstallStateControllerImpl& controller);
bool WizardCanGoBack(const InstallModel& model, const InstallStateControllerImpl& controller);
bool WizardCanChooseCustom(const InstallModel& model, const InstallStateControllerImpl& controller);

// Texts by state (UTF-8, in the resource language). The title of 0 and 8 is empty.
std::string GetNextButtonText(int state);
std::string GetBackButtonText(int state);
std::string GetCustomButtonText(int state);
std::string GetStateTitle(int state);
