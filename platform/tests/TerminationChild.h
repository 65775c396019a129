#pragma once
// A forked child that a test ends by a termination signal.
#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "platform/TerminationSignals.h"

// Each signal as a program gets it at its start (a test run in the background may
// ignore SIGINT), taken by the handler as soon as something registers; and SIGQUIT
// leaves no core file in the test's folder.
inline void StartAsAProgram()
{
    UninstallTerminationCleanup();
    for (const int s : kTerminationSignals)
        std::signal(s, SIG_DFL);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

// A thread that does nothing but take the signals the others hold, as a pool's do.
inline void StartIdleThread()
{
    std::thread([] {
        for (;;)
            ::pause();
    }).detach();
}

// Waits until a signal is kept for the end of the held moment; a child that never gets
// there ends so, with its own exit status (99).
inline void AwaitWaitingSignal()
{
    for (int i = 0; i < 60000 && !TerminationSignalsHeld::SignalWaiting(); ++i) {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    if (!TerminationSignalsHeld::SignalWaiting())
        ::_exit(99);
}

// Forks a child that starts as a program, with a thread that takes the signals the
// others hold where signalTaker says so; 0 in the child, as fork answers.
inline pid_t ForkAsAProgram(bool signalTaker)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        StartAsAProgram();
        if (signalTaker)
            StartIdleThread();
    }
    return child;
}
