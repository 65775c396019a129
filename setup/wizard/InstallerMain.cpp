/*
 * Turns the command line into a ready installer: it fixes the install root, the resource language
 * and the resource source, checks that the machine folders can be written, then wires model,
 * controller and shell together and starts them. What follows is a scripted run without widgets, a
 * run that only saves page pictures, or the interactive window in Qt's event loop. The order
 * matters, since the write check works on the root chosen before it.
 */
#include "setup/wizard/InstallerMain.h"

#include <unistd.h>

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "platform/prompt/Prompt.h"
#include "setup/InstallContext.h"
#include "setup/InstallRoot.h"
#include "setup/Resources.h"
#include "setup/wizard/HeadlessDriver.h"
#include "setup/wizard/InstallerWindow.h"
#include "setup/wizard/WizardModel.h"
#include "setup/wizard/WizardShell.h"

namespace {

struct Options
{
    std::string root, resources, script, grab;
    int language = 0;
    bool headless = false;
};

// An option that needs a value but stands last, such as a closing "--root", matches no branch and
// fails the whole line. A value is taken as it stands, and a repeated option keeps its last value.
bool Parse(int argc, char** argv, Options& options)
{
    // Records the option itself, because --script "" leaves the text empty and still demands
    // --headless.
    bool scriptGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--root" && hasValue)
            options.root = argv[++i];
        else if (arg == "--lang" && hasValue) {
            const std::string value = argv[++i];
            if (value != "1033" && value != "1041")
                return false;
            options.language = std::stoi(value);
        } else if (arg == "--resources" && hasValue)
            options.resources = argv[++i];
        else if (arg == "--headless")
            options.headless = true;
        else if (arg == "--script" && hasValue) {
            options.script = argv[++i];
            scriptGiven = true;
        } else if (arg == "--grab" && hasValue)
            options.grab = argv[++i];
        else
            return false;
    }
    return !scriptGiven || options.headless;
}

// Reads the running process's own link, so neither the working directory nor argv[0] matters:
// /opt/app/setup gives /opt/app. Empty when the link cannot be read.
std::string ProgramFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

bool Writable(const std::string& path)
{
    return !path.empty() && ::access(path.c_str(), W_OK) == 0;
}

} // namespace

bool CanWriteMachine()
{
    const std::string root = InstallRootFolder();
    if (root.empty() || !Writable(root + "/registry"))
        return false;
    // A missing registry file passes, since the folder checked above is writable and the file can
    // be created in it; an existing one must be writable itself.
    for (const char* file : {"/registry/HKLM-64.json", "/registry/HKLM-32.json"}) {
        const std::string path = root + file;
        if (::access(path.c_str(), F_OK) == 0 && !Writable(path))
            return false;
    }
    if (!Writable(GetProgramFilesFolder()) || !Writable(CommonAppDataPath()))
        return false;
    return !IsWow64() || Writable(GetNativeProgramFilesFolder());
}

int InstallerMain(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: velostra-setup [--root DIR] [--lang 1033|1041] [--resources DIR] "
                             "[--headless --script \"STEP,...\"] [--grab DIR]\n");
        return 87;
    }
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before that. With no display Qt would abort the process there, hence the earlier message
    // and exit code.
    const bool windowless = options.headless || !options.grab.empty();
    if (windowless)
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
             qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "velostra-setup: no display for the window (use --headless)\n");
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    std::string root = options.root.empty() ? FindInstallRootAbove(ProgramFolder()) : options.root;
    std::string error;
    // An empty root stops the test before error is filled, so the message below is chosen by root.
    // The path is normalised as text only: /a/b/../c becomes /a/c.
    if (root.empty() || !UseInstallRoot(std::filesystem::absolute(root).lexically_normal().string(), error)) {
        std::fprintf(stderr, "velostra-setup: %s\n",
                     root.empty() ? "no install root above this program (give --root DIR)" : error.c_str());
        return 87;
    }
    if (options.language)
        UseResourceLanguage(options.language);
    if (!options.resources.empty())
        UseResourceFolder(std::filesystem::absolute(options.resources).string());
    else
        RegisterInstallerPayloads();

    // Declared before the scoped prompt that uses it, so it is destroyed after it.
    HeadlessPrompt headlessPrompt(std::cout);
    std::optional<ScopedPrompt> scopedPrompt;
    if (options.headless)
        scopedPrompt.emplace(headlessPrompt);

    // Windows would refuse to start the installer without administrator rights.
    if (!CanWriteMachine()) {
        PromptCritical(nullptr, QString::fromStdString(LoadResourceString(131)),
                       QString::fromStdString(LoadResourceString(175)));
        std::fprintf(stderr, "velostra-setup: exit code 1244 (no rights to install)\n");
        return 1244;
    }

    InstallModel model;
    InstallStateControllerImpl controller;
    InstallModelController glue(model, controller);
    model.AddListener(&glue);
    controller.AddListener(&glue);
    WizardShell shell(model, controller, [] { QCoreApplication::processEvents(); });

    if (options.headless) {
        PrintWizardProgress(shell, std::cout);
        shell.Start();
        const int code = RunHeadlessScript(shell, headlessPrompt, SplitScript(options.script), std::cout);
        std::cout.flush();
        // The window takes over the shell's callbacks, so it is built only once the script has
        // ended. A failed picture replaces the script's exit code with 1.
        if (!options.grab.empty()) {
            // The pages' pictures, as the run left them.
            InstallerWindow window(shell);
            window.show();
            if (!window.GrabPages(options.grab, error)) {
                std::fprintf(stderr, "velostra-setup: %s\n", error.c_str());
                return 1;
            }
        }
        return code;
    }
    InstallerWindow window(shell);
    if (!options.grab.empty()) {
        window.show();
        shell.Start();
        if (!window.GrabPages(options.grab, error)) {
            std::fprintf(stderr, "velostra-setup: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    window.show();
    shell.Start();
    // An exit request made before the event loop runs has no effect, so a shell that ended during
    // Start has to return here; exec would go on waiting behind a hidden window.
    if (shell.Ended())
        return 0;
    return QApplication::exec();
}
