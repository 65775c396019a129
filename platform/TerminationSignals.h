#pragma once
// Tidying up when a termination signal (SIGTERM, SIGINT, SIGHUP or SIGQUIT) ends the
// program: what is registered here goes first (files, folders of files, cleanups of
// their own), then the signal ends the program as it would have. Where the program, or
// the host program a library runs in, has a handler of its own, that handler runs
// instead and nothing is tidied: the program may well go on, and needs what is there.
// A signal the program ignores stays ignored. No Qt; what runs in the handler is safe
// there.
#include <signal.h>

#include <string>

// The signals the handler takes, each tidied up alike.
inline constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// A cleanup of its own for the handler: only calls that are safe in a signal handler.
// Each function is kept once; false when no place is left for it.
bool AddTerminationCleanup(void (*cleanup)());

// A path that the handler removes while an instance names it.
class RemovedOnTermination
{
public:
    enum class Kind
    {
        File,
        FolderOfFiles, // a folder and the files in it (no folders in it)
    };
    RemovedOnTermination(const std::string& path, Kind kind);
    ~RemovedOnTermination();
    RemovedOnTermination(const RemovedOnTermination&) = delete;
    RemovedOnTermination& operator=(const RemovedOnTermination&) = delete;

private:
    int slot_ = -1;
};

// The termination signals wait for the end of the scope, so that steps that must go
// together (a name given and the rename that takes it away again) are not parted. They
// wait in every thread: one that another thread takes is held back until the last
// such scope ends and then arrives again, for the handler, or the program's own, to
// deal with as usual. SIGKILL cannot wait: what such a scope leaves must be
// recognisable afterwards.
class TerminationSignalsHeld
{
public:
    TerminationSignalsHeld();
    ~TerminationSignalsHeld();
    TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
    TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

    // Whether a termination signal has arrived and waits for the held scopes to end
    // (tests reach that moment through it).
    static bool SignalWaiting();

private:
    sigset_t previous_;
};

// Puts back the handlers there were before, where ours is still the one installed (a
// library about to be unloaded, whose code the handler is).
void UninstallTerminationCleanup();
