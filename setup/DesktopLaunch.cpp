/*
 * Starts a program under the desktop user's ids from a root process and words Windows error codes
 * as text. LaunchAsDesktopUser finds the user, prepares arguments, groups and environment, then
 * forks; the child drops its rights and calls exec. A pipe that closes at exec tells the parent
 * how that went: end of file means the program runs, a full record names the failed step and its
 * errno. StartErrorCode and FormatWindowsError turn that errno into the text for the caller.
 */
#include "setup/DesktopLaunch.h"
#include "setup/Extraction.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <thread>

extern char** environ;

std::ostream& operator<<(std::ostream& out, const HexField& field)
{
    const char fill = out.fill();
    const std::ios_base::fmtflags flags = out.flags();
    // The width is a minimum, not a limit: 1168 at width 8 gives 00000490, while a longer number
    // is written in full.
    out << std::hex << std::setw(field.width) << std::setfill('0') << (field.upperCase ? std::uppercase : std::nouppercase)
        << field.value;
    out.fill(fill);
    out.flags(flags);
    return out;
}

namespace {

// A null result makes FormatWindowsError choose the form without a system text.
const char* SystemText(std::uint32_t code)
{
    switch (code) {
    case 0: return "The operation completed successfully.\r\n";
    case 2: return "The system cannot find the file specified.\r\n";
    case 3: return "The system cannot find the path specified.\r\n";
    case 5: return "Access is denied.\r\n";
    case 8: return "Not enough storage is available to process this command.\r\n";
    case 13: return "The data is invalid.\r\n";
    case 31: return "A device attached to the system is not functioning.\r\n";
    case 32: return "The process cannot access the file because it is being used by another process.\r\n";
    case 87: return "The parameter is incorrect.\r\n";
    case 112: return "There is not enough space on the disk.\r\n";
    case 145: return "The directory is not empty.\r\n";
    case 183: return "Cannot create a file when that file already exists.\r\n";
    case 206: return "The filename or extension is too long.\r\n";
    case 1168: return "Element not found.\r\n";
    case 1359: return "An internal error occurred.\r\n";
    case 1244: return "The operation being requested was not performed because the user has not been authenticated.\r\n";
    case 1812: return "The specified image file did not contain a resource section.\r\n";
    case 1813: return "The specified resource type cannot be found in the image file.\r\n";
    case 1814: return "The specified resource name cannot be found in the image file.\r\n";
    default: return nullptr;
    }
}

// A program start that finds no program is a missing file (2), not a missing path
// as a file the extraction writes would be; every other code is the same.
std::uint32_t StartErrorCode(int error)
{
    return error == ENOENT ? 2 : WindowsErrorFromErrno(error);
}

// The desktop user's id from the variables sudo and pkexec set; false when neither
// names an ordinary user.
bool DesktopUserId(uid_t& uid)
{
    // SUDO_UID is tried first; when it is missing or unusable, PKEXEC_UID still gets its turn.
    for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
        const char* text = std::getenv(name);
        if (!text || !*text)
            continue;
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(text, &end, 10);
        // strtoul accepts a minus sign and wraps the number around, so the sign is refused
        // separately. errno catches overflow, *end catches trailing text, and 0 would be root
        // itself.
        if (errno || *end || text[0] == '-' || value == 0 || value > 0x7fffffffUL)
            continue;
        uid = uid_t(value);
        return true;
    }
    return false;
}

void WriteAll(int fd, const void* data, size_t size)
{
    // Repeats only a write that a signal interrupted. The two-int report is far below PIPE_BUF, so
    // the pipe takes it in one piece.
    while (size && ::write(fd, data, size) < 0 && errno == EINTR) {
    }
}

} // namespace

std::string FormatWindowsError(std::uint32_t code)
{
    std::ostringstream out;
    if (const char* text = SystemText(code))
        out << text << " (Error # " << code << " = " << HexField{code} << ")";
    else
        out << "Error # " << code << " (" << HexField{code} << ")";
    return out.str();
}

bool LaunchAsDesktopUser(const std::vector<std::string>& argv, pid_t* pid, std::ostream& errors)
{
    uid_t uid = 0;
    // Without root the child could not change its ids, so this is settled before anything is
    // looked up.
    if (::geteuid() != 0 || !DesktopUserId(uid)) {
        errors << "No desktop shell is present";
        return false;
    }
    if (argv.empty()) {
        errors << "CreateProcessWithTokenW failed:  " << FormatWindowsError(87);
        return false;
    }
    // Everything the child needs is looked up before the fork.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* user = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &user) != 0 || !user) {
        errors << "Unable to get PID of desktop shell.";
        return false;
    }
    const std::string name = user->pw_name, home = user->pw_dir;
    const gid_t gid = user->pw_gid;
    int groupCount = 64;
    std::vector<gid_t> groups(static_cast<size_t>(groupCount));
    // When the array is too small, getgrouplist fails and puts the needed count into groupCount,
    // which sizes the second try. If that fails too, the child gets an empty group list rather
    // than keeping root's groups.
    if (::getgrouplist(name.c_str(), gid, groups.data(), &groupCount) < 0) {
        groups.resize(size_t(groupCount));
        if (::getgrouplist(name.c_str(), gid, groups.data(), &groupCount) < 0)
            groupCount = 0;
    }
    groups.resize(size_t(std::max(groupCount, 0)));
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which stay alive until the fork has copied them.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The user's environment: this one with the user's home and names.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The inherited values are left out so that the three added below are the only ones of
        // their name; PATH and the rest pass through.
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("USER=", 0) != 0 && entry.rfind("LOGNAME=", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back("HOME=" + home);
    environment.push_back("USER=" + name);
    environment.push_back("LOGNAME=" + name);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // The child reports a failed step through a pipe closed at exec: step number and errno.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        errors << "Can't impersonate self:  " << FormatWindowsError(StartErrorCode(errno));
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        errors << "CreateProcessWithTokenW failed:  " << FormatWindowsError(StartErrorCode(errno));
        return false;
    }
    if (child == 0) {
        // Only system calls from here on: the parent has threads.
        int failure[2] = {0, 0};
        // The order matters: setgroups and setgid need root, which setuid gives up. A setuid(0)
        // that still succeeds afterwards means the rights were not really dropped, and the start
        // is refused.
        if (::setgroups(groups.size(), groups.data()) != 0)
            failure[0] = 1;
        else if (::setgid(gid) != 0)
            failure[0] = 2;
        else if (::setuid(uid) != 0 || ::setuid(0) == 0)
            failure[0] = 3;
        if (!failure[0]) {
            ::execvpe(args[0], args.data(), envp.data());
            // Reached only when exec failed, as a successful one does not return.
            failure[0] = 4;
        }
        // errno can be 0 when root could be regained, since no call failed then; EPERM stands in.
        failure[1] = errno ? errno : EPERM;
        WriteAll(report[1], failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    int failure[2] = {0, 0};
    ssize_t got;
    do {
        // Blocks until the child's exec or its report. The parent's own write end must be closed
        // before this, or the end of file would never come.
        got = ::read(report[0], failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // Only a full record means failure. That child is at its exit, so it is reaped here and no
    // background thread is started for it.
    if (got == ssize_t(sizeof failure)) {
        ::waitpid(child, nullptr, 0);
        static const char* texts[] = {"", "Can't get process token of desktop shell:  ", "Can't get primary token:  ",
                                      "Can't get primary token:  ", "CreateProcessWithTokenW failed:  "};
        // The step number picks the text. A report of {4, ENOENT} gives the
        // CreateProcessWithTokenW text with error 2.
        errors << texts[failure[0] >= 1 && failure[0] <= 4 ? failure[0] : 4] << FormatWindowsError(StartErrorCode(failure[1]));
        return false;
    }
    if (pid)
        *pid = child;
    // The started program is the user's: nobody waits for it but this reaper.
    std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
    return true;
}
