#pragma once
// Return, Enter and Escape as the filter window's OK ("Finish Batch") and Cancel keys.
//
// A key that answers one of the program's dialogs, boxes or menus (Save, Preferences,
// the setting's properties, About, a message box, a popup) must never go on to
// render the photos over their originals or throw the edits away: not when it is
// pressed a second time just as the box closes, and not when it is held and repeats
// into the window once the box has gone. So the window takes these keys only from a
// fresh press (never a repeat, marked as one or not), while it is the active window
// with no modal dialog and no popup open, and not within a short quiet time after a
// dialog, box or popup of the program was hidden.
#include <QPointer>
#include <QtGlobal>
#include <functional>

class QEvent;
class QKeyEvent;
class QObject;
class QWidget;

class DialogKeyGuard
{
public:
    // After a dialog, box or popup is hidden, the window's keys rest this long (ms).
    static constexpr qint64 kQuietTime = 500;

    // clock: milliseconds of a monotonic clock.
    DialogKeyGuard(QWidget* window, std::function<qint64()> clock);

    // Sees every event of the process (from the window's application-wide filter):
    // the hiding of a dialog, box or popup other than the window starts the quiet time.
    void Observe(const QObject* watched, const QEvent* event);
    // Return, Enter or Escape pressed inside the window (its shortcut override or the
    // press itself): true when the press is the window's own to act on.
    bool Accepts(const QKeyEvent& key) const;
    // A key the window's OK and Cancel answer to.
    static bool IsConfirmOrCancelKey(int key);

private:
    bool IsRepeat(const QKeyEvent& key) const;

    QPointer<QWidget> window_;
    std::function<qint64()> clock_;
    qint64 lastClosed_ = -1; // none closed yet
    // The time stamps of the last key press and of the press last seen before a box
    // closed (0: none, or a press without one).
    quint64 lastPressAt_ = 0;
    quint64 closedByPressAt_ = 0;
    // The last release of one of the keys, with the time stamp the window system gave.
    int releasedKey_ = 0;
    quint64 releasedAt_ = 0;
};
