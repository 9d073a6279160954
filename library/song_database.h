#pragma once
// CSongDatabase: every song the program knows, once, keyed by its exact full path (code unit by code
// unit, case significant). It holds one reference on each song and one CSongEntry per song, so that
// the track table sees songs come and go through the change log of CSongList. It also keeps the queue
// of songs whose tags wait to be read.
//
// Thread: the database lock (recursive) guards the index, the entries and the tag queue. The
// operations that say so take it themselves; callers that iterate (First/Next) hold Lock() across
// the loop. Nothing else is called with the lock held: track records are queued on the drives
// after it is released, so the drive list lock is never held together with it.

#include "library/path_index.h"
#include "library/song_list.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CDatabaseManager;
class CThreadedTask;

class CDatabase : public CSongList {
public:
    CDatabase() = default;
    ~CDatabase() override;
};

class CSongDatabase : public CDatabase {
public:
    // `manager` finds the drive of a song for its records; may be null (nothing is recorded).
    explicit CSongDatabase(CDatabaseManager* manager);
    ~CSongDatabase() override;

    // ---- As a song list. Iteration is in index order; there is no Seek, and the list is edited
    // only through the operations further down.
    CSongInfo* First() override;
    CSongInfo* Next() override;
    CSongInfo* Seek(int) override { return nullptr; }
    int GetCount() override;
    void RemoveSong(CSongInfo*, bool) override {}
    void RemoveSongs(CContainerList*, bool) override {}
    void RemoveEntry(CSongEntry*, bool) override {}
    void RemoveEntries(CContainerList*, bool) override {}
    bool AddSong(CSongInfo*, bool) override { return false; }
    bool MoveEntry(CSongEntry*, CSongEntry*) override { return false; }
    bool ReplaceSong(CSongInfo*, CSongInfo*) override { return false; }
    bool ContainsEntry(CSongEntry* entry) override;
    bool ContainsSong(CSongInfo* song) override;
    int GetSongCount(CSongInfo* song) override { return ContainsSong(song) ? 1 : 0; }
    CSongEntry* FindEntry(CSongInfo*) override { return nullptr; }
    bool Lock() override;
    void Unlock() override;
    bool IsLocked() override { return m_lockDepth.load() > 0; }
    // Every song's entry in index order; a song stored by a bulk insert gets its entry here.
    void CollectEntries(std::vector<CSongEntry*>* entries) override;

    virtual CSongInfo* Last();
    // One new entry per song (position 0), in index order; free with FreeEntries.
    virtual CSongEntry** GetEntries(int* count);
    virtual void FreeEntries(CSongEntry** entries, int count);

    // ---- The database.
    CSongInfo* FindSongByPath(const char16_t* path);
    // Adds the song when its path is new. Returns: the song already stored under the path (nothing
    // changed; the caller keeps its own object), or null when it added.
    CSongInfo* InsertSong(CSongInfo* song, bool addUse) { return InsertSongEx(song, addUse, false); }
    CSongInfo* InsertSongEx(CSongInfo* song, bool addUse, bool writeRecord);
    // Many songs at once (a library file's songs). More than kLoggedInsertLimit are not logged one by
    // one: the change log is reset instead, so that its observer rebuilds once.
    void InsertSongs(CSongInfo** songs, int count, bool writeRecord);
    static constexpr int kLoggedInsertLimit = 1000;
    // InsertSongEx, then (when it added and skipTagRead is clear) queues the tags to be read.
    // Returns: as InsertSongEx.
    CSongInfo* AddSongInfo(CSongInfo* song, bool skipTagRead, bool addUse, bool writeRecord);
    // Queues the song's tags to be read and wakes the tag reader (when one is attached).
    void QueueTagRead(CSongInfo* song);
    // The worker that reads the queued tags: woken by each queued read. Attached by the reader and
    // detached before it goes (after that no wake reaches it). Thread: any.
    void SetTagReader(CThreadedTask* reader);
    // Empties the tag queue, marking each song's info read, and posts kImportFinished.
    void CancelTagReading();
    // The next song whose tags wait (one reference handed to the caller), or null.
    CSongInfo* TakeQueuedTagRead();
    int GetQueuedTagReadCount();
    bool IsTagReadQueued(const CSongInfo* song);
    // Takes the song out of the tag queue (its tags were read elsewhere). Returns: whether it was queued.
    bool DropQueuedTagRead(CSongInfo* song);
    // Removes the song when it is the one stored under its path.
    void DeleteSong(CSongInfo* song, bool writeRemoval);
    void DeleteAllSongs(bool writeRemoval);
    // Queues the song's full track record (full) or its removal record on its drive.
    void UpdateSongRecord(CSongInfo* song, bool full);
    void ClearPlayed();
    // Queues a fresh tag read of every library song (those kept out of the database stay as they are).
    // Returns: the count queued.
    int QueueLibraryTagReads();
    void ClearITunesFlags();
    // Songs imported from iTunes lose that flag; those no crate holds are announced with
    // kRemoveSongs and removed.
    void RemoveITunesSongs();
    bool HasSongsOnDrive(int driveId);
    // Announces the drive's songs with kRemoveSongs (its receivers take them out of every list) and
    // removes them from the database without writing removal records (the drive is gone).
    void RemoveDriveSongs(int driveId);
    // At exit: announces kRemoveAllSongs and empties the database.
    void RemoveAllSongsAndCrates();

private:
    struct Slot {
        CSongInfo* song;
        CSongEntry* entry;  // null after a bulk insert until an observer rebuilds or the song leaves
        size_t hash;        // of the path the song was stored under
    };
    struct Key {
        CSongInfo* song;
        size_t slot;
    };
    static const char16_t* KeyPath(const Key& key);
    // Pre: the lock is held. Returns: the song stored under the path, or null after adding.
    CSongInfo* InsertLocked(CSongInfo* song, bool addUse);
    // The same for a song whose path (not null) and its CPathIndex hash are known.
    CSongInfo* InsertLocked(CSongInfo* song, const char16_t* path, size_t hash, bool addUse);
    static CSongEntry* MakeSlotEntry(CSongInfo* song);
    void RemoveLocked(size_t slot);
    void AnnounceAndRemove(std::vector<CSongInfo*>& songs);

    CDatabaseManager* m_manager;
    std::recursive_mutex m_lock;
    std::atomic<int> m_lockDepth{0};
    // Set (under the lock) while a bulk insert adds songs without logging each entry.
    bool m_bulkInsert = false;
    // Songs in a dense array (iteration order) and their places by path.
    std::vector<Slot> m_slots;
    CPathIndex<Key, &CSongDatabase::KeyPath> m_index;
    size_t m_cursor = 0;
    std::deque<CSongInfo*> m_tagQueue;
    CThreadedTask* m_tagReader = nullptr;  // guarded by m_lock
};
