#pragma once
// The strip of the stand-alone host's images: one item per image (its file index),
// each thumbnail drawn on a base picture with a frame, a queue of items whose
// thumbnail must be rendered (handed out nearest the current item first), the
// current item and the selection with the strip's own click rules, drag scrolling
// with a flick, and thumbnails that follow the strip's height. The window renders
// the thumbnails, one per redraw tick. GUI thread only.
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QItemSelectionModel>
#include <QList>
#include <QListWidget>
#include <QPropertyAnimation>
#include <QRect>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "imaging/Image.h"

class QScrollBar;

class MultipleThumbnailsWidget : public QListWidget
{
    Q_OBJECT

public:
    MultipleThumbnailsWidget(QWidget* parent, int itemSize, float widthRatio, int orientation, bool showNames,
                             float heightRatio, bool wrapAround);
    ~MultipleThumbnailsWidget() override;

    void AddImage(int fileIndex, const Image<unsigned char>& image, const QString& name, const QString& toolTip);
    void SetThumbnail(int fileIndex, const Image<unsigned char>& image, bool relayout);
    void QueueAllThumbnails();
    // Puts the image's item back on the queue (nothing when it has none or is queued).
    void QueueThumbnail(int fileIndex);
    int TakeNearestPendingThumbnail();
    void GetSelectedIndexes(std::vector<int>& out);
    QList<int> SelectedIndexes() const;
    void SetAllSelected(bool selected);
    void SelectOnlyCurrent();
    void SetItemStyleSheet(const QString& extra);
    void ScrollToCurrent(int row, QItemSelectionModel::SelectionFlags flags, bool emitChange, bool animate,
                         bool force);
    // Fits rect into size x (fx, fy): out rect scaled and rounded, at least 1 x 1.
    static void FitRectIntoSize(const KLRect& rect, double fx, double fy, QSize size, KLRect& out, double& scale);
    // The normal and selected pixmaps of a thumbnail in a W x H box; a null icon
    // when the image does not fit.
    QIcon ThumbnailIcon(const Image<unsigned char>& image, int W, int H);
    void UpdateItemGeometry(QSize size);

    int heightForWidth(int w) const override;
    // Across the strip: twice the item size to start with, the item size at the least
    // (what a splitter that holds the strip may shrink it to).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int MaxItemSize() const { return maxItemSize; }
    int PendingCount() const { return int(pendingThumbnails.size()); }
    int FileIndexOfRow(int row) const;
    // Milliseconds since the press (the flick's clock); tests set their own.
    std::function<qint64()> clock;

signals:
    void CurrentItemChangedSignal(int p_OldIndex, int p_NewIndex);
    void MaximumItemSizeChanged(int p_NewMaximumItemSize);

public slots:
    void filesRemoved(QList<int> ids);
    void GotoNextImage();
    void GotoPreviousImage();
    void OnRangeChanged(int minRange, int maxRange);
    void OnScrollAnimationFinished();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int Along(const QPoint& p) const { return orientation == 1 ? p.x() : p.y(); }
    int PullBack(int v) const;
    int RowOf(QListWidgetItem* item) const { return row(item); }

    int itemSize;
    int maxItemSize;
    float widthRatio;
    int orientation;
    bool showNames;
    float heightRatio;
    QList<QListWidgetItem*> pendingThumbnails;
    std::shared_ptr<QImage> normalBase;
    std::shared_ptr<QImage> selectedBase;
    bool wrapAround;
    bool dragging = false;
    QPoint pressPos;
    int pressScrollValue = 0;
    QScrollBar* scrollBar = nullptr;
    std::shared_ptr<QPropertyAnimation> scrollAnimation;
    qint64 pressTime = 0;
    int rangeMin = 0, rangeMax = 0;
    int animationDuration = 500;
    std::vector<std::pair<int, int>> dragSamples;
};
