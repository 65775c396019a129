#pragma once
// A wizard on a sandboxed install root, worked in process as the headless program
// works it.
#include <memory>
#include <sstream>
#include <string>

#include "setup/SetupRegistry.h"
#include "setup/tests/SetupTestSupport.h"
#include "setup/wizard/HeadlessDriver.h"
#include "setup/wizard/WizardModel.h"
#include "setup/wizard/WizardShell.h"

namespace wizardtest {

inline const char* kPhotoshopKey = "SOFTWARE\\Adobe\\Photoshop\\12.0";

class WizardTest : public setuptest::SetupRootTest
{
protected:
    void TearDown() override
    {
        wizard.reset();
        UseResourceLanguage(0);
        SetupRootTest::TearDown();
    }

    // A Photoshop 12.0 in the 64-bit view and a Lightroom preset folder.
    void AddHosts()
    {
        plugins = P("Program Files/Adobe/Adobe Photoshop CS5 (64 Bit)/Plug-ins");
        std::filesystem::create_directories(plugins);
        std::filesystem::create_directories(root / "AppData/Adobe/Lightroom/External Editor Presets");
        WriteRegistryString(HKLM, kPhotoshopKey, "PluginPath", plugins, 2);
        WriteRegistryString(HKLM, kPhotoshopKey, "ApplicationPath", P("Program Files/Adobe/Adobe Photoshop CS5 (64 Bit)"), 2);
    }

    struct Wizard
    {
        std::ostringstream out;
        HeadlessPrompt prompt{out};
        ScopedPrompt scoped{prompt};
        InstallModel model;
        InstallStateControllerImpl controller;
        InstallModelController glue{model, controller};
        WizardShell shell{model, controller, [] {}};
        Wizard()
        {
            model.AddListener(&glue);
            controller.AddListener(&glue);
            PrintWizardProgress(shell, out);
        }
    };

    // A started wizard (in state 2 or 10).
    Wizard& Start()
    {
        wizard = std::make_unique<Wizard>();
        wizard->shell.Start();
        return *wizard;
    }

    // Runs the script on a started wizard; answers everything printed so far.
    std::string Run(const std::string& script, int* code = nullptr)
    {
        const int exit = RunHeadlessScript(wizard->shell, wizard->prompt, SplitScript(script), wizard->out, 5000);
        if (code)
            *code = exit;
        return wizard->out.str();
    }

    std::unique_ptr<Wizard> wizard;
    std::string plugins;
};

} // namespace wizardtest
