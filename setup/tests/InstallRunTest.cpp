#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cstring>
#include <random>
#include <set>
#include <sstream>

#include "platform/UnnamedFile.h"
#include "setup/BillOfMaterials.h"
#include "setup/Extraction.h"
#include "setup/Hosts.h"
#include "setup/InstallSteps.h"
#include "setup/SetupRegistry.h"
#include "setup/SetupText.h"
#include "setup/Uninstall.h"
#include "platform/registry/RegistryStore.h"
#include "setup/tests/SetupTestSupport.h"

using namespace setuptest;

namespace {

const char* kPhotoshopKey = "SOFTWARE\\Adobe\\Photoshop\\12.0";

// The lines of a text that are not empty.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// The whole root as text: every path below it and every registry value, the root's
// own path written as "ROOT".
std::string Snapshot(const std::filesystem::path& root)
{
    std::vector<std::string> lines;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root))
        lines.push_back(item.path().lexically_relative(root).string() + (item.is_directory() ? "/" : ""));
    std::sort(lines.begin(), lines.end());
    for (const RegistryEntry& e : RootRegistry().Dump())
        lines.push_back(std::string(RegistryRootName(e.root)) + (e.view == RegistryView::View64 ? " 64 " : " 32 ") +
                        e.key + " [" + e.name + "] " + RegistryValueText(e.value));
    std::string text;
    for (const std::string& line : lines)
        text += ReplaceAll(line, root.string(), "ROOT") + "\n";
    return text;
}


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

// The bar's end is what the run unpacks: every entry of the payloads it opens on this
// system and for each host with a plug-in folder.
TEST_F(InstallRunTest, TotalWorkIsWhatTheRunUnpacks)
{
    RealPayloads();
    const auto bill = LoadBillOfMaterials();
    ASSERT_EQ(bill.size(), 20u); // the Qt lines twice
    EXPECT_EQ(FormatBillOfMaterials({bill[0]}), "Korvelline Velostra 4.exe version 4.0.0.470\n");
    EXPECT_EQ(bill[17].fileName, "vcredist_x64.exe");
    EXPECT_EQ(DottedVersion(bill[17].versionMS, bill[17].versionLS), "9.0.30729.4148");

    MakeRoot(32);
    SmallPayloads();
    CustomHost withFolder, without;
    withFolder.SetPath(kHostPluginFolder, P("Custom/Plug-ins"));
    std::filesystem::create_directories(P("Custom/Plug-ins"));
    InstallContext context;
    context.hosts = {&withFolder, &without};
    context.ComputeTotalWork();
    // 32-bit packages, uninstaller, translation, program, Qt, helper, three settings; the
    // first host's component and plug-in.
    EXPECT_EQ(context.totalWork, 9 + 2);
    RecordingSink sink(context);
    RunInstallation(context, &sink);
    EXPECT_EQ(sink.errors, std::vector<std::string>{});
    EXPECT_EQ(context.itemsDone, context.totalWork);

    std::filesystem::remove(dir / "res/TYPE_ZIP_FILE/ZIP_FILE_SETTINGS");
    context.ComputeTotalWork();
    EXPECT_EQ(context.totalWork, 6 + 2);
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
    EXPECT_EQ(lastContext.itemsDone, lastContext.totalWork); // the bar reaches its end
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
    EXPECT_EQ(ReadMachineString64(entry, "DisplayIcon"), "\"" + app + "\""); // written once the program's path is known
    EXPECT_EQ(ReadMachineString(kSettingHelperKeyPath, "Velostra 4"), P("Program Files (x86)/Korvelline/Sorrelgate"));
    EXPECT_EQ(ReadMachineString64("Software\\Classes\\.f1s", ""), kSettingProgId);
    EXPECT_EQ(ReadMachineString64(std::string("Software\\Classes\\") + kSettingProgId + "\\shell\\open\\command", ""),
              "\"" + P("Program Files (x86)/Korvelline/Sorrelgate/Sorrelgate.exe") + "\" \"%1\"");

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

// A store file that cannot be read is named, with the reader's reason, by the install
// and by the uninstall, and neither touches anything; the file stays as it is.
TEST_F(InstallRunTest, UnreadableRegistryFileIsNamedAndNothingIsTouched)
{
    SmallPayloads();
    ASSERT_EQ(Run(), std::vector<std::string>{});
    const std::filesystem::path file = root / "registry/HKLM-64.json";
    const std::string whole = ReadAll(file);
    // The store never writes an empty file: one of 0 bytes is damage, not an empty store.
    const std::pair<std::string, std::string> damages[] = {{whole.substr(0, whole.size() / 2), "it is not JSON ("},
                                                          {"not a registry", "it is not JSON ("},
                                                          {"", "it is empty"}};
    for (const auto& [damage, reason] : damages) {
        SCOPED_TRACE(damage);
        WriteAll(file, damage);
        const std::string before = Snapshot(root);
        const auto errors = Run();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].rfind("HKLM-64.json: the registry file " + file.string() + " cannot be read: " + reason, 0), 0u)
            << errors[0];
        EXPECT_EQ(lastContext.errorCode, kRegistryUnreadable);
        EXPECT_EQ(events.back(), kEventRunEnded);
        std::string why;
        EXPECT_EQ(UninstallProduct(kProductName, &why), kRegistryUnreadable);
        EXPECT_EQ(why, errors[0].substr(errors[0].find(": ") + 2));
        EXPECT_EQ(Snapshot(root), before);
        EXPECT_EQ(ReadAll(file), damage);
    }
}

// A helper folder without the product's record holds another product's helper only
// when a program is there that no run of ours wrote: that one stays for its product
// ("Legacy"). What a run of ours left there is the product's own and goes with it.
TEST_F(InstallRunTest, HelperFolderWithoutItsRecordIsAnotherProductsOnlyWhenItsProgramIsNotOurs)
{
    const std::string helper = "Program Files (x86)/Korvelline/Sorrelgate/Sorrelgate.exe";
    struct Case
    {
        const char* what;
        std::function<void()> leave;
        bool legacy;
    } cases[] = {
        {"another product's helper", [&] { WriteAll(P(helper), "older helper"); }, true},
        {"an empty folder", [&] { std::filesystem::create_directories(P(helper).substr(0, P(helper).rfind('/'))); }, false},
        {"part of a helper", [&] { WriteAll(P("Program Files (x86)/Korvelline/Sorrelgate/.Sorrelgate.exe.Ab12Cd"), "ha"); },
         false},
        {"our own helper",
         [&] {
             WriteAll(P(helper), "helper");
             RecordFileVersion(P(helper), 65537, 131092);
         },
         false},
    };
    for (const Case& c : cases) {
        MakeRoot(64);
        SmallPayloads();
        c.leave();
        ASSERT_EQ(Run(), std::vector<std::string>{}) << c.what;
        const std::vector<std::string> names =
            c.legacy ? std::vector<std::string>{"Legacy", "Velostra 4"} : std::vector<std::string>{"Velostra 4"};
        EXPECT_EQ(EnumerateValueNames(HKLM, kSettingHelperKeyPath), names) << c.what;
        EXPECT_EQ(UninstallProduct(kProductName), 0u);
        EXPECT_EQ(std::filesystem::exists(P(helper)), c.legacy) << c.what;
        EXPECT_EQ(std::filesystem::exists(P("Program Files (x86)/Korvelline")), c.legacy) << c.what;
    }
}

// The paths below a folder, one a line.
std::string Listing(const std::filesystem::path& folder)
{
    std::vector<std::string> lines;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        lines.push_back(item.path().lexically_relative(folder).string());
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Runs body in a child process that has a tmpfs of the given size at folder, in a
// mount namespace of its own (as root, or as root of its own user namespace): the
// child's exit code, or kNoSmallFileSystem when no such file system can be made here.
constexpr int kNoSmallFileSystem = 77;
int WithSmallFileSystem(const std::filesystem::path& folder, const std::string& size, const std::function<int()>& body)
{
    std::filesystem::create_directories(folder);
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto put = [](const char* file, const std::string& text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (uid != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
                !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                ::_exit(kNoSmallFileSystem);
        } else if (::unshare(CLONE_NEWNS) != 0) {
            ::_exit(kNoSmallFileSystem);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            ::_exit(kNoSmallFileSystem);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A disk that fills up during the install: every failure says so, the uninstaller and
// the record of every file written are there, and the uninstaller takes off all of it.
TEST_F(InstallRunTest, FullDiskIsNamedAndWhatWasWrittenCanBeUninstalled)
{
    SmallPayloads();
    // Settings that do not fit: 1.25 MiB of bytes that do not compress.
    std::mt19937 random(7);
    std::vector<ZipItem> settings;
    for (int i = 0; i < 8; ++i) {
        std::string data(160 * 1024, '\0');
        for (char& c : data)
            c = char(random());
        settings.push_back({"Textures/paper-" + std::to_string(i) + ".png", data});
    }
    Zip("ZIP_FILE_SETTINGS", settings);
    // What an install that succeeds leaves after its uninstall.
    AddHosts();
    ASSERT_EQ(Run(), std::vector<std::string>{});
    ASSERT_EQ(UninstallProduct(kProductName), 0u);
    const std::string clean = Listing(root);

    const std::filesystem::path small = dir / "small";
    const int code = WithSmallFileSystem(small, "768k", [&] {
        root = small / "root";
        std::string error;
        if (!MakeInstallRoot(root.string(), InstallRootOptions{}, error) || !UseInstallRoot(root.string(), error))
            return 1;
        AddHosts();
        std::string report = "errors\n";
        for (const std::string& e : Run())
            report += e + "\n";
        const bool uninstaller =
            std::filesystem::exists(P("Program Files (x86)/Korvelline/Velostra 4/Korvelline Velostra 4 Uninstaller.exe"));
        report += std::string("uninstaller ") + (uninstaller ? "there" : "missing") + "\ninstalled\n" + Listing(root);
        const unsigned uninstalled = UninstallProduct(kProductName);
        report += "uninstall " + std::to_string(uninstalled) + "\nleft\n" + Listing(root);
        WriteAll(dir / "report.txt", report);
        return 0;
    });
    if (code == kNoSmallFileSystem)
        GTEST_SKIP() << "no small file system here: neither root nor a user namespace may mount a tmpfs";
    ASSERT_EQ(code, 0);
    const std::string report = ReadAll(dir / "report.txt");
    const std::string errors = report.substr(0, report.find("uninstaller "));
    EXPECT_NE(errors.find(": The disk is full.\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("No such file or directory"), std::string::npos) << errors;
    for (const std::string& line : Lines(errors)) {
        if (line != "errors") {
            EXPECT_NE(line.find("The disk is full."), std::string::npos) << line;
        }
    }
    EXPECT_NE(report.find("uninstaller there\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Textures/paper-0.png\n"), std::string::npos) << report; // some settings were written
    // After the uninstall: no more than after the uninstall of a whole install.
    const std::string left = report.substr(report.find("uninstall 0\nleft\n") + 17);
    const std::vector<std::string> cleanLines = Lines(clean);
    for (const std::string& line : Lines(left))
        EXPECT_TRUE(std::count(cleanLines.begin(), cleanLines.end(), line)) << "left after the uninstall: " << line;
}

} // namespace

namespace {

class InterruptedRunTest : public InstallRunTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        InstallRunTest::SetUp();
        AllowUnnamedFiles(GetParam());
        SmallPayloads();
        // Run-time packages that start no shell: the sweep runs a few hundred installs.
        Zip("ZIP_FILE_VC_REDIST64", {{"vcredist_x64.exe", "#!/bin/true\n", 1600000000, 0755}});
        Zip("ZIP_FILE_VC_REDIST32", {{"vcredist_x86.exe", "#!/bin/true\n", 1600000000, 0755}});
    }
    void TearDown() override
    {
        AllowUnnamedFiles(true);
        SetInterruptionHook({});
        InstallRunTest::TearDown();
    }

    // A fresh machine with its hosts and a helper another product left.
    void FreshRoot()
    {
        MakeRoot(64);
        AddHosts();
    }

    void InstallAll()
    {
        const auto found = DiscoverHosts();
        InstallContext context;
        for (const auto& host : found)
            context.hosts.push_back(host.get());
        RunInstallation(context, nullptr);
    }

    // Runs an install (or the run given) in a child process that is ended by signal at
    // its stop-th interruption point; false when the run has fewer points (it then
    // ended by itself).
    bool KilledAt(int stop, int signal = SIGKILL, const std::function<void()>& run = {})
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int calls = 0;
            SetInterruptionHook([&] {
                if (++calls == stop)
                    ::raise(signal);
            });
            if (run)
                run();
            else
                InstallAll();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == signal;
    }

    // The temporary names below the root: a partial file (".NAME.XXXXXX"), a registry
    // file's temporary file ("HKCU.json.tmp.PID"), a run-time package's folder.
    std::vector<std::string> TemporaryNames()
    {
        std::vector<std::string> found;
        for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
            const std::string name = item.path().filename().string();
            if (name[0] == '.' || name.find(".tmp.") != std::string::npos || name.rfind("velostra-runtime-", 0) == 0)
                found.push_back(item.path().lexically_relative(root).string());
        }
        return found;
    }
};

// Killed at any point, an install leaves nothing that the next install and the
// uninstaller do not remove: no part of a file, no temporary name, no helper taken for
// another product's, no record missing. Once the uninstall entry is there, the
// uninstaller alone takes off whatever the killed run wrote.
TEST_P(InterruptedRunTest, KilledAnywhereTheNextRunAndTheUninstallerLeaveAFreshMachine)
{
    FreshRoot();
    InstallAll();
    ASSERT_EQ(UninstallProduct(kProductName), 0u);
    const std::string clean = Snapshot(root);
    const std::vector<std::string> lines = Lines(clean);
    const std::set<std::string> cleanLines(lines.begin(), lines.end());

    const std::filesystem::path killed = dir / "killed";
    int stop = 1;
    for (; stop < 1000 && !HasFailure(); ++stop) {
        FreshRoot();
        if (!KilledAt(stop))
            break;
        std::filesystem::remove_all(killed);
        std::filesystem::copy(root, killed, std::filesystem::copy_options::recursive);
        if (IsUninstallableProduct(kProductName)) {
            EXPECT_EQ(UninstallProduct(kProductName), 0u);
            for (const std::string& line : Lines(Snapshot(root)))
                EXPECT_TRUE(cleanLines.count(line)) << "killed at point " << stop << ", then uninstalled: " << line;
        } else {
            // Killed before the uninstall entry: nothing to uninstall, but the temporary
            // files of the store and the run-time folder go all the same.
            EXPECT_EQ(UninstallProduct(kProductName), 87u);
            for (const std::string& name : TemporaryNames())
                EXPECT_TRUE(name.find(".tmp.") == std::string::npos && name.find("velostra-runtime-") == std::string::npos)
                    << "killed at point " << stop << ", then uninstalled: " << name;
        }
        std::filesystem::remove_all(root);
        std::filesystem::copy(killed, root, std::filesystem::copy_options::recursive);
        InstallAll();
        ASSERT_EQ(UninstallProduct(kProductName), 0u);
        EXPECT_EQ(Snapshot(root), clean) << "killed at point " << stop << ", installed again and uninstalled";
    }
    EXPECT_GT(stop, 50); // the run went through its points
}

// Stopped by a termination signal at any point, an install or an uninstall takes its
// temporary files and folders with it: nothing waits for the next run.
TEST_P(InterruptedRunTest, StoppedBySignalAnywhereLeavesNoTemporaryName)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        int stop = 1;
        for (; stop < 1000 && !HasFailure(); ++stop) {
            FreshRoot();
            if (!KilledAt(stop, signal))
                break;
            EXPECT_EQ(TemporaryNames(), std::vector<std::string>{}) << "install stopped at point " << stop;
        }
        EXPECT_GT(stop, 50); // the run went through its points
        for (stop = 1; stop < 1000 && !HasFailure(); ++stop) {
            FreshRoot();
            InstallAll();
            if (!KilledAt(stop, signal, [] { UninstallProduct(kProductName); }))
                break;
            EXPECT_EQ(TemporaryNames(), std::vector<std::string>{}) << "uninstall stopped at point " << stop;
        }
        EXPECT_GT(stop, 5);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, InterruptedRunTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "NamedTemporary"; });

} // namespace
