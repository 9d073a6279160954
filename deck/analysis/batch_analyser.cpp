/*
 * Analyses a queue of songs in small steps and has the results stored in the library and in the
 * songs' tags. The manager is a task: each Run gives every analyser one Step, and an analyser
 * carries one song through its stages, from waiting for the tag writer through reading, scanning
 * and the overview filler to writing the tags. No stage blocks; one that has to wait returns and
 * looks again on the next pass. Songs stay in the queue after their analysis, and NextSong skips
 * them by their flags. The run ends when the whole queue is skipped and no analyser holds a song.
 */
#include "deck/analysis/batch_analyser.h"
#include "deck/deck_hooks.h"

#include "bus/app_hooks.h"
#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/platform_services.h"
#include "foundation/wstr.h"
#include "metadata/beat_grid_holder.h"
#include "metadata/songs_in_use.h"
#include "metadata/song_info.h"
#include "metadata/song_overview.h"
#include "metadata/metadata_hooks.h"
#include "metadata/song_services.h"
#include "metadata/song_writer_manager.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kTextCapacity = 512;  // at most 511 units and the terminator

// A static inside the function is built on first use, so the lock exists whichever caller comes
// first.
CLock& LogLock()
{
    static CLock lock;
    return lock;
}

// Each call returns a new heap copy; sizeof covers the terminator, so that is copied too.
char16_t* TaskName()
{
    static const char16_t name[] = u"CBatchAnalyser";
    char16_t* copy = new char16_t[sizeof name / sizeof name[0]];
    memcpy(copy, name, sizeof name);
    return copy;
}

// A song the performer holds: on a deck or in a sample slot.
bool IsPlayerSong(CSongInfo* song) { return IsSongLoaded(song); }

}  // namespace

// ---- One analyser

CBatchAnalyser::CBatchAnalyser(CBatchAnalyserManager* manager, const CBlockFormat* format)
    : m_manager(manager), m_format(format), m_filler(std::make_unique<COverviewFiller>(format, nullptr, true, false))
{
    m_filler->SetStartsReaderThread(true);
    m_filler->SetBackground(true);
}

CBatchAnalyser::~CBatchAnalyser()
{
    // The filler has to let go of the song and its thread has to end before the references are
    // given back, as it works on the song until then.
    m_filler->SetSong(nullptr);
    m_filler->StopThread();
    ReleaseSong();
}

void CBatchAnalyser::SetBar(CTaskProgressBar* bar, float value)
{
    if (bar)
        bar->SetProgressFraction(value);
}

void CBatchAnalyser::SetScanText(const char16_t* text)
{
    if (m_scanText)
        m_scanText->SetProgressText(text ? text : u"");
}

void CBatchAnalyser::SetOverviewBar(CTaskProgressBar* bar)
{
    m_overviewBar = bar;
    SetBar(bar, 0.0f);
}

void CBatchAnalyser::SetWriteBar(CTaskProgressBar* bar)
{
    m_writeBar = bar;
    SetBar(bar, 0.0f);
}

void CBatchAnalyser::SetScanBar(CTaskProgressBar* bar, CTaskProgressText* text)
{
    m_scanBar = bar;
    m_scanText = text;
    SetBar(bar, 0.0f);
}

// Switching on starts the filler's thread without a song; Step hands it one later. Switching off
// goes the other way: the song is taken from the filler, the thread ends, and only then are the
// references released.
void CBatchAnalyser::SetRunning(bool running)
{
    m_running.store(running);
    if (running) {
        m_filler->SetIdle(true);
        m_filler->SetSong(nullptr);
        m_filler->StartThread();
        m_filler->SetEnabled(true);
        return;
    }
    m_filler->SetSong(nullptr);
    m_filler->StopThread();
    m_filler->SetEnabled(false);
    m_filler->SetIdle(true);
    ReleaseSong();
    SetBar(m_overviewBar, 0.0f);
    SetBar(m_writeBar, 0.0f);
    SetBar(m_scanBar, 0.0f);
    SetScanText(u"");
}

// Drops the current song but leaves the filler's thread running, so the next Step can take another
// one. The song itself stays in the manager's queue.
void CBatchAnalyser::PassOverSong()
{
    if (!m_song.load())
        return;
    m_filler->SetSong(nullptr);
    m_writeQueued = false;
    m_ejectedDecks = false;
    ReleaseSong();  // ends the file access too
    SetBar(m_overviewBar, 0.0f);
    SetBar(m_writeBar, 0.0f);
    SetBar(m_scanBar, 0.0f);
    SetScanText(u"");
}

// The flag pairs each end with one begin. A stage can therefore end the access early, and
// ReleaseSong can call this again without ending it twice.
void CBatchAnalyser::EndFileAccess()
{
    CSongInfo* song = m_song.load();
    if (song && m_fileAccess)
        song->EndFileAccess();
    m_fileAccess = false;
}

void CBatchAnalyser::ReleaseSong()
{
    CSongInfo* song = m_song.load();
    // Set even when there is no song, so that the analyser starts afresh from any stage.
    m_stage = kStageNextSong;
    if (!song)
        return;
    EndFileAccess();
    // A song on a deck or in a sample slot is still in use there and keeps its beat grids.
    if (!IsPlayerSong(song)) {
        if (song->GetUseCount() == 0)
            song->OnLastRelease(false);
        song->GetBeatGridHolder()->DeleteGrids();
    }
    // Only what this analyser retained is released: a song dropped before StepStartSong has
    // neither the index nor the overview.
    if (m_retainedIndex)
        song->ReleaseFrameIndex();
    if (m_retainedOverview)
        song->ReleaseOverview();
    m_retainedIndex = m_retainedOverview = false;
    // The pointer is cleared before the reference is dropped, because the song may be gone after
    // Release.
    m_song.store(nullptr, std::memory_order_release);
    song->Release();
}

// Runs one stage per call. The stage methods choose their successor by setting m_stage, and it
// runs on the next pass.
void CBatchAnalyser::Step()
{
    switch (m_stage) {
    case kStageNextSong:
        StepNextSong();
        break;
    case kStageWaitForWriter: {
        CSongWriterManager* writer = m_manager->GetWriter();
        if (writer && writer->IsSongQueued(m_song.load()))
            return;
        // The writer is done with the song, so it can now be read from its file.
        m_ejectedDecks = false;
        m_stage = kStageStartSong;
        break;
    }
    case kStageStartSong:
        StepStartSong();
        break;
    case kStageWaitForProperties:
        StepWaitForProperties();
        break;
    case kStageWaitForFiller:
        StepWaitForFiller();
        break;
    case kStageWriteTags:
        StepWriteTags();
        break;
    default:
        m_stage = kStageNextSong;
        break;
    }
}

void CBatchAnalyser::StepNextSong()
{
    m_writeQueued = false;
    ReleaseSong();
    SetBar(m_overviewBar, 0.0f);
    SetBar(m_writeBar, 0.0f);
    SetBar(m_scanBar, 0.0f);
    CSongInfo* song = m_manager->NextSong();
    // An empty result doesn't stop the manager. The analyser asks again on its next Step, until
    // Run finds that nothing is left.
    if (!song) {
        SetScanText(u"");
        m_running.store(false);
        return;
    }
    m_running.store(true);
    // NextSong returns the song without a reference of its own. This one keeps it alive if
    // ClearQueue drops the queue's reference during the analysis.
    song->AddRef();
    // From here NextSong sees the song as being analysed, so the next analyser in the same pass
    // picks a different one.
    m_song.store(song, std::memory_order_release);
    m_ejectedDecks = false;
    // A pending write of the song finishes before the song is read again.
    CSongWriterManager* writer = m_manager->GetWriter();
    m_stage = writer && writer->IsSongQueued(song) ? kStageWaitForWriter : kStageStartSong;
}

void CBatchAnalyser::StepStartSong()
{
    CSongInfo* song = m_song.load();
    SetScanText(song->GetFileName());
    song->BeginFileAccess();
    m_fileAccess = true;
    // A verdict from an earlier run is wiped, so that the tests further down see only what this
    // run finds.
    song->SetCorrupt(false, nullptr);
    song->RetainFrameIndex();
    m_retainedIndex = true;
    song->CheckMissing();
    // StepWriteTags queues no write for a missing song; it passes on to the next one once the
    // writer doesn't have it.
    if (song->IsMissing()) {
        EndFileAccess();
        m_stage = kStageWriteTags;
        return;
    }
    if (CSongWriterManager* writer = m_manager->GetWriter())
        writer->RemoveSong(song);
    // A file that a failed tag write left behind the record is not read over it: the analysis works
    // from what the record knows, and the whole write at its end brings the file level again.
    if (!song->AreTagsUnwritten() || !song->ArePropertiesKnown())
        song->ReadInfo();
    CSongOverview* overview = song->RetainOverview();
    m_retainedOverview = true;
    SendAppMessage(kReadSongInfo, reinterpret_cast<intptr_t>(song), this);
    // A locked grid with a complete overview leaves nothing to compute. Setting the flag makes
    // NextSong skip the song and count it as handled.
    if (song->IsBeatGridLocked() && overview && overview->IsComplete()) {
        song->SetHasOverview(true);
        EndFileAccess();
        GetAppHooks().SetStatusBarText(
            u"Files with locked Beat Grids were encountered, these files have not been analyzed.", false, 3000, 3000);
        m_stage = kStageNextSong;
        return;
    }
    if (overview)
        overview->Clear();
    song->SetSbavValue(0);
    // StepWaitForFiller reads this flag as a result of the analysis, so a leftover from an earlier
    // one must not be there.
    song->SetHasOverview(false);
    song->SetHasAutoBPM(false);
    song->SetHasAutoGain(false);
    m_filler->SetSong(song);
    if (!song->IsCorrupt()) {
        // The starting point for the stall test: the time and the progress value that
        // StepWaitForProperties compares against.
        m_waitSince = GetMilliseconds();
        m_waitProgress = song->GetScanProgress();
        m_stage = kStageWaitForProperties;
        return;
    }
    m_filler->SetSong(nullptr);
    // The flag here means that the song has been dealt with, not that an overview exists; without
    // it NextSong would offer the damaged song again.
    song->SetHasOverview(true);
    EndFileAccess();
    m_stage = kStageNextSong;
}

void CBatchAnalyser::StepWaitForProperties()
{
    CSongInfo* song = m_song.load();
    const float progress = song->GetScanProgress();
    SetBar(m_scanBar, progress);
    if (song->ArePropertiesKnown()) {
        m_stage = kStageWaitForFiller;
        return;
    }
    if (song->IsCorrupt() || song->IsUnsupported()) {
        // The scan found the file damaged: its properties will never be known.
        m_filler->SetSong(nullptr);
        song->SetHasOverview(true);
        EndFileAccess();
        m_stage = kStageNextSong;
        return;
    }
    // The wait has an end: the file going away, the filler giving up on it, or no progress of the
    // scan for the manager's limit. The song is then passed over for this run, as an unreadable one.
    const uint32_t now = GetMilliseconds();
    // Any movement restarts the wait. With a limit of 10000 ms, progress that moves after 9000
    // gives the song until 19000.
    if (progress != m_waitProgress) {
        m_waitProgress = progress;
        m_waitSince = now;
    }
    const int32_t fillerStage = m_filler->GetStage();
    // Even a filler that is done counts as ended here: the properties are still unknown, and it
    // will not bring them any more.
    const bool fillerEnded = fillerStage == COverviewFiller::kStageReadError ||
                             fillerStage == COverviewFiller::kStageFailed || fillerStage == COverviewFiller::kStageDone;
    const bool stalled = MillisecondsBetween(m_waitSince, now) >= m_manager->GetPropertiesWaitLimit();
    if (!song->CheckMissing() && !fillerEnded && !stalled)
        return;
    m_filler->SetSong(nullptr);
    // The overview flag stays false. It is the unreadable list that keeps NextSong from offering
    // the song again, and that list is emptied when the next run starts.
    m_manager->NoteUnreadable(song);
    CBatchAnalyserManager::LogSong(song, u"  its properties could not be read; passed over");
    EndFileAccess();
    m_stage = kStageNextSong;
}

void CBatchAnalyser::StepWaitForFiller()
{
    CSongInfo* song = m_song.load();
    SetBar(m_scanBar, 1.0f);
    CSongOverview* overview = song->GetOverview();
    // With no overview to fill, the song is marked corrupt and goes straight to the tag stage.
    if (!overview) {
        m_filler->SetSong(nullptr);
        song->SetCorrupt(true, nullptr);
        EndFileAccess();
        m_stage = kStageWriteTags;
        return;
    }
    SetBar(m_overviewBar, overview->GetCompletePercent() / 100.0f);
    if (m_filler->GetStage() == COverviewFiller::kStageReadError) {
        // The file could not be read: nothing is stored, and the song waits for a later run.
        m_filler->SetSong(nullptr);
        m_manager->NoteUnreadable(song);
        EndFileAccess();
        m_stage = kStageNextSong;
        return;
    }
    // Both flags were cleared in StepStartSong, so finding them set means that they were set
    // during this analysis.
    if (song->IsCorrupt() && song->HasOverview()) {
        // A song that could not be decoded keeps its flags in the library, but no half-built
        // analysis is written into its file.
        m_filler->SetSong(nullptr);
        CBatchAnalyserManager::LogSong(song);
        GetMetadataHooks().UpdateSongRecord(song);
        EndFileAccess();
        m_stage = kStageNextSong;
        return;
    }
    // The filler stores the gain and the tempo on the step after the overview's last column: the
    // song is taken from it only once it has ended, however soon its overview is whole.
    const int32_t fillerStage = m_filler->GetStage();
    // Failed counts as ended too; the test for a whole overview below sorts out what can be kept.
    const bool fillerEnded = fillerStage == COverviewFiller::kStageDone || fillerStage == COverviewFiller::kStageFailed;
    if (!fillerEnded) {
        // The filler is still at work and the file is there: look again on the next pass.
        if (!song->IsMissing())
            return;
        // Gone while it was read (a drive unplugged): nothing is stored, and a later run tries again.
        m_filler->SetSong(nullptr);
        m_manager->NoteUnreadable(song);
        EndFileAccess();
        m_stage = kStageNextSong;
        return;
    }
    if (!overview->IsComplete() && !song->HasOverview()) {
        // The filler ended without a whole overview: nothing half-built is stored.
        m_filler->SetSong(nullptr);
        // Only a failed filler marks the song corrupt and logs it; one that is done but left the
        // overview incomplete just gets the flag.
        if (fillerStage == COverviewFiller::kStageFailed) {
            song->SetCorrupt(true, nullptr);
            CBatchAnalyserManager::LogSong(song);
        }
        song->SetHasOverview(true);
        // The library keeps the flags, so that nobody tries the song again.
        GetMetadataHooks().UpdateSongRecord(song);
        EndFileAccess();
        m_stage = kStageNextSong;
        return;
    }
    // Column bytes of 0, 17 and 255 become 1, 17 and 254. An unchanged overview is left as it is.
    if (overview->IsChanged()) {
        // The tag payload reserves the bytes 0 and 255.
        for (int c = 0; c < kOverviewColumns; ++c) {
            uint8_t column[kOverviewColumnSize];
            overview->CopyColumn(c, column);
            for (uint8_t& v : column)
                v = v == 0 ? 1 : (v == 255 ? 254 : v);
            overview->SetColumn(column, c);
        }
    }
    song->SetHasOverview(true);
    // The filler lets go before the record is stored, so it no longer works on the song while its
    // results are saved.
    m_filler->SetSong(nullptr);
    GetMetadataHooks().UpdateSongRecord(song);
    PostAppMessage(kUpdateVisiblePlaylists, 0, this);
    // An older entry is dropped here, because StepWriteTags queues the full write only for a song
    // that the writer doesn't have yet.
    if (CSongWriterManager* writer = m_manager->GetWriter())
        writer->RemoveSong(song);
    EndFileAccess();
    m_stage = kStageWriteTags;
}

void CBatchAnalyser::StepWriteTags()
{
    CSongWriterManager* writer = m_manager->GetWriter();
    if (!writer) {
        m_stage = kStageNextSong;
        return;
    }
    CSongInfo* song = m_song.load();
    SetBar(m_scanBar, 1.0f);
    SetBar(m_overviewBar, 1.0f);
    // The flag allows one write per song. Without it, the pass that finds the writer finished
    // would see the song no longer queued and queue it again.
    if (!song->IsMissing() && !m_writeQueued && !writer->IsSongQueued(song)) {
        writer->QueueSong(song, kTagWriteAll);
        m_writeQueued = true;
    }
    SetBar(m_writeBar, writer->GetProgress(song));
    // Still queued: the stage stays, and the next pass updates the write bar again.
    if (writer->IsSongQueued(song))
        return;
    m_writeQueued = false;
    m_ejectedDecks = false;
    SetBar(m_writeBar, 1.0f);
    m_stage = kStageNextSong;
}

// ---- The manager

CBatchAnalyserManager::CBatchAnalyserManager(const CBlockFormat* format, CSongWriterManager* writer, int analyserCount)
    : m_format(format), m_writer(writer)
{
    SetName(TaskName());
    // A count of zero or less asks for one analyser per processor, and for at least one if the
    // processor count comes back as 0.
    int count = analyserCount > 0 ? analyserCount : std::max(1, GetProcessorCount());
    for (int i = 0; i < count; ++i)
        m_analysers.push_back(std::make_unique<CBatchAnalyser>(this, format));
    // The log lists the songs the analysis could not read since the program started.
    LogLock().Lock();
    CreateLogFile(kLogName);
    LogLock().Unlock();
}

CBatchAnalyserManager::~CBatchAnalyserManager()
{
    Stop(false);  // never left behind on the task list
    // The analysers stop and give up their songs while the manager and its queue still exist,
    // since each holds a pointer to the manager; the queue's own references go last.
    for (auto& analyser : m_analysers)
        analyser->SetRunning(false);
    m_analysers.clear();
    ClearQueue();
}

// Takes the task off the list and stops the analysers but keeps the queue; the destructor releases
// that.
void CBatchAnalyserManager::Shutdown()
{
    Stop(false);
    for (auto& analyser : m_analysers)
        analyser->SetRunning(false);
}

CBatchAnalyser* CBatchAnalyserManager::GetAnalyser(int index)
{
    return index >= 0 && index < int(m_analysers.size()) ? m_analysers[size_t(index)].get() : nullptr;
}

void CBatchAnalyserManager::SetProgressBar(CTaskProgressBar* bar, CTaskProgressText* text)
{
    m_progressBar = bar;
    m_progressText = text;
    if (bar)
        bar->SetProgressFraction(0.0f);
}

void CBatchAnalyserManager::LogSong(CSongInfo* song, const char16_t* note)
{
    // The path is copied under the song lock, which is released before the log lock is taken, so
    // the two are not held together.
    SongInfoLock().Lock();
    char16_t* path = WStrDup(song->GetPath());
    SongInfoLock().Unlock();
    LogLock().Lock();
    // The last argument is true only for the final line of an entry: the path when there is no
    // note, otherwise the note. The lock keeps both lines next to each other.
    AppendLogLine(path ? path : u"", kLogName, note == nullptr);
    if (note)
        AppendLogLine(note, kLogName, true);
    LogLock().Unlock();
    delete[] path;
}

void CBatchAnalyserManager::SetRunning(bool running)
{
    if (running == m_running.load())
        return;
    if (running) {
        // A new run tries again the files that could not be read in the last one.
        m_queueLock.Lock();
        std::vector<CSongInfo*> unreadable;
        // Swapping under the lock and releasing after it keeps the locked part short and runs no
        // song's Release inside it.
        unreadable.swap(m_unreadable);
        m_queueLock.Unlock();
        for (CSongInfo* song : unreadable)
            song->Release();
    }
    for (auto& analyser : m_analysers)
        analyser->SetRunning(running);
    m_running.store(running);
    if (running)
        PostAppMessage(kBuildingOverviews, 1, this);
    // When the run has just been stopped, this call shows the closing text and can send the
    // completion message.
    UpdateProgressText();
}

// Puts the task on the list, but Run does nothing until SetRunning(true) has been called.
bool CBatchAnalyserManager::Start()
{
    SetRunningFlag(true);
    return gTaskList && gTaskList->Add(this);
}

bool CBatchAnalyserManager::Stop(bool option)
{
    SetRunningFlag(false);
    // Without a task list there is nothing to remove, and that counts as success.
    return !gTaskList || gTaskList->Remove(this, option);
}

void CBatchAnalyserManager::Run()
{
    if (!m_running.load())
        return;
    // The skipped count comes from the last search. With three songs queued, a search that finds
    // none leaves 3, and the next pass sees 3 == 3. An analyser that still holds a song after its
    // Step keeps the run going.
    bool nothingLeft = m_skippedCount.load() == GetQueueCount();
    for (auto& analyser : m_analysers) {
        analyser->Step();
        if (analyser->GetSong())
            nothingLeft = false;
    }
    // Stopping shows the final text itself (and announces the end once).
    if (nothingLeft)
        SetRunning(false);
    else
        UpdateProgressText();
}

void CBatchAnalyserManager::Enqueue(CSongInfo* song)
{
    if (!song || song->IsUnsupported())
        return;
    m_queueLock.Lock();
    // Cleared for a song already in the queue as well: with the flag set NextSong would skip it,
    // so queueing a finished song again has it analysed anew.
    song->SetHasOverview(false);
    if (std::find(m_queue.begin(), m_queue.end(), song) == m_queue.end()) {
        song->AddRef();
        m_queue.push_back(song);
    }
    m_queueLock.Unlock();
    // Called after the unlock because GetQueueCount takes the same lock itself.
    UpdateProgressText();
}

// The callback captures nothing, so the answer travels through the context pointer. An empty
// database leaves it false.
bool CBatchAnalyserManager::LibraryHasSongs()
{
    bool any = false;
    GetDeckHooks().ForEachDatabaseSong(&any, [](void* context, CSongInfo* song) {
        if (song)
            *static_cast<bool*>(context) = true;
    });
    return any;
}

void CBatchAnalyserManager::QueueSongsWithoutOverview()
{
    ClearQueue();
    // Only the library's songs: the database also knows files the user merely looked at, and the
    // analysis writes its results into the file.
    GetDeckHooks().ForEachDatabaseSong(this, [](void* context, CSongInfo* song) {
        if (song && song->IsInLibrary() && !song->HasOverview())
            static_cast<CBatchAnalyserManager*>(context)->Enqueue(song);
    });
}

// After this, QueueSongsWithoutOverview picks up all library songs that Enqueue accepts, including
// those analysed before.
void CBatchAnalyserManager::ClearAllOverviewFlags()
{
    GetDeckHooks().ForEachDatabaseSong(nullptr, [](void*, CSongInfo* song) {
        if (song)
            song->SetHasOverview(false);
    });
}

void CBatchAnalyserManager::SetReanalyseFlagOnAll(bool on)
{
    GetDeckHooks().ForEachDatabaseSong(&on, [](void* context, CSongInfo* song) {
        if (song)
            song->SetReanalyseFlag(*static_cast<bool*>(context));
    });
}

void CBatchAnalyserManager::ClearQueue()
{
    m_queueLock.Lock();
    std::vector<CSongInfo*> queue, unreadable;
    queue.swap(m_queue);
    unreadable.swap(m_unreadable);
    // Reset together with the queue, since Run and the progress text compare this count with the
    // queue's size.
    m_skippedCount.store(0);
    m_queueLock.Unlock();
    for (CSongInfo* song : queue)
        song->Release();
    for (CSongInfo* song : unreadable)
        song->Release();
}

int CBatchAnalyserManager::GetQueueCount()
{
    m_queueLock.Lock();
    int n = int(m_queue.size());
    m_queueLock.Unlock();
    return n;
}

bool CBatchAnalyserManager::IsBeingAnalysed(CSongInfo* song)
{
    if (!song)
        return false;
    for (auto& analyser : m_analysers) {
        if (analyser->GetSong() == song)
            return true;
    }
    return false;
}

// Takes no lock itself; the caller must hold m_queueLock, as NextSong and NoteUnreadable do.
bool CBatchAnalyserManager::IsUnreadable(CSongInfo* song)
{
    return std::find(m_unreadable.begin(), m_unreadable.end(), song) != m_unreadable.end();
}

void CBatchAnalyserManager::NoteUnreadable(CSongInfo* song)
{
    m_queueLock.Lock();
    const bool noted = !IsUnreadable(song);
    if (noted) {
        // The list holds its own reference, which SetRunning or ClearQueue gives back.
        song->AddRef();
        m_unreadable.push_back(song);
    }
    m_queueLock.Unlock();
    // Logged only when newly added, and outside the queue lock, as LogSong takes two other locks.
    if (noted)
        LogSong(song);
}

// Returns true when no analyser holds the song afterwards; a null song counts as passed over.
bool CBatchAnalyserManager::PassOverSong(CSongInfo* song)
{
    if (!song)
        return true;
    for (auto& analyser : m_analysers)
        if (analyser->GetSong() == song)
            analyser->PassOverSong();
    UpdateProgressText();
    return !IsBeingAnalysed(song);
}

// Finds the first song that can be analysed, without removing it or adding a reference. The
// skipped count covers the songs ahead of it: if the first is finished, the second is on a deck
// and the third is ready, the count is 2 and the third is returned. If none is ready, the count
// equals the queue's size, which is what Run looks for.
CSongInfo* CBatchAnalyserManager::NextSong()
{
    m_queueLock.Lock();
    int32_t skipped = 0;
    CSongInfo* found = nullptr;
    for (CSongInfo* song : m_queue) {
        // Songs on a deck or in a sample slot stay queued for a later run; the performer keeps them.
        if (song->IsMissing() || IsBeingAnalysed(song) || song->HasOverview() || IsUnreadable(song) ||
            IsPlayerSong(song)) {
            ++skipped;
            continue;
        }
        found = song;
        break;
    }
    m_skippedCount.store(skipped);
    m_queueLock.Unlock();
    return found;
}

void CBatchAnalyserManager::UpdateProgressText()
{
    // With neither a bar nor a text set, the method ends here, before the completion messages
    // below.
    if (!m_progressBar && !m_progressText)
        return;
    const int n = GetQueueCount();
    const int s = m_skippedCount.load();
    char16_t text[kTextCapacity];
    text[0] = 0;
    auto setBar = [this](float v) {
        if (m_progressBar)
            m_progressBar->SetProgressFraction(v);
    };
    auto setText = [this](const char16_t* t) {
        if (m_progressText)
            m_progressText->SetProgressText(t);
    };
    if (m_running.load()) {
        // Two skipped songs of eight set the bar to 0.25 and read "processing 2 of 8". An empty
        // queue gives 0 and avoids the division.
        if (s <= n) {
            setBar(n > 0 ? float(s) / float(n) : 0.0f);
            WStrPrintf(text, kTextCapacity, u"processing %d of %d", s, n);
            setText(text);
        } else if (n == 0) {
            setBar(0.0f);
            setText(LibraryHasSongs() ? u"all files have been analyzed" : u"");
            SendAppMessage(kBuildingOverviewsComplete, 1, this);
        }
        return;
    }
    // The run has stopped, and the count left by the last search serves as the number of files
    // dealt with. It includes songs that were skipped, such as missing ones.
    if (s > 0) {
        setBar(0.0f);
        WStrPrintf(text, kTextCapacity, u"finished analyzing %d files", s);
        setText(text);
        SendAppMessage(kBuildingOverviewsComplete, 1, this);
    } else if (s == n) {
        setBar(0.0f);
        setText(LibraryHasSongs() ? u"all files have been analyzed" : u"");
        SendAppMessage(kBuildingOverviewsComplete, 1, this);
    } else {
        setText(u"");
    }
}
