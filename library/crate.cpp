/*
 * Keeps a crate, a named song list in a tree of crates, in step with its files, of which there can
 * be one on each drive. A change goes to the list in the base class first; RecordAdd or
 * RecordRemovals then queues it in the journal of the song's drive, and Flush writes the queued
 * records out. The full name joins the short names from the top crate down and also gives the file
 * name, so a rename has to move files and go on through the subcrates. The journals and kept
 * drives are guarded by a recursive mutex, since the methods that hold it call each other; names,
 * layout and unmade paths each have a plain mutex that must not be taken twice.
 */
#include "library/crate.h"
#include "bus/message_object.h"

#include "bus/app_message_ids.h"
#include "bus/app_utils.h"
#include "bus/message_dispatcher.h"
#include "foundation/container_list.h"
#include "foundation/file_utils.h"
#include "foundation/support_folder.h"
#include "foundation/wstr.h"
#include "library/crate_journal.h"
#include "library/crate_manager.h"
#include "library/database_manager.h"
#include "library/drive_container.h"
#include "library/drive_id.h"
#include "library/entry_data_table.h"
#include "library/song_entry.h"
#include "metadata/song_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// Upper case only, as EncodeFileName writes it: "~2f" is not accepted as an escape.
bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }
// Needs a character that passed IsHex; "F" gives 70 - 65 + 10 = 15.
int HexValue(char16_t c) { return c <= u'9' ? c - u'0' : c - u'A' + 10; }

}  // namespace

namespace {

constexpr int kCrateMessages[] = {kWriteCrateProperties, kSaveWindowPreferences, kRemoveDrive};

}  // namespace

// A crate that is not in the tree yet gets its short name by splitting the full one; later the
// full name is composed from the short names instead.
CCrate::CCrate(const CWideString& fullName) : m_shortName(ShortNameOf(fullName)), m_fullName(fullName)
{
    if (gMessageDispatcher)
        for (int message : kCrateMessages)
            gMessageDispatcher->Register(message, this);
}

CCrate::~CCrate()
{
    if (gMessageDispatcher)
        for (int message : kCrateMessages)
            gMessageDispatcher->Unregister(message, this);
    std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
    m_journals.clear();
}

// Looks from the right for a run of exactly two "%" with a character before it. In "House%%Deep"
// the scan stops at the "e" in position 4, so the short name starts at 7: "Deep". A run of three,
// as in "A%%%B", is no separator, and neither is a pair at the very start or end; the whole name
// is returned then.
CWideString CCrate::ShortNameOf(const CWideString& fullName)
{
    const int length = fullName.GetLength();
    int run = 0;
    for (int i = length - 1; i >= 0; --i) {
        if (fullName.GetAt(i) == u'%') {
            ++run;
            continue;
        }
        if (run == 2) {
            const int start = i + 3;
            if (start < length)
                return CWideString(fullName.GetString() + start);
            return fullName;
        }
        run = 0;
    }
    return fullName;
}

CWideString CCrate::EncodeFileName(const CWideString& fullName)
{
    std::u16string out;
    for (int i = 0; i < fullName.GetLength(); ++i) {
        char16_t c = fullName.GetAt(i);
        // "AC/DC" becomes "AC~2FDC". The "~" is escaped as well, or a name that holds "~2F" would
        // be read back with a slash. A dot is escaped only in front, where it would hide the file.
        // All these codes are below 0x80, so two digits are enough.
        if (c < 0x20 || c == u'/' || c == u'~' || c == 0x7F || (i == 0 && c == u'.')) {
            static const char16_t kHex[] = u"0123456789ABCDEF";
            out += u'~';
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    out += kExtension;
    return CWideString(out.c_str(), int(out.size()));
}

// The inverse of EncodeFileName. An empty result means that the name is not a crate file's: wrong
// or missing extension, nothing before it, or a broken escape.
CWideString CCrate::DecodeFileName(const CWideString& fileName)
{
    const int extension = WStrLen(kExtension);
    const int length = fileName.GetLength() - extension;
    if (length <= 0 || WStrCmp(fileName.GetString() + length, kExtension) != 0)
        return CWideString();
    std::u16string out;
    for (int i = 0; i < length; ++i) {
        char16_t c = fileName.GetAt(i);
        if (c != u'~') {
            out += c;
            continue;
        }
        // Both digits must lie before the extension, so a "~" among the last two characters of the
        // name part makes the name invalid.
        if (i + 2 >= length || !IsHex(fileName.GetAt(i + 1)) || !IsHex(fileName.GetAt(i + 2)))
            return CWideString();
        // "~2F" gives 2 * 16 + 15 = 47, the slash.
        out += char16_t(HexValue(fileName.GetAt(i + 1)) * 16 + HexValue(fileName.GetAt(i + 2)));
        i += 2;
    }
    // "~00" decodes to a null character, which would cut the name short wherever it is used as a C
    // string.
    if (out.empty() || out.find(u'\0') != std::u16string::npos)
        return CWideString();
    return CWideString(out.c_str(), int(out.size()));
}

bool CCrate::FileNameFits(const CWideString& fullName)
{
    constexpr size_t kMaxFileNameBytes = 255;
    constexpr size_t kLongerEnding = 1;  // ".scrate" against ".crate"
    char* utf8 = EncodeFileName(fullName).ToUTF8();
    // The limit counts UTF-8 bytes of the encoded name, not characters: an escaped slash takes
    // three. With one byte set aside, at most 254 bytes pass, extension included. A failed
    // conversion counts as not fitting.
    const bool fits = utf8 && strlen(utf8) + kLongerEnding <= kMaxFileNameBytes;
    delete[] utf8;
    return fits;
}

// Tests the name this crate would get and, below it, the names its subcrates would get from it. A
// deep subcrate can be too long although the renamed crate itself fits.
bool CCrate::TreeNamesFit(const CWideString& fullName)
{
    if (!FileNameFits(fullName))
        return false;
    for (CSubSongList* child : CopyChildren())
        if (auto* crate = dynamic_cast<CCrate*>(child))
            if (!crate->TreeNamesFit(fullName + kSeparator + crate->GetShortName()))
                return false;
    return true;
}

bool CCrate::TreeNamesReadBack(const CWideString& fullName)
{
    // Split again, the full name must give the crate's own short name: a "%" at the edge of a name
    // would lengthen the run of the separator, and a short name holding the separator would split.
    // A smart crate's name is never split.
    if (IsSmartCrate())
        return true;
    // A crate "A%" with a subcrate "B" would make "A%%%B"; its run of three does not split, so the
    // subcrate fails here and the rename is refused.
    if (ShortNameOf(fullName) != GetShortName())
        return false;
    for (CSubSongList* child : CopyChildren())
        if (auto* crate = dynamic_cast<CCrate*>(child))
            if (!crate->TreeNamesReadBack(fullName + kSeparator + crate->GetShortName()))
                return false;
    return true;
}

// Finding the crate itself under the name is no clash. Without a crate manager there is nothing to
// look in, and every name counts as free.
bool CCrate::TreeNamesFree(const CWideString& fullName)
{
    if (CCrate* found = m_crateManager ? m_crateManager->FindCrate(fullName) : nullptr; found && found != this)
        return false;
    for (CSubSongList* child : CopyChildren())
        if (auto* crate = dynamic_cast<CCrate*>(child))
            if (!crate->TreeNamesFree(fullName + kSeparator + crate->GetShortName()))
                return false;
    return true;
}

// The crate's own manager goes before the global one. The result can still be null, which is why
// the callers test it.
CDatabaseManager* CCrate::GetDatabaseManager() { return m_database ? m_database : gDatabaseManager; }

CWideString CCrate::GetFullName()
{
    // The copy to return is made while the lock is held, so a rename on another thread cannot
    // change the text halfway through.
    std::lock_guard<std::mutex> hold(m_nameMutex);
    return m_fullName;
}

CWideString CCrate::GetShortName()
{
    std::lock_guard<std::mutex> hold(m_nameMutex);
    return m_shortName;
}

// Null at the top level and also when the parent list is not a crate.
CCrate* CCrate::GetParentCrate() { return dynamic_cast<CCrate*>(GetParent()); }

// With `explicitParent` the answer is the name the crate would have under `parent`, where null
// means the top level; otherwise `parent` is ignored and the real one is used. The parent's stored
// full name is taken as it is, so it must be up to date first.
CWideString CCrate::ComposeFullName(bool explicitParent, CCrate* parent)
{
    if (!explicitParent)
        parent = GetParentCrate();
    CWideString shortName = GetShortName();
    if (!parent)
        return shortName;
    return parent->GetFullName() + kSeparator + shortName;
}

namespace {

// The crate key of every drive container of the manager (none without one). The containers are
// looked up again by key outside the drive-list lock.
std::vector<int> AllDriveIds(CDatabaseManager* manager)
{
    std::vector<int> ids;
    if (!manager || !manager->LockDriveList())
        return ids;
    CContainerList* drives = manager->GetDriveList();
    for (const CContainerLinked* node = drives->GetHeadNode(); node; node = node->GetNext())
        if (auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem()))
            ids.push_back(drive->CrateDriveKey());
    manager->UnlockDriveList();
    return ids;
}

}  // namespace

bool CCrate::Rename(const CWideString& shortName)
{
    if (shortName.GetLength() == 0)
        return false;
    CWideString oldShort = GetShortName();
    {
        // The short name is set before the checks because ComposeFullName reads it. The lock has
        // to end here, as ComposeFullName takes the same non-recursive mutex again.
        std::lock_guard<std::mutex> hold(m_nameMutex);
        m_shortName = shortName;
    }
    CWideString newFull = ComposeFullName(false, nullptr);
    CWideString oldFull = GetFullName();
    if (newFull == oldFull)
        return true;
    // A name no file can carry would leave the crate's files behind under the old name; a subcrate
    // whose new name another crate has would stay behind under the old one.
    if (!TreeNamesFree(newFull) || !TreeNamesFit(newFull) || !TreeNamesReadBack(newFull)) {
        // A refused rename puts the old short name back; the full name has not been touched yet,
        // so the two agree again.
        std::lock_guard<std::mutex> hold(m_nameMutex);
        m_shortName = oldShort;
        return false;
    }
    {
        // Every file of the crate moves to its new name (the journal follows it), also a file on a
        // drive where the crate holds no journal (a crate without songs there). A smart crate moves
        // its one file itself.
        CDatabaseManager* manager = GetDatabaseManager();
        // The new name is passed along because the crate still answers with its old full name
        // until every drive has been gone through.
        for (int driveId : IsSmartCrate() ? GetDriveIds() : AllDriveIds(manager))
            if (CDriveContainer* drive = manager ? manager->GetDriveContainer(driveId) : nullptr)
                drive->RenameCrateFile(this, newFull);
    }
    {
        std::lock_guard<std::mutex> hold(m_nameMutex);
        m_fullName = newFull;
    }
    // The folded crates are stored by full name: the stored states follow the new one.
    if (IsCollapsed())
        SendAppMessage(kWriteCrateCollapsedStates, 0, static_cast<CSongList*>(this));
    // The short names stay the same, but each subcrate composes a new full name from its parent:
    // "House" renamed to "Club" turns "House%%Deep" into "Club%%Deep" and moves its files. This
    // works only after m_fullName is set above.
    for (CSubSongList* child : CopyChildren())
        if (auto* crate = dynamic_cast<CCrate*>(child))
            crate->Rename(crate->GetShortName());
    return true;
}

void CCrate::Delete()
{
    SetParent(nullptr);
    if (m_crateManager) {
        // Goes through a copy of the child list, as a deleted subcrate takes itself out of its
        // parent.
        for (CSubSongList* child : CopyChildren())
            if (auto* crate = dynamic_cast<CCrate*>(child))
                m_crateManager->DeleteCrate(crate);
    }
    // A crate's file may lie on a drive where the crate holds no journal: one that held no song when
    // it was read, or one kept for records this program does not read. Every drive's file goes.
    CDatabaseManager* manager = GetDatabaseManager();
    // Without a manager the list of ids is empty, so the body does not run with a null pointer.
    for (int driveId : AllDriveIds(manager))
        if (CDriveContainer* drive = manager->GetDriveContainer(driveId))
            drive->DeleteCrateFile(this);
    // Drops the journals that are still there, such as one for a drive that has left the drive
    // list. The ids are a copy, so erasing from m_journals does not disturb the loop.
    for (int driveId : GetDriveIds())
        ReleaseJournal(driveId);
    // Sent last: Delete does not touch the crate again after its receivers have run.
    if (gMessageDispatcher)
        gMessageDispatcher->Send(kRemoveCrate, reinterpret_cast<intptr_t>(this), this);
}

void CCrate::Save()
{
    if (!m_persistent)
        return;
    m_dirty.store(true);
    Flush();
}

bool CCrate::Flush()
{
    std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
    bool ok = true;
    // Flush stands before `ok` on purpose: the other way round, one failed drive would
    // short-circuit the test and leave the remaining journals unwritten.
    for (auto& [driveId, journal] : m_journals)
        ok = journal->Flush() && ok;
    return ok;
}

// True also when there is no journal or nothing is queued; false means that a write was tried and
// failed.
bool CCrate::FlushDrive(int driveId)
{
    std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
    CCrateJournal* journal = FindJournal(driveId);
    return !journal || !journal->HasQueuedRecords() || journal->Flush();
}

// Queues the column for each drive that has a journal, since every file of the crate carries the
// layout. `add` false forgets the column, and its width then does not matter. The records reach
// the files with the next flush.
void CCrate::QueueColumn(const CWideString& name, int width, bool add)
{
    if (!m_persistent)
        return;
    m_dirty.store(true);
    CDatabaseManager* manager = GetDatabaseManager();
    for (int driveId : GetDriveIds())
        if (CDriveContainer* drive = manager ? manager->GetDriveContainer(driveId) : nullptr)
            drive->QueueCrateColumn(this, name, width, add);
}

// The receiver writes the table through the address of the local variable, so this has to be a
// send that finishes before returning, not a post. Null when nobody answers.
CEntryDataTable* CCrate::FindSongTable()
{
    CEntryDataTable* table = nullptr;
    if (!SendAppMessage(kGetCrateSongContainer, MessageValue(&table), static_cast<CSongList*>(this)))
        return nullptr;
    return table;
}

void CCrate::WriteTableLayout()
{
    struct Column {
        CWideString name;
        int width;
    };
    std::vector<Column> columns;
    CWideString sortName;
    bool sortReversed = false;
    bool sorted = false;
    if (CEntryDataTable* table = FindSongTable()) {
        CContainerList* list = table->GetColumns();
        if (list && list->Lock()) {
            for (const CContainerLinked* node = list->GetHeadNode(); node; node = node->GetNext()) {
                auto* column = static_cast<CEntryDataColumn*>(const_cast<CContainerLinked*>(node)->GetItem());
                const char16_t* name = column ? column->GetName() : nullptr;
                if (!name || !*name)
                    continue;
                // The sort column may be a fixed one ("#"); only the user's columns are stored.
                if (column->IsSortColumn()) {
                    sortName = CWideString(name);
                    sortReversed = column->IsSortReversed();
                    sorted = true;
                }
                if (!column->IsOptional())
                    continue;
                // A column at its largest width is stored as 0: it takes the width it fits.
                const int width = column->GetWidth() < column->GetFitWidth() ? column->GetWidth() : 0;
                // With a fit width of 200, a column 150 wide is stored as 150 and one that is 200
                // or wider as 0.
                columns.push_back({CWideString(name), width});
            }
            list->Unlock();
        }
    }
    // The layout is written whole: every column stored before (a column the user took away among
    // them) and every column shown is forgotten first, then the shown ones are stored in their order.
    std::vector<CWideString> forgotten;
    for (const auto& item : GetLayoutItems())
        forgotten.push_back(item.first);
    for (const Column& column : columns)
        if (std::find(forgotten.begin(), forgotten.end(), column.name) == forgotten.end())
            forgotten.push_back(column.name);
    // The removals are queued ahead of the additions; in the opposite order they would take out
    // the columns just stored.
    for (const CWideString& name : forgotten)
        QueueColumn(name, 0, false);
    for (const Column& column : columns)
        QueueColumn(column.name, column.width, true);
    {
        // The layout in memory gets what was queued, with the width as text as AddLayoutItem
        // receives it. The block ends before Save so that the lock is not held while files are
        // written.
        std::lock_guard<std::mutex> hold(m_layoutMutex);
        m_layout.clear();
        for (const Column& column : columns) {
            // Room for the longest int, "-2147483648", which needs 12 characters with its
            // terminator.
            char width[16];
            std::snprintf(width, sizeof width, "%d", column.width);
            m_layout.emplace_back(column.name, CWideString(width));
        }
        // When no column is the sort column, the sort stored earlier stays.
        if (sorted) {
            m_sortName = sortName;
            m_sortReversed = sortReversed;
        }
    }
    Save();
}

void CCrate::AddLayoutItem(const CWideString& name, const CWideString& value)
{
    std::lock_guard<std::mutex> hold(m_layoutMutex);
    // Each file of the crate holds its columns: a column read again takes its width in its place.
    auto it = std::find_if(m_layout.begin(), m_layout.end(), [&](const auto& item) { return item.first == name; });
    if (it != m_layout.end())
        it->second = value;
    else
        m_layout.emplace_back(name, value);
}

void CCrate::RemoveLayoutItem(const CWideString& name)
{
    std::lock_guard<std::mutex> hold(m_layoutMutex);
    auto it = std::find_if(m_layout.begin(), m_layout.end(), [&](const auto& item) { return item.first == name; });
    if (it != m_layout.end())
        m_layout.erase(it);
}

std::vector<std::pair<CWideString, CWideString>> CCrate::GetLayoutItems()
{
    std::lock_guard<std::mutex> hold(m_layoutMutex);
    return m_layout;
}

void CCrate::SetStoredSort(const CWideString& name, bool reversed)
{
    std::lock_guard<std::mutex> hold(m_layoutMutex);
    m_sortName = name;
    m_sortReversed = reversed;
}

bool CCrate::GetStoredSort(CWideString* name, bool* reversed)
{
    std::lock_guard<std::mutex> hold(m_layoutMutex);
    // An empty name is the mark for no stored sort; the outputs are left untouched then. Either
    // pointer may be null.
    if (m_sortName.GetLength() == 0)
        return false;
    if (name)
        *name = m_sortName;
    if (reversed)
        *reversed = m_sortReversed;
    return true;
}

// Marks a drive whose crate file must outlive its songs: DropDrive will not delete it,
// LoadFromDrive keeps its journal even without songs, and RecordRemovals queues removals instead
// of dropping the drive. Marking a drive twice has no further effect.
void CCrate::KeepFileOnDrive(int driveId)
{
    std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
    if (std::find(m_keptDrives.begin(), m_keptDrives.end(), driveId) == m_keptDrives.end())
        m_keptDrives.push_back(driveId);
}

bool CCrate::IsFileKeptOnDrive(int driveId)
{
    std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
    return std::find(m_keptDrives.begin(), m_keptDrives.end(), driveId) != m_keptDrives.end();
}

// Remembers a path from the drive's file that made no song, once per drive, so that it can go back
// into the file. RecordRemovals forgets it when a song with that path is removed.
void CCrate::KeepUnmadePath(int driveId, const std::u16string& path)
{
    std::lock_guard<std::mutex> hold(m_unmadeMutex);
    std::vector<std::u16string>& paths = m_unmadePaths[driveId];
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(path);
}

std::vector<std::u16string> CCrate::GetUnmadePaths(int driveId)
{
    std::lock_guard<std::mutex> hold(m_unmadeMutex);
    auto it = m_unmadePaths.find(driveId);
    return it == m_unmadePaths.end() ? std::vector<std::u16string>() : it->second;
}

void CCrate::SetUnreadRecords(int driveId, std::vector<std::vector<uint8_t>> records, size_t aheadOfSongs)
{
    std::lock_guard<std::mutex> hold(m_unmadeMutex);
    // An empty set erases the drive's entry, so a later read finds nothing left over from an
    // earlier load.
    if (records.empty()) {
        m_unreadRecords.erase(driveId);
        return;
    }
    // Taken before the move, which leaves `records` without a reliable size. The limit keeps the
    // count within the records: 5 with three records becomes 3.
    const size_t ahead = std::min(aheadOfSongs, records.size());
    m_unreadRecords[driveId] = {std::move(records), ahead};
}

std::vector<std::vector<uint8_t>> CCrate::GetUnreadRecords(int driveId, size_t* aheadOfSongs)
{
    std::lock_guard<std::mutex> hold(m_unmadeMutex);
    auto it = m_unreadRecords.find(driveId);
    // Written even when the drive has no records, as 0, so the caller need not set it first. A
    // null pointer is allowed.
    if (aheadOfSongs)
        *aheadOfSongs = it == m_unreadRecords.end() ? 0 : it->second.aheadOfSongs;
    return it == m_unreadRecords.end() ? std::vector<std::vector<uint8_t>>() : it->second.records;
}

int CCrate::CountOwnSongsOnDrive(int driveId)
{
    int count = 0;
    for (int i = 0; i < GetCount(); ++i) {
        CSongEntry* entry = EntryAt(i);
        // An entry with its list flag set does not count here, though HasSongOnDrive accepts it.
        // RecordRemovals relies on this: flagged entries alone do not keep a drive's file.
        if (entry && !entry->GetListFlag() && entry->GetSong() && SameDrive(entry->GetSong()->GetDriveId(), driveId))
            ++count;
    }
    return count;
}

bool CCrate::HasSongOnDrive(int driveId)
{
    for (int i = 0; i < GetCount(); ++i) {
        CSongEntry* entry = EntryAt(i);
        if (entry && entry->GetSong() && SameDrive(entry->GetSong()->GetDriveId(), driveId))
            return true;
    }
    return false;
}

// Asks the crate itself first and then goes down the tree, stopping at the first song found.
bool CCrate::TreeHasSongOnDrive(int driveId)
{
    if (HasSongOnDrive(driveId))
        return true;
    for (CSubSongList* child : CopyChildren())
        if (auto* crate = dynamic_cast<CCrate*>(child); crate && crate->TreeHasSongOnDrive(driveId))
            return true;
    return false;
}

bool CCrate::HasVideoOnDrive(int driveId)
{
    // A list that cannot be locked answers false, the same as one without a video.
    if (!Lock())
        return false;
    bool found = false;
    // A hit ends the loop through its condition and not by a return, so that Unlock below is still
    // reached.
    for (int i = 0; i < GetCount() && !found; ++i) {
        CSongEntry* entry = EntryAt(i);
        CSongInfo* song = entry ? entry->GetSong() : nullptr;
        found = song && song->IsVideo() && SameDrive(song->GetDriveId(), driveId);
    }
    Unlock();
    return found;
}

// Appends to `out` without clearing it or taking references. A song held by the crate and by a
// subcrate is listed twice.
void CCrate::CollectSongsOfDrive(std::vector<CSongInfo*>* out, int driveId)
{
    for (int i = 0; i < GetCount(); ++i) {
        CSongEntry* entry = EntryAt(i);
        CSongInfo* song = entry && !entry->GetListFlag() ? entry->GetSong() : nullptr;
        if (song && SameDrive(song->GetDriveId(), driveId))
            out->push_back(song);
    }
    for (CSubSongList* child : CopyChildren())
        if (auto* crate = dynamic_cast<CCrate*>(child))
            crate->CollectSongsOfDrive(out, driveId);
}

// Returns a copy of the keys, so a caller may release journals while it goes through them.
std::vector<int> CCrate::GetDriveIds()
{
    std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
    std::vector<int> ids;
    for (auto& item : m_journals)
        ids.push_back(item.first);
    return ids;
}

// ---- Crate files

CDriveContainer* FindStartupDriveContainer(CDatabaseManager* manager)
{
    // Null can mean no manager, a drive list that could not be locked, or no drive at the root
    // path.
    if (!manager || !manager->LockDriveList())
        return nullptr;
    CDriveContainer* found = nullptr;
    CContainerList* drives = manager->GetDriveList();
    for (const CContainerLinked* node = drives->GetHeadNode(); node && !found; node = node->GetNext()) {
        auto* drive = static_cast<CDriveContainer*>(const_cast<CContainerLinked*>(node)->GetItem());
        if (drive && IsRootPath(drive->GetRootPath()))
            found = drive;
    }
    manager->UnlockDriveList();
    return found;
}

CWideString CCrate::GetFilePath(int driveId)
{
    CDatabaseManager* manager = GetDatabaseManager();
    CDriveContainer* drive = manager ? manager->GetDriveContainer(driveId) : nullptr;
    if (!drive)
        return CWideString();
    CWideString folder = GetSubcratesFolder(drive->GetRootPath(), false);
    // Without this test the result would be "/" and the file name, a path in the root folder.
    if (folder.GetLength() == 0)
        return CWideString();
    return folder + u"/" + GetFileName();
}

// The crate keeps ownership: the pointer is good only until the journal is released or erased. A
// caller that already holds m_driveMutex may call this, as the mutex is recursive.
CCrateJournal* CCrate::FindJournal(int driveId)
{
    std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
    auto it = m_journals.find(driveId);
    return it == m_journals.end() ? nullptr : it->second.get();
}

// Null when the crate has no journal for the drive and the manager does not know the drive either.
CCrateJournal* CCrate::GetOrCreateJournal(int driveId)
{
    if (CCrateJournal* journal = FindJournal(driveId))
        return journal;
    CDatabaseManager* manager = GetDatabaseManager();
    CDriveContainer* drive = manager ? manager->GetDriveContainer(driveId) : nullptr;
    return drive ? drive->GetCrateJournal(this) : nullptr;
}

// Test and insertion happen under one lock, so the first journal for a drive wins. A later one is
// destroyed on return; the caller must go on with the returned pointer, not with the one it passed
// in. A null journal is not stored.
CCrateJournal* CCrate::AdoptJournal(int driveId, std::unique_ptr<CCrateJournal> journal)
{
    std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
    if (CCrateJournal* made = FindJournal(driveId))
        return made;  // another thread made it meanwhile
    CCrateJournal* raw = journal.get();
    if (raw)
        m_journals[driveId] = std::move(journal);
    return raw;
}

// Ownership passes to the caller. One that ignores the result, as Delete and DropDrive do,
// destroys the journal at once.
std::unique_ptr<CCrateJournal> CCrate::ReleaseJournal(int driveId)
{
    std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
    auto it = m_journals.find(driveId);
    if (it == m_journals.end())
        return nullptr;
    std::unique_ptr<CCrateJournal> journal = std::move(it->second);
    m_journals.erase(it);
    return journal;
}

// Returns whether the file gave songs. When no journal can be had, `failed` is not written, so the
// caller has to set it beforehand.
bool CCrate::LoadFromDrive(int driveId, bool* failed)
{
    CCrateJournal* journal = GetOrCreateJournal(driveId);
    if (!journal)
        return false;
    bool songs = journal->Load();
    if (failed)
        *failed = journal->LoadFailed();
    // A journal without songs is dropped, unless the file is kept for what could not be read.
    // LoadFailed is asked above because the erase destroys the journal.
    if (!songs && !IsFileKeptOnDrive(driveId)) {
        std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
        m_journals.erase(driveId);
    }
    return songs;
}

bool CCrate::SaveToDrive(int driveId)
{
    if (!m_persistent)
        return false;
    CCrateJournal* journal = GetOrCreateJournal(driveId);
    return journal && journal->Save();
}

void CCrate::DropDrive(int driveId, bool trashFile)
{
    // `trashFile` does not override a kept file. When the file stays or cannot be deleted, only
    // the journal is released below.
    if (trashFile && !IsFileKeptOnDrive(driveId)) {
        CDatabaseManager* manager = GetDatabaseManager();
        CDriveContainer* drive = manager ? manager->GetDriveContainer(driveId) : nullptr;
        if (drive && drive->DeleteCrateFile(this))
            return;
    }
    ReleaseJournal(driveId);
}

// ---- Records

bool CCrate::RecordAdd(CSongInfo* song)
{
    // Returns true only when the song brought the crate its first journal for that drive; the
    // callers then do their extra work. A crate that is not persistent records nothing.
    if (!m_persistent || !song)
        return false;
    m_dirty.store(true);
    std::lock_guard<std::recursive_mutex> hold(m_driveMutex);
    // Has to be asked before GetCrateJournal, which provides the missing journal. The lock spans
    // both, so another thread cannot add one in between.
    bool isNew = FindJournal(song->GetDriveId()) == nullptr;
    CDatabaseManager* manager = GetDatabaseManager();
    CDriveContainer* drive = manager ? manager->GetDriveContainer(song->GetDriveId()) : nullptr;
    if (drive && drive->GetCrateJournal(this))
        drive->QueueCrateTrack(this, song, true);
    else
        isNew = false;
    return isNew;
}

// Must run after the songs have left the list, because it counts what remains on each drive. The
// callers hold a reference on every song, as its path and drive are still read here.
void CCrate::RecordRemovals(const std::vector<CSongInfo*>& removed)
{
    if (!m_persistent || removed.empty())
        return;
    m_dirty.store(true);
    {
        // A path the crate's file kept because it made no song, whose song was made since: removed,
        // it no longer goes back into the file.
        std::lock_guard<std::mutex> hold(m_unmadeMutex);
        // The lock covers only this step and is released before the drives are called. The path is
        // tested for null first, since a string cannot be built from a null pointer.
        for (CSongInfo* song : removed)
            for (auto& [drive, paths] : m_unmadePaths)
                if (song->GetPath())
                    std::erase(paths, std::u16string(song->GetPath()));
    }
    std::set<int> drives;
    for (CSongInfo* song : removed)
        drives.insert(song->GetDriveId());
    // Say two removed songs were on drive 1, which still has five, and one was the last on drive
    // 2: drive 1 gets two removal records, while drive 2's file is deleted whole.
    for (int driveId : drives) {
        // A file kept for what this program could not take from it stays, and so does its journal:
        // the removals reach it, or the songs would be in the crate again at the next start.
        if (CountOwnSongsOnDrive(driveId) == 0 && !IsFileKeptOnDrive(driveId)) {
            DropDrive(driveId, true);
            continue;
        }
        CDatabaseManager* manager = GetDatabaseManager();
        CDriveContainer* drive = manager ? manager->GetDriveContainer(driveId) : nullptr;
        if (drive && drive->FindCrateJournal(this))
            for (CSongInfo* song : removed)
                if (SameDrive(song->GetDriveId(), driveId))
                    drive->QueueCrateTrack(this, song, false);
    }
}

bool CCrate::DoAddSong(CSongInfo* song, bool propagate)
{
    if (!song || !CArraySongList::DoAddSong(song, propagate))
        return false;
    // `propagate` false changes the list alone and leaves the files as they are. The lengths are
    // measured again only when RecordAdd reports a new drive.
    if (propagate && RecordAdd(song))
        RefreshLengthsForNewDrive();
    return true;
}

bool CCrate::InsertSongAt(CSongInfo* song, int index, bool propagate)
{
    if (!song || !CArraySongList::InsertSongAt(song, index, propagate))
        return false;
    if (propagate && RecordAdd(song))
        RefreshLengthsForNewDrive();
    return true;
}

bool CCrate::InsertSongBefore(CSongInfo* song, CSongEntry* entry)
{
    if (!song || !CArraySongList::InsertSongBefore(song, entry))
        return false;
    if (RecordAdd(song))
        AddToParent(song);
    return true;
}

void CCrate::AddToParent(CSongInfo* song)
{
    // Does nothing for a top crate, or when the parent's list cannot be locked.
    if (CCrate* parent = GetParentCrate(); song && parent && parent->Lock()) {
        parent->AddSong(song, true);
        parent->Unlock();
    }
}

void CCrate::RefreshLengthsForNewDrive()
{
    // The crate's table shows the songs of one more drive: its lengths are measured again.
    if (CEntryDataTable* table = FindSongTable())
        PostAppMessage(kRefreshLengths, MessageValue(table), static_cast<CSongList*>(this));
}

bool CCrate::MoveEntry(CSongEntry* entry, CSongEntry* after)
{
    if (!entry)
        return false;
    // Read before the base class moves the entry, which is not used afterwards. The move is then
    // recorded as an added track.
    CSongInfo* song = entry->GetSong();
    if (!CArraySongList::MoveEntry(entry, after))
        return false;
    if (RecordAdd(song))
        AddToParent(song);
    return true;
}

void CCrate::DoRemoveSong(CSongInfo* song, bool propagate)
{
    if (!song)
        return;
    // The list may hold the last reference, and RecordRemovals still needs the song after it has
    // left the list.
    song->AddRef();
    // Asked before the removal, when the answer is still known; a song the crate did not hold gets
    // no removal record.
    const bool held = ContainsSong(song);
    CArraySongList::DoRemoveSong(song, propagate);
    if (propagate && held)
        RecordRemovals({song});
    song->Release();
}

void CCrate::DoRemoveSongs(CContainerList* songs, bool propagate)
{
    if (!songs)
        return;
    // Collected before the base class runs, because afterwards ContainsSong could no longer tell
    // which songs were there. Disabled songs are not recorded.
    std::vector<CSongInfo*> removed;
    for (void* item = songs->First(); item; item = songs->Next()) {
        auto* song = static_cast<CSongInfo*>(item);
        if (song && song->IsEnabled() && ContainsSong(song)) {
            song->AddRef();
            removed.push_back(song);
        }
    }
    CArraySongList::DoRemoveSongs(songs, propagate);
    if (propagate)
        RecordRemovals(removed);
    for (CSongInfo* song : removed)
        song->Release();
}

void CCrate::DoRemoveEntry(CSongEntry* entry, bool propagate)
{
    if (!entry || !entry->GetSong())
        return;
    // Taken out of the entry first, as the entry may be gone once the base class has removed it.
    CSongInfo* song = entry->GetSong();
    song->AddRef();
    CArraySongList::DoRemoveEntry(entry, propagate);
    if (propagate)
        RecordRemovals({song});
    song->Release();
}

void CCrate::DoRemoveEntries(CContainerList* entries, bool propagate)
{
    if (!entries)
        return;
    // A song named by two entries is listed twice, with two references that the last loop gives
    // back one by one.
    std::vector<CSongInfo*> removed;
    for (void* item = entries->First(); item; item = entries->Next()) {
        auto* entry = static_cast<CSongEntry*>(item);
        if (entry && entry->GetSong()) {
            entry->GetSong()->AddRef();
            removed.push_back(entry->GetSong());
        }
    }
    CArraySongList::DoRemoveEntries(entries, propagate);
    if (propagate)
        RecordRemovals(removed);
    for (CSongInfo* song : removed)
        song->Release();
}

bool CCrate::Receive(int message, intptr_t value, void* sender)
{
    if (message == kWriteCrateProperties || message == kSaveWindowPreferences) {
        // The value is the crate, carried as itself or as the song list the screens know it by.
        if (!MessageCarries(value, this) && !MessageCarries<CSongList>(value, this))
            return false;
        WriteTableLayout();
        return true;
    }
    // Handled here in full: the base class does not see this message. False means that the value
    // held no drive or the crate had no journal for it.
    if (message == kRemoveDrive) {
        auto* drive = MessageObject<CDriveContainer>(value);
        if (!drive)
            return false;
        // Taken out first, so that the drive's thread no longer finds it; written outside the drive
        // lock (a load holds the file's lock while it takes the drive lock).
        std::unique_ptr<CCrateJournal> journal = ReleaseJournal(drive->GetDriveId());
        if (!journal)
            return false;
        // The changes still queued for the drive reach its file before the journal goes: the drive's
        // thread may not flush again. What cannot be written is lost, and is said so.
        if (journal->HasQueuedRecords() && !journal->Flush()) {
            // The message carries the path of the file whose changes were lost, since a crate can
            // have files on several drives.
            const CWideString text = CWideString(kUnsavedText) + journal->GetPath();
            SetStatusBarText(text.GetString(), true, 0, 3000);
            AppendLogLine(text.GetString(), CJournal::kLogName, true);
        }
        return true;
    }
    return CArraySongList::Receive(message, value, sender);
}
