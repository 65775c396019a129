/*
 * Turns key events seen by an event filter into calls of the handed-in actions. eventFilter
 * decides whether an event counts and passes it to Press or Release, whose result becomes the
 * filter's: true swallows the key, false lets the widget have it too. A press first ends any
 * showing of the original, then gives way to text fields, then is matched against the shortcuts.
 * State kept between events stops one key from acting twice and stops copies sent to the preview
 * from being handled again.
 */
#include "window/KeyMap.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextEdit>
#include <QWidget>

bool KeyMap::IsTextField(const QObject* target)
{
    // An editable combo box (the zoom field) has the focus for its line edit.
    const auto* box = qobject_cast<const QComboBox*>(target);
    return qobject_cast<const QLineEdit*>(target) || qobject_cast<const QTextEdit*>(target) || (box && box->isEditable());
}

namespace {
template <typename F>
void Run(const F& f)
{
    if (f)
        f();
}
} // namespace

KeyMap::KeyMap(QWidget* window, QWidget* previewView, QWidget* strip, KeyActions actions, QObject* parent)
    : QObject(parent), window(window), previewView(previewView), strip(strip), actions(std::move(actions))
{
}

// Compares keys, not values: a default entry with a changed value still counts as no filter
// parameter.
bool KeyMap::HasFilterParameters(const ParameterMap& map)
{
    const ParameterMap empty = MakeDefaultParameterMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (!empty.contains(it.key()))
            return true;
    return false;
}

// isAncestorOf holds only within one window, so a dialog parented to the filter window is not
// inside it. A destroyed window reads as null and gives false.
bool KeyMap::InsideWindow(QWidget* target) const
{
    return window && target && (target == window || window->isAncestorOf(target));
}

bool KeyMap::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // sendEvent passes the copy through this filter again; without the forwarding flag Press would
    // run a second time for one key.
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || forwarding)
        return false;
    // Key events reach the window system's window first and the widget after; only
    // the widget's counts, and only inside this window.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || !InsideWindow(target))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // An event's address can be reused by a later event, so the address alone proves nothing: the
    // key must match too, and the receiver must be an ancestor of the first one.
    if (event == lastEvent && key->key() == lastKey && lastTarget && target != lastTarget &&
        target->isAncestorOf(lastTarget))
        return false;
    lastEvent = event;
    lastTarget = target;
    lastKey = key->key();
    return type == QEvent::KeyPress ? Press(target, key) : Release(target, key);
}

void KeyMap::ForwardToView(QWidget* target, QKeyEvent* key)
{
    if (!previewView || target == previewView)
        return;
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
    forwarding = true;
    QApplication::sendEvent(previewView, &copy); // not spontaneous: a copy made here
    forwarding = false;
}

bool KeyMap::Press(QWidget* target, QKeyEvent* key)
{
    const int k = key->key();
    const bool text = IsTextField(target);
    // Repeats of these three keys are swallowed without an action, so holding "." steps one
    // setting, not a run of them.
    if (key->isAutoRepeat())
        return (k == Qt::Key_Space || k == Qt::Key_Comma || k == Qt::Key_Period) && !text;

    // Runs ahead of the text field test, so typing in a field also ends the original.
    Run(actions.releaseBefore);
    if (actions.showOriginal)
        actions.showOriginal(false);
    if (text)
        return false;
    // The modifiers are compared exactly: Ctrl+Shift+A is neither none nor ctrl and goes on to the
    // widget.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool none = mods == Qt::NoModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    // Combo and spin boxes keep "." and ",", which a spin box may need as a decimal separator.
    const bool stepTarget = !qobject_cast<QComboBox*>(target) && !qobject_cast<QAbstractSpinBox*>(target);

    if (k == Qt::Key_Space) {
        if (actions.showOriginal)
            actions.showOriginal(true);
        spaceHeld = true;
        Run(actions.spacePressed);
        return true;
    }
    if (none && k == Qt::Key_H) {
        Run(actions.handTool);
        return true;
    }
    if (none && k == Qt::Key_Z) {
        Run(actions.zoomTool);
        return true;
    }
    // Swallowed even when the tool is not available.
    if (none && k == Qt::Key_A) {
        if (actions.inPreviewToolAvailable && actions.inPreviewToolAvailable())
            Run(actions.inPreviewTool);
        return true;
    }
    if (k == Qt::Key_Control || k == Qt::Key_Alt) {
        ForwardToView(target, key);
        return false;
    }
    if (k == Qt::Key_Period && stepTarget) {
        Run(actions.nextSetting);
        return true;
    }
    if (k == Qt::Key_Comma && stepTarget) {
        Run(actions.previousSetting);
        return true;
    }
    if (ctrl && k == Qt::Key_A && strip) {
        Run(actions.selectAll);
        return true;
    }
    if (ctrl && k == Qt::Key_D && strip) {
        Run(actions.selectOnlyCurrent);
        return true;
    }
    if (ctrl && k == Qt::Key_C) {
        if (actions.currentParameters)
            copied = actions.currentParameters();
        return false;
    }
    if (ctrl && k == Qt::Key_V && strip && strip->hasFocus()) {
        // Nothing copied yet: no image is changed.
        if (actions.applyToSelection && HasFilterParameters(copied))
            actions.applyToSelection(copied);
        return false;
    }
    return false;
}

bool KeyMap::Release(QWidget* target, QKeyEvent* key)
{
    const int k = key->key();
    const bool text = IsTextField(target);
    // A held key can send repeated releases; acting on them would hide the original while Space is
    // still down.
    if (key->isAutoRepeat())
        return k == Qt::Key_Space && !text;
    if (text)
        return false;
    if (k == Qt::Key_Space) {
        spaceHeld = false;
        if (actions.showOriginal)
            actions.showOriginal(false);
        Run(actions.spaceReleased);
        return true;
    }
    if (k == Qt::Key_Control || k == Qt::Key_Alt)
        ForwardToView(target, key);
    return false;
}
