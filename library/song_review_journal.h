#pragma once
// The history files: one history database per drive ("History/history.database": the history
// table's columns and every session's own fields) and one session file per session
// ("History/Sessions/<id>.session": that session's entries). Both are tagged-record journals:
//
//   "vrsn"  UTF-16BE text "1.0/Vorlan Dravon Review" (accepted when its leading number is 1)
//   "oses"  { "adat": field block of a session }      a session was written
//   "orse"  { "uses": u32 session id }                 a session was removed
//   "ocol"  { "ucok": u32 field id, "ucow": u32 width } a column was written (41 is stored as 6)
//   "orco"  { "ucok": u32 field id }                   a column was removed
//   "oent"  { "adat": field block of an entry }        an entry was written
//   "oren"  { "uent": u32 entry id }                   an entry was removed
//
// A field block is the entry form of the record's fields, big-endian (metadata/entry_data.h).
// Later records override earlier ones; reading stops at the first record the file cuts short, so a
// file that ends early loads every complete record. Whole-file rewrites go to a temporary file that
// is renamed over the old one only when complete.
//
// The drive of the library folder makes the database journal and attaches it to the history manager
// (drive_container.h): read at start, appended to while the program runs, rewritten at quit.
// Thread: the drive's library thread runs Flush; the manager's table lock comes before the sessions
// lock, and the journal mutex serialises every whole-file read, rewrite and append.

#include "foundation/journal.h"
#include "library/song_review.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class CDriveContainer;
class CSongReviewManager;
class CSongReviewSessionJournal;

class CSongReviewJournal : public CJournal {
public:
    static constexpr uint32_t kVersion = MakeJournalTag("vrsn");
    static constexpr uint32_t kSession = MakeJournalTag("oses");
    static constexpr uint32_t kSessionRemoved = MakeJournalTag("orse");
    static constexpr uint32_t kColumn = MakeJournalTag("ocol");
    static constexpr uint32_t kColumnRemoved = MakeJournalTag("orco");
    static constexpr uint32_t kEntry = MakeJournalTag("oent");
    static constexpr uint32_t kEntryRemoved = MakeJournalTag("oren");
    // The log line (with the path) of a file cut short, damaged or of another version: what is whole is read.
    static constexpr const char16_t* kDamagedText = u"Part of a history file could not be read: ";
    // The log lines of a damaged session file about to be replaced: copied first (with the copy's path),
    // or left alone with the change unwritten when no copy could be made (with the file's path).
    static constexpr const char16_t* kKeptText = u"Damaged history file kept as: ";
    static constexpr const char16_t* kNotKeptText = u"Damaged history file could not be kept, left unchanged: ";
    // The log line (with the database's path) when entries it holds could not be moved to their
    // session files: they stay in the database, which is then not rewritten in this run.
    static constexpr const char16_t* kEntriesKeptText = u"History entries kept in the history database: ";

    // Reads and checks the version record. Returns: true when accepted.
    bool ReadHeader(FILE* stream) override;
    void WriteHeader(FILE* stream) override;

    // Record builders: they leave one record in the record buffer. A record that would be empty
    // (no fields, no id) leaves the buffer empty. Returns: false when nothing was built.
    bool WriteEntryRecord(CEntry* entry, bool write);
    bool WriteSessionRecord(CEntry* session, bool write);
    // Width 0: the column takes the width its content needs.
    bool WriteColumnRecord(int id, int width, bool write);

    // Readers over the payload in the record buffer.
    CSongReviewSession* ReadSessionRecord();
    CSongReviewEntry* ReadEntryRecord();
    // The one "u" field: -1 when there is no field, 0 for another type letter or a length of 0.
    int ReadIdField();
    // The "ucok" and "ucow" fields of a column record. Returns: false without an id.
    bool ReadColumnRecord(int* id, int* width);

protected:
    bool BuildBlockRecord(uint32_t tag, CEntry* record);
    bool ReadBlock(CEntry* into);
    // Writes `records` after the version record into a temporary file and renames it into place.
    bool WriteWholeFile(bool (*writer)(CSongReviewJournal* journal, FILE* file, void* context), void* context);
};

class CSongReviewSessionJournal : public CSongReviewJournal {
public:
    CSongReviewSessionJournal(int driveIndex, const CWideString& driveRoot);
    ~CSongReviewSessionJournal() override;

    void SetSession(CSongReviewSession* session);
    CSongReviewSession* GetSession() const { return m_session; }
    int GetSessionId() const { return m_sessionId; }
    void SetDirty(bool dirty) { m_dirty = dirty; }
    bool IsDirty() const { return m_dirty; }

    // Reads the file into the entries list (later records override earlier ones). A pending
    // recently-played reset of the session is applied, appended to the file and cleared. Always true.
    bool Load() override;
    // Brings the file up to the session's entries (only when dirty). A whole file is rewritten; a file
    // with records this program does not know is only appended to (the entries that differ from it,
    // removals of those gone), so those records stay; a damaged file is first copied aside as it is,
    // then replaced by a whole file (left alone when no copy can be made). Returns: true when written.
    bool Save() override;
    bool WriteNextQueued() override { return false; }
    // Appends one record; the version record first when the file is empty. Nothing is appended to a
    // damaged file (the record would be unreadable behind the damage): the journal stays dirty, so
    // Save writes the change. Returns: true when the record is in the file.
    bool AppendEntryRecord(CSongReviewEntry* entry, bool write);
    // Appends an "oent" record for each of `entries`, opening the file once. Returns: true when all
    // are in the file.
    bool AppendEntryRecords(const std::vector<CSongReviewEntry*>& entries);
    // Stores entries that have no place in the file yet (entries an older history database held):
    // appended, or with a damaged file, written with what is readable of it into a whole file (the
    // damaged one copied aside first). Returns: true when every entry is in a readable file.
    bool StoreEntries(const std::vector<CSongReviewEntry*>& entries);
    // Whether the file read was damaged (read only in part) and not yet replaced.
    bool IsDamaged() const { return m_damaged; }
    // Load, then hands the read entries to the manager.
    void LoadEntries(CSongReviewManager* manager);
    // Save, then the manager lets the session drop its entries.
    void UnloadEntries(CSongReviewManager* manager);
    void DeleteFile();
    // Entries read and not yet handed over.
    std::vector<CSongReviewEntry*>& GetLoadedEntries() { return m_entries; }

private:
    void ReleaseLoaded();
    // Drops the read entries the session holds already: an entry added while the load waited may be
    // in the file too, and the one in memory is the newer.
    void DropHeldEntries();
    // Reads the file: its entries go to `into`, and the journal notes whether the file is damaged,
    // holds unknown records (disabled) and what each entry holds in it. With `forSession`, a pending
    // recently-played reset of the session is applied and the unknown and damaged parts are logged.
    void Read(std::vector<CSongReviewEntry*>* into, bool forSession);
    // Reads the file's state once, when this journal has not read the file yet.
    void Inspect();
    bool KeepDamagedFile();
    // Writes the whole file from `entries`.
    bool WriteEntries(const std::vector<CSongReviewEntry*>& entries);
    // Appends what the file lacks of the session's entries (see Save).
    bool AppendChanges();

    std::vector<CSongReviewEntry*> m_entries;
    CSongReviewSession* m_session = nullptr;
    bool m_dirty = false;
    int m_sessionId = 0;
    bool m_read = false;     // the file's state below is known
    bool m_damaged = false;  // the file was read only in part
    // Each entry as the file holds it now (its field block), by id.
    std::unordered_map<int, std::vector<uint8_t>> m_stored;
};

class CSongReviewDatabaseJournal : public CSongReviewJournal {
public:
    CSongReviewDatabaseJournal(CSongReviewManager* manager, int driveIndex, const CWideString& driveRoot);
    ~CSongReviewDatabaseJournal() override;

    // The drive whose thread runs Flush: each queued record, session load and unload tells it (set
    // before that thread starts; without one, the owner calls Flush itself).
    void SetFlushingDrive(CDriveContainer* drive) { m_drive = drive; }
    // Whether Flush has work: records, session loads or unloads wait.
    bool HasQueuedWork();

    // The sessions folder (a separator is added when missing).
    void SetSessionsFolder(const CWideString& folder);
    const CWideString& GetSessionsFolder() const { return m_sessionsFolder; }

    // Reads the database into the manager, then marks the manager journal-loaded. Always true.
    bool Load() override;
    // Rewrites the database from the manager (refused when disabled, failed or not loaded).
    bool Save() override;
    bool WriteNextQueued() override;
    // The periodic step: appends, loads and unloads up to 10 sessions each, then the queued records.
    bool Flush() override;

    // Queue a change; a waiting record with the same id takes the new fields and whether it is a
    // write or a removal. A queued entry also has its open session file rewritten at the unload.
    bool QueueSession(CSongReviewSession* session, bool write);
    bool QueueEntry(CSongReviewEntry* entry, bool write);
    bool QueueColumn(int id, int width, bool write);

    CSongReviewSessionJournal* CreateSessionJournal(CSongReviewSession* session);
    void QueueSessionLoad(CSongReviewSession* session);
    void QueueSessionUnload(CSongReviewSession* session);
    void QueueSessionLoadLocked(CSongReviewSession* session);
    void QueueSessionUnloadLocked(CSongReviewSession* session);
    void DeleteSessionFile(CSongReviewSession* session);
    void LockSessions() { m_sessionsLock.Lock(); }
    void UnlockSessions() { m_sessionsLock.Unlock(); }
    bool HasOpenSessionJournals();

protected:
    void DeleteQueuedRecord(void* record) override;

private:
    struct Queued;
    CSongReviewSessionJournal* FindOpen(int sessionId);
    void RemoveFrom(std::vector<CSongReviewSessionJournal*>* list, CSongReviewSessionJournal* journal);
    bool Contains(const std::vector<CSongReviewSessionJournal*>& list, CSongReviewSessionJournal* journal) const;
    bool QueueRecord(int kind, CEntry* record, bool write);
    // Tells the flushing drive that work was queued.
    void NoteQueued();

    CSongReviewManager* m_manager;
    CDriveContainer* m_drive = nullptr;
    std::vector<CSongReviewSessionJournal*> m_loadQueue;
    std::vector<CSongReviewSessionJournal*> m_unloadQueue;
    std::vector<CSongReviewSessionJournal*> m_open;
    CWideString m_sessionsFolder;
    CLock m_sessionsLock;
};
