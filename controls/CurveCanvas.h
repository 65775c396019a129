#pragma once
// The square on which the tone curves are drawn and their control points edited
// with the mouse, and the two gradient bars beside it (output range on the left,
// input range below) whose click mirrors canvas and bars on both axes.
//
// The canvas never touches parameters: it edits the ToneCurveSet of its control and
// reports by signals (curveChanged, mouseMoved for the input and output fields,
// AddUndoStep at the end of a drag).
#include <QWidget>

class ToneCurveSet;

class CurveCanvas : public QWidget
{
    Q_OBJECT

public:
    // plotSize S: the side of the unit square; the widget is (S + 4) x (S + 4).
    CurveCanvas(QWidget* parent, int plotSize, bool grayOnly);

    void SetCurveSet(ToneCurveSet* curves) { curves_ = curves; }
    void SetChannel(int channel);
    int Channel() const { return channel_; }
    bool IsDragging() const { return dragging_; }

    // The x of the point of the current channel nearest to the widget position p
    // (mirrored first when the orientation is flipped) within the hit radius; -1
    // when none.
    float FindPointNear(QPoint p) const;
    // Curve coordinates to the pixel they are drawn at, and the pointer position to
    // the curve coordinates an edit puts there (both honour the orientation).
    QPoint DrawingPosition(float x, float y) const;
    QPointF EditingPosition(QPoint p) const;

    // The process-wide orientation of every canvas and bar: true mirrors both axes.
    static bool Flipped();
    static void SetFlipped(bool flipped);

signals:
    void curveChanged();
    void mouseMoved(float x, float y, bool selected, bool readOnly);
    void AddUndoStep();
    void selectionChanged(bool selected);

public slots:
    // Values 0..100 typed into the control's input and output fields.
    void changeInput(double d);
    void changeOutput(double d);
    void deleteSelectedPoint();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint Mirrored(QPoint p) const;
    float Selected() const;
    bool HasPointAt(float x) const;
    void DrawChannel(class QPainter& painter, int channel);

    float hitRadius_ = 10.0f;
    ToneCurveSet* curves_ = nullptr;
    int channel_ = 0;
    int grabOffsetX_ = 0;
    int grabOffsetY_ = 0;
    bool dragging_ = false;
    QPoint lastCursor_;
    int horizontalMotion_ = 0;
    bool grayOnly_;
    bool endPointGrabbed_ = false;
    int plotSize_;
    std::vector<QPointF> samples_; // the polyline of one channel, reused for each
};

// A gradient bar: white to black along its length (reversed when flipped); a click
// flips every canvas and bar.
class CanvasBar : public QWidget
{
    Q_OBJECT

public:
    explicit CanvasBar(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
