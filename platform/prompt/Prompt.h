#pragma once
// Every modal question the program asks goes through one prompt interface.
//
// The program's own QtPrompt shows real boxes and choosers. Where no window can be
// shown (the offscreen or minimal platform, no display, or boxes switched off for a
// run without a window) it never waits: the box's text goes to standard error and
// the answer is the box's default button (Cancel for choosers and dialogs).
//
// Tests install a ScriptedPrompt (ScopedPrompt restores the previous one): it
// records every question with its title and text and answers from a queue.
#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

class QWidget;

enum class PromptIcon { None, Information, Question, Warning, Critical };

struct PromptMessage
{
    PromptIcon icon = PromptIcon::None;
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QWidget* parent = nullptr;
};

// What kind of question a recorded request was.
enum class PromptKind { Message, Folder, OpenFile, SaveFile, Text, Dialog };

class IPrompt
{
public:
    virtual ~IPrompt() = default;

    // A message box; answers the button pressed (Escape/close: the escape button).
    virtual QMessageBox::StandardButton Message(const PromptMessage& message) = 0;
    // A folder chooser; an empty text when cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder) = 0;
    // File choosers; empty when cancelled. The save chooser adds defaultSuffix to a
    // name without one and asks before an existing file is replaced.
    virtual QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& folder,
                                   const QString& filter) = 0;
    virtual QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& path,
                                   const QString& filter, const QString& defaultSuffix) = 0;
    // A one-line text question; false when cancelled, else text holds the answer.
    virtual bool GetText(QWidget* parent, const QString& title, const QString& label, QString& text) = 0;
    // One of the program's own modal dialogs (QDialog::Accepted or Rejected).
    virtual int RunDialog(QDialog& dialog) = 0;
};

// The prompt in force (the program's QtPrompt unless one was set).
IPrompt& Prompt();
// Puts a prompt in force; nullptr restores the program's own.
void SetPrompt(IPrompt* prompt);

// A toolkit is running with a platform that shows windows to someone.
bool CanShowWindows();

// Boxes may be switched off for the whole process (a run without a window): every
// question then answers as if no window could be shown.
void SetPromptBoxesAllowed(bool allowed);
bool PromptBoxesAllowed();

// Short helpers over Prompt().Message.
QMessageBox::StandardButton PromptInformation(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton PromptWarning(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton PromptCritical(QWidget* parent, const QString& title, const QString& text);
QMessageBox::StandardButton PromptQuestion(QWidget* parent, const QString& title, const QString& text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

class QtPrompt : public IPrompt
{
public:
    QMessageBox::StandardButton Message(const PromptMessage& message) override;
    QString ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder) override;
    QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& folder,
                           const QString& filter) override;
    QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& path, const QString& filter,
                           const QString& defaultSuffix) override;
    bool GetText(QWidget* parent, const QString& title, const QString& label, QString& text) override;
    int RunDialog(QDialog& dialog) override;
};

// A recorded question.
struct PromptRecord
{
    PromptKind kind = PromptKind::Message;
    QString title;
    QString text; // message text, chooser start, text label, or the dialog's object name
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton answered = QMessageBox::NoButton;
};

// Answers questions from queues; records each one. A message with no queued answer
// gets its default button (or the first of Ok, Yes, Cancel it offers); a chooser
// or text question with none is cancelled; a dialog with no queued handler is
// rejected.
class ScriptedPrompt : public IPrompt
{
public:
    std::deque<QMessageBox::StandardButton> buttons;
    std::deque<QString> paths;   // folder and file choosers; an empty entry cancels
    std::deque<QString> texts;   // text questions; a null QString cancels
    std::deque<std::function<int(QDialog&)>> dialogs; // fills in a dialog, answers its code
    std::vector<PromptRecord> asked;

    QMessageBox::StandardButton Message(const PromptMessage& message) override;
    QString ChooseFolder(QWidget* parent, const QString& title, const QString& startFolder) override;
    QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& folder,
                           const QString& filter) override;
    QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& path, const QString& filter,
                           const QString& defaultSuffix) override;
    bool GetText(QWidget* parent, const QString& title, const QString& label, QString& text) override;
    int RunDialog(QDialog& dialog) override;

    // The texts of the recorded messages, "TITLE: TEXT" each.
    QStringList MessageTexts() const;
};

// Puts a prompt in force for a scope.
class ScopedPrompt
{
public:
    explicit ScopedPrompt(IPrompt& prompt);
    ~ScopedPrompt();
    ScopedPrompt(const ScopedPrompt&) = delete;
    ScopedPrompt& operator=(const ScopedPrompt&) = delete;

private:
    IPrompt* previous_;
};
