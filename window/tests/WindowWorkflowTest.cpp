// The workflow inside the film window: undo and redo through the window's keys, the
// save that keeps its mark when it is cancelled, the state an OK leaves behind, and
// the upload button of a window that shows one.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include "filter/ParameterKeys.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "platform/prompt/Prompt.h"
#include "window/SettingsPane.h"
#include "window/UndoHistory.h"
#include "window/WindowServices.h"
#include "window/WindowPlatform.h"
#include "window/tests/WindowTestSupport.h"

namespace {

TEST_F(WindowTest, UndoAndRedoKeysRestoreTheValueAndTheMark)
{
    Open();
    int beeps = 0;
    // The hook counts into a local variable, so the previous one has to be back before the test
    // returns.
    const WindowPlatform::BeepHook previous = WindowPlatform::SetBeepHook([&] { ++beeps; });
    window->show();
    // Qt shortcuts answer only in the active window, so it is shown and activated before keys are
    // sent to it.
    QApplication::setActiveWindow(window.get());
    const int before = Current().value(Key::Intn).toInt();
    ASSERT_TRUE(window->SetControlValue(Key::Intn, 30));
    EXPECT_TRUE(Current().value(Key::SEmo).toBool());
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Current().value(Key::Intn).toInt(), before);
    // The mark belongs to the undone state: going back to the earlier value also clears it, and
    // the redo below sets it again.
    EXPECT_FALSE(Current().value(Key::SEmo).toBool());
    QTest::keyClick(window.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Current().value(Key::Intn).toInt(), 30);
    EXPECT_TRUE(Current().value(Key::SEmo).toBool());
    EXPECT_TRUE(window->windowTitle().endsWith(" (modified)"));
    // Nothing is left to redo, so this key only beeps. A count of exactly one also shows that the
    // undo and the redo before it were silent.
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
    // Each queued function plays the user for one dialog and has to be queued before the call that
    // opens it. This one cancels.
    prompt.dialogs.push_back([](QDialog& dialog) {
        dialog.reject();
        return int(QDialog::Rejected);
    });
    window->Save();
    EXPECT_TRUE(Current().value(Key::SEmo).toBool());
    EXPECT_TRUE(window->windowTitle().endsWith(" (modified)"));
    // This one types a name and accepts. The field is looked up by its object name, so renaming
    // nameEdit in the dialog breaks the test here.
    prompt.dialogs.push_back([](QDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Mine"));
        dialog.accept();
        return int(QDialog::Accepted);
    });
    window->onSaveCurrentSettings();
    // Only the completed save clears the mark, and the title loses its suffix with it.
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
    // The setting is stored as text, with the value between tags that carry its key, so the search
    // covers key and value together.
    EXPECT_TRUE(accepted.contains(QStringLiteral("keyid=\"%1\">30<").arg(Key::Intn)));
    EXPECT_TRUE(settings.contains("FilterDialog/screens"));
    EXPECT_TRUE(settings.contains("FilterDialog/geometry"));
    // Destroys the first window before the next is built. Open() assigns a new one over the
    // pointer, which would construct the second while the first still existed.
    window.reset();

    Open();
    EXPECT_EQ(Current().value(Key::Intn).toInt(), 30);
    EXPECT_TRUE(Current().value(Key::SEmo).toBool());
    // A value other than the accepted 30, so that a cancel which stored it would change the text
    // compared below.
    ASSERT_TRUE(window->SetControlValue(Key::Intn, 70));
    window->OnCancel();
    EXPECT_EQ(QSettings().value("FilterDialog/Velostra/last used").toString(), accepted);
}

// The window's upload service, recording what it was handed; restored afterwards.
class UploadServiceProbe
{
public:
    // The current service is copied in the initializer, before the body replaces it. The
    // replacement captures this object, so the destructor must take it out again.
    UploadServiceProbe() : saved_(GetWindowServices().runUpload)
    {
        GetWindowServices().runUpload = [this](QWidget* parent, const QList<int>& ids) {
            parents.append(parent);
            handed.append(ids);
        };
    }
    ~UploadServiceProbe() { GetWindowServices().runUpload = saved_; }
    // Both lists grow by one entry per call, so the same index in each belongs to the same upload.
    QList<QWidget*> parents;
    QList<QList<int>> handed;

private:
    std::function<void(QWidget*, const QList<int>&)> saved_;
};

// Returns null when the window has no such button, which is the expected result for the film
// window.
QToolButton* UploadButton(QWidget* window)
{
    return window->findChild<QToolButton*>(QStringLiteral("uploadButton"));
}

TEST_F(WindowTest, OnlyAWindowThatShowsTheUploadButtonHasOne)
{
    Open(); // the film window
    EXPECT_EQ(UploadButton(window.get()), nullptr);
    // A local window, gone before TearDown destroys the facade.
    FilterWindow frame;
    frame.InitializeUI();
    QToolButton* upload = UploadButton(&frame);
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->toolTip(), "Upload the image to Flickr with the current setting applied");
    EXPECT_FALSE(upload->icon().isNull());
    EXPECT_FALSE(upload->isCheckable());
}

TEST_F(WindowTest, UploadHandsTheServiceTheSelectedImagesOrAllOfAPlugInHost)
{
    // SetUp gave parameters to the first three images only, so after the list grows they are set
    // again for all five.
    host.ids = {1, 2, 3, 4, 5};
    for (int id : host.ids)
        host.SetParameters(id, MakeDefaultParameterMap());
    FilterWindow frame;
    frame.InitializeUI();
    // The images join the strip from the event loop, not during InitializeUI, so it is turned up
    // to ten times until they show.
    for (int i = 0; i < 10 && frame.Strip()->count() == 0; ++i)
        QCoreApplication::processEvents();
    ASSERT_EQ(frame.Strip()->count(), 5);
    frame.show();
    QApplication::setActiveWindow(&frame);
    QToolButton* upload = UploadButton(&frame);
    ASSERT_NE(upload, nullptr);
    {
        // No upload dialog in this program: the click does nothing.
        UploadServiceProbe probe;
        // The probe serves here only to restore the service: it saved the real one before this
        // line empties it. The block ends before the second probe is built, so that one saves the
        // real service and not the empty one.
        GetWindowServices().runUpload = nullptr;
        upload->click();
    }
    UploadServiceProbe probe;
    // Starts from an empty selection, so that exactly the two items picked next are selected.
    frame.Strip()->SetAllSelected(false);
    frame.Strip()->item(1)->setSelected(true);
    frame.Strip()->item(3)->setSelected(true);
    const QList<int> selected = frame.Strip()->SelectedIndexes();
    ASSERT_EQ(selected.size(), 2);
    upload->click();
    // From here the host counts as a plug-in host. The two items stay selected, yet the second
    // click must hand over all five images.
    host.standalone = false;
    upload->click();
    // Stops the test unless both clicks were recorded, since the lines below index into the lists.
    ASSERT_EQ(probe.handed.size(), 2);
    EXPECT_EQ(probe.handed[0], selected);
    EXPECT_EQ(probe.handed[1], (QList<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(probe.parents[0], &frame); // the active window
}

} // namespace
