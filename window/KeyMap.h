#pragma once
// The filter window's keys, wherever the keyboard focus is inside the window: Space
// shows the original while held, H and Z pick the hand and zoom tools and A the
// in-preview tool, "." and "," step through the factory settings, Ctrl+A and Ctrl+D
// select all strip images or only the current one, Ctrl+C copies the current
// parameters and Ctrl+V (with the strip focused) hands them to the selected images.
// Typing into a text field stays typing.
//
// Installed on the application object; it acts only on key events aimed at widgets
// inside its window, so other dialogs (preferences, about, upload) keep their keys.
// What the keys do is handed in as KeyActions; a missing action does nothing.
#include <QObject>
#include <QPointer>
#include <functional>

#include "filter/ParameterMap.h"

class QKeyEvent;
class QWidget;

struct KeyActions
{
    // Ends a "show original" from the Before button (every key press does).
    std::function<void()> releaseBefore;
    std::function<void(bool)> showOriginal;
    std::function<void()> spacePressed, spaceReleased;
    std::function<void()> handTool, zoomTool;
    // The in-preview tool, when the filter has one and its button is enabled.
    std::function<bool()> inPreviewToolAvailable;
    std::function<void()> inPreviewTool;
    std::function<void()> nextSetting, previousSetting;
    std::function<void()> selectAll, selectOnlyCurrent;
    std::function<ParameterMap()> currentParameters;
    std::function<void(const ParameterMap&)> applyToSelection;
};

class KeyMap : public QObject
{
    Q_OBJECT

public:
    // window: the filter window; previewView receives Ctrl and Alt (its zoom cursor);
    // strip may be null (no strip in a plug-in host).
    KeyMap(QWidget* window, QWidget* previewView, QWidget* strip, KeyActions actions, QObject* parent = nullptr);

    bool SpaceHeld() const { return spaceHeld; }
    // The map Ctrl+C copied (at first a map without any filter parameter).
    const ParameterMap& CopiedParameters() const { return copied; }
    // A widget the user types text into: a line edit, a text edit or an editable
    // combo box.
    static bool IsTextField(const QObject* target);
    // True when a map holds more than the three multi-language entries every map has.
    static bool HasFilterParameters(const ParameterMap& map);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Press(QWidget* target, QKeyEvent* key);
    bool Release(QWidget* target, QKeyEvent* key);
    void ForwardToView(QWidget* target, QKeyEvent* key);
    bool InsideWindow(QWidget* target) const;

    QPointer<QWidget> window;
    QPointer<QWidget> previewView;
    QPointer<QWidget> strip;
    KeyActions actions;
    ParameterMap copied = MakeDefaultParameterMap();
    bool spaceHeld = false;
    bool forwarding = false;
    // The key event last examined and its receiver: a key a widget ignores goes on to
    // its parents as the same event, which must not act twice.
    const QEvent* lastEvent = nullptr;
    QPointer<QWidget> lastTarget;
    int lastKey = 0;
};
