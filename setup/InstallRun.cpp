#include <filesystem>

#include "platform/registry/RegistryStore.h"
#include "setup/Extraction.h"
#include "setup/Hosts.h"
#include "setup/InstallContext.h"
#include "setup/InstallRoot.h"
#include "setup/InstallSteps.h"
#include "setup/Resources.h"
#include "setup/SetupRegistry.h"

namespace {

std::function<void()>& Hook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

void SetInterruptionHook(std::function<void()> hook)
{
    // The registry store's last moment of a change (its temporary file whole, not yet
    // renamed) is such a point too.
    RegistryStore::SetWriteHook(hook ? std::function<void()>(InterruptionPoint) : std::function<void()>());
    Hook() = std::move(hook);
}

void InterruptionPoint()
{
    if (Hook())
        Hook()();
}

void InstallContext::ComputeTotalWork()
{
    totalWork = 0;
    for (const std::string& payload : PayloadsOfRun())
        totalWork += std::max(0, CountZipResourceEntries(payload));
    for (IKorvellineHost* host : hosts) {
        for (const std::string& payload : PayloadsOfHost(*host))
            totalWork += std::max(0, CountZipResourceEntries(payload));
    }
}

void RunInstallationSteps(InstallContext& context, IInstallProgressEventSink* sink)
{
    context.itemsDone = 0;
    context.errorCode = 0;
    context.stopRequested = false;
    context.applicationPath.clear();
    auto ended = [&] { Send(sink, kEventRunEnded); };
    if (InstallRuntimeComponents(context, sink) != 0 || context.stopRequested)
        return ended();
    // The uninstaller and its entry come before anything of the product, so that
    // whatever the run writes can be removed again, however the run ends.
    InstallUninstaller(context, sink);
    if (context.stopRequested)
        return ended();
    InstallTranslations(context, sink);
    bool applicationInstalled = false;
    InstallApplication(context, sink, applicationInstalled);
    bool settingsDone = false;
    if (applicationInstalled && !context.stopRequested) {
        InstallSettingHelper(context, sink);
        settingsDone = InstallSettings(context, sink) == 0;
    }
    if (context.stopRequested)
        return ended();
    context.statusText = LoadResourceString(149);
    for (IKorvellineHost* host : context.hosts) {
        if (context.stopRequested)
            break;
        bool pluginInstalled = false;
        InstallHostPlugins(context, sink, *host, pluginInstalled);
        if (pluginInstalled && !settingsDone)
            settingsDone = InstallSettings(context, sink) == 0;
        InstallHostExtras(context, *host);
        Send(sink, kEventHostDone);
    }
    ended();
}

void RunInstallation(InstallContext& context, IInstallProgressEventSink* sink)
{
    // Reads of a store file that cannot be read find nothing: the run would take
    // every record for missing and write beside a store it cannot change.
    std::string why;
    std::filesystem::path damaged;
    if (!RootRegistry().CheckFiles(&why, &damaged)) {
        context.currentItemName = damaged.filename().string();
        context.errorCode = kRegistryUnreadable;
        context.errorText = why;
        Send(sink, kEventError);
        Send(sink, kEventRunEnded);
        return;
    }
    RemovePendingRenames(kProductName);
    InstallLog log(InstallLogsFolder());
    context.log = &log;
    RunInstallationSteps(context, sink);
    context.log = nullptr;
}
