// The window's small widgets: the news badge's geometry and the tool button's double
// click.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "window/WindowWidgets.h"

namespace {

// The short text checks the minimum width, the long one that the badge widens with its text.
TEST(NotifierButtonTest, TheBadgeIsNeverNarrowerThanHighAndGrowsToTheLeft)
{
    NotifierButton button(1.0f, nullptr);
    button.resize(40, 30);
    button.badgeText = QStringLiteral("1");
    const QRectF one = button.BadgeRect();
    EXPECT_GE(one.width(), one.height());
    button.badgeText = QStringLiteral("1234");
    const QRectF many = button.BadgeRect();
    EXPECT_GT(many.width(), one.width());
    // Both badges keep the same right edge, one pixel inside the 40 wide button, so the extra
    // width can only extend to the left.
    for (const QRectF& badge : {one, many}) {
        EXPECT_DOUBLE_EQ(badge.right(), 39.0);
        EXPECT_DOUBLE_EQ(badge.top(), 1.0);
    }
}

TEST(CustomButtonTest, ADoubleClickIsReported)
{
    CustomButton button;
    // The spy must be connected before the click, as it counts only signals emitted after that.
    QSignalSpy spy(&button, &CustomButton::doubleClicked);
    QTest::mouseDClick(&button, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
}

} // namespace
