// The prompt interface: unattended answers never wait, scripted answers are taken in
// order and every question is recorded.
#include <gtest/gtest.h>
#include <QLineEdit>

#include "platform/prompt/Prompt.h"

TEST(Prompt, OffscreenBoxesAnswerTheirDefaultWithoutWaiting)
{
    // A precondition, not a detail: with a visible platform and a QApplication the calls below
    // would open real boxes and block the run.
    ASSERT_FALSE(CanShowWindows()); // tests run on the offscreen platform
    QtPrompt prompt;
    PromptMessage question;
    question.title = QStringLiteral("Replace");
    question.text = QStringLiteral("Replace it?");
    question.buttons = QMessageBox::Yes | QMessageBox::No;
    question.defaultButton = QMessageBox::No;
    EXPECT_EQ(prompt.Message(question), QMessageBox::No);
    // Without a default the fallback order decides, and it reaches No before Yes.
    question.defaultButton = QMessageBox::NoButton;
    EXPECT_EQ(prompt.Message(question), QMessageBox::No); // nothing harmful without a default
    EXPECT_TRUE(prompt.ChooseFolder(nullptr, QStringLiteral("Folder"), QStringLiteral("/tmp")).isEmpty());
    // The prior content shows that a cancelled question leaves the caller's text alone.
    QString text = QStringLiteral("kept");
    EXPECT_FALSE(prompt.GetText(nullptr, QStringLiteral("Name"), QStringLiteral("Name:"), text));
    EXPECT_EQ(text, QStringLiteral("kept"));
    QDialog dialog;
    EXPECT_EQ(prompt.RunDialog(dialog), QDialog::Rejected);
}

TEST(Prompt, ScriptedAnswersInOrderAndRecordsEachQuestion)
{
    ScriptedPrompt scripted;
    scripted.buttons = {QMessageBox::Yes};
    scripted.paths = {QStringLiteral("/tmp/curves/mine")};
    // The second entry is null, which cancels the second text question instead of answering it.
    scripted.texts = {QStringLiteral("Grain"), QString()};
    // Runs inside RunDialog and stands in for the user: it fills the dialog's line edit, and its
    // return value becomes the dialog's code.
    scripted.dialogs.push_back([](QDialog& d) {
        d.findChild<QLineEdit*>()->setText(QStringLiteral("typed"));
        return int(QDialog::Accepted);
    });
    ScopedPrompt scope(scripted);

    EXPECT_EQ(PromptQuestion(nullptr, QStringLiteral("Q"), QStringLiteral("Sure?")), QMessageBox::Yes);
    EXPECT_EQ(PromptQuestion(nullptr, QStringLiteral("Q"), QStringLiteral("Again?")), QMessageBox::No); // queue empty
    // The queued path has no dot in its last component, so the suffix is added.
    EXPECT_EQ(Prompt().ChooseSaveFile(nullptr, QStringLiteral("Save"), QString(), QString(), QStringLiteral("f1c")),
              QStringLiteral("/tmp/curves/mine.f1c"));
    QString text;
    EXPECT_TRUE(Prompt().GetText(nullptr, QStringLiteral("T"), QStringLiteral("L"), text));
    EXPECT_EQ(text, QStringLiteral("Grain"));
    EXPECT_FALSE(Prompt().GetText(nullptr, QStringLiteral("T"), QStringLiteral("L"), text));
    QDialog dialog;
    auto* edit = new QLineEdit(&dialog);
    EXPECT_EQ(Prompt().RunDialog(dialog), QDialog::Accepted);
    EXPECT_EQ(edit->text(), QStringLiteral("typed"));

    // Two messages, one save chooser, two text questions and one dialog; the cancelled text
    // question counts as well.
    ASSERT_EQ(scripted.asked.size(), 6u);
    EXPECT_EQ(scripted.MessageTexts(), (QStringList{QStringLiteral("Q: Sure?"), QStringLiteral("Q: Again?")}));
    EXPECT_EQ(scripted.asked[2].kind, PromptKind::SaveFile);
}

TEST(Prompt, ScopedPromptRestoresTheProgramPrompt)
{
    IPrompt* before = &Prompt();
    {
        ScriptedPrompt scripted;
        // Declared after the scripted prompt, so it is destroyed first and the pointer never
        // outlives its target.
        ScopedPrompt scope(scripted);
        EXPECT_EQ(&Prompt(), &scripted);
    }
    EXPECT_EQ(&Prompt(), before);
}
