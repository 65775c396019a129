/*
 * Checks removal of an installed product twice over: by calling UninstallProduct in this process
 * and by starting the built uninstaller as a child. Both work on the root on disk that the fixture
 * prepared, so a child sees the registry values and files written here. Files with known content
 * stand inside and outside the product's folders, and their survival or absence is the evidence.
 * The last test covers the conversion of older layer records in the registry and needs no
 * uninstall entry.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "setup/Extraction.h"
#include "setup/InstallSteps.h"
#include "setup/SetupRegistry.h"
#include "setup/Uninstall.h"
#include "setup/tests/SetupTestSupport.h"

using namespace setuptest;

namespace {

// Adds what an uninstall needs on top of the bare root: the logs folder, an uninstall entry, and a
// file beyond the root that must survive.
class UninstallTest : public SetupRootTest
{
protected:
    void SetUp() override
    {
        // The base comes first: it sets dir and selects the root that the folder and registry
        // calls below depend on.
        SetupRootTest::SetUp();
        logs = InstallLogsFolder();
        std::filesystem::create_directories(logs);
        WriteMachineStringNative(std::string(kUninstallKeyPath) + "\\Korvelline Velostra 4", "DisplayName",
                                 "Korvelline Velostra 4");
        // A sibling of the root, not a folder in it.
        outside = dir / "outside";
        WriteAll(outside / "victim.txt", "precious");
    }

    // Returns what the program prints and puts its exit code in code. The arguments go to a shell
    // as they are, so callers quote paths with spaces; error output is dropped, so only the boxes
    // are compared.
    std::string Run(const std::string& args, int& code)
    {
        std::string output;
        FILE* pipe = ::popen((std::string("'") + VELOSTRA_UNINSTALL_BINARY + "' " + args + " 2>/dev/null").c_str(), "r");
        char buffer[512];
        // Reading to the end before pclose keeps the child from blocking on a full pipe.
        while (pipe && std::fgets(buffer, sizeof buffer, pipe))
            output += buffer;
        // Without a pipe the status is -1, which WIFEXITED does not take for a normal exit, so
        // code becomes -1 as well.
        const int status = pipe ? ::pclose(pipe) : -1;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return output;
    }

    std::string logs;
    fs::path outside;
};

// The refused names hold parent steps or a separator, are empty, or have no uninstall entry. The
// last two checks run after the refusals, so they also show that the entry is still there.
TEST_F(UninstallTest, OnlyAPlainInstalledProductIsTaken)
{
    for (const char* product : {"../Velostra 4", "Velostra 4/..", "a\\b", "..", "", "Other Product"})
        EXPECT_EQ(UninstallProduct(product), 87u) << product;
    EXPECT_TRUE(IsUninstallableProduct("Velostra 4"));
    EXPECT_TRUE(IsUninstallableProduct("velostra 4")); // registry names ignore case
}

// Mixes the product's own files with stored paths that lead elsewhere. The uninstall must succeed,
// delete the former and pass over the latter.
TEST_F(UninstallTest, PathsOutsideTheProductsFoldersAreNeverDeleted)
{
    const std::string product = P("Program Files (x86)/Korvelline/Velostra 4");
    const std::string plugins = P("Plug-ins");
    std::filesystem::create_directories(plugins + "/Korvelline/Velostra 4");
    WriteAll(plugins + "/Korvelline/Velostra 4/mine.8bf", "mine");
    // Lies directly in the host's plug-in folder, next to the vendor's folder, so it is not the
    // product's to delete.
    WriteAll(plugins + "/theirs.8bf", "theirs");
    WriteAll(P("Program Files (x86)/Other/keep.dll"), "other");
    // A path through this link begins with the product's folder as text but ends in the outside
    // folder.
    std::filesystem::create_symlink(outside, product + "/link");
    WriteAll(product + "/mine.dll", "mine");
    // A well-formed host record: its folder belongs to the product and is expected to go.
    WriteUserString(InstallationKeyPath() + "\\hosts\\Host", "PluginPath", plugins + "/Korvelline/Velostra 4");
    // Stored paths that lead out: the application folder and a layer component.
    WriteUserString(InstallationKeyPath(), "StandalonePath64", outside.string());
    WriteUserString(std::string(kLayerComponentKeyPath) + "\\Velostra 4", "Host", plugins + "/theirs.8bf");
    // Names a folder shared by other programs; taking it at its word would delete the whole tree.
    WriteUserString(InstallationKeyPath() + "\\hosts\\Evil", "PluginPath", P("Program Files (x86)"));
    // Only mine.dll, the last path in the log, is a file of the product. The log uses CR LF line
    // ends and closes with an empty line, which must not be taken for a path.
    WriteAll(logs + "/files.log", (outside / "victim.txt").string() + "\r\n" + product + "/link/victim.txt\r\n" +
                                      product + "/../Other/keep.dll\r\n" + P("Program Files (x86)/Other/keep.dll") +
                                      "\r\n" + product + "/mine.dll\r\n\r\n");

    // Paths that are passed over do not turn the result into a failure.
    EXPECT_EQ(UninstallProduct("Velostra 4"), 0u);
    // This file was named in three ways: as the application folder's content, directly in the log,
    // and through the link.
    EXPECT_EQ(ReadAll(outside / "victim.txt"), "precious");
    EXPECT_EQ(ReadAll(P("Program Files (x86)/Other/keep.dll")), "other");
    EXPECT_EQ(ReadAll(plugins + "/theirs.8bf"), "theirs");
    EXPECT_TRUE(std::filesystem::is_directory(P("Program Files (x86)")));
    EXPECT_FALSE(std::filesystem::exists(product + "/mine.dll"));
    EXPECT_FALSE(std::filesystem::exists(plugins + "/Korvelline")); // emptied and removed
    EXPECT_TRUE(std::filesystem::is_directory(plugins));             // but not the host's folder
}

// Runs the real program through its outcomes in turn: declined, refused name, completed,
// unreadable store, missing rights. The order matters, since the steps share one root until
// MakeRoot replaces it.
TEST_F(UninstallTest, UninstallerProgram)
{
    // A marker: while it exists, nothing has been uninstalled.
    WriteAll(P("ProgramData/Korvelline/Velostra 4/Grain/Fine.f1s"), "s");
    int code = -1;
    const std::string rootArg = "--root '" + root.string() + "'";
    EXPECT_EQ(Run(rootArg + " --no", code), "box Uninstall: Are you sure you want to uninstall Velostra 4? [No]\n");
    // Declining is a normal end, not an error.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(P("ProgramData/Korvelline/Velostra 4/Grain/Fine.f1s")));

    Run(rootArg + " --yes '../Velostra 4'", code);
    EXPECT_EQ(code, 87);

    // Found from the program's own place, as the uninstall entry starts it.
    const std::string copy = logs + "/Korvelline Velostra 4 Uninstaller.exe";
    // No --root is given to this copy, so it must find the root by climbing from the folder it
    // lies in.
    std::filesystem::copy_file(VELOSTRA_UNINSTALL_BINARY, copy);
    std::string output;
    FILE* pipe = ::popen(("'" + copy + "' 'Velostra 4' --yes 2>/dev/null").c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    EXPECT_EQ(pipe ? WEXITSTATUS(::pclose(pipe)) : -1, 0);
    // The question takes the answer from --yes, while a plain notice is always printed with OK.
    EXPECT_EQ(output, "box Uninstall: Are you sure you want to uninstall Velostra 4? [Yes]\n"
                      "box Uninstall: Uninstall Complete [OK]\n");
    EXPECT_FALSE(std::filesystem::exists(P("ProgramData/Korvelline/Velostra 4")));

    // A registry file that cannot be read: named, and nothing is removed. An empty one
    // (the store never writes one) is damage too, not an empty store.
    struct Damage
    {
        const char* file;
        std::string content;
        // The start of the expected reason. The JSON case stops at the bracket, leaving the
        // parser's own wording unchecked; the empty case runs to the end of the line.
        std::string reason;
    };
    for (const Damage& damage : {Damage{"HKCU.json", "{ \"Software\": ", "it is not JSON ("},
                                 Damage{"HKLM-64.json", "", "it is empty [OK]\n"}}) {
        SCOPED_TRACE(damage.file);
        const fs::path file = root / "registry" / damage.file;
        // Kept to repair the file at the end of the round, so that each round has one damaged file
        // only.
        const std::string whole = ReadAll(file);
        WriteAll(P("ProgramData/Korvelline/Velostra 4/Grain/Fine.f1s"), "s");
        WriteAll(file, damage.content);
        const std::string unreadable = Run(rootArg + " --yes", code);
        // Searching backwards from position 0 can only match at the start, so this is a test for
        // the prefix.
        EXPECT_EQ(unreadable.rfind("box Uninstall: The registry file " + file.string() + " cannot be read: " +
                                       damage.reason,
                                   0),
                  0u)
            << unreadable;
        // 1015 is 3 * 256 + 247, so the parent sees 247.
        EXPECT_EQ(code, 1015 & 0xFF);
        EXPECT_TRUE(std::filesystem::exists(P("ProgramData/Korvelline/Velostra 4/Grain/Fine.f1s")));
        // The program must not replace a damaged file with a fresh store.
        EXPECT_EQ(ReadAll(file), damage.content);
        WriteAll(file, whole);
    }

    // An older system without administrator rights (CI runs as root: the root's facts say so).
    MakeRoot(64, 5, false);
    // The new root has the same path, so rootArg still fits, but its content is gone. The entry
    // must be written again, because the program checks for an installed product before it checks
    // the rights.
    std::filesystem::create_directories(InstallLogsFolder());
    WriteMachineStringNative(std::string(kUninstallKeyPath) + "\\Korvelline Velostra 4", "DisplayName", "x");
    EXPECT_EQ(Run(rootArg + " --yes", code),
              "box Uninstall: Uninstall cannot proceed unless an Administrator is logged on. Please log on as an "
              "Administrator and try again [OK]\n");
    // 1244 is 4 * 256 + 220, so the parent sees 220.
    EXPECT_EQ(code, 1244 & 0xFF); // a process's exit status keeps the low 8 bits
}

} // namespace

namespace {

class LayerRecordsTest : public SetupRootTest
{
};

// Covers both older shapes: a value directly under the previous key, and a value in a product's
// subkey.
TEST_F(LayerRecordsTest, OlderRecordsAreConverted)
{
    const std::string previous = kPreviousLayerComponentKeyPath;
    WriteUserString(previous, "Photoshop CS4", "C:\\PS4\\Plug-ins\\Korvelline\\Plyweave 3.8li");
    // This path is stored with doubled backslashes; the converted record must have single ones.
    WriteUserString(previous + "\\Daubline 3", "Photoshop CS4", "C:\\\\PS4\\\\Plug-ins\\\\Daubline.8li");
    MigratePreviousVersionLayerRecords();
    MigrateSiblingLayerRecords();
    const std::string current = kLayerComponentKeyPath;
    // The value that had no product subkey ends up under the previous version's name.
    EXPECT_EQ(ReadUserString(current + "\\Velostra 3", "Photoshop CS4"), "C:\\PS4\\Plug-ins\\Korvelline\\Plyweave 3.8li");
    EXPECT_EQ(ReadUserString(current + "\\Daubline 3", "Photoshop CS4"), "C:\\PS4\\Plug-ins\\Daubline.8li");
    // A sibling's old key is moved, not copied.
    EXPECT_FALSE(RegistryKeyExists(HKCU, previous + "\\Daubline 3"));
    // The previous version's own records stay for its uninstaller.
    EXPECT_EQ(ReadUserString(previous, "Photoshop CS4"), "C:\\PS4\\Plug-ins\\Korvelline\\Plyweave 3.8li");
    // Those records count as other products' when this one lets go of the component.
    EXPECT_EQ(GetOtherProductsLayerFiles("Velostra 4").size(), 2u);
}

} // namespace
