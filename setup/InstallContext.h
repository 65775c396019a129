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
    std::vector<std::string> createdDirectories; // folders the run created, in order
    std::vector<std::string> installedFiles;     // files the run wrote, in order
    // Called about every 25 ms while the run waits for a run-time package between
    // its 125 ms ticks, so that the page can turn its event loop (may be empty).
    std::function<void()> keepAlive;

    // totalWork = 4 per host, plus the settings payload's entries and 80 (another
    // 80 on a 64-bit system) when that payload can be opened.
    void ComputeTotalWork();
    std::string StatusText() const { return statusText; }
    std::string ErrorText() const { return errorText; }
};

// The whole run: drops pending file operations on the product, runs the steps and
// writes the install logs (in every case, so that whatever was written can be
// uninstalled). Ends with event 2.
void RunInstallation(InstallContext& context, IInstallProgressEventSink* sink);
// The ordered steps alone.
void RunInstallationSteps(InstallContext& context, IInstallProgressEventSink* sink);

inline constexpr const char* kProductName = "Velostra 4";
inline constexpr const char* kMakerName = "Korvelline";
