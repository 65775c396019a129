#pragma once
// Rows of a source that is still being read from the top (a file being decoded),
// as a thread-safe wait answers about them.
#include <chrono>
#include <functional>

enum class SourceRows
{
    Arrived, // the rows asked for are there
    Pending, // not yet: the wait's time ran out
    Never,   // the read has ended without them (a damaged file, a read given up)
};

// Waits at most `timeout` for rows 0 .. rows - 1. Callable on any thread at once; it
// neither runs events nor asks the user anything.
using SourceRowsWait = std::function<SourceRows(int rows, std::chrono::milliseconds timeout)>;
