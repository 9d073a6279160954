/*
 * Analyses one song at a time, one small step per DoWork call. The stage steers it: Plan picks the
 * next overview column and its blocks, Decode reads one block per step into a window, and Analyse
 * computes the records, feeds the tempo and gain detectors, builds the column and goes back to
 * Plan. When Plan finds no column left, Finish stores the results in the song. m_lock guards the
 * reader, the window and the progress fields: SetSong waits for it, while a step that cannot get
 * it at once does nothing.
 */
#include "deck/analysis/overview_filler.h"

#include "deck/virtual_player_manager.h"
#include "deck/analysis/block_analysis.h"
#include "deck/block_format.h"
#include "deck/buffer_reader.h"
#include "deck/scratch_dyn_buffer.h"
#include "foundation/clock.h"
#include "foundation/wstr.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/song_info.h"
#include "metadata/song_overview.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_services.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kDeckCount = 4;
constexpr float kStarvedFill = 0.1f;
constexpr int kHistoryRecords = 8;

char16_t* FillerName()
{
    static const char16_t name[] = u"COverviewFiller";
    char16_t* copy = new char16_t[sizeof name / sizeof name[0]];
    memcpy(copy, name, sizeof name);
    return copy;
}

// Takes NaN and negative values to 0 and caps large ones, because converting a double outside the
// range of int32_t is undefined: 44100.7 gives 44100, 1e12 gives INT32_MAX.
int32_t ClampToInt(double v)
{
    if (!(v > 0.0))
        return 0;
    return v >= double(INT32_MAX) ? INT32_MAX : int32_t(v);
}

// Holds the display's lock for a scope when there is a display.
class ViewLock {
public:
    explicit ViewLock(COverviewFillerView* view) : m_lock(view ? &view->GetOverviewLock() : nullptr)
    {
        if (m_lock)
            m_lock->Lock();
    }
    ~ViewLock()
    {
        if (m_lock)
            m_lock->Unlock();
    }
    ViewLock(const ViewLock&) = delete;
    ViewLock& operator=(const ViewLock&) = delete;

private:
    // Kept from construction, so the destructor unlocks the lock that was taken even if the filler
    // has been given another view meanwhile.
    CLock* m_lock;
};

}  // namespace

COverviewFiller::COverviewFiller(const CBlockFormat* format, COverviewFillerView* view, bool threaded,
                                 bool keepScheduling)
    : CThreadedTask(threaded ? &COverviewFiller::ThreadProc : nullptr), m_format(format), m_view(view),
      m_preRollLeft(new float[CBufferReader::kPreRollFrames]), m_preRollRight(new float[CBufferReader::kPreRollFrames]),
      m_keepScheduling(keepScheduling)
{
    SetName(FillerName());
    CBlockAnalysis::PrepareTables();
    RegisterForAppMessage(kSetAutoBpmButton, this);
}

// The thread stops first, so it cannot be in a step while the reader and the window are deleted.
COverviewFiller::~COverviewFiller()
{
    StopThread();
    UnregisterFromAppMessage(kSetAutoBpmButton, this);
    m_lock.Lock();
    DeleteReader();
    FreeWindow();
    if (CSongInfo* song = m_song.exchange(nullptr))
        song->Release();
    m_lock.Unlock();
    delete[] m_preRollLeft;
    delete[] m_preRollRight;
}

// Runs step after step while there is work and waits only when there is none. DoWork also runs
// after each wait, which is how an idle filler notices that it can go on. Stopping is tested again
// after the wait, so a stop request does not start one more step.
int COverviewFiller::ThreadProc(CThreadedTask* task)
{
    auto* self = static_cast<COverviewFiller*>(task);
    if (!self->m_keepScheduling)
        SetCurrentThreadRealtime(0);
    self->OnThreadStart();
    while (!self->IsStopped()) {
        if (self->HasNothingToDo())
            self->WaitForWake(self->GetWaitTime());
        if (!self->IsStopped())
            self->DoWork();
        self->ClearWoken();
    }
    self->OnThreadEnd();
    self->OnThreadExit();
    return 0;
}

// A lock held elsewhere counts as nothing to do, so the thread waits for a while instead of
// spinning on steps that cannot start.
bool COverviewFiller::HasNothingToDo()
{
    if (m_idle.load())
        return true;
    if (!m_lock.TryLock())
        return true;
    m_lock.Unlock();
    CSongInfo* song = m_song.load(std::memory_order_acquire);
    return !song || !song->ArePropertiesKnown();
}

// ---- Setters

void COverviewFiller::CreateReader(CSongInfo* song)
{
    m_reader = CreateBufferReader(song, nullptr, false);
    if (m_reader && m_background)
        m_reader->SetNice(kBackgroundNice);
    if (m_reader && m_startsReaderThread.load())
        m_reader->StartThread();
}

void COverviewFiller::DeleteReader()
{
    if (!m_reader)
        return;
    m_reader->StopThread();
    delete m_reader;
    m_reader = nullptr;
}

// Puts the progress back to the start under the lock, so no step runs on a half-changed state.
// Freeing the window sets its capacity to 0, which makes the next Plan that finds a column
// allocate a new one.
void COverviewFiller::SetSong(CSongInfo* song)
{
    m_lock.Lock();
    m_blocksAccumulated = 0;
    FreeWindow();
    DeleteReader();
    // The filler keeps its own reference, so the song outlives a reader that could not be made.
    if (song)
        song->AddRef();
    CSongInfo* old = m_song.exchange(song, std::memory_order_acq_rel);
    if (song) {
        CreateReader(song);
        // The gain's and the tempo's Init are ignored while initialised; without the resets the
        // new song would be added to the old one's sums.
        m_gainAnalyser.Reset();
        m_bpmDetector.Reset();
        m_gridBuilder.Reset();
        CSongOverview* overview = song->GetOverview();
        if (overview &&
            !(song->HasOverview() && (overview->IsComplete() || (song->HasAutoGain() && song->HasAutoBPM()))))
            overview->Clear();
    }
    m_channels = m_reader ? m_reader->GetChannels() : 0;
    m_column.store(0);
    m_firstSubBlock = m_endSubBlock = 0;
    m_firstBlock = m_endBlock = m_nextBlock = 0;
    m_expectedFrame = -1;
    m_shortReads = 0;
    m_historyBlock = -1;
    m_stage.store(kStagePlan);
    m_lock.Unlock();
    // Released after the lock is dropped, so nothing this release sets off runs under m_lock.
    if (old)
        old->Release();
}

// Going back to Plan also takes the filler out of the done, failed and read-error stages. The
// column and the count of accumulated blocks are kept, so the work goes on where it was. The flag
// acts through GetPriority; DoWork does not test it.
void COverviewFiller::SetEnabled(bool enabled)
{
    m_lock.Lock();
    m_enabled.store(enabled);
    m_stage.store(kStagePlan);
    m_lock.Unlock();
    Run();
}

void COverviewFiller::SetOwnerView(COverviewFillerView* view) { m_view.store(view); }

bool COverviewFiller::Receive(int message, intptr_t value, void*)
{
    if (message == kSetAutoBpmButton)
        m_autoBpmOn.store(value != 0);
    return false;
}

// Grows with the milliseconds since the last step, 20 times faster with work pending: after 2000
// ms it is 0.1 with work and 0.005 without. A lock held elsewhere counts as no work.
float COverviewFiller::GetPriority(uint32_t now)
{
    if (!m_enabled.load())
        return 0.0f;
    const float elapsed = float(MillisecondsBetween(m_lastRunTick.load(), now));
    if (m_lock.TryLock()) {
        bool working = m_reader && m_stage.load() != kStageDone;
        m_lock.Unlock();
        if (working)
            return elapsed * 0.00005f;
    }
    return elapsed * 0.0000025f;
}

// ---- The step

bool COverviewFiller::IsDeckStarved()
{
    // The decks are read from this thread while the main thread may load a deck or delete them all.
    CVirtualPlayerManager* decks = VisitDeckPlayerManager();
    if (!decks)
        return false;
    bool starved = false;
    for (int i = 0; i < kDeckCount && !starved; ++i) {
        CScratchDynBuffer* cache = decks->GetDynBuffer(i);
        starved = cache != nullptr && cache->IsReaderBelow(kStarvedFill);
    }
    // A visit that returned a manager has to be ended here, so the loop above stops through its
    // condition instead of returning.
    LeaveDeckPlayerManager();
    return starved;
}

void COverviewFiller::MarkFailed()
{
    CSongInfo* song = m_song.load();
    if (!song)
        return;
    song->SetCorrupt(true, nullptr);
    song->SetHasOverview(true);
}

// Does the work of one stage at most, so the lock is free between two blocks and a setter gets its
// turn. A starved deck or a song that cannot be worked on sets m_idle, which makes the thread wait
// before it looks again.
void COverviewFiller::DoWork()
{
    m_lastRunTick.store(GetMilliseconds());
    if (!m_lock.TryLock())
        return;
    if (IsDeckStarved()) {
        m_idle.store(true);
        m_lock.Unlock();
        return;
    }
    CSongInfo* song = m_song.load();
    const int32_t stage = m_stage.load();
    if (stage == kStageFailed && song)
        MarkFailed();
    COverviewFillerView* view = m_view.load();
    // None of these changes the stage, so a song whose properties become known, or which the view
    // shows again, goes on where it stopped. SetSong and SetEnabled lead out of the three end
    // stages by going back to Plan.
    if (!m_format || !song || (view && view->GetShownSong() != song) || !song->ArePropertiesKnown() ||
        song->IsMissing() || song->IsExcludedFromDatabase() || !m_reader || stage == kStageDone ||
        stage == kStageFailed || stage == kStageReadError) {
        m_idle.store(true);
        m_lock.Unlock();
        return;
    }
    m_idle.store(false);
    const int32_t bf = m_format->GetFramesPerBlockAtRate(song->GetSampleRate());
    const int32_t n = m_format->GetSubBlocksPerBlock();
    if (bf <= 0 || n <= 0) {
        // No block geometry for this rate: nothing can be analysed.
        m_stage.store(kStageFailed);
        m_lock.Unlock();
        return;
    }
    switch (stage) {
    case kStagePlan:
        Plan(song, bf, n);
        break;
    case kStageDecode:
        Decode(song, bf);
        break;
    case kStageAnalyse:
        Analyse(song, bf, n);
        break;
    default:
        break;
    }
    m_lock.Unlock();
}

void COverviewFiller::Plan(CSongInfo* song, int32_t bf, int32_t n)
{
    ViewLock viewLock(m_view.load());
    if (m_reader)
        m_reader->EnsureChannels();
    CSongOverview* overview = song->GetOverview();
    const double sampleCount = song->GetSampleCount();
    const int64_t total = sampleCount > 0.0 && sampleCount < 9.0e18 ? int64_t(sampleCount) : 0;
    int column = m_column.load();
    if (overview) {
        // Nothing is left to compute, so no column is asked for. With auto BPM switched off, a
        // missing tempo does not count as work left.
        if (overview->IsComplete() && song->HasAutoGain() && (song->HasAutoBPM() || !m_autoBpmOn.load())) {
            column = -1;
            song->SetAnalysisVersion(kAnalysisVersion);
            song->SetSbavValue(kAnalysisVersion);
        }
        int first = m_firstSubBlock, end = m_endSubBlock;
        CSongOverview::GetColumnBlockRange(&column, &first, &end, total, bf, n);
        m_firstSubBlock = first;
        m_endSubBlock = end;
    }
    m_column.store(column);
    if (total <= 0) {
        song->SetCorrupt(true, u"Corrupt file: This song contains no audio data");
        m_stage.store(kStageFailed);
        return;
    }
    if (column >= 0 && m_firstSubBlock != m_endSubBlock) {
        const double rate = song->GetSampleRate();
        // Sub-blocks per second: 16 sub-blocks in a block of 2940 frames at 44100 Hz would give
        // 240. This part runs for each column, but the gain's and the tempo's Init have no effect
        // once they are initialised.
        const double rps = rate * n / bf;
        // Room for the longest block of this format: a longer one would end the gain's measurement.
        m_gainAnalyser.Init(rate, sampleCount, std::max(bf, kMaxBlockFrames));
        m_bpmDetector.Init(ClampToInt(rate), ClampToInt(sampleCount), float(rps));
        m_gridBuilder.Init(song, rate, sampleCount, rps);
        if (rate != 0.0) {
            CBeatGridHolder* holder = song->GetBeatGridHolder();
            if (holder->HasPendingGrid())
                holder->BuildFromPending(double(bf) / (rate * n));
        }
        // The blocks that cover the sub-blocks from first up to, not including, end. With n = 16,
        // first 40 and end 100 give firstBlock 2, lastBlock 99 / 16 = 6, endBlock 7 and a span of
        // 5.
        const int32_t firstBlock = m_firstSubBlock / n;
        const int32_t lastBlock = (m_endSubBlock - 1) / n;
        const int32_t endBlock = firstBlock == lastBlock + 1 ? lastBlock + 2 : lastBlock + 1;
        const int32_t span = endBlock - firstBlock;
        int32_t kept = 0;
        if (span > m_capacityBlocks) {
            FreeWindow();
            AllocateWindow(span, bf, n);
        } else {
            kept = ShiftWindow(firstBlock, endBlock);
        }
        // Set only now because ShiftWindow compares the new range with the old one in these
        // fields. The `kept` blocks are already decoded, so reading starts after them.
        m_firstBlock = firstBlock;
        m_endBlock = endBlock;
        m_nextBlock = firstBlock + kept;
        m_stage.store(kStageDecode);
        return;
    }
    // The results need the whole song: the count reaches the end of the last window when each
    // block from 0 on has been fed to the detectors.
    if (m_blocksAccumulated > 0 && m_blocksAccumulated == m_endBlock && !song->HasOverview())
        Finish(song);
    m_stage.store(kStageDone);
    m_idle.store(true);
}

// The old window must be freed before the call, since its pointers are simply overwritten here.
void COverviewFiller::AllocateWindow(int32_t blocks, int32_t bf, int32_t n)
{
    m_capacityBlocks = blocks;
    m_window = new CDynBufferBlock*[size_t(blocks)];
    for (int32_t i = 0; i < blocks; ++i) {
        m_window[i] = new CDynBufferBlock(bf, n);
        m_window[i]->EnsureStorage();
        m_window[i]->Clear();
    }
    m_bandRecords = new CBandRecord[size_t(blocks) * size_t(n)]();
    m_levelRecords = new CLevelRecord[size_t(blocks) * size_t(n)]();
    // A new window holds no block of the old one.
    m_firstBlock = m_endBlock = 0;
}

void COverviewFiller::FreeWindow()
{
    if (m_window) {
        for (int32_t i = 0; i < m_capacityBlocks; ++i)
            delete m_window[i];
    }
    delete[] m_window;
    delete[] m_bandRecords;
    delete[] m_levelRecords;
    m_window = nullptr;
    m_bandRecords = nullptr;
    m_levelRecords = nullptr;
    m_capacityBlocks = 0;
}

// Reuses the blocks that the old and the new window share and returns their number. With blocks 2
// to 6 held (end 7) and 6 to 10 wanted (end 11), kept = min(7, 11) - 6 = 1; rotating by 4 brings
// block 6 to the front and the other pointers behind it, so none is lost and no samples are
// copied. 0 means that the whole window is read again.
int32_t COverviewFiller::ShiftWindow(int32_t newFirst, int32_t newEnd)
{
    if (m_reader) {
        m_reader->EnsureChannels();
        m_channels = m_reader->GetChannels();
    }
    if (!m_window || newFirst < m_firstBlock || newFirst >= m_endBlock || m_channels == 0)
        return 0;
    const int32_t kept = std::min(m_endBlock, newEnd) - newFirst;
    if (kept <= 0)
        return 0;
    if (kept > m_capacityBlocks) {
        if (CSongInfo* song = m_song.load())
            song->SetCorrupt(true, nullptr);
        return 0;
    }
    // The shared blocks' records move to the front; the rest are read again.
    std::rotate(m_window, m_window + (newFirst - m_firstBlock), m_window + m_capacityBlocks);
    return kept;
}

void COverviewFiller::HandleEmptyRead(CSongInfo* song)
{
    // A song being scanned again (its reader found the index out of step) reads nothing until the scan
    // ends; the block is read again then.
    if (!song->ArePropertiesKnown())
        return;
    bool readable = !song->IsFileBased();
    if (!readable && !song->CheckMissing()) {
        SongInfoLock().Lock();
        char16_t* path = WStrDup(song->GetPath());
        SongInfoLock().Unlock();
        if (FILE* file = path ? WFOpen(path, u"rb") : nullptr) {
            // A byte read and an end of file without error both count as readable, so an empty
            // file ends as failed, not as a read error.
            readable = fgetc(file) != EOF || !ferror(file);
            fclose(file);
        }
        delete[] path;
    }
    // A file that is there and can be read but yields no audio cannot be decoded; a file that
    // cannot be read now may be readable later and is not marked.
    m_stage.store(readable ? kStageFailed : kStageReadError);
}

void COverviewFiller::Decode(CSongInfo* song, int32_t bf)
{
    if (m_channels == 0) {
        m_reader->EnsureChannels();
        m_channels = m_reader->GetChannels();
    }
    if (m_channels <= 0 || !m_window || bf <= 0)
        return;
    if (m_nextBlock >= m_endBlock) {
        m_stage.store(kStageAnalyse);
        return;
    }
    m_reader->SetChunkFrames(std::max(bf, kMaxBlockFrames));
    const double sampleCount = song->GetSampleCount();
    const int64_t total = sampleCount > 0.0 && sampleCount < 9.0e18 ? int64_t(sampleCount) : 0;
    if (total <= 0) {
        m_stage.store(kStageFailed);
        song->SetHasOverview(true);
        song->SetCorrupt(true, u"Corrupt file: This song contains no audio data");
        return;
    }
    CDynBufferBlock* record = m_window[m_nextBlock - m_firstBlock];
    if (record->GetFrameCount() != bf) {
        record->SetFrameCount(bf);
        record->EnsureStorage();
    }
    float* left = record->Left();
    float* right = record->Right();
    // 64 bits, because a block number times its frames can pass 32 bits. With bf = 2940 and a song
    // of 10000 frames, block 3 starts at 8820, has 1180 frames to read and is filled up with 1760
    // silent ones.
    const int64_t start = int64_t(m_nextBlock) * bf;
    int32_t count = bf;
    if (start + bf > total) {
        count = int32_t(std::max<int64_t>(0, total - start));
        std::fill(left + count, left + bf, 0.0f);
        std::fill(right + count, right + bf, 0.0f);
    }
    const bool ok = m_reader->PrepareBuffers();
    if (!ok) {
        m_stage.store(kStageFailed);
        return;
    }
    if (count == 0) {
        // Wholly beyond the song's end: silence.
        ++m_nextBlock;
    } else {
        // After a jump the reader first runs over up to kPreRollFrames before the block, and that
        // audio is thrown away. Near the song's start the run is shorter, and at frame 0 there is
        // none.
        if (start != m_expectedFrame) {
            // Decoders with state between frames produce the same samples as in sequence.
            const int64_t from = std::max<int64_t>(0, start - CBufferReader::kPreRollFrames);
            const int preRoll = int(start - from);
            if (preRoll > 0)
                m_reader->ReadSplit(m_preRollLeft, m_preRollRight, from, preRoll);
            m_expectedFrame = start;
        }
        // Switched on for this read alone, so bad frames met in the pre-roll are not counted.
        m_reader->SetCountBadFrames(true);
        int got = m_reader->ReadSplit(left, right, start, count);
        m_reader->SetCountBadFrames(false);
        if (got <= 0) {
            HandleEmptyRead(song);
            return;
        }
        got = std::min(got, count);
        if (got == count || m_shortReads >= kShortReadRetries) {
            // A block that stays short after its retries is taken with silence after what was read.
            std::fill(left + got, left + count, 0.0f);
            std::fill(right + got, right + count, 0.0f);
            m_expectedFrame = start + count;
            m_shortReads = 0;
            ++m_nextBlock;
        } else {
            // m_nextBlock stays, so the next step reads the same block again, without another
            // pre-roll.
            m_expectedFrame = start;
            ++m_shortReads;
        }
        if (m_channels == 1)
            memcpy(right, left, sizeof(float) * size_t(got));
    }
    if (m_nextBlock >= m_endBlock)
        m_stage.store(kStageAnalyse);
}

void COverviewFiller::Analyse(CSongInfo* song, int32_t bf, int32_t n)
{
    const double rate = song->GetSampleRate();
    if (rate != m_bandRate) {
        CBlockAnalysis::BuildBandTable(rate > 0.0 ? rate : 44100.0, m_bandOfBin);
        m_bandRate = rate;
    }
    const int32_t span = m_endBlock - m_firstBlock;
    for (int32_t i = 0; i < span && i < m_capacityBlocks; ++i) {
        const int32_t b = m_firstBlock + i;
        CDynBufferBlock* record = m_window[i];
        CBlockAnalysis::ComputeLevels(record);
        CBlockAnalysis::ComputeBands(m_bandOfBin, record);
        // The upward order matters: block i - 1 already has its bands when the onsets of block i
        // are looked for.
        if (i > 0) {
            CBlockAnalysis::DetectOnsets(record, m_window[i - 1], nullptr);
        } else {
            CBandRecord history[kHistoryRecords] = {};
            if (m_historyBlock == b - 1)
                memcpy(static_cast<void*>(history), m_history, sizeof history);
            CBlockAnalysis::DetectOnsets(record, nullptr, history);
        }
        // Neighbouring columns can share a block, which is analysed again but must be fed only
        // once. The count is also the number of the next block to feed: after blocks 0 to 6 it is
        // 7, so a window starting at 6 skips that one and feeds 7.
        if (b >= m_blocksAccumulated) {
            m_bpmDetector.AddBlock(record->Onsets(), n);
            m_gainAnalyser.AddBlock(record->Left(), record->Right(), bf);
            if (n >= kHistoryRecords) {
                memcpy(static_cast<void*>(m_history), record->Bands() + n - kHistoryRecords, sizeof m_history);
                m_historyBlock = b;
            }
            ++m_blocksAccumulated;
        }
        // Gathers the records of all blocks in one run, so that a column can be read across block
        // borders.
        memcpy(static_cast<void*>(m_bandRecords + size_t(i) * n), record->Bands(), sizeof(CBandRecord) * size_t(n));
        memcpy(static_cast<void*>(m_levelRecords + size_t(i) * n), record->Levels(), sizeof(CLevelRecord) * size_t(n));
    }
    CSongOverview* overview = song->GetOverview();
    // The column's place within the window: with n = 16, first sub-block 40 and first block 2 it
    // starts at 40 - 32 = 8; a span of 5 blocks leaves 72 sub-blocks, enough for the 60 of a
    // column ending at 100.
    const int32_t local = m_firstSubBlock - m_firstBlock * n;
    const int32_t available = span * n - local;
    const int32_t count = std::min(m_endSubBlock - m_firstSubBlock, available);
    const int column = m_column.load();
    if (overview && local >= 0 && local < n * m_capacityBlocks && count > 0 && column >= 0) {
        ViewLock viewLock(m_view.load());
        // A band record is 20 words and a level record 432 counts wide, as the column builder reads them.
        overview->BuildColumn(reinterpret_cast<float*>(m_bandRecords + local),
                              reinterpret_cast<const uint16_t*>(m_levelRecords + local), count, column);
    }
    if (overview)
        PostAppMessageHolding(kChangedOverview, reinterpret_cast<intptr_t>(overview), this, overview);
    m_column.store(column + 1);
    m_stage.store(kStagePlan);
}

// Stores tempo and gain where the song has none yet, then marks the song as analysed if nothing is
// left to do. Plan calls it under both the filler's and the view's lock.
void COverviewFiller::Finish(CSongInfo* song)
{
    const bool autoBpm = m_autoBpmOn.load();
    if (!song->IsBeatGridLocked() && !song->HasAutoBPM() && autoBpm) {
        // The range comes back through a pointer to this local, so the message has to be sent, not
        // posted. It stays 0 when nobody answers.
        int range = 0;
        SendAppMessage(kOverviewFillersSetAutoBPMRange, reinterpret_cast<intptr_t>(&range), this);
        m_bpmDetector.SetRange(range);
        const double bpm = m_bpmDetector.FoldToRange(m_bpmDetector.Detect());
        // A tempo that could not be found does not replace one the song already has.
        if (bpm > 0.0 || !(song->GetBPM() > 0.0)) {
            song->SetBPM(bpm);
            PostAppMessageHolding(kChangedSongBpm, reinterpret_cast<intptr_t>(song), this, song);
            PostAppMessage(kUpdateVisiblePlaylists, 0, this);
            if (CVirtualPlayerManager* decks = VisitDeckPlayerManager()) {
                for (int i = 0; i < kDeckCount; ++i) {
                    if (decks->GetSongInfo(i) == song)
                        PostAppMessage(kUpdateLoopPanel, i, this);
                }
                LeaveDeckPlayerManager();
            }
        }
        // Set even when no tempo was found, so the search is not repeated for this song.
        song->SetHasAutoBPM(true);
    }
    // A rate the loudness filter has no table for is left unanalysed rather than stored as 0 dB.
    const bool gainMeasurable = !m_gainAnalyser.IsUnsupportedRate();
    if (!song->HasAutoGain() && gainMeasurable) {
        song->SetAutoGain(m_gainAnalyser.GetResult());
        song->SetAutoGainAdjust(0.0);
        song->SetHasAutoGain(true);
    }
    CSongOverview* overview = song->GetOverview();
    // A gain that cannot be measured at this rate, or a tempo while auto BPM is off, does not hold
    // the song back. The tag write is queued last, after the values and the flags are set.
    if (overview && overview->IsComplete() && (song->HasAutoGain() || !gainMeasurable) &&
        (song->HasAutoBPM() || !autoBpm)) {
        song->SetHasOverview(true);
        song->SetAnalysisVersion(kAnalysisVersion);
        song->SetSbavValue(kAnalysisVersion);
        GetMetadataHooks().QueueTagWrite(song, kTagWriteAll);
    }
}
