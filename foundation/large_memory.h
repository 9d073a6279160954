#pragma once
// Memory for large arrays that are filled soon after they are made (a sort's per-row values, the
// texts of a dictionary, the records of a library). A page of fresh memory costs the system its
// clearing and a fault when it is first touched; 512 faults of 4 KiB cost many times one fault of a
// 2 MiB huge page. These blocks are mapped aligned to 2 MiB and asked for as huge pages: a hint, so
// that where the system gives none the pages are faulted in as they are touched, as on the heap.
// Thread: any.

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

constexpr size_t kHugePageBytes = size_t(2) << 20;  // on x86-64 and arm64

// Returns: `bytes` rounded up to whole huge pages, mapped at a multiple of kHugePageBytes and
// reading zero; null when the system has no memory for it.
void* MapHugePages(size_t bytes);
// Gives back a block MapHugePages returned for `bytes`.
void UnmapHugePages(void* block, size_t bytes);

// An allocator whose blocks of a megabyte or more come from MapHugePages and smaller ones from the
// heap; for vectors that grow to millions of items.
template <typename T>
class LargeAllocator {
public:
    using value_type = T;

    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (!IsLarge(count))
            return std::allocator<T>().allocate(count);
        if (void* block = MapHugePages(count * sizeof(T)))
            return static_cast<T*>(block);
        throw std::bad_alloc();
    }
    void deallocate(T* items, size_t count) noexcept
    {
        if (IsLarge(count))
            UnmapHugePages(items, count * sizeof(T));
        else
            std::allocator<T>().deallocate(items, count);
    }

    template <typename U>
    bool operator==(const LargeAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static bool IsLarge(size_t count) { return count >= kHugePageBytes / 2 / sizeof(T); }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;
