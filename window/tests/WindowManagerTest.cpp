// The window under a real window manager (run-under-openbox.sh): its frame is known only
// once the window is mapped, and the window, frame included, still lies inside the
// screen's available area. Skipped elsewhere.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "preview/MultipleThumbnailsWidget.h"
#include "window/WindowPlacement.h"
#include "window/WindowPlatform.h"
#include "window/tests/WindowTestSupport.h"

namespace {

class UnderAWindowManager : public WindowTest
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("VELOSTRA_WINDOW_MANAGER") || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server with a window manager (run-under-openbox.sh)";
        WindowTest::SetUp();
        WindowPlatform::SetScreenListProvider({}); // the X server's own screen
    }
};

TEST_F(UnderAWindowManager, TheWindowAndItsFrameLieInsideTheScreen)
{
    Open();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect area = window->screen()->availableGeometry();
    // The window manager's frame comes some time after the window is mapped; the window
    // is placed again then.
    const bool inside = QTest::qWaitFor(
        [&] { return !WindowPlacement::FrameOf(*window).isNull() && area.contains(window->frameGeometry()); }, 10000);
    EXPECT_TRUE(inside) << "frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
                        << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on "
                        << area.width() << "x" << area.height();
    // The buttons' row lies inside the window.
    QWidget* bar = window->OkCancelBar();
    EXPECT_TRUE(window->rect().contains(QRect(bar->mapTo(window.get(), QPoint(0, 0)), bar->size())));
}

} // namespace
