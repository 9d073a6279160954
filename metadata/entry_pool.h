#pragma once
// CEntryPool: memory for the many records one loader makes at once (the songs of a library file).
// Made one by one on the heap, a library of 200,000 songs takes millions of small blocks and touches
// each new page of memory with its own fault; the pool hands out pieces of 2 MiB chunks instead,
// each mapped in one step (as a huge page where the system allows). A chunk goes back to the system
// when every piece of it has been freed and its pool has moved on or gone; a freed piece is not
// reused before that, so the pool serves records that are made once and kept.
//
// Thread: a pool serves only the thread that opened a Scope on it; pieces may be freed on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>

class CEntryPool {
public:
    CEntryPool();
    ~CEntryPool();
    CEntryPool(const CEntryPool&) = delete;
    CEntryPool& operator=(const CEntryPool&) = delete;

    // While a scope lives, the pooled allocations of its thread (below) come from `pool`.
    class Scope {
    public:
        explicit Scope(CEntryPool& pool);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CEntryPool* m_previous;
    };

    // A new page of memory costs the system its clearing when it is first touched, which for a large
    // library is more than its reading. From here until StopPrefault (or the pool goes) a helper
    // thread maps and touches the next few chunks ahead of the pool, so that the clearing runs beside
    // the loader on another core; the pool maps a chunk itself whenever none is ready.
    void StartPrefault();
    // Stops the helper and gives back the chunks it made that the pool did not take.
    void StopPrefault();

    // Returns: `bytes` aligned to `alignment` (a power of two up to 16) from the calling thread's
    // scoped pool, or null when there is no scope, the request is too large for a chunk or no chunk
    // can be mapped.
    static void* AllocateScoped(size_t bytes, size_t alignment = 16);
    // The bytes of pooled allocations so far, over all pools (those of a pool counted when it moves
    // on to a new chunk or goes).
    static size_t GetPooledBytes();
    // Frees a piece that AllocateScoped returned; any thread.
    static void FreePiece(void* piece);
    // For a second holder of a piece's bytes (or of bytes inside it): one more FreePiece, given any
    // address inside the piece, frees it. The piece must not have been freed yet. Any thread.
    static void HoldPiece(const void* piece);

    // For objects that may be made inside or outside a scope (class operator new and delete): a
    // pooled piece in a scope, a heap block otherwise; Delete tells them apart.
    static void* New(size_t bytes);
    static void Delete(void* object);

private:
    struct Chunk;
    struct Prefaulter;
    static Chunk* MapChunk();
    static Chunk* ChunkOf(const void* piece);
    // A chunk made ahead by the helper, or one mapped here.
    Chunk* NextChunk();
    static void ReleaseChunk(Chunk* chunk, int64_t counts);
    // Gives back what the pool holds on its chunk (see m_chunk) and counts its pieces' bytes.
    void LeaveChunk();

    // The chunk pieces are cut from. The pool holds one count on it, and counts for every piece it
    // may yet cut, taken in one step when the chunk is mapped, so that a piece costs no atomic
    // operation; those not used are given back when the pool leaves the chunk.
    Chunk* m_chunk = nullptr;
    size_t m_used = 0;
    int64_t m_pieces = 0;     // cut from the chunk so far
    size_t m_pieceBytes = 0;  // their bytes, not yet added to the pooled bytes
    std::unique_ptr<Prefaulter> m_prefaulter;
};
