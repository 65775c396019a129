#pragma once
// Handlers that tidy up on SIGINT and SIGTERM and then let the signal do what it did
// before: end the program, or run the handler that was there (a host program's own,
// another of ours). Several can be chained, each installed once; a signal the program
// ignores stays ignored. A handler may only make calls that are safe in a signal
// handler. No Qt.
#include <signal.h>

using TerminationHandler = void (*)(int signal, siginfo_t* info, void* context);

struct TerminationChain
{
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
};

// Installs handler for both signals, keeping what was there in chain.
void InstallTerminationHandler(TerminationHandler handler, TerminationChain& chain);

// Puts back what was there before, for each signal whose handler is still this one
// (a library about to be unloaded).
void UninstallTerminationHandler(TerminationHandler handler, const TerminationChain& chain);

// For the handler, once it has tidied up: does what the signal did before it. The
// default action ends the program as soon as the handler returns.
void PassTerminationOn(int signal, const TerminationChain& chain, siginfo_t* info, void* context);
