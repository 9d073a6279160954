/*
 * Reads one crate's file on one drive into its crate, appends queued changes to that file and
 * rewrites it whole. Load replays the records into a list of paths and makes songs of them once
 * the file is closed. QueueTrack and QueueColumn add objects that WriteNextQueued later takes from
 * the head of the queue, one per call. The record builders and readers share one record buffer, so
 * a built record has to be written, and a read one used up, before the next begins. Save goes
 * through RewriteFile, which takes its content from the crate and not from the old file.
 */
#include "library/crate_journal.h"

#include "bus/app_utils.h"
#include "foundation/file_utils.h"
#include "foundation/wstr.h"
#include "library/crate.h"
#include "library/database_manager.h"
#include "library/drive_id.h"
#include "library/entry_data_table.h"
#include "library/journal_queue_object.h"
#include "library/song_database_journal.h"
#include "library/song_entry.h"
#include "metadata/song_info.h"
#include "platform/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// ToUTF8 hands over an array that the caller must free with delete[]. A null result becomes an
// empty string, so the callers can use c_str() without a test.
std::string ToUTF8Path(const CWideString& path)
{
    char* utf8 = path.ToUTF8();
    std::string out(utf8 ? utf8 : "");
    delete[] utf8;
    return out;
}

// ReadHeader wants a digit first and a leading number of 1. A change that breaks either makes
// RewriteFile fail its own read-back check.
const char16_t kVersionText[] = u"1.0/Vorlan Dravon Crate";

// A column's width or forgetting it, waiting to be appended.
class CJournalQueueObject_Column : public CJournalQueueObject {
public:
    CJournalQueueObject_Column(const CWideString& name, int width, bool add) : m_name(name), m_add(add)
    {
        // Kept as decimal text because that is the form the file stores: 120 becomes "120".
        m_width = CWideString(std::to_string(width).c_str());
        m_kind = kColumn;
    }
    CWideString m_name;
    CWideString m_width;
    // True appends an "ovct" record with name and width, false an "orvc" record with the name
    // alone.
    bool m_add;
};

}  // namespace

CCrateJournal::CCrateJournal(int driveId, const CWideString& driveRoot, CCrate* crate, const CWideString& path)
    : m_crate(crate)
{
    // These members belong to the base class, so they are assigned here and cannot stand in the
    // initializer list.
    m_driveIndex = SongDriveId(driveId);
    m_driveRoot = driveRoot;
    m_folderKind = kSubcratesFolder;
    CJournal::SetPath(path, false);
}

// Records still queued are thrown away, not written. This is done here because a virtual call made
// later, from the base destructor, would no longer reach this class's DeleteQueuedRecord.
CCrateJournal::~CCrateJournal()
{
    Close();
    DiscardQueue();
}

int CCrateJournal::GetSortField() const
{
    constexpr int kDefaultSortField = 6;  // "song"
    // The length of the name decides, not the result of the lookup: a stored name that matches no
    // field keeps the lookup's answer and does not turn into the default.
    return m_sortName.GetLength() ? FindEntryFieldByName(m_sortName.GetString()) : kDefaultSortField;
}

// The cast is needed because deleting through a void pointer would run no destructor.
void CCrateJournal::DeleteQueuedRecord(void* record) { delete static_cast<CJournalQueueObject*>(record); }

// The record is built before the queue is locked, so the lock covers just the append. Records go
// to the tail, which keeps the order of the changes: a song added and then removed must be
// replayed in that order to end up removed.
void CCrateJournal::QueueTrack(CSongInfo* song, bool add)
{
    if (!song)
        return;
    auto* record = new CJournalQueueObject_Track(song, add);
    m_loaded = true;
    m_queue.Lock();
    m_queue.AddTail(record);
    m_queue.Unlock();
}

// The width is stored for a removal too, but WriteColumnRecord leaves it out of the file then.
void CCrateJournal::QueueColumn(const CWideString& name, int width, bool add)
{
    auto* record = new CJournalQueueObject_Column(name, width, add);
    m_loaded = true;
    m_queue.Lock();
    m_queue.AddTail(record);
    m_queue.Unlock();
}

int CCrateJournal::GetQueuedCount()
{
    m_queue.Lock();
    int count = m_queue.GetCount();
    m_queue.Unlock();
    return count;
}

// ---- Building records

void CCrateJournal::WriteHeader(FILE* stream)
{
    // Builders append to the shared buffer, so leftovers of an earlier record would end up ahead
    // of the version tag. The result of WriteRecord is not passed on from here: RewriteFile looks
    // at ferror afterwards and WriteNextQueued at fflush.
    ResetRecordBuffer();
    WriteTextField(kTagVersion, kVersionText);
    WriteRecord(stream);
}

// Builds an outer record around nested fields. Its length is not known until the fields are in the
// buffer, so a zero holds the place and is patched at the end.
void CCrateJournal::WriteSortRecord(const CWideString& name, bool reversed)
{
    ResetRecordBuffer();
    WriteTag(kTagSort);
    WriteLength(0);
    WriteTextField(kTagColumnName, name.GetString());
    WriteU8Field(kTagReversed, reversed ? 1 : 0);
    // Offset 4 is the length field right behind the four-byte tag. The length counts what follows
    // the 8-byte header, so a buffer of 33 bytes in all gets 25.
    PatchU32(4, uint32_t(GetRecordLength() - 8));
}

void CCrateJournal::WriteColumnRecord(const CWideString& name, const CWideString& width, bool add)
{
    ResetRecordBuffer();
    WriteTag(add ? kTagColumn : kTagRemoveColumn);
    WriteLength(0);
    WriteTextField(kTagColumnName, name.GetString());
    // A removal needs no width: ReadNested acts on "orvc" as soon as it has the name, while "ovct"
    // waits for both name and width.
    if (add)
        WriteTextField(kTagColumnWidth, width.GetString());
    PatchU32(4, uint32_t(GetRecordLength() - 8));
}

bool CCrateJournal::WriteTrackRecord(CSongInfo* song, bool add)
{
    ResetRecordBuffer();
    const char16_t* path = song ? song->GetPath() : nullptr;
    // The buffer was reset before this test, so a refused song leaves it empty and no earlier
    // record can be written in its place.
    if (!path || !*path || !SameDrive(song->GetDriveId(), m_driveIndex))
        return false;
    return WritePathRecord(path, add);
}

bool CCrateJournal::WritePathRecord(const char16_t* path, bool add)
{
    ResetRecordBuffer();
    int skip = m_driveRoot.GetLength();
    // With the root "/Volumes/USB/" (13 characters), "/Volumes/USB/Music/a.mp3" is stored as
    // "Music/a.mp3". A path equal to the root is refused too, since nothing would be left to
    // store. With an empty root the skip is 0 and the whole path is stored, which is how
    // FullPathOf reads it back.
    if (WStrLen(path) <= skip || WStrNCmp(path, m_driveRoot.GetString(), skip) != 0)
        return false;
    WriteTag(add ? kTagTrack : kTagRemoveTrack);
    WriteLength(0);
    WriteTextField(kTagPath, path + skip);
    PatchU32(4, uint32_t(GetRecordLength() - 8));
    // A record that outgrew the buffer counts as not built, so callers pass over it and do not
    // write it in part.
    return !HasOverflowed();
}

// ---- Appending

bool CCrateJournal::WriteNextQueued()
{
    // An empty queue answers true, the same as a written record. False means that no file is open,
    // that the journal is busy, as it is during Load, or that a write failed.
    if (!m_file || m_busy)
        return false;
    // The head is looked at but not taken off, so a failed write leaves it first in line. It is
    // used after the unlock, which relies on no second thread running this method or DiscardQueue
    // meanwhile.
    m_queue.Lock();
    auto* object = static_cast<CJournalQueueObject*>(m_queue.First());
    m_queue.Unlock();
    if (!object)
        return true;
    struct stat st;
    // The flush comes first because fstat does not see bytes still in the stdio buffer: a header
    // waiting there would give size 0 and be written a second time.
    if (fflush(m_file) == 0 && fstat(fileno(m_file), &st) == 0 && st.st_size == 0) {
        WriteHeader(m_file);
        if (fflush(m_file) != 0)
            return false;
    }
    // Stays false for a kind other than the two below. Such an object is taken off the queue
    // without being written.
    bool built = false;
    if (object->GetKind() == CJournalQueueObject::kColumn) {
        auto* column = static_cast<CJournalQueueObject_Column*>(object);
        WriteColumnRecord(column->m_name, column->m_width, column->m_add);
        built = true;
    } else if (object->GetKind() == CJournalQueueObject::kTrack) {
        auto* track = static_cast<CJournalQueueObject_Track*>(object);
        // What IsFull returns is passed on as the add flag: true gives an "otrk" record, false an
        // "ortk" record.
        built = WriteTrackRecord(track->GetSong(), track->IsFull());
    }
    // Only a failed write keeps the object. One that could not be built, such as a song on another
    // drive, falls through and is removed, because it would fail again each time and block those
    // behind it.
    if (built && !WriteRecord(m_file))
        return false;  // kept for the next flush
    ResetRecordBuffer();
    m_queue.Lock();
    m_queue.Remove(object);
    m_queue.Unlock();
    delete object;
    return true;
}

// ---- Reading

std::vector<uint8_t> CCrateJournal::WholeRecord(uint32_t tag, uint32_t length) const
{
    // The buffer holds just the payload, as ReadFieldHeader has already taken tag and length from
    // the stream. Both are put back with the highest byte first, so a length of 25 becomes 00 00
    // 00 19. This has to run before the next read fills the buffer again.
    std::vector<uint8_t> record;
    for (uint32_t value : {tag, length})
        for (int shift = 24; shift >= 0; shift -= 8)
            record.push_back(uint8_t(value >> shift));
    record.insert(record.end(), m_buffer, m_buffer + length);
    return record;
}

bool CCrateJournal::WriteUnreadRecords(FILE* file, bool afterSongs)
{
    if (!m_crate)
        return true;
    // The crate keeps one list for both sides, and ahead is the index where it splits. With five
    // records and ahead 2, the call before the songs writes 0 and 1, and the call after them
    // writes 2 to 4.
    size_t ahead = 0;
    const std::vector<std::vector<uint8_t>> records = m_crate->GetUnreadRecords(m_driveIndex, &ahead);
    bool ok = true;
    // After the first short write ok stays false and nothing more is written.
    for (size_t i = afterSongs ? ahead : 0; i < (afterSongs ? records.size() : ahead); ++i)
        ok = ok && fwrite(records[i].data(), 1, records[i].size(), file) == records[i].size();
    return ok;
}

bool CCrateJournal::ReadHeader(FILE* stream)
{
    uint32_t tag = 0, length = 0;
    // The text is UTF-16, so an odd length cannot be a version text.
    if (!ReadFieldHeader(stream, &tag, &length) || tag != kTagVersion || length == 0 || length % 2 != 0)
        return false;
    if (!ReadRecord(stream, length))
        return false;
    char16_t* text = ReadUTF16(int(length / 2));
    // The digit test refuses a leading blank or sign, which a number conversion might let through.
    // "1.0/..." gives 1 and passes, "2.0" and "10" do not.
    bool ok = text && text[0] >= u'0' && text[0] <= u'9' && WStrToInt(text) == 1;
    delete[] text;
    return ok;
}

CWideString CCrateJournal::FullPathOf(const char16_t* relative, bool joinRule) const
{
    if (m_driveRoot.GetLength() == 0)
        return CWideString(relative);
    // One leading separator is dropped because the root already ends in one: "/Music/a.mp3" under
    // "/Volumes/USB/" must not get a double slash. A lone separator is left, as nothing would
    // remain behind it. Without joinRule the text is appended as it stands.
    if (joinRule && (relative[0] == u'/' || relative[0] == u'\\') && relative[1] != 0)
        ++relative;
    return m_driveRoot + relative;
}

// Walks the fields of an outer record and applies sort and column records to the crate as soon as
// their parts are there. A song path is just handed back, because Load has to replay adds and
// removes before it makes songs. Name and width may come in either order.
void CCrateJournal::ReadNested(uint32_t tag, std::u16string* pathOut)
{
    CWideString name, width;
    bool haveName = false, haveWidth = false;
    while (GetRemaining() >= 8) {
        uint32_t field = ReadTag();
        uint32_t length = ReadLength();
        if (length > uint32_t(GetRemaining()))
            break;  // damaged: the rest of the record is dropped
        const int start = GetReadPosition();
        char16_t* text = nullptr;
        // The first letter of a field's tag tells its type: "tvcn", "tvcw" and "ptrk" hold text,
        // "brev" a byte. Text is read here once for all of these fields and freed below.
        if ((field >> 24) == 't' || (field >> 24) == 'p')
            text = length >= 2 ? ReadUTF16(int(length / 2)) : nullptr;
        if (field == kTagPath && pathOut) {
            if (!text || !*text) {
                delete[] text;
                return;  // an empty path ends the record
            }
            *pathOut = text;
        } else if (field == kTagColumnName && text) {
            name = CWideString(text);
            haveName = true;
        } else if (field == kTagColumnWidth && text) {
            width = CWideString(text);
            haveWidth = true;
        } else if (field == kTagReversed && tag == kTagSort && length >= 1) {
            m_sortReversed = ReadU8() != 0;
        }
        delete[] text;
        // The position is set from the declared length, whatever was read above. That skips
        // unknown fields whole, and also the last byte of an odd text: of 5 bytes, two characters
        // use 4 and the fifth is passed over.
        m_readPosition = start + int(length);
        if (tag == kTagSort && field == kTagColumnName && haveName)
            m_sortName = name;
        // Runs after each field, so the direction may follow the name: the first call passes the
        // name with the direction known so far, the next one the final direction.
        if (tag == kTagSort && m_crate && m_sortName.GetLength())
            m_crate->SetStoredSort(m_sortName, m_sortReversed);
        if (tag == kTagColumn && haveName && haveWidth && m_crate) {
            m_crate->AddLayoutItem(name, width);
            // Cleared so that a further field in the same record does not add the column again.
            haveWidth = false;
        }
        if (tag == kTagRemoveColumn && haveName && m_crate) {
            m_crate->RemoveLayoutItem(name);
            haveName = false;
        }
    }
}

bool CCrateJournal::Load()
{
    // While this is set WriteNextQueued refuses to work, so no queued change is appended to a file
    // that is being read.
    m_busy = true;
    m_loadFailed = false;
    int paths = 0;
    if (BeginLibraryWrite()) {
        std::vector<std::u16string> pending;
        bool unread = false;                        // records this program does not read (logged)
        std::vector<std::vector<uint8_t>> unknown;  // those of unknown tags, whole, for the next rewrite
        // SIZE_MAX stands for "no song record seen yet", as 0 is a real answer when the file
        // starts with songs.
        size_t aheadOfSongs = SIZE_MAX;             // how many of them came before the first song record
        // The file is kept as it is (told to the crate once the file's lock is let go: a save holds the
        // crate's drive lock while it takes the file's).
        bool keepFile = false;
        if (m_mutex.Lock()) {
            const CWideString path = GetPath();
            FILE* file = WFOpen(path.GetString(), u"rb");
            bool fromSafe = false;
            if (!file) {
                // There, but not to be opened (no right to read it).
                char* utf8 = path.ToUTF8();
                // A file that exists but cannot be opened counts as a failed load, unlike one that
                // is simply absent, and it also rules out the fallback to the "(safe)" file.
                m_loadFailed = utf8 && platform::PathExistsNoFollow(utf8);
                delete[] utf8;
                // A safe save cut off after its file was complete but before the rename, when there was
                // no file before: the complete "(safe)" file is the crate.
                file = m_loadFailed ? nullptr : WFOpen((path + kSafeSuffix).GetString(), u"rb");
                fromSafe = file != nullptr;
            }
            if (file) {
                platform::LockFileExclusive(file);
                m_loadFailed = !ReadHeader(file);
                if (!m_loadFailed) {
                    uint32_t tag = 0, length = 0;
                    while (ReadFieldHeader(file, &tag, &length)) {
                        bool known = tag == kTagTrack || tag == kTagRemoveTrack || tag == kTagSort ||
                                     tag == kTagColumn || tag == kTagRemoveColumn;
                        if (!ReadRecord(file, length)) {
                            if (GetReadStatus() != ReadStatus::kOversized)
                                break;  // cut off: the whole records before it stand
                            unread = true;
                            // An oversized record is not put into unknown, so a rewrite from the
                            // crate could not carry it. Reading goes on with the record after it.
                            keepFile = true;
                            continue;
                        }
                        if (!known) {
                            unread = true;
                            unknown.push_back(WholeRecord(tag, length));
                            keepFile = true;
                            continue;
                        }
                        // Noted once, at the first add or remove. Two unknown records, a song and
                        // a third unknown record give 2, and a rewrite puts the third behind the
                        // songs again.
                        if ((tag == kTagTrack || tag == kTagRemoveTrack) && aheadOfSongs == SIZE_MAX)
                            aheadOfSongs = unknown.size();
                        std::u16string relative;
                        ReadNested(tag, &relative);
                        if (relative.empty())
                            continue;
                        // A stored path must lead under the drive's root; others are dropped (and
                        // the file is kept as it is).
                        CWideString joined;
                        if (m_driveRoot.GetLength() &&
                            !CSongDatabaseJournal::JoinDrivePath(m_driveRoot, relative.c_str(), false, &joined)) {
                            unread = true;
                            keepFile = true;
                            continue;
                        }
                        if (tag == kTagTrack) {
                            pending.push_back(FullPathOf(relative.c_str(), true).GetString());
                        } else if (tag == kTagRemoveTrack && m_driveRoot.GetLength()) {
                            std::u16string full = FullPathOf(relative.c_str(), false).GetString();
                            // Takes out each equal path read so far, but not later ones: add A,
                            // add B, remove A, add A leaves B, A.
                            std::erase(pending, full);
                        }
                    }
                    if (m_crate)
                        m_crate->SetUnreadRecords(m_driveIndex, std::move(unknown), aheadOfSongs);
                }
                platform::UnlockFile(file);
                fclose(file);
                if (unread)
                    AppendLogLine((CWideString(kUnreadText) + path).GetString(), kLogName, true);
            }
            // A file there that cannot be read goes aside under a name no one reads as a crate's, so
            // that the crate's next file does not take its place.
            if (m_loadFailed && !fromSafe)
                KeepDamagedFile(path);
            CDatabaseManager* manager = m_manager ? m_manager : gDatabaseManager;
            for (const std::u16string& full : pending) {
                ++paths;
                CSongInfo* song = manager ? manager->GetOrCreateSongInfo(full.c_str(), false, false) : nullptr;
                if (song && m_crate) {
                    // The extra reference keeps the song alive until the crate has been given it.
                    song->AddRef();
                    song->SetInLibrary(true);
                    m_crate->AddSong(song, false);
                    song->Release();
                } else if (m_crate) {
                    keepFile = true;
                    // The path goes to the crate so that RewriteFile can write it again. Otherwise
                    // the next save would lose the song.
                    m_crate->KeepUnmadePath(m_driveIndex, full);
                }
            }
            m_mutex.Unlock();
        }
        if (keepFile && m_crate)
            m_crate->KeepFileOnDrive(m_driveIndex);
        EndLibraryWrite();
    }
    m_busy = false;
    SetEnabled(paths > 0);
    m_loaded = true;
    if (m_crate)
        m_crate->Renumber();
    return paths > 0;
}

// ---- Writing whole

bool CCrateJournal::RewriteFile(const CWideString& path, bool includeSubcrates)
{
    // The mutex is held until the file has been closed and checked. Save locks it again for the
    // rename, so it must be free when this returns.
    if (!m_mutex.Lock())
        return false;
    // Opening with "wb" empties an existing file at once, which is why Save passes the "(safe)"
    // path and never the real one.
    FILE* file = WFOpen(path.GetString(), u"wb");
    if (!file) {
        m_mutex.Unlock();
        Report(u"A crate file could not be written: ");
        return false;
    }
    platform::LockFileExclusive(file);
    Step("opened");
    WriteHeader(file);
    bool ok = !ferror(file);
    CWideString sortName = m_sortName;
    bool sortReversed = m_sortReversed;
    // The crate is asked for its sort too. The values last read from the file or given to SetSort
    // are the starting point.
    if (m_crate)
        m_crate->GetStoredSort(&sortName, &sortReversed);
    if (ok && sortName.GetLength()) {
        WriteSortRecord(sortName, sortReversed);
        ok = WriteRecord(file);
    }
    if (m_crate) {
        for (const auto& [name, width] : m_crate->GetLayoutItems()) {
            if (!ok)
                break;
            WriteColumnRecord(name, width, true);
            ok = WriteRecord(file);
        }
        // The records of tags this program does not read stay in the file as they were, on their side
        // of the songs.
        if (!includeSubcrates)
            ok = ok && WriteUnreadRecords(file, false);
        std::vector<CSongInfo*> songs;
        if (m_crate->Lock()) {
            if (includeSubcrates) {
                m_crate->CollectSongsOfDrive(&songs, m_driveIndex);
                std::unordered_set<CSongInfo*> seen;
                // insert reports false for a song already seen, so A, B, A becomes A, B with the
                // first places kept.
                std::erase_if(songs, [&](CSongInfo* s) { return !seen.insert(s).second; });
            } else {
                for (int i = 0; i < m_crate->GetCount(); ++i) {
                    CSongEntry* entry = m_crate->EntryAt(i);
                    CSongInfo* song = entry ? entry->GetSong() : nullptr;
                    if (song && !entry->GetListFlag() && SameDrive(song->GetDriveId(), m_driveIndex))
                        songs.push_back(song);
                }
            }
            // The references are taken under the crate's lock, because afterwards another thread
            // may remove a song from the crate. The writing loop gives back each one, even when an
            // earlier write has failed.
            for (CSongInfo* song : songs)
                song->AddRef();
            m_crate->Unlock();
        }
        // The paths that made no song this run stay in the file, ahead of the songs added since.
        if (!includeSubcrates) {
            for (const std::u16string& full : m_crate->GetUnmadePaths(m_driveIndex)) {
                // A kept path may have become a song since the load. It is then written with the
                // songs, and writing it here as well would list it twice.
                const bool made =
                    std::any_of(songs.begin(), songs.end(), [&](CSongInfo* song) { return full == song->GetPath(); });
                if (ok && !made && WritePathRecord(full.c_str(), true))
                    ok = WriteRecord(file);
                ResetRecordBuffer();
            }
        }
        int written = 0;
        for (CSongInfo* song : songs) {
            if (ok && song->IsInLibrary() && WriteTrackRecord(song, true)) {
                ok = WriteRecord(file);
                // With an observer, the step is told after records 1, 5, 9 and so on. The flush
                // makes sure that those records have left the stdio buffer by then.
                if (m_observer && ok && ++written % 4 == 1) {
                    fflush(file);
                    Step("record");
                }
            }
            ResetRecordBuffer();
            song->Release();
        }
        if (!includeSubcrates)
            ok = ok && WriteUnreadRecords(file, true);
    }
    ok = ok && fflush(file) == 0;
    Step("written");
    ok = ok && (!m_syncWrites || platform::SyncStream(file));
    platform::UnlockFile(file);
    // fclose stands first so that the stream is closed even after a failure. It can also report a
    // late write error, which must count.
    ok = fclose(file) == 0 && ok;
    if (ok) {
        // Verify what was written: it must read back as a crate file.
        FILE* check = WFOpen(path.GetString(), u"rb");
        ok = check && ReadHeader(check);
        if (check)
            fclose(check);
    }
    m_mutex.Unlock();
    return ok;
}

void CCrateJournal::KeepDamagedFile(const CWideString& path)
{
    CWideString kept;
    // The move reports the name it used in kept, and the log line gives that name. After a failed
    // move the line names the original path.
    const bool moved = MoveFileNoReplace(path.GetString(), DamagedCopyPath(path).GetString(), &kept);
    const CWideString line = moved ? CWideString(kDamagedKeptText) + kept : CWideString(kDamagedNotKeptText) + path;
    AppendLogLine(line.GetString(), kLogName, true);
}

CDatabaseManager* CCrateJournal::GetDatabaseManager() const { return m_manager ? m_manager : gDatabaseManager; }

void CCrateJournal::EnsureFolder()
{
    GetSubcratesFolder(m_driveRoot.GetLength() ? m_driveRoot.GetString() : nullptr, true);
}

bool CCrateJournal::Save()
{
    // A journal without a path has nowhere to write, and the queue is left as it is.
    const CWideString target = GetPath();
    if (target.GetLength() == 0)
        return false;
    // Records queued before the save are in the crate already: the rewrite holds them.
    DiscardQueue();
    EnsureFolder();
    const CWideString safe = target + kSafeSuffix;
    Step("begin");
    bool ok = RewriteFile(safe, false);
    const std::string safe8 = ToUTF8Path(safe);
    const std::string target8 = ToUTF8Path(target);
    // RewriteFile has let go of the mutex, so it is taken anew for the rename. On one file system
    // rename replaces the target in a single step, so a reader finds either the old file or the
    // new one.
    if (ok && m_mutex.Lock()) {
        ok = rename(safe8.c_str(), target8.c_str()) == 0;
        Step("renamed");
        // Syncing the file does not cover its name. The folder has to be synced too for the rename
        // to outlast a power loss.
        if (ok && m_syncFolder)
            platform::SyncParentFolder(target8);
        m_mutex.Unlock();
    } else {
        ok = false;
    }
    if (!ok) {
        // A leftover must not stay behind: with no real file present, Load would take the "(safe)"
        // file for the crate.
        unlink(safe8.c_str());
        Report(u"A crate file could not be saved; the previous file is kept: ");
    }
    SetEnabled(true);
    return ok;
}
