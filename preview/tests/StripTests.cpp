// The image strip: the thumbnail queue, icons, clicks, keys, removal and resizing.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalSpy>

#include "preview/MultipleThumbnailsWidget.h"
#include "preview/tests/PreviewFixture.h"

namespace {

Image<unsigned char> Thumb(int w, int h, int channels, int value)
{
    const PixelLayout layout(0, 3, channels == 4);
    Image<unsigned char> image(layout, KLRect(0, 0, w, h));
    image.FillRect((unsigned char)value, image.Bounds());
    return image;
}

struct Strip : ::testing::Test
{
    MultipleThumbnailsWidget strip{nullptr, 50, 0.0f, 1, false, 0.0f, false};
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i)
            strip.AddImage(100 + i, Thumb(40, 30, 3, 128), QStringLiteral("image %1").arg(i), QString());
        strip.resize(600, 100);
    }
    void Click(int row, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        const QPoint at = strip.visualItemRect(strip.item(row)).center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, QPointF(at), QPointF(strip.viewport()->mapToGlobal(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, mods);
            QCoreApplication::sendEvent(strip.viewport(), &e);
        }
    }
};

} // namespace

TEST_F(Strip, NearestPendingThumbnailFirst)
{
    EXPECT_EQ(strip.TakeNearestPendingThumbnail(), -1);
    Fill(10);
    strip.setCurrentRow(5);
    struct Case
    {
        std::vector<int> rows;
        int expected;
    };
    const Case cases[] = {{{2, 7, 8}, 107}, {{3, 7}, 103}, {{9}, 109}};
    for (const Case& c : cases) {
        // Queue exactly the rows of the case, in that order.
        while (strip.TakeNearestPendingThumbnail() >= 0) {
        }
        for (int r : c.rows)
            strip.SetAllSelected(false), strip.item(r)->setSelected(true), [&] {
                std::vector<int> ignored;
                strip.GetSelectedIndexes(ignored);
            }();
        EXPECT_EQ(strip.TakeNearestPendingThumbnail(), c.expected);
    }
}

TEST(StripGeometry, FitRectIntoSize)
{
    KLRect out;
    double scale = 0;
    MultipleThumbnailsWidget::FitRectIntoSize(KLRect(0, 0, 4000, 3000), 0.9, 0.9, QSize(100, 100), out, scale);
    EXPECT_EQ(out, KLRect(0, 0, 90, 68));
    MultipleThumbnailsWidget::FitRectIntoSize(KLRect(0, 0, 10000, 10), 1.0, 1.0, QSize(100, 100), out, scale);
    EXPECT_EQ(out, KLRect(0, 0, 100, 1)); // at least one pixel high
}

TEST_F(Strip, IconsFramesAndAlpha)
{
    // A thumbnail that does not fit the box gets no icon.
    EXPECT_TRUE(strip.ThumbnailIcon(Thumb(120, 20, 3, 0), 100, 100).isNull());
    // A margin of 9 gives a white frame of one pixel, 10 one of two.
    auto pixmap = [&](const Image<unsigned char>& img) {
        return strip.ThumbnailIcon(img, 100, 100).pixmap(QSize(100, 100)).toImage();
    };
    const QImage nine = pixmap(Thumb(82, 82, 3, 0)); // ox = 9
    EXPECT_EQ(nine.pixelColor(7, 50), QColor(Qt::white));
    EXPECT_NE(nine.pixelColor(6, 50), QColor(Qt::white));
    const QImage ten = pixmap(Thumb(80, 80, 3, 0)); // ox = 10
    EXPECT_EQ(ten.pixelColor(8, 50), QColor(Qt::white));
    EXPECT_EQ(ten.pixelColor(7, 50), QColor(Qt::white));
    EXPECT_EQ(ten.pixelColor(9, 50), QColor(Qt::black));
    // Mended: thumbnails with alpha are bytes R, G, B, A.
    Image<unsigned char> rgba(PixelLayout(0, 3, true), KLRect(0, 0, 40, 40));
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            unsigned char* p = rgba.PixelPtr(x, y);
            p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
        }
    EXPECT_EQ(pixmap(rgba).pixelColor(50, 50), QColor(255, 0, 0));
}

TEST_F(Strip, ClickRules)
{
    Fill(5);
    strip.ScrollToCurrent(1, QItemSelectionModel::ClearAndSelect, false, false, true);
    QSignalSpy changed(&strip, &MultipleThumbnailsWidget::CurrentItemChangedSignal);
    Click(1); // the only selected item, current: nothing
    EXPECT_EQ(changed.count(), 0);
    Click(3);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 101);
    EXPECT_EQ(changed.at(0).at(1).toInt(), 103);
    EXPECT_EQ(strip.SelectedIndexes(), QList<int>{103});
    Click(0, Qt::ShiftModifier); // the range, the current item stays
    EXPECT_EQ(strip.currentRow(), 3);
    QList<int> selected = strip.SelectedIndexes();
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, QList<int>({100, 101, 102, 103}));
    Click(4, Qt::ControlModifier);
    EXPECT_EQ(strip.SelectedIndexes().size(), 5);
    EXPECT_EQ(strip.currentRow(), 3);
}

TEST_F(Strip, NextAndPreviousStopAtTheEnds)
{
    Fill(3);
    strip.ScrollToCurrent(2, QItemSelectionModel::ClearAndSelect, false, false, true);
    QSignalSpy changed(&strip, &MultipleThumbnailsWidget::CurrentItemChangedSignal);
    strip.GotoNextImage();
    EXPECT_EQ(strip.currentRow(), 2);
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(&strip, &left);
    EXPECT_EQ(strip.currentRow(), 1);
    EXPECT_EQ(changed.count(), 1);
    strip.GotoPreviousImage();
    strip.GotoPreviousImage();
    EXPECT_EQ(strip.currentRow(), 0);
}

TEST_F(Strip, RemovingItems)
{
    Fill(4);
    strip.ScrollToCurrent(2, QItemSelectionModel::ClearAndSelect, false, false, true);
    strip.filesRemoved({102, 999});
    EXPECT_EQ(strip.count(), 3);
    EXPECT_EQ(strip.currentRow(), 1);
    EXPECT_EQ(strip.PendingCount(), 3);
    QSignalSpy changed(&strip, &MultipleThumbnailsWidget::CurrentItemChangedSignal);
    strip.filesRemoved({100, 101, 103});
    EXPECT_EQ(strip.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 0);
    EXPECT_EQ(changed.at(0).at(1).toInt(), 0);
}

TEST_F(Strip, ThumbnailSizeFollowsTheHeight)
{
    Fill(2);
    QSignalSpy sizes(&strip, &MultipleThumbnailsWidget::MaximumItemSizeChanged);
    auto resizeTo = [&](int h) {
        // The list view hands its own resize events on from its viewport.
        QResizeEvent e(QSize(600, h), strip.viewport()->size());
        QCoreApplication::sendEvent(strip.viewport(), &e);
    };
    ASSERT_EQ(strip.MaxItemSize(), 100);
    resizeTo(86); // icon side 84: within floor(100 / 1.2 + 0.5) = 83 .. 100, unchanged
    EXPECT_EQ(sizes.count(), 0);
    EXPECT_EQ(strip.iconSize(), QSize(84, 84));
    resizeTo(122); // icon side 120 > 100: 144, the icons rescaled
    ASSERT_EQ(sizes.count(), 1);
    EXPECT_EQ(sizes.at(0).at(0).toInt(), 144);
    EXPECT_FALSE(strip.item(0)->icon().isNull());
    resizeTo(92); // icon side 90 < floor(144 / 1.2 + 0.5) = 120
    ASSERT_EQ(sizes.count(), 2);
    EXPECT_EQ(sizes.at(1).at(0).toInt(), 90);
}

// A drag past the first item moves the strip by a third of the excess; released after
// a pause it settles back (no flick) with the overshooting curve in half the time.
TEST_F(Strip, DragPastTheEndPullsBack)
{
    Fill(12);
    strip.show();
    QCoreApplication::processEvents();
    qint64 now = 0;
    strip.clock = [&now] { return now; };
    QScrollBar* bar = strip.horizontalScrollBar();
    const int start = bar->value();
    auto mouse = [&](QEvent::Type type, int x) {
        QMouseEvent e(type, QPointF(x, 40), QPointF(strip.viewport()->mapToGlobal(QPoint(x, 40))), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip.viewport(), &e);
    };
    mouse(QEvent::MouseButtonPress, 100);
    now = 10;
    mouse(QEvent::MouseMove, 108); // 8 pixels: not yet a drag
    EXPECT_EQ(bar->value(), start);
    now = 20;
    mouse(QEvent::MouseMove, 190); // 90 pixels to the right, past the first item
    EXPECT_EQ(bar->value(), start - 90 / 3);
    now = 400; // a pause: no flick
    QSignalSpy changed(&strip, &MultipleThumbnailsWidget::CurrentItemChangedSignal);
    mouse(QEvent::MouseButtonRelease, 190);
    EXPECT_EQ(changed.count(), 0); // a drag is not a click
}
