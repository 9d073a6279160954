#pragma once
// CSongFrameIndex: the byte offsets of the MPEG frames of one MP3 file, relative to the start of its
// audio data, plus the base offset (the size of a leading tag) added on lookup. A builder assembles a
// complete array and hands it over in one step; the table never grows in place.
// Thread: the scan builds the table while decoders and the tag writer read it. Lookups and the array
// swap take the lock; the count drops to 0 before a swap, so a lookup during the swap answers 0.

#include "foundation/lock.h"

#include <atomic>
#include <cstdint>

class CSongInfo;

class CSongFrameIndex : public CReferenceCounter {
public:
    explicit CSongFrameIndex(CSongInfo* song);
    ~CSongFrameIndex() override;

    // The last release clears the song's link under the link lock (see CSongOverview::Release).
    void Release() override;
    void OnFinalRelease() override;

    uint32_t GetFrameCount() const { return m_count.load(); }
    // Returns: base + offset of frame n when the table is valid and n below the count; else 0.
    uint32_t GetFrameOffset(uint32_t n);
    // Adopts `offsets` (new[]; ownership passes). Builders then set the count.
    void SetOffsets(uint32_t* offsets);
    void SetFrameCount(uint32_t count) { m_count.store(count); }
    void SetBaseOffset(uint32_t bytes) { m_base.store(bytes); }
    uint32_t GetBaseOffset() const { return m_base.load(); }
    void SetValid(bool valid) { m_valid.store(valid); }
    bool IsValid() const { return m_valid.load(); }
    // Not valid, empty, base 0.
    void Reset();

    CSongInfo* GetSong() const { return m_song.load(); }
    // The song is going away. Pre: the link lock is held.
    void DetachSong() { m_song.store(nullptr); }

private:
    CLock m_lock;
    std::atomic<CSongInfo*> m_song;
    uint32_t* m_offsets = nullptr;
    std::atomic<uint32_t> m_count{0};
    std::atomic<uint32_t> m_base{0};
    std::atomic<bool> m_valid{false};
};
