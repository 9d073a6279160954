#pragma once
// CScratchDynBuffer: the block cache of one player (a deck, a sample slot). The loaded song's decoded
// and emphasised audio lives in a ring of blocks around the play position, each block with its
// analysis records. Six loop caches keep the audio at the song's first five cue points and at its
// current loop decoded while the play position is far away, and a jump window lets the render go on
// playing the old audio across a jump until the new blocks exist.
//
// Threads: the reader thread fills the cache (FillRange, records, emphasis); the render fetches
// frames on the audio thread and never waits (no lock; a missing block is a failed fetch); the screens
// copy records or read them in place (CHeldRecords) and tell by their stamps whether they changed.
// Every record write happens under the write lock (the reader holds it per block, the main thread for
// its setup calls); records are read through the register-and-check protocol of
// CDynBufferBlock. A whole-song wrap shifts an atomic ring offset instead of rebuilding the slot
// table. A present block whose analysis changes (its neighbour arrived) is rewritten by copy and
// swap: a spare record takes the new contents, is published and swapped into the slot, and the old
// record is retired as the next spare once its readers have left; no record the render may read is
// ever freed while the cache lives.

#include "bus/message_dispatcher.h"
#include "deck/block_format.h"
#include "deck/dyn_buffer_block.h"
#include "foundation/lock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class CBufferReader;
class CSongInfo;

// The window of blocks around one marker position.
class CBlockWindow {
public:
    CBlockWindow(int32_t lengthMs, int32_t cacheLengthMs, int32_t blockCount, int32_t frames, int32_t subBlocks);
    ~CBlockWindow();
    CBlockWindow(const CBlockWindow&) = delete;
    CBlockWindow& operator=(const CBlockWindow&) = delete;

    // Writer side. -1 empties the window; otherwise its first block becomes max(0, ms / ms per block -
    // window / 2) and, when that changes, every record is emptied.
    void SetCentre(int32_t ms);
    // Like SetCentre, but the blocks that stay inside the window keep their records.
    void SlideTo(int32_t ms);
    void Empty();
    void SetFrameCount(int32_t frames);
    // Returns: the record for `block`, or null outside the window (the record may hold another block).
    CDynBufferBlock* Slot(int32_t block) const noexcept;
    // Puts `record` in the place of `block` (inside the window). Returns: the record it replaced.
    CDynBufferBlock* Replace(int32_t block, CDynBufferBlock* record) noexcept;
    // Returns: the first block of the window whose record does not hold it, or false.
    bool FindMissing(int32_t lastBlock, int32_t* block) const;
    int32_t GetFirstBlock() const noexcept { return m_firstBlock.load(std::memory_order_acquire); }
    int32_t GetWindowBlocks() const { return m_windowBlocks; }
    size_t GetStorageBytes() const;

private:
    int32_t FirstBlockFor(int32_t ms) const;

    int32_t m_centreMs = -1;
    std::atomic<int32_t> m_firstBlock{kEmptyBlockIndex};
    int32_t m_windowBlocks;
    int32_t m_msPerBlock;
    std::atomic<CDynBufferBlock*>* m_records;
    CDynBufferBlock** m_scratch;
};

// Which contents a screen read of a block's records saw: the record that held the block and how
// often it had been written, in the cache's geometry. Equal stamps mean equal records.
struct CRecordStamp {
    const CDynBufferBlock* record = nullptr;
    uint32_t writes = 0;
    uint32_t geometry = 0;
    bool operator==(const CRecordStamp&) const = default;
};

// The two windows (start and end) of one marker.
struct CLoopAudioCache {
    CLoopAudioCache(int32_t lengthMs, int32_t cacheLengthMs, int32_t blockCount, int32_t frames, int32_t subBlocks)
        : start(lengthMs, cacheLengthMs, blockCount, frames, subBlocks),
          end(lengthMs, cacheLengthMs, blockCount, frames, subBlocks)
    {
    }
    // Start window at the marker's start when its kind is set and its start is not -1; end window at
    // its end for loops (kinds 2 and 3); the rest emptied.
    void Follow(int32_t kind, int32_t startMs, int32_t endMs);
    void Empty()
    {
        start.Empty();
        end.Empty();
    }
    CBlockWindow start;
    CBlockWindow end;
};

class CScratchDynBuffer : public CMessageReceiver {
public:
    static constexpr int kLoopCaches = 6;
    static constexpr int kMaxSegments = 10;

    // Takes the geometry from `format` (not owned; it must outlive the cache).
    explicit CScratchDynBuffer(CBlockFormat* format);
    ~CScratchDynBuffer() override;
    CScratchDynBuffer(const CScratchDynBuffer&) = delete;
    CScratchDynBuffer& operator=(const CScratchDynBuffer&) = delete;

    bool Receive(int message, intptr_t value, void* sender) override;

    // ---- Setup (main thread; the reader's thread is stopped or waits on the write lock).
    // Stops and deletes the current reader, takes `reader` (owned) and starts its thread.
    void SetReader(CBufferReader* reader);
    CBufferReader* GetReader() const { return m_reader; }
    // Thread: any. Whether the reader's buffer is filled below `fill`; false without a reader and while
    // the reader is being replaced (never waits for that).
    bool IsReaderBelow(float fill);
    // Empties every record and loop cache; range and play block 0, playing forward.
    void Reset();
    // Rebuilds the geometry for the requested cache length when it changed (forgets reader and song).
    virtual void ApplyCacheLength();
    void SetRequestedCacheLengthMs(int32_t ms) { m_requestedCacheLengthMs = ms; }
    int32_t GetRequestedCacheLengthMs() const { return m_requestedCacheLengthMs; }
    // Takes the song (not owned; the deck holds its reference).
    void SetSong(CSongInfo* song);
    CSongInfo* GetSong() const { return m_song; }
    // Frames per block at `rate`; posts kDynBufferInitialized.
    void SetSampleRate(double rate);
    // Whether a block at `rate` fits the blocks' room (songs above the highest rate do not: the
    // formats refuse them, and the cache leaves such a song uninitialised).
    bool HoldsRate(double rate) const;
    void SetCurrentLoop(int32_t index);
    void SetInitialised(bool initialised) { m_initialised.store(initialised, std::memory_order_release); }
    bool IsInitialised() const { return m_initialised.load(std::memory_order_acquire); }
    // Refreshes the five cue-point caches from the song.
    void RefreshCueCaches();

    // ---- Reader side (reader thread).
    // Returns: true with the blocks to decode next in [first, end).
    virtual bool GetFillRange(int32_t* first, int32_t* end);
    // Re-indexes blocks decoded one song length ahead of or behind the play block.
    virtual void FollowSongWrap();
    // Moves a decoded copy of `block` (from a loop cache or one song length away) into its ring slot.
    void AdoptCachedBlock(int32_t block);
    // Empties the record's index before it is overwritten, and updates the present range.
    void InvalidateBlock(CDynBufferBlock* record);
    // Publishes `record` as `block` in its ring slot (copying it there when it is another record) and
    // offers it to the loop caches.
    void StoreBlock(int32_t block, CDynBufferBlock* record);
    bool FindMissingLoopBlock(int32_t* block);
    // Returns: the loop-cache record (start windows first) whose window covers `block`, or null.
    CDynBufferBlock* GetLoopCacheBlock(int32_t block);
    void OfferBlockToLoopCaches(int32_t block, CDynBufferBlock* record);
    // Returns: the record holding `block` (ring or loop caches), or null.
    CDynBufferBlock* GetBlock(int32_t block) const;
    // Returns: the ring slot of `block`, whatever it holds.
    CDynBufferBlock* GetRingRecord(int32_t block) const noexcept;
    // Rewriting a present block by copy and swap (reader thread, holding the write lock). Returns: a
    // private copy of the record holding `block`, or null when the block is not present or both
    // spares are out. The copy is either committed or returned.
    CDynBufferBlock* CheckOutBlock(int32_t block);
    // Swaps `copy` in for every record holding `block` (ring slot and loop caches); the readers see the
    // old or the new record, never a mixture.
    void CommitBlock(int32_t block, CDynBufferBlock* copy);
    void ReturnBlock(CDynBufferBlock* copy);
    int32_t GetLastBlock() const noexcept { return m_lastBlock.load(std::memory_order_relaxed); }
    // The emphasis filter over the reader's blocks. Emphasis returns: false when a sample was not a
    // finite number (it became 0).
    void ResetEmphasis();
    bool PrimeEmphasis(float* left, float* right, int32_t frames);
    bool ApplyEmphasis(CDynBufferBlock* record, int32_t first, int32_t frames);
    // How well the ring is filled in the play direction, 0..1.
    float GetFill() const;
    CLock& GetWriteLock() { return m_writeLock; }

    // ---- Render side. Thread: audio; none of these waits.
    void SetPlayForward(bool forward) noexcept { m_playForward.store(forward, std::memory_order_relaxed); }
    bool IsPlayingForward() const noexcept { return m_playForward.load(std::memory_order_relaxed); }
    // Copies frames [first, end) into the two arrays. With `jump` the old audio around the last
    // position is kept in the jump window, indexed as if it continued from `newPosition`; `jumped`
    // tells when the new blocks took over from it. Returns: true on success.
    bool GetFrames(float* left, float* right, int32_t first, int32_t end, double newPosition, double lastPosition,
                   bool jump, bool* jumped) noexcept;
    // Pointers into the jump window for [first, end), or null when the range is not inside it.
    void GetJumpWindow(int32_t first, int32_t end, const float** left, const float** right,
                       double* fraction) const noexcept;
    // Analysis queries at a position in seconds; false or nothing when the block is not present.
    bool CopyAnalysisRecordAt(double seconds, CBandRecord* destination) const noexcept;
    bool IsOnsetAt(double seconds) const noexcept;
    // The onset that the sub-block at `seconds` links to, when at most `maxSeconds` away.
    bool FindNearestTransient(double maxSeconds, double seconds, double* result) const noexcept;
    // Returns: the highest cached and complete block below the last block, 0 when none.
    int32_t GetLastCompleteBlock() const noexcept;

    // ---- Screens (main thread).
    void Lock() { m_lock.Lock(); }
    void Unlock() { m_lock.Unlock(); }
    void GetLoadedBlockRange(int32_t* first, int32_t* end) const;
    int32_t GetSubBlockCount() const { return m_songSubBlocks.load(std::memory_order_relaxed); }
    int32_t GetMsPerBlock() const { return m_format->GetMsPerBlock(); }
    int32_t GetMaxFramesPerBlock() const { return m_maxFramesPerBlock; }
    float GetFramesPerSubBlock() const { return float(GetFramesPerBlock()) / float(m_subBlocksPerBlock); }
    // Band records of sub-blocks [first, end), wrapping with the song (the q-th repetition of the song
    // lies in the blocks from q x the song's block count). Returns: the count copied, 0 when a block
    // needed is not present (nothing is invented). A null destination only answers the count.
    int32_t CopyAnalysisRecords(int32_t first, int32_t end, CBandRecord* destination) const;
    // Onset records of [first, end) without wrap: sub-blocks before 0 or past the song are zeros.
    // Returns: the count, 0 unless every block needed lies in the present run around the play block.
    int32_t CopyOnsetRecords(int32_t first, int32_t end, COnsetRecord* destination) const;
    // The stamps of the blocks CopyOnsetRecords(first, end) reads, in order, into `stamps`. Returns:
    // false when one of them is missing.
    bool GetOnsetStamps(int32_t first, int32_t end, std::vector<CRecordStamp>* stamps) const;
    // The stamp of `block` when it lies in the present run around the play block. Returns: false
    // when it does not.
    bool GetRecordStamp(int32_t block, CRecordStamp* stamp) const noexcept;
    // Returns: a new array (delete[]) of the level records of [first, end), wrapping like
    // CopyAnalysisRecords; null when a block is missing.
    CLevelRecord* CopySpectra(int32_t first, int32_t end) const;
    // The same into `destination` (room for end - first records; nothing is allocated). Returns: the
    // count copied, 0 when a block is missing.
    int32_t CopyLevelRecords(int32_t first, int32_t end, CLevelRecord* destination) const;
    // The onset nearest `seconds` within `maxSeconds`: the earliest of the cluster nearest behind
    // (onsets at most 12 sub-blocks apart), else the first ahead.
    bool FindOnsetNear(double maxSeconds, double seconds, double* result) const noexcept;
    bool TryLockSlot() { return m_slotLock.TryLock(); }
    void LockSlot() { m_slotLock.Lock(); }
    void UnlockSlot() { m_slotLock.Unlock(); }

    // ---- Geometry.
    int32_t GetFramesPerBlock() const noexcept { return m_framesPerBlock.load(std::memory_order_relaxed); }
    int32_t GetBlockCount() const { return m_blockCount; }
    int32_t GetSubBlocksPerBlock() const { return m_subBlocksPerBlock; }
    int32_t GetTotalFrames() const noexcept { return m_totalFrames.load(std::memory_order_relaxed); }
    double GetSampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }
    int32_t GetPlayBlock() const noexcept { return m_playBlock.load(std::memory_order_relaxed); }
    int32_t GetLookAhead() const { return m_lookAhead; }
    int32_t GetLookBehind() const { return m_lookBehind; }
    const CBlockFormat* GetFormat() const { return m_format; }
    // Bytes of block storage held (ring, loop caches, jump window).
    size_t GetStorageBytes() const;

    // Presence: the ring slot or a loop cache holds the block.
    bool IsPresent(int32_t block) const noexcept;
    // The run of present blocks around the play block.
    virtual void GetContiguousRange(int32_t* first, int32_t* end) const;

    // Test hook: the play block the render would set.
    void SetPlayBlockForTest(int32_t block) { m_playBlock.store(block, std::memory_order_relaxed); }

protected:
    void Build();
    void Destroy();
    void UpdateRange();
    void CopyInitialisedToReader();
    void RefreshLoopCache(int index, int markerIndex);
    // Copies [first, end) (inside 0..total) from the blocks. Thread: audio.
    bool CopyFromBlocks(float* left, float* right, int32_t first, int32_t end) const noexcept;
    // The standard fetch without the jump window. Thread: audio.
    bool FetchFrames(float* left, float* right, int32_t first, int32_t end) noexcept;
    bool RangePresent(int32_t first, int32_t end) const noexcept;
    friend class CHeldRecords;
    // Registers a read of the record holding `block` (ring or loop caches). Returns: it, or null.
    CDynBufferBlock* BeginReadBlock(int32_t block) const noexcept;
    // The same in the ring slot only.
    CDynBufferBlock* BeginReadRing(int32_t block) const noexcept;
    // The same when the block lies in the present run around the play block and has records.
    CDynBufferBlock* BeginReadRun(int32_t block) const noexcept;
    double SubBlocksPerSecond() const noexcept;
    // Where the wrapped range [first, first + count) starts: the first song block index and the
    // sub-block within the song. Returns: false for an empty song.
    bool WrapSubBlocks(int32_t first, int32_t* count, int64_t* blockBase, int32_t* start) const;
    // Reads one onset flag; -1 when its block is missing.
    int OnsetFlag(int64_t subBlock) const noexcept;
    void ComputeEmphasisCoefficients();
    bool RunEmphasis(float* samples, int32_t frames, int channel);

    CBlockFormat* m_format;
    std::atomic<int32_t> m_framesPerBlock{0};
    int32_t m_blockCount = 0;
    std::atomic<bool> m_stereo{true};
    int32_t* m_wrapIndices = nullptr;
    int32_t m_ringMask = 0;
    std::atomic<CDynBufferBlock*>* m_ring = nullptr;
    CDynBufferBlock* RingSlot(int32_t i) const noexcept { return m_ring[i].load(std::memory_order_acquire); }
    // Records for copy-and-swap rewrites; a slot is out while its copy is being built.
    static constexpr int kSpares = 2;
    CDynBufferBlock* m_spares[kSpares] = {};
    bool m_spareOut[kSpares] = {};
    std::atomic<int32_t> m_ringOffset{0};
    CLoopAudioCache* m_loopCaches[kLoopCaches] = {};

    // Jump window (audio thread only).
    int32_t m_jumpWindowFrames = 0;
    float* m_jumpLeft = nullptr;
    float* m_jumpRight = nullptr;
    bool m_jumpWindowValid = false;  // the window holds the audio from before the last jump
    bool m_jumpWaiting = false;      // and plays in place of the new range until that is cached
    int32_t m_jumpWindowStart = 0;
    double m_lastRequestPosition = 0.0;
    double m_jumpFraction = 0.0;

    // Emphasis filter (reader thread only).
    float m_emphasisMid = 0.0f;
    float m_emphasisHigh = 0.0f;
    float m_emphasisRate = -1.0f;
    float m_oneMinusLow = 1.0f;
    float m_oneMinusHigh = 1.0f;
    float m_stateB[2] = {};
    float m_stateA[2] = {};

    int32_t m_currentLoopIndex = 0;
    std::atomic<int32_t> m_rangeFirst{0};
    std::atomic<int32_t> m_rangeEnd{0};
    std::atomic<int32_t> m_playBlock{0};
    int32_t m_lookAhead = 0;
    int32_t m_lookBehind = 0;
    std::atomic<int32_t> m_totalFrames{0};
    std::atomic<int32_t> m_lastBlock{-1};
    std::atomic<int32_t> m_songSubBlocks{0};
    int32_t m_maxFramesPerBlock = 0;
    int32_t m_cacheLengthMs = 0;
    int32_t m_requestedCacheLengthMs = 0;
    int32_t m_subBlocksPerBlock = 0;
    int32_t m_analysisRate = 0;
    std::atomic<double> m_sampleRate{0.0};
    std::atomic<bool> m_playForward{true};
    CBufferReader* m_reader = nullptr;
    std::mutex m_readerLock;  // held while the reader is replaced; other threads only try it
    CSongInfo* m_song = nullptr;
    std::atomic<bool> m_initialised{false};
    uint32_t m_geometry = 0;  // counts the builds: a record of an earlier build may sit at the same address
    CLock m_lock;
    CLock m_writeLock;
    CLock m_slotLock;
};

// Floor division of frames and blocks (towards minus infinity).
inline int32_t FloorDiv(int64_t a, int32_t b) noexcept
{
    int64_t q = a / b;
    return int32_t((a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q);
}

// One block's records read in place by a screen (main thread, under the cache's Lock()). While it
// holds them the writer of that block waits: hold them no longer than copying them would take.
class CHeldRecords {
public:
    CHeldRecords() = default;
    ~CHeldRecords() { Release(); }
    CHeldRecords(const CHeldRecords&) = delete;
    CHeldRecords& operator=(const CHeldRecords&) = delete;

    // Holds the records of `block` when it lies in the present run around the play block (what
    // CopyOnsetRecords needs). Returns: whether it holds them.
    bool Hold(const CScratchDynBuffer& cache, int32_t block) noexcept
    {
        Release();
        m_record = cache.BeginReadRun(block);
        if (!m_record)
            return false;
        m_block = block;
        m_count = std::min(cache.GetSubBlocksPerBlock(), m_record->GetSubBlockCount());
        return true;
    }
    void Release() noexcept
    {
        if (m_record)
            m_record->EndRead();
        m_record = nullptr;
    }
    bool IsHeld() const noexcept { return m_record != nullptr; }
    int32_t GetBlock() const noexcept { return m_block; }
    // The records held: sub-blocks 0 to GetCount() - 1 of the block.
    int32_t GetCount() const noexcept { return m_count; }
    const CBandRecord* Bands() const noexcept { return m_record->Bands(); }
    const COnsetRecord* Onsets() const noexcept { return m_record->Onsets(); }

private:
    CDynBufferBlock* m_record = nullptr;
    int32_t m_block = 0;
    int32_t m_count = 0;
};
