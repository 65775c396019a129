// "version": prints the build's identity and floating-point mode.
#include <cstdio>

#include "devtool/DevCommand.h"
#include "platform/FloatEnvironment.h"

static int RunVersion(const DevCommandArgs&)
{
    std::printf("Velostra 4 developer tool\nflush-to-zero: %s\n", FlushToZeroEnabled() ? "on" : "off");
    return 0;
}

static DevCommandRegistrar reg("version", "version                      print the build identity", &RunVersion);
