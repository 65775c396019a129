#pragma once
// The scene behind the editor's large preview. It holds no items: the viewport grey,
// the matte of transparent images, the rendered image with its soft shadow, the
// "before" half of a split view with its divider and the document name are painted
// in drawBackground, the progress bar of a slow full-resolution pass in
// drawForeground, both in viewport pixels. The scene requests new tiles after any
// change of view geometry, carries the window's render steps into the tile renderer,
// reports the visible part of the image to the navigator and shows preview failures
// one box at a time. GUI thread only.
#include <QFont>
#include <QGraphicsScene>
#include <QImage>
#include <QPoint>
#include <QRectF>
#include <QSize>
#include <QTimer>

#include "filter/ParameterMap.h"
#include "preview/PreviewCommon.h"
#include "preview/TileRenderer.h"

class IHostAdapter;

// Index of the window's split-mode combo box: 0 none, 1 "before" above, 2 "before"
// left, 3 "before" below, 4 "before" right.
enum SPLITMODE
{
    SPLIT_NONE = 0,
    SPLIT_HORIZONTAL_AB = 1,
    SPLIT_VERTICAL_BA = 2,
    SPLIT_HORIZONTAL_BA = 3,
    SPLIT_VERTICAL_AB = 4,
};

class Preview : public QGraphicsScene
{
    Q_OBJECT

public:
    Preview(QObject* parent, IHostAdapter* host);
    ~Preview() override;

    // Clamps to 0.01..32 and keeps the scaled scene at least 3 pixels wide and high;
    // false when the zoom did not change.
    bool SetZoom(double z);
    void ResetForImage();
    bool StopRendering();

    double Zoom() const { return zoom; }
    TileRenderer& Renderer() { return renderer; }
    QPoint DrawOrigin() const { return drawOrigin; }
    bool RequestMade() const { return requestMade; }
    bool RestartPending() const { return restartPending; }
    void SetRestartPending() { restartPending = true; }
    bool ErrorState() const { return errorState; }
    bool ShowOriginal() const { return showOriginal; }
    int SplitMode() const { return splitMode; }
    QSize CaptionSize() const { return captionSize; }
    double ProgressValue() const { return progress; }
    bool ProgressShown() const { return progressShown; }

    // The matte brush the settings ask for, with the checkerboard of "Preview Matte" 0.
    static QBrush MatteBrush();

signals:
    void CurrentRectangleChanged(QRectF Footprint);
    void CurrentZoomChanged(double newZoom);
    void forcePipelineRerun();
    void PreviewProcessingDone();

public slots:
    void GeometryHasChanged();
    void RunFilterStep1();
    void RunFilterStep2();
    void abortRendering();
    void setSplitMode(SPLITMODE newMode);
    void showError(PreviewErrorException e);
    void setShowOriginal(bool Original);
    void allDone();
    void forwardRerunRequest();
    void updateProgress();

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    void DrawShadow(QPainter* painter, int x, int y, int w, int h);
    void PaintImage(QPainter* painter, const QRectF& rect);
    bool HasImage() const;
    // Runs a render step; failures suspend painting until geometry or parameters change.
    template <typename Step>
    bool HandleStepErrors(Step&& step);
    QSize ViewportSize() const;

    IHostAdapter* host;
    double zoom = 0.0;
    bool restartPending = true;
    bool showOriginal = false;
    TileRenderer renderer;
    QPoint drawOrigin;
    bool requestMade = false;
    int splitMode = 0;
    bool errorBoxShowing = false;
    bool errorState = false;
    ParameterMap lastParameters;
    double progress = 0.0;
    QFont captionFont;
    QSize captionSize{-1, -1};
    QString caption;
    bool drawing = false;
    QImage cornerImage[4]; // top-left, top-right, bottom-left, bottom-right
    QTimer progressTimer;
    bool progressShown = false;
};
