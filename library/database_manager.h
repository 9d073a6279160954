#pragma once
// CDatabaseManager: the front door of the library. It owns the song database, the drives (one
// CDriveContainer per mounted drive with a library) and the song types through which songs are
// made from files. Every other part of the program gets songs by path from it, adds and removes
// songs through it, asks it which drive holds a path, and adds and removes drives.
//
// The application makes one at start-up and keeps it in gDatabaseManager; code that may run before
// or after tests that pointer for null.
//
// Thread: any. Lock order: the song database's lock, then the crate manager's; the drive list lock
// is never held together with the song database's lock, and no drive container is called under the
// drive list lock except for its identity (ContainsPath, GetDriveId, GetRootPath, WriteCrateOrder)
// and its record queue.

#include "formats/song_types.h"
#include "foundation/container_list.h"
#include "foundation/task.h"
#include "foundation/wide_string.h"
#include "library/directory_reader.h"
#include "library/drive_container.h"
#include "library/song_database.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CSongInfo;
class CSongReviewManager;

class CDatabaseManager {
public:
    // Registers the formats of this build as the song types.
    CDatabaseManager();
    // Removes every drive (saving each), then the database.
    virtual ~CDatabaseManager();
    CDatabaseManager(const CDatabaseManager&) = delete;
    CDatabaseManager& operator=(const CDatabaseManager&) = delete;

    // ---- Songs
    // The song of a path (runs of "/" count as one), made from the file when it is new: the first
    // song type that accepts the path makes it, it enters the database, its tags are queued to be
    // read and, for an import, its record is queued on its drive. Returns: the song, or null for a
    // null path or a file no type reads.
    CSongInfo* GetOrCreateSongInfo(const char16_t* path, bool addUse, bool import);
    CSongInfo* GetSongInfo(const CWideString& path, bool addUse, bool import);
    // The song stored under the exact path, or null; never makes one.
    CSongInfo* FindSongInfo(const char16_t* path) { return m_database.FindSongByPath(path); }
    CSongInfo* InsertSong(CSongInfo* song, bool addUse) { return m_database.InsertSong(song, addUse); }
    CSongInfo* InsertSongEx(CSongInfo* song, bool addUse, bool writeRecord)
    {
        return m_database.InsertSongEx(song, addUse, writeRecord);
    }
    void AddSongInfo(CSongInfo* song, bool skipTagRead, bool addUse, bool writeRecord)
    {
        m_database.AddSongInfo(song, skipTagRead, addUse, writeRecord);
    }
    void InsertSongs(CSongInfo** songs, int count, bool writeRecord)
    {
        m_database.InsertSongs(songs, count, writeRecord);
    }
    void DeleteSong(CSongInfo* song, bool writeRemoval) { m_database.DeleteSong(song, writeRemoval); }
    void DeleteAllSongs(bool writeRemoval) { m_database.DeleteAllSongs(writeRemoval); }
    // Moves the library data of a song to the file at `newPath` and puts the new song in the old
    // one's place in every list (kReplaceSong). Returns: false when either is missing or no type
    // reads the new file.
    bool ReplaceSong(CSongInfo* oldSong, const char16_t* newPath);
    void UpdateSongRecord(CSongInfo* song, bool full) { m_database.UpdateSongRecord(song, full); }
    void QueueTagRead(CSongInfo* song) { m_database.QueueTagRead(song); }
    void CancelTagReading() { m_database.CancelTagReading(); }
    // Reads the tags of the next queued song. Returns: false when none waited.
    bool ReadNextQueuedTags();
    void ClearPlayed() { m_database.ClearPlayed(); }
    int QueueLibraryTagReads() { return m_database.QueueLibraryTagReads(); }
    void ClearITunesFlags() { m_database.ClearITunesFlags(); }
    void RemoveITunesSongs() { m_database.RemoveITunesSongs(); }
    bool HasSongsOnDrive(int driveId) { return m_database.HasSongsOnDrive(driveId); }
    bool ContainsSong(CSongInfo* song) { return m_database.ContainsSong(song); }
    bool LockSongDatabase() { return m_database.Lock(); }
    void UnlockSongDatabase() { m_database.Unlock(); }
    CSongInfo* FirstSong() { return m_database.First(); }
    CSongInfo* NextSong() { return m_database.Next(); }
    CSongEntry** GetSongEntries(int* count) { return m_database.GetEntries(count); }
    void FreeSongEntries(CSongEntry** entries, int count) { m_database.FreeEntries(entries, count); }
    CSongDatabase* GetSongDatabase() { return &m_database; }
    // Posts kReImportiTunes when the setting changes.
    void SetM4AAllowed(bool allowed);
    bool IsM4AAllowed() const { return m_m4aAllowed.load(); }
    // The song types songs are made with (the formats register at construction).
    CSongTypeRegistry& GetSongTypes() { return m_songTypes; }

    // Whether any crate holds the song (the library hooks answer).
    bool IsSongInAnyCrate(CSongInfo* song);

    // ---- Drives
    // Makes the drive's container (what MakeDriveContainer gives), starts it and announces it with
    // kAddDrive; an id already known frees both texts and answers that drive's container.
    CDriveContainer* AddDrive(int driveId, char16_t* rootPath, char16_t* volumeName);
    // Announces kRemoveDrive, stops the drive, saves it (and backs it up when due) when `save`,
    // deletes it, and removes its songs (also when no container had the id).
    void RemoveDrive(int driveId, bool save);
    // Removes every drive as RemoveDrive does, then empties the library.
    void Shutdown(bool save);
    // The id of the drive whose root is the longest that holds the path; 0 for none.
    int GetDriveIdForPath(const char16_t* path);
    CDriveContainer* GetDriveContainer(int driveId);
    // The start-up drive is known and its song database file has been read.
    bool IsStartupDriveLoaded();
    // A new copy (delete[]) of the drive's root path, or null.
    char16_t* CopyDriveRoot(int driveId);
    bool LockDriveList() { return m_drives.Lock(); }
    void UnlockDriveList() { m_drives.Unlock(); }
    CContainerList* GetDriveList() { return &m_drives; }
    void WriteCrateOrderAll();
    // Where the drives show what they load (null: nowhere). Once this returns, the display given
    // before is no longer used, so it may go (the layout is taken down).
    void SetProgressBar(CTaskProgressText* bar)
    {
        std::lock_guard<std::mutex> hold(m_progressLock);
        m_progressBar = bar;
    }
    // Thread: any. Shows a drive's loading progress on the display set.
    void ShowProgress(const char16_t* text)
    {
        std::lock_guard<std::mutex> hold(m_progressLock);
        if (m_progressBar)
            m_progressBar->SetProgressText(text);
    }
    // The playing history, kept by the start-up drive (the drive of the library folder) from the
    // drive's next AddDrive on.
    void SetHistoryManager(CSongReviewManager* history) { m_history = history; }
    // Queues a song's record on the drive with the song's drive id (nothing without one).
    void QueueSongRecord(CSongInfo* song, bool full);

    // ---- Folder scans (the directory reader runs them; see directory_reader.h).
    void QueueDirectoryScan(const char16_t* path, const char16_t* crateName, bool record);
    void QueueDirectoryScanWithoutCrate(const char16_t* path, bool record)
    {
        QueueDirectoryScan(path, nullptr, record);
    }
    int GetScanCount() { return m_scanner.GetScanCount(); }
    CDirectoryReaderManager* GetDirectoryReader() { return &m_scanner; }
    // The pending scans asked for from outside, oldest first (all drives, or one drive's for its song
    // database file).
    using CPendingScan = CDirectoryReaderManager::CPendingScan;
    std::vector<CPendingScan> GetPendingScans() { return m_scanner.GetPendingScans(); }
    std::vector<CPendingScan> GetPendingScans(int driveId);

protected:
    // The container of a new drive; the drive layer makes its own kind.
    virtual CDriveContainer* MakeDriveContainer(int driveId, char16_t* rootPath, char16_t* volumeName);

private:
    CDriveContainer* TakeDrive(int driveId, bool any);
    void StopAndDelete(CDriveContainer* drive, bool save);

    CSongTypeRegistry m_songTypes;
    CSongDatabase m_database{this};
    CContainerList m_drives;
    CDirectoryReaderManager m_scanner{this};
    std::atomic<bool> m_m4aAllowed{true};
    std::mutex m_progressLock;
    CTaskProgressText* m_progressBar = nullptr;
    CSongReviewManager* m_history = nullptr;
};

extern CDatabaseManager* gDatabaseManager;

// Whether the movie-toolbox probe takes `path` (no notice, no video) while the library's "Import AAC
// Files" setting refuses M4A and AAC names when it is off; without a manager they are allowed.
bool IsAllowedQuickTimeFile(const char16_t* path);
