#pragma once
// Large pixel memory in huge pages: a buffer of tens of megabytes then arrives in a
// few dozen page faults instead of tens of thousands (each of which the kernel takes
// and zeroes alone), which matters most when many threads touch fresh memory at once.
// Only a hint: where the system refuses it, the memory works the same.
#include <cstddef>

// Asks for huge pages over the whole huge pages inside [data, data + size).
void PreferHugePages(void* data, size_t size);

// At least size bytes, aligned to a huge page and marked for huge pages when size is
// large enough to be worth it; nullptr when the memory cannot be had. Free with
// std::free.
void* AllocateLargeBlock(size_t size);

// Gives the whole huge pages inside [data, data + size) of a block of our own back to
// the system: the memory stays ours and reads as zero when next touched, which faults
// in fresh pages again. A block reused for less than it holds drops its idle end this
// way, so that it keeps no more memory resident than a fresh block would.
void ReleaseHugePages(void* data, size_t size);
