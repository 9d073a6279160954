#pragma once
// A pool of fixed-size memory blocks shared by all threads. Taking and giving back a block are a
// compare-and-swap each: no lock, no system allocation. The pool grows by whole slabs (under a
// mutex, with one allocation) only when it runs dry on a thread that is not real-time; slabs are never
// given back. A real-time thread (see realtime_thread.h) that finds the pool dry gets null: the pool
// is reserved at start-up so that the audio thread never allocates.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

class CBlockPool {
public:
    // `blockSize` bytes per block (rounded up to 16), `slabBlocks` blocks per slab.
    constexpr CBlockPool(size_t blockSize, uint32_t slabBlocks)
        : m_blockSize(((blockSize + 15) & ~size_t{15}) + kHeader), m_slabBlocks(slabBlocks)
    {
    }
    ~CBlockPool();
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;

    // Thread: any. Returns: a block of BlockSize() bytes; null when memory is exhausted, or on a
    // real-time thread when no block is free.
    void* Take() noexcept;
    // Thread: any. `block` came from Take of this pool.
    void Give(void* block) noexcept;
    // Makes sure that at least `count` blocks exist (warm-up before real-time use).
    void Reserve(uint32_t count);

    size_t BlockSize() const { return m_blockSize - kHeader; }
    uint32_t GetBlockCount() const { return m_blockTotal.load(std::memory_order_relaxed); }

private:
    static constexpr uint32_t kMaxSlabs = 4096;
    // Each block starts with a hidden header: the free-list link and the block's own index.
    static constexpr size_t kHeader = 16;

    bool Grow();
    unsigned char* BlockAt(uint32_t index) const;
    std::atomic<uint32_t>* NextOf(uint32_t index) const;

    size_t m_blockSize;
    uint32_t m_slabBlocks;
    // Free list head: the low 32 bits hold block index + 1 (0 = empty), the high 32 a change count
    // that defeats the ABA problem.
    std::atomic<uint64_t> m_free{0};
    std::atomic<unsigned char*> m_slabs[kMaxSlabs] = {};
    std::atomic<uint32_t> m_slabCount{0};
    std::atomic<uint32_t> m_blockTotal{0};
    std::mutex m_growLock;
};
