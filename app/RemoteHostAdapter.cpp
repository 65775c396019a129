/*
 * Lets a filter that runs in its own process work on images held by a plug-in in another process,
 * over a message channel and shared memory blocks. A timer drives the pump, which hands each
 * incoming message to a handler; these store image records and parameters, open the window or
 * start a render. Pixels are fetched tile by tile on first need and kept for the current image,
 * together with an 8-bit form and a pyramid built from it. Output goes back one rectangle at a
 * time, each waiting for the answer to the one before. The run ends through one path when the
 * plug-in dies or the channel is damaged, and through another when a keep-alive wait runs out.
 */
#include "app/RemoteHostAdapter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include <unistd.h>

#include "app/Assertions.h"
#include "effects/GeneralFilter.h"
#include "effects/RenderPipeline.h"
#include "filter/IGeneralFilter.h"
#include "filter/ParameterKeys.h"
#include "filter/Preferences.h"
#include "imaging/DepthConversion.h"
#include "imaging/HugePages.h"
#include "imaging/PixelPool.h"
#include "imaging/Resampler.h"
#include "imaging/ResizeTiled.h"
#include "ipc/ParameterBlock.h"
#include "platform/prompt/Prompt.h"
#include "standalone/StandaloneHostAdapter.h"

namespace {

// Starting sizes only: PutOutputImage and ColorCorrectForDisplay call ensureSize before they copy.
// For example, 1024 by 768 pixels at four bytes each take 3,145,728 bytes, which is exactly the
// colour size below.
constexpr std::uint32_t kOutBufferSize = 0x200000;
constexpr std::uint32_t kColourBufferSize = 0x300000;
constexpr int kImageOption = 10075;
// The pump starts at the fast tick, in milliseconds, and drops to the slow one once the window is
// shown or a render is asked for.
constexpr int kFastTick = 10;
constexpr int kSlowTick = 100;
// Silence alone never ends the run: after this many milliseconds without a message the pump checks
// that the plug-in's process and the channels still work.
constexpr std::int64_t kSilenceMs = 3000;
constexpr std::int64_t kOutputAckMs = 10000;

// Row lengths in the shared blocks are multiples of four: 303 gives 306 / 4 * 4 = 304, while 304
// stays 304. Meant for values that are not negative.
std::int64_t RoundUp4(std::int64_t v)
{
    return (v + 3) / 4 * 4;
}

// Channel ids go into every name of the run, and the longest name ("CCOutBuffer",
// the id, a counter) must fit a record's 32-byte field with its 0.
void CheckChannelId(const std::string& id)
{
    // The empty test is needed because all_of is true for an empty range. The characters are
    // compared directly, so the result does not depend on the locale.
    const bool digits = !id.empty() && id.size() <= 16 &&
                        std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        throw std::runtime_error("The channel id must be a decimal number of 1 to 16 digits.");
}

// A plain function, because the sink is set by address and no adapter has to be alive for the
// message to be written.
void ForwardIpcDebug(const char* text)
{
    DebugMessage(text);
}

// Copies rows of width bytes from one stride to another.
void CopyRows(std::uint8_t* to, std::int64_t toStride, const std::uint8_t* from, std::int64_t fromStride,
              std::int64_t width, std::int64_t rows)
{
    for (std::int64_t y = 0; y < rows; ++y)
        std::memcpy(to + y * toStride, from + y * fromStride, std::size_t(width));
}

// A whole image's buffer arrives in a few dozen page faults instead of tens of
// thousands (only a hint).
void AskForHugePages(const KLImageBuffer& buffer)
{
    // The limit is 8 MiB (8 << 20 = 8,388,608 bytes); smaller buffers are left as they are.
    if (buffer.ByteSize() >= (std::int64_t(8) << 20))
        PreferHugePages(buffer.data, std::size_t(buffer.ByteSize()));
}

KLResult Resize(const KLImageBuffer& destination, const KLImageBuffer& source, int depth, const PixelLayout& layout,
                const KLRect& sourceRect, const KLRect& destinationRect)
{
    // Source and destination must agree in format, since one depth and one layout describe both to
    // the resize. A mismatch is answered with an error before any pixel is touched.
    if (!destination.SameFormatAs(source))
        return KLResult(KLResult::kError);
    return ImageResize::ResizeTiled(destination, source, depth, layout, sourceRect, destinationRect, kResizeTriangle,
                                    QThread::idealThreadCount());
}

} // namespace

// The comma expression in the base initialiser checks the id before ClientProxy is constructed, so
// a bad id throws before any object is named after it. In the body, the clock has to be set before
// now() is called, and the handlers are registered before the timer can deliver the first tick.
RemoteHostAdapter::RemoteHostAdapter(const QString& channelId, std::uint32_t clientPid)
    : ClientProxy((CheckChannelId(channelId.toStdString()), channelId.toStdString()), clientPid),
      channelID(channelId), clientPID(clientPid)
{
    SetIpcDebugSink(&ForwardIpcDebug);
    const std::string id = channelId.toStdString();
    outBuffer = std::make_unique<IPCMemoryBuffer>("OutData", id, kOutBufferSize, true);
    ccOutBuffer = std::make_unique<IPCMemoryBuffer>("CCOutBuffer", id, kColourBufferSize, true);
    ccInBuffer = std::make_unique<IPCMemoryBuffer>("CCInBuffer", id, kColourBufferSize, true);
    // A steady clock, so that setting the system time neither triggers the silence check nor
    // shortens the wait for an output answer.
    clock_ = [] {
        return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
    };
    connect(&pyramid, &ImagePyramid::PyramidCompleted, this, &RemoteHostAdapter::PyramidCompleted);
    registerHandlers();
    connect(&pollTimer, &QTimer::timeout, this, &RemoteHostAdapter::processClientMessage);
    pollTimer.start(kFastTick);
    idleSince = now();
}

RemoteHostAdapter::~RemoteHostAdapter()
{
    // No further tick may start while the buffers below are released one by one.
    pollTimer.stop();
    // The levels on the pool read the kept input: they end before it goes.
    if (pyramid.IsBuilding())
        pyramid.CancelBuild();
    hostRecord.reset();
    input8Buffer.reset();
    inputBuffer.reset();
    maskBuffer.reset();
    ccInBuffer.reset();
    ccOutBuffer.reset();
    outBuffer.reset();
}

// The clock must be callable, as now() calls it without a test. The idle time starts again from
// the new clock, because a difference between readings of two clocks means nothing.
void RemoteHostAdapter::SetClock(std::function<std::int64_t()> clock)
{
    clock_ = std::move(clock);
    idleSince = now();
}

std::int64_t RemoteHostAdapter::now() const
{
    return clock_();
}

void RemoteHostAdapter::RemoveAllNames()
{
    // Both channels and all three buffers are tested for null, so this can be called whatever part
    // of them exists. It runs on both ways out: when the keep-alive wait expires and when the
    // plug-in is given up.
    if (ownChannel())
        ownChannel()->removeNames();
    if (remoteChannel())
        remoteChannel()->removeNames();
    for (IPCMemoryBuffer* b : {outBuffer.get(), ccOutBuffer.get(), ccInBuffer.get()})
        if (b)
            b->removeName();
}

void RemoteHostAdapter::ExitProcess(int code)
{
    // No destructor runs after this: whatever else the process made goes too.
    OwnedSharedObjects::RemoveAll();
    // _exit does not flush the C streams, so text still held in them would be lost without these
    // two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

// Runs its steps once, however many callers notice the loss. The flag is set before the message
// box opens, since a waiting box lets events through that could lead back here. With
// abortRequested set, a running render sees TestAbort return true and stops. The quit comes last,
// after the user has been told.
void RemoteHostAdapter::endRunWithoutPlugin()
{
    if (watchdogFired)
        return;
    pollTimer.stop();
    watchdogFired = true;
    abortRequested = true;
    // Nobody uses the channel again: every object of the run goes now, whatever
    // happens while the process ends; so do the objects of a plug-in that died.
    RemoveAllNames();
    OwnedSharedObjects::RemoveAll();
    OwnedSharedObjects::RemoveObjectsOf(static_cast<pid_t>(clientPID));
    ShowWatchdogMessage();
    QCoreApplication::quit();
}

void RemoteHostAdapter::ShowWatchdogMessage()
{
    PromptCritical(QApplication::activeWindow(), QStringLiteral("Velostra"),
                   tr("An unexpected error has occurred.  The filter will now exit."));
}

// ---------------------------------------------------------------------------
// The message pump

void RemoteHostAdapter::registerHandlers()
{
    // Wraps a member function in a callable for the proxy's table. It holds this adapter's
    // address, so the table must not be used after the adapter is gone.
    const auto add = [this](int selector, void (RemoteHostAdapter::*handler)(msgBase*)) {
        registerHandler(selector, [this, handler](msgBase* m) { (this->*handler)(m); });
    };
    add(kMsgHostInfo, &RemoteHostAdapter::handleHostInfo);
    add(kMsgShowUI, &RemoteHostAdapter::handleShowUI);
    add(kMsgHideUI, &RemoteHostAdapter::handleHideUI);
    add(kMsgActivateWindow, &RemoteHostAdapter::handleActivateWindow);
    add(kMsgExitApplication, &RemoteHostAdapter::handleExitApplication);
    add(kMsgKeepServerAlive, &RemoteHostAdapter::handleKeepServerAlive);
    add(kMsgImageInfo, &RemoteHostAdapter::handleImageInfo);
    add(kMsgRender, &RemoteHostAdapter::handleRender);
    add(kMsgSessionReattached, &RemoteHostAdapter::handleSessionReattached);
    add(kMsgSetParameters, &RemoteHostAdapter::handleSetParameters);
    add(kMsgGetParameters, &RemoteHostAdapter::handleGetParameters);
    add(kMsgGetParametersSize, &RemoteHostAdapter::handleGetParametersSize);
    add(kMsgGetNewLayerParameters, &RemoteHostAdapter::handleGetNewLayerParameters);
    add(kMsgWriteOutputPixelsDone, &RemoteHostAdapter::handleWriteOutputPixelsDone);
    // Progress goes out from SetProgress and TestAbort; a message with the same selector coming in
    // is the plug-in's wish to stop, hence the handler's different name.
    add(kMsgProgress, &RemoteHostAdapter::handleAbort);
}

// Takes at most one round of requests and sorts the failures. A damaged channel ends the run and
// counts as no message, while any other exception costs only the message whose handler threw it.
// False therefore means that nothing came, or that the run is over; callers tell the two apart by
// watchdogFired.
bool RemoteHostAdapter::serveOne(int timeoutMs)
{
    if (watchdogFired)
        return false;
    try {
        // The damaged-channel handler stands first because handlers are tried in order: a general
        // one ahead of it could log the damage as a dropped message and let the run go on.
        return processRequests(timeoutMs);
    } catch (const ChannelDamagedException& e) {
        DebugMessage(std::string("plug-in channel: ") + e.what());
        endRunWithoutPlugin();
        return false;
    } catch (const std::bad_alloc&) {
        DebugMessage("plug-in message dropped: out of memory");
    } catch (const std::exception& e) {
        DebugMessage(std::string("plug-in message dropped: ") + e.what());
    } catch (...) {
        DebugMessage("plug-in message dropped");
    }
    return true; // a message was taken, even though its handler failed
}

void RemoteHostAdapter::processClientMessage()
{
    // One flag per thread, true while a tick is being worked on. Every way through the code
    // between setting and clearing it must reach the last line, or the pump would stay silent for
    // the rest of the run; that is why the step sits in a catch-all.
    static thread_local bool pumping = false;
    // A handler that waits (a box) lets the timer fire again; those ticks stay out.
    if (pumping || watchdogFired)
        return;
    pumping = true;
    try {
        // Comparing the deadline before and after tells a keep-alive from other messages. Suppose
        // the deadline is 65000. An ordinary message at 20000 leaves it unchanged, so it is
        // dropped; a new keep-alive of 60 seconds at 20000 makes it 80000, which differs and
        // stays.
        const std::optional<std::int64_t> deadlineBefore = quitDeadline;
        if (serveOne(0)) {
            idleSince = now();
            // Any message but a new keep-alive ends the keep-alive wait.
            if (quitDeadline == deadlineBefore)
                quitDeadline.reset();
        } else if (quitDeadline && now() > *quitDeadline) {
            // The keep-alive time passed without another message. The names go first, because the
            // exit that follows runs no destructors.
            RemoveAllNames();
            ExitProcess(0);
        } else if (!watchdogFired && now() - idleSince > kSilenceMs) {
            // A dead process ends the run here. If the process lives and the channels pass their
            // check, the idle time starts again, so the checks are repeated about every three
            // seconds of silence and not at every tick.
            if (!isRemoteProcessRunning()) {
                endRunWithoutPlugin();
            } else {
                // A living plug-in may be waiting on objects that no longer work.
                try {
                    checkChannels();
                    idleSince = now();
                } catch (const ChannelDamagedException& e) {
                    DebugMessage(std::string("plug-in channel: ") + e.what());
                    endRunWithoutPlugin();
                }
            }
        }
    } catch (...) {
        DebugMessage("message pump: a step failed");
    }
    pumping = false;
}

// The new record is filled completely before it replaces the old one. Until the first one arrives
// hostRecord is null: the flag queries answer false, and the colour getters leave their arguments
// untouched. The copied lengths are those of the record's fields, so these must match the
// message's.
void RemoteHostAdapter::handleHostInfo(msgBase* message)
{
    const auto* m = reinterpret_cast<const msgHostInfo*>(message);
    auto record = std::make_unique<HostRecord>();
    std::memcpy(record->flags, m->flags, sizeof record->flags);
    std::memcpy(record->background, m->background, sizeof record->background);
    std::memcpy(record->foreground, m->foreground, sizeof record->foreground);
    hostRecord = std::move(record);
}

void RemoteHostAdapter::handleImageInfo(msgBase* message)
{
    const auto* m = reinterpret_cast<const msgImageInfo*>(message);
    ImageRecord r;
    r.imageID = m->imageID;
    r.bytesPerChannel = m->bytesPerChannel;
    r.hasMask = m->hasMask != 0;
    r.hasSelection = m->hasSelection;
    char16_t units[256];
    // The units are copied into a local array, so they can be read as char16_t whatever the
    // alignment of the message.
    std::memcpy(units, m->documentName, sizeof units);
    int n = 0;
    // The name ends at the first zero or after 256 units, so a name that fills the field needs no
    // terminator.
    while (n < 256 && units[n] != 0)
        ++n;
    r.documentName = QString::fromUtf16(units, n);
    r.imageRect = m->imageRect.ToRect();
    r.wholeImageRect = m->wholeImageRect.ToRect();
    r.filterRect = m->filterRect.ToRect();
    r.colourSpace = m->colourSpace;
    r.colourChannels = m->colourChannels;
    r.hasAlpha = m->hasAlpha;
    // The plug-in offers 8- and 16-bit images of one to four channels; a record that
    // describes something else would size buffers from nonsense.
    if ((r.bytesPerChannel != 1 && r.bytesPerChannel != 2) || r.colourChannels < 1 ||
        r.colourChannels + (r.hasAlpha ? 1 : 0) > 4 || r.imageRect.IsEmpty()) {
        // Three colour channels with alpha make 4 and pass; four with alpha make 5 and are
        // refused. Nothing has been stored at this point, so a refused record leaves the image
        // list and the current image as they were.
        DebugMessage("image record refused: unsupported depth, channels or rectangle");
        return;
    }
    // The maps are filled before SetCurrentImage, which turns away ids that have no parameters. No
    // pixels are fetched yet (prepare is false); that waits until the window or a render asks for
    // them.
    images.insert(r.imageID, r);
    parameterMaps.insert(r.imageID, MakeDefaultParameterMap());
    imageOptions.insert(r.imageID, kImageOption);
    SetCurrentImage(r.imageID, false);
    emit FilesAdded(QList<int>{r.imageID});
}

// Fetches the pixels before the window is shown, so a failure can be told in place of an empty
// window. Success is read from inputFetchFailed, since SetCurrentImage returns true for a known
// image even when its pixels did not arrive.
void RemoteHostAdapter::handleShowUI(msgBase*)
{
    pollTimer.start(kSlowTick);
    try {
        SetCurrentImage(GetCurrentImageID(), true);
    } catch (const std::bad_alloc&) {
        // Memory can also run out outside the fetch's own handlers, for instance when the image
        // buffer is allocated. Recording it as a failed fetch gives it the same message and makes
        // ensureInputBuffer repeat the answer while no input is kept.
        inputFetchFailed = true;
        inputFetchResult = KLResult(KLResult::kOutOfMemory);
    }
    if (!inputFetchFailed) {
        emit showUI();
        return;
    }
    // A cancel in the host already asked for the end of the run (requestCancel); any
    // other failure is told, and the plug-in is told the window will not come.
    if (inputFetchResult.IsCancelled())
        return;
    const QString text = inputFetchResult.Code() == KLResult::kOutOfMemory
                             ? tr("Application ran out of memory. Please reduce the size of your image or install "
                                  "more memory.")
                             : tr("The image could not be read from the image editor.");
    PromptCritical(QApplication::activeWindow(), QStringLiteral("Velostra"), text);
    onCancel();
}

void RemoteHostAdapter::handleHideUI(msgBase*)
{
    emit hideUI();
}

void RemoteHostAdapter::handleActivateWindow(msgBase*)
{
    // The window is found by its object name, so renaming it breaks this link without any error.
    // Only the first match is raised, and nothing happens when there is none.
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget* w : widgets) {
        if (w->objectName() == QLatin1String("FilterWindow")) {
            w->raise();
            w->activateWindow();
            return;
        }
    }
}

// Ends the wait in waitForOutputAcknowledged. A status other than 0 is kept as the result of the
// write and also stops the render at its next TestAbort or PutOutputImage.
void RemoteHostAdapter::handleWriteOutputPixelsDone(msgBase* message)
{
    lastOutputStatus = reinterpret_cast<const msgWriteOutputPixelsDone*>(message)->value;
    if (lastOutputStatus != 0)
        abortRequested = true;
    outputPending = false;
}

void RemoteHostAdapter::handleSessionReattached(msgBase* message)
{
    // The flag is the single byte at offset 4 of the message. The abort wish and write status of
    // the previous session are cleared, or the next render would stop at once.
    sessionReused = reinterpret_cast<const std::uint8_t*>(message)[4] != 0;
    abortRequested = false;
    lastOutputStatus = 0;
    prepareReattachedImages();
}

// Multiplies the kept mask into the alpha channel of the kept input, in place. It fetches nothing:
// without both buffers, or without alpha, the input stays as it is. inputFolded guards against a
// second pass, which would apply the mask twice: an alpha of 200 under a mask of 128 becomes 100,
// and a repeat would make it 50.
void RemoteHostAdapter::prepareReattachedImages()
{
    if (!maskBuffer || !inputBuffer || inputFolded)
        return;
    const PixelLayout layout = GetImageFormat({});
    if (!layout.hasAlpha)
        return;
    // Mask and input must have the same depth, since the loop reads both with the same sample
    // type.
    const int depth = maskBuffer->bytesPerChannel;
    if (depth != inputBuffer->bytesPerChannel || (depth != 1 && depth != 2))
        return;
    // Limited to the part both buffers cover, so that each PixelAddress below stays inside its
    // buffer. An empty intersection leaves the loops without a step.
    const KLRect area = GetFilterRect().Intersection(maskBuffer->bounds).Intersection(inputBuffer->bounds);
    const int alpha = layout.AlphaIndex();
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            if (depth == 1) {
                std::uint8_t* a = inputBuffer->PixelAddress(x, y) + alpha;
                const unsigned m = *maskBuffer->PixelAddress(x, y);
                *a = std::uint8_t(unsigned(*a) * m / 255u);
            } else {
                auto* a = reinterpret_cast<std::uint16_t*>(inputBuffer->PixelAddress(x, y)) + alpha;
                // In the 16-bit form 32768 is full selection, so a mask of 16384 halves alpha.
                // Even 65535 * 65535 = 4,294,836,225 fits an unsigned int of 32 bits.
                const unsigned m = *reinterpret_cast<const std::uint16_t*>(maskBuffer->PixelAddress(x, y));
                *a = std::uint16_t(unsigned(*a) * m / 32768u);
            }
        }
    }
    inputFolded = true;
    // The 8-bit form follows the input.
    if (input8Buffer && input8Buffer != inputBuffer) {
        // The pyramid's finest level looks into the 8-bit pixels, so it goes before them.
        // ensure8BitInput makes the reduced form again from the changed input when it is next
        // wanted.
        DestroyImagePyramid();
        input8Buffer.reset();
    }
}

void RemoteHostAdapter::handleRender(msgBase*)
{
    // The slow tick is enough during a render, because waitForOutputAcknowledged serves messages
    // itself. Abort wish and write status start fresh, so an earlier render's cancel does not stop
    // this one.
    pollTimer.start(kSlowTick);
    abortRequested = false;
    lastOutputStatus = 0;
    // The render waits in local event loops of its own: it starts from the event
    // loop, not inside this pump tick.
    QMetaObject::invokeMethod(this, [this] { emit RenderFiles(GetImageIDs()); }, Qt::QueuedConnection);
}

void RemoteHostAdapter::handleExitApplication(msgBase*)
{
    emit exitApplication();
}

void RemoteHostAdapter::handleKeepServerAlive(msgBase* message)
{
    if (remoteChannel())
        remoteChannel()->setOwner(true);
    // The product is taken in 64 bits: 3,000,000 seconds are 3,000,000,000 ms, more than a 32-bit
    // int holds. Zero or a negative number ends the wait. The deadline is only stored here; the
    // pump compares it with the clock when no message has come.
    const std::int32_t seconds = reinterpret_cast<const msgKeepServerAlive*>(message)->value;
    if (seconds > 0)
        quitDeadline = now() + std::int64_t(seconds) * 1000;
    else
        quitDeadline.reset();
}

void RemoteHostAdapter::handleAbort(msgBase*)
{
    abortRequested = true;
}

// ---------------------------------------------------------------------------
// Parameters

ParameterMap RemoteHostAdapter::readParameterMap(const std::vector<std::uint8_t>& block)
{
    // Begins with the defaults, so a key missing from the block keeps its default value. Entries
    // that were read are used even when a later one is faulty, a repeated key takes its last
    // value, and an entry with an unknown tag is passed over.
    ParameterMap map = MakeDefaultParameterMap();
    std::vector<ParameterEntry> entries;
    if (!ReadParameterBlock(block.data(), block.size(), entries))
        DebugMessage("parameter block: reading stopped at a faulty entry");
    for (const ParameterEntry& e : entries) {
        switch (e.tag) {
        case kParameterText:
            map.insert(e.key, QString::fromUtf8(e.text.data(), qsizetype(e.text.size())));
            break;
        case kParameterDouble:
            map.insert(e.key, e.number);
            break;
        case kParameterInt:
            // Stored as int on purpose: writeParameterMap picks the tag by the exact type of the
            // value and would leave out another integer type.
            map.insert(e.key, int(e.value));
            break;
        case kParameterBool:
            map.insert(e.key, e.value != 0);
            break;
        }
    }
    return map;
}

std::vector<std::uint8_t> RemoteHostAdapter::writeParameterMap(const ParameterMap& map)
{
    std::vector<std::uint8_t> block;
    block.reserve(4096);
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        ParameterEntry e;
        e.key = it.key();
        switch (it.value().typeId()) {
        case QMetaType::QString:
            e.tag = kParameterText;
            e.text = it.value().toString().toUtf8().toStdString();
            break;
        case QMetaType::Double:
            e.tag = kParameterDouble;
            e.number = it.value().toDouble();
            break;
        case QMetaType::Int:
            e.tag = kParameterInt;
            e.value = it.value().toInt();
            break;
        case QMetaType::Bool:
            e.tag = kParameterBool;
            e.value = it.value().toBool() ? 1 : 0;
            break;
        default:
            // A value of a type without a tag is left out of the block, and the receiver is not
            // told that the key existed.
            continue;
        }
        AppendParameterEntry(block, e);
    }
    return block;
}

// Adds the new-layer choice to a copy, so the stored parameters do not change. Both the size
// answer and the contents are made from this map, which keeps them in agreement as long as no
// parameter changes in between.
ParameterMap RemoteHostAdapter::outgoingParameterMap()
{
    ParameterMap map = GetParameters(currentImageID);
    map.insert(Key::NLnl, ReadOutputOnNewLayer());
    return map;
}

void RemoteHostAdapter::handleSetParameters(msgBase* message)
{
    const auto* m = reinterpret_cast<const msgSetParameters*>(message);
    msgSetParametersResponse reply;
    try {
        IPCMemoryBuffer block(false);
        block.open(NameField(m->name));
        block.checkIntact();
        // Parsing works on a private copy, which cannot change while it is read, and the shared
        // block is no longer needed afterwards.
        const std::vector<std::uint8_t> bytes(block.data(), block.data() + block.size());
        // The filter and the mode check below use the stored map and not the block, so defaults
        // filled in for missing keys count as well. What the filter reports in ignored does not
        // reach the answer.
        SetParameters(currentImageID, readParameterMap(bytes));
        if (IGeneralFilter* facade = GetGeneralFilterInstance()) {
            KLResult ignored;
            if (auto* general = dynamic_cast<GeneralFilter*>(facade))
                general->ApplyParameters(ignored, GetParameters(currentImageID));
            else
                facade->ApplySetting(ignored, GetParameters(currentImageID));
        }
        // A render needs to know which film it renders; the plug-in tells a run
        // without a window that these parameters cannot be rendered as they are.
        const std::int32_t mode = FilterModeOf(GetParameters(currentImageID));
        if (mode != Code::v4cf && mode != Code::v4bw)
            reply.value = kParametersWithoutFilm;
    } catch (const std::exception& e) {
        // The plug-in waits for this answer: it gets one, saying the block was not read.
        DebugMessage(std::string("parameters not taken: ") + e.what());
        reply.value = -1;
    }
    sendResponse(&reply, sizeof reply);
}

void RemoteHostAdapter::handleGetParametersSize(msgBase*)
{
    msgGetParametersSizeResponse reply;
    // The parameters are written out in full just to measure them, so the number always comes from
    // the same code as the contents.
    reply.value = std::int32_t(writeParameterMap(outgoingParameterMap()).size());
    sendResponse(&reply, sizeof reply);
}

void RemoteHostAdapter::handleGetParameters(msgBase* message)
{
    const auto* m = reinterpret_cast<const msgGetParameters*>(message);
    msgGetParametersResponse reply;
    try {
        IPCMemoryBuffer block(false);
        // A failure to open the block lands in the handler below and still produces an answer, as
        // the plug-in is waiting for one.
        block.open(NameField(m->name));
        const std::vector<std::uint8_t> bytes = writeParameterMap(outgoingParameterMap());
        // The plug-in made its block as large as the answer to 13; parameters that grew
        // since do not fit, and nothing is written past its end.
        if (bytes.size() > block.size()) {
            reply.value = 1;
        } else {
            block.checkIntact();
            std::memcpy(block.data(), bytes.data(), bytes.size());
            reply.value = 0;
        }
    } catch (const std::exception& e) {
        DebugMessage(std::string("parameters not handed over: ") + e.what());
        reply.value = 1;
    }
    sendResponse(&reply, sizeof reply);
}

void RemoteHostAdapter::handleGetNewLayerParameters(msgBase*)
{
    msgGetNewLayerParametersResponse reply;
    if (IGeneralFilter* facade = GetGeneralFilterInstance()) {
        const int support = facade->GetNewLayerSupport();
        reply.supports3 = support == 3 ? 1 : 0;
        reply.supports4 = facade->GetNewLayerSupport() == 4 ? 1 : 0;
        // Title and identifier are cut to 32 bytes. A text of 32 or more fills its field without a
        // closing zero, so a reader has to go by the field's length. Characters outside Latin-1 do
        // not survive the conversion; the display name keeps them by travelling as up to 64 UTF-16
        // units.
        const QByteArray title = facade->GetFilterTitle().toLatin1();
        const QByteArray identifier = facade->GetFilterIdentifier().toLatin1();
        std::memcpy(reply.title, title.constData(), std::min<std::size_t>(32, std::size_t(title.size())));
        std::memcpy(reply.identifier, identifier.constData(),
                    std::min<std::size_t>(32, std::size_t(identifier.size())));
        const QString name = facade->GetFilterDisplayName();
        const int units = int(std::min<qsizetype>(64, name.size()));
        for (int i = 0; i < units; ++i)
            reply.displayName[i] = name.at(i).unicode();
    }
    sendResponse(&reply, sizeof reply);
}

// ---------------------------------------------------------------------------
// The user's answers, progress and abort

void RemoteHostAdapter::onOK()
{
    const msgOK message;
    sendMessage(&message);
}

void RemoteHostAdapter::onCancel()
{
    const msgCancel message;
    sendMessage(&message);
}

// Joins the render's own result with that of the last write. A finished render whose last write
// ran out of memory is reported as out of memory, and a render that stopped because of a failed
// write takes that write's status. A render that failed by itself keeps its result when the wait
// merely timed out with status 0.
void RemoteHostAdapter::onFinishedRendering(int ImageID, int result)
{
    // The result stands only once the plug-in has written the last rectangle.
    // A write the host failed decides it, also when the render stopped on it.
    const KLResult delivered = waitForOutputAcknowledged();
    if (!delivered.IsDone() && (result == KLResult::kDone || lastOutputStatus != 0))
        result = delivered.Code();
    if (watchdogFired)
        return; // nobody is left to tell
    msgFinishedRendering message;
    message.imageID = ImageID;
    message.result = result;
    sendMessage(&message);
}

// Runs from the event loop, where an exception must not escape, so a failed send is only logged.
// The pyramid build is cancelled first, as its result is no longer wanted.
void RemoteHostAdapter::requestCancel()
{
    try {
        DestroyImagePyramid();
        onCancel();
    } catch (const std::exception& e) {
        DebugMessage(std::string("cancel not sent: ") + e.what());
    }
}

// Sent without waiting, since a render calls this often and would otherwise move at the pace of
// the plug-in.
void RemoteHostAdapter::postProgress(const msgProgress* message)
{
    postWithoutWaiting(message, sizeof *message);
}

bool RemoteHostAdapter::TestAbort()
{
    // Once set, the wish to stop is answered at once and no more messages are posted.
    if (abortRequested)
        return true;
    msgProgress message;
    // The value -1 lies outside the 0 to 1000 that SetProgress sends for fractions from 0 to 1. A
    // cancel returns as a message to handleAbort, so it may show only at a later call.
    message.done = -1;
    postProgress(&message);
    return abortRequested;
}

void RemoteHostAdapter::SetProgress(double fraction)
{
    if (abortRequested)
        return;
    msgProgress message;
    // Thousandths, cut and not rounded: 0.4567 is sent as 456.
    message.done = std::int32_t(fraction * 1000.0);
    postProgress(&message);
}

// ---------------------------------------------------------------------------
// Geometry and format

const RemoteHostAdapter::ImageRecord* RemoteHostAdapter::currentRecord() const
{
    // The pointer leads into the image list and holds only until the list changes, so callers use
    // it at once. It is null when no record has the current id; the getters below then answer with
    // zero, an empty value or false.
    const auto it = images.constFind(currentImageID);
    return it == images.constEnd() ? nullptr : &it.value();
}

int RemoteHostAdapter::GetBytesPerChannel()
{
    const ImageRecord* r = currentRecord();
    return r ? r->bytesPerChannel : 0;
}

KLRect RemoteHostAdapter::GetWholeImageRect()
{
    const ImageRecord* r = currentRecord();
    return r ? r->wholeImageRect : KLRect();
}

QString RemoteHostAdapter::GetDocumentName()
{
    const ImageRecord* r = currentRecord();
    return r ? r->documentName : QString();
}

KLRect RemoteHostAdapter::GetImageRect()
{
    const ImageRecord* r = currentRecord();
    return r ? r->imageRect : KLRect();
}

KLRect RemoteHostAdapter::GetFilterRect()
{
    const ImageRecord* r = currentRecord();
    return r ? r->filterRect : KLRect();
}

bool RemoteHostAdapter::HasMask()
{
    const ImageRecord* r = currentRecord();
    return r && r->hasMask;
}

// The buffer argument is not used: the layout follows from the current image's record alone.
// Without a record the mode is "not set" and the channel count is zero.
PixelLayout RemoteHostAdapter::GetImageFormat(std::shared_ptr<KLImageBuffer>)
{
    const ImageRecord* r = currentRecord();
    if (!r)
        return PixelLayout(kPixelModeNotSet, 0, false, 1, 1);
    return PixelLayout(r->colourSpace, r->colourChannels, r->hasAlpha != 0, 1, 1);
}

// ---------------------------------------------------------------------------
// Pixels

KLResult RemoteHostAdapter::fetchInput(KLImageBuffer& dst, int scale)
{
    try {
        // One block holds one square tile with rows as long as the destination's, so it needs the
        // tile side times rowBytes. The product is formed in 64 bits and refused when it does not
        // fit the block's 32-bit size.
        const std::int64_t blockSize = std::int64_t(TransferTileSide) * dst.rowBytes;
        if (dst.bounds.IsEmpty() || blockSize <= 0 || blockSize > std::int64_t(UINT32_MAX - 4))
            return KLResult(KLResult::kError);
        // The same block serves every tile, so each answer must be copied out before the next
        // request overwrites it. It lives as long as this fetch, and its name travels in each
        // request.
        IPCMemoryBuffer block("In", channelID.toStdString(), std::uint32_t(blockSize), true);
        const KLRectList tiles = SplitRectIntoSquares(dst.bounds, TransferTileSide);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const KLRect& tile = tiles[i];
            msgReadScaledInputPixels request;
            request.tile = WireRect(tile);
            request.sampling = scale;
            request.firstTile = i == 0 ? 1 : 0;
            request.rowBytes = dst.rowBytes;
            request.bytesPerChannel = dst.bytesPerChannel;
            request.channels = dst.channels;
            SetNameField(request.name, block.fullName());
            const auto reply =
                sendRequest<msgReadScaledInputPixels, msgReadScaledInputPixelsResponse>(&request);
            if (reply->value == -128) {
                // The cancel is posted to the event loop, because this fetch may be running deep
                // inside a message handler. The caller gets its result first, and the cancel
                // message follows.
                QTimer::singleShot(0, this, &RemoteHostAdapter::requestCancel);
                return KLResult(KLResult::kCancelled);
            }
            if (reply->value != 0)
                return KLResult(KLResult::kError);
            const KLRect area = tile.Intersection(dst.bounds);
            if (area.IsEmpty())
                continue;
            block.checkIntact();
            // The block begins at the tile's corner, which may lie outside the destination, so the
            // offset leads to the first shared pixel. With rows of 1200 bytes and 4-byte pixels,
            // an area 2 rows down and 3 pixels across begins at 2 * 1200 + 3 * 4 = 2412.
            const std::uint8_t* from = block.data() + std::int64_t(area.top - tile.top) * dst.rowBytes +
                                       std::int64_t(area.left - tile.left) * dst.pixelBytes;
            CopyRows(dst.PixelAddress(area.left, area.top), dst.rowBytes, from, dst.rowBytes,
                     std::int64_t(area.Width()) * dst.pixelBytes, area.Height());
        }
        return KLResult();
    } catch (const std::bad_alloc&) {
        return KLResult(KLResult::kOutOfMemory);
    } catch (const std::exception& e) {
        DebugMessage(std::string("input fetch failed: ") + e.what());
        return KLResult(KLResult::kError);
    }
}

void RemoteHostAdapter::fetchMask()
{
    // A mask already kept is used again. A failed fetch leaves maskBuffer null, so unlike the
    // input it is tried again at the next call.
    if (maskBuffer)
        return;
    const KLRect rect = GetFilterRect();
    const int depth = GetBytesPerChannel();
    if (rect.IsEmpty() || (depth != 1 && depth != 2))
        return;
    auto mask = std::make_shared<KLImageBuffer>(rect, depth, 1);
    try {
        IPCMemoryBuffer block("MaskBuffer", channelID.toStdString(),
                              std::uint32_t(std::int64_t(TransferTileSide) * mask->rowBytes), true);
        const KLRectList tiles = SplitRectIntoSquares(mask->bounds, TransferTileSide);
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const KLRect& tile = tiles[i];
            msgReadScaledMaskPixels request;
            request.tile = WireRect(tile);
            request.firstTile = i == 0 ? 1 : 0;
            request.rowBytes = mask->rowBytes;
            request.bytesPerChannel = mask->bytesPerChannel;
            request.channels = 1;
            SetNameField(request.name, block.fullName());
            const auto reply = sendRequest<msgReadScaledMaskPixels, msgReadScaledMaskPixelsResponse>(&request);
            if (!reply->copied) {
                // The plug-in holds no mask: everything is selected.
                if (depth == 1)
                    Image<unsigned char>(PixelLayout::SingleChannel(), *mask).FillRect(255, mask->bounds);
                else
                    Image<unsigned short>(PixelLayout::SingleChannel(), *mask).FillRect(32768, mask->bounds);
                break;
            }
            const KLRect area = tile.Intersection(mask->bounds);
            block.checkIntact();
            const std::uint8_t* from = block.data() + std::int64_t(area.top - tile.top) * mask->rowBytes +
                                       std::int64_t(area.left - tile.left) * mask->pixelBytes;
            CopyRows(mask->PixelAddress(area.left, area.top), mask->rowBytes, from, mask->rowBytes,
                     std::int64_t(area.Width()) * mask->pixelBytes, area.Height());
        }
    } catch (const std::exception& e) {
        // No answer to read: the mask is not had, and callers hear so (-1).
        DebugMessage(std::string("mask fetch failed: ") + e.what());
        return;
    }
    // Stored only when every tile has arrived or the mask was filled, so callers never see a
    // partly read one.
    maskBuffer = mask;
}

KLResult RemoteHostAdapter::ensureInputBuffer()
{
    if (inputBuffer)
        return KLResult();
    // A failed fetch of this image is answered again, not retried per caller.
    if (inputFetchFailed)
        return inputFetchResult;
    // Needs a current image with a record; without one the error is returned but not remembered,
    // so a later call can succeed once a record exists.
    const ImageRecord* r = currentRecord();
    if (!r)
        return KLResult(KLResult::kError);
    const PixelLayout layout = GetImageFormat({});
    // Filled through a local pointer and kept only after a complete fetch. The allocation may
    // throw std::bad_alloc, which is not caught here but by the callers further up.
    auto buffer = std::make_shared<KLImageBuffer>(r->imageRect, r->bytesPerChannel, layout.totalChannels);
    AskForHugePages(*buffer);
    const KLResult fetched = fetchInput(*buffer, 1);
    if (!fetched.IsDone()) {
        // Pixels that did not all arrive are not kept: nothing renders from them.
        inputFetchFailed = true;
        inputFetchResult = fetched;
        return fetched;
    }
    inputBuffer = buffer;
    // Freshly fetched pixels have not had the mask multiplied into alpha yet, so
    // prepareReattachedImages may do it once.
    inputFolded = false;
    return KLResult();
}

KLResult RemoteHostAdapter::ensure8BitInput()
{
    if (input8Buffer)
        return KLResult();
    const KLResult r = ensureInputBuffer();
    if (!r.IsDone())
        return r;
    if (inputBuffer->bytesPerChannel == 1) {
        // An 8-bit image needs no second form: both pointers share one buffer, and a change to the
        // input shows in both.
        input8Buffer = inputBuffer;
    } else if (inputBuffer->bytesPerChannel == 2) {
        auto reduced = std::make_shared<KLImageBuffer>(inputBuffer->bounds, 1, inputBuffer->channels);
        AskForHugePages(*reduced);
        const PixelLayout layout = GetImageFormat({});
        Image<unsigned char> target(layout, *reduced);
        const Image<unsigned short> source(layout, *inputBuffer);
        // Bands of rows on the pool: the window waits for this form.
        const KLRect bounds = inputBuffer->bounds;
        // Two bands per thread, but no more than one for each 64 rows. With 8 threads, 1000 rows
        // give min(16, 15) = 15 bands; 50 rows give 0, which max lifts to 1.
        const int bands = std::max(1, std::min(PixelPool()->maxThreadCount() * 2, bounds.Height() / 64));
        std::vector<KLRect> parts;
        // Each band ends where the next begins, so no row is missed or converted twice. For 1000
        // rows in 15 bands the first ends at 66, the second begins at 66, and the last ends at
        // 15000 / 15 = 1000.
        for (int b = 0; b < bands; ++b)
            parts.emplace_back(bounds.left, bounds.top + int(std::int64_t(bounds.Height()) * b / bands), bounds.right,
                               bounds.top + int(std::int64_t(bounds.Height()) * (b + 1) / bands));
        // The call returns only when every band is finished, so the lambda may hold its locals by
        // reference. The bands write separate rows and need no lock.
        QtConcurrent::blockingMap(PixelPool(), parts,
                                  [&](const KLRect& part) { ConvertImageRect16To8(source, target, part); });
        input8Buffer = reduced;
    } else {
        return KLResult(KLResult::kError);
    }
    return KLResult();
}

KLResult RemoteHostAdapter::GetMaskImage(const KLRect& area, KLImageBuffer& dst)
{
    fetchMask();
    if (!maskBuffer)
        return KLResult(KLResult::kError);
    // A different pixel size is accepted in one case: a 16-bit mask wanted as a single 8-bit
    // channel, which is converted. Other mismatches are errors.
    if (dst.pixelBytes != maskBuffer->pixelBytes) {
        if (maskBuffer->bytesPerChannel == 2 && dst.bytesPerChannel == 1 && dst.channels == 1) {
            const SingleChannelImage<unsigned short> source(*maskBuffer);
            SingleChannelImage<unsigned char> target(dst);
            ConvertImage16To8(source, target);
            return KLResult();
        }
        return KLResult(KLResult::kError);
    }
    return KLResult(dst.CopyRectFrom(area, *maskBuffer));
}

KLResult RemoteHostAdapter::GetInputImage(KLImageBuffer& dst)
{
    const KLResult r = ensureInputBuffer();
    if (!r.IsDone())
        return r;
    // At equal depth the pixels are copied, except when the destination is the kept buffer itself,
    // which is filled again from the plug-in. An 8-bit destination for a 16-bit image gets the
    // reduced form; a 16-bit one for an 8-bit image is refused.
    if (dst.bytesPerChannel == inputBuffer->bytesPerChannel) {
        if (&dst == inputBuffer.get())
            return fetchInput(dst, 1);
        return KLResult(dst.CopyRectFrom(dst.bounds, *inputBuffer));
    }
    if (dst.bytesPerChannel == 1) {
        const KLResult reduced = ensure8BitInput();
        if (!reduced.IsDone())
            return reduced;
        return KLResult(dst.CopyRectFrom(dst.bounds, *input8Buffer));
    }
    return KLResult(KLResult::kError);
}

KLResult RemoteHostAdapter::GetScaledInputImage(KLImageBuffer& dst, QSize size)
{
    const KLRect destRect(0, 0, size.width(), size.height());
    const KLRect imageRect = GetImageRect();
    // At full size there is nothing to resample, so the pixels are handed over directly. Otherwise
    // the resize works on the kept input when the depths match and on the 8-bit form when only
    // that is wanted.
    if (imageRect.Width() == size.width() && imageRect.Height() == size.height())
        return GetInputImage(dst);
    const KLResult r = ensureInputBuffer();
    if (!r.IsDone())
        return r;
    const PixelLayout layout = GetImageFormat({});
    if (dst.bytesPerChannel == inputBuffer->bytesPerChannel)
        return Resize(dst, *inputBuffer, inputBuffer->bytesPerChannel, layout, imageRect, destRect);
    if (dst.bytesPerChannel == 1) {
        const KLResult reduced = ensure8BitInput();
        if (!reduced.IsDone())
            return reduced;
        return Resize(dst, *input8Buffer, 1, layout, imageRect, destRect);
    }
    return KLResult(KLResult::kError);
}

KLResult RemoteHostAdapter::GetPyramidImage(Image<unsigned char>& dst, QSize size, bool usePyramid)
{
    if (dst.Bounds().IsEmpty())
        return KLResult();
    const KLRect destRect(0, 0, size.width(), size.height());
    // A filled level that suits the size saves resampling the whole image. When the pyramid offers
    // none, the image is scaled from the kept input. Levels hold 8-bit pixels, hence the fixed
    // depth of 1.
    if (usePyramid && pyramid.FilledLevels() > 0) {
        if (const ImagePyramid::Level level = pyramid.GetLevelForRect(destRect))
            return Resize(dst.buffer, level->buffer, 1, GetImageFormat({}), level->Bounds(), destRect);
    }
    return GetScaledInputImage(dst.buffer, size);
}

KLResult RemoteHostAdapter::GetScaledMaskImage(KLImageBuffer& dst, QSize size)
{
    if (dst.bounds.IsEmpty())
        return KLResult();
    if (dst.bytesPerChannel != 1 || dst.channels != 1)
        return KLResult(KLResult::kError);
    SingleChannelImage<unsigned char> target(dst);
    // Everything outside the scaled filter rectangle stays 0, that is, not selected. The fill also
    // defines the result when the method returns early.
    target.FillRect(0, dst.bounds);
    fetchMask();
    if (!maskBuffer)
        return KLResult(KLResult::kError);
    const KLRect destRect(0, 0, size.width(), size.height());
    const KLRect imageRect = GetImageRect();
    if (imageRect.IsEmpty())
        return KLResult(KLResult::kError);
    // The scale comes from the widths alone. An image 4000 wide shown at 1000 gives 0.25, so a
    // filter rectangle from 400 to 2400 lands at 100 to 600.
    const double s = double(size.width()) / double(imageRect.Width());
    const KLRect scaled = GetFilterRect().Scaled(s).Intersection(destRect);
    // A rectangle under 10 pixels in either direction is not resampled: the answer is a zero mask
    // and success.
    if (scaled.Width() < 10 || scaled.Height() < 10)
        return KLResult();
    SingleChannelImage<unsigned char> resampled(scaled);
    std::shared_ptr<SingleChannelImage<unsigned char>> reduced;
    if (maskBuffer->bytesPerChannel == 1) {
        reduced = std::make_shared<SingleChannelImage<unsigned char>>(*maskBuffer);
    } else {
        reduced = std::make_shared<SingleChannelImage<unsigned char>>(maskBuffer->bounds);
        ConvertImage16To8(SingleChannelImage<unsigned short>(*maskBuffer), *reduced);
    }
    // Only the scaled rectangle is computed, but the mapping is given for the whole image, so the
    // mask lines up with a preview of the same size.
    ResampleImage<unsigned char>(resampled, *reduced, imageRect, destRect, kResizeTriangle);
    return KLResult(dst.CopyRectFrom(scaled, resampled.buffer));
}

std::shared_ptr<KLImageBuffer> RemoteHostAdapter::GetMaskBuffer()
{
    fetchMask();
    // Null when the mask could not be fetched, so callers have to test it.
    return maskBuffer;
}

void RemoteHostAdapter::BuildImagePyramid()
{
    if (pyramid.IsBuilding())
        pyramid.CancelBuild();
    // Nothing to build from (the fetch failed, or no image was prepared).
    if (!input8Buffer)
        return;
    bool started = false;
    try {
        const PixelLayout layout = GetImageFormat({});
        // A view of the kept 8-bit pixels and not a copy: the build has to be cancelled before
        // those pixels are dropped or changed.
        auto source = std::make_shared<Image<unsigned char>>(layout, *input8Buffer);
        std::shared_ptr<Image<unsigned char>> mask;
        // A default result counts as done, so an image without a mask goes straight to the build.
        // With a mask, a failed read prevents the build.
        KLResult r;
        if (HasMask()) {
            auto m = std::make_shared<SingleChannelImage<unsigned char>>(GetFilterRect());
            r = GetMaskImage(m->Bounds(), m->buffer);
            mask = m;
        }
        if (r.IsDone())
            started = pyramid.Build(source, mask).IsDone();
    } catch (...) {
        started = false;
    }
    // A refused or half-begun build is cleared away, and GetPyramidImage then falls back to the
    // kept input.
    if (!started)
        pyramid.CancelBuild();
}

void RemoteHostAdapter::DestroyImagePyramid()
{
    pyramid.CancelBuild();
}

void RemoteHostAdapter::PyramidCompleted()
{
    emit ImagePyramidDone();
}

// ---------------------------------------------------------------------------
// Output, colours, display

KLResult RemoteHostAdapter::waitForOutputAcknowledged()
{
    // One look for a message even when no write is pending, so a stop wish from the plug-in is
    // noticed between rectangles.
    serveOne(0);
    const std::int64_t start = now();
    while (outputPending) {
        if (watchdogFired)
            return KLResult(KLResult::kError);
        // Waits up to a second per round. Messages are served before the process is checked, so an
        // answer sent just before the plug-in ended still counts. As the time limit is tested
        // after the wait, a timeout can take about a second more than kOutputAckMs.
        serveOne(1000);
        if (!outputPending)
            break;
        if (!isRemoteProcessRunning()) {
            endRunWithoutPlugin();
            return KLResult(KLResult::kError);
        }
        if (now() - start > kOutputAckMs)
            return KLResult(KLResult::kError);
    }
    // The host's status of the write, as a result: a cancel in the host stays a
    // cancel, its want of memory a want of memory.
    return KLResult(lastOutputStatus);
}

// Sends one rectangle and returns without waiting for its answer; the next call, or
// onFinishedRendering, collects it. The wait must come before the copy, because all rectangles go
// through the same buffer and an unread one would be overwritten.
KLResult RemoteHostAdapter::PutOutputImage(const KLImageBuffer& src)
{
    if (abortRequested)
        return KLResult(KLResult::kCancelled);
    try {
        // The host's failure of the previous rectangle is the render's.
        const KLResult previous = waitForOutputAcknowledged();
        if (!previous.IsDone())
            return previous;
        // The plug-in's answer to the previous rectangle may have asked to stop.
        if (abortRequested)
            return KLResult(KLResult::kCancelled);
        if (src.bounds.IsEmpty())
            return KLResult();
        const std::int64_t width = std::int64_t(src.bounds.Width()) * src.pixelBytes;
        // Rows are padded to a multiple of four: 101 pixels of 3 bytes are 303 bytes and travel as
        // 304. The message carries the row length as a 32-bit number, hence the limit below.
        const std::int64_t rowLen = RoundUp4(width);
        const std::int64_t size = rowLen * src.bounds.Height();
        if (rowLen > INT32_MAX)
            return KLResult(KLResult::kError);
        // Comes before the name is read and the data pointer is taken, since growing the buffer
        // can replace it. The plug-in learns of that from the remade field.
        const bool remade = outBuffer->ensureSize(size);
        const PixelLayout layout = GetImageFormat({});
        msgWriteOutputPixels message;
        message.rect = WireRect(src.bounds);
        message.rowBytes = std::int32_t(rowLen);
        message.bytesPerChannel = src.bytesPerChannel;
        message.channels = src.channels;
        message.colourSpace = layout.mode;
        message.colourChannels = layout.colourChannels;
        message.hasAlpha = layout.hasAlpha ? 1 : 0;
        SetNameField(message.name, outBuffer->fullName());
        message.remade = remade ? 1 : 0;
        outBuffer->checkIntact();
        CopyRows(outBuffer->data(), rowLen, src.data, src.rowBytes, width, src.bounds.Height());
        // Set before the send, so that an answer handled before the send returns can clear it and
        // is not overwritten afterwards.
        outputPending = true;
        sendMessage(&message);
        return KLResult();
    } catch (const std::bad_alloc&) {
        return KLResult(KLResult::kOutOfMemory);
    } catch (const std::exception& e) {
        DebugMessage(std::string("output not delivered: ") + e.what());
        return KLResult(KLResult::kError);
    }
}

void RemoteHostAdapter::ConvertColor(int sourceSpace, const short in[4], int targetSpace, short out[4])
{
    // Equal spaces need no trip to the plug-in.
    if (sourceSpace == targetSpace) {
        std::copy_n(in, 4, out);
        return;
    }
    // One conversion at a time: the lock is held from the request until its answer has been copied
    // out.
    QMutexLocker locker(&colourMutex);
    msgConvertColor request;
    request.sourceSpace = std::uint8_t(sourceSpace);
    // The samples travel as unsigned 16-bit values and come back the same way: -1 is sent as 65535
    // and becomes -1 again.
    for (int i = 0; i < 4; ++i)
        request.colour[i] = std::uint16_t(in[i]);
    request.targetSpace = std::uint8_t(targetSpace);
    const auto reply = sendRequest<msgConvertColor, msgConvertColor>(&request);
    for (int i = 0; i < 4; ++i)
        out[i] = short(reply->colour[i]);
}

KLResult RemoteHostAdapter::PickColor(int& space, short colour[4])
{
    return PickColorWithDialog(space, colour);
}

void RemoteHostAdapter::GetForegroundColor(int& space, short colour[4])
{
    // Without a host record neither argument is written, so callers must give both a value
    // beforehand. GetBackgroundColor behaves alike.
    if (!hostRecord)
        return;
    space = 0;
    for (int i = 0; i < 4; ++i)
        colour[i] = short(hostRecord->foreground[i]);
}

void RemoteHostAdapter::GetBackgroundColor(int& space, short colour[4])
{
    if (!hostRecord)
        return;
    space = 0;
    for (int i = 0; i < 4; ++i)
        colour[i] = short(hostRecord->background[i]);
}

bool RemoteHostAdapter::CanOutputToNewLayer()
{
    return hostRecord && hostRecord->flags[4] != 0;
}

bool RemoteHostAdapter::UsesLayerTransparency()
{
    return hostRecord && hostRecord->flags[8] != 0;
}

void RemoteHostAdapter::ColorCorrectForDisplay(Image<unsigned char>& pixels, QPoint position,
                                               unsigned char* destination)
{
    const KLImageBuffer& b = pixels.buffer;
    // A negative position is moved to 0, while width and height stay as they are, so the rectangle
    // keeps its size.
    const int x = std::max(position.x(), 0);
    const int y = std::max(position.y(), 0);
    const int w = b.bounds.Width();
    const int h = b.bounds.Height();
    if (w <= 0 || h <= 0)
        return;
    const std::int64_t width = std::int64_t(w) * b.pixelBytes;
    const std::int64_t rowLen = RoundUp4(width);
    msgColorCorrect request;
    // Growing comes before the name is put into the request, because a remade buffer may have a
    // new one. The result buffer further down follows the same order.
    request.sourceRemade = ccOutBuffer->ensureSize(rowLen * h) ? 1 : 0;
    request.rect = WireRect(KLRect(x, y, x + w, y + h));
    request.rowBytes = std::int32_t(rowLen);
    request.bytesPerChannel = b.bytesPerChannel;
    request.channels = b.channels;
    request.pixelBytes = b.pixelBytes;
    request.layoutMode = std::uint8_t(pixels.layout.mode);
    request.layoutColourChannels = std::uint8_t(pixels.layout.colourChannels);
    request.layoutHasAlpha = pixels.layout.hasAlpha ? 1 : 0;
    SetNameField(request.sourceName, ccOutBuffer->fullName());
    ccOutBuffer->checkIntact();
    CopyRows(ccOutBuffer->data(), rowLen, b.data, b.rowBytes, width, h);
    if (!destination) {
        // Without a destination the corrected pixels come back in the buffer they were sent in and
        // replace those of the image, in its own format.
        request.inPlace = 1;
    } else {
        request.resultRemade = ccInBuffer->ensureSize(std::int64_t(w) * 4 * h) ? 1 : 0;
        SetNameField(request.resultName, ccInBuffer->fullName());
    }
    sendRequest<msgColorCorrect, msgColorCorrectResponse>(&request);
    if (!destination) {
        ccOutBuffer->checkIntact();
        CopyRows(b.data, b.rowBytes, ccOutBuffer->data(), rowLen, width, h);
    } else {
        ccInBuffer->checkIntact();
        // The result has four bytes per pixel and no padding between rows, whatever the source
        // format. The destination must hold w * 4 * h bytes, for example 1,228,800 for 640 by 480.
        std::memcpy(destination, ccInBuffer->data(), std::size_t(w) * 4 * std::size_t(h));
    }
}

// ---------------------------------------------------------------------------
// The image list

bool RemoteHostAdapter::HasMultipleImages()
{
    return parameterMaps.size() > 1;
}

int RemoteHostAdapter::GetImageCount()
{
    return int(parameterMaps.size());
}

int RemoteHostAdapter::GetCurrentImageID()
{
    return currentImageID;
}

bool RemoteHostAdapter::SetCurrentImage(int imageID, bool prepare)
{
    // Only an image with parameters can become current. A change drops the pixels kept for the
    // last image and forgets its failed fetch, so the new one gets a try of its own. The signal
    // goes out before any pixels are fetched.
    if (!parameterMaps.contains(imageID))
        return false;
    if (imageID != currentImageID) {
        // The pyramid's finest level is a view of the kept pixels: it goes first.
        DestroyImagePyramid();
        currentImageID = imageID;
        input8Buffer.reset();
        inputBuffer.reset();
        inputFetchFailed = false;
        inputFetchResult = KLResult();
        inputFolded = false;
        emit currentImageChanged(imageID);
    }
    if (!prepare)
        return true;
    // The result is not returned: a failed fetch is left in inputFetchFailed, where handleShowUI
    // looks for it. Without pixels no pyramid is begun.
    ensure8BitInput();
    if (!inputFetchFailed)
        BuildImagePyramid();
    return true;
}

void RemoteHostAdapter::SetParameters(int imageID, const ParameterMap& parameters)
{
    // Parameters for an unknown image are ignored, so the count of parameter maps, which serves as
    // the image count, does not grow by them.
    if (images.contains(imageID))
        parameterMaps.insert(imageID, parameters);
}

ParameterMap RemoteHostAdapter::GetParameters(int imageID)
{
    const auto it = parameterMaps.constFind(imageID);
    // An unknown id gets the defaults, so callers receive a usable map in either case.
    return it != parameterMaps.constEnd() ? it.value() : MakeDefaultParameterMap();
}

QString RemoteHostAdapter::GetImageName(int imageID)
{
    const auto it = images.constFind(imageID);
    return it != images.constEnd() ? it->documentName : QString();
}

int RemoteHostAdapter::GetImageOption(int imageID)
{
    return imageOptions.value(imageID, 0);
}

bool RemoteHostAdapter::IsStandalone()
{
    return hostRecord && hostRecord->flags[0] != 0;
}

bool RemoteHostAdapter::HasRecordedParameters()
{
    return hostRecord && hostRecord->flags[9] != 0;
}

bool RemoteHostAdapter::HasSelection()
{
    const ImageRecord* r = currentRecord();
    return r && r->hasSelection != 0;
}

std::shared_ptr<KLImageBuffer> RemoteHostAdapter::LoadImage(int imageID, PixelLayout& layout)
{
    (void)imageID;
    (void)layout;
    return {};
}

QList<int> RemoteHostAdapter::GetImageIDs()
{
    return images.keys();
}

void RemoteHostAdapter::RemoveImages(QList<int> imageIDs)
{
    // Images can be removed only when the host's record allows it; otherwise the call does
    // nothing.
    if (!hostRecord || hostRecord->flags[6] == 0)
        return;
    QList<int> removed;
    for (int id : imageIDs) {
        // Only ids that were present are reported. With image 3 in the list and {3, 3, 9} asked
        // for, the second 3 and the 9 remove nothing, and the signal carries just {3}.
        if (images.remove(id) > 0) {
            parameterMaps.remove(id);
            imageOptions.remove(id);
            removed.append(id);
        }
    }
    if (!removed.isEmpty())
        emit FilesRemoved(removed);
}
