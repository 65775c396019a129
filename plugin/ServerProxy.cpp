// The plug-in's end of the channel: launch, connect and re-attach, the message loop
// and the wait dialog, the run's messages, the handlers of the application's
// requests and the parameter exchanges.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <dlfcn.h>
#include <unistd.h>

#include "ipc/PluginSide.h"
#include "platform/registry/RegistryStore.h"
#include "plugin/FilterGlobals.h"

namespace {

// Runs the plug-in's half of a conversation with a separate application process. A session starts
// with connect, which launches the application, or reconnect, which joins one already running.
// Requests are then served either by runMessageLoop or by the timer of the host's modal dialog,
// and both go through serveOneRequest to the handlers that FilterGlobals registers. Pixels travel
// in shared memory blocks named in the messages, which the handlers check before copying to or
// from the host's filter record. The OK, cancel and finished handlers end the waiting by clearing
// loop, and the first two also close the dialog.
const char kNotRunning[] = "The remote process is not running.";

// The wait dialog's state: one dialog at a time, on the host's thread.
struct WaitDialogState
{
    PIDialog dialog = nullptr;
    ServerProxy* proxy = nullptr;
    std::uint32_t lastTraffic = 0;
    bool remoteDied = false;
    // Text of an exception caught in the dialog procedure; empty means no failure. runModalDialog
    // throws it again once the host's dialog call has returned.
    std::string failure;
};
WaitDialogState& Wait()
{
    static WaitDialogState state;
    return state;
}

// Only asks the host to close the dialog; the stored handle stays set. Does nothing when no dialog
// is up, so the OK and cancel handlers can reach it from the plain message loop too.
void EndWaitDialog()
{
    WaitDialogState& w = Wait();
    const PIHostPlatformData* p = HostPlatform();
    if (w.dialog && p && p->EndDialog)
        p->EndDialog(w.dialog, 0);
}

void ActivateApplication()
{
    if (FilterGlobals* g = Plugin().globals)
        g->sendActivateWindow();
}

// While the dialog is up, its timer takes the place of runMessageLoop: each tick serves waiting
// requests on the host's thread. Handlers called from here may end the dialog themselves.
intptr_t WaitDialogProc(PIDialog dialog, uint32 message, uintptr_t wParam, intptr_t)
{
    WaitDialogState& w = Wait();
    // Nothing may leave the dialog's procedure: a failure ends the dialog and is
    // reported where the dialog was started.
    try {
        switch (message) {
        case kPIDialogInit:
            // The timer is what drives the serving of requests while the dialog is shown; it fires
            // every 10 ms.
            if (const PIHostPlatformData* p = HostPlatform(); p && p->SetTimer)
                p->SetTimer(dialog, 1, 10);
            w.dialog = dialog;
            // Silence is counted from the moment the dialog opens, not from zero, so the first
            // quiet tick does not look like a long silence.
            w.lastTraffic = IpcTickCount();
            return 1;
        case kPIDialogTimer:
            if (!w.proxy)
                return 1;
            if (w.proxy->serveOneRequest()) {
                // Drains what is queued within one tick. A handler that ends the dialog sets its
                // handle to null through endModalDialog, and that stops the loop before it takes
                // messages meant for the next stage of the run.
                while (w.dialog && w.proxy->serveOneRequest()) {
                }
                w.lastTraffic = IpcTickCount();
            } else if (IpcTicksSince(w.lastTraffic) > 2000) {
                // Restarting the count spaces the process check out to once per two seconds or so
                // of silence, instead of once per tick. An application that is alive but quiet is
                // therefore waited for without limit.
                w.lastTraffic = IpcTickCount();
                if (!w.proxy->isRemoteProcessRunning()) {
                    // Kept as a flag rather than thrown, because the exception may only be raised
                    // after the host's dialog call has returned.
                    w.remoteDied = true;
                    EndWaitDialog();
                } else {
                    w.proxy->checkChannels(); // damaged objects end the dialog with their error
                }
            }
            return 1;
        case kPIDialogCommand:
            if (wParam == kPIDialogOK) {
                EndWaitDialog();
                return 1;
            }
            // Escape and the close box bring the application's window forward.
            if (wParam == kPIDialogActive || wParam == kPIDialogClickActive)
                ActivateApplication();
            return 1;
        case kPIDialogActivate:
            if (wParam == kPIDialogActive || wParam == kPIDialogClickActive)
                ActivateApplication();
            return 1;
        default:
            return 0;
        }
    } catch (const std::exception& e) {
        w.failure = e.what()[0] ? e.what() : "The wait dialog failed.";
    } catch (...) {
        w.failure = "The wait dialog failed.";
    }
    EndWaitDialog();
    return 1;
}

// The environment variable wins over the folder below HOME, and an empty variable counts as unset.
// With neither set the result is empty, which FindServerPath takes as having no registry to read.
std::string RegistryFolder()
{
    if (const char* root = std::getenv("VELOSTRA_REGISTRY_ROOT"); root && *root)
        return root;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/Korvelline/registry";
    return {};
}

// Children this library started; reaped once they have ended, so none stays a zombie
// of the host.
std::vector<pid_t>& Children()
{
    static std::vector<pid_t> children;
    return children;
}

// ReapIfEnded both collects the child and says whether to drop it, so a collected id leaves the
// list at once. This matters because the system may give that id to another process afterwards.
void ReapChildren()
{
    auto& c = Children();
    c.erase(std::remove_if(c.begin(), c.end(), [](pid_t p) { return ReapIfEnded(p); }), c.end());
}

} // namespace

// Asks the dynamic loader which file holds this very function, which gives the library's own path
// and not that of the host program. For /opt/x/plugin.so the result is /opt/x. A failed lookup or
// a path without a slash gives an empty string.
std::string PluginFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&PluginFolder), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash);
}

// A link file beside the library comes first and is returned as its own path, without being
// resolved here. Only if it cannot be opened for reading is the machine-wide, 64-bit registry
// value used. An empty result means that neither source gave a path.
std::string FindServerPath()
{
    const std::string folder = PluginFolder();
    if (!folder.empty()) {
        const std::string link = folder + "/Korvelline Velostra 4.lnk";
        if (std::FILE* f = std::fopen(link.c_str(), "r")) {
            std::fclose(f);
            return link;
        }
    }
    const std::string registry = RegistryFolder();
    if (registry.empty())
        return {};
    const RegistryStore store(registry);
    const auto value =
        store.GetValue(RegistryRoot::LocalMachine, RegistryView::View64, "Software\\Korvelline\\Velostra 4", "ServerPath");
    if (!value || value->type != RegistryType::String)
        return {};
    // Registry strings may carry their terminating null as part of the data, so the text is cut at
    // the first one. With no null, find gives npos and the whole text is kept.
    return value->text.substr(0, value->text.find('\0'));
}

// ---------------------------------------------------------------------------
// ServerProxy

ServerProxy::ServerProxy()
{
    SetIpcDebugSink([](const char* text) { DebugMessage(text); });
    setChannelId(NewChannelId());
}

// Collects children that have ended; it does not stop one that still runs, so an application that
// is kept alive outlasts this object.
ServerProxy::~ServerProxy()
{
    ReapChildren();
}

// Reaping comes first because an ended child that nobody has collected keeps its process id and
// could still look alive to the base check.
bool ServerProxy::isRemoteProcessRunning()
{
    ReapChildren();
    return ProxyBase::isRemoteProcessRunning();
}

void ServerProxy::launchServer()
{
    // Used only in the error text; SpawnServer receives the channel id and the process id as
    // separate arguments.
    const std::string parameters = " -server:" + channelId() + " -clientpid:" + std::to_string(getProcessId());
    const std::string path = FindServerPath();
    int error = 0;
    const pid_t pid = SpawnServer(path, channelId(), getProcessId(), &error);
    if (pid == 0)
        throw std::runtime_error(parameters + " Unable to launch server at " + path + "\nError : " +
                                 std::to_string(error));
    // Recorded as soon as the process exists, so it is reaped later even if a following step of
    // connect throws.
    Children().push_back(pid);
    setRemoteProcess(std::uint32_t(pid));
}

void ServerProxy::ping()
{
    const msgPing request;
    sendRequest<msgPing, msgPingResponse>(&request);
}

// The order matters. The own channel exists before the application starts, so there is something
// for it to attach to. Ping returns when the answer has arrived, which shows that the application
// is up before its channel is opened. connected_ is set last, so a step that throws leaves it
// untouched.
void ServerProxy::connect()
{
    createOwnChannel();
    launchServer();
    ping();
    openRemoteChannel(remoteProcessId());
    connected_ = true;
}

// Joins an application that is already running: the given channel id replaces the one made in the
// constructor, and the channel is opened instead of created. Nothing is launched, so the process
// is not added to the children to reap. The function returns true or throws; it never returns
// false.
bool ServerProxy::reconnect(const std::string& channelId, std::int32_t applicationPid)
{
    setChannelId(channelId);
    setRemoteProcess(std::uint32_t(applicationPid));
    openOwnChannel();
    ping();
    openRemoteChannel(std::uint32_t(applicationPid));
    connected_ = true;
    return true;
}

// Meant for after the application has ended, since it removes names that a living process might
// still need to open. It covers both channels and the numbered pixel blocks.
void ServerProxy::removeDeadApplicationNames()
{
    // What the application listed as its own went when its end was found; its
    // channel is named after it.
    if (ProxyChannel* remote = remoteChannel()) {
        remote->removeNames();
    } else if (remoteProcessId() != 0) {
        // Never opened (the application died before it answered): by name.
        for (const std::string& queue : {requestQueueName(remoteProcessId()), responseQueueName(remoteProcessId())}) {
            SharedSegment::Remove(queue);
            SharedSegment::Remove(queue + "cond");
            SharedMutex::Remove(queue + "mutex");
        }
    }
    // A channel handed over to the application (a kept-alive run) is nobody's now.
    if (ProxyChannel* own = ownChannel(); own && !own->owner())
        own->removeNames();
    // Block names are made of a base, the channel id and a counter, such as "In" + id + "0" up to
    // "31". That makes 160 names, all tried without knowing which exist. A counter of 32 or more
    // is not covered.
    for (const char* base : {"In", "MaskBuffer", "OutData", "CCOutBuffer", "CCInBuffer"})
        for (int counter = 0; counter < 32; ++counter)
            SharedSegment::Remove(base + channelId() + std::to_string(counter));
}

// True means that a message was handled, which restarts the callers' count of silence. The wait of
// up to 250 ms in a quiet call keeps runMessageLoop from spinning, and makes up the extra quarter
// second in its time limit.
bool ServerProxy::serveOneRequest()
{
    return processRequests(250);
}

// Returns only after a handler has cleared loop: OK, cancel or finished rendering. Because loop is
// set to true on entry, clearing it before the call has no effect. Exceptions from handlers pass
// through to the caller.
void ServerProxy::runMessageLoop()
{
    // Silence is measured on the monotonic clock in milliseconds: a dead application
    // is found 2 to 2.25 s after its last message, whatever the wall clock does.
    std::uint32_t last = IpcTickCount();
    loop = true;
    while (loop) {
        if (serveOneRequest()) {
            last = IpcTickCount();
            continue;
        }
        if (IpcTicksSince(last) > 2000) {
            last = IpcTickCount();
            if (!isRemoteProcessRunning())
                throw std::runtime_error(kNotRunning);
            // The application may wait on objects that no longer work, as we do.
            checkChannels();
        }
    }
}

intptr_t ServerProxy::runModalDialog(intptr_t owner)
{
    const PIHostPlatformData* p = HostPlatform();
    if (!p || !p->DialogBox)
        throw std::runtime_error("The host offers no modal dialog.");
    WaitDialogState& w = Wait();
    // A fresh state for each dialog, so that no handle, failure or death flag is left over from an
    // earlier one. The proxy must be set before the dialog starts, because the timer serves
    // nothing without it.
    w = WaitDialogState();
    w.proxy = this;
    const intptr_t result = p->DialogBox(101, owner, &WaitDialogProc, 0);
    // Both outcomes are copied before the state is cleared, and the state is cleared before either
    // is thrown, so no pointer to this object stays behind.
    const bool died = w.remoteDied;
    const std::string failure = w.failure;
    w = WaitDialogState();
    if (died)
        throw std::runtime_error(kNotRunning);
    if (!failure.empty())
        throw std::runtime_error(failure);
    return result;
}

// Clearing the handle is what tells the timer's drain loop to stop, and it makes a second call
// harmless to the host.
void ServerProxy::endModalDialog()
{
    EndWaitDialog();
    Wait().dialog = nullptr;
}

// ---------------------------------------------------------------------------
// FilterGlobals: construction and the run's messages

FilterGlobals::FilterGlobals()
{
    registerHandler(kMsgOK, [this](msgBase* m) { handleOK(m); });
    registerHandler(kMsgCancel, [this](msgBase* m) { handleCancel(m); });
    registerHandler(kMsgFinishedRendering, [this](msgBase* m) { handleFinishedRendering(m); });
    registerHandler(kMsgReadScaledInputPixels, [this](msgBase* m) { handleReadScaledInputPixels(m); });
    registerHandler(kMsgReadScaledMaskPixels, [this](msgBase* m) { handleReadScaledMaskPixels(m); });
    registerHandler(kMsgWriteOutputPixels, [this](msgBase* m) { handleWriteOutputPixels(m); });
    registerHandler(kMsgPickColor, [this](msgBase* m) { handlePickColor(m); });
    registerHandler(kMsgConvertColor, [this](msgBase* m) { handleConvertColor(m); });
    registerHandler(kMsgColorCorrect, [this](msgBase* m) { handleColorCorrect(m); });
    registerHandler(kMsgProgress, [this](msgBase* m) { handleProgress(m); });
}

FilterGlobals::~FilterGlobals() = default;

// A mask, when there is one, decides the area by its own bounds; otherwise the host's filter
// rectangle does. It also works before the globals exist.
KLRect MaskOrFilterRect()
{
    const FilterGlobals* g = Plugin().globals;
    return g && g->maskBuffer ? g->maskBuffer->bounds : FilterRectAsKLRect();
}

void FilterGlobals::sendHostInfo()
{
    msgHostInfo m;
    m.flags[0] = 0;
    m.flags[1] = 1;
    m.flags[2] = 1;
    m.flags[3] = 0;
    // Flags 4, 8 and 9 depend on the current run; the others set here are the same each time.
    // Flags 5 and 6 are not assigned and keep the message's own initial values.
    m.flags[4] = CanCreateNewLayer() ? 1 : 0;
    m.flags[7] = 1;
    m.flags[8] = maskFromTransparency;
    m.flags[9] = Plugin().recordedParameters ? 1 : 0;
    m.flag14 = 1;
    for (auto& c : m.foreground)
        c = 255;
    sendMessage(&m);
}

void FilterGlobals::sendImageInfo(const KLRect& imageRect, const KLRect& wholeRect)
{
    msgImageInfo m;
    m.imageID = 1;
    m.bytesPerChannel = std::uint8_t(HostBytesPerChannel());
    m.hasMask = maskBuffer ? 1 : 0;
    m.hasSelection = IsSelectionCase() ? 1 : 0;
    FilterRecord& r = Record();
    // The document name is optional: if a suite is missing, the property call fails or the handle
    // is null, the message goes out without it.
    if (r.handleProcs && r.propertyProcs && r.propertyProcs->getPropertyProc) {
        intptr_t simple = 0;
        Handle name = nullptr;
        if (r.propertyProcs->getPropertyProc(FourCC("8BIM"), FourCC("unnm"), 0, &simple, &name) == noErr && name) {
            // Only names of 1 to 511 bytes are copied, which bounds the copy into the message's
            // field. A longer name is left out, not shortened.
            const int32 size = GetHostHandleSize(name);
            if (size > 0 && size < 512 && r.handleProcs->lockProc) {
                if (const char* bytes = r.handleProcs->lockProc(name, 0))
                    std::memcpy(m.documentName, bytes, std::size_t(size));
                if (r.handleProcs->unlockProc)
                    r.handleProcs->unlockProc(name);
            }
            // A handle returned by the property call belongs to the caller, so it is disposed of
            // even when its size ruled out the copy. The unlock above has to come first.
            if (const PSHandleSuite2* suite = Plugin().handleSuite(); suite && suite->Dispose)
                suite->Dispose(name);
            else
                DisposeHostHandle(name);
        }
    }
    m.imageRect = WireRect(imageRect);
    m.wholeImageRect = WireRect(wholeRect);
    m.filterRect = WireRect(MaskOrFilterRect());
    const PixelLayout layout = HostPixelLayout();
    m.colourSpace = std::uint8_t(layout.mode);
    m.colourChannels = std::uint8_t(layout.colourChannels);
    m.hasAlpha = layout.hasAlpha ? 1 : 0;
    sendMessage(&m);
}

void FilterGlobals::sendShowUI()
{
    const msgShowUI m;
    sendMessage(&m);
}

void FilterGlobals::sendSessionReattached()
{
    msgSessionReattached m;
    m.value = 1;
    sendMessage(&m);
}

void FilterGlobals::sendRender()
{
    const msgRender m;
    sendMessage(&m);
}

void FilterGlobals::sendExitApplication()
{
    const msgExitApplication m;
    // Cleared before sending, so the exit does not stay marked as pending if the send throws.
    exitPending = false;
    sendMessage(&m);
}

void FilterGlobals::sendKeepServerAlive()
{
    // Giving up ownership before the message goes out marks the channel as handed over, ready for
    // a later reconnect. removeDeadApplicationNames relies on this flag to tell that nobody else
    // will remove the names.
    ownChannel()->setOwner(false);
    msgKeepServerAlive m;
    m.value = 600;
    exitPending = false;
    sendMessage(&m);
}

void FilterGlobals::sendActivateWindow()
{
    // Windows lets a process take the foreground only with permission from one that may do so
    // itself, so the right is granted before the message asks the application to use it.
    if (const PIHostPlatformData* p = HostPlatform(); p && p->AllowSetForegroundWindow)
        p->AllowSetForegroundWindow(applicationPid());
    const msgActivateWindow m;
    sendMessage(&m);
}

// ---------------------------------------------------------------------------
// Parameter exchanges

std::int32_t FilterGlobals::SetParams(const PluginParameterDictionary& dictionary)
{
    if (dictionary.empty())
        return kParametersWithoutFilm;
    const std::vector<std::uint8_t> bytes = EncodeParameterBlock(dictionary);
    IPCMemoryBuffer block("SetParams", std::to_string(getProcessId()), std::uint32_t(bytes.size()), true);
    std::memcpy(block.data(), bytes.data(), bytes.size());
    msgSetParameters request;
    SetNameField(request.name, block.fullName());
    return sendRequest<msgSetParameters, msgSetParametersResponse>(&request)->value;
}

PluginParameterDictionary FilterGlobals::GetParams()
{
    // A refusal is asked once more; a second one fails the run rather than handing
    // the host an empty set of parameters.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The size is asked again on each attempt, so a second try gets a block that matches the
        // parameters as they are then.
        const msgGetParametersSize sizeRequest;
        const auto size = sendRequest<msgGetParametersSize, msgGetParametersSizeResponse>(&sizeRequest);
        // No parameters is a valid answer and gives an empty dictionary, unlike a refusal, which
        // leads to a retry or an exception.
        if (size->value < 1)
            return {};
        IPCMemoryBuffer block("GetParams", std::to_string(getProcessId()), std::uint32_t(size->value), true);
        msgGetParameters request;
        SetNameField(request.name, block.fullName());
        const auto reply = sendRequest<msgGetParameters, msgGetParametersResponse>(&request);
        // Leaving the iteration destroys the block, so its name is free before the next attempt
        // creates one under the same prefix and process id.
        if (reply->value != 0)
            continue;
        const std::vector<std::uint8_t> bytes(block.data(), block.data() + block.size());
        return DecodeParameterBlock(bytes);
    }
    throw std::runtime_error("The application did not hand its parameters over.");
}

void FilterGlobals::GetNewLayerParams(bool& flag1, bool& flag2, std::string& title, std::string& identifier,
                                      std::uint8_t name[130])
{
    const msgGetNewLayerParameters request;
    const auto reply = sendRequest<msgGetNewLayerParameters, msgGetNewLayerParametersResponse>(&request);
    flag1 = reply->supports3 != 0;
    flag2 = reply->supports4 != 0;
    // A field that is filled to its last byte has no terminating null, so the length is limited to
    // the field's size.
    title.assign(reply->title, strnlen(reply->title, sizeof reply->title));
    identifier.assign(reply->identifier, strnlen(reply->identifier, sizeof reply->identifier));
    std::memcpy(name, reply->displayName, 130);
}

// ---------------------------------------------------------------------------
// Handlers

bool FilterGlobals::Bind(IPCMemoryBuffer& buffer, const char (&field)[kNameFieldSize], bool reopen)
{
    const std::string name = NameField(field);
    if (reopen || name != buffer.fullName() || !buffer.data()) {
        try {
            buffer.open(name);
        } catch (const InterProcessException& e) {
            DebugMessage(std::string(e.what()) + ": " + name);
            return false;
        }
    }
    // Checked before every copy: a block that another process shrank would fault.
    return buffer.intact();
}

// Ends whichever wait is active, since the caller may be in the dialog or in the message loop. The
// application is told to hide its window but keeps running, so it can still be asked for
// parameters or a render.
void FilterGlobals::handleOK(msgBase*)
{
    endModalDialog();
    loop = false;
    if (const PIHostPlatformData* p = HostPlatform(); p && p->BringWindowToTop)
        p->BringWindowToTop(HostWindowHandle());
    const msgHideUI hide;
    sendMessage(&hide);
    Plugin().applicationResult = 0;
}

void FilterGlobals::handleCancel(msgBase*)
{
    endModalDialog();
    loop = false;
    if (const PIHostPlatformData* p = HostPlatform(); p && p->BringWindowToTop)
        p->BringWindowToTop(HostWindowHandle());
    // Set before the send, so the cancel is on record even if the exit message cannot be
    // delivered.
    Plugin().applicationResult = 1;
    sendExitApplication();
}

// Rendering is waited for in the message loop, so only loop is cleared and no dialog is closed.
// The application's code passes through NormalizeResult before it becomes the run's result.
void FilterGlobals::handleFinishedRendering(msgBase* m)
{
    loop = false;
    Plugin().applicationResult = NormalizeResult(reinterpret_cast<const msgFinishedRendering*>(m)->result);
}

// Has the host load one tile, copies it into the application's block and releases it again. Each
// path sends exactly one response, because the application is waiting for it.
void FilterGlobals::handleReadScaledInputPixels(msgBase* m)
{
    const auto* r = reinterpret_cast<const msgReadScaledInputPixels*>(m);
    msgReadScaledInputPixelsResponse reply;
    const KLRect tile = r->tile.ToRect();
    const int hostBytes = HostBytesPerChannel();
    const int planes = InputPlaneCount();
    // The request must describe the host's pixels in rows that fit its block.
    if (!Bind(inputBuffer_, r->name, r->firstTile != 0) || r->bytesPerChannel != hostBytes ||
        r->channels != planes || r->sampling < 1 || r->sampling > 0x7FFF ||
        !TileFitsBlock(tile, r->rowBytes, hostBytes * planes, inputBuffer_.size())) {
        DebugMessage("input request refused: it does not fit its block or the host's pixels");
        reply.value = -1;
        sendResponse(&reply, sizeof reply);
        return;
    }
    FilterRecord& rec = Record();
    // Starts from an empty request, so the host is asked only for the input set below and not for
    // areas left over from an earlier tile.
    RequestNoPixels();
    rec.inLoPlane = 0;
    rec.inHiPlane = int16(planes - 1);
    // The rate is 16.16 fixed point: a sampling of 2 becomes 0x20000, which is 2.0. The limit of
    // 0x7FFF checked above keeps the shifted value within a signed 32-bit number.
    rec.inputRate = Fixed(r->sampling) << 16;
    SetInRect(ToVRect(tile));
    int status = CallAdvanceState();
    if (status != 0) {
        reply.value = status;
        sendResponse(&reply, sizeof reply);
        return;
    }
    // Checked a second time because the host call may take long, and the block can change in the
    // meantime.
    if (rec.inData && !inputBuffer_.intact()) {
        DebugMessage("input request refused: its block was damaged");
        status = -1;
    } else if (rec.inData) {
        // The two views have different row lengths: the application's comes from the request, the
        // host's from the filter record after the call.
        KLImageBuffer to(inputBuffer_.data(), r->rowBytes, tile, hostBytes, planes);
        const KLImageBuffer from(rec.inData, rec.inRowBytes, InRectAsKLRect(), hostBytes, planes);
        to.CopyRectFrom(tile, from);
    }
    // An empty request followed by another call lets the host release the tile. This also runs
    // after a damaged block, and the reply then keeps that first error over the release's status.
    RequestNoPixels();
    const int released = CallAdvanceState();
    reply.value = status != 0 ? status : released;
    sendResponse(&reply, sizeof reply);
}

void FilterGlobals::handleReadScaledMaskPixels(msgBase* m)
{
    const auto* r = reinterpret_cast<const msgReadScaledMaskPixels*>(m);
    msgReadScaledMaskPixelsResponse reply;
    // Having no mask is not an error: the reply goes out without the copied mark and no block is
    // opened.
    if (r->noData || !maskBuffer) {
        sendResponse(&reply, sizeof reply);
        return;
    }
    const KLRect tile = r->tile.ToRect();
    if (!Bind(maskTileBuffer_, r->name, r->firstTile != 0) || r->channels != 1 ||
        (r->bytesPerChannel != 1 && r->bytesPerChannel != 2) ||
        !TileFitsBlock(tile, r->rowBytes, r->bytesPerChannel, maskTileBuffer_.size())) {
        DebugMessage("mask request refused: it does not fit its block");
        reply.zero = -1;
        sendResponse(&reply, sizeof reply);
        return;
    }
    KLImageBuffer to(maskTileBuffer_.data(), r->rowBytes, tile, r->bytesPerChannel, 1);
    const int hostBytes = maskBuffer->bytesPerChannel;
    if (r->bytesPerChannel == hostBytes) {
        to.CopyRectFrom(tile, *maskBuffer);
    } else if (r->bytesPerChannel == 1 && hostBytes == 2) {
        // Limited to where the tile, the mask and the block overlap, so PixelAddress is only asked
        // for pixels that both sides hold. The rest of the tile is left as it was.
        const KLRect area = tile.Intersection(maskBuffer->bounds).Intersection(to.bounds);
        for (int y = area.top; y < area.bottom; ++y) {
            const std::uint8_t* s = maskBuffer->PixelAddress(area.left, y);
            std::uint8_t* d = to.PixelAddress(area.left, y);
            for (int x = 0; x < area.Width(); ++x) {
                std::uint16_t v;
                // Copied by bytes so that the read does not depend on the address being aligned
                // for 16-bit values.
                std::memcpy(&v, s + 2 * x, 2);
                // Photoshop's 16-bit samples run from 0 to 32768, not 65535. Adding half of 32768
                // before the shift rounds to nearest: 16384 gives 4194304 >> 15 = 128, and 32768
                // gives 255.
                d[x] = std::uint8_t((v * 255 + 16384) >> 15);
            }
        }
    }
    reply.copied = 1;
    sendResponse(&reply, sizeof reply);
}

// The reverse of the input handler: the host offers its output area, the tile is written into it
// and the area is given back. The outcome goes out as an ordinary message with sendMessage, not as
// a response.
void FilterGlobals::handleWriteOutputPixels(msgBase* m)
{
    const auto* r = reinterpret_cast<const msgWriteOutputPixels*>(m);
    msgWriteOutputPixelsDone done;
    const KLRect rect = r->rect.ToRect();
    const int hostBytes = HostBytesPerChannel();
    const int planes = OutputPlaneCount();
    // True when the tile has exactly one channel fewer than the host's planes, such as 3 against
    // 4; the missing one is the transparency plane.
    const bool addsAlpha = r->channels + 1 == planes;
    if (!Bind(outputBuffer_, r->name, r->remade != 0) || r->bytesPerChannel != hostBytes ||
        (r->channels != planes && !addsAlpha) || r->channels < 1 ||
        !TileFitsBlock(rect, r->rowBytes, hostBytes * r->channels, outputBuffer_.size())) {
        DebugMessage("output refused: it does not fit its block or the host's pixels");
        done.value = -1;
        sendMessage(&done);
        return;
    }
    FilterRecord& rec = Record();
    RequestNoPixels();
    rec.outLoPlane = 0;
    rec.outHiPlane = int16(planes - 1);
    SetOutRect(ToVRect(rect));
    int status = CallAdvanceState();
    if (status != 0) {
        done.value = status;
        sendMessage(&done);
        return;
    }
    const KLImageBuffer tileView(outputBuffer_.data(), r->rowBytes, rect, hostBytes, r->channels);
    bool damaged = false;
    // Damage is only noted here, so the area the host has handed out is still given back below
    // before -1 is reported.
    if (rec.outData && !outputBuffer_.intact()) {
        DebugMessage("output refused: its block was damaged");
        damaged = true;
    } else if (rec.outData) {
        KLImageBuffer host(rec.outData, rec.outRowBytes, OutRectAsKLRect(), hostBytes, planes);
        if (addsAlpha) {
            // The host's transparency plane keeps what the host holds.
            const PixelLayout layout = HostPixelLayout();
            const KLRect area = rect.Intersection(host.bounds);
            // The smaller of the two counts keeps the loop inside both the tile's channels and the
            // host's colour planes.
            const int colours = std::min(layout.colourChannels, r->channels);
            if (hostBytes == 1 || hostBytes == 2)
                for (int y = area.top; y < area.bottom; ++y)
                    for (int x = area.left; x < area.right; ++x) {
                        // The tile stores its colours in order, while the host may place them
                        // elsewhere in the pixel. With 2 bytes per channel, colour 1 is read at
                        // offset 2 and written at ColourIndex(1) * 2.
                        const std::uint8_t* s = tileView.PixelAddress(x, y);
                        std::uint8_t* d = host.PixelAddress(x, y);
                        for (int c = 0; c < colours; ++c)
                            std::memcpy(d + layout.ColourIndex(c) * hostBytes, s + c * hostBytes,
                                        std::size_t(hostBytes));
                    }
        } else {
            host.CopyRectFrom(rect, tileView);
        }
    }
    // The host takes over the written pixels on the next call, so this second call is needed even
    // though it asks for nothing new.
    RequestNoPixels();
    status = CallAdvanceState();
    done.value = damaged ? -1 : status;
    sendMessage(&done);
}

void FilterGlobals::handlePickColor(msgBase* m)
{
    const auto* r = reinterpret_cast<const msgPickColor*>(m);
    msgPickColor reply;
    ColorServicesInfo info{};
    info.infoSize = sizeof info;
    info.selector = plugIncolorServicesChooseColor;
    info.sourceSpace = HostColorSpace(r->colourSpace);
    // Leaves the choice of space to the host, which writes the one it used back into resultSpace.
    // The code below reads that field after the call.
    info.resultSpace = plugIncolorServicesChosenSpace;
    for (int i = 0; i < 4; ++i)
        info.colorComponents[i] = int16(r->colour[i]);
    const OSErr err = CallColorServices(info);
    // The host's picker has had the foreground, so the application is given the right to take it
    // back whether or not a colour was chosen.
    if (const PIHostPlatformData* p = HostPlatform(); p && p->AllowSetForegroundWindow)
        p->AllowSetForegroundWindow(applicationPid());
    bool ok = err == noErr;
    if (ok && (info.resultSpace == 1 || info.resultSpace == 3 || info.resultSpace == 5 || info.resultSpace == 6)) {
        info.selector = plugIncolorServicesConvertColor;
        // The second call works on the same structure: the chosen space becomes the source and the
        // components are converted in place. Results in spaces other than the four tested go back
        // without this step.
        info.sourceSpace = info.resultSpace;
        info.resultSpace = plugIncolorServicesRGBSpace;
        ok = CallColorServices(info) == noErr;
    }
    if (!ok) {
        // Covers a failed picker call as well as a failed conversion; no colour is written to the
        // reply in either case.
        reply.result = 1;
    } else {
        reply.colourSpace = std::uint8_t(PluginColorSpace(info.resultSpace));
        for (int i = 0; i < 4; ++i)
            reply.colour[i] = std::uint16_t(info.colorComponents[i]);
        reply.result = 0;
    }
    sendResponse(&reply, sizeof reply);
}

void FilterGlobals::handleConvertColor(msgBase* m)
{
    // The reply starts as a copy of the request, so the fields that are not changed go back as
    // they came.
    msgConvertColor reply = *reinterpret_cast<const msgConvertColor*>(m);
    int16 in[4], out[4];
    for (int i = 0; i < 4; ++i)
        in[i] = out[i] = int16(reply.colour[i]);
    ConvertColorWithHost(reply.sourceSpace, in, reply.targetSpace, out);
    for (int i = 0; i < 4; ++i)
        reply.colour[i] = std::uint16_t(out[i]);
    reply.result = 0;
    sendResponse(&reply, sizeof reply);
}

// Lets the host draw the application's pixels into a 24-bit surface, then reads the corrected
// colours back. They go either over the source pixels or into a separate block of four bytes per
// pixel.
void FilterGlobals::handleColorCorrect(msgBase* m)
{
    const auto* r = reinterpret_cast<const msgColorCorrect*>(m);
    msgColorCorrectResponse reply;
    const KLRect rect = r->rect.ToRect();
    const bool inPlace = r->inPlace != 0;
    const int colours = r->layoutColourChannels;
    const int pixelBytes = r->bytesPerChannel * r->channels;
    // Single bytes per channel, at least three colours, and rows that fit the blocks.
    bool fits = Bind(ccSourceBuffer_, r->sourceName, r->sourceRemade != 0) && r->bytesPerChannel == 1 &&
                colours >= 3 && r->channels >= colours + (r->layoutHasAlpha ? 1 : 0) && r->pixelBytes == pixelBytes &&
                TileFitsBlock(rect, r->rowBytes, pixelBytes, ccSourceBuffer_.size()) && Record().displayPixels;
    if (fits && !inPlace)
        fits = Bind(ccResultBuffer_, r->resultName, r->resultRemade != 0) &&
               rect.Area() * 4 <= std::int64_t(ccResultBuffer_.size());
    if (!fits) {
        DebugMessage("display correction refused: it does not fit its blocks");
        reply.value = -1;
        sendResponse(&reply, sizeof reply);
        return;
    }
    const int width = rect.Width(), height = rect.Height();
    // The surface is kept between requests and rebuilt only when the size changes, so tiles of
    // equal size share one allocation.
    if (surface_.width != width || surface_.height != height) {
        surface_.width = width;
        surface_.height = height;
        // Rows are rounded up to a multiple of four bytes, as Windows bitmaps require: width 5
        // needs 15 bytes and gets 16, while width 4 needs 12 and stays at 12.
        surface_.rowBytes = (3 * width + 3) & ~3;
        surfaceBits_.assign(std::size_t(surface_.rowBytes) * std::size_t(height), 0);
        // Taken again after the assignment, because the vector may have moved its storage.
        surface_.bits = surfaceBits_.data();
    }
    PSPixelMap map{};
    map.version = 0;
    map.bounds = ToVRect(rect);
    switch (r->layoutMode) {
    case 2:
        map.imageMode = plugInModeCMYKColor;
        break;
    case 3:
        map.imageMode = plugInModeLabColor;
        break;
    case 4:
        map.imageMode = plugInModeGrayScale;
        break;
    default:
        map.imageMode = plugInModeRGBColor;
    }
    map.rowBytes = r->rowBytes;
    // The step between pixels covers all the channels, while the step between planes is one byte,
    // which describes interleaved single-byte samples.
    map.colBytes = r->pixelBytes;
    map.planeBytes = 1;
    map.baseAddr = ccSourceBuffer_.data();
    const VRect area = map.bounds;
    Record().displayPixels(&map, &area, 0, 0, &surface_);
    if (!ccSourceBuffer_.intact() || (!inPlace && !ccResultBuffer_.intact())) {
        DebugMessage("display correction refused: its blocks were damaged");
        reply.value = -1;
        sendResponse(&reply, sizeof reply);
        return;
    }
    std::uint8_t* result = inPlace ? nullptr : ccResultBuffer_.data();
    // The surface and the source are addressed by row, since each has its own row length. The
    // result block has no padding and simply runs on, which is why its size was checked as area
    // times four.
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* dib = surface_.bits + std::ptrdiff_t(y) * surface_.rowBytes;
        std::uint8_t* src = ccSourceBuffer_.data() + std::ptrdiff_t(y) * r->rowBytes;
        for (int x = 0; x < width; ++x, dib += 3, src += pixelBytes) {
            if (inPlace) {
                // The surface holds its three bytes in the opposite order to the source pixel, so
                // they are swapped here. Channels beyond the third, alpha included, are left
                // alone.
                src[0] = dib[2];
                src[1] = dib[1];
                src[2] = dib[0];
            } else {
                result[0] = dib[0];
                result[1] = dib[1];
                result[2] = dib[2];
                // The alpha sits directly after the colour channels, so its index equals their
                // number. A layout without alpha gives an opaque 255.
                result[3] = r->layoutHasAlpha ? src[colours] : 255;
                result += 4;
            }
        }
    }
    sendResponse(&reply, sizeof reply);
}

// The sign of done selects the job: zero or more reports progress to the host, and a negative
// value asks whether the user has aborted. The query is answered only when the host says yes.
void FilterGlobals::handleProgress(msgBase* m)
{
    const auto* p = reinterpret_cast<const msgProgress*>(m);
    FilterRecord& rec = Record();
    if (p->done >= 0) {
        if (p->total <= 0 || !rec.progressProc)
            return;
        const PluginState& s = Plugin();
        const int start = int(s.progressStart * 10000), end = int(s.progressEnd * 10000);
        // Never past the range the action recorded, whatever the count says.
        const std::int64_t done = std::min<std::int64_t>(p->done, p->total);
        // Maps the count onto the recorded part of the bar, in ten-thousandths. With a range of
        // 0.25 to 0.75, 50 of 200 gives 2500 + 5000 * 50 / 200 = 3750. The product is taken in 64
        // bits so that large counts do not overflow.
        rec.progressProc(start + int(std::int64_t(end - start) * done / p->total), 10000);
        return;
    }
    if (rec.abortProc && rec.abortProc()) {
        msgProgress abort;
        abort.done = 0;
        abort.total = 1000;
        sendMessage(&abort);
    }
}
