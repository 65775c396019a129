/*
 * Detects the processor's widest vectors once and keeps the width in use in one atomic shared by
 * the whole process, which VectorKernel reads when it picks a function.
 */
#include "effects/VectorWidth.h"

#include <algorithm>
#include <atomic>

int32_t WidestVectorSupported()
{
    static const int32_t widest = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f"))
            return 512;
        return __builtin_cpu_supports("avx2") ? 256 : 128;
    }();
    return widest;
}

namespace {

std::atomic<int32_t>& WidthInUse()
{
    static std::atomic<int32_t> width{WidestVectorSupported()};
    return width;
}

} // namespace

int32_t UseVectorWidth(int32_t bits)
{
    const int32_t widest = WidestVectorSupported();
    const int32_t width = bits <= 0 ? widest : std::min(bits, widest);
    // Rounds down to a compiled width: 300 gives 256, and 64 gives 128.
    const int32_t used = width >= 512 ? 512 : (width >= 256 ? 256 : 128);
    // Relaxed order is enough because the number stands alone and publishes no other data.
    WidthInUse().store(used, std::memory_order_relaxed);
    return used;
}

int32_t VectorWidthInUse()
{
    return WidthInUse().load(std::memory_order_relaxed);
}
