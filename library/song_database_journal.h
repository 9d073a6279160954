#pragma once
// CSongDatabaseJournal: a drive's song database file, "database V2" in the drive's library folder
// (the base path is the library folder followed by "/database"; the file adds " V2"). It lists the
// drive's library songs with their library data and the watched folders whose scans were not
// finished. Records:
//
//   "vrsn"  header text "2.0/Vorlan Dravon Database"
//   "otrk"  a song's full record (a later record of the same path wins)
//   "ortk"  a song's removal ("pfil" only)
//   "odir"  a watched folder ("pdir", and "tcrt" the crate its songs go into)
//   "ordr"  a watched folder's removal ("pdir")
//
// Paths are stored relative to the drive's root. The legacy file "database" (numbers 1 and 17, then
// flat records) is read once when there is no current file, and rewritten at once in the current
// form.
//
// Keeping the library safe:
// - Save writes the whole file under "database (safe) V2", flushes it to disk and renames it over
//   "database V2" in one step: a crash at any point leaves either the old or the new file whole.
// - A file that cannot be read (no permission, an I/O error, the file lock refused) leaves the
//   journal not loaded: nothing replaces the file this run. A damaged file is kept beside the
//   library ("database V2 damaged <date>") before anything changes it; a damaged tail is cut back to
//   the last whole record so appends stay readable.
// - A record is written whole or not at all; a text too long for the record is left out, never cut.
// - A stored path leads under the drive's root or the record is dropped ("..", "." and NUL refused).
//
// Thread: Load and Save on the drive's thread or with that thread stopped; records are queued from
// any thread (the queue's lock) and appended by the drive's thread (Flush).

#include "foundation/journal.h"
#include "library/journal_queue_object.h"
#include "metadata/entry_data.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

class CDatabaseManager;
class CSongInfo;

class CSongDatabaseJournal : public CJournal {
public:
    // Takes over `rootPath` (new[]), which ends in "/".
    CSongDatabaseJournal(int driveId, char16_t* rootPath);
    ~CSongDatabaseJournal() override;

    // The manager whose songs are read into and written out; the process-wide one when not set.
    void SetDatabaseManager(CDatabaseManager* manager) { m_manager = manager; }

    // The base path followed by " V2"; empty while no base path is set.
    CWideString GetPath() override;
    // Reads the file (or the legacy file) into the database. Returns: true when the library can be
    // used and later saved: the file was read (possibly with damage repaired) or there was none.
    bool Load() override;
    // The safe save described above. Returns: false (the old file stays) when the journal was not
    // loaded, holds records this program does not know, or any step failed.
    bool Save() override;
    bool WriteNextQueued() override;
    bool ReadHeader(FILE* stream) override;
    void WriteHeader(FILE* stream) override;
    void DeleteQueuedRecord(void* record) override;

    // Queue a song's full record or its removal; a watched folder (full path) or its removal.
    void QueueTrackRecord(CSongInfo* song, bool full);
    void QueueDirectoryRecord(const CWideString& path, const CWideString& crateName, bool add);
    int GetQueuedCount();

    // Whether Load found the file (or its absence) usable; and whether it repaired damage.
    bool IsLoadSucceeded() const { return m_loadSucceeded; }
    bool WasDamaged() const { return m_damaged; }
    const CWideString& GetDriveRoot() const { return m_driveRoot; }
    // Of the last Load: how many damaged places were passed over, and how many bytes they held.
    int GetDamagedPlaces() const { return m_damagedPlaces; }
    long long GetDamagedBytes() const { return m_damagedBytes; }
    // The name a damaged file was kept under (empty when none).
    const CWideString& GetDamagedCopyPath() const { return m_damagedCopy; }
    // The folders (UTF-8) that hold the songs the last Load read, each once; taken, they are cleared.
    std::vector<std::string> TakeSongFolders() { return std::move(m_songFolders); }

    // Steps of a safe save, told to the observer as they are passed (a test kills the process at each).
    class CSaveObserver {
    public:
        virtual void OnSaveStep(const char* step) = 0;

    protected:
        ~CSaveObserver() = default;
    };
    void SetSaveObserver(CSaveObserver* observer) { m_observer = observer; }

    // Builds a record in the record buffer (for the tests and the benchmark as well).
    // Returns: false when nothing was built (no song, no path, or a path not on this drive).
    bool BuildTrackRecord(CSongInfo* song, bool full);
    bool BuildDirectoryRecord(const CWideString& path, const CWideString& crateName, bool add);

    // The full path of a stored relative path: one leading "/" or "\" is left out (when the value is
    // longer than one unit), runs of "/" count as one, and "." or ".." components, NUL units and
    // paths over 4096 units are refused. Returns: false (out untouched) when refused.
    static bool JoinDrivePath(const CWideString& root, const char16_t* relative, bool folder, CWideString* out);
    // The same into `out` (its storage reused from call to call).
    static bool JoinDrivePath(const CWideString& root, std::u16string_view relative, bool folder, std::u16string* out);

private:
    enum class ReadResult { kRead, kAbsent, kEmpty, kBadHeader, kUnreadable };
    struct Folder {
        CWideString path;  // relative
        CWideString crate;
    };
    ReadResult ReadCurrent(const CWideString& path, bool* damaged);
    // Reading the current file: the file opened, locked and past its header (or, when the header is
    // damaged, at its first record), or null with `*result` set.
    FILE* OpenCurrent(const CWideString& path, bool* damaged, off_t* size, ReadResult* result);
    // What the record readers share while one file is read (song_database_journal.cpp).
    struct ReadState;
    // One field of the record being read: its tag and where its bytes lie in the record.
    struct RecordField {
        uint32_t tag;
        int offset;
        int length;
    };
    // The readers of the records this program writes, one per record tag; a record of another tag
    // is skipped and keeps the file from being rewritten.
    using RecordReader = void (CSongDatabaseJournal::*)(ReadState& state, uint32_t tag);
    struct RecordKind {
        uint32_t tag;
        RecordReader read;
    };
    static const RecordKind kRecordKinds[];
    // Splits the record just read into its fields. Returns: false when the record is left out (a
    // damaged record, logged; a song of a type this program does not play).
    // `*damagedRecord` is set for a damaged record (the reader then reads on at the next whole one).
    bool SplitFields(ReadState& state, uint32_t tag, off_t recordStart, bool* damagedRecord);
    void ReadTrackRecord(ReadState& state, uint32_t tag);
    void ReadTrackRemovalRecord(ReadState& state, uint32_t tag);
    void ReadFolderRecord(ReadState& state, uint32_t tag);
    // The full path of the track record's "pfil" into the state. Returns: false without a usable one.
    bool ReadTrackPath(ReadState& state);
    void ApplyTrackField(CSongInfo* song, const RecordField& field, ReadState& state);
    bool ReadLegacy(FILE* file);
    CDatabaseManager* Manager();
    void Step(const char* step)
    {
        if (m_observer)
            m_observer->OnSaveStep(step);
    }
    // Keeps a copy of a damaged file beside it (or moves it there when `move`).
    void KeepDamagedFile(const CWideString& path, bool move);
    void Log(const CWideString& line);

    // While Save runs: the texts of numbers already formatted for a record (a song's tempo, the
    // second it was added), by field and stored value, in slots a hash of both picks; many songs
    // share them, and a date in the user's locale is the dearest field of a record. Empty outside
    // Save, so that appends format anew (the locale or the time zone may change in between).
    struct NumberText {
        int id = 0;
        uint64_t value = 0;
        bool shown = false;
        std::u16string text;
    };
    static constexpr int kNumberTextBits = 12;
    std::vector<NumberText> m_numberTexts;
    // Reused from record to record while building track records.
    CEntrySnapshot m_snapshot;
    std::u16string m_pathText;
    std::u16string m_fieldText;
    CDatabaseManager* m_manager = nullptr;
    CSaveObserver* m_observer = nullptr;
    bool m_loadSucceeded = false;
    bool m_damaged = false;
    // Of the last Load: the damaged places passed over and their bytes.
    int m_damagedPlaces = 0;
    long long m_damagedBytes = 0;
    CWideString m_damagedCopy;
    std::vector<std::string> m_songFolders;
};
