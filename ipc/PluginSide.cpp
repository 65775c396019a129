/*
 * Gives the starting end of the channel its random id, its server process and its bounds check for
 * pixel requests. The id goes into the arguments of SpawnServer, and the pid that comes back is
 * the one to hand to ReapIfEnded until it answers true.
 */
#include "ipc/PluginSide.h"

#include <cerrno>
#include <stdexcept>

#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>

extern char** environ;

std::string NewChannelId()
{
    std::uint64_t random = 0;
    std::size_t got = 0;
    // getrandom may be interrupted or give fewer bytes than asked, so each turn fills in behind
    // the bytes already there.
    while (got < sizeof random) {
        const ssize_t n = getrandom(reinterpret_cast<char*>(&random) + got, sizeof random - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("No random channel id.");
        got += std::size_t(n);
    }
    return std::to_string(random % 10000000000ull);
}

pid_t SpawnServer(const std::string& path, const std::string& channelId, std::uint32_t clientPid, int* error)
{
    const std::string server = "-server:" + channelId;
    const std::string client = "-clientpid:" + std::to_string(clientPid);
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(server.c_str()),
                    const_cast<char*>(client.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error code instead of setting errno. The argument strings are locals
    // that live until it is done.
    const int code = path.empty() ? ENOENT : posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    if (error)
        *error = code;
    return code == 0 ? pid : 0;
}

bool ReapIfEnded(pid_t pid)
{
    // waitpid would take 0 or -1 to mean a group of children, not one.
    if (pid <= 0)
        return true;
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid)
        return true;
    if (done < 0 && errno == ECHILD) // not a child of ours: ask by signal 0
        return ::kill(pid, 0) != 0 && errno == ESRCH;
    return false;
}

bool TileFitsBlock(const KLRect& tile, std::int32_t rowBytes, std::int32_t pixelBytes, std::uint32_t blockSize)
{
    if (tile.IsEmpty() || rowBytes <= 0 || pixelBytes <= 0)
        return false;
    // The products are 64-bit: 50,000 rows of 50,000 bytes make 2,500,000,000, past the i32 limit.
    if (std::int64_t(tile.Width()) * pixelBytes > rowBytes)
        return false;
    return std::int64_t(tile.Height()) * rowBytes <= std::int64_t(blockSize);
}
