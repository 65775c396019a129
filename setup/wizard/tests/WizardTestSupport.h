#pragma once
// A wizard on a sandboxed install root, worked in process as the headless program
// works it.
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "setup/SetupRegistry.h"
#include "setup/tests/SetupTestSupport.h"
#include "setup/wizard/HeadlessDriver.h"
#include "setup/wizard/WizardModel.h"
#include "setup/wizard/WizardShell.h"

namespace wizardtest {

inline const char* kPhotoshopKey = "SOFTWARE\\Adobe\\Photoshop\\12.0";

// Every file of the factory library (its settings and the textures the build draws)
// is one item of an install of the build's payloads, so the counts of a "run done"
// line grow with the library. Tests state the counts beside the settings: this takes
// the library's files out of each line.
inline std::string WithoutSettingsItems(const std::string& output)
{
    static const long settings = [] {
        long n = 0;
        for (const char* folder : {VELOSTRA_SOURCE_DIR "/data/factory", VELOSTRA_FACTORY_TEXTURES_DIR}) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
                n += e.is_regular_file() ? 1 : 0;
        }
        return n;
    }();
    static const std::regex line("run done: items ([0-9]+) of ([0-9]+)");
    std::string out;
    auto begin = std::sregex_iterator(output.begin(), output.end(), line);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out += output.substr(last, std::size_t(it->position()) - last);
        out += "run done: items " + std::to_string(std::stol((*it)[1]) - settings) + " of " +
               std::to_string(std::stol((*it)[2]) - settings);
        last = std::size_t(it->position() + it->length());
    }
    return out + output.substr(last);
}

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
