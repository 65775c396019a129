#pragma once
// Subcommands of the developer tool. Each cmd_*.cpp file in this folder registers
// its commands with a static DevCommandRegistrar:
//
//   static DevCommandRegistrar reg("split", "split L T R B N   print the tiles", &RunSplit);
//
// A command gets its own arguments (without the tool and command names) and answers
// the process exit code.
#include <functional>
#include <string>
#include <vector>

using DevCommandArgs = std::vector<std::string>;
using DevCommandFn = std::function<int(const DevCommandArgs&)>;

struct DevCommandRegistrar
{
    DevCommandRegistrar(const char* name, const char* usage, DevCommandFn fn);
};

// Thrown by commands for bad arguments; the tool prints the message and the usage.
struct DevUsageError
{
    std::string message;
};
