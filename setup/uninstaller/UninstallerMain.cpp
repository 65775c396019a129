// velostra-uninstall [--root DIR] [--yes|--no] [PRODUCT]
//
// Removes PRODUCT ("Velostra 4" when none is given) from the install root: DIR, or
// the nearest folder above this program that holds "registry/", so that the uninstall
// entry's "UninstallString" runs as it stands. Asks through message boxes; with
// --yes or --no it answers the question itself and prints each box as
// "box CAPTION: TEXT [ANSWER]". Exit code 0, 87 for a product that is not installed
// (or not a plain name), 1015 when a file of the registry store cannot be read (then
// nothing is removed), 1244 without the rights to uninstall (a parent process sees the
// low 8 bits of an exit code: 247 and 220).
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/prompt/Prompt.h"
#include "platform/registry/RegistryStore.h"
#include "setup/InstallContext.h"
#include "setup/InstallRoot.h"
#include "setup/InstallSteps.h"
#include "setup/Resources.h"
#include "setup/SetupRegistry.h"
#include "setup/SetupText.h"
#include "setup/Uninstall.h"

namespace {

enum class Answer { Ask, Yes, No };

// A box: shown through the prompt, or printed with its answer under --yes/--no.
bool Box(Answer mode, PromptIcon icon, const std::string& caption, const std::string& text, bool question)
{
    if (mode != Answer::Ask) {
        const char* answer = question ? (mode == Answer::Yes ? "Yes" : "No") : "OK";
        std::printf("box %s: %s [%s]\n", caption.c_str(), text.c_str(), answer);
        std::fflush(stdout);
        return !question || mode == Answer::Yes;
    }
    PromptMessage message;
    message.icon = icon;
    message.title = QString::fromStdString(caption);
    message.text = QString::fromStdString(text);
    message.buttons = question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok;
    message.defaultButton = question ? QMessageBox::No : QMessageBox::Ok;
    return Prompt().Message(message) == (question ? QMessageBox::Yes : QMessageBox::Ok);
}

std::string ProgramFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

} // namespace

int main(int argc, char** argv)
{
    Answer mode = Answer::Ask;
    std::string root, product;
    bool productGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--yes") {
            mode = Answer::Yes;
        } else if (arg == "--no") {
            mode = Answer::No;
        } else if (arg == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (!productGiven && (arg.empty() || arg[0] != '-')) {
            product = arg;
            productGiven = true;
        } else {
            std::fprintf(stderr, "usage: velostra-uninstall [--root DIR] [--yes|--no] [PRODUCT]\n");
            return 87;
        }
    }
    if (!productGiven)
        product = kProductName;
    if (mode != Answer::Ask || (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    UseStringTable("UNINSTALL_STRINGS");

    if (root.empty())
        root = FindInstallRootAbove(ProgramFolder());
    std::string error;
    if (root.empty() || !UseInstallRoot(std::filesystem::absolute(root).string(), error)) {
        std::fprintf(stderr, "velostra-uninstall: %s\n",
                     root.empty() ? "no install root above this program (give --root DIR)" : error.c_str());
        return 87;
    }
    const std::string caption = LoadResourceString(105);
    // A store file that cannot be read hides the uninstall entry: that is the cause to
    // give, not "not installed".
    const auto unreadableStore = [&](const std::string& why) {
        Box(mode == Answer::Ask ? mode : Answer::Yes, PromptIcon::Critical, caption, AsSentence(why), false);
        std::fprintf(stderr, "velostra-uninstall: %s\n", why.c_str());
        return int(kRegistryUnreadable); // the parent sees its low 8 bits, 247
    };
    std::string unreadable;
    if (!RootRegistry().CheckFiles(&unreadable))
        return unreadableStore(unreadable);
    if (!IsUninstallableProduct(product)) {
        // A run killed before it wrote the uninstall entry may have left its
        // temporary files all the same.
        RemoveLeftoversOfKilledRuns();
        std::fprintf(stderr, "velostra-uninstall: '%s' is not an installed product\n", product.c_str());
        return 87;
    }
    if (!IsUserAdministrator() || !CanWriteInstallRoot()) {
        Box(mode == Answer::Ask ? mode : Answer::Yes, PromptIcon::Critical, caption, LoadResourceString(102), false);
        std::fprintf(stderr, "velostra-uninstall: exit code 1244 (no rights to uninstall)\n");
        return 1244; // the parent sees its low 8 bits, 220
    }
    const std::string question = ReplaceAll(LoadResourceString(103), "%PRODUCT%", product);
    if (Box(mode, PromptIcon::Question, caption, question, true)) {
        // The store may have been damaged while the question was open.
        if (UninstallProduct(product, &unreadable) == kRegistryUnreadable)
            return unreadableStore(unreadable);
        Box(mode, PromptIcon::Information, caption, LoadResourceString(104), false);
    }
    return 0;
}
