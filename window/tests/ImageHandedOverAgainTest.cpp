// An image the window holds already, handed over again: the window shows it and
// keeps the selection the user made, adding the image to it.
#include <QSignalSpy>

#include "preview/MultipleThumbnailsWidget.h"
#include "window/tests/WindowTestSupport.h"

namespace {

TEST_F(WindowTest, AnImageHandedOverAgainBecomesCurrentAndJoinsTheSelection)
{
    Open();
    MultipleThumbnailsWidget* strip = window->Strip();
    ASSERT_EQ(strip->count(), 3);
    ASSERT_EQ(host.GetCurrentImageID(), 1);
    strip->SelectOnlyCurrent();
    strip->item(1)->setSelected(true); // images 1 and 2 of 1, 2, 3

    window->MakeImageCurrent(3);
    EXPECT_EQ(host.GetCurrentImageID(), 3);
    EXPECT_EQ(strip->FileIndexOfRow(strip->currentRow()), 3);
    EXPECT_EQ(strip->SelectedIndexes().size(), 3);

    // The current image again, or one the strip does not hold: nothing changes.
    host.switches.clear();
    window->MakeImageCurrent(3);
    window->MakeImageCurrent(42);
    EXPECT_TRUE(host.switches.isEmpty());
    EXPECT_EQ(host.GetCurrentImageID(), 3);
}

} // namespace
