/*
 * Schedules two tiles over one request so that a coarse picture can appear before the sharp one.
 * SetRequest must come first, as it sets the mode and the rectangles; Step1 then starts the coarse
 * pass, or the full one directly when not progressive. A start that finds a tile running, or gets
 * no source pixels, is tried again from a timer. The end of the coarse pass triggers the full one,
 * and CurrentPixmap picks the best result that is not stale.
 */
#include "preview/TileRenderer.h"

#include <QCoreApplication>
#include <QSettings>
#include <algorithm>
#include <cmath>

#include "filter/Preferences.h"
#include "imaging/Resampler.h"

// The poll timer repeats until StartFullRes gets through or a new coarse start stops it.
TileRenderer::TileRenderer() : lowResTile(3.0, kResizeTriangle), fullResTile(1.0, kResizeNearestByOffsets)
{
    connect(&lowResTile, &PreviewTile::processDone, this, &TileRenderer::LowResProcessingDone);
    connect(&fullResTile, &PreviewTile::processDone, this, &TileRenderer::FullResProcessingDone);
    connect(&lowResTile, &PreviewTile::renderingError, this, &TileRenderer::processError);
    connect(&fullResTile, &PreviewTile::renderingError, this, &TileRenderer::processError);
    connect(&lowResTile, &PreviewTile::forcePipelineRerun, this, &TileRenderer::forwardRerunRequest);
    connect(&fullResTile, &PreviewTile::forcePipelineRerun, this, &TileRenderer::forwardRerunRequest);
    connect(&pollTimer, &QTimer::timeout, this, &TileRenderer::ProcessFullRes);
}

TileRenderer::~TileRenderer()
{
    pollTimer.stop();
}

void TileRenderer::SetClock(Stopwatch::TickSource now, int64_t ticksPerSecond)
{
    lowResStopwatch = Stopwatch(now, ticksPerSecond);
    fullResStopwatch = Stopwatch(now, ticksPerSecond);
}

QPoint TileRenderer::SetRequest(QPoint& origin, const QRectF& exposed, const QRectF& sceneRect,
                                const QRectF& viewport, double zoom)
{
    {
        QSettings settings;
        settings.beginGroup(QString::fromLatin1(Pref::FilterDialogGroup));
        settings.beginGroup(PreviewFilterName());
        // Read on each request, so a changed preference takes effect with the next one. From a
        // zoom of 2.0 on, only the full pass runs.
        progressive = settings.value(QString::fromLatin1(Pref::UseProgressivePreview), true).toBool() && zoom < 2.0;
    }
    const QRectF visible = exposed.intersected(sceneRect);
    const QSize out = PreviewOutputSize();
    const QSize scaled(std::max(4, int(std::floor(out.width() * zoom + 0.5))),
                       std::max(4, int(std::floor(out.height() * zoom + 0.5))));
    const int viewW = int(viewport.width());
    const int viewH = int(viewport.height());
    // Per axis: an image larger than the view is rendered where it is exposed and
    // drawn from the viewport's edge; a smaller one is rendered whole and centred.
    auto axis = [zoom](int scaledSide, int viewSide, double visibleStart, double visibleSide, int& originOut,
                       int& start, int& side) {
        // At zoom 0.5 in a view 800 wide, an image of 4000 scales to 2000: it is drawn from 0, and
        // a visible part starting at 1000 and 1600 wide gives start 500 and side 800. An image of
        // 1000 scales to 500 and is drawn whole from (800 - 500) / 2 = 150.
        if (scaledSide > viewSide) {
            originOut = 0;
            start = int(std::floor(zoom * visibleStart + 0.5));
            side = int(zoom * visibleSide);
        } else {
            originOut = (viewSide - scaledSide) / 2;
            start = 0;
            side = scaledSide;
        }
    };
    int ox, oy, rx, ry, rw, rh;
    axis(scaled.width(), viewW, visible.x(), visible.width(), ox, rx, rw);
    axis(scaled.height(), viewH, visible.y(), visible.height(), oy, ry, rh);
    origin = QPoint(ox, oy);
    lowResTile.Cancel();
    fullResTile.Cancel();
    for (Stopwatch* watch : {&lowResStopwatch, &fullResStopwatch}) {
        watch->Pause();
        watch->Reset();
    }
    const QRectF render(rx, ry, rw, rh);
    lowResTile.SetRequest(visible, render, scaled, zoom);
    fullResTile.SetRequest(visible, render, scaled, zoom);
    return origin;
}

template <typename Start>
void TileRenderer::Guarded(Start&& start)
{
    try {
        start();
    } catch (const std::bad_alloc&) {
        // Running out of memory keeps its own code, so that receivers can tell it from other
        // failures.
        emit renderingError(PreviewErrorException(KLResult::kOutOfMemory));
    } catch (...) {
        emit renderingError(PreviewErrorException(KLResult::kError));
    }
}

void TileRenderer::Step1()
{
    if (progressive)
        StartLowRes();
    else
        StartFullRes();
}

void TileRenderer::Step2() {}

void TileRenderer::StartLowRes()
{
    // Stays set until the pass really starts. ProcessLowRes checks it, so surplus timer shots
    // after the start do nothing.
    lowResPending = true;
    pollTimer.stop();
    fullResTile.Cancel();
    // A cancelled tile may still be running; waiting through the event loop keeps the window
    // responsive.
    if (fullResTile.IsRunning() || lowResTile.IsRunning()) {
        QTimer::singleShot(0, this, &TileRenderer::ProcessLowRes);
        return;
    }
    lowResTile.Prepare();
    if (lowResTile.needsSource) {
        // Another fetch holds the host: try again on a later turn of the event loop.
        QTimer::singleShot(1, this, &TileRenderer::ProcessLowRes);
        return;
    }
    lowResPending = false;
    lowResStopwatch.Reset();
    lowResStopwatch.Start();
    lowResTile.Start();
    // Lets the view draw the newly fetched source while the pass is still running.
    emit newPixmapAvailable();
}

void TileRenderer::StartFullRes()
{
    if (fullResTile.IsRunning() || lowResTile.IsRunning()) {
        fullResTile.Cancel();
        pollTimer.start(5);
        return;
    }
    fullResStopwatch.Reset();
    fullResTile.Prepare();
    if (fullResTile.needsSource) {
        pollTimer.start(5);
        return;
    }
    // Polling ends only once the source is there. The stopwatch starts after the fetch, so
    // ShowProgress counts rendering time alone.
    pollTimer.stop();
    fullResStopwatch.Start();
    fullResTile.Start();
}

void TileRenderer::ProcessLowRes()
{
    if (!lowResPending)
        return;
    Guarded([this] { StartLowRes(); });
}

void TileRenderer::ProcessFullRes()
{
    Guarded([this] { StartFullRes(); });
}

void TileRenderer::LowResProcessingDone()
{
    // Marks the older full result as outdated, or CurrentPixmap would prefer it to the new coarse
    // one.
    if (progressive)
        fullResTile.resultStale = true;
    lowResStopwatch.Pause();
    emit newPixmapAvailable();
    // When a newer coarse start is waiting, a full pass now would only delay it.
    if (!lowResPending)
        QTimer::singleShot(0, this, &TileRenderer::ProcessFullRes);
}

void TileRenderer::FullResProcessingDone()
{
    fullResStopwatch.Pause();
    emit FullResCompleted();
    emit newPixmapAvailable();
}

// Prefers the full result, then the coarse one, then the unfiltered source.
const QPixmap* TileRenderer::CurrentPixmap(QPoint position)
{
    if (!fullResTile.resultStale)
        return fullResTile.ResultPixmap(position);
    if (progressive && !lowResTile.resultStale)
        return lowResTile.ResultPixmap(position);
    return lowResTile.SourcePixmap(position);
}

const QPixmap* TileRenderer::UnfilteredPixmap(QPoint position)
{
    if (fullResTile.needsSource)
        return lowResTile.SourcePixmap(position);
    return fullResTile.SourcePixmap(position);
}

const QPixmap* TileRenderer::FullResUnfilteredPixmap(QPoint position)
{
    return fullResTile.SourcePixmap(position);
}

bool TileRenderer::ShowProgress() const
{
    return fullResTile.IsRunning() && int(fullResStopwatch.ElapsedMs()) > 1000;
}

double TileRenderer::Progress() const
{
    return fullResTile.IsRunning() ? fullResTile.Progress() : 0.0;
}

void TileRenderer::Abort()
{
    lowResTile.Cancel();
    fullResTile.Cancel();
    for (Stopwatch* watch : {&lowResStopwatch, &fullResStopwatch}) {
        watch->Pause();
        watch->Reset();
    }
}

// Cancelling only asks the tiles to stop, so this waits until both have. Events other than user
// input are handled meanwhile, so slots can run before it returns.
void TileRenderer::CancelAndWait()
{
    Abort();
    while (fullResTile.IsRunning() || lowResTile.IsRunning())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TileRenderer::processError(PreviewErrorException e)
{
    emit renderingError(e);
}

void TileRenderer::forwardRerunRequest()
{
    emit forcePipelineRerun();
}
