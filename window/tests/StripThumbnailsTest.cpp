// Strip thumbnails: geometry, the 8-bit source of 8- and 16-bit files, the order, the
// cache, the pause, what happens to images that cannot be read, and the GUI running
// while a file is read on the pool.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSize>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>

#include "effects/GeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "platform/imagecodec/ImageCodec.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "effects/VelostraFilter.h"
#include "standalone/RenderDelegates.h"
#include "standalone/Renderer.h"
#include "standalone/StandaloneHostAdapter.h"
#include "window/FilterWindow.h"
#include "window/StripThumbnails.h"

namespace {

// A file of our own encoder (JPEG or 8/16-bit TIFF) whose 16-bit sample at (x, y)
// is value(x, y) (the high byte for 8 bits).
void WriteImage(const QString& path, int w, int h, imagecodec::Container container, int bits,
                const std::function<int(int x, int y)>& value)
{
    imagecodec::EncodeSettings settings;
    settings.container = container;
    settings.width = w;
    settings.height = h;
    settings.bitsPerSample = bits;
    auto encoder = imagecodec::ImageEncoder::Create(settings);
    const int bytes = bits / 8;
    // Rows are packed: 160 pixels of 16 bits take 160 * 3 * 2 = 960 bytes.
    std::vector<uint8_t> row(size_t(w) * 3 * bytes);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w * 3; ++x) {
            // x counts samples, not pixels: pixel p has its three channels at 3p, 3p + 1 and 3p +
            // 2. A value of 0x8000 is written as 0x80 in an 8-bit file.
            const int v16 = value(x, y);
            if (bytes == 1)
                row[x] = uint8_t(v16 >> 8);
            else
                reinterpret_cast<uint16_t*>(row.data())[x] = uint16_t(v16);
        }
        encoder->WriteRows(row.data(), 1, row.size());
    }
    // Called after all h rows have been handed over; only then are the bytes of the file complete.
    const std::vector<uint8_t> out = encoder->Finish();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(out.data()), qint64(out.size()));
}

void WriteGradient(const QString& path, int w, int h, imagecodec::Container container, int bits)
{
    // The xor binds last, so this is the ramp along the row, xored with y * 97. At w = 160 the
    // last sample of row 0 is 479 * 65535 / 480 = 65398, high byte 255. Both operands stay below
    // 65536 at the sizes used here, and so does the result. The product fits an int up to x =
    // 32768.
    WriteImage(path, w, h, container, bits, [w](int x, int y) { return (x * 65535) / (w * 3) ^ (y * 97); });
}

TEST(StripThumbnailGeometry, FitsIntoNinetyPercentOfTheItem)
{
    std::shared_ptr<Filter> filter = CreateFilter(0);
    const ParameterMap parameters = MakeDefaultFilmSetting(Code::v4cf, "en_US", "Neutral", QString(), QString());
    struct Case { QSize source; int item; double scale; int w, h; };
    // The longer side gets 90 percent of the item, and the other follows with the same scale,
    // rounded. For 40 x 30 in 100 the scale is 90 / 40 = 2.25 and the height 30 * 2.25 = 67.5, so
    // 68. For 4000 x 6000 in 120 it is 108 / 6000 = 0.018, which gives a width of 72. At 5000 x 1
    // the height would be 0.018 and round to 0, hence the lower limit of 1.
    const Case cases[] = {
        {{40, 30}, 100, 2.25, 90, 68},   // enlarged: the scale is not limited
        {{6000, 4000}, 100, 0.015, 90, 60},
        {{4000, 6000}, 120, 0.018, 72, 108},
        {{5000, 1}, 100, 0.018, 90, 1},  // never thinner than a pixel
    };
    for (const Case& c : cases) {
        KLRect source, output;
        double scale = 0;
        ComputeStripThumbnailGeometry(filter.get(), c.source, c.item, parameters, source, output, scale);
        EXPECT_DOUBLE_EQ(scale, c.scale) << c.source.width();
        EXPECT_EQ(output, KLRect(0, 0, c.w, c.h)) << c.source.width();
        // The source rectangle is that of the reduced copy, not of the file's pixels, so with the
        // neutral setting the two coincide.
        EXPECT_EQ(source, output);
    }
}

// A stand-alone host whose thread-safe reads wait, once a gate is set, until the GUI
// thread opens it (at most 5 s); counts the reads that found it open.
class GatedHost : public StandaloneHostAdapter
{
public:
    // Not valid until a test assigns it, and reads then pass straight through. Being shared, it
    // can be copied into each reader and waited on from another thread.
    std::shared_future<void> gate;
    // Atomic because readers count on the pool's threads, and held by shared pointer because a
    // reader keeps its own copy instead of a pointer to this host.
    std::shared_ptr<std::atomic<int>> passed = std::make_shared<std::atomic<int>>(0);
    ImageReader ThreadSafeImageReader(int imageID) override
    {
        ImageReader read = StandaloneHostAdapter::ThreadSafeImageReader(imageID);
        if (!read || !gate.valid())
            return read;
        // The gate is captured when the reader is made, so it has to be set before the scheduler
        // asks for one. If the 5 s run out, the read goes on uncounted: a blocked GUI thread gives
        // a failed check instead of a hang.
        return [read, gate = gate, passed = passed](PixelLayout& layout) {
            if (gate.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
                ++*passed;
            return read(layout);
        };
    }
};

class StripThumbnailsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        facade = GeneralFilter::Create(&host, 0);
        filter = CreateFilter(0);
    }
    // The facade was created on the host, which is a member and so still alive here.
    void TearDown() override { GeneralFilter::Destroy(facade); }

    // Adds the files to the host and the strip, each with the film's neutral setting.
    QList<int> Add(const QStringList& names)
    {
        QStringList paths;
        for (const QString& n : names)
            paths << dir.filePath(n);
        // Predicts the ids AddFiles will hand out: they start at 0 and go on after the last one.
        // With image 0 present, the next file gets 1.
        const int first = host.GetImageIDs().isEmpty() ? 0 : host.GetImageIDs().last() + 1;
        host.AddFiles(paths);
        QList<int> ids;
        for (int i = 0; i < names.size(); ++i) {
            const int id = first + i;
            ids << id;
            host.SetParameters(id, MakeDefaultFilmSetting(Code::v4cf, "en_US", "Neutral", QString(), QString()));
            // A small black picture that stands in the strip until the thumbnail is rendered.
            Image<unsigned char> placeholder(PixelLayout(0, 3, false), KLRect(0, 0, 4, 3));
            placeholder.FillRect(0, placeholder.Bounds());
            strip.AddImage(id, placeholder, names[i], QString());
        }
        return ids;
    }
    std::unique_ptr<StripThumbnails> Scheduler()
    {
        auto access = ThumbnailStrip::For(&strip);
        // The strip's own function is kept before it is replaced. The wrapper notes id, size and
        // pixels, then passes the picture on, so the strip behaves as it would without the
        // recording.
        auto set = access.setThumbnail;
        access.setThumbnail = [this, set](int id, const Image<unsigned char>& picture) {
            order << id;
            sizes << QSize(picture.Bounds().Width(), picture.Bounds().Height());
            // The pixels are copied because the tests compare them long after this call has
            // returned.
            Image<unsigned char> copy(picture.layout, picture.Bounds());
            CopyImageOverlap(copy, picture, picture.Bounds());
            pictures.insert_or_assign(id, std::move(copy));
            set(id, picture);
        };
        auto out = std::make_unique<StripThumbnails>(&host, access, filter, &abort);
        // Asks the fixture each time, so a test can switch the pause on and off while the
        // scheduler lives.
        out->paused = [this] { return pause; };
        return out;
    }
    void RunAll(StripThumbnails& s)
    {
        // One call renders at most one thumbnail. The limit of 50 ends the loop when entries stay
        // queued, as they do while the abort is set.
        for (int i = 0; i < 50 && strip.PendingCount() > 0; ++i)
            s.RefreshNextThumbnail();
    }

    QTemporaryDir dir;
    GatedHost host;
    IGeneralFilter* facade = nullptr;
    std::shared_ptr<Filter> filter;
    LowPriorityAbort abort;
    MultipleThumbnailsWidget strip{nullptr, 100, 0.0f, 1, false, 0.0f, false};
    // Ids in the order their thumbnails reached the strip; an image rendered twice appears twice.
    QList<int> order;
    QList<QSize> sizes;
    std::map<int, Image<unsigned char>> pictures; // the last thumbnail of each image
    bool pause = false;
};

// Keeps each result of the batch instead of writing it over its file.
class KeepResultsDelegate : public RenderAndSaveToDiskDelegate
{
public:
    KeepResultsDelegate() : RenderAndSaveToDiskDelegate(nullptr, QString(), QString()) {}
    void SaveResultImage(const std::shared_ptr<KLImageBuffer>& result, KLResult code, QString& errors) override
    {
        (void)errors;
        // Failed images leave no gap in the list, so an index into results matches the ids only
        // after its size has been checked.
        if (code.IsDone() && result)
            results.push_back(result);
    }
    void ReportErrors(const QString& errors) override { reported = errors; }
    std::vector<std::shared_ptr<KLImageBuffer>> results;
    QString reported;
};

bool SamePixels(const Image<unsigned char>& a, const KLImageBuffer& b)
{
    // The bounds are compared with their origin, not just by size.
    if (a.Bounds() != b.bounds || a.buffer.pixelBytes != b.pixelBytes)
        return false;
    // Rows are compared one by one over their pixels only, because the two buffers may differ in
    // rowBytes and the bytes after a row mean nothing.
    const size_t row = size_t(a.Bounds().Width()) * size_t(b.pixelBytes);
    for (int32_t y = 0; y < b.bounds.Height(); ++y)
        if (std::memcmp(a.buffer.data + size_t(y) * a.buffer.rowBytes, b.data + size_t(y) * b.rowBytes, row) != 0)
            return false;
    return true;
}

TEST_F(StripThumbnailsTest, SixteenBitTiffGetsAThumbnailFromAnEightBitCopy)
{
    WriteGradient(dir.filePath("deep.tif"), 160, 120, imagecodec::Container::Tiff, 16);
    WriteGradient(dir.filePath("flat.jpg"), 40, 30, imagecodec::Container::Jpeg, 8);
    const QList<int> ids = Add({"deep.tif", "flat.jpg"});

    Image<unsigned char> copy;
    ASSERT_EQ(LoadStripSource(host, ids[0], copy), StripSourceLoad::Loaded);
    EXPECT_EQ(copy.Bounds(), KLRect(0, 0, 160, 120));
    // The sample checked next is the last of row 0, which was written as 65398. Its high byte is
    // 255, while scaling by 1/257 gives 254.5, so a tolerance of 1 accepts either conversion.
    EXPECT_EQ(int(copy.buffer.bytesPerChannel), 1);
    // The high byte of the 16-bit gradient, within the conversion's rounding.
    EXPECT_NEAR(int(copy.PixelPtr(159, 0)[2]), 255, 1);

    auto scheduler = Scheduler();
    RunAll(*scheduler);
    EXPECT_EQ(scheduler->RenderedCount(), 2);
    KLRect expected, unused;
    double scale = 0;
    // The expected size comes from the same function the geometry test covers, with the strip's
    // real item size, so it follows the strip.
    ComputeStripThumbnailGeometry(filter.get(), QSize(160, 120), strip.MaxItemSize(), host.GetParameters(ids[0]),
                                  unused, expected, scale);
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_TRUE(sizes.contains(QSize(expected.Width(), expected.Height())));
    const StripSourceRecord* record = scheduler->Record(ids[0]);
    ASSERT_NE(record, nullptr);
    // The record keeps the reduced source, already at thumbnail size, while imageRect still tells
    // the full size of the file.
    EXPECT_EQ(record->scaledSource->Bounds(), expected);
    EXPECT_DOUBLE_EQ(record->scale, scale);
    EXPECT_EQ(int(record->scaledSource->buffer.bytesPerChannel), 1);
    EXPECT_EQ(record->imageRect, KLRect(0, 0, 160, 120));
}

TEST_F(StripThumbnailsTest, AThumbnailHasTheGrainOfItsImagesFinalRender)
{
    // Flat grey, 180 x 120: its thumbnail in the strip's items of 200 renders at scale
    // 1, the final render's, so every difference from the flat grey is the grain.
    for (const char* name : {"a.tif", "b.tif"})
        WriteImage(dir.filePath(name), 180, 120, imagecodec::Container::Tiff, 8, [](int, int) { return 0x8000; });
    const QList<int> ids = Add({"a.tif", "b.tif"});
    for (int id : ids) {
        ParameterMap grainy = host.GetParameters(id);
        grainy[Key::CGst] = 150.0;
        host.SetParameters(id, grainy);
    }
    // Both files hold the same pixels and get the same settings, so something else has to set them
    // apart for the last check of this test to hold.
    ASSERT_NE(host.GetImageOption(ids[0]), host.GetImageOption(ids[1]));
    auto scheduler = Scheduler();
    RunAll(*scheduler);
    ASSERT_EQ(pictures.size(), 2u);
    // At another scale the thumbnail and the final render would differ in size and could not be
    // compared pixel by pixel.
    ASSERT_DOUBLE_EQ(scheduler->Record(ids[0])->scale, 1.0);

    // The batch renders the same ids without the strip, which makes it an independent reference.
    KeepResultsDelegate batch;
    Renderer renderer;
    ASSERT_TRUE(renderer.RenderFiles(&batch, ids).IsDone()) << batch.reported.toStdString();
    ASSERT_EQ(batch.results.size(), 2u);
    const Image<unsigned char>& a = pictures[ids[0]];
    // Counts the pixels of the middle row whose second channel has left 0x80. More than 90 of 180
    // means that over half of them changed; without this, two flat pictures would pass the
    // comparison below.
    int grained = 0;
    for (int32_t x = 0; x < 180; ++x)
        grained += a.PixelPtr(x, 60)[1] != 0x80;
    EXPECT_GT(grained, 90); // the grain is there
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(SamePixels(pictures[ids[i]], *batch.results[size_t(i)])) << "image " << i;
    // Each image has its own grain.
    EXPECT_FALSE(SamePixels(pictures[ids[0]], *batch.results[1]));
}

TEST_F(StripThumbnailsTest, NearestFirstOnePerTickCachedUntilTheItemSizeChanges)
{
    for (int i = 0; i < 5; ++i)
        WriteGradient(dir.filePath(QString("img%1.jpg").arg(i)), 64, 48, imagecodec::Container::Jpeg, 8);
    const QList<int> ids = Add({"img0.jpg", "img1.jpg", "img2.jpg", "img3.jpg", "img4.jpg"});
    // The queue is served by distance from the current row, so row 3 comes first and its
    // neighbours 2 and 4 tie for second place. Either order of the two is accepted.
    strip.setCurrentRow(3);
    auto scheduler = Scheduler();
    scheduler->RefreshNextThumbnail();
    EXPECT_EQ(order, QList<int>{ids[3]});
    RunAll(*scheduler);
    ASSERT_EQ(order.size(), 5);
    EXPECT_TRUE(order[1] == ids[2] || order[1] == ids[4]);
    EXPECT_EQ(scheduler->SourceLoads(), 5);

    // Queued again at the same item size: the reduced sources are reused.
    strip.QueueAllThumbnails();
    RunAll(*scheduler);
    EXPECT_EQ(scheduler->SourceLoads(), 5);
    // Five thumbnails from each round, although the files were read only in the first.
    EXPECT_EQ(scheduler->RenderedCount(), 10);
}

TEST_F(StripThumbnailsTest, WaitsForTheColourDialogAndNeedsTwoImages)
{
    WriteGradient(dir.filePath("a.jpg"), 64, 48, imagecodec::Container::Jpeg, 8);
    WriteGradient(dir.filePath("b.jpg"), 64, 48, imagecodec::Container::Jpeg, 8);
    Add({"a.jpg"});
    auto scheduler = Scheduler();
    // With a single image nothing is rendered, but its entry stays queued and is served once a
    // second image has joined.
    scheduler->RefreshNextThumbnail();
    EXPECT_EQ(scheduler->RenderedCount(), 0); // a batch of one image
    EXPECT_EQ(strip.PendingCount(), 1);
    Add({"b.jpg"});
    pause = true;
    // A paused call must not take an entry off the queue, or that image would keep its placeholder
    // for good.
    scheduler->RefreshNextThumbnail();
    EXPECT_EQ(strip.PendingCount(), 2);
    pause = false;
    RunAll(*scheduler);
    EXPECT_EQ(scheduler->RenderedCount(), 2);
}

TEST_F(StripThumbnailsTest, OnlyAnUnreadableFileLeavesStripAndBatch)
{
    WriteGradient(dir.filePath("a.jpg"), 64, 48, imagecodec::Container::Jpeg, 8);
    WriteGradient(dir.filePath("b.jpg"), 64, 48, imagecodec::Container::Jpeg, 8);
    WriteGradient(dir.filePath("gone.jpg"), 64, 48, imagecodec::Container::Jpeg, 8);
    const QList<int> ids = Add({"a.jpg", "gone.jpg", "b.jpg"});
    // Deleted only after it was added, so host and strip both list it and the failure first shows
    // when the scheduler reads the file.
    ASSERT_TRUE(QFile::remove(dir.filePath("gone.jpg")));
    auto scheduler = Scheduler();
    RunAll(*scheduler);
    // The image is dropped from the batch as well as from the strip, and the ids of the others do
    // not move up.
    EXPECT_EQ(host.GetImageIDs(), (QList<int>{ids[0], ids[2]}));
    EXPECT_EQ(strip.count(), 2);
    EXPECT_EQ(scheduler->RenderedCount(), 2);
}

// A host whose image reads fail in the ways a file cannot be blamed for.
class FailingLoadHost : public StandaloneHostAdapter
{
public:
    int mode = 0; // 0 out of memory, 1 a depth of 4 bytes
    std::shared_ptr<KLImageBuffer> LoadImage(int, PixelLayout& layout) override
    {
        // The layout is filled in before the throw, so both modes report the same three-channel
        // picture.
        layout = PixelLayout(0, 3, false);
        if (mode == 0)
            throw std::bad_alloc();
        return std::make_shared<KLImageBuffer>(KLRect(0, 0, 8, 8), 4, 3);
    }
};

TEST(StripThumbnailsFailures, OutOfMemoryOrAnUnsupportedDepthKeepsThePlaceholder)
{
    for (int mode : {0, 1}) {
        FailingLoadHost host;
        host.mode = mode;
        // These files need not exist, since the host above answers the load itself.
        host.AddFiles({"a.jpg", "b.jpg"});
        Image<unsigned char> copy;
        EXPECT_EQ(LoadStripSource(host, 0, copy), StripSourceLoad::KeepPlaceholder) << mode;
        MultipleThumbnailsWidget strip{nullptr, 100, 0.0f, 1, false, 0.0f, false};
        Image<unsigned char> placeholder(PixelLayout(0, 3, false), KLRect(0, 0, 4, 3));
        strip.AddImage(0, placeholder, "a", QString());
        strip.AddImage(1, placeholder, "b", QString());
        LowPriorityAbort abort;
        // Declared last and so destroyed first, before the strip, the host and the abort it points
        // to.
        StripThumbnails scheduler(&host, ThumbnailStrip::For(&strip), CreateFilter(0), &abort);
        // One call for each image. Both entries must leave the queue although nothing was drawn,
        // or every later tick would repeat a read that fails again. Unlike an unreadable file,
        // neither image leaves the batch.
        scheduler.RefreshNextThumbnail();
        scheduler.RefreshNextThumbnail();
        EXPECT_EQ(host.GetImageCount(), 2) << mode;
        EXPECT_EQ(strip.count(), 2) << mode;
        EXPECT_EQ(strip.PendingCount(), 0) << mode; // not retried
        EXPECT_EQ(scheduler.RenderedCount(), 0) << mode;
    }
}

TEST_F(StripThumbnailsTest, NothingStartsOnceTheAbortIsSet)
{
    WriteGradient(dir.filePath("a.jpg"), 64, 48, imagecodec::Container::Jpeg, 8);
    WriteGradient(dir.filePath("b.jpg"), 64, 48, imagecodec::Container::Jpeg, 8);
    Add({"a.jpg", "b.jpg"});
    // Set before the first call, so no thumbnail is begun. The entries stay queued, and RunAll
    // ends through its limit.
    abort.abort = true;
    auto scheduler = Scheduler();
    RunAll(*scheduler);
    EXPECT_EQ(scheduler->RenderedCount(), 0);
    EXPECT_TRUE(order.isEmpty());
    EXPECT_EQ(strip.count(), 2);
    EXPECT_EQ(strip.PendingCount(), 2);
}

} // namespace

namespace {

// What the GUI thread does while the file is read: nothing else, drop the image from
// the batch, destroy the scheduler (the window closing), or get other work (an edit
// for the preview) that the thumbnail must wait for.
enum class DuringRead { Nothing, RemoveImage, DestroyScheduler, Pause };

class ReadOnThePool : public StripThumbnailsTest, public ::testing::WithParamInterface<DuringRead>
{
};

TEST_P(ReadOnThePool, TheGuiRunsWhileTheFileIsRead)
{
    const DuringRead action = GetParam();
    for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")})
        WriteGradient(dir.filePath(name), 64, 48, imagecodec::Container::Jpeg, 8);
    const QList<int> ids = Add({"a.jpg", "b.jpg"});
    // Makes ids[0] the nearest image and so the one being read when the timer fires.
    strip.setCurrentRow(0);
    std::promise<void> open;
    // Set before the scheduler makes its first reader, which takes its copy of the gate at that
    // moment.
    host.gate = open.get_future().share();
    std::unique_ptr<StripThumbnails> scheduler = Scheduler();
    bool ran = false;
    // Runs only if the GUI thread turns its event loop during the read.
    QTimer::singleShot(0, [&] {
        ran = true;
        if (action == DuringRead::RemoveImage)
            host.RemoveImages({ids[0]});
        if (action == DuringRead::DestroyScheduler)
            scheduler.reset();
        // Set before the gate opens, so the scheduler finds the pause in force when the read
        // returns.
        pause = action == DuringRead::Pause;
        // Last, so that the action is complete before the read can go on.
        open.set_value();
    });
    // In the DestroyScheduler case the timer deletes the object while this call is still on the
    // stack. Afterwards both pointers are unusable, and that case below touches neither.
    StripThumbnails* running = scheduler.get();
    running->RefreshNextThumbnail();
    EXPECT_TRUE(ran);
    // Exactly one read, and it found the gate open. Had the GUI thread blocked on the read, the
    // gate would have timed out and the count stayed at 0.
    EXPECT_EQ(int(*host.passed), 1); // the read waited for the GUI, not the other way round
    switch (action) {
    case DuringRead::Nothing:
        EXPECT_EQ(order, QList<int>{ids[0]});
        ASSERT_NE(scheduler->Record(ids[0]), nullptr);
        EXPECT_EQ(scheduler->Record(ids[0])->imageRect, KLRect(0, 0, 64, 48));
        EXPECT_FALSE(scheduler->IsRendering());
        break;
    case DuringRead::RemoveImage:
        EXPECT_TRUE(order.isEmpty());
        // The finished read is thrown away: no record is kept for an image that has left the
        // batch.
        EXPECT_EQ(scheduler->Record(ids[0]), nullptr);
        EXPECT_EQ(host.GetImageIDs(), QList<int>{ids[1]});
        break;
    case DuringRead::DestroyScheduler: EXPECT_TRUE(order.isEmpty()); break;
    case DuringRead::Pause:
        // Back on the queue with its source kept: later it is rendered without a read.
        EXPECT_TRUE(order.isEmpty());
        // The interrupted image and b.jpg, which has not had its turn yet.
        EXPECT_EQ(strip.PendingCount(), 2);
        ASSERT_NE(scheduler->Record(ids[0]), nullptr);
        pause = false;
        scheduler->RefreshNextThumbnail();
        EXPECT_EQ(order, QList<int>{ids[0]});
        // Still the one load from before the pause: the second call renders from the kept source.
        EXPECT_EQ(scheduler->SourceLoads(), 1);
        break;
    }
}

// Runs the test once for each action. A new value of DuringRead needs an entry here and a case in
// the switch above.
INSTANTIATE_TEST_SUITE_P(Actions, ReadOnThePool,
                         ::testing::Values(DuringRead::Nothing, DuringRead::RemoveImage, DuringRead::DestroyScheduler,
                                           DuringRead::Pause));

} // namespace
