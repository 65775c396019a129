#pragma once
// What every plug-in end of the channel does the same way, whether the real plug-in
// inside the image editor or the developer tool playing it: choosing the channel id,
// starting the application in server mode, and checking that a pixel request fits
// the shared block it names before a byte is copied.
#include <cstdint>
#include <string>

#include <sys/types.h>

#include "imaging/KLRect.h"

// A fresh channel id from the kernel's random source: 1 to 10 decimal digits.
// Throws std::runtime_error when no random bytes can be had.
std::string NewChannelId();

// Starts the application at path with argv {path, "-server:ID", "-clientpid:PID"} and
// this process's environment. Answers the child's pid, or 0 with the error code in
// *error (posix_spawn's).
pid_t SpawnServer(const std::string& path, const std::string& channelId, std::uint32_t clientPid, int* error);

// Reaps the child when it has ended (never waits); true when it is gone.
bool ReapIfEnded(pid_t pid);

// A request's rows in a shared block: height rows of rowBytes each from offset 0,
// every row holding width pixels of pixelBytes. True when the rectangle is not
// empty, the sizes are positive, rowBytes holds a row and all rows lie within the
// block's payload.
bool TileFitsBlock(const KLRect& tile, std::int32_t rowBytes, std::int32_t pixelBytes, std::uint32_t blockSize);
