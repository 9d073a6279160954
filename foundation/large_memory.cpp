/*
 * Maps memory in whole 2 MiB pages, aligned by hand, and unmaps it again by the same rounding.
 */
#include "foundation/large_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

// The mask works because a huge page is a power of two: 3 MiB becomes 4 MiB, while 4 MiB stays.
size_t WholePages(size_t bytes) { return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1); }

}  // namespace

void* MapHugePages(size_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX / 2)
        return nullptr;
    const size_t length = WholePages(bytes);
    // A huge page more than asked for, then the unaligned ends are given back.
    void* mapped = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    // For 4 MiB mapped from 5 to 11 MiB, aligned is 6 MiB, and 1 MiB is given back at each end.
    const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t(kHugePageBytes - 1);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const uintptr_t end = start + length + kHugePageBytes; end > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
    void* block = reinterpret_cast<void*>(aligned);
    madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void UnmapHugePages(void* block, size_t bytes)
{
    if (block)
        munmap(block, WholePages(bytes));
}
