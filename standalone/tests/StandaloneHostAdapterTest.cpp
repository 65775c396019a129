// The stand-alone host: its image list, ids, per-image parameters and random values,
// switching the current image with fail-over, and the removal of the current image.
#include <gtest/gtest.h>

#include <ctime>

#include "filter/ParameterKeys.h"
#include "imaging/KLImageBuffer.h"
#include "standalone/ImageIO.h"
#include "standalone/ImageIOException.h"
#include "standalone/tests/HostTestSupport.h"

using namespace hosttest;

namespace {

// Fixture for the tests of the image list. gtest builds a new fixture object for each test, so the
// literal ids in a test count from 0 at its own first AddFiles call.
class HostListTest : public ::testing::Test, public HostFixture
{
protected:
    // good0.jpg, bad.jpg (truncated), good1.tif (16-bit), notes.txt (no image format)
    void AddMixedFiles()
    {
        WriteGradientFile(Path("good0.jpg"), 40, 30);
        WriteTruncatedFile(Path("bad.jpg"));
        WriteGradientFile(Path("good1.tif"), 24, 16, 16);
        // Ids follow the order of this list: good0.jpg is 0, bad.jpg 1, good1.tif 2 and notes.txt
        // 3. The helper does not write notes.txt, so a switch to 3 fails to load.
        host.AddFiles({Path("good0.jpg"), Path("bad.jpg"), Path("good1.tif"), Path("notes.txt")});
    }
};

// Picks one emission by its index, counted from 0 since the log was attached.
QList<int> Ids(const SignalLog<QList<int>>& log, int call)
{
    return log.at(call);
}

} // namespace

TEST_F(HostListTest, IdsGrowFromZeroAndAreNeverReused)
{
    SignalLog<QList<int>> added(&host, &IHostAdapter::FilesAdded);
    host.AddFiles({});
    // Even an empty list is announced, which makes the next two AddFiles calls emissions 1 and 2.
    ASSERT_EQ(added.count(), 1);
    EXPECT_TRUE(Ids(added, 0).isEmpty());

    host.AddFiles({"a.jpg", "b.jpg", "a.jpg"}); // existence is not tested; a repeat is a new image
    EXPECT_EQ(Ids(added, 1), (QList<int>{0, 1, 2}));
    host.RemoveImages({0});
    // The list now has two entries and id 0 is free, yet c.jpg gets 3: neither the length of the
    // list nor the lowest gap decides the id.
    host.AddFiles({"c.jpg"});
    EXPECT_EQ(Ids(added, 2), (QList<int>{3}));
    EXPECT_EQ(host.GetImageIDs(), (QList<int>{1, 2, 3}));
    EXPECT_EQ(host.GetImageCount(), 3);
    EXPECT_TRUE(host.HasMultipleImages());
    EXPECT_EQ(host.GetImageName(2), "a.jpg");
    EXPECT_EQ(host.GetImageName(0), "");
    // Adding files selects none of them; -1 stands for no current image.
    EXPECT_EQ(host.GetCurrentImageID(), -1);
}

TEST_F(HostListTest, EachCallDrawsRandomValuesFromAGeneratorSeededByTheClock)
{
    // The two readings enclose both AddFiles calls. If they are equal, both calls saw the same
    // clock value and thus the same seed; if not, nothing is expected about repeats.
    const time_t before = std::time(nullptr);
    host.AddFiles({"a.jpg", "b.jpg"});
    host.AddFiles({"c.jpg", "d.jpg"});
    const time_t after = std::time(nullptr);
    for (int id : host.GetImageIDs()) {
        // The lower bound keeps a drawn value apart from the 0 that an unknown id answers at the
        // end of this test.
        EXPECT_GE(host.GetImageOption(id), 1);
        EXPECT_LE(host.GetImageOption(id), 2147483646);
    }
    EXPECT_NE(host.GetImageOption(0), host.GetImageOption(1));
    if (before == after) { // both calls seeded in the same second
        // Each call starts its sequence afresh, so equal seeds give equal values by position: id 2
        // repeats id 0, and id 3 repeats id 1.
        EXPECT_EQ(host.GetImageOption(0), host.GetImageOption(2));
        EXPECT_EQ(host.GetImageOption(1), host.GetImageOption(3));
    }
    EXPECT_EQ(host.GetImageOption(99), 0);
}

TEST_F(HostListTest, ParametersBelongToTheirImage)
{
    host.AddFiles({"a.jpg", "b.jpg"});
    EXPECT_TRUE(host.GetParameters(0).isEmpty()); // not even the language maps

    ParameterMap map;
    map.insert(Key::Intn, 42);
    host.SetParameters(1, map);
    host.SetParameters(7, map); // no such image: nothing
    EXPECT_EQ(host.GetParameters(1), map);
    EXPECT_TRUE(host.GetParameters(0).isEmpty());
    EXPECT_EQ(host.GetImageIDs(), (QList<int>{0, 1}));

    // An unknown id answers the facade's current parameters.
    facade->GetParameters().insert(Key::Intn, 77);
    // The 77 differs from the 42 stored for image 1, so an answer taken from that image's map
    // would fail here.
    EXPECT_EQ(host.GetParameters(7), facade->GetParameters());
}

TEST_F(HostListTest, RemovalAnnouncesOnlyTheImagesThatExisted)
{
    host.AddFiles({"a.jpg", "b.jpg", "c.jpg"});
    SignalLog<QList<int>> removed(&host, &IHostAdapter::FilesRemoved);
    host.RemoveImages({5, 9});
    // None of the ids was in the list, so there is no signal at all, not one with an empty list.
    EXPECT_EQ(removed.count(), 0);
    host.RemoveImages({2, 5, 0});
    ASSERT_EQ(removed.count(), 1);
    // The announced ids keep the order of the request, 2 before 0, and the unknown 5 is dropped.
    EXPECT_EQ(Ids(removed, 0), (QList<int>{2, 0}));
    EXPECT_EQ(host.GetImageIDs(), (QList<int>{1}));
}

TEST_F(HostListTest, SwitchingReadsTheFileAndNamesTheDocument)
{
    AddMixedFiles();
    EXPECT_EQ(host.GetDocumentName(), "");
    // Fail-over is for files that cannot be read. An id outside the list just answers false,
    // although image 0 could have been loaded.
    EXPECT_FALSE(host.SetCurrentImage(42, true));

    ASSERT_TRUE(host.SetCurrentImage(2, false));
    EXPECT_EQ(host.GetCurrentImageID(), 2);
    // The document name is the bare file name, while GetImageName gives the path as it was added.
    EXPECT_EQ(host.GetDocumentName(), "good1.tif");
    EXPECT_EQ(host.GetImageName(2), Path("good1.tif"));
    EXPECT_EQ(host.GetBytesPerChannel(), 2);
    EXPECT_EQ(host.GetImageRect(), KLRect(0, 0, 24, 16));
    EXPECT_EQ(host.GetFilterRect(), host.GetWholeImageRect());
    // Without interaction no pyramid is prepared.
    EXPECT_FALSE(host.PyramidSource());
    EXPECT_EQ(host.Pyramid().LevelCount(), 0);

    // The same id again reads the file anew; the output of the earlier read goes.
    host.CreateOutputImage(QSize());
    // Holding the first reader keeps it alive, so the second one cannot be placed at the same
    // address and the comparison below really proves a new read.
    const std::shared_ptr<ImageIO> first = host.CurrentImageIO();
    ASSERT_TRUE(host.OutputBuffer());
    ASSERT_TRUE(host.SetCurrentImage(2, false));
    EXPECT_NE(host.CurrentImageIO(), first);
    EXPECT_FALSE(host.OutputBuffer());
}

TEST_F(HostListTest, AnUnreadableFileIsRemovedAndTheFirstRemainingImageTried)
{
    AddMixedFiles();
    SignalLog<QList<int>> removed(&host, &IHostAdapter::FilesRemoved);
    // Image 1 fails and is removed, then 0, the first one left, loads. The result true therefore
    // means that some image became current, not that the requested one did.
    ASSERT_TRUE(host.SetCurrentImage(1, true));
    EXPECT_EQ(host.GetCurrentImageID(), 0);
    EXPECT_EQ(Ids(removed, 0), (QList<int>{1}));
    ASSERT_EQ(host.warnings.size(), 1);
    EXPECT_EQ(host.warnings[0], LoadFailureText(Path("bad.jpg")));
    EXPECT_TRUE(host.CollectedLoadFailures().isEmpty());

    // Without interaction the failure is collected, not shown.
    ASSERT_TRUE(host.SetCurrentImage(3, false));
    EXPECT_EQ(host.GetCurrentImageID(), 0);
    EXPECT_EQ(host.warnings.size(), 1);
    // Each collected text is closed by a line break; the earlier interactive failure is not among
    // them.
    EXPECT_EQ(host.CollectedLoadFailures(), LoadFailureText(Path("notes.txt")) + "\n");
    EXPECT_EQ(host.GetImageIDs(), (QList<int>{0, 2}));
    EXPECT_EQ(host.quitCalls, 0);
}

TEST_F(HostListTest, WhenNoFileCanBeReadTheRunEnds)
{
    WriteTruncatedFile(Path("bad.jpg"));
    WriteTruncatedFile(Path("bad2.jpg"));
    host.AddFiles({Path("bad.jpg"), Path("bad2.jpg"), Path("note.txt")});
    // The chain runs 1, then 0, then 2: each failure removes its entry and warns once, giving
    // three warnings. Quitting is asked for once, when the list has run empty.
    EXPECT_FALSE(host.SetCurrentImage(1, true));
    EXPECT_EQ(host.GetImageCount(), 0);
    EXPECT_EQ(host.GetCurrentImageID(), -1);
    EXPECT_EQ(host.warnings.size(), 3);
    EXPECT_EQ(host.quitCalls, 1);
}

TEST_F(HostListTest, RemovingTheCurrentImageMovesToARemainingOne)
{
    WriteGradientFile(Path("a.jpg"), 20, 10);
    WriteGradientFile(Path("b.jpg"), 30, 10);
    WriteGradientFile(Path("c.jpg"), 40, 10);
    host.AddFiles({Path("a.jpg"), Path("b.jpg"), Path("c.jpg")});
    ASSERT_TRUE(host.SetCurrentImage(1, true));
    // Attached after the first switch, so emission 0 belongs to the removals below.
    SignalLog<int> changed(&host, &IHostAdapter::currentImageChanged);

    host.RemoveImages({0}); // not the current one: nothing moves
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(host.GetCurrentImageID(), 1);

    host.RemoveImages({1}); // the next one by id takes its place, prepared the same way
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0), 2);
    EXPECT_EQ(host.GetCurrentImageID(), 2);
    EXPECT_EQ(host.GetDocumentName(), "c.jpg");
    // The three files differ in width (20, 30, 40), so 40 proves that the pixels of c.jpg were
    // read and not just the id moved.
    EXPECT_EQ(host.GetImageRect().Width(), 40);
    EXPECT_TRUE(host.PyramidSource());

    host.RemoveImages({2}); // nothing left: no current image, no pixels
    EXPECT_EQ(changed.at(1), -1);
    EXPECT_EQ(host.GetCurrentImageID(), -1);
    EXPECT_FALSE(host.InputBuffer());
    EXPECT_TRUE(host.GetImageRect().IsEmpty());
    EXPECT_EQ(host.GetDocumentName(), "");
    // Emptying the list by removal does not end the run, unlike running out of readable files.
    EXPECT_EQ(host.quitCalls, 0);
}

TEST_F(HostListTest, RemovingTheLastImageWhileCurrentMovesBackwards)
{
    WriteGradientFile(Path("a.jpg"), 20, 10);
    WriteGradientFile(Path("b.jpg"), 30, 10);
    host.AddFiles({Path("a.jpg"), Path("b.jpg")});
    ASSERT_TRUE(host.SetCurrentImage(1, false));
    // Id 1 is the highest, so there is no next image and the host falls back to 0.
    host.RemoveImages({1});
    EXPECT_EQ(host.GetCurrentImageID(), 0);
    EXPECT_FALSE(host.PyramidSource()); // the removed one was not prepared either
}

TEST_F(HostListTest, LoadImageReadsApartFromTheCurrentImage)
{
    AddMixedFiles();
    ASSERT_TRUE(host.SetCurrentImage(0, false));
    // Kept to show that LoadImage leaves the current pixels in place, not merely equal ones.
    const std::shared_ptr<KLImageBuffer> current = host.InputBuffer();

    PixelLayout layout;
    const std::shared_ptr<KLImageBuffer> other = host.LoadImage(2, layout);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->bytesPerChannel, 2);
    EXPECT_EQ(other->bounds, KLRect(0, 0, 24, 16));
    EXPECT_EQ(layout, PixelLayout(0, 3, false, 1, 1));
    EXPECT_EQ(host.InputBuffer(), current);
    EXPECT_EQ(host.GetCurrentImageID(), 0);

    PixelLayout untouched(4, 1, false);
    // A failed load returns null, leaves the layout argument unwritten and drops the file from the
    // list after one warning.
    EXPECT_FALSE(host.LoadImage(1, untouched));
    EXPECT_EQ(untouched, PixelLayout(4, 1, false));
    EXPECT_EQ(host.warnings, QStringList{LoadFailureText(Path("bad.jpg"))});
    EXPECT_FALSE(host.GetImageIDs().contains(1));
    EXPECT_FALSE(host.LoadImage(1, layout)); // gone now: no box either
    EXPECT_EQ(host.warnings.size(), 1);
}

TEST_F(HostListTest, AnInteractiveSwitchBuildsThePyramid)
{
    WriteGradientFile(Path("big.tif"), 600, 400, 16);
    WriteGradientFile(Path("big.jpg"), 600, 400);
    host.AddFiles({Path("big.tif"), Path("big.jpg")});
    SignalLog<> done(&host, &IHostAdapter::ImagePyramidDone);

    ASSERT_TRUE(host.SetCurrentImage(0, true));
    // The signal may already have come during the switch, so the count is looked at before
    // waiting.
    ASSERT_TRUE(done.count() > 0 || done.wait(5000));
    EXPECT_GT(host.Pyramid().FilledLevels(), 1);
    // A 16-bit image gets an 8-bit copy of its own.
    ASSERT_TRUE(host.PyramidSource());
    // Different addresses show that the 8-bit copy has its own memory; for the 8-bit file below
    // both addresses are the same.
    EXPECT_NE(host.PyramidSource()->buffer.data, host.InputBuffer()->data);
    EXPECT_EQ(host.PyramidSource()->buffer.bytesPerChannel, 1);

    // An 8-bit image is its own pyramid source.
    ASSERT_TRUE(host.SetCurrentImage(1, true));
    EXPECT_EQ(host.PyramidSource()->buffer.data, host.InputBuffer()->data);

    // A switch without interaction empties the pyramid and leaves it so.
    ASSERT_TRUE(host.SetCurrentImage(0, false));
    // Image 1 had a pyramid just before, so levels left over from it would show up here.
    EXPECT_EQ(host.Pyramid().LevelCount(), 0);
    EXPECT_FALSE(host.PyramidSource());
}

TEST_F(HostListTest, OkRendersEveryImageAndCancelEndsTheRun)
{
    SignalLog<QList<int>> render(&host, &IHostAdapter::RenderFiles);
    SignalLog<> exit(&host, &IHostAdapter::exitApplication);
    host.onOK();
    // With no images onOK still emits, carrying an empty list.
    EXPECT_TRUE(Ids(render, 0).isEmpty());
    host.AddFiles({"a.jpg", "b.jpg"});
    host.RemoveImages({0});
    host.AddFiles({"c.jpg"});
    host.onOK();
    EXPECT_EQ(Ids(render, 1), (QList<int>{1, 2}));
    // Asking for the render does not ask for the exit; that signal comes with onCancel.
    EXPECT_EQ(exit.count(), 0);
    host.onCancel();
    EXPECT_EQ(exit.count(), 1);
}

TEST_F(HostListTest, FixedAnswersOfTheStandAloneHost)
{
    // No file is added first, so these answers do not depend on a loaded image.
    EXPECT_TRUE(host.IsStandalone());
    EXPECT_FALSE(host.HasMask());
    EXPECT_FALSE(host.HasSelection());
    EXPECT_FALSE(host.CanOutputToNewLayer());
    EXPECT_FALSE(host.UsesLayerTransparency());
    EXPECT_FALSE(host.HasRecordedParameters());
    EXPECT_FALSE(host.IsSessionReused());
    EXPECT_FALSE(host.GetMaskBuffer());
}
