/*
 * Builds a small neutral picture of the host's current image, paints it with the box of the
 * visible part, and renders hovered settings from the same reduced pixels. BuildImage prepares the
 * display canvas, the render source and the masks; the first paint or NewImage runs it. Setting
 * paths wait in a global queue that RunRendering empties from a zero timer: each finished picture
 * is cached, and shown if its path is still the current one. Renders run events, so the image can
 * change during one; imageGeneration reveals that, and the outdated result is dropped.
 */
#include "preview/ThumbnailWidget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "filter/IGeneralFilter.h"
#include "filter/SettingReader.h"
#include "hostlink/IHostAdapter.h"
#include "imaging/DepthConversion.h"
#include "platform/prompt/Prompt.h"
#include "effects/VelostraFilter.h"
#include "effects/RenderImage.h"
#include "render/RenderRequest.h"

// The queued paths carry no owner, so a new image in one navigator also drops the paths that
// another one has queued.
QStringList SettingRenderQueue;
bool SettingRenderActive = false;

namespace {

// Every colour channel 192 and, with alpha, an opaque alpha.
void FillGrey(Image<unsigned char>& image)
{
    const KLRect b = image.Bounds();
    const PixelLayout& l = image.layout;
    for (int32_t y = b.top; y < b.bottom; ++y) {
        unsigned char* p = image.RowPtr(y);
        for (int32_t x = 0; x < b.Width(); ++x, p += image.pixelStrideT) {
            for (int32_t c = 0; c < l.colourChannels; ++c)
                p[l.ColourIndex(c)] = 192;
            if (l.hasAlpha)
                p[l.AlphaIndex()] = 255;
        }
    }
}

// A non-owning buffer over an image's pixels.
std::shared_ptr<KLImageBuffer> ViewOf(const Image<unsigned char>& image)
{
    // The result holds a bare pointer to the pixels, so the image must stay alive until the render
    // that uses this buffer has returned.
    return std::make_shared<KLImageBuffer>(image.buffer.data, image.buffer.rowBytes, image.Bounds(), 1,
                                           image.layout.totalChannels);
}

} // namespace

// Equal minimum and maximum sizes fix the panel at side by side pixels. No image is read here;
// that waits for the first paint or for NewImage.
ThumbnailWidget::ThumbnailWidget(IHostAdapter* host, int side) : QFrame(nullptr), host(host)
{
    InitPreviewResources();
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setMinimumSize(side, side);
    setMaximumSize(side, side);
}

ThumbnailWidget::~ThumbnailWidget() = default;

// Clearing the queue does not stop a render under way: its loop finishes that one path and then
// finds nothing more to take. A true answer means that this end is still to come.
bool ThumbnailWidget::ClearRenderQueue()
{
    SettingRenderQueue.clear();
    return SettingRenderActive;
}

// Wraps pixels for painting without copying them, so their owner must live as long as the QImage.
// With three channels and no alpha the owner is the image itself; for other layouts it is the
// array of four bytes per pixel handed back in store.
std::shared_ptr<QImage> ThumbnailWidget::DisplayImage(const PreviewImage& image, std::shared_ptr<QByteArray>& store)
{
    const int w = image->Bounds().Width(), h = image->Bounds().Height();
    if (!image->layout.hasAlpha && image->layout.totalChannels == 3) {
        host->ColorCorrectForDisplay(*image, QPoint(0, 0), nullptr);
        store.reset();
        return std::make_shared<QImage>(image->Data(), w, h, image->buffer.rowBytes, QImage::Format_RGB888);
    }
    // The product is computed in qsizetype, so a large size does not overflow int.
    store = std::make_shared<QByteArray>(qsizetype(w) * 4 * h, '\0');
    host->ColorCorrectForDisplay(*image, QPoint(0, 0), reinterpret_cast<unsigned char*>(store->data()));
    return std::make_shared<QImage>(reinterpret_cast<const uchar*>(store->constData()), w, h, w * 4,
                                    QImage::Format_ARGB32);
}

void ThumbnailWidget::NewImage()
{
    BuildImage();
    update();
}

// The queue, the cache and the generation are reset before the checks for a host and an image, so
// setting pictures of the former image go even when there is nothing new to build.
void ThumbnailWidget::BuildImage()
{
    SettingRenderQueue.clear();
    renderedSettings.clear();
    ++imageGeneration;
    if (!host || host->GetImageCount() == 0 || host->GetCurrentImageID() == -1)
        return;
    try {
        // Set before the work starts, so that a build that throws is not repeated by every later
        // paint; after that only NewImage tries again.
        initialised = true;
        const QRect contents = contentsRect();
        const int W = contents.right() - contents.left();
        const int H = contents.bottom() - contents.top();
        const KLRect R(0, 0, W, H);
        imageRect = host->GetImageRect();
        const PixelLayout layout = host->GetImageFormat({});
        canvas = std::make_shared<Image<unsigned char>>(layout, R);
        // Setting renders read this copy, because DisplayImage hands the canvas itself to the
        // colour correction when it has three channels and no alpha.
        renderSource = std::make_shared<Image<unsigned char>>(layout, R);
        if (!host->GetImageIDs().isEmpty()) {
            FillGrey(*canvas);
            const int iw = imageRect.Width(), ih = imageRect.Height();
            if (iw > W || ih > H) {
                // The larger of the two ratios makes both sides fit. A 4000 x 3000 image in a 200
                // x 200 panel gives s = 20 and a thumbnail of 200 x 150. A 4000 x 10 image would
                // get a height of 0, which is raised to 2.
                const double s = std::max(double(iw) / W, double(ih) / H);
                const int w = std::max(2, std::min(W, int(iw / s)));
                const int h = std::max(2, std::min(H, int(ih / s)));
                thumbnail = std::make_shared<Image<unsigned char>>(layout, KLRect(0, 0, w, h));
                host->GetScaledInputImage(thumbnail->buffer, QSize(w, h));
            } else {
                // An image that already fits keeps its own size and is not enlarged.
                thumbnail = std::make_shared<Image<unsigned char>>(layout, imageRect);
                host->GetPyramidImage(*thumbnail, QSize(iw, ih), true);
            }
            const int w = thumbnail->Bounds().Width(), h = thumbnail->Bounds().Height();
            KLRect& b = thumbnail->buffer.bounds;
            // Centring moves the bounds and leaves the pixels where they are: 200 x 150 in 200 x
            // 200 gets a top of 25. The overlap copies below then place the thumbnail by these
            // bounds.
            b.Offset(KLPoint((W - w) / 2 - b.left, (H - h) / 2 - b.top));
            placement = QRect(QPoint(b.left, b.top), QPoint(b.right, b.bottom));
            footprint = QRectF(placement.left(), placement.top(), placement.right() - placement.left() + 1,
                               placement.bottom() - placement.top() + 1);
            if (!layout.hasAlpha) {
                CopyImageOverlap(*canvas, *thumbnail, thumbnail->Bounds());
                CopyImageOverlap(*renderSource, *canvas, canvas->Bounds());
            } else {
                // Transparent parts are shown on white: the thumbnail is blended over a white
                // image into a layout without alpha, and that goes to the canvas. As renderSource
                // is copied from the canvas, setting renders start from the flattened pixels too.
                PixelLayout flatLayout = layout;
                flatLayout.hasAlpha = false;
                flatLayout.RecomputeTotalChannels();
                Image<unsigned char> flat(flatLayout, thumbnail->Bounds());
                Image<unsigned char> white(flatLayout, R);
                white.FillRect(255, R);
                BlendAlphaOver(thumbnail->Bounds(), *thumbnail, white, flat);
                CopyImageOverlap(*canvas, flat, flat.Bounds());
                CopyImageOverlap(*renderSource, *canvas, canvas->Bounds());
            }
            neutralImage = DisplayImage(canvas, displayBuffer);
        }
        // Masks belong to one image: without a selection the former image's go.
        if (host->HasMask()) {
            std::shared_ptr<KLImageBuffer> m = host->GetMaskBuffer();
            if (m && m->bytesPerChannel == 1) {
                fullMask = m;
            } else if (m) {
                // A mask of one byte per channel is shared as it is; a deeper one is converted
                // into a new one-byte buffer with the same bounds.
                fullMask = std::make_shared<KLImageBuffer>(m->bounds, 1, 1);
                KLResult copied;
                CopyMaskBuffer(copied, m->bounds, PixelLayout(4, 1, false), m, *fullMask);
            }
            if (thumbnail) {
                // The filter rectangle is reduced with the thumbnail's own ratio on each axis,
                // then rounded half up. With an image 4000 wide and a thumbnail 200 wide, sx is
                // 0.05 and a left edge of 1015 becomes 50.75, so 51.
                const KLRect f = host->GetFilterRect();
                const double sx = double(thumbnail->Bounds().Width()) / imageRect.Width();
                const double sy = double(thumbnail->Bounds().Height()) / imageRect.Height();
                auto r = [](double v) { return int32_t(std::floor(v + 0.5)); };
                scaledMask = std::make_shared<SingleChannelImage<unsigned char>>(
                    KLRect(r(f.left * sx), r(f.top * sy), r(f.right * sx), r(f.bottom * sy)));
                host->GetScaledMaskImage(scaledMask->buffer,
                                         QSize(thumbnail->Bounds().Width(), thumbnail->Bounds().Height()));
            }
        } else {
            scaledMask.reset();
            fullMask.reset();
        }
        shownImage = neutralImage;
        outOfMemory = false;
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
        PromptCritical(QApplication::focusWidget(), PreviewFilterName(),
                       QCoreApplication::translate("ThumbnailWidget",
                                                   "The filter ran out of available memory while rendering the "
                                                   "preview image."));
    } catch (...) {
    }
}

// Turns the visible part from image coordinates into panel coordinates: scale first, then add the
// offsets of the thumbnail and the frame. With sx = 0.05, a placement at 0 and contents starting
// at 1, x = 1000 becomes 50 and then 51.
void ThumbnailWidget::setCurrentRectangle(QRectF Footprint)
{
    const double sx = double(placement.right() - placement.left() + 1) / std::max(1, imageRect.right - imageRect.left);
    const double sy = double(placement.bottom() - placement.top() + 1) / std::max(1, imageRect.bottom - imageRect.top);
    double x = Footprint.x() * sx, w = Footprint.width() * sx;
    double y = Footprint.y() * sy, h = Footprint.height() * sy;
    // Written as a negation so that NaN, which fails both comparisons, gives an empty box too.
    if (!(w > 0.0 && h > 0.0))
        w = h = 0.0;
    x += placement.left() + contentsRect().left();
    y += placement.top() + contentsRect().top();
    if (qFuzzyCompare(x, footprint.x()) && qFuzzyCompare(y, footprint.y()) && qFuzzyCompare(w, footprint.width()) &&
        qFuzzyCompare(h, footprint.height()))
        return;
    footprint = QRectF(x, y, w, h);
    // The repaint waits for a later turn of the event loop, and is dropped if the widget is gone
    // by then.
    QTimer::singleShot(0, this, [this] { update(); });
}

// The queue is left alone: a setting still being rendered goes to the cache but not on screen, as
// its path no longer equals currentSetting.
void ThumbnailWidget::RevertToNeutral()
{
    shownImage = neutralImage;
    currentSetting = QString();
    update();
}

// A running loop looks at the queue again before each render, so paths added meanwhile need no new
// start.
void ThumbnailWidget::ScheduleRendering()
{
    if (!SettingRenderActive)
        QTimer::singleShot(0, this, &ThumbnailWidget::RunRendering);
}

// An empty path brings back the neutral picture, and a cached one is shown at once. Any other path
// goes to the front of the queue, ahead of the pre-render requests, and the former picture stays
// visible until its render is done.
void ThumbnailWidget::ShowThisSetting(QString path)
{
    if (path.isEmpty() && currentSetting.isEmpty())
        return;
    if (path == currentSetting)
        return;
    currentSetting = path;
    if (path.isEmpty()) {
        shownImage = neutralImage;
        currentSetting = QString();
        update();
        return;
    }
    if (auto it = renderedSettings.constFind(path); it != renderedSettings.constEnd()) {
        shownImage = *it;
        update();
        return;
    }
    SettingRenderQueue.prepend(path);
    ScheduleRendering();
}

// These paths go to the back, so a hovered setting is rendered before them. Paths already in the
// cache are skipped by the loop.
void ThumbnailWidget::PreRenderTheseSettings(QStringList path)
{
    SettingRenderQueue.append(path);
    ScheduleRendering();
}

// The cached pictures must go first, or the loop would skip their paths. Other waiting paths are
// dropped with the queue. A picture on screen stays, since shownImage holds its own reference.
void ThumbnailWidget::ReRenderTheseSettings(QStringList path)
{
    SettingRenderQueue.clear();
    for (const QString& p : path)
        renderedSettings.remove(p);
    if (!path.isEmpty()) {
        SettingRenderQueue.append(path);
        ScheduleRendering();
    }
}

// The inner loop takes paths from the front until none is left. The outer loop goes round again
// only when the image changed during a render, and then starts from the new image and masks.
void ThumbnailWidget::RunRendering()
{
    if (!thumbnail || !renderSource || !host)
        return;
    const QPointer<ThumbnailWidget> alive(this);
    // However the loop ends, it no longer runs.
    struct ActiveScope
    {
        ActiveScope() { SettingRenderActive = true; }
        // It touches nothing but the global flag, so it can still run after the widget was deleted
        // during a render.
        ~ActiveScope() { SettingRenderActive = false; }
    } active;
    try {
        bool again = true;
        while (again && thumbnail && renderSource) {
            again = false;
            const int generation = imageGeneration;
            const std::shared_ptr<Filter> current = PreviewFilter();
            // The thumbnails get a filter object of their own, created from the id of the
            // preview's filter, or from id 0 when there is none.
            const std::shared_ptr<Filter> filter = CreateFilter(current ? current->GetFilterId() : 0);
            if (!filter)
                return;
            const PixelLayout layout = host->GetImageFormat({});
            const KLRect thumbBounds = thumbnail->Bounds();
            // These local references keep the pixels and masks alive if BuildImage replaces the
            // members while a render runs its events.
            const PreviewImage source = renderSource;
            const std::shared_ptr<SingleChannelImage<unsigned char>> mask = scaledMask;
            const std::shared_ptr<KLImageBuffer> full = fullMask;
            auto input = std::make_shared<Image<unsigned char>>(layout, thumbBounds);
            auto output = std::make_shared<Image<unsigned char>>(layout, thumbBounds);
            CopyImageOverlap(*output, *source, output->Bounds());
            CopyImageOverlap(*input, *source, input->Bounds());
            // The render expects the thumbnail at the origin, where the reduced mask rectangle was
            // computed too. Bounds with a top of 25 are moved by -25, and only after the copies
            // above, which need the centred position to find the overlap.
            const KLPoint back(-thumbBounds.left, -thumbBounds.top);
            input->buffer.bounds.Offset(back);
            output->buffer.bounds.Offset(back);

            while (!SettingRenderQueue.isEmpty()) {
                const QString path = SettingRenderQueue.takeFirst();
                if (renderedSettings.contains(path))
                    continue;
                // Fetched anew for each path, so that values read from one setting do not carry
                // over into the next.
                ParameterMap params = host->GetParameters(host->GetCurrentImageID());
                // A setting that cannot be read is not rendered (nor cached) under its name.
                if (!SettingReader::Read(path, params))
                    continue;
                const KLRect image = host->GetImageRect();
                // Tells the filter how far the image was reduced: 200 pixels for 4000 give 0.05.
                const double scale = double(thumbBounds.Width()) / std::max(1, image.Width());
                RenderRequest request(nullptr, nullptr, filter, scale, true, params, layout, image,
                                      host->GetFilterRect(), host->GetWholeImageRect(),
                                      kRenderPurposeNavigatorThumbnail, ViewOf(*input), ViewOf(*output),
                                      mask ? ViewOf(*mask) : std::shared_ptr<KLImageBuffer>(), full,
                                      input->Bounds());
                request.randomValue = host->GetImageOption(host->GetCurrentImageID());
                const KLResult result = RenderImage(request);
                // The render runs the events while it waits for its tasks: the window may
                // have been closed, and this widget deleted, meanwhile.
                if (!alive)
                    return;
                if (generation != imageGeneration) {
                    // Rendered from the former image: dropped, and rendered again from the
                    // new one when it is still wanted.
                    if (path == currentSetting)
                        SettingRenderQueue.prepend(path);
                    again = true;
                    break;
                }
                // A failed render is not cached, so the path can be queued again later.
                if (!result.IsDone())
                    continue;
                auto shown = std::make_shared<Image<unsigned char>>(layout, source->Bounds());
                FillGrey(*shown);
                // The output moves to its centred place for the copy onto the grey panel, then
                // back to the origin for the next path.
                output->buffer.bounds.Offset(KLPoint(thumbBounds.left, thumbBounds.top));
                CopyImageOverlap(*shown, *output, output->Bounds());
                output->buffer.bounds.Offset(back);
                std::shared_ptr<QByteArray> store;
                const std::shared_ptr<QImage> wrapped = DisplayImage(shown, store);
                // The deep copy is needed because wrapped only points into shown or store, and
                // both end with this turn of the loop.
                auto preview = std::make_shared<QImage>(wrapped->copy(0, 0, wrapped->width(), wrapped->height()));
                renderedSettings.insert(path, preview);
                if (path == currentSetting) {
                    shownImage = preview;
                    update();
                }
                emit settingRendered(path);
            }
        }
    } catch (const std::bad_alloc&) {
        PromptCritical(QApplication::focusWidget(), PreviewFilterName(), PreviewOutOfMemoryText());
    } catch (...) {
    }
}

// Gives the position within the thumbnail as fractions from 0 to 1. It tests buttons() because a
// move event reports held buttons there. When it answers false, rx and ry are not set.
bool ThumbnailWidget::RelativePoint(QMouseEvent* event, double& rx, double& ry) const
{
    if (!(event->buttons() & Qt::LeftButton))
        return false;
    const QPoint pos = event->position().toPoint();
    const int midX = (placement.left() + placement.right()) / 2;
    const int midY = (placement.top() + placement.bottom()) / 2;
    // With a placement from 0 to 199 the middle is 99, so a click at 149 gives 50 / 200 + 0.5 =
    // 0.75. Positions beyond the thumbnail are clamped, so a drag past the edge stays at the edge.
    rx = std::clamp(double(pos.x() - midX) / (placement.right() - placement.left() + 1) + 0.5, 0.0, 1.0);
    ry = std::clamp(double(pos.y() - midY) / (placement.bottom() - placement.top() + 1) + 0.5, 0.0, 1.0);
    return true;
}

void ThumbnailWidget::mousePressEvent(QMouseEvent* event)
{
    double rx, ry;
    if (!RelativePoint(event, rx, ry))
        return;
    event->accept();
    emit viewRecentered(rx, ry);
}

void ThumbnailWidget::mouseMoveEvent(QMouseEvent* event)
{
    double rx, ry;
    if (!RelativePoint(event, rx, ry))
        return;
    event->accept();
    // Moves that give the same fractions, as beyond an edge, emit nothing. The initial -1 lies
    // outside the range, so the first move does emit.
    if (rx != lastRelativeX || ry != lastRelativeY)
        emit viewRecentered(rx, ry);
    lastRelativeX = rx;
    lastRelativeY = ry;
}

void ThumbnailWidget::paintEvent(QPaintEvent* event)
{
    {
        // The braces end the guard before the drawing starts. If it was not acquired, this paint
        // shows grey and a later one tries the build again.
        const PreviewBusyGuard guard;
        // The first paint builds the reduced image (when the host is free); it never
        // asks for another paint.
        if (!initialised && guard.Acquired() && !outOfMemory)
            BuildImage();
    }
    const QRect contents = contentsRect();
    if (!initialised || !shownImage) {
        // Nothing to show yet: the panel's grey, no image is read.
        QPainter painter(this);
        painter.fillRect(contents, QColor(192, 192, 192));
        painter.end();
        QFrame::paintEvent(event);
        return;
    }
    // One pixel is kept free on each side, because the pen is 2 wide and reaches one pixel to
    // either side of the line.
    const QRectF inner(contents.left() + 1, contents.top() + 1, contents.width() - 2, contents.height() - 2);
    // Unlike std::clamp, this has a defined result when hi is below lo, as in a panel less than 2
    // pixels wide.
    auto clampTo = [](double v, double lo, double hi) { return lo > v ? lo : std::min(hi, v); };
    const double x0 = clampTo(footprint.x(), inner.left(), inner.right());
    const double x1 = clampTo(footprint.x() + footprint.width(), inner.left(), inner.right());
    const double y0 = clampTo(footprint.y(), inner.top(), inner.bottom());
    const double y1 = clampTo(footprint.y() + footprint.height(), inner.top(), inner.bottom());
    const QRectF box(x0, y0, x1 - x0, y1 - y0);
    if (!contents.contains(box.toAlignedRect(), true))
        return;
    QPainter painter(this);
    painter.drawImage(QRectF(contents), *shownImage, QRectF(shownImage->rect()));
    QPen pen(QColor(255, 74, 74));
    pen.setWidth(2);
    painter.setPen(pen);
    const double w = box.width(), h = box.height();
    painter.drawLine(QPointF(x0, y0), QPointF(x0 + w, y0));
    painter.drawLine(QPointF(x0 + w, y0), QPointF(x0 + w, y0 + h));
    painter.drawLine(QPointF(x0 + w, y0 + h), QPointF(x0, y0 + h));
    painter.drawLine(QPointF(x0, y0 + h), QPointF(x0, y0));
    painter.end();
    QFrame::paintEvent(event);
}
