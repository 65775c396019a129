#include "platform/TerminationSignals.h"

#include <initializer_list>

void InstallTerminationHandler(TerminationHandler handler, TerminationChain& chain)
{
    struct sigaction action {};
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction(SIGINT, &action, &chain.previousInt);
    ::sigaction(SIGTERM, &action, &chain.previousTerm);
    // A program that ignored them keeps ignoring them.
    if (chain.previousInt.sa_handler == SIG_IGN)
        ::sigaction(SIGINT, &chain.previousInt, nullptr);
    if (chain.previousTerm.sa_handler == SIG_IGN)
        ::sigaction(SIGTERM, &chain.previousTerm, nullptr);
}

void UninstallTerminationHandler(TerminationHandler handler, const TerminationChain& chain)
{
    for (int signal : {SIGTERM, SIGINT}) {
        struct sigaction current {};
        ::sigaction(signal, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == handler)
            ::sigaction(signal, signal == SIGINT ? &chain.previousInt : &chain.previousTerm, nullptr);
    }
}

void PassTerminationOn(int signal, const TerminationChain& chain, siginfo_t* info, void* context)
{
    const struct sigaction& previous = signal == SIGINT ? chain.previousInt : chain.previousTerm;
    if (previous.sa_handler == SIG_IGN)
        return;
    if (previous.sa_handler == SIG_DFL) {
        // Blocked while the handler runs: the default action follows its return.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        ::sigaction(signal, &standard, nullptr);
        ::raise(signal);
        return;
    }
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signal, info, context);
    else
        previous.sa_handler(signal);
}
