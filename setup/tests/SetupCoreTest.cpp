/*
 * Checks the setup program's helper layer with Google Test, from plain text functions up to
 * discovery of host programs. Parsing, version and template cases run on literals, while the
 * folder, registry and host cases use a fixture derived from SetupRootTest, whose root directory
 * and registry stand in for a Windows machine. MakeRoot(32) switches that machine to 32-bit
 * partway through a test, so expectations before and after it differ. The process cases spawn real
 * children and read Linux's /proc. Install root, resource language and string table are selections
 * that hold between calls, so statement order matters within a test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Passed to posix_spawn so that spawned children get this process's environment.
extern char** environ;

#include "setup/BillOfMaterials.h"
#include "setup/Hosts.h"
#include "setup/InstallPath.h"
#include "setup/InstallSteps.h"
#include "setup/Resources.h"
#include "setup/SetupRegistry.h"
#include "setup/SetupText.h"
#include "setup/tests/SetupTestSupport.h"

using namespace setuptest;

TEST(InstallPathTest, ParsesJoinsAndWritesSlashes)
{
    // The text that comes back is normalised rather than identical: backslashes become slashes,
    // and doubled or trailing slashes go. A leading pair survives because it marks a network path,
    // but slashes with no component after them give an empty path.
    struct Case
    {
        const char* text;
        std::vector<std::string> components;
        const char* back;
    } cases[] = {
        {"//server\\share\\dir", {"server", "share", "dir"}, "//server/share/dir"},
        {"C:/a//b/", {"C:", "a", "b"}, "C:/a/b"},
        {"/tmp/root/Program Files/", {"tmp", "root", "Program Files"}, "/tmp/root/Program Files"},
        {"\\single\\lead", {"single", "lead"}, "/single/lead"},
        {"relative/x", {"relative", "x"}, "relative/x"},
        {"", {}, ""},
        {"///", {}, ""},
    };
    for (const Case& c : cases) {
        const InstallPath p = InstallPath::FromText(c.text);
        EXPECT_EQ(p.Components(), c.components) << c.text;
        EXPECT_EQ(p.ToText(), c.back) << c.text;
    }
    EXPECT_TRUE(InstallPath::FromText("//server/share").IsNetworkPath());
    EXPECT_FALSE(InstallPath::FromText("/server/share").IsNetworkPath());

    InstallPath one = InstallPath::FromText("/only");
    EXPECT_EQ(one.Parent().ToText(), ""); // never "/"
    // Appended text is itself split on both kinds of slash, so "b\\c/d" adds three components to
    // "a".
    EXPECT_EQ(InstallPath::Join(InstallPath::FromText("/a"), "b\\c/d").ToText(), "/a/b/c/d");
    // Appending nothing must not leave an empty component, which would show up as a trailing
    // slash.
    EXPECT_EQ(InstallPath::FromText("/a/b").Append("").ToText(), "/a/b");
    EXPECT_EQ(InstallPath::FromText("/a/b/").LastComponent(), "b");
}

TEST(SetupTextTest, Utf16AndLines)
{
    const std::string text = "Velostra \xe3\x83\x95\xe3\x82\xa3\xe3\x83\xab\xe3\x83\xa0 \xf0\x9f\x8e\x9e";
    EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
    EXPECT_EQ(Utf8ToWide("\xf0\x9f\x8e\x9e").size(), 2u); // a surrogate pair

    // The process id in the name keeps test runs in parallel from sharing the file.
    const std::string file = ::testing::TempDir() + "/lines-" + std::to_string(::getpid());
    WriteAll(file, "first\r\n\r\nx\r\nsecond\nlast without end");
    // Both line endings are accepted and the last line needs none. The empty line and the
    // one-character line "x" are left out of the result.
    EXPECT_EQ(ReadUtf8Lines(file), (std::vector<std::string>{"first", "second", "last without end"}));
    std::filesystem::remove(file);
    // A missing file reads as no lines instead of throwing.
    EXPECT_TRUE(ReadUtf8Lines(file).empty());
}

TEST(BillOfMaterialsTest, LinesAndLookup)
{
    const auto list = ParseBillOfMaterials("a:1 2\na:12\nnocolon\nQt.dll:262151 196608\nlast:1 2");
    ASSERT_EQ(list.size(), 3u); // "abc:12" is too short; the last line has no line feed
    EXPECT_EQ(list[0].fileName, "a");
    EXPECT_EQ(list[0].versionMS, 1u);
    EXPECT_EQ(list[0].versionLS, 2u);
    // A line without a colon is kept as a bare name with version zero, while the short "a:12" is
    // dropped, so "nocolon" moves up to index 1.
    EXPECT_EQ(list[1].fileName, "nocolon");
    EXPECT_EQ(list[1].versionMS, 0u);
    // Each number packs two 16-bit parts, high part first: 262151 is 4 * 65536 + 7, giving 4.7,
    // and 196608 is 3 * 65536, giving 3.0.
    EXPECT_EQ(FormatBillOfMaterials({list[2]}), "Qt.dll version 4.7.3.0\n");
    // The halves must be taken as unsigned, or a part of 65535 would print as -1.
    EXPECT_EQ(DottedVersion(0xFFFFFFFFu, 0x0000FFFFu), "65535.65535.0.65535");

    // A name is looked up as "NAME:" at a line's start, not inside another name.
    const std::string bill = "Korvelline Velostra 4 x64.exe:262144 471\nVelostra 4.exe:1 1\nKorvelline Velostra 4.exe:262144 470\n";
    EXPECT_EQ(FindBomVersion(bill, "Korvelline Velostra 4.exe")->versionLS, 470u);
    EXPECT_EQ(FindBomVersion(bill, "Velostra 4.exe")->versionMS, 1u);
    // "4.exe:" occurs in all three lines but starts none of them, so the lookup returns an empty
    // result.
    EXPECT_FALSE(FindBomVersion(bill, "4.exe"));
}

class SetupRootsTest : public SetupRootTest
{
};

TEST_F(SetupRootsTest, ProgramsFilesAndViewsFollowTheSystemsBits)
{
    EXPECT_TRUE(IsWow64());
    EXPECT_EQ(GetProgramFilesFolder(), P("Program Files (x86)"));
    EXPECT_EQ(GetNativeProgramFilesFolder(), P("Program Files"));
    EXPECT_EQ(CommonAppDataPath(), P("ProgramData"));
    // The temp folder comes with a trailing slash, unlike the other folders here.
    EXPECT_EQ(GetTempFolder(), P("Temp") + "/");
    // The same key and value name are written to both views, so a read from the wrong view shows
    // up as the other text.
    WriteMachineStringNative("Software\\K", "v", "native");
    WriteMachineString("Software\\K", "v", "default");
    EXPECT_EQ(ReadMachineString64("Software\\K", "v"), "native");
    EXPECT_EQ(ReadMachineString32("Software\\K", "v"), "default");

    // From here the machine is 32-bit with a fresh root. The values written above are gone, and P
    // and root refer to the new directory.
    MakeRoot(32);
    EXPECT_FALSE(IsWow64());
    EXPECT_FALSE(std::filesystem::exists(root / "Program Files (x86)"));
    EXPECT_EQ(GetProgramFilesFolder(), P("Program Files"));
    EXPECT_EQ(GetNativeProgramFilesFolder(), "");
    // One view: a write in the 64-bit view lands in it, a read of that view finds nothing.
    EXPECT_EQ(WriteRegistryString(HKLM, "Software\\K", "v", "only", 2), 0u);
    EXPECT_EQ(ReadMachineString("Software\\K", "v"), "only");
    EXPECT_EQ(ReadMachineString64("Software\\K", "v"), "");
    EXPECT_TRUE(EnumerateSubkeyNames(HKLM, "Software", 2).empty());
    // View 1 is the 32-bit view and 2 the 64-bit one. "K" comes from the write that asked for view
    // 2.
    EXPECT_EQ(EnumerateSubkeyNames(HKLM, "Software", 1), (std::vector<std::string>{"K", "Microsoft"}));
}

TEST_F(SetupRootsTest, RelativeOrUnsetFoldersFailTheirSteps)
{
    std::string error;
    EXPECT_FALSE(MakeInstallRoot("relative/root", InstallRootOptions{}, error));
    EXPECT_FALSE(UseInstallRoot("relative/root", error));

    // One folder becomes relative and the other empty. The edit has to come before UseInstallRoot,
    // and both must then read back as unset, so that no step resolves a path against the current
    // directory.
    std::string ini = ReadAll(root / "system.ini");
    ini = ReplaceAll(ini, "CommonAppData=" + P("ProgramData"), "CommonAppData=ProgramData");
    ini = ReplaceAll(ini, "Temp=" + P("Temp"), "Temp=");
    WriteAll(root / "system.ini", ini);
    ASSERT_TRUE(UseInstallRoot(root.string(), error));
    EXPECT_EQ(CommonAppDataPath(), "");
    EXPECT_EQ(GetTempFolder(), "");
    InstallContext context;
    // Steps that need these folders report a nonzero code.
    EXPECT_EQ(InstallTranslations(context, nullptr), 1168u);
    EXPECT_NE(RunRedistributable(context, nullptr, "ZIP_FILE_VC_REDIST32"), 0u);

    ForgetInstallRoot();
    EXPECT_EQ(GetProgramFilesFolder(), "");
    EXPECT_NE(WriteMachineString("Software\\K", "v", "x"), 0u); // no store to write into
}

TEST_F(SetupRootsTest, RegistryReadsGiveTextAndListsKeepInnerEmptyStrings)
{
    // Values are stored directly in the 32-bit view, then read without naming a view, which shows
    // that the default view is the 32-bit one.
    RootRegistry().SetValue(HKLM, RegistryView::View32, "K", "n", RegistryValue::Number(1));
    RootRegistry().SetValue(HKLM, RegistryView::View32, "K", "m", RegistryValue::MultiString({"a", "", "b"}));
    EXPECT_EQ(ReadMachineString("K", "n"), "1");
    // The strings are joined with a NUL between them and none at the end: a, NUL, NUL, b. The
    // explicit length of 4 is needed because a plain literal would stop at the first NUL.
    EXPECT_EQ(ReadMachineString("K", "m"), std::string("a\0\0b", 4));
    EXPECT_EQ(ReadMultiStringValue("K", "m"), (std::vector<std::string>{"a", "", "b"}));
    // With an empty subkey name the key itself stays and only its contents go.
    EXPECT_EQ(DeleteRegistryTree(HKLM, "K", "", -1), 0u);
    EXPECT_TRUE(RegistryKeyExists(HKLM, "K"));
    EXPECT_TRUE(EnumerateValueNames(HKLM, "K").empty());
}

class HostsTest : public SetupRootTest
{
protected:
    // Registers one Photoshop version in the given view, 2 for 64-bit or 1 for 32-bit. An empty
    // plug-in path is still written as a value.
    void Photoshop(int view, const std::string& version, const std::string& plugins, const std::string& app)
    {
        const std::string key = "SOFTWARE\\Adobe\\Photoshop\\" + version;
        WriteRegistryString(HKLM, key, "PluginPath", plugins, view);
        WriteRegistryString(HKLM, key, "ApplicationPath", app, view);
    }
};

TEST_F(HostsTest, DiscoveryKeepsTheFirstViewOfAnInstallation)
{
    Photoshop(2, "12.0", P("PS12/Plug-ins"), P("Program Files/Adobe/Photoshop CS5 (64 Bit)") + "/");
    Photoshop(1, "12.0", P("PS12/Plug-ins"), P("Program Files (x86)/Adobe/Photoshop CS5"));
    Photoshop(1, "10.0", P("PS10/Plug-ins"), P("PS10"));
    Photoshop(1, "11.0", "", P("PS11"));
    Photoshop(1, "13.0", "", P("PS13")); // both without a plug-in folder: one stays
    Photoshop(1, "Shared", P("X/Plug-ins"), P("X"));
    // Elements keeps its folder in the unnamed value of a PluginPath subkey, not in a value called
    // PluginPath.
    WriteRegistryString(HKLM, "SOFTWARE\\Adobe\\Photoshop Elements\\9.0\\PluginPath", "", P("E9/Plug-ins"), 1);
    WriteRegistryString(HKLM, "SOFTWARE\\Adobe\\Photoshop Elements\\8.0\\PluginPath", "", P("E8/Plug-ins"), 1);

    auto hosts = DiscoverHosts();
    // Three remain: 12.0 from the 64-bit view, 11.0 and Elements 9.0. The second 12.0 shares a
    // plug-in folder with the first, 13.0 shares the lack of one with 11.0, 10.0 and Elements 8.0
    // are too old, and "Shared" is not a version.
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0]->GetName(), "Photoshop CS5 (64 Bit)"); // the trailing "/" does not hide it
    EXPECT_TRUE(hosts[0]->Is64Bit());
    EXPECT_EQ(hosts[0]->GetPath(kHostPanelsFolder), P("PS12/Plug-ins/Panels"));
    // Scripts sit beside the plug-in folder, under its parent, while panels sit inside it. The
    // program path is built from the application folder instead.
    EXPECT_EQ(hosts[0]->GetPath(kHostScriptsFolder), P("PS12/Presets/Scripts"));
    EXPECT_EQ(hosts[0]->GetPath(kHostProgram), P("Program Files/Adobe/Photoshop CS5 (64 Bit)/PhotoShop.exe"));
    EXPECT_EQ(hosts[1]->GetName(), "PS11");
    EXPECT_FALSE(hosts[1]->HasPluginFolder());
    EXPECT_EQ(hosts[2]->GetPath(kHostPluginFolder), P("E9/Plug-ins"));
    // Elements has no panels folder, although its plug-in folder is known.
    EXPECT_EQ(hosts[2]->GetPath(kHostPanelsFolder), "");
    EXPECT_EQ(hosts[2]->GetText(kHostFamilyName), "Elements");

    // Lightroom joins once its preset folder is there.
    std::filesystem::create_directories(root / "AppData/Adobe/Lightroom/External Editor Presets");
    hosts = DiscoverHosts();
    ASSERT_EQ(hosts.size(), 4u);
    EXPECT_EQ(hosts[3]->GetName(), "Adobe Lightroom");
    EXPECT_TRUE(hosts[3]->Is64Bit());

    // A 32-bit system reports nothing from the 64-bit view.
    MakeRoot(32);
    Photoshop(2, "12.0", P("PS12/Plug-ins"), P("PS12"));
    hosts = DiscoverHosts();
    // The entry written through view 2 lands in the single view and is reported once, as 32-bit.
    // Lightroom's preset folder went with the old root.
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_FALSE(hosts[0]->Is64Bit());
}

TEST(HostTemplateTest, LightroomPresetAndCustomHost)
{
    const std::string text = LightroomPresetText();
    // Ten line feeds make eleven lines, since the closing brace has none after it. The $id$ and
    // $fullpath$ placeholders are still unfilled at this stage.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);
    EXPECT_EQ(text.substr(0, 20), "s = {\tid = \"$id$\",\n ");
    EXPECT_NE(text.find("          externalEditorFullPath  = \"$fullpath$\",\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "    }");

    CustomHost custom;
    custom.SetPath(kHostPluginFolder, "/p");
    // A custom host takes a plug-in folder but drops a preset folder, which therefore reads back
    // empty.
    custom.SetPath(kHostPresetFolder, "/ignored");
    EXPECT_EQ(custom.GetName(), "Custom Install 32");
    custom.SetIs64Bit(true);
    EXPECT_EQ(custom.GetName(), "Custom Install 64");
    EXPECT_EQ(custom.GetPath(kHostPluginFolder), "/p");
    EXPECT_EQ(custom.GetPath(kHostPresetFolder), "");
    EXPECT_TRUE(custom.HasPluginFolder());

    // The flag selects a lower limit: 9 passes with it, while 10.9 fails without it. Text that
    // does not start with a number is unsupported.
    EXPECT_TRUE(VersionIsSupported("11.0", false));
    EXPECT_FALSE(VersionIsSupported("10.9", false));
    EXPECT_FALSE(VersionIsSupported("CS5", false));
    EXPECT_TRUE(VersionIsSupported("9", true));

    const std::string guid = NewGuidText();
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid.front(), '{');
    EXPECT_NE(guid, NewGuidText());
}

TEST(ProcessTest, FindsAProgramByItsWindowsStyleArgumentZero)
{
    // A child whose argv[0] names a Windows program path: found by its last part.
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("C:\\Program Files\\Adobe\\photoshop.EXE"), const_cast<char*>("30"), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    // The result is stored before the child is killed, as the search needs it alive. Folder and
    // letter case both differ from argv[0], so only the last part can match, without regard to
    // case.
    const bool found = IsProcessRunning("C:/Apps/PhotoShop.exe");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(found);
}

TEST(ProcessTest, FindsItselfWithoutRegardToCase)
{
    std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    std::transform(self.begin(), self.end(), self.begin(), ::toupper);
    EXPECT_TRUE(IsProcessRunning("C:\\Program Files\\" + self));
    EXPECT_FALSE(IsProcessRunning("/no/such-program-velostra.exe"));
    EXPECT_FALSE(IsProcessRunning(""));
    // Several at once, in one look at the process list.
    EXPECT_EQ(ProcessesRunning({"/no/such-program-velostra.exe", self, ""}), std::vector<bool>({false, true, false}));
}

TEST(ProcessTest, AnEndedProcessNotYetReapedDoesNotRun)
{
    // At most 7 + 4 = 11 characters. An ended process has no command line left, only its short
    // name, which Linux cuts at 15; a longer name could be missed for that reason alone and the
    // test would prove nothing.
    const std::string program = std::filesystem::temp_directory_path() / ("EndHost" + std::to_string(::getpid() % 10000)); // within the 15 characters of a process name
    std::filesystem::copy_file("/bin/true", program, std::filesystem::copy_options::overwrite_existing);
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    siginfo_t info{};
    // Waits for its end without reaping it: it stays in the process list by its name.
    ASSERT_EQ(::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
    // Shows that the entry is still listed, so the false below must come from the process state
    // and not from its absence.
    EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
    EXPECT_FALSE(IsProcessRunning(program));
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove(program);
}

TEST(ResourceStringsTest, TheLocalesTableWithEnglishBehindIt)
{
    UseResourceLanguage(1033);
    EXPECT_EQ(LoadResourceString(102), "Next");
    EXPECT_EQ(LoadResourceString(149), "Installing file ");
    UseResourceLanguage(1041);
    EXPECT_EQ(LoadResourceString(102), "\xe6\xac\xa1\xe3\x81\xb8"); // 次へ
    EXPECT_EQ(LoadResourceString(99999), "");
    // The uninstaller program's own table.
    UseStringTable("UNINSTALL_STRINGS");
    // The same id 102 now gives another text because the table changed, while language 1041 stays
    // in force.
    EXPECT_EQ(LoadResourceString(102), "\xe9\x9d\x9e\xe7\xae\xa1\xe7\x90\x86\xe8\x80\x85"); // 非管理者
    UseResourceLanguage(1033);
    // The placeholder is returned as it stands; loading does not fill it in.
    EXPECT_EQ(LoadResourceString(103), "Are you sure you want to uninstall %PRODUCT%?");
    UseStringTable("");
    UseResourceLanguage(0);
    QByteArray data;
    // An unknown type and an unknown name within a known type give different codes, so a caller
    // can tell them apart.
    EXPECT_EQ(LoadResourceData("NO_SUCH_TYPE", "X", data), 1813u);
    EXPECT_EQ(LoadResourceData("STRINGS", "9999", data), 1814u);
}
