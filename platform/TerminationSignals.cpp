#include "platform/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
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

struct sigaction g_previousInt {};
struct sigaction g_previousTerm {};
std::mutex g_installLock;
bool g_installed = false;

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
    const struct sigaction& previous = signal == SIGINT ? g_previousInt : g_previousTerm;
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
    std::lock_guard<std::mutex> guard(g_installLock);
    if (g_installed)
        return;
    struct sigaction action {};
    action.sa_sigaction = TidyUpOnTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previousInt);
    ::sigaction(SIGTERM, &action, &g_previousTerm);
    // A program that ignored them keeps ignoring them.
    if (g_previousInt.sa_handler == SIG_IGN)
        ::sigaction(SIGINT, &g_previousInt, nullptr);
    if (g_previousTerm.sa_handler == SIG_IGN)
        ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    g_installed = true;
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

void UninstallTerminationCleanup()
{
    std::lock_guard<std::mutex> guard(g_installLock);
    if (!g_installed)
        return;
    for (int signal : {SIGTERM, SIGINT}) {
        struct sigaction current {};
        ::sigaction(signal, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) && current.sa_sigaction == TidyUpOnTermination)
            ::sigaction(signal, signal == SIGINT ? &g_previousInt : &g_previousTerm, nullptr);
    }
    g_installed = false;
}
