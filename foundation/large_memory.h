#pragma once
// Memory for large arrays that are filled soon after they are made (a sort's per-row values, the
// texts of a dictionary, the records of a library). A page of fresh memory costs the system its
// clearing and a fault when it is first touched; 512 faults of 4 KiB cost many times one fault of a
// 2 MiB huge page. These blocks are mapped aligned to 2 MiB and asked for as huge pages: a hint, so
// that where the system gives none the pages are faulted in as they are touched, as on the heap.
// Thread: any.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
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

// An array of plain items (all bytes zero for a zero item) that reads zero where it is made or
// grown, for millions of items: mapped blocks read zero already, so making one writes nothing and
// growing one writes only the items it keeps. One thread at a time.
template <typename T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ZeroedArray() = default;
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;
    ZeroedArray(ZeroedArray&& other) noexcept
        : m_items(std::exchange(other.m_items, nullptr)), m_size(std::exchange(other.m_size, size_t(0)))
    {
    }
    ~ZeroedArray() { Free(m_items, m_size); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T& operator[](size_t at) { return m_items[at]; }
    const T& operator[](size_t at) const { return m_items[at]; }
    T* begin() { return m_items; }
    T* end() { return m_items + m_size; }

    // Grows to `size` items, the new ones zero; a smaller size changes nothing. Throws
    // std::bad_alloc when the system has no memory for it (the array is then unchanged).
    void Grow(size_t size)
    {
        if (size <= m_size)
            return;
        T* items = Allocate(size);
        if (m_size)
            std::memcpy(static_cast<void*>(items), m_items, m_size * sizeof(T));
        Free(m_items, m_size);
        m_items = items;
        m_size = size;
    }

private:
    static bool IsLarge(size_t count) { return count >= kHugePageBytes / 2 / sizeof(T); }
    static T* Allocate(size_t count)
    {
        void* block = count > SIZE_MAX / sizeof(T) ? nullptr
                      : IsLarge(count)             ? MapHugePages(count * sizeof(T))
                                                   : std::calloc(count, sizeof(T));
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    static void Free(T* items, size_t count)
    {
        if (!items)
            return;
        if (IsLarge(count))
            UnmapHugePages(items, count * sizeof(T));
        else
            std::free(items);
    }

    T* m_items = nullptr;
    size_t m_size = 0;
};
