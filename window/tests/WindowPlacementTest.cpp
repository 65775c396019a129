// Where the window goes on its screen: a table of available areas, window-manager
// frames, minimum sizes and wanted (default or saved) geometries.
#include <gtest/gtest.h>

#include "window/WindowPlacement.h"

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the global
// namespace beside QRect. Inside the unnamed namespace below it would not be found, and a failed
// comparison would print raw bytes.
static void PrintTo(const QRect& r, std::ostream* out)
{
    *out << "(" << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}
static void PrintTo(const QSize& s, std::ostream* out)
{
    *out << s.width() << " x " << s.height();
}

namespace {

using WindowPlacement::Placed;

// The frame openbox puts around a window (its _NET_FRAME_EXTENTS: left, right, top,
// bottom 1, 1, 20, 5), and none: a window not yet shown, or without a window manager.
const QMargins kOpenbox(1, 20, 1, 5);
const QMargins kNone;
// The window's layout minimum on a 1024 x 700 screen with its image strip.
const QSize kMinimum(895, 639);

TEST(WindowPlacement, TheWindowAndItsFrameLieInsideTheArea)
{
    struct Case
    {
        const char* what;
        QRect area;
        QMargins frame;
        QSize minimum;
        QRect wanted;
        Placed expected;
    };
    // Wanted and expected rectangles leave out the frame, whose room is taken off the area. On
    // 1024 x 700 with the frame, the lowest top edge is 700 - 5 - 639 = 56 and the rightmost left
    // edge 1024 - 1 - 895 = 128. An area 600 high leaves 600 - 20 - 5 = 575, less than the minimum
    // of 639, so the minimum comes down to 575 as well. An unset minimum of -1 x -1 comes back as
    // 0 x 0.
    const Case cases[] = {
        {"default place on a large screen", QRect(0, 0, 1600, 1000), kOpenbox, kMinimum, QRect(100, 100, 895, 639),
         {QRect(100, 100, 895, 639), kMinimum}},
        {"1024 x 700 before the frame is known", QRect(0, 0, 1024, 700), kNone, kMinimum, QRect(100, 100, 895, 639),
         {QRect(100, 61, 895, 639), kMinimum}},
        {"1024 x 700 with the frame: up by its height", QRect(0, 0, 1024, 700), kOpenbox, kMinimum,
         QRect(100, 61, 895, 639), {QRect(100, 56, 895, 639), kMinimum}},
        {"a panel along the top", QRect(0, 30, 1024, 670), kOpenbox, kMinimum, QRect(100, 10, 895, 639),
         {QRect(100, 50, 895, 639), kMinimum}},
        {"a smaller window grows to its minimum", QRect(0, 0, 1600, 1000), kOpenbox, kMinimum,
         QRect(100, 100, 800, 600), {QRect(100, 100, 895, 639), kMinimum}},
        {"saved larger than the screen now", QRect(0, 0, 1024, 700), kOpenbox, kMinimum, QRect(700, 500, 1200, 800),
         {QRect(1, 20, 1022, 675), kMinimum}},
        {"saved partly below and right of the screen", QRect(0, 0, 1024, 700), kOpenbox, kMinimum,
         QRect(500, 300, 895, 639), {QRect(128, 56, 895, 639), kMinimum}},
        {"saved above and left of the screen", QRect(0, 0, 1600, 1000), kOpenbox, kMinimum,
         QRect(-300, -50, 895, 639), {QRect(1, 20, 895, 639), kMinimum}},
        {"a screen left of the primary one", QRect(-1280, 0, 1280, 1024), kOpenbox, QSize(400, 300),
         QRect(-200, 900, 800, 600), {QRect(-801, 419, 800, 600), QSize(400, 300)}},
        {"too low for the minimum: its height shrinks", QRect(0, 0, 1024, 600), kOpenbox, kMinimum,
         QRect(100, 100, 895, 639), {QRect(100, 20, 895, 575), QSize(895, 575)}},
        {"too small both ways", QRect(0, 0, 800, 600), kOpenbox, kMinimum, QRect(100, 100, 895, 639),
         {QRect(1, 20, 798, 575), QSize(798, 575)}},
        {"no minimum yet", QRect(0, 0, 1024, 700), kNone, QSize(-1, -1), QRect(100, 100, 800, 600),
         {QRect(100, 100, 800, 600), QSize(0, 0)}},
    };
    for (const Case& c : cases) {
        const Placed placed = WindowPlacement::Inside(c.area, c.frame, c.minimum, c.wanted);
        EXPECT_EQ(placed.geometry, c.expected.geometry) << c.what;
        // A widget does not go below its minimum size, so a minimum left at 639 would keep the
        // window taller than the 575 that fit.
        EXPECT_EQ(placed.minimum, c.expected.minimum) << c.what;
        // Holds for each row whatever its expected numbers say: the geometry with the frame added
        // back must not leave the area.
        EXPECT_TRUE(c.area.contains(placed.geometry.marginsAdded(c.frame))) << c.what;
    }
}

TEST(WindowPlacement, TheAreaIsTheScreenHoldingMostOfTheWindow)
{
    // The screens touch without overlapping: x runs from -1280 to -1, from 0 to 1023 and from 1024
    // to 2943.
    const QRect left(-1280, 0, 1280, 1024), primary(0, 0, 1024, 700), right(1024, 0, 1920, 1080);
    struct Case
    {
        const char* what;
        QList<QRect> areas;
        QRect window;
        QRect expected;
    };
    // The window at x = 500 has 524 of its 800 columns on the primary screen and 276 on the right
    // one; the window at x = -600 has 600 on the left screen and 200 on the primary. In both rows
    // the losing screen is listed first, so picking the first one touched would fail.
    const Case cases[] = {
        {"on the right screen", {primary, right}, QRect(1100, 100, 800, 600), right},
        {"more on the primary one", {right, primary}, QRect(500, 100, 800, 600), primary},
        {"more on the left one", {primary, left}, QRect(-600, 100, 800, 600), left},
        {"on none: the first", {primary, right}, QRect(5000, 5000, 800, 600), primary},
        {"no screens", {}, QRect(100, 100, 800, 600), QRect()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowPlacement::AreaFor(c.areas, c.window), c.expected) << c.what;
}

} // namespace
