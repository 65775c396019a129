/*
 * Builds the surroundings of a control before a test creates one, and takes them down after it has
 * gone: a filter over the host, a window, and a prompt that answers in place of real dialogs. The
 * input helpers deliver events synchronously, so their effects can be checked as soon as the call
 * returns, except for work a control puts off to the event loop. Reports has to be attached before
 * the input whose signals are to be counted.
 */
#pragma once
// Shared pieces of the control tests: a filter facade over an in-memory host (the
// controls read its current parameters and colours), the stand-in window, a
// settings store in a temporary folder, and synthetic input events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include "controls/ControlWindow.h"
#include "controls/ParameterControl.h"
#include "effects/GeneralFilter.h"
#include "hostlink/TestHostAdapter.h"
#include "platform/prompt/Prompt.h"

namespace controltest {

// A host whose colour picker answers from a queue (cancelled when empty).
class PickingHost : public TestHostAdapter
{
public:
    std::vector<KLColor> picks;
    int pickCalls = 0;

    KLResult PickColor(int& space, short colour[4]) override
    {
        ++pickCalls;
        // A cancelled pick leaves space and colour untouched but still counts as a call.
        if (picks.empty())
            return KLResult(KLResult::kCancelled);
        const KLColor c = picks.front();
        picks.erase(picks.begin());
        space = 0;
        for (int i = 0; i < 3; ++i)
            colour[i] = c.components[i];
        return KLResult();
    }
    void GetForegroundColor(int& space, short colour[4]) override
    {
        space = 0;
        colour[0] = colour[1] = colour[2] = 170;
    }
    void GetBackgroundColor(int& space, short colour[4]) override
    {
        space = 0;
        colour[0] = colour[1] = colour[2] = 85;
    }
};

class ControlTest : public ::testing::Test
{
protected:
    ControlTest()
    {
        // These defaults apply to QSettings objects made afterwards, so they are set before
        // anything else here can open the store.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        facade = GeneralFilter::Create(&host, 0);
        window = std::make_unique<StandInControlWindow>(QSize(300, 200));
    }
    ~ControlTest() override
    {
        // The window goes before the filter; the host is a member and so outlives the filter that
        // was created over it.
        window.reset();
        GeneralFilter::Destroy(facade);
    }

    ParameterMap& Parameters() { return facade->GetParameters(); }

    QTemporaryDir settingsDir;
    PickingHost host;
    IGeneralFilter* facade = nullptr;
    std::unique_ptr<StandInControlWindow> window;
    ScriptedPrompt prompt;
    // Declared after prompt, because it refers to it and must be destroyed first.
    ScopedPrompt scopedPrompt{prompt};
};

inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons held,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // The global position is worked out from the widget's, since picks go by where the pointer is
    // on the screen.
    QMouseEvent event(type, QPointF(p), widget->mapToGlobal(QPointF(p)), button, held, modifiers);
    QApplication::sendEvent(widget, &event);
}

inline void Press(QWidget* w, QPoint p)
{
    SendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
}
inline void Drag(QWidget* w, QPoint p)
{
    SendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
}
inline void Hover(QWidget* w, QPoint p)
{
    SendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
}
inline void Release(QWidget* w, QPoint p)
{
    // No button is held here, as Qt leaves the one just released out of buttons().
    SendMouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

inline void FocusOut(QWidget* widget)
{
    QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(widget, &event);
}

inline void TypeKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), autoRepeat);
    QApplication::sendEvent(widget, &release);
}

// The reports of one control: (key, value) in order, and the undo steps it asked for.
struct Reports
{
    // AddUndoStep is a signal of the derived controls, so it is found by name at run time.
    explicit Reports(ParameterControl* control)
        : values(control, &ParameterControl::ValueChanged), undo(control, SIGNAL(AddUndoStep()))
    {
    }
    QVariant Last() const { return values.isEmpty() ? QVariant() : values.last().at(1); }
    QSignalSpy values;
    QSignalSpy undo;
};

} // namespace controltest
