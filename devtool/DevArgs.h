#pragma once
// Reading numbers from a developer-tool command line.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "devtool/DevCommand.h"

// The whole of text as a decimal integer in lo .. hi; anything else is a usage error
// naming what the number is.
inline long long ParseDevInteger(const std::string& text, long long lo, long long hi, const char* what)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
        throw DevUsageError{std::string("bad ") + what + ": '" + text + "'"};
    return v;
}

// The value that follows the option args[i]; i moves onto it. A missing value is a
// usage error naming the option.
inline const std::string& DevOptionValue(const DevCommandArgs& args, size_t& i)
{
    if (i + 1 >= args.size())
        throw DevUsageError{args[i] + " needs a value"};
    return args[++i];
}
