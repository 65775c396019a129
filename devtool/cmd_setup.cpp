// velostra-dev setup ...: the installer's engine on a sandboxed install root.
//   setup root DIR [--bits 64|32] [--major N] [--admin yes|no]
//   setup reg DIR dump
//   setup reg DIR set HKLM|HKCU 64|32 KEY NAME DATA
//   setup install DIR [--hosts all|none] [--answer yes|no] [--resources DIR]
//   setup bom [--resources DIR]
//   setup hosts DIR
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "devtool/DevArgs.h"
#include "devtool/DevCommand.h"
#include "platform/registry/RegistryStore.h"
#include "setup/BillOfMaterials.h"
#include "setup/Hosts.h"
#include "setup/InstallContext.h"
#include "setup/InstallRoot.h"
#include "setup/Resources.h"

namespace {

// Works on the text of the path alone once it is absolute: from /tmp, "a/../box" gives /tmp/box.
// The folder need not exist, and symbolic links are not resolved.
std::string AbsoluteFolder(const std::string& dir)
{
    return std::filesystem::absolute(dir).lexically_normal().string();
}

// Selects the sandbox for the calls that follow. Commands that read the registry or look for hosts
// call this first; a refused folder ends the command as a usage error.
void UseRoot(const std::string& dir)
{
    std::string error;
    if (!UseInstallRoot(AbsoluteFolder(dir), error))
        throw DevUsageError{error};
}

void UseResources(const std::string& folder)
{
    // An empty name means the payloads built into this program. If there are none, that is only
    // reported and the command goes on.
    if (!folder.empty())
        UseResourceFolder(AbsoluteFolder(folder));
    else if (!RegisterInstallerPayloads())
        std::fprintf(stderr, "this program carries no payloads\n");
}

int RunRoot(const DevCommandArgs& args)
{
    InstallRootOptions options;
    // args[0] is the subcommand and args[1] the folder, so the options start at index 2.
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--bits")
            options.bits = int(ParseDevInteger(DevOptionValue(args, i), 32, 64, "bits"));
        else if (args[i] == "--major")
            options.majorVersion = int(ParseDevInteger(DevOptionValue(args, i), 1, 99, "major version"));
        else if (args[i] == "--admin")
            options.admin = DevOptionValue(args, i) != "no";
        else
            throw DevUsageError{"unknown option " + args[i]};
    }
    // The parser admits the whole range from 32 to 64, so a value such as 48 is refused here,
    // before the root is made.
    if (options.bits != 32 && options.bits != 64)
        throw DevUsageError{"--bits is 64 or 32"};
    // A relative folder is refused by the root itself.
    std::string error;
    if (!MakeInstallRoot(args[1], options, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("root %s: %d-bit, version %d, %s\n", args[1].c_str(), options.bits, options.majorVersion,
                options.admin ? "administrator" : "no administrator");
    return 0;
}

int RunReg(const DevCommandArgs& args)
{
    // Makes sure that args[1] and args[2] exist before they are read below.
    if (args.size() < 3)
        throw DevUsageError{"reg DIR dump | reg DIR set ROOT VIEW KEY NAME DATA"};
    UseRoot(args[1]);
    RegistryStore& store = RootRegistry();
    if (args[2] == "dump") {
        std::string error;
        // Entries that were read are printed even when the dump then reports an error; the error
        // shows afterwards on stderr and in the exit code.
        for (const RegistryEntry& e : store.Dump(&error)) {
            // The view column is "-" for entries under the current user and 64 or 32 for the rest,
            // so a line always has six columns separated by tabs.
            const char* view = e.root == RegistryRoot::CurrentUser ? "-" : e.view == RegistryView::View64 ? "64" : "32";
            std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", RegistryRootName(e.root), view, e.key.c_str(), e.name.c_str(),
                        RegistryTypeName(e.value.type), RegistryValueText(e.value).c_str());
        }
        if (!error.empty()) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    // Eight arguments are reg, DIR, set, root, view, key, name and data. Any other number falls
    // through to the usage error at the end.
    if (args[2] == "set" && args.size() == 8) {
        RegistryRoot root;
        if (args[3] == "HKLM")
            root = RegistryRoot::LocalMachine;
        else if (args[3] == "HKCU")
            root = RegistryRoot::CurrentUser;
        else
            throw DevUsageError{"the root is HKLM or HKCU"};
        if (args[4] != "64" && args[4] != "32")
            throw DevUsageError{"the view is 64 or 32"};
        const RegistryView view = args[4] == "64" ? RegistryView::View64 : RegistryView::View32;
        std::string error;
        // The data is stored as a string value whatever it looks like, so 1 is the text "1" and
        // not a number.
        if (!store.SetValue(root, view, args[5], args[6], RegistryValue::String(args[7]), &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    throw DevUsageError{"reg DIR dump | reg DIR set ROOT VIEW KEY NAME DATA"};
}

// Prints each error and answers the question after it.
class PrintingSink : public IInstallProgressEventSink
{
public:
    // Holds the context by reference, so it must be the context handed to RunInstallation and must
    // outlive the sink.
    PrintingSink(InstallContext& context, bool answerYes) : context_(context), answerYes_(answerYes) {}
    void OnProgressEvent(int event) override
    {
        if (event != kEventError)
            return;
        // Counted whatever the answer is, so a run that carried on past its errors still makes
        // RunInstall return 1.
        ++errors;
        std::printf("error %s: %s\n", context_.currentItemName.c_str(), context_.errorText.c_str());
        // A "no" is given by raising the context's stop flag; a "yes" leaves the flag alone.
        if (!answerYes_)
            context_.stopRequested = true;
    }
    int errors = 0;

private:
    InstallContext& context_;
    bool answerYes_;
};

int RunInstall(const DevCommandArgs& args)
{
    bool allHosts = true, answerYes = true;
    std::string resources;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--hosts") {
            const std::string v = DevOptionValue(args, i);
            if (v != "all" && v != "none")
                throw DevUsageError{"--hosts is all or none"};
            allHosts = v == "all";
        } else if (args[i] == "--answer") {
            const std::string v = DevOptionValue(args, i);
            if (v != "yes" && v != "no")
                throw DevUsageError{"--answer is yes or no"};
            answerYes = v == "yes";
        } else if (args[i] == "--resources") {
            resources = DevOptionValue(args, i);
        } else {
            throw DevUsageError{"unknown option " + args[i]};
        }
    }
    // The options have been checked by now, so a mistyped one ends the command before the root is
    // touched. Root and resources come before the host search and the installation, which work on
    // them.
    UseRoot(args[1]);
    UseResources(resources);
    const auto hosts = DiscoverHosts();
    InstallContext context;
    if (allHosts) {
        // The context gets plain pointers while hosts keeps ownership, so hosts has to live until
        // RunInstallation has returned. With --hosts none the list stays empty.
        for (const auto& host : hosts)
            context.hosts.push_back(host.get());
    }
    // Follows the filling of the host list, so that the total can take the chosen hosts into
    // account.
    context.ComputeTotalWork();
    PrintingSink sink(context, answerYes);
    RunInstallation(context, &sink);
    std::printf("run done: items %d of %d, errors %d\n", context.itemsDone, context.totalWork, sink.errors);
    return sink.errors == 0 ? 0 : 1;
}

int RunBom(const DevCommandArgs& args)
{
    // args[0] is "bom" itself: three arguments are the option with its folder, and one is the bare
    // command, which uses the built-in payloads.
    if (args.size() == 3 && args[1] == "--resources")
        UseResources(args[2]);
    else if (args.size() == 1)
        UseResources({});
    else
        throw DevUsageError{"bom [--resources DIR]"};
    // fputs prints the text as it is, so a percent sign in it is not taken for a format.
    std::fputs(FormatBillOfMaterials(LoadBillOfMaterials()).c_str(), stdout);
    return 0;
}

int RunHosts(const DevCommandArgs& args)
{
    if (args.size() != 2)
        throw DevUsageError{"hosts DIR"};
    UseRoot(args[1]);
    for (const auto& host : DiscoverHosts()) {
        std::printf("%s\t%s\t%s\t%s\n", host->GetName().c_str(), host->Is64Bit() ? "64" : "32",
                    host->GetPath(kHostPluginFolder).c_str(), host->GetPath(kHostPresetFolder).c_str());
    }
    return 0;
}

int RunSetup(const DevCommandArgs& args)
{
    if (args.empty())
        throw DevUsageError{"setup root|reg|install|bom|hosts ..."};
    const std::string& sub = args[0];
    // bom works without an install root, so it is handled before the check that asks for a folder.
    if (sub == "bom")
        return RunBom(args);
    // RunRoot and RunInstall read args[1] without a check of their own and rely on this one. The
    // arguments are passed on whole, so the folder stays at index 1.
    if (args.size() < 2)
        throw DevUsageError{"setup " + sub + " needs the install root's folder"};
    if (sub == "root")
        return RunRoot(args);
    if (sub == "reg")
        return RunReg(args);
    if (sub == "install")
        return RunInstall(args);
    if (sub == "hosts")
        return RunHosts(args);
    throw DevUsageError{"unknown setup command " + sub};
}

DevCommandRegistrar reg("setup",
                        "setup root DIR [--bits 64|32] [--major N] [--admin yes|no] | reg DIR dump | "
                        "reg DIR set HKLM|HKCU 64|32 KEY NAME DATA | install DIR [--hosts all|none] "
                        "[--answer yes|no] [--resources DIR] | bom [--resources DIR] | hosts DIR   the installer's engine",
                        &RunSetup);

} // namespace
