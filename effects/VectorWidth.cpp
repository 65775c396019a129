#include "effects/VectorWidth.h"

#include <algorithm>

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

int32_t UsableVectorWidth(int32_t bits)
{
    const int32_t widest = WidestVectorSupported();
    const int32_t width = bits <= 0 ? widest : std::min(bits, widest);
    return width >= 512 ? 512 : (width >= 256 ? 256 : 128);
}
