/*
 * Runs the decoding loop of a song reader, with the cache functions that own and poll it. The
 * thread first scans a song until its properties are known, then on each wake fills the cache's
 * requested blocks: ReadBlock fetches samples through a format's read operation, and FillBuffer
 * stores the result under the cache's write lock. Channel count, interleave buffer and analysis
 * table depend on those properties, so they are set up again after the scan. Cut frames, leading
 * silence and position reports reach other threads through atomics, where the order of the stores
 * matters.
 */
#include "deck/buffer_reader.h"

#include "deck/analysis/block_analysis.h"
#include "deck/scratch_dyn_buffer.h"
#include "foundation/clock.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Returns a new heap array on each call; sizeof counts the terminator, so the copy is terminated
// too.
char16_t* ReaderName()
{
    static const char16_t name[] = u"CBufferReader";
    char16_t* copy = new char16_t[sizeof name / sizeof name[0]];
    memcpy(copy, name, sizeof name);
    return copy;
}

}  // namespace

CBufferReader::CBufferReader(CSongInfo* song, CScratchDynBuffer* cache, bool realTime)
    : CThreadedTask(&CBufferReader::ThreadProc), m_realTime(realTime), m_song(song), m_cache(cache)
{
    SetName(ReaderName());
    // 0 means the channel count is not known yet; EnsureChannels fills it in after the scan. It
    // must be set before SetInterleaveFrames, which sizes the buffer by it.
    m_channels = (!song || !song->ArePropertiesKnown()) ? 0 : (song->IsStereo() ? 2 : 1);
    if (cache)
        SetInterleaveFrames(cache->GetFramesPerBlock());
    m_preRollLeft = new float[kPreRollFrames];
    m_preRollRight = new float[kPreRollFrames];
    if (song) {
        song->AddRef();
        if (song->IsFileBased())
            song->CheckMissing();
    }
    CBlockAnalysis::PrepareTables();
    PrepareAnalysisTables();
}

CBufferReader::~CBufferReader()
{
    // The thread uses the buffers and the song, so it must have ended before any of them goes.
    StopThread();
    delete[] m_interleaveBuffer;
    delete[] m_preRollLeft;
    delete[] m_preRollRight;
    if (m_song)
        m_song->Release();
}

// Grows the buffer when needed and never shrinks it; the old samples are lost on growth. An
// unknown channel count is sized as stereo, so 11232 frames take 22464 floats and a song that
// turns out mono still fits.
void CBufferReader::SetInterleaveFrames(int32_t frames)
{
    m_framesPerBlock = frames;
    size_t need = size_t(frames > 0 ? frames : 0) * size_t(GetChannels() > 0 ? GetChannels() : 2);
    if (need > m_interleaveCapacity) {
        delete[] m_interleaveBuffer;
        m_interleaveBuffer = new float[need];
        m_interleaveCapacity = need;
    }
}

void CBufferReader::EnsureChannels()
{
    // The reader's thread and an analyser may both arrive here; the lock lets just one of them set
    // the count and resize the buffer. Once the count is set, later calls change nothing.
    std::lock_guard<std::mutex> guard(m_channelsLock);
    if (m_channels == 0 && m_song && m_song->ArePropertiesKnown()) {
        m_channels = m_song->IsStereo() ? 2 : 1;
        if (m_cache)
            SetInterleaveFrames(m_cache->GetFramesPerBlock());
    }
}

void CBufferReader::SetChunkFrames(int32_t frames)
{
    EnsureChannels();
    if (frames > 0 && frames != m_framesPerBlock)
        SetInterleaveFrames(frames);
}

// Each pass either advances the scan by one step or does one fill step, so a stop request is
// noticed between steps. If the properties become unknown again, the loop drops real-time priority
// and returns to scanning.
int CBufferReader::ThreadProc(CThreadedTask* task)
{
    auto* self = static_cast<CBufferReader*>(task);
    // The index work and the file scan run at normal priority (a real-time thread scanning a file
    // would starve every other thread of its core); only decoding runs real-time.
    bool realtime = false;
    self->OnThreadStart();
    bool scanOpen = false;
    bool prepared = false;
    while (!self->IsStopped()) {
        CSongInfo* song = self->m_song;
        if (song && !song->ArePropertiesKnown()) {
            if (realtime) {
                SetCurrentThreadRealtime(0);
                realtime = false;
            }
            self->SetInitialised(false);
            if (self->m_cache)
                self->m_cache->SetInitialised(false);
            // A scan that could not be opened is tried again on the next pass, after the wait
            // below.
            if (!scanOpen)
                scanOpen = song->BeginScan();
            if (scanOpen && !song->ArePropertiesKnown()) {
                const float before = song->GetScanProgress();
                song->DoTask();
                // A step that moved the scan on is followed at once; one that made no progress waits a
                // little instead of spinning.
                if (!song->ArePropertiesKnown() && song->GetScanProgress() == before)
                    self->WaitForWake(10);
                continue;
            }
            if (!song->ArePropertiesKnown()) {
                self->WaitForWake(0);
                continue;
            }
        }
        if (scanOpen) {
            song->EndScan();
            scanOpen = false;
        }
        // The constructor may have run before the properties were known, with no channel count and
        // a band table built for 44100 Hz. Both are brought up to date once, before the first
        // decode.
        if (!prepared) {
            self->EnsureChannels();
            self->PrepareAnalysisTables();
            prepared = true;
        }
        if (self->m_realTime && !realtime) {
            SetCurrentThreadRealtime(35);
            realtime = true;
        }
        self->WaitForWake(0);
        // The stop flag is tested again because it may have been set during the wait.
        if (!self->IsStopped() && self->PrepareBuffers())
            self->FillBuffer();
        // GetPriority returns 0 while the woken flag stands, so the flag is cleared after the
        // step's work.
        self->ClearWoken();
    }
    // A stop in the middle of a scan leaves the loop with the scan still open.
    if (scanOpen)
        self->m_song->EndScan();
    self->OnThreadEnd();
    self->OnThreadExit();
    return 0;
}

// Priority grows with the time since the last time stamp and falls as the cache fills. After 500
// ms an empty cache gives 0.5 * 10 = 5, a full one 0.5 * 2 = 1.
float CBufferReader::GetPriority(uint32_t now)
{
    if (!m_cache || IsWoken() || !m_song || m_song->IsMissing() || !m_song->ArePropertiesKnown())
        return 0.0f;
    float fill = m_cache->GetFill();
    return float(MillisecondsBetween(GetTimeStamp(), now)) * (10.0f / (4.0f * fill + 1.0f)) / 1000.0f;
}

int CBufferReader::GetWaitValue()
{
    if (!m_cache || !m_song || !m_song->ArePropertiesKnown())
        return 100;
    float fill = m_cache->GetFill();
    // Grows with the square of the fill, from 10 ms when empty. With 117 ms blocks a half-full
    // cache gives 97 * 0.25 + 10, cut to 34, and a full one 107.
    return int(std::max(0, m_cache->GetMsPerBlock() - 20) * fill * fill + 10);
}

bool CBufferReader::PrepareBuffers()
{
    // Without a cache there is no block size to follow; SetChunkFrames sizes the buffer instead.
    if (!m_cache)
        return true;
    EnsureChannels();
    if (m_cache->GetFramesPerBlock() != m_framesPerBlock)
        SetInterleaveFrames(m_cache->GetFramesPerBlock());
    // The buffer is still null if the cache has only ever reported 0 frames per block.
    return m_interleaveBuffer != nullptr;
}

int CBufferReader::ReadInterleaved(float*, int64_t, int) { return 0; }

// Splits the request into chunks the interleave buffer can hold: 11520 frames with 11232-frame
// blocks become 11232 and 288. A short chunk is padded with silence and the next still starts at
// its own frame, so later audio keeps its place. Mono samples go to both sides.
int CBufferReader::ReadSplit(float* left, float* right, int64_t start, int count)
{
    if (!m_interleaveBuffer || m_framesPerBlock <= 0)
        return 0;
    int total = 0;
    for (int done = 0; done < count;) {
        int chunk = std::min(count - done, m_framesPerBlock);
        int got = ReadInterleaved(m_interleaveBuffer, start + done, chunk);
        // A format's result outside 0 to chunk must not drive the copies below past the buffers.
        got = std::clamp(got, 0, chunk);
        if (m_channels >= 2) {
            for (int i = 0; i < got; ++i) {
                left[done + i] = m_interleaveBuffer[2 * i];
                right[done + i] = m_interleaveBuffer[2 * i + 1];
            }
        } else {
            memcpy(left + done, m_interleaveBuffer, sizeof(float) * size_t(got));
            memcpy(right + done, m_interleaveBuffer, sizeof(float) * size_t(got));
        }
        std::fill(left + done + got, left + done + chunk, 0.0f);
        std::fill(right + done + got, right + done + chunk, 0.0f);
        total += got;
        done += chunk;
    }
    return total;
}

// Needs a cache and a song, and FillBuffer calls it with the cache's write lock held. A short read
// still returns true: the record is padded with silence and marked incomplete, which makes
// FillBuffer decode it again when the block is next asked for.
bool CBufferReader::ReadBlock(CDynBufferBlock* record, int32_t block)
{
    CScratchDynBuffer* cache = m_cache;
    const int32_t frames = cache->GetFramesPerBlock();
    const int32_t n = cache->GetLastBlock() + 1;
    const int64_t total = int64_t(m_song->GetSampleCount());
    // Block numbers may run past either end of the song. With 512 blocks, -1 becomes 511 and 512
    // becomes 0; the added n keeps the remainder of a negative number from staying negative.
    int32_t wrapped = n > 0 ? ((block % n) + n) % n : 0;
    int64_t start = int64_t(wrapped) * frames;
    // Record storage may only change once its index is empty and no reader is left.
    cache->InvalidateBlock(record);
    record->SetFrameCount(frames);
    record->EnsureStorage();
    int32_t count = frames;
    // The last block is cut to the song's length: with 100000 frames, block 8 starts at 89856 and
    // keeps 10144, and the other 1088 are silence. Such a block counts as complete. A song
    // excluded from the database is not limited by its sample count here.
    if (start + count > total && !m_song->IsExcludedFromDatabase()) {
        count = int32_t(std::max<int64_t>(0, total - start));
        std::fill(record->Left() + count, record->Left() + frames, 0.0f);
        std::fill(record->Right() + count, record->Right() + frames, 0.0f);
    }
    record->SetIncomplete(false);
    record->SetValidFrames(count);
    bool good = true;
    if (count > 0) {
        // The emphasis filter carries state from sample to sample, so after a jump it is reset and
        // run over the frames before the block. Block 2 at frame 22464 is primed from 10944, block
        // 1 from 0 with only 11232 frames, and block 0 not at all. m_nextFrame starts at -1, so
        // the first read always comes through here.
        if (start != m_nextFrame) {
            cache->ResetEmphasis();
            int64_t from = std::max<int64_t>(0, start - kPreRollFrames);
            int32_t preRoll = int32_t(start - from);
            if (preRoll > 0) {
                int got = ReadSplit(m_preRollLeft, m_preRollRight, from, preRoll);
                if (got < preRoll) {
                    std::fill(m_preRollLeft + std::max(got, 0), m_preRollLeft + preRoll, 0.0f);
                    std::fill(m_preRollRight + std::max(got, 0), m_preRollRight + preRoll, 0.0f);
                }
                if (m_channels < 2)
                    memcpy(m_preRollRight, m_preRollLeft, sizeof(float) * size_t(preRoll));
                good = cache->PrimeEmphasis(m_preRollLeft, m_preRollRight, preRoll) && good;
            }
            m_nextFrame = start;
        }
        // Only the block's own read tells where the file now ends (not the pre-roll before it).
        m_readCut = kNoCut;
        m_readCutByError = false;
        int got;
        // Interleaved formats read into the shared buffer and are split further down; the others
        // write straight into the record. PrepareBuffers must have sized the buffer to the cache's
        // block, as count can be a whole block.
        if (m_interleavedReads) {
            got = ReadInterleaved(m_interleaveBuffer, start, count);
        } else {
            got = ReadSplit(record->Left(), record->Right(), start, count);
        }
        got = std::clamp(got, 0, count);
        if (m_readCut != kNoCut && block >= cache->GetPlayBlock()) {
            // The audio the deck is about to play ends here: the render stops the deck at the cut.
            const int64_t frame = std::max(m_readCut, start);
            // The reason is stored before the frame, so a thread that sees the new cut in
            // GetCutFrame also finds the flag set for GetCutMessage.
            if (m_readCutByError)
                m_cutByReadError.store(true, std::memory_order_release);
            int64_t cut = m_cutFrame.load(std::memory_order_relaxed);
            // Keeps the smallest cut. With 500000 stored, 480000 replaces it and 600000 changes
            // nothing; a failed exchange reloads `cut` and compares again.
            while (frame < cut && !m_cutFrame.compare_exchange_weak(cut, frame, std::memory_order_acq_rel)) {
            }
        }
        if (got != count) {
            record->SetIncomplete(true);
            record->SetValidFrames(got);
        }
        // Advances by the frames asked for, not those delivered, so a short read does not make the
        // following block count as a jump.
        m_nextFrame = start + count;
        if (m_interleavedReads) {
            if (m_channels >= 2) {
                for (int32_t i = 0; i < got; ++i) {
                    record->Left()[i] = m_interleaveBuffer[2 * i];
                    record->Right()[i] = m_interleaveBuffer[2 * i + 1];
                }
            } else {
                memcpy(record->Left(), m_interleaveBuffer, sizeof(float) * size_t(got));
                memcpy(record->Right(), m_interleaveBuffer, sizeof(float) * size_t(got));
            }
        } else if (m_channels < 2) {
            memcpy(record->Right(), record->Left(), sizeof(float) * size_t(got));
        }
        // What the reader could not deliver is silence, not what the record held before.
        std::fill(record->Left() + got, record->Left() + count, 0.0f);
        std::fill(record->Right() + got, record->Right() + count, 0.0f);
    }
    // The order matters: the analysis runs on the samples as decoded, while the zero crossings are
    // marked after the emphasis has been applied.
    CBlockAnalysis::AnalyseBlock(this, record, block);
    // The call stands left of && so that an earlier failure cannot skip it.
    good = cache->ApplyEmphasis(record, 0, count) && good;
    CBlockAnalysis::MarkZeroCrossings(this, record);
    if (!good)
        m_song->SetCorrupt(true, u"Corrupt file: This song contains invalid samples");
    return true;
}

void CBufferReader::FillBuffer()
{
    CScratchDynBuffer* cache = m_cache;
    if (!cache || !m_interleaveBuffer || !m_song)
        return;
    // The lock is held to choose the range and then taken anew for each block, so other users of
    // the cache can get in between two decodes.
    CLock& writeLock = cache->GetWriteLock();
    writeLock.Lock();
    cache->FollowSongWrap();
    int32_t first = 0, end = 0;
    bool fill = cache->GetFillRange(&first, &end);
    writeLock.Unlock();
    if (PrepareBuffers() && fill) {
        for (int32_t b = first; b < end; ++b) {
            uint32_t begin = GetMilliseconds();
            writeLock.Lock();
            cache->AdoptCachedBlock(b);
            CDynBufferBlock* record = cache->GetRingRecord(b);
            // A record that already holds this block whole is kept; an incomplete one is read
            // again.
            if (!(record->Holds(b) && !record->IsIncomplete()) && ReadBlock(record, b))
                cache->StoreBlock(b, record);
            writeLock.Unlock();
            // Called for blocks that needed no decoding too, because the silence search accepts
            // only consecutive blocks.
            TrackAudioStart(b);
            m_lastDecodeMs.store(int32_t(MillisecondsBetween(begin, GetMilliseconds())), std::memory_order_relaxed);
            // Ends the step early when the song must be scanned again or the thread is stopping.
            // The stop flag counts only if there is a thread, so FillBuffer can also be run
            // without one.
            if (!m_song->ArePropertiesKnown() || (HasThread() && IsStopped()))
                return;
        }
    }
    int32_t block;
    writeLock.Lock();
    // At most one loop block is decoded per step, and only with the cache more than a quarter
    // full, so the blocks ahead of the play position come first.
    if (cache->GetFill() > 0.25f && cache->FindMissingLoopBlock(&block)) {
        uint32_t begin = GetMilliseconds();
        CDynBufferBlock* record = cache->GetLoopCacheBlock(block);
        if (record && record->Holds(block) && !record->IsIncomplete()) {
            // Another loop cache already holds the block: the one that lacks it takes a copy.
            cache->OfferBlockToLoopCaches(block, record);
        } else if (record && ReadBlock(record, block)) {
            // The record has to carry its block number before it is offered to the other loop
            // caches.
            record->Publish(block);
            cache->OfferBlockToLoopCaches(block, record);
        }
        m_lastDecodeMs.store(int32_t(MillisecondsBetween(begin, GetMilliseconds())), std::memory_order_relaxed);
    }
    writeLock.Unlock();
}

// ---- A file that lets the reader down

namespace {
// IsCutMessage knows an earlier note by this exact text; after a change of wording, a note with
// the old text is no longer recognised.
constexpr char16_t kFileCutMessage[] = u"Corrupt file: This file is shorter than it was when it was loaded";
constexpr char16_t kReadFailedMessage[] = u"Corrupt file: This file could not be read to its end";
}  // namespace

// Keeps the earliest cut of the read under way: 9000 and then 8500 leaves 8500, and a negative
// frame becomes 0. ReadBlock clears both values just before the block's own read and decides
// afterwards whether they count for the song.
void CBufferReader::NoteFileCut(int64_t frame, bool readError)
{
    m_readCut = std::min(m_readCut, std::max<int64_t>(frame, 0));
    m_readCutByError = m_readCutByError || readError;
}

const char16_t* CBufferReader::GetCutMessage() const
{
    // Means something only once GetCutFrame differs from kNoCut; until then it gives the
    // shortened-file text.
    return m_cutByReadError.load(std::memory_order_acquire) ? kReadFailedMessage : kFileCutMessage;
}

bool CBufferReader::IsCutMessage(const char16_t* message)
{
    // Compares the characters, not the pointers, so a copy of the text held by a song matches too.
    return message != nullptr &&
           (std::u16string_view(message) == kFileCutMessage || std::u16string_view(message) == kReadFailedMessage);
}

// ---- Leading silence

void CBufferReader::BeginFindAudioStart()
{
    m_lastTrackedBlock = -1;
    m_audioStartFrames.store(0);
    m_audioStartFound.store(false);
    m_audioStartConsumed.store(false);
    // Set last, with release order, so that a reader thread that sees the search switched on also
    // sees the cleared values. Block 0 is then the first one accepted.
    m_findAudioStart.store(true, std::memory_order_release);
}

// Adds up whole silent blocks until one has sound. Two silent blocks of 11232 frames and a third
// audible from frame 500 give 22464 + 500 = 22964. A block out of sequence is ignored and the
// search stays on; a missing record or an unknown state ends it with nothing found.
void CBufferReader::TrackAudioStart(int32_t block)
{
    if (!m_findAudioStart.load(std::memory_order_acquire) || block != m_lastTrackedBlock + 1)
        return;
    CDynBufferBlock* record = m_cache->GetBlock(block);
    int32_t state = record ? record->GetSilenceState() : kSilenceUnknown;
    if (state == kSilenceAudible) {
        m_audioStartFrames.store(m_audioStartFrames.load() + record->GetFirstAudibleFrame());
        m_findAudioStart.store(false);
        // Published after the frame count, so whoever sees the start as found reads the final
        // count.
        m_audioStartFound.store(true, std::memory_order_release);
    } else if (state == kSilenceSilent) {
        m_audioStartFrames.store(m_audioStartFrames.load() + m_cache->GetFramesPerBlock());
    } else {
        m_audioStartFrames.store(0);
        m_findAudioStart.store(false);
        m_audioStartFound.store(false);
        m_audioStartConsumed.store(false);
    }
    m_lastTrackedBlock = block;
}

// ---- Position reports

void CBufferReader::Write(Report& report, double seconds, double speed, bool valid) noexcept
{
    uint32_t sequence = report.sequence.load(std::memory_order_relaxed);
    report.sequence.store(sequence + 1, std::memory_order_relaxed);
    // Keeps the stores below from becoming visible ahead of the odd counter.
    std::atomic_thread_fence(std::memory_order_release);
    report.tick.store(GetMilliseconds(), std::memory_order_relaxed);
    report.position.store(seconds, std::memory_order_relaxed);
    report.speed.store(speed, std::memory_order_relaxed);
    report.valid.store(valid, std::memory_order_relaxed);
    report.sequence.store(sequence + 2, std::memory_order_release);
}

// Repeats until the counter is even and the same before and after the loads. The outputs are
// filled even when the report is not valid, which GetReportedPositionMs relies on.
bool CBufferReader::ReadReport(const Report& report, double* position, double* speed, uint32_t* tick)
{
    for (;;) {
        uint32_t before = report.sequence.load(std::memory_order_acquire);
        if (before & 1)
            continue;
        *tick = report.tick.load(std::memory_order_relaxed);
        *position = report.position.load(std::memory_order_relaxed);
        *speed = report.speed.load(std::memory_order_relaxed);
        bool valid = report.valid.load(std::memory_order_relaxed);
        // Keeps the loads above from moving past the second look at the counter.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (report.sequence.load(std::memory_order_relaxed) == before)
            return valid;
    }
}

void CBufferReader::SetPlayPosition(double seconds, double speed) noexcept { Write(m_report, seconds, speed, true); }
void CBufferReader::SetShadowPosition(double seconds, double speed) noexcept { Write(m_shadow, seconds, speed, true); }
void CBufferReader::ClearShadowPosition() noexcept { Write(m_shadow, 0.0, 0.0, false); }

double CBufferReader::GetPlayPositionSamples(uint32_t now) const
{
    double position, speed;
    uint32_t tick;
    if (!ReadReport(m_report, &position, &speed, &tick))
        return 0.0;
    double rate = m_song && m_song->GetSampleRate() > 0 ? m_song->GetSampleRate() : 44100.0;
    // A report of 10 s at speed 1.5, made 20 ms before `now`, gives 10.03 s, or 442323 frames at
    // 44100 Hz. The difference is signed because a report can be newer than `now`.
    return (position + speed * double(SignedMillisecondsBetween(tick, now)) * 0.001) * rate;
}

double CBufferReader::GetPlayPositionSamples() const { return GetPlayPositionSamples(GetMilliseconds()); }

double CBufferReader::GetDisplayPositionSamples() const
{
    double position, speed;
    uint32_t tick;
    // A shadow position of exactly 0 counts as none, so the play position is shown instead.
    if (ReadReport(m_shadow, &position, &speed, &tick) && position != 0.0) {
        double rate = m_song && m_song->GetSampleRate() > 0 ? m_song->GetSampleRate() : 44100.0;
        return (position + speed * double(SignedMillisecondsBetween(tick, GetMilliseconds())) * 0.001) * rate;
    }
    return GetPlayPositionSamples();
}

double CBufferReader::GetPlayPositionMs() const { return m_song ? m_song->SamplesToMs(GetPlayPositionSamples()) : 0.0; }

// Gives the position as last reported, without extrapolation; before the first report that is 0.
double CBufferReader::GetReportedPositionMs() const
{
    double position, speed;
    uint32_t tick;
    ReadReport(m_report, &position, &speed, &tick);
    if (!m_song)
        return 0.0;
    return m_song->SamplesToMs(position * m_song->GetSampleRate());
}

// Without a cache the buffer counts as full.
float CBufferReader::GetBufferFill() const { return m_cache ? m_cache->GetFill() : 1.0f; }

void CBufferReader::PrepareAnalysisTables()
{
    double rate = m_song && m_song->GetSampleRate() > 0 ? m_song->GetSampleRate() : 44100.0;
    // The stored rate starts at 0, so the first call always builds the table; later calls rebuild
    // it only for a different rate.
    if (rate == m_analysisRate)
        return;
    m_analysisRate = rate;
    CBlockAnalysis::BuildBandTable(rate, m_bandOfBin);
}

// ---- Cache side of the reader

void CScratchDynBuffer::SetReader(CBufferReader* reader)
{
    std::lock_guard<std::mutex> hold(m_readerLock);
    if (m_reader) {
        m_reader->Stop(false);
        delete m_reader;
    }
    m_reader = reader;
    if (reader) {
        reader->SetInitialised(m_initialised.load());
        reader->Start();
    }
}

bool CScratchDynBuffer::IsReaderBelow(float fill)
{
    // Never waits: while SetReader holds the lock, perhaps stopping a thread, the answer is simply
    // false. Holding the lock also keeps the reader from being deleted during the query.
    std::unique_lock<std::mutex> hold(m_readerLock, std::try_to_lock);
    return hold.owns_lock() && m_reader != nullptr && m_reader->GetBufferFill() < fill;
}

void CScratchDynBuffer::CopyInitialisedToReader()
{
    if (m_reader)
        m_reader->SetInitialised(m_initialised.load());
}

// The reader comes back not yet started; handing it to CScratchDynBuffer::SetReader starts it and
// passes on its ownership.
CBufferReader* CreateBufferReader(CSongInfo* song, void* blockCache, bool realTime)
{
    if (song == nullptr)
        return nullptr;
    CSongReader* made = song->CreateBufferReader(blockCache, realTime);
    auto* reader = dynamic_cast<CBufferReader*>(made);
    if (reader == nullptr)
        delete made;  // every format's reader is a CBufferReader: anything else cannot be played
    return reader;
}
