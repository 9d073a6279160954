/*
 * Holds the library's songs in m_slots and finds them by path through m_index, whose keys carry
 * the slot number. Every insert or removal must keep the two in step, and also feeds the entry
 * logs from which an observer updates its rows. Songs waiting for a tag read sit in m_tagQueue
 * until a reader takes them. One recursive lock guards all of this, so methods can call each other
 * while holding it; song records go to the manager through UpdateSongRecord.
 */
#include "library/song_database.h"

#include "bus/app_message_ids.h"
#include "foundation/threaded_task.h"
#include "library/database_manager.h"
#include "library/drive_id.h"
#include "library/song_entry.h"
#include "metadata/song_info.h"

#include <algorithm>

CDatabase::~CDatabase() = default;

// A key has no path of its own, so this is the path the song has at the time of the call.
const char16_t* CSongDatabase::KeyPath(const Key& key) { return key.song->GetPath(); }

CSongDatabase::CSongDatabase(CDatabaseManager* manager) : m_manager(manager) { m_slots.reserve(1000); }

CSongDatabase::~CSongDatabase()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Each queued tag read and each slot holds its own song reference, so a queued song in the
    // list is released twice here.
    for (CSongInfo* song : m_tagQueue)
        song->Release();
    m_tagQueue.clear();
    for (Slot& slot : m_slots) {
        if (slot.entry)
            slot.entry->Release();
        slot.song->Release();
    }
    m_slots.clear();
    m_index.Clear();
}

bool CSongDatabase::Lock()
{
    m_lock.lock();
    // The depth changes only while the mutex is held. It counts Lock calls, not the guards inside
    // the methods.
    m_lockDepth.fetch_add(1);
    return true;
}

void CSongDatabase::Unlock()
{
    m_lockDepth.fetch_sub(1);
    m_lock.unlock();
}

// The walk takes no lock and shares one cursor, so the caller holds Lock from First to the last
// Next and runs one walk at a time. Returned songs get no extra reference.
CSongInfo* CSongDatabase::First()
{
    m_cursor = 0;
    return m_cursor < m_slots.size() ? m_slots[m_cursor].song : nullptr;
}

CSongInfo* CSongDatabase::Next()
{
    // The cursor stops at the end, so further calls keep returning null.
    if (m_cursor < m_slots.size())
        ++m_cursor;
    return m_cursor < m_slots.size() ? m_slots[m_cursor].song : nullptr;
}

CSongInfo* CSongDatabase::Last()
{
    if (m_slots.empty())
        return nullptr;
    m_cursor = m_slots.size() - 1;
    return m_slots[m_cursor].song;
}

int CSongDatabase::GetCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return int(m_slots.size());
}

bool CSongDatabase::ContainsSong(CSongInfo* song)
{
    if (!song || !song->GetPath())
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Key* key = m_index.Find(song->GetPath());
    // The same path is not enough: another song object with this path gives false.
    return key && key->song == song;
}

bool CSongDatabase::ContainsEntry(CSongEntry* entry) { return entry && ContainsSong(entry->GetSong()); }

CSongInfo* CSongDatabase::FindSongByPath(const char16_t* path)
{
    if (!path)
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Key* key = m_index.Find(path);
    // No reference is added; the database's own lasts only while the song stays inserted.
    return key ? key->song : nullptr;
}

// The list's reference is not taken here; CollectEntries and RemoveLocked add it with AddRef.
CSongEntry* CSongDatabase::MakeSlotEntry(CSongInfo* song)
{
    auto* entry = new CSongEntry;
    entry->SetSong(song);
    entry->SetPosition(0);
    return entry;
}

// Returns null when the song was added and the present song when its path is taken. A song without
// a path also gives null, so callers check the path first.
CSongInfo* CSongDatabase::InsertLocked(CSongInfo* song, bool addUse)
{
    const char16_t* path = song->GetPath();
    if (!path)
        return nullptr;
    return InsertLocked(song, path, m_index.Hash(path), addUse);
}

CSongInfo* CSongDatabase::InsertLocked(CSongInfo* song, const char16_t* path, size_t hash, bool addUse)
{
    if (Key* key = m_index.Find(path, hash))
        return key->song;
    // The key gets the index that the push_back below will fill: with 5 slots in use the new song
    // becomes slot 5. Nothing may change m_slots in between.
    m_index.Insert(hash, {song, m_slots.size()});
    song->AddRef();
    // A bulk insert makes no entry (one is made when an observer rebuilds or the song leaves) and
    // resets the log at its end.
    CSongEntry* entry = m_bulkInsert ? nullptr : MakeSlotEntry(song);
    m_slots.push_back({song, entry, hash});
    // The list's reference and the log's; the database keeps the first until the song goes.
    if (entry)
        OnEntryAdded(entry);
    SetModified();
    if (addUse)
        song->AddUse();
    return nullptr;
}

CSongInfo* CSongDatabase::InsertSongEx(CSongInfo* song, bool addUse, bool writeRecord)
{
    if (!song || !song->GetPath())
        return nullptr;
    CSongInfo* existing;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        existing = InsertLocked(song, addUse);
    }
    // Written after the guard is gone, and only for a song that was really added.
    if (!existing && writeRecord)
        UpdateSongRecord(song, true);
    return existing;
}

void CSongDatabase::InsertSongs(CSongInfo** songs, int count, bool writeRecord)
{
    if (!songs || count <= 0)
        return;
    std::vector<CSongInfo*> added;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_slots.reserve(m_slots.size() + size_t(count));
        m_index.Reserve(m_index.Size() + size_t(count));
        // Above the limit, single additions are not logged; the reset below makes the observer
        // rebuild instead.
        m_bulkInsert = count > kLoggedInsertLimit;
        const size_t before = m_slots.size();
        // The paths and their hashes first, so that each lookup's place in the index is brought in
        // a few songs ahead of it.
        std::vector<std::pair<const char16_t*, size_t>> keys(size_t(count), {nullptr, 0});
        for (int i = 0; i < count; ++i)
            if (songs[i])
                if (const char16_t* path = songs[i]->GetPath())
                    keys[size_t(i)] = {path, m_index.Hash(path)};
        constexpr int kAhead = 8;
        for (int i = 0; i < count; ++i) {
            // With 10 songs, steps 0 and 1 prefetch places 8 and 9, and the later steps have
            // nothing left to fetch. Null songs and songs without a path have a null key and are
            // skipped.
            if (i + kAhead < count && keys[size_t(i + kAhead)].first)
                m_index.Prefetch(keys[size_t(i + kAhead)].second);
            if (!keys[size_t(i)].first)
                continue;
            if (!InsertLocked(songs[i], keys[size_t(i)].first, keys[size_t(i)].second, false) && writeRecord) {
                // Keeps the song alive until its record is queued, as another thread may delete it
                // once the lock is free.
                songs[i]->AddRef();
                added.push_back(songs[i]);
            }
        }
        if (m_bulkInsert && m_slots.size() > before)
            SetReset(true);
        m_bulkInsert = false;
        SetModified();
    }
    for (CSongInfo* song : added) {
        UpdateSongRecord(song, true);
        song->Release();
    }
}

CSongInfo* CSongDatabase::AddSongInfo(CSongInfo* song, bool skipTagRead, bool addUse, bool writeRecord)
{
    CSongInfo* existing = InsertSongEx(song, addUse, writeRecord);
    if (!existing && song && !skipTagRead) {
        QueueTagRead(song);
    }
    return existing;
}

void CSongDatabase::QueueTagRead(CSongInfo* song)
{
    if (!song || song->IsExcludedFromDatabase())
        return;
    song->SetInfoRead(false);
    // This reference belongs to the queue. There is no check for a song already queued, so each
    // call adds a place.
    song->AddRef();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_tagQueue.push_back(song);
    // Under the lock: the reader cannot be detached and gone meanwhile (Wake never blocks).
    if (m_tagReader)
        m_tagReader->Wake();
}

void CSongDatabase::SetTagReader(CThreadedTask* reader)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_tagReader = reader;
}

// Hands over the oldest queued song together with the queue's reference, which the caller must
// release.
CSongInfo* CSongDatabase::TakeQueuedTagRead()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_tagQueue.empty())
        return nullptr;
    CSongInfo* song = m_tagQueue.front();
    m_tagQueue.pop_front();
    return song;
}

bool CSongDatabase::IsTagReadQueued(const CSongInfo* song)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return song && std::find(m_tagQueue.begin(), m_tagQueue.end(), song) != m_tagQueue.end();
}

bool CSongDatabase::DropQueuedTagRead(CSongInfo* song)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto queued = std::find(m_tagQueue.begin(), m_tagQueue.end(), song);
    if (!song || queued == m_tagQueue.end())
        return false;
    // Only the first place of the song is dropped, with the one reference that place held.
    m_tagQueue.erase(queued);
    song->Release();
    return true;
}

int CSongDatabase::GetQueuedTagReadCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return int(m_tagQueue.size());
}

void CSongDatabase::CancelTagReading()
{
    std::deque<CSongInfo*> queue;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        queue.swap(m_tagQueue);
    }
    for (CSongInfo* song : queue) {
        // The songs count as read although their tags were not, undoing the mark set by
        // QueueTagRead. The message follows even if nothing was queued.
        song->SetInfoRead(true);
        song->Release();
    }
    PostAppMessage(kImportFinished, 0, this);
}

// Needs the lock held. Removing slot 1 of 5 moves the song of slot 4 into slot 1 and changes its
// key from 4 to 1, so no other slot number changes but the order does. `slot` is passed by value
// because the key it came from is erased here.
void CSongDatabase::RemoveLocked(size_t slot)
{
    Slot removed = m_slots[slot];
    // Matched by stored hash and slot number, not by path. This comes before the moved song's key
    // is changed, while `slot` still names one key only.
    m_index.Erase(removed.hash, [slot](const Key& key) { return key.slot == slot; });
    const size_t last = m_slots.size() - 1;
    if (slot != last) {
        // The last song fills the freed place.
        m_slots[slot] = m_slots[last];
        if (Key* key = m_index.FindIf(m_slots[slot].hash, [last](const Key& k) { return k.slot == last; }))
            key->slot = slot;
    }
    m_slots.pop_back();
    auto queued = std::find(m_tagQueue.begin(), m_tagQueue.end(), removed.song);
    if (queued != m_tagQueue.end()) {
        m_tagQueue.erase(queued);
        removed.song->Release();
    }
    // The entry's list reference moves into the removed log; it keeps the song alive until the
    // observer has dropped its row.
    if (!removed.entry) {
        removed.entry = MakeSlotEntry(removed.song);
        removed.entry->AddRef();
    }
    OnEntryRemoved(removed.entry);
    SetModified();
    // Released last, since the entry and the tag queue steps above still use the song.
    removed.song->Release();
}

void CSongDatabase::DeleteSong(CSongInfo* song, bool writeRemoval)
{
    if (!song)
        return;
    if (writeRemoval)
        UpdateSongRecord(song, false);
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const char16_t* path = song->GetPath();
    if (!path)
        return;
    Key* key = m_index.Find(path);
    // A different song object stored under the same path is left alone.
    if (!key || key->song != song)
        return;
    RemoveLocked(key->slot);
}

void CSongDatabase::DeleteAllSongs(bool writeRemoval)
{
    std::vector<Slot> slots;
    std::deque<CSongInfo*> queue;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Everything is swapped out under the lock, so the records and releases below run without
        // this method holding it.
        slots.swap(m_slots);
        queue.swap(m_tagQueue);
        m_index.Clear();
        m_cursor = 0;
        for (Slot& slot : slots)
            if (slot.entry)
                OnEntryRemoved(slot.entry);
        SetModified();
        // The observer rebuilds from nothing; the logs are emptied under the lock that guards them.
        SetReset(true);
    }
    for (CSongInfo* song : queue)
        song->Release();
    for (Slot& slot : slots) {
        if (writeRemoval)
            UpdateSongRecord(slot.song, false);
        slot.song->Release();
    }
}

// Calls in this file pass true for an added song and false for a removed one. Without a manager
// nothing is recorded.
void CSongDatabase::UpdateSongRecord(CSongInfo* song, bool full)
{
    if (song && m_manager)
        m_manager->QueueSongRecord(song, full);
}

void CSongDatabase::ClearPlayed()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (Slot& slot : m_slots)
        slot.song->SetPlayed(false);
}

int CSongDatabase::QueueLibraryTagReads()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    int queued = 0;
    // QueueTagRead skips excluded songs too, but the test is repeated here so that they are not
    // counted.
    for (Slot& slot : m_slots)
        if (slot.song->IsInLibrary() && !slot.song->IsExcludedFromDatabase()) {
            QueueTagRead(slot.song);
            ++queued;
        }
    return queued;
}

// The songs stay in the database as ordinary library songs, unlike in RemoveITunesSongs.
void CSongDatabase::ClearITunesFlags()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (Slot& slot : m_slots)
        if (slot.song->IsFromiTunes()) {
            slot.song->SetFromiTunes(false);
            slot.song->SetInLibrary(true);
        }
}

// Takes over one reference per song from the caller and leaves the vector empty. A song that a
// receiver has already deleted is no longer in the index, so DeleteSong does nothing for it.
void CSongDatabase::AnnounceAndRemove(std::vector<CSongInfo*>& songs)
{
    // The receivers take the songs out of every list (and may delete them from the database); the
    // songs stay alive through the references held here.
    CContainerList list;
    for (CSongInfo* song : songs)
        list.AddTail(song);
    SendAppMessage(kRemoveSongs, reinterpret_cast<intptr_t>(&list), this);
    for (CSongInfo* song : songs) {
        DeleteSong(song, false);
        song->Release();
    }
    songs.clear();
}

void CSongDatabase::RemoveITunesSongs()
{
    std::vector<CSongInfo*> songs;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (Slot& slot : m_slots)
            if (slot.song->IsFromiTunes()) {
                slot.song->SetFromiTunes(false);
                // A song that is in a crate loses its flag but stays. Without a manager no crate
                // can be asked, so all flagged songs go.
                if (!m_manager || !m_manager->IsSongInAnyCrate(slot.song)) {
                    slot.song->AddRef();
                    songs.push_back(slot.song);
                }
            }
    }
    if (!songs.empty())
        AnnounceAndRemove(songs);
}

bool CSongDatabase::HasSongsOnDrive(int driveId)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (Slot& slot : m_slots)
        if (SameDrive(slot.song->GetDriveId(), driveId))
            return true;
    return false;
}

void CSongDatabase::RemoveDriveSongs(int driveId)
{
    // Collected first and deleted later: RemoveLocked moves the last song into the freed slot,
    // which would upset a walk over m_slots.
    std::vector<CSongInfo*> songs;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        for (Slot& slot : m_slots)
            if (SameDrive(slot.song->GetDriveId(), driveId)) {
                slot.song->AddRef();
                songs.push_back(slot.song);
            }
    }
    AnnounceAndRemove(songs);
}

void CSongDatabase::RemoveAllSongsAndCrates()
{
    // Sent before the deletion, so receivers such as the smart crate manager let go of their songs
    // while the database still holds them.
    SendAppMessage(kRemoveAllSongs, 0, this);
    DeleteAllSongs(false);
}

// Appends the slots' own entries and adds no reference for the caller. Slots filled by a bulk
// insert get their entry here.
void CSongDatabase::CollectEntries(std::vector<CSongEntry*>* entries)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    entries->reserve(entries->size() + m_slots.size());
    for (Slot& slot : m_slots) {
        if (!slot.entry) {
            // The list's reference, as an inserted song's entry holds it.
            slot.entry = MakeSlotEntry(slot.song);
            slot.entry->AddRef();
        }
        entries->push_back(slot.entry);
    }
}

// Returns new entries apart from the slots' own, to be freed with FreeEntries. An empty database
// gives null and a count of 0.
CSongEntry** CSongDatabase::GetEntries(int* count)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (count)
        *count = int(m_slots.size());
    if (m_slots.empty())
        return nullptr;
    auto** entries = new CSongEntry*[m_slots.size()];
    for (size_t i = 0; i < m_slots.size(); ++i) {
        entries[i] = new CSongEntry;
        entries[i]->SetSong(m_slots[i].song);
        entries[i]->SetKey(CSongEntry::GetKey(m_slots[i].entry));
        entries[i]->SetPosition(0);
    }
    return entries;
}

void CSongDatabase::FreeEntries(CSongEntry** entries, int count)
{
    if (!entries)
        return;
    // `count` must be the one GetEntries gave: a smaller one leaks entries, a larger one reads
    // past the array. Entries are deleted directly, so nobody else may still hold one.
    for (int i = 0; i < count; ++i)
        delete entries[i];
    delete[] entries;
}
