#pragma once
// CDynBufferBlock: one block of a player's block cache: its emphasised audio and, per analysis
// sub-block of about 1/240 s, a band record, an onset record and a level record.
//
// Sharing: one thread at a time writes a record (the cache's writer, holding the cache's write lock);
// the render and the screens read it without a lock. A reader registers (BeginRead), then checks that
// the record holds the block it wants; a writer first empties the index, waits until no reader is
// registered, writes, and publishes the new index last (release). The index is therefore the truth:
// a record whose index is b holds block b's audio and records, whatever ring slot or window it sits in.
// Storage is made on the first write, sized for the frames in use (a 44.1 kHz song needs less than
// half of what a 96 kHz song needs), and never while a reader may look at it.

#include <atomic>
#include <cstdint>

constexpr int32_t kEmptyBlockIndex = INT32_MIN;
constexpr int kBands = 8;
constexpr int kLevels = 72;
constexpr int32_t kNoOnsetBehind = -2147483647;
constexpr int32_t kNoOnsetAhead = 2147483647;

struct CBandRecord {
    float bandLeft[kBands];
    float bandRight[kBands];
    bool onset;
    int32_t nearestOnset;
    int32_t strength;
    int32_t crossingOffset;
};

struct COnsetRecord {
    float fluxLeft[kBands];
    float fluxRight[kBands];
    bool onset;
    int32_t nearestOnset;
    int32_t strength;
    int32_t unused;
};

struct CLevelHalf {
    uint16_t levelCount[kLevels];
    float levelPosition[kLevels];
};

struct CLevelRecord {
    CLevelHalf halves[2];
};

enum BlockSilence : int32_t { kSilenceUnknown = 0, kSilenceSilent = 1, kSilenceAudible = 2 };

class CDynBufferBlock {
public:
    CDynBufferBlock(int32_t frameCount, int32_t subBlockCount);
    ~CDynBufferBlock();
    CDynBufferBlock(const CDynBufferBlock&) = delete;
    CDynBufferBlock& operator=(const CDynBufferBlock&) = delete;

    // ---- Readers (any thread). Thread: audio allowed; none of these blocks.
    // Registers a reader and checks the index. Returns: true when the record holds `block`; then the
    // caller reads and calls EndRead. On false nothing is registered.
    bool BeginRead(int32_t block) noexcept;
    void EndRead() noexcept { m_readers.fetch_sub(1, std::memory_order_release); }
    int32_t GetIndex() const noexcept { return m_index.load(std::memory_order_acquire); }
    bool Holds(int32_t block) const noexcept { return GetIndex() == block; }
    // How often the record was taken for writing: equal counts of a record that holds a block in
    // both reads mean its contents did not change in between.
    uint32_t GetWrites() const noexcept { return m_writes.load(std::memory_order_acquire); }

    // ---- Writer (holding the cache's write lock).
    // Empties the index, counts a write and waits until no reader is left; the record may then be
    // rewritten.
    void BeginWrite();
    // Publishes the record under `block`.
    void Publish(int32_t block) { m_index.store(block, std::memory_order_release); }
    // Makes the arrays hold at least the record's frame count (kept when large enough). Only between
    // BeginWrite and Publish.
    void EnsureStorage();
    bool HasStorage() const { return m_left != nullptr; }
    // Copies audio (this record's frame count), analysis records, incomplete flag, valid frames and
    // silence state of `other` (whose storage must exist); not the index. Between BeginWrite and
    // Publish.
    void CopyFrom(const CDynBufferBlock& other);
    // Zeroes audio and records. Between BeginWrite and Publish.
    void Clear();

    int32_t GetFrameCount() const { return m_frameCount; }
    void SetFrameCount(int32_t frames) { m_frameCount = frames; }
    int32_t GetSubBlockCount() const { return m_subBlockCount; }
    bool IsIncomplete() const { return m_incomplete; }
    void SetIncomplete(bool incomplete) { m_incomplete = incomplete; }
    void SetValidFrames(int32_t frames) { m_validFrames = frames; }
    // Returns: the frames of the last read when it was short, else the frame count.
    int32_t GetValidFrames() const { return m_incomplete ? m_validFrames : m_frameCount; }
    int32_t GetSilenceState() const { return m_silenceState; }
    void SetSilenceState(int32_t state) { m_silenceState = state; }
    int32_t GetFirstAudibleFrame() const { return m_firstAudibleFrame; }
    void SetFirstAudibleFrame(int32_t frame) { m_firstAudibleFrame = frame; }

    // Arrays (null before the first write).
    float* Left() const { return m_left; }
    float* Right() const { return m_right; }
    CBandRecord* Bands() const { return m_bands; }
    COnsetRecord* Onsets() const { return m_onsets; }
    CLevelRecord* Levels() const { return m_levels; }
    // Bytes of storage held.
    size_t GetStorageBytes() const;

private:
    void FreeStorage();

    std::atomic<int32_t> m_index{kEmptyBlockIndex};
    std::atomic<int32_t> m_readers{0};
    std::atomic<uint32_t> m_writes{0};
    int32_t m_frameCount;
    int32_t m_capacity = 0;
    int32_t m_subBlockCount;
    bool m_incomplete = false;
    int32_t m_validFrames = 0;
    int32_t m_silenceState = kSilenceUnknown;
    int32_t m_firstAudibleFrame = 0;
    float* m_left = nullptr;
    float* m_right = nullptr;
    CBandRecord* m_bands = nullptr;
    COnsetRecord* m_onsets = nullptr;
    CLevelRecord* m_levels = nullptr;
};
