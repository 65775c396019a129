#pragma once
// Handlers that tidy up on SIGINT and SIGTERM and then let the signal do what it did
// before (most often: end the program). Several can be chained, each installed once;
// a signal the program ignores stays ignored. A handler may only make calls that are
// safe in a signal handler. No Qt.
#include <signal.h>

struct TerminationChain
{
    struct sigaction previousInt {};
    struct sigaction previousTerm {};
};

// Installs `handler` (reset to the default once it runs) for both signals, keeping
// what was there in `chain`.
void InstallTerminationHandler(void (*handler)(int), TerminationChain& chain);

// For the handler, once it has tidied up: puts back what was there before and sends
// the signal again.
void PassTerminationOn(int signal, const TerminationChain& chain);
