/*
 * Drives the wizard from text. SplitScript cuts the script into steps, RunHeadlessScript hands
 * them one by one to RunStep, and that calls the shell or the page of the current state. Boxes
 * raised on the way arrive at HeadlessPrompt, which shares its answer queue and its unanswered
 * flag with the runner. PrintWizardProgress hooks into the shell separately, so states and run
 * results appear among the boxes in the order they happen.
 */
#include "setup/wizard/HeadlessDriver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "setup/Resources.h"
#include "setup/wizard/WizardShell.h"

void HeadlessPrompt::Print(const QString& caption, const QString& text, const char* answer)
{
    QString body = text;
    // Only newlines at the end are cut; those inside the text stay and spread the box over several
    // lines.
    while (body.endsWith(QLatin1Char('\n')))
        body.chop(1);
    out_ << "box " << caption.toStdString() << ": " << body.toStdString() << " -> " << answer << "\n";
    out_.flush();
}

QMessageBox::StandardButton HeadlessPrompt::Message(const PromptMessage& message)
{
    // Only a box offering both Yes and No is a question. Others are answered OK and leave the
    // queue alone.
    const bool question = message.buttons.testFlag(QMessageBox::Yes) && message.buttons.testFlag(QMessageBox::No);
    if (!question) {
        Print(message.title, message.text, "OK");
        return QMessageBox::Ok;
    }
    if (answers.empty()) {
        // The caller gets a No so that it can return; the runner sees the flag before its next
        // step and stops.
        unanswered = true;
        Print(message.title, message.text, "(no answer)");
        return QMessageBox::No;
    }
    const bool yes = answers.front();
    answers.pop_front();
    Print(message.title, message.text, yes ? "Yes" : "No");
    return yes ? QMessageBox::Yes : QMessageBox::No;
}

// The choosers act as if cancelled and return an empty string. They neither use a queued answer
// nor set unanswered.
QString HeadlessPrompt::ChooseFolder(QWidget*, const QString& title, const QString&)
{
    Print(title, QStringLiteral("(folder)"), "Cancel");
    return {};
}

QString HeadlessPrompt::ChooseOpenFile(QWidget*, const QString& title, const QString&, const QString&)
{
    Print(title, QStringLiteral("(file)"), "Cancel");
    return {};
}

QString HeadlessPrompt::ChooseSaveFile(QWidget*, const QString& title, const QString&, const QString&, const QString&)
{
    Print(title, QStringLiteral("(file)"), "Cancel");
    return {};
}

// The caller's text is left unchanged, and false stands for a cancelled box.
bool HeadlessPrompt::GetText(QWidget*, const QString& title, const QString&, QString&)
{
    Print(title, QStringLiteral("(text)"), "Cancel");
    return false;
}

int HeadlessPrompt::RunDialog(QDialog&)
{
    return QDialog::Rejected;
}

// Trims spaces and drops empty steps: "next, tick 2 ,,back" gives "next", "tick 2" and "back". A
// comma always separates, so a folder path in a script cannot contain one.
std::vector<std::string> SplitScript(const std::string& script)
{
    std::vector<std::string> steps;
    size_t start = 0;
    while (start <= script.size()) {
        size_t end = script.find(',', start);
        if (end == std::string::npos)
            end = script.size();
        std::string step = script.substr(start, end - start);
        const size_t first = step.find_first_not_of(' ');
        step = first == std::string::npos ? std::string() : step.substr(first);
        while (!step.empty() && step.back() == ' ')
            step.pop_back();
        if (!step.empty())
            steps.push_back(step);
        // After the last piece end is the script's size, so start passes it and the loop ends.
        start = end + 1;
    }
    return steps;
}

void PrintWizardProgress(WizardShell& shell, std::ostream& out)
{
    // The handlers keep references, so the shell and the stream must outlive their use.
    shell.onStateEntered = [&out, &shell](int state) {
        const std::string title = shell.ButtonState().title;
        // The end state, or one without a title, prints its number alone.
        out << "state " << state << (state == kStateEnd || title.empty() ? "" : " " + title) << "\n";
        out.flush();
    };
    if (auto* progress = shell.PageAs<ProgressPage>(kStateProgress))
        progress->onRunEnded = [&out](const ProgressPage& page) {
            out << "run done: items " << page.Context().itemsDone << " of " << page.Context().totalWork << ", errors "
                << page.ErrorCount() << "\n";
            out.flush();
        };
}

namespace {

bool ParseInt(const std::string& text, int& value)
{
    // Signs and spaces are refused, and six digits at most keep stoi within range: the largest
    // value is 999999.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return true;
}

// One step; false when the page or the window does not offer it now.
bool RunStep(WizardShell& shell, HeadlessPrompt& prompt, const std::string& word, const std::string& arg,
             int waitLimitMs)
{
    // Taken once, so the checks below judge the step by the state it started in.
    const int state = shell.State();
    // The keyboard commands exist in the English accelerator table only.
    const bool english = ResourceLanguage() == 1033;
    if (word == "accept" || word == "decline") {
        auto* page = shell.PageAs<LicensePage>(kStateLicense);
        if (state != kStateLicense || !page || !arg.empty())
            return false;
        page->SetAccepted(word == "accept");
        return true;
    }
    if (word == "next" && arg.empty())
        return shell.PressNext();
    if (word == "back" && arg.empty())
        return shell.PressBack();
    if (word == "custom" && arg.empty())
        return shell.PressCustom();
    if (word == "tick" || word == "untick") {
        int n = 0;
        if (!ParseInt(arg, n))
            return false;
        // Script rows count from 1 and the page's from 0, so "tick 1" means row 0.
        if (state == kStateHostSelection)
            return shell.PageAs<ChooseHostPage>(state)->SetTicked(n - 1, word == "tick");
        // Here the number is a bitness: 64 passes true and 32 passes false.
        if (state == kStateCustomInstall && (n == 32 || n == 64))
            return shell.PageAs<CustomInstallPage>(state)->SetTicked(n == 64, word == "tick");
        return false;
    }
    if ((word == "folder32" || word == "folder64") && state == kStateCustomInstall && !arg.empty())
        return shell.PageAs<CustomInstallPage>(state)->SetFolder(word == "folder64", arg);
    // Accepted in any state, as it only fills the queue. It must stand before the step that raises
    // the question.
    if (word == "answer" && (arg == "yes" || arg == "no")) {
        prompt.answers.push_back(arg == "yes");
        return true;
    }
    // The three commands count as done once called. In another language they fall through to the
    // final false and are reported as refused.
    if (word == "uninstall" && arg.empty() && english) {
        shell.UninstallCommand();
        return true;
    }
    if (word == "bom" && arg.empty() && english) {
        shell.BillOfMaterialsCommand();
        return true;
    }
    if (word == "force-custom" && arg.empty() && english) {
        shell.ForceCustomCommand();
        return true;
    }
    if (word == "wait-ready" && arg.empty() && state == kStateHostRunning) {
        auto* page = shell.PageAs<HostIsRunningPage>(state);
        // The page's own timer does the checks; this loop only notices their outcome.
        QEventLoop loop;
        QTimer poll, limit;
        // Leaving the state also ends the wait, as the page's check would no longer matter.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (page->Ready() || shell.State() != kStateHostRunning)
                loop.quit();
        });
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        poll.start(10);
        limit.setSingleShot(true);
        limit.start(waitLimitMs);
        // Skipped when the page is ready already; otherwise events run here until a timer quits
        // the loop.
        if (!page->Ready())
            loop.exec();
        // False after the time limit too, so a wait that ran out is printed as refused.
        return page->Ready();
    }
    return false;
}

} // namespace

int RunHeadlessScript(WizardShell& shell, HeadlessPrompt& prompt, const std::vector<std::string>& steps,
                      std::ostream& out, int waitLimitMs)
{
    for (const std::string& step : steps) {
        // Steps left over after this are dropped without a line.
        if (shell.Ended() || prompt.unanswered)
            break;
        // Split at the first space only, so a folder path keeps its own spaces. Without a space
        // the whole step is the word.
        const size_t space = step.find(' ');
        const std::string word = step.substr(0, space);
        const std::string arg = space == std::string::npos ? std::string() : step.substr(space + 1);
        // A refused step neither stops the script nor changes the exit code.
        if (!RunStep(shell, prompt, word, arg, waitLimitMs)) {
            out << "refused " << step << "\n";
            out.flush();
        }
        // Lets events already posted take effect before the next step looks at the state.
        QCoreApplication::processEvents();
    }
    // Read after the loop, so a question left open by the last step counts too.
    return prompt.unanswered ? 3 : 0;
}
