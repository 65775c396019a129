// The navigator: the reduced image and its placement, the footprint, the mouse, paint
// without an image, and the setting previews with their queue and cache.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>

#include "preview/ThumbnailWidget.h"
#include "preview/tests/PreviewFixture.h"

namespace {

const QString kNeutral = QStringLiteral(VELOSTRA_SOURCE_DIR "/data/factory/Velostra/Neutral.f1s");
const QString kGrain = QStringLiteral(VELOSTRA_SOURCE_DIR "/data/factory/Velostra/B&W__Classic Grain.f1s");
const QString kSepia = QStringLiteral(VELOSTRA_SOURCE_DIR "/data/factory/Velostra/B&W__Sepia Print.f1s");

void Press(QWidget& w, QPoint at, QEvent::Type type = QEvent::MouseButtonPress)
{
    QMouseEvent e(type, QPointF(at), QPointF(w.mapToGlobal(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &e);
}

} // namespace

TEST(Navigator, ReducedImagePlacement)
{
    struct Case
    {
        int w, h;
        QRect placement; // edges x1, y1, x2, y2 as stored
    };
    const Case cases[] = {
        {4000, 3000, QRect(QPoint(0, 36), QPoint(287, 251))},
        {200, 100, QRect(QPoint(43, 93), QPoint(243, 193))}, // never enlarged
        {10000, 10, QRect(QPoint(0, 142), QPoint(287, 144))}, // at least 2 pixels high
    };
    for (const Case& c : cases) {
        PreviewEnvironment env(c.w, c.h, 3, nullptr);
        ThumbnailWidget nav(&env.host, 290);
        nav.NewImage();
        EXPECT_EQ(nav.Placement(), c.placement) << c.w << "x" << c.h;
        const QRect p = c.placement;
        EXPECT_EQ(nav.Footprint(), QRectF(p.left(), p.top(), p.right() - p.left() + 1, p.bottom() - p.top() + 1));
        ASSERT_NE(nav.ShownImage(), nullptr);
        EXPECT_EQ(nav.ShownImage()->size(), QSize(287, 287));
        EXPECT_TRUE(nav.IsShowingNeutral());
    }
}

TEST(Navigator, FootprintMapsTheVisibleArea)
{
    PreviewEnvironment env(4000, 3000, 3, nullptr);
    ThumbnailWidget nav(&env.host, 290);
    nav.NewImage();
    nav.setCurrentRectangle(QRectF(1000, 750, 2000, 1500));
    const double s = 288.0 / 4000.0;
    EXPECT_DOUBLE_EQ(nav.Footprint().x(), 1000 * s + 0 + 1);
    EXPECT_DOUBLE_EQ(nav.Footprint().y(), 750 * (216.0 / 3000.0) + 36 + 1);
    EXPECT_DOUBLE_EQ(nav.Footprint().width(), 2000 * s);
    nav.setCurrentRectangle(QRectF(10, 10, 0, 5)); // no width: a zero-sized box at the corner
    EXPECT_EQ(nav.Footprint().width(), 0.0);
    EXPECT_EQ(nav.Footprint().height(), 0.0);
}

TEST(Navigator, ClicksAndDragsRecentre)
{
    PreviewEnvironment env(4000, 3000, 3, nullptr);
    ThumbnailWidget nav(&env.host, 290);
    nav.NewImage();
    QSignalSpy spy(&nav, &ThumbnailWidget::viewRecentered);
    const QRect p = nav.Placement();
    Press(nav, QPoint((p.left() + p.right()) / 2, (p.top() + p.bottom()) / 2));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toDouble(), 0.5);
    EXPECT_EQ(spy.at(0).at(1).toDouble(), 0.5);
    Press(nav, QPoint(p.left() - 1, 20));
    EXPECT_EQ(spy.at(1).at(0).toDouble(), 0.0);
    EXPECT_EQ(spy.at(1).at(1).toDouble(), 0.0);
    Press(nav, QPoint(p.right() + 2, 140));
    EXPECT_EQ(spy.at(2).at(0).toDouble(), 1.0);
    // Dragging along the left, where rx stays 0 and ry does not change: one emission.
    spy.clear();
    Press(nav, QPoint(p.left() - 1, 140), QEvent::MouseMove);
    Press(nav, QPoint(p.left() - 3, 140), QEvent::MouseMove);
    EXPECT_EQ(spy.count(), 1);
    // A press always emits, even at the same point.
    Press(nav, QPoint(p.left() - 3, 140));
    EXPECT_EQ(spy.count(), 2);
}

// Mended: paint never asks for another paint and never reads a missing image.
TEST(Navigator, PaintWithoutAnImage)
{
    PreviewEnvironment env(100, 80);
    env.host.SetCurrentImageID(-1);
    ThumbnailWidget nav(&env.host, 290);
    const QImage shot = nav.grab().toImage();
    EXPECT_EQ(shot.pixelColor(145, 145), QColor(192, 192, 192));
    EXPECT_EQ(nav.ShownImage(), nullptr);
    // The image arrives: the next paint shows it.
    env.host.SetCurrentImageID(0);
    const QImage later = nav.grab().toImage();
    EXPECT_NE(nav.ShownImage(), nullptr);
    EXPECT_NE(later.pixelColor(145, 145), QColor(192, 192, 192));
}

TEST(Navigator, AlphaImageShownOpaqueOverWhite)
{
    PreviewEnvironment env(100, 80, 4, [](int, int, int c) { return c == 3 ? 0 : 10; });
    ThumbnailWidget nav(&env.host, 290);
    nav.NewImage();
    ASSERT_NE(nav.ShownImage(), nullptr);
    EXPECT_EQ(nav.ShownImage()->pixelColor(143, 143), QColor(255, 255, 255)); // transparent over white
    EXPECT_EQ(nav.ShownImage()->pixelColor(5, 5), QColor(192, 192, 192));
}

struct SettingPreviews : ::testing::Test
{
    PreviewEnvironment env{120, 90};
    ThumbnailWidget nav{&env.host, 100};
    void SetUp() override
    {
        nav.NewImage();
        SettingRenderQueue.clear();
    }
    void TearDown() override
    {
        ThumbnailWidget::ClearRenderQueue();
        PumpUntil([] { return !SettingRenderActive; });
    }
};

TEST_F(SettingPreviews, HoveringAThenB)
{
    QSignalSpy rendered(&nav, &ThumbnailWidget::settingRendered);
    nav.ShowThisSetting(kNeutral);
    // B arrives while A renders.
    QTimer::singleShot(0, &nav, [this] { nav.ShowThisSetting(kGrain); });
    ASSERT_TRUE(PumpUntil([&] { return rendered.count() == 2; }));
    EXPECT_EQ(rendered.at(0).at(0).toString(), kNeutral); // cached, not shown
    EXPECT_EQ(rendered.at(1).at(0).toString(), kGrain);
    EXPECT_TRUE(nav.HasRendered(kNeutral));
    EXPECT_EQ(nav.CurrentSetting(), kGrain);
    EXPECT_FALSE(nav.IsShowingNeutral());
    // Back to A: shown from the cache at once; leaving the list: the neutral view.
    nav.ShowThisSetting(kNeutral);
    EXPECT_EQ(rendered.count(), 2);
    EXPECT_FALSE(nav.IsShowingNeutral());
    nav.ShowThisSetting(QString());
    EXPECT_TRUE(nav.IsShowingNeutral());
    EXPECT_FALSE(SettingRenderActive);
}

TEST_F(SettingPreviews, QueuedDuplicatesRenderOnce)
{
    QSignalSpy rendered(&nav, &ThumbnailWidget::settingRendered);
    nav.PreRenderTheseSettings({kNeutral, kGrain, kSepia});
    QTimer::singleShot(0, &nav, [this] { nav.ShowThisSetting(kSepia); });
    ASSERT_TRUE(PumpUntil([&] { return !SettingRenderActive && SettingRenderQueue.isEmpty() && rendered.count() >= 3; }));
    EXPECT_EQ(rendered.count(), 3);
    EXPECT_EQ(nav.RenderedCount(), 3);
    nav.ReRenderTheseSettings({kGrain});
    EXPECT_FALSE(nav.HasRendered(kGrain));
    ASSERT_TRUE(PumpUntil([&] { return nav.HasRendered(kGrain); }));
}

// Mended: a setting the reader cannot read is not cached as that setting, and the
// loop's end clears the active flag.
TEST_F(SettingPreviews, UnreadableSettingIsNotCached)
{
    const QString missing = env.settingsDir.filePath(QStringLiteral("missing.f1s"));
    nav.ShowThisSetting(missing);
    ASSERT_TRUE(PumpUntil([] { return SettingRenderQueue.isEmpty() && !SettingRenderActive; }));
    EXPECT_FALSE(nav.HasRendered(missing));
    EXPECT_EQ(nav.RenderedCount(), 0);
}

// Mended: a preview rendered from a former image is dropped and rendered again.
TEST_F(SettingPreviews, ResultOfAFormerImageIsRenderedAgain)
{
    QSignalSpy rendered(&nav, &ThumbnailWidget::settingRendered);
    const int before = nav.ImageGeneration();
    // The image changes while the setting renders from the former one.
    env.host.onGetParameters = [this] {
        env.SetImage(60, 160, 3, [](int, int, int) { return 90; });
        nav.NewImage();
    };
    const int calls = env.host.parameterCalls;
    nav.ShowThisSetting(kGrain);
    ASSERT_TRUE(PumpUntil([&] { return rendered.count() >= 1 && !SettingRenderActive; }));
    EXPECT_GT(nav.ImageGeneration(), before);
    EXPECT_EQ(env.host.parameterCalls - calls, 2); // rendered from the former image, then from the new one
    EXPECT_EQ(rendered.count(), 1); // only the render of the new image was kept
    EXPECT_TRUE(nav.HasRendered(kGrain));
}

TEST(SettingPreviewQueue, PreRenderBeforeAnImageKeepsThePaths)
{
    SettingRenderQueue.clear();
    PreviewEnvironment other(50, 40);
    other.host.SetCurrentImageID(-1);
    ThumbnailWidget empty(&other.host, 100);
    empty.PreRenderTheseSettings({kNeutral});
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(SettingRenderQueue, QStringList{kNeutral});
    EXPECT_FALSE(SettingRenderActive);
    EXPECT_FALSE(ThumbnailWidget::ClearRenderQueue());
    EXPECT_TRUE(SettingRenderQueue.isEmpty());
}
