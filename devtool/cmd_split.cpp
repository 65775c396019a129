// "split" and "squares": print the tiles the splitters cut a rectangle into, in the
// order the render and the transfers number them.
#include <climits>
#include <cstdio>
#include <string>

#include "devtool/DevArgs.h"
#include "devtool/DevCommand.h"
#include "imaging/KLRect.h"

namespace {

// Turns command-line integers into a rectangle and prints what the tile or square splitter
// returns, one result per line as left, top, right, bottom. Both commands make sure there are
// exactly five arguments before they parse, because ParseRect indexes the list without looking at
// its length. The registrars at the end tie the two functions to their command names.
KLRect ParseRect(const DevCommandArgs& args)
{
    const char* names[] = {"left", "top", "right", "bottom"};
    int32_t v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = int32_t(ParseDevInteger(args[size_t(i)], INT32_MIN, INT32_MAX, names[i]));
    return {v[0], v[1], v[2], v[3]};
}

void Print(const KLRectList& tiles)
{
    for (const KLRect& t : tiles)
        std::printf("%d %d %d %d\n", t.left, t.top, t.right, t.bottom);
}

int RunSplit(const DevCommandArgs& args)
{
    if (args.size() != 5)
        throw DevUsageError{"expected 5 arguments"};
    const KLRect rect = ParseRect(args);
    // The limits 1 and 1048576 (1 << 20) are positive and fit into unsigned, so the conversion
    // keeps the value.
    const auto n = unsigned(ParseDevInteger(args[4], 1, 1 << 20, "tile count"));
    Print(SplitRectIntoTiles(rect, n));
    return 0;
}

int RunSquares(const DevCommandArgs& args)
{
    if (args.size() != 5)
        throw DevUsageError{"expected 5 arguments"};
    const KLRect rect = ParseRect(args);
    const auto side = int32_t(ParseDevInteger(args[4], 1, INT32_MAX, "side"));
    Print(SplitRectIntoSquares(rect, side));
    return 0;
}

DevCommandRegistrar regSplit("split", "split L T R B N              print the N tiles of the rectangle, one per line",
                             &RunSplit);
DevCommandRegistrar regSquares("squares", "squares L T R B SIDE         print the SIDE x SIDE squares of the rectangle",
                               &RunSquares);

} // namespace
