#pragma once
// The text of an errno value as our messages give it: "The disk is full." for a full
// disk, which is what a user can act on, the system's text otherwise.
#include <cerrno>
#include <cstring>
#include <string>

inline std::string SystemErrorText(int error)
{
    if (error == ENOSPC)
        return "The disk is full.";
    return std::strerror(error);
}
