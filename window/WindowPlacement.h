#pragma once
// Where the filter window lies on its screen: the whole window, the window manager's
// frame included, inside the screen's available area (the screen less its panels and
// docks), whether it starts at the default place or at a saved one.
#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace WindowPlacement {

struct Placed
{
    QRect geometry; // the window's own rectangle, its frame not included
    QSize minimum;  // its minimum size: less than asked where the area has no room for it
    bool operator==(const Placed&) const = default;
};

// A window that wants the rectangle wanted (its own, frame not included) and has a frame
// of those extents: as large as wanted, but never larger than the area leaves room for
// with the frame, nor smaller than its minimum, which itself shrinks to that room; then
// moved as little as needs be for the window and its frame to lie inside the area.
Placed Inside(const QRect& area, const QMargins& frame, const QSize& minimum, const QRect& wanted);

// Of the screens' available areas, the one that holds most of the rectangle; the first
// one (the primary screen's) when none holds any of it; an empty one without screens.
QRect AreaFor(const QList<QRect>& areas, const QRect& rect);

// The extents of the frame the window system put around a top-level window (its frame
// geometry against its geometry); none while it has no frame.
QMargins FrameOf(const QWidget& window);

// Places the window inside the available area of its screen now, with the frame it has
// now (none before it is shown), and again when it is shown and whenever its frame's
// extents change: under a window manager the frame is known only once the window is
// mapped. Where the user moves or resizes the window afterwards, it stays. A maximized
// or full-screen window is left to the window system.
void KeepOnScreen(QWidget& window);

} // namespace WindowPlacement
