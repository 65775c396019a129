// Keys typed into the window's text fields, as a person types them: every key goes
// to the widget that has the focus. Return and Escape belong to the field (the
// search filters or clears, the number box commits or drops its number, the zoom
// field zooms or shows the zoom again) and never reach OK, "Finish Batch" or Cancel;
// undo and redo typed into the zoom field are the window's. The preview's temporary
// zoom tool follows the keys held now, also after a Ctrl shortcut opened a dialog
// that took the key's release.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItem>

#include "controls/Sliders.h"
#include "filter/ParameterKeys.h"
#include "library/SettingsTreeWidget.h"
#include "platform/prompt/Prompt.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "preview/Preview.h"
#include "window/SettingsPane.h"
#include "window/WindowServices.h"
#include "window/tests/WindowTestSupport.h"

namespace {

class TextFieldKeys : public WindowTest
{
protected:
    void Show()
    {
        Open();
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // As the keyboard reaches it (Tab): its text is selected.
    static void FocusOn(QWidget* field)
    {
        field->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
    }
    static QWidget* Focused() { return QApplication::focusWidget(); }
    // The keyboard's target: the focus widget, else the active window.
    static QWidget* KeyTarget()
    {
        QWidget* target = Focused() ? Focused() : QApplication::activeWindow();
        EXPECT_NE(target, nullptr) << "no window takes the keys";
        return target;
    }
    static void Type(const QString& text)
    {
        for (const QChar c : text)
            if (QWidget* target = KeyTarget())
                QTest::keyClick(target, c.toLatin1());
    }
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        if (QWidget* target = KeyTarget())
            QTest::keyClick(target, key, modifiers);
    }
    // The widget that takes the focus for a field (the zoom box for its line edit).
    static QWidget* FocusTarget(QWidget* field) { return field->focusProxy() ? field->focusProxy() : field; }

    QLineEdit* Search() const { return window->Settings()->FactorySearch(); }
    QLineEdit* Box() const { return qobject_cast<IntSliderControl*>(window->ControlForKey(Key::Intn))->Box(); }
    QLineEdit* Zoom() const { return window->ZoomField(); }
};

TEST_F(TextFieldKeys, ReturnAndEscapeBelongToTheFieldAndLeaveTheWindowOpen)
{
    enum Field { SearchField, NumberBox, ZoomField };
    struct Case
    {
        const char* name;
        Field field;
        bool standalone;
        const char* typed;
        Qt::Key key;
        // Given the field's text before the typing.
        std::function<void(const QString& before)> check;
    };
    auto tree = [this] { return window->Settings()->FactoryTree(); };
    auto hidden = [&tree](const char* name, const char* category) {
        return tree()->FindItem(QString::fromLatin1(name), QString::fromLatin1(category))->isHidden();
    };
    const Case cases[] = {
        {"search, Return: the list stays filtered", SearchField, true, "Sepia", Qt::Key_Return,
         [&](const QString&) {
             EXPECT_EQ(Search()->text(), QStringLiteral("Sepia"));
             EXPECT_FALSE(hidden("Sepia Print", "B&W"));
             EXPECT_TRUE(hidden("Warm Print", "Color"));
         }},
        {"search, Escape: cleared", SearchField, true, "Sepia", Qt::Key_Escape,
         [&](const QString&) {
             EXPECT_EQ(Search()->text(), QString());
             EXPECT_FALSE(hidden("Warm Print", "Color"));
         }},
        {"number box, Return: committed", NumberBox, true, "55", Qt::Key_Return,
         [&](const QString&) {
             EXPECT_EQ(Current().value(Key::Intn).toInt(), 55);
             EXPECT_EQ(host.GetParameters(2).value(Key::Intn).toInt(), 55);
         }},
        {"number box, Escape: dropped", NumberBox, true, "55", Qt::Key_Escape,
         [&](const QString& before) {
             EXPECT_EQ(Box()->text(), before);
             EXPECT_EQ(Current().value(Key::Intn).toString(), before);
             EXPECT_EQ(QString::number(qobject_cast<IntSliderControl*>(window->ControlForKey(Key::Intn))->Slider()->value()),
                       before);
         }},
        {"zoom, Return: zoomed", ZoomField, true, "115", Qt::Key_Return,
         [&](const QString&) {
             EXPECT_EQ(Zoom()->text(), QStringLiteral("115%"));
             EXPECT_DOUBLE_EQ(window->PreviewScene()->Zoom(), 1.15);
         }},
        {"zoom, Escape: the zoom shown again", ZoomField, true, "115", Qt::Key_Escape,
         [&](const QString& before) {
             EXPECT_EQ(Zoom()->text(), before);
             EXPECT_NE(window->PreviewScene()->Zoom(), 1.15);
         }},
        {"zoom in a plug-in run, Return: zoomed", ZoomField, false, "200", Qt::Key_Return,
         [&](const QString&) { EXPECT_EQ(Zoom()->text(), QStringLiteral("200%")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.standalone = c.standalone;
        Show();
        ASSERT_EQ(window->OkButton()->text(), c.standalone ? QStringLiteral("Finish Batch") : QStringLiteral("OK"));
        QSignalSpy closed(window.get(), &FilterWindow::mainWindowClosed);
        QLineEdit* field = c.field == SearchField ? Search() : c.field == NumberBox ? Box() : Zoom();
        FocusOn(field);
        ASSERT_EQ(Focused(), FocusTarget(field));
        // No events run from here to the checks: the view's first fit, still pending
        // or not, cannot land in between.
        const QString before = field->text();
        Type(QString::fromLatin1(c.typed));
        Press(c.key);
        c.check(before);
        // The focus stays: the next press is the field's too.
        EXPECT_EQ(Focused(), FocusTarget(field));
        Press(c.key);
        c.check(before);
        Press(Qt::Key_Enter);
        EXPECT_EQ(closed.count(), 0);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->cancelled, 1);
        window.reset();
        host.SetParameters(2, MakeDefaultParameterMap());
    }
}

TEST_F(TextFieldKeys, OutsideATextFieldReturnAcceptsAndEscapeCancels)
{
    struct Case
    {
        Qt::Key key;
        int cancelled;
    };
    for (const Case& c : {Case{Qt::Key_Return, 0}, Case{Qt::Key_Enter, 0}, Case{Qt::Key_Escape, 1}}) {
        Show();
        QSignalSpy closed(window.get(), &FilterWindow::mainWindowClosed);
        FocusOn(window->Strip());
        Press(c.key);
        EXPECT_EQ(closed.count(), 1) << c.key;
        EXPECT_EQ(window->cancelled, c.cancelled) << c.key;
        window.reset();
    }
}

// Return on a button reached with Tab is that button's click: on Cancel it cancels,
// never "Finish Batch".
TEST_F(TextFieldKeys, ReturnOnAFocusedButtonIsItsClick)
{
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        Show();
        ASSERT_EQ(window->OkButton()->text(), QStringLiteral("Finish Batch"));
        QSignalSpy closed(window.get(), &FilterWindow::mainWindowClosed);
        FocusOn(window->CancelButton());
        ASSERT_EQ(Focused(), window->CancelButton());
        Press(key);
        EXPECT_EQ(closed.count(), 1) << key;
        EXPECT_EQ(window->cancelled, 1) << key;
        window.reset();
    }
}

TEST_F(TextFieldKeys, UndoAndRedoTypedIntoTheZoomFieldAreTheWindows)
{
    Show();
    ASSERT_TRUE(window->SetControlValue(Key::Intn, 30));
    FocusOn(Zoom());
    Type(QStringLiteral("9")); // (no zoom of the list starts so: nothing is completed)
    Press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Current().value(Key::Intn).toInt(), 100);
    EXPECT_EQ(Zoom()->text(), QStringLiteral("9"));
    Press(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Current().value(Key::Intn).toInt(), 30);
    EXPECT_EQ(Zoom()->text(), QStringLiteral("9"));
}

TEST_F(TextFieldKeys, LettersInTheZoomFieldPickNoTool)
{
    Show();
    FocusOn(Zoom());
    const int tool = window->ToolMode();
    const QString shown = Zoom()->text();
    Type(QStringLiteral("z h%,"));
    EXPECT_EQ(window->ToolMode(), tool);
    EXPECT_EQ(Zoom()->text(), shown);
}

// A Ctrl shortcut opens a dialog, which takes the key's release: the preview never
// hears it. The next click in the preview is the hand tool's, not a zoom.
TEST_F(TextFieldKeys, APreviewClickAfterACtrlShortcutsDialogIsTheChosenTools)
{
    WindowServices& services = GetWindowServices();
    const auto previous = services.createPreferences;
    services.createPreferences = [](QWidget* parent) {
        auto* dialog = new QDialog(parent);
        new QLineEdit(dialog);
        return dialog;
    };
    ScriptedPrompt prompt;
    ScopedPrompt scoped(prompt);
    bool shown = false;
    prompt.dialogs.push_back([&shown](QDialog& dialog) {
        dialog.show();
        dialog.activateWindow();
        QApplication::setActiveWindow(&dialog);
        shown = QTest::qWaitForWindowActive(&dialog);
        QTest::keyRelease(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, Qt::Key_Control);
        dialog.hide();
        return int(QDialog::Rejected);
    });
    Show();
    auto* view = qobject_cast<PreviewView*>(window->GetPreviewView());
    ASSERT_NE(view, nullptr);
    window->setHandDrag();
    FocusOn(window->Strip());
    QTest::keyPress(KeyTarget(), Qt::Key_Control, Qt::ControlModifier);
    ASSERT_EQ(view->CurrentMode(), 2); // Ctrl held: the zoom tool for now
    Press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(shown);
    services.createPreferences = previous;
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    const double zoom = window->PreviewScene()->Zoom();
    const QPoint at = view->viewport()->rect().center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_EQ(window->PreviewScene()->Zoom(), zoom);
    EXPECT_EQ(view->CurrentMode(), 1);
    EXPECT_EQ(view->dragMode(), QGraphicsView::ScrollHandDrag);
    // Ctrl held at the click still zooms in, pressed where the window heard it or not.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
    EXPECT_GT(window->PreviewScene()->Zoom(), zoom);
}

} // namespace
