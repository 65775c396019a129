#include "window/DialogKeyGuard.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QWidget>

namespace {

// Whether a time since a box closed (on either clock) lies within the quiet time.
bool Quiet(qint64 since)
{
    return since >= 0 && since < DialogKeyGuard::kQuietTime;
}

} // namespace

DialogKeyGuard::DialogKeyGuard(QWidget* window, std::function<qint64()> clock)
    : window_(window), clock_(std::move(clock))
{
}

bool DialogKeyGuard::IsConfirmOrCancelKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

void DialogKeyGuard::Observe(const QObject* watched, const QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        lastPressAt_ = static_cast<const QKeyEvent*>(event)->timestamp();
        return;
    }
    if (event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (IsConfirmOrCancelKey(key->key()) && key->timestamp() != 0) {
            releasedKey_ = key->key();
            releasedAt_ = key->timestamp();
        }
        return;
    }
    if (event->type() != QEvent::Hide || !watched->isWidgetType())
        return;
    const auto* widget = static_cast<const QWidget*>(watched);
    if (!widget->isWindow() || widget == window_)
        return;
    // Tool tips come and go with the mouse; a menu or a list that drops down is
    // answered with the same keys as a dialog.
    if (qobject_cast<const QDialog*>(widget) || widget->windowType() == Qt::Popup || widget->isModal()) {
        lastClosed_ = clock_();
        closedByPressAt_ = lastPressAt_;
    }
}

bool DialogKeyGuard::IsRepeat(const QKeyEvent& key) const
{
    if (key.isAutoRepeat())
        return true;
    // The X server sends a held key as releases and presses of one time stamp. The
    // toolkit marks them as repeated when it finds the press queued behind the
    // release; when the press has not been read yet, both come unmarked.
    return key.timestamp() != 0 && key.key() == releasedKey_ && key.timestamp() == releasedAt_;
}

bool DialogKeyGuard::Accepts(const QKeyEvent& key) const
{
    // A held key repeats into whatever has the focus once its box has closed.
    if (IsRepeat(key))
        return false;
    if (!window_ || !window_->isActiveWindow())
        return false;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window_)
        return false;
    if (QApplication::activePopupWidget())
        return false;
    // The rest counts from when the box closed and, where the window system stamps
    // its keys, from the press that closed it: a window busy for a moment after the
    // box has gone hears a second press late, yet it came just after the first.
    if (closedByPressAt_ != 0 && key.timestamp() != 0 && Quiet(qint64(key.timestamp()) - qint64(closedByPressAt_)))
        return false;
    return lastClosed_ < 0 || !Quiet(clock_() - lastClosed_);
}
