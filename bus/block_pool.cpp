/*
 * Hands out fixed-size blocks from a lock-free stack of free block indices. Take pops an index and
 * Give pushes it back, both by compare-and-swap on m_free; Grow, under the mutex, adds a slab and
 * pushes its blocks one by one through Give. Callers see only the memory after the header, so the
 * link and the index survive while a block is in use.
 */
#include "bus/block_pool.h"

#include <new>

#include "foundation/realtime_thread.h"

CBlockPool::~CBlockPool()
{
    uint32_t slabs = m_slabCount.load();
    for (uint32_t i = 0; i < slabs; ++i)
        ::operator delete[](m_slabs[i].load(), std::align_val_t{16});
}

unsigned char* CBlockPool::BlockAt(uint32_t index) const
{
    // With 256 blocks per slab, index 600 is block 88 of slab 2.
    unsigned char* slab = m_slabs[index / m_slabBlocks].load(std::memory_order_acquire);
    return slab + static_cast<size_t>(index % m_slabBlocks) * m_blockSize;
}

// A free block keeps the index + 1 of the next free block in its first bytes.
std::atomic<uint32_t>* CBlockPool::NextOf(uint32_t index) const
{
    return reinterpret_cast<std::atomic<uint32_t>*>(BlockAt(index));
}

bool CBlockPool::Grow()
{
    CheckNotRealtime("a pool grows");
    std::lock_guard<std::mutex> guard(m_growLock);
    uint32_t slab = m_slabCount.load();
    if (slab >= kMaxSlabs)
        return false;
    auto* memory =
        static_cast<unsigned char*>(::operator new[](m_blockSize* m_slabBlocks, std::align_val_t{16}, std::nothrow));
    if (!memory)
        return false;
    // The slab pointer must be stored before the first Give below, since BlockAt needs it to reach
    // a block.
    m_slabs[slab].store(memory, std::memory_order_release);
    m_slabCount.store(slab + 1, std::memory_order_release);
    m_blockTotal.fetch_add(m_slabBlocks, std::memory_order_relaxed);
    uint32_t first = slab * m_slabBlocks;
    for (uint32_t i = 0; i < m_slabBlocks; ++i) {
        unsigned char* start = BlockAt(first + i);
        new (start) std::atomic<uint32_t>(0);
        *reinterpret_cast<uint32_t*>(start + sizeof(uint32_t)) = first + i;
        Give(start + kHeader);
    }
    return true;
}

void* CBlockPool::Take() noexcept
{
    for (;;) {
        uint64_t head = m_free.load(std::memory_order_acquire);
        uint32_t indexPlusOne = static_cast<uint32_t>(head);
        if (indexPlusOne == 0) {
            if (IsRealtimeThread() || !Grow())
                return nullptr;
            continue;
        }
        uint32_t index = indexPlusOne - 1;
        // Another thread may have taken this block already. The read still hits valid memory,
        // because slabs stay allocated, and the exchange below then fails on the changed head.
        uint32_t next = NextOf(index)->load(std::memory_order_relaxed);
        // Raising the count on each change makes a head that was popped and pushed back look
        // different, so a stale next is not installed.
        uint64_t replacement = ((head >> 32) + 1) << 32 | next;
        if (m_free.compare_exchange_weak(head, replacement, std::memory_order_acq_rel, std::memory_order_acquire))
            return BlockAt(index) + kHeader;
    }
}

void CBlockPool::Give(void* block) noexcept
{
    if (!block)
        return;
    unsigned char* start = static_cast<unsigned char*>(block) - kHeader;
    uint32_t index = *reinterpret_cast<uint32_t*>(start + sizeof(uint32_t));
    std::atomic<uint32_t>* link = NextOf(index);
    uint64_t head = m_free.load(std::memory_order_acquire);
    for (;;) {
        // Written again on each retry, as a failed exchange loads a new head.
        link->store(static_cast<uint32_t>(head), std::memory_order_relaxed);
        uint64_t replacement = ((head >> 32) + 1) << 32 | (index + 1);
        if (m_free.compare_exchange_weak(head, replacement, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}

void CBlockPool::Reserve(uint32_t count)
{
    // Grows by whole slabs: a count of 300 with 256 blocks per slab makes 512. It stops early when
    // Grow fails.
    while (m_blockTotal.load() < count)
        if (!Grow())
            return;
}
