/*
 * Shows a strip of thumbnails that is scrolled by dragging, by throwing or by keyboard steps, with
 * animated movement. Each list item carries its file index under Qt::UserRole, and signals and
 * queries speak in those indexes, not in rows. Items waiting to be rendered sit in
 * pendingThumbnails: a caller takes the nearest one to the current row, renders it, and returns
 * the pixels through SetThumbnail. The scroll bar's own range is widened to all of int so that its
 * value can overshoot. The real limits live in rangeMin and rangeMax, and code that sets the value
 * must apply them itself.
 */
#include "preview/MultipleThumbnailsWidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/prompt/Prompt.h"
#include "preview/PreviewCommon.h"

namespace {

const char kItemStyle[] =
    "QListView::item {border: 0px none #000000;selection-color: black;selection-background-color: black;}";

} // namespace

MultipleThumbnailsWidget::MultipleThumbnailsWidget(QWidget* parent, int itemSize, float widthRatio, int orientation,
                                                   bool showNames, float heightRatio, bool wrapAround)
    : QListWidget(parent), clock(&PreviewMonotonicMs), itemSize(itemSize), widthRatio(widthRatio), orientation(orientation),
      showNames(showNames), heightRatio(heightRatio), wrapAround(wrapAround)
{
    InitPreviewResources();
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setFlow(orientation == 1 ? QListView::LeftToRight : QListView::TopToBottom);
    setWrapping(orientation != 1);
    scrollBar = orientation == 1 ? horizontalScrollBar() : verticalScrollBar();
    // Together with the next statement this comes to 2 * itemSize whatever the current extent is;
    // resizeEvent adjusts it once real sizes arrive.
    maxItemSize = std::max(orientation == 1 ? height() : width(), 2 * itemSize);
    if (maxItemSize > 2 * itemSize)
        maxItemSize = 2 * itemSize; // before layout the widget's extent means nothing
    // Connected before scrollAnimation exists, so OnRangeChanged has to test that pointer for null
    // while the setup below runs.
    connect(scrollBar, &QScrollBar::rangeChanged, this, &MultipleThumbnailsWidget::OnRangeChanged);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewMode(QListView::IconMode);
    setFlow(orientation == 1 ? QListView::LeftToRight : QListView::TopToBottom);
    setWrapping(orientation != 1);
    setUniformItemSizes(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setSpacing(0);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    scrollAnimation = std::make_shared<QPropertyAnimation>(scrollBar, "value");
    connect(scrollAnimation.get(), &QPropertyAnimation::finished, this,
            &MultipleThumbnailsWidget::OnScrollAnimationFinished);
    normalBase = std::make_shared<QImage>(QStringLiteral(":/icons/BatchThumbnailBase_Normal.png"));
    selectedBase = std::make_shared<QImage>(QStringLiteral(":/icons/BatchThumbnailBase_Selected.png"));
    SetItemStyleSheet(QString());
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Records the limits and widens the bar even if no rangeChanged signal came during setup.
    OnRangeChanged(scrollBar->minimum(), scrollBar->maximum());
}

MultipleThumbnailsWidget::~MultipleThumbnailsWidget()
{
    // The animation writes to scrollBar, which belongs to the base class part of the widget, so it
    // is halted before teardown goes on.
    scrollAnimation->stop();
}

void MultipleThumbnailsWidget::SetItemStyleSheet(const QString& extra)
{
    // extra comes last, so its rules win over the built-in ones of equal specificity. Each call
    // replaces what an earlier call appended.
    setStyleSheet(QString::fromLatin1(kItemStyle) + extra);
}

// Composes two W by H pixmaps, the image centred on the normal and on the selected base, so that
// Qt swaps the background with the selection state. A null icon means failure or an image that
// does not fit in W by H; AddImage and SetThumbnail then leave the item's icon alone.
QIcon MultipleThumbnailsWidget::ThumbnailIcon(const Image<unsigned char>& image, int W, int H)
{
    const KLRect b = image.Bounds();
    if (!b.IsEmpty() && !b.IsInside(KLRect(0, 0, W, H)))
        return QIcon();
    try {
        const int width = b.Width(), height = b.Height();
        // Thumbnails with alpha are bytes R, G, B, A in memory.
        const QImage pixels(image.buffer.data, width, height, image.buffer.rowBytes,
                            image.layout.hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        const int ox = (W - width) / 2, oy = (H - height) / 2;
        // Width of the narrower border around the image. For W = H = 200 and a 180 by 120 image,
        // ox is 10, oy is 40 and margin is min(20, 80) / 2 = 10, so the white frame is drawn two
        // pixels wide. Below 8 there is no white frame.
        const int margin = std::min(W - width, H - height) / 2;
        auto draw = [&](const QImage& base) {
            QPixmap pix(W, H);
            pix.fill(Qt::transparent);
            QPainter p(&pix);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.drawImage(QRect(0, 0, W, H), base);
            if (b.IsEmpty())
                return pix; // no pixels yet: the base alone, until the thumbnail is rendered
            if (margin >= 8) {
                QPen white(Qt::white);
                white.setWidth(margin >= 10 ? 2 : 1);
                white.setCosmetic(true);
                white.setJoinStyle(Qt::RoundJoin);
                p.setPen(white);
                p.drawRect(QRect(QPoint(ox - 2, oy - 2), QPoint(ox + width + 1, oy + height + 1)));
            }
            QPen black(Qt::black);
            black.setWidth(1);
            black.setCosmetic(true);
            black.setJoinStyle(Qt::RoundJoin);
            p.setPen(black);
            // A stroked QRect reaches one pixel further right and down than its bottom-right
            // corner. With ox = 10 and width = 180 the corners are 9 and 189, so the line falls on
            // columns 9 and 190, just outside the image's columns 10 to 189.
            p.drawRect(QRect(QPoint(ox - 1, oy - 1), QPoint(ox + width - 1, oy + height - 1)));
            p.drawImage(QPoint(ox, oy), pixels);
            p.end();
            return pix;
        };
        QIcon icon;
        icon.addPixmap(draw(*normalBase), QIcon::Normal, QIcon::Off);
        icon.addPixmap(draw(*selectedBase), QIcon::Selected, QIcon::Off);
        return icon;
    } catch (const std::bad_alloc&) {
        PromptCritical(QApplication::focusWidget(), PreviewFilterName(), PreviewOutOfMemoryText());
    } catch (...) {
    }
    return QIcon();
}

void MultipleThumbnailsWidget::AddImage(int fileIndex, const Image<unsigned char>& image, const QString& name,
                                        const QString& toolTip)
{
    // Passing this as parent appends the item to the list, which then owns it. pendingThumbnails
    // keeps plain pointers to such items, so an item must leave that list before it is deleted.
    auto* item = new QListWidgetItem(this);
    const QIcon icon = ThumbnailIcon(image, maxItemSize, maxItemSize);
    if (!icon.isNull())
        item->setIcon(icon);
    item->setData(Qt::UserRole, fileIndex);
    item->setData(Qt::ToolTipRole, toolTip.isEmpty() ? name : toolTip);
    if (showNames)
        item->setData(Qt::DisplayRole, name);
    pendingThumbnails.append(item);
}

// Stops at the first row with this file index, so indexes are expected to be unique. An unknown
// index is ignored, which covers a file removed while its thumbnail was being rendered.
void MultipleThumbnailsWidget::SetThumbnail(int fileIndex, const Image<unsigned char>& image, bool relayout)
{
    for (int r = 0; r < count(); ++r) {
        QListWidgetItem* it = item(r);
        if (it->data(Qt::UserRole).toInt() != fileIndex)
            continue;
        const QIcon icon = ThumbnailIcon(image, maxItemSize, maxItemSize);
        if (!icon.isNull()) {
            it->setIcon(icon);
            if (relayout)
                UpdateItemGeometry(size());
        }
        return;
    }
}

int MultipleThumbnailsWidget::FileIndexOfRow(int r) const
{
    const QListWidgetItem* it = item(r);
    return it ? it->data(Qt::UserRole).toInt() : -1;
}

// Derives icon and grid size from the extent across the scroll direction. With orientation 1,
// height 152, names shown and a line spacing of 16, extent is 150 and two text lines take 32,
// leaving icons of 118. A widthRatio of 0.1 then gives a grid width of floor(118 * 1.1 + 0.5) =
// 130.
void MultipleThumbnailsWidget::UpdateItemGeometry(QSize s)
{
    if (s.width() < 1 || s.height() < 1)
        return;
    const int extent = orientation == 1 ? s.height() - 2 : s.width();
    int iconSide = extent, gridHeight = extent;
    if (showNames) {
        int t = 25;
        if (count() > 0)
            t = 2 * QFontMetrics(item(0)->data(Qt::FontRole).value<QFont>()).lineSpacing();
        if (orientation == 1)
            iconSide = extent - t;
        else if (orientation == 2)
            gridHeight = extent + t;
    }
    const int g = orientation == 1 ? iconSide : gridHeight;
    const int gridWidth = int(std::floor(g * (1.0 + widthRatio) + 0.5));
    setIconSize(QSize(iconSide, iconSide));
    setGridSize(QSize(gridWidth, gridHeight));
}

void MultipleThumbnailsWidget::QueueAllThumbnails()
{
    pendingThumbnails.clear();
    for (int r = 0; r < count(); ++r)
        pendingThumbnails.append(item(r));
}

void MultipleThumbnailsWidget::QueueThumbnail(int fileIndex)
{
    for (int r = 0; r < count(); ++r) {
        QListWidgetItem* it = item(r);
        if (it->data(Qt::UserRole).toInt() == fileIndex && !pendingThumbnails.contains(it)) {
            pendingThumbnails.append(it);
            return;
        }
    }
}

// Removes the pending item closest to the current row and returns its file index, or -1 when
// nothing waits. With current row 5 and rows 2, 9 and 6 pending, the distances are 3, 4 and 1, so
// row 6 is taken. On a tie the earlier queued item wins. The item is no longer pending afterwards,
// so a caller that drops the work has to queue it again.
int MultipleThumbnailsWidget::TakeNearestPendingThumbnail()
{
    if (pendingThumbnails.isEmpty())
        return -1;
    const int cur = currentRow();
    int best = -1;
    // Larger than any distance between two rows, also when currentRow() is -1, so the first item
    // examined is accepted.
    int bestDistance = 3 * count() + 3;
    for (int i = 0; i < pendingThumbnails.size(); ++i) {
        const int d = std::abs(row(pendingThumbnails[i]) - cur);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    if (best < 0)
        best = 0;
    QListWidgetItem* it = pendingThumbnails.takeAt(best);
    return it->data(Qt::UserRole).toInt();
}

// Unlike SelectedIndexes, this also queues the selected items for rendering again, without adding
// duplicates.
void MultipleThumbnailsWidget::GetSelectedIndexes(std::vector<int>& out)
{
    out.clear();
    for (QListWidgetItem* it : selectedItems()) {
        out.push_back(it->data(Qt::UserRole).toInt());
        if (!pendingThumbnails.contains(it))
            pendingThumbnails.append(it);
    }
}

QList<int> MultipleThumbnailsWidget::SelectedIndexes() const
{
    QList<int> out;
    for (QListWidgetItem* it : selectedItems())
        out.append(it->data(Qt::UserRole).toInt());
    return out;
}

void MultipleThumbnailsWidget::SetAllSelected(bool selected)
{
    for (int r = 0; r < count(); ++r)
        item(r)->setSelected(selected);
    emit itemSelectionChanged();
}

void MultipleThumbnailsWidget::SelectOnlyCurrent()
{
    for (int r = 0; r < count(); ++r)
        item(r)->setSelected(false);
    // Listeners see an empty selection first and then the current item alone. Without a current
    // item the selection stays empty.
    emit itemSelectionChanged();
    if (QListWidgetItem* cur = currentItem())
        cur->setSelected(true);
    emit itemSelectionChanged();
}

// Makes r the current row and brings it into view. With force, a row that is already current goes
// through setCurrentRow again, which reapplies flags to the selection and can emit the signal with
// equal old and new indexes. No signal is sent when there was no current row before.
void MultipleThumbnailsWidget::ScrollToCurrent(int r, QItemSelectionModel::SelectionFlags flags, bool emitChange,
                                               bool animate, bool force)
{
    if (r >= count())
        return;
    const int old = scrollBar->value();
    if (r != currentRow() || force) {
        const int oldRow = currentRow();
        QListWidgetItem* oldItem = item(oldRow);
        setCurrentRow(r, flags);
        QListWidgetItem* newItem = item(r);
        if (emitChange && oldRow >= 0 && oldItem && newItem)
            emit CurrentItemChangedSignal(oldItem->data(Qt::UserRole).toInt(), newItem->data(Qt::UserRole).toInt());
    }
    if (QListWidgetItem* cur = currentItem()) {
        const QRect rect = visualItemRect(cur);
        // Distance from the item to the nearer edge of the view, negative when it sticks out. In a
        // view 400 wide, an item spanning 300 to 379 gives min(300, 399 - 379) = 20, which is
        // below 51, so it is centred. With NoUpdate, as resizeEvent passes, the view moves no more
        // than needed to show the item.
        const int d = orientation == 1 ? std::min(rect.left(), (width() - 1) - rect.right())
                                       : std::min(rect.top(), (height() - 1) - rect.bottom());
        const ScrollHint hint = (d < 51 && flags != QItemSelectionModel::NoUpdate) ? PositionAtCenter : EnsureVisible;
        scrollToItem(cur, hint);
    }
    // scrollToItem has already moved the bar, and its widened range does not hold the value back,
    // so the limits are applied here. The inner max keeps the bounds valid for std::clamp if
    // rangeMax is below rangeMin.
    const int target = std::clamp(scrollBar->value(), rangeMin, std::max(rangeMin, rangeMax));
    if (isVisible() && animate && target != old) {
        scrollAnimation->stop();
        // Puts the bar back to where it stood before scrollToItem, so the animation starts from
        // the position the user last saw.
        scrollBar->setValue(old);
        scrollAnimation->setStartValue(old);
        scrollAnimation->setEndValue(target);
        scrollAnimation->setDuration(animationDuration);
        scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
        scrollAnimation->start();
    } else {
        scrollBar->setValue(target);
    }
}

// Scales rect by the largest factor that fits fx and fy of size, keeping its proportions. Edges
// are rounded, not lengths, so the position scales too. Each side stays at least one pixel: 6000
// by 20 into 100 by 100 with fx = fy = 1 gives a scale of 1/60, the height rounds to 0 and is
// raised to 1.
void MultipleThumbnailsWidget::FitRectIntoSize(const KLRect& rect, double fx, double fy, QSize size, KLRect& out,
                                               double& scale)
{
    scale = std::min(size.width() * fx / std::max(1, rect.Width()), size.height() * fy / std::max(1, rect.Height()));
    auto r = [scale](int32_t v) { return int32_t(std::floor(v * scale + 0.5)); };
    out = KLRect(r(rect.left), r(rect.top), r(rect.right), r(rect.bottom));
    if (out.Width() < 1)
        out.right = out.left + 1;
    if (out.Height() < 1)
        out.bottom = out.top + 1;
}

// heightRatio is length along the strip over thickness: at 4, a width of 800 gives height 200 with
// orientation 1, and a width of 200 gives 800 otherwise. A ratio near zero returns -1, meaning no
// preference, and also avoids the division.
int MultipleThumbnailsWidget::heightForWidth(int w) const
{
    if (std::abs(heightRatio) <= 1e-7f)
        return -1;
    return orientation == 1 ? int(std::floor(w / heightRatio + 0.5)) : int(std::floor(w * heightRatio + 0.5));
}

namespace {
QSize WithExtentAcross(QSize size, int orientation, int extent)
{
    if (orientation == 1)
        size.setHeight(extent);
    else
        size.setWidth(extent);
    return size;
}
} // namespace

QSize MultipleThumbnailsWidget::sizeHint() const
{
    return WithExtentAcross(QListWidget::sizeHint(), orientation, 2 * itemSize + 2 * frameWidth());
}

QSize MultipleThumbnailsWidget::minimumSizeHint() const
{
    return WithExtentAcross(QListWidget::minimumSizeHint(), orientation, itemSize + 2 * frameWidth());
}

void MultipleThumbnailsWidget::GotoNextImage()
{
    if (count() == 0)
        return;
    const int r = currentRow();
    // With no current row r is -1, and both forms yield row 0. With wrapping, a single item leads
    // back to itself and nothing happens.
    const int next = wrapAround ? (r + 1) % count() : std::min(count() - 1, r + 1);
    if (next != r)
        ScrollToCurrent(next, QItemSelectionModel::ClearAndSelect, true, true, false);
}

void MultipleThumbnailsWidget::GotoPreviousImage()
{
    if (count() == 0)
        return;
    const int r = currentRow();
    int prev = wrapAround ? r - 1 : std::max(0, r - 1);
    if (prev < 0)
        prev = count() - 1;
    if (prev != r)
        ScrollToCurrent(prev, QItemSelectionModel::ClearAndSelect, true, true, false);
}

void MultipleThumbnailsWidget::filesRemoved(QList<int> ids)
{
    int f = -1;
    for (int r = 0; r < count();) {
        QListWidgetItem* it = item(r);
        if (!ids.contains(it->data(Qt::UserRole).toInt())) {
            ++r;
            continue;
        }
        if (f < 0)
            f = r - 1;
        // The pending list must drop the pointer before the item is deleted. takeItem hands
        // ownership to the caller, hence the delete. r is not advanced, because the next item has
        // moved into this row.
        pendingThumbnails.removeAll(it);
        delete takeItem(r);
    }
    if (count() == 0) {
        // ScrollToCurrent returns early on an empty list, so the change is announced from here.
        emit CurrentItemChangedSignal(0, 0);
        return;
    }
    // Forced, because Qt may already have made this row current while items were taken out, and
    // the change signal would then be skipped.
    ScrollToCurrent(std::max(0, f), QItemSelectionModel::ClearAndSelect, true, true, true);
}

// Takes over the range Qt has computed for the content as the real limits, then opens the bar to
// all of int so that drags and easing curves can pass them.
void MultipleThumbnailsWidget::OnRangeChanged(int minRange, int maxRange)
{
    // A minimum of INT_MIN is the widened range set below. Storing it would lose the real limits.
    if (minRange == INT_MIN)
        return;
    if (scrollAnimation && scrollAnimation->state() == QAbstractAnimation::Running) {
        scrollAnimation->stop();
        // A scroll in progress is finished at once, so the value clamped below is its destination
        // and not a point on the way.
        scrollBar->setValue(scrollAnimation->endValue().toInt());
    }
    rangeMin = minRange;
    rangeMax = maxRange;
    const int value = scrollBar->value();
    {
        // Blocked so that widening the range does not call this slot again.
        const QSignalBlocker block(scrollBar);
        scrollBar->setRange(INT_MIN, INT_MAX);
    }
    scrollBar->setValue(std::clamp(value, rangeMin, std::max(rangeMin, rangeMax)));
}

void MultipleThumbnailsWidget::OnScrollAnimationFinished() {}

// Lets a position past a limit go only a third of the way, which makes the strip feel elastic.
// With rangeMax = 300, a value of 360 becomes 320.
int MultipleThumbnailsWidget::PullBack(int v) const
{
    if (v < rangeMin)
        return rangeMin + (v - rangeMin) / 3;
    if (v > rangeMax)
        return rangeMax + (v - rangeMax) / 3;
    return v;
}

// Starts a possible drag and halts any running scroll. The base class is not called, so selection
// is decided on release, once it is known whether this was a click or a drag.
void MultipleThumbnailsWidget::mousePressEvent(QMouseEvent* event)
{
    dragging = false;
    pressPos = event->position().toPoint();
    pressScrollValue = scrollBar->value();
    scrollAnimation->stop();
    pressTime = clock();
    dragSamples.assign(1, {Along(pressPos), 0});
}

void MultipleThumbnailsWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const int delta = Along(pos) - Along(pressPos);
    // Movement of up to 10 pixels still counts as a click. Once past that, every move scrolls,
    // even back near the press point.
    if (dragging || std::abs(delta) > 10) {
        dragging = true;
        dragSamples.emplace_back(Along(pos), int(clock() - pressTime));
        // Measured from the press and not from the previous move, so rounding in PullBack does not
        // build up. The minus sign makes the content follow the pointer.
        scrollBar->setValue(PullBack(pressScrollValue - delta));
    }
}

void MultipleThumbnailsWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (dragging && dragSamples.size() >= 2) {
        double velocity = 0.0;
        const int now = int(clock() - pressTime);
        const auto& last = dragSamples.back();
        // If the pointer rested for more than 100 ms before release, velocity stays 0 and there is
        // no throw. The animation below still runs and brings an overshot strip back inside the
        // limits.
        if (now - last.second <= 100) {
            // The move before the last when the two are far enough apart in time, else the press.
            const auto& previous = dragSamples[dragSamples.size() - 2];
            const auto& reference = last.second - previous.second >= 50 ? previous : dragSamples.front();
            // Samples with equal timestamps would divide by zero, so velocity stays 0 for them.
            if (last.second - reference.second > 0)
                velocity = double(last.first - reference.first) / double(last.second - reference.second);
        }
        // Velocity is in pixels per millisecond. At -1 and an animationDuration of 400, thrown is
        // -100 and the strip travels 100 further.
        const int thrown = int(std::floor(animationDuration * 0.25 * velocity + 0.5));
        const int start = scrollBar->value();
        const int target = PullBack(start - thrown);
        const bool outside = start < rangeMin || start > rangeMax;
        const bool targetOutside = (start - thrown) < rangeMin || (start - thrown) > rangeMax;
        scrollAnimation->stop();
        scrollAnimation->setStartValue(start);
        scrollAnimation->setEndValue(std::clamp(target, rangeMin, std::max(rangeMin, rangeMax)));
        scrollAnimation->setDuration(int(std::floor(animationDuration * (outside ? 0.5 : 1.0) + 0.5)));
        // OutBack runs past its end value and returns, so a throw beyond a limit bounces there.
        // This relies on the widened scroll bar range.
        scrollAnimation->setEasingCurve(targetOutside ? QEasingCurve::OutBack : QEasingCurve::OutCubic);
        scrollAnimation->start();
        dragging = false;
        return;
    }
    dragging = false;
    QListWidgetItem* it = itemAt(event->position().toPoint());
    if (!it)
        return;
    const int r = row(it);
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods & Qt::ShiftModifier) {
        const int cur = currentRow();
        // Selects everything between the current and the clicked row without moving the current
        // row, so the next shift-click extends from the same anchor. With no current row, lo is -1
        // and the selection starts at row 0.
        const int lo = std::min(r, cur), hi = std::max(r, cur);
        for (int i = 0; i < count(); ++i)
            item(i)->setSelected(i >= lo && i <= hi);
        emit itemSelectionChanged();
    } else if (mods & Qt::ControlModifier) {
        // The current row cannot be toggled out of the selection this way.
        if (r != currentRow()) {
            it->setSelected(!it->isSelected());
            emit itemSelectionChanged();
        }
    } else if (mods == Qt::NoModifier) {
        if (selectedItems().size() == 1 && r == currentRow())
            return;
        // Forced, because a click on the current row while several are selected has to reduce the
        // selection to that row.
        ScrollToCurrent(r, QItemSelectionModel::ClearAndSelect, true, true, true);
    }
}

// Each physical press moves one image, as auto-repeat is dropped. Both arrow pairs work in either
// orientation. The base class is not called, so the list's own key handling, such as
// type-to-search, does not run.
void MultipleThumbnailsWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->isAutoRepeat())
        return;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        event->accept();
        GotoPreviousImage();
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        event->accept();
        GotoNextImage();
        break;
    default:
        break;
    }
}

void MultipleThumbnailsWidget::resizeEvent(QResizeEvent* event)
{
    UpdateItemGeometry(event->size());
    const int s = iconSize().width();
    // maxItemSize changes with some slack so that small resizes do not trigger new icons each
    // time. From 200, an icon side of 210 raises it to 252, and it then stays until the side
    // exceeds 252 or drops below 210.
    if (s > maxItemSize) {
        maxItemSize = int(std::floor(s * 1.2 + 0.5));
        for (int r = 0; r < count(); ++r) {
            QListWidgetItem* it = item(r);
            const QIcon old = it->icon();
            QIcon icon;
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Selected}) {
                // actualSize does not report more than the icon has, so asking for 4096 yields the
                // stored size. The old pixmaps are stretched quickly to fill the new size,
                // separately for normal and selected so that each keeps its own base.
                const QPixmap pix = old.pixmap(old.actualSize(QSize(4096, 4096), mode, QIcon::Off), mode, QIcon::Off);
                if (!pix.isNull())
                    icon.addPixmap(pix.scaled(maxItemSize, maxItemSize, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                                   mode, QIcon::Off);
            }
            it->setIcon(icon);
        }
        emit MaximumItemSizeChanged(maxItemSize);
    } else if (s < int(std::floor(maxItemSize / 1.2 + 0.5))) {
        maxItemSize = s;
        emit MaximumItemSizeChanged(s);
    }
    // Keeps the current item visible and the value within limits, without touching the selection,
    // emitting a change or animating.
    ScrollToCurrent(currentRow(), QItemSelectionModel::NoUpdate, false, false, false);
}
