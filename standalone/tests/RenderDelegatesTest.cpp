// The disk delegate of a stand-alone batch: output naming, loading with collected
// failures, saving only complete renders, batch progress; the plug-in run's delegate.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>

#include "standalone/ImageIO.h"
#include "standalone/ImageIOException.h"
#include "standalone/RenderDelegates.h"
#include "standalone/tests/BatchTestSupport.h"
#include "standalone/tests/HostTestSupport.h"
#include "standalone/tests/ImageIOTestSupport.h"

using namespace hosttest;
using imageiotest::ReadFile;

namespace {

class DelegateTest : public ::testing::Test, public HostFixture
{
protected:
    // A loaded source, then a result of the same size that is grey all over.
    std::shared_ptr<KLImageBuffer> LoadFile(RecordingDelegate& delegate, const QString& path, QString& errors)
    {
        // The batch holds one image, so a single save brings the batch progress to 1.0.
        delegate.BeginRender({path});
        delegate.BeginImage(0, path, BlackAndWhiteParameters());
        PixelLayout layout;
        KLRect a, b, c;
        return delegate.LoadSourceImage(errors, layout, a, b, c);
    }
    static std::shared_ptr<KLImageBuffer> GreyLike(const KLImageBuffer& source)
    {
        auto grey = std::make_shared<KLImageBuffer>(source.bounds, source.bytesPerChannel, source.channels);
        // Equal bytes make equal channels at either integer depth: 0x40 at 8 bits, 0x4040 at 16
        // bits.
        std::memset(grey->data, 0x40, size_t(grey->ByteSize()));
        return grey;
    }
};

class ForwardingTarget : public ProgressAbortDelegate
{
public:
    bool abort = false;
    // Progress starts at -1, a value no real report has, so a reported 0.0 can be told from no
    // call at all.
    double progress = -1, batch = -1;
    bool TestAbort() override { return abort; }
    void SetProgress(double f) override { progress = f; }
    void SetBatchProgress(double f) override { batch = f; }
};

} // namespace

// An empty folder means the source's own folder, and with an empty suffix too the output replaces
// the source. The suffix goes before the first dot of the name, so "a.b.tif" becomes "a_v.b.tif".
// Naming needs neither a progress delegate nor a started batch.
TEST(RenderDelegateNaming, OutputPathsFollowFolderAndSuffix)
{
    struct Case
    {
        const char* folder;
        const char* suffix;
        const char* input;
        const char* expected;
    } cases[] = {
        {"", "", "/photos/a.jpg", "/photos/a.jpg"},
        {"", "_v", "/photos/a.jpg", "/photos/a_v.jpg"},
        {"", "_v", "/photos/a.b.tif", "/photos/a_v.b.tif"},
        {"/out", "", "/photos/a.b.tif", "/out/a.b.tif"},
        {"/out", "_v", "/photos/a.jpg", "/out/a_v.jpg"},
        {"", "", "/photos/noext", "/photos/noext"},
    };
    for (const Case& c : cases) {
        RenderAndSaveToDiskDelegate delegate(nullptr, c.folder, c.suffix);
        EXPECT_EQ(delegate.GetOutputPath(c.input), c.expected) << c.input;
    }
}

TEST(RenderDelegateForwarding, ProgressAndAbortGoToTheProgressDelegate)
{
    RenderAndSaveToDiskDelegate alone(nullptr, {}, {});
    EXPECT_FALSE(alone.TestAbort());
    alone.SetProgress(0.5); // nowhere to go, and no harm

    ForwardingTarget target;
    RenderAndSaveToDiskDelegate delegate(&target, {}, {});
    target.abort = true;
    EXPECT_TRUE(delegate.TestAbort());
    delegate.SetProgress(0.25);
    EXPECT_EQ(target.progress, 0.25);
    delegate.BeginRender({"a", "b"});
    delegate.BeginImage(0, "a", {});
    // Image 0 of 2 gives 0 / 2 = 0.0, which differs from the target's starting -1 and so proves
    // that the call arrived.
    EXPECT_EQ(target.batch, 0.0);
}

TEST_F(DelegateTest, LoadFailuresAreCollectedInOrder)
{
    WriteTruncatedFile(Path("bad.jpg"));
    RecordingDelegate delegate;
    // Text already present must survive: each failure appends its own line and replaces nothing.
    QString errors = "earlier\n";
    const QString paths[] = {Path("bad.jpg"), Path("notes.txt")};
    QString expected = errors;
    for (const QString& path : paths) {
        delegate.BeginImage(0, path, {});
        // The layout and rectangles start with values that a failed load must clear. Starting them
        // empty would let a load that ignores them pass.
        PixelLayout layout(0, 3, false);
        KLRect a(1, 1, 2, 2), b = a, c = a;
        EXPECT_FALSE(delegate.LoadSourceImage(errors, layout, a, b, c));
        EXPECT_EQ(layout, PixelLayout());
        EXPECT_TRUE(a.IsEmpty() && b.IsEmpty() && c.IsEmpty());
        expected += LoadFailureText(path) + "\n";
    }
    EXPECT_EQ(errors, expected);
}

TEST_F(DelegateTest, ALoadedSourceComesWithTheHostsLayoutAndItsBounds)
{
    // A 16-bit source has to stay at two bytes per channel, and the layout must match what the
    // host derives from the same buffer.
    WriteGradientFile(Path("a.tif"), 30, 20, 16);
    RecordingDelegate delegate;
    delegate.BeginImage(0, Path("a.tif"), {});
    QString errors;
    PixelLayout layout;
    KLRect image, whole, filter;
    const auto source = delegate.LoadSourceImage(errors, layout, image, whole, filter);
    ASSERT_TRUE(source);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(source->bytesPerChannel, 2);
    EXPECT_EQ(layout, host.GetImageFormat(source));
    EXPECT_EQ(image, KLRect(0, 0, 30, 20));
    EXPECT_EQ(whole, image);
    EXPECT_EQ(filter, image);
}

// The output path is the source path here, so a write that should not happen would show as changed
// source bytes. Code 1, a cancel, adds no error text; the negative codes add one line each, with a
// reason where the code has one.
TEST_F(DelegateTest, OnlyACompleteRenderIsWritten)
{
    WriteGradientFile(Path("a.jpg"), 32, 24);
    const QByteArray original = ReadFile(Path("a.jpg"));
    struct Case
    {
        int code;
        QString expectedErrors;
    } cases[] = {
        {1, ""},
        {-1, QStringLiteral("Unable to render '%1'.\n").arg(Path("a.jpg"))},
        {-108, QStringLiteral("Unable to render '%1': Ran out of memory.\n").arg(Path("a.jpg"))},
    };
    // Each written after the render, and begun during it with half its rows encoded
    // when the render stops: the encoder is given up and nothing reaches the disk.
    for (const bool begun : {false, true}) {
        SCOPED_TRACE(begun ? "begun during the render" : "after the render");
        for (const Case& c : cases) {
            // A fresh delegate for each case keeps the batch count and the begun encoder of one
            // case out of the next.
            RecordingDelegate delegate;
            QString errors;
            const auto source = LoadFile(delegate, Path("a.jpg"), errors);
            ASSERT_TRUE(source);
            const auto result = GreyLike(*source);
            if (begun) {
                ASSERT_TRUE(delegate.BeginResultImage(result));
                // 12 of the 24 rows are reported finished, so the encoder is stopped halfway.
                delegate.ResultRowsFinished(12);
            }
            delegate.SaveResultImage(result, KLResult(c.code), errors);
            EXPECT_EQ(errors, c.expectedErrors) << c.code;
            EXPECT_EQ(ReadFile(Path("a.jpg")), original) << c.code;
            // The listing would also reveal a temporary file left beside the source.
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.jpg"});
            EXPECT_EQ(delegate.batchProgress.back(), 1.0); // counted all the same
        }

        // The successful render comes after the failed ones, since it replaces the file they
        // compare with.
        RecordingDelegate delegate;
        QString errors;
        const auto source = LoadFile(delegate, Path("a.jpg"), errors);
        const auto result = GreyLike(*source);
        if (begun) {
            // No finished rows are reported here, so saving has to encode all the rows itself
            // before the file is complete.
            ASSERT_TRUE(delegate.BeginResultImage(result));
        }
        delegate.SaveResultImage(result, KLResult(), errors);
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        EXPECT_EQ(delegate.LastOutputPath(), Path("a.jpg"));
        EXPECT_NE(ReadFile(Path("a.jpg")), original);
        EXPECT_TRUE(IsGreyEverywhere(Path("a.jpg")));
        // Puts the source back, because the second pass of the outer loop compares with the same
        // original bytes.
        imageiotest::WriteFile(Path("a.jpg"), original);
    }
}

TEST_F(DelegateTest, AnOutputFolderKeepsTheSourcesAndAFailedWriteReportsIt)
{
    WriteGradientFile(Path("a.tif"), 16, 8, 16);
    const QByteArray original = ReadFile(Path("a.tif"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));

    RecordingDelegate toFolder(Path("out"), "_bw");
    QString errors;
    auto source = LoadFile(toFolder, Path("a.tif"), errors);
    toFolder.SaveResultImage(GreyLike(*source), KLResult(), errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    EXPECT_EQ(toFolder.LastOutputPath(), Path("out") + "/a_bw.tif");
    EXPECT_TRUE(IsGreyEverywhere(Path("out/a_bw.tif")));
    EXPECT_EQ(ReadFile(Path("a.tif")), original);

    // The folder is not created on demand, so the save fails. The errors are still empty from the
    // first half, which lets the check look at the start of the text. The message names the
    // source, not the output path.
    RecordingDelegate nowhere(Path("no such folder"), "");
    source = LoadFile(nowhere, Path("a.tif"), errors);
    nowhere.SaveResultImage(GreyLike(*source), KLResult(), errors);
    EXPECT_TRUE(errors.startsWith(QStringLiteral("Unable to save '%1': ").arg(Path("a.tif")))) << errors.toStdString();
    EXPECT_TRUE(errors.endsWith("\n"));
    EXPECT_EQ(ReadFile(Path("a.tif")), original);
}

TEST_F(DelegateTest, JpegQualityComesFromThePreferences)
{
    const QString key = QStringLiteral("JPEG Compression Level");
    QSettings settings;
    // The setting outlives the test, so its old value is kept and put back at the end, or the key
    // removed if there was none.
    const QVariant saved = settings.value(key);
    WriteGradientFile(Path("a.jpg"), 64, 48);
    const QByteArray original = ReadFile(Path("a.jpg"));
    // Saves the loaded source unchanged as its own result, so the quality level is the one thing
    // that differs between runs. An invalid level stands for a missing key.
    auto written = [&](const QVariant& level) {
        if (level.isValid())
            settings.setValue(key, level);
        else
            settings.remove(key);
        // Each run starts from the original bytes. Otherwise the second would compress the already
        // compressed output of the first, and the comparison of files would mean nothing.
        imageiotest::WriteFile(Path("a.jpg"), original);
        RecordingDelegate delegate;
        QString errors;
        const auto source = LoadFile(delegate, Path("a.jpg"), errors);
        delegate.SaveResultImage(source, KLResult(), errors);
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        return ReadFile(Path("a.jpg"));
    };
    const QByteArray unset = written(QVariant()), eighty = written(80), ten = written(10);
    // Equal bytes show that a missing preference acts as level 80; level 10 must then give a
    // smaller file.
    EXPECT_EQ(unset, eighty);
    EXPECT_LT(ten.size(), eighty.size());
    if (saved.isValid())
        settings.setValue(key, saved);
    else
        settings.remove(key);
}

TEST_F(DelegateTest, BatchProgressStepsWithEverySavedImage)
{
    WriteGradientFile(Path("a.jpg"), 8, 8);
    RecordingDelegate delegate;
    QString errors;
    // The four names serve just as a count; the images begun below use other paths.
    delegate.BeginRender({"x", "y", "z", "w"});
    delegate.BeginImage(0, Path("a.jpg"), {});
    // A cancelled result needs no buffer, as nothing is written, but it still counts as one
    // finished image.
    delegate.SaveResultImage({}, KLResult(1), errors);
    delegate.BeginImage(1, Path("missing"), {});
    delegate.BeginImage(2, Path("a.jpg"), {});
    delegate.SaveResultImage({}, KLResult(1), errors);
    // The steps follow saves, not image indexes. Beginning image 0 reports 0 / 4 and its save 1 /
    // 4. Image 1 is begun but not saved, so beginning it and then image 2 repeats 0.25, and the
    // last save gives 2 / 4.
    EXPECT_EQ(delegate.batchProgress, (std::vector<double>{0.0, 0.25, 0.25, 0.25, 0.5}));
}

TEST_F(DelegateTest, ThePlugInDelegateOnlyCounts)
{
    WriteGradientFile(Path("a.jpg"), 8, 8);
    const QByteArray original = ReadFile(Path("a.jpg"));
    ForwardingTarget target;
    RemoteRenderDelegate delegate(&target, {}, {});
    QString errors;
    EXPECT_TRUE(delegate.BeginRender({Path("a.jpg"), Path("a.jpg")}));
    delegate.BeginImage(0, Path("a.jpg"), {});
    // Even a successful result without a buffer is accepted, because this delegate writes no file:
    // one of two images gives 0.5.
    delegate.SaveResultImage({}, KLResult(), errors);
    EXPECT_EQ(target.batch, 0.5);
    // A failed render counts too and adds no error text. There is no BeginImage before it, so the
    // count rests on the saves alone.
    delegate.SaveResultImage({}, KLResult(-1), errors);
    EXPECT_EQ(target.batch, 1.0);
    EXPECT_EQ(delegate.GetMaximumOutputSize(), 0);
    EXPECT_TRUE(errors.isEmpty());
    delegate.ReportErrors("shown nowhere");
    EXPECT_EQ(ReadFile(Path("a.jpg")), original);
}
