/*
 * Keeps the installer wizard's choices and moves it between its numbered states. Next and Back ask
 * InstallModel for a target; ChangeState checks it, tells the listeners, stores the new state and
 * tells them again. InstallModelController clears or stores choices around a move and turns the
 * end of the run into a Next. Setters store before they notify, so a listener reads the new value
 * and may start a further move before the outer one returns.
 */
#include "setup/wizard/WizardModel.h"

#include <algorithm>

#include "setup/Resources.h"
#include "setup/SetupRegistry.h"
#include "setup/Uninstall.h"

InstallModel::InstallModel() : InstallModel(DiscoverHosts()) {}

// The model owns these hosts and hands out bare pointers. selectedHosts_ may also point to hosts
// owned elsewhere, such as the custom page's rows, which must outlive their selection.
InstallModel::InstallModel(std::vector<std::unique_ptr<IKorvellineHost>> hosts) : detectedHosts_(std::move(hosts)) {}

void InstallModel::AddListener(IInstallModelChangedNotify* listener)
{
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

std::vector<IKorvellineHost*> InstallModel::GetDetectedHosts() const
{
    std::vector<IKorvellineHost*> list;
    for (const auto& host : detectedHosts_)
        list.push_back(host.get());
    return list;
}

bool InstallModel::IsSelected(const IKorvellineHost* host) const
{
    return std::find(selectedHosts_.begin(), selectedHosts_.end(), host) != selectedHosts_.end();
}

std::vector<IKorvellineHost*> InstallModel::GetRunningHosts() const
{
    // One ProcessesRunning call covers the whole selection. Its answers are matched by index, so
    // programs must keep one entry per selected host, in the same order.
    std::vector<std::string> programs;
    for (IKorvellineHost* host : selectedHosts_)
        programs.push_back(host->GetPath(kHostProgram));
    const std::vector<bool> found = ProcessesRunning(programs);
    std::vector<IKorvellineHost*> running;
    for (size_t i = 0; i < selectedHosts_.size(); ++i)
        if (found[i])
            running.push_back(selectedHosts_[i]);
    return running;
}

void InstallModel::SetLicenseAccepted(bool value)
{
    if (licenseAccepted_ == value)
        return;
    licenseAccepted_ = value;
    // Iterates over a copy, because a callback may add a listener and so reallocate listeners_.
    for (auto* listener : std::vector(listeners_))
        listener->OnLicenseAcceptedChanged();
}

void InstallModel::SetInstallFinished(bool value)
{
    // A repeated true stops here, so the end of one run cannot trigger a second Next.
    if (installFinished_ == value)
        return;
    installFinished_ = value;
    for (auto* listener : std::vector(listeners_))
        listener->OnInstallFinishedChanged();
}

void InstallModel::SetCustomInstall(bool value)
{
    if (customInstall_ == value)
        return;
    customInstall_ = value;
    for (auto* listener : std::vector(listeners_))
        listener->OnCustomInstallChanged();
}

void InstallModel::SelectHost(IKorvellineHost* host)
{
    if (!host || IsSelected(host))
        return;
    selectedHosts_.push_back(host);
    for (auto* listener : std::vector(listeners_))
        listener->OnSelectionChanged();
}

void InstallModel::DeselectHost(IKorvellineHost* host)
{
    auto it = std::find(selectedHosts_.begin(), selectedHosts_.end(), host);
    if (it == selectedHosts_.end())
        return;
    selectedHosts_.erase(it);
    for (auto* listener : std::vector(listeners_))
        listener->OnSelectionChanged();
}

void InstallModel::ClearSelection()
{
    selectedHosts_.clear();
    for (auto* listener : std::vector(listeners_))
        listener->OnSelectionChanged();
}

void InstallModel::NotifyCustomPathsChanged()
{
    for (auto* listener : std::vector(listeners_))
        listener->OnCustomPathsChanged();
}

void InstallModel::NotifyRunningHostsChanged(bool flag)
{
    for (auto* listener : std::vector(listeners_))
        listener->OnRunningHostsChanged(flag);
}

int InstallModel::NextState(int state) const
{
    const bool noHosts = detectedHosts_.empty();
    switch (state) {
    case kStateStart:
        return IsUserAdministrator() ? kStateLicense : kStateNotAdmin;
    case kStateLicense:
        return noHosts ? kStateCustomInstall : kStateHostSelection;
    case kStateCustomInstall:
        return IsAnyHostRunning() ? kStateHostRunning : kStateProgress;
    case kStateProgress:
        return installFailed_ ? kStateError : kStateComplete;
    case kStateHostSelection:
        // Without custom install the host-running check of state 4 is borrowed: 7 leads to 12 if a
        // selected host runs, otherwise to 5.
        return customInstall_ ? kStateCustomInstall : NextState(kStateCustomInstall);
    case kStateComplete:
    case kStateEnd:
    case kStateError:
    case kStateNotAdmin:
        return kStateEnd;
    case kStateHostRunning:
        // Leads on even while a host still runs; MayChangeTo is what refuses that move.
        return kStateProgress;
    default:
        return state;
    }
}

int InstallModel::BackState(int state) const
{
    const bool noHosts = detectedHosts_.empty();
    switch (state) {
    case kStateLicense:
    case kStateEnd:
    case kStateNotAdmin:
        return kStateEnd;
    case kStateCustomInstall:
        return noHosts ? kStateLicense : kStateHostSelection;
    case kStateComplete:
    case kStateError:
        return noHosts ? kStateCustomInstall : kStateHostSelection;
    case kStateHostSelection:
        return kStateLicense;
    case kStateHostRunning:
        return kStateHostSelection;
    default: // 0 and 5 stay
        return state;
    }
}

template <class P, class A>
void InstallStateController<P, A>::AddListener(IStateChangeNotify* listener)
{
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

template <class P, class A>
bool InstallStateController<P, A>::MayChangeTo(const InstallModel& model, int target) const
{
    if (state_ == kStateHostRunning && target == kStateProgress)
        return !model.IsAnyHostRunning();
    if (target == kStateStart)
        return false;
    // Before the licence is accepted, the rules here leave 2, 8 and 10 as possible targets.
    if (!model.LicenseAccepted() && target != kStateLicense && target != kStateEnd && target != kStateNotAdmin)
        return false;
    // The custom flag must be set before the move to 4 is tried, unless discovery found no host.
    if (target == kStateCustomInstall)
        return model.CustomInstall() || model.GetDetectedHosts().empty();
    return true;
}

template <class P, class A>
int InstallStateController<P, A>::ChangeState(InstallModel& model, int target)
{
    if (!MayChangeTo(model, target))
        return state_;
    const int old = state_;
    // One snapshot serves both rounds: a listener added during the move hears neither half of it.
    const std::vector<IStateChangeNotify*> listeners = listeners_;
    if (target != old)
        for (auto* listener : listeners)
            listener->OnBeforeStateChange(old, target);
    // The listeners above still saw the old state. A nested move made by one of them would be
    // overwritten here, so onward moves must wait for the second round.
    state_ = target;
    // A listener may move the wizard on; later listeners still hear of this move
    // unless the wizard has come back to where it started.
    for (auto* listener : listeners)
        if (state_ != old)
            listener->OnAfterStateChange(old, target);
    // Can differ from target: if entering 5 runs the installation to its end, a nested move has
    // already made this 6 or 9.
    return state_;
}

template class InstallStateController<InstallPerformStateChangePolicyFull, InstallAllowStateChangePolicy>;

void InstallModelController::OnInstallFinishedChanged()
{
    // Leaving 6 or 9 resets the flag and lands here too; without this test that reset would call
    // Next in the middle of a move.
    if (model_.InstallFinished())
        controller_.Next(model_);
}

void InstallModelController::OnBeforeStateChange(int oldState, int newState)
{
    if (oldState == kStateCustomInstall) {
        if (newState != kStateProgress && newState != kStateHostRunning) {
            // Drops the custom page's hosts from the selection. MayChangeTo has already judged the
            // move, so clearing the custom flag cannot block it.
            model_.ClearSelection();
            model_.SetCustomInstall(false);
        } else {
            // Keeps the folders for CustomInstallPage::Show, one value per bitness; the value of
            // an unselected row stays as it was.
            for (IKorvellineHost* host : model_.GetSelectedHosts())
                WriteUserString(kInstallerUserKey, host->Is64Bit() ? "Plugins64" : "Plugins32",
                                host->GetPath(kHostPluginFolder));
        }
    } else if (oldState == kStateComplete) {
        // Reads the custom flag before it is reset below: custom hosts leave the selection, while
        // detected hosts stay ticked for another round.
        if (model_.CustomInstall())
            model_.ClearSelection();
        // ProgressPage::Show starts no run while this flag is set.
        model_.SetInstallFinished(false);
        model_.SetCustomInstall(false);
    } else if (oldState == kStateError) {
        // NextState picks 9 over 6 by this flag, so a stale true would send the next good run to
        // the error page.
        model_.SetInstallFailed(false);
        model_.SetInstallFinished(false);
    }
}

void InstallModelController::OnAfterStateChange(int, int newState)
{
    if (newState == kStateHostSelection) {
        // Coming back from 12 the custom flag can still be set, as 4 keeps it on the way forward,
        // so custom hosts are dropped here.
        if (model_.CustomInstall())
            model_.ClearSelection();
        model_.SetInstallFailed(false);
        model_.SetInstallFinished(false);
        model_.SetCustomInstall(false);
    }
}

bool WizardCanGoNext(const InstallModel& model, const InstallStateControllerImpl& controller)
{
    switch (controller.GetState()) {
    case kStateLicense:
        return model.LicenseAccepted();
    case kStateCustomInstall: {
        const auto selected = model.GetSelectedHosts();
        // all_of is true for an empty list, hence the separate test. A ticked row without a folder
        // keeps Next disabled.
        return !selected.empty() && std::all_of(selected.begin(), selected.end(), [](IKorvellineHost* host) {
                   return !host->GetPath(kHostPluginFolder).empty();
               });
    }
    case kStateProgress:
        return false;
    case kStateHostSelection:
        return !model.GetSelectedHosts().empty();
    case kStateHostRunning:
        return !model.IsAnyHostRunning();
    default:
        return true;
    }
}

bool WizardCanGoBack(const InstallModel&, const InstallStateControllerImpl& controller)
{
    return controller.GetState() != kStateProgress && controller.GetState() != kStateNotAdmin;
}

bool WizardCanChooseCustom(const InstallModel& model, const InstallStateControllerImpl& controller)
{
    return controller.GetState() == kStateHostSelection && model.GetSelectedHosts().empty();
}

namespace {

struct StateTexts
{
    // title, next and back are string resource ids; 0 stands for no text.
    int state, title, next, back;
};
constexpr StateTexts kTexts[] = {
    {kStateLicense, 138, 102, 107},      {kStateCustomInstall, 140, 102, 103}, {kStateProgress, 143, 102, 103},
    {kStateComplete, 173, 174, 103},     {kStateHostSelection, 110, 102, 103}, {kStateError, 141, 107, 103},
    {kStateNotAdmin, 162, 107, 107},     {kStateHostRunning, 131, 102, 103},
};

StateTexts TextsOf(int state)
{
    for (const StateTexts& texts : kTexts)
        if (texts.state == state)
            return texts;
    if (state == kStateStart || state == kStateEnd)
        return {state, 0, 0, 0};
    return {state, 131, 102, 103};
}

std::string Text(int id)
{
    return id ? LoadResourceString(id) : std::string();
}

} // namespace

std::string GetNextButtonText(int state) { return Text(TextsOf(state).next); }
std::string GetBackButtonText(int state) { return Text(TextsOf(state).back); }
std::string GetCustomButtonText(int) { return LoadResourceString(120); }
std::string GetStateTitle(int state) { return Text(TextsOf(state).title); }
