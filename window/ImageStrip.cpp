/*
 * Shows images as one horizontal row of thumbnails and reports which one is current. Each item
 * carries its file index in Qt::UserRole, and callers work with that index because rows shift when
 * images are removed. Changes of the current item pass through OnCurrentItemChanged, which turns
 * them into a signal with the old and new file index. The shared quiet_ flag holds that signal
 * back while the strip moves the current item itself.
 */
#include "window/ImageStrip.h"

#include <QPixmap>

ImageStrip::ImageStrip(QWidget* parent, int itemSize) : QListWidget(parent), itemSize_(itemSize)
{
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(false);
    setMovement(QListView::Static);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setIconSize(QSize(itemSize, itemSize));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSpacing(4);
    setMinimumHeight(itemSize + 38);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    connect(this, &QListWidget::currentItemChanged, this, &ImageStrip::OnCurrentItemChanged);
}

// The list takes ownership of the item. The cell is larger than the icon to leave room for the
// name: an itemSize_ of 100 gives 124 by 122.
void ImageStrip::AddImage(int fileIndex, const QImage& image, const QString& name, const QString& toolTip)
{
    auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(image)), name);
    item->setData(Qt::UserRole, fileIndex);
    item->setToolTip(toolTip.isEmpty() ? name : toolTip);
    item->setSizeHint(QSize(itemSize_ + 24, itemSize_ + 22));
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    addItem(item);
}

// An index no longer in the strip is ignored, so a thumbnail finished after its image was removed
// does no harm.
void ImageStrip::SetThumbnail(int fileIndex, const QImage& image, bool repaint)
{
    for (int row = 0; row < count(); ++row) {
        if (FileIndexOfRow(row) == fileIndex) {
            item(row)->setIcon(QIcon(QPixmap::fromImage(image)));
            if (repaint)
                viewport()->update();
            return;
        }
    }
}

// Returns -1 for a row that does not exist, including the -1 that currentRow() gives when nothing
// is current.
int ImageStrip::FileIndexOfRow(int row) const
{
    const QListWidgetItem* it = item(row);
    return it ? it->data(Qt::UserRole).toInt() : -1;
}

void ImageStrip::GetSelectedIndexes(std::vector<int>& out) const
{
    out.clear();
    for (int row = 0; row < count(); ++row)
        if (item(row)->isSelected())
            out.push_back(FileIndexOfRow(row));
}

QList<int> ImageStrip::SelectedIndexes() const
{
    std::vector<int> indexes;
    GetSelectedIndexes(indexes);
    return QList<int>(indexes.begin(), indexes.end());
}

void ImageStrip::SetAllSelected(bool selected)
{
    for (int row = 0; row < count(); ++row)
        item(row)->setSelected(selected);
}

// With no current row this clears the whole selection, since no row equals -1.
void ImageStrip::SelectOnlyCurrent()
{
    for (int row = 0; row < count(); ++row)
        item(row)->setSelected(row == currentRow());
}

void ImageStrip::ScrollToCurrent(int row, QItemSelectionModel::SelectionFlags flags, bool emitChange, bool animate,
                                 bool force)
{
    (void)animate;
    if (row < 0 || row >= count())
        return;
    // With force, the selection flags are applied again to a row that is already current; Qt
    // reports no change in that case.
    if (row != currentRow() || force) {
        quiet_ = !emitChange;
        setCurrentRow(row, flags);
        quiet_ = false;
    }
    scrollToItem(item(row));
}

void ImageStrip::OnCurrentItemChanged(QListWidgetItem* current, QListWidgetItem* previous)
{
    if (quiet_)
        return;
    emit CurrentItemChangedSignal(previous ? previous->data(Qt::UserRole).toInt() : -1,
                                  current ? current->data(Qt::UserRole).toInt() : -1);
}

void ImageStrip::filesRemoved(QList<int> ids)
{
    const int oldIndex = FileIndexOfRow(currentRow());
    quiet_ = true;
    // Goes from the end so that a removal does not shift rows still to be checked. takeItem hands
    // over ownership, hence the delete.
    for (int row = count() - 1; row >= 0; --row)
        if (ids.contains(FileIndexOfRow(row)))
            delete takeItem(row);
    quiet_ = false;
    if (count() == 0)
        return;
    // If nothing is current, -1 is raised to 0 and the first image is chosen.
    const int row = qBound(0, currentRow(), count() - 1);
    quiet_ = true;
    setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    quiet_ = false;
    // Sent once after all removals, even if the current image stayed; both indexes are then equal.
    emit CurrentItemChangedSignal(oldIndex, FileIndexOfRow(row));
}

// With no current row, -1 + 1 gives row 0, so this selects the first image.
void ImageStrip::GotoNextImage()
{
    if (currentRow() + 1 < count())
        setCurrentRow(currentRow() + 1, QItemSelectionModel::ClearAndSelect);
}

void ImageStrip::GotoPreviousImage()
{
    if (currentRow() > 0)
        setCurrentRow(currentRow() - 1, QItemSelectionModel::ClearAndSelect);
}
