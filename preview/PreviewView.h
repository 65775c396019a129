#pragma once
// The view of the preview scene: the zoom model (fixed zoom steps, wheel zoom around
// the cursor, fit, 1:1, zoom to a dragged rectangle), the tools (hand, zoom in, zoom
// out, the in-preview tool) with their cursors and keyboard overrides, the "before"
// view while the mouse button is held, the marching-ants rubber band, dropped files
// and the context menu. Every change of zoom, scroll position or size is reported as
// a restart of the redraw steps. GUI thread only.
#include <QGraphicsView>
#include <QLineEdit>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QTimer>
#include <QUrl>
#include <functional>

class IHostAdapter;
class Preview;
class QMenu;

// The window's reasons to redraw: 1 a timer tick, 2 a restart, 3 start the timer.
enum RedrawReason
{
    RedrawTick = 1,
    RedrawRestart = 2,
    RedrawStart = 3,
};

// The zoom steps, largest first.
extern const double kPreviewZoomSteps[25];
// The smallest step above z (32 when none is) and the largest below it (0.01).
double ZoomStepUp(double z);
double ZoomStepDown(double z);

class PreviewView : public QGraphicsView
{
    Q_OBJECT

public:
    PreviewView(IHostAdapter* host, QGraphicsScene* scene, QWidget* parent = nullptr);
    ~PreviewView() override;

    void ResetScene();
    void UpdateToolCursor();
    // The rubber band's corners, clamped to the image's area on screen.
    QRect ClampedRubberBand() const;

    QMenu* contextMenu = nullptr; // set by the window; not owned
    int ToolMode() const { return toolMode; }
    int CurrentMode() const { return currentMode; }
    bool FitMode() const { return fitMode; }
    bool RubberBandActive() const { return rubberBand; }
    Preview* Scene() const;

    // Milliseconds of a monotonic clock (the wheel's bursts); tests set their own.
    std::function<qint64()> clock;
    // Whether the Space key is held (the window's flag); the release of a mouse
    // button keeps the "before" view while it is.
    static std::function<bool()> spaceHeld;

signals:
    void geometryChanged(RedrawReason reason);
    void droppedData(QList<QUrl> urls);
    void previewEntered(QEvent* event);
    void previewLeft(QEvent* event);

public slots:
    void ZoomIn();
    void ZoomOut();
    void ZoomFit();
    void ZoomOneToOne();
    void ZoomInArea(QPoint P0, QPoint P1);
    void recenterView(double RelativeX, double RelativeY);
    void useHandDrag();
    void useZoomTool();
    void useInPreviewTool();
    void setZoomLevel(double zoom);
    void spacePressed();
    void spaceReleased();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // The view's transform becomes a pure scale by the scene's zoom (keeping the
    // translation unless told not to).
    void ApplyZoom(bool keepTranslation);
    double FitZoom() const;
    void SetMode(int mode);
    // The temporary tool of the modifiers held now (Ctrl zoom in, Alt zoom out), else
    // the hand while Space is held, else the chosen tool; not during a drag.
    void FollowModifiers(Qt::KeyboardModifiers modifiers);
    void RepaintScene();
    void ScheduleFit();

    IHostAdapter* host;
    qint64 wheelClock = -1;
    QPointF wheelAnchor;
    QPoint pressPoint;
    QPoint endPoint;
    bool rubberBand = false;
    int toolMode = 0;
    int currentMode = 0;
    QTimer antsTimer;
    // The fit that follows a reset; a zoom the user asks for first supersedes it.
    QTimer fitTimer;
    int antsPhase = 0;
    qint64 antsNextStep = 0;
    bool fitMode = false;
};

// The line edit of the toolbar's zoom box: a typed percentage becomes a zoom request,
// and the scene's zoom is shown as a percentage. An entry that reads as no number (an
// emptied field) shows the zoom again: the field never stays empty.
class QComboBox;

class ZoomLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit ZoomLineEdit(QWidget* parent = nullptr);
    double ShownZoom() const { return shownZoom; }

signals:
    void NewZoomLevel(double zoom);

public slots:
    void textModified();
    void newZoomValue(double newZoom);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    double shownZoom = 1.0;
    QString lastText;
};

// The toolbar's zoom selector: editable through a new ZoomLineEdit (set in *edit),
// listing the zoom steps from 12.5% to 3200%. What is typed is taken as typed: no
// step completes it ("80" is not 800%). A pasted zoom may carry its "%" ("60.00%").
QComboBox* MakeZoomSelector(ZoomLineEdit** edit);
