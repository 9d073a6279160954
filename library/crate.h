#pragma once
// CCrate: a named, user-ordered list of songs that can hold subcrates. Its full name joins the short
// names of its ancestors and its own with "%%" (the subcrate Deep of House is "House%%Deep").
//
// A persistent crate keeps one crate file per drive that holds its songs (crate_journal.h): every add,
// insert, move and removal made with notify becomes a record queued on the journal of the song's
// drive, which that drive's thread appends later (Flush). When the last song of a drive leaves, the
// crate drops that drive: its journal goes and its file moves to the trash. Not persistent (the
// "Track Stack" and the built-in smart crates): no record, no file.
//
// A crate's file name is its full name made safe for a file system by a reversible encoding
// (EncodeFileName): "~" is the escape, "/", NUL, control units, "~" itself and a leading "." are
// written "~" + two hex digits, so a name never leaves the "Subcrates" folder and "Beats%%House"
// stays "Beats%%House.crate".
// The crate's table layout (its columns and their widths) goes into its files when the screens ask
// (kWriteCrateProperties, kSaveWindowPreferences); the model of its track list is asked of them with
// kGetCrateSongContainer (the value: where to store a CEntryDataTable pointer).
// Thread: callers lock the crate (Lock) around adds and removals; the drive list, the journals, the
// layout items and the kept-file drives have their own lock. Records are queued on any thread.

#include "foundation/wide_string.h"
#include "library/song_list.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CCrateJournal;
class CCrateManager;
class CDatabaseManager;
class CDriveContainer;
class CEntryDataTable;
class CSongEntry;
class CSongInfo;

// The drive whose root is "/" (the start-up drive; it keeps the smart crates), under the drive
// list's lock. Returns: null without one or without a manager.
CDriveContainer* FindStartupDriveContainer(CDatabaseManager* manager);

class CCrate : public CArraySongList {
public:
    static constexpr const char16_t* kSeparator = u"%%";
    static constexpr const char16_t* kExtension = u".crate";
    // The line LibraryFiles.log (and the status bar) gets when a drive goes before a crate's changes
    // could be written to its file there, followed by the file's path.
    static constexpr const char16_t* kUnsavedText = u"A crate's changes could not be written before its drive went: ";

    explicit CCrate(const CWideString& fullName);
    ~CCrate() override;

    // The short name of a full name: the text after the last "%%" that is a run of exactly two "%",
    // not at the start and not at the end; else the whole name.
    static CWideString ShortNameOf(const CWideString& fullName);
    // The file name of a full name (with ".crate"), and back (empty when `fileName` is no crate file
    // name made by EncodeFileName).
    static CWideString EncodeFileName(const CWideString& fullName);
    static CWideString DecodeFileName(const CWideString& fileName);
    // Whether a crate file can carry the full name: its file name, also with the longer ".scrate"
    // ending, holds at most 255 bytes of UTF-8, the most a Linux file system takes.
    static bool FileNameFits(const CWideString& fullName);

    // Where the crate finds drives and songs (the process-wide manager when not set) and the manager
    // that owns it (rename clashes, deleting subcrates).
    void SetDatabaseManager(CDatabaseManager* manager) { m_database = manager; }
    CDatabaseManager* GetDatabaseManager();
    void SetCrateManager(CCrateManager* manager) { m_crateManager = manager; }
    CCrateManager* GetCrateManager() const { return m_crateManager; }

    void SetPersistent(bool persistent) { m_persistent = persistent; }
    bool IsPersistent() const { return m_persistent; }
    CWideString GetFullName();
    CWideString GetShortName();
    CWideString GetFileName() { return EncodeFileName(GetFullName()); }
    // The full name under `parent` (explicit) or under the current parent.
    CWideString ComposeFullName(bool explicitParent, CCrate* parent);
    CCrate* GetParentCrate();

    // Whether the crate's file name and those of all its subcrates fit (FileNameFits) when its full
    // name becomes `fullName`.
    bool TreeNamesFit(const CWideString& fullName);
    // Whether the crate and all its subcrates would be read back from their full names (split at
    // "%%", as GetOrCreateCrate does) with their own short names in their places when its full name
    // becomes `fullName`.
    bool TreeNamesReadBack(const CWideString& fullName);
    // Whether no other crate has the crate's full name or that of one of its subcrates when its full
    // name becomes `fullName`.
    bool TreeNamesFree(const CWideString& fullName);
    // Sets the short name; the files on every drive and every descendant's name follow. Returns:
    // true when renamed or unchanged; false when another crate has the new full name of the crate or
    // of a subcrate (TreeNamesFree), a file name of the crate or a subcrate would not fit, a full
    // name would not read back (TreeNamesReadBack), or the short name is empty (nothing changes
    // then).
    virtual bool Rename(const CWideString& shortName);
    // Detaches the crate, deletes its subcrates through the manager, drops every crate file (to the
    // trash) and announces kRemoveCrate.
    virtual void Delete();
    // Marks the crate dirty and appends the queued records of every drive now.
    virtual void Save();
    virtual bool IsSmartCrate() { return false; }
    void RequestSave() override { Save(); }

    // Queues a column record (width 0 and add false forgets the column) on every drive of the crate.
    void QueueColumn(const CWideString& name, int width, bool add);
    // The crate's table layout into its files (kWriteCrateProperties and kSaveWindowPreferences for
    // this crate): every column stored before and every column of its table is forgotten, then the
    // table's columns are stored with their widths (0 at the largest width) and the records are
    // appended. The columns and the sort column become the crate's stored layout, which the next
    // rewrite of its files writes whole.
    void WriteTableLayout();
    // The stored column layout: (column name, width as decimal text), in table order; a column is
    // stored once (added again, it takes the new width in its place).
    void AddLayoutItem(const CWideString& name, const CWideString& value);
    void RemoveLayoutItem(const CWideString& name);
    std::vector<std::pair<CWideString, CWideString>> GetLayoutItems();
    // The stored sort column (its name) and direction, read from a file or taken from the table.
    // Returns: false while none is stored.
    void SetStoredSort(const CWideString& name, bool reversed);
    bool GetStoredSort(CWideString* name, bool* reversed);

    // The Track Stack's song after which a track taken out to a deck is put back (null: none).
    void SetReinsertAfter(CSongInfo* song) { m_reinsertAfter.store(song); }
    CSongInfo* GetReinsertAfter() const { return m_reinsertAfter.load(); }

    void SetDirty(bool dirty) { m_dirty.store(dirty); }
    bool IsDirty() const { return m_dirty.load(); }
    void KeepFileOnDrive(int driveId);
    bool IsFileKeptOnDrive(int driveId);
    // The full paths the crate's file on the drive listed that made no song when it was read, in file
    // order: a rewrite of that file keeps them, so the songs are in the crate again in a run that can
    // make them.
    void KeepUnmadePath(int driveId, const std::u16string& path);
    std::vector<std::u16string> GetUnmadePaths(int driveId);
    // The records of the crate's file on the drive whose tags this program does not read (written by
    // another version or program), whole (header and payload) and in file order, as the last read of
    // that file found them: a rewrite of the file keeps them. The first `aheadOfSongs` of them came
    // before the file's first song record, the others after it (where a later version appends them),
    // and a rewrite writes them on the same side of the songs.
    void SetUnreadRecords(int driveId, std::vector<std::vector<uint8_t>> records, size_t aheadOfSongs = SIZE_MAX);
    std::vector<std::vector<uint8_t>> GetUnreadRecords(int driveId, size_t* aheadOfSongs = nullptr);
    bool IsTopLevel() { return GetParent() == nullptr; }
    bool HasSongOnDrive(int driveId);
    bool TreeHasSongOnDrive(int driveId);
    bool HasVideoOnDrive(int driveId);
    // Appends the crate's own songs of the drive, then those of every subcrate (depth first).
    void CollectSongsOfDrive(std::vector<CSongInfo*>* out, int driveId);
    std::vector<int> GetDriveIds();

    // ---- Crate files
    // The journal of the crate on a drive, made by that drive when missing (null when the database
    // manager knows no such drive); the drive's GetCrateJournal.
    CCrateJournal* GetOrCreateJournal(int driveId);
    CCrateJournal* FindJournal(int driveId);
    // Storage of the journals, for the drives: a drive hands over the journal it made (answered with
    // the one another thread stored first, if any) and takes it back when the file goes.
    CCrateJournal* AdoptJournal(int driveId, std::unique_ptr<CCrateJournal> journal);
    std::unique_ptr<CCrateJournal> ReleaseJournal(int driveId);
    // Reads the crate file of a drive (made by a drive while loading). Returns: true when it named a
    // song; `failed` tells whether the file was there but could not be read as a crate file.
    bool LoadFromDrive(int driveId, bool* failed = nullptr);
    // The safe save of the crate file on a drive. Returns: false when the old file stays.
    bool SaveToDrive(int driveId);
    // Appends every queued record of every drive. Returns: false when a drive kept records back.
    bool Flush();
    // Appends the queued records of one drive (its thread calls it; the journal cannot go meanwhile).
    bool FlushDrive(int driveId);
    // The path of the crate file on a drive (empty without a drive container).
    CWideString GetFilePath(int driveId);

    // ---- Overridden list operations (records for a persistent crate)
    bool DoAddSong(CSongInfo* song, bool propagate) override;
    bool InsertSongAt(CSongInfo* song, int index, bool propagate) override;
    bool InsertSongBefore(CSongInfo* song, CSongEntry* entry) override;
    bool MoveEntry(CSongEntry* entry, CSongEntry* after) override;
    void DoRemoveSong(CSongInfo* song, bool propagate) override;
    void DoRemoveSongs(CContainerList* songs, bool propagate) override;
    void DoRemoveEntry(CSongEntry* entry, bool propagate) override;
    void DoRemoveEntries(CContainerList* entries, bool propagate) override;
    bool Receive(int message, intptr_t value, void* sender) override;

private:
    // Adds the song's drive to the drive list; queues an add record. Returns: true when the drive was new.
    bool RecordAdd(CSongInfo* song);
    // A song on a drive new to a subcrate goes into the parent crate as well (persisting).
    void AddToParent(CSongInfo* song);
    // The model of the crate's track list, asked of the library screens (kGetCrateSongContainer).
    CEntryDataTable* FindSongTable();
    void RefreshLengthsForNewDrive();
    // After removals: drives left without songs are dropped, the others get remove records.
    void RecordRemovals(const std::vector<CSongInfo*>& removed);
    void DropDrive(int driveId, bool trashFile);
    int CountOwnSongsOnDrive(int driveId);

    CDatabaseManager* m_database = nullptr;
    CCrateManager* m_crateManager = nullptr;
    std::mutex m_nameMutex;
    CWideString m_shortName;
    CWideString m_fullName;
    bool m_persistent = true;
    std::atomic<bool> m_dirty{false};
    std::atomic<CSongInfo*> m_reinsertAfter{nullptr};  // not owned
    std::mutex m_layoutMutex;
    std::vector<std::pair<CWideString, CWideString>> m_layout;
    CWideString m_sortName;  // empty: none stored
    bool m_sortReversed = false;
    std::recursive_mutex m_driveMutex;
    std::map<int, std::unique_ptr<CCrateJournal>> m_journals;  // one per drive of the crate
    std::vector<int> m_keptDrives;
    // By drive. Its own lock, taken last: a file's reader and writer hold the file's lock meanwhile.
    std::mutex m_unmadeMutex;
    std::map<int, std::vector<std::u16string>> m_unmadePaths;
    struct UnreadRecords {
        std::vector<std::vector<uint8_t>> records;
        size_t aheadOfSongs = 0;
    };
    std::map<int, UnreadRecords> m_unreadRecords;  // by drive, under the same lock
};
