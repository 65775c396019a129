/*
 * Turns margins and pin flags into a child's rectangle. The Pin functions fill a ControlAnchor,
 * one ApplyAnchor sends each axis through the same Place routine, and the other puts the result on
 * a widget.
 */
#include "setup/wizard/ControlAnchor.h"

#include <QWidget>

ControlAnchor PinTopLeftRight(int top, int left, int right)
{
    ControlAnchor a;
    a.top = top;
    a.left = left;
    a.right = right;
    a.anchorTop = a.anchorLeft = a.anchorRight = true;
    return a;
}

ControlAnchor PinTopCentred(int top)
{
    ControlAnchor a;
    a.top = top;
    a.anchorTop = true;
    a.centreHorizontally = true;
    return a;
}

ControlAnchor PinAll(int left, int right, int top, int bottom)
{
    ControlAnchor a;
    a.left = left;
    a.right = right;
    a.top = top;
    a.bottom = bottom;
    a.anchorTop = a.anchorLeft = a.anchorRight = a.anchorBottom = true;
    return a;
}

namespace {

// One axis: position and length of a child of length size in a parent of length
// total. Answers false when the axis is not laid out.
bool Place(bool pinLow, bool pinHigh, bool centre, int low, int high, int total, int& pos, int& size)
{
    if (pinLow && pinHigh) {
        // The only case that changes the length: margins 10 and 20 in a total of 400 give position
        // 10 and size 370.
        pos = low;
        size = total - high - low;
    } else if (pinLow) {
        pos = low;
    } else if (pinHigh) {
        // The length stays: size 100 with margin 20 in 400 gives position 280.
        pos = total - high - size;
    } else if (centre) {
        pos = (total - size) >> 1;
    } else {
        // Leaves before the clamp, so an axis that is not laid out keeps even a negative position.
        return false;
    }
    if (pos < 0)
        pos = 0;
    return true;
}

} // namespace

QRect ApplyAnchor(const ControlAnchor& a, const QRect& current, int width, int height)
{
    // Starting from the current values lets Place's result be ignored: an untouched axis stays as
    // it was.
    int x = current.x(), w = current.width(), y = current.y(), h = current.height();
    Place(a.anchorLeft, a.anchorRight, a.centreHorizontally, a.left, a.right, width, x, w);
    Place(a.anchorTop, a.anchorBottom, a.centreVertically, a.top, a.bottom, height, y, h);
    return QRect(x, y, w, h);
}

void ApplyAnchor(const ControlAnchor& anchor, QWidget* child, int width, int height)
{
    if (child)
        child->setGeometry(ApplyAnchor(anchor, child->geometry(), width, height));
}
