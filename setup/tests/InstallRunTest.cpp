#include <gtest/gtest.h>

#include "setup/BillOfMaterials.h"
#include "setup/Extraction.h"
#include "setup/Hosts.h"
#include "setup/InstallSteps.h"
#include "setup/SetupRegistry.h"
#include "setup/SetupText.h"
#include "setup/Uninstall.h"
#include "setup/tests/SetupTestSupport.h"

using namespace setuptest;

namespace {

const char* kPhotoshopKey = "SOFTWARE\\Adobe\\Photoshop\\12.0";

class InstallRunTest : public SetupRootTest
{
protected:
    // A Photoshop 12.0 (64-bit view) and a Lightroom preset folder.
    void AddHosts()
    {
        plugins = P("Program Files/Adobe/Adobe Photoshop CS5 (64 Bit)/Plug-ins");
        std::filesystem::create_directories(plugins);
        std::filesystem::create_directories(root / "AppData/Adobe/Lightroom/External Editor Presets");
        WriteRegistryString(HKLM, kPhotoshopKey, "PluginPath", plugins, 2);
        WriteRegistryString(HKLM, kPhotoshopKey, "ApplicationPath", P("Program Files/Adobe/Adobe Photoshop CS5 (64 Bit)"), 2);
    }

    // Small payloads of the test's own: run-time packages exiting with runtimeExit.
    void SmallPayloads(int runtimeExit = 0)
    {
        const std::string script = "#!/bin/sh\necho \"$0 $*\" > \"$(dirname \"$0\")/../ran-$(basename \"$0\")\"\nexit " +
                                   std::to_string(runtimeExit) + "\n";
        Zip("ZIP_FILE_VC_REDIST64", {{"vcredist_x64.exe", script, 1600000000, 0755}});
        Zip("ZIP_FILE_VC_REDIST32", {{"vcredist_x86.exe", script, 1600000000, 0755}});
        Zip("ZIP_FILE_TRANSLATIONS", {{"qt_ja.qm", "qm"}});
        Zip("ZIP_FILE_STANDALONE64", {{"Korvelline Velostra 4 x64.exe", "app"}});
        Zip("ZIP_FILE_STANDALONE32", {{"Korvelline Velostra 4.exe", "app"}});
        Zip("ZIP_FILE_QT64", {{"QtCore4.dll", "qt"}});
        Zip("ZIP_FILE_QT32", {{"QtCore4.dll", "qt"}});
        Zip("ZIP_FILE_SORRELGATE", {{"Sorrelgate.exe", "helper"}});
        Zip("ZIP_FILE_SETTINGS", {{"Grain/Fine.f1s", "s"}, {"Tone/Soft.f1s", "s"}, {"Textures/Paper.png", "p"}});
        Zip("ZIP_FILE_UNINSTALL", {{"Korvelline Velostra 4 Uninstaller.exe", "u"}});
        Zip("ZIP_FILE_PLYWEAVE64", {{"Korvelline Plyweave 4 x64.8li", "l"}});
        Zip("ZIP_FILE_PLYWEAVE32", {{"Korvelline Plyweave 4.8li", "l"}});
        Zip("ZIP_FILE_PLUGIN64", {{"Korvelline Velostra 4 Photoshop x64.8bf", "p"}});
        Zip("ZIP_FILE_PLUGIN32", {{"Korvelline Velostra 4 Photoshop.8bf", "p"}});
        Bom("Korvelline Velostra 4 x64.exe:262144 470\nSorrelgate.exe:65537 131092\n");
    }

    // One run over every discovered host.
    std::vector<std::string> Run(const std::function<void(RecordingSink&)>& prepare = {})
    {
        hosts = DiscoverHosts();
        InstallContext context;
        for (const auto& host : hosts)
            context.hosts.push_back(host.get());
        context.ComputeTotalWork();
        RecordingSink sink(context);
        if (prepare)
            prepare(sink);
        RunInstallation(context, &sink);
        events = sink.events;
        lastContext = context;
        return sink.errors;
    }

    std::string Logs(const std::string& name) { return InstallLogsFolder() + "/" + name; }

    std::string plugins;
    std::vector<std::unique_ptr<IKorvellineHost>> hosts;
    std::vector<int> events;
    InstallContext lastContext;
};

TEST_F(InstallRunTest, TotalWork)
{
    RealPayloads();
    const auto bill = LoadBillOfMaterials();
    ASSERT_EQ(bill.size(), 20u); // the Qt lines twice
    EXPECT_EQ(FormatBillOfMaterials({bill[0]}), "Korvelline Velostra 4.exe version 4.0.0.470\n");
    EXPECT_EQ(bill[17].fileName, "vcredist_x64.exe");
    EXPECT_EQ(DottedVersion(bill[17].versionMS, bill[17].versionLS), "9.0.30729.4148");
    const int entries = CountZipResourceEntries("ZIP_FILE_SETTINGS");
    ASSERT_GT(entries, 10);
    CustomHost a, b;
    InstallContext context;
    context.ComputeTotalWork();
    EXPECT_EQ(context.totalWork, entries + 160);
    context.hosts = {&a, &b};
    MakeRoot(32);
    context.ComputeTotalWork();
    EXPECT_EQ(context.totalWork, 8 + entries + 80);
    SmallPayloads();
    std::filesystem::remove(dir / "res/TYPE_ZIP_FILE/ZIP_FILE_SETTINGS");
    context.ComputeTotalWork();
    EXPECT_EQ(context.totalWork, 8);
}

// The real payloads into a 64-bit root with Photoshop and Lightroom, a second run
// over it, and the uninstall.
TEST_F(InstallRunTest, InstallReinstallAndUninstall)
{
    RealPayloads();
    AddHosts();
    ASSERT_EQ(Run(), std::vector<std::string>{});
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(events.back(), kEventRunEnded);
    EXPECT_EQ(std::count(events.begin(), events.end(), kEventHostDone) >= 2, true);

    const std::string app = P("Program Files/Korvelline/Velostra 4/Korvelline Velostra 4 x64.exe");
    const std::string uninstaller = P("Program Files (x86)/Korvelline/Velostra 4/Korvelline Velostra 4 Uninstaller.exe");
    const std::string component = plugins + "/Korvelline/Korvelline Plyweave 4 x64.8li";
    const std::string plugin = plugins + "/Korvelline/Velostra 4/Korvelline Velostra 4 Photoshop x64.8bf";
    const std::string preset = P("AppData/Adobe/Lightroom/External Editor Presets/Velostra 4.lrtemplate");
    for (const std::string& file :
         {app, uninstaller, component, plugin, preset, P("Program Files (x86)/Korvelline/Sorrelgate/Sorrelgate.exe"),
          P("ProgramData/Korvelline/Velostra 4/qt_ja.qm"), P("ProgramData/Korvelline/Velostra 4/Velostra 4_ja.qm"),
          P("ProgramData/Korvelline/Velostra 4/Velostra/Neutral.f1s")})
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;
    EXPECT_TRUE(::access(app.c_str(), X_OK) == 0);
    EXPECT_TRUE(std::filesystem::is_empty(root / "Temp")); // the run-time packages left nothing

    // The drawn textures land in the factory folder's "Textures", where the program
    // looks for the files its texture presets name.
    const std::filesystem::path drawn = VELOSTRA_FACTORY_TEXTURES_DIR;
    const std::filesystem::path textures = P("ProgramData/Korvelline/Velostra 4/Textures");
    size_t drawnCount = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(drawn)) {
        if (!item.is_regular_file())
            continue;
        ++drawnCount;
        const std::filesystem::path installed = textures / item.path().lexically_relative(drawn);
        EXPECT_TRUE(ReadAll(installed) == ReadAll(item.path())) << installed;
    }
    EXPECT_GT(drawnCount, 10u);
    EXPECT_EQ(size_t(std::distance(std::filesystem::recursive_directory_iterator(textures),
                                   std::filesystem::recursive_directory_iterator())),
              drawnCount);

    EXPECT_EQ(ReadMachineString64("Software\\Korvelline\\Velostra 4", "ServerPath"), app);
    EXPECT_EQ(ReadMachineString32("Software\\Korvelline\\Velostra 4", "ServerPath"), app);
    EXPECT_EQ(ReadUserString(InstallationKeyPath(), "StandalonePath64"), P("Program Files/Korvelline/Velostra 4"));
    EXPECT_EQ(ReadUserString(InstallationKeyPath() + "\\hosts\\Adobe Photoshop CS5 (64 Bit)", "PluginPath"),
              plugins + "/Korvelline/Velostra 4");
    EXPECT_EQ(ReadUserString(std::string(kLayerComponentKeyPath) + "\\Velostra 4", "Adobe Photoshop CS5 (64 Bit)"),
              component);
    const std::string entry = std::string(kUninstallKeyPath) + "\\Korvelline Velostra 4";
    EXPECT_EQ(ReadMachineString64(entry, "UninstallString"), "\"" + uninstaller + "\" \"Velostra 4\"");
    EXPECT_EQ(ReadMachineString(kSettingHelperKeyPath, "Velostra 4"), P("Program Files (x86)/Korvelline/Sorrelgate"));
    EXPECT_EQ(ReadMachineString64("Software\\Classes\\.f1s", ""), kSettingProgId);

    // The preset is the template but for the GUID.
    std::string text = ReadAll(preset);
    const size_t id = text.find("id = \"{");
    ASSERT_NE(id, std::string::npos);
    text.replace(id + 6, 38, "$id$");
    EXPECT_EQ(text, ReplaceAll(ReplaceAll(ReplaceAll(LightroomPresetText(), "$internalname$", "Velostra 4"), "$title$",
                                          "Velostra 4"),
                               "$fullpath$", app));

    const std::string files = ReadAll(Logs("files.log"));
    EXPECT_NE(files.find(app + "\r\n"), std::string::npos);
    EXPECT_NE(files.find(preset + "\r\n"), std::string::npos);
    EXPECT_EQ(files.find("Plyweave"), std::string::npos); // components are not logged
    EXPECT_EQ(files.find("vcredist"), std::string::npos);
    EXPECT_EQ(ReadAll(Logs("directories.log")),
              plugins + "/Korvelline\r\n" + plugins + "/Korvelline/Velostra 4\r\n");

    // Again over the same version: every listed file is replaced, the record stays whole.
    const size_t lines = ReadUtf8Lines(Logs("files.log")).size();
    DeleteRegistryValue(HKCU, InstallationKeyPath(), "StandalonePath64");
    ASSERT_EQ(Run(), std::vector<std::string>{});
    EXPECT_EQ(ReadUtf8Lines(Logs("files.log")).size(), lines);
    EXPECT_EQ(ReadUserString(InstallationKeyPath(), "StandalonePath64"), P("Program Files/Korvelline/Velostra 4"));

    // Another product shares the component; an older helper was there before us.
    WriteUserString(std::string(kLayerComponentKeyPath) + "\\Daubline 4", "Adobe Photoshop CS5 (64 Bit)", component);
    WriteMachineString(kSettingHelperKeyPath, "Legacy", P("Program Files (x86)/Korvelline/Sorrelgate"));

    EXPECT_EQ(UninstallProduct("Velostra 4"), 0u);
    EXPECT_TRUE(std::filesystem::exists(component));
    EXPECT_TRUE(std::filesystem::exists(P("Program Files (x86)/Korvelline/Sorrelgate/Sorrelgate.exe")));
    EXPECT_EQ(EnumerateValueNames(HKLM, kSettingHelperKeyPath), std::vector<std::string>{"Legacy"});
    EXPECT_EQ(EnumerateSubkeyNames(HKCU, kLayerComponentKeyPath, 0), std::vector<std::string>{"Daubline 4"});
    for (const std::string& gone :
         {app, plugin, preset, uninstaller, P("ProgramData/Korvelline/Velostra 4"), P("Program Files/Korvelline")})
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    EXPECT_TRUE(std::filesystem::is_directory(plugins));
    EXPECT_FALSE(RegistryKeyExists(HKLM, entry, 2));
    EXPECT_TRUE(EnumerateSubkeyNames(HKCU, InstallationKeyPath() + "\\hosts", 0).empty());
    // What stays: the program's records and the folder log.
    EXPECT_EQ(ReadMachineString64("Software\\Korvelline\\Velostra 4", "ServerPath"), app);
    EXPECT_TRUE(std::filesystem::exists(Logs("directories.log")));
    EXPECT_FALSE(std::filesystem::exists(Logs("files.log")));
}

TEST_F(InstallRunTest, NewerApplicationStaysAndItsRecordsAreNotRewritten)
{
    SmallPayloads();
    ASSERT_EQ(Run(), std::vector<std::string>{});
    const std::string app = P("Program Files/Korvelline/Velostra 4/Korvelline Velostra 4 x64.exe");
    WriteAll(app, "newer program");
    RecordFileVersion(app, 262144, 500);
    DeleteRegistryValue(HKLM, ProductKeyPath(), "ServerPath");
    std::filesystem::remove(P("Program Files (x86)/Korvelline/Sorrelgate/Sorrelgate.exe"));
    std::filesystem::remove(P("ProgramData/Korvelline/Velostra 4/Grain/Fine.f1s"));

    ASSERT_EQ(Run(), std::vector<std::string>{});
    EXPECT_EQ(ReadAll(app), "newer program");
    EXPECT_EQ(ReadMachineString(ProductKeyPath(), "ServerPath"), "");
    EXPECT_FALSE(std::filesystem::exists(P("Program Files (x86)/Korvelline/Sorrelgate/Sorrelgate.exe")));
    EXPECT_FALSE(std::filesystem::exists(P("ProgramData/Korvelline/Velostra 4/Grain/Fine.f1s"))); // no host wrote a plug-in
    EXPECT_NE(ReadMachineString64(std::string(kUninstallKeyPath) + "\\Korvelline Velostra 4", "UninstallString"), "");
}

TEST_F(InstallRunTest, SettingsFollowTheFirstHostWhosePluginWasWritten)
{
    SmallPayloads();
    Zip("ZIP_FILE_STANDALONE64", {}); // no application written
    AddHosts();
    ASSERT_EQ(Run(), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(P("ProgramData/Korvelline/Velostra 4/Grain/Fine.f1s")));
    EXPECT_FALSE(std::filesystem::exists(P("Program Files (x86)/Korvelline/Sorrelgate")));
    EXPECT_EQ(ReadMachineString(ProductKeyPath(), "ServerPath"), "");
    // Photoshop has no preset folder: no preset file beside its program.
    EXPECT_FALSE(std::filesystem::exists(P("Program Files/Adobe/Adobe Photoshop CS5 (64 Bit)/Velostra 4.lrtemplate")));
}

TEST_F(InstallRunTest, RuntimePackagesRunPrivatelyAndAFailureEndsTheSteps)
{
    SmallPayloads(0);
    ASSERT_EQ(Run(), std::vector<std::string>{});
    // Started with "/q" from a private folder below Temp, which is gone again.
    const auto ran = ReadAll(root / "Temp/ran-vcredist_x64.exe");
    EXPECT_NE(ran.find(P("Temp/velostra-runtime-")), std::string::npos) << ran;
    EXPECT_NE(ran.find("vcredist_x64.exe /q"), std::string::npos) << ran;
    EXPECT_TRUE(std::filesystem::exists(root / "Temp/ran-vcredist_x86.exe"));
    for (const auto& item : std::filesystem::directory_iterator(root / "Temp"))
        EXPECT_FALSE(item.is_directory()) << item.path();

    MakeRoot(64);
    SmallPayloads(3);
    AddHosts();
    const auto errors = Run();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("64-bit run-time components"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("code 3"), std::string::npos) << errors[0];
    EXPECT_EQ(events.back(), kEventRunEnded);
    EXPECT_FALSE(std::filesystem::exists(root / "Temp/ran-vcredist_x86.exe"));
    EXPECT_FALSE(std::filesystem::exists(P("Program Files/Korvelline")));
    EXPECT_EQ(lastContext.errorCode, 3u);
}

TEST_F(InstallRunTest, NoDuringTheApplicationSkipsTheHostsAndStillWritesTheLogs)
{
    SmallPayloads();
    Zip("ZIP_FILE_STANDALONE64", {{"Korvelline Velostra 4 x64.exe", "app"}, {"Blocked", "b"}, {"After.txt", "a"}});
    WriteAll(P("Program Files/Korvelline/Velostra 4/Blocked/inside"), "x");
    AddHosts();
    const auto errors = Run([](RecordingSink& sink) {
        sink.onEvent = [&sink](int event) {
            if (event == kEventError)
                sink.context.stopRequested = true;
        };
    });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].substr(0, 8), "Blocked:");
    EXPECT_FALSE(std::filesystem::exists(P("Program Files/Korvelline/Velostra 4/After.txt")));
    EXPECT_FALSE(std::filesystem::exists(plugins + "/Korvelline"));
    EXPECT_EQ(std::count(events.begin(), events.end(), kEventHostDone), 0);
    EXPECT_EQ(events.back(), kEventRunEnded);
    // The program is not whole: nothing points at it, but its file is in the log.
    EXPECT_EQ(ReadMachineString(ProductKeyPath(), "ServerPath"), "");
    EXPECT_NE(ReadAll(Logs("files.log")).find("Korvelline Velostra 4 x64.exe"), std::string::npos);
}

} // namespace
