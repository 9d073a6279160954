/*
 * Keeps the decoded audio and analysis of the blocks around the play position in a ring of
 * records, with small extra windows around cue points and the current loop so that jumps there
 * find audio at once. The filling side asks GetFillRange or FindMissingLoopBlock what to load and
 * hands results to StoreBlock, which also copies them into the windows. Records are shared without
 * a lock: a writer calls BeginWrite, fills, then publishes the block number, while a reader
 * registers with BeginRead and must call EndRead. Sizes come from the block format, and blocks are
 * requested once a song with known properties is set.
 */
#include "deck/scratch_dyn_buffer.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "metadata/song_info.h"
#include "metadata/song_marker.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Number of frames by which the saved jump window starts before the play position.
constexpr int32_t kJumpHalf = 16000;

}  // namespace

// ---- CBlockWindow

CBlockWindow::CBlockWindow(int32_t lengthMs, int32_t cacheLengthMs, int32_t blockCount, int32_t frames,
                           int32_t subBlocks)
{
    // The window size uses the exact block length and rounds to nearest. With a 12000 ms cache in
    // 128 blocks, a block is 93.75 ms, so an 800 ms window gets 8.53, rounded to 9 blocks. The
    // clamp to 1 keeps the arrays from being empty.
    float msPerBlock = blockCount > 0 ? float(cacheLengthMs) / float(blockCount) : 1.0f;
    m_windowBlocks = int32_t(float(lengthMs) / msPerBlock + 0.5f);
    if (m_windowBlocks < 1)
        m_windowBlocks = 1;
    // The whole-millisecond length used by FirstBlockFor to turn a time into a block, 93 in the
    // same example. It must stay at least 1 because it is a divisor.
    m_msPerBlock = blockCount > 0 ? cacheLengthMs / blockCount : 1;
    if (m_msPerBlock < 1)
        m_msPerBlock = 1;
    m_records = new std::atomic<CDynBufferBlock*>[size_t(m_windowBlocks)];
    m_scratch = new CDynBufferBlock*[size_t(m_windowBlocks)];
    for (int32_t i = 0; i < m_windowBlocks; ++i)
        m_records[i].store(new CDynBufferBlock(frames, subBlocks));
}

CBlockWindow::~CBlockWindow()
{
    // The window owns whatever record stands in a place now, which after Replace may be a
    // different one from the record it created there.
    for (int32_t i = 0; i < m_windowBlocks; ++i)
        delete m_records[i].load();
    delete[] m_records;
    delete[] m_scratch;
}

// The centre block minus half the window, held at the start of the song. With 93 ms blocks and 9
// places, 10000 ms is block 107, so the window starts at 103; 200 ms would give -2 and becomes 0.
int32_t CBlockWindow::FirstBlockFor(int32_t ms) const { return std::max(0, ms / m_msPerBlock - m_windowBlocks / 2); }

void CBlockWindow::Empty()
{
    m_centreMs = -1;
    // Taken out of use before the records are emptied, so that Slot returns nullptr from here on
    // instead of handing out places that are being cleared.
    m_firstBlock.store(kEmptyBlockIndex, std::memory_order_release);
    for (int32_t i = 0; i < m_windowBlocks; ++i)
        m_records[i].load()->BeginWrite();
}

void CBlockWindow::SetCentre(int32_t ms)
{
    // A time of -1 stands for no position.
    if (ms == -1) {
        Empty();
        return;
    }
    m_centreMs = ms;
    int32_t first = FirstBlockFor(ms);
    // The same first block means that the same blocks are covered, so the audio already held stays
    // valid.
    if (first == m_firstBlock.load(std::memory_order_relaxed))
        return;
    // Every record is emptied before the new first block is published; no place can then offer a
    // block from the old position as one from the new.
    for (int32_t i = 0; i < m_windowBlocks; ++i)
        m_records[i].load()->BeginWrite();
    m_firstBlock.store(first, std::memory_order_release);
}

// Moves the window like SetCentre but keeps the blocks that both positions cover, so that a small
// change of a cue or loop point does not need its audio loaded again.
void CBlockWindow::SlideTo(int32_t ms)
{
    int32_t old = m_firstBlock.load(std::memory_order_relaxed);
    if (ms == -1 || old == kEmptyBlockIndex) {
        SetCentre(ms);
        return;
    }
    int32_t first = FirstBlockFor(ms);
    // With no common block there is nothing to keep. With 9 places, a window at 10 covers 10 to
    // 18, so a new first block of 19 or more, or of 1 or less, starts afresh.
    if (first >= old + m_windowBlocks || old >= first + m_windowBlocks) {
        SetCentre(ms);
        return;
    }
    m_centreMs = ms;
    if (first == old)
        return;
    // Records of blocks that stay inside move to their new places (their indices stay true); the
    // others are emptied and fill the places left.
    int32_t free = 0;
    for (int32_t j = 0; j < m_windowBlocks; ++j)
        m_scratch[j] = nullptr;
    for (int32_t i = 0; i < m_windowBlocks; ++i) {
        CDynBufferBlock* record = m_records[i].load();
        // The place the record needs in the new window. Moving a 5-place window from 10 to 12
        // sends the record of block 12 from place 2 to 0, while those of blocks 10 and 11 get -2
        // and -1 and fall out.
        int32_t j = old + i - first;
        if (j >= 0 && j < m_windowBlocks) {
            m_scratch[j] = record;
        } else {
            record->BeginWrite();
            while (free < m_windowBlocks && m_scratch[free])
                ++free;
            // Leftovers are parked at the end and placed below.
            m_records[i].store(record);
        }
    }
    int32_t next = 0;
    for (int32_t i = 0; i < m_windowBlocks; ++i) {
        int32_t j = old + i - first;
        if (j >= 0 && j < m_windowBlocks)
            continue;
        // Needs no bound: kept records go to distinct places, so there are as many gaps as emptied
        // records. In the 10 to 12 example, the records from places 0 and 1 fill places 3 and 4.
        while (m_scratch[next])
            ++next;
        m_scratch[next] = m_records[i].load();
    }
    // Until the new first block is stored below, Slot can pair the old first block with a moved
    // record. The record's own index still tells the truth, so Holds and BeginRead refuse a block
    // that does not match.
    for (int32_t j = 0; j < m_windowBlocks; ++j)
        m_records[j].store(m_scratch[j], std::memory_order_release);
    m_firstBlock.store(first, std::memory_order_release);
}

void CBlockWindow::SetFrameCount(int32_t frames)
{
    for (int32_t i = 0; i < m_windowBlocks; ++i) {
        CDynBufferBlock* record = m_records[i].load();
        // Records that already have this frame count keep their audio. The others must be emptied,
        // since their contents were cut to a different block length.
        if (record->GetFrameCount() != frames) {
            record->BeginWrite();
            record->SetFrameCount(frames);
        }
    }
}

// Tells which record is responsible for a block, not that the record has been filled. Callers have
// to test Holds or use BeginRead before they rely on its contents.
CDynBufferBlock* CBlockWindow::Slot(int32_t block) const noexcept
{
    int32_t first = m_firstBlock.load(std::memory_order_acquire);
    if (first == kEmptyBlockIndex || block < first || block - first >= m_windowBlocks)
        return nullptr;
    return m_records[block - first].load(std::memory_order_acquire);
}

// The block must lie inside the window, because the place is not range-checked here; CommitBlock
// makes sure of it through Slot. The caller takes over the record that is returned.
CDynBufferBlock* CBlockWindow::Replace(int32_t block, CDynBufferBlock* record) noexcept
{
    int32_t first = m_firstBlock.load(std::memory_order_acquire);
    return m_records[block - first].exchange(record, std::memory_order_acq_rel);
}

// Reports the lowest uncovered block up to lastBlock, so a window that reaches past the end of the
// song does not ask for blocks there. The output is written on success and left alone otherwise.
bool CBlockWindow::FindMissing(int32_t lastBlock, int32_t* block) const
{
    int32_t first = m_firstBlock.load(std::memory_order_acquire);
    if (first == kEmptyBlockIndex)
        return false;
    for (int32_t j = 0; j < m_windowBlocks && first + j <= lastBlock; ++j) {
        if (!m_records[j].load()->Holds(first + j)) {
            *block = first + j;
            return true;
        }
    }
    return false;
}

size_t CBlockWindow::GetStorageBytes() const
{
    size_t bytes = 0;
    for (int32_t i = 0; i < m_windowBlocks; ++i)
        bytes += m_records[i].load()->GetStorageBytes();
    return bytes;
}

// Kind 0 or a start of -1 empties both windows. Kinds 2 and 3 also use the end position; for other
// kinds the end window is emptied, so that it does not keep audio for a point that no longer
// counts.
void CLoopAudioCache::Follow(int32_t kind, int32_t startMs, int32_t endMs)
{
    if (kind != 0 && startMs != -1) {
        start.SlideTo(startMs);
        if (kind == 2 || kind == 3)
            end.SlideTo(endMs);
        else
            end.Empty();
    } else {
        Empty();
    }
}

// ---- CScratchDynBuffer: setup

CScratchDynBuffer::CScratchDynBuffer(CBlockFormat* format) : m_format(format)
{
    RegisterForAppMessage(kSongMarkerChanged, this);
    RegisterForAppMessage(kDynBufferSizeSlider, this);
    RegisterForAppMessage(kConnectedMode, this);
    RegisterForAppMessage(kDisconnectedMode, this);
    m_cacheLengthMs = format->GetCacheLengthMs();
    // Equal to the current length at first, so ApplyCacheLength does nothing until another length
    // is requested.
    m_requestedCacheLengthMs = m_cacheLengthMs;
    Build();
}

CScratchDynBuffer::~CScratchDynBuffer()
{
    UnregisterFromAppMessage(kSongMarkerChanged, this);
    UnregisterFromAppMessage(kDynBufferSizeSlider, this);
    UnregisterFromAppMessage(kConnectedMode, this);
    UnregisterFromAppMessage(kDisconnectedMode, this);
    // The reader is detached before the records are deleted, in the same order as in
    // ApplyCacheLength.
    SetReader(nullptr);
    Destroy();
}

void CScratchDynBuffer::Build()
{
    // Goes into each CRecordStamp. A stamp from before a rebuild can therefore never equal a later
    // one, even if a new record lands at the same address with the same write count.
    ++m_geometry;
    m_blockCount = m_format->GetBlockCount();
    // The mask replaces a modulo, which needs a block count that is a power of two. With 128
    // blocks the mask is 127: block 130 goes to slot 2 and block -1 to slot 127.
    m_ringMask = m_blockCount - 1;
    m_maxFramesPerBlock = m_format->GetFramesPerBlock();
    m_cacheLengthMs = m_format->GetCacheLengthMs();
    m_subBlocksPerBlock = m_format->GetSubBlocksPerBlock();
    m_analysisRate = m_format->GetAnalysisRate();
    m_framesPerBlock.store(m_maxFramesPerBlock);
    m_sampleRate.store(m_format->GetMaxSampleRate());
    // Fourteen slots stay out of the two targets, which leaves room for the play block and for
    // loading beyond them. A ring of 128 gives 57 blocks each way.
    m_lookAhead = m_lookBehind = (m_blockCount - 14) / 2;
    // A third of a second at the highest rate; at lower rates the same number of frames lasts
    // longer.
    m_jumpWindowFrames = m_format->GetMaxSampleRate() / 3;
    m_jumpLeft = new float[size_t(m_jumpWindowFrames)]();
    m_jumpRight = new float[size_t(m_jumpWindowFrames)]();
    m_jumpWindowValid = m_jumpWaiting = false;
    m_ring = new std::atomic<CDynBufferBlock*>[size_t(m_blockCount)];
    m_wrapIndices = new int32_t[size_t(m_blockCount)];
    for (int32_t i = 0; i < m_blockCount; ++i)
        m_ring[i].store(new CDynBufferBlock(m_maxFramesPerBlock, m_subBlocksPerBlock));
    for (int k = 0; k < kSpares; ++k) {
        m_spares[k] = new CDynBufferBlock(m_maxFramesPerBlock, m_subBlocksPerBlock);
        m_spareOut[k] = false;
    }
    m_ringOffset.store(0);
    // Each window spans a fifteenth of the cache length, about 9 blocks when the ring has 128.
    for (auto& cache : m_loopCaches)
        cache = new CLoopAudioCache(m_cacheLengthMs / 15, m_cacheLengthMs, m_blockCount, m_maxFramesPerBlock,
                                    m_subBlocksPerBlock);
    m_rangeFirst.store(0);
    m_rangeEnd.store(0);
    m_playBlock.store(0);
}

// Uses the m_blockCount of the last Build, so it has to run before Build reads a new one. A copy
// handed out by CheckOutBlock is still listed in m_spares and is deleted here too, so no caller
// may hold one across this call.
void CScratchDynBuffer::Destroy()
{
    for (int32_t i = 0; i < m_blockCount; ++i)
        delete m_ring[i].load();
    delete[] m_ring;
    m_ring = nullptr;
    for (auto& spare : m_spares) {
        delete spare;
        spare = nullptr;
    }
    delete[] m_wrapIndices;
    m_wrapIndices = nullptr;
    for (auto& cache : m_loopCaches) {
        delete cache;
        cache = nullptr;
    }
    delete[] m_jumpLeft;
    delete[] m_jumpRight;
    m_jumpLeft = m_jumpRight = nullptr;
}

bool CScratchDynBuffer::Receive(int message, intptr_t value, void*)
{
    if (message == kSongMarkerChanged) {
        if (value && MessageCarries(value, m_song)) {
            // Refreshing moves the windows, which SetSong and SetCurrentLoop also do under this
            // lock.
            m_writeLock.Lock();
            RefreshCueCaches();
            m_writeLock.Unlock();
        }
        return false;
    }
    // The deck handles the cache-size slider and the controller modes.
    return false;
}

// Forgets all audio and returns to block 0 playing forward, but keeps the song and its sizes. The
// ring offset can stay as it is, since it merely decides which slot a block maps to.
void CScratchDynBuffer::Reset()
{
    for (int32_t i = 0; i < m_blockCount; ++i)
        RingSlot(i)->BeginWrite();
    for (auto* cache : m_loopCaches)
        cache->Empty();
    m_rangeFirst.store(0);
    m_rangeEnd.store(0);
    m_playBlock.store(0);
    m_playForward.store(true);
}

// Rebuilds all storage for a newly requested length; zero, negative and unchanged requests are
// ignored. The song is dropped on the way, so SetSong has to be called again before blocks are
// requested.
void CScratchDynBuffer::ApplyCacheLength()
{
    if (m_requestedCacheLengthMs <= 0 || m_requestedCacheLengthMs == m_cacheLengthMs)
        return;
    SetReader(nullptr);
    m_writeLock.Lock();
    Destroy();
    // The format must have its new values before Build, which reads every size from it.
    m_format->SetCacheLengthMs(m_requestedCacheLengthMs);
    m_format->SetAnalysisRate(m_analysisRate);
    m_format->Update(0);
    Build();
    m_song = nullptr;
    m_initialised.store(false);
    m_lastRequestPosition = 0.0;
    m_writeLock.Unlock();
}

void CScratchDynBuffer::SetSong(CSongInfo* song)
{
    m_writeLock.Lock();
    m_song = song;
    if (song) {
        int32_t total = int32_t(song->GetSampleCount());
        m_totalFrames.store(total);
        m_lastBlock.store((total - 1) / GetFramesPerBlock());
        // While the properties are unknown the song counts as stereo; GetFillRange stores the real
        // value once they are known.
        m_stereo.store(song->IsStereo() || !song->ArePropertiesKnown());
        // A song with unknown properties, or with a rate whose blocks would not fit, stays
        // uninitialised here. GetFillRange completes the same steps later if the properties arrive
        // and the rate fits.
        if (song->ArePropertiesKnown() && HoldsRate(song->GetSampleRate())) {
            // Set before SetSampleRate, which may withdraw it again.
            m_initialised.store(true);
            Reset();
            SetSampleRate(song->GetSampleRate());
        } else {
            m_initialised.store(false);
        }
        RefreshCueCaches();
        RefreshLoopCache(5, m_currentLoopIndex);
    } else {
        m_totalFrames.store(0);
        m_lastBlock.store(-1 / GetFramesPerBlock());
        m_initialised.store(false);
        m_currentLoopIndex = 0;
        for (auto* cache : m_loopCaches)
            cache->Empty();
    }
    m_writeLock.Unlock();
    CopyInitialisedToReader();
}

// Blocks have a fixed duration, so a higher rate needs more frames in each. At 100 ms per block
// and room for 4800 frames, 44100 Hz needs 4410 and fits, while 96000 Hz needs 9600 and does not.
bool CScratchDynBuffer::HoldsRate(double rate) const
{
    return int32_t(m_format->GetMsPerBlock() * rate / 1000.0) <= m_maxFramesPerBlock;
}

void CScratchDynBuffer::SetSampleRate(double rate)
{
    m_sampleRate.store(rate);
    int32_t frames = int32_t(m_format->GetMsPerBlock() * rate / 1000.0);
    // A zero rate, or one too low for a single frame, falls back to the full block size, which
    // also keeps the divisions below from dividing by zero.
    if (frames < 1) {
        frames = m_maxFramesPerBlock;
    } else if (frames > m_maxFramesPerBlock) {
        frames = m_maxFramesPerBlock;
        m_initialised.store(false);
    }
    m_framesPerBlock.store(frames);
    int32_t total = m_totalFrames.load();
    // The index of the block with the final frame: 1000 frames in blocks of 100 give 999 / 100 =
    // 9. It is worked out again here because SetSong used the previous block length.
    m_lastBlock.store((total - 1) / frames);
    // The product is formed in 64 bits, as a long song times the sub-blocks can exceed 32 bits.
    // For 44100 frames, 64 sub-blocks and 4410 frames per block the result is 640.
    m_songSubBlocks.store(int32_t(int64_t(total) * m_subBlocksPerBlock / frames));
    for (int32_t i = 0; i < m_blockCount; ++i) {
        // Records whose length already matches are left untouched, so a call with an unchanged
        // rate does not throw away loaded audio.
        if (RingSlot(i)->GetFrameCount() != frames) {
            RingSlot(i)->BeginWrite();
            RingSlot(i)->SetFrameCount(frames);
        }
    }
    for (auto* cache : m_loopCaches) {
        cache->start.SetFrameCount(frames);
        cache->end.SetFrameCount(frames);
    }
    if (m_song) {
        RefreshCueCaches();
        RefreshLoopCache(5, m_currentLoopIndex);
    }
    PostAppMessage(kDynBufferInitialized, reinterpret_cast<intptr_t>(m_song), this);
}

void CScratchDynBuffer::SetCurrentLoop(int32_t index)
{
    m_writeLock.Lock();
    // Remembered because SetSong and SetSampleRate refresh the loop cache again from this index.
    m_currentLoopIndex = index;
    RefreshLoopCache(5, index);
    m_writeLock.Unlock();
}

void CScratchDynBuffer::RefreshCueCaches()
{
    // The bound leaves the last cache out, because that one is reserved for the current loop.
    for (int i = 0; i < kSongMainCuePoints && i < kLoopCaches - 1; ++i)
        RefreshLoopCache(i, i);
}

void CScratchDynBuffer::RefreshLoopCache(int index, int markerIndex)
{
    CLoopAudioCache* cache = m_loopCaches[index];
    // The last cache accepts any marker, loop or cue; the others accept cue points. An index
    // outside its range, such as -1 for no loop, empties the cache.
    const bool known = index < kLoopCaches - 1 ? markerIndex >= 0 && markerIndex < kSongCuePoints
                                               : markerIndex >= 0 && markerIndex < kSongLoops + kSongCuePoints;
    if (!m_song || !known) {
        cache->Empty();
        return;
    }
    // Read under the song's field lock: a controller's pads change the cues on their own thread.
    const CSongInfo::MarkerValues marker =
        index < kLoopCaches - 1 ? m_song->ReadCuePoint(markerIndex) : m_song->ReadMarker(markerIndex);
    cache->Follow(marker.kind, marker.start, marker.end);
}

// ---- Presence and ranges

CDynBufferBlock* CScratchDynBuffer::GetRingRecord(int32_t block) const noexcept
{
    return m_ring[(block + m_ringOffset.load(std::memory_order_acquire)) & m_ringMask].load(std::memory_order_acquire);
}

// A momentary answer: no reader is registered, so the block can go away right after. Code that
// touches the samples has to go through BeginRead instead.
bool CScratchDynBuffer::IsPresent(int32_t block) const noexcept
{
    if (GetRingRecord(block)->Holds(block))
        return true;
    for (auto* cache : m_loopCaches) {
        CDynBufferBlock* r = cache->start.Slot(block);
        if (r && r->Holds(block))
            return true;
        r = cache->end.Slot(block);
        if (r && r->Holds(block))
            return true;
    }
    return false;
}

// Finds the unbroken run of present blocks around the play block, with end exclusive. If play is
// 20 and blocks 18 to 23 are present, the result is 18 and 24; if the play block itself is
// missing, the run is empty and both values are play.
void CScratchDynBuffer::GetContiguousRange(int32_t* first, int32_t* end) const
{
    int32_t play = m_playBlock.load(std::memory_order_relaxed);
    if (!IsPresent(play)) {
        *first = *end = play;
        return;
    }
    int32_t f = play, e = play + 1;
    bool down = true, up = true;
    // Grows by one block on each side per round, and the round limit stops it even if every block
    // tested is present.
    for (int32_t round = 0; round < m_blockCount && (down || up); ++round) {
        if (down) {
            if (IsPresent(f - 1))
                --f;
            else
                down = false;
        }
        if (up) {
            if (IsPresent(e))
                ++e;
            else
                up = false;
        }
    }
    *first = f;
    *end = e;
}

// Called with m_lock held, which keeps two updates from mixing the first block of one with the end
// of the other.
void CScratchDynBuffer::UpdateRange()
{
    int32_t first, end;
    GetContiguousRange(&first, &end);
    m_rangeFirst.store(first);
    m_rangeEnd.store(end);
}

void CScratchDynBuffer::GetLoadedBlockRange(int32_t* first, int32_t* end) const
{
    *first = m_rangeFirst.load();
    *end = m_rangeEnd.load();
}

// Chooses the next blocks to load as a half-open range, or returns false when nothing is needed.
// The playing direction is served first, then the other side.
bool CScratchDynBuffer::GetFillRange(int32_t* first, int32_t* end)
{
    // Completes the setup that SetSong had to put off because the song's properties were not known
    // yet.
    if (m_song && !m_initialised.load() && m_song->ArePropertiesKnown()) {
        // A song whose blocks would not fit stays uninitialised: nothing is asked for, rather than
        // initialising it again at every step.
        if (!HoldsRate(m_song->GetSampleRate()))
            return false;
        m_initialised.store(true);
        int32_t total = int32_t(m_song->GetSampleCount());
        m_totalFrames.store(total);
        m_lastBlock.store((total - 1) / GetFramesPerBlock());
        m_stereo.store(m_song->IsStereo());
        Reset();
        SetSampleRate(m_song->GetSampleRate());
        CopyInitialisedToReader();
    }
    // Playback has moved and blocks have come and gone, so the run is measured again before
    // anything is chosen from it.
    m_lock.Lock();
    UpdateRange();
    m_lock.Unlock();
    int32_t rangeFirst = m_rangeFirst.load(), rangeEnd = m_rangeEnd.load();
    int32_t play = m_playBlock.load(std::memory_order_relaxed);
    int32_t lastBlock = m_lastBlock.load();
    int32_t ahead = rangeEnd - play;
    int32_t behind = play - rangeFirst;
    if (m_playForward.load(std::memory_order_relaxed)) {
        // With less than 2.5 seconds loaded ahead, two blocks are asked for at once, otherwise
        // one. At 0.1 s per block, 10 blocks ahead are 1 second and give two; 30 blocks are 3
        // seconds and give one.
        if (ahead < m_lookAhead && lastBlock >= rangeEnd - 1) {
            *first = rangeEnd;
            *end = rangeEnd + (ahead * m_format->GetSecondsPerBlock() < 2.5f ? 2 : 1);
            return true;
        }
        if (behind < m_lookBehind && rangeFirst > 0) {
            // Looks ten blocks below the run and takes the lowest missing one, so the stretch is
            // loaded in song order. With the run starting at 50 and nothing before it, 40 is
            // requested first, then 41 and so on; after 49 the run reaches back to 40.
            int32_t b = rangeFirst - 10;
            while (b < rangeFirst && IsPresent(b))
                ++b;
            if (b == rangeFirst)
                return false;
            *first = b;
            *end = b + 1;
            return true;
        }
        return false;
    }
    if (behind < m_lookBehind && rangeFirst > 0) {
        // The request grows as less audio lies behind. With both targets at 57, no block behind
        // gives (2 * (28 + 57) + 20) / 57 = 3, and 56 behind give 1; the range then spans k + 1
        // blocks. When a run exists but starts at the play block, the whole gap up to it is
        // requested instead.
        int32_t k = (2 * (m_lookAhead / 2 + m_lookBehind - behind) + 20) / m_lookBehind;
        int32_t b = rangeFirst - 10;
        while (b < rangeFirst && IsPresent(b))
            ++b;
        // An empty run means that the play block itself is missing. The search may then end on
        // that block, and it has to be requested instead of giving up.
        if (b == rangeFirst && rangeEnd > rangeFirst)
            return false;
        *first = b;
        *end = (rangeFirst >= play && rangeEnd > rangeFirst) ? rangeFirst : b + k + 1;
        return true;
    }
    if (ahead < m_lookAhead && rangeEnd < lastBlock) {
        *first = rangeEnd;
        *end = rangeEnd + 1;
        return true;
    }
    return false;
}

float CScratchDynBuffer::GetFill() const
{
    int32_t rangeFirst = m_rangeFirst.load(), rangeEnd = m_rangeEnd.load();
    int32_t play = m_playBlock.load(std::memory_order_relaxed);
    int32_t lastBlock = m_lastBlock.load();
    // Forward, the fill is the share of the look-ahead that is loaded: 19 blocks of 57 give 0.33.
    // It counts as full once the run reaches the last block, since there is nothing more to wait
    // for.
    if (m_playForward.load(std::memory_order_relaxed)) {
        int32_t d = rangeEnd - play;
        if (d > m_lookAhead || rangeEnd >= lastBlock)
            return 1.0f;
        if (d < 0)
            return 0.0f;
        return float(d) / float(m_lookAhead);
    }
    int32_t d = play - rangeFirst;
    if (d > m_lookBehind || rangeFirst <= 0 || rangeEnd >= lastBlock)
        return 1.0f;
    // Backward, a fifth of the target counts as nothing and is also deducted from the share, so 30
    // of 57 blocks give 0.53 - 0.2 = 0.33.
    if (d < m_lookBehind / 5)
        return 0.0f;
    return float(d) / float(m_lookBehind) - 0.2f;
}

// ---- Reader side

void CScratchDynBuffer::FollowSongWrap()
{
    int32_t n = m_lastBlock.load() + 1;
    int32_t play = m_playBlock.load(std::memory_order_relaxed);
    // Nothing has to change while the play block can be found under its present number.
    if (n <= 0 || GetRingRecord(play)->Holds(play))
        return;
    int32_t shift = 0;
    if (GetRingRecord(play + n)->Holds(play + n))
        shift = n;
    else if (GetRingRecord(play - n)->Holds(play - n))
        shift = -n;
    if (shift == 0)
        return;
    // Every record is taken out, the ring turned by the shift, and each record published again under
    // its index minus the shift: it stays in its place and holds the same audio.
    for (int32_t i = 0; i < m_blockCount; ++i) {
        // The index is saved because BeginWrite clears it; slots that are already empty are
        // skipped in both passes.
        m_wrapIndices[i] = RingSlot(i)->GetIndex();
        if (m_wrapIndices[i] != kEmptyBlockIndex)
            RingSlot(i)->BeginWrite();
    }
    // Changed while every record is empty, so no lookup can match an old number under the new
    // mapping. Block 200 with the old offset and block 0 with the offset raised by 200 give the
    // same slot.
    m_ringOffset.store(m_ringOffset.load() + shift, std::memory_order_release);
    for (int32_t i = 0; i < m_blockCount; ++i) {
        if (m_wrapIndices[i] == kEmptyBlockIndex)
            continue;
        int32_t block = m_wrapIndices[i] - shift;
        RingSlot(i)->Publish(block);
        OfferBlockToLoopCaches(block, RingSlot(i));
    }
    m_lock.Lock();
    UpdateRange();
    m_lock.Unlock();
}

// Fills the ring slot of a block from audio already in memory, which saves decoding it. The
// sources are a loop cache window first, then the same audio one song length ahead or behind in
// the ring. Without a source the slot is left alone.
void CScratchDynBuffer::AdoptCachedBlock(int32_t block)
{
    CDynBufferBlock* slot = GetRingRecord(block);
    if (slot->Holds(block))
        return;
    // GetLoopCacheBlock returns the first window place responsible for the block even if it is
    // empty, hence the check that follows.
    CDynBufferBlock* source = GetLoopCacheBlock(block);
    if (source && !source->Holds(block))
        source = nullptr;
    int32_t n = m_lastBlock.load() + 1;
    if (!source && n > 0) {
        if (GetRingRecord(block + n)->Holds(block + n))
            source = GetRingRecord(block + n);
        else if (GetRingRecord(block - n)->Holds(block - n))
            source = GetRingRecord(block - n);
    }
    if (!source)
        return;
    // Happens when the song length in blocks is a multiple of the ring size, so that both numbers
    // share a slot. The audio is already in place and just needs its new number; copying a record
    // onto itself is avoided.
    if (source == slot) {
        slot->BeginWrite();
        slot->Publish(block);
        return;
    }
    slot->BeginWrite();
    slot->CopyFrom(*source);
    slot->Publish(block);
}

// If m_lock is busy the stored run stays out of date until the next update. A reader that trusts
// it is still refused by BeginRead, because the record no longer has its number.
void CScratchDynBuffer::InvalidateBlock(CDynBufferBlock* record)
{
    // The index is always emptied before the record is overwritten; only the range update waits for
    // the screens.
    record->BeginWrite();
    if (m_lock.TryLock()) {
        UpdateRange();
        m_lock.Unlock();
    }
    record->SetIncomplete(false);
}

// Takes either the ring record itself or another one, such as a window record from
// GetLoopCacheBlock. The latter is published in its own place first and then copied, so that the
// block ends up in the ring as well.
void CScratchDynBuffer::StoreBlock(int32_t block, CDynBufferBlock* record)
{
    CDynBufferBlock* slot = GetRingRecord(block);
    if (record != slot) {
        record->Publish(block);
        slot->BeginWrite();
        slot->CopyFrom(*record);
    }
    // Published after the copy is complete, so that no reader finds the number on half-filled
    // contents.
    slot->Publish(block);
    OfferBlockToLoopCaches(block, slot);
    if (m_lock.TryLock()) {
        UpdateRange();
        m_lock.Unlock();
    }
}

// Returns the first window record responsible for the block, filled or not, which makes it usable
// as a target for loading too.
CDynBufferBlock* CScratchDynBuffer::GetLoopCacheBlock(int32_t block)
{
    for (auto* cache : m_loopCaches) {
        if (CDynBufferBlock* r = cache->start.Slot(block))
            return r;
        if (CDynBufferBlock* r = cache->end.Slot(block))
            return r;
    }
    return nullptr;
}

// Nothing is missing while the song is uninitialised, as the block length and the last block are
// not settled then.
bool CScratchDynBuffer::FindMissingLoopBlock(int32_t* block)
{
    if (!m_initialised.load())
        return false;
    int32_t lastBlock = m_lastBlock.load();
    for (auto* cache : m_loopCaches) {
        if (cache->start.FindMissing(lastBlock, block) || cache->end.FindMissing(lastBlock, block))
            return true;
    }
    return false;
}

void CScratchDynBuffer::OfferBlockToLoopCaches(int32_t block, CDynBufferBlock* record)
{
    for (auto* cache : m_loopCaches) {
        for (CBlockWindow* window : {&cache->start, &cache->end}) {
            CDynBufferBlock* r = window->Slot(block);
            // Skips the record being offered, which may itself stand in a window, and places that
            // already have the block, so a second offer costs no copying.
            if (!r || r == record || r->Holds(block))
                continue;
            r->BeginWrite();
            r->CopyFrom(*record);
            r->Publish(block);
        }
    }
}

// Returns a filled record without registering a reader. Code that runs alongside a writer uses
// BeginReadBlock instead.
CDynBufferBlock* CScratchDynBuffer::GetBlock(int32_t block) const
{
    CDynBufferBlock* r = GetRingRecord(block);
    if (r->Holds(block))
        return r;
    for (auto* cache : m_loopCaches) {
        for (const CBlockWindow* window : {&cache->start, &cache->end}) {
            r = window->Slot(block);
            if (r && r->Holds(block))
                return r;
        }
    }
    return nullptr;
}

// ---- Rewrites of present blocks

CDynBufferBlock* CScratchDynBuffer::CheckOutBlock(int32_t block)
{
    const CDynBufferBlock* source = GetBlock(block);
    if (!source || !source->HasStorage())
        return nullptr;
    for (int k = 0; k < kSpares; ++k) {
        if (m_spareOut[k])
            continue;
        CDynBufferBlock* copy = m_spares[k];
        copy->BeginWrite();
        // Spares are built at the full block size and SetSampleRate does not adjust them, so the
        // length is taken from the source before copying.
        copy->SetFrameCount(source->GetFrameCount());
        copy->CopyFrom(*source);
        m_spareOut[k] = true;
        return copy;
    }
    return nullptr;
}

// Gives up the changes and frees the spare. A pointer that is not one of the spares matches
// nothing and is ignored.
void CScratchDynBuffer::ReturnBlock(CDynBufferBlock* copy)
{
    for (int k = 0; k < kSpares; ++k)
        if (m_spares[k] == copy)
            m_spareOut[k] = false;
}

// Replaces the block in each place that holds it, by swapping records instead of overwriting them.
// If the ring and one window hold it, the copy enters the ring, the old ring record is refilled
// and enters the window, and the old window record becomes the spare.
void CScratchDynBuffer::CommitBlock(int32_t block, CDynBufferBlock* copy)
{
    int k = 0;
    while (k < kSpares && m_spares[k] != copy)
        ++k;
    if (k == kSpares)
        return;
    // `fresh` is the next record to swap in; every swap retires one record, which carries the
    // contents into the next place that holds the block and finally becomes the spare.
    CDynBufferBlock* fresh = copy;
    CDynBufferBlock* source = copy;
    bool used = false;
    auto swapIn = [&](auto&& place) {
        if (used) {
            fresh->BeginWrite();
            fresh->SetFrameCount(source->GetFrameCount());
            fresh->CopyFrom(*source);
        }
        fresh->Publish(block);
        CDynBufferBlock* old = place(fresh);
        // The record just swapped in has the new contents and is not changed again here, so the
        // next refill copies from it.
        source = fresh;
        // Readers that registered on the old record finish with it; new ones find the new record.
        old->BeginWrite();
        fresh = old;
        used = true;
    };
    const int32_t slot = (block + m_ringOffset.load(std::memory_order_acquire)) & m_ringMask;
    // A slot that has moved on to another block is left alone; the changed copy must not push out
    // newer audio.
    if (RingSlot(slot)->Holds(block))
        swapIn([&](CDynBufferBlock* r) { return m_ring[slot].exchange(r, std::memory_order_acq_rel); });
    for (auto* cache : m_loopCaches) {
        for (CBlockWindow* window : {&cache->start, &cache->end}) {
            CDynBufferBlock* r = window->Slot(block);
            if (r && r->Holds(block))
                swapIn([&](CDynBufferBlock* n) { return window->Replace(block, n); });
        }
    }
    // The block has left all places since it was checked out. The changes are dropped and the copy
    // goes back to being an empty spare.
    if (!used)
        fresh->BeginWrite();
    m_spares[k] = fresh;
    m_spareOut[k] = false;
}

// ---- Emphasis

void CScratchDynBuffer::ComputeEmphasisCoefficients()
{
    float rate = float(m_sampleRate.load());
    // Coefficients are kept until the rate changes. A rate of zero or less leaves the previous
    // ones in force.
    if (rate == m_emphasisRate || rate <= 0.0f)
        return;
    const float pi = 3.14159265358979f;
    float low = float(std::atan(98.79474005490447 / rate) / pi) + 1e-20f - 1e-20f;
    m_emphasisMid = float(std::atan(987.9474005490447 / rate) / pi) + 1e-20f - 1e-20f;
    m_emphasisHigh = float(std::atan(9879.474005490447 / rate) / pi) + 1e-20f - 1e-20f;
    m_oneMinusLow = 1.0f - low;
    m_oneMinusHigh = 1.0f - m_emphasisHigh;
    m_emphasisRate = rate;
}

// Element 0 belongs to the left channel and 1 to the right. The states carry over from one call to
// the next so that adjoining stretches filter without a seam; this clears them for a fresh start.
void CScratchDynBuffer::ResetEmphasis()
{
    m_stateA[0] = m_stateA[1] = 0.0f;
    m_stateB[0] = m_stateB[1] = 0.0f;
}

bool CScratchDynBuffer::RunEmphasis(float* x, int32_t frames, int channel)
{
    ComputeEmphasisCoefficients();
    float b = m_stateB[channel], a = m_stateA[channel];
    const float mid = m_emphasisMid, high = m_emphasisHigh, keepLow = m_oneMinusLow, keepHigh = m_oneMinusHigh;
    bool good = true;
    for (int32_t i = 0; i < frames; ++i) {
        float v = x[i];
        if (!std::isfinite(v)) {
            v = 0.0f;
            good = false;
        }
        float nb = (b + mid * v) * keepLow;
        // Adding and subtracting a tiny constant rounds far smaller values to zero, so the state
        // does not linger in denormal numbers, which are slow on many processors.
        nb += 1e-20f;
        nb -= 1e-20f;
        // A non-finite result is discarded and the old state kept; once stored, it would spoil
        // every later sample.
        if (std::isfinite(nb))
            b = nb;
        float e = 2.0f * (v + b);
        float na = (a + high * e) * keepHigh;
        na += 1e-20f;
        na -= 1e-20f;
        if (std::isfinite(na))
            a = na;
        x[i] = 0.75f * a + 0.25f * e;
    }
    m_stateB[channel] = b;
    m_stateA[channel] = a;
    return good;
}

// Runs a stretch of samples through the filter in place, so that the states are settled for the
// ApplyEmphasis call that follows it. With no frames the states are cleared instead; otherwise
// they continue from where they were.
bool CScratchDynBuffer::PrimeEmphasis(float* left, float* right, int32_t frames)
{
    if (frames == 0) {
        ResetEmphasis();
        return true;
    }
    bool good = RunEmphasis(left, frames, 0);
    good = RunEmphasis(right, frames, 1) && good;
    return good;
}

bool CScratchDynBuffer::ApplyEmphasis(CDynBufferBlock* record, int32_t first, int32_t frames)
{
    // Nothing to filter counts as success and leaves the states as they are. The caller has to
    // keep first + frames within the record, as that is not checked.
    if (!record->HasStorage() || frames <= 0)
        return true;
    bool good = RunEmphasis(record->Left() + first, frames, 0);
    // The call stands before && so that the right channel is filtered even when the left reported
    // a bad sample.
    good = RunEmphasis(record->Right() + first, frames, 1) && good;
    return good;
}

// ---- Render side

bool CScratchDynBuffer::CopyFromBlocks(float* left, float* right, int32_t first, int32_t end) const noexcept
{
    const int32_t frames = GetFramesPerBlock();
    const bool stereo = m_stereo.load(std::memory_order_relaxed);
    int32_t firstBlock = FloorDiv(first, frames), lastBlock = FloorDiv(int64_t(end) - 1, frames);
    if (lastBlock - firstBlock + 1 > kMaxSegments)
        return false;
    int32_t out = 0;
    for (int32_t b = firstBlock; b <= lastBlock; ++b) {
        CDynBufferBlock* record = BeginReadBlock(b);
        if (!record)
            return false;
        int64_t blockStart = int64_t(b) * frames;
        int32_t from = int32_t(std::max<int64_t>(first, blockStart) - blockStart);
        int32_t to = int32_t(std::min<int64_t>(end, blockStart + frames) - blockStart);
        // A record may have been cut for a different block length or have no storage; reading on
        // would pass its end. The registration must be released on this path too.
        if (to > record->GetFrameCount() || !record->HasStorage()) {
            record->EndRead();
            return false;
        }
        size_t bytes = sizeof(float) * size_t(to - from);
        memcpy(left + out, record->Left() + from, bytes);
        // For a mono song the left channel supplies both outputs.
        memcpy(right + out, (stereo ? record->Right() : record->Left()) + from, bytes);
        record->EndRead();
        out += to - from;
    }
    return true;
}

// An empty range counts as present. Like IsPresent this is a momentary check, so the copy that
// follows can still fail.
bool CScratchDynBuffer::RangePresent(int32_t first, int32_t end) const noexcept
{
    if (end <= first)
        return true;
    const int32_t frames = GetFramesPerBlock();
    for (int32_t b = FloorDiv(first, frames), last = FloorDiv(int64_t(end) - 1, frames); b <= last; ++b)
        if (!IsPresent(b))
            return false;
    return true;
}

// Serves a range that may reach outside the song: the first sample is repeated before the start
// and silence follows the end. With 1000 frames in total, 900 to 1100 gives 100 copied frames and
// 100 zeros.
bool CScratchDynBuffer::FetchFrames(float* left, float* right, int32_t first, int32_t end) noexcept
{
    if (end <= first)
        return true;
    const int32_t total = GetTotalFrames();
    int32_t out = 0;
    if (first < 0) {
        // Before the song: its first sample, so that the start does not click.
        float l = 0.0f, r = 0.0f;
        if (CDynBufferBlock* zero = BeginReadRing(0)) {
            if (zero->HasStorage() && zero->GetFrameCount() > 0) {
                l = zero->Left()[0];
                r = m_stereo.load(std::memory_order_relaxed) ? zero->Right()[0] : l;
            }
            zero->EndRead();
        }
        // If block 0 is not in the ring the lead-in is silent, and the call still succeeds for
        // this part.
        int32_t stop = std::min(end, 0);
        for (int32_t i = first; i < stop; ++i, ++out) {
            left[out] = l;
            right[out] = r;
        }
        first = stop;
        if (first >= end)
            return true;
    }
    int32_t copyEnd = std::min(end, total);
    // What remains starts at or after the end of the song, so no audio is copied and false is
    // returned.
    if (first >= copyEnd)
        return false;
    if (!CopyFromBlocks(left + out, right + out, first, copyEnd))
        return false;
    out += copyEnd - first;
    for (int32_t i = copyEnd; i < end; ++i, ++out) {
        left[out] = 0.0f;
        right[out] = 0.0f;
    }
    return true;
}

// On a jump, the audio around the old position is saved and played on until the blocks at the new
// position are there. Call jumped is set in the one call where the new audio takes over.
bool CScratchDynBuffer::GetFrames(float* left, float* right, int32_t first, int32_t end, double newPosition,
                                  double lastPosition, bool jump, bool* jumped) noexcept
{
    *jumped = false;
    if (jump) {
        int32_t p = int32_t(m_lastRequestPosition);
        // Saves the old audio first, while its blocks may still be in memory. If that fails there
        // is no window, and the new position is fetched directly with jumped left false.
        m_jumpWindowValid = FetchFrames(m_jumpLeft, m_jumpRight, p - kJumpHalf, p - kJumpHalf + m_jumpWindowFrames);
        m_jumpWaiting = m_jumpWindowValid;
        // Relabels the saved audio in the coordinates of the new position. Jumping from 100000.25
        // to 5000.75 saves frames from 84000 on and calls the first one -11000, so that old frame
        // 100000 plays as 5000.
        m_jumpWindowStart = int32_t(newPosition) - kJumpHalf;
        // The difference between the fractional parts of both positions, which whole-frame
        // relabelling loses. In the same example it is 0.25 - 0.75 = -0.5.
        m_jumpFraction =
            (m_lastRequestPosition - newPosition) - (std::floor(m_lastRequestPosition) - std::floor(newPosition));
    }
    // Updated after the jump has used the old value, and even for an empty range.
    m_lastRequestPosition = lastPosition;
    if (end <= first)
        return true;
    const int32_t frames = GetFramesPerBlock();
    // The leading edge of the request is the play block: its last frame going forward, its first
    // going backward. GetFillRange measures what is loaded from here.
    m_playBlock.store(m_playForward.load(std::memory_order_relaxed) ? FloorDiv(int64_t(end) - 1, frames)
                                                                    : FloorDiv(first, frames),
                      std::memory_order_relaxed);
    if (m_jumpWaiting) {
        // The request has left the saved audio before the new blocks arrived, so there is nothing
        // left to bridge the gap with.
        if (first < m_jumpWindowStart || int64_t(end) > int64_t(m_jumpWindowStart) + m_jumpWindowFrames) {
            m_jumpWindowValid = m_jumpWaiting = false;
            return false;
        }
        // Only the part of the range inside the song has to be cached: before its start and past its
        // end there is nothing to wait for, so the new position (or silence) plays at once.
        const int32_t total = GetTotalFrames();
        const int32_t from = std::max(first, 0), to = std::min(end, total);
        if (from < to && !RangePresent(from, to)) {
            // The old audio goes on until the new blocks exist.
            size_t offset = size_t(first - m_jumpWindowStart), bytes = sizeof(float) * size_t(end - first);
            memcpy(left, m_jumpLeft + offset, bytes);
            memcpy(right, m_jumpRight + offset, bytes);
            return true;
        }
        // The new audio takes over; the window keeps the old audio for the render's cross-fade until
        // the next jump or until the play range leaves it.
        *jumped = true;
        m_jumpWaiting = false;
    }
    return FetchFrames(left, right, first, end);
}

// Gives pointers into the saved old audio for a cross-fade, or null pointers if the whole range is
// not covered. They point at the buffers themselves, so the next jump overwrites what they show.
// The fraction is set in either case.
void CScratchDynBuffer::GetJumpWindow(int32_t first, int32_t end, const float** left, const float** right,
                                      double* fraction) const noexcept
{
    *fraction = m_jumpFraction;
    if (!m_jumpWindowValid || first < m_jumpWindowStart ||
        int64_t(end) > int64_t(m_jumpWindowStart) + m_jumpWindowFrames || end < first) {
        *left = *right = nullptr;
        return;
    }
    *left = m_jumpLeft + (first - m_jumpWindowStart);
    *right = m_jumpRight + (first - m_jumpWindowStart);
}

int32_t CScratchDynBuffer::GetLastCompleteBlock() const noexcept
{
    // The search starts one before the last block, which is never reported. It looks in the ring
    // alone, and a result of 0 can mean either block 0 or that none was found.
    for (int32_t b = GetLastBlock() - 1; b >= 0; --b) {
        if (CDynBufferBlock* r = BeginReadRing(b)) {
            bool complete = !r->IsIncomplete();
            r->EndRead();
            if (complete)
                return b;
        }
    }
    return 0;
}

size_t CScratchDynBuffer::GetStorageBytes() const
{
    size_t bytes = 2 * sizeof(float) * size_t(m_jumpWindowFrames);
    for (int32_t i = 0; i < m_blockCount; ++i)
        bytes += RingSlot(i)->GetStorageBytes() + sizeof(CDynBufferBlock);
    for (auto* spare : m_spares)
        bytes += spare->GetStorageBytes();
    for (auto* cache : m_loopCaches)
        bytes += cache->start.GetStorageBytes() + cache->end.GetStorageBytes();
    return bytes;
}

// Returns a registered record, on which the caller must call EndRead, or nullptr, which needs no
// release.
CDynBufferBlock* CScratchDynBuffer::BeginReadRing(int32_t block) const noexcept
{
    CDynBufferBlock* record = GetRingRecord(block);
    if (record->BeginRead(block))
        return record;
    // A rewrite may have swapped the slot between the load and the registration; the new record
    // holds the block.
    CDynBufferBlock* again = GetRingRecord(block);
    if (again != record && again->BeginRead(block))
        return again;
    return nullptr;
}

// Stricter than BeginReadRing: the block must lie in the stored run and have both band and onset
// data.
CDynBufferBlock* CScratchDynBuffer::BeginReadRun(int32_t block) const noexcept
{
    if (block < m_rangeFirst.load() || block >= m_rangeEnd.load())
        return nullptr;
    CDynBufferBlock* record = BeginReadRing(block);
    if (record && (!record->Bands() || !record->Onsets())) {
        record->EndRead();
        return nullptr;
    }
    return record;
}

CDynBufferBlock* CScratchDynBuffer::BeginReadBlock(int32_t block) const noexcept
{
    if (CDynBufferBlock* record = BeginReadRing(block))
        return record;
    for (auto* cache : m_loopCaches) {
        for (const CBlockWindow* window : {&cache->start, &cache->end}) {
            CDynBufferBlock* r = window->Slot(block);
            if (r && r->BeginRead(block))
                return r;
            // Sliding a window or committing a rewrite can change the place between the lookup and
            // the registration, so it is looked up once more before moving on.
            CDynBufferBlock* again = window->Slot(block);
            if (again && again != r && again->BeginRead(block))
                return again;
        }
    }
    return nullptr;
}

// ---- Analysis queries

double CScratchDynBuffer::SubBlocksPerSecond() const noexcept
{
    // Uses the actual block length, not the nominal one: 64 sub-blocks at 44100 Hz with 4410
    // frames per block make 640 per second.
    return double(m_subBlocksPerBlock) * GetSampleRate() / double(GetFramesPerBlock());
}

bool CScratchDynBuffer::CopyAnalysisRecordAt(double seconds, CBandRecord* destination) const noexcept
{
    if (seconds < 0.0 || m_subBlocksPerBlock <= 0)
        return false;
    // At 640 sub-blocks per second and 64 per block, 2.52 seconds is sub-block 1612, which is
    // number 12 in block 25.
    int64_t sub = int64_t(seconds * SubBlocksPerSecond());
    int32_t block = int32_t(sub / m_subBlocksPerBlock);
    int32_t within = int32_t(sub % m_subBlocksPerBlock);
    CDynBufferBlock* record = BeginReadBlock(block);
    if (!record)
        return false;
    bool ok = record->Bands() && within < record->GetSubBlockCount();
    if (ok)
        *destination = record->Bands()[within];
    record->EndRead();
    return ok;
}

// False can also mean that the block or its analysis is not loaded; OnsetFlag keeps the two cases
// apart.
bool CScratchDynBuffer::IsOnsetAt(double seconds) const noexcept
{
    if (seconds < 0.0 || m_subBlocksPerBlock <= 0)
        return false;
    int64_t sub = int64_t(seconds * SubBlocksPerSecond());
    int32_t block = int32_t(sub / m_subBlocksPerBlock);
    int32_t within = int32_t(sub % m_subBlocksPerBlock);
    CDynBufferBlock* record = BeginReadBlock(block);
    if (!record)
        return false;
    bool onset = record->Onsets() && within < record->GetSubBlockCount() && record->Onsets()[within].onset;
    record->EndRead();
    return onset;
}

bool CScratchDynBuffer::FindNearestTransient(double maxSeconds, double seconds, double* result) const noexcept
{
    if (seconds < 0.0 || m_subBlocksPerBlock <= 0)
        return false;
    double d = SubBlocksPerSecond();
    int64_t sub = int64_t(seconds * d);
    int32_t block = int32_t(sub / m_subBlocksPerBlock);
    int32_t within = int32_t(sub % m_subBlocksPerBlock);
    CDynBufferBlock* record = BeginReadBlock(block);
    if (!record)
        return false;
    bool ok = record->Onsets() && within < record->GetSubBlockCount();
    // Copied out while the record is registered, because it may be rewritten after EndRead. The
    // value is a signed distance in sub-blocks.
    int32_t n = ok ? record->Onsets()[within].nearestOnset : 0;
    record->EndRead();
    // At 640 sub-blocks per second, a distance of -8 is accepted for a limit of 0.02 s (12
    // sub-blocks) and refused for 0.01 s (6). Widening before abs avoids overflow for the most
    // negative value.
    if (!ok || n == kNoOnsetBehind || n == kNoOnsetAhead || std::abs(int64_t(n)) > int64_t(maxSeconds * d))
        return false;
    *result = double(sub + n) / d;
    return true;
}

// ---- Screen copies

bool CScratchDynBuffer::WrapSubBlocks(int32_t first, int32_t* count, int64_t* blockBase, int32_t* start) const
{
    const int32_t songSubBlocks = m_songSubBlocks.load();
    if (songSubBlocks <= 0 || *count <= 0 || m_subBlocksPerBlock <= 0)
        return false;
    if (*count > songSubBlocks)
        *count = songSubBlocks;
    // Rounding down keeps the remainder positive. With 1000 sub-blocks in the song, -10 gives pass
    // -1 and start 990; a count of 20 would cross the end, so the start moves back to 980 instead
    // of splitting the range.
    int64_t q = FloorDiv(first, songSubBlocks);
    int32_t r = int32_t(first - q * songSubBlocks);
    if (r + *count > songSubBlocks)
        r = songSubBlocks - *count;
    *blockBase = q * (int64_t(m_lastBlock.load()) + 1);
    *start = r;
    return true;
}

int32_t CScratchDynBuffer::CopyAnalysisRecords(int32_t first, int32_t end, CBandRecord* destination) const
{
    int32_t count = end - first;
    int64_t base;
    int32_t start;
    if (!WrapSubBlocks(first, &count, &base, &start))
        return 0;
    const int32_t spb = m_subBlocksPerBlock;
    const int32_t rangeFirst = m_rangeFirst.load(), rangeEnd = m_rangeEnd.load();
    // A first pass without registration, so that a range with uncovered blocks is refused before
    // anything is copied. The copying loop below still verifies each record.
    for (int64_t b = base + start / spb; b <= base + (start + count - 1) / spb; ++b) {
        bool inRun = b >= rangeFirst && b <= rangeEnd;
        if (!inRun && !const_cast<CScratchDynBuffer*>(this)->GetLoopCacheBlock(int32_t(b)))
            return 0;
    }
    // A null destination just asks whether the range is available and how many records it has.
    if (!destination)
        return count;
    for (int32_t i = 0; i < count;) {
        int32_t s = start + i;
        int32_t block = int32_t(base + s / spb);
        CDynBufferBlock* record = BeginReadBlock(block);
        if (!record)
            return 0;
        int32_t within = s % spb;
        int32_t n = std::min(count - i, std::min(spb, record->GetSubBlockCount()) - within);
        // Also ends the loop when a record has no sub-blocks left to give, as i would otherwise
        // never advance.
        if (n <= 0 || !record->Bands()) {
            record->EndRead();
            return 0;
        }
        memcpy(static_cast<void*>(destination + i), record->Bands() + within, sizeof(CBandRecord) * size_t(n));
        record->EndRead();
        i += n;
    }
    return count;
}

// Unlike CopyAnalysisRecords this does not wrap around the song: positions outside it are returned
// as zeroed records and still counted. For -5 to 20, five zeroed records come first and sub-block
// 0 lands at index 5.
int32_t CScratchDynBuffer::CopyOnsetRecords(int32_t first, int32_t end, COnsetRecord* destination) const
{
    int32_t count = end - first;
    const int32_t spb = m_subBlocksPerBlock;
    if (count <= 0 || spb <= 0)
        return 0;
    const int32_t lastBlock = m_lastBlock.load();
    const int32_t rangeFirst = m_rangeFirst.load(), rangeEnd = m_rangeEnd.load();
    int32_t from = std::max(first, 0), to = std::min<int64_t>(end, (int64_t(lastBlock) + 1) * spb);
    // All blocks inside the song must be in both the stored run and the ring; loop cache windows
    // do not count here.
    for (int32_t b = FloorDiv(from, spb); from < to && b <= FloorDiv(to - 1, spb); ++b)
        if (b < rangeFirst || b >= rangeEnd || !GetRingRecord(b)->Holds(b))
            return 0;
    if (!destination)
        return count;
    memset(static_cast<void*>(destination), 0, sizeof(COnsetRecord) * size_t(count));
    for (int32_t s = from; s < to;) {
        int32_t block = s / spb, within = s % spb;
        CDynBufferBlock* record = BeginReadRing(block);
        if (!record)
            return 0;
        int32_t n = std::min(to - s, std::min(spb, record->GetSubBlockCount()) - within);
        if (n <= 0 || !record->Onsets()) {
            record->EndRead();
            return 0;
        }
        memcpy(static_cast<void*>(destination + (s - first)), record->Onsets() + within,
               sizeof(COnsetRecord) * size_t(n));
        record->EndRead();
        s += n;
    }
    return count;
}

// Identifies a record's contents by its address, write count and build number, so that a caller
// can compare two stamps instead of the data.
bool CScratchDynBuffer::GetRecordStamp(int32_t block, CRecordStamp* stamp) const noexcept
{
    if (block < m_rangeFirst.load() || block >= m_rangeEnd.load())
        return false;
    const CDynBufferBlock* record = GetRingRecord(block);
    if (!record->Holds(block))
        return false;
    *stamp = {record, record->GetWrites(), m_geometry};
    return true;
}

// Clips to the song as CopyOnsetRecords does, so the stamps cover the blocks which that method
// reads. A range wholly outside the song succeeds with an empty list; after a failure the list may
// be partly filled.
bool CScratchDynBuffer::GetOnsetStamps(int32_t first, int32_t end, std::vector<CRecordStamp>* stamps) const
{
    stamps->clear();
    const int32_t spb = m_subBlocksPerBlock;
    if (end <= first || spb <= 0)
        return false;
    const int32_t from = std::max(first, 0);
    const int32_t to = int32_t(std::min<int64_t>(end, (int64_t(m_lastBlock.load()) + 1) * spb));
    for (int32_t b = FloorDiv(from, spb); from < to && b <= FloorDiv(to - 1, spb); ++b) {
        CRecordStamp stamp;
        if (!GetRecordStamp(b, &stamp))
            return false;
        stamps->push_back(stamp);
    }
    return true;
}

// The caller owns the returned array and must release it with delete[]. Returns nullptr for an
// empty range or when the records are not available.
CLevelRecord* CScratchDynBuffer::CopySpectra(int32_t first, int32_t end) const
{
    if (end - first <= 0)
        return nullptr;
    CLevelRecord* out = new CLevelRecord[size_t(end - first)];
    if (CopyLevelRecords(first, end, out) == 0) {
        delete[] out;
        return nullptr;
    }
    return out;
}

// There is no check in advance here, so a block missing midway gives 0 after part of the
// destination has been written.
int32_t CScratchDynBuffer::CopyLevelRecords(int32_t first, int32_t end, CLevelRecord* destination) const
{
    int32_t count = end - first;
    int64_t base;
    int32_t start;
    if (!WrapSubBlocks(first, &count, &base, &start))
        return 0;
    const int32_t spb = m_subBlocksPerBlock;
    for (int32_t i = 0; i < count;) {
        int32_t s = start + i;
        CDynBufferBlock* record = BeginReadBlock(int32_t(base + s / spb));
        int32_t within = s % spb;
        int32_t n = record ? std::min(count - i, std::min(spb, record->GetSubBlockCount()) - within) : 0;
        if (n <= 0 || !record->Levels()) {
            if (record)
                record->EndRead();
            return 0;
        }
        memcpy(static_cast<void*>(destination + i), record->Levels() + within, sizeof(CLevelRecord) * size_t(n));
        record->EndRead();
        i += n;
    }
    return count;
}

// Returns 1 for an onset, 0 for none and -1 when it cannot be known, because the position is
// before the song or the analysis is not loaded. The division relies on m_subBlocksPerBlock being
// positive, which FindOnsetNear checks.
int CScratchDynBuffer::OnsetFlag(int64_t subBlock) const noexcept
{
    if (subBlock < 0)
        return -1;
    int32_t block = int32_t(subBlock / m_subBlocksPerBlock), within = int32_t(subBlock % m_subBlocksPerBlock);
    CDynBufferBlock* record = BeginReadBlock(block);
    if (!record)
        return -1;
    int flag = (record->Onsets() && within < record->GetSubBlockCount()) ? int(record->Onsets()[within].onset) : -1;
    record->EndRead();
    return flag;
}

// Searches backward first and tries forward only if nothing lies behind within maxSeconds.
// Sub-blocks that are not loaded end a search instead of being skipped.
bool CScratchDynBuffer::FindOnsetNear(double maxSeconds, double seconds, double* result) const noexcept
{
    if (seconds < 0.0 || m_subBlocksPerBlock <= 0)
        return false;
    const double d = SubBlocksPerSecond();
    const int64_t here = int64_t(seconds * d);
    // Behind: the earliest onset of the cluster nearest behind.
    int64_t match = -1, last = -1;
    for (int64_t s = here, stop = int64_t((seconds - maxSeconds) * d); s >= stop && s >= 0; --s) {
        int flag = OnsetFlag(s);
        if (flag < 0)
            break;
        if (flag == 1) {
            // A gap of more than 12 sub-blocks ends the cluster. From position 100 with onsets at
            // 95, 90 and 70, the search moves from 95 to 90 but stops at 70, since 90 - 70 is 20;
            // the result is 10 sub-blocks before the given time.
            if (last >= 0 && last - s > 12)
                break;
            match = s;
            last = s;
        }
    }
    if (match >= 0) {
        *result = seconds - double(here - match) / d;
        return true;
    }
    // Ahead, the first onset found is the answer, without any grouping into clusters.
    for (int64_t s = here, stop = int64_t((seconds + maxSeconds) * d); s <= stop; ++s) {
        int flag = OnsetFlag(s);
        if (flag < 0)
            break;
        if (flag == 1) {
            *result = seconds + double(s - here) / d;
            return true;
        }
    }
    return false;
}
