/*
 * Keeps the play history on disk as tagged records: one database file with the table's columns and
 * the sessions, and one file per session with its entries. Changes are appended and replayed in
 * order at the next load, a later record adding to or removing what earlier ones gave, while a
 * save rewrites the whole file through a temporary one. The database journal owns the open session
 * journals, and its Flush works through their queued loads and unloads in small steps. Where both
 * are needed, the manager's table lock is taken before the sessions lock; the waiting records have
 * a lock of their own.
 */
#include "library/song_review_journal.h"

#include "bus/app_message_ids.h"
#include "bus/message_dispatcher.h"
#include "foundation/file_utils.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "library/crate_journal.h"
#include "library/drive_container.h"
#include "library/song_review_manager.h"
#include "platform/file_ops.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

// Only the digits at the front matter to ReadHeader; the rest of the text has no effect on
// reading.
constexpr char16_t kVersionText[] = u"1.0/Vorlan Dravon Review";
// The first letter of a field tag tells its type: ReadBlock accepts tags starting with 'a' as
// field blocks, ReadIdField those starting with 'u' as numbers.
constexpr uint32_t kBlockField = MakeJournalTag("adat");
constexpr uint32_t kSessionIdField = MakeJournalTag("uses");
constexpr uint32_t kEntryIdField = MakeJournalTag("uent");
constexpr uint32_t kColumnIdField = MakeJournalTag("ucok");
constexpr uint32_t kColumnWidthField = MakeJournalTag("ucow");
constexpr int kSessionNameColumn = 41;
constexpr int kTitleColumn = 6;
// Limits one Flush to ten loads and ten unloads, so a long queue does not hold the table lock
// until it is done.
constexpr int kStepsPerFlush = 10;

// Tells a new file, which still needs its version record, from one with contents. If the size
// cannot be read, the file counts as not empty.
bool IsEmptyStream(FILE* stream)
{
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && st.st_size == 0;
}

// The leading decimal digits of a text as a number (0 without any).
int LeadingNumber(const char16_t* text)
{
    int value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + (*text - u'0');
        // Stops long before an int could overflow: the largest value reached is 100000 * 10 + 9 =
        // 1000009.
        if (value > 100000)
            break;
    }
    return value;
}

}  // namespace

// ---- CSongReviewJournal

bool CSongReviewJournal::ReadHeader(FILE* stream)
{
    uint32_t tag = 0;
    uint32_t length = 0;
    if (!ReadFieldHeader(stream, &tag, &length) || tag != kVersion || length < 2)
        return false;
    if (!ReadRecord(stream, length))
        return false;
    // The record length is in bytes and the text in UTF-16 units, hence the half.
    std::unique_ptr<char16_t[]> text(ReadUTF16(int(length / 2)));
    // Any text whose leading number is 1 is accepted, so "1.0" and "1.7" both pass and "2.0" does
    // not.
    return text && text[0] && LeadingNumber(text.get()) == 1;
}

// Has to be the first record of a file, since ReadHeader reads it before anything else. It uses
// the shared record buffer, so it must run before the next record is built there.
void CSongReviewJournal::WriteHeader(FILE* stream)
{
    ResetRecordBuffer();
    WriteTag(kVersion);
    int units = int(std::char_traits<char16_t>::length(kVersionText));
    WriteTextLength(units);
    WriteUTF16(kVersionText, units);
    WriteRecord(stream);
}

// Builds a record holding one field block in the buffer; the caller then writes it with
// WriteRecord. On false the buffer must not be written.
bool CSongReviewJournal::BuildBlockRecord(uint32_t tag, CEntry* record)
{
    ResetRecordBuffer();
    int size = 0;
    // The first call, without a buffer, only asks for the size; the second fills the block.
    if (!record || !record->Serialize(nullptr, &size, true) || size <= 0)
        return false;
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(size)]);
    if (!record->Serialize(block.get(), &size, true))
        return false;
    WriteTag(tag);
    WriteU32(0);
    WriteTag(kBlockField);
    WriteU32(uint32_t(size));
    WriteBytes(block.get(), size);
    if (HasOverflowed())
        return false;
    // Fills in the length left as 0 above. It excludes the record's own 8-byte tag and length: a
    // block of 100 bytes makes a record of 116 bytes with length 108.
    PatchU32(4, uint32_t(GetRecordLength() - 8));
    return true;
}

// Only builds the record. With `write` false it is a removal carrying nothing but the id, so an
// entry that has no other fields will do.
bool CSongReviewJournal::WriteEntryRecord(CEntry* entry, bool write)
{
    if (write)
        return BuildBlockRecord(kEntry, entry);
    ResetRecordBuffer();
    // Negative ids are refused, as the reader takes a negative id to mean that there is none.
    if (!entry || entry->GetId() < 0)
        return false;
    WriteTag(kEntryRemoved);
    WriteU32(0);
    WriteU32Field(kEntryIdField, uint32_t(entry->GetId()));
    PatchU32(4, uint32_t(GetRecordLength() - 8));
    return true;
}

bool CSongReviewJournal::WriteSessionRecord(CEntry* session, bool write)
{
    if (write)
        return BuildBlockRecord(kSession, session);
    ResetRecordBuffer();
    if (!session || session->GetId() < 0)
        return false;
    WriteTag(kSessionRemoved);
    WriteU32(0);
    WriteU32Field(kSessionIdField, uint32_t(session->GetId()));
    PatchU32(4, uint32_t(GetRecordLength() - 8));
    return true;
}

bool CSongReviewJournal::WriteColumnRecord(int id, int width, bool write)
{
    ResetRecordBuffer();
    // The name column is stored under the title's id. The database's Load turns an id 6 that
    // follows another column back into 41.
    if (id == kSessionNameColumn)
        id = kTitleColumn;
    WriteTag(write ? kColumn : kColumnRemoved);
    WriteU32(0);
    WriteU32Field(kColumnIdField, uint32_t(id));
    if (write)
        WriteU32Field(kColumnWidthField, uint32_t(width));
    PatchU32(4, uint32_t(GetRecordLength() - 8));
    return true;
}

// Reads one field block from the current record into an existing record object.
bool CSongReviewJournal::ReadBlock(CEntry* into)
{
    if (GetRemaining() < 8)
        return false;
    uint32_t tag = ReadU32();
    uint32_t length = ReadU32();
    // The length is checked against what is left of the record before Deserialize gets a pointer
    // into the buffer.
    if ((tag >> 24) != 'a' || length == 0 || length > uint32_t(GetRemaining()))
        return false;
    bool ok = into->Deserialize(m_buffer + m_readPosition, int(length), true);
    m_readPosition += int(length);
    return ok;
}

// The session returned carries one reference that belongs to the caller; null means the block
// could not be read.
CSongReviewSession* CSongReviewJournal::ReadSessionRecord()
{
    auto* session = new CSongReviewSession(nullptr);
    session->AddRef();
    if (!ReadBlock(session)) {
        session->Release();
        return nullptr;
    }
    return session;
}

// As with sessions, the caller owns the one reference on the result.
CSongReviewEntry* CSongReviewJournal::ReadEntryRecord()
{
    auto* entry = new CSongReviewEntry;
    entry->AddRef();
    if (!ReadBlock(entry)) {
        entry->Release();
        return nullptr;
    }
    return entry;
}

int CSongReviewJournal::ReadIdField()
{
    if (GetRemaining() < 8)
        return -1;
    uint32_t tag = ReadU32();
    uint32_t length = ReadU32();
    if ((tag >> 24) != 'u' || length == 0)
        return 0;
    if (length < 4 || GetRemaining() < 4)
        return -1;
    uint32_t value = ReadU32();
    // Values above the int range become -1, which callers treat as no id.
    return value > 0x7FFFFFFFu ? -1 : int(value);
}

// Takes the fields in any order and steps over unknown ones. Returns false without an id; a
// missing width reads as 0.
bool CSongReviewJournal::ReadColumnRecord(int* id, int* width)
{
    bool haveId = false;
    *width = 0;
    while (GetRemaining() >= 8) {
        uint32_t tag = ReadU32();
        uint32_t length = ReadU32();
        if (length > uint32_t(GetRemaining()))
            break;
        if (length >= 4 && (tag == kColumnIdField || tag == kColumnWidthField)) {
            // The top bit is masked off below, so neither the id nor the width can come out
            // negative.
            uint32_t value = ReadU32();
            // Skips the rest of a value field longer than its number: with length 8, four bytes
            // were read and four more are passed over.
            m_readPosition += int(length) - 4;
            if (tag == kColumnIdField) {
                *id = int(value & 0x7FFFFFFF);
                haveId = true;
            } else {
                *width = int(value & 0x7FFFFFFF);
            }
        } else {
            m_readPosition += int(length);
        }
    }
    return haveId;
}

// Writes a complete new file beside the old one and then swaps it in, so a failure at any step
// leaves the old file as it was. `writer` adds the records behind the version record and reports
// whether they were all written; `context` goes to it unchanged.
bool CSongReviewJournal::WriteWholeFile(bool (*writer)(CSongReviewJournal*, FILE*, void*), void* context)
{
    CWideString path = GetPath();
    if (path.GetLength() == 0 || !m_mutex.Lock())
        return false;
    CWideString temporary = path + u" (safe)";
    FILE* file = WFOpen(temporary.GetString(), u"wb");
    if (!file && m_driveRoot.GetLength()) {
        // The first open may have failed because the folders do not exist yet, so they are made
        // and the open is tried once more.
        GetHistoryFolder(m_driveRoot.GetString(), true);
        if (m_folderKind == kSessionsFolder)
            GetHistorySessionsFolder(m_driveRoot.GetString(), true);
        file = WFOpen(temporary.GetString(), u"wb");
    }
    if (!file) {
        m_mutex.Unlock();
        return false;
    }
    platform::LockFileExclusive(file);
    WriteHeader(file);
    bool ok = writer(this, file, context);
    // The sync stands on the left of && so that it runs even after a failed writer; fclose below
    // is placed the same way, or the stream would stay open.
    ok = platform::SyncStream(file) && ok;
    platform::UnlockFile(file);
    ok = fclose(file) == 0 && ok;
    // Only a complete file replaces the old one, in one rename.
    ok = ok && MoveFile(temporary.GetString(), path.GetString());
    // After a failure the incomplete temporary file is removed.
    if (!ok)
        DeleteFolderTree(temporary.GetString());
    m_mutex.Unlock();
    return ok;
}

// ---- CSongReviewSessionJournal

CSongReviewSessionJournal::CSongReviewSessionJournal(int driveIndex, const CWideString& driveRoot)
{
    m_driveIndex = driveIndex;
    m_driveRoot = driveRoot;
    m_folderKind = kSessionsFolder;
}

// Releases entries that were read but never handed on to a session.
CSongReviewSessionJournal::~CSongReviewSessionJournal() { ReleaseLoaded(); }

void CSongReviewSessionJournal::ReleaseLoaded()
{
    for (CSongReviewEntry* entry : m_entries)
        entry->Release();
    m_entries.clear();
}

void CSongReviewSessionJournal::SetSession(CSongReviewSession* session)
{
    m_session = session;
    // The id is kept beside the session because the database journal's FindOpen looks journals up
    // by it.
    m_sessionId = session ? session->GetId() : 0;
}

namespace {

// An entry's field block as a file holds it.
std::vector<uint8_t> StoredForm(CEntry* entry)
{
    int size = 0;
    if (!entry->Serialize(nullptr, &size, true) || size <= 0)
        return {};
    std::vector<uint8_t> block(static_cast<size_t>(size));
    if (!entry->Serialize(block.data(), &size, true))
        return {};
    block.resize(size_t(size));
    return block;
}

// Whether `block` lacks a field that `before` holds (both field blocks, big-endian).
bool LacksAField(const std::vector<uint8_t>& block, const std::vector<uint8_t>& before)
{
    auto ids = [](const std::vector<uint8_t>& bytes) {
        std::vector<uint32_t> found;
        for (size_t at = 0; at + 8 <= bytes.size();) {
            const uint8_t* p = bytes.data() + at;
            found.push_back((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
            // Each field is a 4-byte id, a 4-byte length and the data, so a field with 5 bytes of
            // data moves the position on by 13.
            at += 8 + ((size_t(p[4]) << 24) | (size_t(p[5]) << 16) | (size_t(p[6]) << 8) | p[7]);
        }
        return found;
    };
    const std::vector<uint32_t> now = ids(block);
    for (uint32_t id : ids(before)) {
        if (std::find(now.begin(), now.end(), id) == now.end())
            return true;
    }
    return false;
}

// What WriteSessionEntries needs, carried through the untyped context pointer of WriteWholeFile.
struct EntriesWrite {
    const std::vector<CSongReviewEntry*>* entries;
    CSongReviewSession* session;
};

bool WriteSessionEntries(CSongReviewJournal* journal, FILE* file, void* context)
{
    auto* write = static_cast<EntriesWrite*>(context);
    bool ok = true;
    for (CSongReviewEntry* entry : *write->entries) {
        if (journal->WriteEntryRecord(entry, true))
            ok = journal->WriteRecord(file) && ok;
        // Keeps the session's last entry id at least as high as the ids in its file.
        if (write->session)
            write->session->RaiseLastEntryId(entry->GetId());
    }
    return ok;
}

}  // namespace

// Reads into m_entries, which hold their references until a session adopts them or ReleaseLoaded
// drops them.
bool CSongReviewSessionJournal::Load()
{
    Read(&m_entries, true);
    return true;
}

// Learns the state of the file without keeping its entries: whether it is damaged, whether it may
// be rewritten, and the stored form of each entry. Appending and saving depend on these. It reads
// at most once, as Read sets m_read.
void CSongReviewSessionJournal::Inspect()
{
    if (m_read)
        return;
    std::vector<CSongReviewEntry*> read;
    Read(&read, false);
    for (CSongReviewEntry* entry : read)
        entry->Release();
}

// Replays the file's records into `into`, whose entries each carry one reference for the caller.
// With `forSession` the findings are logged and a pending reset of the recently-played flags is
// carried out.
void CSongReviewSessionJournal::Read(std::vector<CSongReviewEntry*>* into, bool forSession)
{
    if (!m_mutex.Lock())
        return;
    // Set before the open, so a file that does not exist counts as read: no entries and no damage.
    m_read = true;
    m_damaged = false;
    m_stored.clear();
    FILE* file = WFOpen(GetPath().GetString(), u"rb");
    if (!file) {
        m_mutex.Unlock();
        return;
    }
    platform::LockFileExclusive(file);
    bool unread = false;   // records this program does not read (logged)
    bool damaged = false;  // a rejected version record, a record cut short or unreadable (logged)
    bool resetPending = false;
    if (forSession && m_session) {
        const void* raw = m_session->GetRaw(kReviewResetPending);
        resetPending = raw && (*static_cast<const uint8_t*>(raw) & 1);
    }
    // Finds entries by id while records are replayed. Entries already in the list are included, so
    // records from the file add to them instead of making a second copy.
    std::unordered_map<int, CSongReviewEntry*> byId;
    for (CSongReviewEntry* entry : *into)
        byId[entry->GetId()] = entry;
    if (ReadHeader(file)) {
        uint32_t tag = 0;
        uint32_t length = 0;
        while (ReadFieldHeader(file, &tag, &length)) {
            if (!ReadRecord(file, length)) {
                damaged = true;
                // An oversized record is passed over and reading goes on with the next one; both
                // cases count as damage.
                if (GetReadStatus() == ReadStatus::kOversized)
                    continue;
                break;  // cut short: every complete record before it is kept
            }
            if (tag == kEntry) {
                CSongReviewEntry* entry = ReadEntryRecord();
                if (!entry) {
                    damaged = true;
                    continue;
                }
                auto known = byId.find(entry->GetId());
                if (known == byId.end()) {
                    byId[entry->GetId()] = entry;
                    into->push_back(entry);
                } else {
                    // A repeated id is a later change: its fields go over the entry read first,
                    // which keeps its place in the order.
                    known->second->CopyFrom(entry);
                    entry->Release();
                }
            } else if (tag == kEntryRemoved) {
                int id = ReadIdField();
                auto known = id >= 0 ? byId.find(id) : byId.end();
                if (known != byId.end()) {
                    CSongReviewEntry* entry = known->second;
                    // Leaves the map and the list before its reference is given up, so that a
                    // later record with the same id starts a new entry.
                    byId.erase(known);
                    into->erase(std::find(into->begin(), into->end(), entry));
                    entry->Release();
                }
            } else {
                unread = true;
            }
        }
        damaged = damaged || GetReadStatus() == ReadStatus::kTruncated;
    } else {
        // A file of zero length is new rather than damaged and gets its version record with the
        // first append.
        damaged = !IsEmptyStream(file);
    }
    platform::UnlockFile(file);
    fclose(file);
    // Records of a newer program are kept by appending only, never by a rewrite.
    SetEnabled(!unread);
    m_damaged = damaged;
    // Remembers what the file holds for each id; AppendChanges compares against this to append
    // only the differences.
    for (CSongReviewEntry* entry : *into)
        m_stored[entry->GetId()] = StoredForm(entry);
    if (forSession && unread)
        AppendLogLine((CWideString(CCrateJournal::kUnreadText) + GetPath()).GetString(), kLogName, true);
    if (forSession && damaged)
        AppendLogLine((CWideString(kDamagedText) + GetPath()).GetString(), kLogName, true);
    m_mutex.Unlock();
    if (resetPending) {
        // The cleared flags reach the file before the pending reset is let go, so they last.
        std::vector<CSongReviewEntry*> cleared;
        for (CSongReviewEntry* entry : *into) {
            // Entries without the flag are left alone, so the file grows only by records that
            // change something.
            if (entry->GetFlag(kReviewRecentlyPlayed)) {
                entry->SetFlag(kReviewRecentlyPlayed, false, true);
                cleared.push_back(entry);
            }
        }
        AppendEntryRecords(cleared);
        uint8_t zero = 0;
        m_session->SetData(kReviewResetPending, &zero, true);
    }
}

// Replaces the session file by exactly these entries.
bool CSongReviewSessionJournal::WriteEntries(const std::vector<CSongReviewEntry*>& entries)
{
    EntriesWrite context{&entries, m_session};
    // On failure the old file is still in place, so what is known about it must not change either.
    if (!WriteWholeFile(WriteSessionEntries, &context))
        return false;
    // The file now matches memory and holds only records known here: damage is forgotten,
    // rewriting is allowed and the stored forms start afresh.
    m_read = true;
    m_damaged = false;
    SetEnabled(true);
    m_stored.clear();
    for (CSongReviewEntry* entry : entries)
        m_stored[entry->GetId()] = StoredForm(entry);
    return true;
}

// Brings a file up to date that must not be rewritten because it holds unknown records. Changed
// and new entries are appended, and ids gone from the session get removal records.
bool CSongReviewSessionJournal::AppendChanges()
{
    bool ok = true;
    std::unordered_map<int, bool> present;
    for (CSongReviewEntry* entry : m_session->GetEntries()) {
        const int id = entry->GetId();
        present[id] = true;
        auto stored = m_stored.find(id);
        const std::vector<uint8_t> now = StoredForm(entry);
        if (stored != m_stored.end() && stored->second != now && LacksAField(now, stored->second)) {
            // A later record only adds to the fields read before it: a field cleared here would come
            // back. The entry is removed and written anew instead.
            ok = AppendEntryRecord(entry, false) && ok;
            // The removal has erased this item from m_stored, so the iterator must not be used
            // again; setting it to end also makes the next test write the entry in full.
            stored = m_stored.end();
        }
        if (stored == m_stored.end() || stored->second != now)
            ok = AppendEntryRecord(entry, true) && ok;
        m_session->RaiseLastEntryId(id);
    }
    // The missing ids are collected first, because AppendEntryRecord erases from m_stored, which
    // must not happen during a walk over it.
    std::vector<int> gone;
    for (const auto& stored : m_stored) {
        if (!present.count(stored.first))
            gone.push_back(stored.first);
    }
    // m_stored is a hash map when unordered, so sorting gives the removals a fixed order in the
    // file.
    std::sort(gone.begin(), gone.end());
    for (int id : gone) {
        // A removal needs only an id, so a short-lived entry carrying just that is enough; the
        // release below destroys it.
        auto* removed = new CSongReviewEntry;
        removed->AddRef();
        removed->SetInt(kReviewId, id, false);
        ok = AppendEntryRecord(removed, false) && ok;
        removed->Release();
    }
    return ok;
}

// Copies the damaged file aside before a rewrite. Returns false when no copy could be made, and
// callers then leave the file alone.
bool CSongReviewSessionJournal::KeepDamagedFile()
{
    const CWideString path = GetPath();
    if (!FileExists(path.GetString()))
        return true;  // nothing left of it to keep
    const CWideString base = DamagedCopyPath(path);
    CWideString copy = base;
    // Tries the plain name, then "(2)" up to "(99)". If they are all taken, no earlier copy is
    // overwritten and the result is false.
    for (int n = 2; FileExists(copy.GetString()) && n < 100; ++n)
        copy.Format(u"%S (%d)", base.GetString(), n);
    const bool kept = !FileExists(copy.GetString()) && CopyFile(path, copy, true);
    const CWideString line = kept ? CWideString(kKeptText) + copy : CWideString(kNotKeptText) + path;
    AppendLogLine(line.GetString(), kLogName, true);
    return kept;
}

// Returns false both when there is nothing to save and when writing failed; m_dirty tells the two
// apart, as it is cleared only after a success.
bool CSongReviewSessionJournal::Save()
{
    if (!m_dirty || !m_session)
        return false;
    // Entries not in memory are read first: also those of a session in use whose load still waits
    // (at the quit), or the file would keep only the entries added meanwhile.
    if (m_session->IsUnloaded()) {
        Load();
        // Entries already in the session are newer than their stored versions, so the file's
        // copies are dropped before the rest is adopted.
        DropHeldEntries();
        m_session->AdoptEntries(&m_entries);
    } else {
        // The entries are in memory, but the state of the file decides how it may be written.
        Inspect();
    }
    // There are three ways: a damaged file is copied aside and rewritten, one with unknown records
    // only gets the differences appended, and any other is rewritten whole.
    bool ok = false;
    if (m_damaged)
        ok = KeepDamagedFile() && WriteEntries(m_session->GetEntries());
    else if (!IsEnabled())
        ok = AppendChanges();
    else
        ok = WriteEntries(m_session->GetEntries());
    if (ok)
        m_dirty = false;
    return ok;
}

bool CSongReviewSessionJournal::AppendEntryRecord(CSongReviewEntry* entry, bool write)
{
    // Stays set even when the append succeeds, so that Save later folds the appended records into
    // a rewritten file.
    m_dirty = true;
    // Inside a batch the file is already open: it was inspected by AppendEntryRecords, and only
    // the one who opened it closes it.
    bool openedHere = !IsOpen();
    if (openedHere)
        Inspect();
    if (m_damaged)
        return false;  // behind the damage it could not be read; Save writes it
    if (openedHere && !OpenForAppend()) {
        Close();
        return false;
    }
    ResetRecordBuffer();
    fseeko(m_file, 0, SEEK_END);
    // A new file needs its version record first. The entry record is built only after it, as both
    // use the same buffer.
    if (IsEmptyStream(m_file))
        WriteHeader(m_file);
    bool ok = WriteEntryRecord(entry, write) && WriteRecord(m_file);
    if (openedHere)
        Close();
    // Keeps the stored forms in step with the file, so AppendChanges does not write the same
    // change twice.
    if (ok && write)
        m_stored[entry->GetId()] = StoredForm(entry);
    else if (ok)
        m_stored.erase(entry->GetId());
    return ok;
}

// Writes a batch through a single open. An empty batch succeeds without touching the file or the
// dirty mark.
bool CSongReviewSessionJournal::AppendEntryRecords(const std::vector<CSongReviewEntry*>& entries)
{
    if (entries.empty())
        return true;
    m_dirty = true;
    Inspect();
    if (m_damaged)
        return false;
    // One open and one sync for them all: a session may hold thousands.
    const bool openedHere = !IsOpen();
    if (openedHere && !OpenForAppend()) {
        Close();
        return false;
    }
    bool ok = true;
    // The call stands on the left of &&, so one failed entry does not stop the ones after it.
    for (CSongReviewEntry* entry : entries)
        ok = AppendEntryRecord(entry, true) && ok;
    if (openedHere)
        Close();
    return ok;
}

// Adds entries to the session file whatever its state; the database's Load uses it to move entries
// out of the database. True means that they are in the session file.
bool CSongReviewSessionJournal::StoreEntries(const std::vector<CSongReviewEntry*>& entries)
{
    Inspect();
    if (!m_damaged)
        return AppendEntryRecords(entries);
    // The entries follow what is readable of the damaged file, as appended records would.
    std::vector<CSongReviewEntry*> all;
    // Inspect has dropped the entries it read, so the readable part is read again, this time to
    // keep.
    Read(&all, false);
    for (CSongReviewEntry* entry : entries) {
        auto known = std::find_if(all.begin(), all.end(),
                                  [entry](CSongReviewEntry* read) { return read->GetId() == entry->GetId(); });
        if (known != all.end()) {
            (*known)->CopyFrom(entry);
        } else {
            // `all` holds one reference on each of its entries, because the loop at the end
            // releases every one of them.
            entry->AddRef();
            all.push_back(entry);
        }
    }
    // The order matters: without a kept copy the damaged file is not overwritten.
    const bool ok = KeepDamagedFile() && WriteEntries(all);
    for (CSongReviewEntry* entry : all)
        entry->Release();
    return ok;
}

// Removes from the entries just read those whose id the session already holds, so that the
// versions in memory win and no id appears twice.
void CSongReviewSessionJournal::DropHeldEntries()
{
    if (!m_session || m_session->GetEntryCount() == 0)
        return;
    std::unordered_set<int> held;
    for (CSongReviewEntry* entry : m_session->GetEntries())
        held.insert(entry->GetId());
    auto kept = std::remove_if(m_entries.begin(), m_entries.end(), [&held](CSongReviewEntry* entry) {
        if (!held.count(entry->GetId()))
            return false;
        // Gives back the journal's reference in the same step; remove_if asks about each element
        // exactly once.
        entry->Release();
        return true;
    });
    m_entries.erase(kept, m_entries.end());
}

// Reads the entries and hands them to the manager for the session. Without a manager nobody takes
// them and they are released.
void CSongReviewSessionJournal::LoadEntries(CSongReviewManager* manager)
{
    Load();
    DropHeldEntries();
    if (manager)
        manager->OnSessionEntriesLoaded(m_session, &m_entries);
    else
        ReleaseLoaded();
}

void CSongReviewSessionJournal::UnloadEntries(CSongReviewManager* manager)
{
    // The save comes first, since it writes the entries from memory, which the manager is then
    // told to let go.
    Save();
    if (manager)
        manager->OnSessionUnloaded(m_session);
}

void CSongReviewSessionJournal::DeleteFile()
{
    CWideString path = GetPath();
    if (path.GetLength() && FileExists(path.GetString()))
        DeleteFolderTree(path.GetString());
}

// ---- CSongReviewDatabaseJournal

struct CSongReviewDatabaseJournal::Queued {
    // The fields used depend on the kind: a column has an id and a width, the others a record.
    int kind;  // 2 column, 3 session, 4 entry
    // A copy owned by the queue with one reference, null for a column; DeleteQueuedRecord releases
    // it.
    CEntry* record = nullptr;
    int columnId = 0;
    int columnWidth = 0;
    bool write = true;
    // Set under the queue's lock when the flush thread starts appending the record; from then on
    // the record is read outside the lock, so a later change is queued behind it instead.
    bool writing = false;
};

CSongReviewDatabaseJournal::CSongReviewDatabaseJournal(CSongReviewManager* manager, int driveIndex,
                                                       const CWideString& driveRoot)
    : m_manager(manager)
{
    m_driveIndex = driveIndex;
    m_driveRoot = driveRoot;
    m_folderKind = kHistoryFolder;
}

CSongReviewDatabaseJournal::~CSongReviewDatabaseJournal()
{
    DiscardQueue();
    m_sessionsLock.Lock();
    // m_open is the owner of the journals. The load and unload queues point to the same objects
    // and are only cleared.
    for (CSongReviewSessionJournal* journal : m_open)
        delete journal;
    m_open.clear();
    m_loadQueue.clear();
    m_unloadQueue.clear();
    m_sessionsLock.Unlock();
}

void CSongReviewDatabaseJournal::SetSessionsFolder(const CWideString& folder)
{
    m_sessionsFolder = folder;
    // CreateSessionJournal puts the file name directly behind this text, so it needs the slash.
    if (folder.GetLength() && folder.GetAt(folder.GetLength() - 1) != u'/')
        m_sessionsFolder += u"/";
}

void CSongReviewDatabaseJournal::DeleteQueuedRecord(void* record)
{
    auto* queued = static_cast<Queued*>(record);
    if (queued->record)
        queued->record->Release();
    delete queued;
}

// Replays the database into a local list of sessions, then rebuilds the column order, moves
// entries found here into session files and passes the sessions to the manager. Each session in
// the list carries one reference.
bool CSongReviewDatabaseJournal::Load()
{
    std::vector<CSongReviewSession*> sessions;
    std::unordered_map<int, CSongReviewEntry*> entries;
    auto findSession = [&sessions](int id) -> CSongReviewSession* {
        for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
            if ((*it)->GetId() == id)
                return *it;
        }
        return nullptr;
    };
    // Searches by membership and not by the entry's session id, as a record that moves an entry
    // names its new session.
    auto holderOf = [&sessions](CSongReviewEntry* entry) -> CSongReviewSession* {
        for (CSongReviewSession* session : sessions) {
            if (session->ContainsEntry(entry))
                return session;
        }
        return nullptr;
    };

    bool locked = m_mutex.Lock();
    bool unread = false;  // records this program does not read (logged)
    // The table's columns as the database lists them, in their order: the table as it was left, from
    // the columns every history table has ("period" and "name") on.
    bool columnsListed = false;
    std::vector<int> listed;
    FILE* file = locked ? WFOpen(GetPath().GetString(), u"rb") : nullptr;
    if (file) {
        platform::LockFileExclusive(file);
        if (ReadHeader(file)) {
            uint32_t tag = 0;
            uint32_t length = 0;
            int previousColumn = -1;
            while (ReadFieldHeader(file, &tag, &length)) {
                if (!ReadRecord(file, length)) {
                    if (GetReadStatus() == ReadStatus::kOversized)
                        continue;
                    break;
                }
                if (tag == kColumn) {
                    int id = 0;
                    int width = 0;
                    // A record without a usable id is skipped, as is one beyond the known fields.
                    if (!ReadColumnRecord(&id, &width) || id > kMaxEntryField || !m_manager)
                        continue;
                    if (!columnsListed) {
                        columnsListed = true;
                        // Starts from the two columns that every table has, at the first column
                        // record. Without such records the manager's columns stay as they are.
                        listed = {kReviewPeriodName, kSessionNameColumn};
                    }
                    // A stored width is one the user set; 0 leaves the column to its content.
                    if (id == kTitleColumn && previousColumn >= 0) {
                        m_manager->MoveColumn(kSessionNameColumn, previousColumn);
                        m_manager->SetColumnWidth(kSessionNameColumn, width, true);
                        // The name column moves behind the column recorded before it. From {40,
                        // 41}, the ids 28, 6, 15 give {40, 41, 28}, then {40, 28, 41}, then {40,
                        // 28, 41, 15}.
                        auto at = std::find(listed.begin(), listed.end(), kSessionNameColumn);
                        if (at != listed.end())
                            listed.erase(at);
                        auto after = std::find(listed.begin(), listed.end(), previousColumn);
                        listed.insert(after == listed.end() ? listed.end() : after + 1, kSessionNameColumn);
                    } else {
                        m_manager->AddColumnWithWidth(id, width, width != 0);
                        if (std::find(listed.begin(), listed.end(), id) == listed.end())
                            listed.push_back(id);
                        previousColumn = id;
                    }
                } else if (tag == kColumnRemoved) {
                    int id = ReadIdField();
                    if (id >= 0 && m_manager)
                        m_manager->RemoveColumn(id);
                    listed.erase(std::remove(listed.begin(), listed.end(), id), listed.end());
                } else if (tag == kSession) {
                    CSongReviewSession* read = ReadSessionRecord();
                    if (!read)
                        continue;
                    CSongReviewSession* known = read->GetId() >= 0 ? findSession(read->GetId()) : nullptr;
                    if (known) {
                        // A later record of the same session updates the one first read, which
                        // keeps its place.
                        known->CopyFrom(read);
                        read->Release();
                    } else {
                        sessions.push_back(read);
                    }
                } else if (tag == kSessionRemoved) {
                    int id = ReadIdField();
                    CSongReviewSession* known = id >= 0 ? findSession(id) : nullptr;
                    if (known) {
                        // The lookup must forget these entries before the session is released,
                        // because that also releases them and would leave dangling pointers in the
                        // map.
                        for (CSongReviewEntry* entry : known->GetEntries())
                            entries.erase(entry->GetId());
                        sessions.erase(std::find(sessions.begin(), sessions.end(), known));
                        known->Release();
                    }
                } else if (tag == kEntry) {
                    CSongReviewEntry* read = ReadEntryRecord();
                    if (!read)
                        continue;
                    // An entry can only be placed when its session's record came before it.
                    CSongReviewSession* session =
                        read->HasField(kReviewSessionId) ? findSession(read->GetInt(kReviewSessionId)) : nullptr;
                    if (!session) {
                        read->Release();
                        continue;
                    }
                    auto known = entries.find(read->GetId());
                    if (known == entries.end()) {
                        entries[read->GetId()] = read;
                        session->AddLoadedEntry(read);
                        read->Release();  // the session holds it now
                    } else {
                        CSongReviewEntry* entry = known->second;
                        // The entry has changed its session. DetachEntry passes the old session's
                        // reference to this code, the new session takes its own, and the release
                        // balances the first. This happens before CopyFrom overwrites the old
                        // session id.
                        if (entry->GetInt(kReviewSessionId) != read->GetInt(kReviewSessionId)) {
                            if (CSongReviewSession* old = holderOf(entry)) {
                                old->DetachEntry(entry);
                                session->AddLoadedEntry(entry);
                                entry->Release();
                            }
                        }
                        entry->CopyFrom(read);
                        read->Release();
                    }
                } else if (tag == kEntryRemoved) {
                    int id = ReadIdField();
                    auto known = id >= 0 ? entries.find(id) : entries.end();
                    if (known != entries.end()) {
                        CSongReviewEntry* entry = known->second;
                        entries.erase(known);
                        if (CSongReviewSession* holder = holderOf(entry)) {
                            // Detaching hands over the session's reference, so the release here is
                            // what frees the entry.
                            holder->DetachEntry(entry);
                            entry->Release();
                        }
                    }
                } else {
                    unread = true;
                    // Save refuses a disabled journal, so from now on the database only grows by
                    // appended records and the unknown ones survive.
                    SetEnabled(false);
                }
            }
        }
        platform::UnlockFile(file);
        fclose(file);
        if (unread)
            AppendLogLine((CWideString(CCrateJournal::kUnreadText) + GetPath()).GetString(), kLogName, true);
    }
    if (locked)
        m_mutex.Unlock();

    if (m_manager && columnsListed) {
        // The built-in columns the user took away stay away, and the others take their places.
        CContainerList columns;
        CContainerList* current = m_manager->GetColumns();
        current->Lock();
        for (int id : listed) {
            if (CEntryDataColumn* column = m_manager->GetColumn(id)) {
                // A reference of its own carries each column over the exchange of lists in
                // SetColumns; it is given back below.
                column->AddRef();
                columns.AddTail(column);
            }
        }
        current->Unlock();
        m_manager->SetColumns(&columns);
        for (void* column = columns.First(); column; column = columns.Next())
            static_cast<CEntryDataColumn*>(column)->Release();
    }
    if (m_manager) {
        // The table lock comes before the sessions lock, in the same order as in Save.
        m_manager->Lock();
        LockSessions();
        // Entries found in the database move to their session files. Those that find no readable
        // file stay in the database, which this run then never rewrites.
        bool entriesKept = false;
        for (CSongReviewSession* session : sessions) {
            session->SetManager(m_manager);
            if (session->GetEntryCount() > 0) {
                // This journal only serves to store the entries. It leaves m_open before it is
                // deleted, so that FindOpen cannot return a freed object.
                CSongReviewSessionJournal* journal = CreateSessionJournal(session);
                if (!journal->StoreEntries(session->GetEntries()))
                    entriesKept = true;
                session->DeleteEntries();
                RemoveFrom(&m_open, journal);
                delete journal;
            }
            // New entries get ids above all those known from loaded sessions.
            m_manager->NoteEntryId(session->GetLastEntryId());
        }
        if (entriesKept) {
            SetEnabled(false);
            AppendLogLine((CWideString(kEntriesKeptText) + GetPath()).GetString(), kLogName, true);
        }
        for (CSongReviewSession* session : sessions) {
            // A session without an end time was still open when it was last written, so it is
            // closed now.
            if (!session->IsEnded())
                session->End();
            // The first session that has an account id supplies it when the manager has none.
            if (!m_manager->GetAccountId()) {
                if (const char16_t* account = session->GetText(kReviewAccountId)) {
                    size_t n = std::char_traits<char16_t>::length(account);
                    auto* copy = new char16_t[n + 1];
                    // Copies the terminator too: for four characters that is 5 units or 10 bytes.
                    std::memcpy(copy, account, (n + 1) * sizeof(char16_t));
                    m_manager->SetAccountId(copy);
                }
            }
            uint8_t one = 1;
            session->SetData(kReviewCollapsed, &one, false);
            m_manager->AddLoadedSession(session);
            PostAppMessageHolding(kSongReviewSessionAdded, reinterpret_cast<intptr_t>(session), this, session);
            // Gives up the reference from loading; the posted message holds the session until it
            // is delivered.
            session->Release();
        }
        // Emptied so that the loop after this block, meant for a load without a manager, does not
        // release the sessions a second time.
        sessions.clear();
        UnlockSessions();
        m_manager->Unlock();
        // Comes last because Save refuses to run before it; an earlier save could replace the file
        // by a history only partly handed over.
        m_manager->SetJournalLoaded(true);
    }
    for (CSongReviewSession* session : sessions)
        session->Release();
    return true;
}

namespace {

struct DatabaseWrite {
    CSongReviewManager* manager;
};

// Writes the columns, then the sessions. Entries are not written here, as they belong to the
// session files. The sequence of the column records matters, since Load rebuilds the order from
// it.
bool WriteDatabase(CSongReviewJournal* journal, FILE* file, void* context)
{
    CSongReviewManager* manager = static_cast<DatabaseWrite*>(context)->manager;
    bool ok = true;
    CContainerList* columns = manager->GetColumns();
    columns->Lock();
    for (const CContainerLinked* node = columns->GetHeadNode(); node; node = node->GetNext()) {
        auto* column = static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem());
        // Only a width the user set is kept: a fitted width belongs to this run's rows and font.
        const int width = column->IsWidthSet() ? column->GetWidth() : 0;
        if (journal->WriteColumnRecord(column->GetId(), width, true))
            ok = journal->WriteRecord(file) && ok;
    }
    columns->Unlock();
    for (int i = 0; i < manager->GetSessionCount(); ++i) {
        CSongReviewSession* session = manager->GetSessionAt(i);
        // The session's record is written just below, so the missing account id is filled in
        // without a notification.
        if (!session->GetRaw(kReviewAccountId) && manager->GetAccountId())
            session->SetText(kReviewAccountId, manager->GetAccountId(), false);
        if (journal->WriteSessionRecord(session, true))
            ok = journal->WriteRecord(file) && ok;
    }
    return ok;
}

}  // namespace

// Saves and closes all open session journals, then rewrites the database. The table lock is held
// throughout, so sessions cannot be added or removed in between.
bool CSongReviewDatabaseJournal::Save()
{
    if (!IsEnabled() || IsFailed() || !m_manager || !m_manager->IsJournalLoaded())
        return false;
    m_manager->Lock();
    LockSessions();
    std::vector<CSongReviewSessionJournal*> open;
    // Taking the whole list under the lock makes this function the owner of the journals. The two
    // queues are cleared along with it, as they point to the same objects.
    open.swap(m_open);
    m_loadQueue.clear();
    m_unloadQueue.clear();
    UnlockSessions();
    for (CSongReviewSessionJournal* journal : open) {
        journal->Save();
        delete journal;
    }
    DatabaseWrite context{m_manager};
    bool ok = WriteWholeFile(WriteDatabase, &context);
    m_manager->Unlock();
    return ok;
}

// Queues a copy of the record, so the caller may go on changing its own. Several changes of one
// record before the next flush end up as a single waiting item with the latest values.
bool CSongReviewDatabaseJournal::QueueRecord(int kind, CEntry* record, bool write)
{
    if (IsFailed() || !record || !m_queue.Lock())
        return false;
    int id = record->GetId();
    for (void* item = m_queue.First(); item; item = m_queue.Next()) {
        auto* queued = static_cast<Queued*>(item);
        // An item the flush thread is already reading must not be touched, so a change arriving
        // then gets an item of its own behind it.
        if (!queued->writing && queued->kind == kind && queued->record && queued->record->GetId() == id) {
            // The latest change decides: a removal after a waiting update is written as a removal.
            queued->record->CopyFrom(record);
            queued->write = write;
            m_queue.Unlock();
            NoteQueued();
            return true;
        }
    }
    auto* queued = new Queued;
    queued->kind = kind;
    queued->write = write;
    if (kind == 3)
        queued->record = new CSongReviewSession(nullptr);
    else
        queued->record = new CSongReviewEntry;
    queued->record->AddRef();
    queued->record->CopyFrom(record);
    m_queue.AddTail(queued);
    m_queue.Unlock();
    NoteQueued();
    return true;
}

// Tells the drive that there is work, called after the queue's lock is released. Without a drive
// the records just wait for a Flush.
void CSongReviewDatabaseJournal::NoteQueued()
{
    if (m_drive)
        m_drive->NoteFileRecordsQueued();
}

// Work means waiting records as well as session loads or unloads still to be done.
bool CSongReviewDatabaseJournal::HasQueuedWork()
{
    if (HasQueuedRecords())
        return true;
    LockSessions();
    const bool sessions = !m_loadQueue.empty() || !m_unloadQueue.empty();
    UnlockSessions();
    return sessions;
}

bool CSongReviewDatabaseJournal::QueueSession(CSongReviewSession* session, bool write)
{
    return QueueRecord(3, session, write);
}

bool CSongReviewDatabaseJournal::QueueEntry(CSongReviewEntry* entry, bool write)
{
    if (!QueueRecord(4, entry, write))
        return false;
    // An unload that runs before this record is appended rewrites the session file from memory: the
    // change must make that rewrite happen, or it is lost with the session journal.
    LockSessions();
    if (CSongReviewSessionJournal* journal = FindOpen(entry->GetInt(kReviewSessionId)))
        journal->SetDirty(true);
    UnlockSessions();
    return true;
}

// Column changes are not merged with waiting ones: each is appended in the order it came, because
// position depends on the sequence.
bool CSongReviewDatabaseJournal::QueueColumn(int id, int width, bool write)
{
    if (IsFailed() || !m_queue.Lock())
        return false;
    auto* queued = new Queued;
    queued->kind = 2;
    queued->columnId = id;
    queued->columnWidth = width;
    queued->write = write;
    m_queue.AddTail(queued);
    m_queue.Unlock();
    NoteQueued();
    return true;
}

// Appends the oldest waiting record. Returns false when the queue is empty or the record has to
// stay for another try.
bool CSongReviewDatabaseJournal::WriteNextQueued()
{
    if (!m_queue.Lock())
        return false;
    // The item stays in the queue while it is written, so a failure loses nothing.
    auto* queued = static_cast<Queued*>(m_queue.First());
    if (queued)
        queued->writing = true;
    m_queue.Unlock();
    if (!queued)
        return false;
    bool ok = true;
    if (queued->kind == 4) {
        LockSessions();
        int sessionId = static_cast<CSongReviewEntry*>(queued->record)->GetInt(kReviewSessionId);
        // The result is not needed here: AppendEntryRecord marks the journal dirty before anything
        // else, so a failed append is made good by the journal's Save.
        if (CSongReviewSessionJournal* journal = FindOpen(sessionId))
            journal->AppendEntryRecord(static_cast<CSongReviewEntry*>(queued->record), queued->write);
        UnlockSessions();
    } else {
        bool openedHere = !IsOpen();
        if (openedHere && !OpenForAppend())
            return false;  // kept for the next Flush
        ResetRecordBuffer();
        fseeko(m_file, 0, SEEK_END);
        if (IsEmptyStream(m_file))
            WriteHeader(m_file);
        bool built = queued->kind == 2 ? WriteColumnRecord(queued->columnId, queued->columnWidth, queued->write)
                                       : WriteSessionRecord(queued->record, queued->write);
        // A record that cannot be built counts as done; otherwise it would block everything queued
        // behind it.
        ok = !built || WriteRecord(m_file);
        if (openedHere)
            Close();
    }
    // The item stays first in line with `writing` still set, so later changes go behind it until
    // it is written.
    if (!ok)
        return false;
    m_queue.Lock();
    m_queue.Remove(queued);
    m_queue.Unlock();
    DeleteQueuedRecord(queued);
    return true;
}

// Call with the sessions lock held. The result stays owned by m_open.
CSongReviewSessionJournal* CSongReviewDatabaseJournal::FindOpen(int sessionId)
{
    for (CSongReviewSessionJournal* journal : m_open) {
        if (journal->GetSessionId() == sessionId)
            return journal;
    }
    return nullptr;
}

void CSongReviewDatabaseJournal::RemoveFrom(std::vector<CSongReviewSessionJournal*>* list,
                                            CSongReviewSessionJournal* journal)
{
    list->erase(std::remove(list->begin(), list->end(), journal), list->end());
}

bool CSongReviewDatabaseJournal::Contains(const std::vector<CSongReviewSessionJournal*>& list,
                                          CSongReviewSessionJournal* journal) const
{
    return std::find(list.begin(), list.end(), journal) != list.end();
}

bool CSongReviewDatabaseJournal::HasOpenSessionJournals()
{
    LockSessions();
    bool any = !m_open.empty();
    UnlockSessions();
    return any;
}

// Names the file after the session id, for example "12.session" in the sessions folder, and enters
// the journal in m_open, which owns it from then on.
CSongReviewSessionJournal* CSongReviewDatabaseJournal::CreateSessionJournal(CSongReviewSession* session)
{
    auto* journal = new CSongReviewSessionJournal(m_driveIndex, m_driveRoot);
    CWideString path;
    path.Format(u"%S%d.session", m_sessionsFolder.GetString(), session->GetId());
    journal->SetPath(path, false);
    journal->SetSession(session);
    m_open.push_back(journal);
    return journal;
}

// Call with the sessions lock held, or use QueueSessionLoadLocked, which takes it.
void CSongReviewDatabaseJournal::QueueSessionLoad(CSongReviewSession* session)
{
    CSongReviewSessionJournal* journal = FindOpen(session->GetId());
    if (!journal) {
        journal = CreateSessionJournal(session);
    } else if (Contains(m_unloadQueue, journal)) {
        // The session is wanted again before its unload ran, so the unload is withdrawn.
        RemoveFrom(&m_unloadQueue, journal);
        if (!session->IsUnloaded())
            return;  // the entries never left
        // Its load gave way to the unload of changes made meanwhile: the file is still to be read.
    }
    m_loadQueue.push_back(journal);
    NoteQueued();
}

// Call with the sessions lock held. A session without an open journal gets one, so that the unload
// has a file to save to.
void CSongReviewDatabaseJournal::QueueSessionUnload(CSongReviewSession* session)
{
    CSongReviewSessionJournal* journal = FindOpen(session->GetId());
    if (!journal) {
        journal = CreateSessionJournal(session);
    } else if (Contains(m_loadQueue, journal)) {
        // The load is cancelled. Nothing was read; unless entries changed meanwhile, nothing to write.
        // Those changes are written with the file's entries by the unload, as the load never came.
        RemoveFrom(&m_loadQueue, journal);
        // A clean journal has no further use and goes at once; a dirty one continues to the unload
        // queue, where Save joins its changes with the file.
        if (!journal->IsDirty()) {
            RemoveFrom(&m_open, journal);
            delete journal;
            return;
        }
    }
    m_unloadQueue.push_back(journal);
    NoteQueued();
}

void CSongReviewDatabaseJournal::QueueSessionLoadLocked(CSongReviewSession* session)
{
    LockSessions();
    QueueSessionLoad(session);
    UnlockSessions();
}

void CSongReviewDatabaseJournal::QueueSessionUnloadLocked(CSongReviewSession* session)
{
    LockSessions();
    QueueSessionUnload(session);
    UnlockSessions();
}

// Deletes the session's file and ends its journal without saving it.
void CSongReviewDatabaseJournal::DeleteSessionFile(CSongReviewSession* session)
{
    LockSessions();
    CSongReviewSessionJournal* journal = FindOpen(session->GetId());
    if (!journal)
        journal = CreateSessionJournal(session);
    // The journal must be out of all three lists before it is deleted, as each holds a plain
    // pointer to it.
    RemoveFrom(&m_loadQueue, journal);
    RemoveFrom(&m_unloadQueue, journal);
    RemoveFrom(&m_open, journal);
    journal->DeleteFile();
    // Read while the lock is held; the message itself goes out after the unlock.
    const bool loadsDone = m_loadQueue.empty();
    delete journal;
    UnlockSessions();
    // Told outside the sessions lock: its listeners give back the uses they waited with, which queues
    // unloads.
    if (loadsDone)
        SendAppMessage(kReviewSessionLoadingComplete, 0, this);
}

// Runs in a fixed order: records waiting in the open session journals, then loads, then unloads,
// and at the end the database's own records.
bool CSongReviewDatabaseJournal::Flush()
{
    LockSessions();
    for (CSongReviewSessionJournal* journal : m_open)
        journal->CJournal::Flush();
    UnlockSessions();
    // The sessions lock guards the queues only: loads and unloads tell the history's listeners, who
    // may queue the next load or unload from inside (the table lock keeps a rewrite out meanwhile).
    if (m_manager)
        m_manager->Lock();
    // With 25 loads waiting, three calls do 10, 10 and 5 of them. The sessions lock is taken anew
    // for each step.
    for (int i = 0; i < kStepsPerFlush; ++i) {
        LockSessions();
        if (m_loadQueue.empty()) {
            UnlockSessions();
            break;
        }
        CSongReviewSessionJournal* journal = m_loadQueue.front();
        m_loadQueue.erase(m_loadQueue.begin());
        const bool last = m_loadQueue.empty();
        UnlockSessions();
        // The journal stays in m_open after the load, so changes to the session's entries can be
        // appended to its file until the unload.
        journal->LoadEntries(m_manager);
        if (last)
            SendAppMessage(kReviewSessionLoadingComplete, 0, this);
    }
    for (int i = 0; i < kStepsPerFlush; ++i) {
        LockSessions();
        if (m_unloadQueue.empty()) {
            UnlockSessions();
            break;
        }
        CSongReviewSessionJournal* journal = m_unloadQueue.front();
        // Taken out of every list under the lock, so that nobody can find the journal while it is
        // saved and deleted. A load queued meanwhile gets a new one.
        RemoveFrom(&m_unloadQueue, journal);
        RemoveFrom(&m_loadQueue, journal);
        RemoveFrom(&m_open, journal);
        UnlockSessions();
        journal->UnloadEntries(m_manager);
        delete journal;
    }
    if (m_manager)
        m_manager->Unlock();
    // The database's own waiting records are written after the table lock is released.
    return CJournal::Flush();
}
