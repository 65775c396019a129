// The workflow inside the film window: undo and redo through the window's keys, the
// save that keeps its mark when it is cancelled, and the state an OK leaves behind.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

#include "filter/ParameterKeys.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "platform/prompt/Prompt.h"
#include "window/SettingsPane.h"
#include "window/UndoHistory.h"
#include "window/WindowPlatform.h"
#include "window/tests/WindowTestSupport.h"

namespace {

TEST_F(WindowTest, UndoAndRedoKeysRestoreTheValueAndTheMark)
{
    Open();
    int beeps = 0;
    const WindowPlatform::BeepHook previous = WindowPlatform::SetBeepHook([&] { ++beeps; });
    window->show();
    QApplication::setActiveWindow(window.get());
    const int before = Current().value(Key::Intn).toInt();
    ASSERT_TRUE(window->SetControlValue(Key::Intn, 30));
    EXPECT_TRUE(Current().value(Key::SEmo).toBool());
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Current().value(Key::Intn).toInt(), before);
    EXPECT_FALSE(Current().value(Key::SEmo).toBool());
    QTest::keyClick(window.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Current().value(Key::Intn).toInt(), 30);
    EXPECT_TRUE(Current().value(Key::SEmo).toBool());
    EXPECT_TRUE(window->windowTitle().endsWith(" (modified)"));
    QTest::keyClick(window.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(beeps, 1);
    WindowPlatform::SetBeepHook(previous);
}

TEST_F(WindowTest, ACancelledSaveKeepsTheModifiedMark)
{
    Open();
    ScriptedPrompt prompt;
    ScopedPrompt scoped(prompt);
    ASSERT_TRUE(window->SetControlValue(Key::Intn, 30));
    prompt.dialogs.push_back([](QDialog& dialog) {
        dialog.reject();
        return int(QDialog::Rejected);
    });
    window->Save();
    EXPECT_TRUE(Current().value(Key::SEmo).toBool());
    EXPECT_TRUE(window->windowTitle().endsWith(" (modified)"));
    prompt.dialogs.push_back([](QDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Mine"));
        dialog.accept();
        return int(QDialog::Accepted);
    });
    window->onSaveCurrentSettings();
    EXPECT_FALSE(Current().value(Key::SEmo).toBool());
    EXPECT_FALSE(window->windowTitle().endsWith(" (modified)"));
}

TEST_F(WindowTest, OkRemembersTheSettingAndCancelDoesNot)
{
    Open();
    ASSERT_TRUE(window->SetControlValue(Key::Intn, 30));
    window->OnOk();
    QSettings settings;
    EXPECT_EQ(settings.value("FilterDialog/Last Mode").toString(), "Velostra");
    const QString accepted = settings.value("FilterDialog/Velostra/last used").toString();
    EXPECT_TRUE(accepted.contains(QStringLiteral("keyid=\"%1\">30<").arg(Key::Intn)));
    EXPECT_TRUE(settings.contains("FilterDialog/screens"));
    EXPECT_TRUE(settings.contains("FilterDialog/geometry"));
    window.reset();

    Open();
    EXPECT_EQ(Current().value(Key::Intn).toInt(), 30);
    EXPECT_TRUE(Current().value(Key::SEmo).toBool());
    ASSERT_TRUE(window->SetControlValue(Key::Intn, 70));
    window->OnCancel();
    EXPECT_EQ(QSettings().value("FilterDialog/Velostra/last used").toString(), accepted);
}

} // namespace
