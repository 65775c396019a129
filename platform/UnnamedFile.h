#pragma once
// Files without a name while they are written (O_TMPFILE): a writer that is stopped
// halfway, even killed outright, leaves nothing behind. The file gets its name once it
// is complete. Header only, for the image writer and the installer alike.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/TerminationSignals.h" // TerminationSignalsHeld, for the moment a file gets its name

namespace detail {
inline std::atomic<bool> unnamedFilesAllowed{true};
} // namespace detail

// Tests: false makes every writer use a named temporary file, as on a file system
// without unnamed files.
inline void AllowUnnamedFiles(bool allowed)
{
    detail::unnamedFilesAllowed.store(allowed);
}

// An unnamed file in folder, open for writing; -1 with errno where it cannot be made
// (EOPNOTSUPP, EISDIR or EINVAL: the file system or the system has no such files).
inline int OpenUnnamedFile(const std::string& folder, mode_t mode)
{
    if (!detail::unnamedFilesAllowed.load()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // The name is given through /proc: without it the file could never get one.
    if (::access("/proc/self/fd", X_OK) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Whether OpenUnnamedFile failed because such files cannot be made here (rather than
// for a reason a named file would share).
inline bool UnnamedFilesUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Gives the unnamed file open as fd the name path, which must not exist yet.
inline bool LinkUnnamedFile(int fd, const std::string& path)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}
