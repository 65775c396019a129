#pragma once
// One preview request rendered at one scale: the host image fetched at the needed
// resolution, the stages of the filter's 8-bit pipeline run one after the other over
// the visible part as tasks on the pixel pool, and the result image that the
// display pixmaps are made of. Everything but the stage tasks runs on the GUI thread.
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "filter/ParameterMap.h"
#include "imaging/KLResult.h"
#include "preview/PreviewCommon.h"
#include "imaging/Progress.h"
#include "render/RenderContext.h"
#include "render/RenderStage.h"

// The abort flag the stages of a preview pass poll.
class PreviewRenderAbortTester : public AbortTester
{
public:
    bool IsAborted() override { return aborted.load(std::memory_order_relaxed) != 0; }
    void ThrowIfAborted() override
    {
        if (IsAborted())
            throw RenderAbortException();
    }
    std::atomic<int> aborted{0};
};

class PreviewTile : public QObject
{
    Q_OBJECT

public:
    PreviewTile(double scale, int resampleKind);
    ~PreviewTile() override;

    // visible: image coordinates; render: display coordinates; scaled: the whole
    // image at zoom. Computes the canvases, marks source and result stale and cancels
    // a running pass.
    void SetRequest(const QRectF& visible, const QRectF& render, QSize scaled, double zoom);
    // Fetches the source when it is stale; false when nothing was needed. When
    // another guarded fetch or paint runs, nothing is fetched and needsSource stays.
    bool Prepare();
    // Starts a pass over the first stage; false (and the running pass cancelled)
    // while the previous run has not wound down.
    bool Start();
    // True when nothing ran; otherwise aborts and cancels the run and answers false.
    bool Cancel();
    bool IsRunning() const;
    double Progress() const;
    void StopAfterError();

    // The display pixmaps; null (result) while the result is stale.
    const QPixmap* SourcePixmap(QPoint position);
    const QPixmap* ResultPixmap(QPoint position);

    // What the renderer, the pixmaps and the tests read.
    bool needsSource = false;
    bool resultStale = false;
    const KLRect& RenderCanvas() const { return renderCanvas; }
    const KLRect& DisplayCanvas() const { return displayCanvas; }
    const KLRect& SourceRect() const { return sourceRect; }
    const KLRect& MarginRegion() const { return marginRegion; }
    const QRectF& RenderRect() const { return renderRect; }
    const QRectF& PaintedRect() const { return paintedRect; }
    const PreviewImage& SourceImage() const { return sourceImage; }
    const PreviewImage& ResultImage() const { return resultImage; }
    const RenderContext<unsigned char>& Context() const { return context; }
    int Generation() const { return generation; }
    // Milliseconds the last source fetch took.
    qint64 FetchMs() const { return fetchMs; }
    int ResampleKind() const { return resampleKind; }
    // The 8-bit pipeline whose stages a pass runs: the facade filter's unless set
    // (tests give their own).
    std::function<RenderPipeline<unsigned char>*()> pipelineSource;
    // Masks handed to the passes (empty without a selection).
    bool HoldsMasks() const { return bool(maskView) || bool(scaledMask); }

    // Fills pixmap from image, whose resolution's fromRect maps onto the display
    // canvas, over the painted part of the display canvas.
    void BuildDisplayPixmap(const PreviewImage& image, const KLRect& fromRect, QPixmap& pixmap,
                            const QRectF& painted, QPoint position);

signals:
    void processDone();
    void renderingError(PreviewErrorException e);
    void forcePipelineRerun();

public slots:
    void advanceStage();
    void OnFutureCanceled();

private:
    void FetchSource();
    void LaunchStage();
    void FinishPass();
    void DropMasks();
    void RetryStageLater();

    PreviewImage resultImage;
    QPixmap resultPixmap;
    QPixmap sourcePixmap;
    double scale;
    int resampleKind;
    KLRect renderCanvas;
    KLRect displayCanvas;
    KLRect sourceRect;
    PreviewImage displayImage;
    PreviewRenderAbortTester abortTester;
    QFuture<KLResult> future;
    // One watcher per stage run, so that a late signal of an earlier run never
    // reaches the current one.
    QFutureWatcher<KLResult>* watcher = nullptr;
    RenderStageTaskList<unsigned char> tasks;
    size_t currentStage = 0;
    std::vector<std::shared_ptr<RenderStage<unsigned char>>> stages;
    RenderContext<unsigned char> context;
    ParameterMap parameters;
    PreviewImage stageInput;
    std::shared_ptr<KLImageBuffer> maskBuffer;
    std::shared_ptr<SingleChannelImage<unsigned char>> maskView;
    std::shared_ptr<SingleChannelImage<unsigned char>> scaledMask;
    double totalWeight = 0.0, doneWeight = 0.0, stageWeight = 0.0;
    QRectF paintedRect;
    QRectF visibleRect;
    QRectF renderRect;
    QSize scaledSize;
    double zoom = 0.0;
    bool running = false;
    bool errorReported = false;
    // A stage run was launched and its result not yet read.
    bool stageLaunched = false;
    PreviewImage sourceImage;
    KLRect marginRegion;
    int generation = 1;
    int startedGeneration = 0;
    // The image the masks were taken from (id and rectangle).
    int maskImageID = -1;
    KLRect maskImageRect;
    KLRect filterRegion;
    qint64 fetchMs = 0;
    // The generation whose stage input was fetched from the host (0: copied from the source).
    int stageInputGeneration = 0;
    // Room around the rendered part that a source fetch includes, in render pixels.
    static constexpr int32_t kSourceRoom = 16;
};
