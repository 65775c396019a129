/*
 * Checks how a window's place, splitter, tab and split mode go into QSettings and come back, and
 * when they are refused because the screens changed. The first tests work on the encoded screen
 * list alone, without a window. The others share a fixture that owns a small set of widgets, a
 * settings store of its own and a made-up list of screens. They save or write settings, change the
 * widgets or the screens, then restore and compare, so what a test changes between the two steps
 * decides what it proves.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include "window/WindowPlacement.h"
#include "window/WindowPlatform.h"
#include "window/WindowState.h"
#include "window/tests/WorkflowTestSupport.h"

namespace {

TEST(WindowStateScreens, BytesAreCountThenInclusiveEdgesBigEndian)
{
    // The edges go left, top, right, bottom, and the last two are inclusive. The second screen
    // starts at 1920 and is 2 wide, so its right edge is 1921 (0x781); its top is -10 and its
    // height 3, so its bottom is -8 (fffffff8 in two's complement).
    const QByteArray bytes = WindowState::EncodeScreens({QRect(0, 0, 1920, 1080), QRect(1920, -10, 2, 3)});
    const QByteArray expected = QByteArray::fromHex("00000002"
                                                    "00000000" "00000000" "0000077f" "00000437"
                                                    "00000780" "fffffff6" "00000781" "fffffff8");
    EXPECT_EQ(bytes.toHex(), expected.toHex());
}

TEST(WindowStateScreens, MatchRules)
{
    const QRect a(0, 0, 1920, 1080), b(1920, 0, 1280, 1024);
    const QByteArray one = WindowState::EncodeScreens({a});
    const QByteArray two = WindowState::EncodeScreens({a, b});
    struct Case { const char* what; QByteArray saved; QList<QRect> now; bool match; };
    // Screens are compared by position in the list: each saved one must lie within the current one
    // at the same index, and further current screens do not matter. That is why swapping two
    // screens fails while a larger first screen passes. A saved count of zero asks for nothing and
    // matches, but a missing value does not. Two screens need 4 + 2 * 16 = 36 bytes, so the value
    // cut to 10 is refused.
    const Case cases[] = {
        {"same screens", two, {a, b}, true},
        {"one saved, a second monitor attached", one, {a, b}, true},
        {"second monitor disconnected", two, {a}, false},
        {"first screen grew (edges touch)", one, {QRect(0, 0, 2560, 1440)}, true},
        {"first screen smaller", one, {QRect(0, 0, 1280, 1024)}, false},
        {"second screen moved", two, {a, b.translated(0, 100)}, false},
        {"screens swapped in order", two, {b, a}, false},
        {"no screens saved", WindowState::EncodeScreens({}), {a}, true},
        {"truncated value", two.left(10), {a, b}, false},
        {"empty value", QByteArray(), {a}, false},
        {"negative count", QByteArray::fromHex("ffffffff"), {a}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowState::ScreensMatch(c.saved, c.now), c.match) << c.what;
}

class WindowStateStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The provider reads the member at each call, so a test changes the screens by assigning
        // to it. It captures the fixture, which is why TearDown must put the previous provider
        // back before the fixture is gone.
        previous = WindowPlatform::SetScreenListProvider([this] { return screens; });
        split.addWidget(new QWidget);
        split.addWidget(new QWidget);
        tabs.addTab(new QWidget, "Color");
        tabs.addTab(new QWidget, "Tone");
        tabs.addTab(new QWidget, "Grain");
        mode.addItems({"None", "Vertical", "Horizontal"});
        // Parts holds pointers to the fixture's widgets, so changes a test makes to them are what
        // Save sees. The name becomes part of the settings keys, as in FilterDialog/Velostra/last
        // tab.
        parts = {&window, "Velostra", &split, true, &tabs, &mode};
    }
    void TearDown() override { WindowPlatform::SetScreenListProvider(previous); }

    // Declared first, so the settings already point into the temporary folder when the other
    // members are built, and stay there until those are destroyed.
    ScopedSettingsStore store;
    QList<QRect> screens{QRect(0, 0, 800, 600)};
    WindowPlatform::ScreenListProvider previous;
    QWidget window;
    QSplitter split;
    QTabWidget tabs;
    QComboBox mode;
    WindowState::Parts parts;
};

TEST_F(WindowStateStore, FirstStartUsesTheDefaults)
{
    screens = {QRect(0, 0, 1920, 1200)};
    window.resize(300, 200);
    // False means that no saved place was used, yet the window has been given the default one.
    EXPECT_FALSE(WindowState::RestoreGeometryIfScreensMatch(parts));
    EXPECT_EQ(window.size(), QSize(800, 600));
    EXPECT_EQ(window.pos(), QPoint(100, 100));
    // Moved off zero first, so that the zeros below can only come from the restore.
    tabs.setCurrentIndex(2);
    mode.setCurrentIndex(1);
    EXPECT_TRUE(WindowState::RestoreTabAndSplitMode(parts));
    EXPECT_EQ(tabs.currentIndex(), 0);
    EXPECT_EQ(mode.currentIndex(), 0);
    EXPECT_TRUE(WindowState::ReadLastUsed("Velostra").isEmpty());
}

TEST_F(WindowStateStore, CancelKeepsLastUsedAndLastModeButRecordsTheRest)
{
    WindowState::Save(parts, true, "<old/>");
    // The accepted save above wrote this key. With it removed, its absence further down shows that
    // a cancelled save does not write it.
    QSettings().remove("FilterDialog/Last Mode");
    tabs.setCurrentIndex(2);
    mode.setCurrentIndex(1);
    WindowState::Save(parts, false, "<new/>");
    QSettings settings;
    EXPECT_EQ(WindowState::ReadLastUsed("Velostra"), "<old/>");
    EXPECT_FALSE(settings.contains("FilterDialog/Last Mode"));
    EXPECT_EQ(settings.value("FilterDialog/Velostra/last tab").toInt(), 2);
    EXPECT_EQ(settings.value("FilterDialog/Velostra/split mode").toInt(), 1);
    EXPECT_EQ(settings.value("FilterDialog/screens").toByteArray(), WindowState::EncodeScreens(screens));
    EXPECT_TRUE(settings.contains("FilterDialog/geometry"));
    EXPECT_TRUE(settings.contains("FilterDialog/mainSplit"));

    WindowState::Save(parts, true, "<accepted/>");
    EXPECT_EQ(WindowState::ReadLastUsed("Velostra"), "<accepted/>");
    EXPECT_EQ(QSettings().value("FilterDialog/Last Mode").toString(), "Velostra");
}

TEST_F(WindowStateStore, SavedSplitterComesBackOnlyWhileTheScreensFit)
{
    split.resize(400, 100);
    split.setSizes({100, 300});
    // The whole state is compared rather than the sizes, because the splitter handle takes some of
    // the 400 pixels and the panes do not get exactly 100 and 300.
    const QByteArray state = split.saveState();
    tabs.setCurrentIndex(1);
    WindowState::Save(parts, false, {});

    // Disturbs the splitter, so that an equal state afterwards proves a restore.
    split.setSizes({300, 100});
    screens = {QRect(0, 0, 800, 600), QRect(800, 0, 800, 600)}; // a second monitor attached
    EXPECT_TRUE(WindowState::RestoreGeometryIfScreensMatch(parts));
    EXPECT_EQ(split.saveState(), state);

    split.setSizes({300, 100});
    // The saved 800 x 600 screen does not fit into 640 x 480, so the restore must leave the
    // splitter as it is here.
    const QByteArray built = split.saveState();
    screens = {QRect(0, 0, 640, 480)}; // the screen became smaller
    EXPECT_FALSE(WindowState::RestoreGeometryIfScreensMatch(parts));
    EXPECT_EQ(split.saveState(), built);
    EXPECT_EQ(window.geometry(), QRect(0, 0, 640, 480)); // the default, inside the smaller screen
    // Tab and split mode do not depend on the screens: the saved tab 1 returns although the
    // geometry was refused.
    tabs.setCurrentIndex(0);
    WindowState::RestoreTabAndSplitMode(parts);
    EXPECT_EQ(tabs.currentIndex(), 1);
}

// Without a saved place the window starts at (100, 100) where it fits there; grown to
// its minimum on a 1024 x 700 screen it moves up. Once shown it has a frame (the
// offscreen platform draws one too), and it moves up by as much as the frame needs.
TEST_F(WindowStateStore, TheDefaultPlaceMovesUpAsFarAsTheScreenAndTheFrameNeed)
{
    screens = {QRect(0, 0, 1024, 700)};
    window.setMinimumSize(895, 639);
    EXPECT_FALSE(WindowState::RestoreGeometryIfScreensMatch(parts));
    EXPECT_EQ(window.geometry(), QRect(100, 61, 895, 639));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Gives the move that follows the first showing a turn of the event loop before the frame is
    // measured.
    QCoreApplication::processEvents();
    const QMargins frame = WindowPlacement::FrameOf(window);
    ASSERT_FALSE(frame.isNull()) << "the platform gives the window no frame";
    EXPECT_TRUE(QRect(0, 0, 1024, 700).contains(window.frameGeometry()));
    // QRect's bottom is inclusive, so 699 is the last row of a screen 700 high: the window moved
    // up no further than it had to.
    EXPECT_EQ(window.frameGeometry().bottom(), 699);
    EXPECT_EQ(window.geometry().size(), QSize(895, 639));
    // x() counts the frame while geometry() does not, so the contents still start at 100.
    EXPECT_EQ(window.x(), 100 - frame.left());
    // Moved by the user afterwards, it stays where it was put.
    window.move(300, 200);
    // At y = 200 the 639 rows reach below the screen, so a correction still at work would pull the
    // window back during this turn.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.pos(), QPoint(300, 200));
}

// A saved geometry whose screens still match but that does not fit (the window was
// saved half off the screen, or larger than it) comes back inside it.
TEST_F(WindowStateStore, ASavedGeometryThatDoesNotFitComesBackInside)
{
    // On 640 x 480 the first is cut to 640 x 300 and the second to 640 x 480.
    const QRect saved[] = {QRect(300, 250, 700, 300), QRect(0, 0, 790, 590)};
    screens = {QRect(0, 0, 640, 480)};
    for (const QRect& geometry : saved) {
        QWidget before;
        before.setGeometry(geometry);
        QSettings settings;
        // Stores the current screens, so the match succeeds and only the geometry itself is at
        // odds with the screen.
        settings.setValue("FilterDialog/screens", WindowState::EncodeScreens(screens));
        settings.setValue("FilterDialog/geometry", before.saveGeometry());
        EXPECT_TRUE(WindowState::RestoreGeometryIfScreensMatch(parts));
        EXPECT_TRUE(QRect(0, 0, 640, 480).contains(window.geometry())) << geometry.x();
        EXPECT_EQ(window.size(), geometry.size().boundedTo(QSize(640, 480))) << geometry.x();
    }
}

TEST_F(WindowStateStore, ControlAreaWithoutTabsStoresTabZero)
{
    parts.controlTabs = nullptr;
    parts.splitMode = nullptr;
    WindowState::Save(parts, false, {});
    QSettings settings;
    // The fallback of -1 tells a stored 0 from a key that was not written.
    EXPECT_EQ(settings.value("FilterDialog/Velostra/last tab", -1).toInt(), 0);
    EXPECT_FALSE(settings.contains("FilterDialog/Velostra/split mode"));
    EXPECT_FALSE(WindowState::RestoreTabAndSplitMode(parts));
}

} // namespace
