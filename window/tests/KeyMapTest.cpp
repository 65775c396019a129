// The window's key map: which key does what, for which target, and what passes on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include "window/KeyMap.h"

namespace {

// Set when a key event got past the application's filters to its widget.
extern bool delivered;

// The one filter parameter that the copy and paste test follows: 30 when it is copied, 99 after
// the later edit.
constexpr int kIntn = FourCC("Intn");

// Holds one target of each kind the key map has to tell apart, in one window, plus a second dialog
// outside it. The map is installed on the application, so it sees a key before the target does.
// What it decides shows in log, original and pasted, which the callbacks from Actions fill.
class KeyMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        zoomField->setEditable(true);
        // addWidget gives each widget to the window, which deletes them. The members are plain
        // pointers for that reason and must not be deleted here.
        for (QWidget* w : std::initializer_list<QWidget*>{view, strip, search, notes, combo, zoomField, spin, button})
            layout->addWidget(w);
        new QLineEdit(&other);
        otherButton = new QPushButton(&other);
        // The map gets the main window only. The button in the other dialog stands for every
        // target the map has to leave alone.
        map = std::make_unique<KeyMap>(&window, view, strip, Actions());
        qApp->installEventFilter(map.get());
        window.show();
        // A widget has the focus only in the active window, and pasting depends on the strip
        // having it.
        QApplication::setActiveWindow(&window);
        current[kIntn] = 30;
    }
    // The filter comes off the application first. The application outlives the fixture, and the
    // map is destroyed with it.
    void TearDown() override { qApp->removeEventFilter(map.get()); }

    // Builds callbacks that record instead of acting. They capture the fixture and read its
    // members when a key arrives, so a test can change inPreview or current after the map was
    // built.
    KeyActions Actions()
    {
        KeyActions a;
        a.releaseBefore = [this] { log << "before-off"; };
        // A flag rather than a log entry: Send clears the log, while this state has to stay
        // readable across several events.
        a.showOriginal = [this](bool on) { original = on; };
        a.spacePressed = [this] { log << "space-down"; };
        a.spaceReleased = [this] { log << "space-up"; };
        a.handTool = [this] { log << "hand"; };
        a.zoomTool = [this] { log << "zoom"; };
        a.inPreviewToolAvailable = [this] { return inPreview; };
        a.inPreviewTool = [this] { log << "in-preview"; };
        a.nextSetting = [this] { log << "next"; };
        a.previousSetting = [this] { log << "previous"; };
        a.selectAll = [this] { log << "all"; };
        a.selectOnlyCurrent = [this] { log << "only"; };
        a.currentParameters = [this] { return current; };
        a.applyToSelection = [this](const ParameterMap& m) { pasted.append(m); };
        return a;
    }
    // Sends one key event to target; answers whether the key map consumed it (the
    // target never saw it).
    bool Send(QWidget* target, QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
              bool repeat = false, const QString& text = QString())
    {
        // The log therefore covers the latest event only. A check of an earlier event has to come
        // before the next Send.
        log.clear();
        QKeyEvent event(type, key, mods, text, repeat);
        event.ignore();
        QApplication::sendEvent(target, &event);
        return true;
    }
    bool Press(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, bool repeat = false)
    {
        return Send(target, QEvent::KeyPress, key, mods, repeat);
    }

    QWidget window;
    QGraphicsView* view = new QGraphicsView;
    QListWidget* strip = new QListWidget;
    QLineEdit* search = new QLineEdit;
    QTextEdit* notes = new QTextEdit;
    QComboBox* combo = new QComboBox;
    QComboBox* zoomField = new QComboBox; // editable: typed into like a line edit
    QSpinBox* spin = new QSpinBox;
    QPushButton* button = new QPushButton("OK");
    QDialog other;
    QPushButton* otherButton = nullptr;
    std::unique_ptr<KeyMap> map;
    QStringList log;
    bool original = false;
    bool inPreview = false;
    bool consumedLast = false;
    ParameterMap current = MakeDefaultParameterMap();
    QList<ParameterMap> pasted;
};
// At namespace scope so that the probe can set it without knowing the fixture. It stays true until
// Consumed resets it.
bool delivered = false;

// Records whether an event got past the application's filters to the widget.
class DeliveryProbe : public QObject
{
public:
    // Returns false so that the event goes on to the widget; the probe only watches.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)
            delivered = true;
        return false;
    }
};

// Puts the probe on each target. Qt runs the application's filters before those of the object, and
// a filter that returns true ends the delivery. So the probe is reached only by a key the map let
// through.
class KeyMapTable : public KeyMapTest
{
protected:
    void SetUp() override
    {
        // Has to come first: otherButton is null until the base has built the other dialog.
        KeyMapTest::SetUp();
        for (QWidget* w :
             std::initializer_list<QWidget*>{view, strip, search, notes, combo, zoomField, spin, button, otherButton})
            w->installEventFilter(&probe);
    }
    // Clears the flag, sends the key and takes the answer from the probe: no delivery to a probed
    // widget means the key map kept the event.
    bool Consumed(QWidget* target, QEvent::Type type, int key, Qt::KeyboardModifiers mods = Qt::NoModifier,
                  bool repeat = false)
    {
        delivered = false;
        Send(target, type, key, mods, repeat);
        return !delivered;
    }
    DeliveryProbe probe;
};

TEST_F(KeyMapTable, KeysTargetsAndModifiers)
{
    // One key press each. A null action is stricter than an empty one: with "" the map may still
    // switch the Before button off, with null it may not call back at all.
    struct Case {
        const char* what;
        QWidget* target;
        int key;
        Qt::KeyboardModifiers mods;
        bool repeat;
        bool consumed;
        const char* action; // first logged action after "before-off", or ""
    };
    using KM = Qt::KeyboardModifiers;
    // The rows come in contrasting pairs. A full stop on the button steps to the next setting, but
    // in a combo or spin box it is input and passes. Held down on the button, it is consumed
    // without stepping, so auto-repeat does not race through the settings. A repeated H simply
    // passes.
    const Case cases[] = {
        {"H on a button", button, Qt::Key_H, KM(), false, true, "hand"},
        {"Z on the strip", strip, Qt::Key_Z, KM(), false, true, "zoom"},
        {"Shift+H does not switch", button, Qt::Key_H, Qt::ShiftModifier, false, false, ""},
        {"Ctrl+Z is undo, not the zoom tool", button, Qt::Key_Z, Qt::ControlModifier, false, false, ""},
        {"A without an in-preview tool", button, Qt::Key_A, KM(), false, true, ""},
        {"H typed into the search field", search, Qt::Key_H, KM(), false, false, ""},
        {"Space typed into a text edit", notes, Qt::Key_Space, KM(), false, false, ""},
        {"Z typed into the zoom field", zoomField, Qt::Key_Z, KM(), false, false, ""},
        {"Space typed into the zoom field", zoomField, Qt::Key_Space, KM(), false, false, ""},
        {"full stop on a button", button, Qt::Key_Period, KM(), false, true, "next"},
        {"comma on the strip", strip, Qt::Key_Comma, KM(), false, true, "previous"},
        {"full stop in a combo box", combo, Qt::Key_Period, KM(), false, false, ""},
        {"full stop in a spin box", spin, Qt::Key_Period, KM(), false, false, ""},
        {"repeated full stop", button, Qt::Key_Period, KM(), true, true, ""},
        {"repeated full stop in the search field", search, Qt::Key_Period, KM(), true, false, ""},
        {"repeated H passes", button, Qt::Key_H, KM(), true, false, ""},
        {"Ctrl+A", button, Qt::Key_A, Qt::ControlModifier, false, true, "all"},
        {"Ctrl+Shift+A is not exactly Ctrl", button, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, false, false, ""},
        {"Ctrl+D", strip, Qt::Key_D, Qt::ControlModifier, false, true, "only"},
        {"Ctrl+Alt+D", strip, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier, false, false, ""},
        {"full stop in another dialog", otherButton, Qt::Key_Period, KM(), false, false, nullptr},
        {"Space in another dialog", otherButton, Qt::Key_Space, KM(), false, false, nullptr},
    };
    for (const Case& c : cases) {
        QWidget* target = c.target;
        EXPECT_EQ(Consumed(target, QEvent::KeyPress, c.key, c.mods, c.repeat), c.consumed) << c.what;
        if (!c.action) {
            EXPECT_TRUE(log.isEmpty()) << c.what; // not even the Before button
            continue;
        }
        // Works on a copy, because the log itself is still needed for the Before check. The rest
        // is compared as a whole: "hand" matches only if that callback ran once and no other did.
        QStringList actions = log;
        actions.removeAll("before-off");
        EXPECT_EQ(actions.join(","), QString(c.action)) << c.what;
        // Any first press inside the window switches Before off, even one that passes on, such as
        // H in the search field. Repeats are left out of this check.
        if (!c.repeat)
            EXPECT_TRUE(log.contains("before-off")) << c.what;
    }
    // The table showed A consumed with no tool available. Now it is consumed and also runs the
    // tool.
    inPreview = true;
    EXPECT_TRUE(Consumed(button, QEvent::KeyPress, Qt::Key_A));
    EXPECT_TRUE(log.contains("in-preview"));
}

TEST_F(KeyMapTable, HoldingSpaceShowsTheOriginalUntilTheRealRelease)
{
    EXPECT_TRUE(Consumed(button, QEvent::KeyPress, Qt::Key_Space));
    EXPECT_TRUE(original);
    EXPECT_TRUE(map->SpaceHeld());
    // Only the last entry is compared, as the press also switches Before off ahead of it.
    EXPECT_EQ(log.last(), "space-down");
    // A held key arrives as pairs of release and press, both marked as repeats. If the map took
    // such a release for the real one, the original would flicker while Space is down.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Consumed(button, QEvent::KeyRelease, Qt::Key_Space, {}, true));
        EXPECT_TRUE(Consumed(button, QEvent::KeyPress, Qt::Key_Space, {}, true));
        EXPECT_TRUE(original);
        EXPECT_TRUE(log.isEmpty());
    }
    EXPECT_TRUE(Consumed(button, QEvent::KeyRelease, Qt::Key_Space));
    EXPECT_FALSE(original);
    EXPECT_FALSE(map->SpaceHeld());
    // The whole log is compared, so the release must not touch the Before button either.
    EXPECT_EQ(log, QStringList{"space-up"});
    // A release in a text field is the field's.
    EXPECT_FALSE(Consumed(search, QEvent::KeyRelease, Qt::Key_Space));
}

TEST_F(KeyMapTable, ControlAndAltReachThePreviewViewAndPassOn)
{
    // Counts the key events that reach the view, whether sent to it or handed on by the map.
    struct Counter : QObject {
        int n = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            // The comparison yields 0 or 1, so other event types add nothing.
            n += e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease;
            return false;
        }
    } counter;
    view->installEventFilter(&counter);
    EXPECT_FALSE(Consumed(button, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier));
    EXPECT_FALSE(Consumed(button, QEvent::KeyRelease, Qt::Key_Alt));
    // One press of Control and one release of Alt, both sent to the button, and each reached the
    // view as well.
    EXPECT_EQ(counter.n, 2);
    EXPECT_FALSE(Consumed(view, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier));
    EXPECT_EQ(counter.n, 3); // its own event, not a second copy
    view->removeEventFilter(&counter);
}

TEST_F(KeyMapTable, CopyAndPastePassOnAndPasteNeedsACopyAndTheStrip)
{
    // With the focus already on the strip, the missing copy is the one reason left for the paste
    // to do nothing.
    strip->setFocus();
    // Nothing copied: the initial map holds no filter parameter and changes no image.
    EXPECT_FALSE(Consumed(strip, QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier));
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_FALSE(KeyMap::HasFilterParameters(map->CopiedParameters()));

    // The copy is taken, yet the key passes on, so the focused widget still gets its own Ctrl+C.
    EXPECT_FALSE(Consumed(button, QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier));
    EXPECT_EQ(map->CopiedParameters().value(kIntn).toInt(), 30);
    current[kIntn] = 99; // later edits do not change the copy
    button->setFocus();
    EXPECT_FALSE(Consumed(button, QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier));
    EXPECT_TRUE(pasted.isEmpty()); // the strip does not have the focus
    strip->setFocus();
    EXPECT_FALSE(Consumed(strip, QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier));
    ASSERT_EQ(pasted.size(), 1);
    // Still 30 although current now says 99: the paste uses the map as it was at the moment of
    // copying.
    EXPECT_EQ(pasted[0].value(kIntn).toInt(), 30);
}

TEST_F(KeyMapTable, WithoutAStripCtrlAAndCtrlDPass)
{
    // The old map leaves the application before the assignment destroys it. The new one has to be
    // installed here, since SetUp did that for the old one only; TearDown then removes whichever
    // map is held.
    qApp->removeEventFilter(map.get());
    map = std::make_unique<KeyMap>(&window, view, nullptr, Actions());
    qApp->installEventFilter(map.get());
    EXPECT_FALSE(Consumed(button, QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier));
    EXPECT_FALSE(Consumed(button, QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier));
    EXPECT_FALSE(log.contains("all"));
}

} // namespace
