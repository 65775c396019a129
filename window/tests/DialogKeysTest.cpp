// Return and Escape that answer one of the window's dialogs or boxes, as a person
// types them: the box is shown, takes its key at the widget with the focus and
// closes, the window becomes the active window again (as a window manager makes it)
// with the focus back on the settings list, and the key comes once more, pressed
// again at once or held so that it repeats. That key never finishes the batch, never
// accepts a plug-in run and never cancels the window; a fresh press once the box has
// gone still does.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <deque>

#include "filter/ParameterKeys.h"
#include "library/SettingsTreeWidget.h"
#include "platform/prompt/Prompt.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "window/DialogKeyGuard.h"
#include "window/KeyMap.h"
#include "window/SettingsPane.h"
#include "window/WindowServices.h"
#include "window/tests/WindowTestSupport.h"

namespace {

// The keyboard's target: an open popup (it grabs the keys), the focus widget, else
// the active window.
QWidget* KeyTarget()
{
    if (QWidget* popup = QApplication::activePopupWidget())
        return popup->focusWidget() ? popup->focusWidget() : popup;
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    EXPECT_NE(target, nullptr) << "nothing takes the keys";
    return target;
}

QString TextOf(Qt::Key key)
{
    return key == Qt::Key_Escape ? QStringLiteral("\x1b") : QStringLiteral("\r");
}

void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    if (QWidget* target = KeyTarget())
        QTest::keyClick(target, key, modifiers);
}

void Type(const QString& text)
{
    for (const QChar c : text)
        if (QWidget* target = KeyTarget())
            QTest::keyClick(target, c.toLatin1());
}

// A key event as the window system hands it over, with its time stamp; a press asks
// the window's shortcuts first, as every press does.
void Send(QEvent::Type type, Qt::Key key, quint64 at, bool repeated)
{
    QWidget* target = KeyTarget();
    if (!target)
        return;
    if (type == QEvent::KeyPress && qt_sendShortcutOverrideEvent(target, at, key, Qt::NoModifier, TextOf(key), repeated))
        return;
    QKeyEvent event(type, key, Qt::NoModifier, TextOf(key), repeated);
    event.setTimestamp(at);
    QApplication::sendEvent(target, &event);
}

void Activate(QWidget* window)
{
    window->activateWindow();
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

// Shows every dialog and box for real and hands it to the next answer, which types
// into it; the box must have closed by its own key when the answer is done.
class KeyedPrompt : public IPrompt
{
public:
    std::deque<std::function<void()>> answers;
    QStringList shown;

    QMessageBox::StandardButton Message(const PromptMessage& message) override
    {
        QMessageBox box(QMessageBox::Question, message.title, message.text, message.buttons, message.parent);
        if (message.defaultButton != QMessageBox::NoButton)
            box.setDefaultButton(message.defaultButton);
        Answer(box);
        return box.standardButton(box.clickedButton());
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString ChooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&, const QString&) override
    {
        return {};
    }
    bool GetText(QWidget*, const QString&, const QString&, QString&) override { return false; }
    int RunDialog(QDialog& dialog) override
    {
        Answer(dialog);
        return dialog.result();
    }

private:
    void Answer(QDialog& box)
    {
        shown << (box.objectName().isEmpty() ? box.windowTitle() : box.objectName());
        box.show();
        Activate(&box);
        if (answers.empty()) {
            ADD_FAILURE() << "no answer for " << shown.constLast().toStdString();
        } else {
            const std::function<void()> answer = std::move(answers.front());
            answers.pop_front();
            answer();
        }
        EXPECT_FALSE(box.isVisible()) << shown.constLast().toStdString() << " stays open";
        box.hide();
    }
};

// A stand-in for the application's Preferences and About dialogs: a text field with
// the focus, and OK (the default button) and Cancel.
QDialog* MakeDialog(QWidget* parent, const QString& name)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    auto* field = new QLineEdit(dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* box = new QVBoxLayout(dialog);
    box->addWidget(field);
    box->addWidget(buttons);
    field->setFocus();
    return dialog;
}

class DialogKeys : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        WindowServices& services = GetWindowServices();
        savedServices = services;
        services.createPreferences = [](QWidget* parent) { return MakeDialog(parent, QStringLiteral("Preferences")); };
        services.createAboutBox = [](QWidget* parent) { return MakeDialog(parent, QStringLiteral("About")); };
    }
    void TearDown() override
    {
        GetWindowServices() = savedServices;
        WindowTest::TearDown();
    }

    void Show()
    {
        Open();
        window->show();
        Activate(window.get());
    }
    SettingsTreeWidget* Factory() const { return window->Settings()->FactoryTree(); }
    // A click on a setting of the factory list: it is chosen, and the list has the
    // focus.
    void ClickSetting(const QString& name)
    {
        QTreeWidgetItem* item = Factory()->FindItem(name, QString());
        ASSERT_NE(item, nullptr) << name.toStdString();
        QTest::mouseClick(Factory()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          Factory()->visualItemRect(item).center());
        ASSERT_EQ(QApplication::focusWidget(), Factory());
        ASSERT_EQ(Current().value(Key::SEna).toString(), name);
    }
    QAction* AboutAction() const
    {
        for (QAction* action : window->findChildren<QAction*>())
            if (action->text().startsWith(QStringLiteral("About")))
                return action;
        return nullptr;
    }
    bool UserSettingExists(const QString& name) const
    {
        return window->Settings()->UserTree()->FindItem(name, QString()) != nullptr;
    }

    // A dialog opened with the window's keys, answered by its own key, and that key
    // once more.
    struct Case
    {
        const char* name;
        bool standalone;
        bool existingSetting; // "Mine" saved before: the save asks to replace it
        std::function<void()> open;
        std::vector<std::function<void()>> answers;
        Qt::Key again;
        QStringList shown;
    };
    void Run(const Case& c);

    WindowServices savedServices;
    KeyedPrompt prompt;
};

void SaveBox()
{
    Press(Qt::Key_S, Qt::ControlModifier);
}

void NameAndReturn()
{
    Type(QStringLiteral("Mine"));
    Press(Qt::Key_Return);
}

void DialogKeys::Run(const Case& c)
{
    host.standalone = c.standalone;
    prompt.shown.clear();
    Show();
    ASSERT_EQ(window->OkButton()->text(), c.standalone ? QStringLiteral("Finish Batch") : QStringLiteral("OK"));
    QSignalSpy closed(window.get(), &FilterWindow::mainWindowClosed);
    if (c.existingSetting) {
        prompt.answers.push_back(NameAndReturn);
        SaveBox();
        ASSERT_TRUE(UserSettingExists(QStringLiteral("Mine")));
        prompt.shown.clear();
        Activate(window.get());
        now += 1000;
    }
    ClickSetting(QStringLiteral("Neutral (B&W)"));
    ASSERT_TRUE(window->SetControlValue(Key::Intn, 30)); // an edit Cancel would throw away

    prompt.answers.assign(c.answers.begin(), c.answers.end());
    c.open();
    EXPECT_EQ(prompt.shown, c.shown);
    EXPECT_TRUE(prompt.answers.empty());
    Activate(window.get());
    // The focus back in the window, on the list or (once the list made way for the
    // User list of a saved setting) on the next widget, never a text field.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus && window->isAncestorOf(focus) && !KeyMap::IsTextField(focus))
        << (focus ? focus->metaObject()->className() : "no focus");
    const auto untouched = [&](const char* how) {
        EXPECT_EQ(closed.count(), 0) << how;
        EXPECT_EQ(window->cancelled, 1) << how;
        EXPECT_EQ(Current().value(Key::Intn).toInt(), 30) << how;
        return window->isVisible();
    };
    // Pressed again as the box closes.
    Press(c.again);
    ASSERT_TRUE(untouched("pressed again at once"));
    // Held: the window system repeats it, marked as a repeat, or (when the toolkit has
    // not read the press behind the release yet) as a release and a press of one time
    // stamp.
    now += 1000;
    QTest::simulateEvent(KeyTarget(), true, c.again, Qt::NoModifier, TextOf(c.again), true);
    ASSERT_TRUE(untouched("repeated"));
    Send(QEvent::KeyRelease, c.again, 5000, false);
    Send(QEvent::KeyPress, c.again, 5000, false);
    ASSERT_TRUE(untouched("repeated, unmarked"));
    Send(QEvent::KeyRelease, c.again, 5040, false);
    EXPECT_EQ(QApplication::focusWidget(), focus);

    // A fresh press, with the box long gone: the window's key as ever.
    Press(c.again);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(window->cancelled, c.again == Qt::Key_Escape ? 1 : 0);
}

TEST_F(DialogKeys, AKeyThatAnswersADialogNeverFinishesNorCancels)
{
    const auto preferences = [] { Press(Qt::Key_K, Qt::ControlModifier); };
    const auto key = [](Qt::Key k) { return [k] { Press(k); }; };
    const Case cases[] = {
        {"Save box: a name, Return; Return", true, false, SaveBox, {NameAndReturn}, Qt::Key_Return,
         {"EditSettingsDlg"}},
        {"Save box over a saved name: Return, the question: Return; Return", true, true, SaveBox,
         {NameAndReturn, key(Qt::Key_Return)}, Qt::Key_Return, {"EditSettingsDlg", "Velostra"}},
        {"Save box: Escape; Escape", true, false, SaveBox, {key(Qt::Key_Escape)}, Qt::Key_Escape,
         {"EditSettingsDlg"}},
        {"Preferences: Return; Return", true, false, preferences, {key(Qt::Key_Return)}, Qt::Key_Return,
         {"Preferences"}},
        {"Preferences: Escape; Escape", true, false, preferences, {key(Qt::Key_Escape)}, Qt::Key_Escape,
         {"Preferences"}},
        {"About: Enter; Enter", true, false, [this] { AboutAction()->trigger(); }, {key(Qt::Key_Enter)},
         Qt::Key_Enter, {"About"}},
        {"plug-in run, Preferences: Return; Return", false, false, preferences, {key(Qt::Key_Return)},
         Qt::Key_Return, {"Preferences"}},
        {"plug-in run, Save box: Escape; Escape", false, false, SaveBox, {key(Qt::Key_Escape)}, Qt::Key_Escape,
         {"EditSettingsDlg"}},
    };
    ScopedPrompt scoped(prompt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(c);
        window.reset();
        for (int id : host.ids)
            host.SetParameters(id, MakeDefaultParameterMap());
        QSettings().clear();
        QDir(settingsDir.filePath(QStringLiteral("user"))).removeRecursively();
    }
}

// The window may be busy for a moment after the box has gone (the preview renders
// again): it hears the second press late, yet the window system's time stamps say it
// came just after the press that closed the box.
TEST_F(DialogKeys, ASecondPressHeardLateIsStillTheBoxs)
{
    ScopedPrompt scoped(prompt);
    Show();
    QSignalSpy closed(window.get(), &FilterWindow::mainWindowClosed);
    ClickSetting(QStringLiteral("Neutral"));
    prompt.answers.push_back([] { Send(QEvent::KeyPress, Qt::Key_Return, 7000, false); });
    Press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_EQ(prompt.shown, QStringList{"Preferences"});
    Activate(window.get());
    Send(QEvent::KeyRelease, Qt::Key_Return, 7080, false); // the window has the focus by then
    now += 2000;
    Send(QEvent::KeyPress, Qt::Key_Return, 7300, false);
    Send(QEvent::KeyRelease, Qt::Key_Return, 7380, false);
    EXPECT_EQ(closed.count(), 0);
    Send(QEvent::KeyPress, Qt::Key_Return, 7000 + DialogKeyGuard::kQuietTime, false);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(window->cancelled, 0);
}

// A menu that drops down is answered like a box: its Escape pressed twice stays with
// it. Tool tips come and go with the mouse; their hiding leaves the keys alone.
TEST_F(DialogKeys, APopupsKeyStaysWithItAndAToolTipLeavesTheKeysAlone)
{
    Show();
    QSignalSpy closed(window.get(), &FilterWindow::mainWindowClosed);
    ClickSetting(QStringLiteral("Neutral"));
    QMenu menu(window.get());
    menu.addAction(QStringLiteral("One"));
    menu.popup(window->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    Press(Qt::Key_Escape);
    EXPECT_FALSE(menu.isVisible());
    Activate(window.get());
    ASSERT_EQ(QApplication::focusWidget(), Factory());
    Press(Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 0);

    now += DialogKeyGuard::kQuietTime;
    QWidget tip(nullptr, Qt::ToolTip);
    tip.show();
    tip.hide();
    Press(Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(window->cancelled, 1);
}

} // namespace
