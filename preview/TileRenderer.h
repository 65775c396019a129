#pragma once
// The preview scene's view of the image turned into rendered pixmaps: two tiles
// render the same request, one at a third of the display resolution and one at the
// display resolution (or the image's own when zoomed in). A progressive request
// runs the fast low-resolution pass first and the full one after it; each finished
// pass makes a new pixmap available. GUI thread only; the pixel work runs in the
// tiles' pool tasks, and the renderer never blocks on them.
#include <QObject>
#include <QPoint>
#include <QRectF>
#include <QTimer>

#include "imaging/Stopwatch.h"
#include "preview/PreviewTile.h"

class TileRenderer : public QObject
{
    Q_OBJECT

public:
    TileRenderer();
    ~TileRenderer() override;

    // Decides progressive rendering, computes the draw origin and the render
    // rectangle, cancels both tiles and hands the request to both; answers origin.
    QPoint SetRequest(QPoint& origin, const QRectF& exposed, const QRectF& sceneRect, const QRectF& viewport,
                      double zoom);
    const QPixmap* CurrentPixmap(QPoint position);
    const QPixmap* UnfilteredPixmap(QPoint position);
    const QPixmap* FullResUnfilteredPixmap(QPoint position);
    // The full-resolution pass has run for more than 1000 ms.
    bool ShowProgress() const;
    double Progress() const;
    void Abort();
    void CancelAndWait();

    // Both tiles, their clocks and the last passes' times (for the harness and the tests).
    PreviewTile& LowResTile() { return lowResTile; }
    PreviewTile& FullResTile() { return fullResTile; }
    bool IsProgressive() const { return progressive; }
    bool LowResPending() const { return lowResPending; }
    bool FullResWaiting() const { return pollTimer.isActive(); }
    void SetClock(Stopwatch::TickSource now, int64_t ticksPerSecond);
    int64_t LowResMs() const { return lowResStopwatch.ElapsedMs(); }
    int64_t FullResMs() const { return fullResStopwatch.ElapsedMs(); }

signals:
    void newPixmapAvailable();
    void renderingError(PreviewErrorException e);
    void FullResCompleted();
    void forcePipelineRerun();

public slots:
    void Step1();
    void Step2();
    void processError(PreviewErrorException e);
    void forwardRerunRequest();

private slots:
    void ProcessLowRes();
    void ProcessFullRes();
    void LowResProcessingDone();
    void FullResProcessingDone();

private:
    void StartLowRes();
    void StartFullRes();
    // Runs a start so that nothing it throws leaves a timer's slot.
    template <typename Start>
    void Guarded(Start&& start);

    bool progressive = false;
    bool lowResPending = false;
    PreviewTile lowResTile;
    PreviewTile fullResTile;
    Stopwatch lowResStopwatch;
    Stopwatch fullResStopwatch;
    QTimer pollTimer;
};
