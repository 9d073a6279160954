#pragma once
// CCrateJournal: one crate's file on one drive, "<encoded full name>.crate" in the drive's
// "Subcrates" folder. The file is a journal of records (see foundation/journal.h for the framing):
//
//   "vrsn"  text "1.0/Vorlan Dravon Crate", first and once
//   "osrt"  { "tvcn" sort column name, "brev" byte 1 reversed / 0 ascending }
//   "ovct"  { "tvcn" column name, "tvcw" width as decimal text }
//   "orvc"  { "tvcn" column name }                forget a column (appended only)
//   "otrk"  { "ptrk" path relative to the drive root }   a song (one per song in a rewrite)
//   "ortk"  { "ptrk" path }                       the song was removed (appended only)
//
// A rewrite writes the whole file; after it, changes are appended one record each and a reader
// replays them in file order. Records of other tags are skipped by their length and kept as they are
// by a rewrite. The safe save writes "<file> (safe)", verifies it, then renames it over
// the real file, so an interrupted save keeps the last complete file.
// Thread: records are queued from any thread; Load, Save and WriteNextQueued run on one thread at a
// time (the drive's library thread), serialised by the journal mutex.

#include "foundation/journal.h"
#include "foundation/wide_string.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CCrate;
class CDatabaseManager;
class CSongInfo;

class CCrateJournal : public CJournal {
public:
    static constexpr uint32_t kTagVersion = MakeJournalTag("vrsn");
    static constexpr uint32_t kTagSort = MakeJournalTag("osrt");
    static constexpr uint32_t kTagColumn = MakeJournalTag("ovct");
    static constexpr uint32_t kTagRemoveColumn = MakeJournalTag("orvc");
    static constexpr uint32_t kTagTrack = MakeJournalTag("otrk");
    static constexpr uint32_t kTagRemoveTrack = MakeJournalTag("ortk");
    static constexpr uint32_t kTagColumnName = MakeJournalTag("tvcn");
    static constexpr uint32_t kTagColumnWidth = MakeJournalTag("tvcw");
    static constexpr uint32_t kTagReversed = MakeJournalTag("brev");
    static constexpr uint32_t kTagPath = MakeJournalTag("ptrk");
    static constexpr const char16_t* kSafeSuffix = u" (safe)";
    // The line LibraryFiles.log gets for a file holding records this program does not read, followed
    // by the file's path.
    static constexpr const char16_t* kUnreadText = u"Records this program does not read were found in: ";
    // The lines LibraryFiles.log gets for a crate file that could not be read, followed by the path
    // it was kept under (or its own path when it could not be moved aside).
    static constexpr const char16_t* kDamagedKeptText = u"A crate file that could not be read was kept as: ";
    static constexpr const char16_t* kDamagedNotKeptText = u"A crate file that could not be read could not be kept: ";

    // `driveRoot` is "/" for the start-up drive, else ends in "/". `path` is the file's full path.
    CCrateJournal(int driveId, const CWideString& driveRoot, CCrate* crate, const CWideString& path);
    ~CCrateJournal() override;

    CCrate* GetCrate() const { return m_crate; }
    void SetDatabaseManager(CDatabaseManager* manager) { m_manager = manager; }
    void SetBusy() { m_busy = true; }
    void ClearBusy() { m_busy = false; }
    bool IsBusy() const { return m_busy; }
    // The sort column read from the file (empty: none) and its direction.
    const CWideString& GetSortName() const { return m_sortName; }
    // The sort column as a field id: 6 ("song") while the file named none; 0 for a name that is no
    // field (or "name").
    int GetSortField() const;
    bool IsSortReversed() const { return m_sortReversed; }
    void SetSort(const CWideString& name, bool reversed)
    {
        m_sortName = name;
        m_sortReversed = reversed;
    }

    // Refused when the journal has failed.
    void QueueTrack(CSongInfo* song, bool add);
    void QueueColumn(const CWideString& name, int width, bool add);
    int GetQueuedCount();

    // Reads the file into the crate. Returns: true when the file named at least one song.
    bool Load() override;
    // Whether the last Load found a file that could not be read or is no crate file.
    bool LoadFailed() const { return m_loadFailed; }
    // The safe save: RewriteFile into "<path> (safe)", then rename over the real file. Returns: false
    // when nothing complete was written; the real file is then untouched.
    bool Save() override;
    bool WriteNextQueued() override;
    // CheckVersion: the first record is "vrsn" with a non-empty text whose leading number is 1.
    bool ReadHeader(FILE* stream) override;
    void WriteHeader(FILE* stream) override;
    void DeleteQueuedRecord(void* record) override;

    // Writes the whole file at `path`: version, sort and column records, then the records of tags this
    // program does not read as the file held them, then the paths read from the file that made no song
    // this run (the crate keeps them, so the songs are in it again in a run that can make them), then
    // the crate's own library songs on this drive (with `includeSubcrates`, the songs of the whole
    // subtree, each once, and no kept record or path).
    // Returns: true only when every record was written, the file was synced and reads back as a crate
    // file.
    virtual bool RewriteFile(const CWideString& path, bool includeSubcrates);

    // Record builders (the record buffer holds the result).
    void WriteSortRecord(const CWideString& name, bool reversed);
    void WriteColumnRecord(const CWideString& name, const CWideString& width, bool add);
    // Returns: false (nothing built) for a song without a path or not on this drive.
    bool WriteTrackRecord(CSongInfo* song, bool add);

    // Steps of a safe save, told as they are passed (a test kills the process at each).
    class CSaveObserver {
    public:
        virtual void OnSaveStep(const char* step) = 0;

    protected:
        ~CSaveObserver() = default;
    };
    void SetSaveObserver(CSaveObserver* observer) { m_observer = observer; }
    // Whether RewriteFile syncs the file to the disk before it answers (on by default; copies that
    // nothing reads back, such as the copies for older readers, may do without).
    void SetSyncWrites(bool sync) { m_syncWrites = sync; }
    // Whether Save syncs the folder after its rename (on by default; a caller that saves many files
    // of one folder syncs the folder once after the last).
    void SetSyncFolder(bool sync) { m_syncFolder = sync; }

protected:
    // Makes the folder the file lies in before a save.
    virtual void EnsureFolder();
    CDatabaseManager* GetDatabaseManager() const;
    void Step(const char* step)
    {
        if (m_observer)
            m_observer->OnSaveStep(step);
    }
    // Reads the nested fields of the record in the buffer.
    void ReadNested(uint32_t tag, std::u16string* pathOut);
    // The record just read into the buffer as the file holds it: tag, length, payload.
    std::vector<uint8_t> WholeRecord(uint32_t tag, uint32_t length) const;
    // Writes the records of tags this program does not read, as the last read of the file found them
    // (kept by the crate): those that came before its songs, or (`afterSongs`) those after them.
    // Returns: true when all were written.
    bool WriteUnreadRecords(FILE* file, bool afterSongs);
    // Moves a file that could not be read aside ("<path> damaged <date>"), and logs where it went.
    void KeepDamagedFile(const CWideString& path);

private:
    CWideString FullPathOf(const char16_t* relative, bool joinRule) const;
    // Builds an add or remove record of a full path on this drive. Returns: false (nothing built) for
    // a path not under the drive's root.
    bool WritePathRecord(const char16_t* path, bool add);

    CCrate* m_crate;
    CDatabaseManager* m_manager = nullptr;
    CWideString m_sortName;
    bool m_sortReversed = false;
    bool m_busy = false;
    bool m_loadFailed = false;
    bool m_syncWrites = true;
    bool m_syncFolder = true;
    CSaveObserver* m_observer = nullptr;
};
