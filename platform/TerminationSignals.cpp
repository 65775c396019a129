#include "platform/TerminationSignals.h"

void InstallTerminationHandler(void (*handler)(int), TerminationChain& chain)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(SIGINT, &action, &chain.previousInt);
    ::sigaction(SIGTERM, &action, &chain.previousTerm);
    // A program that ignored them keeps ignoring them.
    if (chain.previousInt.sa_handler == SIG_IGN)
        ::sigaction(SIGINT, &chain.previousInt, nullptr);
    if (chain.previousTerm.sa_handler == SIG_IGN)
        ::sigaction(SIGTERM, &chain.previousTerm, nullptr);
}

void PassTerminationOn(int signal, const TerminationChain& chain)
{
    ::sigaction(signal, signal == SIGINT ? &chain.previousInt : &chain.previousTerm, nullptr);
    ::raise(signal);
}
