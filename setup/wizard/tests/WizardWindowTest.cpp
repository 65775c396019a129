// The window: its size and place, the keyboard commands, the host list's clicks
// and a close during the install run.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "setup/wizard/InstallerWindow.h"
#include "setup/wizard/WizardFaces.h"
#include "setup/wizard/tests/WizardTestSupport.h"

using namespace wizardtest;

namespace {

class WizardWindowTest : public WizardTest
{
protected:
    void TearDown() override
    {
        window.reset();
        WizardTest::TearDown();
    }
    // A wizard with its window, shown and active, in state 2.
    void Open(int language = 1033)
    {
        UseResourceLanguage(language);
        wizard = std::make_unique<Wizard>();
        window = std::make_unique<InstallerWindow>(wizard->shell);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        wizard->shell.Start();
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), Qt::Key(key), modifiers);
    }
    std::unique_ptr<InstallerWindow> window;
};

TEST_F(WizardWindowTest, FixedSizeCentredWithThePlacesOfItsParts)
{
    AddHosts();
    Open();
    EXPECT_EQ(window->size(), QSize(600, 450));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const QRect area = window->screen()->availableGeometry();
    EXPECT_EQ(window->pos(), area.topLeft() + QPoint((area.width() - 600) / 2, (area.height() - 450) / 2));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Korvelline Velostra 4 Installation"));
    EXPECT_EQ(window->NextButton()->geometry(), QRect(504, 418, 80, 24));
    EXPECT_EQ(window->BackButton()->geometry(), QRect(408, 418, 80, 24));
    EXPECT_EQ(window->CustomButton()->geometry(), QRect(292, 418, 100, 24));
    EXPECT_EQ(window->TitleLabel()->geometry(), QRect(135, 7, 458, 30));
    EXPECT_EQ(window->TitleLabel()->text(), QStringLiteral("License Agreement"));
    PageFace* licence = window->FaceOf(kStateLicense);
    EXPECT_TRUE(licence->isVisible());
    EXPECT_EQ(licence->geometry(), QRect(128, 32, 472, 378));
    EXPECT_EQ(window->BackButton()->text(), QStringLiteral("Quit"));
    EXPECT_FALSE(window->NextButton()->isEnabled());
}

// Enter moves on only when Next may be used; Shift+Enter goes back; Alt+c shows
// the custom button only on the host page.
TEST_F(WizardWindowTest, KeyboardCommands)
{
    AddHosts();
    Open();
    Key(Qt::Key_Return);
    EXPECT_EQ(wizard->shell.State(), kStateLicense);
    window->FaceOf(kStateLicense)->findChild<QCheckBox*>()->click();
    EXPECT_TRUE(window->NextButton()->isEnabled());
    Key(Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(wizard->model.CustomButtonForced());
    EXPECT_FALSE(window->CustomButton()->isVisible());
    Key(Qt::Key_Return);
    EXPECT_EQ(wizard->shell.State(), kStateHostSelection);
    EXPECT_TRUE(window->CustomButton()->isVisible());
    EXPECT_FALSE(window->CustomButton()->isEnabled()); // hosts are ticked
    Key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(wizard->shell.State(), kStateLicense);
    Key(Qt::Key_B, Qt::AltModifier);
    EXPECT_NE(wizard->out.str().find("box Bill of Materials: "), std::string::npos);
}

TEST_F(WizardWindowTest, NoKeyboardCommandsInJapanese)
{
    Open(1041);
    Key(Qt::Key_B, Qt::AltModifier);
    Key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(wizard->shell.State(), kStateLicense);
    EXPECT_EQ(wizard->out.str().find("box"), std::string::npos);
    EXPECT_EQ(window->NextButton()->text(), QStringLiteral("次へ"));
}

// A click on a host's name toggles its tick; beside the name it does not.
TEST_F(WizardWindowTest, ClickOnTheHostsName)
{
    AddHosts();
    Open();
    window->FaceOf(kStateLicense)->findChild<QCheckBox*>()->click();
    window->NextButton()->click();
    auto* list = window->FaceOf(kStateHostSelection)->findChild<HostListWidget*>();
    ASSERT_TRUE(list && list->isVisible());
    const QRect row = list->visualItemRect(list->item(1));
    const QPoint name(row.left() + 40, row.center().y()), beside(row.right() - 10, row.center().y());
    EXPECT_TRUE(list->OnItemName(name));
    EXPECT_FALSE(list->OnItemName(beside));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, name);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    EXPECT_EQ(wizard->model.GetSelectedHosts().size(), 1u);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, beside);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, name);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(wizard->model.GetSelectedHosts().size(), 2u);
}

// Closing the window during the run waits for its end; then the program ends.
TEST_F(WizardWindowTest, CloseDuringTheRunWaitsForItsEnd)
{
    RealPayloads();
    AddHosts();
    Open();
    bool quit = false;
    auto windowQuit = wizard->shell.onQuit;
    wizard->shell.onQuit = [&] {
        quit = true;
        windowQuit();
    };
    // The page pumps through this wizard's shell only when it has a pump: give
    // the close a turn from the run's events.
    auto* progress = wizard->shell.PageAs<ProgressPage>(kStateProgress);
    bool closedDuringRun = false;
    progress->onBringForward = [&] {
        closedDuringRun = !window->close();
        EXPECT_TRUE(progress->Running());
        wizard->shell.UninstallCommand(); // Alt+u waits for no run either: it is ignored
    };
    window->FaceOf(kStateLicense)->findChild<QCheckBox*>()->click();
    window->NextButton()->click();
    window->NextButton()->click();
    EXPECT_TRUE(closedDuringRun);
    EXPECT_EQ(wizard->out.str().find("box Uninstall"), std::string::npos);
    EXPECT_NE(WithoutSettingsItems(wizard->out.str()).find("run done: items 9 of 9, errors 0\nstate 6 Install Complete\n"),
              std::string::npos)
        << wizard->out.str();
    EXPECT_TRUE(quit);
    EXPECT_TRUE(wizard->shell.Ended());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(std::filesystem::exists(P("Program Files (x86)/Korvelline/Velostra 4/files.log")));
}

} // namespace
