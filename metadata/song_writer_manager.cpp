#include "metadata/song_writer_manager.h"

#include "bus/message_dispatcher.h"
#include "foundation/clock.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "metadata/song_frame_index.h"
#include "metadata/song_info.h"
#include "metadata/song_overview.h"
#include "metadata/song_services.h"
#include "metadata/metadata_hooks.h"
#include "metadata/songs_in_use.h"
#include "metadata/tag_writer.h"

#include <algorithm>

CSongWriterManager::CSongWriterManager() : CThreadedTask(&CThreadedTask::StandardThreadProc) {}

CSongWriterManager::~CSongWriterManager()
{
    m_startLock.Lock();
    CThreadedTask::Stop(false);
    m_startLock.Unlock();
    ClearAll();
}

CSongWriterManager::Entry CSongWriterManager::Retain(CSongInfo* song)
{
    song->AddRef();
    AddSongUse(song, SongUse::kTagWriter);
    SongDataLinkLock().Lock();
    Entry entry{song, song->GetOverview(), song->GetFrameIndex()};
    if (entry.overview)
        entry.overview->AddRef();
    if (entry.index)
        entry.index->AddRef();
    SongDataLinkLock().Unlock();
    return entry;
}

void CSongWriterManager::Release(const Entry& entry)
{
    if (entry.index)
        entry.index->Release();
    if (entry.overview)
        entry.overview->Release();
    RemoveSongUse(entry.song, SongUse::kTagWriter);
    entry.song->Release();
}

void CSongWriterManager::TakeNewData(Entry* waiting)
{
    if (waiting->overview && waiting->index)
        return;
    SongDataLinkLock().Lock();
    if (!waiting->overview && (waiting->overview = waiting->song->GetOverview()))
        waiting->overview->AddRef();
    if (!waiting->index && (waiting->index = waiting->song->GetFrameIndex()))
        waiting->index->AddRef();
    SongDataLinkLock().Unlock();
}

void CSongWriterManager::Add(ListId id, const Entry& entry)
{
    List& list = m_lists[id];
    Entry rest = entry;
    list.lock.Lock();
    auto it = std::find_if(list.items.begin(), list.items.end(), [&](const Entry& e) { return e.song == entry.song; });
    const bool present = it != list.items.end();
    if (!present) {
        list.items.push_back(entry);
    } else {
        // The waiting entry keeps what it lacks of the moved one's references.
        if (!it->overview)
            std::swap(it->overview, rest.overview);
        if (!it->index)
            std::swap(it->index, rest.index);
    }
    list.lock.Unlock();
    if (present)
        Release(rest);
}

namespace {

// A file known to hold no playable audio (its record says so) is never written to: it may be any
// other kind of file that only looks like a song.
bool HoldsNoAudio(CSongInfo* song) { return song->ArePropertiesKnown() && !(song->GetSampleCount() > 0.0); }

}  // namespace

void CSongWriterManager::QueueSong(CSongInfo* song, int kind)
{
    if (!song || HoldsNoAudio(song))
        return;
    if (kind == 5)
        kind = kTagWriteAll;
    if (kind < 0 || kind > 4)
        return;
    // A file left behind its record by a failed write catches up whole at the next change.
    if (song->AreTagsUnwritten())
        kind = kTagWriteAll;
    ListId id = kind == kTagWriteAll        ? kFull
                : kind == kTagWriteGain     ? kGain
                : kind == kTagWriteOverview ? kOverview
                : kind == kTagWriteMarkers  ? kMarkers
                                            : kArt;
    List& list = m_lists[id];
    list.lock.Lock();
    auto it = std::find_if(list.items.begin(), list.items.end(), [&](const Entry& e) { return e.song == song; });
    const bool present = it != list.items.end();
    if (!present)
        list.items.push_back(Retain(song));
    else
        TakeNewData(&*it);
    list.lock.Unlock();
    if (!present)
        Start();
}

bool CSongWriterManager::IsSongQueued(CSongInfo* song)
{
    if (!song)
        return false;
    if (m_current.load() == song)
        return true;
    bool found = false;
    int locked = 0;
    for (List& list : m_lists) {
        if (!list.lock.TryLock())
            break;
        ++locked;
        found = std::any_of(list.items.begin(), list.items.end(), [&](const Entry& e) { return e.song == song; });
        if (found)
            break;
    }
    for (int i = locked - 1; i >= 0; --i)
        m_lists[i].lock.Unlock();
    return found;
}

void CSongWriterManager::RemoveSong(CSongInfo* song)
{
    for (List& list : m_lists) {
        std::vector<Entry> removed;
        list.lock.Lock();
        auto keep =
            std::stable_partition(list.items.begin(), list.items.end(), [&](const Entry& e) { return e.song != song; });
        removed.assign(keep, list.items.end());
        list.items.erase(keep, list.items.end());
        list.lock.Unlock();
        for (const Entry& e : removed)
            Release(e);
    }
}

void CSongWriterManager::ClearAll()
{
    for (List& list : m_lists) {
        std::vector<Entry> removed;
        list.lock.Lock();
        removed.swap(list.items);
        list.lock.Unlock();
        for (const Entry& e : removed)
            Release(e);
    }
}

int CSongWriterManager::GetPendingCount()
{
    int count = 0;
    for (List& list : m_lists) {
        list.lock.Lock();
        count += int(list.items.size());
        list.lock.Unlock();
    }
    return count;
}

bool CSongWriterManager::AnyWaiting() { return GetPendingCount() > 0; }

float CSongWriterManager::GetProgress(CSongInfo* song)
{
    float progress = 0;
    m_currentLock.Lock();
    CTagWriter* writer = m_writer.load();
    if (song && m_current.load() == song && writer)
        progress = writer->GetProgress();
    m_currentLock.Unlock();
    return progress;
}

void CSongWriterManager::Run()
{
    m_startLock.Lock();
    if (m_stopRequested.exchange(false))
        CThreadedTask::Stop(false);
    m_startLock.Unlock();
}

bool CSongWriterManager::Start()
{
    m_startLock.Lock();
    m_stopRequested.store(false);
    bool started = !m_held.load() && CThreadedTask::Start();
    m_startLock.Unlock();
    return started;
}

bool CSongWriterManager::Stop(bool)
{
    m_stopRequested.store(true);
    return true;
}

bool CSongWriterManager::IsBusy(CSongInfo* song) { return song->IsFileBusy() || IsSongLoaded(song); }

bool CSongWriterManager::TakeFree(ListId id, Entry* taken)
{
    List& list = m_lists[id];
    list.lock.Lock();
    auto it = std::find_if(list.items.begin(), list.items.end(), [&](const Entry& e) { return !IsBusy(e.song); });
    bool found = it != list.items.end();
    if (found) {
        *taken = *it;
        // The song counts as queued while it is written.
        m_current.store(taken->song);
        list.items.erase(it);
    }
    list.lock.Unlock();
    return found;
}

void CSongWriterManager::ShowStatus(CSongInfo* song)
{
    SongInfoLock().Lock();
    char16_t* text = WStrFormatNew(u"Writing Tags: %S", song->GetPath());
    SongInfoLock().Unlock();
    if (text)
        GetMetadataHooks().ShowTagWriteStatus(text);
    delete[] text;
}

void CSongWriterManager::SingleWrites(ListId id)
{
    // Each song waiting at the start of the pass is tried once; busy ones stay for a later pass.
    m_lists[id].lock.Lock();
    size_t rounds = m_lists[id].items.size();
    m_lists[id].lock.Unlock();
    for (size_t round = 0; round < rounds && !Halted(); ++round) {
        Entry entry;
        if (!TakeFree(id, &entry))
            break;
        CSongInfo* song = entry.song;
        if (HoldsNoAudio(song)) {
            m_current.store(nullptr);
            Release(entry);
            continue;
        }
        CTagWriter* writer = song->CreateTagWriter();
        bool toFull = false;
        if (writer) {
            if (id == kArt) {
                bool movieType = song->GetFileType() == kFileTypeQuickTime;
                if (!song->IsVideo() || movieType) {
                    if (writer->WriteExtra() || movieType) {
                        PostAppMessageHolding(kSongArtChanged, reinterpret_cast<intptr_t>(song), song, song);
                    } else {
                        toFull = true;
                    }
                }
            } else {
                if (id == kGain)
                    ShowStatus(song);
                bool done = id == kGain       ? writer->WriteGain()
                            : id == kOverview ? writer->WriteOverview()
                                              : writer->WriteMarkers();
                toFull = !done;
            }
            delete writer;
        } else {
            // No writer for this song: the change stays in the library only.
            song->SetTagsUnwritten(true);
        }
        if (toFull)
            Add(kFull, entry);
        m_current.store(nullptr);
        if (!toFull)
            Release(entry);
    }
}

bool CSongWriterManager::FullWrite()
{
    Entry entry;
    if (!TakeFree(kFull, &entry)) {
        // Nothing to write now: when nothing waits at all, the worker asks to be stopped. The check
        // and the request are one step against a Start from a queuing thread. The lock is only
        // tried: whoever holds it may be stopping this worker and waiting for it to end, and a
        // request not made now is made at a later pass.
        if (m_startLock.TryLock()) {
            if (!m_exiting.load() && !AnyWaiting())
                m_stopRequested.store(true);
            m_startLock.Unlock();
        }
        return false;
    }
    CSongInfo* song = entry.song;
    if (HoldsNoAudio(song)) {
        m_current.store(nullptr);
        Release(entry);
        return true;
    }
    bool written = false;
    bool aborted = false;
    if (CTagWriter* writer = song->CreateTagWriter()) {
        ShowStatus(song);
        written = writer->WriteInPlace();
        delete writer;
        if (!written) {
            writer = song->CreateTagWriter();
            m_currentLock.Lock();
            m_writer.store(writer);
            m_currentLock.Unlock();
            while (writer && !writer->IsFinished()) {
                ShowStatus(song);
                if (IsBusy(song) || Halted()) {
                    aborted = true;
                    // Closing discards the temporary copy; the song's file stays as it was.
                    writer->Close();
                    break;
                }
                writer->RewriteStep();
            }
            if (writer && !aborted) {
                written = !writer->HasError();
                if (!written)
                    LogFailure(song, writer->GetLastError());
            }
            m_currentLock.Lock();
            m_writer.store(nullptr);
            m_currentLock.Unlock();
            if (writer)
                writer->StopThread();
            delete writer;
        }
    }
    if (aborted) {
        Add(kFull, entry);
        ShowStatus(song);
        m_current.store(nullptr);
        return true;
    }
    // A whole write brings the file level with the record; a failed one leaves it behind, and
    // until a later whole write succeeds no load or edit reads the file over the record.
    song->SetTagsUnwritten(!written);
    if (written) {
        // The pending album art reached the file: it is no longer pending.
        PostAppMessageHolding(kSongArtChanged, reinterpret_cast<intptr_t>(song), song, song);
        song->SetArtFilePath(nullptr);
    } else if (m_exiting.load()) {
        LogUnwritten(song);
    }
    m_current.store(nullptr);
    Release(entry);
    return true;
}

void CSongWriterManager::LogFailure(CSongInfo* song, const char* reason)
{
    SongInfoLock().Lock();
    char16_t* text = WStrFormatNew(u"The tags of %S could not be written into the file: %s", song->GetPath(),
                                   reason ? reason : "its rewritten copy could not be made or put in place.");
    SongInfoLock().Unlock();
    if (text)
        AppendLogLine(text, u"TagWriter.log", true);
    delete[] text;
}

void CSongWriterManager::LogUnwritten(CSongInfo* song)
{
    ++m_unwritten;
    SongInfoLock().Lock();
    char16_t* text = WStrFormatNew(u"The tags of %S were not written before the program quit", song->GetPath());
    SongInfoLock().Unlock();
    if (text)
        AppendLogLine(text, u"TagWriter.log", true);
    delete[] text;
}

void CSongWriterManager::HoldForExit()
{
    m_startLock.Lock();
    m_held.store(true);
    CThreadedTask::Stop(false);
    m_stopRequested.store(false);
    m_startLock.Unlock();
}

int CSongWriterManager::WriteAllBeforeExit()
{
    m_startLock.Lock();
    CThreadedTask::Stop(false);
    m_stopRequested.store(false);
    m_startLock.Unlock();
    m_exiting.store(true);
    m_unwritten = 0;
    // A single write that cannot be done in place joins the full list; each song there is taken
    // once (a rewrite that meets a busy song puts it back, and a busy song is never taken).
    SingleWrites(kGain);
    SingleWrites(kOverview);
    SingleWrites(kMarkers);
    SingleWrites(kArt);
    for (int rounds = GetPendingCount(); rounds > 0 && FullWrite(); --rounds) {
    }
    // What is left is busy: its changes stay in the library only (a song is named once).
    std::vector<CSongInfo*> named;
    for (List& list : m_lists) {
        std::vector<Entry> left;
        list.lock.Lock();
        left.swap(list.items);
        list.lock.Unlock();
        for (const Entry& e : left) {
            if (std::find(named.begin(), named.end(), e.song) == named.end()) {
                named.push_back(e.song);
                LogUnwritten(e.song);
            }
            Release(e);
        }
    }
    m_exiting.store(false);
    return m_unwritten;
}

void CSongWriterManager::DoPass()
{
    SetTimeStamp(uint32_t(GetMilliseconds()));
    SingleWrites(kGain);
    SingleWrites(kOverview);
    SingleWrites(kMarkers);
    SingleWrites(kArt);
    if (!Halted())
        FullWrite();
}
