// Next and Back over the wizard's states, its gates and the side effects of moving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "setup/Uninstall.h"
#include "setup/wizard/tests/WizardTestSupport.h"

using namespace wizardtest;

namespace {

struct FlowCase
{
    const char* name;
    bool hosts;
    const char* script;
    const char* expected;
};

const FlowCase kFlows[] = {
    {"QuitFromTheLicence", true, "back", "state 2 License Agreement\nstate 8\n"},
    {"NextNeedsTheLicence", true, "next,accept,decline,next",
     "state 2 License Agreement\nrefused next\nrefused next\n"},
    {"HostsToProgressToEnd", true, "accept,next,next,next",
     "state 2 License Agreement\nstate 7 Host Selection\nstate 5 Installer is Copying Files...\n"
     "run done: items 9 of 9, errors 0\nstate 6 Install Complete\nstate 8\n"},
    {"BackFromCompleteRunsAgain", true, "accept,next,next,back,back,next,next",
     "state 2 License Agreement\nstate 7 Host Selection\nstate 5 Installer is Copying Files...\n"
     "run done: items 9 of 9, errors 0\nstate 6 Install Complete\nstate 7 Host Selection\n"
     "state 2 License Agreement\nstate 7 Host Selection\nstate 5 Installer is Copying Files...\n"
     "run done: items 9 of 9, errors 0\nstate 6 Install Complete\n"},
    {"NoHostTickedNoNext", true, "accept,next,untick 1,untick 2,next,custom,tick 1,next",
     "state 2 License Agreement\nstate 7 Host Selection\nrefused next\nrefused custom\n"
     "state 5 Installer is Copying Files...\nrun done: items 9 of 9, errors 0\nstate 6 Install Complete\n"},
    {"CustomButtonNeedsForcingAndNoHost", true,
     "accept,next,force-custom,custom,untick 1,untick 2,custom,back,next",
     "state 2 License Agreement\nstate 7 Host Selection\nrefused custom\nstate 4 Custom Installation\n"
     "state 7 Host Selection\nrefused next\n"},
    {"CustomFolderGates", true,
     "accept,next,untick 1,untick 2,force-custom,custom,next,folder32 /x,tick 32,next,folder32 " ,
     "state 2 License Agreement\nstate 7 Host Selection\nstate 4 Custom Installation\nrefused next\n"
     "refused folder32 /x\nrefused next\nrefused folder32\n"},
    {"NoHostsGoesToCustom", false, "accept,next,back,next,next",
     "state 2 License Agreement\nstate 4 Custom Installation\nstate 2 License Agreement\n"
     "state 4 Custom Installation\nrefused next\n"},
    {"StepsOnTheWrongPage", true, "tick 1,folder64 /x,wait-ready,accept,next,accept,tick 9",
     "state 2 License Agreement\nrefused tick 1\nrefused folder64 /x\nrefused wait-ready\n"
     "state 7 Host Selection\nrefused accept\nrefused tick 9\n"},
};

class WizardFlowTest : public WizardTest, public ::testing::WithParamInterface<FlowCase>
{
};

TEST_P(WizardFlowTest, PrintsTheStatesEntered)
{
    RealPayloads();
    if (GetParam().hosts)
        AddHosts();
    UseResourceLanguage(1033);
    Start();
    EXPECT_EQ(WithoutSettingsItems(Run(GetParam().script)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Flows, WizardFlowTest, ::testing::ValuesIn(kFlows),
                         [](const auto& info) { return std::string(info.param.name); });

class WizardStateTest : public WizardTest
{
};

// Without hosts, Back from 6 and from 9 leads to the custom page; the error page
// is reached through a file error, and a fresh run starts with clean flags.
TEST_F(WizardStateTest, ErrorPageAndBackWithoutHosts)
{
    RealPayloads();
    UseResourceLanguage(1033);
    setuptest::WriteAll(dir / "a-file", "x"); // a plug-in folder that is a file
    Start();
    std::string out = Run("accept,next,tick 32,folder32 " + (dir / "a-file").string() + ",answer yes,answer yes,next");
    EXPECT_NE(out.find("box Installation: File  operation error with file: "), std::string::npos) << out;
    EXPECT_NE(out.find("-> Yes\n"), std::string::npos);
    EXPECT_NE(out.find("state 9 Error\n"), std::string::npos) << out;
    EXPECT_TRUE(wizard->model.InstallFinished());
    EXPECT_TRUE(wizard->model.InstallFailed());
    out = Run("back");
    EXPECT_EQ(wizard->shell.State(), kStateCustomInstall);
    EXPECT_FALSE(wizard->model.InstallFailed());
    EXPECT_FALSE(wizard->model.InstallFinished());
    // The remembered (bad) folder is shown again; a good one installs cleanly.
    EXPECT_EQ(wizard->shell.PageAs<CustomInstallPage>(kStateCustomInstall)->Row32().folderText, (dir / "a-file").string());
    out = Run("folder32 " + (dir / "good").string() + ",next,back");
    EXPECT_NE(out.find("errors 0\nstate 6 Install Complete\nstate 4 Custom Installation\n"), std::string::npos) << out;
}

// A box that asks with no queued answer ends the script with exit code 3.
TEST_F(WizardStateTest, UnansweredQuestionEndsWithThree)
{
    RealPayloads();
    setuptest::WriteAll(dir / "a-file", "x");
    UseResourceLanguage(1033);
    Start();
    int code = 0;
    const std::string out =
        Run("accept,next,tick 32,folder32 " + (dir / "a-file").string() + ",next,back,back", &code);
    EXPECT_EQ(code, 3);
    EXPECT_NE(out.find("-> (no answer)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("state 2 License Agreement\nstate 4 Custom Installation\nstate 5"), 0u) << out;
    EXPECT_EQ(out.find("state 7"), std::string::npos) << out; // nothing after the unanswered box
}

// The host-is-running page: 12 refuses 5 while a selected host runs and leads to 5
// once it has ended; the page finds that out within one period.
TEST_F(WizardStateTest, HostRunningGateAndWaitReady)
{
    RealPayloads();
    AddHosts();
    UseResourceLanguage(1033);
    const std::string standIn = (dir / "PhotoShop.exe").string();
    std::filesystem::copy_file("/bin/sleep", standIn);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(standIn.c_str(), standIn.c_str(), "30", nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    while (!IsProcessRunning(standIn))
        ::usleep(1000);
    Start();
    std::string out = Run("accept,next,next,next");
    EXPECT_EQ(out, "state 2 License Agreement\nstate 7 Host Selection\nstate 12 Installation\nrefused next\n");
    auto* page = wizard->shell.PageAs<HostIsRunningPage>(kStateHostRunning);
    EXPECT_TRUE(page->TimerActive());
    EXPECT_FALSE(page->Ready());
    EXPECT_NE(page->Document().toPlainText().indexOf(QStringLiteral("Photoshop is running")), -1);
    // The controller itself refuses 12 -> 5 while the host runs.
    EXPECT_EQ(wizard->controller.ChangeState(wizard->model, kStateProgress), kStateHostRunning);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    page->RefreshRunningHosts(); // the timer's check, without waiting for it
    EXPECT_TRUE(page->Ready());
    EXPECT_NE(page->Document().toPlainText().indexOf(QStringLiteral("Velostra 4 installer is ready")), -1);
    out = Run("wait-ready,next");
    EXPECT_NE(out.find("refused next\nstate 5 Installer is Copying Files...\nrun done"), std::string::npos) << out;
    EXPECT_FALSE(page->TimerActive()); // stopped when the page was left
}

TEST_F(WizardStateTest, MovesTheModelRefuses)
{
    AddHosts();
    Start();
    InstallModel& model = wizard->model;
    auto& controller = wizard->controller;
    EXPECT_EQ(controller.GetState(), kStateLicense);
    // Without the licence only 2, 8 and 10 may be entered; 0 never.
    for (int target : {4, 5, 6, 7, 9, 12})
        EXPECT_FALSE(controller.MayChangeTo(model, target)) << target;
    EXPECT_TRUE(controller.MayChangeTo(model, kStateNotAdmin));
    model.SetLicenseAccepted(true);
    EXPECT_FALSE(controller.MayChangeTo(model, kStateStart));
    EXPECT_FALSE(controller.MayChangeTo(model, kStateCustomInstall)); // hosts found, no custom install
    model.SetCustomInstall(true);
    EXPECT_TRUE(controller.MayChangeTo(model, kStateCustomInstall));
    // A refused move announces nothing and changes nothing.
    const std::string before = wizard->out.str();
    EXPECT_EQ(controller.ChangeState(model, kStateStart), kStateLicense);
    EXPECT_EQ(wizard->out.str(), before);
}

// Older systems without administrator rights start on page 10, whose only way on is Quit.
TEST_F(WizardStateTest, NotAnAdministratorOnAnOldSystem)
{
    MakeRoot(64, 5, false);
    UseResourceLanguage(1033);
    Start();
    EXPECT_EQ(Run("back,accept,next"), "state 10 Not an Administrator\nrefused back\nrefused accept\nstate 8\n");
    EXPECT_EQ(GetBackButtonText(kStateNotAdmin), "Quit");
    MakeRoot(64, 5, true);
    Start();
    EXPECT_EQ(wizard->shell.State(), kStateLicense);
}

// Leaving 4 for the run remembers the folders; leaving it for 7 forgets the choice.
TEST_F(WizardStateTest, CustomFoldersRememberedAndCleared)
{
    RealPayloads();
    AddHosts();
    UseResourceLanguage(1033);
    Start();
    Run("accept,next,untick 1,untick 2,force-custom,custom,tick 32,tick 64,folder32 " + (dir / "p32").string() +
        ",folder64 " + (dir / "p64").string());
    EXPECT_TRUE(wizard->model.CustomInstall());
    EXPECT_EQ(wizard->model.GetSelectedHosts().size(), 2u);
    Run("back");
    EXPECT_EQ(wizard->shell.State(), kStateHostSelection);
    EXPECT_TRUE(wizard->model.GetSelectedHosts().empty());
    EXPECT_FALSE(wizard->model.CustomInstall());
    EXPECT_EQ(ReadUserString(kInstallerUserKey, "Plugins32"), ""); // nothing remembered on the way back
    Run("custom,tick 32,tick 64,folder32 " + (dir / "p32").string() + ",folder64 " + (dir / "p64").string() + ",next");
    EXPECT_EQ(ReadUserString(kInstallerUserKey, "Plugins32"), (dir / "p32").string());
    EXPECT_EQ(ReadUserString(kInstallerUserKey, "Plugins64"), (dir / "p64").string());
    EXPECT_TRUE(std::filesystem::exists(dir / "p64/Korvelline/Velostra 4/Korvelline Velostra 4 Photoshop x64.8bf"));
    EXPECT_TRUE(std::filesystem::exists(dir / "p32/Korvelline/Velostra 4/Korvelline Velostra 4 Photoshop.8bf"));
    // Leaving 6 after a custom install clears the selection; the page shows the
    // remembered folders again, ticked and selected.
    Run("back,custom");
    EXPECT_EQ(wizard->shell.State(), kStateCustomInstall);
    const auto* page = wizard->shell.PageAs<CustomInstallPage>(kStateCustomInstall);
    EXPECT_TRUE(page->Row32().ticked && page->Row32().browseEnabled);
    EXPECT_TRUE(page->Row64().ticked);
    EXPECT_EQ(page->Row64().folderText, (dir / "p64").string());
    EXPECT_EQ(wizard->model.GetSelectedHosts().size(), 2u);
}

// On a 32-bit system the 64-bit row is disabled and empty; "Plugins64" is not read.
TEST_F(WizardStateTest, CustomPageOnA32BitSystem)
{
    MakeRoot(32);
    WriteUserString(kInstallerUserKey, "Plugins64", "/somewhere");
    Start();
    Run("accept,next");
    const auto* page = wizard->shell.PageAs<CustomInstallPage>(kStateCustomInstall);
    EXPECT_FALSE(page->Row64().enabled);
    EXPECT_EQ(page->Row64().folderText, "");
    EXPECT_FALSE(page->Row32().ticked); // nothing remembered: unticked, Browse disabled
    EXPECT_FALSE(page->Row32().browseEnabled);
    EXPECT_EQ(Run("tick 64"), "state 2 License Agreement\nstate 4 Custom Installation\nrefused tick 64\n");
    EXPECT_TRUE(wizard->model.GetSelectedHosts().empty());
}

TEST_F(WizardStateTest, DetectedHostsStartTickedAndSelected)
{
    AddHosts();
    Start();
    auto* page = wizard->shell.PageAs<ChooseHostPage>(kStateHostSelection);
    ASSERT_EQ(page->RowCount(), 2);
    EXPECT_EQ(page->RowName(0), "Adobe Photoshop CS5 (64 Bit)");
    EXPECT_TRUE(page->RowTicked(0) && page->RowTicked(1));
    EXPECT_EQ(wizard->model.GetSelectedHosts(), wizard->model.GetDetectedHosts());
    EXPECT_TRUE(page->ClickOnName(1));
    EXPECT_FALSE(page->RowTicked(1));
    EXPECT_EQ(wizard->model.GetSelectedHosts().size(), 1u);
    Run("accept,next,untick 1");
    EXPECT_TRUE(wizard->shell.ButtonState().customEnabled);
    EXPECT_FALSE(wizard->shell.ButtonState().customVisible); // until Alt+c
    Run("force-custom");
    EXPECT_TRUE(wizard->shell.ButtonState().customVisible);
}

// Alt+u answered No changes nothing; Alt+b lists the bill's 20 lines.
TEST_F(WizardStateTest, UninstallAnsweredNoAndTheBill)
{
    RealPayloads();
    AddHosts();
    UseResourceLanguage(1033);
    Start();
    Run("accept,next,next");
    ASSERT_EQ(wizard->shell.State(), kStateComplete);
    ASSERT_TRUE(IsUninstallableProduct("Velostra 4"));
    const std::string before = wizard->out.str();
    std::string out = Run("answer no,uninstall").substr(before.size());
    EXPECT_EQ(out, "box Uninstall: Are you sure you want to uninstall Velostra 4? -> No\n");
    EXPECT_TRUE(IsUninstallableProduct("Velostra 4"));
    EXPECT_TRUE(std::filesystem::exists(P("Program Files/Korvelline/Velostra 4/Korvelline Velostra 4 x64.exe")));
    EXPECT_EQ(wizard->shell.State(), kStateComplete);

    // A registry file that cannot be read: its name and the reason instead of "completed".
    const std::string user = setuptest::ReadAll(root / "registry/HKCU.json");
    setuptest::WriteAll(root / "registry/HKCU.json", "{");
    const size_t damaged = wizard->out.str().size();
    out = Run("answer yes,uninstall").substr(damaged);
    EXPECT_EQ(out.rfind("box Uninstall: Are you sure you want to uninstall Velostra 4? -> Yes\n"
                        "box Uninstall: The registry file " + (root / "registry/HKCU.json").string() +
                            " cannot be read: it is not JSON (",
                        0),
              0u)
        << out;
    EXPECT_TRUE(std::filesystem::exists(P("Program Files/Korvelline/Velostra 4/Korvelline Velostra 4 x64.exe")));
    setuptest::WriteAll(root / "registry/HKCU.json", user);

    const size_t mark = wizard->out.str().size();
    out = Run("bom").substr(mark);
    ASSERT_EQ(out.rfind("box Bill of Materials: ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20) << out;
    EXPECT_NE(out.find("Korvelline Velostra 4 x64.exe version 4.0.0.470\n"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 7), " -> OK\n");
    // Yes uninstalls, and the wizard stays where it was.
    out = Run("answer yes,uninstall").substr(mark + out.size());
    EXPECT_EQ(out, "box Uninstall: Are you sure you want to uninstall Velostra 4? -> Yes\n"
                   "box Uninstall: Uninstall has completed.  -> OK\n");
    EXPECT_FALSE(IsUninstallableProduct("Velostra 4"));
    EXPECT_EQ(wizard->shell.State(), kStateComplete);
}

// The keyboard commands are in the English table only.
TEST_F(WizardStateTest, JapaneseTitlesAndNoKeyboardCommands)
{
    UseResourceLanguage(1041);
    Start();
    EXPECT_EQ(Run("bom,uninstall,force-custom,back"),
              "state 2 \xe4\xbd\xbf\xe7\x94\xa8\xe8\xa8\xb1\xe8\xab\xbe\xe5\xa5\x91\xe7\xb4\x84\xe6\x9b\xb8\n" // 使用許諾契約書
              "refused bom\nrefused uninstall\nrefused force-custom\nstate 8\n");
}

} // namespace

namespace {

struct Recorder : IStateChangeNotify
{
    std::vector<std::pair<int, int>> after;
    void OnBeforeStateChange(int, int) override {}
    void OnAfterStateChange(int oldState, int newState) override { after.emplace_back(oldState, newState); }
};

// The run ends inside the progress page's Show: the move to 6 is announced in full
// first, and a listener after the window still hears of the outer move into 5.
TEST_F(WizardStateTest, NestedMoveInsideTheProgressPage)
{
    RealPayloads();
    AddHosts();
    Start();
    Recorder recorder;
    wizard->controller.AddListener(&recorder);
    Run("accept,next,next");
    EXPECT_EQ(recorder.after, (std::vector<std::pair<int, int>>{{2, 7}, {5, 6}, {7, 5}}));
    EXPECT_EQ(wizard->shell.State(), kStateComplete);
    EXPECT_EQ(wizard->shell.CurrentPage(), wizard->shell.Page(kStateComplete));
    EXPECT_FALSE(wizard->shell.Page(kStateProgress)->IsShown());
}

// No at a file error stops the run: no further question, and the error page.
TEST_F(WizardStateTest, NoAtAFileErrorStopsTheRun)
{
    RealPayloads();
    UseResourceLanguage(1033);
    setuptest::WriteAll(dir / "a-file", "x");
    Start();
    const std::string out = Run("accept,next,tick 32,folder32 " + (dir / "a-file").string() + ",answer no,next");
    EXPECT_EQ(std::count(out.begin(), out.end(), '>'), 1) << out; // one box
    EXPECT_NE(out.find("errors 1\nstate 9 Error\n"), std::string::npos) << out;
    // Whatever was written is in the logs, so it can be uninstalled.
    EXPECT_TRUE(std::filesystem::exists(P("Program Files (x86)/Korvelline/Velostra 4/files.log")));
}

} // namespace
