#pragma once
// The wizard without widgets: a script of steps works the same model, controller,
// shell and pages, and what the window would show is printed:
//   state N TITLE                          per state entered
//   box CAPTION: TEXT -> ANSWER            per box (questions take the queued answers)
//   refused STEP                           per step the page does not offer
//   run done: items N of T, errors K       at the end of the install run
// Steps: accept, decline (the licence's tick), next, back, custom (the buttons),
// tick N, untick N (row N, from 1, of the host list; 32 or 64 on the custom page),
// folder32 PATH, folder64 PATH (the custom page's Browse), answer yes|no (queued
// for the next questions), uninstall, bom, force-custom (Alt+u, Alt+b, Alt+c: in
// English only, like the window's keys), wait-ready (until the host-is-running
// page's own check finds no selected host running).
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "platform/prompt/Prompt.h"

class WizardShell;

// Prints every box; questions take their answers from a queue.
class HeadlessPrompt : public IPrompt
{
public:
    explicit HeadlessPrompt(std::ostream& out) : out_(out) {}
    std::deque<bool> answers; // yes = true
    bool unanswered = false;  // a question came with no queued answer

    QMessageBox::StandardButton Message(const PromptMessage& message) override;
    QString ChooseFolder(QWidget*, const QString& title, const QString&) override;
    QString ChooseOpenFile(QWidget*, const QString& title, const QString&, const QString&) override;
    QString ChooseSaveFile(QWidget*, const QString& title, const QString&, const QString&, const QString&) override;
    bool GetText(QWidget*, const QString& title, const QString&, QString&) override;
    int RunDialog(QDialog& dialog) override;

private:
    void Print(const QString& caption, const QString& text, const char* answer);
    std::ostream& out_;
};

// Splits "a,b c,d" into its steps.
std::vector<std::string> SplitScript(const std::string& script);

// Prints states and run ends of the shell to out; call before Start.
void PrintWizardProgress(WizardShell& shell, std::ostream& out);

// Works the steps on a started shell. Answers the exit code: 3 when a question had
// no queued answer, else 0.
int RunHeadlessScript(WizardShell& shell, HeadlessPrompt& prompt, const std::vector<std::string>& steps,
                      std::ostream& out, int waitLimitMs = 120000);
