#include "platform/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace {

// Everything the handler reads: fixed slots of plain bytes and atomics, as nothing
// else may be touched from a handler.
constexpr int kSlots = 24;
struct Slot
{
    char path[PATH_MAX];
    RemovedOnTermination::Kind kind = RemovedOnTermination::Kind::File;
    std::atomic<bool> claimed{false};
    std::atomic<bool> named{false}; // and its path is complete
};
Slot g_slots[kSlots];

constexpr int kCleanups = 8;
std::atomic<void (*)()> g_cleanups[kCleanups];

// What each of the signals did before the handler came (kTerminationSignals' order).
constexpr int kSignalCount = int(std::size(kTerminationSignals));
struct sigaction g_previous[kSignalCount] {};
std::mutex g_installLock;
std::atomic<bool> g_installed{false};

int IndexOf(int signal)
{
    for (int i = 0; i < kSignalCount; ++i)
        if (kTerminationSignals[i] == signal)
            return i;
    return -1;
}

// The scopes of TerminationSignalsHeld in the whole program, whether a signal is
// ending the program (no scope may begin then), and the signals that arrived while a
// scope was open (a bit for each, in the high half): one word, so that a signal either
// finds a scope open and is kept for its end, or finds none and lets none begin.
constexpr uint64_t kScopeCount = 0x7fffffffu;
constexpr uint64_t kEnding = 0x80000000u;
constexpr uint64_t kWaiting = ~uint64_t(0xffffffffu);
std::atomic<uint64_t> g_held{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the handler changes g_held: it must take no lock");
thread_local int t_scopes = 0; // of this thread

uint64_t WaitingBit(int signal)
{
    return uint64_t(1) << (32 + signal);
}

// True when the signal is kept until the last held scope ends; else, where it is to
// end the program, no scope begins from now on.
bool KeptForLater(int signal, bool ending)
{
    uint64_t state = g_held.load();
    for (;;) {
        if ((state & kScopeCount) != 0) {
            if (g_held.compare_exchange_weak(state, state | WaitingBit(signal)))
                return true;
        } else if (!ending || g_held.compare_exchange_weak(state, state | kEnding)) {
            return false;
        }
    }
}

// A child forked while other threads held their scopes has only the forking thread's.
void AfterForkInChild()
{
    g_held.store(uint64_t(t_scopes));
}

// Removing names while the folder is read may skip some, so it is read again until it
// can go or nothing more goes.
void RemoveFolderOfFiles(const char* path)
{
    for (int pass = 0; pass < 8; ++pass) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        bool removed = false;
        alignas(dirent64) char buffer[4096];
        for (;;) {
            const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && ::unlinkat(fd, name, 0) == 0)
                    removed = true;
            }
        }
        ::close(fd);
        if (::rmdir(path) == 0 || !removed)
            return;
    }
}

extern "C" void TidyUpOnTermination(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const int index = IndexOf(signal);
    if (index < 0 || KeptForLater(signal, g_previous[index].sa_handler == SIG_DFL)) {
        errno = savedErrno;
        return;
    }
    const struct sigaction& previous = g_previous[index];
    if (previous.sa_handler == SIG_DFL) {
        for (Slot& slot : g_slots) {
            if (!slot.named.load())
                continue;
            if (slot.kind == RemovedOnTermination::Kind::File)
                ::unlink(slot.path);
            else
                RemoveFolderOfFiles(slot.path);
        }
        for (auto& cleanup : g_cleanups)
            if (void (*f)() = cleanup.load())
                f();
        // Blocked while the handler runs: the default action follows its return.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        ::sigaction(signal, &standard, nullptr);
        ::raise(signal);
    } else if (previous.sa_handler != SIG_IGN) {
        if (previous.sa_flags & SA_SIGINFO)
            previous.sa_sigaction(signal, info, context);
        else
            previous.sa_handler(signal);
    }
    errno = savedErrno;
}

void Install()
{
    if (g_installed.load())
        return;
    std::lock_guard<std::mutex> guard(g_installLock);
    if (g_installed.load())
        return;
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { ::pthread_atfork(nullptr, nullptr, AfterForkInChild); });
    struct sigaction action {};
    action.sa_sigaction = TidyUpOnTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
        ::sigaction(kTerminationSignals[i], nullptr, &g_previous[i]);
        // A program that ignores one keeps ignoring it.
        if (g_previous[i].sa_handler != SIG_IGN)
            ::sigaction(kTerminationSignals[i], &action, &g_previous[i]);
    }
    g_installed.store(true);
}

} // namespace

bool AddTerminationCleanup(void (*cleanup)())
{
    Install();
    for (auto& place : g_cleanups)
        if (place.load() == cleanup)
            return true;
    for (auto& place : g_cleanups) {
        void (*empty)() = nullptr;
        if (place.compare_exchange_strong(empty, cleanup))
            return true;
    }
    return false;
}

RemovedOnTermination::RemovedOnTermination(const std::string& path, Kind kind)
{
    if (path.empty() || path.size() >= PATH_MAX)
        return;
    Install();
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_slots[i].claimed.compare_exchange_strong(expected, true))
            continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].kind = kind;
        g_slots[i].named.store(true);
        slot_ = i;
        return;
    }
}

RemovedOnTermination::~RemovedOnTermination()
{
    if (slot_ < 0)
        return;
    g_slots[slot_].named.store(false);
    g_slots[slot_].claimed.store(false);
}

TerminationSignalsHeld::TerminationSignalsHeld()
{
    Install();
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kTerminationSignals)
        sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    ++t_scopes;
    if (g_held.fetch_add(1) & kEnding) {
        // Another thread is tidying up for the signal that ends the program: nothing
        // that would need it begins.
        for (;;)
            ::pause();
    }
}

TerminationSignalsHeld::~TerminationSignalsHeld()
{
    --t_scopes;
    uint64_t state = g_held.load();
    uint64_t next = 0;
    do
        next = (state & kScopeCount) == 1 ? (state - 1) & ~kWaiting : state - 1;
    while (!g_held.compare_exchange_weak(state, next));
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    if ((state & kScopeCount) != 1)
        return;
    // The last scope is over: what was kept arrives again, here where this thread
    // takes it, else for whichever thread does.
    for (int signal : kTerminationSignals) {
        if (!(state & WaitingBit(signal)))
            continue;
        if (sigismember(&previous_, signal))
            ::kill(::getpid(), signal);
        else
            ::raise(signal);
    }
}

bool TerminationSignalsHeld::SignalWaiting()
{
    return (g_held.load() & kWaiting) != 0;
}

void UninstallTerminationCleanup()
{
    std::lock_guard<std::mutex> guard(g_installLock);
    if (!g_installed.load())
        return;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        ::sigaction(kTerminationSignals[i], nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == TidyUpOnTermination)
            ::sigaction(kTerminationSignals[i], &g_previous[i], nullptr);
    }
    g_installed.store(false);
}
