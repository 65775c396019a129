#include "setup/Extraction.h"
#include "setup/Hosts.h"
#include "setup/InstallContext.h"
#include "setup/InstallRoot.h"
#include "setup/InstallSteps.h"
#include "setup/Resources.h"

void InstallContext::ComputeTotalWork()
{
    totalWork = std::int32_t(4 * hosts.size());
    const int entries = CountZipResourceEntries("ZIP_FILE_SETTINGS");
    if (entries >= 0) {
        totalWork += entries + 80;
        if (IsWow64())
            totalWork += 80;
    }
}

void RunInstallationSteps(InstallContext& context, IInstallProgressEventSink* sink)
{
    context.itemsDone = 0;
    context.errorCode = 0;
    context.stopRequested = false;
    context.applicationPath.clear();
    auto ended = [&] {
        if (sink)
            sink->OnProgressEvent(kEventRunEnded);
    };
    if (InstallRuntimeComponents(context, sink) != 0 || context.stopRequested)
        return ended();
    InstallTranslations(context, sink);
    bool applicationInstalled = false;
    InstallApplication(context, sink, applicationInstalled);
    bool settingsDone = false;
    if (applicationInstalled && !context.stopRequested) {
        InstallSettingHelper(context, sink);
        settingsDone = InstallSettings(context, sink) == 0;
    }
    InstallUninstaller(context, sink);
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
        if (sink)
            sink->OnProgressEvent(kEventHostDone);
    }
    ended();
}

void RunInstallation(InstallContext& context, IInstallProgressEventSink* sink)
{
    RemovePendingRenames(kProductName);
    RunInstallationSteps(context, sink);
    WriteInstallLogs(context);
}
