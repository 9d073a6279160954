#include "metadata/entry_pool.h"

#include "foundation/large_memory.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

constexpr size_t kChunkBytes = kHugePageBytes;
constexpr size_t kAlign = 16;
constexpr size_t kHeader = 16;  // before each object of New: whether it came from a pool

thread_local CEntryPool* t_scoped = nullptr;
std::atomic<size_t> g_pooledBytes{0};

size_t RoundUp(size_t bytes, size_t alignment) { return (bytes + alignment - 1) & ~(alignment - 1); }

}  // namespace

// At the start of each chunk; chunks are aligned to their size, so a piece finds its chunk.
struct CEntryPool::Chunk {
    std::atomic<int64_t> count;  // pieces not yet freed, plus one while a pool cuts from the chunk
};

constexpr size_t kFirstPiece = (sizeof(std::atomic<int64_t>) + kAlign - 1) & ~(kAlign - 1);
// Counts a pool takes on a fresh chunk for the pieces it may cut (each takes at least one byte).
constexpr int64_t kPieceCounts = int64_t(kChunkBytes);

// Chunks made ahead of the pool on a helper thread; at most kAhead wait at a time.
struct CEntryPool::Prefaulter {
    static constexpr size_t kAhead = 8;
    static constexpr size_t kPage = 4096;
    void Run()
    {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            wake.wait(hold, [this] { return stopping || ready.size() < kAhead; });
            if (stopping)
                return;
            hold.unlock();
            Chunk* chunk = MapChunk();
            if (chunk) {
                // Every page is touched once (with huge pages the first touch brings in the whole
                // chunk); the memory reads zero, so writing zero changes nothing.
                auto* bytes = reinterpret_cast<volatile uint8_t*>(chunk);
                for (size_t at = kPage; at < kChunkBytes; at += kPage)
                    bytes[at] = 0;
            }
            hold.lock();
            if (!chunk)
                return;  // no memory: the pool maps its own
            ready.push_back(chunk);
        }
    }
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Chunk*> ready;
    bool stopping = false;
    std::thread thread;
};

CEntryPool::CEntryPool() = default;

CEntryPool::~CEntryPool()
{
    LeaveChunk();
    StopPrefault();
}

void CEntryPool::StartPrefault()
{
    if (m_prefaulter)
        return;
    m_prefaulter = std::make_unique<Prefaulter>();
    Prefaulter* helper = m_prefaulter.get();
    try {
        helper->thread = std::thread([helper] { helper->Run(); });
    } catch (const std::system_error&) {
        m_prefaulter.reset();  // no thread: the pool maps its chunks itself
    }
}

void CEntryPool::StopPrefault()
{
    if (!m_prefaulter)
        return;
    {
        std::lock_guard<std::mutex> hold(m_prefaulter->mutex);
        m_prefaulter->stopping = true;
    }
    m_prefaulter->wake.notify_all();
    m_prefaulter->thread.join();
    for (Chunk* chunk : m_prefaulter->ready)
        ReleaseChunk(chunk, 1 + kPieceCounts);
    m_prefaulter.reset();
}

CEntryPool::Chunk* CEntryPool::NextChunk()
{
    if (m_prefaulter) {
        std::unique_lock<std::mutex> hold(m_prefaulter->mutex);
        if (!m_prefaulter->ready.empty()) {
            Chunk* chunk = m_prefaulter->ready.front();
            m_prefaulter->ready.pop_front();
            hold.unlock();
            m_prefaulter->wake.notify_one();
            return chunk;
        }
    }
    return MapChunk();
}

void CEntryPool::LeaveChunk()
{
    if (!m_chunk)
        return;
    g_pooledBytes.fetch_add(m_pieceBytes, std::memory_order_relaxed);
    ReleaseChunk(m_chunk, 1 + kPieceCounts - m_pieces);
    m_chunk = nullptr;
    m_pieces = 0;
    m_pieceBytes = 0;
}

CEntryPool::Scope::Scope(CEntryPool& pool) : m_previous(t_scoped) { t_scoped = &pool; }

CEntryPool::Scope::~Scope() { t_scoped = m_previous; }

CEntryPool::Chunk* CEntryPool::ChunkOf(const void* piece)
{
    return reinterpret_cast<Chunk*>(reinterpret_cast<uintptr_t>(piece) & ~uintptr_t(kChunkBytes - 1));
}

CEntryPool::Chunk* CEntryPool::MapChunk()
{
    // Aligned to its size, and one huge page rather than 512 faults of 4 KiB each where the system
    // allows.
    void* chunk = MapHugePages(kChunkBytes);
    if (!chunk)
        return nullptr;
    return new (chunk) Chunk{{1 + kPieceCounts}};
}

void CEntryPool::ReleaseChunk(Chunk* chunk, int64_t counts)
{
    if (chunk->count.fetch_sub(counts, std::memory_order_acq_rel) == counts) {
        chunk->~Chunk();
        UnmapHugePages(chunk, kChunkBytes);
    }
}

size_t CEntryPool::GetPooledBytes() { return g_pooledBytes.load(std::memory_order_relaxed); }

void* CEntryPool::AllocateScoped(size_t bytes, size_t alignment)
{
    CEntryPool* pool = t_scoped;
    if (!pool || bytes == 0 || bytes > kChunkBytes / 8 || alignment == 0 || alignment > kAlign ||
        (alignment & (alignment - 1)))
        return nullptr;
    if (pool->m_chunk)
        pool->m_used = RoundUp(pool->m_used, alignment);
    if (!pool->m_chunk || pool->m_used + bytes > kChunkBytes) {
        Chunk* fresh = pool->NextChunk();
        if (!fresh)
            return nullptr;
        pool->LeaveChunk();
        pool->m_chunk = fresh;
        pool->m_used = kFirstPiece;
    }
    void* piece = reinterpret_cast<uint8_t*>(pool->m_chunk) + pool->m_used;
    pool->m_used += bytes;
    pool->m_pieceBytes += bytes;
    ++pool->m_pieces;
    return piece;
}

void CEntryPool::FreePiece(void* piece)
{
    if (!piece)
        return;
    ReleaseChunk(ChunkOf(piece), 1);
}

void CEntryPool::HoldPiece(const void* piece)
{
    Chunk* chunk = ChunkOf(piece);
    // The scoped pool's own chunk: one of the counts it holds for pieces still to be cut, as long as
    // one is left for each byte still to be cut (every piece takes at least one).
    CEntryPool* pool = t_scoped;
    if (pool && pool->m_chunk == chunk && pool->m_pieces + int64_t(kChunkBytes - pool->m_used) < kPieceCounts) {
        ++pool->m_pieces;
        return;
    }
    chunk->count.fetch_add(1, std::memory_order_relaxed);
}

void* CEntryPool::New(size_t bytes)
{
    uint8_t* block = static_cast<uint8_t*>(AllocateScoped(bytes + kHeader));
    bool pooled = block != nullptr;
    if (!block)
        block = static_cast<uint8_t*>(::operator new(bytes + kHeader));
    *reinterpret_cast<uint64_t*>(block) = pooled ? 1 : 0;
    return block + kHeader;
}

void CEntryPool::Delete(void* object)
{
    if (!object)
        return;
    uint8_t* block = static_cast<uint8_t*>(object) - kHeader;
    if (*reinterpret_cast<uint64_t*>(block))
        FreePiece(block);
    else
        ::operator delete(block);
}
