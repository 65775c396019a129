#include "window/WindowPlacement.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "window/WindowPlatform.h"

namespace WindowPlacement {

Placed Inside(const QRect& area, const QMargins& frame, const QSize& minimum, const QRect& wanted)
{
    const QRect room = area.marginsRemoved(frame);
    const QSize roomSize(std::max(1, room.width()), std::max(1, room.height()));
    Placed placed;
    placed.minimum = minimum.expandedTo(QSize(0, 0)).boundedTo(roomSize);
    const QSize size = wanted.size().expandedTo(placed.minimum).boundedTo(roomSize);
    const int left = std::clamp(wanted.left(), room.left(), room.left() + roomSize.width() - size.width());
    const int top = std::clamp(wanted.top(), room.top(), room.top() + roomSize.height() - size.height());
    placed.geometry = QRect(QPoint(left, top), size);
    return placed;
}

QRect AreaFor(const QList<QRect>& areas, const QRect& rect)
{
    if (areas.isEmpty())
        return QRect();
    const auto overlap = [&rect](const QRect& area) {
        const QRect common = area.intersected(rect);
        return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
    };
    const auto best = std::max_element(areas.cbegin(), areas.cend(), [&](const QRect& a, const QRect& b) {
        return overlap(a) < overlap(b);
    });
    return overlap(*best) > 0 ? *best : areas.first();
}

QMargins FrameOf(const QWidget& window)
{
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

namespace {

// What the window's layout needs, also where it has not set the window's minimum yet.
QSize Needed(const QWidget& window)
{
    return window.minimumSize().expandedTo(window.minimumSizeHint());
}

void Place(QWidget& window, const QMargins& frame)
{
    if (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QSize minimum = Needed(window);
    const QRect wanted(window.geometry().topLeft(), window.size().expandedTo(minimum));
    const QRect area = AreaFor(WindowPlatform::AvailableGeometries(), wanted.marginsAdded(frame));
    if (area.isEmpty())
        return;
    const Placed placed = Inside(area, frame, minimum, wanted);
    // On a screen too small for it the window goes below its layout's minimum: the
    // layouts share the lack out, the control pages scroll.
    if (placed.minimum != minimum)
        window.setMinimumSize(placed.minimum);
    if (placed.geometry != window.geometry())
        window.setGeometry(placed.geometry);
}

// Watches the window for its first show, for its frame and for what its layout needs
// (the image strip joins once there are images), and places it again then; not for
// the user's moves.
class Keeper : public QObject
{
public:
    explicit Keeper(QWidget& window) : QObject(&window), window_(window)
    {
        setObjectName(QStringLiteral("WindowPlacement::Keeper"));
        window.installEventFilter(this);
    }
    void PlaceNow()
    {
        frame_ = FrameOf(window_);
        needed_ = Needed(window_);
        Place(window_, frame_);
        placed_ = window_.geometry();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &window_)
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowActivate:
        case QEvent::LayoutRequest:
        case QEvent::Paint:
            // Looked at once the event is handled: the window may be placed again.
            if (!checkPending_) {
                checkPending_ = true;
                QTimer::singleShot(0, this, &Keeper::Check);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Check()
    {
        checkPending_ = false;
        if (!window_.isVisible())
            return;
        const QMargins frame = FrameOf(window_);
        const QSize needed = Needed(window_);
        // A window that grew to what its layout needs is placed again only while it is
        // where it was placed: once moved or resized by the user (or a tool) it stays so.
        const bool grown = needed != needed_ && window_.geometry() == placed_;
        needed_ = needed;
        if (shown_ && frame == frame_ && !grown)
            return;
        shown_ = true;
        frame_ = frame;
        Place(window_, frame_);
        placed_ = window_.geometry();
    }

    QWidget& window_;
    QMargins frame_;
    QSize needed_;
    QRect placed_;
    bool shown_ = false;
    bool checkPending_ = false;
};

} // namespace

void KeepOnScreen(QWidget& window)
{
    // One keeper a window (the object of that name is one).
    auto* keeper = static_cast<Keeper*>(
        window.findChild<QObject*>(QStringLiteral("WindowPlacement::Keeper"), Qt::FindDirectChildrenOnly));
    if (!keeper)
        keeper = new Keeper(window);
    keeper->PlaceNow();
}

} // namespace WindowPlacement
