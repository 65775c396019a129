#include "flickr/FolderRemovedOnTermination.h"

#include "platform/TerminationSignals.h"

#include <QFile>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The folders, for the signal handler: fixed slots of plain bytes, as nothing else
// may be touched from a handler.
constexpr int kSlots = 8;
char g_paths[kSlots][PATH_MAX];
std::atomic<bool> g_claimed[kSlots];
std::atomic<bool> g_named[kSlots]; // and its path is complete
TerminationChain g_chain;

// Only calls that are safe in a signal handler. Removing names while the folder is
// read may skip some, so it is read again until it can go or nothing more goes.
void RemoveFolder(const char* path)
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

extern "C" void RemoveFoldersAndRedeliver(int signal, siginfo_t* info, void* context)
{
    for (int i = 0; i < kSlots; ++i)
        if (g_named[i].load())
            RemoveFolder(g_paths[i]);
    PassTerminationOn(signal, g_chain, info, context);
}

} // namespace

FolderRemovedOnTermination::FolderRemovedOnTermination(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (path.isEmpty() || path.size() >= PATH_MAX)
        return;
    static std::once_flag once;
    std::call_once(once, [] { InstallTerminationHandler(RemoveFoldersAndRedeliver, g_chain); });
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_claimed[i].compare_exchange_strong(expected, true))
            continue;
        std::memcpy(g_paths[i], path.constData(), size_t(path.size()) + 1);
        g_named[i].store(true);
        slot_ = i;
        return;
    }
}

FolderRemovedOnTermination::~FolderRemovedOnTermination()
{
    if (slot_ < 0)
        return;
    g_named[slot_].store(false);
    g_claimed[slot_].store(false);
}
