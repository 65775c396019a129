// The library's export: one call per step of a filter run, named by its selector.
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "plugin/FilterGlobals.h"
#include "plugin/PluginEntry.h"

namespace {

// Runs at the start of each dispatched call. Clearing all six slots first means that a suite the
// host refuses, or a host without AcquireSuite, leaves null there and not a pointer from an
// earlier call.
void AcquireSuites()
{
    PluginState& s = Plugin();
    for (auto& suite : s.suites)
        suite = nullptr;
    if (!s.basic || !s.basic->AcquireSuite)
        return;
    for (int i = 0; i < 6; ++i) {
        const void* suite = nullptr;
        if (s.basic->AcquireSuite(kPluginSuites[i].name, kPluginSuites[i].version, &suite) == kSPNoError)
            s.suites[i] = suite;
    }
}

// Gives back only the slots that were filled and nulls each one, so the second pass at the end of
// DispatchSelector, after DoFilterFinish has already been here, finds nothing to release.
void ReleaseSuites()
{
    PluginState& s = Plugin();
    for (int i = 0; i < 6; ++i) {
        if (s.suites[i] && s.basic && s.basic->ReleaseSuite)
            s.basic->ReleaseSuite(kPluginSuites[i].name, kPluginSuites[i].version);
        s.suites[i] = nullptr;
    }
}

// Passes only when input and output agree about transparency and the filter case is neither 6 nor
// 7; those two are refused whatever the transparency answers are. With silent set, the caller gets
// the refusal without an alert.
bool CheckEditableTransparency(bool silent)
{
    const int16 c = Record().filterCase;
    if (c != 6 && c != 7 && HasInputTransparency() == HasOutputTransparency())
        return true;
    if (!silent)
        ShowErrorAlert("This filter requires editable transparency.  Please turn off Lock Transparent Pixels in "
                       "the Layers palette.");
    return false;
}

// Leaves value untouched when the key is absent or holds another kind, so callers set their
// default beforehand.
bool IntegerEntry(const PluginParameterDictionary& d, std::int32_t key, std::int32_t& value)
{
    const auto it = d.find(key);
    if (it == d.end() || (it->second.kind != PluginValue::Integer && it->second.kind != PluginValue::Long))
        return false;
    value = it->second.integer;
    return true;
}

void DeleteGlobals()
{
    PluginState& s = Plugin();
    delete s.globals;
    s.globals = nullptr;
}

} // namespace

int DoFilterPrepare()
{
    // Every system this library runs on is of the NT kind: no version alert.
    FilterRecord& r = Record();
    // Lowers the host's figure to at most 52,428,800 (50 times 1,048,576); a smaller offer stays
    // as it is.
    r.maxSpace = std::min<int32>(r.maxSpace, 0x3200000);
    return 0;
}

// Zero lets the run go on. Any other result, or an exception, makes DispatchSelector call
// DoFilterFinish at once, so the early returns here need no cleanup of their own.
int DoFilterStart()
{
    PluginState& s = Plugin();
    FilterGlobals& g = *s.globals;
    FilterRecord& r = Record();
    if (!HostSupportsRequiredProcs())
        return 1;
    g.maskFromTransparency = 0;
    const int pixels = ReadHostPixels(g.maskBuffer);
    if (pixels != 0)
        return pixels;
    r.autoMask = 0;
    PluginParameterDictionary dictionary;
    ReadParametersHandle(dictionary);
    ReadScriptingDescriptor(dictionary);

    bool needConnect = true;
    // Re-attaching needs both a non-empty text and a non-zero process id, as DoFilterFinish stored
    // them. If either is missing, needConnect stays true and a fresh connection is made.
    if (g.reattachMode) {
        const auto id = dictionary.find(Key("NLrt"));
        std::int32_t pid = 0;
        if (id != dictionary.end() && id->second.kind == PluginValue::Text && !id->second.text.empty() &&
            IntegerEntry(dictionary, Key("NLri"), pid) && pid != 0) {
            g.reconnect(id->second.text, pid);
            needConnect = false;
            // Set before the first message goes out, so that if sending throws, DoFilterFinish
            // still knows the application has to be told to go.
            g.exitPending = true;
            g.sendSessionReattached();
        }
    }
    // These entries are dropped before SetParams, so a fresh application is not handed the channel
    // and process id of an earlier run.
    dictionary.erase(Key("NLrt"));
    dictionary.erase(Key("NLri"));
    dictionary.erase(Key("NLln"));
    s.showDialog = IsDialogWanted() && !g.reattachMode;

    if (needConnect) {
        g.connect();
        g.exitPending = true;
        g.sendHostInfo();
        // Stands until something else is stored: a window that ends without changing it yields 1,
        // which ends the run below.
        s.applicationResult = 1;
        KLRect image = ImageRect(), whole = WholeRect();
        // Both sizes must be present to replace the host's rectangles: 640 and 480 give KLRect(0,
        // 0, 640, 480) for image and whole alike, while one alone changes nothing.
        std::int32_t w = 0, h = 0;
        if (IntegerEntry(dictionary, Key("SSow"), w) && IntegerEntry(dictionary, Key("SSoh"), h))
            image = whole = KLRect(0, 0, w, h);
        g.sendImageInfo(image, whole);
        // An empty dictionary also comes back as non-zero (kParametersWithoutFilm), so a run with
        // neither recording nor window stops here with the first message.
        const std::int32_t taken = g.SetParams(dictionary);
        // Without the window nothing can make up for a recording the application
        // cannot render: the user hears why instead of getting a silent failure.
        if (taken != 0 && !s.showDialog) {
            ShowErrorAlert(taken == kParametersWithoutFilm
                               ? "The recorded setting cannot be used: it does not say which film to render "
                                 "(color film or black and white)."
                               : "The recorded setting cannot be used: the application could not read it.");
            RequestNoPixels();
            return -1;
        }
    }
    if (!CheckEditableTransparency(!s.showDialog))
        return 1;

    int result = 0;
    if (s.showDialog) {
        SetWatchSuspension(false);
        try {
            g.sendShowUI();
            g.runModalDialog(g.GetHostWindow());
            result = s.applicationResult;
        } catch (const std::exception& e) {
            // std::bad_alloc is caught here too, so running out of memory during the dialog is
            // reported as -1, not -108.
            DebugMessage(e.what());
            result = -1;
        }
    }
    if (result != 0) {
        RequestNoPixels();
        return result;
    }
    // Asked for only after the window has closed, so the answer holds what the user chose there. A
    // throw from here reaches the start handler in DispatchSelector.
    const PluginParameterDictionary back = g.GetParams();
    const auto nl = back.find(Key("NLnl"));
    const bool wantNewLayer = nl != back.end() && nl->second.kind == PluginValue::Bool && nl->second.flag;
    // A host that cannot create layers overrides the wish. When this is 1, DoFilterContinue
    // renders nothing and DoFilterFinish may keep the application running.
    g.newLayerRequested = CanCreateNewLayer() && wantNewLayer ? 1 : 0;
    // Also set when no window was shown; it tells DoFilterFinish that there are parameters worth
    // recording.
    g.dialogAccepted = 1;
    RequestContinueCall();
    return 0;
}

int DoFilterContinue()
{
    PluginState& s = Plugin();
    FilterGlobals& g = *s.globals;
    RequestNoPixels();
    int result = 0;
    if (!g.newLayerRequested && !g.suppressFinalRendering) {
        try {
            g.sendRender();
            g.runMessageLoop();
            result = s.applicationResult;
        } catch (const std::exception& e) {
            DebugMessage(e.what());
            result = -1;
        }
    }
    // Only a re-attached run alerts here, and its -108 becomes 1. In other runs the code goes back
    // to the caller unchanged.
    if (result == -108 && g.reattachMode) {
        ShowErrorAlert("The filter ran out of available memory while rendering the effect.");
        RequestNoPixels();
        return 1;
    }
    if (result == -1 && g.reattachMode) {
        ShowErrorAlert("A general error occurred while rendering the effect.");
        RequestNoPixels();
        return -1;
    }
    RequestNoPixels();
    return result;
}

// Serves both the finish selector and a failed start. The application is spoken to first, because
// the globals that hold the channel are deleted further down.
int DoFilterFinish()
{
    PluginState& s = Plugin();
    FilterGlobals* g = s.globals;
    if (g && g->connected() && !g->isBroken()) {
        bool keepAlive = false;
        // After -1 the host's recorded parameters stay as they were.
        if (s.lastResult != -1 && g->dialogAccepted) {
            try {
                PluginParameterDictionary d = g->GetParams();
                // The channel id and process id go into the recording so that a later run in
                // reattach mode can find this same application, which is therefore kept alive.
                if (g->newLayerRequested && IsDialogWanted()) {
                    d[Key("NLrt")] = PluginValue::MakeText(g->channelId());
                    d[Key("NLri")] = PluginValue::MakeInteger(g->applicationPid());
                    keepAlive = true;
                }
                WriteRecordingDescriptor(d);
                try {
                    // Encoded before the old handle is disposed of: if encoding throws, the host
                    // keeps its previous block, and the failure is only logged.
                    const std::vector<std::uint8_t> block = EncodeParameterBlock(d);
                    FilterRecord& r = Record();
                    DisposeHostHandle(r.parameters);
                    // Cleared at once, so an empty block or a failed allocation does not leave the
                    // record pointing at a disposed handle.
                    r.parameters = nullptr;
                    if (!block.empty()) {
                        r.parameters = NewHostHandle(int32(block.size()));
                        if (r.parameters && r.handleProcs->lockProc) {
                            if (char* bytes = r.handleProcs->lockProc(r.parameters, 0))
                                std::memcpy(bytes, block.data(), block.size());
                            if (r.handleProcs->unlockProc)
                                r.handleProcs->unlockProc(r.parameters);
                        }
                    }
                } catch (const std::exception& e) {
                    DebugMessage(e.what());
                }
            } catch (const std::bad_alloc&) {
                // This handler must precede the std::exception one, which would otherwise take
                // bad_alloc and report -1. Dropping keepAlive makes the application exit.
                s.lastResult = -108;
                keepAlive = false;
            } catch (const std::exception& e) {
                DebugMessage(e.what());
                s.lastResult = -1;
                keepAlive = false;
            }
        }
        // A live application always hears how the run ended, also after a failure.
        try {
            if (keepAlive)
                g->sendKeepServerAlive();
            else if (g->exitPending)
                g->sendExitApplication();
        } catch (const std::exception& e) {
            DebugMessage(e.what());
        }
    }
    // Outside the connected check, so it also covers a channel that broke because the application
    // died. It must run before DeleteGlobals, since g is deleted there.
    if (g && g->applicationPid() != 0 && !g->isRemoteProcessRunning())
        g->removeDeadApplicationNames();
    DeleteGlobals();
    ReleaseSuites();
    s.record = nullptr;
    return s.lastResult;
}

void DispatchSelector(int16 selector, FilterRecord* record, int16* result)
{
    if (selector == filterSelectorAbout)
        return;
    PluginState& s = Plugin();
    int code = 0;
    try {
        s.record = record;
        s.basic = record ? record->sSPBasic : nullptr;
        if (!record)
            throw std::runtime_error("No filter record.");
        AcquireSuites();
        UseBigDocumentCoordinates();
        ProbeColorConversions(0, 0);
        // Created by the first call that needs it and kept between selectors until DoFilterFinish
        // deletes it.
        if (!s.globals)
            s.globals = new FilterGlobals();
        switch (selector) {
        case filterSelectorParameters:
            code = 0;
            break;
        case filterSelectorPrepare:
            code = DoFilterPrepare();
            break;
        case filterSelectorStart:
            try {
                code = DoFilterStart();
            } catch (...) {
                // The run ends here: the application, when there is one, is told to
                // go and the run's state is released.
                s.lastResult = -1;
                DoFilterFinish();
                // Rethrown so that the outer handlers choose the host's code: bad_alloc gives -108
                // although lastResult was set to -1 for the cleanup.
                throw;
            }
            if (code != 0) {
                s.lastResult = int16(code);
                DoFilterFinish();
            }
            break;
        case filterSelectorContinue:
            // Kept so that the finish call returns the same code; a render that ended with -108
            // reports it again there.
            s.lastResult = int16(DoFilterContinue());
            code = s.lastResult;
            break;
        case filterSelectorFinish:
            code = DoFilterFinish();
            break;
        default:
            break;
        }
    } catch (const std::bad_alloc&) {
        code = -108;
    } catch (const std::exception& e) {
        DebugMessage(e.what());
        code = -1;
    } catch (...) {
        DebugMessage("An unknown failure ended the call.");
        code = -1;
    }
    ReleaseSuites();
    if (result)
        *result = int16(code);
}

extern "C" PLUGIN_EXPORT void VelostraEntryPoint(int16 selector, FilterRecord* record, intptr_t* data, int16* result)
{
    (void)data;
    // Last barrier before the C boundary, which no exception may cross; it covers what
    // DispatchSelector does outside its own try block.
    try {
        DispatchSelector(selector, record, result);
    } catch (...) {
        if (result)
            *result = -1;
    }
}

// In place of the process-detach notice: a run still open when the library goes
// releases its state.
__attribute__((destructor)) static void PluginUnloaded()
{
    try {
        DeleteGlobals();
    } catch (...) {
    }
    // The handlers live in this library's code.
    OwnedSharedObjects::UninstallSignalCleanup();
}
