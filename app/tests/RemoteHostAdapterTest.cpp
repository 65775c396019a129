// The application's end of a plug-in run against a plug-in played in this process:
// the plug-in's channel is named with a made-up process id, and a thread of the test
// serves the adapter's requests while the test drives it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <QSignalSpy>
#include <chrono>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/RemoteHostAdapter.h"
#include "filter/ParameterKeys.h"
#include "imaging/Image.h"
#include "ipc/ParameterBlock.h"
#include "platform/prompt/Prompt.h"

namespace {

// The adapter with its process exit, its box and the plug-in's life under the test's
// control, and a clock the test moves.
class TestAdapter : public RemoteHostAdapter
{
public:
    // The clock is installed in the constructor's body, after clockMs has its value; the base
    // constructor runs before that member exists and so cannot read it. With time held in a
    // member, the tests can step to the exact millisecond of a limit without sleeping.
    TestAdapter(const QString& id, std::uint32_t pid) : RemoteHostAdapter(id, pid)
    {
        SetClock([this] { return clockMs.load(); });
    }
    // The plug-in's process id is made up, so a flag answers whether that process lives. Tests
    // clear it to play a plug-in that died.
    bool isRemoteProcessRunning() override { return alive; }
    std::atomic<std::int64_t> clockMs{1000000};
    bool alive = true;
    int exitCalls = 0;
    int watchdogBoxes = 0;

protected:
    // Counts the call instead of ending the process, which would take the whole test program down.
    // The pump goes on after it, so a test can check that exactly one exit was asked for.
    void ExitProcess(int code) override
    {
        exitCalls += 1;
        EXPECT_EQ(code, 0);
    }
    void ShowWatchdogMessage() override { ++watchdogBoxes; }
};

// The plug-in: an image (and mask) to serve, what it was asked, and faults to play.
class Plugin : public ProxyBase
{
public:
    // The channel id is set before the channel is created under it. All handlers are registered
    // here, before Connect starts the thread that dispatches to them, so the table does not change
    // while that thread reads it.
    Plugin(const std::string& id, std::uint32_t pid)
    {
        setChannelId(id);
        createOwnChannel(pid);
        registerHandler(kMsgReadScaledInputPixels, [this](msgBase* m) { ServeInput(m); });
        registerHandler(kMsgReadScaledMaskPixels, [this](msgBase* m) { ServeMask(m); });
        // Adds one to every component, so an answer can be matched to its question: 3020 comes
        // back as 3021. A copy of the request serves as the reply.
        registerHandler(kMsgConvertColor, [this](msgBase* m) {
            msgConvertColor reply = *reinterpret_cast<msgConvertColor*>(m);
            for (auto& c : reply.colour)
                c = std::uint16_t(c + 1);
            sendResponse(&reply, sizeof reply);
        });
        // The request is recorded before the response goes out, so once the adapter's call has
        // returned, Last finds it without waiting.
        registerHandler(kMsgColorCorrect, [this](msgBase* m) {
            Record(m, sizeof(msgColorCorrect));
            const msgColorCorrectResponse reply;
            sendResponse(&reply, sizeof reply);
        });
        // Record takes the same non-recursive mutex, so it must finish before the guard below is
        // taken. The pixels are copied out of the shared block before the acknowledgement is sent,
        // because after it the adapter may reuse the block for the next rectangle.
        registerHandler(kMsgWriteOutputPixels, [this](msgBase* m) {
            Record(m, sizeof(msgWriteOutputPixels));
            const auto* r = reinterpret_cast<const msgWriteOutputPixels*>(m);
            IPCMemoryBuffer block(false);
            block.open(NameField(r->name));
            std::lock_guard<std::mutex> g(lock);
            outputBytes.assign(block.data(), block.data() + std::int64_t(r->rowBytes) * r->rect.ToRect().Height());
            if (acknowledgeOutput) {
                msgWriteOutputPixelsDone done;
                done.value = outputStatus;
                sendMessage(&done);
            }
        });
        // These messages get no answer; their first 16 bytes are kept, which is enough for the
        // selector and the value behind it.
        for (int s : {kMsgOK, kMsgCancel, kMsgFinishedRendering, kMsgProgress})
            registerHandler(s, [this](msgBase* m) { Record(m, 16); });
    }
    // The thread uses the members of this object, and destroying a std::thread that is still
    // joinable terminates the program, so it is joined first.
    ~Plugin() override { Stop(); }

    // Called after the adapter has been constructed, since it opens the application's channel.
    // From here on the handlers run on the server thread, while the test drives the adapter on its
    // own.
    void Connect(std::uint32_t app)
    {
        openRemoteChannel(app);
        server = std::thread([this] {
            while (!stop)
                processRequests(20);
        });
    }
    // May be called twice, as TearDown and the destructor do: the second call finds nothing
    // joinable.
    void Stop()
    {
        stop = true;
        if (server.joinable())
            server.join();
    }
    template <typename T>
    void Post(const T& message)
    {
        sendMessage(&message);
    }
    // Returns a copy made under the lock, so the caller can look through it while the server
    // thread goes on recording.
    std::vector<int> Selectors()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<int> s;
        for (const auto& r : received)
            s.push_back(SelectorOf(r.data()));
        return s;
    }
    // Later matches overwrite earlier ones, so the newest record wins; with no match a
    // default-made record comes back. It reads sizeof(T) bytes, so T must be no longer than what
    // Record kept for that selector.
    template <typename T>
    T Last(int selector)
    {
        std::lock_guard<std::mutex> g(lock);
        T record;
        for (const auto& r : received)
            if (SelectorOf(r.data()) == selector)
                std::memcpy(static_cast<void*>(&record), r.data(), sizeof record);
        return record;
    }

    std::shared_ptr<KLImageBuffer> input, mask;
    // Counted in order of arrival from 0; -1 matches no tile. Index 1 fails the second tile asked
    // for.
    int failTile = -1, failCode = 0;       // the tile answered with failCode
    int maskDataTiles = 1000;              // tiles answered with data before "no mask"
    bool wrongMaskReply = false;
    bool acknowledgeOutput = true;
    int outputStatus = 0; // the host's status of each write
    // Guards the four lists below, which the server thread fills while the test reads results.
    std::mutex lock;
    std::vector<KLRect> tiles;
    std::vector<int> firstFlags;
    std::vector<std::vector<std::uint8_t>> received;
    std::vector<std::uint8_t> outputBytes;

private:
    // Copies the bytes, as the list must outlast the handler's use of the message. The caller
    // vouches that n bytes can be read at m.
    void Record(msgBase* m, std::size_t n)
    {
        std::lock_guard<std::mutex> g(lock);
        received.emplace_back(reinterpret_cast<std::uint8_t*>(m), reinterpret_cast<std::uint8_t*>(m) + n);
    }
    // The tile is in image coordinates, while its first row lands at the start of the block. For
    // tile (500, 200, 1000, 700) of a 6-byte pixel, row 200 goes to offset 0 and row 201 to
    // rowBytes, 3000 bytes each. The tile must lie inside the source, as nothing is clipped.
    static void CopyTile(const KLRect& tile, const KLImageBuffer& from, std::int32_t rowBytes, std::uint8_t* to)
    {
        for (int y = tile.top; y < tile.bottom; ++y)
            std::memcpy(to + std::int64_t(y - tile.top) * rowBytes, from.PixelAddress(tile.left, y),
                        std::size_t(tile.Width()) * std::size_t(from.pixelBytes));
    }
    // A tile is noted before it is answered, so a failed one counts among the tiles too. For the
    // failing index the reply carries the code and the block is left unwritten.
    void ServeInput(msgBase* m)
    {
        const auto* r = reinterpret_cast<const msgReadScaledInputPixels*>(m);
        int index;
        {
            std::lock_guard<std::mutex> g(lock);
            index = int(tiles.size());
            tiles.push_back(r->tile.ToRect());
            firstFlags.push_back(r->firstTile);
        }
        msgReadScaledInputPixelsResponse reply;
        if (index == failTile) {
            reply.value = failCode;
        } else {
            IPCMemoryBuffer block(false);
            block.open(NameField(r->name));
            CopyTile(r->tile.ToRect(), *input, r->rowBytes, block.data());
        }
        sendResponse(&reply, sizeof reply);
    }
    // Leaves "copied" unset when there is no mask or the data tiles are used up, which is how the
    // adapter hears that the host has no mask data. The counter goes down only while a mask is
    // set.
    void ServeMask(msgBase* m)
    {
        const auto* r = reinterpret_cast<const msgReadScaledMaskPixels*>(m);
        if (wrongMaskReply) {
            const msgPingResponse wrong;
            sendResponse(&wrong, sizeof wrong);
            return;
        }
        msgReadScaledMaskPixelsResponse reply;
        if (mask && maskDataTiles-- > 0) {
            IPCMemoryBuffer block(false);
            block.open(NameField(r->name));
            CopyTile(r->tile.ToRect(), *mask, r->rowBytes, block.data());
            reply.copied = 1;
        }
        sendResponse(&reply, sizeof reply);
    }

    std::thread server;
    std::atomic<bool> stop{false};
};

// Builds the record that announces one image. The depth is in bytes per channel, and an empty
// filter rectangle stands for the whole image. The name is copied with its terminating zero,
// because sizeof counts it.
msgImageInfo ImageInfo(int id, int depth, const KLRect& rect, bool alpha = false, bool mask = false,
                       KLRect filter = KLRect())
{
    msgImageInfo info;
    info.imageID = id;
    info.bytesPerChannel = std::uint8_t(depth);
    info.hasMask = mask;
    info.imageRect = WireRect(rect);
    info.wholeImageRect = WireRect(rect);
    info.filterRect = WireRect(filter.IsEmpty() ? rect : filter);
    info.colourChannels = 3;
    info.hasAlpha = alpha;
    const char16_t name[] = u"photo.tif";
    std::memcpy(info.documentName, name, sizeof name);
    return info;
}

class RemoteHostAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new counter value for each set-up and the process id keep channel names apart between
        // tests and between test programs running at once: the first set-up in process 4321 gets
        // "51004321".
        id = std::to_string(5100 + counter++) + std::to_string(getpid() % 100000);
        // Both ends live in this process, so the plug-in needs another number, or the two request
        // queues would get the same name.
        pluginPid = std::uint32_t(getpid()) + 3000000u;
        // The order matters: the plug-in's channel is there before the adapter is made for it, and
        // Connect comes last because it opens the adapter's channel.
        plugin = std::make_unique<Plugin>(id, pluginPid);
        adapter = std::make_unique<TestAdapter>(QString::fromStdString(id), pluginPid);
        plugin->Connect(ProxyBase::getProcessId());
    }
    void TearDown() override
    {
        // The server thread is stopped before the adapter goes, so it is not left working on the
        // channel of a destroyed object.
        plugin->Stop();
        adapter.reset();
        plugin.reset();
    }
    // Posts a record and lets the pump serve it.
    template <typename T>
    void Deliver(const T& message)
    {
        // The pump takes one message per call, so this serves the posted record only if nothing
        // older is waiting in the queue.
        plugin->Post(message);
        adapter->processClientMessage();
    }
    // A 16-bit RGB image whose values tell where they come from.
    static std::shared_ptr<KLImageBuffer> Pattern16(const KLRect& rect, int channels = 3)
    {
        auto b = std::make_shared<KLImageBuffer>(rect, 2, channels);
        for (int y = rect.top; y < rect.bottom; ++y)
            for (int x = rect.left; x < rect.right; ++x)
                for (int c = 0; c < channels; ++c)
                    reinterpret_cast<std::uint16_t*>(b->PixelAddress(x, y))[c] =
                        std::uint16_t((x * 7 + y * 13 + c * 1000) % 32769);
        return b;
    }
    // Here n counts all messages since the plug-in was made, not new ones; callers who want news
    // add to an earlier count. On a timeout the shorter list comes back, and the caller's own
    // check fails on it.
    std::vector<int> WaitForSelectors(std::size_t n)
    {
        // Returns as soon as the plug-in thread has heard n messages; the deadline only
        // guards a run that never sends them (a loaded machine can take seconds).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (plugin->Selectors().size() < n && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return plugin->Selectors();
    }

    // Static, because GoogleTest makes a new fixture object for every test and a plain member
    // would start again at 0.
    static inline int counter = 0;
    std::string id;
    std::uint32_t pluginPid = 0;
    std::unique_ptr<Plugin> plugin;
    std::unique_ptr<TestAdapter> adapter;
};

} // namespace

TEST_F(RemoteHostAdapterTest, RecordsAndTheImageListOneMessagePerTick)
{
    EXPECT_FALSE(adapter->IsStandalone());
    EXPECT_FALSE(adapter->HasRecordedParameters());
    int space = 9;
    short colour[4] = {1, 2, 3, 4};
    // Before the host's record has come there is no colour to give, and the caller's values stay
    // as they were.
    adapter->GetForegroundColor(space, colour);
    EXPECT_EQ(space, 9);
    EXPECT_EQ(colour[0], 1);

    QSignalSpy added(adapter.get(), &IHostAdapter::FilesAdded);
    msgHostInfo host;
    host.flags[9] = 1;
    host.foreground[0] = 255;
    host.background[1] = 7;
    // Three records are queued at once and the host record is first, so the first tick brings no
    // image. Image 3 is sent ahead of image 1 to show that the order of arrival does not decide
    // the order of the list.
    plugin->Post(host);
    plugin->Post(ImageInfo(3, 2, KLRect(0, 0, 3000, 2000)));
    plugin->Post(ImageInfo(1, 1, KLRect(0, 0, 40, 30)));
    adapter->processClientMessage();
    EXPECT_TRUE(adapter->HasRecordedParameters());
    EXPECT_EQ(adapter->GetImageCount(), 0) << "one message a tick";
    adapter->processClientMessage();
    EXPECT_EQ(adapter->GetImageCount(), 1);
    adapter->processClientMessage();

    // The list is sorted by ID, and the lowest one is current although image 3 came first.
    // FilesAdded is emitted once per image record.
    EXPECT_EQ(adapter->GetImageIDs(), (QList<int>{1, 3}));
    EXPECT_TRUE(adapter->HasMultipleImages());
    EXPECT_EQ(added.count(), 2);
    EXPECT_EQ(adapter->GetCurrentImageID(), 1);
    ASSERT_TRUE(adapter->SetCurrentImage(3, false));
    EXPECT_EQ(adapter->GetImageRect(), KLRect(0, 0, 3000, 2000));
    EXPECT_EQ(adapter->GetBytesPerChannel(), 2);
    EXPECT_EQ(adapter->GetDocumentName(), QStringLiteral("photo.tif"));
    EXPECT_EQ(adapter->GetImageFormat({}), PixelLayout(0, 3, false, 1, 1));
    EXPECT_EQ(adapter->GetImageFormat({}).totalChannels, 3);
    EXPECT_EQ(adapter->GetImageOption(3), 10075);
    // ID 8 is not in the list. Asking for it is harmless: the option is 0, it cannot be made
    // current, and its parameters are the defaults.
    EXPECT_EQ(adapter->GetImageOption(8), 0);
    EXPECT_FALSE(adapter->SetCurrentImage(8, true));
    EXPECT_EQ(adapter->GetParameters(8), MakeDefaultParameterMap());
    adapter->GetForegroundColor(space, colour);
    EXPECT_EQ(space, 0);
    EXPECT_EQ(colour[0], 255);
    adapter->GetBackgroundColor(space, colour);
    EXPECT_EQ(colour[1], 7);

    // Removing needs the host's permission (byte 10), which this host withheld.
    QSignalSpy removed(adapter.get(), &IHostAdapter::FilesRemoved);
    adapter->RemoveImages({5, 3});
    EXPECT_EQ(adapter->GetImageCount(), 2);
    // Index 6 of the flags is byte 10 of the record, as the flags follow the 4-byte selector. The
    // host record is sent a second time, and its new permission takes effect for the next call.
    host.flags[6] = 1;
    Deliver(host);
    adapter->RemoveImages({5, 3});
    EXPECT_EQ(adapter->GetImageIDs(), (QList<int>{1}));
    ASSERT_EQ(removed.count(), 1);
    // ID 5 is unknown and is passed over; the signal names just the images that were really
    // removed.
    EXPECT_EQ(removed.at(0).at(0).value<QList<int>>(), (QList<int>{3}));
    EXPECT_FALSE(adapter->LoadImage(1, *std::make_unique<PixelLayout>()));
}

TEST_F(RemoteHostAdapterTest, InputComesInSixTilesBottomRowFirstAndConvertsTo8Bit)
{
    const KLRect rect(0, 0, 1200, 700);
    plugin->input = Pattern16(rect);
    auto* px = reinterpret_cast<std::uint16_t*>(plugin->input->PixelAddress(0, 0));
    // Three values around the rounding step of the 8-bit conversion, v * 255 / 32768: 32768 gives
    // 255, 64 gives 0.498 and so 0, 65 gives 0.506 and so 1.
    px[0] = 32768, px[1] = 64, px[2] = 65;
    Deliver(ImageInfo(1, 2, rect));

    KLImageBuffer full(rect, 2, 3);
    ASSERT_EQ(adapter->GetScaledInputImage(full, QSize(1200, 700)).Code(), 0);
    // Tiles are at most 500 pixels a side and are laid from the bottom edge up: the width splits
    // into 500 + 500 + 200, the height into 500 at the bottom and 200 on top. Only the first
    // request carries the first-tile flag.
    const std::vector<KLRect> expected = {{0, 200, 500, 700}, {500, 200, 1000, 700}, {1000, 200, 1200, 700},
                                          {0, 0, 500, 200},   {500, 0, 1000, 200},   {1000, 0, 1200, 200}};
    EXPECT_EQ(plugin->tiles, expected);
    EXPECT_EQ(plugin->firstFlags, (std::vector<int>{1, 0, 0, 0, 0, 0}));
    // Rows 199 and 200 meet at the seam between the two rows of tiles; 0 and 699 are the outer
    // edges. A row is 1200 pixels of 6 bytes.
    for (int y : {0, 199, 200, 699})
        EXPECT_EQ(std::memcmp(full.PixelAddress(0, y), plugin->input->PixelAddress(0, y), 1200 * 6), 0) << y;

    KLImageBuffer reduced(KLRect(0, 0, 4, 4), 1, 3);
    ASSERT_EQ(adapter->GetInputImage(reduced).Code(), 0);
    EXPECT_EQ(reduced.data[0], 255);
    EXPECT_EQ(reduced.data[1], 0);
    EXPECT_EQ(reduced.data[2], 1);
    EXPECT_EQ(plugin->tiles.size(), 6u) << "the input is fetched once";

    // Raw copies need equal pixel sizes; a resize's own result comes back.
    KLImageBuffer alpha(KLRect(0, 0, 4, 4), 2, 4);
    EXPECT_EQ(adapter->GetInputImage(alpha).Code(), -1);
    KLImageBuffer small(KLRect(0, 0, 120, 70), 2, 3);
    EXPECT_EQ(adapter->GetScaledInputImage(small, QSize(120, 70)).Code(), 0);
    KLImageBuffer wrong(KLRect(0, 0, 120, 70), 2, 4);
    EXPECT_EQ(adapter->GetScaledInputImage(wrong, QSize(120, 70)).Code(), -1);
}

TEST_F(RemoteHostAdapterTest, AFailedFetchIsNotKeptAndTheWindowIsRefused)
{
    const KLRect rect(0, 0, 600, 300);
    plugin->input = Pattern16(rect);
    // The 600 x 300 image takes two tiles, 500 and 100 wide, so index 1 fails after good pixels
    // have already arrived.
    plugin->failTile = 1;
    plugin->failCode = -4;
    Deliver(ImageInfo(1, 2, rect));
    // The scripted prompt is in place before the window is asked for, so the failure message goes
    // to the script and does not stop the test waiting for a click.
    ScriptedPrompt prompt;
    ScopedPrompt scoped(prompt);
    QSignalSpy shown(adapter.get(), &IHostAdapter::showUI);

    // Showing the window fetches the input first. When that fails, the signal is held back, the
    // user is asked once and the plug-in gets a cancel.
    Deliver(msgShowUI());
    EXPECT_EQ(shown.count(), 0);
    EXPECT_TRUE(adapter->InputFetchFailed());
    EXPECT_EQ(adapter->InputBuffer(), nullptr) << "half-fetched pixels are not kept";
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(WaitForSelectors(1), (std::vector<int>{kMsgCancel})) << "the plug-in hears the window will not come";

    // Consumers answer the fetch's code and render nothing from unfetched pixels.
    KLImageBuffer dst(rect, 2, 3);
    EXPECT_EQ(adapter->GetInputImage(dst).Code(), -1);
    KLImageBuffer scaled(KLRect(0, 0, 60, 30), 1, 3);
    EXPECT_EQ(adapter->GetScaledInputImage(scaled, QSize(60, 30)).Code(), -1);
    EXPECT_EQ(plugin->tiles.size(), 2u) << "not fetched again for every caller";
}

TEST_F(RemoteHostAdapterTest, ACancelInTheHostCancelsTheRun)
{
    const KLRect rect(0, 0, 100, 100);
    plugin->input = Pattern16(rect);
    plugin->failTile = 0;
    // A code of -128 from the host is a cancel, not an error: callers see 1 where another failure
    // gives -1. The image fits one tile, so index 0 is the whole fetch.
    plugin->failCode = -128;
    Deliver(ImageInfo(1, 2, rect));
    KLImageBuffer dst(rect, 2, 3);
    EXPECT_EQ(adapter->GetInputImage(dst).Code(), 1);
    EXPECT_EQ(WaitForSelectors(1), (std::vector<int>{kMsgCancel}));
}

TEST_F(RemoteHostAdapterTest, MaskWithoutDataIsFullySelectedAndABrokenFetchIsMinusOne)
{
    const KLRect rect(0, 0, 700, 600), filter(10, 20, 690, 580);
    plugin->mask = std::make_shared<KLImageBuffer>(rect, 1, 1);
    // The value 9 marks data that did arrive. None of it may survive, since one tile without data
    // turns the whole mask into fully selected.
    std::memset(plugin->mask->data, 9, std::size_t(plugin->mask->ByteSize()));
    plugin->maskDataTiles = 1; // the second tile comes without data
    Deliver(ImageInfo(1, 1, rect, false, true, filter));
    const std::shared_ptr<KLImageBuffer> mask = adapter->GetMaskBuffer();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->bounds, filter);
    // These points include the first and last row and column of the filter area, whose right and
    // bottom edges are exclusive.
    for (int y : {20, 100, 579})
        for (int x : {10, 300, 689})
            EXPECT_EQ(*mask->PixelAddress(x, y), 255) << x << "," << y;
    EXPECT_EQ(adapter->GetMaskBuffer(), mask) << "fetched once";

    // A fresh pair of ends under a new id, because the adapter above keeps its fetched mask and
    // would not ask again.
    TearDown();
    SetUp();
    plugin->wrongMaskReply = true;
    Deliver(ImageInfo(1, 1, rect, false, true, filter));
    KLImageBuffer dst(filter, 1, 1);
    EXPECT_EQ(adapter->GetMaskImage(filter, dst).Code(), -1);
    EXPECT_TRUE(adapter->isBroken()) << "a reply of the wrong kind breaks the channel";
    KLImageBuffer scaled(KLRect(0, 0, 70, 60), 1, 1);
    EXPECT_EQ(adapter->GetScaledMaskImage(scaled, QSize(70, 60)).Code(), -1);
}

TEST_F(RemoteHostAdapterTest, OutputGrowsItsBlockAndTravelsInPackedRows)
{
    const KLRect rect(0, 0, 1000, 1000);
    Deliver(ImageInfo(1, 2, rect));
    // Rows of the source lie further apart than the rows the block holds.
    KLImageBuffer wide(KLRect(0, 0, 1001, 1000), 2, 3);
    // Rows here are 1001 * 6 = 6006 bytes apart, while the view cut from them has 6000 bytes of
    // pixels per row. Each value depends on row and position, so a row copied from the wrong place
    // is noticed.
    for (int y = 0; y < 1000; ++y)
        for (int i = 0; i < 1001 * 3; ++i)
            reinterpret_cast<std::uint16_t*>(wide.PixelAddress(0, y))[i] = std::uint16_t(y + i);
    const KLImageBuffer src = wide.SubView(rect);
    ASSERT_EQ(adapter->PutOutputImage(src).Code(), 0);
    WaitForSelectors(1);
    const auto sent = plugin->Last<msgWriteOutputPixels>(kMsgWriteOutputPixels);
    EXPECT_EQ(sent.remade, 1);
    EXPECT_EQ(NameField(sent.name), "OutData" + id + "1");
    EXPECT_EQ(sent.rowBytes, 6000);
    EXPECT_EQ(sent.rect.right, 1000);
    {
        std::lock_guard<std::mutex> g(plugin->lock);
        ASSERT_EQ(plugin->outputBytes.size(), 6000000u);
        // The last row is the one to compare: if the copy used the source's spacing of 6006, the
        // error would have grown to 999 * 6 = 5994 bytes by here.
        EXPECT_EQ(std::memcmp(plugin->outputBytes.data() + 999 * 6000, src.PixelAddress(0, 999), 6000), 0);
    }
    // The next hand-over waits for the acknowledgement of this one, then goes out in
    // the block it already has.
    ASSERT_EQ(adapter->PutOutputImage(src).Code(), 0);
    EXPECT_EQ(WaitForSelectors(2).size(), 2u);
    EXPECT_EQ(plugin->Last<msgWriteOutputPixels>(kMsgWriteOutputPixels).remade, 0);

    // After the host asked to stop: cancelled, nothing sent; a render clears it.
    plugin->Post(msgProgress());
    // Messages come one per tick and the acknowledgement is posted by another thread, so the
    // number of ticks needed is not fixed. The loop gives up after 200 tries and leaves the
    // verdict to the check below.
    for (int i = 0; i < 200 && !adapter->AbortRequested(); ++i) {
        adapter->processClientMessage(); // the acknowledgement of the second one comes first
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(adapter->TestAbort());
    EXPECT_EQ(adapter->PutOutputImage(src).Code(), 1);
    Deliver(msgRender());
    EXPECT_FALSE(adapter->AbortRequested());
    EXPECT_EQ(adapter->PollInterval(), 100);
    // Sets the abort again, so that the check after the re-attachment has something to clear.
    Deliver(msgProgress());
    msgSessionReattached again;
    again.value = 1;
    Deliver(again);
    EXPECT_FALSE(adapter->AbortRequested()) << "a re-attached call starts without the old abort";
}

TEST_F(RemoteHostAdapterTest, ProgressPostsThousandths)
{
    adapter->SetProgress(0.5);
    adapter->SetProgress(0.9999);
    EXPECT_FALSE(adapter->TestAbort());
    WaitForSelectors(3);
    std::lock_guard<std::mutex> g(plugin->lock);
    ASSERT_EQ(plugin->received.size(), 3u);
    std::int32_t done[3];
    // The value follows the 4-byte selector. Fractions are cut, not rounded: 0.9999 becomes 999,
    // so 1000 is not reported early. The third record, -1, comes from TestAbort, which asks the
    // host without reporting progress.
    for (int i = 0; i < 3; ++i)
        std::memcpy(&done[i], plugin->received[std::size_t(i)].data() + 4, 4);
    EXPECT_EQ(done[0], 500);
    EXPECT_EQ(done[1], 999);
    EXPECT_EQ(done[2], -1);
}

TEST_F(RemoteHostAdapterTest, PumpWatchdogAndKeepAliveOnTheTestsClock)
{
    // Silence of exactly 3 s does nothing; past it a living plug-in restarts the count.
    adapter->clockMs += 3000;
    // The limit has to be passed, not just reached. At 3000 ms nothing happens; at 3001 the living
    // plug-in starts a new count, so the further 3000 ms again only reach the limit.
    adapter->processClientMessage();
    adapter->clockMs += 1;
    adapter->processClientMessage();
    adapter->clockMs += 3000;
    adapter->processClientMessage();
    EXPECT_EQ(adapter->watchdogBoxes, 0);

    // Keep-alive: the deadline is N seconds on; any other message clears it.
    msgKeepServerAlive keep;
    keep.value = 600;
    Deliver(keep);
    ASSERT_TRUE(adapter->QuitDeadline().has_value());
    EXPECT_EQ(*adapter->QuitDeadline(), adapter->clockMs.load() + 600000);
    EXPECT_TRUE(adapter->remoteChannel()->owner()) << "the plug-in's channel passed to the application";
    msgSessionReattached again;
    again.value = 1;
    Deliver(again);
    EXPECT_FALSE(adapter->QuitDeadline().has_value());
    EXPECT_TRUE(adapter->IsSessionReused());
    // A value of 0 asks for no keep-alive, so no deadline is set.
    keep.value = 0;
    Deliver(keep);
    EXPECT_FALSE(adapter->QuitDeadline().has_value());
    keep.value = 3;
    Deliver(keep);
    // As with the watchdog, reaching the deadline is not enough: at 3000 ms the application stays,
    // one millisecond later it leaves.
    adapter->clockMs += 3000;
    adapter->processClientMessage();
    EXPECT_EQ(adapter->exitCalls, 0);
    adapter->clockMs += 1;
    adapter->processClientMessage();
    EXPECT_EQ(adapter->exitCalls, 1);

    // A record nobody handles does not escape the pump.
    plugin->Post(msgSelectorOnly<25>());
    EXPECT_NO_THROW(adapter->processClientMessage());

    // The plug-in's process gone after silence: one box, the run stops.
    keep.value = -5;
    Deliver(keep);
    adapter->alive = false;
    // One millisecond past the limit, now with the process gone. The pump is called twice to show
    // that the box is not repeated.
    adapter->clockMs += 3001;
    adapter->processClientMessage();
    adapter->processClientMessage();
    EXPECT_EQ(adapter->watchdogBoxes, 1);
    EXPECT_TRUE(adapter->AbortRequested());

}

TEST_F(RemoteHostAdapterTest, ReattachFoldsTheMaskIntoAlphaOncePerFetchedInput)
{
    const KLRect rect(0, 0, 20, 20);
    plugin->input = Pattern16(rect, 4);
    // Replaces the pattern's alpha with full scale, so the result after folding is simply the
    // mask's value.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            reinterpret_cast<std::uint16_t*>(plugin->input->PixelAddress(x, y))[3] = 32768;
    plugin->mask = std::make_shared<KLImageBuffer>(rect, 2, 1);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            *reinterpret_cast<std::uint16_t*>(plugin->mask->PixelAddress(x, y)) = 16384;
    Deliver(ImageInfo(1, 2, rect, true, true));
    KLImageBuffer dst(rect, 2, 4);
    // Both input and mask are fetched before the re-attachment, which has to have both at hand to
    // fold one into the other.
    ASSERT_EQ(adapter->GetInputImage(dst).Code(), 0);
    ASSERT_TRUE(adapter->GetMaskBuffer());
    msgSessionReattached again;
    again.value = 1;
    // Sent twice on purpose. One folding gives 32768 * 16384 / 32768 = 16384; a second one on the
    // same input would halve it to 8192.
    Deliver(again);
    Deliver(again);
    const auto alphaAt = [&](int x, int y) {
        return reinterpret_cast<std::uint16_t*>(adapter->InputBuffer()->PixelAddress(x, y))[3];
    };
    EXPECT_EQ(alphaAt(0, 0), 16384);
    EXPECT_EQ(alphaAt(19, 19), 16384);
}

TEST_F(RemoteHostAdapterTest, ParameterBlocksBothWays)
{
    ParameterMap map = MakeDefaultParameterMap();
    // A map holding just the defaults writes no bytes at all.
    EXPECT_TRUE(RemoteHostAdapter::writeParameterMap(map).empty());
    map.insert(Key::SEna, QStringLiteral("abc"));
    map.insert(Key::FiMO, int(Code::v4bw));
    map.insert(Key::NLnl, false);
    map.insert(FourCC("Dbl1"), 0.5);
    map.insert(FourCC("Long"), QString(5000, QLatin1Char('x')));
    const std::vector<std::uint8_t> block = RemoteHostAdapter::writeParameterMap(map);
    // The sum, 5066, fits nine bytes per entry plus its value: 4 each for "abc" with its end, the
    // number and the flag, 8 for the double, and 5001 for the long text with its end.
    EXPECT_EQ(block.size(), 13u + 13 + 13 + 17 + 9 + 5001);
    const ParameterMap back = RemoteHostAdapter::readParameterMap(block);
    EXPECT_EQ(back, map);

    // Message 11 never writes past the plug-in's block.
    const msgImageInfo info = ImageInfo(1, 1, KLRect(0, 0, 10, 10));
    Deliver(info);
    adapter->SetParameters(1, map);
    // Ten bytes cannot hold the 5066 of this map. The filling of 0x77 shows afterwards whether
    // anything was written.
    IPCMemoryBuffer tooSmall("GetParams", std::to_string(pluginPid), 10, true);
    std::memset(tooSmall.data(), 0x77, 10);
    msgGetParameters request;
    SetNameField(request.name, tooSmall.fullName());
    Deliver(request);
    std::uint8_t reply[kMessageSlotSize];
    ASSERT_TRUE(plugin->ownChannel()->receiveResponse(reply, sizeof reply, 5000));
    EXPECT_EQ(SelectorOf(reply), kMsgGetParametersResponse);
    // The byte after the selector is 1 for the refusal, and the plug-in is answered all the same,
    // so it does not wait in vain.
    EXPECT_EQ(reply[4], 1);
    Deliver(msgGetParametersSize());
    ASSERT_TRUE(plugin->ownChannel()->receiveResponse(reply, sizeof reply, 5000));
    std::int32_t bytes = 0;
    std::memcpy(&bytes, reply + 4, 4);
    EXPECT_EQ(bytes, std::int32_t(block.size())) << "'NLnl' is in the block already";
    EXPECT_EQ(tooSmall.data()[0], 0x77);
}

TEST_F(RemoteHostAdapterTest, EightThreadsConvertColoursAtOnce)
{
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // The inputs differ for every thread and step, so an answer handed to the wrong
                // thread is caught: thread 3 at step 20 sends 3020, 3, 20 and must get 3021, 4,
                // 21.
                const short in[4] = {short(t * 1000 + i), short(t), short(i), 0};
                short out[4] = {};
                adapter->ConvertColor(0, in, 3, out);
                if (out[0] != in[0] + 1 || out[1] != in[1] + 1 || out[2] != in[2] + 1)
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    const short in[4] = {5, 6, 7, 8};
    short out[4] = {};
    adapter->ConvertColor(2, in, 2, out);
    // The plug-in would have made this 9, so an 8 proves that it was not asked.
    EXPECT_EQ(out[3], 8) << "equal spaces copy without a message";
}

TEST_F(RemoteHostAdapterTest, DisplayCorrectionRectangleAndRows)
{
    Image<unsigned char> pixels(PixelLayout(0, 3, false), KLRect(0, 0, 65, 32));
    std::memset(pixels.buffer.data, 3, std::size_t(pixels.buffer.ByteSize()));
    std::vector<unsigned char> out(65 * 32 * 4);
    // The position gives the rectangle on screen. A left edge of -5 is moved to 0 with the width
    // kept, so it ends at 65; the height runs from 10 to 10 + 32 = 42.
    adapter->ColorCorrectForDisplay(pixels, QPoint(-5, 10), out.data());
    const auto sent = plugin->Last<msgColorCorrect>(kMsgColorCorrect);
    EXPECT_EQ(sent.rect.left, 0);
    EXPECT_EQ(sent.rect.right, 65);
    EXPECT_EQ(sent.rect.top, 10);
    EXPECT_EQ(sent.rect.bottom, 42);
    // 65 pixels of 3 bytes are 195, rounded up to a multiple of four.
    EXPECT_EQ(sent.rowBytes, 196);
    EXPECT_EQ(sent.inPlace, 0);
    EXPECT_EQ(NameField(sent.resultName), "CCInBuffer" + id + "0");
    // Without a place for the result the pixels are corrected where they are, so the message names
    // no result block.
    adapter->ColorCorrectForDisplay(pixels, QPoint(0, 0), nullptr);
    const auto inPlace = plugin->Last<msgColorCorrect>(kMsgColorCorrect);
    EXPECT_EQ(inPlace.inPlace, 1);
    EXPECT_EQ(inPlace.resultName[0], 0);
    EXPECT_EQ(inPlace.resultRemade, 0);
}

TEST_F(RemoteHostAdapterTest, ScaledMaskAndPyramidViews)
{
    const KLRect rect(0, 0, 400, 200), filter(100, 50, 300, 150);
    plugin->input = Pattern16(rect);
    plugin->mask = std::make_shared<KLImageBuffer>(rect, 2, 1);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 400; ++x)
            *reinterpret_cast<std::uint16_t*>(plugin->mask->PixelAddress(x, y)) = 32768;
    Deliver(ImageInfo(1, 2, rect, false, true, filter));

    // A filter area scaled below 10 pixels gives nothing selected.
    KLImageBuffer tiny(KLRect(0, 0, 18, 9), 1, 1);
    std::memset(tiny.data, 0x55, std::size_t(tiny.ByteSize()));
    EXPECT_EQ(adapter->GetScaledMaskImage(tiny, QSize(18, 9)).Code(), 0);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(*tiny.PixelAddress(i, 4), 0);
    // Larger: selected inside the scaled filter area, zero outside it.
    KLImageBuffer half(KLRect(0, 0, 200, 100), 1, 1);
    EXPECT_EQ(adapter->GetScaledMaskImage(half, QSize(200, 100)).Code(), 0);
    // At half size the filter area is (50, 25, 300 / 2, 150 / 2): point (100, 50) lies inside it
    // and (10, 10) outside.
    EXPECT_EQ(*half.PixelAddress(100, 50), 255);
    EXPECT_EQ(*half.PixelAddress(10, 10), 0);

    // Without the pyramid (or before a level exists) the pyramid view is the resample.
    Image<unsigned char> viaPyramid(PixelLayout(0, 3, false), KLRect(0, 0, 100, 50));
    KLImageBuffer resampled(KLRect(0, 0, 100, 50), 1, 3);
    ASSERT_EQ(adapter->GetPyramidImage(viaPyramid, QSize(100, 50), false).Code(), 0);
    ASSERT_EQ(adapter->GetScaledInputImage(resampled, QSize(100, 50)).Code(), 0);
    EXPECT_EQ(std::memcmp(viaPyramid.buffer.data, resampled.data, std::size_t(resampled.ByteSize())), 0);
}

TEST_F(RemoteHostAdapterTest, TheResultWaitsForTheLastRectanglesAcknowledgement)
{
    const KLRect rect(0, 0, 60, 40);
    Deliver(ImageInfo(1, 1, rect));
    const KLImageBuffer src(rect, 1, 3);
    // The host's status of the last write decides: done, cancelled, failed, out of memory.
    for (const auto& [status, result] : std::vector<std::pair<int, int>>{{0, 0}, {-1, -1}, {-128, 1}, {-108, -108}}) {
        SCOPED_TRACE(status);
        Deliver(msgRender()); // a new render: no abort, no old status
        plugin->outputStatus = status;
        const std::size_t before = plugin->Selectors().size();
        // Returns 0 even when the write is going to fail, as the host's status arrives later with
        // the acknowledgement. onFinishedRendering waits for that and lets it replace the 0 it was
        // given.
        ASSERT_EQ(adapter->PutOutputImage(src).Code(), 0);
        adapter->onFinishedRendering(1, 0);
        WaitForSelectors(before + 2);
        EXPECT_EQ(plugin->Selectors().back(), kMsgFinishedRendering);
        EXPECT_EQ(plugin->Last<msgFinishedRendering>(kMsgFinishedRendering).result, result);
    }
    // A failed rectangle before the last is the run's failure, not a cancel: the next
    // rectangle ends the render with it.
    for (const auto& [status, result] : std::vector<std::pair<int, int>>{{-1, -1}, {-108, -108}, {-128, 1}}) {
        SCOPED_TRACE(status);
        Deliver(msgRender());
        plugin->outputStatus = status;
        const std::size_t before = plugin->Selectors().size();
        ASSERT_EQ(adapter->PutOutputImage(src).Code(), 0);
        // This call first takes the acknowledgement of the one before, finds the failure and sends
        // nothing. That is why two new messages are awaited below, one write and the end of the
        // render, and not three.
        EXPECT_EQ(adapter->PutOutputImage(src).Code(), result);
        adapter->onFinishedRendering(1, 1); // the render stopped on it
        WaitForSelectors(before + 2);
        EXPECT_EQ(plugin->Last<msgFinishedRendering>(kMsgFinishedRendering).result, result);
    }
    plugin->outputStatus = 0;
    // The plug-in gone before it acknowledged: nobody is told anything, the run ends.
    plugin->acknowledgeOutput = false;
    Deliver(msgRender());
    ASSERT_EQ(adapter->PutOutputImage(src).Code(), 0);
    const std::size_t sent = WaitForSelectors(plugin->Selectors().size() + 1).size();
    // With the process gone, the wait for the acknowledgement ends without one. No end of render
    // is sent, and the user sees one box.
    adapter->alive = false;
    adapter->onFinishedRendering(1, 0);
    EXPECT_EQ(plugin->Selectors().size(), sent);
    EXPECT_TRUE(adapter->RunEnded());
    EXPECT_EQ(adapter->watchdogBoxes, 1);
    EXPECT_EQ(adapter->PutOutputImage(src).Code(), 1) << "nothing more goes out";
}

TEST_F(RemoteHostAdapterTest, DamagedChannelEndsTheRunAndItsObjectsGo)
{
    Deliver(ImageInfo(1, 1, KLRect(0, 0, 10, 10)));
    // The names are noted while the channel is whole, to look for the objects after the adapter
    // has dropped them.
    const std::string own = adapter->requestQueueName(ProxyBase::getProcessId());
    const std::string output = adapter->OutBuffer().fullName();
    // Linux shows POSIX shared memory objects as files in /dev/shm, so stat can tell whether a
    // name still exists without opening the object.
    const auto exists = [](const std::string& key) {
        struct stat info{};
        return stat(("/dev/shm" + SharedObjectName('s', key)).c_str(), &info) == 0;
    };
    ASSERT_TRUE(exists(own));
    ASSERT_TRUE(exists(output));
    // Another process of the user writes over the slot count of the plug-in's queue.
    const int fd = shm_open(SharedObjectName('s', adapter->requestQueueName(pluginPid)).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    const std::int32_t slotCount = 3;
    EXPECT_EQ(pwrite(fd, &slotCount, 4, 4), 4);
    close(fd);
    adapter->processClientMessage();
    EXPECT_TRUE(adapter->RunEnded());
    EXPECT_EQ(adapter->watchdogBoxes, 1);
    EXPECT_TRUE(adapter->AbortRequested());
    EXPECT_TRUE(adapter->isBroken());
    EXPECT_FALSE(exists(own));
    EXPECT_FALSE(exists(output));
    // Another tick on the ended run must do no harm and show no second box.
    adapter->processClientMessage();
    EXPECT_EQ(adapter->watchdogBoxes, 1);
}

TEST_F(RemoteHostAdapterTest, ParametersThatNameNoFilmAreTakenButRefused)
{
    Deliver(ImageInfo(1, 1, KLRect(0, 0, 10, 10)));
    ParameterMap withFilm = MakeDefaultParameterMap();
    withFilm.insert(Key::FiMO, int(Code::v4cf));
    withFilm.insert(Key::SEna, QStringLiteral("Warm"));
    ParameterMap withoutFilm = withFilm;
    withoutFilm.remove(Key::FiMO);
    ParameterMap unknownFilm = withFilm;
    unknownFilm.insert(Key::FiMO, 12345);
    // A film code that is missing and one that is unknown get the same answer. In all three cases
    // the other values are stored, which the "Warm" check shows.
    for (const auto& [map, answer] : std::vector<std::pair<ParameterMap, int>>{
             {withFilm, 0}, {withoutFilm, kParametersWithoutFilm}, {unknownFilm, kParametersWithoutFilm}}) {
        const std::vector<std::uint8_t> bytes = RemoteHostAdapter::writeParameterMap(map);
        // The block lives until the end of the pass, so it is still there when the adapter reads
        // it during Deliver.
        IPCMemoryBuffer block("SetParams", std::to_string(pluginPid), std::uint32_t(bytes.size()), true);
        std::memcpy(block.data(), bytes.data(), bytes.size());
        msgSetParameters request;
        SetNameField(request.name, block.fullName());
        Deliver(request);
        msgSetParametersResponse reply;
        ASSERT_TRUE(plugin->ownChannel()->receiveResponse(&reply, sizeof reply, 5000));
        EXPECT_EQ(reply.value, answer);
        EXPECT_EQ(adapter->GetParameters(1).value(Key::SEna).toString(), QStringLiteral("Warm"));
    }
}
