#pragma once
// CDriveContainer: the owner of one drive's library folder. A drive is the start-up volume (root
// "/", whose library folder is the support folder) or a mounted volume (root = its mount point
// followed by "/", library folder "_Vorlan_", "_DRAVON_" or a copy of a legacy ".DRAVON" in it).
//
// On a thread of its own the container loads the drive's song database file into the song database,
// then appends the records queued for that file: every 5 ms while records come, and at once when a
// record comes after a quiet spell. The crate and history records of the drive are appended at most
// every 100 ms (a burst is written together); with nothing queued the thread sleeps until a record
// wakes it. With the thread stopped, the database
// manager saves the library folder (a safe save of the song database file) and backs it up when the
// user asked for it; deleting the container removes a library folder that has become empty.
//
// The drive of the library folder also keeps the playing history when the history manager is handed
// to it: its thread reads "History/history.database" in the library folder before the songs (the
// sessions come back ended and collapsed; their entries stay in "History/Sessions/<id>.session"
// until the history view opens them), appends the history's changes at each crate flush, and the
// save rewrites both through a temporary file renamed into place, so a crash keeps the old file.
//
// Beside the library folder lie its backup (the library folder's path followed by "Backup") and,
// while one is made, the new backup (followed by "BackupTemp").
//
// A library read with damage: the load writes what was lost into "Damage report.txt" in the library
// folder. The report stays until the user removes it; while it is there, and at every quit after a
// read that found damage, no backup replaces the last backup: backups are made beside it (the path
// followed by "BackupAfterDamage"). The first backup after that replaces the old one and the one
// beside.
//
// A library folder with no backup yet gets its first one at the first quit whose save holds songs,
// without asking (nothing is a week old); after that the backup is due once it is a week old.
//
// Thread: the identity is fixed at construction; records are queued from any thread; Load, DoWork and
// OnThreadEnd run on the container's thread; SaveLibraryFolder, BackupLibraryFolder and the destructor
// run on the caller's thread after StopThread.

#include "foundation/threaded_task.h"
#include "foundation/wide_string.h"
#include "library/song_database_journal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CDatabaseManager;
class CCrate;
class CCrateJournal;
class CSmartCrate;
class CSongInfo;
class CSongReviewDatabaseJournal;
class CSongReviewManager;

class CDriveContainer : public CThreadedTask {
public:
    static constexpr int kBackupAgeSeconds = 604800;  // one week
    static constexpr int kCrateFlushMs = 100;

    // Takes over both texts (new[]); a null root becomes "/".
    CDriveContainer(int driveId, char16_t* rootPath, char16_t* volumeName);
    ~CDriveContainer() override;

    // The songs' form of the id (see SongDriveId).
    int GetDriveId() const { return m_driveId; }
    // The drive of the file system's root (its library folder is the support folder).
    bool IsStartupDrive() const;
    const char16_t* GetRootPath() const { return m_root; }
    const char16_t* GetVolumeName() const { return m_name; }
    // The path lies on this drive: it starts with the root (compared exactly). The database manager
    // picks the drive with the longest root that holds a path.
    bool ContainsPath(const char16_t* path) const;

    // The library folder (empty when the drive has none: the start-up drive before the support folder
    // is known). With `create` it is made when missing.
    CWideString GetLibraryFolder(bool create) const;
    // The manager whose song database the drive loads and saves (the process-wide one when not set).
    CDatabaseManager* GetDatabaseManager() const;
    void SetDatabaseManager(CDatabaseManager* manager)
    {
        m_manager = manager;
        m_journal->SetDatabaseManager(manager);
    }

    // The history kept in this drive's library folder: the journal is made and attached to the
    // manager (before the thread starts); the destructor detaches it again.
    void SetHistoryManager(CSongReviewManager* history);
    CSongReviewDatabaseJournal* GetHistoryJournal() const { return m_historyJournal.get(); }

    // ---- Thread
    void OnThreadStart() override { LoadLibraryFolder(); }
    void OnThreadEnd() override;
    void DoWork() override;
    // 1 s until loaded; then 1 ms while the folders are swept, 5 ms while song records are queued,
    // until the next 100 ms flush while crate or history records are, else no time-out (a queued
    // record wakes it).
    int GetWaitTimeout() override;
    // Loads the song database file once, then the crates, smart crates, crate order and collapsed
    // states (library_folder.h); then posts kChangedCrates and kImportFinished.
    void LoadLibraryFolder();
    bool IsLoaded() const { return m_loaded.load(); }
    // After the load, the thread looks through the folders of the songs it read, a few at each step,
    // and removes the rewrite copies that killed tag writes left there (tag_files::RemoveStaleCopiesIn:
    // a copy a live writer holds is locked and stays). Whether that is done, and how many went.
    bool HasSweptRewriteCopies() const { return m_swept.load(); }
    int GetSweptCopyCount() const { return m_sweptCopies.load(); }
    static constexpr size_t kSweepFoldersPerStep = 32;

    // ---- Records (any thread)
    void QueueTrackRecord(CSongInfo* song, bool full);
    void QueueSongRecord(CSongInfo* song, bool full) { QueueTrackRecord(song, full); }
    void QueueDirectoryRecord(const CWideString& path, const CWideString& crateName, bool add);
    CSongDatabaseJournal* GetSongDatabaseJournal() { return m_journal.get(); }

    // ---- Save and backup (thread stopped)
    // The safe save of the song database file, then of the crate files of this drive (library_folder.h),
    // then of the history files when the drive keeps the history.
    // Returns: false when something was not written (its old file stays).
    bool SaveLibraryFolder();
    bool IsBackupDue() const { return m_backupDue; }
    void RequestBackup(bool request) { m_backupRequested = request; }
    bool IsBackupRequested() const { return m_backupRequested; }
    // Whether the backup is a week old (the library folder must exist), or missing (the first backup
    // is requested by the first save that holds songs, without asking). `now` in Unix seconds.
    void CheckBackupDue(int64_t now);
    bool IsFirstBackupDue() const { return m_firstBackupDue; }
    // Copies the library folder into "BackupTemp", then puts it in the place of "Backup"; the old
    // backup is deleted only once the new one is in place. While KeepsLastBackup the copy goes to
    // "BackupAfterDamage" instead and "Backup" stays. Refused when the library file could not be
    // read at all. Returns: true when the new backup is there.
    bool BackupLibraryFolder();
    // Damage to tell the user of: this run's load found it (until the notice was shown), or a report
    // is still in the library folder.
    bool HasUnseenDamage() const;
    bool HasDamageReport() const;
    // No backup replaces the last one: this run's read found damage, or the report is still there.
    bool KeepsLastBackup() const;
    // The report of what was lost (empty when there is none).
    CWideString GetDamageReport() const;
    // The notice of this run's damage was shown. The report stays (the user removes it).
    void AcknowledgeDamage();
    static constexpr const char16_t* kDamageReportName = u"Damage report.txt";
    // Writes "neworder.pref" (the crates of this drive in list order).
    void WriteCrateOrder();

    // ---- Crate files on this drive (a crate keeps one journal per drive, a smart crate its one on
    // the start-up drive). Thread: any; the crate's own lock is taken inside.
    // The crate's journal here, made when missing (null: no root, no library folder, or a smart crate
    // and this is not the start-up drive).
    CCrateJournal* GetCrateJournal(CCrate* crate);
    // The same without making one.
    CCrateJournal* FindCrateJournal(CCrate* crate);
    // Queue a song's add or removal record, or a column's record, into the crate's file here.
    void QueueCrateTrack(CCrate* crate, CSongInfo* song, bool add);
    void QueueCrateColumn(CCrate* crate, const CWideString& name, int width, bool add);
    // Moves the crate's file here to the name of `newFullName` (called while the crate still has its old
    // name; the journal's path follows). A plain crate without a journal here (no song here when its
    // file was read) moves its file by name. Returns: true when the file moved or there is none; false
    // (kChangedCrates posted) for a smart crate without a journal or when the move failed.
    bool RenameCrateFile(CCrate* crate, const CWideString& newFullName);
    // Takes the crate's journal here away (its queued records written first) and moves its file to the
    // trash; a plain crate without a journal here has the file of its name trashed, and its copy for
    // videos removed. Returns: false without a root, or without a journal and a file.
    bool DeleteCrateFile(CCrate* crate);
    // A smart crate's rules or options changed: its file (start-up drive) is written whole by the
    // container's thread at its next crate flush. Forget before the crate goes (it is then never
    // written by the thread; a write under way ends first). Thread: any.
    void QueueSmartCrateSave(CSmartCrate* crate);
    void ForgetSmartCrateSave(CSmartCrate* crate);
    // The drive id crates and their files go by (the songs' form, as GetDriveId).
    int CrateDriveKey() const { return m_driveId; }
    // The collapsed states of crates changed: the container's thread writes "collapsed.pref".
    void NoteCollapsedStatesChanged()
    {
        m_collapsedChanged.store(true);
        Wake();
    }
    // Records were queued for a file the thread flushes every 100 ms (the history journal of this
    // drive tells it; QueueCrateTrack and QueueCrateColumn note their own): the thread is woken when
    // it sleeps with none waiting. Thread: any, never blocks.
    void NoteFileRecordsQueued();
    // Thread: the container's. Shows `text` as the loading progress ("Loading: Song Database",
    // "Loading Crates: <name>") on the database manager's progress display; a text longer than
    // kMaxProgressUnits is not shown (the one before stays); the same text again is not sent. An empty
    // text clears it.
    void ShowProgress(const CWideString& text);
    static constexpr int kMaxProgressUnits = 254;

    // Copies a library folder tree leaving out recordings, plug-ins, imports, archives and media
    // files. Returns: always true (single files that fail are not reported).
    static bool CopyLibraryFolder(const char16_t* source, const char16_t* target);

private:
    // On a drive other than the start-up drive whose library has become empty: removes the song
    // database file and the folder when nothing else is in it.
    void RemoveEmptyLibraryFolder();
    // Wakes the thread when it sleeps its long quiet wait (a busy thread takes new records at its
    // next 5 ms step, so records written in a burst are appended together).
    void WakeFromQuietWait();
    // Appends this load's damage to the report in the library folder.
    void ReportDamage(const CWideString& folder);
    // Copies the library folder into `target` + "Temp", then puts it in the place of `target`.
    bool ReplaceWithCopy(const CWideString& library, const CWideString& target);

    int m_driveId;
    char16_t* m_root;
    char16_t* m_name;
    CWideString m_progressText;
    CDatabaseManager* m_manager = nullptr;
    std::unique_ptr<CSongDatabaseJournal> m_journal;
    CSongReviewManager* m_history = nullptr;
    std::unique_ptr<CSongReviewDatabaseJournal> m_historyJournal;
    // Saves the history files (the library folder must exist). Returns: false when not written.
    bool SaveHistory(const CWideString& folder);
    std::atomic<bool> m_loaded{false};
    bool m_hasSongs = true;
    bool m_lastSaveOk = false;
    bool m_backupDue = false;
    bool m_backupRequested = false;
    bool m_damageNoticed = false;
    bool m_firstBackupDue = false;
    std::atomic<bool> m_collapsedChanged{false};
    // Set while the thread sleeps (or is about to sleep) with no song record queued.
    std::atomic<bool> m_quietWait{false};
    // Set while the thread sleeps (or is about to sleep) with no crate or history record queued.
    std::atomic<bool> m_flushWait{false};
    // Crate records of this drive were queued since the last crate flush (or a flush kept some).
    std::atomic<bool> m_crateRecordsQueued{false};
    // Smart crates whose files are due (QueueSmartCrateSave), under the first lock; the second is
    // held while they are written.
    std::mutex m_smartSaveMutex;
    std::vector<CSmartCrate*> m_smartSaves;
    std::mutex m_smartWriteMutex;
    // Writes the due smart crate files (the container's thread).
    void WriteDueSmartCrates();
    // Whether crate or history records wait for the next flush (the container's thread).
    bool HasFileRecordsQueued();
    uint32_t m_lastCrateFlush = 0;
    // The folders still to be looked through for rewrite copies (thread: the container's).
    std::vector<std::string> m_sweepFolders;
    size_t m_sweepNext = 0;
    std::atomic<bool> m_swept{false};
    std::atomic<int> m_sweptCopies{0};
    // Looks through the next few folders; the last one sets m_swept.
    void SweepRewriteCopies();
};
