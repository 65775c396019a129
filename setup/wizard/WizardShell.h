#pragma once
// The wizard's window logic: it listens to the model and the controller, turns
// every state change into the page, the title and the button texts, and carries
// the keyboard commands no button offers (uninstall, bill of materials, the forced
// custom button). The Qt window (InstallerWindow) is its face; the headless driver
// works it without one.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "setup/wizard/WizardModel.h"
#include "setup/wizard/WizardPages.h"

class QWidget;

class WizardShell : public IStateChangeNotify, public IInstallModelChangedNotify
{
public:
    // pump handles pending window events (long work on the GUI thread calls it).
    WizardShell(InstallModel& model, InstallStateControllerImpl& controller, std::function<void()> pump);
    ~WizardShell() override;

    // Registers with model and controller, then asks for Next: the wizard leaves 0.
    void Start();

    // What the window shows.
    struct Buttons
    {
        std::string nextText, backText, customText, title;
        bool nextEnabled = false, backEnabled = false;
        bool customVisible = false, customEnabled = false;
    };
    const Buttons& ButtonState() const { return buttons_; }
    WizardPage* CurrentPage() const { return current_; }
    WizardPage* Page(int state) const;
    template <class T> T* PageAs(int state) const { return dynamic_cast<T*>(Page(state)); }
    int State() const { return controller_.GetState(); }
    bool Ended() const { return ended_; }
    InstallModel& Model() { return model_; }

    // The buttons (each does nothing when the button is disabled or hidden; answers
    // whether it acted).
    bool PressNext();
    bool PressBack();
    bool PressCustom();
    // The keyboard commands: Alt+u (not during the install run), Alt+c, Enter,
    // Alt+b, Shift+Enter.
    void UninstallCommand();
    void ForceCustomCommand();
    bool EnterCommand() { return PressNext(); }
    void BillOfMaterialsCommand();
    bool ShiftEnterCommand() { return PressBack(); }
    // A close request: refused while the install runs (the window closes once it
    // has ended); true when the window may close now.
    bool RequestClose();

    // Called per state entered (after the texts, before the page is shown).
    std::function<void(int state)> onStateEntered;
    // Called when the buttons or the title changed.
    std::function<void()> onButtonsChanged;
    // Called when the page to show changed (old page hidden, new one current).
    std::function<void(WizardPage* page)> onPageChanged;
    // Called when the program is to end (state 8, or a close deferred to the run's end).
    std::function<void()> onQuit;
    // Owner of the boxes (the window's and the pages').
    void SetBoxOwner(QWidget* owner);

    // IStateChangeNotify
    void OnBeforeStateChange(int, int) override {}
    void OnAfterStateChange(int oldState, int newState) override;
    // IInstallModelChangedNotify
    void OnSelectionChanged() override;
    void OnLicenseAcceptedChanged() override { UpdateNextButton(); }
    void OnInstallFinishedChanged() override {}
    void OnCustomInstallChanged() override { UpdateNextButton(); }
    void OnCustomPathsChanged() override { UpdateNextButton(); }
    void OnRunningHostsChanged(bool) override { UpdateNextButton(); }

    // Sets the texts and shows the page of state without entering it (for pictures).
    void ShowPageStill(int state);

private:
    void UpdateNextButton();
    void UpdateCustomButton();
    void ApplyStateTexts(int state);
    void LaunchApplication();
    void ButtonsChanged()
    {
        if (onButtonsChanged)
            onButtonsChanged();
    }

    InstallModel& model_;
    InstallStateControllerImpl& controller_;
    std::function<void()> pump_;
    std::map<int, std::unique_ptr<WizardPage>> pages_;
    WizardPage* current_ = nullptr;
    Buttons buttons_;
    QWidget* boxOwner_ = nullptr;
    bool ended_ = false;
    bool closePending_ = false;
};
