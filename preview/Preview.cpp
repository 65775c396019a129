/*
 * Carries a change of view or parameters through to pixels on screen. Zoom, geometry and image
 * changes only set restartPending; the next background paint turns that into one tile request to
 * the renderer and sets requestMade, which both render steps wait for before they start. The
 * renderer's signals then trigger repaints, which draw whatever pixmap it has by that time. Render
 * steps and painting both run through HandleStepErrors, so a failure there sets errorState and
 * stops image painting until geometry or parameters differ from lastParameters.
 */
#include "preview/Preview.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsView>
#include <QPainter>
#include <QRegion>
#include <QSettings>
#include <algorithm>

#include "filter/IGeneralFilter.h"
#include "filter/Preferences.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/KLColor.h"
#include "platform/prompt/Prompt.h"

namespace {

// The greys in DrawShadow climb to 190, one short of this value, so the shadow fades into the
// viewport without an edge. Changing one means changing the other.
const QColor kViewportGrey(191, 191, 191);

// Without a filter instance this yields the default map, the same value lastParameters starts
// with, so the comparison in drawBackground works in either case.
ParameterMap CurrentParameters()
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    return facade ? facade->GetParameters() : MakeDefaultParameterMap();
}

// Puts the painter back however the paint ends.
class PainterRestore
{
public:
    explicit PainterRestore(QPainter* p) : p_(p) { p_->save(); }
    ~PainterRestore() { p_->restore(); }
    // A copy would call restore() a second time for a single save(), which unbalances the
    // painter's state stack.
    PainterRestore(const PainterRestore&) = delete;
    PainterRestore& operator=(const PainterRestore&) = delete;

private:
    QPainter* p_;
};

// The fallback is text in the stored format, so defaults and saved values go through the same
// parser.
QColor SettingColour(const QSettings& settings, const char* key, const char* fallback)
{
    KLColor colour;
    colour.FromString(settings.value(QString::fromLatin1(key), QString::fromLatin1(fallback)).toString());
    int r = 0, g = 0, b = 0;
    colour.GetRgb(r, g, b);
    return QColor(r, g, b);
}

} // namespace

Preview::Preview(QObject* parent, IHostAdapter* host)
    : QGraphicsScene(parent), host(host), lastParameters(MakeDefaultParameterMap())
{
    // The resources must be registered before the corner image is read from ":/corner.png" below.
    InitPreviewResources();
    setBackgroundBrush(QBrush(Qt::gray, Qt::SolidPattern));
    const QSize out = PreviewOutputSize();
    setSceneRect(0, 0, out.width(), out.height());
    ResetForImage();
    connect(&renderer, &TileRenderer::newPixmapAvailable, this, [this] { update(); });
    connect(&renderer, &TileRenderer::renderingError, this, &Preview::showError);
    connect(&renderer, &TileRenderer::FullResCompleted, this, &Preview::allDone);
    connect(&renderer, &TileRenderer::forcePipelineRerun, this, &Preview::forwardRerunRequest);
    connect(&progressTimer, &QTimer::timeout, this, &Preview::updateProgress);
    // The picture serves as the bottom-right corner as it is; the other three are flips of it.
    // Flipping vertically gives the top-right one, horizontally the bottom-left one, and both ways
    // the top-left one.
    const QImage corner = QImage(QStringLiteral(":/corner.png")).convertToFormat(QImage::Format_RGB32);
    cornerImage[3] = corner;
    cornerImage[0] = corner.mirrored(true, true);
    cornerImage[1] = corner.mirrored(false, true);
    cornerImage[2] = corner.mirrored(true, false);
}

Preview::~Preview() = default;

bool Preview::HasImage() const
{
    return host && host->GetImageCount() != 0 && host->GetCurrentImageID() != -1;
}

QSize Preview::ViewportSize() const
{
    const QList<QGraphicsView*> list = views();
    return list.isEmpty() ? QSize() : list.first()->viewport()->size();
}

// Before the first call zoom is 0, which keeps drawBackground from painting anything.
bool Preview::SetZoom(double z)
{
    const double old = zoom;
    zoom = std::max(0.01, std::min(32.0, z));
    if (zoom == old)
        return false;
    // The scaled scene is never narrower or lower than 3 pixels; an empty scene has
    // no size to keep.
    const QRectF scene = sceneRect();
    // A scene 100 wide at zoom 0.01 would be 1 pixel wide, so zoom rises to 0.03. The height test
    // then works with the raised zoom and can only raise it further.
    if (scene.width() > 0.0 && zoom * scene.width() < 3.0)
        zoom = 3.0 / scene.width();
    if (scene.height() > 0.0 && zoom * scene.height() < 3.0)
        zoom = 3.0 / scene.height();
    restartPending = true;
    emit CurrentZoomChanged(zoom);
    return true;
}

// Clearing requestMade makes the render steps wait until a paint has requested tiles for the new
// image, so they don't work on the old request.
void Preview::ResetForImage()
{
    const QSize out = PreviewOutputSize();
    setSceneRect(0, 0, out.width(), out.height());
    restartPending = true;
    requestMade = false;
    errorState = false;
    captionFont = QFont(font().family(), 10);
    caption = host ? host->GetDocumentName() : QString();
    captionSize = caption.isEmpty() ? QSize(0, 0) : QFontMetrics(captionFont).size(Qt::TextSingleLine, caption);
    update();
}

bool Preview::StopRendering()
{
    renderer.CancelAndWait();
    return true;
}

// Preview errors and lack of memory also drop restartPending, because a pending restart would make
// drawBackground clear errorState and repeat the failing step at once. Any other exception ends
// the step without a message and leaves both flags as they are. The result is true only when the
// step ran to its end.
template <typename Step>
bool Preview::HandleStepErrors(Step&& step)
{
    try {
        step();
        return true;
    } catch (const PreviewErrorException& e) {
        errorState = true;
        restartPending = false;
        showError(e);
    } catch (const std::bad_alloc&) {
        errorState = true;
        restartPending = false;
        showError(PreviewErrorException(KLResult::kOutOfMemory));
    } catch (...) {
    }
    return false;
}

void Preview::GeometryHasChanged()
{
    restartPending = true;
}

void Preview::RunFilterStep1()
{
    if (!HasImage())
        return;
    // The request is made while painting, since only the paint knows the exposed rectangle. So
    // this asks for a repaint and tries again a millisecond later, as often as needed.
    if (!requestMade) {
        update();
        QTimer::singleShot(1, this, &Preview::RunFilterStep1);
        return;
    }
    progress = 0.0;
    // The delayed repaint gives drawForeground a chance to show the progress bar if the step is
    // still busy after 100 ms.
    QTimer::singleShot(100, this, [this] { update(); });
    HandleStepErrors([this] { renderer.Step1(); });
}

void Preview::RunFilterStep2()
{
    if (!host || host->GetImageCount() == 0)
        return;
    // With no request yet there is no result of step 1 to build on, so the retry starts the
    // sequence at step 1 again.
    if (!requestMade) {
        update();
        QTimer::singleShot(1, this, &Preview::RunFilterStep1);
        return;
    }
    // From here updateProgress polls the renderer ten times a second.
    progressTimer.start(100);
    HandleStepErrors([this] { renderer.Step2(); });
}

void Preview::abortRendering()
{
    renderer.Abort();
}

void Preview::setSplitMode(SPLITMODE newMode)
{
    splitMode = int(newMode);
    update();
}

void Preview::showError(PreviewErrorException e)
{
    // An error that arrives while PromptCritical is still running is dropped, not queued, so boxes
    // can't pile up when several tiles fail for the same reason.
    if (errorBoxShowing)
        return;
    errorBoxShowing = true;
    PromptCritical(QApplication::focusWidget(), PreviewFilterName(), e.message);
    errorBoxShowing = false;
}

void Preview::setShowOriginal(bool Original)
{
    showOriginal = Original;
    update();
}

void Preview::allDone()
{
    // The full value is set before the repaint, so the bar's last appearance is a filled one.
    progress = 1.0;
    if (progressShown)
        update();
    emit PreviewProcessingDone();
}

void Preview::forwardRerunRequest()
{
    emit forcePipelineRerun();
}

void Preview::updateProgress()
{
    // progressShown is tested too because the bar needs one more repaint to disappear after the
    // renderer stops asking for it.
    if (renderer.ShowProgress() || progressShown)
        update();
}

QBrush Preview::MatteBrush()
{
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(Pref::FilterDialogGroup));
    const int matte = settings.value(QString::fromLatin1(Pref::PreviewMatte), 0).toInt();
    switch (matte) {
    case 0: {
        // A size of at least 1 keeps the board from becoming a null image. The board is two
        // squares wide and high, 16 x 16 for the default of 8, and the brush repeats it; the
        // second colour fills the top-right and bottom-left squares.
        const int s = std::max(1, settings.value(QString::fromLatin1(Pref::PreviewCheckerboardSize), 8).toInt());
        const QColor c1 = SettingColour(settings, Pref::PreviewCheckerboardColor1, "RGB: 204 204 204 ");
        const QColor c2 = SettingColour(settings, Pref::PreviewCheckerboardColor2, "RGB: 255 255 255  ");
        QImage board(2 * s, 2 * s, QImage::Format_RGB32);
        board.fill(c1);
        QPainter p(&board);
        p.fillRect(s, 0, s, s, c2);
        p.fillRect(0, s, s, s, c2);
        // Painting must end before the image is handed to the brush.
        p.end();
        return QBrush(board);
    }
    case 1:
        return QBrush(Qt::black);
    case 2:
        return QBrush(Qt::gray);
    case 3:
        return QBrush(Qt::white);
    case 4:
        return QBrush(SettingColour(settings, Pref::CustomMatteColor, "RGB: 0 255 255 "));
    default:
        return QBrush(kViewportGrey);
    }
}

void Preview::drawBackground(QPainter* painter, const QRectF& rect)
{
    // The drawing flag stays set while an error box raised by the paint is open, so a nested
    // repaint returns here instead of entering PaintImage again.
    if (zoom == 0.0 || drawing)
        return;
    if (!HasImage()) {
        restartPending = false;
        requestMade = true;
        painter->fillRect(rect, Qt::white);
        drawing = false;
        return;
    }
    if (errorState) {
        if (!restartPending && CurrentParameters() == lastParameters)
            return; // the failed step's picture stays until something changes
        errorState = false;
    }
    drawing = true;
    // Recorded before painting, so that after a failure the test above compares against the
    // parameters that failed.
    lastParameters = CurrentParameters();
    HandleStepErrors([&] { PaintImage(painter, rect); });
    drawing = false;
}

void Preview::PaintImage(QPainter* painter, const QRectF& rect)
{
    const QList<QGraphicsView*> list = views();
    if (list.isEmpty())
        return;
    QGraphicsView* view = list.first();
    const QSize vp = view->viewport()->size();
    if (restartPending) {
        const QSize out = PreviewOutputSize();
        if (sceneRect() != QRectF(0, 0, out.width(), out.height()))
            setSceneRect(0, 0, out.width(), out.height());
        if (renderer.LowResTile().IsRunning() || renderer.FullResTile().IsRunning())
            emit renderer.forcePipelineRerun();
        // The request goes out before any pixmap is fetched below, so the pixmaps asked for in
        // this paint already belong to the new geometry.
        renderer.SetRequest(drawOrigin, rect, sceneRect(), QRectF(0, 0, vp.width(), vp.height()), zoom);
        requestMade = true;
    }
    const QRectF visible = rect.intersected(sceneRect());

    {
        const PainterRestore restore(painter);
        // The view's scroll and zoom are dropped because the renderer's pixmaps are already
        // scaled; all drawing in this block uses viewport pixels.
        painter->resetTransform();
        painter->fillRect(QRect(QPoint(0, 0), vp), kViewportGrey);

        const PixelLayout format = host->GetImageFormat({});
        QBrush matte;
        const bool wantMatte = format.hasAlpha;
        if (wantMatte) {
            matte = MatteBrush();
            painter->setBrushOrigin(int(visible.x() * zoom), int(visible.y() * zoom));
        }
        const QPixmap* pix = showOriginal
                                 ? renderer.FullResUnfilteredPixmap(drawOrigin)
                                 : renderer.CurrentPixmap(view->viewport()->mapToGlobal(drawOrigin));
        // Without a pixmap the image counts as having no height, so the caption can still be
        // drawn.
        int imageBottom = drawOrigin.y();
        if (pix) {
            if (wantMatte)
                painter->fillRect(QRect(drawOrigin, pix->size()), matte);
            painter->drawPixmap(drawOrigin, *pix);
            DrawShadow(painter, drawOrigin.x(), drawOrigin.y(), pix->width(), pix->height());
            imageBottom = drawOrigin.y() + pix->height();
        }

        // The "before" half is painted over the finished picture. Odd sizes lose no row or column:
        // with h = 101, mode 1 copies rows 0 to 49 and mode 3 the 51 rows from 50 on.
        if (splitMode != 0) {
            if (const QPixmap* before = renderer.UnfilteredPixmap(drawOrigin)) {
                const int x0 = drawOrigin.x(), y0 = drawOrigin.y();
                const int w = before->width(), h = before->height();
                QLine divider;
                switch (splitMode) {
                case 1:
                    painter->drawPixmap(QPoint(x0, y0), *before, QRect(0, 0, w, h / 2));
                    divider = QLine(x0, y0 + h / 2, x0 + w, y0 + h / 2);
                    break;
                case 2:
                    painter->drawPixmap(QPoint(x0, y0), *before, QRect(0, 0, w / 2, h));
                    divider = QLine(x0 + w / 2, y0, x0 + w / 2, y0 + h);
                    break;
                case 3:
                    painter->drawPixmap(QPoint(x0, y0 + h / 2), *before, QRect(0, h / 2, w, h - h / 2));
                    divider = QLine(x0, y0 + h / 2, x0 + w, y0 + h / 2);
                    break;
                default:
                    painter->drawPixmap(QPoint(x0 + w / 2, y0), *before, QRect(w / 2, 0, w - w / 2, h));
                    divider = QLine(x0 + w / 2, y0, x0 + w / 2, y0 + h);
                    break;
                }
                painter->setPen(QPen(Qt::gray));
                painter->drawLine(divider);
            }
        }

        const int H = vp.height();
        // The caption appears only if the image leaves its line free. In a viewport 600 high with
        // a 16 pixel caption, the image may reach down to 583 at most.
        if (imageBottom <= (H - 1) - captionSize.height() && !caption.isEmpty()) {
            painter->setPen(Qt::black);
            painter->setFont(captionFont);
            painter->drawText(QRect(QPoint(0, H - 1 - captionSize.height()), QPoint(vp.width() - 1, H - 1)),
                              Qt::AlignHCenter, caption);
        }
    }

    if (restartPending) {
        const KLRect image = host->GetImageRect();
        const QSize out = PreviewOutputSize();
        // Scene units are output pixels, while the signal reports image pixels. An image 4000 wide
        // with an output of 1000 gives a factor of 4, so a visible left edge at 100 is reported as
        // 400. An empty output uses 1 to avoid dividing by zero.
        const double sx = out.width() > 0 ? double(image.Width()) / out.width() : 1.0;
        const double sy = out.height() > 0 ? double(image.Height()) / out.height() : 1.0;
        emit CurrentRectangleChanged(
            QRectF(visible.x() * sx, visible.y() * sy, visible.width() * sx, visible.height() * sy));
    }
    // Cleared last because the block above still needs it, and because a paint cut short by an
    // unreported exception then repeats its request next time.
    restartPending = false;
}

void Preview::DrawShadow(QPainter* painter, int x, int y, int w, int h)
{
    static const int kGrey[14] = {144, 151, 157, 163, 168, 173, 177, 180, 183, 185, 187, 188, 189, 190};
    const int m = std::min(w, h);
    // Small images get a weaker shadow: full strength from a shorter side of 200, half at 114,
    // none at 28 or less, where the two corners of a side would run into each other.
    if (m < 200)
        painter->setOpacity(std::clamp((m - 28) / 172.0, 0.0, 1.0));
    // One ring per grey, darkest next to the image. The lines stay 15 pixels away from the
    // corners, which the corner images fill.
    for (int i = 0; i < 14; ++i) {
        painter->setPen(QColor(kGrey[i], kGrey[i], kGrey[i]));
        painter->drawLine(x + 15, y - 1 - i, x + w - 15, y - 1 - i);
        painter->drawLine(x - 1 - i, y + 15, x - 1 - i, y + h - 15);
        painter->drawLine(x + w + i, y + 15, x + w + i, y + h - 15);
        painter->drawLine(x + 15, y + h + i, x + w - 15, y + h + i);
    }
    // Each corner image clipped to the L outside the image: its arm beside the image
    // (across) and its arm below or above it (along).
    struct Corner
    {
        int index, px, py, sx, sy; // corner point, outward signs
    };
    const Corner corners[4] = {{0, x - 1, y - 1, -1, -1}, {1, x + w, y - 1, 1, -1},
                               {2, x - 1, y + h, -1, 1}, {3, x + w, y + h, 1, 1}};
    const QPoint at[4] = {{x - 15, y - 15}, {x + w - 15, y - 15}, {x - 15, y + h - 15}, {x + w - 15, y + h - 15}};
    for (const Corner& c : corners) {
        // Rectangles between two corner pixels, both included, in any order.
        auto span = [](int x0, int y0, int x1, int y1) {
            return QRect(QPoint(std::min(x0, x1), std::min(y0, y1)), QPoint(std::max(x0, x1), std::max(y0, y1)));
        };
        // The arms reach back to where the straight lines begin (15 pixels in).
        const int inX = c.sx > 0 ? 14 : 15, inY = c.sy > 0 ? 14 : 15;
        // The inner reach differs by side because of where the lines stop. On the left the arm
        // ends at x + 14 and the line starts at x + 15; on the right the line ends at x + w - 15
        // and the arm starts at x + w - 14. Equal reaches would overlap or leave a gap.
        QRegion clip(span(c.px, c.py - c.sy * inY, c.px + c.sx * 14, c.py + c.sy * 15));
        clip += span(c.px - c.sx * inX, c.py, c.px + c.sx * 15, c.py + c.sy * 14);
        painter->setClipRegion(clip);
        painter->drawImage(at[c.index], cornerImage[c.index]);
    }
    // The caller goes on to draw the split view and the caption with this painter, so neither clip
    // nor opacity may remain.
    painter->setClipping(false);
    painter->setOpacity(1.0);
}

void Preview::drawForeground(QPainter* painter, const QRectF& rect)
{
    (void)rect;
    const bool show = renderer.ShowProgress();
    if (show || progressShown) {
        progressShown = true;
        const PainterRestore restore(painter);
        painter->resetTransform();
        // Once the renderer no longer wants the bar, the last stored value is kept, which is 1.0
        // after allDone.
        if (show)
            progress = renderer.Progress();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QSize vp = ViewportSize();
        // A 1000 x 500 viewport puts a 200 x 10 bar at (400, 450) with a margin of 3, and half the
        // progress fills 97 of the inner 194 pixels.
        const int x = int(0.4 * vp.width()), y = int(0.9 * vp.height());
        const int bw = int(0.2 * vp.width()), bh = std::max(2, int(0.02 * vp.height()));
        const int r = int(0.33 * bh);
        painter->setPen(QPen(Qt::black));
        painter->setBrush(QBrush(Qt::black));
        painter->drawRoundedRect(QRect(x, y, bw, bh), r, r, Qt::AbsoluteSize);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QBrush(Qt::gray));
        painter->drawRect(QRect(x + r, y + r, int((bw - 2 * r) * progress), bh - 2 * r));
    }
    // This paint still showed the bar. Dropping the flag and repainting 100 ms later leaves the
    // final state visible briefly, then removes it.
    if (!show && progressShown) {
        progressShown = false;
        QTimer::singleShot(100, this, [this] { update(); });
    }
}
