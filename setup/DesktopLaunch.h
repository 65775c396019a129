#pragma once
// Starting a program for the user from the installer, without the installer's
// rights, and the text form of the Windows error codes the installer reports.
#include <sys/types.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Writes a number as `width` hexadecimal digits filled with "0"; the stream's fill
// character and number format are restored afterwards.
struct HexField
{
    std::uint64_t value = 0;
    int width = 8;
    bool upperCase = false;
};
std::ostream& operator<<(std::ostream& out, const HexField& field);

// The system text of code (ending "\r\n") followed by " (Error # N = xxxxxxxx)", or
// "Error # N (xxxxxxxx)" for a code without a text.
std::string FormatWindowsError(std::uint32_t code);

// Starts argv (argv[0] looked up on PATH, no shell) as the desktop user: the
// installer runs as root on behalf of the user named by SUDO_UID or PKEXEC_UID, so
// the child drops to that user (its groups, group and user id) before the program
// starts. True with the child's id in *pid. False, with the reason appended to
// errors, when there is no such user ("No desktop shell is present") or the start
// failed; the caller then starts the program itself. The child is reaped in the
// background: the caller must not wait for it.
bool LaunchAsDesktopUser(const std::vector<std::string>& argv, pid_t* pid, std::ostream& errors);

