/*
 * Handles zooming, panning, tools and dropped files over the preview scene, and supplies the field
 * where a zoom is typed or chosen. A zoom goes to the scene through SetZoom, ApplyZoom copies the
 * value the scene holds into the view's transform, and geometryChanged then asks for a new
 * rendering. toolMode is the chosen tool and currentMode the one in force, which Ctrl, Alt or
 * space can override for a while. fitMode records that the zoom follows the window size; zooming
 * by hand or scrolling clears it. The field exchanges zooms as fractions and shows them as
 * percentages.
 */
#include "preview/PreviewView.h"

#include <QComboBox>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDoubleValidator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QVariant>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "preview/Preview.h"
#include "effects/VelostraFilter.h"

// The stops of the step zoom, as factors. The two searches below compare all entries and do not
// rely on their order.
const double kPreviewZoomSteps[25] = {32, 16, 12, 8, 7, 6, 5, 4, 3, 2, 1, 0.6667, 0.5,
                                      0.3333, 0.25, 0.167, 0.125, 0.0833, 0.0625, 0.05, 0.04, 0.03, 0.02, 0.015, 0.01};

// The smallest stop above z: 0.4 gives 0.5 and 1 gives 2. From 32 upward there is none and the
// answer is 32.
double ZoomStepUp(double z)
{
    double best = 32.0;
    bool found = false;
    for (double step : kPreviewZoomSteps)
        if (step > z && (!found || step < best)) {
            best = step;
            found = true;
        }
    return best;
}

// The largest stop below z: 0.4 gives 0.3333. At 0.01 or less the answer is 0.01.
double ZoomStepDown(double z)
{
    double best = 0.01;
    bool found = false;
    for (double step : kPreviewZoomSteps)
        if (step < z && (!found || step > best)) {
            best = step;
            found = true;
        }
    return best;
}

// Until it is replaced, this reports the space key as up. FollowModifiers asks it for the hand
// tool, mouseReleaseEvent for whether the original stays shown.
std::function<bool()> PreviewView::spaceHeld = [] { return false; };


PreviewView::PreviewView(IHostAdapter* host, QGraphicsScene* scene, QWidget* parent)
    : QGraphicsView(scene, parent), clock(&PreviewMonotonicMs), host(host)
{
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    // Set in the past so that the first rubber band paint moves the dashes at once.
    antsNextStep = clock() - 100;
    fitTimer.setSingleShot(true);
    connect(&fitTimer, &QTimer::timeout, this, &PreviewView::ZoomFit);
    if (Preview* p = Scene())
        p->ResetForImage();
    ScheduleFit();
    // Clicks and Tab leave the keyboard focus where it is, for instance in a field being edited.
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true); // image files dropped onto the preview
    // Runs while a rubber band is drawn: the repaints make its dashes move even when the mouse
    // rests.
    connect(&antsTimer, &QTimer::timeout, this, [this] {
        if (this->scene())
            this->scene()->update();
    });
}

PreviewView::~PreviewView() = default;

// Null without a scene or with one of another class; the callers check for it.
Preview* PreviewView::Scene() const
{
    return qobject_cast<Preview*>(scene());
}

// The fit waits for the event loop, by which time the widget may have its real size. fitMode is
// set at once, so a resize that comes first fits as well. Another call before the timer fires
// restarts it, which leaves one fit.
void PreviewView::ScheduleFit()
{
    const std::shared_ptr<Filter> filter = PreviewFilter();
    if (!filter || filter->GetInitialZoomMode() == 3) {
        fitMode = true;
        fitTimer.start(1);
    }
}

void PreviewView::ResetScene()
{
    if (Preview* p = Scene())
        p->ResetForImage();
    ScheduleFit();
}

void PreviewView::RepaintScene()
{
    if (scene())
        scene()->update();
}

// Builds the transform anew from the scene's zoom, so repeated zooming piles up no rounding
// errors. The offset goes in before the scale: with offset (30, 20) and a new zoom of 2 it stays
// (30, 20), while the other order would double it.
void PreviewView::ApplyZoom(bool keepTranslation)
{
    Preview* p = Scene();
    if (!p)
        return;
    const QTransform old = transform();
    QTransform t;
    if (keepTranslation)
        t.translate(old.dx(), old.dy());
    t.scale(p->Zoom(), p->Zoom());
    setTransform(t);
}

// Leaves 20 pixels of width, and the caption plus 25 pixels of height, free. A view of 820x645
// with a caption 20 high and a scene of 1600x1000 gives min(0.5, 0.6) = 0.5. Small scenes are not
// enlarged past 1, and an empty scene answers 1.
double PreviewView::FitZoom() const
{
    Preview* p = Scene();
    const QRectF scene = p ? p->sceneRect() : QRectF();
    if (!p || scene.width() <= 0.0 || scene.height() <= 0.0)
        return 1.0;
    const double fx = (width() - 20) / scene.width();
    const double fy = (height() - p->CaptionSize().height() - 25) / scene.height();
    return std::min(1.0, std::min(fx, fy));
}

void PreviewView::ZoomIn()
{
    // A fit still waiting would undo the zoom made here.
    fitTimer.stop();
    Preview* p = Scene();
    // When SetZoom answers false, nothing is applied or announced and fitMode stays as it was.
    if (p && p->SetZoom(ZoomStepUp(p->Zoom()))) {
        ApplyZoom(true);
        fitMode = false;
        emit geometryChanged(RedrawRestart);
    }
}

void PreviewView::ZoomOut()
{
    fitTimer.stop();
    Preview* p = Scene();
    if (p && p->SetZoom(ZoomStepDown(p->Zoom()))) {
        ApplyZoom(true);
        fitMode = false;
        emit geometryChanged(RedrawRestart);
    }
}

void PreviewView::ZoomFit()
{
    fitTimer.stop();
    Preview* p = Scene();
    if (!p)
        return;
    p->SetZoom(FitZoom());
    ApplyZoom(false);
    RepaintScene();
    // Set after ApplyZoom because a new transform can scroll the view, and scrollContentsBy clears
    // fitMode.
    fitMode = true;
    emit geometryChanged(RedrawRestart);
}

void PreviewView::ZoomOneToOne()
{
    fitTimer.stop();
    Preview* p = Scene();
    if (!p)
        return;
    p->SetZoom(1.0);
    ApplyZoom(true);
    RepaintScene();
    fitMode = false;
    emit geometryChanged(RedrawRestart);
}

// Takes a factor, not a percentage. The old offset is dropped, unlike in the step zooms.
void PreviewView::setZoomLevel(double z)
{
    fitTimer.stop();
    Preview* p = Scene();
    if (!p)
        return;
    p->SetZoom(z);
    ApplyZoom(false);
    RepaintScene();
    fitMode = false;
    emit geometryChanged(RedrawRestart);
}

void PreviewView::ZoomInArea(QPoint P0, QPoint P1)
{
    fitTimer.stop();
    Preview* p = Scene();
    if (!p)
        return;
    // The corners are mapped before the zoom changes, as mapToScene uses the current transform.
    const QPointF a = mapToScene(P0), b = mapToScene(P1);
    const double dx = std::abs(b.x() - a.x()), dy = std::abs(b.y() - a.y());
    // Viewport pixels over scene units give the new zoom directly: an area of 200x200 in a
    // viewport of 800x600 gives min(4, 3) = 3, so the whole area fits. A flat area would divide by
    // zero, so it just gets centred.
    if (dx > 0.0 && dy > 0.0)
        p->SetZoom(std::min(viewport()->width() / dx, viewport()->height() / dy));
    ApplyZoom(false);
    centerOn((a + b) / 2.0);
    fitMode = false;
    emit geometryChanged(RedrawRestart);
}

// The arguments are fractions of the scene's size: 0.5 and 0.5 centre its middle.
void PreviewView::recenterView(double RelativeX, double RelativeY)
{
    const QRectF scene = sceneRect();
    centerOn(RelativeX * scene.width(), RelativeY * scene.height());
    if (Preview* p = Scene())
        p->SetRestartPending();
    fitMode = false;
    emit geometryChanged(RedrawRestart);
}

// Scroll bars, hand dragging and centerOn all end here, so moving the view in one of these ways
// leaves fit mode. The scene is told before the contents move.
void PreviewView::scrollContentsBy(int dx, int dy)
{
    if (Preview* p = Scene())
        p->SetRestartPending();
    QGraphicsView::scrollContentsBy(dx, dy);
    fitMode = false;
    emit geometryChanged(RedrawRestart);
}

void PreviewView::resizeEvent(QResizeEvent* event)
{
    // In fit mode the zoom follows the new size; otherwise it stays and more or less of the scene
    // shows.
    if (fitMode) {
        if (Preview* p = Scene()) {
            p->SetZoom(FitZoom());
            ApplyZoom(false);
            RepaintScene();
            emit geometryChanged(RedrawRestart);
        }
    }
    emit geometryChanged(RedrawRestart);
    if (Preview* p = Scene())
        p->SetRestartPending();
    QGraphicsView::resizeEvent(event);
}

void PreviewView::wheelEvent(QWheelEvent* event)
{
    Preview* p = Scene();
    event->ignore();
    if (!p)
        return;
    const qint64 now = clock();
    const QPoint cursor = event->position().toPoint();
    // The scene point under the cursor is taken when a wheel gesture begins, that is after more
    // than 200 ms of rest. Later steps aim at the same point, so small shifts do not add up.
    if (wheelClock < 0 || now - wheelClock > 200)
        wheelAnchor = mapToScene(cursor);
    wheelClock = now;
    const QPointF centre = mapToScene(QPoint((viewport()->width() - 1) / 2, (viewport()->height() - 1) / 2));
    // The two factors are inverses, so a step up and a step down return to the same zoom: 1
    // becomes 1.111 and then 1 again. A vertical delta of 0 counts as up.
    const double factor = event->angleDelta().y() >= 0 ? 10.0 / 9.0 : 0.9;
    if (p->SetZoom(p->Zoom() * factor)) {
        ApplyZoom(true);
        const QPointF under = mapToScene(cursor);
        // Moves the centre by as much as the anchor slipped: with the centre at x 100, the anchor
        // at 150 and 145 now under the cursor, the new centre is 105, which brings 150 back under
        // the cursor.
        centerOn(centre - (under - wheelAnchor));
        fitMode = false;
        emit geometryChanged(RedrawRestart);
    }
}

// ---- tools -----------------------------------------------------------------------

void PreviewView::SetMode(int mode)
{
    // 1 is the hand, 2 zooms in, 3 zooms out, 4 is the arrow that works on the scene's items;
    // other values change nothing. The cursor is set after the drag mode, because QGraphicsView
    // resets the viewport's cursor when hand dragging ends.
    switch (mode) {
    case 1:
        setDragMode(QGraphicsView::ScrollHandDrag);
        viewport()->setCursor(Qt::OpenHandCursor);
        break;
    case 2:
        setDragMode(QGraphicsView::NoDrag);
        viewport()->setCursor(QCursor(QPixmap(QStringLiteral(":/cursors/magnifying_glass_zoom_in_16_cursor.png")), 6, 5));
        break;
    case 3:
        setDragMode(QGraphicsView::NoDrag);
        viewport()->setCursor(QCursor(QPixmap(QStringLiteral(":/cursors/magnifying_glass_zoom_out_16_cursor.png")), 6, 5));
        break;
    case 4:
        setDragMode(QGraphicsView::NoDrag);
        viewport()->setCursor(QCursor(QPixmap(QStringLiteral(":/cursors/arrow_16_cursor.png"))));
        break;
    default:
        break;
    }
}

void PreviewView::UpdateToolCursor()
{
    SetMode(currentMode);
}

void PreviewView::useHandDrag()
{
    toolMode = currentMode = 1;
    SetMode(1);
}

void PreviewView::useZoomTool()
{
    toolMode = currentMode = 2;
    SetMode(2);
}

void PreviewView::useInPreviewTool()
{
    toolMode = currentMode = 4;
    SetMode(4);
}

// toolMode is left alone, so spaceReleased can return to the chosen tool.
void PreviewView::spacePressed()
{
    currentMode = 1;
    SetMode(1);
}

void PreviewView::spaceReleased()
{
    currentMode = toolMode;
    SetMode(currentMode);
}

void PreviewView::FollowModifiers(Qt::KeyboardModifiers modifiers)
{
    // A release that went to another window (a dialog opened by a Ctrl shortcut)
    // never reached the view: what is held now decides, not a press remembered.
    if (toolMode == 0 || rubberBand)
        return;
    // Ctrl wins over Alt, and Alt over space; with none of them held the chosen tool applies.
    const int mode = (modifiers & Qt::ControlModifier) ? 2
                     : (modifiers & Qt::AltModifier)   ? 3
                     : spaceHeld()                     ? 1
                                                       : toolMode;
    // Mouse moves call this constantly, so the cursor is touched only on a change.
    if (mode != currentMode) {
        currentMode = mode;
        UpdateToolCursor();
    }
}

// The base class is not called, so the arrow keys do not scroll the view from here.
void PreviewView::keyPressEvent(QKeyEvent* event)
{
    if (!event->isAutoRepeat()) {
        if (event->key() == Qt::Key_Control)
            currentMode = 2;
        else if (event->key() == Qt::Key_Alt)
            currentMode = 3;
    }
    UpdateToolCursor();
}

void PreviewView::keyReleaseEvent(QKeyEvent* event)
{
    if (!event->isAutoRepeat() && (event->key() == Qt::Key_Control || event->key() == Qt::Key_Alt)) {
        // The temporary zoom mode ends and the chosen tool comes back: with the hand tool, Ctrl
        // gives mode 2 and its release mode 1 again.
        if (toolMode == 1) {
            setDragMode(QGraphicsView::ScrollHandDrag);
            currentMode = 1;
        } else if (toolMode == 4) {
            setDragMode(QGraphicsView::NoDrag);
            currentMode = 4;
        } else if (toolMode == 2) {
            currentMode = 2;
        }
    }
    UpdateToolCursor();
}

// ---- mouse -----------------------------------------------------------------------

void PreviewView::mousePressEvent(QMouseEvent* event)
{
    // True when no other button was down before, so a second button cannot change the mode in the
    // middle of a drag.
    if (event->buttons() == event->button())
        FollowModifiers(event->modifiers()); // a gesture starts
    Preview* p = Scene();
    if (event->button() == Qt::LeftButton && currentMode != 2 && currentMode != 3) {
        if (toolMode == 4) {
            // Marked as ignored beforehand, so that isAccepted tells afterwards whether an item of
            // the scene took the press. If none did, the press shows the original, as with the
            // hand tool.
            event->ignore();
            QGraphicsView::mousePressEvent(event);
            if (!event->isAccepted() && p) {
                p->setShowOriginal(true);
                RepaintScene();
            }
        } else {
            if (p)
                p->setShowOriginal(true);
            RepaintScene();
            QGraphicsView::mousePressEvent(event);
        }
        return;
    }
    // Zooming out happens on release, so the press does nothing yet.
    if (currentMode == 3) {
        event->ignore();
        return;
    }
    if (currentMode == 2) {
        event->accept();
        if (event->button() == Qt::LeftButton) {
            rubberBand = true;
            // Both corners start at the press, so a click without a move yields an empty band.
            pressPoint = endPoint = event->position().toPoint();
            antsTimer.start(100);
        }
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void PreviewView::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() == Qt::NoButton)
        FollowModifiers(event->modifiers());
    if (currentMode == 2) {
        event->accept();
        if (rubberBand) {
            const QPoint pos = event->position().toPoint();
            endPoint = pos;
            // Movements under 6 pixels ask for no repaint; the release treats such a small band as
            // a click.
            if (std::abs(pos.x() - pressPoint.x()) >= 6 || std::abs(pos.y() - pressPoint.y()) >= 6)
                RepaintScene();
        }
        return;
    }
    if (currentMode == 3)
        return;
    QGraphicsView::mouseMoveEvent(event);
}

void PreviewView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // In the zoom modes the second press of a double click starts no band. In mode 3 its release
    // still zooms out.
    if (currentMode == 2 || currentMode == 3) {
        event->ignore();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

// Sorts the corners, so a drag may go in any direction: from (300, 200) to (100, 50) gives (100,
// 50) to (300, 200). Both are then held inside the scene's area in viewport coordinates.
QRect PreviewView::ClampedRubberBand() const
{
    QPoint tl(std::min(pressPoint.x(), endPoint.x()), std::min(pressPoint.y(), endPoint.y()));
    QPoint br(std::max(pressPoint.x(), endPoint.x()), std::max(pressPoint.y(), endPoint.y()));
    const QRect area = mapFromScene(sceneRect()).boundingRect();
    auto clamp = [&area](QPoint q) {
        // An empty QRect has its right edge left of its left edge, and std::clamp needs ordered
        // limits, hence the std::max.
        return QPoint(std::clamp(q.x(), area.left(), std::max(area.left(), area.right())),
                      std::clamp(q.y(), area.top(), std::max(area.top(), area.bottom())));
    };
    return QRect(clamp(tl), clamp(br));
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event)
{
    Preview* p = Scene();
    // On a release, buttons() holds what is still down, so this is false once the left button is
    // up.
    const bool leftHeld = event->buttons() & Qt::LeftButton;
    if (!leftHeld) {
        // Space also shows the original, so while it is held the release does not hide it.
        if (p && !spaceHeld())
            p->setShowOriginal(false);
        RepaintScene();
    }
    if (currentMode == 2) {
        // Another button was released during the drag, or no band was begun: the band, if there is
        // one, goes on.
        if (leftHeld || !rubberBand) {
            QGraphicsView::mouseReleaseEvent(event);
            return;
        }
        event->accept();
        rubberBand = false;
        antsTimer.stop();
        endPoint = event->position().toPoint();
        const QRect band = ClampedRubberBand();
        // More than 5 pixels in either direction make a band to zoom into; anything smaller is a
        // click that zooms in one step.
        if (band.right() - band.left() > 5 || band.bottom() - band.top() > 5) {
            const QPointF a = mapToScene(band.topLeft()), b = mapToScene(band.bottomRight());
            const double dx = std::abs(b.x() - a.x()), dy = std::abs(b.y() - a.y());
            if (p && dx > 0.0 && dy > 0.0)
                p->SetZoom(std::min(viewport()->width() / dx, viewport()->height() / dy));
            ApplyZoom(false);
            centerOn((a + b) / 2.0);
            fitMode = false;
        } else {
            // The clicked point is kept in scene coordinates before the zoom changes them, and
            // centred afterwards even if the zoom stayed the same.
            const QPointF c = mapToScene(band.topLeft());
            if (p && p->SetZoom(ZoomStepUp(p->Zoom()))) {
                ApplyZoom(true);
                fitMode = false;
                emit geometryChanged(RedrawRestart);
            }
            centerOn(c);
        }
        emit geometryChanged(RedrawRestart);
        RepaintScene();
        UpdateToolCursor();
        return;
    }
    // As with the click above, the point is mapped before the zoom and centred after it.
    if (currentMode == 3 && !leftHeld) {
        const QPointF c = mapToScene(event->position().toPoint());
        if (p && p->SetZoom(ZoomStepDown(p->Zoom()))) {
            ApplyZoom(true);
            fitMode = false;
            emit geometryChanged(RedrawRestart);
        }
        centerOn(c);
        emit geometryChanged(RedrawRestart);
        UpdateToolCursor();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void PreviewView::paintEvent(QPaintEvent* event)
{
    // The scene is painted first, so the band lies on top of it.
    QGraphicsView::paintEvent(event);
    if (!rubberBand)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing, false);
    const qint64 now = clock();
    // The dashes move at most once per 100 ms, however often the view is painted. 8 phases cover
    // one dash of 4 and one gap of 4.
    if (now >= antsNextStep) {
        antsPhase = (antsPhase + 1) % 8;
        antsNextStep = now + 100;
    }
    // The pointer's present position is used, so the band keeps up between move events.
    endPoint = viewport()->mapFromGlobal(QCursor::pos());
    const QRect band = ClampedRubberBand();
    const QLine edges[4] = {QLine(band.topLeft(), band.topRight()), QLine(band.topRight(), band.bottomRight()),
                            QLine(band.bottomRight(), band.bottomLeft()), QLine(band.bottomLeft(), band.topLeft())};
    // The offsets of the two passes differ by 4, half the dash period: at phase 0 they are 7 and
    // 11. White thus falls into the gaps of black, and the band shows on light and dark images.
    for (int pass = 0; pass < 2; ++pass) {
        QPen pen(pass == 0 ? Qt::black : Qt::white);
        pen.setWidth(0);
        pen.setCosmetic(true);
        pen.setDashPattern({4, 4});
        pen.setCapStyle(Qt::SquareCap);
        pen.setJoinStyle(Qt::BevelJoin);
        pen.setDashOffset(pass == 0 ? 7 - antsPhase : 11 - antsPhase);
        painter.setPen(pen);
        for (const QLine& edge : edges)
            painter.drawLine(edge);
    }
}

// Keys may have changed while the pointer was elsewhere, so the mode is brought up to date, unless
// a button is held and a drag may be under way.
void PreviewView::enterEvent(QEnterEvent* event)
{
    if (QGuiApplication::mouseButtons() == Qt::NoButton)
        FollowModifiers(QGuiApplication::keyboardModifiers());
    emit previewEntered(event);
    QGraphicsView::enterEvent(event);
}

void PreviewView::leaveEvent(QEvent* event)
{
    emit previewLeft(event);
    QGraphicsView::leaveEvent(event);
}

void PreviewView::contextMenuEvent(QContextMenuEvent* event)
{
    if (contextMenu)
        contextMenu->exec(event->globalPos());
}

void PreviewView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

// Moves are answered here as well, since the base class would pass them to the scene.
void PreviewView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void PreviewView::dropEvent(QDropEvent* event)
{
    if (event->mimeData() && event->mimeData()->hasUrls() && !event->mimeData()->urls().isEmpty())
        emit droppedData(event->mimeData()->urls());
}

// ---- zoom field ------------------------------------------------------------------

ZoomLineEdit::ZoomLineEdit(QWidget* parent) : QLineEdit(parent) {}

namespace {

// A percentage as typed values show it: rounded to two decimals, without trailing
// zeros ("115" stays 115, not 114.99999999999999).
QString PercentText(double fraction)
{
    // Multiplying by 100 twice keeps two decimals through the rounding: 0.3333 gives 33.33% and
    // 0.5 gives 50%.
    const double percent = std::round(fraction * 100.0 * 100.0) / 100.0;
    return QVariant(percent).toString() + QStringLiteral("%");
}

// The selector's check of what is typed or pasted: a zoom of 12.5 to 3200 with at most
// two decimals as QDoubleValidator takes it, with or without one "%" after it, so that
// a zoom the field showed, cut and pasted back, is taken as typed.
class ZoomValidator : public QDoubleValidator
{
public:
    using QDoubleValidator::QDoubleValidator;

    State validate(QString& input, int& pos) const override
    {
        // The check works on a copy, so the typed text and the caller's cursor position stay
        // unchanged.
        QString number = input;
        const qsizetype percent = number.indexOf(QLatin1Char('%'));
        if (percent >= 0) {
            // "50 % " passes on as "50", while "5%0" and "50%%" are refused.
            if (!number.mid(percent + 1).trimmed().isEmpty())
                return Invalid; // nothing but blanks after the "%"
            number.truncate(percent);
        }
        number = number.trimmed();
        // The cursor may have stood behind the "%", past the end of the shortened text.
        int at = std::min(pos, int(number.size()));
        return QDoubleValidator::validate(number, at);
    }
};

} // namespace

// Called for Return, loss of focus and a choice from the list. Return does not pass through the
// validator's range check, so the limits are applied here again.
void ZoomLineEdit::textModified()
{
    const QString t = text();
    // Text already handled is skipped, so leaving the field after Return does not set the zoom a
    // second time.
    if (t == lastText)
        return;
    lastText = t;
    QString numeric = t;
    numeric.replace(QLatin1Char('%'), QLatin1Char(' '));
    bool ok = false;
    const double value = numeric.trimmed().toDouble(&ok) / 100.0;
    if (!ok) {
        // Nothing to zoom to (an empty field, say): the field shows the zoom again.
        newZoomValue(shownZoom);
        emit NewZoomLevel(shownZoom);
        return;
    }
    // The zoom stays within 0.01 and 32: a typed 5000 is 50 as a factor, becomes 32 and shows as
    // 3200%.
    const double clamped = value < 0.01 ? 0.01 : std::min(32.0, value);
    setText(PercentText(std::abs(clamped - value) > 0.01 ? clamped : value));
    // The rewritten text is remembered, or the next call would take it for new input.
    lastText = text();
    emit NewZoomLevel(clamped);
}

// The box is created without a parent and belongs to the caller; the field belongs to the box and
// is handed out through edit, which must not be null.
QComboBox* MakeZoomSelector(ZoomLineEdit** edit)
{
    auto* box = new QComboBox;
    auto* field = new ZoomLineEdit(box);
    field->setAlignment(Qt::AlignRight);
    field->setMaxLength(7);
    box->setEditable(true);
    box->setLineEdit(field);
    // Without this the box would complete a typed "1" to an entry such as "12.5%".
    box->setCompleter(nullptr);
    // Typed zooms do not join the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->setMinimumContentsLength(7);
    box->addItems({QStringLiteral("12.5%"), QStringLiteral("25%"), QStringLiteral("50%"), QStringLiteral("75%"),
                   QStringLiteral("100%"), QStringLiteral("200%"), QStringLiteral("400%"), QStringLiteral("800%"),
                   QStringLiteral("1600%"), QStringLiteral("3200%")});
    auto* validator = new ZoomValidator(12.5, 3200, 2, box);
    validator->setNotation(QDoubleValidator::StandardNotation);
    // Set after the line edit, to which the box hands the validator on.
    box->setValidator(validator);
    box->setToolTip(QCoreApplication::translate("FilterWindow", "Type to set a new zoom level or choose one from the menu"));
    // The box has put the chosen entry into the field by then, so a choice is handled like typed
    // text.
    QObject::connect(box, &QComboBox::activated, field, &ZoomLineEdit::textModified);
    *edit = field;
    return box;
}

void ZoomLineEdit::newZoomValue(double newZoom)
{
    // Shows a zoom that came from outside. Signals are blocked so that it is not sent back as a
    // new one; the earlier blocking state is restored afterwards. 0.125 shows as 12.50%, 1.15 as
    // 115%.
    const bool blocked = blockSignals(true);
    shownZoom = newZoom;
    // Rounded to the nearest: a typed 115 comes back from the scene as 1.15, whose
    // percentage lies a hair below 115.
    if (newZoom < 1.0)
        setText(QStringLiteral("%1%").arg(100.0 * newZoom, 0, 'f', 2));
    else
        setText(QStringLiteral("%1%").arg(qint64(std::llround(100.0 * newZoom))));
    blockSignals(blocked);
    // Marks the shown text as handled, so that losing the focus does not apply its rounded value.
    lastText = text();
}

namespace {

bool IsUndoOrRedo(const QKeyEvent* event)
{
    return (event->modifiers() & Qt::ControlModifier) && (event->key() == Qt::Key_Z || event->key() == Qt::Key_Y);
}

} // namespace

bool ZoomLineEdit::event(QEvent* event)
{
    // Undo and redo are the window's: the field never claims their keys, so the
    // window's shortcuts take them.
    if (event->type() == QEvent::ShortcutOverride && IsUndoOrRedo(static_cast<QKeyEvent*>(event))) {
        // QLineEdit's own handler would accept the key and keep it from the shortcuts, so it is
        // not called.
        event->ignore();
        return true;
    }
    return QLineEdit::event(event);
}

void ZoomLineEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // The window's shortcuts took undo and redo (see event()); the field never undoes
    // its own text.
    if (IsUndoOrRedo(event)) {
        event->accept();
        return;
    }
    // Return and Escape are the field's: it zooms or shows the zoom again, and the
    // focus stays here.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The text is selected after textModified has rewritten it, so the next digit typed
        // replaces it. Accepting the key keeps it from a surrounding dialog, where Return could
        // press the default button.
        textModified();
        selectAll();
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape) {
        // The typed text is discarded without a signal, as the zoom itself has not changed.
        newZoomValue(shownZoom);
        selectAll();
        event->accept();
        return;
    }
    // Of what is typed, digits and one "." only ("%", letters, a second "." are
    // swallowed); editing keys (Backspace, arrows, Ctrl+A, Ctrl+C, Ctrl+V) work as in
    // any field.
    const QString typed = event->text();
    // Backspace and similar keys carry unprintable text or none, so they pass this test.
    if (!typed.isEmpty() && typed.at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier)) {
        const QChar c = typed.at(0);
        if (!(c.isDigit() || c == QLatin1Char('.')) || (c == QLatin1Char('.') && text().contains(QLatin1Char('.'))))
            return;
    }
    QLineEdit::keyPressEvent(event);
}

void ZoomLineEdit::focusOutEvent(QFocusEvent* event)
{
    // A typed zoom counts even when the user leaves the field without pressing Return.
    textModified();
    QLineEdit::focusOutEvent(event);
}
