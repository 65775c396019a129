// The velostra-setup program: its exit codes and the headless run as a user types it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "setup/wizard/tests/WizardTestSupport.h"

using namespace wizardtest;

namespace {

class SetupProgramTest : public WizardTest
{
protected:
    // Runs the real program through a shell and returns its standard output; standard error is
    // dropped. The arguments are pasted in as they are, so a script with spaces needs its own
    // quotes.
    std::string Run(const std::string& arguments, int& code)
    {
        const std::string command = std::string("QT_QPA_PLATFORM=offscreen '") + VELOSTRA_SETUP_BINARY + "' " +
                                    arguments + " 2>/dev/null";
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[4096];
        size_t got;
        // Reads to the end of the output before pclose, since a child writing to a closed pipe
        // would be killed.
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        const int status = ::pclose(pipe);
        // A program ended by a signal has no exit code and gives -1, which no expected code
        // matches.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return out;
    }
    // The trailing space lets the next argument be appended directly.
    std::string RootArg() const { return "--root '" + root.string() + "' "; }
};

TEST_F(SetupProgramTest, HeadlessInstallThenTheInstallIsInPlace)
{
    AddHosts();
    int code = -1;
    // The three nexts go 2 to 7, 7 to 5 and 6 to 8; the step from 5 to 6 is made by the run
    // itself.
    EXPECT_EQ(wizardtest::WithoutSettingsItems(Run(RootArg() + "--lang 1033 --headless --script 'accept,next,next,next'", code)),
              "state 2 License Agreement\nstate 7 Host Selection\nstate 5 Installer is Copying Files...\n"
              "run done: items 9 of 9, errors 0\nstate 6 Install Complete\nstate 8\n");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::exists(plugins + "/Korvelline/Velostra 4/Korvelline Velostra 4 Photoshop x64.8bf"));
    EXPECT_TRUE(std::filesystem::exists(P("Program Files/Korvelline/Velostra 4/Korvelline Velostra 4 x64.exe")));
    // A second process on the same root: Back on the licence page ends the wizard at once, and the
    // title is compared as UTF-8 bytes.
    EXPECT_EQ(Run(RootArg() + "--lang 1041 --headless --script back", code),
              "state 2 \xe4\xbd\xbf\xe7\x94\xa8\xe8\xa8\xb1\xe8\xab\xbe\xe5\xa5\x91\xe7\xb4\x84\xe6\x9b\xb8\nstate 8\n");
}

TEST_F(SetupProgramTest, ExitCodes)
{
    int code = -1;
    // The answer is queued before the command whose box will take it.
    Run(RootArg() + "--lang 1033 --headless --script 'answer yes,uninstall'", code);
    EXPECT_EQ(code, 0);
    Run(RootArg() + "--lang 1033 --headless --script uninstall", code);
    EXPECT_EQ(code, 3); // the question had no answer
    Run(RootArg() + "--lang 1999", code);
    EXPECT_EQ(code, 87);
    Run("--root '" + (dir / "not-a-root").string() + "' --headless", code);
    EXPECT_EQ(code, 87);
    // Machine folders that cannot be written: the program refuses to start.
    std::filesystem::remove_all(root / "ProgramData");
    // Comes last because the root is unusable from here on. The output holds the box alone, with
    // no state line before it.
    EXPECT_EQ(Run(RootArg() + "--lang 1033 --headless --script accept", code),
              "box Installation: This installer needs administrator rights: the program folders or the registry of "
              "this machine cannot be written. Please start it as an administrator. -> OK\n");
    // An exit status keeps only the low eight bits: 1244 - 4 * 256 = 220.
    EXPECT_EQ(code, 1244 & 0xff);
}

} // namespace
