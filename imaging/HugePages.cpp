/*
 * Rounds block ends to huge page borders and passes the whole pages between to madvise, ignoring
 * its result.
 */
#include "imaging/HugePages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

// 2 MiB; the masks below need a power of two.
constexpr size_t kHugePage = size_t(2) << 20;

} // namespace

void PreferHugePages(void* data, size_t size)
{
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void ReleaseHugePages(void* data, size_t size)
{
    // Rounded inward, because dropping a partly covered page would zero bytes outside the range.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void* AllocateLargeBlock(size_t size)
{
    if (size < kHugePage)
        return std::malloc(size);
    // Whole huge pages, so that the block's last part is one too.
    const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    // The rounding wrapped around for a size near the type's limit.
    if (rounded < size)
        return nullptr;
    // The size must be a multiple of the alignment.
    void* block = std::aligned_alloc(kHugePage, rounded);
    if (block)
        PreferHugePages(block, rounded);
    return block;
}
