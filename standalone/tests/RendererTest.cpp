// The batch render loop over real files: order of the delegate's calls, collected
// errors, the size limit, render failures, cancelling, and the host-image loop.
#include <algorithm>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThreadPool>

#include <stdexcept>

#include "effects/VelostraFilter.h"
#include "filter/FourCharCode.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/Preferences.h"
#include "platform/imagecodec/ImageMetadata.h"
#include "imaging/PixelPool.h"
#include "standalone/ImageIO.h"
#include "standalone/RenderDelegates.h"
#include "standalone/Renderer.h"
#include "standalone/tests/BatchTestSupport.h"
#include "standalone/tests/HostTestSupport.h"
#include "standalone/tests/ImageIOTestSupport.h"

using namespace hosttest;
using imageiotest::ReadFile;

namespace {

class RendererTest : public ::testing::Test, public HostFixture
{
protected:
    // Adds the files with black-and-white parameters each; answers their ids.
    QList<int> Add(const QStringList& names)
    {
        QStringList paths;
        for (const QString& n : names)
            paths << Path(n);
        const int first = host.GetImageIDs().isEmpty() ? 0 : host.GetImageIDs().last() + 1;
        host.AddFiles(paths);
        QList<int> ids;
        for (int i = 0; i < int(names.size()); ++i) {
            ids << first + i;
            host.SetParameters(first + i, BlackAndWhiteParameters());
        }
        return ids;
    }
    static QString LoadLine(const QString& path) { return LoadFailureText(path) + "\n"; }
    Renderer renderer;
};

// Hands the loop a float source, which the render engine refuses.
class FloatSourceDelegate : public RecordingDelegate
{
public:
    std::shared_ptr<KLImageBuffer> LoadSourceImage(QString& errors, PixelLayout& layout, KLRect& imageRect,
                                                   KLRect& wholeImageRect, KLRect& filterRect) override
    {
        (void)errors;
        auto source = std::make_shared<KLImageBuffer>(KLRect(0, 0, 16, 16), 4, 3);
        layout = PixelLayout(0, 3, false);
        imageRect = wholeImageRect = filterRect = source->bounds;
        return source;
    }
};

// Records the finished rows it is told of; can write the plain way instead (the write
// only after the render).
class RowsDelegate : public RecordingDelegate
{
public:
    bool plain = false;
    std::vector<int> rowsFinished;

    bool BeginResultImage(const std::shared_ptr<KLImageBuffer>& result) override
    {
        return !plain && RecordingDelegate::BeginResultImage(result);
    }
    void ResultRowsFinished(int rows) override
    {
        rowsFinished.push_back(rows);
        RecordingDelegate::ResultRowsFinished(rows);
    }
};

// A colour picture of 2500 x 1667 rendered in the smallest tiles: five of them, the
// fifth a column down the right edge, so rows are whole after the third tile and the
// rest after the fifth. The grain's seed changes from batch to batch, so it is off.
class TiledColourRender
{
public:
    explicit TiledColourRender(const QString& filterName) : filterName_(filterName)
    {
        settings_.setValue(QLatin1String(Pref::FavorSpeedFactor), 0);
        WriteDisableGrain(filterName_, true);
    }
    ~TiledColourRender()
    {
        settings_.remove(QLatin1String(Pref::FavorSpeedFactor));
        WriteDisableGrain(filterName_, false);
    }
    static constexpr int kWidth = 2500, kHeight = 1667;

private:
    QSettings settings_;
    QString filterName_;
};

} // namespace

TEST_F(RendererTest, AnEmptyListRendersNothingAndReportsNothing)
{
    RecordingDelegate delegate;
    EXPECT_EQ(renderer.RenderFiles(&delegate, {}).Code(), -1);
    EXPECT_EQ(delegate.events, (QStringList{"begin 0", "report"}));
    EXPECT_TRUE(delegate.reported.isEmpty());
}

TEST_F(RendererTest, ARefusedBatchEndsAtOnce)
{
    WriteGradientFile(Path("a.jpg"), 16, 16);
    RecordingDelegate delegate;
    delegate.acceptBatch = false;
    EXPECT_EQ(renderer.RenderFiles(&delegate, Add({"a.jpg", "a.jpg"})).Code(), -1);
    EXPECT_EQ(delegate.events, QStringList{"begin 2"});
}

TEST_F(RendererTest, AMixedBatchRendersWhatItCanAndCollectsTheRest)
{
    WriteGradientFile(Path("a.jpg"), 64, 48);
    WriteTruncatedFile(Path("bad.jpg"));
    WriteGradientFile(Path("c.tif"), 40, 30, 16);
    const QByteArray badBytes = ReadFile(Path("bad.jpg"));
    const QString badLine = LoadLine(Path("bad.jpg")), noteLine = LoadLine(Path("notes.txt"));

    RecordingDelegate delegate;
    const KLResult result = renderer.RenderFiles(&delegate, Add({"a.jpg", "bad.jpg", "c.tif", "notes.txt"}));
    EXPECT_EQ(result.Code(), 0);
    EXPECT_EQ(delegate.events, (QStringList{"begin 4", "image 0", "load", "save 0", "image 1", "load", "image 2",
                                            "load", "save 0", "image 3", "load", "report"}));
    EXPECT_EQ(delegate.reported, badLine + noteLine);
    EXPECT_TRUE(IsGreyEverywhere(Path("a.jpg")));
    EXPECT_TRUE(IsGreyEverywhere(Path("c.tif")));
    EXPECT_EQ(ReadFile(Path("bad.jpg")), badBytes);
    // Two of four sources loaded: the batch ends short of 1.
    EXPECT_EQ(delegate.batchProgress.back(), 0.5);
}

TEST_F(RendererTest, WhenNoSourceLoadsNothingRenders)
{
    WriteTruncatedFile(Path("bad.jpg"));
    RecordingDelegate delegate;
    EXPECT_EQ(renderer.RenderFiles(&delegate, Add({"bad.jpg", "notes.txt"})).Code(), -1);
    EXPECT_TRUE(delegate.resultCodes.empty());
    EXPECT_EQ(delegate.reported, LoadLine(Path("bad.jpg")) + LoadLine(Path("notes.txt")));
    EXPECT_EQ(delegate.reportCalls, 1);
}

TEST_F(RendererTest, AFailedRenderIsReportedAndWritesNothing)
{
    WriteGradientFile(Path("a.jpg"), 16, 16);
    const QByteArray original = ReadFile(Path("a.jpg"));
    FloatSourceDelegate delegate;
    EXPECT_EQ(renderer.RenderFiles(&delegate, Add({"a.jpg"})).Code(), -1);
    EXPECT_EQ(delegate.resultCodes, std::vector<int>{-1});
    EXPECT_EQ(delegate.reported, QStringLiteral("Unable to render '%1'.\n").arg(Path("a.jpg")));
    EXPECT_EQ(ReadFile(Path("a.jpg")), original);
}

TEST_F(RendererTest, ASizeLimitReducesButNeverEnlarges)
{
    WriteGradientFile(Path("wide.jpg"), 80, 60);
    WriteGradientFile(Path("small.tif"), 30, 20, 16);
    WriteGradientFile(Path("tall.jpg"), 45, 90);
    RecordingDelegate delegate;
    delegate.maximumSize = 40;
    EXPECT_EQ(renderer.RenderFiles(&delegate, Add({"wide.jpg", "small.tif", "tall.jpg"})).Code(), 0);
    EXPECT_EQ(delegate.resultBounds,
              (std::vector<KLRect>{KLRect(0, 0, 40, 30), KLRect(0, 0, 30, 20), KLRect(0, 0, 20, 40)}));
    EXPECT_TRUE(delegate.reported.isEmpty()) << delegate.reported.toStdString();
}

TEST_F(RendererTest, ACancelLeavesEveryFileWholeOrUntouched)
{
    // The render polls the abort every 33 ms, so the second image must take longer
    // than that to render: large, and on one thread, so that a fast machine does not
    // finish it before the first poll.
    struct OneThread
    {
        const int threads = PixelPool()->maxThreadCount();
        OneThread() { PixelPool()->setMaxThreadCount(1); }
        ~OneThread() { PixelPool()->setMaxThreadCount(threads); }
    } oneThread;
    WriteGradientFile(Path("a.jpg"), 64, 48);
    WriteGradientFile(Path("b.tif"), 3000, 2000, 16);
    WriteGradientFile(Path("c.jpg"), 64, 48);
    const QByteArray b = ReadFile(Path("b.tif")), c = ReadFile(Path("c.jpg"));

    RecordingDelegate delegate;
    delegate.abortFromImage = 1;
    EXPECT_EQ(renderer.RenderFiles(&delegate, Add({"a.jpg", "b.tif", "c.jpg"})).Code(), 1);
    EXPECT_EQ(delegate.resultCodes, (std::vector<int>{0, 1}));
    EXPECT_FALSE(delegate.events.contains("image 2"));
    EXPECT_EQ(delegate.events.last(), "report");
    EXPECT_TRUE(delegate.reported.isEmpty()); // a cancel is no failure
    EXPECT_TRUE(IsGreyEverywhere(Path("a.jpg")));
    EXPECT_EQ(ReadFile(Path("b.tif")), b);
    EXPECT_EQ(ReadFile(Path("c.jpg")), c);
}

TEST_F(RendererTest, HostImagesRenderThroughTheHost)
{
    WriteGradientFile(Path("a.jpg"), 48, 32);
    const QList<int> ids = Add({"a.jpg"});
    ASSERT_TRUE(host.SetCurrentImage(ids[0], false));
    const QByteArray original = ReadFile(Path("a.jpg"));
    RemoteRenderDelegate delegate(nullptr, {}, {});
    EXPECT_EQ(renderer.RenderHostImages(&delegate, ids).Code(), 0);

    const std::shared_ptr<KLImageBuffer> output = host.OutputBuffer();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->bounds, KLRect(0, 0, 48, 32));
    for (int y = 0; y < 32; y += 7)
        for (int x = 0; x < 48; x += 5) {
            const unsigned char* p = output->PixelAddress(x, y);
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
        }
    EXPECT_EQ(ReadFile(Path("a.jpg")), original); // the host keeps the result
}

TEST(RendererScale, BuffersOfOtherDepthsOrPixelSizesAreRefused)
{
    const PixelLayout rgb(0, 3, false);
    KLImageBuffer f1(KLRect(0, 0, 4, 4), 4, 3), f2(KLRect(0, 0, 2, 2), 4, 3);
    EXPECT_THROW(Renderer::ScaleImageBuffer(f2, rgb, f1, rgb, f1.bounds, f2.bounds, 3), std::exception);
    KLImageBuffer b8(KLRect(0, 0, 4, 4), 1, 3), b16(KLRect(0, 0, 2, 2), 2, 3), b8a(KLRect(0, 0, 2, 2), 1, 4);
    EXPECT_THROW(Renderer::ScaleImageBuffer(b16, rgb, b8, rgb, b8.bounds, b16.bounds, 3), std::exception);
    EXPECT_THROW(Renderer::ScaleImageBuffer(b8a, PixelLayout(0, 3, true), b8, rgb, b8.bounds, b8a.bounds, 3),
                 std::exception);

    std::memset(b8.data, 200, size_t(b8.ByteSize()));
    KLImageBuffer half(KLRect(0, 0, 2, 2), 1, 3);
    Renderer::ScaleImageBuffer(half, rgb, b8, rgb, b8.bounds, half.bounds, 3);
    EXPECT_EQ(half.PixelAddress(1, 1)[2], 200);
}

TEST_F(RendererTest, AResultWrittenWhileItRendersHasTheBytesOfOneWrittenAfterwards)
{
    const TiledColourRender tiled(facade->GetFilter()->GetName());
    WriteGradientFile(Path("plain.jpg"), tiled.kWidth, tiled.kHeight);
    ASSERT_TRUE(QFile::copy(Path("plain.jpg"), Path("begun.jpg")));
    const QList<int> ids = Add({"plain.jpg", "begun.jpg"});
    for (int id : ids) {
        ParameterMap colour = BlackAndWhiteParameters();
        colour.insert(Key::FiMO, int(Code::v4cf));
        host.SetParameters(id, colour);
    }
    RowsDelegate plain;
    plain.plain = true;
    EXPECT_EQ(renderer.RenderFiles(&plain, {ids[0]}).Code(), 0);
    RowsDelegate begun;
    EXPECT_EQ(renderer.RenderFiles(&begun, {ids[1]}).Code(), 0);
    EXPECT_TRUE(plain.reported.isEmpty() && begun.reported.isEmpty()) << begun.reported.toStdString();

    EXPECT_TRUE(plain.rowsFinished.empty());
    EXPECT_EQ(begun.rowsFinished, (std::vector<int>{0, 0, 833, 833, tiled.kHeight}));
    EXPECT_TRUE(ReadFile(Path("begun.jpg")) == ReadFile(Path("plain.jpg")));
}

namespace {

// A colour gradient of the tiled size carrying the EXIF, IPTC and XMP of a sample, so
// that the metadata travels (and warns) as it does for a camera's file.
void WriteTiledColourFile(const QString& path)
{
    WriteGradientFile(path, TiledColourRender::kWidth, TiledColourRender::kHeight);
    const QByteArray bytes = ReadFile(path);
    const imagecodec::FileMetadata sample =
        imagecodec::FileMetadata::Read(VELOSTRA_SOURCE_DIR "/data/samples/coffee.jpg");
    imagecodec::MetadataEdit edit;
    edit.copyFrom = &sample;
    const std::vector<uint8_t> withMetadata =
        imagecodec::ApplyMetadata(std::vector<uint8_t>(bytes.begin(), bytes.end()), edit);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(withMetadata.data()), qsizetype(withMetadata.size()));
}

} // namespace

// Both films read the source band by band: each band waits on its pool thread for its
// own rows (and apron) only, so the strips of the first tile start while its lower
// rows are still being decoded, and the file has the bytes of one read whole.
TEST_F(RendererTest, AJpegRenderedWhileItIsDecodedGivesTheBytesAndWarningsOfOneReadWhole)
{
    const TiledColourRender tiled(facade->GetFilter()->GetName());
    for (const int film : {int(Code::v4cf), int(Code::v4bw)}) {
        const QString whole = QStringLiteral("whole-%1.jpg").arg(film);
        const QString streamedName = QStringLiteral("streamed-%1.jpg").arg(film);
        SCOPED_TRACE(streamedName.toStdString());
        WriteTiledColourFile(Path(whole));
        ASSERT_TRUE(QFile::copy(Path(whole), Path(streamedName)));
        const QList<int> ids = Add({whole, streamedName});
        for (int id : ids) {
            ParameterMap parameters = BlackAndWhiteParameters();
            parameters.insert(Key::FiMO, film);
            host.SetParameters(id, parameters);
        }
        RecordingDelegate plain;
        EXPECT_EQ(renderer.RenderFiles(&plain, {ids[0]}).Code(), 0);
        RecordingDelegate streamed;
        streamed.StreamSourceImages(true);
        streamed.gated = true;
        EXPECT_EQ(renderer.RenderFiles(&streamed, {ids[1]}).Code(), 0);
        EXPECT_TRUE(plain.reported.isEmpty() && streamed.reported.isEmpty()) << streamed.reported.toStdString();

        EXPECT_EQ(streamed.events, (QStringList{"begin 1", "image 0", "load", "save 0", "report"}));
        // No tile waited for its rows as a whole: the band that began while no other
        // rows could come asked for fewer rows than the first tile holds (half the
        // height), however many pool threads share the tile; and the bands of the
        // right-hand column waited for the bottom.
        EXPECT_TRUE(streamed.awaited.empty());
        ASSERT_FALSE(streamed.bandWaits.empty());
        int behindTheGate = 0, deepest = 0;
        for (const auto& wait : streamed.bandWaits) {
            EXPECT_EQ(wait.answer, SourceRows::Arrived) << wait.rows;
            if (wait.gateShut) {
                ++behindTheGate;
                EXPECT_LT(wait.rows, tiled.kHeight / 2);
            }
            deepest = std::max(deepest, wait.rows);
        }
        EXPECT_EQ(behindTheGate, 1);
        EXPECT_EQ(deepest, tiled.kHeight);
        EXPECT_TRUE(ReadFile(Path(streamedName)) == ReadFile(Path(whole)));
        EXPECT_EQ(streamed.Warnings().size(), plain.Warnings().size());
        for (int i = 0; i < int(plain.Warnings().size()) && i < int(streamed.Warnings().size()); ++i)
            EXPECT_EQ(QString(streamed.Warnings()[i]).replace(streamedName, whole), plain.Warnings()[i]);
    }
}

// Damaged below the rows of the first tiles: those render before the damage is found,
// and still the image is a failed load, as it is when read whole first: the same line,
// no save, the file and its folder as they were.
TEST_F(RendererTest, AJpegDamagedBelowTheFirstTilesRowsIsAFailedLoadThatLeavesTheFileAlone)
{
    const TiledColourRender tiled(facade->GetFilter()->GetName());
    WriteTiledColourFile(Path("good.jpg"));
    const QByteArray good = ReadFile(Path("good.jpg"));
    const qsizetype scan = good.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(scan, 0);
    const qsizetype deep = scan + (good.size() - scan) * 4 / 5;
    QByteArray damaged = good;
    for (qsizetype i = deep; i < deep + 64; ++i)
        damaged[i] = char(0xFF - (i & 0x0F));
    const struct
    {
        const char* name;
        QByteArray bytes;
    } files[] = {{"damaged.jpg", damaged}, {"cut.jpg", good.left(deep)}};
    QStringList made{"good.jpg"};
    for (const int film : {int(Code::v4cf), int(Code::v4bw)})
    for (const auto& file : files) {
        for (const bool stream : {false, true}) {
            const QString name = QStringLiteral("%1-%2-%3").arg(stream ? "streamed" : "whole").arg(film).arg(file.name);
            SCOPED_TRACE(name.toStdString());
            imageiotest::WriteFile(Path(name), file.bytes);
            made << name;
            made.sort();
            const QList<int> ids = Add({name});
            ParameterMap parameters = BlackAndWhiteParameters();
            parameters.insert(Key::FiMO, film);
            host.SetParameters(ids[0], parameters);

            RecordingDelegate delegate;
            delegate.StreamSourceImages(stream);
            renderer.RenderFiles(&delegate, ids);
            EXPECT_EQ(delegate.reported, LoadLine(Path(name)));
            EXPECT_TRUE(delegate.resultCodes.empty());
            EXPECT_EQ(ReadFile(Path(name)), file.bytes);
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), made);
            if (stream) {
                // The first bands had their rows; some band below the damage never did.
                ASSERT_GE(delegate.bandWaits.size(), 2u);
                EXPECT_EQ(delegate.bandWaits.front().answer, SourceRows::Arrived);
                EXPECT_TRUE(std::any_of(delegate.bandWaits.begin(), delegate.bandWaits.end(),
                                        [](const auto& wait) { return wait.answer == SourceRows::Never; }));
                EXPECT_EQ(delegate.events.last(2).first(), "load failed");
            }
        }
    }
}

// A cancel while the render waits for rows ends the render, stops the decoder and
// the encoder, and writes nothing; the next batch reads the same file again.
TEST_F(RendererTest, ACancelWhileTheSourceIsDecodedStopsTheDecodeAndWritesNothing)
{
    WriteGradientFile(Path("big.jpg"), 6000, 4000);
    const QByteArray original = ReadFile(Path("big.jpg"));
    const QList<int> ids = Add({"big.jpg"});

    // The bottom rows never come, not even once the decode has ended: only the cancel
    // ends the waits of the bands that read them.
    for (const int film : {int(Code::v4cf), int(Code::v4bw)}) {
        SCOPED_TRACE(film);
        ParameterMap parameters = BlackAndWhiteParameters();
        parameters.insert(Key::FiMO, film);
        host.SetParameters(ids[0], parameters);
        RecordingDelegate cancelled;
        cancelled.neverRows = 4000;
        cancelled.StreamSourceImages(true);
        cancelled.abortFromImage = 0;
        EXPECT_EQ(renderer.RenderFiles(&cancelled, ids).Code(), 1);
        EXPECT_TRUE(cancelled.awaited.empty());
        EXPECT_GT(cancelled.bandAsks.load(), 0);
        EXPECT_TRUE(std::none_of(cancelled.bandWaits.begin(), cancelled.bandWaits.end(),
                                 [](const auto& wait) { return wait.answer == SourceRows::Never; }));
        EXPECT_EQ(cancelled.resultCodes, std::vector<int>{1});
        EXPECT_TRUE(cancelled.reported.isEmpty());
        EXPECT_EQ(ReadFile(Path("big.jpg")), original);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"big.jpg"});
    }
    RecordingDelegate delegate;
    delegate.StreamSourceImages(true);

    // Scaled down, which waits for every row before the render.
    delegate.maximumSize = 600;
    EXPECT_EQ(renderer.RenderFiles(&delegate, ids).Code(), 0);
    EXPECT_TRUE(delegate.reported.isEmpty()) << delegate.reported.toStdString();
    EXPECT_EQ(delegate.resultBounds.back(), KLRect(0, 0, 600, 400));
    EXPECT_TRUE(IsGreyEverywhere(Path("big.jpg")));
}
