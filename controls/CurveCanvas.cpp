/*
 * Turns mouse and field input into edits of one channel of the attached curve set and paints the
 * result. A press selects or adds a point, moves carry it along, and the release ends the drag;
 * changeInput and changeOutput do the same work from typed numbers. The x value is a point's key,
 * so moving a point means removing it, setting it again and selecting it, in that order. Selection
 * lives in the curve set, with -1 meaning none. Pointer positions are mirrored before use when the
 * shared orientation is flipped.
 */
#include "controls/CurveCanvas.h"

#include <QCursor>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <cmath>

#include "render/ToneCurve.h"

namespace {

bool g_flipped = false;

const QColor kGrey(205, 205, 205);

} // namespace

bool CurveCanvas::Flipped()
{
    return g_flipped;
}

// Only stores the orientation. Nothing is repainted here, so whoever changes it must update the
// canvases and bars.
void CurveCanvas::SetFlipped(bool flipped)
{
    g_flipped = flipped;
}

CurveCanvas::CurveCanvas(QWidget* parent, int plotSize, bool grayOnly)
    : QWidget(parent), grayOnly_(grayOnly), plotSize_(plotSize)
{
    // Tracking delivers moves without a pressed button, which the coordinate readout and the
    // cursor shape over a point depend on.
    setMouseTracking(true);
    setFixedSize(plotSize + 4, plotSize + 4);
    samples_.reserve(size_t(plotSize));
}

void CurveCanvas::SetChannel(int channel)
{
    channel_ = channel;
    update();
}

QPoint CurveCanvas::Mirrored(QPoint p) const
{
    // Mirrors about the widget's centre, so applying it twice gives the original point. With a
    // width of 260, x 0 becomes 259.
    return g_flipped ? QPoint(width() - 1 - p.x(), height() - 1 - p.y()) : p;
}

float CurveCanvas::Selected() const
{
    return curves_ ? curves_->GetSelectedPoint(channel_) : -1.0f;
}

bool CurveCanvas::HasPointAt(float x) const
{
    // Compares the float key exactly; a point very close to x does not count.
    return curves_ && curves_->GetPoints(channel_).count(x) != 0;
}

// The plot starts 2 pixels inside the widget and pixel rows grow downwards, hence 1 - y. With S =
// 256 the point (0, 0) lands on (2, 258), or on (258, 2) when flipped. Adding 0.5 before floor
// rounds to the nearest pixel, and the clamp holds curve values outside 0..1 at the plot's edge.
QPoint CurveCanvas::DrawingPosition(float x, float y) const
{
    const double S = plotSize_;
    int px, py;
    if (g_flipped) {
        px = int(std::floor(2 + S * (1 - x) + 0.5));
        py = int(std::floor(2 + S * y + 0.5));
    }
    else {
        px = int(std::floor(2 + S * x + 0.5));
        py = int(std::floor(2 + S * (1 - y) + 0.5));
    }
    return QPoint(std::clamp(px, 2, width() - 2), std::clamp(py, 2, height() - 2));
}

// Scales by the whole widget, not by the plot as DrawingPosition does: the two agree in the middle
// and differ by up to 2 pixels at the edges. The grab offsets make up for a press beside the
// point's centre. The clamp keeps a point on the edge when the pointer is beyond it.
QPointF CurveCanvas::EditingPosition(QPoint p) const
{
    const QPoint m = Mirrored(p);
    const float w = float(width());
    const float h = float(height());
    const float x = std::clamp(float(m.x() + grabOffsetX_) / w, 0.0f, 1.0f);
    const float y = std::clamp(float(h - m.y() + grabOffsetY_) / h, 0.0f, 1.0f);
    return QPointF(x, y);
}

float CurveCanvas::FindPointNear(QPoint p) const
{
    if (!curves_)
        return -1.0f;
    const QPoint m = Mirrored(p);
    const float w = float(width());
    const float h = float(height());
    const float r = hitRadius_;
    float best = -1.0f;
    float bestDistance = 0.0f;
    for (const auto& [x, y] : curves_->GetPoints(channel_)) {
        const float dx = w * x - float(m.x());
        const float dy = (1.0f - y) * h - float(m.y());
        // A cheap box test comes before the square root. With radius 10, an offset of (8, 8)
        // passes it but is then rejected, its distance being about 11.3.
        if (std::fabs(dx) >= r || std::fabs(dy) >= r)
            continue;
        const float d = std::sqrt(dx * dx + dy * dy);
        if (d < r && (best < 0.0f || d < bestDistance)) {
            best = x;
            bestDistance = d;
        }
    }
    return best;
}

void CurveCanvas::mousePressEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !curves_) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QPoint m = Mirrored(pos);
    const float x0 = FindPointNear(pos);
    if (x0 != -1.0f) {
        curves_->SelectPoint(channel_, x0);
        const float y0 = curves_->EvaluateCurve(channel_, x0);
        // Remembers how far the press missed the point, so that it does not jump to the pointer on
        // the first move. For width 260, a point at x 0.5 pressed at pixel 127 gives offset 3, and
        // (127 + 3) / 260 is 0.5 again.
        grabOffsetX_ = int(x0 * float(width()) - float(m.x()));
        grabOffsetY_ = int(float(m.y()) - (1.0f - y0) * float(height()));
        dragging_ = true;
        emit selectionChanged(true);
        // With the curve already at kToneCurveMaxPoints, a press on an empty spot changes nothing
        // and starts no drag.
        update();
    }
    else if (curves_->GetPoints(channel_).size() < size_t(kToneCurveMaxPoints)) {
        // Must come before EditingPosition, which would otherwise shift the new point by the
        // offsets of an earlier grab.
        grabOffsetX_ = grabOffsetY_ = 0;
        const QPointF e = EditingPosition(pos);
        const float x = float(e.x());
        // A point can share this x and still be out of reach vertically, such as one at (0.5, 0.9)
        // for a press at (0.5, 0.1). The new point then replaces it.
        if (HasPointAt(x))
            curves_->RemovePoint(channel_, x, false);
        curves_->SetPoint(channel_, x, float(e.y()));
        curves_->SelectPoint(channel_, x);
        dragging_ = true;
        emit selectionChanged(true);
        emit curveChanged();
        update();
    }
    if (dragging_) {
        const auto& points = curves_->GetPoints(channel_);
        const float selected = Selected();
        // Worked out after the selection is made, so a new point placed outermost counts as an end
        // point too. End points are exempt from removal by dragging them off the canvas.
        endPointGrabbed_ = !points.empty() && (selected == points.begin()->first || selected == points.rbegin()->first);
        if (selected != -1.0f)
            emit mouseMoved(selected, curves_->EvaluateCurve(channel_, selected), true, false);
    }
    event->accept();
}

void CurveCanvas::mouseMoveEvent(QMouseEvent* event)
{
    QToolTip::hideText();
    const QPoint pos = event->position().toPoint();
    const QPoint m = Mirrored(pos);
    const QPoint cursor = QCursor::pos();
    // Taken from the global cursor, this is the direction in which the pointer is nudged when it
    // meets an occupied column.
    horizontalMotion_ = cursor.x() > lastCursor_.x() ? 1 : (cursor.x() < lastCursor_.x() ? -1 : 0);
    lastCursor_ = cursor;
    if (dragging_ && curves_) {
        // Dragging an inner point off the canvas removes it at once, but dragging_ stays set. If
        // the pointer returns with nothing selected, the branch below sets a point there again. An
        // end point takes that branch even outside and slides along the edge.
        if (!rect().contains(pos) && !endPointGrabbed_) {
            const float selected = Selected();
            if (selected != -1.0f) {
                emit selectionChanged(false);
                curves_->RemovePoint(channel_, selected, true);
                emit curveChanged();
                update();
            }
        }
        else {
            const QPointF e = EditingPosition(pos);
            const float x = float(e.x());
            const float selected = Selected();
            if (x != selected && HasPointAt(x)) {
                // Two points cannot share an x: the point stays and the pointer is
                // nudged on, past the occupied column.
                if (rect().contains(mapFromGlobal(QCursor::pos())))
                    QCursor::setPos(QCursor::pos() + QPoint(horizontalMotion_, 0));
                QWidget::mouseMoveEvent(event);
                return;
            }
            // The old key has to go first, or the point would remain at its former x as well.
            // RemovePoint gets false wherever a point is put straight back, and true where the
            // removal is final.
            if (selected != -1.0f)
                curves_->RemovePoint(channel_, selected, false);
            curves_->SetPoint(channel_, x, float(e.y()));
            curves_->SelectPoint(channel_, x);
            emit mouseMoved(x, curves_->EvaluateCurve(channel_, x), true, false);
            update();
            emit curveChanged();
            emit selectionChanged(true);
        }
    }
    // With nothing selected, the fields follow the pointer, read-only. This uses the plot's own
    // scale: for S = 256, pixel (130, 130) reports 0.5 and 0.5. In the margin the values leave
    // 0..1, as pixel 0 gives -2 / 256 for x. The third argument here tells whether the pointer is
    // inside.
    if (Selected() == -1.0f) {
        const float S = float(plotSize_);
        emit mouseMoved(float(m.x() - 2) / S, float(S + 2 - m.y()) / S, rect().contains(m), true);
    }
    setCursor(dragging_ || FindPointNear(pos) != -1.0f ? Qt::CrossCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void CurveCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    // buttons() no longer holds the button just released, so letting go of another one while the
    // left is still down does not end the drag.
    if (!(event->buttons() & Qt::LeftButton) && curves_) {
        if (dragging_)
            emit AddUndoStep();
        const float selected = Selected();
        // Catches a release outside when no earlier move has removed the point.
        if (dragging_ && !rect().contains(event->position().toPoint()) && !endPointGrabbed_ && selected != -1.0f) {
            curves_->RemovePoint(channel_, selected, true);
            emit selectionChanged(false);
            emit curveChanged();
            update();
        }
        if (Selected() != -1.0f)
            emit selectionChanged(true);
        endPointGrabbed_ = false;
        dragging_ = false;
    }
    QWidget::mouseReleaseEvent(event);
    setMouseTracking(true);
}

bool CurveCanvas::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The hit test needs widget coordinates, while showText below needs global ones.
        const QString text = FindPointNear(help->pos()) != -1.0f
                                 ? tr("Drag this point to reposition it or to remove it from the curve")
                                 : tr("Add or remove control points to shape the custom curve");
        QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    // Reports -1 for both values when the pointer leaves, but only without a selection, so the
    // values of a selected point stay in the fields.
    if (event->type() == QEvent::Leave && Selected() == -1.0f)
        emit mouseMoved(-1.0f, -1.0f, false, true);
    return QWidget::event(event);
}

void CurveCanvas::changeInput(double d)
{
    if (!curves_)
        return;
    const double v = std::clamp(d, 0.0, 100.0);
    bool corrected = v != d;
    float x = float(v / 100.0);
    const float selected = Selected();
    // The point is already there. If the typed value was clamped, say 120 to 100, the fields must
    // still be told the real value.
    if (x == selected) {
        if (corrected)
            emit mouseMoved(x, curves_->EvaluateCurve(channel_, x), true, false);
        return;
    }
    if (selected == -1.0f)
        return;
    // An occupied x is avoided by trying one percent above, then one below. With points at 0.50
    // and 0.51 and the latter selected, typing 50 finds 0.51 taken by the point itself and moves
    // it to 0.49. The bounds 99 and 1 keep this step from reaching the ends of the range. If both
    // neighbours are taken, the point stays and the fields are reset.
    if (HasPointAt(x)) {
        const float above = float((v + 1) / 100.0);
        const float below = float((v - 1) / 100.0);
        if (v < 99 && !HasPointAt(above))
            x = above;
        else if (v > 1 && !HasPointAt(below))
            x = below;
        else {
            emit mouseMoved(selected, curves_->GetPoints(channel_).at(selected), true, false);
            return;
        }
        corrected = true;
    }
    // The returned y is reused, so the point moves sideways and keeps its height.
    const float y = curves_->RemovePoint(channel_, selected, false);
    curves_->SetPoint(channel_, x, y);
    curves_->SelectPoint(channel_, x);
    // Reports back only when the result differs from what was typed; otherwise the field already
    // shows it.
    if (corrected)
        emit mouseMoved(x, curves_->EvaluateCurve(channel_, x), true, false);
    update();
    emit curveChanged();
}

void CurveCanvas::changeOutput(double d)
{
    if (!curves_)
        return;
    const double v = std::clamp(d, 0.0, 100.0);
    const bool corrected = v != d;
    const float selected = Selected();
    if (selected == -1.0f)
        return;
    // The x stays the same, so no collision is possible. Typing 130 is clamped to 100, stores y as
    // 1.0 and reports the corrected value.
    curves_->RemovePoint(channel_, selected, false);
    curves_->SetPoint(channel_, selected, float(v / 100.0));
    curves_->SelectPoint(channel_, selected);
    update();
    if (corrected)
        emit mouseMoved(selected, curves_->EvaluateCurve(channel_, selected), true, false);
    emit curveChanged();
}

void CurveCanvas::deleteSelectedPoint()
{
    const float selected = Selected();
    if (selected == -1.0f)
        return;
    // End points are not exempt here, unlike when dragging.
    curves_->RemovePoint(channel_, selected, true);
    emit selectionChanged(false);
    emit curveChanged();
    update();
    // Sent after curveChanged, so that a receiver can store the new curve before the undo step is
    // taken.
    emit AddUndoStep();
}

// The current channel gets a grey diagonal for reference, a thick smooth line and its control
// points; another channel gets only a thin line.
void CurveCanvas::DrawChannel(QPainter& painter, int c)
{
    static const QColor pens[kToneCurveChannels] = {Qt::black, Qt::red, Qt::green, Qt::blue};
    const bool current = c == channel_;
    if (current) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(kGrey, 1));
        painter.drawLine(DrawingPosition(0, 0), DrawingPosition(1, 1));
    }
    QPen pen(pens[c], current ? 2 : 1);
    painter.setPen(pen);
    painter.setRenderHint(QPainter::Antialiasing, current);
    const int S = plotSize_;
    samples_.clear();
    for (int i = 0; i < S; ++i) {
        // Dividing by S - 1 makes the last sample exactly 1, so the line reaches both ends; S must
        // therefore exceed 1.
        const float t = float(i) / float(S - 1);
        samples_.emplace_back(DrawingPosition(t, curves_->EvaluateCurve(c, t)));
    }
    painter.drawPolyline(samples_.data(), int(samples_.size()));
    // The solid line comes from EvaluateCurve, the dotted one from Evaluate, and the second is
    // drawn only if the channel has slider adjustments.
    if (current && curves_->HasSliderAdjustments(c)) {
        samples_.clear();
        for (int i = 0; i < S; ++i) {
            const float t = float(i) / float(S - 1);
            samples_.emplace_back(DrawingPosition(t, curves_->Evaluate(c, t)));
        }
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.drawPolyline(samples_.data(), int(samples_.size()));
        pen.setStyle(Qt::SolidLine);
        painter.setPen(pen);
    }
    if (current) {
        painter.setPen(QPen(Qt::black, 1));
        painter.setRenderHint(QPainter::Antialiasing, true);
        const float selected = curves_->GetSelectedPoint(c);
        for (const auto& [x, y] : curves_->GetPoints(c)) {
            const QPoint p = DrawingPosition(x, y);
            // The selected point is a larger hollow ring that lets the curve show through; the
            // others are small filled discs.
            if (x == selected) {
                painter.setBrush(Qt::NoBrush);
                painter.drawEllipse(QRect(p.x() - 5, p.y() - 5, 10, 10));
            }
            else {
                painter.setBrush(Qt::white);
                painter.drawEllipse(QRect(p.x() - 3, p.y() - 3, 6, 6));
            }
        }
        painter.setBrush(Qt::NoBrush);
    }
}

void CurveCanvas::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // A one-pixel outline extends one pixel past the QRect on the right and bottom, so w - 2 puts
    // the frame on the last column, w - 1.
    const QRect outer(QPoint(0, 0), QPoint(w - 2, h - 2));
    const QRect inner(QPoint(2, 2), QPoint(w - 4, h - 4));
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(outer);
    painter.setPen(kGrey);
    painter.drawRect(inner);
    // Each pair of rectangles meets at one corner, and together their sides form a full vertical
    // and horizontal grid line. With S = 256 the lines lie at 66, 130 and 194, the quarters plus
    // the margin.
    for (int k = 1; k <= 3; ++k) {
        const int g = k * (plotSize_ / 4);
        painter.drawRect(QRect(QPoint(2, 2), QPoint(g + 1, g + 1)));
        painter.drawRect(QRect(QPoint(g + 2, g + 2), QPoint(w - 4, h - 4)));
    }
    if (curves_) {
        // Counts down so that channel 0 is painted last, on top of the modified channels shown
        // with it.
        for (int c = kToneCurveChannels - 1; c >= 0; --c) {
            bool drawn;
            if (grayOnly_)
                drawn = c == 0 && channel_ == 0;
            else if (channel_ == 0)
                drawn = c == 0 || curves_->IsChannelModified(c);
            else
                drawn = c == channel_;
            if (drawn)
                DrawChannel(painter, c);
        }
    }
    // The frames are drawn again because curves and point circles can cover them, and without the
    // antialiasing that DrawChannel may leave on.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(kGrey);
    painter.drawRect(inner);
    painter.setPen(Qt::black);
    painter.drawRect(outer);
}

// ---------------------------------------------------------------- CanvasBar

CanvasBar::CanvasBar(QWidget* parent) : QWidget(parent)
{
    // Creating any bar resets the shared orientation, for existing canvases as well.
    CurveCanvas::SetFlipped(false);
}

void CanvasBar::mouseReleaseEvent(QMouseEvent*)
{
    // Flips before the signal, so that receivers already repaint in the new orientation.
    CurveCanvas::SetFlipped(!CurveCanvas::Flipped());
    emit clicked();
}

void CanvasBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // A wide bar runs from its right end to its left and any other from top to bottom, so white
    // marks the high end until flipped.
    QLinearGradient gradient = w > h ? QLinearGradient(QPointF(w, h / 2.0), QPointF(0, h / 2.0))
                                     : QLinearGradient(QPointF(w / 2.0, 0), QPointF(w / 2.0, h));
    const bool flipped = CurveCanvas::Flipped();
    gradient.setColorAt(0, flipped ? Qt::black : Qt::white);
    gradient.setColorAt(1, flipped ? Qt::white : Qt::black);
    painter.setPen(Qt::black);
    painter.setBrush(gradient);
    painter.drawRect(QRect(QPoint(0, 0), QPoint(w - 2, h - 2)));
}
