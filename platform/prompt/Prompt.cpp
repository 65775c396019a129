/*
 * Puts modal questions to the user through whichever IPrompt is in force and gives fixed answers
 * when nobody could see a window. The free helpers pack their arguments into a PromptMessage and
 * hand it to the prompt that Prompt() picks from one process-wide pointer, so replacing that
 * pointer redirects them too. QtPrompt checks CanAsk before it builds a widget and otherwise
 * returns a default or cancelled answer at once. ScriptedPrompt shows nothing: it records the
 * question, then takes the next answer from its queues.
 */
#include "platform/prompt/Prompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <atomic>
#include <cstdio>

namespace {

// Null stands for the program's own prompt. The pointer does not own what it points to.
std::atomic<IPrompt*> g_prompt{nullptr};
std::atomic<bool> g_boxesAllowed{true};

// The static is built on first use, so asking is possible from code that runs before this file's
// globals would otherwise be ready.
QtPrompt& ProgramPrompt()
{
    static QtPrompt prompt;
    return prompt;
}

void WriteToStandardError(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    // A text that already ends in a newline gets no second one, so each message ends its line
    // exactly once.
    if (!text.endsWith(QLatin1Char('\n')))
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The QApplication test is needed besides CanShowWindows, which can be true from the environment
// alone or with a plain QGuiApplication; the boxes and choosers are widgets and need a full
// QApplication.
bool CanAsk()
{
    return PromptBoxesAllowed() && CanShowWindows() && qobject_cast<QApplication*>(QCoreApplication::instance());
}

QMessageBox::Icon ToIcon(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::Information: return QMessageBox::Information;
    case PromptIcon::Question: return QMessageBox::Question;
    case PromptIcon::Warning: return QMessageBox::Warning;
    case PromptIcon::Critical: return QMessageBox::Critical;
    case PromptIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The answer of a box nobody can see: its default button, else the first of the
// buttons that accept without harm.
QMessageBox::StandardButton UnattendedAnswer(const PromptMessage& message)
{
    // A default counts only if the box really offers that button, so a caller never receives an
    // answer it did not list.
    if (message.defaultButton != QMessageBox::NoButton && (message.buttons & message.defaultButton))
        return message.defaultButton;
    // Yes comes last, so Yes|No without a default answers No. A box offering none of these four,
    // such as Save|Discard, answers NoButton.
    for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::No, QMessageBox::Yes})
        if (message.buttons & b)
            return b;
    return QMessageBox::NoButton;
}

} // namespace

IPrompt& Prompt()
{
    // The pointer is loaded once, so the null test and the dereference see the same value even if
    // another thread sets a prompt in between.
    IPrompt* prompt = g_prompt.load();
    return prompt ? *prompt : ProgramPrompt();
}

// The caller keeps the prompt alive for as long as it is in force.
void SetPrompt(IPrompt* prompt)
{
    g_prompt.store(prompt);
}

bool CanShowWindows()
{
    // The cast gives null both when no application object exists and when it is a plain
    // QCoreApplication.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // No toolkit yet: judge by the environment it would start with.
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        // Only the start is compared, since the variable may carry options after the platform
        // name.
        if (platform.startsWith("offscreen") || platform.startsWith("minimal"))
            return false;
        // A variable that is set but empty counts as no display.
        return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty();
    }
    const QString platform = QGuiApplication::platformName();
    return !(platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal")));
}

void SetPromptBoxesAllowed(bool allowed)
{
    g_boxesAllowed.store(allowed);
}

bool PromptBoxesAllowed()
{
    return g_boxesAllowed.load();
}

// Goes through Prompt() rather than QtPrompt, so an installed prompt also receives what the
// helpers ask. The informative text stays empty.
static QMessageBox::StandardButton Ask(PromptIcon icon, QWidget* parent, const QString& title, const QString& text,
                                       QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    PromptMessage message;
    message.icon = icon;
    message.parent = parent;
    message.title = title;
    message.text = text;
    message.buttons = buttons;
    message.defaultButton = defaultButton;
    return Prompt().Message(message);
}

QMessageBox::StandardButton PromptInformation(QWidget* parent, const QString& title, const QString& text)
{
    return Ask(PromptIcon::Information, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton PromptWarning(QWidget* parent, const QString& title, const QString& text)
{
    return Ask(PromptIcon::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

QMessageBox::StandardButton PromptCritical(QWidget* parent, const QString& title, const QString& text)
{
    return Ask(PromptIcon::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// With the declared defaults, Yes|No and no default button, an unattended run gets No.
QMessageBox::StandardButton PromptQuestion(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton)
{
    return Ask(PromptIcon::Question, parent, title, text, buttons, defaultButton);
}

// ---------------------------------------------------------------------------
// QtPrompt

QMessageBox::StandardButton QtPrompt::Message(const PromptMessage& message)
{
    if (!CanAsk()) {
        // A title "Replace" and text "Replace it?" become "Replace: Replace it?"; without a title
        // the separator is left out too.
        QString line = message.title.isEmpty() ? message.text : message.title + QStringLiteral(": ") + message.text;
        if (!message.informativeText.isEmpty())
            line += QLatin1Char(' ') + message.informativeText;
        WriteToStandardError(line);
        return UnattendedAnswer(message);
    }
    QMessageBox box(ToIcon(message.icon), message.title, message.text, message.buttons, message.parent);
    if (!message.informativeText.isEmpty())
        box.setInformativeText(message.informativeText);
    if (message.defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(message.defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// An empty result means either cancelled or unattended; callers cannot tell the two apart.
QString QtPrompt::ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder)
{
    if (!CanAsk())
        return {};
    return QFileDialog::getExistingDirectory(parent, title, startFolder);
}

QString QtPrompt::ChooseOpenFile(QWidget* parent, const QString& title, const QString& folder, const QString& filter)
{
    if (!CanAsk())
        return {};
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString QtPrompt::ChooseSaveFile(QWidget* parent, const QString& title, const QString& path, const QString& filter,
                                 const QString& defaultSuffix)
{
    if (!CanAsk())
        return {};
    // The dialog is built by hand because the static save chooser has no parameter for a default
    // suffix. AnyFile lets the user name a file that does not exist yet.
    QFileDialog dialog(parent, title, path, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!defaultSuffix.isEmpty())
        dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

bool QtPrompt::GetText(QWidget* parent, const QString& title, const QString& label, QString& text)
{
    if (!CanAsk())
        return false;
    bool ok = false;
    // The text passed in is the initial content of the field, and it is overwritten only on
    // acceptance, so a cancelled question leaves it as it was.
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (ok)
        text = answer;
    return ok;
}

int QtPrompt::RunDialog(QDialog& dialog)
{
    if (!CanAsk())
        return QDialog::Rejected;
    return dialog.exec();
}

// ---------------------------------------------------------------------------
// ScriptedPrompt

QMessageBox::StandardButton ScriptedPrompt::Message(const PromptMessage& message)
{
    // The unattended answer is only the fallback; a queued button replaces it without a check that
    // the message offers it.
    QMessageBox::StandardButton answer = UnattendedAnswer(message);
    if (!buttons.empty()) {
        answer = buttons.front();
        buttons.pop_front();
    }
    asked.push_back({PromptKind::Message, message.title, message.text, message.buttons, answer});
    return answer;
}

QString ScriptedPrompt::ChooseFolder(QWidget*, const QString& title, const QString& startFolder)
{
    // Recorded before the queue is looked at, so a question that ends up cancelled still appears
    // in the list.
    asked.push_back({PromptKind::Folder, title, startFolder, {}, QMessageBox::NoButton});
    if (paths.empty())
        return {};
    QString path = paths.front();
    paths.pop_front();
    return path;
}

QString ScriptedPrompt::ChooseOpenFile(QWidget*, const QString& title, const QString& folder, const QString&)
{
    asked.push_back({PromptKind::OpenFile, title, folder, {}, QMessageBox::NoButton});
    if (paths.empty())
        return {};
    QString path = paths.front();
    paths.pop_front();
    return path;
}

QString ScriptedPrompt::ChooseSaveFile(QWidget*, const QString& title, const QString& path, const QString&,
                                       const QString& defaultSuffix)
{
    asked.push_back({PromptKind::SaveFile, title, path, {}, QMessageBox::NoButton});
    if (paths.empty())
        return {};
    QString chosen = paths.front();
    paths.pop_front();
    if (!chosen.isEmpty() && !defaultSuffix.isEmpty()) {
        // Only the last path component is searched for a dot: "/a.b/mine" with suffix "f1c"
        // becomes "/a.b/mine.f1c", while "/a/mine.txt" stays unchanged.
        const QString name = chosen.section(QLatin1Char('/'), -1);
        if (!name.contains(QLatin1Char('.')))
            chosen += QLatin1Char('.') + defaultSuffix;
    }
    return chosen;
}

bool ScriptedPrompt::GetText(QWidget*, const QString& title, const QString& label, QString& text)
{
    asked.push_back({PromptKind::Text, title, label, {}, QMessageBox::NoButton});
    if (texts.empty())
        return false;
    QString answer = texts.front();
    texts.pop_front();
    // A null entry is used up and cancels; an empty but non-null string is a valid answer.
    if (answer.isNull())
        return false;
    text = answer;
    return true;
}

int ScriptedPrompt::RunDialog(QDialog& dialog)
{
    asked.push_back({PromptKind::Dialog, dialog.windowTitle(), dialog.objectName(), {}, QMessageBox::NoButton});
    if (dialogs.empty())
        return QDialog::Rejected;
    // The handler leaves the queue before it runs, so it can ask further questions of this prompt
    // without disturbing its own entry.
    auto handler = std::move(dialogs.front());
    dialogs.pop_front();
    const int code = handler(dialog);
    // The dialog is never executed, so done() sets its result and emits the finishing signals a
    // real close would.
    dialog.done(code);
    return code;
}

QStringList ScriptedPrompt::MessageTexts() const
{
    QStringList out;
    for (const PromptRecord& r : asked)
        if (r.kind == PromptKind::Message)
            out << r.title + QStringLiteral(": ") + r.text;
    return out;
}

// Saves the raw pointer rather than the result of Prompt(), so null is restored as null. Nested
// scopes must end in reverse order.
ScopedPrompt::ScopedPrompt(IPrompt& prompt) : previous_(g_prompt.load())
{
    SetPrompt(&prompt);
}

ScopedPrompt::~ScopedPrompt()
{
    SetPrompt(previous_);
}
