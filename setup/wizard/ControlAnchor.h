#pragma once
// How a child widget follows the size of its parent: pinned edges keep their margin
// from the same edge of the parent; an axis with neither edge pinned may be centred.
#include <QRect>

class QWidget;

struct ControlAnchor
{
    int left = 0, right = 0, top = 0, bottom = 0;
    bool anchorTop = false, anchorLeft = false, anchorRight = false, anchorBottom = false;
    bool centreVertically = false, centreHorizontally = false;
};

// Top, left and right pinned at their margins.
ControlAnchor PinTopLeftRight(int top, int left, int right);
// The top pinned, centred horizontally.
ControlAnchor PinTopCentred(int top);
// All four edges pinned.
ControlAnchor PinAll(int left, int right, int top, int bottom);

// Where a child at `current` goes inside a parent of width x height. A position
// below 0 is placed at 0; the size is computed from the unclamped position. An axis
// with neither edge pinned nor centring keeps its place.
QRect ApplyAnchor(const ControlAnchor& anchor, const QRect& current, int width, int height);
void ApplyAnchor(const ControlAnchor& anchor, QWidget* child, int width, int height);
