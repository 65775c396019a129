#pragma once
// One installation run, as the wizard's progress page hands it over.
//
// The page owns an InstallContext, copies the selected hosts into it, calls
// ComputeTotalWork and sets its progress bar to 0 .. totalWork, then calls
// RunInstallation(context, sink) with itself as the sink. The run is synchronous on
// the calling (GUI) thread; it reports through IInstallProgressEventSink::
// OnProgressEvent, after which the page reads the context (currentItemName,
// statusText, errorText, itemsDone). The page's handler of event 3 asks whether to go
// on and sets stopRequested to stop; that is the only field the page writes during
// the run.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IKorvellineHost;
class InstallLog;

// Progress events.
enum InstallEvent : int {
    kEventItemStarted = 0, // a ZIP entry is about to be handled
    kEventItemDone = 1,    // a ZIP entry was handled (written, skipped or failed)
    kEventRunEnded = 2,    // the run has ended (always the last event)
    kEventError = 3,       // a payload, an entry or a run-time package failed
    kEventHostDone = 4,    // a host is done; also every 125 ms of a run-time package
    kEventStatusText = 5,  // statusText changed
};

class IInstallProgressEventSink
{
public:
    virtual ~IInstallProgressEventSink() = default;
    virtual void OnProgressEvent(int event) = 0;
};

// Reports the event to the sink, when there is one.
inline void Send(IInstallProgressEventSink* sink, int event)
{
    if (sink)
        sink->OnProgressEvent(event);
}

struct InstallContext
{
    std::string currentItemName;           // entry being handled ("/" separators), payload or package name
    std::vector<IKorvellineHost*> hosts;   // selected hosts, not owned, in selection order
    std::int32_t totalWork = 0;            // the progress bar's maximum (an estimate)
    std::int32_t itemsDone = 0;            // the progress bar's position
    std::uint32_t errorCode = 0;           // code of the last failure
    std::string statusText;                // line above the progress bar
    std::string errorText;                 // description of the last failure
    std::string applicationPath;           // the installed program, once the application step ran
    bool stopRequested = false;            // set by the page to stop after an error
    // The install logs on disk while RunInstallation runs: each file is in them before
    // it has a name (none outside a run: nothing is recorded then).
    InstallLog* log = nullptr;
    // Called about every 25 ms while the run waits for a run-time package between
    // its 125 ms ticks, so that the page can turn its event loop (may be empty).
    std::function<void()> keepAlive;

    // totalWork = the entries of every payload the run unpacks: the run's own ones for
    // the system's kind and, for each host with a plug-in folder, its component and
    // plug-in payloads (a payload that cannot be opened counts none).
    void ComputeTotalWork();
    std::string StatusText() const { return statusText; }
    std::string ErrorText() const { return errorText; }
};

// The whole run: drops pending file operations on the product and runs the steps,
// keeping the install logs as it goes, so that whatever was written can be
// uninstalled, also after a failure, a stop or a killed run. A registry store that
// cannot be read ends the run before anything is written (event 3 naming the file and
// the reason, errorCode 1015). Ends with event 2.
void RunInstallation(InstallContext& context, IInstallProgressEventSink* sink);
// The ordered steps alone.
void RunInstallationSteps(InstallContext& context, IInstallProgressEventSink* sink);

// Tests stop a run at chosen moments: the hook (when set) is called at every point of
// a run where stopping there leaves a different state on disk.
void SetInterruptionHook(std::function<void()> hook);
void InterruptionPoint();

inline constexpr const char* kProductName = "Velostra 4";
inline constexpr const char* kMakerName = "Korvelline";
