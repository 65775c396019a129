#pragma once
// The image strip under the work area: one square item per image of the host, the
// host's image id in each item's user role (the strip calls it the file index).
// The window speaks to it only through these operations, which the preview's own
// strip offers under the same names.
#include <QItemSelectionModel>
#include <QListWidget>
#include <vector>

class ImageStrip : public QListWidget
{
    Q_OBJECT

public:
    ImageStrip(QWidget* parent, int itemSize);

    // Appends an item showing image, with the tool tip (the name when empty).
    void AddImage(int fileIndex, const QImage& image, const QString& name, const QString& toolTip);
    void SetThumbnail(int fileIndex, const QImage& image, bool repaint);
    // File indexes of the selected items, in strip order.
    void GetSelectedIndexes(std::vector<int>& out) const;
    QList<int> SelectedIndexes() const;
    void SetAllSelected(bool selected);
    void SelectOnlyCurrent();
    // Makes a row current with the flags when it differs (or when forced) and
    // scrolls it into view; rows outside the strip are ignored.
    void ScrollToCurrent(int row, QItemSelectionModel::SelectionFlags flags, bool emitChange, bool animate,
                         bool force);
    int MaxItemSize() const { return itemSize_; }
    int FileIndexOfRow(int row) const;

signals:
    void CurrentItemChangedSignal(int oldIndex, int newIndex);
    void MaximumItemSizeChanged(int size);

public slots:
    void filesRemoved(QList<int> ids);
    void GotoNextImage();
    void GotoPreviousImage();

private:
    void OnCurrentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);

    int itemSize_;
    bool quiet_ = false;
};
